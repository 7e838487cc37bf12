// TCP maintenance listener on a loopback address of its own: placement into
// ports 1 to 5, the greeting, the sixth connection's overflow rule, a port
// freed and reused, a half-closed and a half-open client, and a port already taken.
#include "console_fixture.h"

using namespace ct;

namespace {

// Plays both ends of the maintenance listener in one thread: a test opens the listening socket,
// connects clients over loopback, and compares what each client reads with the state of
// term_ports. listen_on() has to come first, because it stores the address that dial() connects to
// and fills the global tcp_listen_fd. dial() then connects, runs one net_tcp_pass() so that the
// board takes the client, and pairs both sockets through board_end_of(). Messages about lost ports
// are read from the serial console with serial_text().
class Listener : public ConsoleTest {
protected:
    void listen_on(const char* addr) {
        addr_ = addr;
        ASSERT_TRUE(settings::set("console.listen_addr", addr));
        tcp_listen_fd = tcp_listen_open(settings::u32("console.tcp_port"), 0);
        ASSERT_GE(tcp_listen_fd.load(), 0);
    }
    // tcp_listen_fd is a global that outlives the fixture, so it goes back to -1; otherwise the
    // next test could close a descriptor number that now belongs to something else.
    void TearDown() override {
        ConsoleTest::TearDown();
        if (tcp_listen_fd >= 0) ::close(tcp_listen_fd);
        tcp_listen_fd = -1;
    }
    // Connects one client and lets the listener take it.
    int dial() {
        int c = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(5003);
        ::inet_pton(AF_INET, addr_, &a.sin_addr);
        // The kernel completes the handshake from the listen backlog, so this returns before the
        // board has accepted anything. The socket becomes non-blocking only afterwards, which lets
        // connect() finish here.
        EXPECT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        set_nonblock(c);
        net_tcp_pass(5000);
        clients_.push_back(c);
        link_client(c, board_end_of(c));
        return c;
    }
    // The board's socket of client c, or -1 when it has none (any more).
    static int board_end_of(int c) {
        sockaddr_in mine{}, peer{};
        socklen_t len = sizeof mine;
        ::getsockname(c, reinterpret_cast<sockaddr*>(&mine), &len);
        for (uint32_t port = 1; port <= TERM_PORT_MAX; ++port) {
            const int fd = term_ports[port].fd;
            // getpeername() overwrites len, so it is set again for each port.
            len = sizeof peer;
            if (fd > 0 && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 &&
                peer.sin_port == mine.sin_port && peer.sin_addr.s_addr == mine.sin_addr.s_addr)
                return fd;
        }
        return -1;
    }
    // Reads pending text first, because a socket reports the end of the stream only after its
    // buffered bytes are gone.
    static bool closed_by_board(int c) {
        drain(c, 50);
        return closed_by_peer(c);
    }
    const char* addr_ = "";
};

// The number in parentheses is the board's own descriptor, read at the time of the call, so this
// must be called while the port is still connected. Port 2 on descriptor 9 gives "(9)" and "number
// is 2.".
std::string welcome(uint32_t port) {
    return "Welcome to KARN. Press enter.(" + std::to_string(term_ports[port].fd.load()) + ")\r\n" +
           "Your TCP port number is " + std::to_string(port) + ".\r\n";
}

}  // namespace

TEST_F(Listener, FiveConnectionsThenTheSixthDropsThemAll) {
    listen_on("127.0.0.71");
    int c[5];
    for (uint32_t i = 0; i < 5; ++i) {
        c[i] = dial();
        const uint32_t port = i + 1;
        ASSERT_TRUE(term_is_connected(port));
        // tcp_client_fd counts from 0 and term_ports from 1, so client i sits on port i + 1.
        EXPECT_EQ(tcp_client_fd[i].load(), term_ports[port].fd.load());
        EXPECT_EQ(drain(c[i], 50), welcome(port));
    }
    serial_text();
    int sixth = dial();
    EXPECT_EQ(drain(sixth, 50), "Sorry! Port overflow error. Try again!\r\n");
    EXPECT_TRUE(closed_by_board(sixth));
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_FALSE(term_is_connected(i + 1));
        EXPECT_TRUE(closed_by_board(c[i])) << "port " << i + 1;
    }
    const std::string serial = serial_text();
    for (const char* name : {"PORT01", "PORT02", "PORT03", "PORT04", "PORT05"})
        EXPECT_NE(serial.find(std::string("\r\nThe maintanence on ") + name + " is disconnected...!\r\n"),
                  std::string::npos);
    // The overflow freed all five ports, so this client starts again at port 1.
    int again = dial();
    EXPECT_TRUE(term_is_connected(1));
    EXPECT_EQ(drain(again, 50), welcome(1));
}

