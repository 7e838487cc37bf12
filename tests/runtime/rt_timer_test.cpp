// Timer service on an injected clock: no test sleeps.
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "rt_ipc_fixture.h"
#include "runtime/msgq.h"
#include "runtime/ptmsg.h"
#include "runtime/pttimer.h"

namespace {

// Two separate clocks let a test step the time of day without moving the time that expiry is
// measured on.
PT_TIMEVAL g_mono{100, 0};
PT_TIMEVAL g_wall{1766000000, 0};
PT_TIMEVAL fake_mono() {
    return g_mono;
}
PT_TIMEVAL fake_wall() {
    return g_wall;
}
constexpr PT_TIMER_CLOCK kFakeClock{fake_mono, fake_wall};

// Moves the monotonic clock alone and carries full seconds: 600000 us plus 1500 ms is 2100000 us,
// so 2 s are added and 100000 us stay. The sum is 64 bits wide because ms * 1000 passes the 32-bit
// range at about 36 minutes. ms must not be negative, since the remainder could then leave usec
// below zero.
void advance_ms(int ms) {
    int64_t us = int64_t{g_mono.usec} + int64_t{ms} * 1000;
    g_mono.sec += static_cast<int32_t>(us / 1000000);
    g_mono.usec = static_cast<int32_t>(us % 1000000);
}

struct Delivery {
    int32_t id;
    uint32_t w1;
    uintptr_t w2;
};
// Filled in the order the callbacks run, so comparing its ids also checks the order of expiry.
std::vector<Delivery> g_delivered;
void record_cb(int32_t id, uint32_t w1, uintptr_t w2) {
    g_delivered.push_back({id, w1, w2});
}

// A packet descriptor as far as the timer service looks at it.
struct FakeDesc {
    uint32_t ip;
    int retries;
    bool freed = false;  // given back by its owner: the service must not look at it
};
int g_freed_reads = 0;
uint32_t fake_dest_ip(uintptr_t d) {
    auto* f = reinterpret_cast<FakeDesc*>(d);
    // The descriptor is still a live object in the test, so a read after its release can be
    // counted here instead of ending in undefined behaviour.
    if (f->freed) ++g_freed_reads;
    return f->ip;
}
void fake_retry_up(uintptr_t d) {
    ++reinterpret_cast<FakeDesc*>(d)->retries;
}
std::vector<uintptr_t> g_acked;
void fake_acked(uintptr_t d) {
    g_acked.push_back(d);
}
constexpr PT_TIMER_PKT_OPS kFakeOps{fake_dest_ip, fake_retry_up, fake_acked};

uintptr_t desc(FakeDesc& d) {
    return reinterpret_cast<uintptr_t>(&d);
}

class TimerTest : public RtIpcTest {
protected:
    TimerTest() : RtIpcTest(0x340000) {}
    void SetUp() override {
        RtIpcTest::SetUp();
        g_mono = {100, 0};
        g_wall = {1766000000, 0};
        g_delivered.clear();
        g_acked.clear();
        g_freed_reads = 0;
        // The fake clock and the packet hooks go in before ptTimerInit, so the service runs on
        // them from its first timer on.
        ptTimerSetClock(&kFakeClock);
        ptTimerSetPktOps(&kFakeOps);
        ASSERT_EQ(ptMsgQInit(), 0);
        ASSERT_EQ(ptTimerInit(), 0);
    }
    void TearDown() override {
        // The timer service ends before the queues it posts to, and the fake hooks are taken out
        // once it no longer runs.
        ptTimerExit();
        ptMsgQExit();
        ptTimerSetPktOps(nullptr);
        ptTimerSetClock(nullptr);
        RtIpcTest::TearDown();
    }
    // Returns copies in list order, so a test can look at them after the service has changed its
    // list. The 200 records are ample for the lists built here, and the vector is cut to the
    // number ptTimerList reports.
    static std::vector<PT_TIMER_NODE> list() {
        std::vector<PT_TIMER_NODE> v(200);
        v.resize(static_cast<size_t>(ptTimerList(v.data(), static_cast<int>(v.size()))));
        return v;
    }
    static std::vector<int32_t> ids() {
        std::vector<int32_t> v;
        for (const auto& n : list()) v.push_back(n.id);
        return v;
    }
    static std::vector<int32_t> delivered_ids() {
        std::vector<int32_t> v;
        for (const auto& d : g_delivered) v.push_back(d.id);
        return v;
    }
    // Destination -1 means no message, so the expiry shows up in g_delivered alone.
    static int32_t plain(uint32_t ms, uint32_t w1 = 0) {
        return ptTimerStart(ms, w1, 0, -1, record_cb, PT_TIMER_INS_PLAIN, nullptr);
    }
    // The sequence number travels in w1 and the descriptor's address in w2. The service reads the
    // address of the packet through that pointer, so d has to live as long as its timer.
    static int32_t group(uint32_t ms, uint16_t seq, FakeDesc& d, int mode, int* result) {
        return ptTimerStart(ms, PT_TIMER_GROUP_TAG(seq), desc(d), -1, record_cb, mode, result);
    }
};

TEST_F(TimerTest, StartAndStop) {
    EXPECT_EQ(ptTimerStop(1), -1);  // empty list
    const int32_t a = plain(100), b = plain(200), c = plain(300);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(ids(), (std::vector<int32_t>{a, b, c}));
    EXPECT_EQ(ptTimerStop(b), 0);
    EXPECT_EQ(ptTimerStop(b), -1);
    EXPECT_EQ(ids(), (std::vector<int32_t>{a, c}));
    // Both remaining timers are overdue by now, and a single poll delivers the two of them.
    advance_ms(1000);
    ptTimerPoll();
    EXPECT_EQ(delivered_ids(), (std::vector<int32_t>{a, c}));
    EXPECT_TRUE(list().empty());
    EXPECT_EQ(ptTimerPoolFree(), PT_TIMER_POOL_SIZE);
    plain(5);
    EXPECT_EQ(ptTimerFlush(), 0);
    EXPECT_TRUE(list().empty());
}

TEST_F(TimerTest, ExpiryArithmeticAndDueTime) {
    // The half second forces a carry: 10.6 s plus 1.5 s must become 12 s and 100000 us, not 11 s
    // and 1100000 us.
    g_mono = {10, 600000};
    const int32_t id = plain(1500, 42);
    auto l = list();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].start.sec, 10);
    EXPECT_EQ(l[0].start.usec, 600000);
    EXPECT_EQ(l[0].expiry.sec, 12);
    EXPECT_EQ(l[0].expiry.usec, 100000);
    // One microsecond early nothing may run; at exactly the expiry time the timer is due.
    g_mono = {12, 99999};
    ptTimerPoll();
    EXPECT_TRUE(g_delivered.empty());
    g_mono = {12, 100000};
    ptTimerPoll();
    ASSERT_EQ(g_delivered.size(), 1u);
    EXPECT_EQ(g_delivered[0].id, id);
    EXPECT_EQ(g_delivered[0].w1, 42u);
}

