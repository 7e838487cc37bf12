// The board state and the application reset through the watchdog.
#include <unistd.h>

#include "runtime/board.h"
#include "runtime/fault_log.h"
#include "runtime/trace.h"

namespace {

constexpr const char* kWatchdogReset = "\r\n Watchdog Reset >>> \r\n";

[[noreturn]] void default_wait() {
    for (;;) ::pause();
}
WatchdogWaitFn g_watchdog_wait = default_wait;

}  // namespace

std::atomic<uint8_t> upgrade_led_mode{0};

void SetBoardState(uint8_t mode) {
    upgrade_led_mode = mode;
}

void board_set_watchdog_wait(WatchdogWaitFn fn) {
    g_watchdog_wait = fn ? fn : default_wait;
}

void WatchdogReset() {
    fault_log_add_reset();
    wdt_kick_enable = 0;
    trace_cat(TRACE_CAT_SUDEX1, "%s", kWatchdogReset);
    g_watchdog_wait();
    default_wait();
}
