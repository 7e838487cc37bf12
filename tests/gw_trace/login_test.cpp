// Login level: the transitions of the login state machine on a TCP port and
// on the serial console, the prompts byte for byte, the typed line's rules,
// the monitor takeover and the telnet command skipping.
#include "console_fixture.h"
#include "gw_trace/monitor.h"
#include "gw_trace/term_internal.h"

using namespace ct;

namespace {

// Types keys at the console and compares the exact bytes that come back with the login state the
// port ends in. Single transitions are Row entries: the setup keys lead to the starting state, the
// output so far is thrown away, and then keys, out and to are checked. TcpLogin runs its rows on a
// connected port and SerialLogin on port 0 through a pty; their tables differ because the serial
// console never asks for the remote password. The tests after them cover what one row cannot
// express, such as lost connections, line editing, several ports competing for monitor mode, and
// input split over segments.
const std::string kRemotePrompt = "\n\rKervo-VX KARN, Remote Maintenance Access\n\rENTER PASSWORD: ";
const std::string kAccepted = "\n\rYou are accepted!\n\rNow, follows normal process!\n\r";
const std::string kDenied = "\r\nAccess Denied!\r\n";
const std::string kCanceled = "\r\nAccess Canceled!\r\n";
const std::string kRemoteNotice =
    "\n\rThe maintenance console was changed to remote tcp mode!\n\rThe trace will be printed on remote "
    "tcp!\n\r";

// Only the port name varies: "PORT01" for the first TCP port, "STDIN" for the serial console.
std::string monitor_prompt(const char* port_name) {
    return std::string(
               "\r\nKervo-VX nKARN Maintenance Utility\r\nVersion       : 2.0Ru\r\nReleased Date : May 10 "
               "2017\r\n"
               "You are on ") +
           port_name + "\r\nENTER PASSWORD: ";
}

// Takes a fresh TCP port to TERM_LOGIN_TERMINAL: the first Enter opens the remote prompt and the
// rest answers it. Longer paths build on it; one more "\r", for example, stops at the monitor
// password prompt.
const std::string kToTerminal = std::string("\r") + kRemotePw1 + "\r";

struct Row {
    const char* name;
    std::string setup;  // keys that reach the starting state
    term_login_state from;
    std::string keys;
    term_login_state to;
    std::string out;  // exactly what the port receives for keys
};

// googletest finds this by argument-dependent lookup, so it must stay in Row's namespace. Without
// it a failing row would be printed as raw bytes.
void PrintTo(const Row& r, std::ostream* os) {
    *os << r.name;
}

class TcpLogin : public ConsoleTest, public ::testing::WithParamInterface<Row> {};
class SerialLogin : public ConsoleTest, public ::testing::WithParamInterface<Row> {};

// The result becomes part of the test's name, so each row name must be unique within its table and
// use only letters, digits and underscores.
std::string row_name(const ::testing::TestParamInfo<Row>& info) {
    return info.param.name;
}

}  // namespace

TEST_P(TcpLogin, Transition) {
    const Row& r = GetParam();
    int client;
    uint32_t port = connect_port(&client);
    // The rows expect "PORT01" in the monitor prompt, so any other port would make them fail for
    // the wrong reason.
    ASSERT_EQ(port, 1u);
    if (!r.setup.empty()) type_tcp(client, port, r.setup);
    drain(client);
    serial_text();
    ASSERT_EQ(term_login_state_of(port), r.from) << term_login_state_name[term_login_state_of(port)];
    // A setup containing kToTerminal has already moved trace_port to this port. Zeroing it makes a
    // later change attributable to r.keys alone.
    trace_port = 0;
    type_tcp(client, port, r.keys);
    EXPECT_EQ(drain(client), r.out);
    EXPECT_EQ(term_login_state_of(port), r.to) << term_login_state_name[term_login_state_of(port)];
    // Reaching TERMINAL is a remote login only when the port comes from the wait or remote
    // password state. WrongMonitorPassword also ends in TERMINAL, but from MONITOR_PASSWORD, so it
    // must neither move trace_port nor print the notice. The comparison relies on the order of the
    // enum values.
    const bool remote_login = r.from <= TERM_LOGIN_REMOTE_PASSWORD && r.to == TERM_LOGIN_TERMINAL;
    EXPECT_EQ(trace_port.load(), remote_login ? port : 0u);
    EXPECT_EQ(serial_text(), remote_login ? kRemoteNotice : "");
    // The typed line never outlives its comparison.
    if (r.keys.back() == '\r') {
        // Checks the whole buffer and not just its length, since a length of 0 could still leave
        // the password's characters behind.
        for (char c : term_line[port]) ASSERT_EQ(c, 0);
    }
}

