// The R2 monitor's commands on an R2 board on the simulated devices: the
// command table, the help and version boxes, the metering pulse, talk paths,
// trace options, the DTMF detector DSP's memory, the framer's registers and
// the line-signal, alarm and trunk displays. Commands answer on port 0,
// whose output a test stream collects, noting every write made while
// trunk_lock was held.
#include "gw_trace/r2_monitor.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "console_fixture.h"
#include "gw_trace/monitor.h"
#include "mplink/mplink.h"
#include "platform/settings.h"
#include "runtime/trace_mask.h"
#include "tests/r2/r2_fixture.h"

namespace {

// Expected replies are compared byte for byte, so the unusual \n\r order at the end of this text
// matters. Usage errors are built by appending the usage line to it.
constexpr const char* kErr = " <-- command error\n\r";
constexpr const char* kRule = "========================================================\r\n";

// True when no thread holds trunk_lock (asked from another thread, so the
// caller may be the one that would hold it).
bool trunk_lock_free() {
    // The probe needs a thread of its own: a try_lock by the thread that already holds the lock
    // would not give a usable answer. std::launch::async forces that thread, since a deferred task
    // would run inside get() on the caller's thread. get() waits for the result, so the probe has
    // finished before the caller goes on.
    return std::async(std::launch::async,
                      [] {
                          // A lock that was obtained is given back at once, so the probe leaves
                          // trunk_lock as it found it.
                          if (!trunk_lock.try_lock()) return false;
                          trunk_lock.unlock();
                          return true;
                      })
        .get();
}

// Replaces the serial console's output with a stream whose writes land in shown_, then runs
// command lines through the monitor's dispatcher. Tests for TCP ports use real socket pairs
// instead and read the client end. Each write to the stream also probes trunk_lock, and TearDown
// turns violations into a failure of the test that made them.
class R2MonitorTest : public r2test::R2 {
protected:
    // The base fixture goes first because the console and terminal ports are set up on top of it.
    // The stream is installed after the console is open and the ports are initialised, so what
    // those steps print is not collected in shown_.
    void SetUp() override {
        R2::SetUp();
        settings::set("console.device", "");
        serial_console_open();
        term_port_init();
        cookie_io_functions_t io{nullptr, &R2MonitorTest::on_write, nullptr, nullptr};
        out_ = ::fopencookie(this, "w", io);
        ASSERT_NE(out_, nullptr);
        // Unbuffered, so on_write runs while the printing call is still in progress. With a buffer
        // the text would arrive later, perhaps after trunk_lock was released, and the lock check
        // would miss the write.
        std::setvbuf(out_, nullptr, _IONBF, 0);
        serial_set_output(out_);
        // These are globals of the program and keep their values from one test to the next. The
        // first "ver" of a test and the trace channel checks count on starting from zero.
        dip_sw = 0;
        r2_trace_ch = 0;
        no1d = 0;
        e1r2_dsp_set_wait(nullptr);
        // Circuit c uses slot c unless a test changes the entry.
        for (uint8_t c = 0; c < N_CKT; ++c) mp_slot[c] = c;
    }

    // Order matters: the console lets go of out_ before the stream is closed, and the ports are
    // disconnected before the client ends of their sockets are closed. The lock count is checked
    // last, so it covers all the writes the stream received.
    void TearDown() override {
        e1r2_dsp_set_wait(nullptr);
        serial_set_output(nullptr);
        std::fclose(out_);
        // Starts at 1 because port 0 is the serial console, which holds no TCP connection.
        for (uint32_t port = 1; port <= TERM_PORT_MAX; ++port) term_disconnect(port);
        for (int fd : clients_) ::close(fd);
        ct::links().clear();
        R2::TearDown();
        EXPECT_EQ(writes_under_lock_, 0u) << "port writes while trunk_lock was held";
    }

    // Called by stdio for each write to out_. It counts violations rather than asserting, because
    // it runs deep inside the code under test. It has to report all n bytes as taken, or stdio
    // would treat the write as short.
    static ssize_t on_write(void* cookie, const char* buf, size_t n) {
        auto* self = static_cast<R2MonitorTest*>(cookie);
        self->shown_.append(buf, n);
        if (self->check_lock_ && !trunk_lock_free()) ++self->writes_under_lock_;
        return static_cast<ssize_t>(n);
    }

    // One command line on port 0, as the monitor loop hands it over; what
    // the port received.
    std::string run(const std::string& text) {
        mon_cmdline line;
        // Strictly less than the buffer size, because the copy below also takes the terminating
        // NUL. EXPECT is used since the ASSERT macros need a function returning void.
        EXPECT_LT(text.size(), MON_CMDLINE_SIZE);
        std::memcpy(line.text, text.c_str(), text.size() + 1);
        // The dispatcher gets the first character apart from the line. An empty line is passed as
        // 13 (carriage return) and Ctrl-C as 0, both without parsing; other lines get whatever
        // term_parse_args returns.
        const uint8_t first = text.empty() ? 13 : text == "\x03" ? 0 : term_parse_args(&line);
        e1r2_mon_dispatch(0, first, &line);
        return take();
    }
    std::string take() {
        std::string s;
        // The swap leaves shown_ empty, so the next command's output starts clean and a second
        // take() returns nothing.
        s.swap(shown_);
        return s;
    }

    // A TCP port for the whole monitor loop.
    uint32_t tcp_port(int* client) {
        ct::TcpPair p = ct::tcp_pair();
        ct::link_client(p.client, p.server);
        // The server end now belongs to the terminal port and is reached through
        // term_ports[port].fd. A result of 0 would mean the serial console's number and is not a
        // usable TCP port.
        const uint32_t port = term_place_connection(p.server);
        EXPECT_NE(port, 0u);
        // TearDown closes the client end, so tests use the descriptor without closing it.
        clients_.push_back(p.client);
        *client = p.client;
        ct::drain(p.client);  // the greeting
        return port;
    }

    // Both fields change under one hold of trunk_lock, so code that takes the lock sees the state
    // and its flag together.
    static void set_state(uint8_t c, uint8_t state, uint8_t flag) {
        std::lock_guard lock(trunk_lock);
        trk_state[c] = state;
        incoming_flag[c] = flag;
    }

    // Waits until the bytes the client sent have reached the port's own socket. Without it the
    // monitor loop could start before its input is there, and the result would depend on timing.
    static void sent_to_board(int client, uint32_t port) {
        EXPECT_TRUE(ct::wait_delivered(client, ct::inode_of(client), term_ports[port].fd));
    }

    // The count runs on from earlier activity, so tests compare the difference before and after a
    // command, not the value itself.
    static uint64_t kicks() { return sim::watchdog().pulses(); }

