// Timer slots of LAPD and layer 3 and the tick that ages them.
//
// A TimerSlot is shared by two threads: its owner (lapd_main for
// G_lapd_timer, layer3_main for G_l3_timers) starts, stops, scans and clears
// it; the timer thread (time10m_main) ages it with PRI_TimerTick. The slot's
// fields live in one 64-bit atomic word, so every access sees a whole slot:
//
//   owner                                   timer thread
//   -----                                   ------------
//   start():  one store of the new timer    PRI_TimerTick(slot, e): reads the
//             (count 0, expired 0,          word; when running and not
//             running 1)                    expired, writes count + e (and
//   clear():  one store of all zero         expired 1 at the limit) with a
//   load():   a consistent copy             compare-and-swap against the word
//   update(): read-modify-write by          it read. If the owner stored in
//             compare-and-swap              between, the swap fails and the
//                                           tick starts again on the new
//                                           contents.
//
// So a timer just started is never aged with the count of the timer it
// replaced (a fresh T200 over a running T203 starts from 0), and a slot the
// owner cleared or refilled never takes a late write of the tick. The tick
// only ever ages a running, not yet expired slot; it never clears or starts
// one. The owner finds expired slots on its own thread (load(): running and
// expired both 1), runs the expiry and frees the slot with clear() (layer 3)
// or update() (LAPD keeps the id and drops running).
//
// Time: counts are centiseconds of a monotonic clock (PriClock::now_cs), not
// of sys_tick, which restarts from 0 when the MP sets the date. Traces keep
// the sys_tick stamp.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

// Timer ids: 0..13 layer 3, 14..17 LAPD.
enum PriTimerId : uint8_t {
    TID_T302 = 0,
    TID_T303 = 1,
    TID_T304 = 2,
    TID_T305 = 3,
    TID_T306 = 4,
    TID_T308 = 5,
    TID_T309 = 6,
    TID_T310 = 7,
    TID_T312 = 8,
    TID_T313 = 9,
    TID_T316 = 10,
    TID_T318 = 11,
    TID_T319 = 12,
    TID_T322 = 13,
    TID_T200 = 14,
    TID_T201 = 15,
    TID_T202 = 16,
    TID_T203 = 17,
    TID_COUNT = 18,
};
inline constexpr uint8_t TID_FIRST_LAPD = TID_T200;

// Names (5-byte text slots) and durations in centiseconds, by timer id.
extern const char PRI_TimerName[TID_COUNT][5];
extern const uint32_t PRI_TimerLimit[TID_COUNT];

// The fields of one slot, in their order.
struct TimerSlotValue {
    uint16_t count = 0;    // centiseconds elapsed since the start
    uint8_t channel = 0;   // 0..30
    uint8_t owner = 0;     // who started it (255: LAPD, or the channel's call)
    uint8_t running = 0;   // 1 while in use
    uint8_t id = 0;        // timer id
    uint8_t argument = 0;  // handed to the expiry action
    uint8_t expired = 0;   // set by the tick at the limit
    bool operator==(const TimerSlotValue&) const = default;
};

class TimerSlot {
public:
    TimerSlotValue load() const { return unpack(word_.load(std::memory_order_acquire)); }
    // Owner: a new timer in one store.
    void start(uint8_t channel, uint8_t owner, uint8_t id, uint8_t argument);
    // Owner: the slot free (all zero) in one store.
    void clear() { word_.store(0, std::memory_order_release); }
    // Owner: stores fn(current) as one compare-and-swap, again until no other
    // write came between; returns the value stored.
    template <typename Fn>
    TimerSlotValue update(Fn&& fn);
    // Timer thread: ages the slot by e centiseconds. 0 when not running or
    // already expired (nothing written), else 1; *expired_now when this call
    // set the expired flag, *aged the value it wrote.
    int age(uint32_t e, bool* expired_now, TimerSlotValue* aged) {
        return age_with(e, expired_now, aged, [] {});
    }
    // The same, with between() run after each read of the slot and before the
    // write that depends on it: where an owner's store can land (tests).
    template <typename Between>
    int age_with(uint32_t e, bool* expired_now, TimerSlotValue* aged, Between&& between);