// One star per character; the Enter that ends the line gets none.
const std::string kPwStars1(std::string(kRemotePw1).size(), '*');
const std::string kMonStars(std::string(kMonitorPw).size(), '*');

// Stars appear only at a password prompt. "nope" in WAIT_ENTER therefore gives kEchoOn + kDenied,
// while the same line at the prompt gives "****" first. Opening a prompt sends kEchoOff, and a
// line that is judged sends kEchoOn, whether it is right or wrong. A failed remote password falls
// back to WAIT_ENTER, a failed monitor password only to TERMINAL, so the remote login is kept.
INSTANTIATE_TEST_SUITE_P(
    Rows, TcpLogin,
    ::testing::Values(
        Row{"EnterOpensRemotePrompt", "", TERM_LOGIN_WAIT_ENTER, "\r", TERM_LOGIN_REMOTE_PASSWORD,
            kEchoOff + kRemotePrompt},
        Row{"RemotePasswordWithoutPrompt", "", TERM_LOGIN_WAIT_ENTER, std::string(kRemotePw1) + "\r",
            TERM_LOGIN_TERMINAL, kEchoOn + kAccepted},
        Row{"RemotePasswordAtPrompt", "\r", TERM_LOGIN_REMOTE_PASSWORD, std::string(kRemotePw1) + "\r",
            TERM_LOGIN_TERMINAL, kPwStars1 + kEchoOn + kAccepted},
        Row{"SecondRemotePassword", "\r", TERM_LOGIN_REMOTE_PASSWORD, std::string(kRemotePw2) + "\r",
            TERM_LOGIN_TERMINAL, std::string(12, '*') + kEchoOn + kAccepted},
        Row{"WrongLineWithoutPrompt", "", TERM_LOGIN_WAIT_ENTER, "nope\r", TERM_LOGIN_WAIT_ENTER,
            kEchoOn + kDenied},
        Row{"WrongPasswordAtPrompt", "\r", TERM_LOGIN_REMOTE_PASSWORD, "nope\r", TERM_LOGIN_WAIT_ENTER,
            "****" + kEchoOn + kDenied},
        Row{"EmptyLineAtRemotePrompt", "\r", TERM_LOGIN_REMOTE_PASSWORD, "\r", TERM_LOGIN_WAIT_ENTER,
            kEchoOn + kDenied},
        Row{"MonitorPasswordIsNoRemotePassword", "\r", TERM_LOGIN_REMOTE_PASSWORD,
            std::string(kMonitorPw) + "\r", TERM_LOGIN_WAIT_ENTER, kMonStars + kEchoOn + kDenied},
        Row{"EnterOpensMonitorPrompt", kToTerminal, TERM_LOGIN_TERMINAL, "\r", TERM_LOGIN_MONITOR_PASSWORD,
            kEchoOff + monitor_prompt("PORT01")},
        Row{"MonitorPasswordWithoutPrompt", kToTerminal, TERM_LOGIN_TERMINAL, std::string(kMonitorPw) + "\r",
            TERM_LOGIN_MONITOR, kEchoOn},
        Row{"MonitorPasswordAtPrompt", kToTerminal + "\r", TERM_LOGIN_MONITOR_PASSWORD,
            std::string(kMonitorPw) + "\r", TERM_LOGIN_MONITOR, kMonStars + kEchoOn},
        Row{"WrongLineAtTerminal", kToTerminal, TERM_LOGIN_TERMINAL, "bad\r", TERM_LOGIN_TERMINAL,
            kEchoOn + kCanceled},
        Row{"WrongMonitorPassword", kToTerminal + "\r", TERM_LOGIN_MONITOR_PASSWORD, "bad\r",
            TERM_LOGIN_TERMINAL, "***" + kEchoOn + kCanceled},
        Row{"EmptyLineAtMonitorPrompt", kToTerminal + "\r", TERM_LOGIN_MONITOR_PASSWORD, "\r",
            TERM_LOGIN_TERMINAL, kEchoOn + kCanceled},
        Row{"RemotePasswordIsNoMonitorPassword", kToTerminal + "\r", TERM_LOGIN_MONITOR_PASSWORD,
            std::string(kRemotePw1) + "\r", TERM_LOGIN_TERMINAL, kPwStars1 + kEchoOn + kCanceled}),
    row_name);

