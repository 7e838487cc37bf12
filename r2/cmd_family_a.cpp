// The seize, answer, release and ready-signal processes of family A (Korea,
// Thailand, Mexico, default), one engine on the variant rows of
// r2/family_a.h, and the flash process every variant shares. They run on the
// main thread under trunk_lock, on the circuit the command processors chose.
#include "mfcr2/mfcr2.h"
#include "mplink/mplink.h"
#include "r2/cas.h"
#include "r2/commands.h"
#include "r2/family_a.h"
#include "r2/texts.h"
#include "runtime/board.h"
#include "runtime/dtmf.h"
#include "runtime/tdm.h"
#include "runtime/trace.h"

namespace fam_a {
namespace {

constexpr uint32_t kSeizeWaitScans = 24;
constexpr uint32_t kAliasAnswerScans = 30;
constexpr uint32_t kForcedSeizeScans = 24;

int tick() {
    return static_cast<int>(sys_tick.load());
}

void send(uint8_t c, uint8_t evt) {
    nSendPort_SUDEX_Msg(c, evt, 0, nullptr);
}

// One direction only: dest hears src. A two-way path takes two calls with the ends swapped.
void connect(uint16_t dest, uint16_t src) {
    TDM_Connect(dest, src, tdm_gain_idx, TDM_SILENCE, 0);
}
void silence(uint16_t dest) {
    TDM_Connect(dest, TDM_SILENCE, 0, TDM_SILENCE, 0);
}

// ---------------------------------------------------------------- seize

void seize(const Row& v, uint8_t c) {
    CAS_tx(c, ABCD_SEIZE);
    enter(v, c, TRK_WAIT_RDY, r2txt::kThaiSeizeWho);
    incoming_flag[c] = IF_OG_SEIZED;
    trk_timer[c] = kSeizeWaitScans;
    // Relay mode: the R2 receiver is armed now; the larger host's outgoing
    // register starts the DSP itself.
    if (target_system.load() == 0) SVC_R2_TX(c, 1, 0, 0);
}

// ---------------------------------------------------------------- answer

void answer(const Row& v) {
    const uint8_t c = cur_ckt;
    const uint8_t s = cur_trk_state;
    // In any other state the command is dropped: no acknowledgement, no line signal.
    if (s != TRK_RX_BREAK && s != TRK_RX_MAKE && s != TRK_READY) return;
    if (px_sig_pending[c]) {
        // The exchange shows a signal out of turn: READY answers once it is normal.
        answer_pending[c] = 1;
        trk_timer[c] = 0;
        return;
    }
    send(c, CMD_ACK_EVT);
    CAS_tx(c, ABCD_ANSWER);
    enter(v, c, TRK_TALK, r2txt::kThaiAnswerWho);
    incoming_flag[c] = IF_IC_ANSWERED;
    // Read once, so both directions use the same slot even if mp_slot changes in between.
    const uint16_t mp = TDM_MpCh(mp_slot[c].load());
    connect(mp, TDM_LineCh(c));
    connect(TDM_LineCh(c), mp);
    // The register signalling is over: the R2 receiver must no longer hear the line, which
    // r2_receiver_start had connected to it.
    silence(TDM_R2RxCh(c));
}

// ---------------------------------------------------------------- release

constexpr uint32_t kCallStates = 1u << TRK_RING_ACT | 1u << TRK_TALK | 1u << TRK_PULSE_BRK |
                                 1u << TRK_PULSE_MKE | 1u << TRK_PULSE_IDP | 1u << TRK_PAUSE |
                                 1u << TRK_RX_BREAK | 1u << TRK_RX_MAKE | 1u << TRK_WAIT_RDY;

void release_call(const Row& v, uint8_t c) {
    const char* w = r2txt::kThaiReleaseWho;
    // Zeroed before the branches: those that set no timer of their own leave it at 0, and a held
    // release does not keep an old timer or digit count.
    trk_timer[c] = 0;
    tx_dgt[c] = 0;
    if (px_sig_pending[c]) {
        // Carried out by TALK at the exchange's next line signal.
        release_pending[c] = 1;
        return;
    }
    const bool larger = target_system.load() == 1;
    switch (incoming_flag[c]) {
        case IF_OG_SEIZED:
        case IF_OG_ANSWERED:
        case IF_OG_CLEARED:
            CAS_tx(c, ABCD_IDLE);
            enter(v, c, TRK_EOC, w);
            // A cleared outgoing call goes on as an answered one, so only two outgoing flags
            // remain in TRK_EOC.
            if (incoming_flag[c] == IF_OG_CLEARED) incoming_flag[c] = IF_OG_ANSWERED;
            trk_timer[c] = v.release_og_timer;
            return;
        case IF_IC_DIALLING:
            // All three must hold: the variant's row, the larger host and a TDX1B exchange.
            // Otherwise the idle code is set at once and the timer stays 0.
            if (v.release_tdx1b && larger && tdx1b()) {
                // The forced release toward a TDX1B exchange: 1, then 13, then 9.
                CAS_tx(c, ABCD_SEIZE);
                if (v.release_dial_traces) trace_cmd_evt(r2txt::kDialReleaseI, tick(), c);
                enter(v, c, TRK_EOC, w);
                incoming_flag[c] = IF_TDX1B_RELEASE;
                trk_timer[c] = kForcedSeizeScans;
                return;
            }
            CAS_tx(c, ABCD_IDLE);
            if (v.release_dial_traces && larger) trace_cmd_evt(r2txt::kDialReleaseII, tick(), c);
            enter(v, c, TRK_EOC, w);
            return;
        case IF_IC_ANSWERED:
            CAS_tx(c, ABCD_BLOCK);
            enter(v, c, TRK_EOC, w);
            if (v.release_ic_guard) {
                trk_timer[c] = rls_timer_preset[c];
                trace_cmd_evt(r2txt::kReleaseTimer, static_cast<int>(trk_timer[c]));
            }
            return;
        case IF_IC_LONG_BREAK:
            // No CAS_tx on this path: the code last set stays, and the circuit waits in
            // TRK_RLS_CNTL with the row's guard time.
            enter(v, c, TRK_RLS_CNTL, w);
            incoming_flag[c] = IF_IC_ANSWERED;
            trk_timer[c] = release_guard(v.guard_release, c);
            return;
        // For any other flag only the timer and the digit count have been reset; state and line
        // code stay.
        default:
            return;
    }
}

void release(const Row& v) {
    const uint8_t c = cur_ckt;
    // States from 32 up are sorted out before the shift, which would be undefined for them;
    // kCallStates holds one bit per state.
    const uint8_t s = cur_trk_state;
    if (s == TRK_IDLE || s == TRK_FAULT) {
        // Nothing to release, so completion is reported at once; in the call states release_call
        // sends no event itself.
        send(c, RELEASE_COMP_EVT);
    } else if (s < 32 && (kCallStates >> s & 1)) {
        release_call(v, c);
    } else if (s == TRK_READY) {
        // Released before the answer: answer, then clear back (ALIAS_ANS).
        tx_dgt[c] = 0;
        send(c, RELEASE_EVT);
        // Both pending marks go, or an answer held back by answer() could still be carried out
        // after this release.
        px_sig_pending[c] = answer_pending[c] = 0;
        enter(v, c, TRK_ALIAS_ANS, r2txt::kThaiReleaseWho);
        incoming_flag[c] = IF_IC_ANSWERED;
        CAS_tx(c, ABCD_ANSWER);
        trk_timer[c] = kAliasAnswerScans;
    } else if (s == TRK_BLOCK && incoming_flag[c] == IF_MP_BLOCK) {
        // With the row flag and the larger host the circuit goes idle before the completion is
        // reported; in the other cases that step is left out and the completion is still sent.
        if (v.release_block_idle && target_system.load() == 1) go_to_idle_process(c);
        send(c, RELEASE_COMP_EVT);
    }
}

// ---------------------------------------------------------------- ready signal

const char* digits_label(uint8_t d) {
    if (d == 0x00) return r2txt::kDigitsAllDtmf;
    if (d == 0x22) return r2txt::kDigitsAllR2;
    return r2txt::kDigitsRxR2TxDtmf;
}

void r2_receiver_start(const Row& v, uint8_t c) {
    // DSP channel and circuit are the same number; set before the traces, which print it. They
    // still show the old r2_state, as it is changed only at the end.
    r2_dsp_ch[c] = c;
    switch (v.ready_r2_start) {
        case R2StartTrace::TwoLines:
            trace_r2("%s", r2txt::kR2StartKorea1);
            trace_r2(r2txt::kR2StartKorea2, c, r2_dsp_ch[c], r2_state[c]);
            break;
        case R2StartTrace::Stamped:
            trace_r2(r2txt::kR2StartThai1, tick(), c);
            trace_r2(r2txt::kR2StartThai2, r2_dsp_ch[c], r2_state[c]);
            break;
        case R2StartTrace::OneLine:
            trace_r2(r2txt::kR2StartOneLine, c, r2_dsp_ch[c], r2_state[c]);
            break;
    }
    SVC_R2_TX(c, 1, 0, 0);
    // The exchange hears the R2 sender, the MP nothing until the register ends.
    connect(TDM_R2RxCh(c), TDM_LineCh(c));
    connect(TDM_LineCh(c), TDM_R2TxCh(c));
    silence(TDM_MpCh(mp_slot[c].load()));
    did_dgt_remain[c] = did_dgt_count;
    // Only for the larger host is the register set up here, at state 1 and group 1 with the
    // timeout loaded; relay mode leaves these three as they were.
    if (target_system.load() == 1) {
        r2_timer[c] = r2_in_timeout;
        r2_state[c] = 1;
        r2rx_group[c] = 1;
    }
}

void ready(const Row& v, uint8_t c, uint8_t state) {
    trace_cmd_evt(v.ready_entry, c, state, c, trunk_type[c]);
    // Decides on the state passed in, while prv_trk below takes trk_state[c]. With another state,
    // or ready_sig_timer not 255, this block is skipped, yet the receiver start further down still
    // runs.
    if ((state == TRK_RING_ACT || state == TRK_RX_BREAK || state == TRK_RX_MAKE) && ready_sig_timer == 255) {
        trk_timer[c] = 0;
        CAS_tx(c, ABCD_BLOCK);
        // Saved before enter() moves the circuit to TRK_READY.
        prv_trk[c] = trk_state[c];
        enter(v, c, TRK_READY, r2txt::kThaiReadyWho);
        incoming_flag[c] = IF_IC_DIALLING;
    }
    if (trunk_type[c] != TRUNK_TYPE_R2) return;
    const uint8_t d = digits_type[c];
    // 2 starts the R2 receiver, 0 the DTMF detector, and any other value is only traced.
    if (rx_nibble(d) == 2) {
        r2_receiver_start(v, c);
    } else if (rx_nibble(d) != 0) {
        if (v.ready_digits_label)
            trace_r2(r2txt::kReadyDigitsThai, c, d, digits_label(d));
        else if (v.ready_digits_r2)
            trace_r2(r2txt::kSmDigitsType, c, d);
        else
            trace_cmd_evt(r2txt::kSmDigitsType, c, d);
    } else {
        // The line is connected first, so the detector has its input when it starts.
        connect(TDM_DtmfCh(c), TDM_LineCh(c));
        ACT2DSP_DtmfDetect(c, DTMF_ACT_START, 0, 0);
    }
}

}  // namespace
}  // namespace fam_a

