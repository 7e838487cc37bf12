// The call state machine of layer 3 in three tables: received messages by
// call state, call-control requests by call state, and the reactions of a
// channel to the data link coming and going by call state. One row per
// state, one handler per event; beside each table, per row, the events the
// state serves and the states its handlers may move the call to.
#include <algorithm>
#include <utility>

#include "pri/callctl/callctl.h"
#include "pri/q931/l3.h"
#include "pri/q931/l3_texts.h"
#include "runtime/board.h"
#include "runtime/trace.h"

namespace {

// Moves each call through its states: the type of an event selects a column, the state in the call
// record selects a row, and the handler in that cell sends messages, informs call control, runs
// timers and sets the next state. LAYER3_DataInd takes received messages, ServCc takes requests,
// and three small entries take data link events. They share the call record of the channel, while
// G_relcomp_pending remembers a RELEASE that call control has yet to answer. The row
// specifications repeat what the handler tables serve and are compared with them at compile time,
// so both have to be changed together.
int stamp() {
    return static_cast<int>(sys_tick.load());
}

// The states of the table rows, in row order.
constexpr std::array<uint8_t, L3_TABLE_STATES> kRowStates = {0,  1,  2,  3,  4,  6,  7,  8, 9,
                                                             10, 11, 12, 15, 17, 19, 22, 25};

// The timer a state runs, stopped when the peer moves the call on.
int state_timer(uint8_t state) {
    // T309 is not listed because it follows the data link and not a message from the peer;
    // rel_ind_active starts it and est_conf_active stops it.
    switch (state) {
        case L3_CALL_INITIATED:
            return TID_T303;
        case L3_OUTGOING_PROCEEDING:
            return TID_T322;
        case L3_CONNECT_REQUEST:
            return TID_T313;
        case L3_DISCONNECT_REQUEST:
            return TID_T305;
        case L3_RELEASE_REQUEST:
            return TID_T308;
        case L3_OVERLAP_RECEIVING:
            return TID_T302;
        default:
            return -1;
    }
}
void stop_state_timer(uint8_t ch, uint8_t state) {
    const int id = state_timer(state);
    // The test for -1 has to come before the cast, which would turn it into timer id 255.
    if (id >= 0) LAYER3_StopTimer(ch, L3_TIMER_OWNER, static_cast<uint8_t>(id));
}
void stop(uint8_t ch, uint8_t id) {
    LAYER3_StopTimer(ch, L3_TIMER_OWNER, id);
}
void start(uint8_t ch, uint8_t id) {
    LAYER3_StartTimer(ch, L3_TIMER_OWNER, id, 0);
}

// ================================================================ received messages

using RxFn = void (*)(uint8_t ch, CallRec& rec, PrimMsg& msg);

// Unlike rx_unexpected this sends nothing to the peer, yet rows_agree still counts the event as
// served.
void rx_ignore(uint8_t, CallRec&, PrimMsg&) {}
// Gives LAYER3_UnexpectedMsg the signature of a table cell. In the table rows it is used for
// states other than 0, so the peer gets a STATUS and the call stays where it is.
void rx_unexpected(uint8_t ch, CallRec& rec, PrimMsg&) {
    LAYER3_UnexpectedMsg(ch, rec);
}
// For messages that call control has to hear about but that change neither state nor timers. The
// indication is a template argument so that each instance fits a table cell.
template <uint8_t Ind>
void rx_indicate(uint8_t ch, CallRec&, PrimMsg& msg) {
    CALL_SendIndMsg(ch, Ind, msg);
}

// New incoming call (screening gave it this channel).
void LAYER3_L2SetupMsg(uint8_t ch, CallRec& rec, PrimMsg& msg) {
    // The direction has to be set before an answer goes out, because write_header derives the call
    // reference flag from it.
    rec.direction = L3_DIR_INCOMING;
    rec.state = L3_CALL_PRESENT;
    CALL_SendIndMsg(ch, CC_SETUP_IND, msg);
}

void rx_setup_ack(uint8_t ch, CallRec& rec, PrimMsg& msg) {
    // A missing or unknown channel identification comes back as 255, which matches no channel, so
    // it ends the attempt just as a different channel does.
    if (LAYER3_GetChanFromIe(ch, msg) == ch) {
        stop(ch, TID_T303);
        CALL_SendIndMsg(ch, CC_SETUPACK_IND, msg);
        rec.state = L3_OVERLAP_SENDING;
        return;
    }
    // The network gave the call another channel: the attempt ends here.
    CALL_SendInd(ch, CC_TMOUT_IND);
    LAYER3_ClearCall(ch);
}

void rx_proceeding_initiated(uint8_t ch, CallRec&, PrimMsg& msg) {
    // The network has answered, so T303 must not expire and repeat the SETUP. The state stays 1,
    // and the next message is looked up in that row again.
    stop(ch, TID_T303);
    CALL_SendIndMsg(ch, CC_PROC_IND, msg);
}

void rx_alerting_initiated(uint8_t ch, CallRec& rec, PrimMsg& msg) {
    // Kept apart from rx_alerting because, of the states that accept ALERTING, state 1 is the one
    // waiting on T303.
    stop(ch, TID_T303);
    CALL_SendIndMsg(ch, CC_ALERT_IND, msg);
    rec.state = L3_CALL_DELIVERED;
}

void rx_alerting(uint8_t ch, CallRec& rec, PrimMsg& msg) {
    CALL_SendIndMsg(ch, CC_ALERT_IND, msg);
    rec.state = L3_CALL_DELIVERED;
}

void LAYER3_L2ConnMsg(uint8_t ch, CallRec& rec, PrimMsg& msg) {
    // The table brings states 1 to 4 here, and T303 belongs to the first of them.
    if (rec.state == L3_CALL_INITIATED) stop(ch, TID_T303);
    CALL_SendIndMsg(ch, CC_CONN_IND, msg);
    rec.state = L3_ACTIVE;
    // For an outgoing call the channel is connected on the peer's CONNECT; for an incoming one
    // rx_connect_ack does it, once the peer has confirmed ours.
    LAYER3_ConnectBch(ch);
}

void rx_connect_ack(uint8_t ch, CallRec& rec, PrimMsg& msg) {
    // Ends the wait that req_connect began when it sent CONNECT.
    stop(ch, TID_T313);
    CALL_SendIndMsg(ch, CC_CONNACK_IND, msg);
    rec.state = L3_ACTIVE;
    LAYER3_ConnectBch(ch);
}

// Both sides clearing: the call stays in 11.
void rx_disconnect_clearing(uint8_t ch, CallRec&, PrimMsg& msg) {
    // The peer is clearing too, so its answer to our DISCONNECT need not be timed any longer. Row
    // 11 of the request table then lets call control continue with a release request.
    stop(ch, TID_T305);
    CALL_SendIndMsg(ch, CC_DISC_IND, msg);
}

void rx_disconnect(uint8_t ch, CallRec& rec, PrimMsg& msg) {
    // The timer is chosen by the state being left, so this comes before the assignment below.
    // Leaving 25 stops T302, leaving 8 stops T313, and leaving 10 stops nothing.
    stop_state_timer(ch, rec.state);
    CALL_SendIndMsg(ch, CC_DISC_IND, msg);
    rec.state = L3_DISCONNECT_INDICATION;
}

// RELEASE collision: the clearing is complete.
void rx_release_clearing(uint8_t ch, CallRec&, PrimMsg& msg) {
    // Our own RELEASE is already out and the peer's counts as its answer. No RELEASE COMPLETE is
    // sent, and call control hears the same indication as if one had been received.
    stop(ch, TID_T308);
    CALL_SendIndMsg(ch, CC_RELCOMP_IND, msg);
    LAYER3_ClearCall(ch);
}

// Left for call control to complete with its RELEASE COMPLETE.
void rx_release(uint8_t ch, CallRec& rec, PrimMsg& msg) {
    stop_state_timer(ch, rec.state);
    CALL_SendIndMsg(ch, CC_REL_IND, msg);
    // The state does not change here, so this flag is what lets the later CC_RELCOMP_REQ through
    // in req_release_complete_pending. Without it the request would be dropped and the peer's
    // RELEASE left unanswered.
    G_relcomp_pending[ch] = 1;
}

void rx_release_complete(uint8_t ch, CallRec& rec, PrimMsg& msg) {
    // Row 0 uses this handler as well; no timer belongs to that state, so the call does nothing
    // there.
    stop_state_timer(ch, rec.state);
    CALL_SendIndMsg(ch, CC_RELCOMP_IND, msg);
    LAYER3_ClearCall(ch);
}

// A DISCONNECT with an invalid IE was answered with RELEASE: the clearing
// goes on as one this side began, the MP told with the peer's cause (unless
// it already has the clearing).
void rx_disconnect_answered(uint8_t ch, CallRec& rec, PrimMsg& msg) {
    const uint8_t s = rec.state;
    // The handler is chosen by the answer and not by the row, so it cannot count on one particular
    // timer. Stopping all of them has to come before T308 starts, or T308 would be stopped with
    // them.
    LAYER3_StopAllTimers(ch, L3_TIMER_OWNER);
    start(ch, TID_T308);
    // In states 12 and 19 call control already knows of the clearing, and a second indication
    // would report it twice. This uses the state saved on entry.
    if (s != L3_DISCONNECT_INDICATION && s != L3_RELEASE_REQUEST) CALL_SendIndMsg(ch, CC_DISC_IND, msg);
    rec.state = L3_RELEASE_REQUEST;
}

// Overlap receiving: T302 runs again from each digit.
void rx_information_overlap(uint8_t ch, CallRec&, PrimMsg& msg) {
    CALL_SendIndMsg(ch, CC_INFO_IND, msg);
    // The stop comes first so that a single T302 runs, measuring the silence since the latest
    // digit and not since the first.
    stop(ch, TID_T302);
    start(ch, TID_T302);
}

void LAYER3_L2StatusEnqMsg(uint8_t ch, CallRec& rec, PrimMsg&) {
    // The answer reports the state as it is, and the enquiry itself changes neither state nor
    // timers.
    PrimMsg& out = LAYER3_ReqBuf();
    LAYER3_PutCause(out, CAUSE_STATUS_ENQUIRY);
    LAYER3_PutCallState(out, rec.state);
    LAYER3_SendMsg(ch, rec, out, MT_STATUS);
    trace_l3("%s", l3txt::kStatusEnq);
}

void LAYER3_L2StatusMsg(uint8_t ch, CallRec& rec, PrimMsg& msg) {
    // A call state IE without its octet counts as none.
    const int peer = LAYER3_IeOctet(msg, LAYER3_FindIe(msg, IE_CALL_STATE), 0);
    // Without a reported state there is nothing to compare, so the STATUS has no effect.
    if (peer < 0) return;
    // The state is in the low six bits; the two above them give the coding standard.
    const uint8_t r = static_cast<uint8_t>(peer & 0x3F);
    const uint8_t s = rec.state;
    trace_l3(l3txt::kMyState, stamp(), ch, s, r);
    // In state 3 a report of null is the one that matters. A peer state of 6 is passed over here,
    // whereas in state 4 it would end in a RELEASE.
    if (s == L3_OUTGOING_PROCEEDING) {
        if (r != L3_NULL) return;
        CALL_SendInd(ch, CC_STATUS_ERR_IND);
        stop(ch, TID_T322);
        LAYER3_ClearCall(ch);
        return;
    }
    // Our RELEASE is already out, so a mismatch must not send another one. A peer in null has
    // finished, which makes waiting for RELEASE COMPLETE pointless.
    if (s == L3_RELEASE_REQUEST) {
        if (r != L3_NULL) return;
        stop(ch, TID_T308);
        CALL_SendInd(ch, CC_STATUS_ERR_IND);
        LAYER3_ClearCall(ch);
        return;
    }
    // The peer no longer has the call, so nothing is sent and the call is cleared on this side
    // alone. Because this comes before the compatibility test, the 0 entries in kCompatible decide
    // nothing for this caller.
    if (r == L3_NULL) {
        CALL_SendInd(ch, CC_STATUS_ERR_IND);
        LAYER3_ClearCall(ch);
        return;
    }
    // Own state 10 with a peer in 8 passes, since row 10 lists 8: the peer may not have seen the
    // CONNECT ACKNOWLEDGE yet. A peer in 7 is not listed there and leads to the RELEASE below.
    if (r == s || LAYER3_CheckL3TransferableState(s, r)) return;
    PrimMsg& out = LAYER3_ReqBuf();
    // The diagnostic octet names the message type that the cause refers to.
    LAYER3_PutCauseDiag(out, CAUSE_NOT_COMPATIBLE, MT_STATUS);
    LAYER3_SendMsg(ch, rec, out, MT_RELEASE);
    // From here the call is cleared like one released by request: T308 guards the wait for RELEASE
    // COMPLETE, and state 19 accepts it.
    start(ch, TID_T308);
    CALL_SendInd(ch, CC_STATUS_ERR_IND);
    rec.state = L3_RELEASE_REQUEST;
}

// Short aliases keep the table columns narrow. A number at the end, as in disc11 or info25, names
// the state that needs a handler of its own. The compile-time check compares cells with unx, so an
// unexpected event has to be entered through this function and not through a copy of it.
constexpr RxFn ign = rx_ignore, unx = rx_unexpected;
constexpr RxFn setup = LAYER3_L2SetupMsg, sack = rx_setup_ack, proc1 = rx_proceeding_initiated,
               proc = rx_indicate<CC_PROC_IND>, alert1 = rx_alerting_initiated, alert = rx_alerting,
               prog = rx_indicate<CC_PROG_IND>, conn = LAYER3_L2ConnMsg, cack = rx_connect_ack,
               disc11 = rx_disconnect_clearing, disc = rx_disconnect, rel19 = rx_release_clearing,
               rel17 = rx_indicate<CC_REL_IND>, rel = rx_release, relc = rx_release_complete,
               info = rx_indicate<CC_INFO_IND>, info25 = rx_information_overlap,
               ntfy = rx_indicate<CC_NOTIFY_IND>, uinf = rx_indicate<CC_USERINFO_IND>,
               fac = rx_indicate<CC_FACILITY_IND>, senq = LAYER3_L2StatusEnqMsg, stat = LAYER3_L2StatusMsg;

// clang-format off
constexpr std::array<std::array<RxFn, RX_EVENTS>, L3_TABLE_STATES> kRxTable = {{
//     SETUP  S_ACK  PROC   ALERT   PROG  CONN  C_ACK  DISC    REL    REL_C  INFO    NOTIFY U_INF FAC  S_ENQ STATUS
/* 0*/{setup, ign,   ign,   ign,    ign,  ign,  ign,   ign,    ign,   relc,  ign,    ign,   ign,  ign, ign,  ign },
/* 1*/{ign,   sack,  proc1, alert1, unx,  conn, unx,   unx,    rel,   relc,  unx,    ntfy,  uinf, fac, senq, stat},
/* 2*/{ign,   unx,   proc,  alert,  prog, conn, unx,   disc,   rel,   relc,  info,   ntfy,  uinf, fac, senq, stat},
/* 3*/{ign,   unx,   unx,   alert,  prog, conn, unx,   disc,   rel,   relc,  info,   ntfy,  uinf, fac, senq, stat},
/* 4*/{ign,   unx,   unx,   unx,    prog, conn, unx,   disc,   rel,   relc,  info,   ntfy,  uinf, fac, senq, stat},
/* 6*/{ign,   unx,   unx,   unx,    unx,  unx,  unx,   disc,   rel,   relc,  unx,    ntfy,  uinf, fac, senq, stat},
/* 7*/{ign,   unx,   unx,   unx,    unx,  unx,  unx,   disc,   rel,   relc,  info,   ntfy,  uinf, fac, senq, stat},
/* 8*/{ign,   unx,   unx,   unx,    unx,  unx,  cack,  disc,   rel,   relc,  info,   ntfy,  uinf, fac, senq, stat},
/* 9*/{ign,   unx,   unx,   unx,    unx,  unx,  unx,   disc,   rel,   relc,  info,   ntfy,  uinf, fac, senq, stat},
/*10*/{ign,   unx,   unx,   unx,    unx,  unx,  unx,   disc,   rel,   relc,  info,   ntfy,  uinf, fac, senq, stat},
/*11*/{ign,   unx,   unx,   unx,    unx,  unx,  unx,   disc11, rel,   relc,  info,   ntfy,  uinf, fac, senq, stat},
/*12*/{ign,   unx,   unx,   unx,    unx,  unx,  unx,   unx,    rel,   relc,  info,   ntfy,  uinf, fac, senq, stat},
/*15*/{ign,   unx,   unx,   unx,    unx,  unx,  unx,   unx,    ign,   unx,   unx,    ntfy,  uinf, fac, senq, stat},
/*17*/{ign,   unx,   unx,   unx,    unx,  unx,  unx,   ign,    rel17, unx,   unx,    ntfy,  uinf, fac, senq, stat},
/*19*/{ign,   unx,   unx,   unx,    unx,  unx,  unx,   ign,    rel19, relc,  info,   ntfy,  uinf, fac, senq, stat},
/*22*/{ign,   unx,   unx,   unx,    unx,  unx,  unx,   disc,   rel,   relc,  info,   ntfy,  uinf, fac, senq, stat},
/*25*/{ign,   unx,   unx,   unx,    unx,  unx,  unx,   disc,   rel,   relc,  info25, ntfy,  uinf, fac, senq, stat},
}};
// clang-format on

// ================================================================ requests

using ReqFn = void (*)(uint8_t ch, CallRec& rec, PrimMsg& req);

// The request vanishes without an answer to call control, unlike req_setup_busy, which reports
// back.
void req_drop(uint8_t, CallRec&, PrimMsg&) {}
// For requests that become one message and leave state and timers alone; the type is fixed per
// table cell.
template <uint8_t Type>
void req_send(uint8_t ch, CallRec& rec, PrimMsg& req) {
    LAYER3_SendMsg(ch, rec, req, Type);
}

void req_setup(uint8_t ch, CallRec& rec, PrimMsg& req) {
    // The copy a T303 expiry sends again; taken only for the call that starts.
    G_t303_setup[ch] = req;
    // Reference and direction have to be in the record before the send, because write_header
    // copies the one into the message and derives the flag from the other.
    LAYER3_AssignCr(ch);
    rec.direction = L3_DIR_OUTGOING;
    LAYER3_SendMsg(ch, rec, req, MT_SETUP);
    // T303 times the network's first answer; SETUP ACKNOWLEDGE, CALL PROCEEDING, ALERTING or
    // CONNECT stops it.
    start(ch, TID_T303);
    rec.state = L3_CALL_INITIATED;
}

void req_setup_busy(uint8_t ch, CallRec&, PrimMsg&) {
    // The record is left alone, so the call that holds the channel goes on undisturbed. The
    // requester sees the indication used for an outgoing attempt that failed.
    CALL_SendInd(ch, CC_TMOUT_IND);
}

void req_alert(uint8_t ch, CallRec& rec, PrimMsg& req) {
    // States 6, 9 and 25 share this handler, and T302 runs in the last. Once the called side is
    // alerted no more digits are awaited, so an expiry must not disturb the call.
    if (rec.state == L3_OVERLAP_RECEIVING) stop(ch, TID_T302);
    LAYER3_SendMsg(ch, rec, req, MT_ALERTING);
    rec.state = L3_CALL_RECEIVED;
}

void req_proceeding(uint8_t ch, CallRec& rec, PrimMsg& req) {
    // Comes from 6 or 25; in 25 the number is now taken as complete.
    if (rec.state == L3_OVERLAP_RECEIVING) stop(ch, TID_T302);
    LAYER3_SendMsg(ch, rec, req, MT_CALL_PROCEEDING);
    rec.state = L3_INCOMING_PROCEEDING;
}

void req_progress(uint8_t ch, CallRec& rec, PrimMsg& req) {
    if (rec.state == L3_OVERLAP_RECEIVING) stop(ch, TID_T302);
    // PROGRESS carries information only, so unlike the neighbouring handlers this one sets no new
    // state.
    LAYER3_SendMsg(ch, rec, req, MT_PROGRESS);
}

void req_setup_ack(uint8_t ch, CallRec& rec, PrimMsg& req) {
    LAYER3_SendMsg(ch, rec, req, MT_SETUP_ACK);
    // From now on digits are expected; each INFORMATION received in state 25 runs T302 afresh.
    start(ch, TID_T302);
    rec.state = L3_OVERLAP_RECEIVING;
}

void req_connect(uint8_t ch, CallRec& rec, PrimMsg& req) {
    if (rec.state == L3_OVERLAP_RECEIVING) stop(ch, TID_T302);
    LAYER3_SendMsg(ch, rec, req, MT_CONNECT);
    // The call is not active yet: T313 times the CONNECT ACKNOWLEDGE, and rx_connect_ack then sets
    // state 10 and connects the channel.
    start(ch, TID_T313);
    rec.state = L3_CONNECT_REQUEST;
}

// The offered call refused: its call reference stays stored.
void req_reject(uint8_t ch, CallRec& rec, PrimMsg& req) {
    LAYER3_SendMsg(ch, rec, req, MT_RELEASE_COMPLETE);
    // The record is reset field by field instead of through LAYER3_ClearCall. LAYER3_CallGone
    // comes last, when the state already reads null.
    rec.state = L3_NULL;
    G_relcomp_pending[ch] = 0;
    LAYER3_CallGone(ch);
}

void req_release_complete(uint8_t ch, CallRec& rec, PrimMsg& req) {
    // The header is built from the call record, so the message has to be sent before the record is
    // cleared.
    LAYER3_SendMsg(ch, rec, req, MT_RELEASE_COMPLETE);
    LAYER3_ClearCall(ch);
}

// Outside state 6 only the answer to a RELEASE the call received.
void req_release_complete_pending(uint8_t ch, CallRec& rec, PrimMsg& req) {
    // The flag comes from rx_release. A CC_RELCOMP_REQ in state 10 with no RELEASE received
    // therefore does nothing.
    if (G_relcomp_pending[ch]) req_release_complete(ch, rec, req);
}

// Clearing an offered call: RELEASE COMPLETE with user busy.
void refuse_offered(uint8_t ch, CallRec& rec, const char* trace) {
    // The request that led here is not sent on: the refusal is built anew with a fixed cause,
    // whatever cause call control supplied. Sending precedes clearing because the header needs the
    // record.
    PrimMsg& out = LAYER3_ReqBuf();
    LAYER3_PutCause(out, CAUSE_USER_BUSY);
    LAYER3_SendMsg(ch, rec, out, MT_RELEASE_COMPLETE);
    LAYER3_ClearCall(ch);
    CALL_SendInd(ch, CC_DLF_IND);
    trace_l3(trace, stamp(), ch);
}

void req_disconnect(uint8_t ch, CallRec& rec, PrimMsg& req) {
    const uint8_t s = rec.state;
    // These timers wait for an answer or a digit that no longer matters. Left running, one could
    // expire in the middle of the clearing that starts below.
    if (s == L3_CALL_INITIATED) stop(ch, TID_T303);
    if (s == L3_CONNECT_REQUEST) stop(ch, TID_T313);
    if (s == L3_OVERLAP_RECEIVING) stop(ch, TID_T302);
    LAYER3_SendMsg(ch, rec, req, MT_DISCONNECT);
    // T305 times the peer's reaction to the DISCONNECT. A RELEASE, a RELEASE COMPLETE or a
    // DISCONNECT of its own stops it.
    start(ch, TID_T305);
    rec.state = L3_DISCONNECT_REQUEST;
}

void req_release(uint8_t ch, CallRec& rec, PrimMsg& req) {
    // The table leads here from 11 and 12, where one side has already sent DISCONNECT. T308 then
    // times the RELEASE COMPLETE.
    LAYER3_SendMsg(ch, rec, req, MT_RELEASE);
    start(ch, TID_T308);
    rec.state = L3_RELEASE_REQUEST;
}

// A clearing request with no call: call control hears it is done.
template <const char* const* Trace>
void req_clear_idle(uint8_t ch, CallRec&, PrimMsg&) {
    // The same indication ends refuse_offered, so call control sees one kind of completion whether
    // or not a call was on offer.
    CALL_SendInd(ch, CC_DLF_IND);
    trace_l3(*Trace, stamp(), ch);
}

// The template argument is the address of the text pointer, because a string literal cannot be
// one. It lets the disconnect and release cells share the code and differ in their trace.
template <const char* const* Trace>
void req_clear_offered(uint8_t ch, CallRec& rec, PrimMsg&) {
    refuse_offered(ch, rec, *Trace);
}

// The caller must disconnect first.
void req_release_wrong_state(uint8_t ch, CallRec& rec, PrimMsg&) {
    // Nothing is sent and the state stays, so rows_agree counts this handler as a drop even though
    // it leaves a trace.
    trace_l3(l3txt::kRelReqWrongState, stamp(), ch, rec.state.load());
}

void req_link_establish(uint8_t ch, CallRec&, PrimMsg&) {
    // The link is not tied to one call, so the request is passed down in each state and leaves the
    // record alone.
    LAYER3_SendPrimToL2(ch, DL_EST_REQ);
}

// This handler and rlsx are the two that rows_agree takes to mean a request is not served.
constexpr ReqFn drop = req_drop;
// The ending 0 or 6 marks the idle and the offered call, where clearing needs no DISCONNECT. rlcp
// differs from rlc in asking for a pending RELEASE first; rlc stands in row 6 alone, since an
// offered call may be refused outright.
constexpr ReqFn set0 = req_setup, setb = req_setup_busy, alrt = req_alert, proc_ = req_proceeding,
                prg = req_progress, sak = req_setup_ack, cnn = req_connect, cak = req_send<MT_CONNECT_ACK>,
                rej = req_reject, rlc = req_release_complete, rlcp = req_release_complete_pending,
                dsc = req_disconnect, dsc0 = req_clear_idle<&l3txt::kDiscReqIdle>,
                dsc6 = req_clear_offered<&l3txt::kDiscReqPresent>, rls = req_release,
                rls0 = req_clear_idle<&l3txt::kRelReqIdle>, rls6 = req_clear_offered<&l3txt::kRelReqPresent>,
                rlsx = req_release_wrong_state, inf = req_send<MT_INFORMATION>, ntf = req_send<MT_NOTIFY>,
                uin = req_send<MT_USER_INFO>, fcl = req_send<MT_FACILITY>, sts = req_send<MT_STATUS>,
                lnk = req_link_establish;

// clang-format off
constexpr std::array<std::array<ReqFn, REQ_EVENTS>, L3_TABLE_STATES> kReqTable = {{
//     SETUP ALERT PROC   PROG  S_ACK CONN  C_ACK REJ   REL_C DISC  REL   INFO  NOTIFY U_INF FAC  STATUS LINK
/* 0*/{set0, drop, drop,  drop, drop, drop, drop, drop, rlcp, dsc0, rls0, drop, drop,  uin,  fcl, sts,   lnk},
/* 1*/{setb, drop, drop,  drop, drop, drop, drop, drop, rlcp, dsc,  rlsx, drop, drop,  uin,  fcl, sts,   lnk},
/* 2*/{setb, drop, drop,  drop, drop, drop, drop, drop, rlcp, dsc,  rlsx, inf,  drop,  uin,  fcl, sts,   lnk},
/* 3*/{setb, drop, drop,  drop, drop, drop, drop, drop, rlcp, dsc,  rlsx, inf,  drop,  uin,  fcl, sts,   lnk},
/* 4*/{setb, drop, drop,  drop, drop, drop, drop, drop, rlcp, dsc,  rlsx, inf,  drop,  uin,  fcl, sts,   lnk},
/* 6*/{setb, alrt, proc_, drop, sak,  cnn,  drop, rej,  rlc,  dsc6, rls6, drop, drop,  uin,  fcl, sts,   lnk},
/* 7*/{setb, drop, drop,  prg,  drop, cnn,  drop, drop, rlcp, dsc,  rlsx, inf,  drop,  uin,  fcl, sts,   lnk},
/* 8*/{setb, drop, drop,  drop, drop, drop, drop, drop, rlcp, dsc,  rlsx, inf,  drop,  uin,  fcl, sts,   lnk},
/* 9*/{setb, alrt, drop,  prg,  drop, cnn,  drop, drop, rlcp, dsc,  rlsx, inf,  drop,  uin,  fcl, sts,   lnk},
/*10*/{setb, drop, drop,  drop, drop, drop, cak,  drop, rlcp, dsc,  rlsx, inf,  ntf,   uin,  fcl, sts,   lnk},
/*11*/{setb, drop, drop,  drop, drop, drop, drop, drop, rlcp, drop, rls,  inf,  drop,  uin,  fcl, sts,   lnk},
/*12*/{setb, drop, drop,  drop, drop, drop, drop, drop, rlcp, dsc,  rls,  inf,  drop,  uin,  fcl, sts,   lnk},
/*15*/{setb, drop, drop,  drop, drop, drop, drop, drop, rlcp, drop, rlsx, drop, drop,  uin,  fcl, sts,   lnk},
/*17*/{setb, drop, drop,  drop, drop, drop, drop, drop, rlcp, drop, rlsx, drop, drop,  uin,  fcl, sts,   lnk},
/*19*/{setb, drop, drop,  drop, drop, drop, drop, drop, rlcp, drop, rlsx, drop, drop,  uin,  fcl, sts,   lnk},
/*22*/{setb, drop, drop,  drop, drop, drop, drop, drop, rlcp, dsc,  rlsx, inf,  drop,  uin,  fcl, sts,   lnk},
/*25*/{setb, alrt, proc_, prg,  drop, cnn,  drop, drop, rlcp, dsc,  rlsx, inf,  drop,  uin,  fcl, sts,   lnk},
}};
// clang-format on

// ================================================================ the data link

using LinkFn = void (*)(uint8_t ch, CallRec& rec);

void link_none(uint8_t, CallRec&) {}

// Established on request: what waited in the mailbox goes out.
void est_conf(uint8_t ch, CallRec&) {
    // The counterpart of LAYER3_SendMsg, which puts messages aside while the line is down on the
    // user side.
    LAYER3_FlushMb(ch);
}
// An active call that outlived the link: its supervision ends.
void est_conf_active(uint8_t ch, CallRec& rec) {
    // rel_ind_active started T309 when the link went down. With the link back it has to stop, and
    // then waiting messages go out as in other states.
    stop(ch, TID_T309);
    est_conf(ch, rec);
}

// The peer re-established the link during overlap: the digits in between
// may be lost, so the call is given up.
void est_ind_overlap(uint8_t ch, CallRec& rec) {
    // The handler serves states 2 and 25, and T302 belongs to the second.
    if (rec.state == L3_OVERLAP_RECEIVING) stop(ch, TID_T302);
    PrimMsg& out = LAYER3_ReqBuf();
    LAYER3_PutCause(out, CAUSE_TEMPORARY_FAILURE);
    // From here on this is an ordinary disconnect, as in req_disconnect, except that layer 3 began
    // it; call control therefore has to be told by the indication below.
    LAYER3_SendMsg(ch, rec, out, MT_DISCONNECT);
    start(ch, TID_T305);
    CALL_SendInd(ch, CC_DLE_IND);
    rec.state = L3_DISCONNECT_REQUEST;
    trace_l3(l3txt::kDlEstErr, stamp(), ch);
}

void rel_ind_overlap_sending(uint8_t ch, CallRec&) {
    // An outgoing attempt still in overlap is reported as timed out, as rx_setup_ack does for a
    // wrong channel, and not as a link release.
    CALL_SendInd(ch, CC_TMOUT_IND);
    LAYER3_ClearCall(ch);
}

// An active call waits up to T309 for the link to return. T309 keeps its
// first start: a second start would take a second slot, which the one stop
// of DL_EST_CONF leaves running to clear the recovered call later.
void rel_ind_active(uint8_t ch, CallRec&) {
    if (!LAYER3_TimerRunning(ch, L3_TIMER_OWNER, TID_T309)) start(ch, TID_T309);
    // The link is requested on each release, even when T309 is already running from an earlier
    // one.
    LAYER3_SendPrimToL2(ch, DL_EST_REQ);
}

void rel_ind_overlap_receiving(uint8_t ch, CallRec&) {
    // Overlap receiving has one known timer, so it is stopped by name; rel_ind_clear serves many
    // states and stops them all.
    stop(ch, TID_T302);
    CALL_SendInd(ch, CC_DLR_IND);
    LAYER3_ClearCall(ch);
}

void rel_ind_clear(uint8_t ch, CallRec&) {
    // Many rows share this handler, and link_event also uses it for states without a row. No
    // single timer could be named for all of them.
    LAYER3_StopAllTimers(ch, L3_TIMER_OWNER);
    CALL_SendInd(ch, CC_DLR_IND);
    LAYER3_ClearCall(ch);
}

// An event entered as none counts as not served in the check of the link table, so a cell that
// does nothing should use this alias.
constexpr LinkFn none = link_none, conf = est_conf, conf10 = est_conf_active, eovl = est_ind_overlap,
                 rel2 = rel_ind_overlap_sending, rel10 = rel_ind_active, rel25 = rel_ind_overlap_receiving,
                 relx = rel_ind_clear;

// clang-format off
constexpr std::array<std::array<LinkFn, LINK_EVENTS>, L3_TABLE_STATES> kLinkTable = {{
//     EST_CONF EST_IND REL_IND
/* 0*/{conf,    none,   none },
/* 1*/{conf,    none,   relx },
/* 2*/{conf,    eovl,   rel2 },
/* 3*/{conf,    none,   relx },
/* 4*/{conf,    none,   relx },
/* 6*/{conf,    none,   relx },
/* 7*/{conf,    none,   relx },
/* 8*/{conf,    none,   relx },
/* 9*/{conf,    none,   relx },
/*10*/{conf10,  none,   rel10},
/*11*/{conf,    none,   relx },
/*12*/{conf,    none,   relx },
/*15*/{conf,    none,   relx },
/*17*/{conf,    none,   relx },
/*19*/{conf,    none,   relx },
/*22*/{conf,    none,   relx },
/*25*/{conf,    eovl,   rel25},
}};
// clang-format on

// ================================================================ what the rows declare

constexpr L3StateMask S(std::initializer_list<uint8_t> states) {
    L3StateMask m = 0;
    // Bits are combined with OR, so neither the order of the states nor a repeated one changes the
    // mask.
    for (uint8_t s : states) m |= L3_STATE_BIT(s);
    return m;
}
template <typename E>
constexpr L3EventMask E_(std::initializer_list<E> events) {
    L3EventMask m = 0;
    // The value of an event is its bit number: events 0 and 3 give 1 + 8 = 9. The 1 has the type
    // of the mask so that the shift is done in its width. served numbers its bits by column, so
    // enumerators and columns have to agree.
    for (E e : events) m |= L3EventMask{1} << e;
    return m;
}
// Common to the received-message rows. State 0 ignores these events, which still counts as served
// because rx_ignore is not rx_unexpected.
constexpr L3EventMask kAnyRx =
    E_<L3RxEvent>({RX_NOTIFY, RX_USER_INFO, RX_FACILITY, RX_STATUS_ENQUIRY, RX_STATUS});
// Common to the request rows, though the effect differs: REQ_SETUP starts a call in state 0 and is
// answered as busy elsewhere, and REQ_RELCOMP outside state 6 depends on the pending flag.
constexpr L3EventMask kAnyReq =
    E_<L3ReqEvent>({REQ_SETUP, REQ_RELCOMP, REQ_USERINFO, REQ_FACILITY, REQ_STATUS, REQ_LINK_EST});

// The events a state answers as unexpected (received) or drops (requests)
// are the ones missing from its mask.
template <typename Fn, size_t N>
constexpr L3EventMask served(const std::array<Fn, N>& row, Fn none1, Fn none2) {
    L3EventMask m = 0;
    // For the link row of state 0, {conf, none, none}, column 0 alone passes the test. The result
    // is 1, the mask of LINK_EST_CONF.
    for (size_t e = 0; e < N; ++e)
        if (row[e] != none1 && row[e] != none2) m |= L3EventMask{1} << e;
    return m;
}

}  // namespace

