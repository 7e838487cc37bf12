// Line signals of the second family (Brazil, Chile, Argentina): one engine,
// one row per variant for what differs. Outgoing calls carry incoming_flag
// 13 (1 is taken alike), incoming calls 14, and Brazil's double answer 15
// and 16. Times are scans of 20 ms; "level" is the received code of this
// scan, "change" the new code in the one scan it changed (else 0).
#include "mfcr2/mfcr2.h"
#include "mplink/mplink.h"
#include "r2/alarm.h"
#include "r2/cas.h"
#include "r2/commands.h"
#include "r2/texts.h"
#include "runtime/dtmf.h"
#include "runtime/tdm.h"
#include "runtime/trace.h"

namespace {

using TraceFn = uint16_t (*)(const char*, ...);

// When READY clears the pulse count on the break it sees.
enum class BreakClear : uint8_t { OnChange, Always, Never };

// Fixed limits of Chile and Argentina: a clear-back is reported once 18 scans
// are counted, a break ends the call at its 17th scan.
constexpr uint32_t kFixedMeterLimit = 18;
constexpr uint32_t kFixedBreakLimit = 17;

struct FamilyB {
    bool idle_on_change;         // blocking on the change only, a seizure on the change or the level
    bool idle_needs_prv_idle;    // a seizure only while prv_trk is IDLE
    const char* idle_trace;      // the seizure of the change path on an MFC-R2 trunk, or nullptr
    BreakClear ready_clear;      // READY's pulse count on a break
    bool late_ack_tagged;        // the late acknowledge's SEIZE_NAK_EVT is [2, mark], else [mark]
    bool ringing_finish;         // R2_FINISH_EVT before PX_ANSWER_EVT while the register runs
    bool talk_ic_on_change;      // an answered incoming call takes a break on the change only
    uint8_t meter_lo, meter_hi;  // METER_EVT for a 13 counted this many further scans
    bool limits_configured;      // rx_break_limit + 10, else the fixed limits
    bool disc_loads_guard;       // PX_DISC_EVT starts the release guard (else the timer stands)
    bool disc_cause;             // RX_BREAK's PX_DISC_EVT carries [4] on the larger host
    TraceFn limit_trace;         // the two limit traces, or nullptr
    uint8_t tx_break, tx_pause;  // decadic sending: break scans, inter-digit scans
    void (*incoming_r2)();
    void (*outgoing_r2)();
    // TALK's sub-handlers by incoming_flag (nullptr: none), TX_RLS's.
    PcsHandler talk_og, talk_ic, answer1, answer2;
    PcsHandler tx_rls_og, tx_rls_ic;
};

constexpr FamilyB kBrazil{
    .idle_on_change = true,
    .idle_needs_prv_idle = true,
    .idle_trace = r2txt::kBIdleSeize,
    .ready_clear = BreakClear::OnChange,
    .late_ack_tagged = true,
    .ringing_finish = false,
    .talk_ic_on_change = false,
    .meter_lo = 5,
    .meter_hi = 8,
    .limits_configured = true,
    .disc_loads_guard = true,
    .disc_cause = true,
    .limit_trace = trace_cmd_evt,
    .tx_break = 3,
    .tx_pause = 50,
    .incoming_r2 = brazil_incoming_r2_process,
    .outgoing_r2 = brazil_outgoing_r2_process,
    .talk_og = pcs_brazil_talk_og,
    .talk_ic = pcs_brazil_talk_ic,
    .answer1 = pcs_brazil_talk_ic_answer1,
    .answer2 = pcs_brazil_talk_ic_answer2,
    .tx_rls_og = pcs_brazil_tx_rls_og,
    .tx_rls_ic = pcs_brazil_tx_rls_ic,
};
// No double answer; blocking and seizure on the level; fixed limits.
constexpr FamilyB kChile{
    .idle_on_change = false,
    .idle_needs_prv_idle = true,
    .idle_trace = nullptr,
    .ready_clear = BreakClear::Always,
    .late_ack_tagged = false,
    .ringing_finish = false,
    .talk_ic_on_change = false,
    .meter_lo = 2,
    .meter_hi = 15,
    .limits_configured = false,
    .disc_loads_guard = true,
    .disc_cause = false,
    .limit_trace = trace_r2,
    .tx_break = 4,
    .tx_pause = 60,
    .incoming_r2 = chile_incoming_r2_process,
    .outgoing_r2 = chile_outgoing_r2_process,
    .talk_og = pcs_chile_talk_og,
    .talk_ic = pcs_chile_talk_ic,
    .answer1 = nullptr,
    .answer2 = nullptr,
    .tx_rls_og = pcs_chile_tx_rls_og,
    .tx_rls_ic = pcs_chile_tx_rls_ic,
};
// As Chile, but after the exchange's disconnection the circuit waits for the
// MP's release, and the end of dialling is reported on an early answer.
constexpr FamilyB kArgen{
    .idle_on_change = false,
    .idle_needs_prv_idle = false,
    .idle_trace = nullptr,
    .ready_clear = BreakClear::Never,
    .late_ack_tagged = false,
    .ringing_finish = true,
    .talk_ic_on_change = true,
    .meter_lo = 2,
    .meter_hi = 15,
    .limits_configured = false,
    .disc_loads_guard = false,
    .disc_cause = false,
    .limit_trace = nullptr,
    .tx_break = 3,
    .tx_pause = 50,
    .incoming_r2 = argen_incoming_r2_process,
    .outgoing_r2 = argen_outgoing_r2_process,
    .talk_og = pcs_argen_talk_og,
    .talk_ic = pcs_argen_talk_ic,
    .answer1 = nullptr,
    .answer2 = nullptr,
    .tx_rls_og = pcs_argen_tx_rls_og,
    .tx_rls_ic = pcs_argen_tx_rls_ic,
};

// ---------------------------------------------------------------- helpers

uint8_t level() {
    return prev_recognized_px_cas[ckt];
}
uint8_t change() {
    return px_cas_event[ckt];
}
void go(uint8_t state) {
    trk_state[ckt] = state;
}
bool larger_host() {
    return target_system.load() == 1;
}
void send(uint8_t evt) {
    nSendPort_SUDEX_Msg(ckt, evt, 0, nullptr);
}
void send(uint8_t evt, uint8_t b) {
    nSendPort_SUDEX_Msg(ckt, evt, 1, &b);
}
void send(uint8_t evt, uint8_t b0, uint8_t b1) {
    const uint8_t d[2] = {b0, b1};
    nSendPort_SUDEX_Msg(ckt, evt, 2, d);
}

uint16_t line_ch() {
    return TDM_LineCh(ckt);
}
uint16_t mp_ch() {
    return TDM_MpCh(mp_slot[ckt].load());
}
void connect(uint16_t dest, uint16_t src) {
    TDM_Connect(dest, src, tdm_gain_idx, TDM_SILENCE, 0);
}
void silence(uint16_t dest) {
    TDM_Connect(dest, TDM_SILENCE, 0, TDM_SILENCE, 0);
}

bool signals_r2(uint8_t digits) {
    return sends_r2(digits) || rx_nibble(digits) == 2;
}

// The outgoing register, or the relay on the smaller host, on an MFC-R2 trunk.
void outgoing_register_step(const FamilyB& v) {
    if (!signals_r2(digits_type[ckt])) return;
    if (larger_host())
        v.outgoing_r2();
    else
        r2_relay_process();
}

uint32_t meter_limit(const FamilyB& v) {
    return v.limits_configured ? rx_break_limit[ckt] + 10 : kFixedMeterLimit;
}
uint32_t break_limit(const FamilyB& v) {
    return v.limits_configured ? rx_break_limit[ckt] + 10 : kFixedBreakLimit;
}

// "counts down": the action runs in the scan the decrease gives 0; a field
// found at 0 wraps round and does not act.
bool count_down(uint32_t& t) {
    return --t == 0;
}

// ---------------------------------------------------------------- idle side

void block_in() {
    send(PX_BLOCK_EVT, 1);
    go(TRK_BLOCK_IN);
}

void seizure(const char* trace) {
    const uint8_t c = ckt;
    uint8_t trunk = 0;
    if (trunk_type[c] == TRUNK_TYPE_R2) {
        if (digits_type[c] == 0x22) {
            r2_sig[c] = 1;
            if (!larger_host()) r2_direction_type[c] = 2;
            if (trace) trace_cmd_evt(trace, c, trk_state[c], r2_direction_type[c]);
        }
        trunk = 2;
    }
    send(INC_SEIZE_EVT, trunk);
    if (ready_sig_timer != 0) {
        go(TRK_RING_ACT);
        incoming_flag[c] = IF_B_INCOMING;
        trk_timer[c] = ready_sig_timer;
    } else {
        CAS_tx(c, ABCD_BLOCK);
        go(TRK_READY);
        incoming_flag[c] = IF_B_INCOMING;
    }
}

void idle(const FamilyB& v) {
    const bool clean = ma_fault_status == 0;
    const bool may_seize = clean && (!v.idle_needs_prv_idle || prv_trk[ckt] == TRK_IDLE);
    if (v.idle_on_change) {
        const uint8_t e = change();
        if (e == ABCD_ANSWER || e == ABCD_BLOCK) {
            if (clean) block_in();
            return;
        }
        if (e == ABCD_SEIZE) {
            if (may_seize) seizure(v.idle_trace);
            return;
        }
    } else if (level() == ABCD_ANSWER || level() == ABCD_BLOCK) {
        if (clean) block_in();
        return;
    }
    if (level() == ABCD_SEIZE && may_seize) seizure(nullptr);
}

void ring_active() {
    const uint8_t c = ckt;
    if (trk_timer[c] == 0) {
        CAS_tx(c, ABCD_BLOCK);
        go(TRK_READY);
        incoming_flag[c] = IF_B_INCOMING;
    } else {
        --trk_timer[c];
    }
}

void ready(const FamilyB& v) {
    const uint8_t c = ckt;
    if (level() == ABCD_IDLE) {
        prv_trk[c] = TRK_READY;
        trk_timer[c] = 0;
        if (v.ready_clear == BreakClear::Always || (v.ready_clear == BreakClear::OnChange && change() != 0))
            pulse_cnt[c] = 0;
        go(TRK_RX_BREAK);
    }
    if (!larger_host()) {
        if (signals_r2(digits_type[c])) r2_relay_process();
    } else {
        v.incoming_r2();
    }
}

// The exchange acknowledged the board's seize: the register's paths on an
// MFC-R2 sending trunk, else the voice path.
void acknowledged_paths() {
    const uint8_t c = ckt;
    if (sends_r2(digits_type[c])) {
        connect(TDM_R2RxCh(c), line_ch());
        connect(line_ch(), TDM_R2TxCh(c));
        silence(mp_ch());
        r2_dsp_ch[c] = c;
    } else {
        end_of_dial[c] = 1;
        connect(mp_ch(), line_ch());
        connect(line_ch(), mp_ch());
    }
}

void wait_ready(const FamilyB& v) {
    const uint8_t c = ckt;
    switch (level()) {
        case ABCD_BLOCK:
            if (seize_fail_mark[c] == 0) {
                send(CMD_ACK_EVT);
                trk_timer[c] = 0;
                acknowledged_paths();
                go(TRK_RINGING);
            } else {
                // Acknowledged after the MP was told the seize failed: clear forward.
                if (v.late_ack_tagged)
                    send(SEIZE_NAK_EVT, 2, seize_fail_mark[c]);
                else
                    send(SEIZE_NAK_EVT, seize_fail_mark[c]);
                CAS_tx(c, ABCD_IDLE);
                trk_timer[c] = 0;
                seize_fail_mark[c] = 0;
                go(TRK_TX_RLS);
            }
            break;
        case ABCD_SEIZE:  // dual seizure: the board gives way
            send(SEIZE_NAK_EVT);
            CAS_tx(c, ABCD_IDLE);
            go_to_idle_process(c);
            break;
        case ABCD_IDLE:
            if (seize_fail_mark[c] == 1) {
                CAS_tx(c, ABCD_IDLE);
                trk_timer[c] = rls_timer_preset[c];
                go(TRK_RLS_CNTL);
            }
            break;
        default:
            break;
    }
    // The seize timer runs while the circuit still waits; the board's seize
    // stays on the line when it runs out.
    if (trk_state[c] == TRK_WAIT_RDY && trk_timer[c] != 0 && --trk_timer[c] == 0) {
        send(SEIZE_NAK_EVT);
        seize_fail_mark[c] = 1;
    }
}

void ringing(const FamilyB& v) {
    const uint8_t c = ckt;
    if (level() == ABCD_ANSWER) {
        if (v.ringing_finish && end_of_dial[c] == 0) send(R2_FINISH_EVT);
        send(PX_ANSWER_EVT);
        go(TRK_TALK);
        connect(mp_ch(), line_ch());
        connect(line_ch(), mp_ch());
        silence(TDM_R2RxCh(c));
        connect(TDM_DtmfCh(c), line_ch());
        ACT2DSP_DtmfDetect(c, DTMF_ACT_START, 0, 0);
        if (digits_type[c] == 0x22) r2_sig[c] = 0;
    }
    prv_trk[c] = TRK_RINGING;
    outgoing_register_step(v);
}

// ---------------------------------------------------------------- talk and release

void talk(const FamilyB& v) {
    const uint8_t f = incoming_flag[ckt];
    PcsHandler sub = nullptr;
    if (f == IF_OG_SEIZED || f == IF_B_OUTGOING)
        sub = v.talk_og;
    else if (f == IF_B_INCOMING)
        sub = v.talk_ic;
    else if (f == IF_B_ANSWER_1)
        sub = v.answer1;
    else if (f == IF_B_ANSWER_2)
        sub = v.answer2;
    if (sub) sub();
    prv_trk[ckt] = TRK_TALK;
    outgoing_register_step(v);
}

void break_from_talk() {
    trk_timer[ckt] = 0;
    prv_trk[ckt] = TRK_TALK;
    go(TRK_RX_BREAK);
}

void talk_og() {
    switch (level()) {
        case ABCD_BLOCK:  // clear-back or a metering pulse
            trk_timer[ckt] = 0;
            go(TRK_METER);
            break;
        case ABCD_IDLE:
        case ABCD_SEIZE:
            break_from_talk();
            break;
        default:
            break;
    }
}

void talk_ic(const FamilyB& v) {
    if ((v.talk_ic_on_change ? change() : level()) == ABCD_IDLE) break_from_talk();
}

// Brazil's double answer, refusing a collect call: answer for answer_time,
// clear-back for rx_break_limit, then answer again.
void answer_step_1() {
    const uint8_t c = ckt;
    if (!count_down(r2_timer[c])) return;
    CAS_tx(c, ABCD_BLOCK);
    incoming_flag[c] = IF_B_ANSWER_2;
    r2_timer[c] = rx_break_limit[c];
}

void answer_step_2() {
    const uint8_t c = ckt;
    if (!count_down(r2_timer[c])) return;
    CAS_tx(c, ABCD_ANSWER);
    incoming_flag[c] = IF_B_INCOMING;
}

void meter(const FamilyB& v) {
    const uint8_t c = ckt;
    uint32_t& t = trk_timer[c];
    if (level() == ABCD_ANSWER) {
        if (t >= v.meter_lo && t <= v.meter_hi) send(METER_EVT);
        t = 0;
        go(TRK_TALK);
    } else if (level() == ABCD_BLOCK) {
        const uint32_t limit = meter_limit(v);
        if (t < limit) {
            ++t;
            return;
        }
        if (v.limit_trace) v.limit_trace(r2txt::kBMeterLimit, c, static_cast<int>(limit));
        send(PX_DISC_EVT);
        if (v.disc_loads_guard) t = rls_timer_preset[c];
        go(TRK_RX_RLS);
    }
}

void tx_rls(const FamilyB& v) {
    const uint8_t f = incoming_flag[ckt];
    if (f == IF_OG_SEIZED || f == IF_B_OUTGOING)
        v.tx_rls_og();
    else if (f == IF_B_INCOMING)
        v.tx_rls_ic();
}

// Both steps run in every scan, the second also when the first left TX_RLS.
void tx_rls_ic() {
    const uint8_t c = ckt;
    if (level() == ABCD_IDLE && seize_fail_mark[c] == 1) {
        CAS_tx(c, ABCD_IDLE);
        go(TRK_RLS_CNTL);
    }
    if (px_variety.load() & 0x02) {
        seize_fail_mark[c] = 1;
    } else if (++trk_timer[c] > 29) {  // forced release held 30 scans
        CAS_tx(c, ABCD_ANSWER);
        trk_timer[c] = 0;
        seize_fail_mark[c] = 1;
    }
}

void tx_rls_og() {
    const uint8_t c = ckt;
    if (level() == ABCD_IDLE && seize_fail_mark[c] == 1) {
        CAS_tx(c, ABCD_IDLE);
        go(TRK_RLS_CNTL);
        trk_timer[c] = rls_timer_preset[c];
    }
    if (++trk_timer[c] > 2) {  // clear forward every third scan
        CAS_tx(c, ABCD_IDLE);
        trk_timer[c] = 0;
        seize_fail_mark[c] = 1;
    }
}

void rx_rls() {
    const uint8_t c = ckt;
    if (trk_timer[c] != 0 && --trk_timer[c] == 0) {
        go(TRK_RLS_CNTL);
        CAS_tx(c, ABCD_IDLE);
    }
}

void rls_cntl() {
    if (level() != ABCD_IDLE) return;
    go_to_idle_process(ckt);
    send(RELEASE_COMP_EVT);
}

// ---------------------------------------------------------------- decadic digits, flash, blocking

void rx_break(const FamilyB& v) {
    const uint8_t c = ckt;
    if (change() == ABCD_SEIZE) {
        if (pulse_cnt[c] < 7) {
            ++rx_pulse_dgt[c];
            pulse_cnt[c] = 0;
            go(TRK_RX_MAKE);
        } else {  // too long for a pulse: the digit is dropped
            rx_pulse_dgt[c] = 0;
            pulse_cnt[c] = 0;
            go(prv_trk[c]);
        }
        return;
    }
    const uint32_t limit = break_limit(v);
    if (++pulse_cnt[c] < limit) return;
    if (v.limit_trace) v.limit_trace(r2txt::kBBreakLimit, c, static_cast<int>(limit));
    if (prv_trk[c] == TRK_TALK) {
        if (v.disc_cause && larger_host())
            send(PX_DISC_EVT, 4);
        else
            send(PX_DISC_EVT);
        go(TRK_RX_RLS);
        if (v.disc_loads_guard) trk_timer[c] = rls_timer_preset[c];
    } else {
        send(RELEASE_EVT);
        CAS_tx(c, ABCD_IDLE);
        go(TRK_RLS_CNTL);
        trk_timer[c] = rls_timer_preset[c];
    }
}

void rx_make() {
    const uint8_t c = ckt;
    const uint8_t e = change();
    if (e == ABCD_IDLE) {  // the next break of the same digit
        pulse_cnt[c] = 0;
        go(TRK_RX_BREAK);
        return;
    }
    if (e != 0 || ++pulse_cnt[c] <= 11) return;
    if (rx_pulse_dgt[c] != 0) {
        send(DGT_EVT, rx_pulse_dgt[c]);
        if (!larger_host() && --did_dgt_remain[c] == 0) send(ADDR_COMP_EVT);
    }
    rx_pulse_dgt[c] = 0;
    pulse_cnt[c] = 0;
    go(prv_trk[c]);
}

void flash() {
    go(prv_trk[ckt]);
    send(FLASH_EVT, 1);
    if (sends_r2(digits_type[ckt])) r2_idle_process(ckt);
}

void block_in_step() {
    if (level() != ABCD_IDLE) return;
    if (larger_host())
        send(PX_BLOCK_EVT, 0);
    else
        send(PX_BLOCK_EVT);
    go(TRK_IDLE);
    incoming_flag[ckt] = IF_NONE;
    CAS_tx(ckt, ABCD_IDLE);
}

void pulse_break() {
    if (!count_down(trk_timer[ckt])) return;
    CAS_tx(ckt, ABCD_SEIZE);
    go(TRK_PULSE_MKE);
    trk_timer[ckt] = 2;
}

void pulse_make(const FamilyB& v) {
    const uint8_t c = ckt;
    if (!count_down(trk_timer[c])) return;
    const uint8_t left = static_cast<uint8_t>((tx_dgt[c] & 0x0F) - 1);
    tx_dgt[c] = static_cast<uint8_t>((tx_dgt[c] & 0xF0) | (left & 0x0F));
    r2_taken_dgt = left & 0x0F;  // the relay's r2_tx_start trace shows it
    if (left != 0) {
        CAS_tx(c, ABCD_IDLE);
        go(TRK_PULSE_BRK);
        trk_timer[c] = v.tx_break;
    } else {
        r2_next_digit_req();
        CAS_tx(c, ABCD_SEIZE);
        go(TRK_PULSE_IDP);
        trk_timer[c] = v.tx_pause;
    }
}

void pulse_idp() {
    const uint8_t c = ckt;
    if (!count_down(trk_timer[c])) return;
    CAS_tx(c, incoming_flag[c] == IF_B_INCOMING ? ABCD_ANSWER : ABCD_SEIZE);
    go(prv_trk[c]);
}

void pause_step() {
    const uint8_t c = ckt;
    if (!count_down(trk_timer[c])) return;
    send(DGT_REQ_EVT, tx_dgt[c]);
    go(TRK_PULSE_IDP);
    trk_timer[c] = 50;
}

}  // namespace

