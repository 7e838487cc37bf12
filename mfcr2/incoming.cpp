// The incoming MFC-R2 register (larger host): the far exchange's forward
// signals (the called number, the category, the calling number) answered
// with backward signals, compelled, one step per scan of the circuit in ckt.
// One engine; a row per country variant holds where the variants differ:
// the address rules, the calling-number phase, the time-out, the texts and
// their place around the DSP command.
#include "mfcr2/register_texts.h"
#include "mfcr2/registers.h"
#include "mplink/mplink.h"
#include "r2/commands.h"
#include "r2/trunk.h"
#include "runtime/board.h"
#include "runtime/tdm.h"
#include "runtime/trace.h"

namespace {

// How a variant closes the address and asks for the calling number.
enum class Address : uint8_t {
    Korea,        // the count closes it; A5 at the count's end (Chile, default)
    Thai,         // 0x60 right after the first digit
    BrazilArgen,  // A5 right after the first digit; the count taken down before the test
    Mexico,       // the count only; 0x60 with one digit left
};
// What the calling-number phase answers and how it ends.
enum class Clid : uint8_t {
    Korea,        // A5 per signal; I-15 or I-12: A3 and group II
    Thai,         // C1 per signal; I-15: C5 and back to group I
    BrazilArgen,  // A5 per signal; I-15 or I-12: A1 and back to group I
    Mexico,       // C1 per signal; III-15 or I-12: A1 and back to group I
};
// The time-out's end with a partial address outside the calling-number phase.
enum class Timeout : uint8_t {
    Korea,        // A6, ADDR_COMP_EVT [6]
    Thai,         // signal 10, [10]
    BrazilArgen,  // A4, [4]
    Mexico,       // by group: A4 in group I, B4 in group II with all digits, else silence
};

struct InRow {
    Address address;
    Clid clid;
    Timeout timeout;
    bool trace_first;  // a step's trace before the DSP command it goes with
    bool i15_closes;   // I-15 in group I closes the address
    uint8_t no_prior;  // the no-priority category, traced by name
    const char* no_prior_text;
    bool collect_call;  // II-8 marks a collect call
    bool second_path;   // the voice path connected again after the group B end
    // The texts where the variants' traces differ.
    const char* next_digit;       // A1
    const char* count_end;        // A3 when the count is reached
    const char* count_done;       // A3 when the count was 0 already
    const char* clid_request;     // the calling-number request
    const char* i15_pre;          // a line before the I-15 answer
    bool i15_first;               // the I-15 answer's line before its command
    const char* clid_answer;      // the calling-number phase's answer
    const char* clid_end;         // its end
    const char* clid_digit_pre;   // a line before a calling-number signal
    const char* clid_digit_bare;  // a bare text before it
    const char* clid_end_bare;    // a bare text before the end's answer
    bool clid_end_first;          // the end's line before its command
    const char* timeout_pre;      // a line before the time-out's stop
    const char* timeout_bare;     // a bare text before it
    const char* timeout_cong;     // the A4 of a partial address (Brazil, Argentina)
};

using namespace regtxt;

constexpr InRow kKorea{
    .address = Address::Korea,
    .clid = Clid::Korea,
    .timeout = Timeout::Korea,
    .trace_first = false,
    .i15_closes = true,
    .no_prior = 0x18,
    .no_prior_text = kUsrNoPriorII01,
    .collect_call = false,
    .second_path = false,
    .next_digit = kSndNextDgt,
    .count_end = kDidAddrCmplt,
    .count_done = kDidAddrCmpltUpper,
    .clid_request = kIgrpSndCtgrA5,
    .i15_pre = nullptr,
    .i15_first = false,
    .clid_answer = kCliSndCtgrA5,
    .clid_end = kClidAddrCmplt,
    .clid_digit_pre = nullptr,
    .clid_digit_bare = nullptr,
    .clid_end_bare = nullptr,
    .clid_end_first = false,
    .timeout_pre = nullptr,
    .timeout_bare = nullptr,
    .timeout_cong = nullptr,
};
constexpr InRow kChile = [] {
    InRow r = kKorea;
    r.i15_pre = kChEndofPulseI15;
    r.clid_digit_bare = kChRcvClidBare;
    r.clid_end_bare = kChEndOfClidBare;
    return r;
}();
constexpr InRow kDefault = [] {
    InRow r = kKorea;
    r.i15_first = true;
    r.clid_digit_pre = kDfCliRcvDgt;
    r.clid_end_first = true;
    r.timeout_bare = kDfTimeOutBare;
    return r;
}();
constexpr InRow kThai = [] {
    InRow r = kKorea;
    r.address = Address::Thai;
    r.clid = Clid::Thai;
    r.timeout = Timeout::Thai;
    r.no_prior = 0x28;
    r.no_prior_text = kUsrNoPriorII02;
    r.count_end = kDidAddrCmpltUpper;
    r.clid_request = kIgrpSndCtgrA6;
    r.clid_answer = kCliSndNxtCidC1;
    r.clid_end = kClidSndNxtDgtC5;
    return r;
}();
constexpr InRow kBrazil = [] {
    InRow r = kKorea;
    r.address = Address::BrazilArgen;
    r.clid = Clid::BrazilArgen;
    r.timeout = Timeout::BrazilArgen;
    r.trace_first = true;
    r.collect_call = true;
    r.second_path = true;
    r.next_digit = kSndNextDgtShort;
    r.count_end = kAddrCmpltChngtoB;
    r.clid_request = kSndCtgrA5Short;
    r.i15_pre = kEndofPulse;
    r.clid_end = kClidEndSndNxtDgt;
    r.timeout_cong = kCongA4;
    return r;
}();
constexpr InRow kArgen = [] {
    InRow r = kBrazil;
    r.collect_call = false;
    r.second_path = false;
    r.timeout_pre = kTxTimeout;
    return r;
}();
constexpr InRow kMexico = [] {
    InRow r = kKorea;
    r.address = Address::Mexico;
    r.clid = Clid::Mexico;
    r.timeout = Timeout::Mexico;
    r.i15_closes = false;
    r.no_prior = 0x28;
    r.no_prior_text = kUsrNoPriorII02;
    r.count_end = kMxAddrCmplt;
    r.count_done = kMxAddrCmplt;
    r.clid_request = kMxSndCtgrA6;
    r.clid_answer = kMxCliSndNextC1;
    r.clid_end = kMxCliSndNextA1;
    r.clid_digit_pre = kMxClidRcv;
    r.timeout_pre = kMxRxTimeout;
    return r;
}();

// Backward signals of the calling-number phases.
constexpr uint8_t kC1 = R2_SIG_1, kC5 = R2_SIG_5;

void event(uint8_t code, uint8_t value) {
    nSendPort_SUDEX_Msg(ckt, code, 1, &value);
}

// The DSP command and the line that goes with it, in the row's order.
void command(uint8_t tx, uint8_t tone, const char* text, int arg, bool first) {
    register_command(R2_RXCMD_STILL, tx, tone, text, arg, first);
}
void stop(const InRow& row, const char* text = nullptr, int arg = 0) {
    command(R2_TXCMD_STOP, 0, text, arg, row.trace_first);
}
void send(const InRow& row, uint8_t tone, const char* text, int arg = 0) {
    command(R2_TXCMD_SEND, tone, text, arg, row.trace_first);
}

// "Answer X, timer T, group G": the backward signal until the forward tone
// ceases, then the next signal.
void answer(const InRow& row, uint8_t tone, uint32_t timer, uint8_t group, const char* text,
            bool first_override = false) {
    const uint8_t c = ckt;
    command(R2_TXCMD_SEND, tone, text, 0, row.trace_first || first_override);
    r2_timer[c] = timer;
    r2_wait_cnt[c] = 0;
    r2_next_state[c] = R2_ST_IN_START;
    r2_state[c] = R2_ST_IN_WAIT_RX_STOP;
    if (group != R2_GRP_NONE) r2rx_group[c] = group;
}
void next_digit(const InRow& row) {
    answer(row, R2_SIG_1, r2_a1_timeout, R2_GRP_NONE, row.next_digit);
}
void to_group_ii(const InRow& row, const char* text, bool first = false) {
    answer(row, R2_SIG_3, r2_in_timeout, R2_GRP_II, text, first);
}
void ask_calling_number(const InRow& row, uint8_t tone) {
    answer(row, tone, r2_a1_timeout, R2_GRP_CLID, row.clid_request);
}

uint8_t less_one(uint8_t v) {
    return static_cast<uint8_t>(v - 1);
}

// ---------------------------------------------------------------- group I

void address_digit(const InRow& row, uint8_t code) {
    const uint8_t c = ckt;
    register_line(kRcvDgt, code);
    event(R2_DGT_EVT, code >> 4);
    const bool r2_trunk = trunk_type[c] == TRUNK_TYPE_R2;
    const bool want_clid = incoming_clid_req != 0 && !(r2_flags[c] & R2F_CLID_END);
    uint8_t& remain = did_dgt_remain[c];
    switch (row.address) {
        case Address::Korea:
            if (!r2_trunk) return next_digit(row);
            if (remain == 0) return to_group_ii(row, row.count_done);
            remain = less_one(remain);
            if (remain != 0) return next_digit(row);
            if (!want_clid) return to_group_ii(row, row.count_end);
            return ask_calling_number(row, R2_SIG_5);
        case Address::Thai:
            if (!r2_trunk) return next_digit(row);
            if (want_clid) {
                ask_calling_number(row, R2_SIG_6);
                remain = less_one(remain);
                return;
            }
            if (remain == 0) return to_group_ii(row, row.count_done);
            remain = less_one(remain);
            if (remain != 0) return next_digit(row);
            return to_group_ii(row, row.count_end);
        case Address::BrazilArgen:
            if (want_clid) {
                ask_calling_number(row, R2_SIG_5);
                remain = less_one(remain);
                return;
            }
            remain = less_one(remain);
            if (remain == 0 && r2_trunk) return to_group_ii(row, row.count_end);
            return next_digit(row);
        case Address::Mexico:
            if (!r2_trunk) return next_digit(row);
            if (remain == 0) return to_group_ii(row, row.count_done);
            remain = less_one(remain);
            if (remain == 0) return to_group_ii(row, row.count_end);
            if (remain == 1 && want_clid) return ask_calling_number(row, R2_SIG_6);
            return next_digit(row);
    }
}

void group_i(const InRow& row, uint8_t code) {
    if (r2_forward_digit(code)) return address_digit(row, code);
    if (code != R2_FWD_I15 || !row.i15_closes) return;  // no answer: the far end holds its tone
    if (row.i15_pre) register_line(row.i15_pre, code);
    to_group_ii(row, kEndAddrCmplt, row.i15_first);
}

// ---------------------------------------------------------------- group II

// False when the step ends here: the category is held while the MP chooses.
bool group_ii(const InRow& row, uint8_t code) {
    const uint8_t c = ckt;
    const uint8_t eod = eod_sig[c];
    if (eod == 0) {
        if (code == row.no_prior) {
            register_line("%s", row.no_prior_text);
        } else if (row.collect_call && code == R2_SIG_8 + R2_TONE_FORWARD) {
            register_line("%s", kCollectCall);
            collect_call[c] = 1;
        } else {
            register_line(kCallingCategory, code);
        }
        r2_result[c] = R2_RES_IN_CATEGORY;
        r2_last_sig[c] = code;
        event(ADDR_COMP_EVT, code >> 4);
        eod_sig[c] = 0xFF;
        return true;
    }
    if (eod == 0xFF) return false;
    send(row, eod, kLineStatus, eod);
    r2_timer[c] = r2_in_timeout;
    r2_wait_cnt[c] = 0;
    r2_next_state[c] = R2_ST_IDLE;
    r2_state[c] = R2_ST_IN_WAIT_RX_STOP;
    r2rx_group[c] = R2_GRP_NONE;
    return true;
}

// ---------------------------------------------------------------- calling number

void clid_signal(const InRow& row, uint8_t code) {
    const uint8_t c = ckt;
    if (r2_forward_digit(code)) {
        if (row.clid_digit_bare) trace_r2(row.clid_digit_bare, code);
        if (row.clid_digit_pre) register_line(row.clid_digit_pre, code);
        if (!(r2_flags[c] & R2F_CLID_FIRST))
            r2_flags[c] |= R2F_CLID_FIRST;  // the category: not reported
        else
            event(CLID_DGT_EVT, code >> 4);
        const uint8_t tone = (row.clid == Clid::Thai || row.clid == Clid::Mexico) ? kC1 : uint8_t{R2_SIG_5};
        return answer(row, tone, r2_a1_timeout, R2_GRP_NONE, row.clid_answer);
    }
    const bool i15 = code == R2_FWD_I15, i12 = code == R2_FWD_I12;
    switch (row.clid) {
        case Clid::Korea:
            if (!i15 && !i12) break;
            if (row.clid_end_bare) trace_r2("%s", row.clid_end_bare);
            r2_flags[c] |= R2F_CLID_END;
            return to_group_ii(row, row.clid_end, row.clid_end_first);
        case Clid::Thai:
            if (!i15) break;
            r2_flags[c] |= R2F_CLID_END;
            return answer(row, kC5, r2_in_timeout, R2_GRP_I, row.clid_end);
        case Clid::BrazilArgen:
            if (!i15 && !i12) break;
            r2_flags[c] |= R2F_CLID_END;
            return answer(row, R2_SIG_1, r2_a1_timeout, R2_GRP_I, row.clid_end);
        case Clid::Mexico:
            if (!i15 && !i12) break;
            register_line("%s", i15 ? kMxCtgrEnd : kMxRqstNotAcpt);
            return answer(row, R2_SIG_1, r2_a1_timeout, R2_GRP_I, row.clid_end);
    }
    register_line(kInvalidClid, code);
}

// ---------------------------------------------------------------- time-out

// The end after a time-out: the pulsed signal's time, then the register's end.
void pulse_end() {
    const uint8_t c = ckt;
    r2_timer[c] = r2_pulse_time;
    r2_next_state[c] = R2_ST_IDLE;
    r2_state[c] = R2_ST_IN_END_PULSE;
    r2_result[c] = R2_RES_IN_TIMER;
    r2_last_sig[c] = 0;
}

void end_signal(const InRow& row, uint8_t tone, const char* text, uint8_t reported) {
    send(row, tone, text);
    event(ADDR_COMP_EVT, reported);
}

void time_out(const InRow& row) {
    const uint8_t c = ckt;
    if (row.timeout_bare) trace_r2("%s", row.timeout_bare);
    if (row.timeout_pre) register_line("%s", row.timeout_pre);
    stop(row);
    const uint8_t remain = did_dgt_remain[c];
    if (row.timeout == Timeout::Mexico) {
        switch (r2rx_group[c]) {
            case R2_GRP_I:
                end_signal(row, R2_SIG_4, kCongestionA4, 4);
                break;
            case R2_GRP_II:
                if (remain == 0) end_signal(row, R2_SIG_4, kMxCongestionB4, 4);
                break;
            case R2_GRP_CLID:
                return to_group_ii(row, kMxClidAddrCmplt);
            default:
                break;
        }
        return pulse_end();
    }
    if (remain == did_dgt_count || remain == 0) {
        end_signal(row, R2_SIG_4, kCongestionA4, 4);
    } else if (r2rx_group[c] == R2_GRP_CLID) {
        return to_group_ii(row, kClidGrpAddrCmplt);
    } else if (row.timeout == Timeout::Thai) {
        end_signal(row, R2_SIG_10, kAddrCmpltVoicePath, 10);
    } else if (row.timeout == Timeout::BrazilArgen) {
        end_signal(row, R2_SIG_4, row.timeout_cong, 4);
    } else {
        end_signal(row, R2_SIG_6, kAddrCmpltVoicePath, 6);
    }
    pulse_end();
}

// ---------------------------------------------------------------- the states

void incoming_r2_start(const InRow& row) {
    const uint8_t c = ckt;
    const uint8_t rx = r2rx2[c];
    if (r2_tone_steady(rx)) {
        const uint8_t code = rx & 0xF8;
        stop(row, kInStop);
        switch (r2rx_group[c]) {
            case R2_GRP_I:
                group_i(row, code);
                break;
            case R2_GRP_II:
                if (!group_ii(row, code)) return;
                break;
            case R2_GRP_CLID:
                clid_signal(row, code);
                break;
            default:
                break;
        }
    }
    if (r2_timer[c] != 0)
        --r2_timer[c];
    else
        time_out(row);
}

void incoming_r2_end_pulse(const InRow&) {
    const uint8_t c = ckt;
    if (r2_flags[c] & R2F_PULSE_OVER) {
        r2_flags[c] &= static_cast<uint8_t>(~R2F_PULSE_OVER);
        r2_state[c] = r2_next_state[c];
        if (r2_state[c] == R2_ST_IDLE) r2_idle_process(c);
    } else if (r2_timer[c] != 0) {
        --r2_timer[c];
    } else {
        SVC_R2_TX(c, R2_RXCMD_STILL, R2_TXCMD_STOP, 0);
        register_line("%s", kEndPulseTimeOut);
        r2_timer[c] = 9;
        r2_flags[c] |= R2F_PULSE_OVER;
    }
}

// The forward tone has ceased: signal bits 0, status 1 (bits 3 and 2 are
// not looked at).
bool ceased(uint8_t rx) {
    return (rx & 0xF3) == 1;
}

void incoming_r2_wait_rx_stop(const InRow& row) {
    const uint8_t c = ckt;
    if (ceased(r2rx2[c])) {
        SVC_R2_TX(c, R2_RXCMD_STILL, R2_TXCMD_STOP, 0);
        register_line(kWaitRxStop, r2_state[c]);
        r2_state[c] = r2_next_state[c];
        if (r2_state[c] != R2_ST_IDLE) return;
        r2_idle_process(c);
        if (row.second_path) {
            const uint16_t line_ch = TDM_LineCh(c), mp = TDM_MpCh(mp_slot[c].load());
            TDM_Connect(mp, line_ch, tdm_gain_idx, TDM_SILENCE, 0);
            TDM_Connect(line_ch, mp, tdm_gain_idx, TDM_SILENCE, 0);
        }
    } else if (r2_wait_cnt[c] == r2_stop_timeout) {
        register_line("%s", kWaitRxStopTimeOut);
        r2_idle_process(c);
    }
}

void in_empty(const InRow&) {}

using InStep = void (*)(const InRow&);
constexpr std::array<InStep, R2_STATES> kInSteps = {
    in_empty,                  // 0 IDLE
    incoming_r2_start,         // 1 IN_START
    in_empty,                  // 2
    incoming_r2_end_pulse,     // 3 IN_END_PULSE
    in_empty,                  // 4
    incoming_r2_wait_rx_stop,  // 5 IN_WAIT_RX_STOP
    in_empty,
    in_empty,
    in_empty,
    in_empty,
};

void incoming_process(const InRow& row) {
    register_step(kInSteps, incoming_next_states, row);
}

}  // namespace