// The position of a type is its column in kRxTable: MT_ALERTING stands at 3 and selects the ALERT
// column. The order has to follow the table and the event enumeration. A type missing here, such
// as MT_RESTART, is treated by LAYER3_DataInd as undefined.
constexpr std::array<uint8_t, RX_EVENTS> kL3RxEventType = {
    MT_SETUP,       MT_SETUP_ACK,  MT_CALL_PROCEEDING, MT_ALERTING,         MT_PROGRESS,    MT_CONNECT,
    MT_CONNECT_ACK, MT_DISCONNECT, MT_RELEASE,         MT_RELEASE_COMPLETE, MT_INFORMATION, MT_NOTIFY,
    MT_USER_INFO,   MT_FACILITY,   MT_STATUS_ENQUIRY,  MT_STATUS,
};

// The position is the column in kReqTable, so CC_DISC_REQ at 9 selects DISC. Exchanging two
// entries would send requests to each other's handlers, and the compile-time check does not
// compare this list.
constexpr std::array<uint8_t, REQ_EVENTS> kL3ReqEventPrim = {
    CC_SETUP_REQ,   CC_ALERT_REQ,    CC_PROC_REQ,     CC_PROG_REQ,   CC_SETUPACK_REQ, CC_CONN_REQ,
    CC_CONNACK_REQ, CC_REJ_REQ,      CC_RELCOMP_REQ,  CC_DISC_REQ,   CC_REL_REQ,      CC_INFO_REQ,
    CC_NOTIFY_REQ,  CC_USERINFO_REQ, CC_FACILITY_REQ, CC_STATUS_REQ, CC_LINK_EST_REQ,
};

