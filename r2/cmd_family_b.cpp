// Seize, answer, release and ready-signal processes of the second family
// (Brazil, Chile, Argentina): one process each, a row per variant for what
// differs. They run on the main thread under trunk_lock, on cur_ckt and
// cur_trk_state (the ready signal on its arguments).
#include "mfcr2/mfcr2.h"
#include "mplink/mplink.h"
#include "r2/cas.h"
#include "r2/commands.h"
#include "r2/texts.h"
#include "runtime/board.h"
#include "runtime/dtmf.h"
#include "runtime/tdm.h"
#include "runtime/trace.h"

namespace {

constexpr uint32_t states(std::initializer_list<uint8_t> list) {
    uint32_t m = 0;
    for (uint8_t s : list) m |= uint32_t{1} << s;
    return m;
}
constexpr bool in(uint32_t set, uint8_t s) {
    return s < 32 && (set >> s & 1);
}

enum class Answer : uint8_t {
    KeepFlag,      // incoming_flag stays as the call has it
    DoubleAnswer,  // and with collect_call_opt 1 the two answer steps start
    Incoming,      // incoming_flag 14, trk_timer 0
};

struct FamilyBCmd {
    Answer answer;
    bool og_by_variety;      // px_variety bit 2 (CONGES_DISCON) chooses 9, else 13; else always 9
    bool release_traces;     // "CLEAR BACK" and "FCED RLS"
    uint32_t clear_forward;  // states released with 9 into TX_RLS
    uint32_t guard;          // states released with 9 into RLS_CNTL and the release guard
    const char* ready_trace;
    const char* r2_start_trace;
    bool r2_start_ticked;  // the R2 start trace begins with sys_tick
    bool dtmf_loads_did;
};

// Released by the call's context (outgoing, incoming) into TX_RLS.
constexpr uint32_t kCallStates =
    states({TRK_TALK, TRK_PAUSE, TRK_FLASH, TRK_RX_BREAK, TRK_RX_MAKE, TRK_METER, TRK_RX_PAUSE});
constexpr uint32_t kForward =
    states({TRK_PULSE_BRK, TRK_PULSE_MKE, TRK_PULSE_IDP, TRK_WAIT_RDY, TRK_RINGING});

constexpr FamilyBCmd kBrazil{
    .answer = Answer::DoubleAnswer,
    .og_by_variety = true,
    .release_traces = true,
    .clear_forward = kForward,
    .guard = states({TRK_TX_RLS, TRK_RX_RLS, TRK_BLOCK_OUT}),
    .ready_trace = r2txt::kBReadyBrazil,
    .r2_start_trace = r2txt::kBR2StartTicked,
    .r2_start_ticked = true,
    .dtmf_loads_did = true,
};
// Chile also releases the EOC its outgoing register's congestion leaves, so
// that no circuit stays there for good.
constexpr FamilyBCmd kChile{
    .answer = Answer::Incoming,
    .og_by_variety = true,
    .release_traces = false,
    .clear_forward = kForward,
    .guard = states({TRK_TX_RLS, TRK_RX_RLS, TRK_BLOCK_OUT, TRK_EOC}),
    .ready_trace = r2txt::kBReadyChile,
    .r2_start_trace = r2txt::kR2StartOneLine,
    .r2_start_ticked = false,
    .dtmf_loads_did = true,
};
// Argentina leaves TX_RLS to its handler; RX_RLS waits for this release.
constexpr FamilyBCmd kArgen{
    .answer = Answer::KeepFlag,
    .og_by_variety = false,
    .release_traces = false,
    .clear_forward = kForward | states({TRK_RX_RLS, TRK_BLOCK_OUT}),
    .guard = 0,
    .ready_trace = r2txt::kBReadyArgen,
    .r2_start_trace = r2txt::kR2StartOneLine,
    .r2_start_ticked = false,
    .dtmf_loads_did = false,
};

void connect(uint16_t dest, uint16_t src) {
    TDM_Connect(dest, src, tdm_gain_idx, TDM_SILENCE, 0);
}
void silence(uint16_t dest) {
    TDM_Connect(dest, TDM_SILENCE, 0, TDM_SILENCE, 0);
}

void seize(uint8_t c) {
    CAS_tx(c, ABCD_SEIZE);
    trk_state[c] = TRK_WAIT_RDY;
    incoming_flag[c] = IF_B_OUTGOING;
    trk_timer[c] = 70;
    if (target_system.load() == 0) SVC_R2_TX(c, 1, 0, 0);
}

void answer(const FamilyBCmd& v) {
    const uint8_t c = cur_ckt;
    const uint8_t s = cur_trk_state;
    if (s != TRK_RX_BREAK && s != TRK_RX_MAKE && s != TRK_READY) return;
    nSendPort_SUDEX_Msg(c, CMD_ACK_EVT, 0, nullptr);
    CAS_tx(c, ABCD_ANSWER);
    trk_state[c] = TRK_TALK;
    if (v.answer == Answer::Incoming) {
        incoming_flag[c] = IF_B_INCOMING;
        trk_timer[c] = 0;
    }
    const uint16_t line = TDM_LineCh(c), mp = TDM_MpCh(mp_slot[c].load());
    connect(mp, line);
    connect(line, mp);
    silence(TDM_R2RxCh(c));
    if (v.answer == Answer::DoubleAnswer && collect_call_opt[c] == 1) {
        incoming_flag[c] = IF_B_ANSWER_1;
        r2_timer[c] = answer_time[c];
        tx_dgt[c] = 0;
    }
}

void release(const FamilyBCmd& v) {
    const uint8_t c = cur_ckt;
    const uint8_t s = cur_trk_state;
    if (s == TRK_IDLE) {
        nSendPort_SUDEX_Msg(c, RELEASE_COMP_EVT, 0, nullptr);
    } else if (in(kCallStates, s)) {
        trk_timer[c] = 0;
        tx_dgt[c] = 0;
        // A release during the double answer ends it and clears the call as
        // any answered incoming call.
        if (incoming_flag[c] == IF_B_ANSWER_1 || incoming_flag[c] == IF_B_ANSWER_2) {
            incoming_flag[c] = IF_B_INCOMING;
            r2_timer[c] = 0;
        }
        const uint8_t f = incoming_flag[c];
        const uint8_t variety = px_variety.load();
        if (f == IF_OG_SEIZED || f == IF_B_OUTGOING) {
            CAS_tx(c, !v.og_by_variety || (variety & 0x04) ? ABCD_IDLE : ABCD_BLOCK);
            trk_state[c] = TRK_TX_RLS;
        } else if (f == IF_B_INCOMING) {
            const bool clear_back = variety & 0x02;
            CAS_tx(c, clear_back ? ABCD_BLOCK : ABCD_SEIZE);
            if (v.release_traces)
                trace_cmd_evt("%s", clear_back ? r2txt::kBClearBack : r2txt::kBForcedRelease);
            trk_state[c] = TRK_TX_RLS;
        }
    } else if (in(v.clear_forward, s)) {
        CAS_tx(c, ABCD_IDLE);
        trk_state[c] = TRK_TX_RLS;
    } else if (s == TRK_RLS_CNTL) {
        CAS_tx(c, ABCD_IDLE);
    } else if (in(v.guard, s)) {
        CAS_tx(c, ABCD_IDLE);
        trk_state[c] = TRK_RLS_CNTL;
        trk_timer[c] = rls_timer_preset[c];
    }
}

void ready_signal(const FamilyBCmd& v, uint8_t c, uint8_t state) {
    trace_cmd_evt(v.ready_trace, c, state, c, trunk_type[c]);
    if (state == TRK_RING_ACT && ready_sig_timer == 255) {
        CAS_tx(c, ABCD_BLOCK);
        trk_state[c] = TRK_READY;
    }
    const uint16_t line = TDM_LineCh(c);
    const uint8_t rx = rx_nibble(digits_type[c]);
    if (rx == 2) {
        r2_dsp_ch[c] = c;
        if (v.r2_start_ticked)
            trace_r2(v.r2_start_trace, static_cast<int>(sys_tick.load()), c, r2_dsp_ch[c], r2_state[c]);
        else
            trace_r2(v.r2_start_trace, c, r2_dsp_ch[c], r2_state[c]);
        SVC_R2_TX(c, 1, 0, 0);
        connect(TDM_R2RxCh(c), line);
        connect(line, TDM_R2TxCh(c));
        silence(TDM_MpCh(mp_slot[c].load()));
        did_dgt_remain[c] = did_dgt_count;
        if (target_system.load() == 1) {
            r2_timer[c] = r2_in_timeout;
            r2_state[c] = 1;
            r2rx_group[c] = 1;
        }
    } else if (rx != 0) {
        trace_cmd_evt(r2txt::kSmDigitsType, c, digits_type[c]);
    } else {
        connect(TDM_DtmfCh(c), line);
        ACT2DSP_DtmfDetect(c, DTMF_ACT_START, 0, 0);
        if (v.dtmf_loads_did) did_dgt_remain[c] = did_dgt_count;
    }
}

}  // namespace

void brazil_seize_process(uint8_t c) {
    seize(c);
}
void chile_seize_process(uint8_t c) {
    seize(c);
}
void argen_seize_process(uint8_t c) {
    seize(c);
}

void brazil_answer_cmd_process() {
    answer(kBrazil);
}
void chile_answer_cmd_process() {
    answer(kChile);
}
void argen_answer_cmd_process() {
    answer(kArgen);
}

void brazil_release_process() {
    release(kBrazil);
}
void chile_release_process() {
    release(kChile);
}
void argen_release_process() {
    release(kArgen);
}

void brazil_ready_sig_cmd_process(uint8_t c, uint8_t state) {
    ready_signal(kBrazil, c, state);
}
void chile_ready_sig_cmd_process(uint8_t c, uint8_t state) {
    ready_signal(kChile, c, state);
}
void argen_ready_sig_cmd_process(uint8_t c, uint8_t state) {
    ready_signal(kArgen, c, state);
}
