// The LAPD state machine: one row per live state (4..8), one column per
// event, a handler or nothing (the event is ignored in that state). Beside
// the table, as data, the events each state accepts and the states each may
// go to (the unit tests hold the first to the table and both to what the
// handlers do).
#include <cstring>

#include "pri/lapd/lapd_internal.h"
#include "pri/lapd/lapd_texts.h"
#include "pri/queues.h"
#include "pri/timer.h"
#include "runtime/board.h"
#include "runtime/trace.h"

// Frames, layer-3 requests, timer expiries and the loss of layer 1 each become an event, and the
// current state and that event pick one handler from kLapdTable. The entry functions pack the
// line, record and frame descriptor into a LapdCtx and pass it to LAPD_Dispatch. Handlers send
// frames and primitives, start or stop the shared timer, and change the state, sequence variables
// and retry count kept here as globals. Record or descriptor is null for events that have none, so
// a handler may use only what its table column supplies.
std::atomic<uint8_t> G_lapd_state{LAPD_TEI_ASS};
uint8_t G_lapd_vs = 0;
uint8_t G_lapd_va = 0;
uint8_t G_lapd_vr = 0;
// Retries made since the current exchange began, compared with G_lapd_n200 at each T200 expiry.
uint8_t G_lapd_rc = 0;
std::atomic<uint8_t> G_lapd_n200{lapd_n200_default};
uint8_t G_lapd_k = 7;
uint8_t G_lapd_tei = 0;
uint8_t G_lapd_peer_busy = 0;
uint8_t G_lapd_reject = 0;
// Set when layer 3 asked for the link; ua_s5 then answers with DL_EST_CONF instead of treating the
// setup as LAPD's own.
uint8_t G_lapd_l3_init = 0;
std::atomic<uint8_t> G_lapd_n200_fail{0};
std::atomic<uint8_t> G_auto_sabme{0};

// Indexed by state number, which is not the number in the text: STATE_1 is at 0 and LAPD_TEI_ASS
// at 4.
const char* const LapdStateName[LAPD_STATE_COUNT] = {
    "STATE_1",        "STATE_2",       "STATE_3",       "LAPD_EST_WAIT_TEI",
    "LAPD_TEI_ASS",   "LAPD_WAIT_EST", "LAPD_WAIT_REL", "LAPD_MULT_FRAME_EST",
    "LAPD_TIMER_REC",
};
// The order must follow the event numbers: the frame types fill 0 to 11 and the requests, timers
// and PH_DI follow from 12 to 18, as in the table's columns.
const char* const LapdEventName[LEV_COUNT] = {
    "I_f",         "RR_f",         "RNR_f",  "REJ_f", "SABME_f", "DM_f",       "UI_f",
    "DISC_f",      "UA_f",         "FRMR_f", "XID_f", "NIF_f",   "DL_EST_REQ", "DL_REL_REQ",
    "DL_DATA_REQ", "DL_UDATA_REQ", "T200",   "T203",  "PH_DI",
};

// ---------------------------------------------------------------- shared procedures

int lapd_stamp() {
    return static_cast<int>(sys_tick.load());
}

// Does not check the move against kLapdTargets; a new transition in a handler has to be entered
// there as well.
void LAPD_NewState(uint8_t state) {
    const uint8_t old = G_lapd_state.load();
    G_lapd_state = state;
    trace_l2(lapdtxt::kStateChange, lapd_stamp(), LAPD_StateTag(old), LAPD_StateTag(state));
}

void lapd_send(uint8_t type, uint8_t response, uint8_t pf, const PrimMsg* msg) {
    LAPD_SendFrame(0, LAPD_SAPI_CC, type, response, pf, msg);
}

void LAPD_ClearExceptions() {
    G_lapd_peer_busy = 0;
    G_lapd_reject = 0;
}

// Sends SABME with P = 1 and waits in LAPD_WAIT_EST for a UA with F = 1. The retry count starts at
// 0 because t200_s5 counts the repeats from there.
void LAPD_EstablishDataLink(uint8_t, uint8_t l3_initiated) {
    G_lapd_l3_init = l3_initiated;
    LAPD_ClearExceptions();
    G_lapd_rc = 0;
    lapd_send(LAPD_SABME, 0, 1);
    LAPD_StartTimer(LAPD_TIMER_OWNER, TID_T200);
    // T200 has already taken over the shared slot, so this stop finds no T203 and leaves T200
    // running.
    LAPD_StopTimer(LAPD_TIMER_OWNER, TID_T203);
    LAPD_NewState(LAPD_WAIT_EST);
}