// clang-format off
constexpr std::array<L3RowSpec, L3_TABLE_STATES> kL3RxRows = {{
    //  state  served (the rest unexpected)                                          may go to
    { 0, E_<L3RxEvent>({RX_SETUP, RX_SETUP_ACK, RX_CALL_PROCEEDING, RX_ALERTING, RX_PROGRESS, RX_CONNECT,
                        RX_CONNECT_ACK, RX_DISCONNECT, RX_RELEASE, RX_RELEASE_COMPLETE, RX_INFORMATION}) | kAnyRx,
                                                                                         S({6})},
    { 1, E_<L3RxEvent>({RX_SETUP, RX_SETUP_ACK, RX_CALL_PROCEEDING, RX_ALERTING, RX_CONNECT, RX_RELEASE,
                        RX_RELEASE_COMPLETE}) | kAnyRx,                                  S({0, 2, 4, 10, 19})},
    { 2, E_<L3RxEvent>({RX_SETUP, RX_CALL_PROCEEDING, RX_ALERTING, RX_PROGRESS, RX_CONNECT, RX_DISCONNECT,
                        RX_RELEASE, RX_RELEASE_COMPLETE, RX_INFORMATION}) | kAnyRx,      S({0, 4, 10, 12, 19})},
    { 3, E_<L3RxEvent>({RX_SETUP, RX_ALERTING, RX_PROGRESS, RX_CONNECT, RX_DISCONNECT, RX_RELEASE,
                        RX_RELEASE_COMPLETE, RX_INFORMATION}) | kAnyRx,                  S({0, 4, 10, 12, 19})},
    { 4, E_<L3RxEvent>({RX_SETUP, RX_PROGRESS, RX_CONNECT, RX_DISCONNECT, RX_RELEASE, RX_RELEASE_COMPLETE,
                        RX_INFORMATION}) | kAnyRx,                                       S({0, 10, 12, 19})},
    { 6, E_<L3RxEvent>({RX_SETUP, RX_DISCONNECT, RX_RELEASE, RX_RELEASE_COMPLETE}) | kAnyRx,
                                                                                         S({0, 12, 19})},
    { 7, E_<L3RxEvent>({RX_SETUP, RX_DISCONNECT, RX_RELEASE, RX_RELEASE_COMPLETE, RX_INFORMATION}) | kAnyRx,
                                                                                         S({0, 12, 19})},
    { 8, E_<L3RxEvent>({RX_SETUP, RX_CONNECT_ACK, RX_DISCONNECT, RX_RELEASE, RX_RELEASE_COMPLETE,
                        RX_INFORMATION}) | kAnyRx,                                       S({0, 10, 12, 19})},
    { 9, E_<L3RxEvent>({RX_SETUP, RX_DISCONNECT, RX_RELEASE, RX_RELEASE_COMPLETE, RX_INFORMATION}) | kAnyRx,
                                                                                         S({0, 12, 19})},
    {10, E_<L3RxEvent>({RX_SETUP, RX_DISCONNECT, RX_RELEASE, RX_RELEASE_COMPLETE, RX_INFORMATION}) | kAnyRx,
                                                                                         S({0, 12, 19})},
    {11, E_<L3RxEvent>({RX_SETUP, RX_DISCONNECT, RX_RELEASE, RX_RELEASE_COMPLETE, RX_INFORMATION}) | kAnyRx,
                                                                                         S({0, 19})},
    {12, E_<L3RxEvent>({RX_SETUP, RX_RELEASE, RX_RELEASE_COMPLETE, RX_INFORMATION}) | kAnyRx,
                                                                                         S({0, 19})},
    {15, E_<L3RxEvent>({RX_SETUP, RX_RELEASE}) | kAnyRx,                                 S({0, 19})},
    {17, E_<L3RxEvent>({RX_SETUP, RX_DISCONNECT, RX_RELEASE}) | kAnyRx,                  S({0, 19})},
    {19, E_<L3RxEvent>({RX_SETUP, RX_DISCONNECT, RX_RELEASE, RX_RELEASE_COMPLETE, RX_INFORMATION}) | kAnyRx,
                                                                                         S({0})},
    {22, E_<L3RxEvent>({RX_SETUP, RX_DISCONNECT, RX_RELEASE, RX_RELEASE_COMPLETE, RX_INFORMATION}) | kAnyRx,
                                                                                         S({0, 12, 19})},
    {25, E_<L3RxEvent>({RX_SETUP, RX_DISCONNECT, RX_RELEASE, RX_RELEASE_COMPLETE, RX_INFORMATION}) | kAnyRx,
                                                                                         S({0, 12, 19})},
}};

