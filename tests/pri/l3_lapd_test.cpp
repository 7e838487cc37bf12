// Layer 3 over LAPD on the simulated framer, on virtual time: the far end's
// frames pushed into the framer's D-channel queue as the peer sends them,
// one LAPD pass and one layer-3 pass at a time, on both line sides.
#include "l3_fixture.h"
#include "lapd_fixture.h"

namespace pritest {
namespace {

class L3OverLapd : public LapdTest, public ::testing::WithParamInterface<bool> {
protected:
    L3OverLapd() { board_user = GetParam(); }
    void SetUp() override {
        LapdTest::SetUp();
        LAYER3_Init();
        LAYER3_InitMpQueue();
        nation_code = 0x82FF;
        sys_tick = 100;
    }
    // The peer's frame, then one LAPD pass and one layer-3 pass.
    void peer_sends(const F& f) {
        sim::framer().push_rx_frame(from_peer(f));
        pass();
        LAYER3_MainPass();
    }
    // The peer establishes the link; layer 3 takes the indication.
    void link_up() {
        rx(cmd(LAPD_SABME, 1));
        ASSERT_EQ(G_lapd_state.load(), LAPD_MULT_FRAME_EST);
        sent();
        LAYER3_MainPass();
        ASSERT_EQ(G_line_est_state.load(), LINE_EST_STATE_UP);
    }
    static std::vector<std::string> call_control() {
        std::vector<std::string> out;
        for (const std::string& c : standin_calls())
            if (c.rfind("CALL_ServL3msg", 0) == 0) out.push_back(c);
        standin_clear();
        return out;
    }
};

TEST_P(L3OverLapd, SetupReachesCallControlAndStatusEnquiryIsAnsweredInAnIFrame) {
    link_up();
    standin_clear();
    traces();

    const Bytes setup = hexb("08 02 01 23 05 04 03 80 90 A3 18 03 A9 83 85 70 03 81 31 32");
    peer_sends(I(0, 0, 0, setup));
    EXPECT_EQ(sent(), (std::vector<std::string>{board(S(LAPD_RR, true, 1))}));
    EXPECT_EQ(call_control(),
              (std::vector<std::string>{"CALL_ServL3msg 5 136 6 15 04038090A31803A983857003813132"}));
    EXPECT_EQ(LAYER3_GetCallState(5), 6);
    const std::string t = traces();
    EXPECT_NE(t.find("]L3#05 DL_DATA_IND_A msg:05\r\n"), std::string::npos) << t;

    peer_sends(I(1, 0, 0, hexb("08 02 01 23 75")));
    EXPECT_EQ(sent(), (std::vector<std::string>{board(S(LAPD_RR, true, 2))}));
    EXPECT_TRUE(call_control().empty());
    // LAPD takes the STATUS into its I-frame ring, and sends it in the pass
    // after as I frame 0.
    passes(2);
    EXPECT_EQ(sent(),
              (std::vector<std::string>{board(I(0, 2, 0, hexb("08 02 81 23 7D 08 02 80 9E 14 01 06")))}));
    EXPECT_EQ(G_lapd_vs, 1);
    // The peer's acknowledgement; nothing more from either side.
    peer_sends(S(LAPD_RR, true, 1));
    pass();
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(COM_QNotEmpty(&G_l3_to_l2_queue));
}

TEST_P(L3OverLapd, MessageOfNoCallIsAnsweredOverTheLink) {
    link_up();
    // A DISCONNECT for a call reference no call has: RELEASE COMPLETE 81.
    peer_sends(I(0, 0, 0, hexb("08 02 01 55 45 08 02 80 90")));
    sent();
    passes(2);
    EXPECT_EQ(sent(), (std::vector<std::string>{board(I(0, 1, 0, hexb("08 02 81 55 5A 08 02 80 D1")))}));
}

INSTANTIATE_TEST_SUITE_P(BothSides, L3OverLapd, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return i.param ? "User" : "Network";
                         });

}  // namespace
}  // namespace pritest