    // Inline: the tick and the layer-3 scan read every slot on each pass.
    static constexpr uint64_t pack(const TimerSlotValue& v) {
        return uint64_t{v.count} | uint64_t{v.channel} << 16 | uint64_t{v.owner} << 24 |
               uint64_t{v.running} << 32 | uint64_t{v.id} << 40 | uint64_t{v.argument} << 48 |
               uint64_t{v.expired} << 56;
    }
    static constexpr TimerSlotValue unpack(uint64_t w) {
        TimerSlotValue v;
        v.count = static_cast<uint16_t>(w);
        v.channel = static_cast<uint8_t>(w >> 16);
        v.owner = static_cast<uint8_t>(w >> 24);
        v.running = static_cast<uint8_t>(w >> 32);
        v.id = static_cast<uint8_t>(w >> 40);
        v.argument = static_cast<uint8_t>(w >> 48);
        v.expired = static_cast<uint8_t>(w >> 56);
        return v;
    }

private:
    std::atomic<uint64_t> word_{0};
};

// The LAPD slot and the layer-3 slots (rows by channel 0..30, 100 a row).
inline constexpr int L3_TIMER_ROWS = 31;
inline constexpr int L3_TIMERS_PER_ROW = 100;
extern TimerSlot G_lapd_timer;
extern std::array<std::array<TimerSlot, L3_TIMERS_PER_ROW>, L3_TIMER_ROWS> G_l3_timers;

// Ages one slot by e centiseconds: 0 when the slot is not running or already
// expired, else 1. At the limit of its id the slot is marked expired and
// "Timer ... Expired" is traced once.
int PRI_TimerTick(TimerSlot& slot, uint32_t e);

// The elapsed-time source of the tick: centiseconds of a monotonic clock
// since the previous call; 0 on the first call.
struct ElapsedTicks {
    bool seen = false;
    uint32_t last_cs = 0;
};
uint32_t PRI_ElapsedTicks(ElapsedTicks& st, uint32_t now_cs);

// ---------------------------------------------------------------- template bodies

template <typename Between>
int TimerSlot::age_with(uint32_t e, bool* expired_now, TimerSlotValue* aged, Between&& between) {
    *expired_now = false;
    uint64_t cur = word_.load(std::memory_order_acquire);
    if (cur == 0) return 0;  // a free slot, as most are
    for (;;) {
        TimerSlotValue v = unpack(cur);
        // The owners start only ids of the table; any other is left alone.
        if (!v.running || v.expired || v.id >= TID_COUNT) return 0;
        // The sum is kept whole for the test, so a long pause (an upgrade)
        // still expires the timer instead of wrapping its 16-bit count.
        const uint64_t sum = uint64_t{v.count} + e;
        const bool at_limit = sum >= PRI_TimerLimit[v.id];
        if (sum == v.count && !at_limit) {  // nothing to write
            *aged = v;
            return 1;
        }
        v.count = static_cast<uint16_t>(sum < 0xFFFF ? sum : 0xFFFF);
        if (at_limit) v.expired = 1;
        between();
        if (word_.compare_exchange_weak(cur, pack(v), std::memory_order_acq_rel, std::memory_order_acquire)) {
            *expired_now = at_limit;
            *aged = v;
            return 1;
        }
    }
}

template <typename Fn>
TimerSlotValue TimerSlot::update(Fn&& fn) {
    uint64_t cur = word_.load(std::memory_order_acquire);
    for (;;) {
        const TimerSlotValue next = fn(unpack(cur));
        if (word_.compare_exchange_weak(cur, pack(next), std::memory_order_acq_rel,
                                        std::memory_order_acquire))
            return next;
    }
}