// REQ_REL is absent where the table holds rlsx, since that handler refuses the request. States 15,
// 17 and 19 therefore serve just the common set. State 0 appears as a target from row 1 on because
// a RELEASE COMPLETE request may clear the call there.
constexpr std::array<L3RowSpec, L3_TABLE_STATES> kL3ReqRows = {{
    //  state  served (the rest dropped)                                                 may go to
    { 0, E_<L3ReqEvent>({REQ_DISC, REQ_REL}) | kAnyReq,                                   S({1})},
    { 1, E_<L3ReqEvent>({REQ_DISC}) | kAnyReq,                                            S({0, 11})},
    { 2, E_<L3ReqEvent>({REQ_DISC, REQ_INFO}) | kAnyReq,                                  S({0, 11})},
    { 3, E_<L3ReqEvent>({REQ_DISC, REQ_INFO}) | kAnyReq,                                  S({0, 11})},
    { 4, E_<L3ReqEvent>({REQ_DISC, REQ_INFO}) | kAnyReq,                                  S({0, 11})},
    { 6, E_<L3ReqEvent>({REQ_ALERT, REQ_PROC, REQ_SETUPACK, REQ_CONN, REQ_REJ, REQ_DISC, REQ_REL}) | kAnyReq,
                                                                                          S({0, 7, 8, 9, 25})},
    { 7, E_<L3ReqEvent>({REQ_PROG, REQ_CONN, REQ_DISC, REQ_INFO}) | kAnyReq,              S({0, 8, 11})},
    { 8, E_<L3ReqEvent>({REQ_DISC, REQ_INFO}) | kAnyReq,                                  S({0, 11})},
    { 9, E_<L3ReqEvent>({REQ_ALERT, REQ_PROG, REQ_CONN, REQ_DISC, REQ_INFO}) | kAnyReq,   S({0, 7, 8, 11})},
    {10, E_<L3ReqEvent>({REQ_CONNACK, REQ_DISC, REQ_INFO, REQ_NOTIFY}) | kAnyReq,         S({0, 11})},
    {11, E_<L3ReqEvent>({REQ_REL, REQ_INFO}) | kAnyReq,                                   S({0, 19})},
    {12, E_<L3ReqEvent>({REQ_DISC, REQ_REL, REQ_INFO}) | kAnyReq,                         S({0, 11, 19})},
    {15, kAnyReq,                                                                         S({0})},
    {17, kAnyReq,                                                                         S({0})},
    {19, kAnyReq,                                                                         S({0})},
    {22, E_<L3ReqEvent>({REQ_DISC, REQ_INFO}) | kAnyReq,                                  S({0, 11})},
    {25, E_<L3ReqEvent>({REQ_ALERT, REQ_PROC, REQ_PROG, REQ_CONN, REQ_DISC, REQ_INFO}) | kAnyReq,
                                                                                          S({0, 7, 8, 9, 11})},
}};
// clang-format on

