// Least stand-ins until the R2 personality is built.
#include "r2/r2.h"

uint8_t alarm_sup_on = 0;

void r2_app_init() {}
void r2_rx_tdm_clear() {}
int alarm_led_thread_start() { return 0; }
int thread_actpoll_start() { return 0; }
