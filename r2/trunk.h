// The R2 trunk record: one entry per circuit, held as parallel arrays indexed
// by circuit 0..29, and the scalars the line-signal scan, the MP's trunk
// commands and the registers share. trunk_lock (r2/r2.h) guards all of it.
#pragma once

#include <array>
#include <cstdint>

#include "r2/r2.h"

inline constexpr uint8_t N_CKT = 30;
inline constexpr uint8_t TRK_STATES = 29;

// Line-signal states; they index the handler tables, so none is above 28.
enum : uint8_t {
    // TRK_IDLE (0) and TRK_INIT (19) come with r2/r2.h.
    TRK_RING_ACT = 1,
    TRK_TALK = 2,
    TRK_PULSE_BRK = 3,
    TRK_PULSE_MKE = 4,
    TRK_PULSE_IDP = 5,
    TRK_PAUSE = 6,
    TRK_FLASH = 7,
    TRK_RX_BREAK = 8,
    TRK_RX_MAKE = 9,
    TRK_EOC = 10,
    TRK_READY = 11,
    TRK_WAIT_RDY = 12,
    TRK_BLOCK = 13,
    TRK_RLS_CNTL = 14,
    TRK_FAULT = 15,
    TRK_FCED_RLS = 16,
    TRK_FCED_BLK = 17,
    TRK_ALIAS_ANS = 18,
    TRK_RINGING = 20,
    TRK_TX_RLS = 21,
    TRK_RX_RLS = 22,
    TRK_BLOCK_OUT = 23,
    TRK_METER = 24,
    TRK_RX_PAUSE = 25,
    TRK_FALT_TALK = 26,
    TRK_BLOCK_IN = 27,
    TRK_TX_METER = 28,
};

// 29 slots of 10 bytes, NUL-padded names of at most 9 characters.
extern const char trk_state_name[TRK_STATES][10];
// The name of a state; "?" for a value outside 0..28.
const char* trk_name(uint8_t state);

// incoming_flag: the call context within the state.
enum : uint8_t {
    IF_NONE = 0,            // no call
    IF_OG_SEIZED = 1,       // outgoing, seized, not answered (family A)
    IF_OG_ANSWERED = 2,     // outgoing answered, and its clearing
    IF_OG_CLEARED = 3,      // outgoing answered, cleared back by the exchange
    IF_IC_DIALLING = 5,     // incoming, not answered
    IF_IC_ANSWERED = 6,     // incoming answered, and its clearing
    IF_IC_LONG_BREAK = 7,   // incoming answered, long break seen
    IF_PX_BLOCK = 8,        // blocked by the exchange
    IF_MP_BLOCK = 9,        // blocked by the MP
    IF_IC_CLEARING = 10,    // incoming cleared during dialling, or end of a forced block
    IF_TDX1B_RELEASE = 11,  // TDX1B: the MP released during dialling
    IF_FORCED_BLOCK = 12,   // forced block: 13 for 36 scans, then 9
    IF_B_OUTGOING = 13,     // family B outgoing call
    IF_B_INCOMING = 14,     // family B incoming call
    IF_B_ANSWER_1 = 15,     // Brazil answer step 1
    IF_B_ANSWER_2 = 16,     // Brazil answer step 2
};

// ABCD codes (C and D always 0 1).
enum : uint8_t { ABCD_SEIZE = 1, ABCD_ANSWER = 5, ABCD_IDLE = 9, ABCD_BLOCK = 13 };

template <typename T>
using PerCkt = std::array<T, N_CKT>;

// ---- line-signal fields
// (trk_state itself is declared in r2/r2.h.)
extern PerCkt<uint8_t> incoming_flag;
extern PerCkt<uint32_t> trk_timer;
extern PerCkt<uint8_t> prv_trk;
extern PerCkt<uint8_t> tx_abcd;                 // written only by CAS_tx
extern PerCkt<uint8_t> prev_recognized_px_cas;  // written only by CAS_rx_scan
extern PerCkt<uint8_t> processed_px_cas;        // written only by pcs_dispatch
extern PerCkt<uint8_t> px_cas_event;            // the new code in the scan it changed, else 0
extern PerCkt<uint16_t> pulse_cnt;  // wide enough for a break limit of rx_break_limit + 10
extern PerCkt<uint8_t> rx_pulse_dgt;
extern PerCkt<uint8_t> px_sig_pending;
extern PerCkt<uint8_t> answer_pending;
extern PerCkt<uint8_t> release_pending;
extern PerCkt<uint8_t> seize_fail_mark;
extern PerCkt<uint8_t> collect_call;