TEST_F(TimerTest, ExpiryByMessageByCallbackOrBoth) {
    // The receiver is non-blocking, so the read after the last message returns -1 instead of
    // waiting. It is opened before the starts because a destination whose queue was never opened
    // is refused.
    const PT_MSGQ_ID r = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_RECV_NB, 0);
    const int32_t m = ptTimerStart(10, 7, 8, PT_MSGQ_OBJ_APP_MAIN, nullptr, 0, nullptr);
    const int32_t both = ptTimerStart(20, 9, 10, PT_MSGQ_OBJ_APP_MAIN, record_cb, 0, nullptr);
    const int32_t lost = ptTimerStart(30, 1, 1, PT_MSGQ_OBJ_APP_SUB1, nullptr, 0, nullptr);  // no receiver
    ASSERT_NE(m, PT_TIMER_NONE);
    ASSERT_NE(lost, PT_TIMER_NONE);
    advance_ms(100);
    ptTimerPoll();
    PT_MSG buf{};
    // The messages arrive in order of expiry, and each carries the timer id ahead of the two words
    // given at the start.
    for (auto [id, w1, w2] : {std::tuple{m, 7u, 8u}, {both, 9u, 10u}}) {
        ASSERT_EQ(ptMsgQRecv(r, &buf, 1024), 16);
        EXPECT_EQ(buf.src, PT_MSGQ_OBJ_PROT_TMR);
        EXPECT_EQ(buf.code, 1);
        uint32_t a, b, c;
        ASSERT_EQ(ptMsgGetWords3(&buf, &a, &b, &c), 0);
        EXPECT_EQ(static_cast<int32_t>(a), id);
        EXPECT_EQ(b, w1);
        EXPECT_EQ(c, w2);
    }
    EXPECT_EQ(ptMsgQRecv(r, &buf, 1024), -1);
    EXPECT_EQ(delivered_ids(), (std::vector<int32_t>{both}));
    EXPECT_TRUE(list().empty());  // the refused message does not keep the timer
}

