// Console output: the writer's routing and drop rules, term_printf and
// term_write limits, the disconnect of a TCP port and its notices, and the
// rule that a socket is closed only when no thread still uses it.
#include <fcntl.h>
#include <sys/msg.h>

#include <future>

#include "console_fixture.h"
#include "gw_trace/term_internal.h"

using namespace ct;

namespace {

const std::string kToTerminal = std::string("\r") + kRemotePw1 + "\r";

std::string notices(const char* name) {
    return std::string("\r\nThe maintanence on ") + name + " is disconnected...!\r\n" +
           "\r\nNow, the trace will be printed here!\r\n";
}

void trace(long category, const std::string& text) {
    terminal_write_text(category, text.c_str(), text.size());
}

}  // namespace

TEST_F(ConsoleTest, TraceGoesToSerialConsoleWhateverItsState) {
    open_serial_pty();
    trace(TRACE_CAT_ALWAYS, "one\n");
    EXPECT_EQ(serial_text(), "one\n");
    type_serial("\r");  // password prompt open on port 0
    serial_text();
    trace(TRACE_CAT_ALWAYS, "two\n");
    EXPECT_EQ(serial_text(), "two\n");
    type_serial(std::string(kMonitorPw) + "\r");  // monitor mode
    serial_text();
    trace(TRACE_CAT_ALWAYS, "three\n");
    EXPECT_EQ(serial_text(), "three\n");
}

TEST_F(ConsoleTest, CategoryRulesAreAppliedWhenTheTextIsTaken) {
    trace(TRACE_CAT_L3, "off\n");
    EXPECT_EQ(serial_text(), "");
    trace_enable(TRACE_CAT_L3, 0);
    serial_text();
    trace(TRACE_CAT_L3, "on\n");
    EXPECT_EQ(serial_text(), "on\n");
    trace_disable(TRACE_CAT_L3, 0);
    serial_text();
    trace(TRACE_CAT_L3, "queued before the switch\n");
    EXPECT_EQ(serial_text(), "");
    trace_all_on();
    trace(99, "any category\n");
    EXPECT_EQ(serial_text(), "any category\n");
}

TEST_F(ConsoleTest, TraceOnTcpTracePortGetsCrLfAndIsDroppedAtPromptOrInMonitor) {
    int client;
    uint32_t port = connect_port(&client);
    type_tcp(client, port, kToTerminal);
    drain(client);
    serial_text();
    trace(TRACE_CAT_ALWAYS, "a\nb");
    EXPECT_EQ(drain(client), "a\r\nb");
    EXPECT_EQ(serial_text(), "");  // not on the serial console
    type_tcp(client, port, "\r");  // monitor password prompt
    drain(client);
    trace(TRACE_CAT_ALWAYS, "at prompt\n");
    EXPECT_EQ(drain(client), "");
    EXPECT_EQ(serial_text(), "");
    type_tcp(client, port, std::string(kMonitorPw) + "\r");
    ASSERT_EQ(term_ports[port].mode.load(), TERM_MODE_MONITOR);
    drain(client);
    trace(TRACE_CAT_ALWAYS, "in monitor\n");
    EXPECT_EQ(drain(client), "");
    EXPECT_EQ(serial_text(), "");
}

TEST_F(ConsoleTest, WriterTakesAFreeTracePortIntoTerminalMode) {
    int client;
    uint32_t port = connect_port(&client);
    type_tcp(client, port, kToTerminal);
    drain(client);
    ASSERT_EQ(term_mode_release(port, TERM_MODE_TERMINAL), 0);
    trace(TRACE_CAT_ALWAYS, "x\n");
    EXPECT_EQ(drain(client), "x\r\n");
    EXPECT_EQ(term_ports[port].mode.load(), TERM_MODE_TERMINAL);
}

