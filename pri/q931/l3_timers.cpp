// Layer-3 timer slots: start, stop, stop-all, clear, the scan that runs
// the expiry of each slot the timer thread marked expired, and the expiry
// actions by timer id.
#include "pri/callctl/callctl.h"
#include "pri/q931/l3.h"
#include "pri/q931/l3_texts.h"
#include "runtime/board.h"
#include "runtime/trace.h"

namespace {

int stamp() {
    return static_cast<int>(sys_tick.load());
}

// Layer 3 owns the ids below LAPD's.
bool refused(uint8_t channel, uint8_t id) {
    if (id < TID_FIRST_LAPD && channel <= L3_CHANNELS) return false;
    trace_l3(l3txt::kTimerWrongId, stamp(), channel, id);
    return true;
}

}  // namespace

void LAYER3_StartTimer(uint8_t channel, uint8_t owner, uint8_t id, uint8_t argument) {
    if (refused(channel, id)) return;
    for (TimerSlot& slot : G_l3_timers[channel]) {
        if (slot.load().running) continue;
        slot.start(channel, owner, id, argument);
        trace_l3(l3txt::kTimerStart, stamp(), channel, PRI_TimerName[id], argument);
        return;
    }
}

void LAYER3_StopTimer(uint8_t channel, uint8_t owner, uint8_t id) {
    if (refused(channel, id)) return;
    for (TimerSlot& slot : G_l3_timers[channel]) {
        const TimerSlotValue v = slot.load();
        if (!v.running || v.id != id || v.owner != owner) continue;
        slot.clear();
        trace_l3(l3txt::kTimerStop, stamp(), channel, PRI_TimerName[id]);
        return;
    }
    trace_l3(l3txt::kTimerStopErr, stamp(), channel, PRI_TimerName[id]);
}

void LAYER3_StopAllTimers(uint8_t channel, uint8_t owner) {
    if (channel > L3_CHANNELS) return;
    for (TimerSlot& slot : G_l3_timers[channel]) {
        const TimerSlotValue v = slot.load();
        if (v.running && v.owner == owner) slot.clear();
    }
}

int LAYER3_TimerRunning(uint8_t channel, uint8_t owner, uint8_t id) {
    if (channel > L3_CHANNELS) return 0;
    for (const TimerSlot& slot : G_l3_timers[channel]) {
        const TimerSlotValue v = slot.load();
        if (v.running && v.id == id && v.owner == owner) return 1;
    }
    return 0;
}

void LAYER3_ClearAllTimers() {
    for (auto& row : G_l3_timers)
        for (TimerSlot& slot : row) slot.clear();
}

void LAYER3_ScanTimers() {
    for (auto& row : G_l3_timers) {
        for (TimerSlot& slot : row) {
            const TimerSlotValue v = slot.load();
            if (!v.running || !v.expired) continue;
            // The action may start the timer again: it takes another slot,
            // since this one is in use until it is freed here. Only this
            // expiry is freed, not a timer the action put in its place.
            LAYER3_TimeOutProcess(v);
            slot.update([&v](TimerSlotValue now) { return now == v ? TimerSlotValue{} : now; });
        }
    }
}

// ---------------------------------------------------------------- expiry actions