const std::array<uint16_t, R2_STATES> incoming_next_states = {
    0,  // 0
    reg_state_bit(R2_ST_IN_START) | reg_state_bit(R2_ST_IN_END_PULSE) |
        reg_state_bit(R2_ST_IN_WAIT_RX_STOP),                   // 1: answer, time-out
    0,                                                          // 2
    reg_state_bit(R2_ST_IDLE),                                  // 3: the pulse is over
    0,                                                          // 4
    reg_state_bit(R2_ST_IDLE) | reg_state_bit(R2_ST_IN_START),  // 5: ceased, stop time-out
    0,
    0,
    0,
    0,
};
const std::array<uint8_t, R2_STATES> incoming_accepts = {
    0, reg_event_bit(REG_EV_STEADY) | reg_event_bit(REG_EV_TIMER),
    0, reg_event_bit(REG_EV_TIMER),
    0, reg_event_bit(REG_EV_CEASED) | reg_event_bit(REG_EV_STOP_TIMEOUT),
    0, 0,
    0, 0,
};

void korea_incoming_r2_process() {
    incoming_process(kKorea);
}
void thai_incoming_r2_process() {
    incoming_process(kThai);
}
void mexico_incoming_r2_process() {
    incoming_process(kMexico);
}
void brazil_incoming_r2_process() {
    incoming_process(kBrazil);
}
void argen_incoming_r2_process() {
    incoming_process(kArgen);
}
void chile_incoming_r2_process() {
    incoming_process(kChile);
}
void default_incoming_r2_process() {
    incoming_process(kDefault);
}
