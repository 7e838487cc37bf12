// LAPD information transfer and the frame of the thread: the window of
// seven, acknowledgement, REJ, RNR, timer recovery, the I-frame ring, the
// data requests (and the two rulings on them), the layer-1 event intake, the
// timer slot, the pass itself and a long idle run on virtual time.
#include <cstring>

#include "lapd_fixture.h"
#include "runtime/console_out.h"

namespace pritest {
namespace {

class LapdInfo : public LapdTest {
protected:
    Bytes msg(uint8_t i) const { return {0x08, 0x02, 0x00, i, 0x05}; }
    void queue_data(int n, int first = 0) {
        for (int i = 0; i < n; ++i) request(DL_DATA_REQ, msg(static_cast<uint8_t>(first + i)), 3);
    }
    // N(S) of every I frame in what the board sent.
    std::vector<int> sent_ns() {
        std::vector<int> out;
        for (const auto& b : sim::framer().take_tx_frames())
            if ((b[2] & 1) == 0) out.push_back(b[2] >> 1);
        return out;
    }
};

TEST_F(LapdInfo, SevenIFramesInSevenPassesTheEighthWaits) {
    establish();
    queue_data(8);
    pass();  // the first request reaches the ring
    std::vector<int> ns;
    for (int i = 0; i < 7; ++i) {
        pass();
        const auto got = sent_ns();
        ASSERT_EQ(got.size(), 1u) << "pass " << i;
        ns.push_back(got[0]);
    }
    EXPECT_EQ(ns, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(count_logged("L2] ^^DF^^"), 7u);
    EXPECT_TRUE(logged("[00001234]L2](3) Tx:"));
    passes(3);
    EXPECT_TRUE(sent_ns().empty());
    EXPECT_TRUE(logged("L2] ^^KV^^\r\n"));
    EXPECT_TRUE(running(TID_T200));
    // An acknowledgement of the first two lets the eighth go.
    rx(S(LAPD_RR, true, 2));
    EXPECT_EQ(G_lapd_va, 2);
    pass();
    EXPECT_EQ(sent_ns(), std::vector<int>{7});
    // All acknowledged: T200 off, T203 on.
    rx(S(LAPD_RR, true, 8));
    EXPECT_TRUE(running(TID_T203));
}

TEST_F(LapdInfo, T200KeepsItsStartWhileFramesGoOut) {
    establish();
    queue_data(3);
    passes(2);  // first I frame: T200 starts
    age(40);    // the next frame goes out 40 cs later: T200 keeps running from the first
    EXPECT_EQ(timer().count, 40);
    EXPECT_TRUE(running(TID_T200));
}

TEST_F(LapdInfo, WindowAcrossTheWrap) {
    establish();
    G_lapd_vs = G_lapd_va = G_lapd_vr = 124;
    queue_data(9);
    passes(10);
    EXPECT_EQ(sent_ns(), (std::vector<int>{124, 125, 126, 127, 0, 1, 2}));
    EXPECT_EQ(G_lapd_vs, 3);
    EXPECT_TRUE(logged("L2] ^^KV^^"));
    // Still stored while the ring has room.
    EXPECT_TRUE(LAPD_RingHasUnsent());
    EXPECT_EQ(count_logged("L2] prim:12, line:3, state:0, len:5 <\r\n") +
                  count_logged("L2] primi:12, line:3, state:0, len:5 <\r\n"),
              9u);
    rx(S(LAPD_RR, true, 1));  // valid across the wrap
    EXPECT_EQ(G_lapd_va, 1);
    EXPECT_EQ(G_lapd_state.load(), LAPD_MULT_FRAME_EST);
}

TEST_F(LapdInfo, RejStepsBackAndTheFramesGoAgainWithTheirNumbers) {
    establish();
    queue_data(3);
    passes(4);
    EXPECT_EQ(sent_ns(), (std::vector<int>{0, 1, 2}));
    rx(S(LAPD_REJ, true, 0));
    EXPECT_EQ(G_lapd_vs, 0);
    EXPECT_EQ(G_iframe_ring.send, 0);
    passes(3);
    auto again = sim::framer().take_tx_frames();
    ASSERT_EQ(again.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(again[i][2] >> 1, i);
        EXPECT_EQ(again[i][7], i);  // the same message
    }
}

TEST_F(LapdInfo, RnrHoldsTheTransmitterUntilCleared) {
    establish();
    queue_data(1);
    passes(2);
    EXPECT_EQ(sent_ns(), std::vector<int>{0});
    age(30);
    rx(S(LAPD_RNR, true, 1));
    queue_data(1);
    EXPECT_EQ(G_lapd_peer_busy, 1);
    EXPECT_EQ(G_lapd_va, 1);
    EXPECT_TRUE(running(TID_T200));
    EXPECT_EQ(timer().count, 0);  // afresh
    passes(4);
    EXPECT_TRUE(sent_ns().empty());
    EXPECT_EQ(count_logged("L2] ^^BU^^"), 3u);
    rx(S(LAPD_RR, true, 1));
    EXPECT_EQ(G_lapd_peer_busy, 0);
    pass();
    EXPECT_EQ(sent_ns(), std::vector<int>{1});
}

TEST_F(LapdInfo, OutOfSequenceGivesOneRejThenOnlyPollsAreAnswered) {
    establish();
    rx(I(1, 0));
    EXPECT_EQ(sent(), std::vector<std::string>{board(S(LAPD_REJ, true, 0, 0))});
    rx(I(2, 0, 0));
    EXPECT_TRUE(sent().empty());
    rx(I(2, 0, 1));
    EXPECT_EQ(sent(), std::vector<std::string>{board(S(LAPD_RR, true, 0, 1))});
    EXPECT_TRUE(to_l3().empty());
    // The expected frame, with P=1: RR F=1 and its information without the header.
    rx(I(0, 0, 1, {0x08, 0x02, 0x80, 0x01, 0x4D}));
    EXPECT_EQ(sent(), std::vector<std::string>{board(S(LAPD_RR, true, 1, 1))});
    EXPECT_EQ(to_l3(), Bytes{DL_DATA_IND});
    EXPECT_EQ(l3_data.back(), (Bytes{0x08, 0x02, 0x80, 0x01, 0x4D}));
    EXPECT_EQ(G_lapd_reject, 0);
    rx(I(1, 0, 0));
    EXPECT_EQ(sent(), std::vector<std::string>{board(S(LAPD_RR, true, 2, 0))});
}

TEST_F(LapdInfo, ThirtyIFramesReachLayerThreeInOrder) {
    establish();
    for (uint8_t i = 0; i < 30; ++i) rx(I(i % 128, 0, 0, msg(i)));
    EXPECT_EQ(to_l3(), Bytes(30, DL_DATA_IND));
    ASSERT_EQ(l3_data.size(), 30u);
    for (uint8_t i = 0; i < 30; ++i) EXPECT_EQ(l3_data[i], msg(i));
    EXPECT_EQ(sent().size(), 30u);
}

TEST_F(LapdInfo, TimerRecoveryEndsWithRetransmissionFromNr) {
    establish();
    queue_data(3);
    passes(4);
    sent();
    age(100);  // T200: enquiry, state 8
    EXPECT_EQ(G_lapd_state.load(), LAPD_TIMER_REC);
    sent();
    rx(S(LAPD_RR, true, 1, 0));  // F=0: acknowledges, stays in recovery
    EXPECT_EQ(G_lapd_va, 1);
    EXPECT_EQ(G_lapd_state.load(), LAPD_TIMER_REC);
    rx(S(LAPD_RR, false, 1, 1));  // a poll: answered
    EXPECT_EQ(sent(), std::vector<std::string>{board(S(LAPD_RR, true, 0, 1))});
    rx(S(LAPD_RR, true, 1, 1));  // F=1: recovery ends
    EXPECT_EQ(G_lapd_state.load(), LAPD_MULT_FRAME_EST);
    EXPECT_EQ(G_lapd_vs, 1);
    EXPECT_TRUE(running(TID_T203));
    passes(2);
    EXPECT_EQ(sent_ns(), (std::vector<int>{1, 2}));
}

TEST_F(LapdInfo, NrOutsideTheWindowReEstablishes) {
    establish();
    queue_data(2);
    passes(3);
    sent();
    rx(S(LAPD_RR, true, 5));
    EXPECT_TRUE(logged("L2] SFD SAPI = CC TEI = 0 R: RR N  NR = 5\r\n"));
    EXPECT_TRUE(logged("L2] #0 ,VS = 2 VA = 0 NR = 5\r\n"));
    EXPECT_TRUE(logged("L2] error code J"));
    EXPECT_EQ(G_lapd_state.load(), LAPD_WAIT_EST);
    EXPECT_EQ(sent(), std::vector<std::string>{board(cmd(LAPD_SABME, 1))});
    // An I frame's bad N(R): its own trace, after the frame itself was taken.
    LAPD_Init();
    establish();
    rx(I(0, 9));
    EXPECT_EQ(to_l3(), Bytes{DL_DATA_IND});
    EXPECT_TRUE(logged("L2] #0 ,VS = 0 VA = 0 NR= 9\r\n"));
    EXPECT_EQ(G_lapd_state.load(), LAPD_WAIT_EST);
}

// ---------------------------------------------------------------- data requests and the ring

TEST_F(LapdInfo, RequestThatWouldNotFitTheDriverIsRefused) {
    establish();
    sys_tick = 5;
    request(DL_DATA_REQ, Bytes(252, 0x11));
    passes(3);
    EXPECT_TRUE(logged("[00000005]L2] dl-data-req of 252 octets refused: I frame above 255 octets\r\n"));
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(G_lapd_vs, 0);
    EXPECT_FALSE(LAPD_RingHasUnsent());
    // The largest that fits goes out whole, and the link goes on.
    request(DL_DATA_REQ, Bytes(251, 0x22));
    passes(2);
    const auto frames = sim::framer().take_tx_frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].size(), 255u);
    EXPECT_EQ(G_lapd_vs, 1);
    rx(S(LAPD_RR, true, 1));
    EXPECT_EQ(G_lapd_va, 1);
    EXPECT_TRUE(running(TID_T203));
}

TEST_F(LapdInfo, RequestDuringOwnReEstablishmentWaitsForTheLink) {
    establish();
    rx(resp(LAPD_DM, 0));  // error 'E': re-establishment layer 3 did not ask for
    ASSERT_EQ(G_lapd_state.load(), LAPD_WAIT_EST);
    ASSERT_EQ(G_lapd_l3_init, 0);
    sent();
    request(DL_DATA_REQ, msg(1));
    passes(2);
    EXPECT_TRUE(LAPD_RingHasUnsent());
    EXPECT_TRUE(logged("L2] LAPD_WAIT_EST\r\n"));
    EXPECT_TRUE(sent_ns().empty());
    rx(resp(LAPD_UA, 1));
    EXPECT_TRUE(to_l3().empty());  // layer 3 never saw the link go
    pass();
    const auto frames = sim::framer().take_tx_frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], from_board(I(0, 0, 0, msg(1))));
}

