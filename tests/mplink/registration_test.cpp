// Announce, registration reply, call ids and ports, MP-restart notice.
#include "tests/mplink/mplink_fixture.h"

namespace mptest {
namespace {

class Registration : public Link {};

const char* kAnnounceR2 =
    "FEFEFEFE00021F0038"
    "48020009"
    "0106024A7C2963B2"
    "02040A010109"
    "06022C01"
    "070215D4"
    "08011E"
    "320100"
    "43010F"
    "3F020220"
    "24040A010101"
    "38040A0101FE"
    "7F031E0101";

TEST_F(Registration, AnnounceEvery625PassesUntilRegisteredByteForByte) {
    passes(624);
    EXPECT_TRUE(sent().empty());
    pass();
    auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(hexs(s[0].msg), kAnnounceR2);
    EXPECT_EQ(s[0].code, 5);
    EXPECT_EQ(s[0].word, 1u);  // unicast to the MP's address
    passes(624);
    EXPECT_TRUE(sent().empty());
    pass();
    s = sent_evt(REGISTER_EVT);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].payload()[31], 0x00);  // reset cause still power-on

    // PRI board, CPLD of the other system type.
    set_pri(true);
    cpld_version = 0xA3;
    g_nAnnounceCnt = 1;
    pass();
    s = sent_evt(REGISTER_EVT);
    ASSERT_EQ(s.size(), 1u);
    const Bytes p = s[0].payload();
    ASSERT_EQ(p.size(), 56u);
    EXPECT_EQ(p[20], 0x29);
    EXPECT_EQ(hexs(Bytes(p.end() - 5, p.end())), "7F031E0102");
}

TEST_F(Registration, ReplyAppliesCallIdsSettingsAndIsAnsweredWithStatus) {
    deliver(register_reply(7, 0x55FF));
    EXPECT_EQ(g_bRegistered, 1);
    EXPECT_EQ(g_bMsgLinkByte.load(), 0x05);
    EXPECT_EQ(g_bResetCause, 0x63);
    EXPECT_EQ(nation_code.load(), 0x55FF);
    EXPECT_EQ(target_system.load(), 0);
    EXPECT_EQ(g_wKeepAliveCnt, 2u);  // armed, then this pass's watch step
    EXPECT_EQ(g_nAnnounceCnt, 624 + 15000);
    auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    // Status on port 0, with the MP's link byte, 52 bytes.
    EXPECT_EQ(hexs(s[0].msg),
              "100000000502000034"
              "06022C01"
              "0106024A7C2963B2"
              "02040A010109"
              "070215D4"
              "08011E"
              "0C04"
              "32305275"
              "370B"
              "4D61792031302032303137"
              "43010F"
              "7F03030101");
    for (uint8_t port : {0, 17, 29}) {
        uint32_t expect;
        const Bytes id = port_id(port);
        std::memcpy(&expect, id.data(), 4);
        EXPECT_EQ(g_adwCallID[port].load(), expect);
    }
}

TEST_F(Registration, SystemIdSelectsTheHostKind) {
    target_system = 1;
    deliver(register_reply(7));
    EXPECT_EQ(target_system.load(), 0);
    g_bRegistered = 0;
    deliver(register_reply(9));
    EXPECT_EQ(target_system.load(), 1);
    g_bRegistered = 0;
    deliver(register_reply(8));
    EXPECT_EQ(target_system.load(), 1);
}

