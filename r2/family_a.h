// Family A line signals (Korea, Thailand, Mexico and the default variant):
// one engine for the handlers and command processes the four share, and one
// row per variant holding everything in which their copies differ.
#pragma once

#include <cstdint>

#include "r2/pcs.h"

namespace fam_a {

// Where the release guard is cut to one scan for an S1240 exchange.
enum class Guard1 : uint8_t {
    S1240,            // S1240_PX on either host
    S1240LargerHost,  // S1240_PX toward the larger host only
    Never,            // always rls_timer_preset
};

// The tests of digits_type that gate a rule.
enum class Digits : uint8_t {
    Exact22,     // MFC-R2 both ways, exactly 0x22
    RxR2,        // receive nibble 2
    SendR2,      // send nibble 0x20
    SendOrRxR2,  // send nibble 0x20 or receive nibble 2
    RxDtmf,      // receive nibble 0
    SendDtmf,    // send nibble 0
    Always,
};
bool digits_pass(Digits test, uint8_t digits);

// How the ready-signal command traces the start of the R2 receiver.
enum class R2StartTrace : uint8_t { TwoLines, Stamped, OneLine };

struct Row {
    R2Variant variant;
    // Thai state-change traces before every named transition (handlers and
    // commands); false: no state-change traces.
    bool state_traces;

    // ---- idle side
    bool ready_at_once;  // IDLE: TDX1B_PX or a ready-signal time of 0 acknowledges in the seize scan
    bool idle_service;   // IDLE: the TDX1B idle service
    Digits seize_r2_sig;
    Guard1 guard_ring;
    Digits ready_register;  // READY, larger host: when the incoming register step runs
    Digits wait_voice;      // WAIT_RDY, not sending MFC-R2: when the voice path is made
    bool wait_end_of_dial;  // ... and end_of_dial set with it

    // ---- talk and clearing
    Digits talk_register;  // TALK: when the outgoing register (or relay) step runs
    Digits answer_r2_sig;  // TALK/og_dial: when the exchange's answer clears r2_sig
    bool disc_cause;       // PX_DISC_EVT carries its cause toward the larger host
    Guard1 guard_eoc;
    bool eoc_ic_forced;     // EOC/ic_talking: forced release on a held 1 (5 is ignored)
    bool fced_rls;          // RLS_CNTL/ic_talking: the TDX1B forced release
    bool comp_before_idle;  // RLS_CNTL/ic_talking: RELEASE_COMP_EVT before go_to_idle_process

    // ---- decadic digits
    Guard1 guard_break;
    uint8_t make_end;          // RX_MAKE: the digit ends when pulse_cnt exceeds this
    uint8_t make_break_below;  // RX_MAKE: a change to 9 starts the next break below this
    bool address_complete;     // RX_MAKE, smaller host: did_dgt_remain and ADDR_COMP_EVT
    uint8_t send_break;        // PULSE_MKE: scans of each sent break
    uint8_t send_pause;        // PULSE_MKE: inter-digit pause after the last pulse

    // ---- commands
    uint32_t release_og_timer;  // EOC guard of an outgoing call released by the MP
    bool release_tdx1b;         // incoming dialling toward TDX1B_PX: the forced release
    bool release_dial_traces;   // the INCOMING_DIAL traces
    bool release_ic_guard;      // answered incoming call: EOC with rls_timer_preset
    Guard1 guard_release;       // the long-break row
    bool release_block_idle;    // BLOCK by the MP, larger host: go_to_idle_process first
    const char* ready_entry;    // ready-signal command's first trace
    R2StartTrace ready_r2_start;
    bool ready_digits_label;  // decadic trace with the digits label (Thailand)
    bool ready_digits_r2;     // decadic trace in category R2 (else CMD/EVT)

    // ---- trace texts (nullptr: not written)
    const char* talk_ic;         // TALK/ic_talking
    const char* px_answer_sig;   // TALK/og_talking, held release carried out on 5
    const char* px_fced_rls;     // TALK/og_talking, held release carried out on 13
    const char* px_disconnects;  // TALK/og_talking, clear-back
    const char* px_cuts;         // RX_BREAK, clear-forward

    // ---- register steps
    void (*incoming)();
    void (*outgoing)();
};

const Row& row(R2Variant v);  // a family-B variant gets the default row

// The state change of circuit c to `to`: with the row's state-change traces,
// first "[..] #:cc State [from => to], who".
void enter(const Row& v, uint8_t c, uint8_t to, const char* who);
// The release guard of circuit c under a one-scan rule.
uint32_t release_guard(Guard1 rule, uint8_t c);
// PX_DISC_EVT with its cause byte where the row and the host carry one.
void px_disc(const Row& v, uint8_t c, uint8_t cause);
bool tdx1b();

}  // namespace fam_a
