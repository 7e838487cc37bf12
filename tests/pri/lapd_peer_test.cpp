// LAPD in this process, on the real line port of the simulated board, against
// libpri in a process of its own (tools/peers/pri_peer as the network side):
// the link comes up, and more data requests than the window holds reach the
// peer whole and in order.
#if defined(E1_HAVE_PRI_PEER)
#include "libpri_peer_fixture.h"

namespace pritest {
namespace {

using LapdWithLibpri = LibpriPeerTest;

TEST_F(LapdWithLibpri, MoreThanAWindowOfDataRequestsArriveInOrder) {
    ASSERT_TRUE(run_until(
        [&] {
            return out.find("EV DCHAN_UP") != std::string::npos && G_lapd_state.load() == LAPD_MULT_FRAME_EST;
        },
        15))
        << out;
    constexpr int kMessages = 12;
    for (int i = 0; i < kMessages; ++i)
        request(DL_DATA_REQ, {0x08, 0x02, 0x00, static_cast<uint8_t>(0x10 + i), 0x75},
                static_cast<uint8_t>(i + 1));
    ASSERT_TRUE(run_until([&] { return i_frames().size() >= kMessages && G_lapd_va == kMessages; }, 15))
        << out;
    const auto got = i_frames();
    for (int i = 0; i < kMessages; ++i) {
        EXPECT_EQ(got[i][2] >> 1, i);  // N(S)
        EXPECT_EQ(Bytes(got[i].begin() + 4, got[i].end()),
                  (Bytes{0x08, 0x02, 0x00, static_cast<uint8_t>(0x10 + i), 0x75}));
    }
    EXPECT_EQ(G_lapd_state.load(), LAPD_MULT_FRAME_EST);
    EXPECT_EQ(out.find("DCHAN_DOWN"), std::string::npos) << out;
    EXPECT_EQ(sim::pri_dch_tx_dropped(), 0u);
}

}  // namespace
}  // namespace pritest
#endif  // E1_HAVE_PRI_PEER: the peer is built for the build host only