TEST_F(LapdInfo, RequestsWhileTheLinkIsDownAreDropped) {
    // After layer 3's own request (it knows the link is down), and in 4 and 6.
    for (uint8_t state : {LAPD_WAIT_EST, LAPD_TEI_ASS, LAPD_WAIT_REL}) {
        enter(state);
        request(DL_DATA_REQ, msg(1));
        pass();
        EXPECT_FALSE(LAPD_RingHasUnsent()) << int(state);
    }
    // In timer recovery they wait, and go once the link is back in 7.
    enter(LAPD_TIMER_REC);
    request(DL_DATA_REQ, msg(2));
    passes(2);
    EXPECT_TRUE(sent_ns().empty());
    rx(S(LAPD_RR, true, 0, 1));
    pass();
    EXPECT_EQ(sent_ns(), std::vector<int>{0});
}

TEST_F(LapdInfo, RingWrapsAtSlot66AndRefusesWhenFull) {
    // The operations wrap from 66 to 0.
    G_iframe_ring.write = G_iframe_ring.send = 66;
    PrimMsg m;
    m.length = 1;
    m.data[0] = 0xA1;
    LAPD_RingPut(m);
    EXPECT_EQ(G_iframe_ring.write, 0);
    PrimMsg out;
    LAPD_RingGet(&out);
    EXPECT_EQ(G_iframe_ring.send, 0);
    EXPECT_EQ(out.data[0], 0xA1);
    LAPD_RingStepBack();
    EXPECT_EQ(G_iframe_ring.send, 66);
    // Full at 66 messages counted from the oldest unacknowledged one.
    establish();
    G_lapd_peer_busy = 1;  // nothing leaves
    G_iframe_ring.write = G_iframe_ring.send = 60;
    queue_data(67);
    passes(67);
    EXPECT_EQ(count_logged("L2] I-frame ring full, dl-data-req of 5 octets dropped\r\n"), 1u);
    EXPECT_EQ(G_iframe_ring.write, (60 + 66) % 67);
    // The unacknowledged ones keep their slots: with two out, two fewer fit.
    LAPD_Init();
    establish();
    queue_data(2);
    passes(3);
    rx(S(LAPD_RNR, true, 0));
    queue_data(65);
    passes(65);
    EXPECT_EQ(count_logged("L2] I-frame ring full"), 1u);
    EXPECT_EQ(G_iframe_ring.write, 66);
}

