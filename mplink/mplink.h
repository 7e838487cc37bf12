// MP link protocol: link state, start-up and the main loop's link jobs.
#pragma once

#include <atomic>
#include <cstdint>

// MP-link state, board addresses and MAC; -1 when reading the addresses failed.
int E1TRKM_InitVal();
// Starts the packet transport and opens the MP queues. Returns 0.
int Init_SUDEX_Link();
// One main-loop pass of the personality's link job.
void ProcessMpLinkPri();
void ProcessMpLinkR2();
// One message to the MP on a port's call id (R2 and PRI senders).
void nSendPort_SUDEX_Msg(uint8_t port, uint8_t code, int n, const uint8_t* data);
void nSendPortPri_SUDEX_Msg(uint8_t port, uint8_t code, int n, const uint8_t* data);
// 2 while an upgrade runs, 0 after.
extern std::atomic<uint8_t> upgrade_led_mode;
void SetBoardState(uint8_t mode);
// Records the reset in the fault log, stops the watchdog pulses and waits for
// the hardware reset.
[[noreturn]] void WatchdogReset();
// Tests: WatchdogReset runs this instead of waiting for ever (it must not return).
using WatchdogWaitFn = void (*)();
void mplink_set_watchdog_wait(WatchdogWaitFn fn);

// The board's MAC (six bytes and a zero) and IPv4 address (network byte
// order), read by E1TRKM_InitVal; the packet transport takes them at start.
extern uint8_t g_abLocalMac[7];
extern uint32_t g_dwLocalIpAddr;
