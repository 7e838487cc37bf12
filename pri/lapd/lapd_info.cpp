// Acknowledged information transfer in states 7 and 8: I frames in and out,
// RR, RNR and REJ, the N(R) checks, retransmission and the data requests of
// layer 3 through the I-frame ring.
#include <cstring>

#include "pri/lapd/lapd_internal.h"
#include "pri/lapd/lapd_texts.h"
#include "pri/queues.h"
#include "pri/timer.h"
#include "runtime/trace.h"

namespace {

// Moves numbered messages between layer 3 and the peer while the link is in state 7 or 8. The
// received-frame handlers deliver information, check N(R) against V(A) and V(S), then advance V(A)
// and adjust T200 and T203. In the other direction lapd_data_req stores messages in G_iframe_ring,
// and LAPD_IFrameTx sends one per call while the window is open. Sent messages stay in the ring
// until acknowledged. V(S) and the ring's send index must therefore move together, forward on
// sending and backward on retransmission.
PrimMsg g_iframe_out;  // the message being sent

enum class Kind { I, S };

// Traces the bad N(R), then starts the recovery. V(A) is left alone, since the peer acknowledged
// something that is not outstanding.
void nr_error(const LapdCtx& c, Kind kind) {
    LAPD_TraceFrameDesc(*c.desc);
    trace_l2(kind == Kind::I ? lapdtxt::kSeqI : lapdtxt::kSeqS, lapd_stamp(), c.line, G_lapd_vs, G_lapd_va,
             c.desc->nr);
    LAPD_NrErrorRecovery(c.line);
}

bool nr_valid(const LapdCtx& c) {
    return LAPD_NrValid(G_lapd_va, c.desc->nr, G_lapd_vs) != 0;
}

void LAPD_IFrameRx(LapdCtx& c) {
    const LapdFrameDesc& d = *c.desc;
    if (d.ns == G_lapd_vr) {
        // Raised before the RR goes out, because LAPD_SendFrame takes N(R) from it.
        G_lapd_vr = (G_lapd_vr + 1) % 128;
        G_lapd_reject = 0;
        PrimMsg& r = *c.rec;
        r.primitive = DL_DATA_IND;
        r.chan = 0;
        r.extra = 0;
        r.length = static_cast<uint16_t>(r.length - 4);  // the pass drops I frames below 4 octets
        // Removes the four header octets in place; source and destination overlap, hence memmove.
        std::memmove(r.data, r.data + 4, r.length);
        if (COM_AddQ(&G_l2_to_l3_queue, &r, r.length)) lapd_send(LAPD_RR, 1, d.pf);
    } else if (!G_lapd_reject) {
        G_lapd_reject = 1;
        lapd_send(LAPD_REJ, 1, d.pf);
    } else if (d.pf) {
        lapd_send(LAPD_RR, 1, 1);
    }
}

// For state 7, where no enquiry of this side is open: a response with F set is unexpected and
// gives error 'A', while a command with P set must be answered.
void LAPD_CheckPollFinal(LapdCtx& c) {
    const LapdFrameDesc& d = *c.desc;
    if (d.response && d.pf)
        LAPD_MdlError('A');
    else if (!d.response && d.pf)
        LAPD_EnquiryResponse(c.line);
}

// N(R) acknowledges up to V(S) or part of the way: T200 and T203 by how far.
void ack_in_established(const LapdCtx& c) {
    const uint8_t nr = c.desc->nr;
    // With V(A) = 3 and V(S) = 6, N(R) = 6 acknowledges everything, so T200 stops and T203 watches
    // the idle link. N(R) = 4 starts T200 anew for the rest, and N(R) = 3 brings nothing new and
    // leaves the timers as they are.
    if (nr == G_lapd_vs) {
        G_lapd_va = nr;
        LAPD_StopTimer(LAPD_TIMER_OWNER, TID_T200);
        LAPD_StartTimer(LAPD_TIMER_OWNER, TID_T203);
    } else if (nr != G_lapd_va) {
        G_lapd_va = nr;
        LAPD_StartTimer(LAPD_TIMER_OWNER, TID_T200);
    }
}

// Accepts N(R), then rewinds so that everything after it is sent again, and ends in state 7. It
// serves REJ in state 7 and the response with F set that ends timer recovery. The N(R) check must
// come first, as the rewind runs until V(S) equals N(R).
void LAPD_AckAndRecover(LapdCtx& c) {
    if (!nr_valid(c)) {
        nr_error(c, Kind::S);
        return;
    }
    const uint8_t nr = c.desc->nr;
    G_lapd_va = nr;
    if (c.desc->type == LAPD_RNR) {
        LAPD_StartTimer(LAPD_TIMER_OWNER, TID_T200);
    } else {
        LAPD_StopTimer(LAPD_TIMER_OWNER, TID_T200);
        LAPD_StartTimer(LAPD_TIMER_OWNER, TID_T203);
    }
    while (G_lapd_vs != nr) {  // the transmitter sends them again with their old N(S)
        // Adding 127 steps back by one without going negative. From V(S) = 1 to N(R) = 126 the
        // values are 0, 127, 126, and the ring steps back three slots.
        G_lapd_vs = (G_lapd_vs + 127) % 128;
        LAPD_RingStepBack();
    }
    LAPD_NewState(LAPD_MULT_FRAME_EST);
}

// Advances V(A) only. V(S), the timers and state 8 stay as they are until a response with F set
// arrives.
void LAPD_AckInRecovery(LapdCtx& c) {
    if (!nr_valid(c))
        nr_error(c, Kind::S);
    else
        G_lapd_va = c.desc->nr;
}

void LAPD_RecoverySupervisory(LapdCtx& c) {
    const LapdFrameDesc& d = *c.desc;
    // Only a response with F set answers this side's enquiry and may end the recovery.
    if (d.response && d.pf) {
        LAPD_AckAndRecover(c);
    } else if (!d.response && d.pf) {
        LAPD_EnquiryResponse(c.line);
        LAPD_AckInRecovery(c);
    } else {
        LAPD_AckInRecovery(c);
    }
}

// Slot of the oldest unacknowledged message.
uint8_t oldest_slot() {
    // Count of sent, unacknowledged messages. Twice the ring size is added below because it can
    // exceed the send index: with send = 2 and n = 5 the oldest slot is 64.
    const int n = (G_lapd_vs - G_lapd_va + 128) % 128;
    return static_cast<uint8_t>((G_iframe_ring.send + 2 * LAPD_RING_SLOTS - n) % LAPD_RING_SLOTS);
}

}  // namespace

