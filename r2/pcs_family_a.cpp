// Family A line-signal handlers: Korea, Thailand, Mexico and the default
// variant. One engine takes each state; a variant's row (r2/family_a.h)
// holds where its copy differs. The table entries of r2/pcs.cpp are the thin
// per-variant wrappers at the end.
#include <cstdio>

#include "mfcr2/mfcr2.h"
#include "mplink/mplink.h"
#include "r2/alarm.h"
#include "r2/cas.h"
#include "r2/commands.h"
#include "r2/family_a.h"
#include "r2/texts.h"
#include "runtime/board.h"
#include "runtime/dtmf.h"
#include "runtime/tdm.h"
#include "runtime/trace.h"

namespace fam_a {

// Steps one circuit, the one in ckt, through its line signalling: a handler compares the level or
// change received in this scan, answers on the line with CAS_tx, reports to the MP with
// nSendPort_SUDEX_Msg and stores the next state. trk_state holds the phase and incoming_flag the
// kind of call within it, so by_flag can pick a sub-handler from a table; a pair without an entry
// simply waits. trk_timer is shared between the states, so a transition into a counting state has
// to load it. prv_trk tells the pulse and flash states where to return.
constexpr Row kKorea{
    .variant = R2Variant::Korea,
    .state_traces = false,
    .ready_at_once = true,
    .idle_service = true,
    .seize_r2_sig = Digits::Exact22,
    .guard_ring = Guard1::S1240,
    .ready_register = Digits::SendOrRxR2,
    .wait_voice = Digits::RxDtmf,
    .wait_end_of_dial = false,
    .talk_register = Digits::SendOrRxR2,
    .answer_r2_sig = Digits::Exact22,
    .disc_cause = true,
    .guard_eoc = Guard1::S1240,
    .eoc_ic_forced = false,
    .fced_rls = true,
    .comp_before_idle = true,
    .guard_break = Guard1::S1240,
    .make_end = 11,
    .make_break_below = 255,
    .address_complete = true,
    .send_break = 3,
    .send_pause = 50,
    .release_og_timer = 1500,
    .release_tdx1b = true,
    .release_dial_traces = true,
    .release_ic_guard = false,
    .guard_release = Guard1::S1240LargerHost,
    .release_block_idle = true,
    .ready_entry = r2txt::kReadyKorea,
    .ready_r2_start = R2StartTrace::TwoLines,
    .ready_digits_label = false,
    .ready_digits_r2 = true,
    .talk_ic = r2txt::kKoreaTalkIc,
    .px_answer_sig = r2txt::kPxAnswerSig,
    .px_fced_rls = r2txt::kPxFcedRlsSig,
    .px_disconnects = r2txt::kPxDisconnects,
    .px_cuts = r2txt::kPxCuts,
    .incoming = korea_incoming_r2_process,
    .outgoing = korea_outgoing_r2_process,
};

// Thailand: Korea with the state-change traces, other gates on digits_type
// and the forced release of an answered incoming call the exchange holds.
constexpr Row kThai = [] {
    // The row starts as a copy of Korea's, so a change to kKorea also reaches this variant unless
    // the field is assigned again below.
    Row r = kKorea;
    r.variant = R2Variant::Thailand;
    r.state_traces = true;
    r.seize_r2_sig = Digits::RxR2;
    r.ready_register = Digits::RxR2;
    r.wait_voice = Digits::SendDtmf;
    r.talk_register = Digits::SendR2;
    r.answer_r2_sig = Digits::SendR2;
    // With this set, eoc_ic_talking counts the scans at SEIZE and releases the circuit itself, and
    // it no longer goes idle on an ANSWER level.
    r.eoc_ic_forced = true;
    r.release_ic_guard = true;
    r.ready_entry = r2txt::kReadyThai;
    r.ready_r2_start = R2StartTrace::Stamped;
    r.ready_digits_label = true;
    r.talk_ic = r2txt::kThaiTalkIc;
    r.incoming = thai_incoming_r2_process;
    r.outgoing = thai_outgoing_r2_process;
    return r;
}();

// Mexico: no TDX1B or S1240 cases, no cause bytes, other decadic timings.
constexpr Row kMexico = [] {
    Row r = kKorea;
    r.variant = R2Variant::Mexico;
    // Even with ready_sig_timer at 0 the seizure passes through RING_ACT, so the ready signal goes
    // out one scan later than on the direct path.
    r.ready_at_once = false;
    r.idle_service = false;
    r.guard_ring = Guard1::Never;
    r.ready_register = Digits::Always;
    r.wait_voice = Digits::Always;
    r.wait_end_of_dial = true;
    r.disc_cause = false;
    r.guard_eoc = Guard1::Never;
    r.fced_rls = false;
    r.comp_before_idle = false;
    r.guard_break = Guard1::Never;
    // The digit ends in the 14th steady scan, against the 12th with Korea's 11.
    r.make_end = 13;
    r.make_break_below = 15;
    r.address_complete = false;
    r.send_break = 4;
    r.send_pause = 60;
    r.release_og_timer = 1090;
    r.release_tdx1b = false;
    r.release_dial_traces = false;
    r.guard_release = Guard1::Never;
    r.release_block_idle = false;
    r.ready_entry = r2txt::kReadyMexico;
    r.ready_r2_start = R2StartTrace::OneLine;
    r.ready_digits_r2 = false;
    // A null text turns this trace off, since talk_ic_talking tests the pointer first.
    // px_disconnects and px_cuts are passed on without such a test, so those two need a text in
    // every row.
    r.talk_ic = nullptr;
    r.px_answer_sig = nullptr;
    r.px_fced_rls = nullptr;
    r.incoming = mexico_incoming_r2_process;
    r.outgoing = mexico_outgoing_r2_process;
    return r;
}();

// The default variant: no cause bytes, the S1240 guard on the larger host
// only, fewer traces and their "\r\n" endings.
constexpr Row kDefault = [] {
    Row r = kKorea;
    r.variant = R2Variant::Default;
    r.guard_ring = Guard1::S1240LargerHost;
    r.ready_register = Digits::Always;
    r.wait_voice = Digits::SendDtmf;
    r.talk_register = Digits::SendR2;
    r.disc_cause = false;
    r.guard_eoc = Guard1::S1240LargerHost;
    r.guard_break = Guard1::Never;
    r.release_dial_traces = false;
    r.release_block_idle = false;
    r.ready_entry = r2txt::kReadyDefault;
    r.ready_r2_start = R2StartTrace::OneLine;
    r.ready_digits_r2 = false;
    r.talk_ic = nullptr;
    r.px_answer_sig = nullptr;
    r.px_fced_rls = nullptr;
    r.px_disconnects = r2txt::kPxDisconnectsCrLf;
    r.px_cuts = r2txt::kPxCutsCrLf;
    r.incoming = default_incoming_r2_process;
    r.outgoing = default_outgoing_r2_process;
    return r;
}();

// An unlisted value gets the default row, so the caller has a usable reference for any input. The
// rows are constants with static lifetime, and the reference stays valid.
const Row& row(R2Variant v) {
    switch (v) {
        case R2Variant::Korea:
            return kKorea;
        case R2Variant::Thailand:
            return kThai;
        case R2Variant::Mexico:
            return kMexico;
        default:
            return kDefault;
    }
}

// The gates look at different parts of the same byte. For example 0x22 passes Exact22 and fails
// SendDtmf, which wants the high four bits 0, while 0x02 passes SendDtmf and fails Exact22. A
// value outside the enum passes nothing.
bool digits_pass(Digits test, uint8_t d) {
    switch (test) {
        case Digits::Exact22:
            return d == 0x22;
        case Digits::RxR2:
            return rx_nibble(d) == 2;
        case Digits::SendR2:
            return sends_r2(d);
        case Digits::SendOrRxR2:
            return sends_r2(d) || rx_nibble(d) == 2;
        case Digits::RxDtmf:
            return rx_nibble(d) == 0;
        case Digits::SendDtmf:
            return (d & 0xF0) == 0;
        case Digits::Always:
            return true;
    }
    return false;
}

// The low two bits of px_variety are one number, not two flags: 2 selects this case and 1 the
// S1240 case of release_guard, so the two exclude each other.
bool tdx1b() {
    return (px_variety.load() & 3) == 2;
}

// Gives the value to load into trk_timer for the release guard. The short guard is 1 and not 0,
// because run_out ignores a timer found at 0 and the release would never complete; with 1 it acts
// in the next scan. For the same reason the circuit's preset must not be 0 where run_out counts
// it.
uint32_t release_guard(Guard1 rule, uint8_t c) {
    const bool s1240 = (px_variety.load() & 3) == 1;
    const bool one = rule == Guard1::S1240             ? s1240
                     : rule == Guard1::S1240LargerHost ? s1240 && target_system == 1
                                                       : false;
    return one ? 1 : rls_timer_preset[c];
}

// The cause byte goes out only when the row asks for it and the host is the larger one; otherwise
// the event is empty. The calls here pass 0 for a clear-back, 1 for a long break in TALK, 2 for a
// long break while dialling on a trunk other than MFC-R2, 3 for a call already cleared when its
// answer goes out, and 4 for a missing ready signal.
void px_disc(const Row& v, uint8_t c, uint8_t cause) {
    if (v.disc_cause && target_system.load() == 1)
        nSendPort_SUDEX_Msg(c, PX_DISC_EVT, 1, &cause);
    else
        nSendPort_SUDEX_Msg(c, PX_DISC_EVT, 0, nullptr);
}

// The trace runs before the store, while trk_state still holds the state being left. Unlike go,
// this takes the complete handler name from the caller.
void enter(const Row& v, uint8_t c, uint8_t to, const char* who) {
    if (v.state_traces) trk_state_trace(c, to, who);
    trk_state[c] = to;
}

namespace {

// ---------------------------------------------------------------- helpers

uint8_t level(uint8_t c) {
    return prev_recognized_px_cas[c];
}
uint8_t change(uint8_t c) {
    return px_cas_event[c];
}

void send(uint8_t c, uint8_t evt) {
    nSendPort_SUDEX_Msg(c, evt, 0, nullptr);
}
void send(uint8_t c, uint8_t evt, uint8_t byte) {
    nSendPort_SUDEX_Msg(c, evt, 1, &byte);
}

// A handler's state change: the Thai trace names the handler ("pcs_thai_"
// and the part given here).
void go(const Row& v, uint8_t c, uint8_t to, const char* part) {
    // The name is built only when it will be traced. A name longer than 47 characters is cut by
    // snprintf, not written past the buffer.
    if (v.state_traces) {
        char who[48];
        std::snprintf(who, sizeof who, r2txt::kThaiHandler, part);
        trk_state_trace(c, to, who);
    }
    trk_state[c] = to;
}

// A timer counted only while not 0: true in the scan in which it reaches 0.
bool run_out(uint8_t c) {
    // Loaded with 3, this is true in the third scan and then false until the timer is loaded
    // again. The test for 0 comes first so that an idle timer does not wrap round.
    return trk_timer[c] != 0 && --trk_timer[c] == 0;
}
// A timer decreased while not 0, the action in the scan it is found 0.
bool found_zero(uint8_t c) {
    // Loaded with 3, this is true in the fourth scan, one later than run_out, and in each scan
    // after it until the state changes or the timer is loaded. A load of 0 acts at once.
    if (trk_timer[c] == 0) return true;
    --trk_timer[c];
    return false;
}

void connect(uint16_t dest, uint16_t src) {
    TDM_Connect(dest, src, tdm_gain_idx, TDM_SILENCE, 0);
}
void silence(uint16_t dest) {
    TDM_Connect(dest, TDM_SILENCE, 0, TDM_SILENCE, 0);
}
uint16_t mp_side(uint8_t c) {
    return TDM_MpCh(mp_slot[c].load());
}
// A TDM connection carries one direction, so speech needs both calls.
void voice_path(uint8_t c) {
    connect(mp_side(c), TDM_LineCh(c));
    connect(TDM_LineCh(c), mp_side(c));
}

// The circuit is put to idle before the MP hears of it. rls_cntl_ic_talking has a branch with the
// opposite order, so the two are not interchangeable.
void idle_to(uint8_t c) {
    go_to_idle_process(c);
    send(c, RELEASE_COMP_EVT);
}

// Sub-handlers chosen by incoming_flag; the name is the part of the Thai trace.
using SubFn = void (*)(const Row&, uint8_t c, const char* who);
struct Sub {
    uint8_t flag;
    SubFn fn;
    const char* name;
};
// At most one sub-handler runs in a scan. The return matters because sub-handlers change
// incoming_flag: without it the loop could go on and match the new flag further down the table in
// the same scan. A flag that is not listed does nothing.
template <size_t N>
void by_flag(const Row& v, const Sub (&subs)[N]) {
    const uint8_t c = ckt;
    for (const Sub& s : subs)
        if (s.flag == incoming_flag[c]) return s.fn(v, c, s.name);
}

// ---------------------------------------------------------------- IDLE

void seizure_report(const Row& v, uint8_t c) {
    // The payload tells the MP the trunk kind: 2 for MFC-R2, else 0. On an MFC-R2 trunk whose
    // digits_type passes the row's gate, r2_sig is also raised, and on the smaller host the
    // direction is set to 2. Both idle paths call this before they change the state.
    uint8_t payload = 0;
    if (trunk_type[c] == TRUNK_TYPE_R2) {
        payload = 2;
        if (digits_pass(v.seize_r2_sig, digits_type[c])) {
            r2_sig[c] = 1;
            if (target_system.load() == 0) r2_direction_type[c] = 2;
        }
    }
    send(c, INC_SEIZE_EVT, payload);
}

// This is 65280 scans. The idle handler counts up to it and acts in the scan after, and the count
// stands still while an alarm is present.
constexpr uint32_t kIdleServiceScans = 0xFF00;
constexpr uint32_t kForcedBlockScans = 36;

void idle(const Row& v) {
    const uint8_t c = ckt;
    switch (level(c)) {
        case ABCD_SEIZE:
            if (alarm_status != 0) return;
            // The ready signal goes out in the seizure's own scan only if the row allows it and
            // there is no delay to wait for; a TDX1B exchange skips a configured delay. Otherwise
            // RING_ACT counts ready_sig_timer first.
            if (v.ready_at_once && (tdx1b() || ready_sig_timer == 0)) {
                CAS_tx(c, ABCD_BLOCK);
                // Dialling may start with a break straight away, and the pulse states return to
                // prv_trk.
                prv_trk[c] = TRK_READY;
                incoming_flag[c] = IF_IC_DIALLING;
                trk_timer[c] = 0;
                seizure_report(v, c);
                go(v, c, TRK_READY, "idle");
            } else {
                incoming_flag[c] = IF_IC_DIALLING;
                trk_timer[c] = ready_sig_timer;
                seizure_report(v, c);
                go(v, c, TRK_RING_ACT, "idle");
            }
            return;
        case ABCD_ANSWER:
        case ABCD_BLOCK:
            // Blocking is reported even during an alarm, unlike a seizure. The 1 means blocked;
            // block_px_block reports the end of it.
            send(c, PX_BLOCK_EVT, 1);
            incoming_flag[c] = IF_PX_BLOCK;
            trk_timer[c] = 0;
            go(v, c, TRK_BLOCK, "idle");
            return;
        case ABCD_IDLE:
            if (!v.idle_service || alarm_status != 0 || !tdx1b()) return;
            if (trk_timer[c] < kIdleServiceScans) {
                ++trk_timer[c];
                return;
            }
            // The service blocks the line for 36 scans, then block_fced_block sends IDLE again.
            // The timer has run down to 0 by then, so the long idle count starts afresh.
            CAS_tx(c, ABCD_BLOCK);
            incoming_flag[c] = IF_FORCED_BLOCK;
            trk_timer[c] = kForcedBlockScans;
            trace_cmd_evt(r2txt::kTdx1bService, c);
            go(v, c, TRK_BLOCK, "idle");
            return;
        default:
            return;
    }
}

// ---------------------------------------------------------------- RING_ACT

void ring_active(const Row& v) {
    const uint8_t c = ckt;
    if (change(c) == ABCD_IDLE) {
        // Cleared forward before the ready signal: the guard starts in full.
        send(c, RELEASE_EVT);
        go(v, c, TRK_RLS_CNTL, "ring_active");
        // The call was never answered, but this flag is the one whose RLS_CNTL sub-handler counts
        // the guard. IF_IC_CLEARING would wait for the level alone and ignore the timer.
        incoming_flag[c] = IF_IC_ANSWERED;
        trk_timer[c] = release_guard(v.guard_ring, c);
        return;
    }
    if (found_zero(c)) {
        CAS_tx(c, ABCD_BLOCK);
        incoming_flag[c] = IF_IC_DIALLING;
        go(v, c, TRK_READY, "ring_active");
    }
}

// ---------------------------------------------------------------- READY

constexpr uint32_t kAbnormalLevelScans = 1800;

// Handles an incoming call from the ready signal until the answer. SEIZE is the steady level, and
// an IDLE level is taken as the start of a dial pulse or a clear-forward, which rx_break tells
// apart by length.
void ready(const Row& v) {
    const uint8_t c = ckt;
    switch (level(c)) {
        case ABCD_SEIZE:
            // The MP's answer is acknowledged and put on the line only at a steady SEIZE. Both
            // pending flags are then cleared, whether or not there was an answer to send.
            if (answer_pending[c]) {
                send(c, CMD_ACK_EVT);
                CAS_tx(c, ABCD_ANSWER);
                incoming_flag[c] = IF_IC_ANSWERED;
                go(v, c, TRK_TALK, "ready");
            } else {
                trk_timer[c] = 0;
            }
            px_sig_pending[c] = answer_pending[c] = 0;
            break;
        case ABCD_ANSWER:
        case ABCD_BLOCK:
            // An abnormal level during dialling holds the MP's answer. The limit
            // is loaded again on every such scan, so it never runs out.
            px_sig_pending[c] = 1;
            trk_timer[c] = kAbnormalLevelScans;
            break;
        case ABCD_IDLE:
            // Both flags are set only if an answer was held during an abnormal level and no SEIZE
            // scan came between, as SEIZE clears them. The exchange has then already cleared: the
            // answer is acknowledged, the disconnection follows at once, and IF_IC_LONG_BREAK has
            // no entry in the TALK table, so the circuit waits there.
            if (px_sig_pending[c] && answer_pending[c]) {
                send(c, CMD_ACK_EVT);
                px_disc(v, c, 3);
                CAS_tx(c, ABCD_ANSWER);
                incoming_flag[c] = IF_IC_LONG_BREAK;
                go(v, c, TRK_TALK, "ready");
            } else {
                // rx_break and rx_make go back to this state after the digit, and rx_break also
                // reads it to choose between a release and a disconnection.
                prv_trk[c] = TRK_READY;
                trk_timer[c] = 0;
                go(v, c, TRK_RX_BREAK, "ready");
            }
            px_sig_pending[c] = answer_pending[c] = 0;
            break;
        default:
            break;
    }
    // The register step, also in the scan in which READY was left.
    if (target_system.load() == 1) {
        // The larger host runs the variant's own incoming register behind the row's gate; the
        // smaller one uses the relay with the same gate for each variant.
        if (digits_pass(v.ready_register, digits_type[c])) v.incoming();
    } else if (digits_pass(Digits::SendOrRxR2, digits_type[c])) {
        r2_relay_process();
    }
}

// ---------------------------------------------------------------- WAIT_RDY

constexpr uint32_t kNoReadyEocScans = 1800;

// Waits for the exchange's BLOCK, which acknowledges the board's seizure. The time limit must be
// loaded before this state is entered, since found_zero acts at once on a 0.
void wait_ready(const Row& v) {
    const uint8_t c = ckt;
    if (level(c) == ABCD_BLOCK) {
        send(c, CMD_ACK_EVT);
        go(v, c, TRK_TALK, "wait_ready");
        incoming_flag[c] = IF_OG_SEIZED;
        const uint8_t d = digits_type[c];
        // While the register sends, the line is joined to the R2 receiver and sender and the MP
        // side hears silence. talk_og_dial sets up the voice path later, on the answer.
        if (sends_r2(d)) {
            connect(TDM_R2RxCh(c), TDM_LineCh(c));
            connect(TDM_LineCh(c), TDM_R2TxCh(c));
            silence(mp_side(c));
            r2_dsp_ch[c] = c;
        } else if (digits_pass(v.wait_voice, d)) {
            if (v.wait_end_of_dial) end_of_dial[c] = 1;
            voice_path(c);
        }
        return;
    }
    if (!found_zero(c)) return;
    // The level here is not BLOCK. If it is IDLE and stays so, eoc_og_other completes the release
    // in the next scan without a guard.
    px_disc(v, c, 4);
    CAS_tx(c, ABCD_IDLE);
    go(v, c, TRK_EOC, "wait_ready");
    incoming_flag[c] = IF_OG_SEIZED;
    trk_timer[c] = kNoReadyEocScans;
    trace_cmd_evt(r2txt::kNoReadySig, c, level(c));
}

// ---------------------------------------------------------------- TALK

void talk_og_dial(const Row& v, uint8_t c, const char*) {
    // The answer is looked for as a level, so it is not lost if the change came in a scan spent in
    // another state. Setting IF_OG_ANSWERED hands the next scan to talk_og_talking, so the event
    // and the path changes happen once.
    if (level(c) != ABCD_ANSWER) return;
    send(c, PX_ANSWER_EVT);
    incoming_flag[c] = IF_OG_ANSWERED;
    trk_timer[c] = 0;
    voice_path(c);
    silence(TDM_R2RxCh(c));
    connect(TDM_DtmfCh(c), TDM_LineCh(c));
    ACT2DSP_DtmfDetect(c, DTMF_ACT_START, 0, 0);
    if (digits_pass(v.answer_r2_sig, digits_type[c])) r2_sig[c] = 0;
}

constexpr uint32_t kHeldReleaseEocScans = 1800;

// Works on changes, not levels, so a steady line leaves both pending flags alone. A change to
// SEIZE or IDLE marks the line as abnormal and returns early to keep that mark; ANSWER or BLOCK
// settles it, carries out a release that is pending by then, and clears both flags.
void talk_og_talking(const Row& v, uint8_t c, const char* who) {
    switch (change(c)) {
        case ABCD_SEIZE:
        case ABCD_IDLE:
            px_sig_pending[c] = 1;
            release_pending[c] = 0;
            return;
        case ABCD_ANSWER:
            if (release_pending[c]) {
                // The held release is carried out now: IDLE is the clear-forward, and EOC with
                // IF_OG_ANSWERED runs eoc_og_talking with its 1800-scan limit.
                CAS_tx(c, ABCD_IDLE);
                go(v, c, TRK_EOC, who);
                incoming_flag[c] = IF_OG_ANSWERED;
                trk_timer[c] = kHeldReleaseEocScans;
                if (v.px_answer_sig) trace_cmd_evt("%s", v.px_answer_sig);
            }
            break;
        case ABCD_BLOCK:
            if (release_pending[c]) {
                CAS_tx(c, ABCD_IDLE);
                go(v, c, TRK_EOC, who);
                incoming_flag[c] = IF_OG_ANSWERED;
                trk_timer[c] = kHeldReleaseEocScans;
                if (v.px_fced_rls)
                    trace_cmd_evt(v.px_fced_rls, c, static_cast<int>(trk_timer[c]), trk_state[c]);
            } else {
                px_disc(v, c, 0);
                // A clear-back without a pending release. This flag has no entry in the TALK
                // table, so the disconnection is reported once and the state stays TALK; in EOC
                // the flag leads to eoc_og_other.
                incoming_flag[c] = IF_OG_CLEARED;
                trace_cmd_evt(v.px_disconnects, c, ABCD_BLOCK);
            }
            break;
        default:
            return;
    }
    px_sig_pending[c] = release_pending[c] = 0;
}

void talk_ic_talking(const Row& v, uint8_t c, const char* who) {
    if (level(c) != ABCD_IDLE) return;
    go(v, c, TRK_RX_BREAK, who);
    // Set after go, but before rx_break can run in the next scan. With TRK_TALK there, a long
    // break is reported as a disconnection instead of a release.
    prv_trk[c] = TRK_TALK;
    if (v.talk_ic) trace_cmd_evt("%s", v.talk_ic);
}

constexpr Sub kTalkSubs[] = {
    {IF_OG_SEIZED, talk_og_dial, "talk_og_dial"},
    {IF_OG_ANSWERED, talk_og_talking, "talk_og_talking"},
    {IF_IC_ANSWERED, talk_ic_talking, "talk_ic_talking"},
};

// The sub-handler may already have moved the circuit to another state; the lines after it still
// run in that scan, so the register gets its step then too.
void talk(const Row& v) {
    const uint8_t c = ckt;
    by_flag(v, kTalkSubs);
    prv_trk[c] = TRK_TALK;
    if (digits_pass(v.talk_register, digits_type[c])) {
        if (target_system.load() == 1)
            v.outgoing();
        else
            r2_relay_process();
    }
}

// ---------------------------------------------------------------- EOC

void eoc_og_talking(const Row& v, uint8_t c, const char* who) {
    // When the limit runs out the board sends BLOCK but stays in EOC, still waiting for the
    // exchange's IDLE. If both come in one scan, the IDLE sent below is the last signal given.
    if (run_out(c)) CAS_tx(c, ABCD_BLOCK);
    if (level(c) == ABCD_IDLE) {
        CAS_tx(c, ABCD_IDLE);
        go(v, c, TRK_RLS_CNTL, who);
        trk_timer[c] = rls_timer_preset[c];
    }
}

// An IDLE that arrives now gets the full guard. A line already steady at IDLE has nothing left to
// clear and goes straight to idle. IF_OG_ANSWERED is set because the RLS_CNTL table has no entry
// for the outgoing seized and cleared flags or for the long break.
void eoc_og_other(const Row& v, uint8_t c, const char* who) {
    if (change(c) == ABCD_IDLE) {
        CAS_tx(c, ABCD_IDLE);
        go(v, c, TRK_RLS_CNTL, who);
        incoming_flag[c] = IF_OG_ANSWERED;
        trk_timer[c] = rls_timer_preset[c];
    } else if (change(c) == 0 && level(c) == ABCD_IDLE) {
        idle_to(c);
    }
}

// No guard follows here: IF_IC_CLEARING makes RLS_CNTL test the level again in the next scan and
// go idle if it is still IDLE.
void eoc_ic_dial(const Row& v, uint8_t c, const char* who) {
    if (level(c) != ABCD_IDLE) return;
    send(c, RELEASE_EVT);
    CAS_tx(c, ABCD_IDLE);
    go(v, c, TRK_RLS_CNTL, who);
    incoming_flag[c] = IF_IC_CLEARING;
}

void eoc_ic_talking(const Row& v, uint8_t c, const char* who) {
    switch (level(c)) {
        case ABCD_ANSWER:
            if (!v.eoc_ic_forced) idle_to(c);
            return;
        case ABCD_SEIZE:
            // The exchange keeps seizing after the clear-back: released when the
            // guard runs out (decreased without a test for 0 first).
            if (v.eoc_ic_forced && --trk_timer[c] == 0) {
                trace_cmd_evt(r2txt::kForcedRelease, static_cast<int>(sys_tick.load()), c);
                idle_to(c);
            }
            return;
        case ABCD_IDLE:
            CAS_tx(c, ABCD_IDLE);
            go(v, c, TRK_RLS_CNTL, who);
            trk_timer[c] = release_guard(v.guard_eoc, c);
            return;
        default:
            return;
    }
}

// Length of the SEIZE that rls_cntl_ic_talking sends. The BLOCK of 36 scans follows it, so the
// forced sequence takes 60 scans before IDLE goes out.
constexpr uint32_t kForcedSeizeScans = 24;

// First step of a release that stays in EOC and moves on by incoming_flag alone: BLOCK for 36
// scans, then eoc_fced_block sends IDLE and sets IF_IC_DIALLING, and eoc_ic_dial ends it when the
// exchange's level is IDLE.
void eoc_ic_dial_rls(const Row&, uint8_t c, const char*) {
    if (!run_out(c)) return;
    CAS_tx(c, ABCD_BLOCK);
    incoming_flag[c] = IF_FORCED_BLOCK;
    trk_timer[c] = kForcedBlockScans;
}

void eoc_fced_block(const Row& v, uint8_t c, const char* who) {
    if (!run_out(c)) return;
    CAS_tx(c, ABCD_IDLE);
    go(v, c, TRK_EOC, who);
    incoming_flag[c] = IF_IC_DIALLING;
    trk_timer[c] = rls_timer_preset[c];
}

// Four flags share eoc_og_other, two of them from incoming calls: a long break and a clearing call
// also end with the exchange's IDLE.
constexpr Sub kEocSubs[] = {
    {IF_OG_SEIZED, eoc_og_other, "eoc_og_other"},
    {IF_OG_CLEARED, eoc_og_other, "eoc_og_other"},
    {IF_IC_LONG_BREAK, eoc_og_other, "eoc_og_other"},
    {IF_IC_CLEARING, eoc_og_other, "eoc_og_other"},
    {IF_OG_ANSWERED, eoc_og_talking, "eoc_og_talking"},
    {IF_IC_DIALLING, eoc_ic_dial, "eoc_ic_dial"},
    {IF_IC_ANSWERED, eoc_ic_talking, "eoc_ic_talking"},
    {IF_TDX1B_RELEASE, eoc_ic_dial_rls, "eoc_ic_dial_rls"},
    {IF_FORCED_BLOCK, eoc_fced_block, "eoc_fced_block"},
};

// ---------------------------------------------------------------- RLS_CNTL, FCED_RLS, FCED_BLK

void rls_cntl_ic_dial(const Row&, uint8_t c, const char*) {
    if (level(c) == ABCD_IDLE) idle_to(c);
}

// After the guard a TDX1B exchange first gets the forced SEIZE and BLOCK, if the row has them, and
// only then the release complete. Otherwise the release completes here, and comp_before_idle
// decides whether the MP is told before or after the circuit is put to idle.
void rls_cntl_ic_talking(const Row& v, uint8_t c, const char* who) {
    if (!run_out(c)) return;
    if (v.fced_rls && tdx1b()) {
        CAS_tx(c, ABCD_SEIZE);
        go(v, c, TRK_FCED_RLS, who);
        trk_timer[c] = kForcedSeizeScans;
    } else if (v.comp_before_idle) {
        send(c, RELEASE_COMP_EVT);
        go_to_idle_process(c);
    } else {
        idle_to(c);
    }
}

// The guard alone decides; the received level is not looked at again.
void rls_cntl_og_talking(const Row&, uint8_t c, const char*) {
    if (run_out(c)) idle_to(c);
}

constexpr Sub kRlsCntlSubs[] = {
    {IF_IC_ANSWERED, rls_cntl_ic_talking, "rls_cntl_ic_talking"},
    {IF_IC_CLEARING, rls_cntl_ic_dial, "rls_cntl_ic_dial"},
    {IF_OG_ANSWERED, rls_cntl_og_talking, "rls_cntl_og_talking"},
};

void fced_rls(const Row& v) {
    const uint8_t c = ckt;
    if (!run_out(c)) return;
    CAS_tx(c, ABCD_BLOCK);
    go(v, c, TRK_FCED_BLK, "fced_rls");
    trk_timer[c] = kForcedBlockScans;
}

// Last step of the forced sequence. IF_IC_CLEARING sends RLS_CNTL to rls_cntl_ic_dial; leaving
// IF_IC_ANSWERED would select the guard handler, whose timer is now 0 and would never run out.
void fced_block(const Row& v) {
    const uint8_t c = ckt;
    if (!run_out(c)) return;
    CAS_tx(c, ABCD_IDLE);
    go(v, c, TRK_RLS_CNTL, "fced_block");
    incoming_flag[c] = IF_IC_CLEARING;
}

// ---------------------------------------------------------------- ALIAS_ANS

constexpr uint32_t kClearBackEocScans = 30;

// The timer is loaded before this state is entered and times the answer on the line. BLOCK then is
// the clear-back, and EOC waits for the exchange to clear forward.
void alias_answer_ic_talking(const Row& v, uint8_t c, const char* who) {
    if (!run_out(c)) return;
    CAS_tx(c, ABCD_BLOCK);
    go(v, c, TRK_EOC, who);
    incoming_flag[c] = IF_IC_ANSWERED;
    trk_timer[c] = kClearBackEocScans;
}

// As for the answered call, but the MP is also sent RELEASE_EVT. The flag changes from
// IF_IC_DIALLING to IF_IC_ANSWERED so that EOC treats it as an answered call.
void alias_answer_ic_dial(const Row& v, uint8_t c, const char* who) {
    if (!run_out(c)) return;
    send(c, RELEASE_EVT);
    CAS_tx(c, ABCD_BLOCK);
    go(v, c, TRK_EOC, who);
    incoming_flag[c] = IF_IC_ANSWERED;
    trk_timer[c] = kClearBackEocScans;
}

constexpr Sub kAliasSubs[] = {
    {IF_IC_DIALLING, alias_answer_ic_dial, "alias_answer_ic_dial"},
    {IF_IC_ANSWERED, alias_answer_ic_talking, "alias_answer_ic_talking"},
};

// ---------------------------------------------------------------- BLOCK

void block_px_block(const Row&, uint8_t c, const char*) {
    if (level(c) != ABCD_IDLE) return;
    // The larger host gets the event with a 0 for unblocked, the smaller one gets it without a
    // byte.
    if (target_system.load() == 1)
        send(c, PX_BLOCK_EVT, 0);
    else
        send(c, PX_BLOCK_EVT);
    go_to_idle_process(c);
}

// The exchange's signals change nothing while the MP holds the block; the circuit stays until
// something other than this handler moves it.
void block_mp_block(const Row&, uint8_t, const char*) {}

void block_fced_block(const Row& v, uint8_t c, const char* who) {
    if (!run_out(c)) return;
    CAS_tx(c, ABCD_IDLE);
    go(v, c, TRK_IDLE, who);
    incoming_flag[c] = IF_NONE;
}

constexpr Sub kBlockSubs[] = {
    {IF_MP_BLOCK, block_mp_block, "block_mp_block"},
    {IF_PX_BLOCK, block_px_block, "block_px_block"},
    {IF_FORCED_BLOCK, block_fced_block, "block_fced_block"},
};

// ---------------------------------------------------------------- decadic digits and flash

constexpr uint8_t kPulseBreakMax = 7;  // a break of fewer counted scans is a pulse
// A break acts as a clear-forward in its 15th counted scan. One that ends with 0 to 6 counted
// scans is a pulse, and with 7 to 14 it is neither.
constexpr uint8_t kClearForwardAfter = 14;

// Measures a break in pulse_cnt, one for each scan in which the line has not changed back to
// SEIZE. rx_pulse_dgt collects the pulses of a digit across the alternation with rx_make, which
// sends it.
void rx_break(const Row& v) {
    const uint8_t c = ckt;
    if (change(c) == ABCD_SEIZE) {
        if (pulse_cnt[c] < kPulseBreakMax) {
            ++rx_pulse_dgt[c];
            pulse_cnt[c] = 0;
            go(v, c, TRK_RX_MAKE, "rx_break");
        } else {
            // Too long for a pulse, too short for a clear-forward: the digit is lost.
            rx_pulse_dgt[c] = 0;
            pulse_cnt[c] = 0;
            trk_state[c] = prv_trk[c];
        }
        return;
    }
    if (++pulse_cnt[c] <= kClearForwardAfter) return;
    CAS_tx(c, ABCD_IDLE);
    if (prv_trk[c] == TRK_TALK) {
        px_disc(v, c, 1);
        // The circuit goes back to TALK with a flag its table does not list, so the disconnection
        // is not reported again while the MP's release is awaited.
        trk_state[c] = TRK_TALK;
        incoming_flag[c] = IF_IC_LONG_BREAK;
        trace_cmd_evt(v.px_cuts, c, level(c));
        return;
    }
    if (trunk_type[c] != TRUNK_TYPE_R2) {
        px_disc(v, c, 2);
        trace_cmd_evt(v.px_cuts, c, level(c));
    } else {
        send(c, RELEASE_EVT);
    }
    go(v, c, TRK_RLS_CNTL, "rx_break");
    // The flag selects the guard handler in RLS_CNTL, though the call was still dialling.
    incoming_flag[c] = IF_IC_ANSWERED;
    trk_timer[c] = release_guard(v.guard_break, c);
}

void rx_make(const Row& v) {
    const uint8_t c = ckt;
    if (change(c) == 0) {
        // A steady make longer than make_end closes the digit. Three breaks with short makes
        // between them leave rx_pulse_dgt at 3, and with Korea's 11 the 12th steady scan sends
        // DGT_EVT with 3.
        if (++pulse_cnt[c] <= v.make_end) return;
        if (rx_pulse_dgt[c] != 0) send(c, DGT_EVT, rx_pulse_dgt[c]);
        // The order of the tests matters: the decrease comes last, so the remaining digits are
        // counted only on the smaller host and only in rows with address_complete. The event goes
        // out with the digit that brings the count to 0.
        if (v.address_complete && target_system.load() == 0 && --did_dgt_remain[c] == 0)
            send(c, ADDR_COMP_EVT);
        rx_pulse_dgt[c] = 0;
        pulse_cnt[c] = 0;
        trk_state[c] = prv_trk[c];
    } else if (change(c) == ABCD_IDLE && pulse_cnt[c] < v.make_break_below) {
        pulse_cnt[c] = 0;
        go(v, c, TRK_RX_BREAK, "rx_make");
    }
}

// Lasts a single scan: the circuit returns to prv_trk and the flash is reported.
void flash(const Row&) {
    const uint8_t c = ckt;
    trk_state[c] = prv_trk[c];
    send(c, FLASH_EVT, 1);
    if (sends_r2(digits_type[c])) r2_idle_process(c);
}

// The board's own decadic sending (no state outside the cycle enters it).
constexpr uint32_t kSendMakeScans = 2;
constexpr uint32_t kPauseIdpScans = 50;

void pulse_break(const Row& v) {
    const uint8_t c = ckt;
    if (!run_out(c)) return;
    CAS_tx(c, ABCD_SEIZE);
    go(v, c, TRK_PULSE_MKE, "pulse_break");
    trk_timer[c] = kSendMakeScans;
}

void pulse_make(const Row& v) {
    const uint8_t c = ckt;
    // Returning before the timer is touched holds the make for as long as the fault is declared,
    // and sending resumes where it stopped.
    if (inc_sig_loss_fault_status == FAULT_DECLARED) return;
    if (!found_zero(c)) return;
    // The low four bits count the pulses still to send. From 0x53 the passes give 2, 1 and 0 while
    // the high 5 stays. The mask keeps the result in four bits, so a low part of 0 becomes 15.
    const uint8_t left = static_cast<uint8_t>((tx_dgt[c] & 0x0F) - 1) & 0x0F;
    tx_dgt[c] = static_cast<uint8_t>((tx_dgt[c] & 0xF0) | left);
    r2_taken_dgt = left;  // the relay's r2_tx_start trace shows it
    if (left != 0) {
        CAS_tx(c, ABCD_IDLE);
        go(v, c, TRK_PULSE_BRK, "pulse_make");
        trk_timer[c] = v.send_break;
    } else {
        r2_next_digit_req();
        CAS_tx(c, ABCD_SEIZE);
        go(v, c, TRK_PULSE_IDP, "pulse_make");
        trk_timer[c] = v.send_pause;
    }
}

void pulse_idp(const Row& v) {
    const uint8_t c = ckt;
    if (!run_out(c)) return;
    // The line returns to the level that fits the call: ANSWER for an answered incoming call,
    // SEIZE for others.
    CAS_tx(c, incoming_flag[c] == IF_IC_ANSWERED ? ABCD_ANSWER : ABCD_SEIZE);
    go(v, c, TRK_TALK, "pulse_idp");
}

void pause(const Row& v) {
    const uint8_t c = ckt;
    if (!found_zero(c)) return;
    // After the pause the digit is requested with the current tx_dgt byte, then the inter-digit
    // state counts 50 scans before TALK.
    send(c, DGT_REQ_EVT, tx_dgt[c]);
    go(v, c, TRK_PULSE_IDP, "pause");
    trk_timer[c] = kPauseIdpScans;
}

}  // namespace
}  // namespace fam_a