TEST_F(TimerTest, OrderOfExpiry) {
    // Started out of order on purpose: the list is sorted by expiry, and a timer with an equal
    // expiry goes behind those already there.
    const int32_t t300 = plain(300), t100a = plain(100), t200 = plain(200), t100b = plain(100);
    advance_ms(150);
    ptTimerPoll();
    EXPECT_EQ(delivered_ids(), (std::vector<int32_t>{t100a, t100b}));  // equal expiry: started order
    advance_ms(1000);
    ptTimerPoll();
    EXPECT_EQ(delivered_ids(), (std::vector<int32_t>{t100a, t100b, t200, t300}));
}

int32_t g_to_stop = 0;
int32_t g_started = 0;
void restarting_cb(int32_t id, uint32_t w1, uintptr_t w2) {
    record_cb(id, w1, w2);
    // Needs the service's lock: would hang if the poll still held it.
    g_started = ptTimerStart(500, 0, 0, -1, record_cb, PT_TIMER_INS_PLAIN, nullptr);
    // The timer stopped here is already overdue while the poll that called this function is still
    // at work.
    ptTimerStop(g_to_stop);
}

TEST_F(TimerTest, CallbacksRunWithTheLockReleased) {
    const int32_t first = ptTimerStart(10, 0, 0, -1, restarting_cb, 0, nullptr);
    // Both timers are due at the same poll, 50 ms after the start. For the stop to take effect the
    // poll must pick its timers one by one, looking at the list again after each callback, and not
    // gather all due ones beforehand.
    g_to_stop = plain(20);
    advance_ms(50);
    ptTimerPoll();
    EXPECT_EQ(delivered_ids(), (std::vector<int32_t>{first}));  // the stopped one never runs
    // The timer started by the callback is due 500 ms later, so the same poll leaves it on the
    // list.
    EXPECT_EQ(ids(), (std::vector<int32_t>{g_started}));
}

// The retransmission callback resends (a copy under a new timer) or gives up,
// and frees its packet, while the poll has the lock released; meanwhile the
// transmit thread starts a first transmission to the same address.
struct ExpiringCase {
    bool resent;
    FakeDesc old_pkt{1, 2};
    FakeDesc copy{1, 1};
    FakeDesc other{1, 4};
    int32_t copy_id = 0, other_id = 0;
    int other_result = -1;
};
// A timer callback gets just the id and two words, and w2 is taken by the descriptor, so the case
// under test is handed over through this pointer.
ExpiringCase* g_case = nullptr;
void resend_or_give_up_cb(int32_t id, uint32_t w1, uintptr_t w2) {
    record_cb(id, w1, w2);
    ExpiringCase& c = *g_case;
    // The copy is started before the old packet is released and keeps its w1, so it stands for the
    // same sequence number under a new timer id.
    if (c.resent) c.copy_id = ptTimerStart(160, w1, desc(c.copy), -1, record_cb, PT_TIMER_INS_RETX, nullptr);
    reinterpret_cast<FakeDesc*>(w2)->freed = true;
    // At this point the old descriptor is marked freed, yet the service still has to know that a
    // packet of address 1 is expiring. It must have noted the address before the callback, as
    // reading it through w2 now would be counted.
    c.other_id = ptTimerStart(200, PT_TIMER_GROUP_TAG(2), desc(c.other), -1, record_cb, PT_TIMER_INS_FIRST_TX,
                              &c.other_result);
}