// Port 0 needs no connection, only the pty, which has to be open before keys are typed. No row may
// move trace_port: a serial login is never a remote one.
TEST_P(SerialLogin, Transition) {
    const Row& r = GetParam();
    open_serial_pty();
    type_serial(r.setup);
    serial_text();
    ASSERT_EQ(term_login_state_of(0), r.from) << term_login_state_name[term_login_state_of(0)];
    type_serial(r.keys);
    EXPECT_EQ(serial_text(), r.out);
    EXPECT_EQ(term_login_state_of(0), r.to) << term_login_state_name[term_login_state_of(0)];
    EXPECT_EQ(trace_port.load(), 0u);
}

// The expected output has no kEchoOn or kEchoOff, unlike the TCP table. Setup "\r\r" reaches
// TERMINAL because the first Enter opens the monitor prompt and the second submits an empty line,
// which is cancelled.
INSTANTIATE_TEST_SUITE_P(
    Rows, SerialLogin,
    ::testing::Values(
        // The first Enter marks the serial console accepted: no remote prompt.
        Row{"FirstEnterOpensMonitorPrompt", "", TERM_LOGIN_WAIT_ENTER, "\r", TERM_LOGIN_MONITOR_PASSWORD,
            monitor_prompt("STDIN")},
        Row{"MonitorPasswordWithoutPrompt", "", TERM_LOGIN_WAIT_ENTER, std::string(kMonitorPw) + "\r",
            TERM_LOGIN_MONITOR, ""},
        Row{"MonitorPasswordAtPrompt", "\r", TERM_LOGIN_MONITOR_PASSWORD, std::string(kMonitorPw) + "\r",
            TERM_LOGIN_MONITOR, kMonStars},
        Row{"RemotePasswordIsNoMonitorPassword", "\r", TERM_LOGIN_MONITOR_PASSWORD,
            std::string(kRemotePw1) + "\r", TERM_LOGIN_TERMINAL, kPwStars1 + kCanceled},
        Row{"EmptyLineAtPrompt", "\r", TERM_LOGIN_MONITOR_PASSWORD, "\r", TERM_LOGIN_TERMINAL, kCanceled},
        Row{"EnterAtTerminalOpensPrompt", "\r\r", TERM_LOGIN_TERMINAL, "\r", TERM_LOGIN_MONITOR_PASSWORD,
            monitor_prompt("STDIN")},
        Row{"WrongLineAtTerminal", "\r\r", TERM_LOGIN_TERMINAL, "bad\r", TERM_LOGIN_TERMINAL, kCanceled}),
    row_name);

TEST_F(ConsoleTest, MonitorLeavesPortBackToTerminal) {
    int client;
    uint32_t port = connect_port(&client);
    type_tcp(client, port, kToTerminal + kMonitorPw + "\r");
    ASSERT_EQ(term_login_state_of(port), TERM_LOGIN_MONITOR);
    drain(client);
    // The count identifies the connection being left. Here it is the current one, so the port
    // changes state and gets the farewell;
    // PortLostInMonitorModeGivesTheNextConnectionTheLoginLevel passes an outdated count.
    mon_leave_port(port, term_connection_count(port));
    EXPECT_EQ(term_login_state_of(port), TERM_LOGIN_TERMINAL);
    EXPECT_EQ(drain(client), "\r\nExiting monitor utility...\n\n\r");
}

