// MFC-R2 register signalling: the R2 DSP's tone interface, the end of
// register signalling, the digit request, the relay sender and the
// incoming and outgoing registers of each country variant. Every function
// here runs under trunk_lock; the register steps and r2_next_digit_req work
// on the circuit in ckt.
#pragma once

#include <array>
#include <cstdint>

// ---------------------------------------------------------------- the DSP's tone interface

// DSP words: the command word of channel ch at R2_CMD_WORD + ch, its event
// word at R2_EVT_WORDS + ch.
inline constexpr uint16_t R2_CMD_WORD = 0x2800;
inline constexpr uint16_t R2_EVT_WORDS = 0x2820;
inline constexpr uint8_t R2_DSP_CHANNELS = 30;

// Receiver commands (bits 1-0 of the command word's high byte).
enum : uint8_t { R2_RXCMD_STILL = 0, R2_RXCMD_START = 1, R2_RXCMD_STOP = 2 };
// Sender commands (ORed into the tone code of the low byte).
enum : uint8_t { R2_TXCMD_NONE = 0, R2_TXCMD_SEND = 1, R2_TXCMD_STOP = 2 };

// r2_tone_code: signal number in bits 7-4 (digit 0 is 10), bit 3 forward,
// bits 2-0 the detector status of a received code.
inline constexpr uint8_t R2_TONE_FORWARD = 0x08;
constexpr uint8_t r2_forward_tone(uint8_t signal) {
    return static_cast<uint8_t>(signal << 4 | R2_TONE_FORWARD);
}
constexpr uint8_t r2_backward_tone(uint8_t signal) {
    return static_cast<uint8_t>((signal & 15) << 4);
}
// A steady received signal.
constexpr bool r2_tone_steady(uint8_t code) {
    return (code & 7) == 1 && (code & 0xF8) != 0;
}
// The far tone has ended: no signal, status 1.
inline constexpr uint8_t R2_TONE_ENDED = 0x01;

// Sender state in the event word's high byte (bits 2-0).
enum : uint8_t { R2_TX_SENDING_BCK = 1, R2_TX_SENDING_FWD = 2 };

// One command to DSP channel ch: receiver command, sender command, tone.
void SVC_R2_TX(uint8_t ch, uint8_t rx_command, uint8_t tx_command, uint8_t tone);
// The event words of all 30 channels, once per scan before the dispatch;
// in relay mode it notes the relay events of the circuits that relay.
void r2_evt_poll();

// ---------------------------------------------------------------- register states

// r2_state: idle; the incoming register's 1, 3, 5; the outgoing register's
// and the relay's 7, 8, 9 (the relay calls them r2_tx_init, r2_tx_start,
// tx_wait).
enum : uint8_t {
    R2_ST_IDLE = 0,
    R2_ST_IN_START = 1,
    R2_ST_IN_END_PULSE = 3,
    R2_ST_IN_WAIT_RX_STOP = 5,
    R2_ST_TX_INIT = 7,
    R2_ST_TX_START = 8,
    R2_ST_TX_WAIT_RX_STOP = 9,
};
inline constexpr uint8_t R2_STATES = 10;
// Names of the states ("" for the numbers no register uses).
extern const std::array<const char*, R2_STATES> r2_state_name;

// Result codes of R2_FINISH_EVT (larger host).
enum : uint8_t {
    R2_RES_TIMEOUT = 0x10,
    R2_RES_ADDR_COMPLETE = 0x11,
    R2_RES_LINE_STATUS = 0x12,
    R2_RES_IN_TIMER = 0x20,
    R2_RES_IN_CATEGORY = 0x22,
};

// r2_flags equal to this: the outgoing dispatcher's congestion reaction.
inline constexpr uint8_t RX_CONGESTION_MASK = 0x80;
// px_variety bit: the exchange disconnects on congestion.
inline constexpr uint8_t CONGES_DISCON = 0x04;
// The congestion signal (A4, B4) as a received tone code.
inline constexpr uint8_t R2_TONE_CONGESTION = 0x40;
// restrict_ani bit: the outgoing register has sent a calling-number digit.
inline constexpr uint8_t RESTRICT_ANI_CLID_SENT = 0x10;

