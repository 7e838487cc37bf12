// The monitor commands both personalities share, run through the monitors'
// tables on real console ports: fault log, watchdog, reset, ping, sys,
// innerip, no1d, pid, ddr. The simulated board serves the devices and the
// shell programs; net_ping, the program runner and the commands' sleeps are
// recording fakes.
#include "gw_trace/monitor_shared.h"

#include <arpa/inet.h>
#include <sys/msg.h>
#include <termios.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>

#include "console_fixture.h"
#include "gw_trace/monitor.h"
#include "gw_trace/pri_monitor.h"
#include "mplink/mplink.h"
#include "platform/device.h"
#include "platform/host.h"
#include "platform/program.h"
#include "sim/devices.h"
#include "sim/programs.h"
#include "sim/sim_board.h"

using namespace ct;
namespace fs = std::filesystem;

namespace {

// Runs monitor command lines as the monitor loop would and checks what they print, which devices
// and programs they touch, and what they leave in the working directory. run() parses a line and
// passes it to a dispatch table; the handlers then meet the backends that SetUp() installed,
// namely the simulated board, programs_, fake_ping() and fake_sleep(). The fakes record into
// globals, and their hooks g_on_ping and g_on_sleep let a test press a key or drop a port in the
// middle of a command. Backends, device descriptors and the working directory belong to the whole
// process, so SetUp() and TearDown() have to bracket each use.
constexpr const char* kResetRecord0905 =
    "\n=== Reset by application (upgrade, reset cmd or watchdog) : 20251218 9:5:3 \r\n";
// The moment shown in kResetRecord0905. The record prints its time without leading zeros, so
// 09:05:03 appears as 9:5:3.
constexpr time_t k20251218_090503 = 1766048703;  // UTC

// ---- recording fakes -------------------------------------------------------------

struct PingCall {
    int ifno;
    std::string address;
    uint32_t wait_ms;
    int no_proxy;
};
std::vector<PingCall> g_pings;
// Returned for each try. The ping command reports 0 as a reply and prints other values as a
// failure number.
int g_ping_result = -4;
std::function<void(size_t)> g_on_ping;  // after call n (1-based)

int fake_ping(int ifno, const struct sockaddr_in* target, uint32_t wait_ms, int no_proxy) {
    char addr[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &target->sin_addr, addr, sizeof addr);
    g_pings.push_back({ifno, addr, wait_ms, no_proxy});
    // The hook's number is the size of g_pings, so clearing the list also restarts the count.
    if (g_on_ping) g_on_ping(g_pings.size());
    return g_ping_result;
}

std::vector<uint32_t> g_sleeps;
std::function<void()> g_on_sleep;

// Returns at once, so commands with pauses of many seconds take no real time; tests judge the
// recorded values instead.
void fake_sleep(uint32_t usec) {
    g_sleeps.push_back(usec);
    if (g_on_sleep) g_on_sleep();
}

uint64_t slept_us() {
    // The 64-bit start value sets the type of the sum; starting from a plain 0 would squeeze it
    // into an int.
    return std::accumulate(g_sleeps.begin(), g_sleeps.end(), uint64_t{0});
}

// Forwards to the simulated board's stand-ins and notes each program with
// the serial console's settings at the time it ran.
class RecordingPrograms final : public platform::ProgramBackend {
public:
    struct Call {
        std::string command;  // argv joined, or the shell command line
        bool shell;
        bool start_up_termios;  // the console had its start-up settings
    };
    std::vector<Call> calls;

    int run(const std::vector<std::string>& argv, std::string* out) override {
        std::string cmd;
        for (const auto& a : argv) cmd += (cmd.empty() ? "" : " ") + a;
        // Access to boot variables also runs programs, but is left out of the record so that calls
        // holds only what a command itself started. The program is still run below.
        if (argv[0] != "fw_printenv" && argv[0] != "fw_setenv") calls.push_back({cmd, false, start_up()});
        return sim::programs().run(argv, out);
    }
    int run_shell(const std::string& command, std::string* out) override {
        calls.push_back({command, true, start_up()});
        return sim::programs().run_shell(command, out);
    }
    pid_t spawn(const std::vector<std::string>& argv) override { return sim::programs().spawn(argv); }

private:
    // ICANON is set in the start-up settings and cleared in the console's working ones, so this
    // bit tells which set is in force. The saved copy is checked too, since overwriting it with
    // working settings would lose the start-up ones. Without an open serial console the answer is
    // false.
    static bool start_up() {
        struct termios t {};
        if (serial_fd < 0 || ::tcgetattr(serial_fd, &t) != 0) return false;
        return (t.c_lflag & ICANON) != 0 && (serial_termios_saved.c_lflag & ICANON) != 0;
    }
};

class MonitorSharedTest : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        // mkdtemp() replaces the X characters in place, so this must be a writable array.
        char tmpl[] = "/tmp/e1monXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        cwd_ = fs::current_path();
        fs::current_path(dir_);  // "fault_log.txt" lives in the working directory
        ::setenv("TZ", "UTC", 1);
        ::tzset();