TEST_F(ConsoleTest, DisconnectFreesPortAndNextConnectionStartsAtWaitEnter) {
    int c1;
    uint32_t port = connect_port(&c1);
    // The trailing "mo" leaves an unfinished password line, so a length or state carried over to
    // the next connection would show up below.
    type_tcp(c1, port, kToTerminal + "\r" + "mo");
    ASSERT_EQ(term_login_state_of(port), TERM_LOGIN_MONITOR_PASSWORD);
    ::close(c1);
    // c1 is already closed, so its number must not stay in the fixture's list.
    clients_.clear();
    ASSERT_TRUE(wait_readable(term_ports[port].fd));  // the close is in
    settle(port);  // the reader notices the close
    EXPECT_FALSE(term_is_connected(port));
    EXPECT_EQ(term_ports[port].mode.load(), TERM_MODE_FREE);
    int c2;
    ASSERT_EQ(connect_port(&c2), port);
    EXPECT_EQ(term_login_state_of(port), TERM_LOGIN_WAIT_ENTER);
    EXPECT_EQ(term_line_len[port].load(), 0);
    type_tcp(c2, port, "\r");
    EXPECT_EQ(drain(c2), kEchoOff + kRemotePrompt);
}

TEST_F(ConsoleTest, PortLostInMonitorModeGivesTheNextConnectionTheLoginLevel) {
    int c1;
    uint32_t port = connect_port(&c1);
    type_tcp(c1, port, kToTerminal + kMonitorPw + "\r");
    ASSERT_EQ(term_login_state_of(port), TERM_LOGIN_MONITOR);
    const uint32_t served = term_connection_count(port);  // what the monitor task noted
    ::close(c1);
    clients_.clear();
    // The monitor's next look finds the peer gone.
    for (int i = 0; i < 100 && term_is_connected(port); ++i) {
        // Looking for a key is also how the monitor notices a closed peer: the call reports no key
        // and frees the port. The loop allows 100 looks, 2 ms apart, for the close to arrive.
        EXPECT_EQ(term_kbhit(port), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(term_is_connected(port));
    EXPECT_EQ(term_ports[port].mode.load(), TERM_MODE_FREE);

    int c2;
    ASSERT_EQ(connect_port(&c2), port);
    type_tcp(c2, port, "\r");
    EXPECT_EQ(drain(c2), kEchoOff + kRemotePrompt);
    // The port number is in use again, but by a connection at login level, so no monitor port may
    // be found.
    EXPECT_EQ(mon_find_port(), -1);
    // The monitor leaving the lost connection says nothing to the new one
    // and leaves its login where it is.
    mon_leave_port(port, served);
    EXPECT_EQ(drain(c2), "");
    EXPECT_EQ(term_login_state_of(port), TERM_LOGIN_REMOTE_PASSWORD);
}

// ---- the typed line -----------------------------------------------------------

TEST_F(ConsoleTest, StarEchoBackspaceAndLineFeed) {
    int client;
    uint32_t port = connect_port(&client);
    type_tcp(client, port, "\r");
    drain(client);
    // BS takes a character back without echo; LF is ignored.
    type_tcp(client, port, "alpX\bh\na7x");
    EXPECT_EQ(drain(client),
              "*****"
              "***");
    // Eight printable keys gave eight stars, but BS removed one character and LF was never stored,
    // which leaves 7.
    EXPECT_EQ(term_line_len[port].load(), 7);
    // The LF after the CR must not count as a second Enter, which would open the monitor prompt
    // and add to the output.
    type_tcp(client, port, "\r\n");
    EXPECT_EQ(drain(client), kEchoOn + kAccepted);
    // BS on an empty line does nothing.
    type_tcp(client, port, "\b\r");
    // At TERMINAL only an empty line opens this prompt, so the state proves that BS left the line
    // empty.
    EXPECT_EQ(term_login_state_of(port), TERM_LOGIN_MONITOR_PASSWORD);
}

TEST_F(ConsoleTest, ThirtyOneCharacterPasswordMatchesAndTheThirtySecondStartsOver) {
    // 31 characters is the longest line the editor holds, and the settings enforce the same limit,
    // so a stored password can always be typed.
    const std::string pw31(31, 'k');
    ASSERT_TRUE(settings::set("monitor_password", pw31));
    std::string err;
    EXPECT_FALSE(settings::set("monitor_password", pw31 + "k", &err));  // refused when loaded
    int client;
    uint32_t port = connect_port(&client);
    type_tcp(client, port, kToTerminal + "\r" + pw31 + "\r");
    EXPECT_EQ(term_login_state_of(port), TERM_LOGIN_MONITOR);

    int c2;
    uint32_t p2 = connect_port(&c2);
    type_tcp(c2, p2, kToTerminal + "\r" + std::string(31, 'z'));
    EXPECT_EQ(term_line_len[p2].load(), 31);
    // The 32nd character makes the line start over: only what follows counts.
    type_tcp(c2, p2, "z" + pw31);
    // The 32nd character is dropped together with the 31 before it. Had the "z" been kept, the 31
    // characters of pw31 would have overrun the line again and the length would not be 31.
    EXPECT_EQ(term_line_len[p2].load(), 31);
    drain(c2);
    type_tcp(c2, p2, "\r");
    EXPECT_EQ(term_login_state_of(p2), TERM_LOGIN_MONITOR);
}

TEST_F(ConsoleTest, UnsetOrEmptyPasswordAdmitsNobody) {
    ASSERT_TRUE(settings::set("remote_password_1", ""));
    ASSERT_TRUE(settings::set("remote_password_2", ""));
    ASSERT_TRUE(settings::set("monitor_password", ""));
    int client;
    uint32_t port = connect_port(&client);
    // The first Enter opens the prompt and the second submits an empty line. A plain comparison
    // would find that line equal to the empty setting, so an empty setting has to be ruled out
    // separately.
    type_tcp(client, port, "\r\r");
    EXPECT_EQ(drain(client), kEchoOff + kRemotePrompt + kEchoOn + kDenied);
    EXPECT_EQ(term_login_state_of(port), TERM_LOGIN_WAIT_ENTER);
    open_serial_pty();
    type_serial("\r\r");
    // The serial console goes through the same two steps and must end in TERMINAL, not in MONITOR.
    EXPECT_EQ(serial_text(), monitor_prompt("STDIN") + kCanceled);
    EXPECT_EQ(term_login_state_of(0), TERM_LOGIN_TERMINAL);
}

// ---- trace port on remote login --------------------------------------------------

TEST_F(ConsoleTest, SecondRemoteLoginTakesTracePort) {
    int c1, c2;
    uint32_t p1 = connect_port(&c1);
    uint32_t p2 = connect_port(&c2);
    type_tcp(c1, p1, kToTerminal);
    EXPECT_EQ(trace_port.load(), p1);
    type_tcp(c2, p2, kToTerminal);
    // Only the trace moves to the newer login; p1 stays logged in but receives no more trace
    // lines.
    EXPECT_EQ(trace_port.load(), p2);
    EXPECT_EQ(term_login_state_of(p1), TERM_LOGIN_TERMINAL);
    drain(c1);
    drain(c2);
    terminal_write_text(TRACE_CAT_ALWAYS, "line\n", 5);
    EXPECT_EQ(drain(c1), "");
    // Output turns "\n" into "\r\n", so the 5 bytes written arrive as 6.
    EXPECT_EQ(drain(c2), "line\r\n");
}

// ---- takeover ---------------------------------------------------------------------

TEST_F(ConsoleTest, SerialConsoleTakesMonitorFromTcpPort) {
    open_serial_pty();
    int client;
    uint32_t port = connect_port(&client);
    type_tcp(client, port, kToTerminal + kMonitorPw + "\r");
    ASSERT_EQ(term_login_state_of(port), TERM_LOGIN_MONITOR);
    drain(client);
    // The serial console accepts the monitor password from its first state, without a prompt. The
    // TCP port loses monitor mode but keeps its remote login, so it drops to TERMINAL.
    type_serial(std::string(kMonitorPw) + "\r");
    EXPECT_EQ(term_login_state_of(0), TERM_LOGIN_MONITOR);
    EXPECT_EQ(term_login_state_of(port), TERM_LOGIN_TERMINAL);
    EXPECT_EQ(drain(client), "You are logged out by someone.\r\n\r\n");
}

TEST_F(ConsoleTest, TcpPortIsRefusedWhileSerialConsoleHoldsMonitor) {
    open_serial_pty();
    type_serial(std::string(kMonitorPw) + "\r");
    ASSERT_EQ(term_login_state_of(0), TERM_LOGIN_MONITOR);
    int client;
    uint32_t port = connect_port(&client);
    type_tcp(client, port, kToTerminal);
    drain(client);
    // The password is correct; the refusal comes only from port 0 holding the monitor. This is the
    // one direction in which a newcomer does not win.
    type_tcp(client, port, std::string(kMonitorPw) + "\r");
    EXPECT_EQ(drain(client), kEchoOn + "\r\nMonitor Mode already connected with Serial Line\r\n");
    EXPECT_EQ(term_login_state_of(port), TERM_LOGIN_TERMINAL);
    EXPECT_EQ(term_login_state_of(0), TERM_LOGIN_MONITOR);
}

TEST_F(ConsoleTest, TcpPortTakesMonitorFromAnotherTcpPort) {
    int c1, c2;
    uint32_t p1 = connect_port(&c1);
    uint32_t p2 = connect_port(&c2);
    type_tcp(c1, p1, kToTerminal + kMonitorPw + "\r");
    type_tcp(c2, p2, kToTerminal + kMonitorPw + "\r");
    drain(c2);
    EXPECT_EQ(term_login_state_of(p2), TERM_LOGIN_MONITOR);
    EXPECT_EQ(term_login_state_of(p1), TERM_LOGIN_TERMINAL);
    // Searches instead of comparing, because c1 was never drained and still holds the output of
    // its own login.
    EXPECT_NE(drain(c1).find("You are logged out by someone.\r\n\r\n"), std::string::npos);
}

// ---- telnet commands on input ----------------------------------------------------

TEST_F(ConsoleTest, TelnetCommandInOneSegmentIsSkipped) {
    int client;
    uint32_t port = connect_port(&client);
    type_tcp(client, port, "\r");
    drain(client);
    // The literals are kept apart because a hex escape takes every hex digit that follows: "\x01"
    // directly before an "a" would be read as one longer escape. The explicit lengths count the
    // three bytes of each telnet command.
    type_tcp(client, port,
             std::string("\xff\xfd\x01", 3) + "alp" + std::string("\xff\xfb\x03", 3) + "ha7x\r");
    EXPECT_EQ(drain(client), kPwStars1 + kEchoOn + kAccepted);
    EXPECT_EQ(term_login_state_of(port), TERM_LOGIN_TERMINAL);
}

TEST_F(ConsoleTest, TelnetCommandSplitOverSegmentsIsSkipped) {
    int client;
    uint32_t port = connect_port(&client);
    type_tcp(client, port, "\r");
    drain(client);
    type_tcp(client, port, "al");
    // The first command arrives one byte at a time and the second is cut before its option byte,
    // so the skipping has to remember its place between reads.
    type_tcp(client, port, "\xff");
    type_tcp(client, port, "\xfd");
    type_tcp(client, port, std::string("\x01", 1) + "p");
    type_tcp(client, port, std::string("\xff\xfe", 2));
    type_tcp(client, port, std::string("\x01", 1) + "ha7x\r");
    // One star per password character shows that the option bytes were neither echoed nor stored
    // in the line.
    EXPECT_EQ(drain(client), kPwStars1 + kEchoOn + kAccepted);
}