// Asks the peer for its status by an RR command with P = 1. The retry count is left to the
// callers, which set it differently.
void LAPD_TransmitEnquiry(uint8_t) {
    lapd_send(LAPD_RR, 0, 1);
    LAPD_StartTimer(LAPD_TIMER_OWNER, TID_T200);
}

void LAPD_EnquiryResponse(uint8_t) {
    lapd_send(LAPD_RR, 1, 1);
}

void LAPD_NrErrorRecovery(uint8_t line) {
    LAPD_MdlError('J');
    LAPD_EstablishDataLink(line, 0);
}

namespace {

void stop_t200() {
    LAPD_StopTimer(LAPD_TIMER_OWNER, TID_T200);
}
void stop_t203() {
    LAPD_StopTimer(LAPD_TIMER_OWNER, TID_T203);
}
void start_t203() {
    LAPD_StartTimer(LAPD_TIMER_OWNER, TID_T203);
}
void reset_sequence() {
    G_lapd_vs = G_lapd_va = G_lapd_vr = 0;
}
// Reads the descriptor, so it is only for frame events; in the others c.desc is null.
uint8_t pf_of(const LapdCtx& c) {
    return c.desc->pf;
}

// ---------------------------------------------------------------- SABME

void sabme_s4(LapdCtx& c) {
    lapd_send(LAPD_UA, 1, pf_of(c));
    LAPD_ClearExceptions();
    reset_sequence();
    LAPD_SendPrimToL3(DL_EST_IND, 0);
    start_t203();
    LAPD_NewState(LAPD_MULT_FRAME_EST);
}
// Both ends have sent SABME. The peer's is acknowledged, but the state waits for the UA to our
// own, which ua_s5 handles.
void sabme_s5(LapdCtx& c) {
    lapd_send(LAPD_UA, 1, pf_of(c));
}
void sabme_s6(LapdCtx& c) {
    lapd_send(LAPD_DM, 1, pf_of(c));
}
void sabme_est(LapdCtx& c) {  // 7, 8
    // This test has to come before reset_sequence, which makes the two equal. With VS 5 and VA 3,
    // two frames are unacknowledged, so the ring is emptied and layer 3 is told; with both at 5
    // the link restarts without an indication.
    if (G_lapd_vs != G_lapd_va) {
        LAPD_RingDiscard();
        LAPD_SendPrimToL3(DL_EST_IND, 0);
    }
    lapd_send(LAPD_UA, 1, pf_of(c));
    LAPD_ClearExceptions();
    LAPD_TraceFrameDesc(*c.desc);
    trace_l2(lapdtxt::kSeqI, lapd_stamp(), c.line, G_lapd_vs, G_lapd_va, c.desc->nr);
    LAPD_MdlError('F');
    stop_t200();
    start_t203();
    reset_sequence();
    LAPD_NewState(LAPD_MULT_FRAME_EST);
}

// ---------------------------------------------------------------- DM

void dm_s4(LapdCtx& c) {
    // A DM with F = 0 invites this side to set up the link; one with F = 1 answers nothing sent
    // from this state and is ignored.
    if (!pf_of(c)) LAPD_EstablishDataLink(c.line, 0);
}
void dm_s5(LapdCtx& c) {
    // Only F = 1 answers the SABME, which was sent with P = 1; another DM leaves the setup and
    // T200 going.
    if (!pf_of(c)) return;
    LAPD_RingDiscard();
    LAPD_SendPrimToL3(DL_REL_IND, 0);
    stop_t200();
    LAPD_NewState(LAPD_TEI_ASS);
}
void dm_s6(LapdCtx& c) {
    if (!pf_of(c)) return;
    LAPD_SendPrimToL3(DL_REL_CONF, 0);
    stop_t200();
    LAPD_NewState(LAPD_TEI_ASS);
}
void dm_s7(LapdCtx& c) {
    // F = 1 is reported and the link stays up, while F = 0 means the peer has left multiple-frame
    // operation and the link is set up anew.
    if (pf_of(c)) {
        LAPD_MdlError('B');
        return;
    }
    LAPD_MdlError('E');
    LAPD_EstablishDataLink(c.line, 0);
}
void dm_s8(LapdCtx& c) {
    LAPD_MdlError(pf_of(c) ? 'B' : 'E');
    LAPD_EstablishDataLink(c.line, 0);
}

// ---------------------------------------------------------------- UA

void ua_unexpected(LapdCtx& c) {  // 4, 7, 8
    LAPD_MdlError(pf_of(c) ? 'C' : 'D');
}
void ua_s5(LapdCtx& c) {
    if (!pf_of(c)) {
        LAPD_MdlError('D');
        return;
    }
    // Three outcomes: a setup asked for by layer 3 is confirmed; one started by LAPD with frames
    // outstanding drops them and is indicated; one with none outstanding resumes without a word to
    // layer 3.
    if (G_lapd_l3_init) {
        LAPD_SendPrimToL3(DL_EST_CONF, 0);
    } else if (G_lapd_vs != G_lapd_va) {
        LAPD_RingDiscard();
        LAPD_SendPrimToL3(DL_EST_IND, 0);
    }
    stop_t200();
    start_t203();
    reset_sequence();
    LAPD_NewState(LAPD_MULT_FRAME_EST);
}
void ua_s6(LapdCtx& c) {
    if (!pf_of(c)) {
        LAPD_MdlError('D');
        return;
    }
    LAPD_SendPrimToL3(DL_REL_CONF, 0);
    stop_t200();
    LAPD_NewState(LAPD_TEI_ASS);
}

// ---------------------------------------------------------------- DISC

void disc_dm(LapdCtx& c) {  // 4, 5
    lapd_send(LAPD_DM, 1, pf_of(c));
}
void disc_s6(LapdCtx& c) {
    lapd_send(LAPD_UA, 1, pf_of(c));
}
void disc_s8(LapdCtx& c) {
    LAPD_RingDiscard();
    lapd_send(LAPD_UA, 1, pf_of(c));
    LAPD_SendPrimToL3(DL_REL_IND, 0);
    stop_t200();
    LAPD_NewState(LAPD_TEI_ASS);
}
// In this state the slot may hold either timer, so T203 is stopped here and T200 in disc_s8.
void disc_s7(LapdCtx& c) {
    stop_t203();
    disc_s8(c);
}

// ---------------------------------------------------------------- FRMR, failed frames, UI

void frmr_any(LapdCtx& c) {
    LAPD_MdlError('K');
    LAPD_EstablishDataLink(c.line, 0);
}
// The error letter comes from the descriptor. Without an established link there is nothing to
// recover, so the state stays; nif_est sets the link up again.
void nif_report(LapdCtx& c) {  // 4, 5, 6
    LAPD_MdlError(static_cast<char>(c.desc->error));
    trace_l2(lapdtxt::kCurrent, lapd_stamp(), LAPD_StateTag(G_lapd_state.load()));
}
void nif_est(LapdCtx& c) {  // 7, 8
    LAPD_MdlError(static_cast<char>(c.desc->error));
    LAPD_EstablishDataLink(c.line, 0);
}
void ui_any(LapdCtx& c) {
    if (c.desc->sapi == LAPD_SAPI_ME) return;
    trace_l2(lapdtxt::kUdataInd, lapd_stamp(), c.line);
    PrimMsg& r = *c.rec;
    r.length = static_cast<uint16_t>(r.length - 3);  // a UI frame has at least its 3 header octets
    // Source and destination overlap in the same record, hence memmove. A 10-octet frame leaves 7
    // octets, moved down to the start of data.
    std::memmove(r.data, r.data + 3, r.length);
    r.primitive = DL_UDATA_IND;
    r.chan = 0;
    r.extra = 0;
    COM_AddQ(&G_l2_to_l3_queue, &r, r.length);
}

// ---------------------------------------------------------------- layer-3 requests

void est_req(LapdCtx& c) {  // 4, 7, 8
    LAPD_RingDiscard();
    LAPD_EstablishDataLink(c.line, 1);
}
// The SABME is already out, so the request only changes how ua_s5 will answer: with DL_EST_CONF.
void est_req_s5(LapdCtx&) {
    G_lapd_l3_init = 1;
}
// No link exists in this state, so the release is confirmed at once without a DISC.
void rel_req_s4(LapdCtx&) {
    LAPD_SendPrimToL3(DL_REL_CONF, 0);
}
void rel_req_s8(LapdCtx&) {
    // The count is cleared because t200_s6 uses it for the repeats of this DISC.
    G_lapd_rc = 0;
    LAPD_RingDiscard();
    lapd_send(LAPD_DISC, 0, 1);
    LAPD_StartTimer(LAPD_TIMER_OWNER, TID_T200);
    LAPD_NewState(LAPD_WAIT_REL);
}
void rel_req_s7(LapdCtx& c) {
    stop_t203();
    rel_req_s8(c);
}
// UI frames carry no sequence number and need no link, so every live state uses this handler.
void udata_req(LapdCtx& c) {
    LAPD_SendFrame(0, LAPD_SAPI_ME, LAPD_UI, 0, 0, c.rec);
}

// ---------------------------------------------------------------- timers

void t200_s5(LapdCtx& c) {
    // With a limit of 3, the first SABME is followed by three repeats, and the fourth expiry gives
    // up.
    if (G_lapd_rc < G_lapd_n200.load()) {
        ++G_lapd_rc;
        lapd_send(LAPD_SABME, 0, 1);
        LAPD_StartTimer(LAPD_TIMER_OWNER, TID_T200);
        return;
    }
    LAPD_MdlError('G');
    LAPD_RingDiscard();
    // Set before the indication is queued: layer 3 reads it when DL_REL_IND arrives.
    G_lapd_n200_fail = 1;
    LAPD_SendPrimToL3(DL_REL_IND, 0);
    LAPD_NewState(LAPD_TEI_ASS);
    (void)c;
}
void t200_s6(LapdCtx&) {
    if (G_lapd_rc < G_lapd_n200.load()) {
        ++G_lapd_rc;
        lapd_send(LAPD_DISC, 0, 1);
        LAPD_StartTimer(LAPD_TIMER_OWNER, TID_T200);
        return;
    }
    LAPD_MdlError('H');
    // Layer 3 is waiting for its release, so giving up on the DISC still ends in a confirmation
    // and not an indication.
    LAPD_SendPrimToL3(DL_REL_CONF, 0);
    LAPD_NewState(LAPD_TEI_ASS);
}
void t200_s7(LapdCtx& c) {
    G_lapd_rc = 0;
    LAPD_TransmitEnquiry(c.line);
    // The enquiry just sent counts as the first, so with a limit of 3 t200_s8 sends two more
    // before it sets the link up again.
    G_lapd_rc = 1;
    LAPD_NewState(LAPD_TIMER_REC);
}
void t200_s8(LapdCtx& c) {
    if (G_lapd_rc < G_lapd_n200.load()) {
        LAPD_TransmitEnquiry(c.line);
        ++G_lapd_rc;
        return;
    }
    LAPD_MdlError('I');
    LAPD_EstablishDataLink(c.line, 0);
}
void t203_s7(LapdCtx& c) {
    LAPD_TransmitEnquiry(c.line);
    // Here the first enquiry is not counted, unlike in t200_s7: with a limit of 3, three more
    // follow it.
    G_lapd_rc = 0;
    const uint8_t old = G_lapd_state.load();
    // Set directly and not through LAPD_NewState, because this change has a trace text of its own.
    G_lapd_state = LAPD_TIMER_REC;
    trace_l2(lapdtxt::kT203Change, lapd_stamp(), LAPD_StateTag(old), LAPD_StateTag(LAPD_TIMER_REC));
}

// ---------------------------------------------------------------- loss of layer 1

void phdi_s4(LapdCtx&) {
    LAPD_RingDiscard();
}
// Shared by the two states in which T203 is not in use, so only T200 has to be stopped.
void phdi_s5_s8(LapdCtx&) {
    LAPD_RingDiscard();
    LAPD_SendPrimToL3(DL_REL_IND, 0);
    stop_t200();
    LAPD_NewState(LAPD_TEI_ASS);
}
void phdi_s6(LapdCtx&) {
    LAPD_RingDiscard();
    // A release was already under way, and the loss of layer 1 completes it, so layer 3 gets the
    // confirmation it is waiting for.
    LAPD_SendPrimToL3(DL_REL_CONF, 0);
    stop_t200();
    LAPD_NewState(LAPD_TEI_ASS);
}
void phdi_s7(LapdCtx&) {
    LAPD_RingDiscard();
    LAPD_SendPrimToL3(DL_REL_IND, 0);
    stop_t200();
    stop_t203();
    LAPD_NewState(LAPD_TEI_ASS);
}

}  // namespace

