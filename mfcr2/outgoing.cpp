// The outgoing MFC-R2 register (larger host): the MP's digits sent to the far
// exchange as compelled forward signals, its backward signals acted on
// (group A, group B, the Thai group C), the category and the calling number
// sent when asked, one step per scan of the circuit in ckt. One engine; a row
// per country variant holds where the variants differ: the signal tables, the
// calling-number phase, the time-out rules, the congestion reaction, the
// texts and their place around the DSP command.
#include <span>

#include "mfcr2/register_texts.h"
#include "mfcr2/registers.h"
#include "mplink/mplink.h"
#include "r2/cas.h"
#include "r2/commands.h"
#include "r2/trunk.h"
#include "runtime/board.h"
#include "runtime/trace.h"

namespace {

using namespace regtxt;

// What a backward signal of group A (or C) makes the register do.
enum class Act : uint8_t {
    NextDigit,   // A1 (and the Thai C5): the MP's next digit
    Resend,      // a digit again: arg digits back from the last, kFirst the first
    AddrSpeech,  // A6: address complete, speech path
    AddrChgB,    // A3: address complete, group B next
    Congestion,  // A4
    Category,    // the category, then the calling number (A5; the Thai and Mexican A6; the Thai C1)
};
constexpr int kFirst = 0xFF;

struct SigRow {
    uint8_t code;
    Act act;
    const char* text;
    int arg = 0;  // Resend: digits back or kFirst; Category: the group it moves to (0: none)
};
struct BRow {
    uint8_t code;
    const char* text;
    bool busy_on_conges = false;  // reported as B3 when the exchange disconnects on congestion
};

enum class Congestion : uint8_t { Eoc, TxRls };
enum class ClidEnd : uint8_t {
    Korea,   // I-15 with a calling number, I-12 without
    Thai,    // always I-15
    Mexico,  // III-15 with a calling number, I-12 without; back to group A
};
enum class NoDigit : uint8_t {
    Korea,   // I-15 when the trunk is of type 3 or the last signal was A1, else the end
    Argen,   // bit 0 of px_variety clear: type 3 I-15, after A1 the end as congestion
    Mexico,  // after A1 (or on type 3) nothing: the register waits for the far end
};
enum class A1Wait : uint8_t { Korea, Brazil, Argen, Mexico };
enum class Decode : uint8_t {
    Standard,  // group A, any other group B
    Thai,      // group A, B, C
    Mexico,    // group A also in the calling-number phase
};
enum class ClidNa : uint8_t {
    Korea,   // after an A5 once a calling-number digit has gone
    Thai,    // after a C1 in group C
    Mexico,  // after any A1
};

struct OutRow {
    Congestion congestion;
    uint32_t congestion_timer;
    bool congestion_trace;
    const char* idle_text;  // state 0 (the Thai one with the digit)
    bool trace_first;       // a step's trace before the DSP command it describes
    bool progress_lines;    // "R2 init to start", "R2 start rx detected"
    bool stop9_first;       // state 9's stop traced before its command
    ClidEnd clid_end;
    NoDigit no_digit;
    bool pulsed_a6;     // a pulsed A6 is looked at in state 7
    uint8_t a4_result;  // A4 in state 8
    A1Wait a1;
    Decode decode;
    std::span<const SigRow> group_a;
    std::span<const SigRow> group_c;
    std::span<const BRow> group_b;
    bool form_traces;  // the category request's three forms traced
    ClidNa clid_na;
    const char* a6_end;     // state 9's end after A6, nullptr: A6 never ends the register here
    const char* invalid_b;  // the line after an unlisted group B signal
    bool invalid_b_bare;
};

constexpr uint8_t A1 = R2_SIG_1, A2 = R2_SIG_2, A3 = R2_SIG_3, A4 = R2_SIG_4, A5 = R2_SIG_5, A6 = R2_SIG_6,
                  A7 = R2_SIG_7, A8 = R2_SIG_8, A9 = R2_SIG_9, A10 = R2_SIG_10;

// clang-format off
constexpr SigRow kKoreaA[] = {
    {A1, Act::NextDigit, kRxSndNextDgtA1},
    {A2, Act::Resend, kRxLast1A2, 1},
    {A7, Act::Resend, kRxLast2A7, 2},
    {A8, Act::Resend, kRxLast3A8, 3},
    {A9, Act::Resend, kRxLastA9, 0},
    {A10, Act::Resend, kRxFirstA8, kFirst},
    {A6, Act::AddrSpeech, kRxAddrCmpltVoicePathA6},
    {A3, Act::AddrChgB, kRxAddrCmpltChgBA3},
    {A4, Act::Congestion, kRxCongestionA4},
    {A5, Act::Category, kRxSndCtgrA5},
};
constexpr BRow kKoreaB[] = {
    {R2_SIG_6, kB06FreeCharge}, {R2_SIG_3, kB03Busy},       {R2_SIG_1, kB01Malicious}, {R2_SIG_7, kB07FreeNoCharge},
    {R2_SIG_4, kB04Congestion}, {R2_SIG_5, kB05NotUsed},    {R2_SIG_8, kB08OutOrder},
};
constexpr SigRow kThaiA[] = {
    {A1, Act::NextDigit, kRxSndNextDgtA1},
    {A2, Act::Resend, kRxFirstA2, kFirst},
    {A3, Act::AddrChgB, kRxAddrCmpltChgBA3},
    {A4, Act::Congestion, kRxCongestionA4},
    {A6, Act::Category, kRxSndCtgrA6, R2_GRP_C},
};
constexpr SigRow kThaiC[] = {
    {R2_SIG_1, Act::Category, kRxSndNextCidC1},
    {R2_SIG_5, Act::NextDigit, kRxSndNextDgtC5},
};
constexpr BRow kThaiB[] = {
    {R2_SIG_1, kB01FreeCharge}, {R2_SIG_2, kB02Busy}, {R2_SIG_5, kB05FreeNoCharge}, {R2_SIG_4, kB04Congestion},
    {R2_SIG_3, kB03NotUsed},
};
constexpr SigRow kBrazilA[] = {
    {A1, Act::NextDigit, kRxSndNextDgtA1},
    {A9, Act::Resend, kRxLast1A9, 1},
    {A7, Act::Resend, kRxLast2A7, 2},
    {A8, Act::Resend, kRxLast3A8, 3},
    {A2, Act::Resend, kRxFirstA2, kFirst},
    {A3, Act::AddrChgB, kRxAddrCmpltChgBA3},
    {A4, Act::Congestion, kRxCongestionA4},
    {A5, Act::Category, kRxSndCtgrA5},
};
constexpr BRow kBrazilB[] = {
    {R2_SIG_1, kB01FreeCharge}, {R2_SIG_2, kB02Busy},       {R2_SIG_6, kB06FreeMalice}, {R2_SIG_5, kB05FreeNoCharge},
    {R2_SIG_4, kB04Congestion}, {R2_SIG_7, kB07Unallocated}, {R2_SIG_8, kB08OutOrder},
};
constexpr SigRow kArgenA[] = {
    {A1, Act::NextDigit, kRxSndNextDgtA1},
    {A2, Act::Resend, kRxLast1A2, 1},
    {A7, Act::Resend, kRxLast2A7, 2},
    {A8, Act::Resend, kRxLast3A8, 3},
    {A9, Act::Resend, kRxLastA9, 0},
    {A10, Act::Resend, kRxFirstA10, kFirst},
    {A6, Act::AddrSpeech, kRxAddrCmpltVoicePathA6},
    {A3, Act::AddrChgB, kRxAddrCmpltChgBA3},
    {A4, Act::Congestion, kRxCongestionA4},
    {A5, Act::Category, kRxSndCtgrA5},
};
constexpr BRow kArgenB[] = {
    {R2_SIG_6, kB06FreeCharge},       {R2_SIG_3, kB03Busy},       {R2_SIG_1, kB01Malice},
    {R2_SIG_7, kB07FreeNoCharge},     {R2_SIG_4, kB04Congestion}, {R2_SIG_5, kB05NotUsedNo, true},
    {R2_SIG_8, kB08OutOrder, true},   {R2_SIG_2, kB02Transfered, true},
};
constexpr SigRow kMexicoA[] = {
    {A1, Act::NextDigit, kRxSndNextDgtA1},
    {A2, Act::Resend, kRxFirstA2, kFirst},
    {A3, Act::AddrChgB, kRxAddrCmpltChgBA3},
    {A4, Act::Congestion, kRxCongestionA4},
    {A6, Act::Category, kRxAddrCmpltVoicePathA6, R2_GRP_CLID},
};
constexpr BRow kMexicoB[] = {
    {R2_SIG_1, kB01FreeCharge}, {R2_SIG_2, kB02Busy}, {R2_SIG_5, kB05FreeNoCharge}, {R2_SIG_4, kB04Congestion},
};
constexpr SigRow kChileA[] = {
    {A1, Act::NextDigit, kRxSndNextDgtA1},
    {A2, Act::Resend, kRxLast1A2, 1},
    {A7, Act::Resend, kRxLast2A7, 2},
    {A8, Act::Resend, kRxLast3A8, 3},
    {A6, Act::AddrSpeech, kRxAddrCmpltVoicePathA6},
    {A3, Act::AddrChgB, kRxAddrCmpltChgBA3},
    {A4, Act::Congestion, kRxCongestionA4},
    {A5, Act::Category, kRxSndCtgrA5},
};
constexpr BRow kChileB[] = {
    {R2_SIG_6, kB06FreeCharge}, {R2_SIG_3, kB03Busy},    {R2_SIG_7, kB07FreeNoCharge}, {R2_SIG_4, kB04Congestion},
    {R2_SIG_5, kB05NotUsed},    {R2_SIG_8, kB08OutOrder},
};
constexpr SigRow kDefaultA[] = {
    {A1, Act::NextDigit, kRxSndNextDgtA1},
    {A2, Act::Resend, kRxLast1A2, 1},
    {A7, Act::Resend, kRxLast2A7, 2},
    {A8, Act::Resend, kRxLast3A8, 3},
    {A9, Act::Resend, kRxFirstA9, kFirst},
    {A6, Act::AddrSpeech, kRxAddrCmpltVoicePathA6},
    {A3, Act::AddrChgB, kRxAddrCmpltChgBA3},
    {A4, Act::Congestion, kRxCongestionA4},
    {A5, Act::Category, kRxSndCtgrA5},
};
// clang-format on

constexpr OutRow kKorea{
    .congestion = Congestion::Eoc,
    .congestion_timer = 1500,
    .congestion_trace = true,
    .idle_text = kIdleToInit,
    .trace_first = false,
    .progress_lines = true,
    .stop9_first = false,
    .clid_end = ClidEnd::Korea,
    .no_digit = NoDigit::Korea,
    .pulsed_a6 = true,
    .a4_result = R2_RES_ADDR_COMPLETE,
    .a1 = A1Wait::Korea,
    .decode = Decode::Standard,
    .group_a = kKoreaA,
    .group_c = {},
    .group_b = kKoreaB,
    .form_traces = true,
    .clid_na = ClidNa::Korea,
    .a6_end = kStopAfterA6,
    .invalid_b = kInvalidB,
    .invalid_b_bare = false,
};
constexpr OutRow kThai = [] {
    OutRow r = kKorea;
    r.idle_text = kThIdleToInit;
    r.clid_end = ClidEnd::Thai;
    r.pulsed_a6 = false;
    r.decode = Decode::Thai;
    r.group_a = kThaiA;
    r.group_c = kThaiC;
    r.group_b = kThaiB;
    r.clid_na = ClidNa::Thai;
    r.a6_end = nullptr;
    return r;
}();
constexpr OutRow kBrazil = [] {
    OutRow r = kKorea;
    r.congestion = Congestion::TxRls;
    r.congestion_timer = 0;
    r.congestion_trace = false;
    r.idle_text = nullptr;
    r.trace_first = true;
    r.progress_lines = false;
    r.pulsed_a6 = false;
    r.a4_result = R2_RES_LINE_STATUS;
    r.a1 = A1Wait::Brazil;
    r.group_a = kBrazilA;
    r.group_b = kBrazilB;
    r.a6_end = nullptr;
    r.invalid_b = nullptr;
    return r;
}();
constexpr OutRow kArgen = [] {
    OutRow r = kBrazil;
    r.no_digit = NoDigit::Argen;
    r.pulsed_a6 = true;
    r.a1 = A1Wait::Argen;
    r.group_a = kArgenA;
    r.group_b = kArgenB;
    r.form_traces = false;
    r.a6_end = kArStopAfterA6;
    r.invalid_b = kArInvalidBBare;
    r.invalid_b_bare = true;
    return r;
}();
constexpr OutRow kMexico = [] {
    OutRow r = kKorea;
    r.congestion_timer = 1800;
    r.congestion_trace = false;
    r.idle_text = kMxIdleToInit;
    r.progress_lines = false;
    r.stop9_first = true;
    r.clid_end = ClidEnd::Mexico;
    r.no_digit = NoDigit::Mexico;
    r.pulsed_a6 = false;
    r.a1 = A1Wait::Mexico;
    r.decode = Decode::Mexico;
    r.group_a = kMexicoA;
    r.group_b = kMexicoB;
    r.form_traces = false;
    r.clid_na = ClidNa::Mexico;
    r.a6_end = nullptr;
    return r;
}();
constexpr OutRow kChile = [] {
    OutRow r = kKorea;
    r.congestion_timer = 1800;
    r.congestion_trace = false;
    r.idle_text = nullptr;
    r.progress_lines = false;
    r.stop9_first = true;
    r.group_a = kChileA;
    r.group_b = kChileB;
    r.form_traces = false;
    return r;
}();
constexpr OutRow kDefault = [] {
    OutRow r = kKorea;
    r.congestion_timer = 1800;
    r.idle_text = nullptr;
    r.progress_lines = false;
    r.stop9_first = true;
    r.group_a = kDefaultA;
    r.form_traces = false;
    return r;
}();

void event(uint8_t code) {
    nSendPort_SUDEX_Msg(ckt, code, 0, nullptr);
}

void send(const OutRow& row, uint8_t rx, uint8_t tone, const char* text, int arg = 0) {
    register_command(rx, R2_TXCMD_SEND, tone, text, arg, row.trace_first);
}
void stop(const OutRow& row, const char* text, bool first) {
    register_command(R2_RXCMD_STILL, R2_TXCMD_STOP, 0, text, 0, first || row.trace_first);
}

uint8_t forward(uint8_t digit) {
    return static_cast<uint8_t>(digit << 4 | R2_TONE_FORWARD);  // only the low four bits count
}

// Every end of the register: the voice path back and R2_FINISH_EVT. The
// register does not start again in the same call: tx_dgt stays 255 whatever
// the call's incoming_flag (the family-B calls' values included).
void end_register(uint8_t c) {
    r2_idle_process(c);
    tx_dgt[c] = 255;
}

void wait_cease(uint8_t next) {
    const uint8_t c = ckt;
    r2_wait_cnt[c] = 0;
    r2_next_state[c] = next;
    r2_state[c] = R2_ST_TX_WAIT_RX_STOP;
}

uint32_t a1_wait(const OutRow& row) {
    const uint8_t c = ckt;
    const bool type3 = trunk_type[c] == TRUNK_TYPE_OTHER;
    switch (row.a1) {
        case A1Wait::Korea:
            return type3 ? r2_wait_less(r2_a1_timeout, 10) : r2_wait_less(r2_a1_base, 15);
        case A1Wait::Brazil:
            return r2_wait_less(r2_a1_timeout, 50);
        case A1Wait::Argen:
            if (type3 || (px_variety.load() & 1)) return r2_wait_less(r2_a1_timeout, 50);
            return r2_out_timeout;
        case A1Wait::Mexico:
            return type3 ? r2_wait_less(r2_a1_timeout, 10) : r2_wait_less(r2_a1_timeout, 15);
    }
    return 0;
}

// ---------------------------------------------------------------- group A and C

void resend(int back) {
    const uint8_t c = ckt;
    const uint8_t index = back == kFirst ? 0xFF : static_cast<uint8_t>(dgt_index[c] - back);
    const uint8_t data[2] = {0, index};
    nSendPort_SUDEX_Msg(c, DGT_RESEND_EVT, sizeof data, data);
    tx_dgt[c] = 0;
    r2_timer[c] = r2_out_timeout;
}

// The category request; false for its second form (the calling number is
// on its way), which ends the step at once.
bool category_request(const OutRow& row, const SigRow& s) {
    const uint8_t c = ckt;
    r2_timer[c] = r2_out_timeout;
    r2_last_sig[c] = s.code;
    if (s.arg != 0) r2rx_group[c] = static_cast<uint8_t>(s.arg);
    wait_cease(R2_ST_TX_INIT);
    if (!(r2_flags[c] & R2F_CTGR_SENT)) {
        r2_flags[c] |= R2F_SEND_CTGR;
        if (row.form_traces) register_line("%s%s", s.text, kFormI);
    } else if (r2_flags[c] & (R2F_SEND_CLID_END | R2F_SEND_CLID)) {
        if (row.form_traces) register_line("%s%s", s.text, kFormII);
        return false;
    } else {
        if (tx_dgt[c] != 0) r2_next_digit_req();
        if (row.form_traces) register_line("%s%s", s.text, kFormIII);
    }
    return true;
}

bool act(const OutRow& row, const SigRow& s) {
    const uint8_t c = ckt;
    register_line("%s", s.text);
    switch (s.act) {
        case Act::NextDigit:
            if (row.a1 != A1Wait::Mexico || r2rx_group[c] == R2_GRP_A) {
                r2_next_digit_req();
                r2_flags[c] = 0;
            }
            r2_timer[c] = a1_wait(row);
            r2_last_sig[c] = R2_SIG_1;
            wait_cease(R2_ST_TX_INIT);
            return true;
        case Act::Resend:
            resend(s.arg);
            wait_cease(R2_ST_TX_INIT);
            return true;
        case Act::AddrSpeech:
            r2_timer[c] = 0;
            r2_last_sig[c] = R2_SIG_6;
            r2_result[c] = R2_RES_ADDR_COMPLETE;
            if (tx_dgt[c] != 0) r2_next_digit_req();
            wait_cease(R2_ST_TX_START);
            return true;
        case Act::AddrChgB:
            r2_timer[c] = 0;
            r2_last_sig[c] = R2_SIG_3;
            r2rx_group[c] = R2_GRP_B;
            if (tx_dgt[c] != 0) r2_next_digit_req();
            wait_cease(R2_ST_TX_START);
            return true;
        case Act::Congestion:
            r2_result[c] = row.a4_result;
            r2_last_sig[c] = R2_SIG_4;
            r2_final_step(c);
            return true;
        case Act::Category:
            return category_request(row, s);
    }
    return true;
}

bool group_of(const OutRow& row, std::span<const SigRow> table, uint8_t code) {
    for (const SigRow& s : table)
        if (s.code == code) return act(row, s);
    register_line(kInvalidBack, code, r2_state[ckt]);
    return true;
}

// ---------------------------------------------------------------- group B

void group_b(const OutRow& row, uint8_t code) {
    const uint8_t c = ckt;
    const BRow* found = nullptr;
    for (const BRow& b : row.group_b)
        if (b.code == code) found = &b;
    r2_result[c] = R2_RES_LINE_STATUS;
    if (!found) {
        register_line(kAnyBack, code);
        r2_last_sig[c] = code;
        r2_final_step(c);
        if (row.invalid_b && row.invalid_b_bare)
            trace_r2("%s", row.invalid_b);
        else if (row.invalid_b)
            register_line("%s", row.invalid_b);
        return;
    }
    register_line("%s", found->text);
    const bool busy = found->busy_on_conges && (px_variety.load() & CONGES_DISCON);
    r2_last_sig[c] = busy ? uint8_t{R2_SIG_3} : code;
    r2_final_step(c);
}

// The decode of a steady backward signal in state 8; false when the step
// ends with it.
bool decode(const OutRow& row, uint8_t code) {
    const uint8_t group = r2rx_group[ckt];
    if (group == R2_GRP_NONE) return true;
    switch (row.decode) {
        case Decode::Standard:
            if (group == R2_GRP_A) return group_of(row, row.group_a, code);
            break;
        case Decode::Thai:
            if (group == R2_GRP_A) return group_of(row, row.group_a, code);
            if (group == R2_GRP_C) return group_of(row, row.group_c, code);
            if (group != R2_GRP_B) return true;
            break;
        case Decode::Mexico:
            if (group == R2_GRP_A || group == R2_GRP_CLID) return group_of(row, row.group_a, code);
            break;
    }
    group_b(row, code);
    return true;
}

// ---------------------------------------------------------------- state 7

void no_digit(const OutRow& row) {
    const uint8_t c = ckt;
    register_line(kTxInitTimeOut, r2_last_sig[c]);
    const bool type3 = trunk_type[c] == TRUNK_TYPE_OTHER;
    const bool after_a1 = r2_last_sig[c] == R2_SIG_1;
    NoDigit rule = row.no_digit;
    if (rule == NoDigit::Argen && (px_variety.load() & 1)) rule = NoDigit::Korea;
    switch (rule) {
        case NoDigit::Korea:
            if (!type3 && !after_a1) return end_register(c);
            send(row, R2_RXCMD_STILL, R2_FWD_I15, kTxEndOfPulseI15);
            break;
        case NoDigit::Argen:
            if (!type3) {
                if (after_a1) r2_last_sig[c] = R2_SIG_4;  // reported as congestion
                return end_register(c);
            }
            trace_r2("%s", kArTxEndOfPulseBare);
            SVC_R2_TX(c, R2_RXCMD_STILL, R2_TXCMD_SEND, R2_FWD_I15);
            break;
        case NoDigit::Mexico:
            if (!type3 && !after_a1) end_register(c);
            return;  // else the register keeps waiting, the timer at 0
    }
    r2_timer[c] = r2_out_timeout;
    r2_state[c] = R2_ST_TX_START;
}

void pulsed(const OutRow& row) {
    const uint8_t c = ckt;
    switch (r2rx2[c] & 0xF8) {
        case R2_SIG_6:
            if (!row.pulsed_a6) return;
            register_line("%s", kRxAddrCmpltVoicePathA6);
            r2_result[c] = R2_RES_ADDR_COMPLETE;
            r2_last_sig[c] = R2_SIG_6;
            r2_final_step(c);
            return;
        case R2_SIG_3:
            register_line("%s", kRxAddrCmpltChgBA3);
            r2_timer[c] = 0;
            wait_cease(R2_ST_TX_START);
            r2_last_sig[c] = R2_SIG_3;
            r2rx_group[c] = R2_GRP_B;
            if (tx_dgt[c] != 0) r2_next_digit_req();
            return;
        case R2_SIG_4:
            register_line("%s", kRxCongestionA4);
            r2_result[c] = R2_RES_LINE_STATUS;
            r2_last_sig[c] = R2_SIG_4;
            r2_final_step(c);
            return;
        default:
            return;
    }
}

void clid_end(const OutRow& row) {
    const uint8_t c = ckt;
    const bool number = restrict_ani[c] != 0;
    switch (row.clid_end) {
        case ClidEnd::Korea:
            if (number)
                send(row, R2_RXCMD_STILL, R2_FWD_I15, kTxEndOfPulseI15);
            else
                send(row, R2_RXCMD_STILL, R2_FWD_I12, kClidRqstNotAcptI12);
            break;
        case ClidEnd::Thai:
            send(row, R2_RXCMD_STILL, R2_FWD_I15, number ? kTxEndOfPulseI15 : kClidRqstNotAcptI15);
            break;
        case ClidEnd::Mexico:
            if (number)
                send(row, R2_RXCMD_STILL, R2_FWD_I15, kMxClidCtgrEnd);
            else
                send(row, R2_RXCMD_STILL, R2_FWD_I12, kClidRqstNotAcptI12);
            r2rx_group[c] = R2_GRP_A;
            break;
    }
    r2_timer[c] = r2_out_timeout;
    r2_state[c] = R2_ST_TX_START;
    r2_flags[c] &= static_cast<uint8_t>(~R2F_SEND_CLID_END);
}

void clid_digit(const OutRow& row) {
    const uint8_t c = ckt;
    const uint8_t d = clid_dgt[c];
    if (d == 0) return;  // the MP's digit is awaited; no timer runs
    if (d == 255) {
        send(row, R2_RXCMD_STILL, R2_FWD_I12, kClidRqstNotAcptI12);
        r2_timer[c] = r2_out_timeout;
        r2_state[c] = R2_ST_TX_START;
        r2_flags[c] &= static_cast<uint8_t>(~R2F_SEND_CLID);
        clid_dgt[c] = 0;
        event(CLID_NA_EVT);
        return;
    }
    send(row, R2_RXCMD_START, forward(d), kClidDgt, d);
    restrict_ani[c] |= RESTRICT_ANI_CLID_SENT;
    r2_timer[c] = r2_out_timeout;
    r2_state[c] = R2_ST_TX_START;
    clid_dgt[c] = 0;
    const uint8_t n = clid_dgt_cnt[c];
    if ((n >> 4) == (n & 15)) {
        r2_flags[c] |= R2F_SEND_CLID_END;
        r2_flags[c] &= static_cast<uint8_t>(~R2F_SEND_CLID);
    }
}

void outgoing_r2_tx_init(const OutRow& row) {
    const uint8_t c = ckt;
    const uint8_t flags = r2_flags[c];
    if (flags & R2F_SEND_CTGR) {
        send(row, R2_RXCMD_STILL, calling_category[c], kTxInitCategory, calling_category[c]);
        r2_timer[c] = r2_out_timeout;
        r2_state[c] = R2_ST_TX_START;
        r2_flags[c] = static_cast<uint8_t>((flags & ~R2F_SEND_CTGR) | R2F_CTGR_SENT);
        if (restrict_ani[c] == 0) {
            r2_flags[c] |= R2F_SEND_CLID_END;
        } else {
            r2_flags[c] |= R2F_SEND_CLID;
            event(CLID_REQ_EVT);
        }
        return;
    }
    if (flags & R2F_SEND_CLID) return clid_digit(row);
    if (flags & R2F_SEND_CLID_END) return clid_end(row);
    const uint8_t d = tx_dgt[c] & 15;
    if (d >= 1 && d <= 10) {
        send(row, R2_RXCMD_START, forward(tx_dgt[c]), kTxDgt, tx_dgt[c]);
        r2_timer[c] = r2_out_timeout;
        r2_state[c] = R2_ST_TX_START;
        if (row.progress_lines) register_line("%s", kInitToStart);
        r2rx_group[c] = R2_GRP_A;
    }
    if (r2_out_active[c] == 1) {
        if (r2_timer[c] == 0)
            no_digit(row);
        else
            --r2_timer[c];
    }
    pulsed(row);
}

// ---------------------------------------------------------------- states 0, 8, 9

void outgoing_r2_tx_idle(const OutRow& row) {
    const uint8_t c = ckt;
    const uint8_t d = tx_dgt[c] & 15;
    if (d < 1 || d > 10) return;
    r2_state[c] = R2_ST_TX_INIT;
    r2_out_active[c] = 1;
    if (row.idle_text) register_line(row.idle_text, d);
}

void outgoing_r2_tx_start(const OutRow& row) {
    const uint8_t c = ckt;
    if (r2_timer[c] == 0) {
        register_line("%s", kTxStartTimeout);
        r2_result[c] = R2_RES_TIMEOUT;
        r2_last_sig[c] = 0;
        end_register(c);
    } else {
        --r2_timer[c];
    }
    const uint8_t rx = r2rx2[c];
    if ((rx & 7) != 1) return;
    if (row.progress_lines) register_line("%s", kStartRxDetected);
    if ((rx & 0xF0) == 0) return;
    stop(row, kOutStop1, false);
    if (!decode(row, rx & 0xF8)) return;
    stop(row, kOutStop2, false);
}

bool clid_na_due(const OutRow& row) {
    const uint8_t c = ckt;
    if (!(restrict_ani[c] & RESTRICT_ANI_CLID_SENT)) return false;
    switch (row.clid_na) {
        case ClidNa::Korea:
            return r2_last_sig[c] == R2_SIG_5;
        case ClidNa::Thai:
            return r2_last_sig[c] == R2_SIG_1 && r2rx_group[c] == R2_GRP_C;
        case ClidNa::Mexico:
            return r2_last_sig[c] == R2_SIG_1;
    }
    return false;
}

void outgoing_r2_tx_wait_rx_stop(const OutRow& row) {
    const uint8_t c = ckt;
    if (r2rx2[c] == R2_TONE_ENDED) {
        switch (r2_next_state[c]) {
            case R2_ST_TX_INIT:
                stop(row, kWaitStop, row.stop9_first);
                r2_state[c] = R2_ST_TX_INIT;
                if (clid_na_due(row)) event(CLID_NA_EVT);
                break;
            case R2_ST_TX_START:
                if (r2_last_sig[c] == R2_SIG_3) {
                    send(row, R2_RXCMD_STILL, calling_category[c], kWaitCategory, calling_category[c]);
                    r2_timer[c] = r2_out_timeout;
                    r2_state[c] = R2_ST_TX_START;
                    r2rx_group[c] = R2_GRP_B;
                } else if (r2_last_sig[c] == R2_SIG_6 && row.a6_end) {
                    register_line("%s", row.a6_end);
                    r2_result[c] = R2_RES_ADDR_COMPLETE;
                    r2_last_sig[c] = R2_SIG_6;
                    end_register(c);
                }
                break;
            case R2_ST_IDLE:
                register_line("%s", kStopAnyBackward);
                end_register(c);
                break;
            default:
                break;
        }
        // A tone that ceased is followed, not the stop time-out of the same
        // scan: the register neither ends twice nor ends while it goes on.
        return;
    }
    if (r2_wait_cnt[c] == r2_stop_timeout) {
        register_line("%s", kWaitStopTimeOut);
        end_register(c);
    }
}

void out_empty(const OutRow&) {}

using OutStep = void (*)(const OutRow&);
constexpr std::array<OutStep, R2_STATES> kOutSteps = {
    outgoing_r2_tx_idle,  // 0 IDLE
    out_empty,
    out_empty,
    out_empty,
    out_empty,
    out_empty,
    out_empty,
    outgoing_r2_tx_init,          // 7 TX_INIT
    outgoing_r2_tx_start,         // 8 TX_START
    outgoing_r2_tx_wait_rx_stop,  // 9 TX_WAIT_RX_STOP
};

// The congestion mask r2_idle_process left: the circuit is given up.
void congestion(const OutRow& row) {
    const uint8_t c = ckt;
    CAS_tx(c, ABCD_IDLE);
    if (row.congestion == Congestion::TxRls) {
        trk_state[c] = TRK_TX_RLS;
        event(CONGESTION_EVT);
        trk_timer[c] = 0;
    } else {
        trk_state[c] = TRK_EOC;
        incoming_flag[c] = IF_OG_ANSWERED;
        trk_timer[c] = row.congestion_timer;
        if (row.congestion_trace)
            register_line(kCongestionMask, static_cast<int>(trk_timer[c]), trk_state[c]);
        event(CONGESTION_EVT);
    }
    tx_dgt[c] = 0;
    r2_flags[c] = 0;
}

void outgoing_process(const OutRow& row) {
    register_step(kOutSteps, outgoing_next_states, row);
    const uint8_t c = ckt;
    if (r2_flags[c] == RX_CONGESTION_MASK) congestion(row);
}

}  // namespace