constexpr std::array<uint8_t, LINK_EVENTS> kL3LinkEventPrim = {DL_EST_CONF, DL_EST_IND, DL_REL_IND};

namespace {
// State 0 has no call to lose, so it reacts to the confirmation alone, by sending what waited.
constexpr L3EventMask kEstConf = E_<L3LinkEvent>({LINK_EST_CONF});
constexpr L3EventMask kEstConfRelInd = E_<L3LinkEvent>({LINK_EST_CONF, LINK_REL_IND});
// For the two overlap states, 2 and 25, which alone give the call up when the peer re-establishes
// the link.
constexpr L3EventMask kAllLink = E_<L3LinkEvent>({LINK_EST_CONF, LINK_EST_IND, LINK_REL_IND});
}  // namespace

// clang-format off
constexpr std::array<L3RowSpec, L3_TABLE_STATES> kL3LinkRows = {{
    //  state  reacts to (the rest: nothing)  may go to
    { 0, kEstConf,                             0},
    { 1, kEstConfRelInd,                       S({0})},
    { 2, kAllLink,                             S({0, 11})},
    { 3, kEstConfRelInd,                       S({0})},
    { 4, kEstConfRelInd,                       S({0})},
    { 6, kEstConfRelInd,                       S({0})},
    { 7, kEstConfRelInd,                       S({0})},
    { 8, kEstConfRelInd,                       S({0})},
    { 9, kEstConfRelInd,                       S({0})},
    {10, kEstConfRelInd,                       0},
    {11, kEstConfRelInd,                       S({0})},
    {12, kEstConfRelInd,                       S({0})},
    {15, kEstConfRelInd,                       S({0})},
    {17, kEstConfRelInd,                       S({0})},
    {19, kEstConfRelInd,                       S({0})},
    {22, kEstConfRelInd,                       S({0})},
    {25, kAllLink,                             S({0, 11})},
}};
// clang-format on

