// Byte counters of a TCP socket, so the console tests wait for delivery on
// loopback instead of guessing how long the kernel takes under load.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

namespace ct {

namespace {
bool info(int fd, tcp_info* ti) {
    socklen_t len = sizeof *ti;
    *ti = {};
    return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, ti, &len) == 0;
}
}  // namespace

// Everything written so far: sent once, or still waiting to be sent.
int64_t tcp_bytes_written(int fd) {
    tcp_info ti;
    return info(fd, &ti) ? static_cast<int64_t>(ti.tcpi_bytes_sent - ti.tcpi_bytes_retrans + ti.tcpi_notsent_bytes) : -1;
}

int64_t tcp_bytes_received(int fd) {
    tcp_info ti;
    return info(fd, &ti) ? static_cast<int64_t>(ti.tcpi_bytes_received) : -1;
}

}  // namespace ct
