// The frame of LAPD: lapd_main's pass, the initial values, the timer slot
// (T200 and T203 share it), the layer-1 events, the I-frame ring and the
// state display.
#include <algorithm>
#include <atomic>

#include "pri/lapd/lapd_internal.h"
#include "pri/lapd/lapd_texts.h"
#include "pri/pri_threads.h"
#include "pri/queues.h"
#include "pri/timer.h"
#include "runtime/board.h"
#include "runtime/console_out.h"
#include "runtime/trace.h"
#include "upgrade/upgrade.h"

uint8_t T_PX_Act_flag = 1;
uint8_t G_l1_force = 1;
std::atomic<uint8_t> G_alive_trace_l2{0};
LapdIFrameRing G_iframe_ring;

namespace {
uint8_t g_alive_count = 0;
constexpr uint8_t kAlivePasses = 200;
}  // namespace

// ---------------------------------------------------------------- the pass

void LAPD_Init() {
    G_lapd_l3_init = 0;
    G_lapd_peer_busy = 0;
    G_lapd_reject = 0;
    G_lapd_n200 = lapd_n200_default;
    G_lapd_k = 7;
    G_lapd_vs = G_lapd_vr = G_lapd_va = 0;
    G_lapd_tei = 0;
    G_lapd_state = LAPD_TEI_ASS;
    // With G_l1_force set, the first PH_AI or PH_DI gets through; T_PX_Act_flag at 1 alone would
    // drop a first PH_AI as a repeat.
    T_PX_Act_flag = 1;
    G_l1_force = 1;
    COM_InitQ(&G_l2_to_l3_queue, QID_L2_TO_L3);
    LAPD_RingReset();
    LAPD_TimerClear();
}

void lapd_pass(const PriClock& clock) {
    if (!upgrade_in_progress.load()) {
        LAPD_RxFrames();
        LAPD_L1PrimEvent();
        if (LAPD_RingHasUnsent()) LAPD_IFrameTx();
        if (COM_QNotEmpty(&G_l3_to_l2_queue) && COM_GetQ(&G_l3_to_l2_queue, &G_l2_work))
            LAPD_L3PrimEvent(0, &G_l2_work);
        // One copy is tested, so running and expired come from the same read.
        const TimerSlotValue t = G_lapd_timer.load();
        if (t.running && t.expired) LAPD_TimerExpiry();
        // The count moves only while the trace value is 1, so the line appears on each 200th such
        // pass.
        if (G_alive_trace_l2.load() == 1 && ++g_alive_count >= kAlivePasses) {
            g_alive_count = 0;
            trace_l2(lapdtxt::kAlive, lapd_stamp());
        }
    }
    clock.sleep({0, kLapdPassNs});
}

// ---------------------------------------------------------------- timer slot

void LAPD_StartTimer(uint8_t owner, uint8_t id) {
    if (id < TID_FIRST_LAPD || id >= TID_COUNT) {
        trace_timer(lapdtxt::kInvTimerId, lapd_stamp(), id);
        return;
    }
    G_lapd_timer.start(0, owner, id, 0);
    trace_timer(lapdtxt::kStart, lapd_stamp(), PRI_TimerName[id]);
}

void LAPD_StopTimer(uint8_t, uint8_t id) {
    // Only the timer whose id is in the slot is stopped. Stopping T203 while T200 holds the slot
    // leaves T200 running and just traces the miss.
    if (G_lapd_timer.load().id != id) {
        if (id >= TID_FIRST_LAPD && id < TID_COUNT)
            trace_timer(lapdtxt::kNoStop, lapd_stamp(), PRI_TimerName[id]);
        else
            trace_timer(lapdtxt::kInvTimer, lapd_stamp(), id);
        return;
    }
    // Owner and running go with the rest: the slot is free.
    G_lapd_timer.clear();
    trace_timer(lapdtxt::kStop, lapd_stamp(), PRI_TimerName[id]);
}

int LAPD_TimerIs(uint8_t id) {
    return G_lapd_timer.load().id == id ? 1 : 0;
}

void LAPD_TimerClear() {
    G_lapd_timer.clear();
}

