// Start-up order and its lines, and main-loop passes with an injected clock,
// on the simulated board.
//
// Start-up starts the board's threads, which run until the process ends, so
// each start-up runs in a child process of its own and reports back; the
// main-loop tests start no thread and step passes in the test process.
#include "board/startup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/program.h"
#include "platform/settings.h"
#include "runtime/board.h"
#include "runtime/console_queue.h"
#include "runtime/trace.h"
#include "sim/chip_models.h"
#include "sim/devices.h"
#include "sim/programs.h"

namespace {

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// Each text must appear after the one before it.
void expect_in_order(const std::string& text, const std::vector<std::string>& parts) {
    size_t pos = 0;
    for (const auto& p : parts) {
        const size_t at = text.find(p, pos);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << p << "\n--- output ---\n" << text;
        pos = at + p.size();
    }
}

// host: this test's own loopback addresses, 127.0.0.<host> for the board and
// its maintenance listener, 127.0.1.<host> for the MP, so that nothing leaves
// loopback and tests beside it never share an address.
void board_settings(int board_id, const std::string& dir, int host) {
    settings::reset_defaults();
    settings::set("fs_root", dir);
    settings::set("ipc_key_offset", std::to_string(0x10000 + (::getpid() % 0x7000) * 16));
    settings::set("sim.bootenv_file", dir + "/bootenv");
    settings::set("sim.command_log", dir + "/commands.log");
    // Not the host's console.
    settings::set("console.device", "");
    const std::string own = "127.0.0." + std::to_string(host);
    settings::set("console.listen_addr", own);
    settings::set("net.board_addr", own);
    settings::set("net.mp_addr", "127.0.1." + std::to_string(host));
    settings::set("sim.board_id", std::to_string(board_id));
}

void install_sim() {
    sim::board().reset();
    sim::board().configure_from_settings();
    sim::install_chip_models();
    sim::programs().configure_from_settings();
    platform::set_device_backend(&sim::board());
    platform::set_program_backend(&sim::programs());
}

std::string temp_dir(const char* what) {
    std::string d = ::testing::TempDir() + what + std::to_string(::getpid());
    ::mkdir(d.c_str(), 0700);
    return d;
}

// ---------------------------------------------------------------- start-up

struct ChildRun {
    std::string out;     // standard output
    std::string err;     // standard error
    std::string report;  // what the child wrote to its report descriptor
    int status = -1;
};

// The line a child posts through the trace path after its start-up: the
// console writer prints in order, so once it is out, all before it is out.
constexpr const char* kEndOfStartup = "\n-- end of start-up --\n";

// Runs body in a child process with its standard output and error captured;
// the child ends with _exit, so threads it started never see the process
// torn down under them. The child waits (wait_for_parent) until its standard
// output has shown kEndOfStartup, so no line is cut off by its end.
ChildRun run_in_child(const std::function<void(int report_fd, int go_fd)>& body) {
    int o[2], e[2], r[2], g[2];
    if (::pipe2(o, O_CLOEXEC) || ::pipe2(e, O_CLOEXEC) || ::pipe2(r, O_CLOEXEC) || ::pipe2(g, O_CLOEXEC))
        return {};
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(o[1], STDOUT_FILENO);
        ::dup2(e[1], STDERR_FILENO);
        ::close(g[1]);
        body(r[1], g[0]);
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(0);
    }
    ::close(o[1]);
    ::close(e[1]);
    ::close(r[1]);
    ::close(g[0]);
    int go = g[1];
    ChildRun run;
    pollfd fds[3] = {{o[0], POLLIN, 0}, {e[0], POLLIN, 0}, {r[0], POLLIN, 0}};
    std::string* sinks[3] = {&run.out, &run.err, &run.report};
    int open_fds = 3;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (open_fds > 0 && std::chrono::steady_clock::now() < deadline) {
        if (go >= 0 && run.out.find(kEndOfStartup) != std::string::npos) {
            ::close(go);
            go = -1;
        }
        if (::poll(fds, 3, 200) <= 0) continue;
        for (int i = 0; i < 3; ++i) {
            if (fds[i].fd < 0 || !fds[i].revents) continue;
            char buf[4096];
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    if (open_fds > 0) ::kill(pid, SIGKILL);
    if (go >= 0) ::close(go);
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    ::waitpid(pid, &run.status, 0);
    return run;
}

// In the child: posts kEndOfStartup and waits until the parent has seen it.
void wait_for_parent(int go_fd) {
    trace_print("%s", kEndOfStartup);
    std::fflush(stdout);
    char c;
    while (::read(go_fd, &c, 1) < 0 && errno == EINTR) {
    }
}

void report(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// A start-up on the simulated board; the report holds the state after it and
// the device calls that mark its order (opens, CPLD requests and reads, GPIO
// reads, framer indicator writes).
ChildRun child_startup(int board_id, int host, const std::vector<std::string>& missing = {}) {
    const std::string dir = temp_dir("startup-");
    return run_in_child([&](int fd, int go_fd) {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        board_settings(board_id, dir, host);
        install_sim();
        for (const auto& m : missing) sim::board().set_missing(m, true);
        sim::board().record_ops(true);
        MainLoopState st;
        st.pass = 77;
        startup(st);
        wait_for_parent(go_fd);
        std::ostringstream r;
        r << "pass=" << st.pass << " period=" << st.period.tv_sec << "." << st.period.tv_nsec
          << " pri=" << int(brd_pri_flag) << " disables=" << sim::cpld().disables()
          << " pulses=" << sim::watchdog().pulses() << " nor_fd_ok=" << (nor_fd >= 0) << "\n";
        for (const auto& op : sim::board().ops()) {
            const bool marks = op.kind == 'o' || op.dev == sim::Dev::Cpld || op.dev == sim::Dev::Nor ||
                               (op.dev == sim::Dev::Gpio && op.kind == 'r') ||
                               (op.dev == sim::Dev::Peb && op.kind == 'w' && op.count == 247);
            if (marks)
                r << sim::dev_name(op.dev) << ':' << op.kind << ':' << std::hex << op.count << std::dec
                  << ' ';
        }
        r << "\n";
        const auto ind = sim::framer().indicator_log();
        if (!ind.empty()) r << "first_indicator=" << int(ind[0][0]) << "," << int(ind[0][1]) << "\n";
        report(fd, r.str());
    });
}

TEST(Startup, PriBoardLinesInOrder) {
    const ChildRun run = child_startup(1, 81);
    ASSERT_TRUE(WIFEXITED(run.status)) << run.out << run.err;
    expect_in_order(
        run.out,
        {
            "\x1b[1;32m\n\n=============================================================================\n",
            " Start Main !!!!  Compiled date : ",
            ",  Time: ",
            "=============================================================================\x1b[0m\n\n",
            "CPLD device ok \n",
            "GPIO device ok \n",
            "PEB device ok \n",
            "ACT device ok \n",
            "NOR device ok \n",
            "DSP device ok \n",
            "CPLD ver = 0x10\r\n",
            "Brd System Type. = 0x10(Halvoran)\r\n",
            "Brd id Type. = 01, PRI\r\n",
            "\r=> Start KARN \n",
        });
    EXPECT_EQ(run.out.find("R2LUMO"), std::string::npos);
    EXPECT_NE(run.report.find("pass=0 period=0.8000000 pri=1 disables=1 "), std::string::npos) << run.report;
    EXPECT_NE(run.report.find("first_indicator=255,1"), std::string::npos) << run.report;
    // Opens in order, the indicators' start value, rack and slot, CPLD version,
    // board id, pulses, then the watchdog off before the fault-log trim.
    expect_in_order(run.report, {"cpld:o:0 gpio:o:0 peb:o:0 act:o:0 nor:o:0 dsp:o:0 ", "peb:w:f7 ",
                                 "gpio:r:a0 ", "cpld:r:600 ", "gpio:r:a1 ", "cpld:i:0 ", "cpld:i:4 "});
    EXPECT_EQ(count_of(run.report, "nor:"), 1u) << "the NOR device is only opened";
}

TEST(Startup, R2BoardAndMissingNor) {
    const ChildRun run = child_startup(0, 82, {"/dev/devnor"});
    ASSERT_TRUE(WIFEXITED(run.status)) << run.out << run.err;
    expect_in_order(run.out, {"ACT device ok \n", "NOR device fail \n", "DSP device ok \n",
                              "Brd id Type. = 00, E1R2\r\n", "\r-> Start R2LUMO \n"});
    EXPECT_EQ(run.out.find("KARN"), std::string::npos);
    EXPECT_NE(run.err.find("open: No such file or directory"), std::string::npos) << run.err;
    EXPECT_NE(run.report.find("pri=0 "), std::string::npos) << run.report;
    EXPECT_NE(run.report.find("nor_fd_ok=0"), std::string::npos) << run.report;
}

// ---------------------------------------------------------------- main loop

class MainLoop : public ::testing::Test {
protected:
    struct timeval now {
        1'500'000'000, 0
    };
    unsigned sleeps = 0;
    MainLoopClock clock{[this](struct timeval* tv) { *tv = now; },
                        [this](const struct timespec& ts) {
                            EXPECT_EQ(ts.tv_nsec, 8'000'000);
                            ++sleeps;
                            now.tv_usec += 8000;
                            if (now.tv_usec >= 1'000'000) {
                                now.tv_usec -= 1'000'000;
                                ++now.tv_sec;
                            }
                        }};
    MainLoopState st;

    // The board as start-up leaves it, without the threads: devices open,
    // identity read, the loop's period set; trace text goes to standard output.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        board_settings(1, temp_dir("mainloop-"), 83);
        install_sim();
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        BRD_OpenDevices();
        BRD_ReadBoardId();
        ::testing::internal::GetCapturedStdout();
        ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(brd_pri_flag, 1);
        st.pass = 0;
        st.period = {0, kMainLoopPeriodNs};
        tick_ref_tv = {0, 0};
        wdt_kick_enable = 1;
    }
    void TearDown() override {
        platform::set_device_backend(nullptr);
        platform::set_program_backend(nullptr);
        sim::board().reset();
        settings::reset_defaults();
        wdt_kick_enable = 1;
    }
};

TEST_F(MainLoop, DateLineOnPassZeroAndEvery15000) {
    ::testing::internal::CaptureStdout();
    main_loop_pass(st, clock);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("20170714 2:40:0\r\n"), std::string::npos) << out;  // 1 500 000 000 s, UTC
    EXPECT_EQ(sys_tick.load(), 3'971'111'936u);
    ::testing::internal::CaptureStdout();
    for (uint32_t p = 1; p < 15000; ++p) main_loop_pass(st, clock);
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_of(out, "20170714 "), 0u) << "no date line on the passes between";
    ::testing::internal::CaptureStdout();
    main_loop_pass(st, clock);  // pass 15000: 120 s of 8 ms passes later
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("20170714 2:42:0\r\n"), std::string::npos) << out;
    EXPECT_EQ(st.pass, 15001u);
    EXPECT_EQ(sleeps, 15001u);
}