const std::array<uint16_t, R2_STATES> outgoing_next_states = {
    reg_state_bit(R2_ST_TX_INIT),  // 0: a digit
    0,
    0,
    0,
    0,
    0,
    0,
    reg_state_bit(R2_ST_TX_START) | reg_state_bit(R2_ST_TX_WAIT_RX_STOP) |
        reg_state_bit(R2_ST_IDLE),                                     // 7: sent, pulsed, the end
    reg_state_bit(R2_ST_TX_WAIT_RX_STOP) | reg_state_bit(R2_ST_IDLE),  // 8: answered, time-out
    reg_state_bit(R2_ST_TX_INIT) | reg_state_bit(R2_ST_TX_START) |
        reg_state_bit(R2_ST_IDLE),  // 9: ceased, time-out
};
const std::array<uint8_t, R2_STATES> outgoing_accepts = {
    reg_event_bit(REG_EV_DIGIT) | reg_event_bit(REG_EV_CONGESTION),
    0,
    0,
    0,
    0,
    0,
    0,
    reg_event_bit(REG_EV_DIGIT) | reg_event_bit(REG_EV_TIMER) | reg_event_bit(REG_EV_PULSED),
    reg_event_bit(REG_EV_STEADY) | reg_event_bit(REG_EV_TIMER),
    reg_event_bit(REG_EV_CEASED) | reg_event_bit(REG_EV_STOP_TIMEOUT),
};

void korea_outgoing_r2_process() {
    outgoing_process(kKorea);
}
void thai_outgoing_r2_process() {
    outgoing_process(kThai);
}
void mexico_outgoing_r2_process() {
    outgoing_process(kMexico);
}
void brazil_outgoing_r2_process() {
    outgoing_process(kBrazil);
}
void argen_outgoing_r2_process() {
    outgoing_process(kArgen);
}
void chile_outgoing_r2_process() {
    outgoing_process(kChile);
}
void default_outgoing_r2_process() {
    outgoing_process(kDefault);
}
