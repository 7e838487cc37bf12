// The maintenance ping: one ICMP echo as a hand-built frame on the link,
// the target's MAC learnt by ARP, the reply watched on the same socket.
#include <algorithm>
#include <iterator>
#include <mutex>
#include <new>
#include <system_error>
#include <vector>

#include "netutil/net_fd.h"
#include "netutil/netutil.h"

// Sends one ICMP echo and waits for its answer, returning 0 or a negative number that names the
// stage that failed. net_ping resolves the target's MAC address first, then builds, sends and
// waits on one raw handle. A single lock is held throughout, so pings run one at a time and the
// sequence number needs no lock of its own.
uint16_t net_ping_seq = 0;

namespace {

std::unique_ptr<std::recursive_mutex> g_ping_lock;

constexpr uint32_t kArpWaitMs = 100;

}  // namespace

int net_ping_lock_init() { return netutil_detail::create_once(g_ping_lock); }

net_raw_handle_ptr net_icmp_open(const char* name) { return net_raw_open(name, NET_ETH_P_IP); }

void net_icmp_close(net_raw_handle_ptr& h) { h.reset(); }

int net_ping(int ifno, const sockaddr_in* target, uint32_t wait_ms, int no_proxy) {
    if (net_ping_lock_init() != 0) return -1;
    std::lock_guard<std::recursive_mutex> g(*g_ping_lock);
    if (ifno != NET_IF_ETH0 && ifno != NET_IF_WAN0) return -2;

    net_raw_handle_ptr h = net_icmp_open(net_if_name(ifno));
    // One buffer serves both the outgoing frame and the received ones, so it must also hold the
    // 256 octets that the wait reads per frame.
    std::vector<uint8_t> buf;
    try {
        buf.resize(NET_PING_BUF_LEN);
    } catch (const std::bad_alloc&) {
        return -3;
    }
    if (!h) return -3;

    uint8_t mac[6];
    const uint32_t flags = no_proxy ? NET_ARP_RESOLVE | NET_ARP_NO_PROXY : NET_ARP_RESOLVE;
    if (net_arp_resolve(ifno, target, mac, flags, kArpWaitMs) != 0) return -4;
    if (wait_ms == 0) wait_ms = 1;

    // A record of its own, because building the IP header counts up its ip_id; the shared
    // interface records stay untouched.
    net_if_rec rec;
    rec.ifindex = h->ifindex;
    rec.ip = h->ip;
    std::copy(std::begin(h->mac), std::end(h->mac), rec.mac);
    // Each ping gets a new number, so a late answer to an earlier one is not taken for this one.
    // It wraps from 65535 to 0.
    const uint16_t seq = ++net_ping_seq;
    rec.ip_id = seq;

    const uint32_t to = target->sin_addr.s_addr;
    if (net_icmp_send_echo(*h, rec, to, mac, seq, buf.data(), buf.size()) <= 0) return -5;
    return net_icmp_wait_reply(*h, to, mac, seq, buf.data(), wait_ms) == 0 ? 0 : -6;
}
