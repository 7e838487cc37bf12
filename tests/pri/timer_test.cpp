// Timer slots and the tick, on virtual time: the timer thread's pass with an
// injected clock, and the owner's writes landing in the middle of an ageing.
#include "pri_fixture.h"

namespace pritest {
namespace {

class Tick : public PriTest {
protected:
    VirtualClock vc;
    Time10mState st;
    PriClock clock = vc.clock();
    void pass() { time10m_pass(st, clock); }
    void passes(int n) {
        for (int i = 0; i < n; ++i) pass();
    }
    size_t expiry_traces(const std::string& text, const char* name) {
        const std::string needle = std::string(" ") + name + " Expired !\r\n";
        size_t n = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
        return n;
    }
};

TEST_F(Tick, NameAndLimitTables) {
    const char* names[] = {"T302", "T303", "T304", "T305", "T306", "T308", "T309", "T310", "T312",
                           "T313", "T316", "T318", "T319", "T322", "T200", "T201", "T202", "T203"};
    const uint32_t limits[] = {1500, 400,   1500, 3000, 300, 400, 9000, 4000, 600,
                               400,  12000, 400,  400,  400, 100, 100,  200,  1008};
    for (int id = 0; id < TID_COUNT; ++id) {
        EXPECT_STREQ(PRI_TimerName[id], names[id]) << id;
        EXPECT_EQ(PRI_TimerLimit[id], limits[id]) << id;
    }
}

TEST_F(Tick, FirstPassAgesNothingThenTheClockDifference) {
    G_lapd_timer.start(0, 255, TID_T203, 0);
    G_l3_timers[30][99].start(30, 255, TID_T303, 1);
    vc.now = 777777;  // wherever the monotonic clock stands
    pass();
    EXPECT_EQ(G_lapd_timer.load().count, 0);
    EXPECT_EQ(G_l3_timers[30][99].load().count, 0);
    vc.now += 5;
    pass();  // the clock moved 1 during the sleep, then 5
    EXPECT_EQ(G_lapd_timer.load().count, 6);
    EXPECT_EQ(G_l3_timers[30][99].load().count, 6);
    EXPECT_EQ(vc.sleeps_ns, (std::vector<long>{7'000'000, 7'000'000}));
}

TEST_F(Tick, ExpiresExactlyAtTheLimitAndIsTracedOnce) {
    G_lapd_timer.start(0, 255, TID_T200, 0);
    EXPECT_EQ(PRI_TimerTick(G_lapd_timer, 99), 1);
    EXPECT_EQ(G_lapd_timer.load().expired, 0);
    EXPECT_EQ(traces(), "");
    sys_tick = 55;
    EXPECT_EQ(PRI_TimerTick(G_lapd_timer, 1), 1);
    TimerSlotValue v = G_lapd_timer.load();
    EXPECT_EQ(v.expired, 1);
    EXPECT_EQ(v.count, 100);
    EXPECT_EQ(traces(), "[00000055]L2# Timer (tid=e) T200 Expired !\r\n");
    // Left alone until its owner acts.
    EXPECT_EQ(PRI_TimerTick(G_lapd_timer, 50), 0);
    EXPECT_EQ(G_lapd_timer.load(), v);
    EXPECT_EQ(traces(), "");
}

TEST_F(Tick, IdleSlotsAreUntouched) {
    TimerSlotValue idle;
    idle.count = 42;  // a slot stopped with its count left
    idle.id = TID_T305;
    G_l3_timers[3][7].update([&](TimerSlotValue) { return idle; });
    passes(3);
    EXPECT_EQ(PRI_TimerTick(G_l3_timers[3][7], 10000), 0);
    EXPECT_EQ(G_l3_timers[3][7].load(), idle);
    EXPECT_EQ(G_l3_timers[0][0].load(), TimerSlotValue{});
}

TEST_F(Tick, UpgradePauseAgesNothingThenCatchesUp) {
    G_lapd_timer.start(0, 255, TID_T200, 0);
    G_l3_timers[5][0].start(5, 255, TID_T316, 0);  // 120 s
    pass();
    pass();
    EXPECT_EQ(G_lapd_timer.load().count, 1);
    upgrade_in_progress = 1;
    vc.advance_per_pass = 1000;
    passes(71);  // more than 655 s: beyond what a 16-bit count holds
    EXPECT_EQ(G_lapd_timer.load().count, 1);
    EXPECT_EQ(G_l3_timers[5][0].load().count, 1);
    upgrade_in_progress = 0;
    traces();
    pass();  // the whole pause at once: both run out together
    EXPECT_EQ(G_lapd_timer.load().expired, 1);
    EXPECT_EQ(G_l3_timers[5][0].load().expired, 1);
    EXPECT_EQ(G_l3_timers[5][0].load().count, 0xFFFF);
    const std::string t = traces();
    EXPECT_EQ(expiry_traces(t, "T200"), 1u);
    EXPECT_EQ(expiry_traces(t, "T316"), 1u);
}

TEST_F(Tick, DateSetByTheMpExpiresNoRunningTimer) {
    // sys_tick counts from an old reference; the MP's date moves the
    // reference, so sys_tick starts again from 0.
    struct timeval now {};
    ::gettimeofday(&now, nullptr);
    main_now_tv = now;
    tick_ref_tv = {now.tv_sec - 30'000'000, 0};  // a year of centiseconds ago
    BRD_UpdateUptime();
    const uint32_t before = sys_tick.load();
    G_lapd_timer.start(0, 255, TID_T203, 0);
    for (int ch = 1; ch <= 30; ++ch) G_l3_timers[ch][0].start(static_cast<uint8_t>(ch), 255, TID_T313, 0);
    passes(10);
    const uint8_t date[] = {0x07, 0x00, 0x09, 0x1D, 0x07, 17, 5, 10, 1, 14, 30, 0};
    stdout_of([&] { Cmd_SettingsPri(9, date); });
    BRD_UpdateUptime();
    EXPECT_LT(sys_tick.load(), before);  // started again
    passes(10);
    EXPECT_EQ(G_lapd_timer.load().expired, 0);
    EXPECT_EQ(G_lapd_timer.load().count, 19);
    for (int ch = 1; ch <= 30; ++ch) EXPECT_EQ(G_l3_timers[ch][0].load().expired, 0) << ch;
    EXPECT_EQ(traces().find("Expired"), std::string::npos);
}

TEST_F(Tick, FreshTimerOverARunningOneIsNotAgedWithItsCount) {
    // T203 has run for 10.07 s; LAPD starts T200 in its place while the tick
    // is between reading the slot and writing it back.
    G_lapd_timer.start(0, 255, TID_T203, 0);
    PRI_TimerTick(G_lapd_timer, 1007);
    bool once = false, expired_now = false;
    TimerSlotValue aged;
    G_lapd_timer.age_with(2, &expired_now, &aged, [&] {
        if (!once) G_lapd_timer.start(0, 255, TID_T200, 0);
        once = true;
    });
    const TimerSlotValue v = G_lapd_timer.load();
    EXPECT_EQ(v.id, TID_T200);
    EXPECT_EQ(v.count, 2);  // aged from its own start, not from 1007
    EXPECT_EQ(v.expired, 0);
    EXPECT_FALSE(expired_now);
}

TEST_F(Tick, SlotClearedOrRefilledByItsOwnerTakesNoLateWrite) {
    TimerSlot& slot = G_l3_timers[9][0];
    bool expired_now = false;
    TimerSlotValue aged;
    // Cleared in the middle: the tick leaves the free slot free.
    slot.start(9, 255, TID_T303, 0);
    PRI_TimerTick(slot, 399);
    bool once = false;
    EXPECT_EQ(slot.age_with(5, &expired_now, &aged,
                            [&] {
                                if (!once) slot.clear();
                                once = true;
                            }),
              0);
    EXPECT_EQ(slot.load(), TimerSlotValue{});
    EXPECT_FALSE(expired_now);
    // Cleared and refilled with another timer: the expiry the tick was about
    // to write for T303 does not land on T308.
    slot.start(9, 255, TID_T303, 0);
    PRI_TimerTick(slot, 399);
    once = false;
    slot.age_with(1, &expired_now, &aged, [&] {
        if (!once) {
            slot.clear();
            slot.start(9, 255, TID_T308, 1);
        }
        once = true;
    });
    const TimerSlotValue v = slot.load();
    EXPECT_EQ(v.id, TID_T308);
    EXPECT_EQ(v.argument, 1);
    EXPECT_EQ(v.count, 1);
    EXPECT_EQ(v.expired, 0);
    EXPECT_EQ(traces().find("Expired"), std::string::npos);
}

TEST_F(Tick, OwnerAndTickOnTwoThreads) {
    // The owner restarts T200 over T203 again and again while the tick ages
    // by one centisecond at a time: a fresh T200 is never found expired
    // before the tick has given it its 100.
    trace_mask.all = 0;  // the T203s run out by the thousand
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> ticks{0};
    std::thread tick([&] {
        while (!stop) {
            PRI_TimerTick(G_lapd_timer, 1);
            ++ticks;
        }
    });
    int early = 0;
    for (int i = 0; i < 20000; ++i) {
        G_lapd_timer.start(0, 255, TID_T203, 0);
        G_lapd_timer.update([](TimerSlotValue v) {
            if (v.id == TID_T203) v.count = 1007;
            return v;
        });
        const uint32_t at_start = ticks.load();
        G_lapd_timer.start(0, 255, TID_T200, 0);
        const TimerSlotValue v = G_lapd_timer.load();
        if (v.id == TID_T200 && v.expired && ticks.load() - at_start < 99) ++early;
    }
    stop = true;
    tick.join();
    EXPECT_EQ(early, 0);
    traces();
}

}  // namespace
}  // namespace pritest