        // The board is reset and installed before BRD_OpenDevices(), so that the devices are
        // opened on the simulation in a known state.
        sim::board().reset();
        platform::set_device_backend(&sim::board());
        // Pushes out text still buffered from earlier, which would otherwise end up in the
        // capture.
        std::fflush(stdout);
        ::testing::internal::CaptureStdout();
        BRD_OpenDevices();
        // Moves what the device opening printed into the capture before it ends; left in the
        // buffer, it would appear in the test's own output.
        std::fflush(stdout);
        ::testing::internal::GetCapturedStdout();
        // The kick depends on this flag, and an earlier test may have cleared it.
        wdt_kick_enable = 1;
        WDT_Kick();  // arms the simulated watchdog

        sim::programs().configure((dir_ / "bootenv").string(), (dir_ / "commands.log").string(), false);
        platform::set_program_backend(&programs_);
        platform::set_pinger(fake_ping);
        mon_set_sleep(fake_sleep);
        g_pings.clear();
        g_ping_result = -4;
        g_on_ping = nullptr;
        g_sleeps.clear();
        g_on_sleep = nullptr;
        no1d = 0;
        // The monitor takes its time from this variable, so the stamps in the fault log are fixed.
        main_now_tv = {k20251218_090503, 0};
    }

    void TearDown() override {
        // The hooks capture ports, clients and the fixture of the finished test, so they are
        // cleared before anything else is taken down.
        g_on_ping = nullptr;
        g_on_sleep = nullptr;
        mon_set_sleep(nullptr);
        platform::set_pinger(nullptr);
        platform::set_program_backend(nullptr);
        platform::set_device_backend(nullptr);
        // These descriptors came from the simulated board. Once its backend is removed the numbers
        // mean nothing, and -1 marks the devices as closed.
        cpld_fd = gpio_fd = peb_fd = act_fd = nor_fd = dsp_fd = -1;
        sim::board().reset();
        wdt_kick_enable = 1;
        no1d = 0;
        // Leaves the directory before deleting it, so that the process does not keep a removed
        // working directory.
        fs::current_path(cwd_);
        fs::remove_all(dir_);
        ConsoleTest::TearDown();
    }

    // A TCP port in monitor mode.
    uint32_t monitor_port(int* client) {
        uint32_t port = connect_port(client);
        // Takes monitor mode directly, without typing passwords, so the client's output starts
        // with the command's own text.
        EXPECT_EQ(term_mode_acquire(port, TERM_MODE_MONITOR), 0);
        return port;
    }

    // The serial console (a pty) in monitor mode.
    void serial_monitor() {
        open_serial_pty();
        ASSERT_EQ(term_mode_acquire(0, TERM_MODE_MONITOR), 0);
    }

    // One command line through a monitor's table, as the loop hands it over.
    static void run(uint32_t port, const std::string& text, mon_dispatch_fn table = pri_mon_dispatch) {
        mon_cmdline line;
        // Strictly less, because the terminating NUL must fit as well.
        ASSERT_LT(text.size(), MON_CMDLINE_SIZE);
        std::memcpy(line.text, text.c_str(), text.size() + 1);
        // Gives the dispatcher the same first byte as the line reader would: 13 for an empty line,
        // 0 for Ctrl-C, and otherwise the first character of the parsed line, such as 'n' for
        // "no1d".
        const uint8_t first = text.empty() ? 13 : text == "\x03" ? 0 : term_parse_args(&line);
        table(port, first, &line);
    }

    // Reads in binary, so CR and NUL bytes survive. A missing file gives an empty string, which
    // makes a comparison with an expected record fail.
    static std::string file(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Waits until the keys can be read on the slave side, so that the command finds them at its
    // next look.
    void type_on_pty(const std::string& keys) {
        ASSERT_EQ(::write(pty_master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
        ASSERT_TRUE(wait_readable(pty_slave_));
    }

    fs::path dir_;
    fs::path cwd_;
    RecordingPrograms programs_;
};

// ---- dispatch ----------------------------------------------------------------------

TEST_F(MonitorSharedTest, BothTablesHandTheSharedWordsToTheSameHandlers) {
    const std::string kPriVer = std::string("\r\n  SW Revision Info.\r\n  ") + std::string(46, '=') +
                                "\r\n  Version : KARN-20Ru\r\n  Compile : " + pri_mon_build_time + " by " +
                                pri_mon_build_user + "\n";
    const std::string kPriHelpFirst = "\r\n Monitor Command List:\r\n";
    struct Case {
        const char* line;
        const char* pri;  // what the asking port receives
        const char* r2;   // nullptr: the R2 monitor's own command answers
    };
    const Case cases[] = {
        {"", "", ""},
        {"\x03", cmd_error_msg, cmd_error_msg},  // Ctrl-C at the prompt
        {"no1d", "no1d changed to TRUE", "no1d changed to TRUE"},
        {"no1dx", cmd_error_msg, cmd_error_msg},  // words are compared in full
        {"wdg", "", ""},
        {"wdgs on", cmd_error_msg, cmd_error_msg},
        {"sys", "\r\n usage : sys shell-command\n\r", "\r\n usage : sys shell-command\n\r"},
        {"fault kgen", "", ""},
        {"fault", cmd_error_msg, cmd_error_msg},
        {"apkill", cmd_error_msg, "\r\nthe adjunct gateway is reset\r\n\r\nRB_AUTOBOOT\r\n"},
        {"ver", kPriVer.c_str(), nullptr},  // each monitor's own (R2: its build stamp)
        {"help", kPriHelpFirst.c_str(), cmd_error_msg},
        {"ch n200 off", "n200 changed\r\n", cmd_error_msg},
        {"inner", cmd_error_msg, cmd_error_msg},  // rows without fallback answer the command error too
        {"rst", cmd_error_msg, cmd_error_msg},
        {"dd", cmd_error_msg, cmd_error_msg},
        {"help", cmd_error_msg, cmd_error_msg},
    };
    int client;
    const uint32_t port = monitor_port(&client);
    for (const Case& c : cases) {
        for (const bool pri : {true, false}) {
            // Both tables act on the same flags. Without this reset the second "no1d" would answer
            // FALSE, and a reset command would leave the kicks off for the following rows.
            no1d = 0;
            wdt_kick_enable = 1;
            run(port, c.line, pri ? pri_mon_dispatch : e1r2_mon_dispatch);
            const std::string got = drain(client);
            if (pri && std::string(c.line) == "help")  // the help's first line; its golden is the PRI test's
                EXPECT_EQ(got.substr(0, kPriHelpFirst.size()), kPriHelpFirst);
            else if (pri || c.r2)
                EXPECT_EQ(got, pri ? c.pri : c.r2) << (pri ? "PRI " : "R2 ") << c.line;
            else
                EXPECT_TRUE(!got.empty() && got != cmd_error_msg) << "R2 " << c.line << ": " << got;
        }
    }
    EXPECT_EQ(sim::cpld().kernel_faults(), 2u);  // "fault kgen" on both, silently
}

TEST_F(MonitorSharedTest, TableRowsTakeWholeWordsOrAnyWordOfTheirCharacter) {
    // Table rows hold plain function pointers, so their lambdas cannot capture; the list has to be
    // static to be reachable from them.
    static std::vector<std::string> ran;
    static constexpr mon_cmd table[] = {
        mon_any('?',
                [](uint32_t, const mon_cmdline* l) { ran.push_back(std::string("help:") + l->argv[0]); }),
        mon_word("tr", [](uint32_t, const mon_cmdline*) { ran.push_back("tr"); }),
        mon_word("trace", [](uint32_t, const mon_cmdline*) { ran.push_back("trace"); }),
    };
    int client;
    const uint32_t port = monitor_port(&client);
    for (const char* text : {"?", "?abc", "tr", "trace", "trx", "t", "zz"}) {
        mon_cmdline line;
        std::strcpy(line.text, text);
        mon_dispatch_table(port, term_parse_args(&line), &line, table);
    }
    EXPECT_EQ(ran, (std::vector<std::string>{"help:?", "help:?abc", "tr", "trace"}));
    // "trx", "t" and "zz" give one error each: a word row matches neither a longer nor a shorter
    // word, while the '?' row accepts whatever follows its character.
    EXPECT_EQ(drain(client), std::string(cmd_error_msg) + cmd_error_msg + cmd_error_msg);
}

// ---- fault -------------------------------------------------------------------------

TEST_F(MonitorSharedTest, FaultWordsItDoesNotKnowAreCommandErrors) {
    int client;
    const uint32_t port = monitor_port(&client);
    // Upper and lower case count: "View" is not "view".
    for (const char* line : {"fault", "fault xyz", "fault ugen", "fault View"}) {
        run(port, line);
        EXPECT_EQ(drain(client), cmd_error_msg) << line;
    }
    // A refused word must have no side effect, neither a log file nor a kernel fault.
    EXPECT_FALSE(fs::exists(dir_ / "fault_log.txt"));
    EXPECT_EQ(sim::cpld().kernel_faults(), 0u);
    run(port, "fault kgen");
    EXPECT_EQ(drain(client), "");
    EXPECT_EQ(sim::cpld().kernel_faults(), 1u);
}

TEST_F(MonitorSharedTest, FaultFileTwiceAppendsTwoRecordsThatViewShows) {
    int client;
    const uint32_t port = monitor_port(&client);
    run(port, "fault file");
    // Moves the clock on by 2 h 40 min 7 s, so the two records differ and their order in the file
    // can be checked.
    main_now_tv = {k20251218_090503 + 3600 * 2 + 60 * 40 + 7, 0};  // 11:45:10
    run(port, "fault file");
    EXPECT_EQ(drain(client), "");
    const std::string second =
        "\n=== Reset by application (upgrade, reset cmd or watchdog) : 20251218 11:45:10 \r\n";
    EXPECT_EQ(file(dir_ / "fault_log.txt"), kResetRecord0905 + second);
    run(port, "fault view");
    // The view adds one line feed of its own after the file's content.
    EXPECT_EQ(drain(client), kResetRecord0905 + second + "\n");
}

TEST_F(MonitorSharedTest, FaultViewShowsTheWholeFileAsItIs) {
    // Several KiB with format directives, NUL bytes and every byte value:
    // nothing of it is taken as a format or cut.
    std::string log;
    for (int i = 0; log.size() < 6000; ++i)
        log += "=== Fault Time : %s%n%d rec " + std::to_string(i) + "\r\n";
    for (int b = 0; b < 256; ++b) log += static_cast<char>(b);
    std::ofstream(dir_ / "fault_log.txt", std::ios::binary) << log;
    serial_monitor();
    run(0, "fault view");
    EXPECT_EQ(serial_text(), log + "\n");
}

TEST_F(MonitorSharedTest, FaultViewOf70KiBOnTcp) {
    std::string log;
    for (int i = 0; log.size() < 70 * 1024; ++i) log += "line " + std::to_string(i) + " of the fault log\r\n";
    std::ofstream(dir_ / "fault_log.txt", std::ios::binary) << log;
    int client;
    const uint32_t port = monitor_port(&client);
    // The view runs in a thread of its own because 70 KiB may be more than the socket buffers
    // take. The command then waits for the client to read, which only happens in this thread.
    std::thread view([port] { run(port, "fault view"); });
    // The additional byte is the line feed that the view appends.
    const std::string got = drain_at_least(client, log.size() + 1);
    view.join();
    EXPECT_EQ(got.size(), log.size() + 1);
    // Compares inside EXPECT_TRUE, so a mismatch does not print both texts of 70 KiB.
    EXPECT_TRUE(got == log + "\n");
}

TEST_F(MonitorSharedTest, FaultViewAndDeleteWithoutAFile) {
    int client;
    const uint32_t port = monitor_port(&client);
    run(port, "fault view");
    EXPECT_EQ(drain(client), "No file to show : Fault not generated\r\n");
    run(port, "fault del");
    EXPECT_EQ(drain(client), "\r\nNo file to delete : Fault not generated\r\n");
    // Without a file the command must stop before it starts rm or pauses.
    EXPECT_TRUE(programs_.calls.empty());
    EXPECT_TRUE(g_sleeps.empty());
}

TEST_F(MonitorSharedTest, FaultDeleteRunsRmWithTheConsolesStartUpSettings) {
    serial_monitor();
    std::ofstream(dir_ / "fault_log.txt") << "x";
    run(0, "fault del");
    EXPECT_EQ(serial_text(), "\r\nFault log deleted\r\n");
    ASSERT_EQ(programs_.calls.size(), 1u);
    EXPECT_EQ(programs_.calls[0].command, "rm fault_log.txt");
    // The file is removed through an argument list, not through a shell command line.
    EXPECT_FALSE(programs_.calls[0].shell);
    EXPECT_TRUE(programs_.calls[0].start_up_termios);
    struct termios after {};
    ASSERT_EQ(::tcgetattr(serial_fd, &after), 0);
    // All three bits are off in the working settings, so the console reads single keys again once
    // rm has ended.
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), 0u);  // working settings again
    EXPECT_EQ(g_sleeps, std::vector<uint32_t>{50000});
    EXPECT_EQ(sim::programs().command_log(), std::vector<std::string>{"rm fault_log.txt"});
}