// ---------------------------------------------------------------- thread

TEST_F(LapdInfo, LayerOneEventsWithTheForceFlag) {
    sys_tick = 9;
    // The first event after start passes whatever it is, a repeat does not.
    L1_PutToL2(PH_AI);
    L1_PutToL2(PH_AI);
    pass();
    EXPECT_EQ(to_l3(), Bytes{PH_AI});
    EXPECT_EQ(count_logged("[00000009]L2] chn:0 L1prim:1 state:LAPD_TEI_ASS\r\n"), 2u);
    EXPECT_EQ(count_logged("[00000009]L2] evt. PH-AI\r\n"), 1u);
    // PH-DI releases an established link; a second one is ignored.
    establish();
    L1_PutToL2(PH_DI);
    L1_PutToL2(PH_DI);
    pass();
    EXPECT_EQ(to_l3(), (Bytes{PH_DI, DL_REL_IND}));
    EXPECT_EQ(T_PX_Act_flag, 0);
    EXPECT_EQ(G_lapd_state.load(), LAPD_TEI_ASS);
    EXPECT_TRUE(logged("L2] evt. PH-DI"));
    L1_PutToL2(PH_AI);
    pass();
    EXPECT_EQ(to_l3(), Bytes{PH_AI});
    EXPECT_EQ(T_PX_Act_flag, 1);
    // With the force flag the first PH-DI passes even while inactive.
    LAPD_Init();
    T_PX_Act_flag = 0;
    L1_PutToL2(PH_DI);
    pass();
    EXPECT_EQ(to_l3(), Bytes{PH_DI});
}

