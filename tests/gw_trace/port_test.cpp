// Port table and modes, the serial line on a pseudo-terminal, the monitor
// line editor and the monitor stand-in loop.
#include <poll.h>
#include <termios.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <vector>

#include "console_fixture.h"
#include "gw_trace/monitor.h"

using namespace ct;

TEST_F(ConsoleTest, PortTableStartValues) {
    EXPECT_STREQ(term_ports[0].name, "STDIN");
    EXPECT_EQ(term_ports[0].fd.load(), 0);
    EXPECT_TRUE(term_is_connected(0));
    const char* names[] = {"PORT01", "PORT02", "PORT03", "PORT04", "PORT05"};
    for (uint32_t p = 1; p <= TERM_PORT_MAX; ++p) {
        EXPECT_STREQ(term_ports[p].name, names[p - 1]);
        EXPECT_EQ(term_ports[p].fd.load(), -1);
        EXPECT_FALSE(term_is_connected(p));
    }
    for (auto& t : term_ports) EXPECT_EQ(t.mode.load(), TERM_MODE_FREE);
    EXPECT_EQ(term_is_connected(6), 0);
}

TEST_F(ConsoleTest, ModeAcquireAndRelease) {
    struct Step {
        const char* op;
        uint32_t port, mode;
        int32_t result;
        uint32_t mode_after;  // of port 1
    } steps[] = {
        {"acquire", 6, 1, -3, TERM_MODE_FREE},     {"acquire", 1, 4, -1, TERM_MODE_FREE},
        {"acquire", 1, 1, 0, TERM_MODE_TERMINAL},  {"acquire", 1, 1, 0, TERM_MODE_TERMINAL},
        {"acquire", 1, 2, -2, TERM_MODE_TERMINAL}, {"release", 1, 2, -1, TERM_MODE_TERMINAL},
        {"release", 6, 1, -3, TERM_MODE_TERMINAL}, {"release", 1, 1, 0, TERM_MODE_FREE},
        {"release", 1, 2, 0, TERM_MODE_FREE},
    };
    for (const auto& s : steps) {
        int32_t r = std::string(s.op) == "acquire" ? term_mode_acquire(s.port, s.mode)
                                                   : term_mode_release(s.port, s.mode);
        EXPECT_EQ(r, s.result) << s.op << "(" << s.port << ", " << s.mode << ")";
        EXPECT_EQ(term_ports[1].mode.load(), s.mode_after) << s.op << "(" << s.port << ", " << s.mode << ")";
    }
}

// The consoles' sleeps in place of the real ones: kept, and each handed to
// the case (on the sleeping thread, so the count says which look saw what).
struct Looks {
    static inline std::vector<uint32_t> slept;
    static inline std::function<void(int)> act;
    static void sleep(uint32_t ms) {
        slept.push_back(ms);
        act(static_cast<int>(slept.size()));
        if (slept.size() == 50) sys_tick += 60'011;  // an editor that missed its cue ends at the idle limit
    }
    static void on(std::function<void(int)> fn) {
        slept.clear();
        act = std::move(fn);
    }
    static size_t count() { return slept.size(); }
    static bool all(uint32_t ms) {
        return std::all_of(slept.begin(), slept.end(), [ms](uint32_t v) { return v == ms; });
    }
};
struct InjectedSleep {
    InjectedSleep() { console_set_sleep(&Looks::sleep); }
    ~InjectedSleep() { console_set_sleep(nullptr); }
};

TEST_F(ConsoleTest, WaitConsoleReadyAndSleep) {
    {
        InjectedSleep injected;
        // Not ready: a look every 500 ms until it is.
        console_ready = CONSOLE_READY_SETUP;
        Looks::on([](int n) {
            if (n == 3) console_ready = CONSOLE_READY_MAGIC;
        });
        wait_console_ready();
        EXPECT_EQ(Looks::slept, (std::vector<uint32_t>{500, 500, 500}));
        console_ready = 0;
        // No sleep at all for 0.
        Looks::on([](int) {});
        for (int i = 0; i < 1000; ++i) console_sleep_ms(0);
        console_sleep_ms(100);
        EXPECT_EQ(Looks::slept, (std::vector<uint32_t>{100}));
    }
    const auto t0 = std::chrono::steady_clock::now();
    console_sleep_ms(100);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
}

// ---- serial line -------------------------------------------------------------------

