// The board's clock role toward the MP (GPIO requests 112 and 128) and the
// line settings both personalities' board settings store.
#include "pri/pri.h"
#include "runtime/board.h"

uint8_t G_clock_mode = 0;
uint8_t G_line_if_mode = 1;

int L1_ClockMaster() {
    return static_cast<int>(GPIO_Request(GPIO_REQ_CLOCK_MASTER, 0));
}
int L1_ClockSlave() {
    return static_cast<int>(GPIO_Request(GPIO_REQ_CLOCK_SLAVE, 0));
}
