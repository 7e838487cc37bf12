// Start-up order and its lines, and main-loop passes with an injected clock,
// on the simulated board.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/program.h"
#include "platform/settings.h"
#include "runtime/board.h"
#include "runtime/startup.h"
#include "sim/devices.h"
#include "sim/programs.h"

namespace {

// Standard output into a pipe, so text that the console writer thread prints
// later can be waited for.
class StdoutTap {
public:
    // Puts a pipe in place of descriptor 1 and keeps the old one in saved_. The read end is
    // non-blocking, so drain() can stop when nothing is waiting. The pipe is asked to hold 1 MiB
    // because nothing empties it between two drains, and a full pipe would block whoever prints.
    StdoutTap() {
        // Text still buffered belongs to the old output; without this flush it would land in the
        // pipe and be taken for the test's own.
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        int p[2];
        // read_fd_ stays -1 on failure, so stdout is left as it was and drain() collects nothing.
        if (::pipe2(p, O_CLOEXEC) != 0) return;
        read_fd_ = p[0];
        ::fcntl(read_fd_, F_SETFL, O_NONBLOCK);
        ::fcntl(read_fd_, F_SETPIPE_SZ, 1 << 20);
        ::dup2(p[1], STDOUT_FILENO);
        ::close(p[1]);
    }
    // The drain comes first, while descriptor 1 is still the pipe, because it also flushes stdio;
    // after the dup2 the collected text is replayed to the real output.
    ~StdoutTap() {
        drain();
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        ::close(read_fd_);
        // What went by, the test framework's own messages included, for the log.
        std::fwrite(text_.data(), 1, text_.size(), stdout);
        std::fflush(stdout);
    }
    // Everything printed so far, after waiting up to timeout_ms for `what`.
    const std::string& wait_for(const std::string& what, int timeout_ms = 3000) {
        // The steady clock is real time, apart from the injected clock that the main-loop tests
        // advance by hand.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            drain();
            // The search starts at seen_, so text already taken cannot satisfy a new wait. The
            // deadline is tested after a drain, so even a timeout of 0 reads once. A timeout is
            // not reported: the caller gets the text as it stands and its own checks must fail.
            if ((!what.empty() && text_.find(what, seen_) != std::string::npos) ||
                std::chrono::steady_clock::now() >= deadline)
                return text_;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // What was printed since the last take().
    std::string take(const std::string& what = "", int timeout_ms = 0) {
        // An empty text never matches in wait_for, so this waits out the whole timeout; with the
        // default of 0 it is a single drain.
        if (what.empty()) {
            // Give the writer thread a moment to drain what it holds.
            wait_for("", timeout_ms);
        } else {
            wait_for(what, timeout_ms);
        }
        // Takes everything up to the end, including what came after the awaited text, so a later
        // take() does not return that part again.
        std::string r = text_.substr(seen_);
        seen_ = text_.size();
        return r;
    }

private:
    // Flushes stdio into the pipe, then reads until the pipe is empty; the non-blocking read then
    // returns -1 and ends the loop.
    void drain() {
        std::fflush(stdout);
        char buf[4096];
        ssize_t n;
        while ((n = ::read(read_fd_, buf, sizeof buf)) > 0) text_.append(buf, static_cast<size_t>(n));
    }
    int saved_ = -1;
    int read_fd_ = -1;
    std::string text_;
    // Offset in text_ where the last take() ended.
    size_t seen_ = 0;
};

// Steps on by one character after a hit, so overlapping hits count too: "aa" is found twice in
// "aaa".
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
        // Moving past the match makes a repeated part need a second occurrence, as the line of
        // equals signs does in the PRI test. The ASSERT above leaves just this helper; the calling
        // test runs on.
        pos = at + p.size();
    }
}