namespace {

void restart_timer(uint8_t ch, uint8_t id, uint8_t argument) {
    LAYER3_StartTimer(ch, L3_TIMER_OWNER, id, argument);
}
int state_of(const CallRec& rec) {
    return rec.state.load();
}

// Overlap receiving ran out of digits: call control decides (it clears with
// cause 102); the state stays until it does.
void t302_expiry(uint8_t ch, CallRec& rec, uint8_t) {
    trace_l3(l3txt::kT302x, stamp(), ch, state_of(rec));
    CALL_SendInd(ch, CC_T302OUT_IND);
}

// No answer to the SETUP: sent once more, then the attempt is given up.
void t303_expiry(uint8_t ch, CallRec& rec, uint8_t argument) {
    if (argument == 0) {
        // SendMsg writes its header into what it sends: the store keeps the request.
        PrimMsg copy = G_t303_setup[ch];
        LAYER3_SendMsg(ch, rec, copy, MT_SETUP);
        trace_l3(l3txt::kT303x1, stamp(), ch, state_of(rec));
        restart_timer(ch, TID_T303, 1);
        return;
    }
    trace_l3(l3txt::kT303x2, stamp(), ch, state_of(rec));
    CALL_SendInd(ch, CC_TMOUT_IND);
    LAYER3_SendCause102Msg(ch, rec, MT_RELEASE_COMPLETE);
    LAYER3_ClearCall(ch);
}

// No answer to the DISCONNECT: the call is released from this side.
void t305_expiry(uint8_t ch, CallRec& rec, uint8_t) {
    PrimMsg& out = LAYER3_ReqBuf();
    LAYER3_PutCause(out, CAUSE_NORMAL_CLEARING);
    LAYER3_PutCause(out, CAUSE_TIMER_RECOVERY);
    LAYER3_SendMsg(ch, rec, out, MT_RELEASE);
    trace_l3(l3txt::kT305x, stamp(), ch, state_of(rec));
    restart_timer(ch, TID_T308, 0);
    rec.state = L3_RELEASE_REQUEST;
}

// No answer to the RELEASE: sent once more, then the call is cleared here.
void t308_expiry(uint8_t ch, CallRec& rec, uint8_t argument) {
    if (argument == 0) {
        PrimMsg& out = LAYER3_ReqBuf();
        LAYER3_PutCause(out, CAUSE_NORMAL_CLEARING);
        LAYER3_SendMsg(ch, rec, out, MT_RELEASE);
        trace_l3(l3txt::kT308x1, stamp(), ch, state_of(rec));
        restart_timer(ch, TID_T308, 1);
        return;
    }
    trace_l3(l3txt::kT308x2, stamp(), ch, state_of(rec));
    CALL_SendInd(ch, CC_DLF_IND);
    LAYER3_ClearCall(ch);
}

// The data link did not return for the active call.
void t309_expiry(uint8_t ch, CallRec& rec, uint8_t) {
    trace_l3(l3txt::kT309x, stamp(), ch, state_of(rec));
    CALL_SendInd(ch, CC_T309_DLF_IND);
    LAYER3_ClearCall(ch);
}

// No CONNECT ACKNOWLEDGE: the call is disconnected.
void t313_expiry(uint8_t ch, CallRec& rec, uint8_t) {
    PrimMsg& out = LAYER3_ReqBuf();
    LAYER3_PutCause(out, CAUSE_TIMER_RECOVERY);
    LAYER3_SendMsg(ch, rec, out, MT_DISCONNECT);
    trace_l3(l3txt::kT313x, stamp(), ch, state_of(rec));
    restart_timer(ch, TID_T305, 0);
    CALL_SendInd(ch, CC_T313OUT_IND);
    rec.state = L3_DISCONNECT_REQUEST;
}

}  // namespace

// clang-format off
constexpr std::array<L3Expiry, TID_FIRST_LAPD> kL3Expiry = {{
    /* T302 */ {L3_OVERLAP_RECEIVING,  t302_expiry},
    /* T303 */ {L3_CALL_INITIATED,     t303_expiry},
    /* T304 */ {L3_NULL,               nullptr},
    /* T305 */ {L3_DISCONNECT_REQUEST, t305_expiry},
    /* T306 */ {L3_NULL,               nullptr},
    /* T308 */ {L3_RELEASE_REQUEST,    t308_expiry},
    /* T309 */ {L3_ACTIVE,             t309_expiry},
    /* T310 */ {L3_NULL,               nullptr},
    /* T312 */ {L3_NULL,               nullptr},
    /* T313 */ {L3_CONNECT_REQUEST,    t313_expiry},
    /* T316 */ {L3_NULL,               nullptr},
    /* T318 */ {L3_NULL,               nullptr},
    /* T319 */ {L3_NULL,               nullptr},
    /* T322 */ {L3_NULL,               nullptr},
}};
// clang-format on

void LAYER3_TimeOutProcess(const TimerSlotValue& slot) {
    trace_l3(l3txt::kTimeOut, stamp(), slot.id);
    const uint8_t ch = slot.channel;
    if (slot.id >= kL3Expiry.size() || kL3Expiry[slot.id].action == nullptr || ch > L3_CHANNELS) {
        trace_l3(l3txt::kUndefTimer, stamp(), ch, slot.id);
        return;
    }
    const L3Expiry& e = kL3Expiry[slot.id];
    CallRec& rec = G_call_rec[ch];
    // A timer that outlived its state (the call moved on) does nothing.
    if (rec.state != e.state) return;
    e.action(ch, rec, slot.argument);
}