// ---- wdg and reset -----------------------------------------------------------------------

TEST_F(MonitorSharedTest, WdgSwitchesTheKicksAndOnlyOffTheHardware) {
    int client;
    const uint32_t port = monitor_port(&client);
    // Only the exact lower-case words "on" and "off" act; other lines are ignored without an
    // error.
    for (const char* line : {"wdg", "wdg xyz", "wdg ON"}) {
        run(port, line);
        EXPECT_EQ(drain(client), "") << line;
        EXPECT_EQ(wdt_kick_enable.load(), 1) << line;
    }
    run(port, "wdg off");
    EXPECT_EQ(drain(client), "watchdog disabled. board will not be reset by watchdog\r\n");
    EXPECT_EQ(wdt_kick_enable.load(), 0);
    EXPECT_EQ(sim::cpld().disables(), 1u);
    EXPECT_FALSE(sim::watchdog().armed());
    run(port, "wdg on");
    EXPECT_EQ(drain(client), "watchdog enabled. cpu should generate the pulse\n");
    EXPECT_EQ(wdt_kick_enable.load(), 1);
    // Still 1: switching on resumes the kicks but does not touch the hardware again.
    EXPECT_EQ(sim::cpld().disables(), 1u);
}

TEST_F(MonitorSharedTest, ResetWritesItsRecordAndStopsTheKicks) {
    int client;
    const uint32_t port = monitor_port(&client);
    run(port, "reset");
    EXPECT_EQ(drain(client), "\r\nthe adjunct gateway is reset\r\n\r\nRB_AUTOBOOT\r\n");
    EXPECT_EQ(file(dir_ / "fault_log.txt"), kResetRecord0905);
    EXPECT_EQ(wdt_kick_enable.load(), 0);
    EXPECT_EQ(g_sleeps, std::vector<uint32_t>(14, 100));
    const uint64_t pulses = sim::watchdog().pulses();
    // The flag is 0 by now, so this kick must not produce a pulse; a single further one would put
    // the reset off.
    WDT_Kick();  // the main loop's pass
    EXPECT_EQ(sim::watchdog().pulses(), pulses);
    // One millisecond past the last pulse plus the timeout, the earliest time at which the
    // watchdog must have run out. Passing the time in avoids a real wait.
    const uint64_t due = sim::watchdog().last_pulse_ms() + sim::watchdog().timeout_ms() + 1;
    EXPECT_TRUE(sim::watchdog().expired(due));
    // The monitor goes on reading commands until then.
    run(port, "no1d");
    EXPECT_EQ(drain(client), "no1d changed to TRUE");
}