using fam_a::row;

// The wrappers from here on differ only in the row they pass, so a change to the engine reaches
// all four variants.
void korea_seize_process(uint8_t c) {
    fam_a::seize(row(R2Variant::Korea), c);
}
void thai_seize_process(uint8_t c) {
    fam_a::seize(row(R2Variant::Thailand), c);
}
void mexico_seize_process(uint8_t c) {
    fam_a::seize(row(R2Variant::Mexico), c);
}
void seize_process(uint8_t c) {
    fam_a::seize(row(R2Variant::Default), c);
}

// These take no circuit: cur_ckt and cur_trk_state must already name it and its state.
void korea_answer_cmd_process() {
    fam_a::answer(row(R2Variant::Korea));
}
void thai_answer_cmd_process() {
    fam_a::answer(row(R2Variant::Thailand));
}
void mexico_answer_cmd_process() {
    fam_a::answer(row(R2Variant::Mexico));
}
void answer_cmd_process() {
    fam_a::answer(row(R2Variant::Default));
}

void korea_release_process() {
    fam_a::release(row(R2Variant::Korea));
}
void thai_release_process() {
    fam_a::release(row(R2Variant::Thailand));
}
void mexico_release_process() {
    fam_a::release(row(R2Variant::Mexico));
}
void release_process() {
    fam_a::release(row(R2Variant::Default));
}

void korea_ready_sig_cmd_process(uint8_t c, uint8_t state) {
    fam_a::ready(row(R2Variant::Korea), c, state);
}
void thai_ready_sig_cmd_process(uint8_t c, uint8_t state) {
    fam_a::ready(row(R2Variant::Thailand), c, state);
}
void mexico_ready_sig_cmd_process(uint8_t c, uint8_t state) {
    fam_a::ready(row(R2Variant::Mexico), c, state);
}
void ready_sig_cmd_process(uint8_t c, uint8_t state) {
    fam_a::ready(row(R2Variant::Default), c, state);
}

// One flash process for every variant: the country's FLASH handler returns
// the circuit to prv_trk on its next scan and reports FLASH_EVT.
void flash_cmd_process(uint8_t c) {
    // Saved before the overwrite, or the way back from TRK_FLASH would be lost.
    prv_trk[c] = trk_state[c];
    trk_state[c] = TRK_FLASH;
}