TEST_F(ConsoleTest, SerialLineSettingsOnPseudoTerminal) {
    open_serial_pty();
    struct termios t {};
    ASSERT_EQ(::tcgetattr(pty_slave_, &t), 0);
    EXPECT_EQ(::cfgetispeed(&t), B115200);
    EXPECT_EQ(::cfgetospeed(&t), B115200);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL | CRTSCTS), static_cast<tcflag_t>(CREAD | CLOCAL | CRTSCTS));
    EXPECT_EQ(t.c_iflag, static_cast<tcflag_t>(ICRNL | IXOFF));
    EXPECT_EQ(t.c_oflag, static_cast<tcflag_t>(OPOST | ONLCR));
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_lflag & IEXTEN, serial_termios_saved.c_lflag & IEXTEN);  // the rest as at start
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);

    ASSERT_EQ(serial_set_termios(0, 1), 0);
    ASSERT_EQ(::tcgetattr(pty_slave_, &t), 0);
    EXPECT_EQ(t.c_lflag & ICANON, serial_termios_saved.c_lflag & ICANON);
    EXPECT_NE(t.c_lflag & ICANON, 0u);
    EXPECT_EQ(t.c_iflag, serial_termios_saved.c_iflag);
    ASSERT_EQ(serial_set_termios(0, 0), 0);
    ASSERT_EQ(::tcgetattr(pty_slave_, &t), 0);
    EXPECT_EQ(t.c_lflag & ICANON, 0u);
}

TEST_F(ConsoleTest, SerialKeysAndPushBack) {
    open_serial_pty();
    uint8_t c = 0xAA;
    EXPECT_EQ(serial_kbhit(), 0);
    EXPECT_EQ(serial_getc(&c), -1);
    EXPECT_EQ(c, 0);
    struct Key {
        std::string typed;
        uint8_t key;
    } keys[] = {{"\r", 13}, {"\n", 13}, {"\x7f", 8}, {"a", 'a'}};  // Enter arrives as LF by ICRNL
    for (const auto& k : keys) {
        ASSERT_EQ(::write(pty_master_, k.typed.data(), k.typed.size()), 1);
        ASSERT_TRUE(wait_readable(pty_slave_));
        EXPECT_EQ(serial_kbhit(), 1);
        EXPECT_EQ(serial_kbhit(), 1);  // the pushed-back key, no second read
        ASSERT_EQ(serial_getc(&c), 1);
        EXPECT_EQ(c, k.key) << static_cast<int>(k.typed[0]);
    }
    ASSERT_EQ(::write(pty_master_, "\0", 1), 1);
    ASSERT_TRUE(wait_readable(pty_slave_));
    EXPECT_EQ(serial_getc(&c), -1);  // NUL is no key
    EXPECT_TRUE(serial_input_alive());
}

TEST_F(ConsoleTest, SerialOutputLeavesAsCrLf) {
    open_serial_pty();
    std::FILE* line = ::fdopen(::dup(pty_slave_), "w");
    serial_set_output(line);
    EXPECT_EQ(serial_write("a\nb", 3), 3);
    EXPECT_EQ(serial_write("", 0), 0);
    serial_putc('c');
    EXPECT_EQ(drain_at_least(pty_master_, 4), "a\r\nb");  // putc waits for the next flush
    EXPECT_EQ(term_printf(0, "d\n"), 2);
    EXPECT_EQ(drain_at_least(pty_master_, 4), "cd\r\n");
    serial_set_output(serial_out_);
    std::fclose(line);
}

TEST_F(ConsoleTest, SerialInputAtEndIsNoLongerPolled) {
    open_serial_pty();
    ::close(pty_master_);  // hang-up: reads fail from now on
    pty_master_ = -1;
    terminal_read_pass(100);
    EXPECT_FALSE(serial_input_alive());
    auto t0 = std::chrono::steady_clock::now();
    terminal_read_pass(200);  // nothing to poll: waits instead of spinning
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(150));
    EXPECT_EQ(serial_kbhit(), 0);
    // The rest of the consoles work.
    int client;
    uint32_t port = connect_port(&client);
    type_tcp(client, port, "\r");
    EXPECT_EQ(term_login_state_of(port), TERM_LOGIN_REMOTE_PASSWORD);
}

TEST_F(ConsoleTest, SerialConsoleThatCannotBeOpened) {
    ASSERT_TRUE(settings::set("console.device", "/nonexistent/console"));
    EXPECT_LT(serial_console_open(), 0);
    EXPECT_FALSE(serial_input_alive());
    EXPECT_EQ(serial_kbhit(), 0);
    EXPECT_EQ(term_printf(0, "still shown\n"), 12);
    EXPECT_EQ(serial_text(), "still shown\n");
}