// ---------------------------------------------------------------- the three variants' handlers

void pcs_brazil_tx_meter() {
    if (!count_down(trk_timer[ckt])) return;
    CAS_tx(ckt, ABCD_ANSWER);
    go(prv_trk[ckt]);
}

// clang-format off
void pcs_at_idle()               { idle(kBrazil); }
void pcs_brazil_ring_active()    { ring_active(); }
void pcs_brazil_ready()          { ready(kBrazil); }
void pcs_brazil_wait_ready()     { wait_ready(kBrazil); }
void pcs_brazil_ringing()        { ringing(kBrazil); }
void pcs_brazil_talk()           { talk(kBrazil); }
void pcs_brazil_talk_og()        { talk_og(); }
void pcs_brazil_talk_ic()        { talk_ic(kBrazil); }
void pcs_brazil_talk_ic_answer1() { answer_step_1(); }
void pcs_brazil_talk_ic_answer2() { answer_step_2(); }
void pcs_brazil_meter()          { meter(kBrazil); }
void pcs_brazil_tx_rls()         { tx_rls(kBrazil); }
void pcs_brazil_tx_rls_og()      { tx_rls_og(); }
void pcs_brazil_tx_rls_ic()      { tx_rls_ic(); }
void pcs_brazil_rx_rls()         { rx_rls(); }
void pcs_brazil_rls_cntl()       { rls_cntl(); }
void pcs_brazil_rx_break()       { rx_break(kBrazil); }
void pcs_brazil_rx_make()        { rx_make(); }
void pcs_brazil_flash()          { flash(); }
void pcs_brazil_block_in()       { block_in_step(); }
void pcs_brazil_pulse_break()    { pulse_break(); }
void pcs_brazil_pulse_make()     { pulse_make(kBrazil); }
void pcs_brazil_pulse_idp()      { pulse_idp(); }
void pcs_brazil_pause()          { pause_step(); }

