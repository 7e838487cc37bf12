// E1 R2 personality: entry points and data used by start-up and the MP link.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

// 1 while the E1 alarm supervision runs (written under trunk_lock once the
// poll thread runs).
extern uint8_t alarm_sup_on;

void r2_app_init();
void r2_rx_tdm_clear();
int alarm_led_thread_start();
int thread_actpoll_start();

// Line-signal states the MP link tests.
enum : uint8_t { TRK_IDLE = 0, TRK_INIT = 19 };

// Per circuit 0..29.
extern std::array<uint8_t, 30> trk_state;
extern std::array<uint8_t, 30> r2_state;
extern std::array<uint8_t, 30> R2_Send_wait;
// The circuit of the command being carried out and its trk_state on arrival.
extern uint8_t cur_ckt;
extern uint8_t cur_trk_state;
// The one lock of the R2 personality: the trunk record, the R2 settings, the
// alarm and indicator globals and the R2 DSP's host port. Held by the poll
// thread for each pass, by the main thread for each R2 message, by
// "_E1qd50m" for each pass. Nothing done under it waits.
extern std::mutex trunk_lock;

// MP commands carried out per circuit (message from its code byte).
void trunk_ie_msg_process(uint8_t port, uint16_t n, const uint8_t* m);
void ckt_level_cmd_dispatch(uint8_t port, const uint8_t* m);
void dgt_msg_process(uint8_t n, const uint8_t* m);
void korea_dgt_msg_process(uint8_t n, const uint8_t* m);
void brazil_dgt_msg_process(uint8_t n, const uint8_t* m);
void mexico_dgt_msg_process(uint8_t n, const uint8_t* m);
void argen_dgt_msg_process(uint8_t n, const uint8_t* m);
void chile_dgt_msg_process(uint8_t n, const uint8_t* m);
void thai_dgt_msg_process(uint8_t n, const uint8_t* m);
// Framer set-up for channel-associated signalling; the result of the clock
// selection it ends with.
int peb2256_cas_init();
// R2 board settings (the message from its code byte).
void Cmd_SettingsR2(uint16_t n, const uint8_t* m);

// Installs this personality's handlers (with the register signalling's relay
// reports) in the MP link's hook table.
void r2_install_mplink_hooks();
