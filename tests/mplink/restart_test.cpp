// Restart, MP address, set-up tables, time-slot map, clock and upgrade request.
#include <sys/msg.h>

#include "platform/device.h"
#include "runtime/tdm.h"
#include "sim/devices.h"
#include "sim/tdm_model.h"
#include "tests/mplink/mplink_fixture.h"

namespace mptest {
namespace {

// Each case starts on a board that is registered and has its set-up tables. Both helpers drain the
// queue, so what sent() returns is the answer to the case's own messages.
class Restart : public Link {
protected:
    void SetUp() override {
        Link::SetUp();
        registered();
        set_up_done();
    }
    // Elements are hex text as id, length, value; hex() drops the blanks. The call id 55 00 00 00
    // is none of the thirty ids the registration reply handed out, so a restart must work without
    // a known port.
    Bytes restart(const std::string& elements) { return mp_msg({0x55, 0, 0, 0}, RESTART_CMD, hex(elements)); }
};

// One announce from the handler, the other from the countdown it set to 1,
// which the same pass's link job runs right after the dispatch.
TEST_F(Restart, ByAddressAnnouncesTwice) {
    deliver(restart("2D0102 24040A010101"));
    auto s = sent_evt(REGISTER_EVT);
    ASSERT_EQ(s.size(), 2u);
    for (auto& m : s) {
        EXPECT_EQ(m.payload()[31], 1);
        EXPECT_EQ(m.payload().size(), 56u);
    }
    EXPECT_EQ(g_bRegistered, 0);
    EXPECT_EQ(g_bMpSetupDone, 0);
    // The countdown ran out in this same pass and was reloaded with a full period, so the next
    // pass only counts down and sends nothing.
    EXPECT_EQ(g_nAnnounceCnt, ANNOUNCE_PASSES);
    pass();
    EXPECT_TRUE(sent().empty());
}

TEST_F(Restart, SoftRestartKeepsCallsAndListsBusyChannels) {
    trk_state[3] = 2;
    std::string calls(60, '0');
    // The text is thirty bytes, one for each port. Digit 7 is the low half of byte 3, so that byte
    // reads 01 and the others 00.
    calls[2 * 3 + 1] = '1';
    deliver(restart("2D0102 24040A010101 771E" + calls));
    // Registration armed this counter. It stays at 0 even after the link job's step in this pass,
    // so the watch is off.
    EXPECT_EQ(g_wKeepAliveCnt, 0u);
    EXPECT_EQ(g_bSoftRestart, 1);
    auto s = sent_evt(REGISTER_EVT);
    ASSERT_EQ(s.size(), 2u);
    // The handler's own announce comes first and has the plain length. The one from the countdown
    // adds the channel list: 56 + 2 header bytes + 30 ports = 88.
    EXPECT_EQ(s[0].payload().size(), 56u);
    const Bytes p = s[1].payload();
    ASSERT_EQ(p.size(), 88u);
    EXPECT_EQ(p[56], 0x77);
    EXPECT_EQ(p[57], 30);
    for (int port = 0; port < 30; ++port) EXPECT_EQ(p[58 + port], port == 3 ? 1 : 0) << port;
}

TEST_F(Restart, NewRouterOrAddressResetsTheBoard) {
    EXPECT_THROW(deliver(restart("2D0102 24040A010101 38040A010164")), WatchdogResetCalled);
    wdt_kick_enable = 1;
    EXPECT_THROW(deliver(restart("2D0102 24040A010101 02040A010163")), WatchdogResetCalled);
    wdt_kick_enable = 1;
    deliver(restart("2D0102 24040A010101 38040A0101FE"));  // the same router: no reset
    EXPECT_EQ(wdt_kick_enable.load(), 1);
}

TEST_F(Restart, OtherBoardOrOtherMpOnlyAnnounces) {
    // In turn: a board MAC ending in B3 instead of B2, another MP address, an MP MAC that
    // registration never supplied, and no MP address at all. The countdown is not shortened, so
    // one announce goes out instead of two.
    for (const char* e : {"0106024A7C2963B3 2D0102 24040A010101", "2D0102 24040A010102",
                          "2D0101 2306024A7C2963AA", "2D0102"}) {
        g_bRegistered = 1;
        deliver(restart(e));
        EXPECT_EQ(sent_evt(REGISTER_EVT).size(), 1u) << e;
        EXPECT_EQ(g_bRegistered, 1) << e;
    }
}

TEST_F(Restart, InnerNetworkChoiceGoesToTheBootEnvironment) {
    // The choice is element 4E nested inside element 7F. Value 1 writes bbbb and 0 writes ffff;
    // after value 2 the entry still reads ffff.
    deliver(restart("7F03 4E0101"));
    EXPECT_EQ(progs.bootenv().at("dualip"), "bbbb");
    deliver(restart("7F03 4E0100"));
    EXPECT_EQ(progs.bootenv().at("dualip"), "ffff");
    deliver(restart("7F03 4E0102"));
    EXPECT_EQ(progs.bootenv().at("dualip"), "ffff");
}

TEST_F(Restart, MpNetInfoMovesTheDestinationWhileNetworkingIsOff) {
    deliver(mp_msg(port_id(0), MP_NET_INFO_CMD, hex("24040A010105 2306A1B2C3D4E5F6")));
    EXPECT_STREQ(TEVPIpAddrText().s, "10.1.1.5");
    EXPECT_EQ(routes(), std::vector<uint32_t>{0x0A010105u});
    nSendPort_SUDEX_Msg(1, 0x21, 0, nullptr);
    auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(hexs(s[0].block),
              "02040501010A0702D41501"
              "06A1B2C3D4E5F6");
    g_bOrblEnabled = 1;
    deliver(mp_msg(port_id(0), MP_NET_INFO_CMD, hex("24040A010106")));
    EXPECT_STREQ(TEVPIpAddrText().s, "10.1.1.5");
    EXPECT_EQ(routes().size(), 1u);
    g_bOrblEnabled = 0;
    deliver(mp_msg(port_id(0), MP_NET_INFO_CMD, hex("2403 0A0101")));  // too short: refused
    EXPECT_STREQ(TEVPIpAddrText().s, "10.1.1.5");
}

// Two counted tables complete the set-up. A frequency table counts even when repeated; cadence 81
// counts but cadence 01 does not. In the last case elements 13 and 16 are swapped between the
// commands, and the set-up stays open.
TEST_F(Restart, SetUpTablesCompleteInPairs) {
    struct Case {
        std::vector<std::pair<uint8_t, std::string>> msgs;
        uint8_t done;
    };
    const std::vector<Case> cases = {
        {{{SYS_CADENCE_CMD, "130101"}, {SYS_CADENCE_CMD, "130102"}, {SYS_CADENCE_CMD, "130182"}}, 0},
        {{{SYS_CADENCE_CMD, "130181"}, {SYS_FREQUENCY_CMD, "160100"}}, 1},
        {{{SYS_CADENCE_CMD, "130101"}, {SYS_FREQUENCY_CMD, "160100"}}, 0},
        {{{SYS_FREQUENCY_CMD, "160100"}, {SYS_FREQUENCY_CMD, "160100"}}, 1},
        {{{SYS_CADENCE_CMD, "160181"}, {SYS_FREQUENCY_CMD, "130100"}, {SYS_CADENCE_CMD, "130104"}}, 0},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // The fixture has already completed the set-up, and a case may end with one table counted.
        // Without clearing both, that remainder would help complete the next case.
        g_bMpSetupDone = 0;
        g_bSetupTblCnt = 0;
        for (auto& [code, e] : cases[i].msgs) deliver(mp_msg(port_id(0), code, hex(e)));
        EXPECT_EQ(g_bMpSetupDone, cases[i].done) << "case " << i;
    }
}

TEST_F(Restart, TimeSlotMapStoresTheSlot) {
    deliver(mp_msg(port_id(3), HWY_TS_CMD, hex("01020105")));
    EXPECT_EQ(mp_slot[3].load(), 117);
    deliver(mp_msg(port_id(4), HWY_TS_CMD, hex("020201")));  // short: refused
    EXPECT_EQ(mp_slot[4].load(), 0);
    g_bOrblEnabled = 1;
    // This must come before operation 2: the entry is still 0, so a wrongly stored 16 would show.
    deliver(mp_msg(port_id(4), HWY_TS_CMD, hex("03000010")));  // mode 3 keeps the map
    EXPECT_EQ(mp_slot[4].load(), 0);
    deliver(mp_msg(port_id(4), HWY_TS_CMD, hex("02000010")));
    EXPECT_EQ(mp_slot[4].load(), 16);
}

TEST_F(Restart, DateMovesTheTickReference) {
    // Day 17, month 5, year 10, then 14:30:00 from the fifth byte on. Year 10 is read as 2010 and
    // 95, below, as 1995.
    const uint8_t b[7] = {0x11, 0x05, 0x0A, 0x03, 0x0E, 0x1E, 0x00};
    ::testing::internal::CaptureStdout();
    SetSystemClock(b);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "20100517 14:30:0\r\n");
    // This is 14:30 UTC on that day, which holds because the fixture sets TZ to UTC. Its clock
    // setter is a stub, so the host's clock does not move.
    EXPECT_EQ(tick_ref_tv.tv_sec, 1274106600);
    EXPECT_EQ(tick_ref_tv.tv_usec, 0);
    main_now_tv = {1274106600 + 2, 500000};
    BRD_UpdateUptime();
    // 2.5 seconds past the reference at 10 ms a tick gives 250.
    EXPECT_EQ(sys_tick.load(), 250u);
    const uint8_t y95[7] = {1, 1, 95, 0, 0, 0, 0};
    ::testing::internal::CaptureStdout();
    SetSystemClock(y95);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "19950101 0:0:0\r\n");
}

}  // namespace
}  // namespace mptest