// ---------------------------------------------------------------- the table

// clang-format off
constexpr LapdHandler kLapdTable[LAPD_LIVE_STATES][LEV_COUNT] = {
//            I          RR          RNR          REJ            SABME      DM     UI      DISC     UA             FRMR      XID      NIF         EST_REQ     REL_REQ     DATA_REQ          UDATA_REQ  T200     T203     PH_DI
/* 4 */ {nullptr,    nullptr,    nullptr,     nullptr,       sabme_s4,  dm_s4, ui_any, disc_dm, ua_unexpected, frmr_any, nullptr, nif_report, est_req,    rel_req_s4, nullptr,          udata_req, nullptr, nullptr, phdi_s4},
/* 5 */ {nullptr,    nullptr,    nullptr,     nullptr,       sabme_s5,  dm_s5, ui_any, disc_dm, ua_s5,         frmr_any, nullptr, nif_report, est_req_s5, nullptr,    lapd_data_req_s5, udata_req, t200_s5, nullptr, phdi_s5_s8},
/* 6 */ {nullptr,    nullptr,    nullptr,     nullptr,       sabme_s6,  dm_s6, ui_any, disc_s6, ua_s6,         frmr_any, nullptr, nif_report, nullptr,    nullptr,    nullptr,          udata_req, t200_s6, nullptr, phdi_s6},
/* 7 */ {lapd_i_s7,  lapd_rr_s7, lapd_rnr_s7, lapd_rej_s7,   sabme_est, dm_s7, ui_any, disc_s7, ua_unexpected, frmr_any, nullptr, nif_est,    est_req,    rel_req_s7, lapd_data_req,    udata_req, t200_s7, t203_s7, phdi_s7},
/* 8 */ {lapd_i_s8,  lapd_super_s8, lapd_super_s8, lapd_super_s8, sabme_est, dm_s8, ui_any, disc_s8, ua_unexpected, frmr_any, nullptr, nif_est, est_req,  rel_req_s8, lapd_data_req,    udata_req, t200_s8, nullptr, phdi_s5_s8},
};
// clang-format on
namespace {

// One bit for each event: the highest, PH_DI at 18, fits in 32 bits.
constexpr uint32_t ev(uint8_t e) {
    return uint32_t{1} << e;
}
constexpr uint32_t kFramesAll =
    ev(LAPD_SABME) | ev(LAPD_DM) | ev(LAPD_UI) | ev(LAPD_DISC) | ev(LAPD_UA) | ev(LAPD_FRMR) | ev(LAPD_NIF);
// The numbered and supervisory frames, accepted only in states 7 and 8, where the sequence
// variables are in use.
constexpr uint32_t kInfo = ev(LAPD_I) | ev(LAPD_RR) | ev(LAPD_RNR) | ev(LAPD_REJ);

}  // namespace

