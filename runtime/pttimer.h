// Timer service of the transport: timers sorted by expiry, 60 pooled records
// with the heap behind them, delivery by callback and/or expiry message from
// ptTimerPoll. Intervals run on a monotonic clock (the MP sets the time of
// day); the clock is injectable for tests.
#pragma once

#include <cstdint>

#include "runtime/msgq.h"

inline constexpr int32_t PT_TIMER_NONE = -256;
inline constexpr uint32_t PT_TIMER_GROUP_HI = 0xCAFE0000u;
constexpr uint32_t PT_TIMER_GROUP_TAG(uint16_t seq) {
    return PT_TIMER_GROUP_HI | seq;
}
inline constexpr int PT_TIMER_POOL_SIZE = 60;
// Marks of the overflow policy, read by the retransmission callback.
inline constexpr int32_t PT_TIMER_MARK_DROP = -15;  // give the packet up
inline constexpr int32_t PT_TIMER_MARK_LAST = -14;  // send it a last time
inline constexpr int32_t PT_TIMER_MARK_ONCE = -13;  // once more, no further retries
inline constexpr uint32_t PT_TIMER_ID_FIRST_RESERVED = 0xFFFFFF00u;

enum : int {
    PT_TIMER_INS_PLAIN = 0,
    PT_TIMER_INS_FIRST_TX = 1,
    PT_TIMER_INS_RETX = 2,
};
// Insertion results.
enum : int {
    PT_TIMER_RES_BAD_MODE = 0,
    PT_TIMER_RES_PLAIN = 1,
    PT_TIMER_RES_HELD = 2,     // mode 1: a mate is pending, the packet waits behind it
    PT_TIMER_RES_FIRST = 3,    // mode 1: no mate
    PT_TIMER_RES_CARRIED = 4,  // mode 2: mates carried along
    PT_TIMER_RES_ALONE = 5,    // mode 2: no mate
};

struct PT_TIMEVAL {
    int32_t sec;
    int32_t usec;
};

using PT_TIMER_CB = void (*)(int32_t id, uint32_t w1, uintptr_t w2);

struct PT_TIMER_NODE {
    int32_t id;
    PT_TIMEVAL start;
    PT_TIMEVAL expiry;
    uint32_t w1;
    uintptr_t w2;  // a group timer's packet descriptor
    PT_MSGQ_ID dest;
    PT_TIMER_CB cb;
    PT_TIMER_NODE* next;
    bool pooled;
    // A group timer's destination, read from its descriptor when it starts:
    // the grouping never looks at a descriptor again, which its callback may
    // free while the timer is still listed.
    bool has_dest;
    uint32_t dest_ip;
    bool delivering;  // its callback runs: stops, takes and marks pass it by
};

// What the timer service needs of a packet descriptor (user word 2 of a group
// timer); the transport installs it. Without it no two timers are group mates
// and an acknowledgement releases nothing.
struct PT_TIMER_PKT_OPS {
    uint32_t (*dest_ip)(uintptr_t desc);  // destination IPv4 address
    void (*retry_up)(uintptr_t desc);     // one more retry left
    void (*acked)(uintptr_t desc);        // ptPktAcked; desc 0 when nothing was found
};
void ptTimerSetPktOps(const PT_TIMER_PKT_OPS* ops);

// Clock: mono drives every interval, wall converts for display. nullptr
// members restore CLOCK_MONOTONIC / gettimeofday.
struct PT_TIMER_CLOCK {
    PT_TIMEVAL (*mono)();
    PT_TIMEVAL (*wall)();
};
void ptTimerSetClock(const PT_TIMER_CLOCK* clock);
PT_TIMEVAL ptTimerNow();                         // monotonic now
PT_TIMEVAL ptTimerToTimeOfDay(PT_TIMEVAL mono);  // a timer time as time of day

int ptTimerInit();
void ptTimerExit();
int32_t ptTimerStart(uint32_t ms, uint32_t w1, uintptr_t w2, int dest_module, PT_TIMER_CB cb, int mode,
                     int* result);
int ptTimerStop(int32_t id);
int ptTimerStopSeq(uint16_t seq, uint32_t ignored);
int ptTimerExpireSeq(uint16_t seq, uint32_t ignored);
void ptTimerPoll();
int ptTimerFlush();
int ptTimerSetOverflow(int policy, int member_limit);
int ptSleepMs(uint32_t ms);

// Inspection (tests, displays): copies of the listed timers in list order.
int ptTimerList(PT_TIMER_NODE* out, int max);
int ptTimerPoolFree();  // records left in the pool
int ptTimerHeapLive();  // heap records in use
// Next id will be counter + 1 (tests of the id wrap).
void ptTimerSetIdCounter(uint32_t counter);