TEST_F(TimerTest, AnExpiringPacketIsNeverReadOnceItsCallbackRuns) {
    for (bool resent : {true, false}) {
        SCOPED_TRACE(resent ? "resent" : "given up");
        g_delivered.clear();
        ExpiringCase c{resent};
        g_case = &c;
        const int32_t first = ptTimerStart(200, PT_TIMER_GROUP_TAG(1), desc(c.old_pkt), -1,
                                           resend_or_give_up_cb, PT_TIMER_INS_FIRST_TX, nullptr);
        advance_ms(200);
        ptTimerPoll();
        EXPECT_EQ(g_freed_reads, 0);
        // The later packet still waits for the earlier one of its address.
        EXPECT_EQ(c.other_result, PT_TIMER_RES_HELD);
        // With a copy pending, the other packet is tied to the copy's expiry in 160 ms and waits
        // behind it, although its own time would be 200 ms.
        if (resent) {
            EXPECT_EQ(delivered_ids(), (std::vector<int32_t>{first}));
            EXPECT_EQ(ids(), (std::vector<int32_t>{c.copy_id, c.other_id}));
        } else {
            // Given up: the held packet is due at once and goes out in the same poll.
            EXPECT_EQ(delivered_ids(), (std::vector<int32_t>{first, c.other_id}));
            EXPECT_TRUE(ids().empty());
        }
        // Pending timers hold addresses inside c, which goes out of scope at the end of this
        // round, so they must be gone first.
        ptTimerFlush();
    }
    g_case = nullptr;
}

TEST_F(TimerTest, SixtyPooledRecordsThenTheHeap) {
    std::vector<int32_t> started;
    // These use up the pool exactly; the next start has to take its record from the heap.
    for (int i = 0; i < 60; ++i) started.push_back(plain(1000));
    EXPECT_EQ(ptTimerPoolFree(), 0);
    EXPECT_EQ(ptTimerHeapLive(), 0);
    const int32_t sixty_first = plain(1000);
    EXPECT_EQ(ptTimerHeapLive(), 1);
    EXPECT_EQ(ptTimerStop(sixty_first), 0);
    EXPECT_EQ(ptTimerHeapLive(), 0);
    EXPECT_EQ(ptTimerPoolFree(), 0);  // a heap record does not join the pool
    // This one is a pooled record, so it returns to the pool. Of the two starts that follow, one
    // takes it and the other goes to the heap.
    EXPECT_EQ(ptTimerStop(started[5]), 0);
    EXPECT_EQ(ptTimerPoolFree(), 1);
    plain(1000);
    plain(1000);
    EXPECT_EQ(ptTimerHeapLive(), 1);
    // Expiry releases both kinds of record to where they came from: 60 in the pool, none on the
    // heap.
    advance_ms(2000);
    ptTimerPoll();
    EXPECT_EQ(ptTimerHeapLive(), 0);
    EXPECT_EQ(ptTimerPoolFree(), 60);
}

