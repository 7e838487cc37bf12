// Test fixture for the consoles: real loopback TCP connections placed into
// console ports, port 0's output captured through a pipe, optional pty as the
// serial console. Each test drives the login reader one pass at a time.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "gw_trace/console.h"
#include "platform/settings.h"
#include "runtime/board.h"
#include "runtime/console_queue.h"
#include "runtime/trace_mask.h"

namespace ct {

inline constexpr const char* kRemotePw1 = "alpha7x";
inline constexpr const char* kRemotePw2 = "bravocharlie";
inline constexpr const char* kMonitorPw = "mon5q";

inline const std::string kEchoOff("\xff\xfb\x01", 3);
inline const std::string kEchoOn("\xff\xfc\x01", 3);

int64_t tcp_bytes_written(int fd);
int64_t tcp_bytes_received(int fd);

// How long a test waits for something that must happen; only a fault takes it.
inline constexpr auto kDeliveryLimit = std::chrono::seconds(10);

inline ino_t inode_of(int fd) {
    struct stat st {};
    return fd >= 0 && ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

// The board's end of a client connection the test made. Loopback delivery
// is not immediate under load, so reads on the client first wait until all
// the board wrote has arrived.
struct Link {
    int client;
    int server;  // -1: the board closed it
    ino_t server_ino;
};

inline std::vector<Link>& links() {
    static std::vector<Link> l;
    return l;
}

inline void link_client(int client, int server) {
    std::erase_if(links(), [client](const Link& l) { return l.client == client; });  // a closed one's number
    links().push_back({client, server, inode_of(server)});
}

inline const Link* link_of(int client) {
    for (const Link& l : links())
        if (l.client == client) return &l;
    return nullptr;
}

// Until to has received everything from has written; false when from is
// closed (or the limit passes).
inline bool wait_delivered(int from, ino_t from_ino, int to) {
    const auto deadline = std::chrono::steady_clock::now() + kDeliveryLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (from < 0 || inode_of(from) != from_ino) return false;
        const int64_t written = tcp_bytes_written(from);
        const int64_t got = tcp_bytes_received(to);
        if (written < 0 || got < 0) return false;
        if (got >= written) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Until fd is readable (or the limit passes).
inline bool wait_readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kDeliveryLimit).count())) > 0;
}

// Everything up to the end of the stream (the peer closed).
inline std::string read_to_end(int fd) {
    std::string out;
    char buf[8192];
    const auto deadline = std::chrono::steady_clock::now() + kDeliveryLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) continue;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// Everything readable on fd within wait_ms (the fd is non-blocking). On a
// client connection of the test, first all the board has written.
inline std::string drain(int fd, int wait_ms = 20) {
    if (const Link* l = link_of(fd); l && !wait_delivered(l->server, l->server_ino, fd)) return read_to_end(fd);
    std::string out;
    char buf[8192];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, wait_ms) <= 0) break;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
        wait_ms = 5;
    }
    return out;
}

// At least n bytes (or what came within the limit), then what follows at once.
inline std::string drain_at_least(int fd, size_t n) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + kDeliveryLimit;
    while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
        std::string more = drain(fd, 10);
        out += more;
    }
    return out + drain(fd, 5);
}

// True when the peer of fd closes the connection within the limit.
inline bool closed_by_peer(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + kDeliveryLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) continue;
        char b;
        const ssize_t n = ::recv(fd, &b, 1, 0);
        if (n == 0) return true;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return errno == ECONNRESET;
    }
    return false;
}