void LAPD_TimerExpiry() {
    // Running off, the id kept until the next start or stop.
    const TimerSlotValue v = G_lapd_timer.update([](TimerSlotValue s) {
        s.running = 0;
        return s;
    });
    // Running is already off here because the handlers may start a timer in this same slot;
    // turning it off after them would stop the new one.
    if (v.id == TID_T200) {
        trace_l2(lapdtxt::kT200Out, lapd_stamp());
        LAPD_T200Expiry(0);
    } else if (v.id == TID_T203) {
        trace_l2(lapdtxt::kT203Out, lapd_stamp());
        LAPD_T203Expiry(0);
    }
}

// ---------------------------------------------------------------- layer 1

void LAPD_L1PrimEvent() {
    uint8_t e[4];
    while (RBUF_Has4(&G_l1_to_l2_queue) && RBUF_Get4(&G_l1_to_l2_queue, e)) {
        const uint8_t state = G_lapd_state.load();
        trace_l2(lapdtxt::kL1Prim, lapd_stamp(), e[0], e[1],
                 state < LAPD_STATE_COUNT ? LapdStateName[state] : "");
        if (e[1] == PH_AI) {
            // A repeated PH_AI is dropped. After a PH_DI the flag is 0, so the next PH_AI passes
            // and sets it back to 1.
            if (T_PX_Act_flag && !G_l1_force) continue;
            G_l1_force = 0;
            LAPD_SendPrimToL3(PH_AI, 0);
            T_PX_Act_flag = 1;
            trace_l2(lapdtxt::kEvtPhAi, lapd_stamp());
        } else if (e[1] == PH_DI) {
            if (T_PX_Act_flag != 1 && !G_l1_force) continue;
            G_l1_force = 0;
            // Layer 3 is sent PH_DI before the state machine runs, ahead of the DL_REL_IND or
            // DL_REL_CONF that its handler may send.
            LAPD_SendPrimToL3(PH_DI, 0);
            LAPD_PhDiEvent(0);
            T_PX_Act_flag = 0;
            trace_l2(lapdtxt::kEvtPhDi, lapd_stamp());
        }
    }
}

// ---------------------------------------------------------------- I-frame ring

void LAPD_RingPut(const PrimMsg& rec) {
    PrimMsg& s = G_iframe_ring.slot[G_iframe_ring.write];
    s.primitive = rec.primitive;
    s.chan = rec.chan;
    s.extra = rec.extra;
    s.length = rec.length <= PRIM_DATA_MAX ? rec.length : PRIM_DATA_MAX;
    std::copy_n(rec.data, s.length, s.data);
    // No test for a full ring is made here, and equal indices read as nothing unsent, so the
    // caller must know there is room.
    G_iframe_ring.write = (G_iframe_ring.write + 1) % LAPD_RING_SLOTS;
}

void LAPD_RingGet(PrimMsg* rec) {
    *rec = G_iframe_ring.slot[G_iframe_ring.send];
    // The slot keeps its contents, which is what lets LAPD_RingStepBack offer the same frame
    // again.
    G_iframe_ring.send = (G_iframe_ring.send + 1) % LAPD_RING_SLOTS;
}

void LAPD_RingStepBack() {
    // Adding LAPD_RING_SLOTS first keeps the sum from going below zero: from 0 the index becomes
    // LAPD_RING_SLOTS - 1.
    G_iframe_ring.send = (G_iframe_ring.send + LAPD_RING_SLOTS - 1) % LAPD_RING_SLOTS;
}

void LAPD_RingDiscard() {
    G_iframe_ring.write = G_iframe_ring.send = 0;
}

void LAPD_RingReset() {
    G_iframe_ring.write = G_iframe_ring.send = 0;
}

int LAPD_RingHasUnsent() {
    return G_iframe_ring.write != G_iframe_ring.send ? 1 : 0;
}

// ---------------------------------------------------------------- display

void LAPD_ShowState(uint32_t port) {
    const uint8_t state = G_lapd_state.load();
    console_printf(port, "%s", lapdtxt::kShowTitle);
    console_printf(port, lapdtxt::kShowState, lapd_stamp(),
                   state < LAPD_STATE_COUNT ? LapdStateName[state] : "");
}