TEST_F(Listener, FreedPortIsTakenByTheNextConnection) {
    listen_on("127.0.0.72");
    int c1 = dial();
    int c2 = dial();
    dial();
    // Ports 1 to 3 are taken here. The next client must fill the gap at 2 instead of going on to
    // 4.
    term_disconnect(2);
    EXPECT_TRUE(closed_by_board(c2));
    int next = dial();
    EXPECT_TRUE(term_is_connected(2));
    EXPECT_EQ(drain(next, 50), welcome(2));
    EXPECT_NE(drain(c1, 5).find("Welcome"), std::string::npos);
}

TEST_F(Listener, SilentConnectionGetsNoPromptAndNoTrace) {
    listen_on("127.0.0.73");
    int c = dial();
    drain(c, 50);
    for (int i = 0; i < 3; ++i) terminal_read_pass(10);
    terminal_write_text(TRACE_CAT_ALWAYS, "trace\n", 6);
    EXPECT_EQ(drain(c, 20), "");
}

TEST_F(Listener, HalfClosedClientIsDisconnectedAndItsPortFreed) {
    listen_on("127.0.0.74");
    int c = dial();
    drain(c, 50);
    serial_text();
    ::shutdown(c, SHUT_WR);  // sends FIN, still reading
    ASSERT_TRUE(wait_readable(term_ports[1].fd));  // the FIN is in
    for (int i = 0; i < 5 && term_is_connected(1); ++i) terminal_read_pass(50);
    EXPECT_FALSE(term_is_connected(1));
    EXPECT_TRUE(closed_by_board(c));
    EXPECT_NE(serial_text().find("The maintanence on PORT01 is disconnected"), std::string::npos);
    dial();
    EXPECT_TRUE(term_is_connected(1));
    EXPECT_EQ(term_login_state_of(1), TERM_LOGIN_WAIT_ENTER);
}

TEST_F(Listener, HalfOpenClientIsFoundByKeepAliveAndItsPortFreed) {
    listen_on("127.0.0.76");
    int c = dial();
    drain(c, 50);
    const int board_fd = term_ports[1].fd;
    int on = 0;
    socklen_t len = sizeof on;
    ASSERT_EQ(::getsockopt(board_fd, SOL_SOCKET, SO_KEEPALIVE, &on, &len), 0);
    EXPECT_EQ(on, 1);  // taken over from the listener
    // Probes after one idle second instead of the kernel's hours.
    for (int opt : {TCP_KEEPIDLE, TCP_KEEPINTVL, TCP_KEEPCNT}) {
        int one = 1;
        ASSERT_EQ(::setsockopt(board_fd, IPPROTO_TCP, opt, &one, sizeof one), 0);
    }
    // The client's end vanishes without FIN or RST, as when its host dies.
    int one = 1;
    // Closing a socket in repair mode sends nothing to the peer, so only the board's own probes
    // can find the loss.
    if (::setsockopt(c, IPPROTO_TCP, TCP_REPAIR, &one, sizeof one) != 0)
        GTEST_SKIP() << "cannot drop a socket silently (TCP_REPAIR needs CAP_NET_ADMIN)";
    ::close(c);
    // dial() appended c last, so this removes the descriptor just closed.
    clients_.pop_back();
    serial_text();
    const auto deadline = std::chrono::steady_clock::now() + kDeliveryLimit;
    while (term_is_connected(1) && std::chrono::steady_clock::now() < deadline) terminal_read_pass(50);
    EXPECT_FALSE(term_is_connected(1));
    EXPECT_NE(serial_text().find("The maintanence on PORT01 is disconnected"), std::string::npos);
    EXPECT_EQ(trace_port.load(), 0u);
}

TEST_F(Listener, PortAlreadyTakenGivesTheBindErrorAndNoListener) {
    listen_on("127.0.0.75");
    ::testing::internal::CaptureStdout();
    int second = tcp_listen_open(5003, 0);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(second, -1);
    // rfind() with position 0 matches only at the start, so the text after this prefix is left
    // open.
    EXPECT_EQ(out.rfind("[ERROR] system call bind() failed! (-1) - task_net.cpp ", 0), 0u) << out;
    EXPECT_EQ(out.back() == '\n', false);
    ASSERT_TRUE(settings::set("console.listen_addr", "not-an-address"));
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(tcp_listen_open(5003, 0), -1);
    ::testing::internal::GetCapturedStdout();
}