inline void set_nonblock(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// A connected loopback TCP pair: client (the operator's end) and server (the
// board's accepted socket).
struct TcpPair {
    int client = -1;
    int server = -1;
};

inline TcpPair tcp_pair() {
    int l = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(l, 1), 0);
    ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    TcpPair p;
    p.client = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(::connect(p.client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    p.server = ::accept(l, nullptr, nullptr);
    ::close(l);
    // Small sends leave at once, so a short drain sees all of them.
    int one = 1;
    ::setsockopt(p.server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(p.client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    set_nonblock(p.client);
    return p;
}

inline size_t pending(int fd) {
    int n = 0;
    ::ioctl(fd, FIONREAD, &n);
    return static_cast<size_t>(n);
}

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings::reset_defaults();
        ASSERT_TRUE(settings::set("console.device", ""));
        ASSERT_TRUE(settings::set("remote_password_1", kRemotePw1));
        ASSERT_TRUE(settings::set("remote_password_2", kRemotePw2));
        ASSERT_TRUE(settings::set("monitor_password", kMonitorPw));
        serial_console_open();
        term_port_init();
        trace_mask_reset();
        sys_tick = 1000;
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        serial_in_ = p[0];
        set_nonblock(serial_in_);
        serial_out_ = ::fdopen(p[1], "w");
        serial_set_output(serial_out_);
    }

    void TearDown() override {
        for (uint32_t port = 1; port <= TERM_PORT_MAX; ++port) term_disconnect(port);
        for (int fd : clients_) ::close(fd);
        links().clear();
        serial_set_output(nullptr);
        std::fclose(serial_out_);
        ::close(serial_in_);
        // The serial console lets go of the pty before the pty is freed: the
        // path must not be opened again once another process may own it.
        settings::set("console.device", "");
        serial_console_open();
        if (pty_master_ >= 0) ::close(pty_master_);
        if (pty_slave_ >= 0) ::close(pty_slave_);
        settings::reset_defaults();
    }

    // Places a new connection into the next free TCP port; returns the port.
    uint32_t connect_port(int* client) {
        TcpPair p = tcp_pair();
        link_client(p.client, p.server);
        uint32_t port = term_place_connection(p.server);
        EXPECT_NE(port, 0u);
        clients_.push_back(p.client);
        *client = p.client;
        drain(p.client);  // the greeting
        return port;
    }

    // Uses a pty as the serial console (port 0).
    void open_serial_pty() {
        char name[64];
        ASSERT_EQ(::openpty(&pty_master_, &pty_slave_, name, nullptr, nullptr), 0);
        ASSERT_TRUE(settings::set("console.device", name));
        ASSERT_EQ(serial_console_open(), 0);
        set_nonblock(pty_master_);
    }

    // Sends keys on a TCP client and runs reader passes until the board has
    // taken them all.
    void type_tcp(int client, uint32_t port, const std::string& keys) {
        ASSERT_EQ(::send(client, keys.data(), keys.size(), 0), static_cast<ssize_t>(keys.size()));
        sent_to_board(client, port);
        settle(port);
    }

    // Until what the client sent has reached the board's socket of port.
    static void sent_to_board(int client, uint32_t port) {
        const int server = term_ports[port].fd;
        if (server > 0) {
            EXPECT_TRUE(wait_delivered(client, inode_of(client), server)) << "port " << port;
        }
    }

    void settle(uint32_t port) {
        terminal_read_pass(20);
        for (int i = 0; i < 500; ++i) {
            int fd = term_ports[port].fd;
            if (fd <= 0 || pending(fd) == 0) return;
            terminal_read_pass(20);
        }
    }

    // Keys typed on the serial console, one reader pass per key.
    void type_serial(const std::string& keys) {
        for (char c : keys) {
            ASSERT_EQ(::write(pty_master_, &c, 1), 1);
            ASSERT_TRUE(wait_readable(pty_slave_));
            terminal_read_pass(200);
        }
    }

    std::string serial_text() {
        std::fflush(serial_out_);
        return drain(serial_in_, 5);
    }

    int pty_master_ = -1;
    int pty_slave_ = -1;
    int serial_in_ = -1;
    std::FILE* serial_out_ = nullptr;
    std::vector<int> clients_;
};

}  // namespace ct