TEST_F(LapdInfo, TimerOperationsAndTheirTraces) {
    sys_tick = 3;
    traces();
    LAPD_StartTimer(LAPD_TIMER_OWNER, TID_T200);
    LAPD_StopTimer(LAPD_TIMER_OWNER, TID_T203);
    EXPECT_TRUE(running(TID_T200));
    LAPD_StartTimer(LAPD_TIMER_OWNER, 3);
    LAPD_StopTimer(LAPD_TIMER_OWNER, 3);
    LAPD_StopTimer(LAPD_TIMER_OWNER, TID_T200);
    EXPECT_EQ(timer(), TimerSlotValue{});
    EXPECT_EQ(traces(),
              "[00000003]L2# Start T200\r\n[00000003]L2# No T203 to Stop\r\n[00000003]L2# Inv TMR ID(3)\r\n"
              "[00000003]L2# Inv TMR(03)\r\n[00000003]L2# Stop T200\r\n");
    // Expiry keeps the id and ends the run.
    LAPD_StartTimer(LAPD_TIMER_OWNER, TID_T201);
    PRI_TimerTick(G_lapd_timer, 100);
    pass();
    EXPECT_FALSE(timer().running);
    EXPECT_EQ(timer().id, TID_T201);
    EXPECT_EQ(timer().owner, LAPD_TIMER_OWNER);
}