namespace mptest {
namespace {

// On the simulated board's devices: the TDM switch and the CPLD.
class RestartOnDevices : public Restart {
protected:
    void SetUp() override {
        Restart::SetUp();
        use_sim_devices();
    }
};

TEST_F(RestartOnDevices, TimeSlotMapJoinsLineAndMpSide) {
    deliver(mp_msg(port_id(3), HWY_TS_CMD, hex("01020105")));
    // The line side is 432 + port and the MP side 48 + slot: port 3 with slot 117 gives 435 and
    // 165, port 5 with slot 16 gives 437 and 64. Both directions are checked.
    EXPECT_TRUE(sim::tdm_hears_from(435, 165));
    EXPECT_TRUE(sim::tdm_hears_from(165, 435));
    EXPECT_EQ(sim::tdm_slot_map(0x3400, 3), 435);
    EXPECT_EQ(sim::tdm_slot_map(0x3500, 3), 435);
    // Networking: silent until operation 2, silent again with 3.
    g_bOrblEnabled = 1;
    deliver(mp_msg(port_id(5), HWY_TS_CMD, hex("01000010")));
    EXPECT_TRUE(sim::tdm_hears(437).empty());
    EXPECT_TRUE(sim::tdm_hears(64).empty());
    deliver(mp_msg(port_id(5), HWY_TS_CMD, hex("02000010")));
    EXPECT_TRUE(sim::tdm_hears_from(437, 64));
    EXPECT_TRUE(sim::tdm_hears_from(64, 437));
    deliver(mp_msg(port_id(5), HWY_TS_CMD, hex("03000010")));
    EXPECT_TRUE(sim::tdm_hears(437).empty());
    // Operation 3 cuts the path but leaves the stored slot number.
    EXPECT_EQ(mp_slot[5].load(), 16);
}

TEST_F(RestartOnDevices, CpldStatusBits) {
    sim::cpld().set_dip(0xA5);
    // Argument 0 returns four bits together. Arguments 2 and 4 return one bit each in its own
    // place, 02 and 08, the two bits set in 0A.
    EXPECT_EQ(ReadCpldBit(0), 0x0A);
    EXPECT_EQ(ReadCpldBit(2), 0x02);
    EXPECT_EQ(ReadCpldBit(4), 0x08);
}

class UpgradeRequest : public Restart {
protected:
    void SetUp() override {
        Restart::SetUp();
        use_sim_devices();
        ASSERT_GE(upgrade_queue_open(), 0);
    }
    // The framer's interrupt masks all set, as the PRI board does before an upgrade.
    size_t interrupt_mask_writes() {
        size_t n = 0;
        for (const auto& w : sim::framer().write_log())
            if (w.reg >= 0x14 && w.reg <= 0x19 && w.value == 0xFF) ++n;
        return n;
    }
    void TearDown() override {
        // A System V queue outlives the process that made it, so each case removes its own. The id
        // is -1 when the case has already done so.
        if (upgrade_qid >= 0) ::msgctl(upgrade_qid, IPC_RMID, nullptr);
        upgrade_qid = -1;
        Restart::TearDown();
    }
    Bytes upgrade_cmd(const std::string& file) {
        // These element ids are the upgrade command's own: 01 is the server address here, not a
        // MAC, and 02 is the file name, whose one-byte length allows 255 characters.
        Bytes p = {0x01, 4, 10, 1, 1, 1, 0x04, 1, 1, 0x03, 1, 1, 0x02, static_cast<uint8_t>(file.size())};
        p.insert(p.end(), file.begin(), file.end());
        return mp_msg(port_id(0), UPGRADE_CMD, p);
    }
};

TEST_F(UpgradeRequest, PostedRequestSwitchesTheWatchOff) {
    set_pri(true);
    g_wKeepAliveCnt = 100;
    deliver(upgrade_cmd(std::string(200, 'f')));
    UPGRADE_MSG m{};
    // IPC_NOWAIT makes a request that was never posted fail the case instead of hanging it.
    ASSERT_EQ(::msgrcv(upgrade_qid, &m, UPGRADE_MSG_TEXT, 0, IPC_NOWAIT),
              static_cast<ssize_t>(UPGRADE_MSG_TEXT));
    uint32_t cmd;
    std::memcpy(&cmd, m.text, 4);
    EXPECT_EQ(cmd, UPGRADE_CMD_REQUEST);
    UPGRADE_REQ req;
    std::memcpy(&req, m.text + 4, sizeof req);
    EXPECT_EQ(req.request, 1u);
    EXPECT_EQ(req.server_ip, 0x0A010101u);
    // The 200-character name is cut to 127 characters and a closing zero.
    EXPECT_EQ(std::string(req.file_name), std::string(127, 'f'));
    EXPECT_EQ(hexs(Bytes(req.mac, req.mac + 6)), "024A7C2963B2");
    EXPECT_EQ(g_wKeepAliveCnt, 0u);
    EXPECT_EQ(interrupt_mask_writes(), 6u);
}

TEST_F(UpgradeRequest, RefusedPostChangesNothing) {
    set_pri(true);
    ::msgctl(upgrade_qid, IPC_RMID, nullptr);
    // With no valid queue id the post fails, and TearDown knows there is nothing left to remove.
    upgrade_qid = -1;
    g_wKeepAliveCnt = 100;
    deliver(upgrade_cmd("fw.bin"));
    EXPECT_EQ(g_wKeepAliveCnt, 101u);  // still running: this pass's step
    EXPECT_EQ(interrupt_mask_writes(), 0u);
}

}  // namespace
}  // namespace mptest
