// The line monitor and the primitive poll, stepped pass by pass (monitor
// first, then the poll, as the timer thread runs them).
#include "pri/l1/peb2256.h"
#include "pri_fixture.h"

namespace pritest {
namespace {

using Event = std::array<uint8_t, 4>;

// Steps the monitor and the poll one pass at a time against the framer model. Reading the event
// ring or the trace lines also empties them, so each expectation covers just what happened since
// the previous read.
class Monitor : public PriTest {
protected:
    void SetUp() override {
        PriTest::SetUp();
        // With this flag at 0 the monitor does not run and a deactivation is never counted out, so
        // the tests start with it set.
        G_mp_ready = 1;
        sys_tick = 7;
    }
    // Trace lines without their time stamp.
    static std::vector<std::string> l1_lines() {
        std::vector<std::string> out;
        // A stamp such as "[00000007]" is ten characters, so the text kept starts at "L1]". Lines
        // of ten characters or fewer, or without the bracket, stay whole.
        for (auto& l : trace_lines()) out.push_back(l.size() > 10 && l[0] == '[' ? l.substr(10) : l);
        return out;
    }
};

// Nine counted passes are short of the 23 that LAPD needs to hear of a loss. PH-AI then stops the
// timer, and the 30 further passes show that the old count does not run on. LAPD gets no PH_AI
// either, since it was never told of the deactivation.
TEST_F(Monitor, ShortDeactivationGivesNothingAtLapd) {
    sim::framer().push_primitive(L1P_PH_DI);
    l1_pass();
    l1_passes(9);
    sim::framer().push_primitive(L1P_PH_AI);
    l1_pass();
    l1_passes(30);
    EXPECT_TRUE(ring_events().empty());
    EXPECT_EQ(l1_lines(),
              (std::vector<std::string>{"L1] start timer 1\r\n", "L1] PH-DI\r\n", "L1] stop timer 1\r\n"}));
}

TEST_F(Monitor, DeactivationHeldTwentyThreePassesReachesLapdOnce) {
    sim::framer().push_primitive(L1P_PH_DI);
    // The monitor runs before the poll, so the pass that reads PH-DI only starts the timer.
    // Counting begins with the next pass.
    l1_pass();
    l1_passes(22);
    EXPECT_TRUE(ring_events().empty());
    EXPECT_EQ(l1_lines(), (std::vector<std::string>{"L1] start timer 1\r\n", "L1] PH-DI\r\n"}));
    // This is the 23rd counted pass, on which the timer expires and the event goes out.
    l1_pass();
    EXPECT_EQ(ring_events(), (std::vector<Event>{{0, PH_DI, 0, 0}}));
    EXPECT_EQ(l1_lines(),
              (std::vector<std::string>{"L1] T1 Expired\r\n", "L1] Physical Layer De-activated\r\n",
                                        "L1] check valid signal PH-DI\r\n"}));
    // The expiry must not repeat while the line stays down.
    l1_passes(50);
    EXPECT_TRUE(ring_events().empty());
    // The line comes back: PH-AI at once.
    sim::framer().set_fstate(1);
    sim::framer().push_primitive(L1P_PH_AI);
    l1_pass();
    EXPECT_EQ(ring_events(), (std::vector<Event>{{0, PH_AI, 0, 0}}));
    EXPECT_EQ(l1_lines(), (std::vector<std::string>{"L1] Physical Layer Activate\r\n", "L1] stop timer 1\r\n",
                                                    "L1] PH-AI in [F1]\r\n"}));
}

// Ten passes are counted before the second PH-DI and 13 after it. Had the second one restarted the
// count, only 12 would have been counted by the end and the ring would still be empty.
TEST_F(Monitor, SecondDeactivationKeepsTheRunningCount) {
    sim::framer().push_primitive(L1P_PH_DI);
    l1_pass();
    l1_passes(10);
    sim::framer().push_primitive(L1P_PH_DI);
    l1_passes(13);  // 23 counted passes since the first one
    EXPECT_EQ(ring_events(), (std::vector<Event>{{0, PH_DI, 0, 0}}));
}

TEST_F(Monitor, BeforeTheMpIsReadyActivationPassesAndDeactivationWaits) {
    G_mp_ready = 0;
    sim::framer().push_primitive(L1P_PH_AI);
    l1_pass();
    EXPECT_EQ(ring_events(), (std::vector<Event>{{0, PH_AI, 0, 0}}));
    EXPECT_EQ(l1_lines(), (std::vector<std::string>{"L1] Physical Layer Activate\r\n", "L1] stop timer 1\r\n",
                                                    "L1] PH-AI in [F0]\r\n"}));
    // The poll takes this PH-DI during the 200 passes although nothing is counted yet. If it were
    // read only once the flag is set, the event would need a 24th pass below instead of the 23rd.
    sim::framer().push_primitive(L1P_PH_DI);
    l1_passes(200);
    EXPECT_TRUE(ring_events().empty());
    EXPECT_TRUE(indicator_writes().empty());  // the monitor does not run either
    G_mp_ready = 1;
    l1_passes(22);
    EXPECT_TRUE(ring_events().empty());
    l1_pass();
    EXPECT_EQ(ring_events(), (std::vector<Event>{{0, PH_DI, 0, 0}}));
}

// Codes 3 to 7 map to MPH-EI0 to MPH-EI4 and 8 to MPH-AI, while 9 and 0 are unknown and traced
// with their number. State 7 prints as FX. None of them may reach LAPD or start timer 1.
TEST_F(Monitor, OtherPrimitivesAreTracedWithTheFState) {
    sim::framer().set_fstate(3);
    for (uint8_t code : {3, 4, 5, 6, 7, 8, 9, 0}) {
        sim::framer().push_primitive(code);
        L1_PollPrimitive();
    }
    sim::framer().set_fstate(7);
    sim::framer().push_primitive(L1P_MPH_AI);
    L1_PollPrimitive();
    EXPECT_EQ(l1_lines(), (std::vector<std::string>{
                              "L1] MPH-EI0 in [F3]\r\n", "L1] MPH-EI1 in [F3]\r\n", "L1] MPH-EI2 in [F3]\r\n",
                              "L1] MPH-EI3 in [F3]\r\n", "L1] MPH-EI4 in [F3]\r\n", "L1] MPH-AI in [F3]\r\n",
                              "L1] UNKPR [F3]:9\r\n", "L1] UNKPR [F3]:0\r\n", "L1] MPH-AI in [FX]\r\n"}));
    EXPECT_TRUE(ring_events().empty());
    EXPECT_EQ(G_l1.t1_running, 0);
}

TEST_F(Monitor, FailedReadIsNoPrimitive) {
    // A good PH-AI is read first, so a poll that acted on a leftover value after a failed read
    // would report it again.
    sim::framer().push_primitive(L1P_PH_AI);
    L1_PollPrimitive();
    // Both queues are emptied here so that the checks at the end see only the failing passes.
    ring_events();
    trace_lines();
    const int32_t fd = peb_fd;
    peb_fd = -1;  // the driver's read fails from now on
    l1_passes(5);
    peb_fd = fd;
    EXPECT_TRUE(ring_events().empty());
    EXPECT_TRUE(trace_lines().empty());
}

// One register picture and what a single monitor pass must do with it. The op246 flag tells
// whether the pass also makes the 0x20 monitor write.
struct Frs0Case {
    const char* name;
    uint8_t frs0;
    uint8_t status;
    std::vector<uint8_t> off;  // indicators written with 0, in order
    bool op246;
};

class MonitorFrs0 : public Monitor, public ::testing::WithParamInterface<Frs0Case> {};

// The model keeps returning the same values, so two passes must give the same writes twice, in the
// same order.
TEST_P(MonitorFrs0, ClearConditionsSwitchTheirIndicatorsOff) {
    sim::framer().set_read_reg(PEB_FRS0, GetParam().frs0);
    sim::framer().set_status(GetParam().status);
    L1_LineMonitor();
    L1_LineMonitor();
    std::vector<uint8_t> off;
    for (const auto& w : indicator_writes()) {
        EXPECT_EQ(w[1], 0) << "indicator " << int(w[0]);
        off.push_back(w[0]);
    }
    std::vector<uint8_t> twice = GetParam().off;
    twice.insert(twice.end(), GetParam().off.begin(), GetParam().off.end());
    EXPECT_EQ(off, twice);  // every pass, not only on a change
    const std::vector<uint8_t> op246 =
        GetParam().op246 ? std::vector<uint8_t>{0x20, 0x20} : std::vector<uint8_t>{};
    EXPECT_EQ(sim::framer().monitor_writes(), op246);
}

// Each clear bit switches one indicator off: 0x40 goes with 4, 0x10 with 8, 0x80 with 2, and
// status bit 0x04 with 32. So FRS0 0x40 leaves {8, 2, 32}. Bit 0x20 has no indicator here. It
// causes the 0x20 write when set alone, but not together with 0x40. Status 0xFB has every bit but
// 0x04 and therefore behaves like 0x00.
INSTANTIATE_TEST_SUITE_P(Conditions, MonitorFrs0,
                         ::testing::Values(Frs0Case{"Clean", 0x00, 0x00, {4, 8, 2, 32}, false},
                                           Frs0Case{
                                               "OnlyLossOfFrameAlignment", 0x20, 0x00, {4, 8, 2, 32}, true},
                                           Frs0Case{"AlarmIndicationSignal", 0x40, 0x00, {8, 2, 32}, false},
                                           Frs0Case{"AisWithLossOfFrame", 0x60, 0x00, {8, 2, 32}, false},
                                           Frs0Case{"RemoteAlarm", 0x10, 0x00, {4, 2, 32}, false},
                                           Frs0Case{"LossOfSignal", 0x80, 0x00, {4, 8, 32}, false},
                                           Frs0Case{"AllAlarmsStatusBit", 0xF0, 0x04, {}, false},
                                           Frs0Case{"CleanStatusBitSet", 0x00, 0x04, {4, 8, 2}, false},
                                           Frs0Case{"StatusOtherBitsOnly", 0x00, 0xFB, {4, 8, 2, 32}, false},
                                           Frs0Case{"OtherBitsIgnored", 0x0F, 0x00, {4, 8, 2, 32}, false}),
                         [](const auto& tp) { return std::string(tp.param.name); });

// L1_IND_16 counts as a framer alarm, so both report flags are removed and it stays. L1_IND_BUSY
// does not count, so in the second half the flag survives.
TEST_F(Monitor, FaultCheckWithdrawsTheReportFlagsWhileAnAlarmShows) {
    G_indicator_state.on_word = L1_IND_REPORT_FLAG1 | L1_IND_REPORT_FLAG2 | L1_IND_16;
    sim::framer().set_read_reg(PEB_FRS0, 0xF0);  // nothing switched off
    sim::framer().set_status(0x04);
    L1_LineMonitor();
    EXPECT_EQ(G_indicator_state.on_word.load(), L1_IND_16);
    G_indicator_state.on_word = L1_IND_REPORT_FLAG1 | L1_IND_BUSY;  // no framer alarm on
    L1_LineMonitor();
    EXPECT_EQ(G_indicator_state.on_word.load(), L1_IND_REPORT_FLAG1 | L1_IND_BUSY);
}

TEST_F(Monitor, BusyIndicatorFollowsTheCallRecordsWithinAHundredTwentyFivePasses) {
    sim::framer().set_read_reg(PEB_FRS0, 0xF0);
    sim::framer().set_status(0x04);
    // Starting 60 passes in puts the change of call state away from the first pass. These idle
    // passes must not write the busy indicator at all.
    l1_passes(60);
    G_call_rec[17].state = 10;
    int n = 0;
    // The bound of 200 ends the loop if the indicator never comes on, and the check below then
    // fails.
    while (count_writes(L1_IND_BUSY, 1) == 0 && n < 200) {
        l1_pass();
        ++n;
    }
    EXPECT_LE(n, 125);
    EXPECT_EQ(count_writes(L1_IND_BUSY, 0), 0u);
    G_call_rec[17].state = 0;
    // The write counts add up over the whole test, so one off and one on mean that the indicator
    // is written on a change and not on every check.
    l1_passes(125);
    EXPECT_EQ(count_writes(L1_IND_BUSY, 0), 1u);
    EXPECT_EQ(count_writes(L1_IND_BUSY, 1), 1u);
}

}  // namespace
}  // namespace pritest