namespace {

// The declared rows are the handler rows, state by state, and each mask of
// served events is the row's handlers other than the unexpected answer or a drop.
constexpr bool rows_agree() {
    for (int i = 0; i < L3_TABLE_STATES; ++i) {
        // All tables have to list the states in the same order, as one row index is used for each
        // of them; otherwise the masks below would be compared across different states.
        if (kL3RxRows[i].state != kRowStates[i] || kL3ReqRows[i].state != kRowStates[i]) return false;
        if (kL3LinkRows[i].state != kRowStates[i]) return false;
        // Received messages have one handler that means not served, so it is passed twice.
        if (served(kRxTable[i], unx, unx) != kL3RxRows[i].accepts) return false;
        // A dropped request and a release in the wrong state both count as not served.
        if (served(kReqTable[i], drop, rlsx) != kL3ReqRows[i].accepts) return false;
        if (served(kLinkTable[i], none, none) != kL3LinkRows[i].accepts) return false;
    }
    return true;
}
// Changing a cell between served and not served without its mask stops the build. The lists of
// next states are not compared with the handlers, so they have to be kept in step by hand.
static_assert(rows_agree(), "a state row declares other events than its handlers serve");

}  // namespace

int LAYER3_StateRow(uint8_t state) {
    const auto* it = std::find(kRowStates.begin(), kRowStates.end(), state);
    // Rows are not numbered like states because some states have none: state 6 is row 5 and state
    // 15 is row 12. A state such as 5 gives -1, which callers have to test before indexing.
    return it == kRowStates.end() ? -1 : static_cast<int>(it - kRowStates.begin());
}

