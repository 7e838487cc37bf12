// The keep-alive watch, stepped one main-loop pass at a time.
#include <fstream>
#include <sstream>

#include "tests/mplink/mplink_fixture.h"

namespace mptest {
namespace {

// Checks the watch that counts main-loop passes in g_wKeepAliveCnt since the MP was last heard. A
// keep-alive from the MP sets the count back. Without one, multiples of 2500 bring a complaint and
// a probe, and from 17500 on such a multiple resets the board unless a circuit or channel is in
// use. The simulated reset leaves pass() as an exception, which lets the tests tell the exact
// pass.
class KeepAlive : public Link {
protected:
    void SetUp() override {
        Link::SetUp();
        registered();
        set_up_done();  // no announces in the way
        // Set last, after the registration. Starting from 1, the count reaches 2500 on pass 2499
        // and 17500 on pass 17499.
        g_wKeepAliveCnt = 1;
    }
    // Steps passes until the watch resets the board; the pass count, or -1.
    long run_until_reset(long limit) {
        // Counted from 1, so the result includes the pass that reset, and a reset on the last
        // permitted pass is still reported.
        for (long i = 1; i <= limit; ++i) {
            try {
                pass();
            } catch (const WatchdogResetCalled&) {
                return i;
            }
        }
        return -1;
    }
    // If the file does not exist the text is empty, and the search for the reset entry fails.
    std::string fault_log() {
        std::ifstream in(dir + "/fault_log.txt");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

// The count never gets much beyond 1250, although the run of about 25000 passes is longer than the
// 17500 of a reset. A probe among the 20 messages would show by its three data bytes AA0101.
TEST_F(KeepAlive, PollsKeepTheWatchQuiet) {
    for (int i = 0; i < 20; ++i) {
        passes(1250);
        deliver(mp_msg(port_id(0), KEEP_ALIVE_CMD, {}));
    }
    auto s = sent();
    ASSERT_EQ(s.size(), 20u);
    for (auto& m : s)
        EXPECT_EQ(hexs(m.msg),
                  "10000000"
                  "05021D0000");
}

TEST_F(KeepAlive, ComplaintAndProbeEvery2500ThenResetAt17500) {
    trace_on();
    passes(2498);
    traces();
    EXPECT_TRUE(sent().empty());
    pass();  // count 2500
    auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(hexs(s[0].msg),
              "10000000"
              "05021D0003AA0101");
    const std::string t = traces();
    EXPECT_NE(t.find("Error : 0x1D not received for 20sec\r\nSend 0x1D(0xAA) from KARN\r\n"),
              std::string::npos)
        << t;
    EXPECT_NE(
        t.find("] nSend_SUDEX_Msg [port=0] : Evt=1D, Len=3, Ip=10.1.1.1 \r\n\t1000000005021D0003AA0101\r\n"),
        std::string::npos)
        << t;
    passes(12500);  // probes at 5000 .. 15000
    EXPECT_EQ(sent_evt(KEEP_ALIVE_EVT).size(), 5u);
    // Drops the traces of the earlier complaints, because the comparison after the reset is for
    // the exact text.
    traces();
    EXPECT_EQ(run_until_reset(5000), 2500);  // count 17500
    EXPECT_EQ(traces(),
              "Error : 0x1D not received for 20sec\r\n"
              "Error : 0x1D not received for 2min 20sec\r\n"
              "\r\n Watchdog Reset >>> \r\n");
    EXPECT_EQ(wdt_kick_enable.load(), 0);
    EXPECT_NE(fault_log().find("=== Reset by application (upgrade, reset cmd or watchdog) : "),
              std::string::npos);
    EXPECT_TRUE(sent().empty());  // no probe in the reset check
}

// The reset is tried again only at the next multiple of 2500, not as soon as the circuit is idle.
// Circuit 0 is left in TRK_INIT, which does not count as busy.
TEST_F(KeepAlive, BusyR2CircuitPostponesTheReset) {
    trk_state[5] = 2;  // TALK
    trk_state[0] = TRK_INIT;
    EXPECT_EQ(run_until_reset(17499), -1);  // 17500: circuit 5 busy
    EXPECT_EQ(run_until_reset(2500), -1);   // 20000: still busy
    trk_state[5] = TRK_IDLE;
    EXPECT_EQ(run_until_reset(2500), 2500);  // 22500
}

TEST_F(KeepAlive, BusyPriChannelPostponesTheResetBeyond65536Passes) {
    set_pri(true);
    trace_on();
    G_call_rec[7].state = 10;
    EXPECT_EQ(run_until_reset(17499), -1);
    const std::string t = traces();
    EXPECT_NE(
        t.find("Error : 0x1D not received for 2min 20sec\r\nChannel [7] in use : 0x1D not received\r\n"),
        std::string::npos)
        << t;
    trace_mask.sudex = 0;
    // Brings the count from 17500 to 70001, past the point where a 16-bit counter would have
    // wrapped.
    EXPECT_EQ(run_until_reset(70000 - 17499), -1);
    EXPECT_GT(g_wKeepAliveCnt, 70000u);
    G_call_rec[7].state = 0;
    // 70001 % 2500 is 1, so the reset is due 2499 passes later, at 72500.
    const uint32_t to_next = 2500 - g_wKeepAliveCnt % 2500;
    EXPECT_EQ(run_until_reset(2500), static_cast<long>(to_next));
}

// A first data byte of AA marks the answer to the board's own probe and gets no reply, otherwise
// the two sides would answer each other. Other polls are answered without data, on the port they
// came from.
TEST_F(KeepAlive, ProbeAnswerRearmsSilentlyAndPollsAreAnswered) {
    passes(2000);
    deliver(mp_msg(port_id(0), KEEP_ALIVE_CMD, {0xAA, 0x01, 0x01}));
    EXPECT_EQ(g_wKeepAliveCnt, 2u);  // armed at 1, then this pass's step
    EXPECT_TRUE(sent().empty());
    deliver(mp_msg(port_id(9), KEEP_ALIVE_CMD, {0x01}));
    auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(hexs(s[0].msg),
              "10000009"
              "05021D0000");
}

TEST_F(KeepAlive, No1dLetsTheWatchRunOutWhilePollsAreAnswered) {
    no1d = 1;
    long at = -1;
    for (long i = 1; i <= 17500 && at < 0; ++i) {
        try {
            // Posted rather than delivered, since deliver() runs a pass of its own and i would no
            // longer be the pass count.
            if (i % 1000 == 0) {
                post(mp_msg(port_id(0), KEEP_ALIVE_CMD, {}));
            }
            pass();
        } catch (const WatchdogResetCalled&) {
            at = i;
        }
    }
    EXPECT_EQ(at, 17499);                                  // armed at 1 by the registration
    EXPECT_EQ(sent_evt(KEEP_ALIVE_EVT).size(), 17u + 6u);  // 17 answers, 6 probes
}

TEST_F(KeepAlive, WatchStandsStillDuringAnUpgrade) {
    upgrade_in_progress = 1;
    post(mp_msg(port_id(0), STATUS_CMD, {}));
    passes(20000);
    EXPECT_EQ(g_wKeepAliveCnt, 1u);
    EXPECT_TRUE(sent().empty());  // the status request was consumed, not answered
    upgrade_in_progress = 0;
    // The request was not kept for later: the first pass after the upgrade sends nothing either.
    pass();
    EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace mptest