TEST_F(ConsoleTest, TraceGrowingPastTheBufferIsCutAt4095) {
    int client;
    uint32_t port = connect_port(&client);
    type_tcp(client, port, kToTerminal);
    drain(client);
    trace(TRACE_CAT_ALWAYS, std::string(3000, '\n'));
    const std::string got = drain(client, 50);
    EXPECT_EQ(got.size(), 4095u);
    EXPECT_EQ(got.substr(0, 4), "\r\n\r\n");

    char out[8];
    EXPECT_EQ(term_lf_to_crlf(out, "ab\ncd", 5, sizeof out), 6u);
    EXPECT_STREQ(out, "ab\r\ncd");
    EXPECT_EQ(term_lf_to_crlf(out, "abcdef\n", 7, sizeof out), 7u);  // the LF's CR fits, the LF not
    EXPECT_STREQ(out, "abcdef\r");
    EXPECT_EQ(term_lf_to_crlf(out, "a\0b", 3, sizeof out), 1u);
}

TEST_F(ConsoleTest, TracePostedToTheQueueReachesThePort) {
    ASSERT_GE(console_msg_queue_create(), 0);
    console_ready = CONSOLE_READY_MAGIC;
    trace_print("via the queue %d\n", 7);
    console_ready = 0;
    TERM_MSG msg;
    long n = term_msg_receive(&msg, IPC_NOWAIT);
    ASSERT_GT(n, 0);
    terminal_write_text(msg.mtype, msg.text, static_cast<size_t>(n));
    EXPECT_EQ(serial_text(), "via the queue 7\n");
    ::msgctl(console_out_qid, IPC_RMID, nullptr);
    ::msgctl(console_aux_qid, IPC_RMID, nullptr);
}

TEST_F(ConsoleTest, PrintfAndWriteLimits) {
    EXPECT_EQ(term_printf(6, "x"), -1);
    EXPECT_EQ(term_printf(3, "x"), -1);  // not connected: no disconnect notice
    EXPECT_EQ(serial_text(), "");
    EXPECT_EQ(term_printf(0, "%s", std::string(2000, 'y').c_str()), 1023);
    EXPECT_EQ(serial_text().size(), 1023u);
    EXPECT_EQ(term_write(0, "", 0), 0);
}