TEST_F(MonitorSharedTest, NoResetAfterWdgOff) {
    int client;
    const uint32_t port = monitor_port(&client);
    run(port, "wdg off");
    run(port, "apkill", e1r2_mon_dispatch);
    drain(client);
    EXPECT_EQ(file(dir_ / "fault_log.txt"), kResetRecord0905);
    // "wdg off" disarmed the watchdog itself, so the missing kicks have no effect even 24 hours
    // later, although the reset record was written.
    EXPECT_FALSE(sim::watchdog().expired(sim::monotonic_ms() + 24 * 3600 * 1000ull));
}

// ---- ping ----------------------------------------------------------------------------

TEST_F(MonitorSharedTest, PingArguments) {
    const std::string usage =
        "\r\n usage : ping |options| ip-address\n\r option(-n) : no proxy arp\n\r"
        " option(-cCount) : try count\n\r"
        " option(-iInterval-in-second) : wait interval seconds between sending each packet\n\r"
        " option(-wWait-in-second) : wait seconds for reply\n\r";
    const std::string fail3 = "\r\n ping, failure(-4)\n\r ping, failure(-4)\n\r ping, failure(-4)\n\r";
    struct Case {
        const char* line;
        size_t tries;
        const char* address;
        uint32_t wait_ms;
        int no_proxy;
        uint64_t pause_us;  // all pauses together
        std::string out;
    };
    // Without options a ping makes 3 tries, waits 500 ms for each reply and pauses 1 s after each
    // try, the last one included: 3 x 1 s = 3000000 us. With -c2 -i0.25 it is 2 x 250000 = 500000
    // us. Negative or unreadable times become 0, and a wait too long for 32 bits becomes
    // UINT32_MAX. An empty out means that the text is not compared for that row.
    const Case cases[] = {
        {"ping", 0, "", 0, 0, 0, usage},
        {"ping 10.1.1.1", 3, "10.1.1.1", 500, 0, 3000000, fail3},
        {"ping -c5 -w2 10.1.1.1", 5, "10.1.1.1", 2000, 0, 5000000, ""},
        {"ping -n -c2 -i0.25 -w0.1 10.1.1.1", 2, "10.1.1.1", 100, 1, 500000, ""},
        // The value belongs to its option's word: "-c" alone is a count of 0.
        {"ping -c 5 10.1.1.1", 0, "", 0, 0, 0, "\r\n"},
        // The word after "-w" is the address (numbers and dots: 0.0.0.5).
        {"ping -w 5 10.1.1.1", 3, "0.0.0.5", 0, 0, 3000000, fail3},
        {"ping -c0 10.1.1.1", 0, "", 0, 0, 0, "\r\n"},
        {"ping -c1 -i-1 -w-3 10.1.1.1", 1, "10.1.1.1", 0, 0, 0, ""},
        {"ping -c1 -inan -wxyz 10.1.1.1", 1, "10.1.1.1", 0, 0, 0, ""},
        {"ping -c1 -w99999999 10.1.1.1", 1, "10.1.1.1", UINT32_MAX, 0, 1000000, ""},
        {"ping board.example", 0, "", 0, 0, 0, "\r\n no or invalid ip-address!\n\r"},
        {"ping -c3", 0, "", 0, 0, 0, "\r\n no or invalid ip-address!\n\r"},
        {"ping 10.1.1.256", 0, "", 0, 0, 0, "\r\n no or invalid ip-address!\n\r"},
    };
    int client;
    const uint32_t port = monitor_port(&client);
    for (const Case& c : cases) {
        g_pings.clear();
        g_sleeps.clear();
        run(port, c.line);
        const std::string out = drain(client);
        if (!c.out.empty()) {
            EXPECT_EQ(out, c.out) << c.line;
        }
        ASSERT_EQ(g_pings.size(), c.tries) << c.line;
        for (const PingCall& p : g_pings) {
            EXPECT_EQ(p.ifno, 0) << c.line;
            EXPECT_EQ(p.address, c.address) << c.line;
            EXPECT_EQ(p.wait_ms, c.wait_ms) << c.line;
            EXPECT_EQ(p.no_proxy, c.no_proxy) << c.line;
        }
        // Compares the sum, since one pause is made up of several short sleeps.
        EXPECT_EQ(slept_us(), c.pause_us) << c.line;
        for (uint32_t s : g_sleeps) EXPECT_LE(s, 100000u) << c.line;  // a lost port is noticed within 100 ms
    }
}