// The events each state acts on (XID is ignored everywhere; 0..3 are never entered).
constexpr uint32_t kLapdAccepts[LAPD_STATE_COUNT] = {
    0,
    0,
    0,
    0,
    /* 4 */ kFramesAll | ev(LEV_DL_EST_REQ) | ev(LEV_DL_REL_REQ) | ev(LEV_DL_UDATA_REQ) | ev(LEV_PH_DI),
    /* 5 */ kFramesAll | ev(LEV_DL_EST_REQ) | ev(LEV_DL_DATA_REQ) | ev(LEV_DL_UDATA_REQ) | ev(LEV_T200) |
        ev(LEV_PH_DI),
    /* 6 */ kFramesAll | ev(LEV_DL_UDATA_REQ) | ev(LEV_T200) | ev(LEV_PH_DI),
    /* 7 */ kFramesAll | kInfo | ev(LEV_DL_EST_REQ) | ev(LEV_DL_REL_REQ) | ev(LEV_DL_DATA_REQ) |
        ev(LEV_DL_UDATA_REQ) | ev(LEV_T200) | ev(LEV_T203) | ev(LEV_PH_DI),
    /* 8 */ kFramesAll | kInfo | ev(LEV_DL_EST_REQ) | ev(LEV_DL_REL_REQ) | ev(LEV_DL_DATA_REQ) |
        ev(LEV_DL_UDATA_REQ) | ev(LEV_T200) | ev(LEV_PH_DI),
};

