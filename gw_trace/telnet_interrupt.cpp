// Ctrl-C as a telnet client in line mode sends it: IAC IP (interrupt
// process), then IAC DO TIMING-MARK, after which the client shows nothing
// the board sends until the mark is answered.
#include <sys/socket.h>

#include <array>

#include "gw_trace/term_internal.h"

namespace {

constexpr uint8_t kTelnetIac = 0xFF;
constexpr uint8_t kTelnetIp = 0xF4;
constexpr uint8_t kTelnetDo = 0xFD;
constexpr uint8_t kTelnetWill = 0xFB;
constexpr uint8_t kTelnetTimingMark = 6;
constexpr std::array<uint8_t, 3> kWillTimingMark = {kTelnetIac, kTelnetWill, kTelnetTimingMark};

}  // namespace

int32_t term_take_telnet_interrupt(uint32_t port) {
    if (port == 0 || port > TERM_PORT_MAX || !term_ports[port].connected) return 0;
    const auto sock = term_socket(port);
    if (!sock || sock->fd <= 0) return 0;
    std::array<uint8_t, 5> b{};
    const ssize_t n = ::recv(sock->fd, b.data(), b.size(), MSG_PEEK | MSG_DONTWAIT);
    if (n < 2 || b[0] != kTelnetIac || b[1] != kTelnetIp) return 0;
    const bool mark = n == 5 && b[2] == kTelnetIac && b[3] == kTelnetDo && b[4] == kTelnetTimingMark;
    const size_t take = mark ? 5 : 2;
    if (::recv(sock->fd, b.data(), take, MSG_DONTWAIT) != static_cast<ssize_t>(take)) return 0;
    // Answered whether or not the mark has come yet: the client sends both at
    // once and drops output from then on.
    term_write(port, kWillTimingMark.data(), kWillTimingMark.size());
    return 1;
}
