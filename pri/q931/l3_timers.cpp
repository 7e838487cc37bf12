// Layer-3 timer slots: start, stop, stop-all, clear and the scan that runs
// the expiry of each slot the timer thread marked expired.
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