// Gives each test process its own directory, IPC keys and port, and leaves installing the
// simulated board to the test, which picks the board id.
class Startup : public ::testing::Test {
protected:
    std::string dir = ::testing::TempDir() + "startup-" + std::to_string(::getpid());

    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        ::mkdir(dir.c_str(), 0700);
        settings::reset_defaults();
        settings::set("fs_root", dir);
        settings::set("console.device", "");  // never the host's console
        // The offset runs from 0x10000 to 0x7FFF0 in steps of 16, so neighbouring process ids get
        // separate key ranges: process 0x7001 leaves 1 and gets 0x10010.
        settings::set("ipc_key_offset", std::to_string(0x10000 + (::getpid() % 0x7000) * 16));
        settings::set("sim.bootenv_file", dir + "/bootenv");
        settings::set("sim.command_log", dir + "/commands.log");
        // Not the host's console, and a maintenance port of this test's own.
        settings::set("console.device", "");
        settings::set("console.listen_addr", "127.0.0.1");
        // Ports 20000 to 39999: process 45000 leaves 5000 and listens on 25000.
        settings::set("console.tcp_port", std::to_string(20000 + ::getpid() % 20000));
        sim::board().reset();
        // These are globals, so a number left by an earlier test would look like an open device;
        // the missing-NOR test relies on nor_fd starting below 0.
        cpld_fd = gpio_fd = peb_fd = act_fd = nor_fd = dsp_fd = -1;
        wdt_kick_enable = 1;
    }
    void TearDown() override {
        platform::set_device_backend(nullptr);
        platform::set_program_backend(nullptr);
        sim::board().reset();
        settings::reset_defaults();
    }
    // The settings must hold the board id before the simulators read them, and both backends must
    // be in place before startup() runs. Id 1 is the PRI board, 0 the E1R2 one.
    void install(int board_id) {
        settings::set("sim.board_id", std::to_string(board_id));
        sim::board().configure_from_settings();
        sim::programs().configure_from_settings();
        platform::set_device_backend(&sim::board());
        platform::set_program_backend(&sim::programs());
    }
    // Start-up; the personality's line comes through the console writer.
    std::string run_startup(MainLoopState& st, const std::string& last_line, std::string* err = nullptr) {
        ::testing::internal::CaptureStderr();
        std::string out;
        {
            // The tap lives in its own block, so stdout is restored and the text replayed before
            // the function returns. The take() waits for last_line because another thread prints
            // it after startup() has gone on.
            StdoutTap tap;
            startup(st);
            out = tap.take(last_line, 3000);
        }
        std::string e = ::testing::internal::GetCapturedStderr();
        if (err) *err = e;
        return out;
    }
};

