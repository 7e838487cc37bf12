// TCP maintenance listener: places each accepted connection into the first
// free console port 1 to 5; a sixth connection drops them all.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "gw_trace/console.h"
#include "platform/settings.h"
#include "runtime/task_registry.h"

namespace {

// Opens an IPv4 listening socket and then loops, accepting at most one connection per pass and
// handing its descriptor to the console port table. The task first waits for the consoles, then
// opens the listener, clears the client slots and enables the TCP ports before the first pass.
// Failures to open are printed, and the loop goes on idling without a listener.
constexpr const char* kOverflow = "Sorry! Port overflow error. Try again!\r\n";

// The call name must be a string literal, since it is joined to its neighbours at compile time.
// The number printed is the result passed in, not errno.
#define TCP_ERROR(call, result) \
    std::printf("[ERROR] system call " call "() failed! (%d) - %s %d", (result), __FILE_NAME__, __LINE__)

}  // namespace

int32_t tcp_listen_open(uint32_t port, uint8_t nonblock) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        TCP_ERROR("socket", fd);
        return -1;
    }
    int on = 1;
    int r = ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // A refused socket option is only reported; the listener is still usable without it. Failures
    // of bind and listen below close the socket and give -1.
    if (r < 0) TCP_ERROR("setsockopt", r);
    r = ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    if (r < 0) TCP_ERROR("setsockopt", r);

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    // Every address of the board, unless the settings name one.
    const std::string& only = settings::str("console.listen_addr");
    // inet_pton overwrites the wildcard address set above; an empty setting leaves it in place.
    if (!only.empty() && ::inet_pton(AF_INET, only.c_str(), &addr.sin_addr) != 1) {
        std::printf("[ERROR] console.listen_addr '%s' is not an IPv4 address", only.c_str());
        ::close(fd);
        return -1;
    }
    r = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    if (r < 0) {
        TCP_ERROR("bind", r);
        ::close(fd);
        return -1;
    }
    r = ::listen(fd, 1);
    if (r < 0) {
        TCP_ERROR("listen", r);
        ::close(fd);
        return -1;
    }
    if (nonblock) {
        r = ::fcntl(fd, F_SETFL, O_NONBLOCK);
        if (r < 0) TCP_ERROR("fcntl", r);
    }
    // The error texts end without a newline, so a line-buffered stdout would hold them back.
    std::fflush(stdout);
    return fd;
}

void net_tcp_pass(int timeout_ms) {
    const int lfd = tcp_listen_fd;
    // Sleeps for the timeout, because net_tcp_task calls this in an endless loop that would
    // otherwise spin.
    if (lfd < 0) {
        ::poll(nullptr, 0, timeout_ms);
        return;
    }
    pollfd p{lfd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0 || !(p.revents & POLLIN)) return;
    int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    if (fd == 0) {  // 0 marks a free slot; never place it
        ::close(fd);
        return;
    }
    // On 0 the port table has taken the descriptor. Otherwise it still belongs to this function,
    // which closes it after a notice sent without waiting.
    if (term_place_connection(fd) != 0) return;
    trace_print("%s", kOverflow);
    (void)::send(fd, kOverflow, std::strlen(kOverflow), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::close(fd);
    // Starts at 1, so the serial console on port 0 stays connected.
    for (uint32_t port = 1; port <= TERM_PORT_MAX; ++port) term_disconnect(port);
}

void* net_tcp_task(void*) {
    wait_console_ready();
    std::printf("net_tcp_task\n");
    set_task_pid_name("net_tcp_task");
    tcp_listen_fd = tcp_listen_open(settings::u32("console.tcp_port"), 0);
    for (auto& slot : tcp_client_fd) slot = 0;
    for (uint32_t port = 1; port <= TERM_PORT_MAX; ++port) term_ports[port].enabled = 1;
    for (;;) net_tcp_pass(1000);
    return nullptr;
}
