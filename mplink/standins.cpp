// Least stand-ins until the MP link is built.
#include "mplink/mplink.h"

#include <chrono>
#include <thread>

#include "runtime/board.h"
#include "runtime/fault_log.h"
#include "runtime/trace.h"

// Gives the link's entry points bodies that do next to nothing: initialisation reports success,
// and processing and sending have no effect. SetBoardState just stores its mode. WatchdogReset is
// the exception, since it stops the watchdog kicks and then holds its caller.
int E1TRKM_InitVal() { return 0; }
int Init_SUDEX_Link() { return 0; }
void ProcessMpLinkPri() {}
void ProcessMpLinkR2() {}
void nSendPort_SUDEX_Msg(uint8_t, uint8_t, int, const uint8_t*) {}
void nSendPortPri_SUDEX_Msg(uint8_t, uint8_t, int, const uint8_t*) {}
std::atomic<uint8_t> upgrade_led_mode{0};
void SetBoardState(uint8_t mode) { upgrade_led_mode = mode; }
namespace {
std::atomic<WatchdogWaitFn> g_watchdog_wait{nullptr};
}
void mplink_set_watchdog_wait(WatchdogWaitFn fn) { g_watchdog_wait = fn; }
// The reset is logged first, while the program still runs normally. The optional hook is then
// called once, and unless it leaves by an exception the caller stays in the endless sleep, so code
// after a call to this is not reached.
void WatchdogReset() {
    fault_log_add_reset();
    wdt_kick_enable = 0;
    trace_cat(TRACE_CAT_SUDEX1, "\r\n Watchdog Reset >>> \r\n");
    if (WatchdogWaitFn fn = g_watchdog_wait.load()) fn();
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

uint8_t g_abLocalMac[7] = {};
uint32_t g_dwLocalIpAddr = 0x1301010A;  // 10.1.1.19, network byte order on a little-endian host
