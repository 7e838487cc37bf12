// E1 R2 personality: entry points and data used by start-up and the MP link.
#pragma once

#include <cstdint>
#include <mutex>

// 1 while the E1 alarm supervision runs.
extern uint8_t alarm_sup_on;

void r2_app_init();
void r2_rx_tdm_clear();
int alarm_led_thread_start();
int thread_actpoll_start();

// Line-signal states the MP link tests.
enum : uint8_t { TRK_IDLE = 0, TRK_INIT = 19 };

// Per circuit 0..29.
extern uint8_t trk_state[30];
extern uint8_t r2_state[30];
extern uint8_t R2_Send_wait[30];
// The circuit of the command being carried out and its trk_state on arrival.
extern uint8_t cur_ckt;
extern uint8_t cur_trk_state;
// Held for the whole processing of a trunk, digit or trunk-parameter message.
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
// Framer set-up for channel-associated signalling.
int peb2256_cas_init();
// R2 board settings (the message from its code byte).
void Cmd_SettingsR2(uint16_t n, const uint8_t* m);

// Installs this personality's handlers (with the register signalling's relay
// reports) in the MP link's hook table.
void r2_install_mplink_hooks();