TEST_F(TimerTest, StartsThatDoNotHappen) {
    // Preset to a value that is not expected back, so the checks show that a refused start writes
    // 0 to it.
    int result = 9;
    // Neither a destination nor a callback: the expiry would reach nobody, so the start is
    // refused.
    EXPECT_EQ(ptTimerStart(10, 0, 0, -1, nullptr, 0, &result), PT_TIMER_NONE);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ptTimerStart(10, 0, 0, 7, nullptr, 0, nullptr), PT_TIMER_NONE);
    EXPECT_EQ(ptTimerStart(10, 0, 0, PT_MSGQ_OBJ_APP_SUB2, nullptr, 0, nullptr),
              PT_TIMER_NONE);  // never opened
    result = 9;
    // A callback is given here, so the refusal comes from the insertion mode 3 alone.
    EXPECT_EQ(ptTimerStart(10, 0, 0, -1, record_cb, 3, &result), PT_TIMER_NONE);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(list().empty());
    // A refused start must not keep a record, otherwise the pool would shrink with each bad call.
    EXPECT_EQ(ptTimerPoolFree(), 60);
    EXPECT_EQ(PT_TIMER_NONE, static_cast<int32_t>(0xFFFFFF00u));
    // Once the service has ended, calls fail with their error values. It is started again at the
    // end because TearDown ends it once more.
    ptTimerExit();
    EXPECT_EQ(plain(10), PT_TIMER_NONE);
    EXPECT_EQ(ptTimerStop(1), -1);
    EXPECT_EQ(ptTimerFlush(), -1);
    ASSERT_EQ(ptTimerInit(), 0);
}

TEST_F(TimerTest, IdsSkipTheReservedRange) {
    // The counter holds the id given last. The next is 0xFFFFFEFF; one more would be 0xFFFFFF00,
    // which is PT_TIMER_NONE and would read as a failed start, so counting goes on at 0.
    ptTimerSetIdCounter(0xFFFFFEFE);
    EXPECT_EQ(static_cast<uint32_t>(plain(10)), 0xFFFFFEFFu);
    EXPECT_EQ(plain(10), 0);
    EXPECT_EQ(plain(10), 1);
}

TEST_F(TimerTest, WallClockStepsDoNotMoveExpiry) {
    const int32_t id = plain(1000);
    // The timer is due at 101.0 s on the monotonic clock. An hour forward on the wall clock must
    // not fire it at 100.5 s, and the net hour back must not hold it up at 101.0 s.
    g_wall.sec += 3600;  // the MP sets the time of day forward
    advance_ms(500);
    ptTimerPoll();
    EXPECT_TRUE(g_delivered.empty());
    g_wall.sec -= 7200;  // and back
    advance_ms(500);
    ptTimerPoll();
    EXPECT_EQ(delivered_ids(), (std::vector<int32_t>{id}));
    // Timer times shown as times of day follow the wall clock.
    const PT_TIMEVAL tod = ptTimerToTimeOfDay({g_mono.sec - 2, g_mono.usec});
    // The conversion uses the distance between the two clocks at the time of the call: two seconds
    // before the monotonic now is two seconds before the wall clock's now, whatever steps came
    // earlier.
    EXPECT_EQ(tod.sec, g_wall.sec - 2);
}

TEST_F(TimerTest, FirstTransmissionWaitsBehindThePendingPacketOfItsAddress) {
    FakeDesc a1{0x0A010101, 4}, a2{0x0A010101, 4}, b1{0x0A010102, 4};
    int r = -1;
    // Due at 100.5 s. No other timer has this address, so the caller is told FIRST and the retry
    // count stays at 4.
    const int32_t ia1 = group(500, 1, a1, PT_TIMER_INS_FIRST_TX, &r);
    EXPECT_EQ(r, PT_TIMER_RES_FIRST);
    advance_ms(100);
    const int32_t ib1 = group(300, 3, b1, PT_TIMER_INS_FIRST_TX, &r);
    EXPECT_EQ(r, PT_TIMER_RES_FIRST);
    // Started at 100.1 s, its own expiry would be 100.6 s. Since a1 of the same address is
    // pending, it takes over a1's start and expiry and is placed behind it, which keeps the
    // packets of one address in order.
    const int32_t ia2 = group(500, 2, a2, PT_TIMER_INS_FIRST_TX, &r);
    EXPECT_EQ(r, PT_TIMER_RES_HELD);
    EXPECT_EQ(a2.retries, 5);  // its send now happens at expiry
    EXPECT_EQ(a1.retries, 4);
    auto l = list();
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(ids(), (std::vector<int32_t>{ib1, ia1, ia2}));  // b1 0.4 s, a1 0.5 s, a2 with it
    EXPECT_EQ(l[2].expiry.sec, l[1].expiry.sec);
    EXPECT_EQ(l[2].expiry.usec, l[1].expiry.usec);
    EXPECT_EQ(l[2].start.usec, l[1].start.usec);
}

