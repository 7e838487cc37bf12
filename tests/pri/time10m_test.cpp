// The timer thread's pass beyond the ageing: layer-1 supervision, the
// B-channel receive, the indicators and their bookkeeping, the upgrade
// blink and the alive trace; the other threads' passes and the start-up.
#include <chrono>
#include <cstring>
#include <thread>

#include "pri_fixture.h"
#include "runtime/task_registry.h"

namespace pritest {
namespace {

// Drives time10m_pass by hand on a virtual clock, so that periods can be counted in passes and
// nothing really sleeps. The pass counters live in the state object, and calls in one test
// continue the same count. Indicator writes collect in a log, and the tests look at what each pass
// added to it. Separate parameterised cases cover the bookkeeping behind a single write, and the
// last test starts the real threads in a child process.
class Time10m : public PriTest {
protected:
    VirtualClock vc;
    Time10mState st;
    // Has to stay below vc: members are initialised in the order of declaration, and this one is
    // made from it.
    PriClock clock = vc.clock();
    void passes(int n) {
        for (int i = 0; i < n; ++i) time10m_pass(st, clock);
    }
    // The pass numbers (1-based) at which the indicator got this value.
    std::vector<int> writes_at(uint8_t code, int n_passes, int* value_out = nullptr) {
        // Compares the length of the log before and after each pass, so writes from earlier calls
        // are not counted. Pass numbers start at 1 for each call, while the count inside the state
        // runs on. The value returned is that of the last matching write, and stays as it was if
        // there is none.
        std::vector<int> at;
        for (int p = 1; p <= n_passes; ++p) {
            const size_t before = indicator_writes().size();
            time10m_pass(st, clock);
            const auto log = indicator_writes();
            for (size_t i = before; i < log.size(); ++i)
                if (log[i][0] == code) {
                    at.push_back(p);
                    if (value_out) *value_out = log[i][1];
                }
        }
        return at;
    }
};

// The masks start with all bits set, and a write clears the bit of its code. Value 1 clears it in
// an off mask: codes 1 to 8 in the low one, codes 16 to 128 in the high one moved down by four, so
// 128 gives 0xF7. Any other value tried, 0 or 7, clears it in the word: code 2 gives 0x00FD.
struct BookCase {
    uint8_t code, value;
    uint8_t off_low, off_high;
    uint16_t on_word;
};

class IndicatorBooks : public PriTest, public ::testing::WithParamInterface<BookCase> {};

TEST_P(IndicatorBooks, SetIndicatorKeepsTheMasksAndTheWord) {
    const BookCase& c = GetParam();
    L1_SetIndicator(c.code, c.value);
    // The write reaches the device in each case, even for codes 0xFF and 3, which are not a single
    // bit and leave the books unchanged.
    EXPECT_EQ(indicator_writes(), (std::vector<std::array<uint8_t, 2>>{{c.code, c.value}}));
    EXPECT_EQ(G_indicator_state.off_low.load(), c.off_low);
    EXPECT_EQ(G_indicator_state.off_high.load(), c.off_high);
    EXPECT_EQ(G_indicator_state.on_word.load(), c.on_word);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, IndicatorBooks,
    ::testing::Values(BookCase{1, 1, 0xFE, 0xFF, 0x00FF}, BookCase{8, 1, 0xF7, 0xFF, 0x00FF},
                      BookCase{2, 0, 0xFF, 0xFF, 0x00FD}, BookCase{4, 7, 0xFF, 0xFF, 0x00FB},
                      BookCase{16, 1, 0xFF, 0xFE, 0x00FF}, BookCase{128, 1, 0xFF, 0xF7, 0x00FF},
                      BookCase{64, 0, 0xFF, 0xFF, 0x00BF}, BookCase{0xFF, 1, 0xFF, 0xFF, 0x00FF},
                      BookCase{3, 1, 0xFF, 0xFF, 0x00FF}));

// The link state is looked at on every 15th pass only, so a change waits for the next multiple of
// 15. The second call starts after pass 100 and the third after pass 200, which puts the writes at
// their 5th and 10th pass.
TEST_F(Time10m, LinkIndicatorIsWrittenOnlyOnAChange) {
    int value = -1;
    EXPECT_EQ(writes_at(L1_IND_LINK_DOWN, 100, &value), (std::vector<int>{15}));  // link down: on, once
    EXPECT_EQ(value, 1);
    G_line_est_state = LINE_EST_STATE_UP;
    EXPECT_EQ(writes_at(L1_IND_LINK_DOWN, 100, &value), (std::vector<int>{5}));  // pass 105 of the count
    EXPECT_EQ(value, 0);
    G_line_est_state = 0;
    EXPECT_EQ(writes_at(L1_IND_LINK_DOWN, 15, &value), (std::vector<int>{10}));  // pass 210
    EXPECT_EQ(value, 1);
}

// One write per 150 passes, on the last of them, and the first value is on.
TEST_F(Time10m, BlinkIndicatorFlipsEveryHundredFiftyPasses) {
    std::vector<uint8_t> values;
    for (int i = 0; i < 4; ++i) {
        int v = -1;
        EXPECT_EQ(writes_at(L1_IND_BLINK, 150, &v), (std::vector<int>{150}));
        values.push_back(static_cast<uint8_t>(v));
    }
    EXPECT_EQ(values, (std::vector<uint8_t>{1, 0, 1, 0}));
}

TEST_F(Time10m, UpgradeBlinkAlternatesAllIndicatorsEveryThirtyThreePasses) {
    upgrade_led_mode = 2;
    upgrade_in_progress = 1;
    std::vector<uint8_t> all;
    for (int p = 0; p < 99; ++p) {
        const size_t before = indicator_writes().size();
        passes(1);
        const auto log = indicator_writes();
        // The link and blink indicators must be silent during the upgrade, or they would disturb
        // the common pattern; one extra write would break this count.
        ASSERT_EQ(log.size(), before + 1);  // every pass, only all indicators
        ASSERT_EQ(log.back()[0], L1_IND_ALL);
        all.push_back(log.back()[1]);
    }
    // Value 1 first; the phase turns on the 33rd pass and every 33 after.
    for (int p = 0; p < 99; ++p) EXPECT_EQ(all[p], p < 32 || (p >= 65 && p < 98) ? 1 : 0) << p;
}

// Without this mode 300 passes would bring one link write and two blinks. The monitor's LOS writes
// show that the pass still does its layer-1 work.
TEST_F(Time10m, BoardStateModeStopsLinkAndBlinkButNotTheSupervision) {
    upgrade_led_mode = 1;
    G_mp_ready = 1;
    passes(300);
    EXPECT_EQ(
        count_writes(L1_IND_LINK_DOWN, 1) + count_writes(L1_IND_BLINK, 1) + count_writes(L1_IND_BLINK, 0),
        0u);
    EXPECT_EQ(count_writes(L1_IND_ALL, 0) + count_writes(L1_IND_ALL, 1), 0u);
    EXPECT_GE(count_writes(L1_IND_LOS, 0), 300u);  // the monitor's own
}

TEST_F(Time10m, PassRunsTheSupervisionTheBChannelReceiveAndSleepsSevenMs) {
    // Each receive takes one block (dropped: no port is in data mode).
    for (int i = 0; i < 5; ++i) sim::framer().push_bch_rx({0x11});
    sim::framer().push_primitive(L1P_PH_AI);
    passes(1);
    EXPECT_EQ(ring_events(), (std::vector<std::array<uint8_t, 4>>{{0, PH_AI, 0, 0}}));
    passes(11);
    // Three of the five blocks are gone after twelve passes, so the receive runs on one pass in
    // four and not on each.
    EXPECT_EQ(sim::framer().bch_rx_waiting(), 2u);
    EXPECT_EQ(vc.sleeps_ns, std::vector<long>(12, 7'000'000));
    // Paused by an upgrade: no supervision, no receive, still the sleep.
    upgrade_in_progress = 1;
    sim::framer().push_primitive(L1P_PH_DI);
    // Eight passes would be enough to take both remaining blocks, so their still waiting proves
    // the pause. The primitive stays in the framer as well and is not lost.
    passes(8);
    EXPECT_EQ(sim::framer().bch_rx_waiting(), 2u);
    EXPECT_EQ(sim::framer().primitives_waiting(), 1u);
    EXPECT_EQ(vc.sleeps_ns.size(), 20u);
}

TEST_F(Time10m, AliveTraceEverySixtySixPasses) {
    // These passes must not count: had the counter run while the trace was off, the line would
    // come earlier than 66 passes after switching on.
    passes(100);
    EXPECT_EQ(traces().find("Timer is Alive"), std::string::npos);
    G_alive_trace_timer = 1;
    sys_tick = 99;
    passes(65);
    EXPECT_EQ(traces().find("Timer is Alive"), std::string::npos);
    passes(1);
    EXPECT_EQ(traces(), "[00000099]Timer is Alive!!!\r\n");
    // Reading the traces also empties them, so this second period shows exactly one new line.
    passes(66);
    EXPECT_EQ(traces(), "[00000099]Timer is Alive!!!\r\n");
}

// ---------------------------------------------------------------- other threads

TEST(PriStartDeathTest, CreatesTheFourThreadsWithTheirNames) {
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    // The body runs in a child process, so the threads it starts end with that process and cannot
    // disturb other tests. Exit code 1 means a thread name is missing, 2 that PRI_Start did not
    // set up the layer-1 ring, and 0 success. It leaves through _Exit, which runs no destructors
    // while the threads are still using global state.
    EXPECT_EXIT(
        {
            init_task_pid_name();
            std::fflush(stdout);
            PRI_Start();
            for (int i = 0; i < 500; ++i) {
                // The threads may enter their names after PRI_Start has returned, so the table is
                // polled for up to 500 times 10 ms, five seconds. If the time runs out, the name
                // check below fails the test.
                int n = 0;
                task_pid_name_snapshot(&n);
                if (n == 4) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            int n = 0;
            const auto t = task_pid_name_snapshot(&n);
            std::string names;
            for (int i = 0; i < n; ++i) names += std::string(t[i].name) + ",";
            for (const char* want : {"lapd_main,", "layer3_main,", "KARN_SendDetectedDtmf,", "time10m_main,"})
                if (names.find(want) == std::string::npos) std::_Exit(1);
            std::_Exit(std::strcmp(G_l1_to_l2_queue.name, "L1 TO L2 QUEUE") == 0 ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pritest