// ---- line editor ---------------------------------------------------------------------

class LineEditor : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        port_ = connect_port(&client_);
        ASSERT_EQ(term_mode_acquire(port_, TERM_MODE_MONITOR), 0);
    }
    uint8_t read_line(const std::string& keys) {
        if (!keys.empty()) {
            ::send(client_, keys.data(), keys.size(), 0);
            sent_to_board(client_, port_);
        }
        return term_read_cmdline(port_, &line_, "\n\rmon> ", 0, TERM_MODE_MONITOR);
    }
    int client_ = -1;
    uint32_t port_ = 0;
    mon_cmdline line_;
};

TEST_F(LineEditor, WordsAndPrompt) {
    EXPECT_EQ(read_line("  ver   1  \r"), 'v');
    EXPECT_EQ(drain(client_), "\n\rmon>   ver   1  \n\r");
    ASSERT_EQ(line_.argc, 2);
    EXPECT_STREQ(line_.argv[0], "ver");
    EXPECT_STREQ(line_.argv[1], "1");
    EXPECT_STREQ(line_.argv[2], "");
    EXPECT_STREQ(line_.argv[9], "");

    EXPECT_EQ(read_line("a b c d e f g h i j k l\r"), 'a');
    EXPECT_EQ(line_.argc, 10);
    EXPECT_STREQ(line_.argv[9], "j");
    EXPECT_STREQ(line_.argv[9] + 2, "k l");  // the rest stays unsplit

    line_.argc = 7;
    EXPECT_EQ(read_line("\r"), 13);
    EXPECT_EQ(line_.argc, 7);  // an empty line leaves the words
}

TEST_F(LineEditor, EditingKeys) {
    EXPECT_EQ(read_line("\bab\b\r"), 'a');
    EXPECT_EQ(drain(client_), "\n\rmon> \aab\b \b\n\r");
    EXPECT_STREQ(line_.argv[0], "a");
    EXPECT_EQ(read_line("a\tb\x7f\r"), 'a');
    EXPECT_EQ(drain(client_), "\n\rmon> a\ab\a\n\r");
    EXPECT_STREQ(line_.argv[0], "ab");
    // CR LF: the LF is the first key of the next line and rings.
    EXPECT_EQ(read_line("x1\r\n"), 'x');
    drain(client_);
    EXPECT_EQ(read_line("\r"), 13);
    EXPECT_EQ(drain(client_), "\n\rmon> \a\n\r");
    // CR NUL: the NUL abandons the next line.
    EXPECT_EQ(read_line(std::string("q\r\0", 3)), 'q');
    EXPECT_EQ(read_line(""), 0);
    EXPECT_EQ(read_line("ab\x03"), 0);  // Ctrl-C
    // Telnet negotiation never reaches the line.
    EXPECT_EQ(read_line(std::string("\xff\xfb\x01", 3) + "ok\r"), 'o');
    EXPECT_STREQ(line_.argv[0], "ok");
}

TEST_F(LineEditor, LineLengthLimit) {
    EXPECT_EQ(read_line(std::string(255, 'z') + "\r"), 'z');
    EXPECT_EQ(std::string(line_.argv[0]).size(), 255u);
    drain(client_);
    EXPECT_EQ(read_line(std::string(256, 'z')), 'x');
    EXPECT_STREQ(line_.text, "x");
    EXPECT_EQ(line_.argc, 1);
}

TEST_F(LineEditor, IdleOperatorTakeoverAndLostPeerEndTheMonitor) {
    InjectedSleep injected;

    // A little over ten minutes of the board's clock go by in the third look.
    Looks::on([](int n) {
        if (n == 3) sys_tick += 60'011;
    });
    EXPECT_EQ(read_line(""), 'x');
    EXPECT_EQ(Looks::count(), 3u);
    EXPECT_STREQ(line_.argv[0], "x");

    // A takeover by another port: the editor returns at its next step, not at
    // the idle limit (the clock stands still).
    Looks::on([](int n) {
        if (n == 2) term_monitor_takeover(0, TERM_MODE_MONITOR);
    });
    const uint32_t tick = sys_tick.load();
    EXPECT_EQ(read_line(""), 'x');
    EXPECT_EQ(Looks::count(), 2u);
    EXPECT_EQ(sys_tick.load(), tick);
    EXPECT_EQ(term_ports[port_].mode.load(), TERM_MODE_TERMINAL);

    ASSERT_EQ(term_mode_release(port_, TERM_MODE_TERMINAL), 0);
    ASSERT_EQ(term_mode_acquire(port_, TERM_MODE_MONITOR), 0);
    // The peer closes in the second look: the look after it disconnects the
    // port, and the editor returns 'x' from there.
    Looks::on([this](int n) {
        if (n == 2) {
            ::shutdown(client_, SHUT_WR);
            pollfd p{term_ports[port_].fd.load(), POLLIN, 0};
            ASSERT_EQ(::poll(&p, 1, 5000), 1);  // the end has reached the board's socket
        } else if (n == 3) {
            EXPECT_FALSE(term_is_connected(port_));
        }
    });
    EXPECT_EQ(read_line(""), 'x');
    EXPECT_EQ(Looks::count(), 3u);
    EXPECT_FALSE(term_is_connected(port_));
    EXPECT_TRUE(Looks::all(100));
}

