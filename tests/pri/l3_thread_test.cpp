// The passes of layer3_main and KARN_SendDetectedDtmf on virtual time: the
// DTMF reports of the active calls, the circuit count from the MP, the
// pause during an upgrade, the alive trace.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "l3_link_fixture.h"
#include "mplink/personality.h"
#include "runtime/dtmf.h"
#include "runtime/tdm.h"
#include "sim/chip_models.h"
#include "sim/dtmf_model.h"

namespace pritest {
namespace {

class L3Threads : public L3LinkTest {
protected:
    VirtualClock vc;
    PriClock clock;

    void SetUp() override {
        L3LinkTest::SetUp();
        sim::dtmf_dsp().reset();
        sim::install_chip_models();
        ACT2DSP_DtmfClearAll();
        ACT2DSP_DtmfCmdInit();
        brd_pri_flag = 1;
        mplink_install_digit_report();
        // Every port registered: call id 0x10000000 + port.
        for (uint8_t p = 0; p < N_PORTS; ++p) {
            const uint8_t id[4] = {0x10, 0x00, 0x00, p};
            uint32_t v;
            std::memcpy(&v, id, 4);
            g_adwCallID[p] = v;
        }
        vc.advance_per_pass = 0;
        clock = vc.clock();
    }
    void TearDown() override {
        ACT2DSP_SetDigitSink(nullptr);
        brd_pri_flag = 0;
        L3LinkTest::TearDown();
    }

