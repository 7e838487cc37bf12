// LAPD in this process, on the real line port of the simulated board, against
// libpri in a process of its own (tools/peers/pri_peer as the network side):
// the link comes up, and more data requests than the window holds reach the
// peer whole and in order.
#if defined(E1_HAVE_PRI_PEER)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "lapd_fixture.h"
#include "sim/framer_line_pri.h"
#include "sim/line_port.h"

extern char** environ;

namespace pritest {
namespace {

class LapdWithLibpri : public LapdTest {
protected:
    pid_t peer = -1;
    int out_fd = -1;
    std::string out;
    std::string path;

    void SetUp() override {
        LapdTest::SetUp();
        trace_mask.all = 0;  // a real-time run: the console queue is not read
        sim::install_framer_line_pri();
        path = ::testing::TempDir() + "lapd-libpri-" + std::to_string(::getpid()) + ".sock";
        std::string err;
        ASSERT_TRUE(sim::line_port().start(path, &err)) << err;
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, p[1], 1);
        posix_spawn_file_actions_addclose(&fa, p[0]);
        const std::string exe = std::string(E1_BINARY_DIR) + "/tools/peers/pri_peer";
        std::vector<std::string> args{exe, "--socket", path, "--network", "--no-stdin", "--frames"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&peer, exe.c_str(), &fa, nullptr, argv.data(), environ), 0) << exe;
        posix_spawn_file_actions_destroy(&fa);
        ::close(p[1]);
        out_fd = p[0];
        ::fcntl(out_fd, F_SETFL, O_NONBLOCK);
    }
    void TearDown() override {
        if (peer > 0) {
            ::kill(peer, SIGTERM);
            ::waitpid(peer, nullptr, 0);
        }
        if (out_fd >= 0) ::close(out_fd);
        sim::line_port().stop();
        LapdTest::TearDown();
    }

    // LAPD's pass and the timer thread's ageing of its slot, on the real clock.
    ElapsedTicks elapsed;
    void real_pass() {
        PRI_TimerTick(G_lapd_timer, PRI_ElapsedTicks(elapsed, pri_monotonic_cs()));
        lapd_pass(pri_real_clock());
        char buf[4096];
        for (ssize_t n; (n = ::read(out_fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
        to_l3();
    }
    template <typename Pred>
    bool run_until(Pred pred, int seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!pred() && std::chrono::steady_clock::now() < end) real_pass();
        return pred();
    }
    // I frames the peer received, in order.
    std::vector<Bytes> i_frames() const {
        std::vector<Bytes> got;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("RX ", 0) != 0) continue;
            Bytes b;
            for (size_t i = 3; i + 1 < line.size(); i += 2)
                b.push_back(static_cast<uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
            if (b.size() >= 4 && (b[2] & 1) == 0) got.push_back(b);
        }
        return got;
    }
};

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