namespace {
constexpr uint16_t st(uint8_t s) {
    return static_cast<uint16_t>(1u << s);
}
}  // namespace

// The states each state may go to, itself included where a handler names it.
constexpr uint16_t kLapdTargets[LAPD_STATE_COUNT] = {
    0,
    0,
    0,
    0,
    /* 4 */ st(LAPD_WAIT_EST) | st(LAPD_MULT_FRAME_EST),
    /* 5 */ st(LAPD_TEI_ASS) | st(LAPD_WAIT_EST) | st(LAPD_MULT_FRAME_EST),
    /* 6 */ st(LAPD_TEI_ASS) | st(LAPD_WAIT_EST),
    /* 7 */ st(LAPD_TEI_ASS) | st(LAPD_WAIT_EST) | st(LAPD_WAIT_REL) | st(LAPD_MULT_FRAME_EST) |
        st(LAPD_TIMER_REC),
    /* 8 */ st(LAPD_TEI_ASS) | st(LAPD_WAIT_EST) | st(LAPD_WAIT_REL) | st(LAPD_MULT_FRAME_EST),
};

void LAPD_Dispatch(uint8_t event, LapdCtx& c) {
    const uint8_t s = G_lapd_state.load();
    // The bounds come before the lookup because the row is the state less LAPD_FIRST_LIVE_STATE:
    // state 4 reads row 0 and state 8 row 4. A null entry means the event has no effect.
    if (s < LAPD_FIRST_LIVE_STATE || s >= LAPD_STATE_COUNT || event >= LEV_COUNT) return;
    if (LapdHandler h = kLapdTable[s - LAPD_FIRST_LIVE_STATE][event]) h(c);
}