TEST_F(MainLoop, PassCounterWrapsAndDateLineFollowsIt) {
    st.pass = 0xFFFFFFFFu;  // 2^32 - 1 is not a multiple of 15000
    ::testing::internal::CaptureStdout();
    main_loop_pass(st, clock);
    const std::string first = ::testing::internal::GetCapturedStdout();
    ::testing::internal::CaptureStdout();
    main_loop_pass(st, clock);  // counter wrapped to 0: date line
    const std::string second = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_of(first, "20170714 "), 0u) << first;
    EXPECT_EQ(count_of(second, "20170714 "), 1u) << second;
    EXPECT_EQ(st.pass, 1u);
}

TEST_F(MainLoop, OneWatchdogPulsePerPassNoneWhileDisabled) {
    const uint64_t before = sim::watchdog().pulses();
    ::testing::internal::CaptureStdout();
    for (int i = 0; i < 10; ++i) main_loop_pass(st, clock);
    EXPECT_EQ(sim::watchdog().pulses(), before + 10);
    wdt_kick_enable = 0;  // what a reset does: the loop runs on, unpulsed
    for (int i = 0; i < 10; ++i) main_loop_pass(st, clock);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(sim::watchdog().pulses(), before + 10);
    EXPECT_EQ(st.pass, 20u);
    EXPECT_EQ(sleeps, 20u);
}

TEST_F(MainLoop, SysTickFollowsTheDateReference) {
    ::testing::internal::CaptureStdout();
    main_loop_pass(st, clock);
    tick_ref_tv = {now.tv_sec, 0};  // the MP sets the date
    main_loop_pass(st, clock);
    EXPECT_EQ(sys_tick.load(), 0u);  // 8 ms: not yet one centisecond
    for (int i = 0; i < 3; ++i) main_loop_pass(st, clock);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(sys_tick.load(), 3u);  // 32 ms
}

}  // namespace