TEST_F(Registration, CallIdsSelectPortsBothWays) {
    registered();
    // A poll with port 17's id is answered on port 17.
    deliver(mp_msg(port_id(17), KEEP_ALIVE_CMD, {}));
    auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(hexs(s[0].msg),
              "10000011"
              "05021D0000");
    // AA BB CC DD is port 0 whatever the table holds.
    deliver(mp_msg({0xAA, 0xBB, 0xCC, 0xDD}, KEEP_ALIVE_CMD, {0x01}));
    s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(hexs(Bytes(s[0].msg.begin(), s[0].msg.begin() + 4)), "10000000");
    // A trunk command for a known id reaches the circuit; an unknown id is dropped.
    r2_reset_state();
    alarm_status = 0;
    deliver(mp_msg(port_id(3), 0xA0, {0x01, 0x01, 0x07}));
    trace_on();
    traces();
    deliver(mp_msg({0x99, 0x00, 0x00, 0x03}, 0xA0, {0x01, 0x01, 0x07}));
    const std::string t = traces();
    EXPECT_EQ(t.find("dwTmpCallID : 03000099 \r\n"), 0u) << t;
    EXPECT_NE(t.find("] nProcess_SUDEX_Msg [port=30] : Cmd=A0, Len=3\r\n\t990000030002A00003010107\r\n"),
              std::string::npos)
        << t;
    EXPECT_EQ(trk_state[3], TRK_WAIT_RDY);  // the Korean seize
    EXPECT_EQ(trk_state[0], TRK_IDLE);
    EXPECT_TRUE(sent().empty());
    // Port events carry the port's id.
    nSendPort_SUDEX_Msg(29, 0xB0, 0, nullptr);
    s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(hexs(Bytes(s[0].msg.begin(), s[0].msg.begin() + 4)), "1000001D");
}

TEST_F(Registration, ReplyWithUnknownCallIdIsHandledAsPortZero) {
    Bytes m = register_reply();
    m[0] = 0x77;
    deliver(m);
    EXPECT_EQ(g_bRegistered, 1);
}

TEST_F(Registration, ReplyForAnotherBoardChangesNothing) {
    Bytes reply = register_reply();
    reply[9 + 2 + 5] ^= 0x01;  // last MAC byte
    reply.insert(reply.end(), {QRS_IE_ORBL_ID, 1, 1, QRS_IE_ORBL_TBL_IDX, 2, 0, 7, QRS_IE_GW_NO, 2, 0, 9});
    reply[7] = 0;
    reply[8] = static_cast<uint8_t>(reply.size() - 9);
    g_bMsgLinkByte = 0;
    deliver(reply);
    EXPECT_EQ(g_bRegistered, 0);
    EXPECT_EQ(g_bOrblEnabled.load(), 0);
    EXPECT_EQ(g_bMsgLinkByte.load(), 0);
    EXPECT_EQ(g_wOrblTblIdx.load(), 0);
    EXPECT_EQ(g_dwGwNoFromMp.load(), 0u);
    EXPECT_EQ(g_adwCallID[1].load(), 0u);
    EXPECT_TRUE(sent().empty());
    // A MAC too short to compare is not this board's either.
    Bytes cut = register_reply();
    cut[10] = 3;  // MAC element length 3
    deliver(cut);
    EXPECT_EQ(g_bRegistered, 0);
}

TEST_F(Registration, SecondReplyNeedsTheMpAddress) {
    registered();
    g_nAnnounceCnt = 300;
    deliver(register_reply(9, 0x66FF, false));
    EXPECT_EQ(nation_code.load(), 0x82FF);
    EXPECT_TRUE(sent().empty());
    deliver(register_reply(9, 0x66FF, true));
    EXPECT_EQ(nation_code.load(), 0x66FF);
    EXPECT_EQ(g_nAnnounceCnt, 298 + 15000);
}

TEST_F(Registration, WithoutTheSetUpTablesTheBoardAnnouncesAgain) {
    g_nAnnounceCnt = 301;
    deliver(register_reply());  // this pass counts 301 -> 300, then +15000
    drain();
    g_wKeepAliveCnt = 0;  // the watch is not under test here
    passes(15299);
    EXPECT_TRUE(sent_evt(REGISTER_EVT).empty());
    pass();
    auto s = sent_evt(REGISTER_EVT);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].payload()[31], 0x63);
    EXPECT_EQ(s[0].msg[4], 0x00);  // link byte reset
    EXPECT_EQ(g_bRegistered, 0);
}

TEST_F(Registration, RegisteredAndSetUpStopsTheAnnounce) {
    registered();
    set_up_done();
    EXPECT_EQ(g_bMpSetupDone, 1);
    g_wKeepAliveCnt = 0;
    passes(20000);
    EXPECT_TRUE(sent_evt(REGISTER_EVT).empty());
}