TEST_F(TimerTest, RetransmissionCarriesTheWaitingPacketsAlong) {
    FakeDesc a1{1, 4}, a2{1, 4}, a3{1, 4}, b1{2, 4};
    int r = -1;
    const int32_t ia1 = group(500, 1, a1, 1, &r);
    const int32_t ia2 = group(500, 2, a2, 1, &r);
    const int32_t ia3 = group(500, 3, a3, 1, &r);
    const int32_t ib1 = group(550, 4, b1, 1, &r);
    advance_ms(200);
    FakeDesc a1_again{1, 3};
    // Started at 100.2 s, so due at 100.6 s. The three waiting timers of address 1 move from 100.5
    // s to 100.6 s with it and thereby pass b1, which is due at 100.55 s. The retransmission goes
    // in front of them.
    const int32_t re = group(400, 1, a1_again, PT_TIMER_INS_RETX, &r);  // due at 0.6 s
    EXPECT_EQ(r, PT_TIMER_RES_CARRIED);
    EXPECT_EQ(ids(), (std::vector<int32_t>{ib1, re, ia1, ia2, ia3}));
    for (const auto& n : list()) {
        if (n.id == ib1) continue;
        EXPECT_EQ(n.expiry.sec, 100);
        EXPECT_EQ(n.expiry.usec, 600000);
    }
    // No timer of address 3 is pending, so there is nothing to carry along.
    FakeDesc c1{3, 4};
    group(100, 9, c1, PT_TIMER_INS_RETX, &r);
    EXPECT_EQ(r, PT_TIMER_RES_ALONE);
}

TEST_F(TimerTest, RetransmissionOfTheOnlyTimerTakesItsPlace) {
    FakeDesc a1{1, 4};
    int r = -1;
    const int32_t ia1 = group(100, 1, a1, 1, &r);
    // The old timer is not removed by this call: it moves from 100.1 s to 100.4 s and stands
    // behind the new one.
    const int32_t re = group(400, 1, a1, PT_TIMER_INS_RETX, &r);
    EXPECT_EQ(r, PT_TIMER_RES_CARRIED);
    EXPECT_EQ(ids(), (std::vector<int32_t>{re, ia1}));
}

TEST_F(TimerTest, AckOfTheHeadPacketMakesTheNextOfItsAddressDue) {
    FakeDesc a1{1, 4}, a2{1, 4}, b1{2, 4};
    int r;
    group(500, 1, a1, 1, &r);
    const int32_t ia2 = group(500, 2, a2, 1, &r);
    const int32_t ib1 = group(700, 3, b1, 1, &r);
    advance_ms(100);
    // Removing a1 hands its descriptor to the acked hook and makes a2 due at once, at 100.1 s
    // instead of 100.5 s. b1 has another address and keeps 100.7 s.
    EXPECT_EQ(ptTimerStopSeq(1, 0), 0);
    EXPECT_EQ(g_acked, (std::vector<uintptr_t>{desc(a1)}));
    ptTimerPoll();
    EXPECT_EQ(delivered_ids(), (std::vector<int32_t>{ia2}));
    EXPECT_EQ(ids(), (std::vector<int32_t>{ib1}));
    EXPECT_EQ(ptTimerStopSeq(77, 0), -1);
    // The acked hook runs on a miss as well, with 0 in place of a descriptor, so a hook must check
    // for 0 before using it as a pointer.
    EXPECT_EQ(g_acked.back(), 0u);  // told that nothing was found
}