TEST_F(LapdInfo, PassOrderSleepUpgradePauseAndAliveTrace) {
    sim::framer().push_rx_frame(from_peer(cmd(LAPD_SABME, 1)));
    upgrade_in_progress = 1;
    passes(3);
    EXPECT_EQ(sim::framer().rx_frames_waiting(), 1u);
    EXPECT_TRUE(log.empty());
    upgrade_in_progress = 0;
    pass();
    EXPECT_EQ(G_lapd_state.load(), LAPD_MULT_FRAME_EST);
    EXPECT_EQ(vc.sleeps_ns, std::vector<long>(4, 5'000'000));
    log.clear();
    G_alive_trace_l2 = 1;
    trace_mask.all = 0;
    trace_mask.l2 = 1;
    passes(199);
    EXPECT_FALSE(logged("Lapd is Alive"));
    pass();
    EXPECT_EQ(count_logged("[00001234]Lapd is Alive!!!\r\n"), 1u);
    G_alive_trace_l2 = 0;
}

std::string g_console;
int32_t capture(uint32_t port, const void* b, uint16_t n) {
    g_console += "#" + std::to_string(port) + ":" + std::string(static_cast<const char*>(b), n);
    return n;
}

TEST_F(LapdInfo, ShowState) {
    console_set_writer(capture);
    establish();
    g_console.clear();
    sys_tick = 8;
    LAPD_ShowState(2);
    console_set_writer(nullptr);
    EXPECT_EQ(g_console,
              "#2:Display LAPD State Information\r\n#2:[00000008]LAPD State:LAPD_MULT_FRAME_EST\r\n");
}

// An hour with the line idle on virtual time: the board's T203 polls every
// 10.08 s, the far end answers each, the link never drops.
TEST_F(LapdInfo, IdleHourOnVirtualTimeKeepsTheLinkUp) {
    establish();
    trace_mask.all = 0;  // an hour of traces would fill the console queue
    traces();
    const Bytes poll = from_board(S(LAPD_RR, false, 0, 1));
    int polls = 0, left_seven = 0;
    for (uint32_t cs = 0; cs < 360'000; ++cs) {
        PRI_TimerTick(G_lapd_timer, 1);
        lapd_pass(clk);
        for (const auto& f : sim::framer().take_tx_frames()) {
            ASSERT_EQ(f, poll) << "at " << cs;
            ++polls;
            sim::framer().push_rx_frame(from_peer(S(LAPD_RR, true, 0, 1)));
        }
        if (G_lapd_state.load() != LAPD_MULT_FRAME_EST) ++left_seven;
    }
    EXPECT_EQ(polls, 360'000 / 1009);  // 10.08 s of T203 and the pass that answers
    EXPECT_LE(left_seven, polls);      // one pass in recovery per poll
    EXPECT_EQ(G_lapd_state.load(), LAPD_MULT_FRAME_EST);
    EXPECT_TRUE(to_l3().empty());
}

}  // namespace
}  // namespace pritest