TEST_F(MonitorSharedTest, PingValuesConvertWithoutOverflow) {
    // Reading stops at the first character that is no digit, so "7x" is 7 and "x" is 0. Values
    // outside 32 bits stick to the nearest limit instead of wrapping.
    const std::pair<const char*, int32_t> counts[] = {
        {"5", 5},
        {"", 0},
        {"x", 0},
        {"-1", -1},
        {"99999999999", INT32_MAX},
        {"-99999999999", INT32_MIN},
        {"2147483647", INT32_MAX},
        {"7x", 7},
    };
    for (const auto& [text, value] : counts) EXPECT_EQ(mon_parse_count(text), value) << text;
    // The result is the number times the factor, held between 0 and UINT32_MAX. The last row shows
    // float rounding: just below 2^32 floats lie 256 apart, so 4294966 x 1000 = 4294966000 becomes
    // 4294966016. 4294967.3 x 1000 is already above the limit.
    const std::pair<const char*, uint32_t> waits[] = {
        {"2", 2000},
        {"0.5", 500},
        {"", 0},
        {"-1", 0},
        {"abc", 0},
        {"nan", 0},
        {"-inf", 0},
        {"inf", UINT32_MAX},
        {"1e300", UINT32_MAX},
        {"4294967.3", UINT32_MAX},
        {"4294966", 4294966016u},
    };
    for (const auto& [text, value] : waits) EXPECT_EQ(mon_parse_seconds(text, 1000.0f), value) << text;
    EXPECT_EQ(mon_parse_seconds("-1", 1000000.0f), 0u);
    // 5000 s are 5000000000 us, more than 32 bits hold, so the pause is capped instead of wrapping
    // to a short one.
    EXPECT_EQ(mon_parse_seconds("5000", 1000000.0f), UINT32_MAX);
}