void pcs_chile_idle()            { idle(kChile); }
void pcs_chile_ring_active()     { ring_active(); }
void pcs_chile_ready()           { ready(kChile); }
void pcs_chile_wait_ready()      { wait_ready(kChile); }
void pcs_chile_ringing()         { ringing(kChile); }
void pcs_chile_talk()            { talk(kChile); }
void pcs_chile_talk_og()         { talk_og(); }
void pcs_chile_talk_ic()         { talk_ic(kChile); }
void pcs_chile_meter()           { meter(kChile); }
void pcs_chile_tx_meter()        { pcs_brazil_tx_meter(); }
void pcs_chile_tx_rls()          { tx_rls(kChile); }
void pcs_chile_tx_rls_og()       { tx_rls_og(); }
void pcs_chile_tx_rls_ic()       { tx_rls_ic(); }
void pcs_chile_rx_rls()          { rx_rls(); }
void pcs_chile_rls_cntl()        { rls_cntl(); }
void pcs_chile_rx_break()        { rx_break(kChile); }
void pcs_chile_rx_make()         { rx_make(); }
void pcs_chile_flash()           { flash(); }
void pcs_chile_block_in()        { block_in_step(); }
void pcs_chile_pulse_break()     { pulse_break(); }
void pcs_chile_pulse_make()      { pulse_make(kChile); }
void pcs_chile_pulse_idp()       { pulse_idp(); }
void pcs_chile_pause()           { pause_step(); }

