// The link job's pass and the dispatch tables of both boards.
#include <atomic>
#include <thread>

#include "tests/mplink/mplink_fixture.h"

namespace mptest {
namespace {

class Dispatch : public Link {
protected:
    void SetUp() override {
        Link::SetUp();
        registered();
    }
};

TEST_F(Dispatch, OneMpMessagePerPass) {
    for (int i = 0; i < 3; ++i) post(mp_msg(port_id(0), STATUS_CMD, {}));
    for (int i = 0; i < 3; ++i) {
        pass();
        EXPECT_EQ(sent_evt(STATUS_EVT).size(), 1u) << "pass " << i;
    }
    pass();
    EXPECT_TRUE(sent().empty());
}

TEST_F(Dispatch, OnlyDataFromTheMpIsACommand) {
    const Bytes status = mp_msg(port_id(0), STATUS_CMD, {});
    post(status, 0, 10);  // peer message
    post(status, 3, 26);  // echo reply
    post(status, 6, 2);   // other data
    post(status, 4, 2, PT_MSGQ_OBJ_PROT_TMR);
    passes(4);
    EXPECT_TRUE(sent().empty());
    post(status, 4, 4);  // group data from the MP is data all the same
    pass();
    EXPECT_EQ(sent_evt(STATUS_EVT).size(), 1u);
}

TEST_F(Dispatch, ShortMessagesAreDropped) {
    post(hex("10000000 0502 00 00"));  // 8 bytes
    Bytes m = mp_msg(port_id(0), KEEP_ALIVE_CMD, {0x01, 0x02});
    m[8] = 3;  // says 3, carries 2
    post(m);
    passes(2);
    EXPECT_TRUE(sent().empty());
    m[8] = 1;  // says 1, carries 2: the extra byte is ignored
    deliver(m);
    EXPECT_EQ(sent_evt(KEEP_ALIVE_EVT).size(), 1u);
}

// The received message's hex trace stays within its text whatever length
// the caller hands over (the transport never passes more than 1008 bytes).
TEST_F(Dispatch, HexTraceOfAReceivedMessageIsBoundedByItsText) {
    trace_on();
    const Bytes m = mp_msg(port_id(0), MP_NET_INFO_CMD, Bytes(1500, 0xAB));
    nProcess_SUDEX_Data(m.data(), m.size());
    const std::string t = traces();
    const size_t tab = t.find("\t1000000000020A");
    ASSERT_NE(tab, std::string::npos) << t.substr(0, 200);
    const size_t end = t.find("\r\n", tab);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(end - tab - 1, 2 * SUDEX_MSG_MAX);  // the first 1024 bytes
}

TEST_F(Dispatch, IgnoredAndDefaultCodesR2) {
    r2_reset_state();
    deliver(mp_msg(port_id(4), 0x02, {1, 2}));
    deliver(mp_msg(port_id(4), 0x48, {1, 2}));
    EXPECT_TRUE(standin_calls().empty());
    // The trunk command path: R2_RELEASE_CMD on the smaller host ends the relay.
    target_system = 0;
    deliver(mp_msg(port_id(4), 0xB4, {0x30, 0x01, 0x02}));
    const auto finish = sent_evt(0xB0);  // R2_FINISH_EVT, no data on the smaller host
    ASSERT_EQ(finish.size(), 1u);
    EXPECT_EQ(finish[0].msg[3], 4);
    EXPECT_TRUE(finish[0].payload().empty());
    EXPECT_EQ(cur_ckt, 4);
    deliver(mp_msg(port_id(4), TRUNK_PARAM_CMD, {0x44, 0x01, 0x02}));
    EXPECT_EQ(digits_type[4], 0x22);
    EXPECT_EQ(alarm_report_on.load(), 1);
}

TEST_F(Dispatch, DigitCommandsByCountryAndHost) {
    r2_reset_state();
    trace_mask.r2 = 1;
    nation_code = 0x66FF;
    target_system = 1;
    trk_state[6] = 2;
    deliver(mp_msg(port_id(6), DGT_MSG2_CMD, {0x1C, 0x01, 0x05}));
    EXPECT_EQ(tx_dgt[6], 0);
    // The second form on the smaller host: the default copy, which traces nothing.
    target_system = 0;
    traces();
    deliver(mp_msg(port_id(6), DGT_MSG2_CMD, {0x1C, 0x01, 0x05}));
    EXPECT_EQ(tx_dgt[6], 5);
    EXPECT_EQ(traces(), "");
    // The first form: the Thai copy, which traces the digit.
    tx_dgt[6] = 0;
    deliver(mp_msg(port_id(6), DGT_MSG_CMD, {0x1C, 0x01, 0x07}));
    EXPECT_EQ(tx_dgt[6], 7);
    EXPECT_EQ(traces(), " Dgt=07\n");
    nation_code = 0x1234;
    deliver(mp_msg(port_id(6), DGT_MSG_CMD, {0x00}));
    EXPECT_EQ(sent_evt(0xA4).size(), 1u);
    EXPECT_EQ(cur_ckt, 6);
    EXPECT_EQ(cur_trk_state, 2);
}

TEST_F(Dispatch, R2FirstSettingsStartTheAlarmSupervisionOnce) {
    r2_reset_state();
    alarm_sup_on = 0;
    g_bSoftRestart = 1;
    target_system = 1;
    g_bLineParamSet = 1;
    ::testing::internal::CaptureStdout();
    deliver(mp_msg(port_id(0), BOARD_SETTINGS_CMD, {0x45, 0x01, 0x01}));
    std::fflush(stdout);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The line side sets the framer up, and the dispatch once more.
    size_t n = 0;
    for (size_t at = out.find(" PEB2256 init completed!!"); at != std::string::npos;
         at = out.find(" PEB2256 init completed!!", at + 1))
        ++n;
    EXPECT_EQ(n, 2u) << out;
    EXPECT_NE(out.find("MP cmd TE_MODE \r\n"), std::string::npos) << out;
    EXPECT_EQ(alarm_sup_on, 1);
    EXPECT_EQ(g_bSoftRestart, 0);
    EXPECT_EQ(g_bBoardSetDone, 1);
    EXPECT_EQ(g_bLineParamSet, 0);
}

TEST_F(Dispatch, PriFirstSettingsSetTheFramerUpOnceWithTheLineSide) {
    set_pri(true);
    use_sim_devices();
    target_system = 0;
    // The framer set-up ends with GPIO request 97 and its banner.
    auto framer_setups = [] {
        size_t n = 0;
        for (const auto& r : sim::gpio().requests()) n += r.request == 97;
        return n;
    };
    deliver(mp_msg(port_id(0), BOARD_SETTINGS_CMD, {0x19, 0x01, 0x20}));
    EXPECT_EQ(G_mp_ready.load(), 1);
    EXPECT_EQ(framer_setups(), 0u);
    EXPECT_TRUE(sent().empty());
    ::testing::internal::CaptureStdout();
    for (int i = 0; i < 2; ++i) deliver(mp_msg(port_id(0), BOARD_SETTINGS_CMD, {0x45, 0x01, 0x01}));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(framer_setups(), 1u);
    EXPECT_EQ(out.find(" Init PEB2256 completed !!! "), out.rfind(" Init PEB2256 completed !!! "));
    EXPECT_NE(out.find(" Init PEB2256 completed !!! "), std::string::npos);
    // The reports wait behind the call records, one a main-loop pass.
    passes(2);
    auto s = sent();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(hexs(s[0].msg),
              "10000000"
              "0502200000");
    EXPECT_EQ(hexs(s[1].msg),
              "10000000"
              "05022E000102");
    EXPECT_EQ(g_bLineParamSet, 0);
}

// The far end may bring the data link up before the MP's first settings:
// their report of the line down is then followed by its recovery, since no
// establishment is left to report it. A link that comes up after them
// reports its recovery then, once.
TEST_F(Dispatch, PriFirstSettingsLeaveTheLineReportedAsTheLinkIs) {
    set_pri(true);
    use_sim_devices();
    target_system = 0;
    const auto line_reports = [this] {
        passes(8);
        std::vector<std::string> out;
        for (const auto& e : sent()) out.push_back(hexs(Bytes(e.msg.begin() + 6, e.msg.end())));
        return out;
    };
    PrimMsg est;
    est.primitive = DL_EST_IND;
    est.length = 0;
    const std::string alarm = "200000", bits2 = "2E000102", clear = "210000", bits0 = "2E000100";
    for (bool up_before : {true, false}) {
        SCOPED_TRACE(up_before ? "link up before the settings" : "link up after the settings");
        g_bBoardSetDone = 0;
        G_mp_ready = 0;
        G_line_est_state = 0;
        G_link_down_reported = 1;
        std::vector<std::string> want;
        if (up_before) {
            L3ServL2msg(est);
            EXPECT_EQ(line_reports(), (std::vector<std::string>{clear, bits0}));
        }
        ::testing::internal::CaptureStdout();
        deliver(mp_msg(port_id(0), BOARD_SETTINGS_CMD, {0x45, 0x01, 0x01}));
        ::testing::internal::GetCapturedStdout();
        if (!up_before) L3ServL2msg(est);
        // Up before: the establishment's clear stands, no down report.
        const std::vector<std::string> after = up_before ? std::vector<std::string>{}
                                                         : std::vector<std::string>{alarm, bits2, clear, bits0};
        EXPECT_EQ(line_reports(), after);
        // A later establishment has nothing more to clear.
        L3ServL2msg(est);
        EXPECT_TRUE(line_reports().empty());
    }
}

TEST_F(Dispatch, PriCodesGoToLayer3AndTheBChannelPath) {
    set_pri(true);
    use_sim_devices();
    deliver(mp_msg(port_id(2), 0xA5, {0x05, 0x04, 0x03}));
    deliver(mp_msg(port_id(2), DGT_MSG_CMD, {0x1C, 0x01, 0x05}));
    deliver(mp_msg(port_id(2), TRUNK_PARAM_CMD, {0x10, 0x01, 0x05}));
    deliver(mp_msg(port_id(2), 0x4D, {0x10}));
    // Channel port + 1, the message from its code octet.
    std::vector<std::string> queued;
    PrimMsg rec;
    while (COM_GetQ(&G_mp_to_l3_queue, &rec) == 1)
        queued.push_back(std::to_string(rec.chan) + " " + hexs(Bytes(rec.data, rec.data + rec.length)));
    EXPECT_EQ(queued, (std::vector<std::string>{"3 A50003050403", "3 4E00031C0105"}));

    constexpr uint8_t kMode2 = 0x8E, kTss2 = 0xA4;  // the framer's HDLC mode and time slot
    deliver(mp_msg(port_id(16), BCH_DATA_ON_CMD, {}));
    EXPECT_EQ(G_bch_data_chan, 16);
    EXPECT_EQ(sim::framer().written_reg(kTss2), 18);
    EXPECT_EQ(sim::framer().written_reg(kMode2), 0x88);
    EXPECT_EQ(sim::framer().bch_tx_resets(), 1u);
    deliver(mp_msg(port_id(16), BCH_DATA_CMD, {0x02, 0xDE, 0xAD}));
    deliver(mp_msg(port_id(16), BCH_DATA_CMD, {0x01, 0x7E}));  // a header of one octet
    deliver(mp_msg(port_id(16), BCH_DATA_CMD, {0x02, 0x55}));
    const auto blocks = sim::framer().take_bch_tx();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(hexs(blocks[0]), "DEAD");
    EXPECT_EQ(hexs(blocks[1]), "7E55");
    deliver(mp_msg(port_id(16), BCH_DATA_OFF_CMD, {}));
    EXPECT_EQ(G_bch_data_chan, 255);
    EXPECT_EQ(sim::framer().written_reg(kMode2), 0);
    EXPECT_EQ(sim::framer().bch_tx_resets(), 2u);
}

// The MP switches data mode on while a call's release on layer3_main ends
// it: whichever step lands where, the mode is on exactly when its port is set.
TEST_F(Dispatch, DataModeOnAndARacingReleaseAgree) {
    set_pri(true);
    use_sim_devices();
    constexpr uint8_t kMode2 = 0x8E;
    constexpr int kRounds = 4000;
    const Bytes on = mp_msg(port_id(16), BCH_DATA_ON_CMD, {});
    std::atomic<int> round{0}, released{0};
    std::thread layer3([&] {
        for (int r = 1; r <= kRounds; ++r) {
            while (round.load() < r) std::this_thread::yield();
            // A varying head start, so the release lands at every step of the switch.
            volatile int spin = 0;
            while (spin < (r % 400) * 40) spin = spin + 1;
            BCH_ReleaseDataChannel(16);
            released = r;
        }
    });
    for (int r = 1; r <= kRounds; ++r) {
        round = r;
        deliver(on);
        while (released.load() < r) std::this_thread::yield();
        const bool mode_on = sim::framer().written_reg(kMode2) == 0x88;
        const uint8_t port = G_bch_data_chan.load();
        EXPECT_EQ(mode_on, port == 16) << "round " << r << " port " << int(port);
        BCH_StopDataChannel();
    }
    layer3.join();
}

TEST_F(Dispatch, PreseizeAnswersByTheDataLink) {
    set_pri(true);
    deliver(mp_msg(port_id(8), PRESEIZE_CMD, {}));
    G_line_est_state = LINE_EST_STATE_UP;
    deliver(mp_msg(port_id(8), PRESEIZE_CMD, {}));
    auto s = sent();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(hexs(s[0].msg),
              "10000008"
              "0502BD0000");
    EXPECT_EQ(hexs(s[1].msg),
              "10000008"
              "0502BC0000");
}

TEST_F(Dispatch, PriCallRecordsLeaveOnePerPassInOrder) {
    set_pri(true);
    for (uint8_t i = 0; i < 10; ++i) {
        PrimMsg rec;
        rec.chan = static_cast<uint8_t>(i + 1);
        rec.data[0] = rec.chan;
        rec.data[1] = 2;
        rec.data[2] = 0xA1;
        rec.data[3] = 0x40 + i;
        rec.data[4] = 0x99;
        rec.length = 5;
        ASSERT_EQ(COM_AddQ(&G_to_mp_queue, &rec, rec.length), 1);
    }
    for (uint8_t i = 0; i < 10; ++i) {
        pass();
        auto s = sent();
        ASSERT_EQ(s.size(), 1u);
        const Bytes expect = {
            0x10, 0x00, 0x00, i, 0x05, 0x02, 0xA1, 0x00, 0x02, static_cast<uint8_t>(0x40 + i), 0x99};
        EXPECT_EQ(hexs(s[0].msg), hexs(expect));
    }
    pass();
    EXPECT_TRUE(sent().empty());
}

TEST_F(Dispatch, BoardStateSetsTheIndicatorMode) {
    deliver(mp_msg(port_id(0), BOARD_STATE_CMD, {0x00, 0x01}));
    EXPECT_EQ(upgrade_led_mode.load(), 1);
    deliver(mp_msg(port_id(0), BOARD_STATE_CMD, {0x00}));
    EXPECT_EQ(upgrade_led_mode.load(), 0);
}

}  // namespace
}  // namespace mptest