// ---------------------------------------------------------------- the table entries

using namespace fam_a;

// clang-format off
void pcs_korea_idle()          { idle(kKorea); }
// The wrappers take no arguments, so the row is fixed here and the circuit reaches the engine
// through ckt, which must be set before the call.
void pcs_korea_ring_active()   { ring_active(kKorea); }
void pcs_korea_talk()          { talk(kKorea); }
void pcs_korea_pulse_break()   { pulse_break(kKorea); }
void pcs_korea_pulse_make()    { pulse_make(kKorea); }
void pcs_korea_pulse_idp()     { pulse_idp(kKorea); }
void pcs_korea_pause()         { pause(kKorea); }
void pcs_korea_flash()         { flash(kKorea); }
void pcs_korea_rx_break()      { rx_break(kKorea); }
void pcs_korea_rx_make()       { rx_make(kKorea); }
void pcs_korea_eoc()           { by_flag(kKorea, kEocSubs); }
void pcs_korea_ready()         { ready(kKorea); }
void pcs_korea_wait_ready()    { wait_ready(kKorea); }
void pcs_korea_block()         { by_flag(kKorea, kBlockSubs); }
void pcs_korea_rls_cntl()      { by_flag(kKorea, kRlsCntlSubs); }
void pcs_korea_fault()         {}
void pcs_korea_fced_rls()      { fced_rls(kKorea); }
void pcs_korea_fced_block()    { fced_block(kKorea); }
void pcs_korea_alias_answer()  { by_flag(kKorea, kAliasSubs); }

