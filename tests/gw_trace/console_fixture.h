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
#include <unistd.h>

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

// Everything readable on fd within wait_ms (the fd is non-blocking).
inline std::string drain(int fd, int wait_ms = 20) {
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
        serial_set_output(nullptr);
        std::fclose(serial_out_);
        ::close(serial_in_);
        if (pty_master_ >= 0) ::close(pty_master_);
        if (pty_slave_ >= 0) ::close(pty_slave_);
        serial_console_open();  // closes the pty's serial_fd (device is "")
        settings::reset_defaults();
    }

    // Places a new connection into the next free TCP port; returns the port.
    uint32_t connect_port(int* client) {
        TcpPair p = tcp_pair();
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
        settle(port);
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