// ---- per-trunk configuration (the MP's trunk configuration and settings;
// mp_slot lives with the MP link's time-slot map)
extern PerCkt<uint8_t> trunk_type;   // 6 R2 trunk, 3 other, 0 not configured
extern PerCkt<uint8_t> digits_type;  // low nibble receive, high nibble send
extern PerCkt<uint8_t> calling_category;
extern PerCkt<uint8_t> restrict_ani;
extern PerCkt<uint8_t> collect_call_opt;
extern PerCkt<uint32_t> rls_timer_preset;
extern PerCkt<uint32_t> rx_break_limit;
extern PerCkt<uint32_t> answer_time;

inline constexpr uint8_t TRUNK_TYPE_R2 = 6;
inline constexpr uint8_t TRUNK_TYPE_OTHER = 3;

// ---- register and digit fields
extern PerCkt<uint8_t> r2_sig;
extern PerCkt<uint8_t> r2_dsp_ch;  // the circuit number from process start on
// (r2_state is declared in r2/r2.h.)
extern PerCkt<uint8_t> r2rx_group;
extern PerCkt<uint32_t> r2_timer;
extern PerCkt<uint8_t> tx_dgt;
extern PerCkt<uint8_t> dgt_index;
extern PerCkt<uint8_t> eod_sig;
extern PerCkt<uint8_t> end_of_dial;
extern PerCkt<uint8_t> did_dgt_remain;
extern PerCkt<uint8_t> clid_dgt;
extern PerCkt<uint8_t> clid_dgt_cnt;
extern PerCkt<uint8_t> r2_flags;
extern PerCkt<uint8_t> r2_next_state;
extern PerCkt<uint8_t> r2_last_sig;
extern PerCkt<uint8_t> r2_result;
extern PerCkt<uint8_t> r2_out_active;
extern PerCkt<uint32_t> r2_wait_cnt;
extern PerCkt<uint8_t> r2rx1;  // by DSP channel
extern PerCkt<uint8_t> r2rx2;  // by DSP channel

// ---- relay-mode fields
extern PerCkt<uint8_t> r2_direction_type;  // 1 FWD, 2 BCK, 0 none
// (R2_Send_wait is declared in r2/r2.h.)
extern PerCkt<uint8_t> relay_dsp;  // 255: not in relay use
extern PerCkt<uint8_t> R2_BGroupInf;
extern PerCkt<uint8_t> Wait_BGroupSignal;
extern PerCkt<uint8_t> t_opt;
extern PerCkt<uint8_t> Digit_Rcvsts;
extern PerCkt<uint8_t> relay_evt_flag;
extern PerCkt<uint8_t> relay_evt_code;
extern PerCkt<uint8_t> relay_stop_flag;
extern PerCkt<uint8_t> relay_end_cnt;  // FWD: main-loop passes left after the group B report

// ---- scalars
extern uint8_t ckt;             // circuit of the current scan step
extern uint8_t scan_trk_state;  // trk_state[ckt] as the dispatcher found it
// (cur_ckt and cur_trk_state are declared in r2/r2.h.)
extern uint32_t ready_sig_timer;  // 255: the MP gives the ready signal
extern uint32_t ready_sig_time;
extern uint8_t did_dgt_count;
extern uint8_t r2dsp_board;
extern uint32_t r2_in_timeout;
extern uint32_t r2_out_timeout;
extern uint32_t r2_stop_timeout;
extern uint32_t r2_a1_timeout;
extern uint32_t r2_a1_base;
extern uint8_t incoming_clid_req;
extern uint32_t r2_pulse_time;
extern uint8_t crc4_on;

// Start values.
void r2_trunk_init();
void r2_global_init();
// Every field and scalar back to its process-start value (tests).
void r2_reset_state();

// Returns circuit ch to IDLE: ends its register or relay, stops DTMF
// detection, feeds its receiver inputs with silence, sends idle and clears
// its line-signal fields. The talk path is left alone.
void go_to_idle_process(uint8_t ch);
// Every circuit back to INIT with trk_timer 100, when the line is clean.
void trunk_reinit_on_clear();
void trunk_reinit_on_alarm_clear();

// The board's clock role: the GPIO requests of the PRI layer 1's clock
// selection (112 master, 128 slave); the request's result.
int r2_clock_master();
int r2_clock_slave();

// The state-change trace "[..] #:cc State [from => to], who".
void trk_state_trace(uint8_t c, uint8_t to, const char* who);

// The digit-signalling tests the handlers and commands use.
constexpr bool sends_r2(uint8_t digits) {
    return (digits & 0xF0) == 0x20;
}
constexpr uint8_t rx_nibble(uint8_t digits) {
    return digits & 0x0F;
}
