/*
 * Ages the LAPD and layer-3 timer slots by elapsed centiseconds instead of by call count:
 * PRI_ElapsedTicks turns clock readings into a difference, and PRI_TimerTick adds such a
 * difference to one slot and traces the expiry.
 */
#include "pri/timer.h"

#include "pri/pri_texts.h"
#include "runtime/board.h"
#include "runtime/trace.h"

// Rows follow PriTimerId, as those of PRI_TimerLimit must too; four characters and the terminator
// fill each row.
const char PRI_TimerName[TID_COUNT][5] = {
    "T302", "T303", "T304", "T305", "T306", "T308", "T309", "T310", "T312",
    "T313", "T316", "T318", "T319", "T322", "T200", "T201", "T202", "T203",
};
const uint32_t PRI_TimerLimit[TID_COUNT] = {
    1500, 400, 1500, 3000, 300, 400, 9000, 4000, 600, 400, 12000, 400, 400, 400,  // layer 3
    100,  100, 200,  1008,                                                        // LAPD (T203 10.08 s)
};

TimerSlot G_lapd_timer;
std::array<std::array<TimerSlot, L3_TIMERS_PER_ROW>, L3_TIMER_ROWS> G_l3_timers;

void TimerSlot::start(uint8_t channel, uint8_t owner, uint8_t id, uint8_t argument) {
    TimerSlotValue v;
    v.channel = channel;
    v.owner = owner;
    v.running = 1;
    v.id = id;
    v.argument = argument;
    word_.store(pack(v), std::memory_order_release);
}

int PRI_TimerTick(TimerSlot& slot, uint32_t e) {
    bool expired_now = false;
    TimerSlotValue v;
    if (slot.age(e, &expired_now, &v) == 0) return 0;
    // age() touches only ids below TID_COUNT, so v.id indexes the name table in range.
    if (expired_now)
        trace_timer(pritxt::kTimerExpired, static_cast<int>(sys_tick.load()), v.id, PRI_TimerName[v.id]);
    return 1;
}

uint32_t PRI_ElapsedTicks(ElapsedTicks& st, uint32_t now_cs) {
    if (!st.seen) {
        st.seen = true;
        st.last_cs = now_cs;
        return 0;
    }
    // From 0xFFFFFFFE to 3 gives 5.
    const uint32_t e = now_cs - st.last_cs;  // modulo 2^32: right across the wrap
    st.last_cs = now_cs;
    return e;
}