TEST_F(TimerTest, AckOfALaterPacketMovesItsWaitingMatesToTheFront) {
    FakeDesc b1{2, 4}, a1{1, 4}, a2{1, 4}, a3{1, 4}, b2{2, 4};
    int r;
    const int32_t ib1 = group(300, 10, b1, 1, &r);
    const int32_t ib2 = group(300, 11, b2, 1, &r);  // held behind b1
    group(500, 1, a1, 1, &r);
    const int32_t ia2 = group(500, 2, a2, 1, &r);
    const int32_t ia3 = group(500, 3, a3, 1, &r);
    ASSERT_EQ(ids().size(), 5u);
    advance_ms(50);
    // At 100.05 s both packets of address 2 are ahead with 100.3 s. The acknowledgement makes a2
    // and a3 due now, so they have to move to the front in their own order to keep the list
    // sorted.
    EXPECT_EQ(ptTimerStopSeq(1, 0), 0);
    EXPECT_EQ(ids(), (std::vector<int32_t>{ia2, ia3, ib1, ib2}));
    ptTimerPoll();
    EXPECT_EQ(delivered_ids(), (std::vector<int32_t>{ia2, ia3}));
}

TEST_F(TimerTest, NakMakesThePacketDueNow) {
    FakeDesc a1{1, 4}, b1{2, 4};
    int r;
    const int32_t ia1 = group(300, 1, a1, 1, &r);
    const int32_t ib1 = group(600, 2, b1, 1, &r);
    advance_ms(100);
    // b1 moves from 100.6 s to the present 100.1 s and so passes a1 at 100.3 s.
    EXPECT_EQ(ptTimerExpireSeq(2, 0), 0);
    EXPECT_EQ(ids(), (std::vector<int32_t>{ib1, ia1}));
    ptTimerPoll();
    EXPECT_EQ(delivered_ids(), (std::vector<int32_t>{ib1}));
    // The poll has already delivered sequence 2, so there is nothing left to expire.
    EXPECT_EQ(ptTimerExpireSeq(2, 0), -1);
    // Behind an overdue timer it takes that one's earlier expiry.
    advance_ms(300);  // a1 overdue, not yet polled
    FakeDesc c1{3, 4};
    group(900, 5, c1, 1, &r);
    // The time is 100.4 s and a1 has been due since 100.3 s. Placing c1 in front with the present
    // time would break the sort order, so it gets 100.3 s.
    EXPECT_EQ(ptTimerExpireSeq(5, 0), 0);
    auto l = list();
    EXPECT_EQ(l[0].expiry.usec, l[1].expiry.usec);
    EXPECT_EQ(l[1].id, ia1);
}

TEST_F(TimerTest, OverflowPolicyMarksTheCandidate) {
    // A policy number outside the accepted ones is refused and reported by -1.
    EXPECT_EQ(ptTimerSetOverflow(4, 0), -1);
    ASSERT_EQ(ptTimerSetOverflow(1, 0), 0);
    FakeDesc a1{1, 4}, a2{1, 4};
    int r;
    group(500, 1, a1, 1, &r);
    group(500, 2, a2, 1, &r);  // one mate, limit 0: the first ordinary mate is marked
    // The mark takes the place of the timer's id in the list.
    EXPECT_EQ(list()[0].id, PT_TIMER_MARK_DROP);
    ASSERT_EQ(ptTimerSetOverflow(2, 1), 0);
    FakeDesc b1{2, 4}, b2{2, 4};
    group(100, 3, b1, 1, &r);
    // The limit must be exceeded, not just reached: b1 is the single mate here, and a normal id
    // comes back.
    const int32_t re = group(200, 3, b2, PT_TIMER_INS_RETX, &r);  // one mate, limit 1: nothing
    EXPECT_GT(re, 0);
    FakeDesc b3{2, 4};
    const int32_t re2 = group(300, 4, b3, PT_TIMER_INS_RETX, &r);  // two mates now
    EXPECT_EQ(r, PT_TIMER_RES_CARRIED);
    // b1 and the first retransmission make two mates, which is over the limit of 1. The mark is
    // returned where the id would be, so a caller must test for it before keeping the value as an
    // id.
    EXPECT_EQ(re2, PT_TIMER_MARK_LAST);
    // Policy 0 turns the marking off again before the test ends.
    ASSERT_EQ(ptTimerSetOverflow(0, 0), 0);
}

}  // namespace