TEST_F(Startup, PriBoardLinesInOrder) {
    install(1);
    MainLoopState st;
    // Any value but 0 will do: it shows that startup() itself clears the counter.
    st.pass = 77;
    sim::board().record_ops(true);
    const std::string out = run_startup(st, "Start KARN");
    expect_in_order(out, {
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
    EXPECT_EQ(out.find("R2LUMO"), std::string::npos);
    EXPECT_EQ(st.pass, 0u);
    EXPECT_EQ(st.period.tv_sec, 0);
    EXPECT_EQ(st.period.tv_nsec, 8'000'000);
    EXPECT_EQ(brd_pri_flag, 1);

    // The device side of the order: opens, the indicators' start value, the
    // identity reads, then the watchdog off before the fault-log trim and
    // pulses after it.
    const auto ops = sim::board().ops();
    struct Want {
        sim::Dev dev;
        char kind;
        size_t count;
    };
    const Want want[] = {
        {sim::Dev::Cpld, 'o', 0}, {sim::Dev::Gpio, 'o', 0},   {sim::Dev::Peb, 'o', 0},
        {sim::Dev::Act, 'o', 0},  {sim::Dev::Nor, 'o', 0},    {sim::Dev::Dsp, 'o', 0},
        {sim::Dev::Peb, 'w', 247}, {sim::Dev::Gpio, 'r', 0xA0}, {sim::Dev::Cpld, 'r', 0x600},
        {sim::Dev::Gpio, 'r', 0xA1}, {sim::Dev::Cpld, 'i', 0},  {sim::Dev::Cpld, 'i', 4},
    };
    // Walks the log for the wanted steps as a subsequence: i moves on when the next wanted
    // operation turns up, and other operations may lie between. If the order breaks, i stays at
    // the first step not found.
    size_t i = 0;
    for (const auto& op : ops)
        if (i < std::size(want) && op.dev == want[i].dev && op.kind == want[i].kind && op.count == want[i].count) ++i;
    EXPECT_EQ(i, std::size(want)) << "device order broken at step " << i;
    EXPECT_EQ(sim::framer().indicator_log().front(), (std::array<uint8_t, 2>{255, 1}));
    EXPECT_EQ(sim::cpld().disables(), 1u);
    EXPECT_GE(sim::watchdog().pulses(), 4u);  // the NOR device is never used after its open
    for (const auto& op : ops) EXPECT_FALSE(op.dev == sim::Dev::Nor && op.kind != 'o');
}

// A device that fails to open must not stop the start-up: the DSP line still follows the NOR
// failure, and the board type and personality lines come after it.
TEST_F(Startup, R2BoardAndMissingNor) {
    install(0);
    sim::board().set_missing("/dev/devnor", true);
    MainLoopState st;
    std::string err;
    const std::string out = run_startup(st, "Start R2LUMO", &err);
    expect_in_order(out, {"ACT device ok \n", "NOR device fail \n", "DSP device ok \n", "Brd id Type. = 00, E1R2\r\n",
                          "\r-> Start R2LUMO \n"});
    EXPECT_EQ(out.find("KARN"), std::string::npos);
    EXPECT_NE(err.find("open: No such file or directory"), std::string::npos) << err;
    EXPECT_LT(nor_fd, 0);
    EXPECT_EQ(brd_pri_flag, 0);
}

// Runs the loop on invented time: each sleep returns at once and moves now on by 8 ms, so minutes
// of passes take no real waiting.
class MainLoop : public Startup {
protected:
    struct timeval now {1'500'000'000, 0};
    unsigned sleeps = 0;
    MainLoopClock clock{[this](struct timeval* tv) { *tv = now; },
                        [this](const struct timespec& ts) {
                            EXPECT_EQ(ts.tv_nsec, 8'000'000);
                            ++sleeps;
                            now.tv_usec += 8000;
                            // Keeps tv_usec below one million. From 0, the 125th sleep reaches
                            // exactly 1,000,000, which becomes 0 and one more second.
                            if (now.tv_usec >= 1'000'000) {
                                now.tv_usec -= 1'000'000;
                                ++now.tv_sec;
                            }
                        }};
    MainLoopState st;
    void SetUp() override {
        Startup::SetUp();
        install(1);
        run_startup(st, "Start KARN");
        // Set after start-up, so that ticks count from the epoch whatever reference start-up left.
        tick_ref_tv = {0, 0};
    }
};

TEST_F(MainLoop, DateLineOnPassZeroAndEvery15000) {
    StdoutTap tap;
    main_loop_pass(st, clock);
    std::string out = tap.take("2:40:0\r\n", 3000);
    EXPECT_NE(out.find("20170714 2:40:0\r\n"), std::string::npos) << out;  // 1 500 000 000 s, UTC
    EXPECT_EQ(count_of(out, "20170714 "), 1u) << out;
    // Centiseconds since the epoch, cut to 32 bits: 150,000,000,000 less 34 times 2^32 leaves
    // 3,971,111,936.
    EXPECT_EQ(sys_tick.load(), 3'971'111'936u);
    // Passes 1 to 14999 print no date; the take() after pass 15000 covers them all, so its count
    // of one proves it.
    for (uint32_t p = 1; p < 15000; ++p) main_loop_pass(st, clock);
    main_loop_pass(st, clock);  // pass 15000: 120 s of 8 ms passes later
    out = tap.take("2:42:0\r\n", 3000);
    EXPECT_NE(out.find("20170714 2:42:0\r\n"), std::string::npos) << out;
    EXPECT_EQ(count_of(out, "20170714 "), 1u) << out;  // none on the passes between
    EXPECT_EQ(st.pass, 15001u);
    EXPECT_EQ(sleeps, 15001u);
}

// 2^32 is not a multiple of 15000, so the spacing breaks at the wrap: the last multiple is
// 4,294,965,000 and the next date line comes 2296 passes later.
TEST_F(MainLoop, PassCounterWrapsAndDateLineFollowsIt) {
    st.pass = 0xFFFFFFFFu;  // 2^32 - 1 is not a multiple of 15000
    StdoutTap tap;
    main_loop_pass(st, clock);
    main_loop_pass(st, clock);  // counter wrapped to 0: date line
    const std::string out = tap.take("2:40:0\r\n", 3000);
    EXPECT_EQ(count_of(out, "20170714 "), 1u) << out;  // printed by the second pass only
    EXPECT_EQ(st.pass, 1u);
}

TEST_F(MainLoop, OneWatchdogPulsePerPassNoneWhileDisabled) {
    // Start-up has already pulsed the watchdog, so the test compares against this count and not
    // against zero.
    const uint64_t before = sim::watchdog().pulses();
    StdoutTap tap;
    for (int i = 0; i < 10; ++i) main_loop_pass(st, clock);
    EXPECT_EQ(sim::watchdog().pulses(), before + 10);
    wdt_kick_enable = 0;  // what a reset does: the loop runs on, unpulsed
    for (int i = 0; i < 10; ++i) main_loop_pass(st, clock);
    EXPECT_EQ(sim::watchdog().pulses(), before + 10);
    EXPECT_EQ(st.pass, 20u);
    EXPECT_EQ(sleeps, 20u);
}

TEST_F(MainLoop, SysTickFollowsTheDateReference) {
    StdoutTap tap;
    main_loop_pass(st, clock);
    // now already stands 8 ms into the second after the first pass, so the next pass sees a
    // difference of 8 ms.
    tick_ref_tv = {now.tv_sec, 0};  // the MP sets the date
    main_loop_pass(st, clock);
    EXPECT_EQ(sys_tick.load(), 0u);  // 8 ms: not yet one centisecond
    // These passes read 16, 24 and 32 ms before their sleeps; 32 ms rounds down to 3 ticks.
    for (int i = 0; i < 3; ++i) main_loop_pass(st, clock);
    EXPECT_EQ(sys_tick.load(), 3u);  // 32 ms
}

}  // namespace