    // A call on the channel in a state, its detector connected as an
    // answered call's is.
    static void call_with_detector(uint8_t ch, uint8_t state) {
        incoming(ch, state);
        LAYER3_ConnectBch(ch);
    }
    void dtmf_passes(int n) {
        for (int i = 0; i < n; ++i) dtmf_report_pass(clock);
    }
    // A key pressed and released on the line circuit of each channel.
    void key(std::initializer_list<uint8_t> channels, char digit) {
        for (uint8_t ch : channels) sim::dtmf_dsp().press(ch - 1u, *sim::DtmfDsp::key_code(digit));
        dtmf_passes(6);
        for (uint8_t ch : channels) sim::dtmf_dsp().release(ch - 1u);
        dtmf_passes(6);
    }
    // DTMF_DGT_EVT of a port with its digit, as mp_events shows it.
    static std::string digit_evt(uint8_t port, uint8_t digit) {
        char s[40];
        std::snprintf(s, sizeof s, "100000%02X0502BB0001%02X", port, digit);
        return s;
    }
};

TEST_F(L3Threads, DigitsOfActiveCallsOnlyOncePerReleasedKey) {
    call_with_detector(4, L3_ACTIVE);
    call_with_detector(6, L3_CONNECT_REQUEST);  // CONNECT sent, not acknowledged
    dtmf_passes(2);                             // the start commands reach the detector
    key({4, 6}, '5');
    EXPECT_EQ(mp_events(), (std::vector<std::string>{digit_evt(3, 5)}));
    key({4, 6}, '0');
    key({4, 6}, '#');
    EXPECT_EQ(mp_events(), (std::vector<std::string>{digit_evt(3, 10), digit_evt(3, 12)}));
    // Held for a long time: still one report, on the release.
    sim::dtmf_dsp().press(3, *sim::DtmfDsp::key_code('7'));
    dtmf_passes(300);
    EXPECT_TRUE(mp_events().empty());
    sim::dtmf_dsp().release(3);
    dtmf_passes(6);
    EXPECT_EQ(mp_events(), (std::vector<std::string>{digit_evt(3, 7)}));
    EXPECT_EQ(vc.sleeps_ns, std::vector<long>(vc.sleeps_ns.size(), kDtmfPassNs));
}

// ---------------------------------------------------------------- one ordered path to the MP

// Call control serving, the PRI board's hooks in the MP link: call records,
// layer 3's reports and the digits all wait on G_to_mp_queue.
class ReportOrder : public L3Threads {
protected:
    void SetUp() override {
        L3Threads::SetUp();
        CALL_SetIndTap(nullptr);
        pri_install_mplink_hooks();
        G_mp_ready = 1;
        G_line_est_state = LINE_EST_STATE_UP;
        n_ckt = 30;
    }
    void TearDown() override {
        mp_personality_reset();
        L3Threads::TearDown();
    }
    // The main loop's passes, one record each, until the queue is empty:
    // what reached the MP, as (port, code) in order.
    static std::vector<std::pair<int, uint8_t>> main_loop_passes() {
        while (COM_QNotEmpty(&G_to_mp_queue)) mp_personality().pri.send_call_record();
        std::vector<std::pair<int, uint8_t>> out;
        for (const std::string& e : mp_events())
            out.emplace_back(std::stoi(e.substr(6, 2), nullptr, 16), std::stoi(e.substr(12, 2), nullptr, 16));
        return out;
    }
    static bool call_message(uint8_t code) { return code >= 0xA0 && code <= 0xBD; }
    // Incoming calls on channels from..to, each a record for the MP: a backlog.
    static void incoming_setups(uint8_t from, uint8_t to) {
        for (uint8_t ch = from; ch <= to; ++ch) {
            char m[64];
            std::snprintf(m, sizeof m, "08 02 00 %02X 05 04 03 80 90 A3 18 03 A9 83 %02X", ch, 0x80 | ch);
            rx(m);
        }
    }
};

TEST_F(ReportOrder, NoCallMessageAfterTheAlarmOfALostLayerOne) {
    // More records than the main loop sends in the time they are made.
    incoming_setups(1, 6);
    outgoing(8, L3_CALL_DELIVERED);
    rx(peer_msg(8, MT_CONNECT));
    ASSERT_GT(G_to_mp_queue.count.load(), 1u);
    from_l2(PH_DI);
    const auto sent = main_loop_passes();
    const auto alarm = std::find(sent.begin(), sent.end(), std::make_pair(0, uint8_t{LINE_ALARM_EVT}));
    ASSERT_NE(alarm, sent.end());
    EXPECT_EQ(std::count_if(sent.begin(), alarm, [](const auto& e) { return call_message(e.second); }), 7);
    for (auto it = alarm; it != sent.end(); ++it)
        EXPECT_FALSE(call_message(it->second)) << "port " << it->first << " code " << int(it->second);
    for (uint8_t ch = 1; ch <= L3_CHANNELS; ++ch) EXPECT_EQ(state(ch), L3_NULL) << int(ch);
}

TEST_F(ReportOrder, ADigitRightAfterTheConnectFollowsIt) {
    incoming_setups(1, 6);
    outgoing(4, L3_CALL_DELIVERED);
    rx(peer_msg(4, MT_CONNECT));
    ASSERT_EQ(state(4), L3_ACTIVE);
    dtmf_passes(2);
    key({4}, '5');
    const auto sent = main_loop_passes();
    const auto connect = std::find(sent.begin(), sent.end(), std::make_pair(3, uint8_t{MP_CALL_CONNECT}));
    const auto digit = std::find(sent.begin(), sent.end(), std::make_pair(3, uint8_t{DTMF_DGT_EVT_PRI}));
    ASSERT_NE(connect, sent.end());
    ASSERT_NE(digit, sent.end());
    EXPECT_LT(connect - sent.begin(), digit - sent.begin());
}

// The DTMF thread reports digits of an active call while layer 3 loses
// layer 1: a digit queued after the alarm would be a report of a call the
// MP has already ended.
TEST_F(ReportOrder, ADigitNeverFollowsTheAlarmThatEndedItsCall) {
    for (int round = 0; round < 50; ++round) {
        incoming(4, L3_ACTIVE);
        std::atomic<bool> stop{false};
        std::thread dtmf([&] {
            const uint8_t digit = 5;
            while (!stop.load()) CALL_QueueDigit(3, DTMF_DGT_EVT_PRI, 1, &digit);
        });
        while (G_to_mp_queue.count.load() < 3) std::this_thread::yield();
        LAYER3_PhDiInd(G_l3_rx_buf);
        stop = true;
        dtmf.join();
        std::vector<uint8_t> codes;
        PrimMsg rec;
        while (COM_GetQ(&G_to_mp_queue, &rec) == 1) codes.push_back(rec.data[2]);
        const auto alarm = std::find(codes.begin(), codes.end(), uint8_t{LINE_ALARM_EVT});
        ASSERT_NE(alarm, codes.end());
        EXPECT_EQ(std::count(alarm, codes.end(), DTMF_DGT_EVT_PRI), 0) << "round " << round;
        mp_events();
    }
}

// The MP's first settings (main loop) report the line down while layer 3
// takes the far end's establishment: whichever lands first, one clear
// follows the down report and the link is left reported up.
TEST_F(ReportOrder, FirstSettingsAndAnEstablishmentLeaveOneClearAfterTheDownReport) {
    for (int round = 0; round < 50; ++round) {
        G_line_est_state = 0;
        G_link_down_reported = 0;  // the recovery went out before the settings
        std::atomic<bool> go{false};
        std::thread l3([&] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < round % 5; ++i) std::this_thread::yield();
            LAYER3_DlEstInd(G_l3_rx_buf);
        });
        go = true;
        LAYER3_ReportFirstSettings();
        l3.join();
        std::vector<uint8_t> codes;
        PrimMsg rec;
        while (COM_GetQ(&G_to_mp_queue, &rec) == 1) codes.push_back(rec.data[2]);
        // Either the link was up when the settings came (nothing to report:
        // the recovery stands), or the down report is followed by one clear.
        const auto alarm = std::find(codes.begin(), codes.end(), uint8_t{LINE_ALARM_EVT});
        if (alarm == codes.end()) {
            EXPECT_TRUE(codes.empty()) << "round " << round;
        } else {
            EXPECT_EQ(std::count(alarm, codes.end(), LINE_ALARM_CLR_EVT), 1) << "round " << round;
            EXPECT_EQ(std::count(codes.begin(), codes.end(), LINE_ALARM_CLR_EVT), 1) << "round " << round;
        }
        EXPECT_EQ(G_link_down_reported.load(), 0) << "round " << round;
    }
}