TEST_F(Registration, NetworkingReplySwitchesPrefixes) {
    Bytes reply = register_reply();
    reply.insert(reply.end(), {QRS_IE_ORBL_CM_GW_NO, 2, 0x00, 0x21, QRS_IE_ORBL_TBL_IDX, 2, 0x00, 0x03});
    reply[8] = static_cast<uint8_t>(reply.size() - 9);
    reply[7] = static_cast<uint8_t>((reply.size() - 9) >> 8);
    deliver(reply);
    EXPECT_EQ(g_bOrblEnabled.load(), 1);
    auto s = sent_evt(STATUS_EVT);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].msg[4], 0x05);
    EXPECT_EQ(hexs(Bytes(s[0].msg.begin() + 9, s[0].msg.begin() + 17)), "4802002172020003");
}

TEST_F(Registration, ShortAndTruncatedElementsOfTheReplyAreRefused) {
    // Nation code with one byte, then a system id, then a call-id element
    // that claims more than the payload holds.
    Bytes p = {QRS_IE_NATION_CODE,
               1,
               0x55,
               QRS_IE_TARGET_SYSTEM_ID,
               1,
               7,
               QRS_IE_CALL_ID,
               50,
               0,
               0x12,
               0x34,
               0x56,
               0x78};
    target_system = 1;
    deliver(mp_msg({0, 0, 0, 0}, REGISTER_CMD, p, 5));
    EXPECT_EQ(g_bRegistered, 1);
    EXPECT_EQ(nation_code.load(), 0x82FF);
    EXPECT_EQ(target_system.load(), 0);
    EXPECT_EQ(g_adwCallID[0].load(), 0u);  // the cut element is not walked
    EXPECT_EQ(sent_evt(STATUS_EVT).size(), 1u);
    // Over-long values give their fields the first bytes.
    g_bRegistered = 0;
    p = {QRS_IE_NATION_CODE, 3, 0x56, 0xFF, 0x99, QRS_IE_TEVP_IP_ADDR, 6, 10, 1, 1, 7, 0xEE, 0xEE};
    deliver(mp_msg({0, 0, 0, 0}, REGISTER_CMD, p, 5));
    EXPECT_EQ(nation_code.load(), 0x56FF);
    EXPECT_STREQ(TEVPIpAddrText().s, "10.1.1.7");
}

Bytes mp_restart(const std::string& elements) {
    return mp_msg({0, 0, 0, 0}, MP_RESTART_CMD, hex(elements));
}

TEST_F(Registration, MpRestartSpreadsTheAnnounceByMac) {
    Bytes reply = register_reply();
    reply.insert(reply.end(), {QRS_IE_TEVP_MAC_ADDR, 6, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55});
    reply[8] = static_cast<uint8_t>(reply.size() - 9);
    registered();
    deliver(reply);
    drain();
    EXPECT_STREQ(g_szTEVPMacAddr, "001122334455");
    struct Case {
        uint8_t mac_last;
        int32_t count;
    };
    for (const Case& c : {Case{0x37, 125}, Case{0x39, 375}}) {
        g_abLocalMac[5] = c.mac_last;
        g_bRegistered = 1;
        g_szMcastResetCnt[0] = '\0';
        deliver(mp_restart("2D0101 2306001122334455 2B020001"));
        EXPECT_EQ(g_nAnnounceCnt, c.count - 1) << std::hex << int(c.mac_last);  // the pass counted once
        EXPECT_EQ(g_bResetCause, 2);
        EXPECT_EQ(g_bRegistered, 0);
        EXPECT_EQ(g_adwCallID[0].load(), 0xFEFEFEFEu);
    }
    // Served already: same count while registered again.
    g_bRegistered = 1;
    g_nAnnounceCnt = 5000;
    deliver(mp_restart("2D0101 2306001122334455 2B020001"));
    EXPECT_EQ(g_bRegistered, 1);
    deliver(mp_restart("2D0101 2306001122334455 2B020002"));
    EXPECT_EQ(g_bRegistered, 0);
    // Another MP, or outside the MAC range: nothing.
    g_bRegistered = 1;
    deliver(mp_restart("2D0101 2306001122334456 2B020003"));
    deliver(mp_restart("4902 0010 2D0101 2306001122334455 2B020003"));
    EXPECT_EQ(g_bRegistered, 1);
    // By address with the default-address request: the board resets.
    EXPECT_THROW(deliver(mp_restart("2D0102 24040A010101 330101")), WatchdogResetCalled);
}

}  // namespace
}  // namespace mptest