// ================================================================ entries

void LAYER3_DataInd(uint8_t channel, PrimMsg& msg) {
    // The answer already given for a faulty element is taken and reset in one step, ahead of the
    // early returns, so it applies to this message and cannot reach the next one.
    const uint8_t answer = std::exchange(G_l3_ie_answer, uint8_t{0});
    const uint8_t type = msg.data[L3_OFF_TYPE];
    trace_l3(l3txt::kDataInd, stamp(), channel, type);
    // Received messages belong to channels from 1 up; the test has to come before the record is
    // indexed.
    if (channel < 1 || channel > L3_CHANNELS) return;
    CallRec& rec = G_call_rec[channel];
    const auto* ev = std::find(kL3RxEventType.begin(), kL3RxEventType.end(), type);
    const int row = LAYER3_StateRow(rec.state);
    // A type without a column is answered in the same way as one the state does not expect, after
    // a trace of its own.
    if (ev == kL3RxEventType.end()) {
        trace_l3(l3txt::kUndefMsg, stamp(), channel, type);
        LAYER3_UnexpectedMsg(channel, rec);
        return;
    }
    // A state without a row has no handlers to choose from, so even a known message is treated as
    // unexpected.
    if (row < 0) {
        LAYER3_UnexpectedMsg(channel, rec);
        return;
    }
    const auto event = ev - kL3RxEventType.begin();
    switch (answer) {
        case MT_RELEASE:  // to a DISCONNECT
            // A RELEASE is already on its way, so the table is bypassed: its DISCONNECT handlers
            // would put the call in 12 or leave it in 11, and not in 19.
            rx_disconnect_answered(channel, rec, msg);
            return;
        case MT_RELEASE_COMPLETE:  // to a RELEASE: served as received, and the call is gone
            // The row's handler runs first so that call control can still get its indication. The
            // timers and the call are then cleared, whatever state the handler left.
            kRxTable[row][event](channel, rec, msg);
            LAYER3_StopAllTimers(channel, L3_TIMER_OWNER);
            LAYER3_ClearCall(channel);
            return;
        default:  // STATUS, or none: the message as received
            kRxTable[row][event](channel, rec, msg);
            return;
    }
}