TEST_F(L3Threads, DigitPassSleepsLongOnlyWhileNoDetectorRuns) {
    constexpr long idle = kDtmfIdlePassS * 1'000'000'000L;
    dtmf_passes(2);
    call_with_detector(4, L3_ACTIVE);
    dtmf_passes(2);  // the start goes to the DSP, then the polls
    LAYER3_DisconnectBch(4);
    dtmf_passes(2);  // the stop goes to the DSP in the first: nothing is left to poll
    EXPECT_EQ(vc.sleeps_ns, (std::vector<long>{idle, idle, kDtmfPassNs, kDtmfPassNs, idle, idle}));
}

TEST(DtmfClock, StartWakesTheLongSleep) {
    const PriClock& clock = pri_dtmf_clock();
    const auto t0 = std::chrono::steady_clock::now();
    std::thread sleeper([&] { clock.sleep({30, 0}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    PRI_WakeDtmfPass();
    sleeper.join();
    // A wake before the sleep is not lost: the next sleep ends at once.
    PRI_WakeDtmfPass();
    clock.sleep({30, 0});
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

TEST_F(L3Threads, CircuitCountFromTheMpIsBoundedToThirtyChannels) {
    // The registration reply says 200 ports: kept as given, reported to channel 30 only.
    const uint8_t reply[] = {QRS_IE_NO_OF_PORT, 1, 200};
    Cmd_RegisterIEs(0, sizeof reply, reply);
    ASSERT_EQ(n_ckt.load(), 200);
    // The status answer reports it back (element 08, one octet).
    const std::vector<std::string> status = mp_events();
    ASSERT_EQ(status.size(), 1u);
    EXPECT_NE(status[0].find("0801C8"), std::string::npos) << status[0];
    for (uint8_t ch = 1; ch <= L3_CHANNELS; ++ch) incoming(ch, L3_ACTIVE);
    call_with_detector(30, L3_ACTIVE);
    call_with_detector(3, L3_ACTIVE);
    dtmf_passes(2);
    key({3, 30}, '9');
    EXPECT_EQ(mp_events(), (std::vector<std::string>{digit_evt(2, 9), digit_evt(29, 9)}));
    // Fewer ports than channels: the channels beyond are not reported.
    n_ckt = 5;
    key({3, 30}, '1');
    EXPECT_EQ(mp_events(), (std::vector<std::string>{digit_evt(2, 1)}));
    n_ckt = 30;
}

TEST_F(L3Threads, PassServesAndSleepsTenMs) {
    G_mp_ready = 1;
    PrimMsg ai = prim(PH_AI, {});
    COM_AddQ(&G_l2_to_l3_queue, &ai, 0);
    layer3_pass(clock);
    EXPECT_EQ(to_lapd(), (std::vector<std::string>{"DL_EST_REQ 0"}));
    layer3_pass(clock);
    EXPECT_EQ(vc.sleeps_ns, (std::vector<long>{kLayer3PassNs, kLayer3PassNs}));
}

TEST_F(L3Threads, UpgradePausesLayerThreeButNotTheDigits) {
    G_mp_ready = 1;
    Time10mState timer_state;
    auto round = [&] {
        time10m_pass(timer_state, clock);
        layer3_pass(clock);
        dtmf_report_pass(clock);
        vc.now += 1;
    };
    outgoing(5, L3_CALL_INITIATED);
    G_t303_setup[5] = request(CC_SETUP_REQ, 5, MT_SETUP, "04 03 80 90 A3");
    start_timer(5, TID_T303);
    call_with_detector(8, L3_ACTIVE);
    round();
    to_lapd();

    upgrade_in_progress = 1;
    PrimMsg ai = prim(PH_AI, {});
    COM_AddQ(&G_l2_to_l3_queue, &ai, 0);
    PrimMsg cmd = prim(0, hexb("A0 00 01 01"), 3);
    COM_AddQ(&G_mp_to_l3_queue, &cmd, cmd.length);
    G_alive_trace_l3 = 1;
    standin_clear();
    for (int i = 0; i < 600; ++i) round();  // 6 s: T303 (4 s) runs out meanwhile
    EXPECT_TRUE(to_lapd().empty());
    EXPECT_TRUE(standin_calls().empty());
    EXPECT_TRUE(COM_QNotEmpty(&G_l2_to_l3_queue));
    EXPECT_TRUE(COM_QNotEmpty(&G_mp_to_l3_queue));
    EXPECT_EQ(running(5), (std::vector<int>{TID_T303}));
    EXPECT_EQ(traces().find("Layer3 is Alive"), std::string::npos);
    // The digits still go out.
    sim::dtmf_dsp().press(7, *sim::DtmfDsp::key_code('3'));
    for (int i = 0; i < 6; ++i) round();
    sim::dtmf_dsp().release(7);
    for (int i = 0; i < 6; ++i) round();
    EXPECT_EQ(mp_events(), (std::vector<std::string>{digit_evt(7, 3)}));

    // The first pass after the pause: the primitive, the command, and the
    // timer that ran out during it.
    upgrade_in_progress = 0;
    round();
    const std::vector<std::string> got = to_lapd();
    EXPECT_EQ(got, (std::vector<std::string>{"DL_EST_REQ 0", "DL_DATA_REQ 5 08 02 7F 05 05 04 03 80 90 A3"}));
    // The MP's ALERTING for channel 3 (idle: layer 3 drops it) shows in its trace.
    const std::string t = traces();
    EXPECT_NE(t.find("] #L[3],S[U0]->ALERT TX#\r\n"), std::string::npos) << t;
    EXPECT_NE(t.find("U1 T303 1x"), std::string::npos);
    G_alive_trace_l3 = 0;
}

TEST_F(L3Threads, AliveTraceEveryHundredPasses) {
    for (int i = 0; i < 150; ++i) layer3_pass(clock);
    EXPECT_EQ(traces().find("Layer3 is Alive"), std::string::npos);
    G_alive_trace_l3 = 1;
    sys_tick = 4321;
    for (int i = 0; i < 99; ++i) layer3_pass(clock);
    EXPECT_EQ(traces(), "");
    layer3_pass(clock);
    EXPECT_EQ(traces(), "[00004321]Layer3 is Alive!!!\r\n");
    for (int i = 0; i < 100; ++i) layer3_pass(clock);
    EXPECT_EQ(traces(), "[00004321]Layer3 is Alive!!!\r\n");
    // Switched off and on again: counted from the switch-on.
    G_alive_trace_l3 = 0;
    for (int i = 0; i < 50; ++i) layer3_pass(clock);
    G_alive_trace_l3 = 1;
    for (int i = 0; i < 99; ++i) layer3_pass(clock);
    EXPECT_EQ(traces(), "");
    layer3_pass(clock);
    EXPECT_EQ(traces(), "[00004321]Layer3 is Alive!!!\r\n");
}

}  // namespace
}  // namespace pritest
