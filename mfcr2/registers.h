// The incoming and outgoing MFC-R2 registers of the larger host: one engine
// each, a row per country variant. The register steps of the circuit in ckt
// (korea_incoming_r2_process ... default_outgoing_r2_process) are declared in
// mfcr2/mfcr2.h; this header adds what the engines share with their tests.
#pragma once

#include <array>
#include <cstdint>

#include "mfcr2/mfcr2.h"
#include "r2/trunk.h"

// r2rx_group: the group of signals the register expects.
enum : uint8_t {
    R2_GRP_NONE = 0,
    R2_GRP_I = 1,     // address digits
    R2_GRP_II = 2,    // the calling category
    R2_GRP_A = 4,     // backward group A
    R2_GRP_B = 5,     // backward group B
    R2_GRP_CLID = 6,  // the calling-number phase
    R2_GRP_C = 7,     // backward group C (Thailand)
};

// r2_flags bits.
enum : uint8_t {
    R2F_CLID_FIRST = 0x01,     // incoming: the first signal of the calling-number phase taken
    R2F_SEND_CTGR = 0x02,      // outgoing: send the category next
    R2F_CTGR_SENT = 0x04,      // outgoing: the category has gone out
    R2F_CLID_END = 0x08,       // incoming: the calling-number phase is over
    R2F_SEND_CLID_END = 0x10,  // outgoing: send the end of the calling number next
    R2F_SEND_CLID = 0x20,      // outgoing: calling-number digits are being sent
    R2F_PULSE_OVER = 0x40,     // incoming: the pulsed end signal has stopped
};

// The signals by tone code.
enum : uint8_t {
    R2_SIG_1 = 0x10,
    R2_SIG_2 = 0x20,
    R2_SIG_3 = 0x30,
    R2_SIG_4 = 0x40,
    R2_SIG_5 = 0x50,
    R2_SIG_6 = 0x60,
    R2_SIG_7 = 0x70,
    R2_SIG_8 = 0x80,
    R2_SIG_9 = 0x90,
    R2_SIG_10 = 0xA0,
    R2_FWD_I12 = 0xC8,  // request not accepted / calling number not available
    R2_FWD_I15 = 0xF8,  // end of address, of the calling number (III-15 in Mexico)
};
// A forward address or calling-number digit, 1..10 (10: digit 0).
constexpr bool r2_forward_digit(uint8_t code) {
    return (code & 0x0F) == R2_TONE_FORWARD && (code >> 4) >= 1 && (code >> 4) <= 10;
}

// The states each step may set, by r2_state, beside the step tables (bit s
// = state s), and the steps that set a state outside them since the last
// reset (tests).
extern const std::array<uint16_t, R2_STATES> incoming_next_states;
extern const std::array<uint16_t, R2_STATES> outgoing_next_states;
extern uint32_t register_stray_transitions;

// What each state of the registers acts on (bit e = event e), beside the
// step tables; the events' names.
enum : uint8_t {
    REG_EV_STEADY,        // a steady signal from the far register
    REG_EV_CEASED,        // the far tone has ceased
    REG_EV_TIMER,         // r2_timer has run out
    REG_EV_STOP_TIMEOUT,  // r2_wait_cnt reached r2_stop_timeout
    REG_EV_DIGIT,         // a digit (or a calling-number digit) from the MP
    REG_EV_PULSED,        // a pulsed backward signal while waiting
    REG_EV_CONGESTION,    // the congestion mask left by the end
    REG_EVENTS,
};
extern const std::array<const char*, REG_EVENTS> register_event_name;
extern const std::array<uint8_t, R2_STATES> incoming_accepts;
extern const std::array<uint8_t, R2_STATES> outgoing_accepts;

// The next-digit waits, never below 0: a setting smaller than what is taken
// off leaves no wait rather than one of four thousand million scans.
constexpr uint32_t r2_wait_less(uint32_t base, uint32_t less) {
    return base > less ? base - less : 0;
}

// ---------------------------------------------------------------- shared by both engines

// A register line of the circuit in ckt: "[tick] [E1R2]#cc ", the text, "\r\n".
void register_line(const char* text, ...) __attribute__((format(printf, 1, 2)));
// A DSP command to the circuit in ckt and the line that describes it (with
// arg), the line before the command or after it.
void register_command(uint8_t rx, uint8_t tx, uint8_t tone, const char* text, int arg, bool line_first);

constexpr uint16_t reg_state_bit(uint8_t s) {
    return static_cast<uint16_t>(1u << s);
}
constexpr uint8_t reg_event_bit(uint8_t e) {
    return static_cast<uint8_t>(1u << e);
}

// One scan of a register on ckt: the step of r2_state (none for a value
// beyond the table), its transition checked against the states it may go
// to, then r2_wait_cnt counted.
template <typename Row>
void register_step(const std::array<void (*)(const Row&), R2_STATES>& steps,
                   const std::array<uint16_t, R2_STATES>& next_states, const Row& row) {
    const uint8_t c = ckt;
    const uint8_t s = r2_state[c];
    if (s < R2_STATES) {
        steps[s](row);
        const uint8_t after = r2_state[c];
        if (after != s && (after >= R2_STATES || !(next_states[s] & reg_state_bit(after))))
            ++register_stray_transitions;
    }
    ++r2_wait_cnt[c];
}