TEST_F(MonitorSharedTest, PingReportsEachTry) {
    int client;
    const uint32_t port = monitor_port(&client);
    // Sets the result for the try in progress: the first is answered and the second fails with -6.
    g_on_ping = [](size_t n) { g_ping_result = n == 1 ? 0 : -6; };
    g_ping_result = 0;
    run(port, "ping -c2 10.01.1.1");
    // The reply line repeats the address as it was typed, while the ping itself goes to the parsed
    // one.
    EXPECT_EQ(drain(client), "\r\n ping, reply from 10.01.1.1\n\r ping, failure(-6)\n\r");
    EXPECT_EQ(g_pings[0].address, "10.1.1.1");
}

TEST_F(MonitorSharedTest, PingFindsEachOptionInTheFirstWordHoldingIt) {
    mon_cmdline line;
    // An option is found anywhere inside a word, and the pointer returned starts at the option
    // itself: "a-c7" yields "-c7" and wins over the later "-c5".
    std::strcpy(line.text, "ping 10.1.1.1 a-c7 -c5");
    term_parse_args(&line);
    ASSERT_NE(mon_find_option(&line, "-c"), nullptr);
    EXPECT_STREQ(mon_find_option(&line, "-c"), "-c7");
    EXPECT_EQ(mon_find_option(&line, "-n"), nullptr);
    std::strcpy(line.text, "-c9 10.1.1.1");  // word 0 is never searched
    term_parse_args(&line);
    EXPECT_EQ(mon_find_option(&line, "-c"), nullptr);
}

TEST_F(MonitorSharedTest, CtrlCOnTheSerialConsoleEndsThePingAfterItsTry) {
    serial_monitor();
    g_on_ping = [this](size_t n) {
        if (n == 1) type_on_pty("a");  // any other key: the ping goes on
        if (n == 2) type_on_pty("\x03");
    };
    // A count of -1 sets no limit, so only the key can end this ping.
    run(0, "ping -c-1 10.1.1.1");
    EXPECT_EQ(g_pings.size(), 2u);
    EXPECT_EQ(slept_us(), 1000000u);  // no pause after the interrupted try
    EXPECT_EQ(serial_text(), "\r\n ping, failure(-4)\n\r ping, failure(-4)\n\r");
}

TEST_F(MonitorSharedTest, CtrlCOnTcpEndsThePingWithoutEverWaitingForAKey) {
    int client;
    const uint32_t port = monitor_port(&client);
    // A peer that types nothing never holds the ping.
    run(port, "ping -c3 10.1.1.1");
    EXPECT_EQ(g_pings.size(), 3u);
    drain(client);
    g_pings.clear();
    // Captures by value; the hook sends Ctrl-C during the fourth try, so that try is still
    // counted.
    g_on_ping = [client, port](size_t n) {
        if (n == 4) {
            ASSERT_EQ(::send(client, "\x03", 1, 0), 1);
            sent_to_board(client, port);
        }
    };
    // The count is capped at INT32_MAX, far more tries than the test could make, so the end after
    // 4 comes from Ctrl-C.
    run(port, "ping -c99999999999 10.1.1.1");
    EXPECT_EQ(g_pings.size(), 4u);
    // The Ctrl-C byte has been consumed; left in the socket, it would interrupt the next prompt.
    EXPECT_EQ(pending(term_ports[port].fd), 0u);
}

TEST_F(MonitorSharedTest, TelnetInterruptEndsThePingAndItsTimingMarkIsAnswered) {
    int client;
    const uint32_t port = monitor_port(&client);
    // What a telnet client in line mode sends for Ctrl-C: IAC IP, IAC DO TIMING-MARK.
    g_on_ping = [client, port](size_t n) {
        if (n == 2) {
            ASSERT_EQ(::send(client, "\xff\xf4\xff\xfd\x06", 5, 0), 5);
            sent_to_board(client, port);
        }
    };
    run(port, "ping -c-1 10.1.1.1");
    EXPECT_EQ(g_pings.size(), 2u);
    // The three bytes at the end are IAC WILL TIMING-MARK, the answer to the client's DO. A telnet
    // client may discard output until it sees them.
    EXPECT_EQ(drain(client), "\r\n ping, failure(-4)\n\r ping, failure(-4)\n\r\xff\xfb\x06");
    EXPECT_EQ(pending(term_ports[port].fd), 0u);  // nothing of it left for the line editor
}