// ---------------------------------------------------------------- end and digit request

// Ends the register signalling of circuit ch: stops its DSP channel,
// restores the voice path, reports R2_FINISH_EVT, clears the register fields.
void r2_idle_process(uint8_t ch);
// Last step of an outgoing register after a final backward signal: own tone
// off, wait for the far tone to cease (state 9).
void r2_final_step(uint8_t ch);
// Asks the MP for the next digit of the call on ckt (DGT_REQ_EVT).
void r2_next_digit_req();

// ---------------------------------------------------------------- relay mode (smaller host)

// r2_direction_type.
enum : uint8_t { R2_DIR_NONE = 0, R2_DIR_FWD = 1, R2_DIR_BCK = 2 };
// Relay steps of R2_BGroupInf, and Wait_BGroupSignal's one value.
enum : uint8_t {
    RELAY_GRP_A = 0,            // FWD: group A
    RELAY_GRP_B_NEXT = 1,       // FWD: A-3 received, the group B signal comes next
    RELAY_BCK_PULSED = 2,       // BCK: a signal sent pulsed (t_opt 1)
    RELAY_GRP_B_REPORTED = 3,   // FWD: the group B signal reported, the end runs
    RELAY_BCK_PULSED_DONE = 4,  // BCK: the answer after a pulsed signal sent
    RELAY_BCK_A3_SENT = 5,      // BCK: A-3 sent compelled
    RELAY_BCK_A3_DONE = 6,      // BCK: the answer after A-3 sent
};
// Wait_BGroupSignal: the MP's next signal answers a forward signal received
// after RELAY_BCK_PULSED or RELAY_BCK_A3_SENT.
inline constexpr uint8_t RELAY_WAIT_GROUP_B = 2;
// t_opt of a backward relay: how the next commanded signal goes out.
enum : uint8_t { T_OPT_COMPELLED = 0, T_OPT_PULSE_NEXT = 1, T_OPT_PULSED = 2 };
// Scans between two relay sends, and of a pulsed backward signal.
inline constexpr uint8_t RELAY_SEND_WAIT = 6;
// Main-loop passes from the group B report to the end of a forward relay;
// the own tone goes off when the count is at RELAY_END_TONE_OFF.
inline constexpr uint8_t RELAY_END_PASSES = 8;
inline constexpr uint8_t RELAY_END_TONE_OFF = 4;
// The highest signal number a relay step sends.
inline constexpr uint8_t RELAY_MAX_SIGNAL = 23;

// The relay step of ckt, once per scan (TALK, READY and family B's RINGING).
void r2_relay_process();
// The four steps by r2_state (0, 7, 8, 9), on ckt.
void r2_tx_idle();
void r2_tx_init();
void r2_tx_start();
void tx_wait();
// The digit a relay step or a decadic pulsing step took from tx_dgt to send
// last, on any circuit (r2_tx_start's trace shows it).
extern uint8_t r2_taken_dgt;
// The relay's r2_state values each step may set, as a bit mask over r2_state
// (bit s = state s), beside the step table; and the transitions seen outside
// them since the last reset (tests).
extern const std::array<uint16_t, R2_STATES> relay_next_states;
extern uint32_t relay_stray_transitions;

// The relay-mode reports to the MP, once per main-loop pass while the host
// is the smaller one (the MP link's relay job, first half of its R2 job):
// each noted tone reported once, the relay steps moved on, a forward relay
// ended RELAY_END_PASSES passes after its group B signal. trunk_lock is
// taken for each circuit's step.
void ProcessRelayReports();

// ---------------------------------------------------------------- the registers

// Register steps of the circuit in ckt, one per scan.
void korea_incoming_r2_process();
void thai_incoming_r2_process();
void mexico_incoming_r2_process();
void brazil_incoming_r2_process();
void argen_incoming_r2_process();
void chile_incoming_r2_process();
void default_incoming_r2_process();
void korea_outgoing_r2_process();
void thai_outgoing_r2_process();
void mexico_outgoing_r2_process();
void brazil_outgoing_r2_process();
void argen_outgoing_r2_process();
void chile_outgoing_r2_process();
void default_outgoing_r2_process();