    std::FILE* out_ = nullptr;
    std::string shown_;
    // Turned off by the tests in which a second thread takes trunk_lock. The probe sees only that
    // the lock is held, not by whom, and would blame the monitor for the other thread's hold.
    bool check_lock_ = true;
    size_t writes_under_lock_ = 0;
    std::vector<int> clients_;
};

// ---- command table ----------------------------------------------------------------

TEST_F(R2MonitorTest, TableTakesWholeWordsByTheirFirstCharacter) {
    struct Case {
        const char* line;
        mon_cmd_fn fn;  // nullptr: the command error
    };
    // Words must match in full: "alarms" is too long and "con" too short for their rows. The
    // exceptions are words beginning with "?", which all lead to help whatever follows. "tr" and
    // "trace" are two spellings of one command, and "trx" is neither.
    const Case cases[] = {
        {"?", mon_port_cmd<e1r2_mon_help>},
        {"??", mon_port_cmd<e1r2_mon_help>},
        {"?x", mon_port_cmd<e1r2_mon_help>},
        {"alarm", mon_port_cmd<e1r2_mon_alarm>},
        {"alarms", nullptr},
        {"apkill", mon_reset},
        {"conch", e1r2_mon_conch},
        {"con", nullptr},
        {"dspver", mon_port_cmd<e1r2_mon_dspver>},
        {"dumpc", mon_port_cmd<e1r2_mon_dumpc>},
        {"dumps", mon_port_cmd<e1r2_mon_dumps>},
        {"diprd", e1r2_mon_diprd},
        {"ddr", mon_ddr},
        {"disconch", e1r2_mon_disconch},
        {"dd", nullptr},
        {"fault", mon_fault},
        {"innerip", mon_innerip},
        {"inner", nullptr},  // the row has no fallback of its own: the command error
        {"meter", e1r2_mon_meter},
        {"no1d", mon_no1d},
        {"pid", mon_pid},
        {"ping", mon_ping},
        {"rd", e1r2_mon_rd},
        {"rrd", e1r2_mon_rrd},
        {"rxsig", mon_port_cmd<e1r2_mon_rxsig>},
        {"r2test", e1r2_mon_r2test},
        {"reset", mon_reset},
        {"rst", nullptr},  // likewise
        {"rcache", nullptr},
        {"sys", mon_sys},
        {"tr", e1r2_mon_trace},
        {"trace", e1r2_mon_trace},
        {"trunk", mon_port_cmd<e1r2_mon_trunk>},
        {"txsig", mon_port_cmd<e1r2_mon_txsig>},
        {"trx", nullptr},
        {"ver", mon_port_cmd<e1r2_mon_ver>},
        {"Ver", nullptr},  // case-sensitive
        {"wd", e1r2_mon_wd},
        {"wdg", mon_wdg},
        {"help", nullptr},  // no row
        {"mget", nullptr},
        {"x", nullptr},  // the loop leaves on it before the table
    };
    for (const Case& c : cases) {
        mon_cmdline line;
        std::strcpy(line.text, c.line);
        const uint8_t first = term_parse_args(&line);
        // A word without a row gives a null cmd, which the comparison below turns into a null
        // function, the table's mark for a command error.
        const mon_cmd* cmd = mon_find_cmd(first, &line, e1r2_mon_cmds());
        EXPECT_EQ(cmd ? cmd->fn : nullptr, c.fn) << c.line;
    }
}

// An empty line is answered with nothing at all, while Ctrl-C is treated like an unknown word. The
// bare word "help" is unknown too; help is reached by "?".
TEST_F(R2MonitorTest, EmptyLineCtrlCAndUnknownWords) {
    EXPECT_EQ(run(""), "");
    EXPECT_EQ(run("\x03"), kErr);
    for (const char* w : {"alarms", "inner", "rst", "help", "zz", "sudex", "d5402"})
        EXPECT_EQ(run(w), kErr) << w;
}

TEST_F(R2MonitorTest, AnyWordBeginningWithXLeavesMonitorMode) {
    // Taken on port 0 first and then expected inside the TCP output, so the test also shows that
    // the help text is the same on both kinds of port.
    const std::string help = [this] { return run("?"); }();
    for (const char* leave : {"x", "xit", "xyz"}) {
        int client;
        const uint32_t port = tcp_port(&client);
        // The port must be in monitor mode before the loop serves it; 0 means the mode was
        // obtained.
        ASSERT_EQ(term_mode_acquire(port, TERM_MODE_MONITOR), 0);
        // Four lines in one burst: two help requests, an empty line and the leaving word. The
        // empty line shows up in the expected output as a prompt followed directly by the next
        // prompt.
        const std::string keys = std::string("??\r?x\r\r") + leave + "\r";
        ASSERT_EQ(::send(client, keys.data(), keys.size(), 0), static_cast<ssize_t>(keys.size()));
        sent_to_board(client, port);
        // Runs on the test's own thread, so the keys must end with a word that leaves the loop for
        // the call to come back here.
        mon_serve_port(port, e1r2_mon_dispatch);
        EXPECT_EQ(ct::drain(client), "\n\rmon> ??\n\r" + help + "\n\rmon> ?x\n\r" + help +
                                         "\n\rmon> \n\r\n\rmon> " + leave +
                                         "\n\r\r\nExiting monitor utility...\n\n\r")
            << leave;
        // Leaving the monitor also hands the port back to terminal mode, so no separate release is
        // needed.
        EXPECT_EQ(term_ports[port].mode.load(), TERM_MODE_TERMINAL) << leave;
        // Frees the port before the next leaving word opens its own connection, rather than
        // leaving that to TearDown.
        term_disconnect(port);
    }
}

TEST_F(R2MonitorTest, DdrAndNo1dAnswerOnTheAskingTcpPort) {
    // The temporary stream is destroyed at the end of the statement, so the file is written and
    // closed before "ddr" reads it. The two values come back as the "N  N" in the expected reply.
    std::ofstream("env") << "ddrfail=N\nddrftmp=N\n";
    int client;
    const uint32_t port = tcp_port(&client);
    ASSERT_EQ(term_mode_acquire(port, TERM_MODE_MONITOR), 0);
    // "no1d" is sent twice because it toggles: the first changes it to TRUE, the second back to
    // FALSE. That is why the flag is expected to be 0 at the end.
    const std::string keys = "ddr\rno1d\rno1d\rr2test\rx\r";
    ASSERT_EQ(::send(client, keys.data(), keys.size(), 0), static_cast<ssize_t>(keys.size()));
    sent_to_board(client, port);
    mon_serve_port(port, e1r2_mon_dispatch);
    EXPECT_EQ(ct::drain(client),
              "\n\rmon> ddr\n\rDDR training failed?  (Y:failed, N:passed)\r\nN  N"
              "\n\rmon> no1d\n\rno1d changed to TRUE\n\rmon> no1d\n\rno1d changed to FALSE"
              "\n\rmon> r2test\n\rnone used \r\n\n\rmon> x\n\r\r\nExiting monitor utility...\n\n\r");
    // The commands ran for a TCP port, so a reply sent to port 0 by mistake would be found in
    // shown_ here.
    EXPECT_EQ(take(), "");  // nothing on the serial console
    EXPECT_EQ(no1d.load(), 0);
}

// ---- help, ver, diprd ----------------------------------------------------------------

TEST_F(R2MonitorTest, HelpBoxAndItsTraceOptions) {
    // Compared as a whole, spelling and column widths included, so a change to the box in the
    // monitor needs the same change here.
    const std::string help = std::string(kRule) +
                             "|                 COMMANDS AND USAGES                  |\r\n" + kRule +
                             "|  ?     | Display commands and their usages.          |\r\n"
                             "| dspver | Display DSP version                         |\r\n"
                             "| rd     | Pelto DSP Read  command : rd [ADDR]         |\r\n"
                             "| wd     | Pelto DSP Write command : wd [ADDR] [VALUE] |\r\n"
                             "| rrd    | rrd [START ADDR] [END ADDR]                 |\r\n"
                             "| reset  | R2_APP Termination command                  |\r\n" +
                             kRule + "|                 PEF2256(E1 framer)                   |\r\n" + kRule +
                             "| ver    | E1KW7 Information                           |\r\n"
                             "| dumpc  | Dump PEF2256 Control Registers              |\r\n"
                             "| dumps  | Dump PEF2256 Status Registers               |\r\n"
                             "| rxsig  | Display Rx Line Signal                      |\r\n"
                             "| txsig  | Display Tx Line Signal                      |\r\n"
                             "| alarm  | Display Alarm Status                        |\r\n"
                             "| trunk  | Display Trunk State                         |\r\n"
                             "| tr[ace]| Set Trace Optoins : tr [options]            |\r\n"
                             "|        | options -                                   |\r\n"
                             "|        |    off          : Delete All Trace Options  |\r\n"
                             "|        |    dtmf [off]  : DTMF Trace ON/OFF|\r\n"
                             "|        |    cmd [off]    : E1 Cmd/Evt Trace ON/OFF   |\r\n"
                             "|        |    r2 [off]     : R2 Signaling Trace ON/OFF |\r\n"
                             "|        |    tch num      : R2 Sig Monitor Ch. Change |\r\n" +
                             kRule;
    // "?" with anything attached and the help forms of "tr" and "trace" all print the complete
    // box; there is no shorter text for the trace options alone.
    for (const char* w : {"?", "??", "?help", "tr help", "tr ?", "trace help"}) EXPECT_EQ(run(w), help) << w;
}

TEST_F(R2MonitorTest, VerShowsTheDipSwitchAsDiprdLastReadIt) {
    // Builds the fixed part of the box up to the switch line. The argument is the two hex digits
    // expected for the switches.
    auto ver = [](const char* dip) {
        return std::string(kRule) + "|                                                      |\r\n" +
               "|              WELCOME TO Kervo-VX KARN                |\r\n" + kRule +
               "|   Nation Code   : 0x82ff                             |\r\n"
               "|   FW Version    : 2.0Ru                               |\r\n"
               "|   Dip SW3,2,1,0 : 0x" +
               dip + "                               |\r\n";
    };
    // This line depends on when and by whom the program was built, so only its form is checked.
    // [^\n]+ cannot cross a line end, which means the pattern matches exactly one line.
    const std::regex compile(
        R"(\|   Compile       : [A-Z][a-z]{2} [ 0-9]\d \d{4} \d\d:\d\d:\d\d by [^\n]+\n)");
    const std::string tail =
        std::string("|                                                      |\r\n") + kRule;
    auto check = [&](const std::string& out, const char* dip) {
        // Both ends are asserted before the middle is cut out, because the length arithmetic below
        // relies on the output containing head and tail.
        ASSERT_TRUE(out.starts_with(ver(dip))) << out;
        ASSERT_TRUE(out.ends_with(tail)) << out;
        const std::string middle = out.substr(ver(dip).size(), out.size() - ver(dip).size() - tail.size());
        EXPECT_TRUE(std::regex_match(middle, compile)) << middle;
    };
    // No "diprd" has run yet, so this is the 0 that SetUp stored and not a reading of the
    // switches.
    check(run("ver"), "00");
    // CPLD register 0x200, high nibble: switches 3-0 with 1 and 3 crossed.
    struct Case {
        uint8_t reg;
        const char* out;
        uint8_t dip;
    };
    // Only the high nibble counts, then bits 1 and 3 change places. 0x20 gives 2 (binary 0010),
    // and bit 1 moves to bit 3, making 8; 0x80 goes the other way and gives 2. With 5 and 0xA the
    // swap changes nothing, since bits 1 and 3 are equal in each. The 7 in 0xF7 has no effect.
    const Case cases[] = {
        {0x20, "rd_dipsw = 0x2\r\nDip SW3,2,1,0 = 0x08\r\n", 0x08},
        {0x80, "rd_dipsw = 0x8\r\nDip SW3,2,1,0 = 0x02\r\n", 0x02},
        {0x50, "rd_dipsw = 0x5\r\nDip SW3,2,1,0 = 0x05\r\n", 0x05},
        {0xF7, "rd_dipsw = 0xf\r\nDip SW3,2,1,0 = 0x0f\r\n", 0x0F},
        {0xA0, "rd_dipsw = 0xa\r\nDip SW3,2,1,0 = 0x0a\r\n", 0x0A},
    };
    for (const Case& c : cases) {
        sim::cpld().set_dip(c.reg);
        EXPECT_EQ(run("diprd"), c.out);
        // The command also keeps the result in dip_sw, which is where "ver" takes it from.
        EXPECT_EQ(dip_sw, c.dip);
    }
    // The nation code is shown as it is now, while the switches still show 0x0a from the last
    // "diprd" in the loop. Words after "ver" are ignored.
    nation_code = 0x55FF;
    const std::string out = run("ver extra words");
    EXPECT_NE(out.find("|   Nation Code   : 0x55ff      "), std::string::npos) << out;
    EXPECT_NE(out.find("|   Dip SW3,2,1,0 : 0x0a     "), std::string::npos) << out;
}

// ---- numbers ----------------------------------------------------------------------------

TEST(R2MonitorNumbers, DecimalWordsNeverOverflow) {
    struct Case {
        const char* text;
        unsigned length;
        int32_t value;
    };
    // Longer than 258 characters, so the text would not run out even if the length were taken in
    // full.
    const std::string long_word(300, '1');
    // -1 can stand for "not a number" because a sign is refused, so no valid word produces it. The
    // limit is INT32_MAX: 2147483647 is accepted and 2147483648 is not. Empty text gives 0 and not
    // -1, so a caller that needs a number must check for a missing word itself.
    const Case cases[] = {
        {"0", 1, 0},
        {"", 0, 0},
        {"29", 2, 29},
        {"07", 2, 7},
        {"2147483647", 10, INT32_MAX},
        {"2147483648", 10, -1},
        {"4294967301", 10, -1},  // 5 modulo 2^32: never circuit 5
        {"99999999999999999999", 20, -1},
        {"-1", 2, -1},
        {"7x", 2, -1},
        {"1 2", 3, -1},
        {"123", 2, 12},  // only the first length characters
        {"12", 5, 12},   // a NUL ends the text
        {"5x", 1, 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(e1r2_parse_dec(c.text, static_cast<uint8_t>(c.length)), c.value)
            << c.text << "/" << c.length;
    // The length is taken as a byte: 258 reads two characters.
    EXPECT_EQ(e1r2_parse_dec(long_word.c_str(), static_cast<uint8_t>(258)), 11);
}

TEST(R2MonitorNumbers, HexWords) {
    struct Case {
        const char* text;
        int32_t count;
        uint32_t value;  // of *out; 0xDEAD when left alone
    };
    // The return value is the number of digits read, not the number itself, and -1 means a bad
    // character. More than eight digits are allowed and the upper ones drop out: 123456789 leaves
    // 0x23456789. Empty text counts 0 digits and still writes 0 to the result, whereas a bad word
    // leaves the result untouched.
    const Case cases[] = {
        {"10", 2, 0x10},    {"FfFf", 4, 0xFFFF},   {"123456789", 9, 0x23456789},
        {"", 0, 0},         {"0x10", -1, 0xDEAD},  {"1g", -1, 0xDEAD},
        {"-1", -1, 0xDEAD}, {"00000000a", 9, 0xA}, {"deadBEEF", 8, 0xDEADBEEF},
    };
    for (const Case& c : cases) {
        // Set afresh for each case so that an unchanged result can be told apart from a written
        // one.
        uint32_t out = 0xDEAD;
        EXPECT_EQ(e1r2_parse_hex(&out, c.text, static_cast<uint8_t>(std::strlen(c.text))), c.count) << c.text;
        EXPECT_EQ(out, c.value) << c.text;
    }
}

// ---- meter, conch, disconch, tr ----------------------------------------------------------------

TEST_F(R2MonitorTest, MeterArguments) {
    const std::string usage = std::string(kErr) + "Usage : meter CO_num\r\n";
    auto invalid = [](const char* w) {
        return "Invalid CO line number!(" + std::string(w) + ")\r\nEnter 0 <= CO line number < 30\r\n";
    };
    // The word is repeated in the message as typed. 4294967301 is 2^32 + 5: if the number wrapped,
    // the command would start a pulse on circuit 5.
    const std::pair<const char*, std::string> cases[] = {
        {"meter", usage},
        {"meter 5 6", usage},
        {"meter 30", invalid("30")},
        {"meter -1", invalid("-1")},
        {"meter 5x", invalid("5x")},
        {"meter 4294967301", invalid("4294967301")},
        {"meter 99999999999", invalid("99999999999")},
    };
    for (const auto& [line, out] : cases) EXPECT_EQ(run(line), out) << line;
    traces();
    // None of the refused lines may have touched a circuit, including 5, which several of them
    // come close to naming.
    for (uint8_t c = 0; c < N_CKT; ++c) {
        EXPECT_EQ(trk_state[c], TRK_INIT) << int(c);
        EXPECT_EQ(tx_abcd[c], ABCD_IDLE) << int(c);
    }
}

TEST_F(R2MonitorTest, MeterStartsAPulseOfEightScans) {
    // With the R2 trace on, the change of line code leaves a CAS_tx line, which is looked for
    // below.
    trace_mask.r2 = 1;
    set_state(5, TRK_TALK, IF_IC_ANSWERED);
    EXPECT_EQ(run("meter 05"), "");
    // The command only starts the pulse: it stores the state to return to in prv_trk, sets the
    // timer to 8 and changes the code sent. The scans then count it down.
    EXPECT_EQ(trk_state[5], TRK_TX_METER);
    EXPECT_EQ(prv_trk[5], TRK_TALK);
    EXPECT_EQ(trk_timer[5], 8u);
    EXPECT_EQ(tx_abcd[5], ABCD_BLOCK);
    EXPECT_EQ(sim::framer().leds()[0], 2);  // LED word 1
    EXPECT_NE(traces().find(" CAS_tx : #05, ABCD= d, trk_state= 2, incoming_flag= 6\r\n"), std::string::npos);
    // Typed again during the pulse: it starts over and still returns to TALK.
    trk_timer[5] = 3;
    run("meter 5");
    EXPECT_EQ(prv_trk[5], TRK_TALK);
    EXPECT_EQ(trk_timer[5], 8u);
    for (uint8_t c = 0; c < N_CKT; ++c) {
        if (c != 5) {
            EXPECT_EQ(trk_state[c], TRK_INIT) << int(c);
        }
    }
}

// Runs the same pulse under different nation codes, since the signalling variant is chosen from
// the code. The flag that marks an answered incoming call differs between the two groups of rows.
TEST_F(R2MonitorTest, MeterPulseEndsAfterEightScansInEveryVariant) {
    // An answered incoming call: the caller holds 1, the board sends 5.
    struct Row {
        uint16_t nation;
        uint8_t flag;
    };
    const Row rows[] = {
        {0x82FF, IF_IC_ANSWERED}, {0x66FF, IF_IC_ANSWERED}, {0x52FF, IF_IC_ANSWERED}, {0x1234, IF_IC_ANSWERED},
        {0x55FF, IF_B_INCOMING},  {0x56FF, IF_B_INCOMING},  {0x54FF, IF_B_INCOMING},
    };
    for (const Row& r : rows) {
        // Adds the variant's name to any failure in this round of the loop.
        SCOPED_TRACE(r2_variant_name(r2_variant(r.nation)));
        nation_code = r.nation;
        set_state(5, TRK_TALK, r.flag);
        rx(5, ABCD_SEIZE);
        // The receive side already knows the caller's code, so the scans see no change there and
        // what happens next comes from the pulse alone.
        prev_recognized_px_cas[5] = processed_px_cas[5] = ABCD_SEIZE;
        CAS_tx(5, ABCD_ANSWER);
        // Checked against zero at the end, so it must not carry over a count from the previous
        // variant.
        pcs_stray_transitions = 0;
        drain();
        EXPECT_EQ(run("meter 5"), "");
        // The framer takes a code at the scan after it was set: 13 on the
        // line for eight scans.
        for (uint32_t n = 1; n <= 8; ++n) {
            scan();
            ASSERT_EQ(tx_line(5), ABCD_BLOCK) << "scan " << n;
            // At the eighth scan the timer has run out and the state is already back to TALK, so
            // the two checks below hold for scans 1 to 7 only. After scan 3, for example, the
            // timer reads 5.
            if (n == 8) break;
            ASSERT_EQ(trk_state[5], TRK_TX_METER) << "scan " << n;
            ASSERT_EQ(trk_timer[5], 8 - n);
        }
        // The code to send has changed back, but the line still carried 13 in this scan. The
        // answer code appears on the line one scan later, as checked below.
        EXPECT_EQ(tx_abcd[5], ABCD_ANSWER);
        EXPECT_EQ(trk_state[5], TRK_TALK);
        scan();
        EXPECT_EQ(tx_line(5), ABCD_ANSWER);
        // A further stretch of scans shows that the circuit stays in TALK and that nothing is left
        // over from the pulse.
        scan(20);
        EXPECT_EQ(trk_state[5], TRK_TALK);
        EXPECT_EQ(incoming_flag[5], r.flag);
        EXPECT_EQ(tx_line(5), ABCD_ANSWER);
        EXPECT_TRUE(events().empty());  // the MP sees no call change
        EXPECT_EQ(pcs_stray_transitions, 0u);
    }
}

TEST_F(R2MonitorTest, ConchAndDisconchSetTheTdmEntries) {
    // A slot different from the circuit number, so a command that used the number 7 in place of
    // mp_slot[7] would set the wrong entry and fail.
    mp_slot[7] = 40;
    // True when each side hears exactly one source, the other side, at gain 2048. A path in one
    // direction only, or with a second source mixed in, does not pass.
    auto talk = [](uint8_t c) {
        const uint16_t mp = TDM_MpCh(mp_slot[c]), line = TDM_LineCh(c);
        const auto a = sim::tdm_hears(mp), b = sim::tdm_hears(line);
        return a.size() == 1 && a[0].src == line && a[0].gain == 2048 && b.size() == 1 && b[0].src == mp &&
               b[0].gain == 2048;
    };
    // Disconnecting leaves the line's entry connected but with nothing to hear; the entry is not
    // removed.
    auto silent = [](uint8_t c) {
        return sim::tdm_hears(TDM_MpCh(mp_slot[c])).empty() && sim::tdm_hears(TDM_LineCh(c)).empty() &&
               sim::tdm_entry(TDM_LineCh(c)).connected;
    };
    // Starts the count of switch writes from zero. Refused numbers must not reach the switch at
    // all, and the count of eight further down relies on nothing else having been written.
    sim::tdm().clear_write_log();
    EXPECT_EQ(run("conch 7x"), "Invalid CO line number!(7x)\r\nUsage : conch [CO num]\r\n");
    EXPECT_EQ(run("conch 30"), "Invalid CO line number!(30)\r\nUsage : conch [CO num]\r\n");
    EXPECT_EQ(run("disconch 30"), "Invalid CO line number!(30)\r\n");
    EXPECT_TRUE(sim::tdm().write_log().empty());

    EXPECT_EQ(run("conch 07"), "SetChannel is done for CO line(7) successfully!\r\n");
    EXPECT_TRUE(talk(7));
    EXPECT_EQ(sim::tdm_entry(TDM_MpCh(40)).src2, TDM_SILENCE);
    EXPECT_EQ(sim::tdm().write_log().size(), 8u);  // two entries of four words
    // Words after the number are ignored here, and the confirmation has the same wording as that
    // of "conch". The form without a number further down has its own text.
    EXPECT_EQ(run("disconch 7 words after"), "SetChannel is done for CO line(7) successfully!\r\n");
    EXPECT_TRUE(silent(7));

    // Without a number the command covers all circuits. Circuit 7 still uses slot 40, so the loop
    // below also checks the mapping in this form.
    EXPECT_EQ(run("conch"), "SetChannel is done for all CO lines successfully!\r\n");
    for (uint8_t c = 0; c < N_CKT; ++c) EXPECT_TRUE(talk(c)) << int(c);
    EXPECT_EQ(run("disconch"), "Disconnect is done for all CO lines successfully!\r\n");
    for (uint8_t c = 0; c < N_CKT; ++c) EXPECT_TRUE(silent(c)) << int(c);
}

TEST_F(R2MonitorTest, TraceOptionsAndTheirConfirmations) {
    struct Case {
        const char* line;
        std::string out;
        uint8_t cmd_evt, sudex, r2, dtmf, tdm, all;  // the flags afterwards
    };
    const std::string mask_head = "Show current trace mask\r\n";
    // The rows depend on their order: the flags expected in a row are what all the rows up to it
    // have left. "cmd" switches cmd_evt and sudex together, and an unknown option such as "xyz"
    // changes nothing and prints nothing. "all" sets a flag of its own and leaves the others as
    // they are, while "off" clears every flag. "tr d" also clears them all and is not short for
    // "dtmf".
    const Case cases[] = {
        {"tr cmd", "enable CMD/EVT trace!\r\nenable sudex trace!\r\n", 1, 1, 0, 0, 0, 0},
        {"tr r2", "enable R2 Signaling trace!\r\n", 1, 1, 1, 0, 0, 0},
        {"trace dtmf on", "enable DTMF trace!\r\n", 1, 1, 1, 1, 0, 0},
        {"tr tdm", "enable TDM switching trace!\r\n", 1, 1, 1, 1, 1, 0},
        {"tr cmd off", "disable CMD/EVT trace!\r\ndisable sudex trace!\r\n", 0, 0, 1, 1, 1, 0},
        {"tr r2 off", "disable R2 Signaling trace!\r\n", 0, 0, 0, 1, 1, 0},
        {"tr xyz", "", 0, 0, 0, 1, 1, 0},
        {"tr all", "enable all trace!\n", 0, 0, 0, 1, 1, 1},
        {"tr off", "clear all trace!\r\n", 0, 0, 0, 0, 0, 0},
        {"tr dtmf", "enable DTMF trace!\r\n", 0, 0, 0, 1, 0, 0},
        {"tr d", "clear all trace!\r\n", 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.line), c.out) << c.line;
        EXPECT_EQ(trace_mask.cmd_evt.load(), c.cmd_evt) << c.line;
        EXPECT_EQ(trace_mask.sudex.load(), c.sudex) << c.line;
        EXPECT_EQ(trace_mask.r2.load(), c.r2) << c.line;
        EXPECT_EQ(trace_mask.dtmf.load(), c.dtmf) << c.line;
        EXPECT_EQ(trace_mask.tdm.load(), c.tdm) << c.line;
        EXPECT_EQ(trace_mask.all.load(), c.all) << c.line;
    }
    trace_mask.r2 = 1;
    // "tr" alone, "tr show" and "trace" alone must give the same list, which shows the flag set
    // directly above as on.
    const std::string shown = run("tr");
    EXPECT_TRUE(shown.starts_with(mask_head)) << shown;
    EXPECT_NE(shown.find("- R2 SIG      : ( on)\r\n"), std::string::npos) << shown;
    EXPECT_EQ(run("tr show"), shown);
    EXPECT_EQ(run("trace"), shown);
}

TEST_F(R2MonitorTest, TraceChannel) {
    const std::string usage = std::string(kErr) + "Usage : tr tch CO_num(0~29)\r\n";
    const std::string invalid = "Invalid R2 ch number! : range (0~29)\r\n";
    struct Case {
        const char* line;
        std::string out;
        uint8_t ch;
    };
    // A refused line must leave the channel alone, so its row repeats the channel of the row
    // before. 4294967296 is 2^32 and would wrap to 0; because the channel is 7 at that point, a
    // wrong change to 0 would be noticed. The last row shows that 0 itself is a valid channel.
    const Case cases[] = {
        {"tr tch 29", "R2 Sig ch changed = 29\r\n", 29},
        {"tr tch 30", invalid, 29},
        {"tr tch", usage, 29},
        {"tr tch 5 6", usage, 29},
        {"tr tch 07", "R2 Sig ch changed = 7\r\n", 7},
        {"tr tch -3", invalid, 7},
        {"tr tch 4294967296", invalid, 7},
        {"tr tch 0", "R2 Sig ch changed = 0\r\n", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.line), c.out) << c.line;
        EXPECT_EQ(r2_trace_ch, c.ch) << c.line;
    }
}

// ---- DTMF detector DSP memory ---------------------------------------------------------------

TEST_F(R2MonitorTest, ReadAndWriteWords) {
    sim::dtmf_dsp().set_word(0x0010, 0xBEEF);
    sim::dtmf_dsp().set_word(0x0100, 0x0012);
    const std::string rd_usage = std::string(kErr) + "Usage : rd  addr\r\n";
    const std::string wd_usage = std::string(kErr) + "Usage : wd addr value\r\n";
    // Numbers are hex without a prefix, and only their low 16 bits are used. "wd 10040 12345"
    // therefore stores 0x2345 at 0x0040. Values are printed padded with spaces to four places, so
    // 0x0012 appears as two spaces and 12.
    const std::pair<const char*, std::string> cases[] = {
        {"rd 10", "DSP reading ... Done\nV = BEEF\r\n"},
        {"rd 0x10", "Invalid address!\r\n"},
        {"rd 12340100", "DSP reading ... Done\nV =   12\r\n"},  // the last four digits
        {"rd", rd_usage},
        {"rd 1 2", rd_usage},
        {"wd 200", wd_usage},
        {"wd 200 1 2", wd_usage},
        {"wd 20g 1", " <--- Invalid parameters!\r\n"},
        {"wd 20 zz", " <--- Invalid parameters!\r\n"},
        {"wd 30 beef", "DSP writing ... Done\n\n"},
        {"wd 10040 12345", "DSP writing ... Done\n\n"},
    };
    for (const auto& [line, out] : cases) EXPECT_EQ(run(line), out) << line;
    // The first two show where the accepted writes went. Words 0x0020 and 0x0200, named in refused
    // lines, must still be 0.
    EXPECT_EQ(sim::dtmf_dsp().word(0x0030), 0xBEEF);
    EXPECT_EQ(sim::dtmf_dsp().word(0x0040), 0x2345);
    EXPECT_EQ(sim::dtmf_dsp().word(0x0020), 0);
    EXPECT_EQ(sim::dtmf_dsp().word(0x0200), 0);
}

TEST_F(R2MonitorTest, RrdArgumentsAndRanges) {
    const std::string usage = std::string(kErr) + "Usage : rrd start_addr end_addr\r\n";
    // A word that cannot be read appears as 0 in the message, next to the value of the good one.
    // There are two separate checks of the order: the first compares the full numbers and catches
    // "20 10", the second compares what is left after cutting to 16 bits. 1FFFF and 20000 pass the
    // first but become FFFF and 0000 for the second.
    const std::pair<const char*, std::string> cases[] = {
        {"rrd", usage},
        {"rrd 10", usage},
        {"rrd 10 20 30", usage},
        {"rrd 20 10", "Invalid address range!\r\n"},
        {"rrd 1g 20", "Invalid address(0,20)!\r\n"},
        {"rrd 20 1g", "Invalid address(20,0)!\r\n"},
        {"rrd x y", "Invalid address(0,0)!\r\n"},
        // In order as given, out of order in their low 16 bits.
        {"rrd 1FFFF 20000", "Please input correct address range [0x0000 - 0xFFFF]\n"},
    };
    for (const auto& [line, out] : cases) EXPECT_EQ(run(line), out) << line;
}

TEST_F(R2MonitorTest, RrdDumpsWordsFourToALine) {
    const std::string head =
        std::string(kRule) + "|             Pelto DSP Memory Dump Begin              |\r\n" + kRule;
    const std::string tail =
        std::string("\r\n") + kRule + "|              Pelto DSP Memory Dump End               |\r\n" + kRule;
    sim::dtmf_dsp().set_word(0x10, 0x0001);
    sim::dtmf_dsp().set_word(0x11, 0x00AB);
    sim::dtmf_dsp().set_word(0x12, 0xFFFF);
    sim::dtmf_dsp().set_word(0x13, 0x1234);
    // The dump must feed the watchdog as it goes, because a long range takes many reads.
    uint64_t before = kicks();
    EXPECT_EQ(run("rrd 10 13"), head + "|  10 =    1 ||  11 =   AB ||  12 = FFFF ||  13 = 1234 |" + tail);
    EXPECT_EQ(kicks() - before, 4u);  // one per word

    const std::string dashes = "--------------------------------------------------------\r\n";
    // Cuts away the fixed head and tail so that the checks on line breaks and dashes see the words
    // alone.
    auto body = [](const std::string& out, size_t head_size, size_t tail_size) {
        return out.substr(head_size, out.size() - head_size - tail_size);
    };
    // One word of the dump: address and value, each four places wide and padded with spaces.
    const std::regex word(R"(\|[ 0-9A-F]{4} = [ 0-9A-F]{4} \|)");
    // 80 words: twenty lines, the dash line after the tenth.
    std::string b = body(run("rrd 0 4F"), head.size(), tail.size());
    std::string expect;
    for (int line = 0; line < 20; ++line) {
        for (int i = 0; i < 4; ++i) {
            char w[32];
            // The value is printed as 0 for every word, although 0x10 to 0x13 hold others. That
            // does not matter, since the comparison replaces each word by W and so tests only the
            // layout.
            std::snprintf(w, sizeof w, "|%4X = %4X |", line * 4 + i, 0);
            expect += w;
        }
        // No line break after the last line, because the tail begins with one. The dashes come
        // after the break of the tenth line.
        if (line < 19) expect += "\r\n";
        if (line == 9) expect += dashes;
    }
    EXPECT_EQ(std::regex_replace(b, word, "W"), std::regex_replace(expect, word, "W"));
    // The comparison above hides the contents, so two known words are checked here.
    EXPECT_NE(b.find("|  10 =    1 ||  11 =   AB |"), std::string::npos);
    // 40 words: ten lines and no dash line, since nothing follows the last word.
    b = body(run("rrd 0 27"), head.size(), tail.size());
    // Ten lines have nine breaks between them; the one after the last line belongs to the tail
    // that was cut off.
    EXPECT_EQ(std::count(b.begin(), b.end(), '\n'), 9);
    EXPECT_EQ(b.find("---"), std::string::npos);
    // To the last address: sixteen words, and the dump ends.
    before = kicks();
    // The top of the range needs its own case: a 16-bit address counted past 0xFFFF becomes 0
    // again, so a loop that simply ran while the address was not above the end would not stop.
    sim::dtmf_dsp().set_word(0xFFFF, 0x7777);
    const std::string top = run("rrd FFF0 FFFF");
    EXPECT_TRUE(top.ends_with("|FFFF = 7777 |" + tail)) << top;
    // Counts the words by walking over the matches; FFF0 to FFFF makes 16.
    EXPECT_EQ(std::distance(std::sregex_iterator(top.begin(), top.end(), word), std::sregex_iterator()), 16);
    EXPECT_EQ(kicks() - before, 16u);
}

// The DSP answers the version request only some time after it (the model's
// clock); the monitor's pause between request and read covers it.
namespace dspver {
// Shared between the model's clock and the wait hook. Both are passed as functions without
// captures, so they need variables at namespace level to meet in.
std::atomic<uint64_t> now_us{1000};
std::atomic<uint64_t> advance_us{0};
std::atomic<int> waits{0};
std::atomic<bool> free_during_wait{false};
std::atomic<uint16_t> request_seen{0};
// Takes the place of the monitor's pause without sleeping: it moves the model's clock forward by a
// chosen amount. It also notes whether trunk_lock was free during the pause and what the request
// word held before the clock moved, which shows that the request came first.
void wait() {
    ++waits;
    free_during_wait = trunk_lock_free();
    request_seen = sim::dtmf_dsp().word(DTMF_VER_REQ);
    now_us += advance_us;
}
}  // namespace dspver

TEST_F(R2MonitorTest, DspverWaitsForTheAnswer) {
    sim::dtmf_dsp().set_clock([] { return dspver::now_us.load(); });
    sim::dtmf_dsp().set_version_delay_us(500);
    // The version byte is shown as two digits, so 0x21 becomes 2.1. In the date 0x6A15 the 6 is
    // the year 2006, A the tenth month, and the low byte 0x15 the 21st.
    sim::dtmf_dsp().set_version(0x21, 0x6A15);
    e1r2_dsp_set_wait(dspver::wait);
    // Longer than the 500 microseconds the model needs, so the answer is there when the pause
    // ends.
    dspver::advance_us = 600;
    EXPECT_EQ(run("dspver"), "DSP Version: 2.1\nReleased on  21st OCT 2006\n\n");
    EXPECT_EQ(dspver::waits.load(), 1);
    EXPECT_TRUE(dspver::free_during_wait.load());
    EXPECT_EQ(dspver::request_seen.load(), DTMF_VER_REQ_WORD);
    EXPECT_EQ(sim::dtmf_dsp().word(DTMF_VER_ANS), 0);  // cleared after the read
    // A pause too short: the answer is not there yet when it is read.
    sim::dtmf_dsp().set_word(DTMF_VER_ANS + 1, 0);
    // Shorter than the model's 500 microseconds. The command does not wait on or report an error:
    // it prints the zeros it finds, and a zero date comes out as 3rd APR 2006.
    dspver::advance_us = 100;
    EXPECT_EQ(run("dspver"), "DSP Version: 0.0\nReleased on  3rd APR 2006\n\n");
    // The board's own busy count, with a DSP that answers at once.
    e1r2_dsp_set_wait(nullptr);
    // With no delay in the model, the default wait is enough however short it turns out to be.
    sim::dtmf_dsp().set_version_delay_us(0);
    EXPECT_EQ(run("dspver"), "DSP Version: 2.1\nReleased on  21st OCT 2006\n\n");
}

TEST_F(R2MonitorTest, DspverDates) {
    struct Case {
        uint16_t date;
        const char* text;
    };
    // The top nibble is the year, the next the month and the low byte the day: 0x560C is 2005,
    // June, 12. Each field falls back by itself: year 0 gives 2006, day 0 gives 3, and a month
    // outside 1 to 12 gives APR. Larger values are printed as they are, so year 15 appears as
    // 20015. Days 11 to 13 take "th", and so do days above 31, as in 101th.
    const Case cases[] = {
        {0x0000, "3rd APR 2006"},  {0x1101, "1st JAN 2001"},    {0x2202, "2nd FEB 2002"},
        {0x3303, "3rd MAR 2003"},  {0x4404, "4th APR 2004"},    {0x550B, "11th MAY 2005"},
        {0x560C, "12th JUN 2005"}, {0x570D, "13th JUL 2005"},   {0x5814, "20th AUG 2005"},
        {0x5915, "21st SEP 2005"}, {0x5A16, "22nd OCT 2005"},   {0x5B17, "23rd NOV 2005"},
        {0x5C18, "24th DEC 2005"}, {0x501E, "30th APR 2005"},   {0x5D1F, "31st APR 2005"},
        {0x5E20, "32th APR 2005"}, {0xFFFF, "255th APR 20015"}, {0x0965, "101th SEP 2006"},
    };
    for (const Case& c : cases) {
        // Each half of the version byte is printed in decimal, so 0x9A reads as 9.10 and not 9.A.
        sim::dtmf_dsp().set_version(0x9A, c.date);
        EXPECT_EQ(run("dspver"), std::string("DSP Version: 9.10\nReleased on  ") + c.text + "\n\n") << c.date;
    }
}

// ---- framer registers -------------------------------------------------------------------------

// Every register reads its own number, so each entry shows label and value alike.
void every_register_reads_its_number() {
    // The counter is wider than the uint8_t register number, so it can reach kRegisters and end
    // the loop even when there are as many registers as a byte can count.
    for (unsigned r = 0; r < sim::Framer::kRegisters; ++r)
        sim::framer().set_read_reg(static_cast<uint8_t>(r), static_cast<uint8_t>(r));
}

TEST_F(R2MonitorTest, DumpsStatusRegisters) {
    every_register_reads_its_number();
    const uint64_t before = kicks();
    // The number in brackets is fixed text and the one after "=" was read from the framer. Since
    // every register returns its own number, the two differ wherever a label is paired with the
    // wrong register. The two revision lines at the end do not depend on the values read.
    EXPECT_EQ(run("dumps"),
              "=========== PEF2256 Status Register (0x30000XX) ===========\r\n"
              "GCM1(92)= 92 | GCM2(93)= 93 | GCM3(94)= 94 | GCM4(95)= 95 | GCM5(96)= 96 | \r\n"
              "GCM6(97)= 97 | GCM7(98)= 98 | GCM8(99)= 99 | RBD(49) = 49 | RES(4B) = 4b | \r\n"
              "FRS0(4C)= 4c | FRS1(4D)= 4d | RSW(4E) = 4e | RSP(4F) = 4f | FECL(50)= 50 | \r\n"
              "FECH(51)= 51 | CVCL(52)= 52 | CVCH(53)= 53 | CEC1L(54)=54 | CEC1H(55)=55 | \r\n"
              "EBCL(56)= 56 | EBCH(57)= 57 | CEC2L(58)=58 | CEC2H(59)=59 | CEC3L(5A)=5a | \r\n"
              "CEC3H(5B)=5b | RSA4(5C)= 5c | RSA5(5D)= 5d | RSA6(5E)= 5e | RSA7(5F)= 5f | \r\n"
              "RSA8(60)= 60 | RSP1(62)= 62 | RSP2(63)= 63 | SIS(64) = 64 | RSIS(65)= 65 | \r\n"
              "RBCL(66)= 66 | RBCH(67)= 67 | ISR0(68)= 68 | ISR1(69)= 69 | ISR2(6A)= 6a | \r\n"
              "ISR3(6B)= 6b | ISR4(6C)= 6c | ISR5(6D)= 6d | GIS(6E) = 6e | \r\n"
              "VSTR(4A)= 4a | WID(EC) = ec | \r\n"
              "VSTR : 0x05 = rev 2.2/2.1, 0x00 = rev 1.2\r\n"
              "WID  : 0x40 = rev 2.2,     0x00 = rev 2.1\r\n");
    EXPECT_EQ(kicks() - before, 2u);  // after the fifth line and at the end
}

TEST_F(R2MonitorTest, DumpcControlRegisters) {
    every_register_reads_its_number();
    const uint64_t before = kicks();
    // Paired in the same way as the status dump. The list has gaps, for example 01, 02 and 0B,
    // which the dump does not show. The spacing around "=" and "|" varies from entry to entry and
    // is part of the comparison.
    EXPECT_EQ(run("dumpc"),
              "=========== PEF2256 CONTROL Register (0x30000XX) ===========\r\n"
              "RFIFO(00)=00 | MODE(03)= 03 | RAH1(04)= 04 | RAH2(05)= 05 | RAL1(06)= 06 | \r\n"
              "RAL2(07)= 07 | IPC(08) = 08 | CCR1(09)= 09 | CCR2(0A)= 0a | RTR1(0C)= 0c | \r\n"
              "RTR2(0D)= 0d | RTR3(0E)= 0e | RTR4(0F)= 0f | TTR1(10)= 10 | TTR2(11)= 11 | \r\n"
              "TTR3(12)= 12 | TTR4(13)= 13 | IMR0(14)= 14 | IMR1(15)= 15 | IMR2(16)= 16 | \r\n"
              "IMR3(17)= 17 | IMR4(18)= 18 | IMR5(19)= 19 | IERR(1B)= 1b | FMR0(1C)= 1c | \r\n"
              "FMR1(1D)= 1d | FMR2(1E)= 1e | LOOP(1F)= 1f | XSW(20) = 20 | XSP(21) = 21 | \r\n"
              "XC0(22) = 22 | XC1(23) = 23 | RC0(24) = 24 | RC1(25) = 25 | XPM0(26)= 26 | \r\n"
              "XPM1(27)= 27 | XPM2(28)= 28 | TSWM(29)= 29 | IDLE(2B)= 2b | ICB1(32)= 32 | \r\n"
              "ICB2(33)= 33 | ICB3(34)= 34 | ICB4(35)= 35 | LIM0(36)= 36 | LIM1(37)= 37 | \r\n"
              "PCD(38) = 38 | PCR(39) = 39 | LIM2(3A)= 3a | LCR1(3B)= 3b | LCR1(3C)= 3c | \r\n"
              "LCR1(3D)= 3d | SIC1(3E)= 3e | SIC2(3F)= 3f | SIC3(40)= 40 | CMR1(44)= 44 | \r\n"
              "CMR2(45)= 45 | GCR(46) = 46 | ESM(47) = 47 | CMR3(48)= 48 | XS1(70) = 70 | \r\n"
              "XS2(71) = 71 | XS3(72) = 72 | XS4(73) = 73 | XS5(74) = 74 | XS6(75) = 75 | \r\n"
              "XS7(76) = 76 | XS8(77) = 77 | XS9(78) = 78 | XS10(79)= 79 | XS11(7A)= 7a | \r\n"
              "XS12(7B)= 7b | XS13(7C)= 7c | XS14(7D)= 7d | XS15(7E)= 7e | XS16(7F)= 7f | \r\n"
              "PC1(80) = 80 | PC2(81) = 81 | PC3(82) = 82 | PC4(83) = 83 | PC5(84) = 84 | \r\n"
              "GPC1(85)= 85 | PC6(86) = 86 | CCR3(8B)= 8b | CCR4(8C)= 8c | CCR5(8D)= 8d | \r\n"
              "MODE2(8E)=8e | MODE3(8F)=8f | FIFO21(9C)=9c| FIFO22(9D)=9d| FIFO31(9E)=9e| \r\n"
              "FIFO32(9F)=9f| TSEO(A0) = a0| TSBS1(A1)= a1| TSBS2(A2)= a2| TSBS3(A3)= a3| \r\n"
              "TSS2(A4) = a4| TSS3(A5) = a5| TPC0(A8) = a8| \r\n");
    EXPECT_EQ(kicks() - before, 4u);  // after lines 4, 10 and 18, and at the end
}

// ---- displays --------------------------------------------------------------------------------

TEST_F(R2MonitorTest, LineSignalsOfAnIdleLine) {
    scan();  // the receive scan reads the idle line
    const std::string numbers0 = "00 01 02 03 04 05 06 07 08 09 10 11 12 13 14 ";
    const std::string numbers1 = "15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 ";
    // The idle code is 9, printed as two hex digits, and each half of the display holds 15
    // circuits. The circuits are numbered 00 to 29, although the titles count 1 to 30.
    std::string nines;
    for (int i = 0; i < 15; ++i) nines += "09 ";
    const std::string body = "\r\n\t=============================================\r\n\t" + numbers0 +
                             "\r\n\t---------------------------------------------\r\n\t" + nines +
                             "\r\n\t- - - - - - - - - - - - - - - - - - - - - - -\r\n\t" + numbers1 +
                             "\r\n\t---------------------------------------------\r\n\t" + nines + "\r\n";
    EXPECT_EQ(run("rxsig"), "\r\n\t      Received Line Signal (1-30)" + body);
    EXPECT_EQ(run("txsig"), "\r\n\t      Transmitted Line Signal (1 -30)" + body);
    // One change in each direction, on different circuits, so a display that showed the wrong
    // direction would be noticed. Circuit 16 is the second entry of the lower row, and circuit 3
    // the fourth of the upper row, where 13 appears as 0D.
    rx(16, ABCD_SEIZE);
    CAS_tx(3, ABCD_BLOCK);
    scan();
    const std::string rxs = run("rxsig"), txs = run("txsig");
    EXPECT_NE(rxs.find("\r\n\t09 01 09 09"), std::string::npos) << rxs;
    EXPECT_NE(txs.find("\r\n\t09 09 09 0D 09"), std::string::npos) << txs;
}

TEST_F(R2MonitorTest, AlarmRightAfterStartUpAndAfterALossOfSignal) {
    const uint64_t before = kicks();
    // Before any scan has judged the line, most of the fault bytes hold ff and alarm_status holds
    // 77. Only the error-overflow byte and the two LED words start at zero.
    EXPECT_EQ(run("alarm"),
              "ma_fault_status = ff\r\nmy_ma_fault_status = ff\r\nfa_fault_status = ff\r\n"
              "my_fa_fault_status = ff\r\nfa_over_err_fault_status = 00\r\nall1_fault_status = ff\r\n"
              "ts16_fault_status = ff\r\ninc_sig_loss_fault_status = ff\r\nalarm_status = 77\r\n"
              "led1_status = 00000000\r\nled2_status = 00000000\r\n");
    EXPECT_EQ(kicks() - before, 1u);
    // Brings the line to a state without alarms, so that what shows up later is due to the loss of
    // signal.
    clean_start();
    std::string out = run("alarm");
    EXPECT_NE(out.find("alarm_status = 00\r\n"), std::string::npos) << out;
    line(0x40);  // loss of signal
    // The fault is not shown straight from the framer; it takes repeated scans of the bad line
    // before the status bytes are checked.
    scan(40);
    out = run("alarm");
    EXPECT_NE(out.find("inc_sig_loss_fault_status = 01\r\n"), std::string::npos) << out;
    // Only the first digit is fixed; the second is left open.
    EXPECT_NE(out.find("alarm_status = 4"), std::string::npos) << out;
    {
        std::lock_guard lock(trunk_lock);
        // The top and bottom bits are set, which shows that all 32 bits are printed, as eight hex
        // digits.
        led1_status = 0x80000001u;
        led2_status = 0xFFFFFFFFu;
    }
    out = run("alarm");
    EXPECT_TRUE(out.ends_with("led1_status = 80000001\r\nled2_status = ffffffff\r\n")) << out;
}

TEST_F(R2MonitorTest, TrunkTables) {
    clean_start();
    scan(101);  // INIT to IDLE after the re-initialisation's 100 scans
    {
        std::lock_guard lock(trunk_lock);
        // Four values that stand out, each in a different place or table. 300 is 012C in hex, and
        // 0x12345 needs five digits, so its column grows instead of losing the top digit. The
        // r2_state table prints lowercase (ab), the incoming flag uppercase (0E).
        trk_timer[3] = 300;
        trk_timer[20] = 0x12345;
        r2_state[5] = 0xAB;
        incoming_flag[29] = 0x0E;
    }
    const std::string zeros8 = "00 00 00 00 00 00 00 00 ";
    const std::string zeros6 = "00 00 00 00 00 00 ";
    // Two rows with a wider gap after each group of eight: 16 circuits in the first and 14 in the
    // second. Circuit 20 is therefore the fifth entry of the second row, and circuit 29 the last.
    // The string serves for every table that holds zeros throughout.
    const std::string idle = zeros8 + " " + zeros8 + "\r\n" + zeros8 + " " + zeros6;
    const std::string end = "\r\n---------------------------------------------\r\n";
    const uint64_t before = kicks();
    EXPECT_EQ(run("trunk"),
              "TRUNK_STATE 1-30\r\n" + idle + end +  //
                  "INCOMING_FLAG 1-30\r\n" + zeros8 + " " + zeros8 + "\r\n" + zeros8 + " " +
                  "00 00 00 00 00 0E " + end +                                    //
                  "end_of_dial 1-30 \r\n" + idle + end +                          //
                  "trk_timer 1-30 \r\n0000 0000 0000 012C 0000 0000 0000 0000  "  //
                  "0000 0000 0000 0000 0000 0000 0000 0000 \r\n"                  //
                  "0000 0000 0000 0000 12345 0000 0000 0000  0000 0000 0000 0000 0000 0000 " +
                  end + "r2_state 1-30 \r\n00 00 00 00 00 ab 00 00  " + zeros8 + "\r\n" + zeros8 + " " +
                  zeros6 + end +  //
                  "r2rx_group 1-30 \r\n" + idle + end);
    EXPECT_EQ(kicks() - before, 1u);
}

// ---- concurrency ---------------------------------------------------------------------------------

TEST_F(R2MonitorTest, ADisplayShowsOneMoment) {
    check_lock_ = false;  // the changer holds the lock at any time
    std::atomic<bool> stop{false};
    // Each round gives all circuits the same values under one hold of the lock. A display that
    // read the circuits in more than one hold could mix two rounds and show two different values.
    std::thread changer([&] {
        for (uint32_t k = 0; !stop; ++k) {
            {
                std::lock_guard lock(trunk_lock);
                for (uint8_t c = 0; c < N_CKT; ++c) {
                    // Runs through 1, 5, 9 and 13, so neighbouring rounds differ.
                    prev_recognized_px_cas[c] = static_cast<uint8_t>(1 + 4 * (k % 4));
                    trk_state[c] = static_cast<uint8_t>(k % TRK_STATES);
                    trk_timer[c] = k;
                }
            }
            // Gives the monitor a chance at the lock, which this loop would otherwise take again
            // at once.
            std::this_thread::yield();
        }
    });
    std::vector<std::string> rx_shown, trunk_shown;
    // The outputs are only collected here and examined after the changer has ended, so the slow
    // pattern matching does not thin out the overlap.
    for (int i = 0; i < 200; ++i) {
        rx_shown.push_back(run("rxsig"));
        trunk_shown.push_back(run("trunk"));
    }
    stop = true;
    changer.join();
    // Matches any row of 15 two-digit entries. The rows of circuit numbers have the same form and
    // are skipped in the loop below.
    const std::regex codes(R"(\r\n\t((?:[0-9A-F]{2} ){15}))");
    // Takes everything from the title to the dash line. The tables contain no "-", so the match
    // cannot run on into the next one.
    const std::regex trunk(R"(TRUNK_STATE 1-30\r\n([^-]*)\r\n---)");
    const std::regex timers(R"(trk_timer 1-30 \r\n([^-]*)\r\n---)");
    std::set<std::string> seen;
    for (const std::string& rxs : rx_shown) {
        std::set<std::string> values;
        for (auto m = std::sregex_iterator(rxs.begin(), rxs.end(), codes); m != std::sregex_iterator(); ++m) {
            const std::string row = (*m)[1];
            if (row.starts_with("00 01 02") || row.starts_with("15 16 17")) continue;  // circuit numbers
            // Each entry takes three characters, two digits and a space.
            for (size_t p = 0; p < row.size(); p += 3) values.insert(row.substr(p, 2));
        }
        EXPECT_EQ(values.size(), 1u) << rxs;
        // Remembers which codes were seen over all the displays. Had the changer not run
        // meanwhile, each display would pass with one and the same code, and the test would prove
        // nothing.
        if (!values.empty()) seen.insert(*values.begin());
    }
    for (const std::string& t : trunk_shown) {
        for (const std::regex* re : {&trunk, &timers}) {
            std::smatch m;
            ASSERT_TRUE(std::regex_search(t, m, *re)) << t;
            // Reading word by word skips both the wider gap between groups and the line break. The
            // state and the timer tables are each checked within themselves, not against each
            // other.
            std::istringstream in(m[1].str());
            std::set<std::string> v{std::istream_iterator<std::string>(in),
                                    std::istream_iterator<std::string>()};
            EXPECT_EQ(v.size(), 1u) << t;
        }
    }
    EXPECT_GT(seen.size(), 1u);  // the record did change meanwhile
}

// The host-port words in the order the switch saw them, with the thread
// that used each.
struct HpiAccess {
    std::thread::id who;
    uint16_t address;
    bool read;
};

TEST_F(R2MonitorTest, DspWordAccessesNeverInterleaveWithTheDtmfService) {
    // The polling thread uses the same board state, so a held lock during a write would say
    // nothing about the monitor.
    check_lock_ = false;
    // Detection on every circuit: each 5 ms pass polls 30 report words.
    for (uint8_t c = 0; c < N_CKT; ++c) ACT2DSP_DtmfDetect(c, DTMF_ACT_START);
    // A first pass before the hooks are in place, so its accesses are not in the log.
    actpoll_pass();
    // Held by both hooks as well as by the test, so it stays valid for as long as either hook
    // exists.
    auto log = std::make_shared<std::vector<HpiAccess>>();
    auto& sw = sim::tdm();
    // The hooks already installed are kept and called from the new ones, so the devices go on
    // behaving as before while the log is taken. They are put back at the end.
    const auto prev_write = sw.on_write;
    const auto prev_read = sw.on_read;
    sw.on_write = [log, prev_write](uint16_t a, uint16_t w) {
        if (a == ACT_HPI_CTRL || a == ACT_HPI_ADDR || a == ACT_HPI_DATA)
            log->push_back({std::this_thread::get_id(), a, false});
        if (prev_write) prev_write(a, w);
    };
    sw.on_read = [log, prev_read](uint16_t a) -> std::optional<uint16_t> {
        // Only the data word is noted on reads. Control and address are logged as writes, so a
        // sequence starts with the write of the control word.
        if (a == ACT_HPI_DATA) log->push_back({std::this_thread::get_id(), a, true});
        return prev_read ? prev_read(a) : std::nullopt;
    };
    std::atomic<bool> stop{false};
    std::atomic<int> passes{0};
    std::thread poll([&] {
        while (!stop) {
            actpoll_pass();
            ++passes;
            std::this_thread::yield();
        }
    });
    while (passes < 3) std::this_thread::yield();
    // Passes are counted from here, after the polling thread has shown that it is running.
    const int first = passes;
    size_t rounds = 0;
    // Both conditions must be met: at least 20 rounds of commands and at least 100 polling passes.
    // This gives the two threads plenty of overlap whichever of them is faster.
    while (rounds < 20 || passes - first < 100) {
        run("rrd 0 3F");
        run("wd 100 1234");
        ++rounds;
    }
    stop = true;
    poll.join();
    // Done only after the thread has been joined, since it calls the hooks with every pass and
    // they must not be replaced under it.
    sw.on_write = prev_write;
    sw.on_read = prev_read;
    // Each sequence (control, address, then one data access, or two where
    // the service reads a second report word) is one thread's.
    const std::thread::id me = std::this_thread::get_id();
    size_t mine = 0, theirs = 0;
    for (size_t i = 0; i < log->size(); ++i) {
        const HpiAccess& a = (*log)[i];
        // Each control word begins a sequence, and the search moves on from one to the next. A
        // second data word from the service is passed over here, because it does not start a
        // sequence.
        if (a.address != ACT_HPI_CTRL) continue;
        ASSERT_LT(i + 2, log->size());
        // The log is in the order the switch saw, so a thread that got in between would appear in
        // one of the next two entries.
        EXPECT_EQ((*log)[i + 1].who, a.who) << i;
        EXPECT_EQ((*log)[i + 1].address, ACT_HPI_ADDR) << i;
        EXPECT_EQ((*log)[i + 2].who, a.who) << i;
        EXPECT_EQ((*log)[i + 2].address, ACT_HPI_DATA) << i;
        ++(a.who == me ? mine : theirs);
    }
    // Each round reads 64 words (0 to 3F) and writes one, and each word has a sequence of its own.
    // An exact count shows that no access was lost or repeated: 20 rounds, for example, make 1300.
    EXPECT_EQ(mine, rounds * (64 + 1));
    // Without accesses by the service during the run there would have been nothing to interleave
    // with.
    EXPECT_GT(theirs, 0u);
}

}  // namespace