TEST_F(MonitorSharedTest, PingUntilStoppedEndsWhenItsPortIsLostOrLeavesMonitorMode) {
    int client;
    uint32_t port = monitor_port(&client);
    // The hook keeps its own copy of port, so assigning port again further down does not change
    // which connection it drops.
    g_on_ping = [port](size_t n) {
        if (n == 3) term_disconnect(port);
    };
    run(port, "ping -c-1 10.1.1.1");
    EXPECT_EQ(g_pings.size(), 3u);

    g_pings.clear();
    port = monitor_port(&client);
    g_on_ping = [port](size_t n) {
        // Changes only the mode and leaves the connection up, so the ping has to check the mode as
        // well as the connection.
        if (n == 2) term_ports[port].mode = TERM_MODE_TERMINAL;  // taken over by another port
    };
    run(port, "ping -c-1 10.1.1.1");
    EXPECT_EQ(g_pings.size(), 2u);

    // Lost during the pause between two tries: no further try.
    g_pings.clear();
    g_sleeps.clear();
    g_on_ping = nullptr;
    port = monitor_port(&client);
    g_on_sleep = [port] { term_disconnect(port); };
    run(port, "ping -c-1 -i30 10.1.1.1");
    EXPECT_EQ(g_pings.size(), 1u);
    // The 30 s pause is cut into short sleeps and the port is checked after each, so the loss
    // during the first one ends the command there.
    EXPECT_EQ(g_sleeps.size(), 1u);
}

TEST_F(MonitorSharedTest, TelnetInterruptAtThePromptIsCtrlC) {
    int client;
    const uint32_t port = monitor_port(&client);
    mon_cmdline line;
    ASSERT_EQ(::send(client, "ve\xff\xf4\xff\xfd\x06", 7, 0), 7);
    sent_to_board(client, port);
    // The interrupt gives up the typed "ve" and returns 0, the same value that Ctrl-C gives.
    EXPECT_EQ(term_read_cmdline(port, &line, mon_prompt, 0, TERM_MODE_MONITOR), 0);
    EXPECT_EQ(drain(client), "\n\rmon> ve\xff\xfb\x06");
    EXPECT_EQ(pending(term_ports[port].fd), 0u);
    // The mark arriving apart from the interrupt is skipped as a command.
    ASSERT_EQ(::send(client, "\xff\xf4", 2, 0), 2);
    sent_to_board(client, port);
    EXPECT_EQ(term_read_cmdline(port, &line, mon_prompt, 0, TERM_MODE_MONITOR), 0);
    ASSERT_EQ(::send(client, "\xff\xfd\x06no1d\r", 8, 0), 8);
    sent_to_board(client, port);
    EXPECT_EQ(term_read_cmdline(port, &line, mon_prompt, 0, TERM_MODE_MONITOR), 'n');
    EXPECT_STREQ(line.argv[0], "no1d");
    // The timing mark is answered together with the interrupt: the answer stands before the next
    // prompt, although the client's request is sent only afterwards. That late request is skipped
    // without a second answer.
    EXPECT_EQ(drain(client), "\n\rmon> \xff\xfb\x06\n\rmon> no1d\n\r");
}

TEST(MonitorSimPing, TheSimulatedBoardRecordsThePingAndFindsNoArpAnswer) {
    char tmpl[] = "/tmp/e1pingXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    sim::programs().configure((dir / "bootenv").string(), (dir / "commands.log").string(), false);
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    ::inet_aton("10.1.1.1", &a.sin_addr);
    EXPECT_EQ(sim::ping_standin(0, &a, 500, 0), -4);
    EXPECT_EQ(sim::ping_standin(1, &a, 2000, 1), -4);
    EXPECT_EQ(sim::programs().command_log(),
              (std::vector<std::string>{"net_ping eth0 10.1.1.1 500 0", "net_ping wan0 10.1.1.1 2000 1"}));
    fs::remove_all(dir);
}

// ---- sys -------------------------------------------------------------------------------

TEST_F(MonitorSharedTest, SysUsageAndTheRemoteShell) {
    int client;
    const uint32_t port = monitor_port(&client);
    run(port, "sys");
    EXPECT_EQ(drain(client), "\r\n usage : sys shell-command\n\r");
    // Refused only on a TCP port; the serial console may run the same line, as the next test
    // shows.
    run(port, "sys sh");
    EXPECT_EQ(drain(client), "\r\n you can't run the shell command in remote maintenance!\n\r");
    EXPECT_TRUE(programs_.calls.empty());
    run(port, "sys shx");  // only the word sh is refused
    EXPECT_EQ(drain(client), "\r\n\n\r");
    ASSERT_EQ(programs_.calls.size(), 1u);
    EXPECT_EQ(programs_.calls[0].command, "shx");
}