// ---------------------------------------------------------------- entries

void LAPD_FrameEvent(uint8_t line, PrimMsg* rec, const LapdFrameDesc& desc) {
    // A type out of range is handled as NIF, which keeps the index inside kEvt. Frame types double
    // as event numbers, so the result goes straight to the dispatcher.
    const uint8_t type = desc.type < LAPD_FRAME_TYPES ? desc.type : uint8_t{LAPD_NIF};
    trace_l2(lapdtxt::kEvt[type], lapd_stamp());
    LapdCtx c{line, rec, &desc};
    LAPD_Dispatch(type, c);
}

void LAPD_L3PrimEvent(uint8_t line, PrimMsg* rec) {
    // No frame is involved, so desc is null and request handlers must not read it.
    LapdCtx c{line, rec, nullptr};
    switch (rec->primitive) {
        case DL_EST_REQ:
            trace_l2(lapdtxt::kDlEstReq, lapd_stamp());
            LAPD_Dispatch(LEV_DL_EST_REQ, c);
            break;
        case DL_REL_REQ:
            trace_l2(lapdtxt::kDlRelReq, lapd_stamp());
            LAPD_Dispatch(LEV_DL_REL_REQ, c);
            break;
        case DL_DATA_REQ:
            // The driver takes frames below 256 octets: a longer I frame would
            // count as sent and be retransmitted for ever without reaching the peer.
            if (rec->length > LAPD_I_INFO_MAX) {
                trace_l2(lapdtxt::kDataReqTooLong, lapd_stamp(), rec->length);
                break;
            }
            LAPD_DlDataReq(line, rec);
            break;
        case DL_UDATA_REQ:
            trace_l2(lapdtxt::kDlUdataReq, lapd_stamp());
            LAPD_Dispatch(LEV_DL_UDATA_REQ, c);
            break;
        default:
            break;
    }
}

// The record is null as well as the descriptor; timer handlers may use only c.line and the
// globals.
void LAPD_T200Expiry(uint8_t line) {
    LapdCtx c{line, nullptr, nullptr};
    LAPD_Dispatch(LEV_T200, c);
}

void LAPD_T203Expiry(uint8_t line) {
    LapdCtx c{line, nullptr, nullptr};
    LAPD_Dispatch(LEV_T203, c);
}

void LAPD_PhDiEvent(uint8_t line) {
    LapdCtx c{line, nullptr, nullptr};
    LAPD_Dispatch(LEV_PH_DI, c);
}