namespace {
void link_event(uint8_t channel, CallRec& rec, L3LinkEvent ev) {
    const int row = LAYER3_StateRow(rec.state);
    // A state outside the table is cleared as any other on a release.
    if (row < 0) {
        // An indication that the peer established the link has no effect in such a state, since it
        // matches neither test.
        if (ev == LINK_REL_IND) rel_ind_clear(channel, rec);
        if (ev == LINK_EST_CONF) est_conf(channel, rec);
        return;
    }
    // The enumerator is used directly as the column, so its values have to follow the column order
    // of kLinkTable.
    kLinkTable[row][ev](channel, rec);
}
}  // namespace

// Handles one channel per call, like the two entries after it. The caller passes the record
// belonging to that channel, and neither the number nor the match is tested here.
void LAYER3_EstConfChan(uint8_t channel, CallRec& rec) {
    link_event(channel, rec, LINK_EST_CONF);
}
void LAYER3_EstIndChan(uint8_t channel, CallRec& rec) {
    link_event(channel, rec, LINK_EST_IND);
}
void LAYER3_RelIndChan(uint8_t channel, CallRec& rec) {
    link_event(channel, rec, LINK_REL_IND);
}

void LAYER3_UnexpectedMsg(uint8_t channel, CallRec& rec) {
    // The state is read once so that the choice of answer and the state reported in it agree.
    const uint8_t state = rec.state;
    trace_l3(l3txt::kUnexpected, stamp(), state);
    PrimMsg& out = LAYER3_ReqBuf();
    // With a call present the peer is told our state and the call goes on; neither state nor
    // timers change.
    if (state != L3_NULL) {
        LAYER3_PutCause(out, CAUSE_WRONG_MESSAGE);
        LAYER3_PutCallState(out, state);
        LAYER3_SendMsg(channel, rec, out, MT_STATUS);
        trace_l3(l3txt::kUnexpectedStatus, stamp());
        return;
    }
    // Without a call there is no state to keep, so the peer is told that its reference is not in
    // use here.
    LAYER3_PutCause(out, CAUSE_INVALID_CR);
    LAYER3_SendMsg(channel, rec, out, MT_RELEASE_COMPLETE);
    // Cleared after the send, because the answer has to carry the reference still held in the
    // record.
    rec.cr_high = 0;
    rec.cr_low = 0;
}

void ServCc(PrimMsg& req) {
    const uint8_t channel = req.chan;
    // Guards the index into the records. Channel 0 passes here, unlike in LAYER3_DataInd.
    if (channel > L3_CHANNELS) {
        trace_l3(l3txt::kServCcWrongChan, stamp(), channel);
        return;
    }
    CallRec& rec = G_call_rec[channel];
    trace_l3(l3txt::kServCc, stamp(), channel, req.primitive, rec.state.load());
    const auto* ev = std::find(kL3ReqEventPrim.begin(), kL3ReqEventPrim.end(), req.primitive);
    // An unknown primitive is traced and dropped; call control gets no indication back.
    if (ev == kL3ReqEventPrim.end()) {
        trace_l3(l3txt::kUndefPrim, stamp(), channel, req.primitive);
        return;
    }
    const int row = LAYER3_StateRow(rec.state);
    if (row < 0) return;
    // CC_DISC_REQ in state 6 takes row 5 and column 9, which is dsc6: the offered call is refused
    // with RELEASE COMPLETE instead of being disconnected.
    kReqTable[row][ev - kL3ReqEventPrim.begin()](channel, rec, req);
}

// ================================================================ state compatibility

namespace {

// Ends a list before its unused places. Those are filled with 0, which is also a valid state, so
// reading past the mark would make null seem compatible where it is not listed.
constexpr uint8_t kEnd = 255;
using CompatRow = std::array<uint8_t, 14>;
// The default for own states without a list of their own. It fills all 14 places including the end
// mark, so one more state needs a wider CompatRow.
constexpr CompatRow kOtherStates = {1, 2, 3, 4, 6, 8, 10, 11, 12, 15, 17, 19, 25, kEnd};

// Peer states a STATUS may report beside each own state, indexed 0..25.
constexpr std::array<CompatRow, L3_STATE_LIMIT> kCompatible = {{
    /* 0*/ kOtherStates,
    /* 1*/ {0, 2, 3, 4, 10, 11, kEnd},
    /* 2*/ {0, 1, 3, 4, 10, 11, 12, kEnd},
    /* 3*/ {1, 2, 4, 10, 11, 12, kEnd},
    /* 4*/ {0, 1, 2, 3, 10, 11, 12, kEnd},
    /* 5*/ kOtherStates,
    /* 6*/ {0, 7, 8, 9, 25, kEnd},
    /* 7*/ {0, 6, 9, 8, 11, 12, 25, kEnd},
    /* 8*/ {0, 6, 7, 9, 10, 11, 12, 25, kEnd},
    /* 9*/ {0, 6, 7, 8, 11, 12, 25, kEnd},
    /*10*/ {0, 1, 2, 3, 4, 8, 11, 12, 15, 17, kEnd},
    /*11*/ {0, 1, 2, 3, 4, 7, 8, 9, 10, 19, 25, kEnd},
    /*12*/ {0, 2, 3, 4, 6, 7, 8, 9, 10, 15, 19, 25, kEnd},
    /*13*/ kOtherStates,
    /*14*/ kOtherStates,
    /*15*/ {0, 10, 12, kEnd},
    /*16*/ kOtherStates,
    /*17*/ {0, 10, 19, kEnd},
    /*18*/ kOtherStates,
    /*19*/ {0, 11, 12, 17, kEnd},
    /*20*/ kOtherStates,
    /*21*/ kOtherStates,
    /*22*/ kOtherStates,
    /*23*/ kOtherStates,
    /*24*/ kOtherStates,
    /*25*/ {0, 6, 7, 8, 9, 11, 12, kEnd},
}};

}  // namespace

int LAYER3_CheckL3TransferableState(uint8_t own_state, uint8_t peer_state) {
    // An own state beyond the table uses the default list, which keeps the index in range.
    const CompatRow& row = own_state < L3_STATE_LIMIT ? kCompatible[own_state] : kOtherStates;
    for (uint8_t s : row) {
        // Own state 3 against peer 0 stops here and gives 0, as that row does not list null. Own
        // state 6 against peer 25 finds its match first and gives 1.
        if (s == kEnd) break;
        if (s == peer_state) {
            trace_l3(l3txt::kTransferable, stamp());
            return 1;
        }
    }
    return 0;
}