TEST_F(MonitorSharedTest, SysRunsTheCommandLineWithTheConsolesStartUpSettings) {
    serial_monitor();
    struct Case {
        const char* line;
        const char* command;
    };
    // The words are joined again with single spaces, so runs of blanks disappear. A ping is
    // rewritten to three tries at the last word of the line, whatever options were typed, because
    // a ping without a count would not end by itself.
    const Case cases[] = {
        {"sys sh", "sh"},
        {"sys ls  -l   /tmp", "ls -l /tmp"},
        {"sys ping 10.1.1.1", "ping -c 3 10.1.1.1"},
        {"sys ping -c 9 10.1.1.1", "ping -c 3 10.1.1.1"},  // only the last word
        // Words past the tenth of the line are still the operator's command.
        {"sys echo a b c d e f g h i j k", "echo a b c d e f g h i j k"},
        {"sys ping -c 1 -w 1 -s 8 -q -n  10.1.1.1 ", "ping -c 3 10.1.1.1"},
    };
    for (const Case& c : cases) {
        // These records start afresh for each line, while the board's own command log goes on
        // growing; the check after the loop picks its third entry.
        programs_.calls.clear();
        g_sleeps.clear();
        run(0, c.line);
        EXPECT_EQ(serial_text(), "\r\n\n\r") << c.line;
        ASSERT_EQ(programs_.calls.size(), 1u) << c.line;
        EXPECT_EQ(programs_.calls[0].command, c.command) << c.line;
        EXPECT_TRUE(programs_.calls[0].shell) << c.line;
        EXPECT_TRUE(programs_.calls[0].start_up_termios) << c.line;
        EXPECT_EQ(g_sleeps, std::vector<uint32_t>{50000}) << c.line;
        struct termios after {};
        ASSERT_EQ(::tcgetattr(serial_fd, &after), 0);
        EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), 0u) << c.line;
    }
    // The simulated board records the shell commands it was given.
    EXPECT_EQ(sim::programs().command_log().at(2), "ping -c 3 10.1.1.1");
}

// ---- innerip, no1d, pid, ddr ----------------------------------------------------------------

TEST_F(MonitorSharedTest, InneripAnswersOnTheTracePortAndSetsTheBootVariable) {
    // innerip sends its answer through the console message queue, so the queue must exist and the
    // console be marked ready before the command runs.
    ASSERT_GE(console_msg_queue_create(), 0);
    console_ready = CONSOLE_READY_MAGIC;
    int client;
    const uint32_t port = monitor_port(&client);  // not the trace port: that is the serial console
    // Stands in for the console task: takes messages off the queue until it is empty, writes them
    // as trace text and returns what reached the serial console.
    auto shown = [this] {
        TERM_MSG msg;
        long n;
        while ((n = term_msg_receive(&msg, IPC_NOWAIT)) > 0) terminal_write_text(msg.mtype, msg.text, n);
        return serial_text();
    };
    const std::string saved = "This IP is saved to FLASH area, and it will work after board reset \r\n";
    run(port, "innerip b");
    EXPECT_EQ(shown(), "IP selection changed to type B (172.31.1.x) \r\n" + saved);
    EXPECT_EQ(sim::programs().bootenv()["dualip"], "bbbb");
    run(port, "innerip");
    EXPECT_EQ(shown(),
              "innerip : inner IP selection command \r\n"
              "Current IP selection value is ==> bbbb (0xbbbb is type B(172.31.1.x), else type A(10.1.1.x)) "
              "\r\n\r\n"
              "usage : innerip    ==> show currunt IP selection \r\n"
              "        innerip a  ==> set IP to type A (10.1.1.x) \r\n"
              "        innerip b  ==> set IP to type B (172.31.1.x) \r\n");
    run(port, "innerip a");
    EXPECT_EQ(shown(), "IP selection changed to type A (10.1.1.x) \r\n" + saved);
    EXPECT_EQ(sim::programs().bootenv()["dualip"], "ffff");
    run(port, "innerip c");
    EXPECT_EQ(shown(), "\r\n wrong parameter! \r\n");
    // A wrong parameter leaves the value stored by "innerip a" in place.
    EXPECT_EQ(sim::programs().bootenv()["dualip"], "ffff");
    EXPECT_EQ(drain(client), "");  // nothing on the asking port
    // Cleared before the queues are removed, so that nothing is posted to a queue that no longer
    // exists.
    console_ready = 0;
    ::msgctl(console_out_qid, IPC_RMID, nullptr);
    ::msgctl(console_aux_qid, IPC_RMID, nullptr);
}

TEST_F(MonitorSharedTest, No1dTogglesAndPidAndDdrAnswerOnTheAskingPort) {
    // Fills the file that SetUp() named as the simulated board's boot environment; the ddr command
    // prints these two values, ddrfail first.
    std::ofstream(dir_ / "bootenv") << "ddrfail=Y\nddrftmp=N\n";
    int client;
    const uint32_t port = monitor_port(&client);
    run(port, "no1d");
    EXPECT_EQ(drain(client), "no1d changed to TRUE");
    EXPECT_EQ(no1d.load(), 1);
    // Both tables switch the same flag, so the second monitor undoes what the first one set.
    run(port, "no1d", e1r2_mon_dispatch);
    EXPECT_EQ(drain(client), "no1d changed to FALSE");
    EXPECT_EQ(no1d.load(), 0);
    run(port, "ddr");
    EXPECT_EQ(drain(client), "DDR training failed?  (Y:failed, N:passed)\r\nY  N");
    run(port, "pid", e1r2_mon_dispatch);
    const std::string pid = drain(client);
    // Only the heading and the closing line are fixed; the process numbers between them change
    // from run to run.
    EXPECT_EQ(pid.rfind("===== task pid and name =====\n\r-----------------------------\n\r", 0), 0u) << pid;
    EXPECT_TRUE(pid.ends_with("-----------------------------\n\r")) << pid;
}

}  // namespace
