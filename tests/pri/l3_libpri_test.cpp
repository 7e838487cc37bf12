// Layer 3 over LAPD in this process against libpri (tools/peers/pri_peer) in a
// process of its own, on the real clock, both line sides: the peer's RESTART
// of a channel is acknowledged as libpri expects, and its SETUP reaches the
// call-control stand-in.
#if defined(E1_HAVE_PRI_PEER)
#include <fstream>

#include "libpri_peer_fixture.h"
#include "pri/q931/l3.h"

namespace pritest {
namespace {

class Layer3WithLibpri : public LibpriPeerTest, public ::testing::WithParamInterface<bool> {
protected:
    std::string script;
    Layer3WithLibpri() {
        board_user = GetParam();
        script = ::testing::TempDir() + "l3-libpri-" + std::to_string(::getpid()) + ".txt";
        peer_options = {board_user ? "--network" : "--user", "--no-stdin", "--frames", "--script", script};
    }
    void SetUp() override {
        std::ofstream(script) << "wait DCHAN_UP 20\nsleep 1\nrestart 5\nwait RESTART_ACK 20\n"
                                 "call 7 1000 2000\n";
        LibpriPeerTest::SetUp();
        LAYER3_Init();
        LAYER3_InitMpQueue();
        G_mp_ready = 1;  // configured: layer 1 brings the link up too
    }
    void TearDown() override {
        LibpriPeerTest::TearDown();
        std::remove(script.c_str());
    }
    // Layer 3's pass beside LAPD's.
    void serve_layer3() override { LAYER3_MainPass(); }
    bool indicated(const std::string& prefix) {
        for (const std::string& c : standin_calls())
            if (c.rfind(prefix, 0) == 0) return true;
        return false;
    }
};

TEST_P(Layer3WithLibpri, RestartIsAcknowledgedAndSetupReachesCallControl) {
    ASSERT_TRUE(run_until([&] { return out.find("EV RESTART_ACK ch=5") != std::string::npos; }, 40)) << out;
    EXPECT_EQ(G_line_est_state.load(), LINE_EST_STATE_UP);
    EXPECT_TRUE(indicated("CALL_ServL3msg 5 171 0 0")) << out;  // CC_RESTART_IND, channel 5 in state 0
    ASSERT_TRUE(run_until([&] { return indicated("CALL_ServL3msg 7 136 6 "); }, 20)) << out;
    EXPECT_EQ(LAYER3_GetCallState(7), 6);
    EXPECT_EQ(G_call_rec[7].direction, L3_DIR_INCOMING);
    EXPECT_EQ(out.find("ERR"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(BothSides, Layer3WithLibpri, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return i.param ? "BoardUser" : "BoardNetwork";
                         });

}  // namespace
}  // namespace pritest
#endif  // E1_HAVE_PRI_PEER: the peer is built for the build host only
