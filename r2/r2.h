// E1 R2 personality: entry points and data used by start-up.
#pragma once

#include <cstdint>

// 1 while the E1 alarm supervision runs.
extern uint8_t alarm_sup_on;

void r2_app_init();
void r2_rx_tdm_clear();
int alarm_led_thread_start();
int thread_actpoll_start();