void pcs_argen_idle()            { idle(kArgen); }
void pcs_argen_ring_active()     { ring_active(); }
void pcs_argen_ready()           { ready(kArgen); }
void pcs_argen_wait_ready()      { wait_ready(kArgen); }
void pcs_argen_ringing()         { ringing(kArgen); }
void pcs_argen_talk()            { talk(kArgen); }
void pcs_argen_talk_og()         { talk_og(); }
void pcs_argen_talk_ic()         { talk_ic(kArgen); }
void pcs_argen_meter()           { meter(kArgen); }
void pcs_argen_tx_rls()          { tx_rls(kArgen); }
void pcs_argen_tx_rls_og()       { tx_rls_og(); }
void pcs_argen_tx_rls_ic()       { tx_rls_ic(); }
void pcs_argen_rls_cntl()        { rls_cntl(); }
void pcs_argen_rx_break()        { rx_break(kArgen); }
void pcs_argen_rx_make()         { rx_make(); }
void pcs_argen_flash()           { flash(); }
void pcs_argen_block_in()        { block_in_step(); }
void pcs_argen_pulse_break()     { pulse_break(); }
void pcs_argen_pulse_make()      { pulse_make(kArgen); }
void pcs_argen_pulse_idp()       { pulse_idp(); }
void pcs_argen_pause()           { pause_step(); }
// clang-format on
