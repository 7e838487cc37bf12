// LAPD on the real line port of the simulated board, in this process, against
// libpri in a process of its own (tools/peers/pri_peer), on the real clock.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lapd_fixture.h"
#include "sim/framer_line_pri.h"
#include "sim/line_port.h"

extern char** environ;

namespace pritest {

class LibpriPeerTest : public LapdTest {
protected:
    pid_t peer = -1;
    int out_fd = -1;
    std::string out;
    std::string path;
    std::vector<std::string> peer_options{"--network", "--no-stdin", "--frames"};

    // Starts the peer with peer_options on the board's line port.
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
        std::vector<std::string> args{exe, "--socket", path};
        args.insert(args.end(), peer_options.begin(), peer_options.end());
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

    // What takes LAPD's records for layer 3 (they are dropped unless a test
    // says otherwise).
    virtual void serve_layer3() { to_l3(); }

    // LAPD's pass and the timer thread's ageing of its slot, on the real clock.
    ElapsedTicks elapsed;
    void real_pass() {
        PRI_TimerTick(G_lapd_timer, PRI_ElapsedTicks(elapsed, pri_monotonic_cs()));
        lapd_pass(pri_real_clock());
        char buf[4096];
        for (ssize_t n; (n = ::read(out_fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
        serve_layer3();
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

}  // namespace pritest