TEST_F(ConsoleTest, IdleTimeAcrossTheClockWrap) {
    struct Case {
        uint32_t last, now;
        bool expired;
    } cases[] = {
        {0, 60'000, false},  // exactly 6000 units
        {0, 60'010, true},
        {1000, 995, false},  // set back by less than a unit
        {1000, 0, true},     // 39221 units
        {0xFFFFFF00u, 59'000, false},
        {0xFFFFFF00u, 61'000, true},
    };
    for (const auto& c : cases) {
        term_last_input[1] = c.last;
        sys_tick = c.now;
        EXPECT_EQ(term_idle_expired(1, MON_IDLE_LIMIT), c.expired) << c.last << " -> " << c.now;
    }
}

TEST_F(ConsoleTest, SerialDeleteErasesInTheLineEditor) {
    open_serial_pty();
    ASSERT_EQ(term_mode_acquire(0, TERM_MODE_MONITOR), 0);
    ASSERT_EQ(::write(pty_master_, "ab\x7f\r", 4), 4);
    mon_cmdline line;
    EXPECT_EQ(term_read_cmdline(0, &line, "\n\rmon> ", 0, TERM_MODE_MONITOR), 'a');
    EXPECT_STREQ(line.argv[0], "a");
}

// ---- monitor stand-in loop -----------------------------------------------------------------

TEST_F(ConsoleTest, MonitorStandInAnswersEveryLineWithTheCommandError) {
    int client;
    uint32_t port = connect_port(&client);
    ASSERT_EQ(term_mode_acquire(port, TERM_MODE_MONITOR), 0);
    EXPECT_EQ(mon_find_port(), static_cast<int32_t>(port));
    const std::string keys = "ver\r\rxit\r";
    ::send(client, keys.data(), keys.size(), 0);
    sent_to_board(client, port);
    mon_serve_port(port, [](uint32_t p, uint8_t first, mon_cmdline*) {
        if (first != 13) term_printf(p, "%s", cmd_error_msg);
    });
    EXPECT_EQ(drain(client),
              "\n\rmon> ver\n\r <-- command error\n\r"
              "\n\rmon> \n\r"
              "\n\rmon> xit\n\r"
              "\r\nExiting monitor utility...\n\n\r");
    EXPECT_EQ(term_ports[port].mode.load(), TERM_MODE_TERMINAL);
    EXPECT_EQ(mon_find_port(), -1);
}

namespace {
int g_new_client = -1;
}

TEST_F(ConsoleTest, MonitorNeverServesAConnectionThatTookTheLostPortsPlace) {
    int client;
    uint32_t port = connect_port(&client);
    ASSERT_EQ(term_mode_acquire(port, TERM_MODE_MONITOR), 0);
    ::send(client, "ver\r", 4, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // While the command runs, the operator's connection is lost and a new
    // one is placed into the same port.
    mon_serve_port(port, [](uint32_t p, uint8_t, mon_cmdline*) {
        term_disconnect(p);
        TcpPair next = tcp_pair();
        ASSERT_EQ(term_place_connection(next.server), p);
        g_new_client = next.client;
    });
    ASSERT_GE(g_new_client, 0);
    clients_.push_back(g_new_client);
    const std::string got = drain(g_new_client);
    EXPECT_EQ(got.rfind("Welcome to KARN. Press enter.(", 0), 0u) << got;
    EXPECT_EQ(got.find("mon>"), std::string::npos) << got;
    EXPECT_EQ(got.find("Exiting"), std::string::npos) << got;
    EXPECT_EQ(term_login_state_of(port), TERM_LOGIN_WAIT_ENTER);
    EXPECT_EQ(mon_find_port(), -1);
}