TEST_F(ConsoleTest, PeerThatClosesIsDisconnectedWithNoticesAndTraceReturns) {
    int c[3];
    for (int& ci : c) connect_port(&ci);
    type_tcp(c[2], 3, kToTerminal);
    ASSERT_EQ(trace_port.load(), 3u);
    serial_text();
    ::shutdown(c[2], SHUT_RDWR);
    ::close(c[2]);
    clients_.pop_back();
    // A send fails once the closed peer's reset is in (possibly the second:
    // the first may still be taken).
    const auto deadline = std::chrono::steady_clock::now() + kDeliveryLimit;
    while (term_is_connected(3) && std::chrono::steady_clock::now() < deadline) {
        term_printf(3, "hello\r\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(term_is_connected(3));
    EXPECT_EQ(serial_text(), notices("PORT03"));
    EXPECT_EQ(trace_port.load(), 0u);
    EXPECT_EQ(tcp_client_fd[2].load(), 0);
    EXPECT_EQ(term_ports[3].fd.load(), -1);
    trace(TRACE_CAT_ALWAYS, "back here\n");
    EXPECT_EQ(serial_text(), "back here\n");
}

TEST_F(ConsoleTest, PeerThatResetsNeverKillsTheProcess) {
    int client;
    uint32_t port = connect_port(&client);
    type_tcp(client, port, kToTerminal);
    linger lg{1, 0};
    ::setsockopt(client, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    ::close(client);  // RST
    clients_.clear();
    ASSERT_TRUE(wait_readable(term_ports[port].fd));  // the reset is in
    for (int i = 0; i < 5 && term_is_connected(port); ++i) trace(TRACE_CAT_ALWAYS, "still alive\n");
    EXPECT_FALSE(term_is_connected(port));
    EXPECT_NE(serial_text().find(notices("PORT01")), std::string::npos);
}

// A client that stops reading: its socket fills up. fn runs on a thread of
// its own, so that a send that waited for ever fails the test instead of
// hanging it (the client then reads again, which releases the send).
template <class Fn>
bool finishes_within(std::chrono::milliseconds limit, int client, Fn fn) {
    auto done = std::async(std::launch::async, fn);
    if (done.wait_for(limit) == std::future_status::ready) return true;
    char buf[65536];
    while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        if (::recv(client, buf, sizeof buf, MSG_DONTWAIT) <= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return false;
}

void stop_reading(int client, int server) {
    int small = 4096;
    ::setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ::setsockopt(server, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
}

TEST_F(ConsoleTest, AClientThatStopsReadingIsDisconnectedAfterABoundedWait) {
    term_set_send_wait_ms(300);
    int stalled, other;
    const uint32_t p1 = connect_port(&stalled);
    const uint32_t p2 = connect_port(&other);
    stop_reading(stalled, term_ports[p1].fd);
    const std::string text(1000, 'z');
    ::testing::internal::CaptureStdout();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(finishes_within(std::chrono::seconds(5), stalled, [&] {
        for (int i = 0; i < 20000 && term_is_connected(p1); ++i) term_printf(p1, "%s", text.c_str());
    }));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_FALSE(term_is_connected(p1));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "PORT01 does not take its output: disconnected after 300 ms\r\n");
    EXPECT_EQ(serial_text(), notices("PORT01"));
    // The other port and the serial console go on.
    EXPECT_EQ(term_printf(p2, "still here\r\n"), 12);
    EXPECT_EQ(drain(other), "still here\r\n");
    EXPECT_EQ(term_printf(0, "serial\r\n"), 8);
    EXPECT_EQ(serial_text(), "serial\r\n");
    term_set_send_wait_ms(0);
}

TEST_F(ConsoleTest, TraceToAPortThatStopsReadingIsDroppedNotWaitedFor) {
    term_set_send_wait_ms(60000);  // only a console send would wait
    int client;
    const uint32_t port = connect_port(&client);
    type_tcp(client, port, kToTerminal);
    ASSERT_EQ(trace_port.load(), port);
    stop_reading(client, term_ports[port].fd);
    const std::string line(1000, 't');
    EXPECT_TRUE(finishes_within(std::chrono::seconds(5), client, [&] {
        for (int i = 0; i < 5000; ++i) trace(TRACE_CAT_ALWAYS, line);
    }));
    EXPECT_TRUE(term_is_connected(port));  // dropped text, not a lost connection
    EXPECT_EQ(trace_port.load(), port);
    term_set_send_wait_ms(0);
}

TEST_F(ConsoleTest, DisconnectOfAnotherPortAlsoMovesTraceBack) {
    int c1, c2;
    uint32_t p1 = connect_port(&c1);
    uint32_t p2 = connect_port(&c2);
    type_tcp(c1, p1, kToTerminal);
    ASSERT_EQ(trace_port.load(), p1);
    term_disconnect(p2);
    EXPECT_EQ(trace_port.load(), 0u);
    EXPECT_EQ(drain(c2), "");  // the peer sees the close
    EXPECT_TRUE(closed_by_peer(c2));
}

TEST_F(ConsoleTest, SocketStaysOpenWhileAThreadUsesItSoItsNumberIsNotReused) {
    int c1;
    uint32_t port = connect_port(&c1);
    const int old_fd = term_ports[port].fd;
    auto in_use = term_socket(port);  // another thread in the middle of a send
    term_disconnect(port);
    EXPECT_NE(::fcntl(old_fd, F_GETFD), -1);
    int c2;
    ASSERT_EQ(connect_port(&c2), port);
    EXPECT_NE(term_ports[port].fd.load(), old_fd);
    // What the old user still sends goes nowhere near the new connection.
    EXPECT_LT(::send(in_use->fd, "old", 3, MSG_NOSIGNAL), 0);
    EXPECT_EQ(drain(c2), "");
    // Its failure does not disconnect the connection now in the port.
    term_disconnect_socket(port, in_use);
    EXPECT_TRUE(term_is_connected(port));
    in_use.reset();
    EXPECT_EQ(::fcntl(old_fd, F_GETFD), -1);
    EXPECT_EQ(term_printf(port, "new\r\n"), 5);
    EXPECT_EQ(drain(c2), "new\r\n");
}

TEST_F(ConsoleTest, SecondDisconnectOfTheSamePortSaysNothing) {
    int client;
    uint32_t port = connect_port(&client);
    term_disconnect(port);
    EXPECT_EQ(serial_text(), notices("PORT01"));
    term_disconnect(port);
    EXPECT_EQ(serial_text(), "");
    term_disconnect(0);
    term_disconnect(6);
    EXPECT_TRUE(term_is_connected(0));
}