void pcs_thai_idle()           { idle(kThai); }
void pcs_thai_ring_active()    { ring_active(kThai); }
void pcs_thai_talk()           { talk(kThai); }
void pcs_thai_pulse_break()    { pulse_break(kThai); }
void pcs_thai_pulse_make()     { pulse_make(kThai); }
void pcs_thai_pulse_idp()      { pulse_idp(kThai); }
void pcs_thai_pause()          { pause(kThai); }
void pcs_thai_flash()          { flash(kThai); }
void pcs_thai_rx_break()       { rx_break(kThai); }
void pcs_thai_rx_make()        { rx_make(kThai); }
void pcs_thai_eoc()            { by_flag(kThai, kEocSubs); }
void pcs_thai_ready()          { ready(kThai); }
void pcs_thai_wait_ready()     { wait_ready(kThai); }
void pcs_thai_block()          { by_flag(kThai, kBlockSubs); }
void pcs_thai_rls_cntl()       { by_flag(kThai, kRlsCntlSubs); }
void pcs_thai_fault()          {}
void pcs_thai_fced_rls()       { fced_rls(kThai); }
void pcs_thai_fced_block()     { fced_block(kThai); }
void pcs_thai_alias_answer()   { by_flag(kThai, kAliasSubs); }

void pcs_mexico_idle()         { idle(kMexico); }
void pcs_mexico_ring_active()  { ring_active(kMexico); }
void pcs_mexico_talk()         { talk(kMexico); }
void pcs_mexico_pulse_break()  { pulse_break(kMexico); }
void pcs_mexico_pulse_make()   { pulse_make(kMexico); }
void pcs_mexico_pulse_idp()    { pulse_idp(kMexico); }
void pcs_mexico_pause()        { pause(kMexico); }
void pcs_mexico_flash()        { flash(kMexico); }
void pcs_mexico_rx_break()     { rx_break(kMexico); }
void pcs_mexico_rx_make()      { rx_make(kMexico); }
void pcs_mexico_eoc()          { by_flag(kMexico, kEocSubs); }
void pcs_mexico_ready()        { ready(kMexico); }
void pcs_mexico_wait_ready()   { wait_ready(kMexico); }
void pcs_mexico_block()        { by_flag(kMexico, kBlockSubs); }
void pcs_mexico_rls_cntl()     { by_flag(kMexico, kRlsCntlSubs); }
void pcs_mexico_fault()        {}
void pcs_mexico_fced_rls()     { fced_rls(kMexico); }
void pcs_mexico_fced_block()   { fced_block(kMexico); }
void pcs_mexico_alias_answer() { by_flag(kMexico, kAliasSubs); }

void pcs_idle()                { idle(kDefault); }
void pcs_ring_active()         { ring_active(kDefault); }
void pcs_talk()                { talk(kDefault); }
void pcs_pulse_break()         { pulse_break(kDefault); }
void pcs_pulse_make()          { pulse_make(kDefault); }
void pcs_pulse_idp()           { pulse_idp(kDefault); }
void pcs_pause()               { pause(kDefault); }
void pcs_flash()               { flash(kDefault); }
void pcs_rx_break()            { rx_break(kDefault); }
void pcs_rx_make()             { rx_make(kDefault); }
void pcs_eoc()                 { by_flag(kDefault, kEocSubs); }
void pcs_ready()               { ready(kDefault); }
void pcs_wait_ready()          { wait_ready(kDefault); }
void pcs_block()               { by_flag(kDefault, kBlockSubs); }
void pcs_rls_cntl()            { by_flag(kDefault, kRlsCntlSubs); }
void pcs_fault()               {}
void pcs_fced_rls()            { fced_rls(kDefault); }
void pcs_fced_block()          { fced_block(kDefault); }
void pcs_alias_answer()        { by_flag(kDefault, kAliasSubs); }
// clang-format on