// ---------------------------------------------------------------- received frames

void lapd_i_s7(LapdCtx& c) {
    LAPD_IFrameRx(c);
    if (!nr_valid(c)) {
        nr_error(c, Kind::I);
        return;
    }
    // While the peer is busy the timers are left alone, so the T200 started on its RNR keeps
    // running.
    if (G_lapd_peer_busy)
        G_lapd_va = c.desc->nr;
    else
        ack_in_established(c);
}

void lapd_i_s8(LapdCtx& c) {
    LAPD_IFrameRx(c);
    if (!nr_valid(c))
        nr_error(c, Kind::I);
    else
        G_lapd_va = c.desc->nr;
}

void lapd_rr_s7(LapdCtx& c) {
    G_lapd_peer_busy = 0;
    LAPD_CheckPollFinal(c);
    if (!nr_valid(c)) {
        nr_error(c, Kind::S);
        return;
    }
    ack_in_established(c);
}

void lapd_rnr_s7(LapdCtx& c) {
    G_lapd_peer_busy = 1;
    LAPD_CheckPollFinal(c);
    if (!nr_valid(c)) {
        nr_error(c, Kind::S);
        return;
    }
    G_lapd_va = c.desc->nr;
    LAPD_StopTimer(LAPD_TIMER_OWNER, TID_T203);
    LAPD_StartTimer(LAPD_TIMER_OWNER, TID_T200);
}

void lapd_rej_s7(LapdCtx& c) {
    G_lapd_peer_busy = 0;
    LAPD_CheckPollFinal(c);
    LAPD_AckAndRecover(c);
}

void lapd_super_s8(LapdCtx& c) {
    G_lapd_peer_busy = c.desc->type == LAPD_RNR ? 1 : 0;
    LAPD_RecoverySupervisory(c);
}

// ---------------------------------------------------------------- data requests

void lapd_data_req(LapdCtx& c) {
    const PrimMsg& r = *c.rec;
    const int n = (G_lapd_vs - G_lapd_va + 128) % 128;
    // One slot stays unused, otherwise a full ring would have the same indices as an empty one. A
    // message that finds the ring full is traced and dropped.
    if ((G_iframe_ring.write + 1) % LAPD_RING_SLOTS == oldest_slot()) {
        trace_l2(lapdtxt::kRingFull, lapd_stamp(), r.length);
        return;
    }
    LAPD_RingPut(r);
    trace_l2(G_iframe_ring.send <= n ? lapdtxt::kDataReqWrap : lapdtxt::kDataReq, lapd_stamp(), r.primitive,
             r.chan, r.extra, r.length);
}

// In state 5 only while this side re-establishes on its own: layer 3 still
// takes the link for up and would lose the message. After layer 3's own
// request it knows the link is down.
void lapd_data_req_s5(LapdCtx& c) {
    if (!G_lapd_l3_init) lapd_data_req(c);
}

void LAPD_DlDataReq(uint8_t line, PrimMsg* rec) {
    // There is no received frame, so desc is null and handlers of this event must not use it.
    LapdCtx c{line, rec, nullptr};
    LAPD_Dispatch(LEV_DL_DATA_REQ, c);
}

void LAPD_IFrameTx() {
    switch (G_lapd_state.load()) {
        case LAPD_WAIT_EST:
            trace_l2(lapdtxt::kWaitEst, lapd_stamp());
            return;
        case LAPD_MULT_FRAME_EST:
            break;
        default:
            return;
    }
    if (G_lapd_peer_busy) {
        trace_l2(lapdtxt::kBusy, lapd_stamp());
        return;
    }
    // With k = 7 and V(A) = 125 the window closes at V(S) = 4, when frames 125 to 127 and 0 to 3
    // are outstanding.
    if (G_lapd_vs == (G_lapd_va + G_lapd_k) % 128) {
        trace_l2(lapdtxt::kWindowFull, lapd_stamp());
        return;
    }
    trace_l2(lapdtxt::kSendI, lapd_stamp());
    LAPD_RingGet(&g_iframe_out);
    LAPD_SendFrame(0, LAPD_SAPI_CC, LAPD_I, 0, 0, &g_iframe_out);
    // Raised only after sending, since LAPD_SendFrame reads V(S) for the frame's N(S).
    G_lapd_vs = (G_lapd_vs + 1) % 128;
    // A running T200 is not started again, so it keeps timing the earlier unacknowledged frame.
    if (!LAPD_TimerIs(TID_T200)) {
        LAPD_StopTimer(LAPD_TIMER_OWNER, TID_T203);
        LAPD_StartTimer(LAPD_TIMER_OWNER, TID_T200);
    }
}
