// Start-up of the link state: the board's addresses and the MP's default.
#include "tests/mplink/mplink_fixture.h"

namespace mptest {
namespace {

// Runs E1TRKM_InitVal and checks the addresses it leaves behind and prints. The dualip environment
// value selects the address plan, and the net.mp_addr setting overrides the MP address that the
// plan gives. A rack outside the table makes the start-up fail.
class LinkInit : public Link {};

TEST_F(LinkInit, AddressesFromThePlanAndTheMpDefaultByType) {
    struct Case {
        const char* dualip;
        const char* mp;
        const char* val;
    };
    for (const Case& c : {Case{"ffff", "10.1.1.1", "0101010a"}, Case{"bbbb", "172.31.1.1", "01011fac"}}) {
        progs.run({"fw_setenv", "dualip", c.dualip}, nullptr);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(E1TRKM_InitVal(), 0);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_STREQ(TEVPIpAddrText().s, c.mp);
        EXPECT_NE(out.find(std::string("SUDEX_SetParam >>> TEVM   IP Addr : ") + c.mp + "\r\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find(std::string("SUDEX_SetParam >>> TEVM   IP Addr : ") + c.val + "\r\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("SUDEX_SetParam >>> TEVM  MAC Addr : 024A7C2963AA\r\n"), std::string::npos);
    }
    // Rack 1, slot 2, type B from the last case.
    EXPECT_EQ(hexs(Bytes(g_abLocalMac, g_abLocalMac + 6)), "024A7C2963B2");
    // Board and MP differ by 8 in both addresses: host 9 against 1, and MAC ending B2 against AA.
    EXPECT_EQ(g_dwLocalIpAddr.load(), net_addr(172, 31, 1, 9));
    EXPECT_EQ(g_dwRouterIpAddr.load(), net_addr(172, 31, 1, 254));
    EXPECT_EQ(g_nAnnounceCnt, ANNOUNCE_PASSES);
}

TEST_F(LinkInit, OutsideTheTableTheMacReadFails) {
    brd_rack = 3;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(E1TRKM_InitVal(), -1);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Get MAC fail!\r\n"), std::string::npos);
    EXPECT_NE(out.find("GetLocalNetInfo fail\r\n"), std::string::npos);
}

TEST_F(LinkInit, LoopbackRunsNameTheMpSimulator) {
    settings::set("net.mp_addr", "127.0.0.7");
    ::testing::internal::CaptureStdout();
    E1TRKM_InitVal();
    ::testing::internal::GetCapturedStdout();
    settings::set("net.mp_addr", "");
    // The setting has already been replaced, so this compares the address taken over at start-up.
    EXPECT_STREQ(TEVPIpAddrText().s, "127.0.0.7");
}

}  // namespace
}  // namespace mptest
