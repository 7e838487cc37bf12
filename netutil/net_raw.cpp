// Raw frames: packet-socket handles, hand-built Ethernet/IPv4/UDP headers,
// ARP resolution and UDP datagrams sent as raw frames.
#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>

#include "platform/byte_order.h"
#include "netutil/net_fd.h"
#include "netutil/netutil.h"

using netutil_detail::unique_fd;

namespace {

// Builds, sends and receives Ethernet frames through packet sockets, without the kernel's IP
// layer. Frames are built from the inside out: net_pkt_init places the data behind free room, and
// the UDP or ICMP, IP and Ethernet builders each put their header in front. ARP and ping replies
// are read by one wait loop that takes a match test. ARP and UDP sending each keep a context that
// is made on first use and guarded by its own lock.
constexpr const char* kIpInUse = "\n\r**** somebody use my ip address! ****\n\r";
constexpr size_t kRecvMax = 256;  // octets read of each received frame
constexpr uint8_t kBroadcastMac[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// 14 octets of Ethernet header and 28 of ARP body; a shorter frame cannot hold all the fields
// read.
constexpr size_t kArpBodyEnd = 42;  // Ethernet header + ARP body for IPv4

uint32_t get_raw32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void put_raw32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Without a mac the address octets stay zero, though the length still says 6; a caller that binds
// has to clear it.
sockaddr_ll link_addr(int ifindex, uint16_t ethertype, const uint8_t* mac) {
    sockaddr_ll a{};
    a.sll_family = AF_PACKET;
    a.sll_protocol = htons(ethertype);
    a.sll_ifindex = ifindex;
    a.sll_halen = 6;
    if (mac) std::memcpy(a.sll_addr, mac, 6);
    return a;
}

// Adds 16-bit words, high octet first, and can be chained over several pieces. An odd last octet
// counts as the high half of a word, so only the last piece may have an odd length.
uint32_t cksum_add(uint32_t sum, const uint8_t* p, size_t len) {
    for (; len > 1; p += 2, len -= 2) sum += static_cast<uint32_t>(p[0] << 8 | p[1]);
    if (len) sum += static_cast<uint32_t>(p[0] << 8);
    return sum;
}

// Folding once may leave a new carry, hence the loop: 0x2FFFE becomes 0x10000, then 1, and the
// result is 0xFFFE.
uint16_t cksum_fold(uint32_t sum) {
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum & 0xFFFF);
}

// Room in front of what is built for a header of len octets.
uint8_t* prepend(net_pkt& pkt, int len) {
    // Fails without changing pkt when the room in front is used up or pkt was never set up. On
    // success total grows by len, so a builder that needs the inner length must read it
    // beforehand.
    if (!pkt.start || !pkt.base || pkt.start - pkt.base < len) return nullptr;
    pkt.start -= len;
    pkt.total += len;
    return pkt.start;
}

}  // namespace

// ---------------------------------------------------------------- field access

// ---------------------------------------------------------------- checksums and time

uint16_t net_ip_cksum(const uint8_t* data, int nwords) {
    // Counts in 16-bit words, not octets. Zero or a negative count sums nothing and gives 0xFFFF.
    return cksum_fold(cksum_add(0, data, nwords > 0 ? static_cast<size_t>(nwords) * 2 : 0));
}

uint16_t net_pkt_cksum(const uint8_t* data, size_t len) { return cksum_fold(cksum_add(0, data, len)); }

// pkt must start at the UDP header with its checksum field zero and no IP header in front yet. The
// pseudo header has an even length, so its sum runs straight on into the datagram.
uint16_t net_udp_cksum(const net_pkt& pkt, uint32_t src, uint32_t dst, uint8_t proto) {
    uint8_t pseudo[12];
    put_raw32(pseudo, src);
    put_raw32(pseudo + 4, dst);
    pseudo[8] = 0;
    pseudo[9] = proto;
    put_be16(pseudo + 10, static_cast<uint16_t>(pkt.total));
    return cksum_fold(cksum_add(cksum_add(0, pseudo, sizeof pseudo), pkt.start, static_cast<size_t>(pkt.total)));
}

unsigned net_elapsed_ms(const timeval& start, const timeval& now) {
    long sec = now.tv_sec - start.tv_sec;
    long usec = now.tv_usec - start.tv_usec;
    // Borrows a second when the microseconds run backwards: from 1.900000 to 2.100000 is 1 s and
    // -800000 us, which becomes 0 s and 200000 us, or 200 ms.
    if (usec < 0) {
        --sec;
        usec += 1000000;
    }
    return static_cast<unsigned>(sec * 1000 + usec / 1000);
}

timeval net_now() {
    timespec ts{};
    // The monotonic clock does not jump when the system time is set, so a wait in progress keeps
    // its length.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return timeval{ts.tv_sec, static_cast<suseconds_t>(ts.tv_nsec / 1000)};
}

// ---------------------------------------------------------------- frame building

int net_pkt_init(net_pkt& pkt, uint8_t* buf, size_t cap, const void* data, size_t len) {
    pkt = net_pkt{};
    // The capacity is checked first, because the unsigned subtraction after it would wrap for a
    // small buffer. On failure pkt stays empty, and the header builders then refuse it.
    if (!buf || cap < static_cast<size_t>(NET_HDR_ROOM) || len > cap - NET_HDR_ROOM) return -1;
    pkt.base = buf;
    pkt.start = buf + NET_HDR_ROOM;
    if (len) std::memcpy(pkt.start, data, len);
    pkt.total = static_cast<int>(len);
    return 0;
}

int net_build_eth_hdr(const net_if_rec& rec, net_pkt& pkt, const uint8_t dst_mac[6], uint16_t ethertype) {
    uint8_t* h = prepend(pkt, pkt.eth_len);
    if (!h) return -1;
    std::memcpy(h, dst_mac, 6);
    std::memcpy(h + 6, rec.mac, 6);
    put_be16(h + 12, ethertype);
    return 0;
}

int net_build_ip_hdr(net_if_rec& rec, net_pkt& pkt, uint8_t tos, uint8_t ttl, uint8_t proto, uint32_t src,
                     uint32_t dst) {
    // Read before prepend, which adds the header to total.
    const int inner = pkt.total;
    uint8_t* h = prepend(pkt, pkt.ip_len);
    if (!h) return -1;
    // Version 4 and a header of five 32-bit words, so no options.
    h[0] = 0x45;
    h[1] = tos;
    put_be16(h + 2, static_cast<uint16_t>(NET_IP_HDR_LEN + inner));
    // Changes the caller's record: each datagram takes the next identification, so a shared record
    // must be held under its lock.
    put_be16(h + 4, rec.ip_id++);
    put_be16(h + 6, 0);
    h[8] = ttl;
    h[9] = proto;
    // The checksum field has to be zero while the header is summed; the real value is written once
    // all other fields are in place.
    put_be16(h + 10, 0);
    put_raw32(h + 12, src);
    put_raw32(h + 16, dst);
    put_be16(h + 10, net_ip_cksum(h, NET_IP_HDR_LEN / 2));
    return 0;
}

int net_build_udp_hdr(net_pkt& pkt, uint16_t sport, uint16_t dport, uint32_t src, uint32_t dst, bool no_check) {
    const int payload = pkt.total;
    uint8_t* h = prepend(pkt, pkt.l4_len);
    if (!h) return -1;
    put_be16(h, sport);
    put_be16(h + 2, dport);
    // The UDP length counts header and data, so 100 octets of data give 108.
    put_be16(h + 4, static_cast<uint16_t>(NET_L4_HDR_LEN + payload));
    put_be16(h + 6, 0);
    if (!no_check) {
        uint16_t c = net_udp_cksum(pkt, src, dst, IPPROTO_UDP);
        put_be16(h + 6, c == 0 ? 0xFFFF : c);  // 0 on the wire means "no checksum"
    }
    return 0;
}

// The checksum covers the ICMP header and the data behind it, without a pseudo header, so the data
// must already be in pkt.
int net_icmp_build_hdr(net_pkt& pkt, uint8_t type, uint8_t code, uint16_t id, uint16_t seq) {
    uint8_t* h = prepend(pkt, pkt.l4_len);
    if (!h) return -1;
    h[0] = type;
    h[1] = code;
    put_be16(h + 2, 0);
    put_be16(h + 4, id);
    put_be16(h + 6, seq);
    put_be16(h + 2, net_pkt_cksum(h, static_cast<size_t>(pkt.total)));
    return 0;
}

// ---------------------------------------------------------------- handles

net_raw_handle::~net_raw_handle() {
    if (fd >= 0) ::close(fd);
}

// Returns null on failure, and s then closes the socket on every way out. The caller owns the
// handle, whose destructor closes the descriptor.
net_raw_handle_ptr net_raw_open(const char* name, uint16_t ethertype) {
    if (!name) return nullptr;
    // Protocol 0 takes no frames until the bind names the ethertype and interface.
    unique_fd s(::socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!s) return nullptr;
    int idx = net_ioctl_ifindex(s.get(), name);
    if (idx < 0) return nullptr;
    net_raw_handle_ptr h;
    try {
        h = std::make_unique<net_raw_handle>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    h->ifindex = idx;
    // The results are not looked at, so an interface without an address still gives a handle.
    net_ioctl_get_hwaddr(s.get(), name, h->mac, nullptr);
    net_ioctl_get_addr(s.get(), name, SIOCGIFADDR, &h->ip);
    sockaddr_ll a = link_addr(idx, ethertype, nullptr);
    a.sll_halen = 0;
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) return nullptr;
    // From here the handle owns the descriptor; without release it would be closed when s goes out
    // of scope.
    h->fd = s.release();
    return h;
}

namespace {

// Reads the waiting frames of h (at most kRecvMax octets each, frames we sent
// ourselves skipped) until match(frame, length) holds or wait_ms ran out.
template <typename Match>
int wait_frame(const net_raw_handle& h, uint8_t* buf, uint32_t wait_ms, Match match) {
    // The wait is measured from here, so unrelated frames do not extend the limit each time they
    // arrive.
    const timeval t0 = net_now();
    for (;;) {
        for (;;) {
            sockaddr_ll from{};
            socklen_t flen = sizeof from;
            // The socket does not block: an error other than an interrupted call, normally an
            // empty queue, ends this inner loop. buf must hold kRecvMax octets; longer frames are
            // cut to that.
            ssize_t n = ::recvfrom(h.fd, buf, kRecvMax, 0, reinterpret_cast<sockaddr*>(&from), &flen);
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            // Our own sent frames would otherwise reach the match test.
            if (from.sll_pkttype == PACKET_OUTGOING) continue;
            if (match(buf, static_cast<size_t>(n))) return 0;
        }
        // The time is checked once the queue has been drained, so a reply already waiting is still
        // found at the limit. Past this test wait_ms - el is at least 1, so poll gets neither zero
        // nor a negative timeout.
        unsigned el = net_elapsed_ms(t0, net_now());
        if (el >= wait_ms) return -1;
        // Wakes as soon as a frame is waiting; no fixed sleep.
        pollfd p{h.fd, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(wait_ms - el));
    }
}

}  // namespace

// ---------------------------------------------------------------- ARP

namespace {

// The lock covers the shared frame buffer and both handles. The handles are opened on first use
// and then stay open.
struct net_arp_ctx {
    std::recursive_mutex lock;
    std::array<uint8_t, 4096> buf{};
    net_raw_handle_ptr eth0;
    net_raw_handle_ptr wan0;
};

std::unique_ptr<net_arp_ctx> g_arp_ctx;

}  // namespace

int net_arp_ctx_init() { return netutil_detail::create_once(g_arp_ctx); }

net_raw_handle_ptr net_arp_open(const char* name) { return net_raw_open(name, NET_ETH_P_ARP); }

// Fills buf, which needs room for NET_ARP_FRAME_LEN octets, and returns the result of sendto. The
// clearing leaves zeros as padding behind the body, which ends at octet 42.
int net_arp_send_req(const net_raw_handle& h, uint32_t addr, uint8_t* buf) {
    uint8_t* f = buf;
    std::memset(f, 0, NET_ARP_FRAME_LEN);
    std::memcpy(f, kBroadcastMac, 6);
    std::memcpy(f + 6, h.mac, 6);
    put_be16(f + 12, NET_ETH_P_ARP);
    // Hardware type 1 is Ethernet, with address lengths 6 and 4 below; operation 1 at octet 20 is
    // a request.
    put_be16(f + 14, 1);
    put_be16(f + 16, NET_ETH_P_IP);
    f[18] = 6;
    f[19] = 4;
    put_be16(f + 20, 1);
    std::memcpy(f + 22, h.mac, 6);
    put_raw32(f + 28, h.ip);
    std::memcpy(f + 32, kBroadcastMac, 6);
    put_raw32(f + 38, addr);
    sockaddr_ll to = link_addr(h.ifindex, NET_ETH_P_ARP, kBroadcastMac);
    return static_cast<int>(::sendto(h.fd, f, NET_ARP_FRAME_LEN, 0, reinterpret_cast<sockaddr*>(&to), sizeof to));
}

int net_arp_wait_reply(const net_raw_handle& h, uint32_t addr, uint8_t mac[6], uint32_t flags, uint32_t wait_ms,
                       uint8_t* buf) {
    return wait_frame(h, buf, wait_ms, [&](const uint8_t* f, size_t n) {
        if (n < kArpBodyEnd || be16(f + 12) != NET_ETH_P_ARP) return false;
        // Accepts operation 2, a reply, and only for Ethernet and IPv4 address lengths, as the
        // fixed offsets below depend on them.
        if (be16(f + 20) != 2 || be16(f + 14) != 1 || f[18] != 6 || f[19] != 4) return false;
        const uint32_t sender = get_raw32(f + 28);
        // Another station answers with our own address. This is reported on the console and the
        // wait goes on. An interface without an address is left out of the check.
        if (h.ip != 0 && sender == h.ip && std::memcmp(f + 22, h.mac, 6) != 0) {
            std::fputs(kIpInUse, stdout);
            return false;
        }
        if (sender != addr || get_raw32(f + 38) != h.ip) return false;
        // With NET_ARP_NO_PROXY the MAC address in the ARP body must also be the frame's source,
        // so an answer naming another station's address is passed over.
        if ((flags & NET_ARP_NO_PROXY) && std::memcmp(f + 22, f + 6, 6) != 0) return false;
        std::memcpy(mac, f + 22, 6);
        return true;
    });
}

// Returns 0 or a negative number for the stage that failed, -7 being no reply in time. The context
// lock is held during the wait, so a second caller waits for the first, even on another interface.
int net_arp_resolve(int ifno, const sockaddr_in* addr, uint8_t mac[6], uint32_t flags, uint32_t wait_ms) {
    constexpr uint32_t kAll = NET_ARP_SEND | NET_ARP_RESOLVE | NET_ARP_NO_PROXY;
    constexpr uint32_t kWaits = NET_ARP_RESOLVE | NET_ARP_NO_PROXY;
    // NET_ARP_NO_PROXY alone also counts as a request to wait, and then mac must not be null.
    if (!(flags & kAll)) return -1;
    if (((flags & kWaits) && !mac) || !addr) return -2;
    if (net_arp_ctx_init() != 0) return -3;
    if (wait_ms == 0) wait_ms = 1;

    net_arp_ctx& ctx = *g_arp_ctx;
    std::lock_guard<std::recursive_mutex> g(ctx.lock);
    net_raw_handle_ptr* slot = ifno == NET_IF_ETH0 ? &ctx.eth0 : ifno == NET_IF_WAN0 ? &ctx.wan0 : nullptr;
    if (!slot) return -4;
    // A failed open leaves the slot empty, so the next call tries again.
    if (!*slot) *slot = net_arp_open(net_if_name(ifno));
    if (!*slot) return -5;
    const net_raw_handle& h = **slot;

    const uint32_t target = addr->sin_addr.s_addr;
    // Nobody else should answer for our own address, so it is filled in from the handle without
    // sending.
    if ((flags & kWaits) && target == h.ip) {
        std::memcpy(mac, h.mac, 6);
        return 0;
    }
    if (net_arp_send_req(h, target, ctx.buf.data()) < 1) return -6;
    if (!(flags & kWaits)) return 0;
    return net_arp_wait_reply(h, target, mac, flags & kAll, wait_ms, ctx.buf.data()) == 0 ? 0 : -7;
}

// ---------------------------------------------------------------- UDP as raw frames

namespace {

// recs is indexed by interface number, and an empty entry means the interface has not been found
// so far. The lock also guards each record's ip_id, which changes with every datagram built from
// it.
struct net_raw_ctx {
    std::recursive_mutex lock;
    unique_fd raw;
    std::array<std::optional<net_if_rec>, 3> recs;
};

std::unique_ptr<net_raw_ctx> g_raw_ctx;

constexpr uint8_t kDefaultTos = 0;
constexpr uint8_t kDefaultTtl = 128;

}  // namespace

// May be called before each use: it opens the socket once and fills only the entries still empty.
// An interface that appears later is picked up by a later call, while a finished record is not
// read again.
int net_raw_ctx_init() {
    if (int r = netutil_detail::create_once(g_raw_ctx); r != 0) return r;
    net_raw_ctx& ctx = *g_raw_ctx;
    std::lock_guard<std::recursive_mutex> g(ctx.lock);
    // Protocol 0: the socket only sends, so no received frame queues on it.
    if (!ctx.raw) ctx.raw = unique_fd(::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0));
    if (!ctx.raw) return -88;
    for (int i = 0; i < static_cast<int>(ctx.recs.size()); ++i) {
        if (ctx.recs[i]) continue;
        const char* name = net_if_name(i);
        int idx = net_ioctl_ifindex(ctx.raw.get(), name);
        if (idx < 0) continue;
        net_if_rec rec;
        rec.ifindex = idx;
        rec.ip_id = 1;
        net_ioctl_get_hwaddr(ctx.raw.get(), name, rec.mac, nullptr);
        net_ioctl_get_addr(ctx.raw.get(), name, SIOCGIFADDR, &rec.ip);
        // The entry's TOS and TTL are the defaults for net_send_udp_raw when the caller's socket
        // reports 0.
        rec.sockets.push_back(net_sock_ent{ctx.raw.get(), kDefaultTos, kDefaultTtl});
        ctx.recs[i] = std::move(rec);
    }
    return 0;
}

// sock lends its source port, TOS, TTL and checksum setting; the frame itself leaves through the
// context's packet socket. The options are read before the lock is taken.
long net_send_udp_raw(int sock, int ifno, const void* data, size_t len, int flags, const sockaddr* dst,
                      socklen_t dst_len, const uint8_t dst_mac[6]) {
    int type = 0, no_check = 0, tos = 0, ttl = 0;
    socklen_t ol = sizeof type;
    int r = ::getsockopt(sock, SOL_SOCKET, SO_TYPE, &type, &ol);
    if (r < 0) return r;
    if (type != SOCK_DGRAM) return -1;
    ol = sizeof no_check;
    if (::getsockopt(sock, SOL_SOCKET, SO_NO_CHECK, &no_check, &ol) < 0) return -2;
    ol = sizeof tos;
    if (::getsockopt(sock, IPPROTO_IP, IP_TOS, &tos, &ol) < 0) return -3;
    ol = sizeof ttl;
    if (::getsockopt(sock, IPPROTO_IP, IP_TTL, &ttl, &ol) < 0) return -4;
    sockaddr_in local{};
    socklen_t ll = sizeof local;
    if (::getsockname(sock, reinterpret_cast<sockaddr*>(&local), &ll) < 0) return -5;
    if (!dst || dst_len < static_cast<socklen_t>(sizeof(sockaddr_in)) || dst->sa_family != AF_INET) return -11;
    sockaddr_in to;
    // Copied rather than cast, so dst needs no particular alignment.
    std::memcpy(&to, dst, sizeof to);

    if (net_raw_ctx_init() != 0) return -6;
    net_raw_ctx& ctx = *g_raw_ctx;
    std::unique_lock<std::recursive_mutex> g(ctx.lock);
    if (ifno < 0 || ifno >= static_cast<int>(ctx.recs.size())) return -7;
    if (!ctx.recs[ifno]) return -8;
    net_if_rec& rec = *ctx.recs[ifno];

    // A datagram to the interface's own address goes through the ordinary socket instead of onto
    // the link. The lock is released first, as the send may block.
    if (to.sin_addr.s_addr == rec.ip) {
        g.unlock();
        return ::sendto(sock, data, len, flags, dst, dst_len);
    }
    if (len > NET_UDP_RAW_MAX) return -10;
    if (!dst_mac || (len && !data)) return -11;

    // A socket not bound to an address reports 0 as its source, so the interface's address is used
    // in the header and the checksum alike.
    const uint32_t src = local.sin_addr.s_addr != INADDR_ANY ? local.sin_addr.s_addr : rec.ip;
    const net_sock_ent& ent = rec.sockets.front();
    std::array<uint8_t, NET_HDR_ROOM + NET_UDP_RAW_MAX> frame;
    net_pkt pkt;
    // The order is fixed: the UDP checksum needs the datagram without an IP header, and each later
    // header goes in front of the one before. The first failure ends the chain.
    if (net_pkt_init(pkt, frame.data(), frame.size(), data, len) != 0 ||
        net_build_udp_hdr(pkt, ntohs(local.sin_port), ntohs(to.sin_port), src, to.sin_addr.s_addr, no_check != 0) ||
        net_build_ip_hdr(rec, pkt, static_cast<uint8_t>(tos ? tos : ent.tos), static_cast<uint8_t>(ttl ? ttl : ent.ttl),
                         IPPROTO_UDP, src, to.sin_addr.s_addr) ||
        net_build_eth_hdr(rec, pkt, dst_mac, NET_ETH_P_IP))
        return -9;
    // What the send needs is copied while the lock is held, and the frame is on this stack, so
    // other senders need not wait for sendto.
    const int raw_fd = ctx.raw.get();
    sockaddr_ll link = link_addr(rec.ifindex, NET_ETH_P_IP, dst_mac);
    g.unlock();

    ssize_t n = ::sendto(raw_fd, pkt.start, static_cast<size_t>(pkt.total), flags, reinterpret_cast<sockaddr*>(&link),
                         sizeof link);
    // Counts the whole frame, not just the data: 100 octets come back as 142 with headers of 8, 20
    // and 14. The own-address path above returns the data length.
    return n < 1 ? -9 : n;
}

int net_get_if_addr(int ifno, uint8_t* mac, uint32_t* ip) {
    if (ifno < NET_IF_ETH0 || ifno > NET_IF_ETH1) return -2;
    if (net_raw_ctx_init() != 0) return -1;
    net_raw_ctx& ctx = *g_raw_ctx;
    std::lock_guard<std::recursive_mutex> g(ctx.lock);
    if (!ctx.recs[ifno]) return -3;
    if (mac) std::memcpy(mac, ctx.recs[ifno]->mac, 6);
    // The record holds the address in network order, the caller gets it in host order. Either
    // output may be null if it is not wanted.
    if (ip) *ip = ntohl(ctx.recs[ifno]->ip);
    return 0;
}

// ---------------------------------------------------------------- ping frames

long net_icmp_send_echo(const net_raw_handle& h, net_if_rec& rec, uint32_t target, const uint8_t target_mac[6],
                        uint16_t seq, uint8_t* buf, size_t cap) {
    static constexpr char kData[] = "abcdefghijklmnopqrstuvwabcdefghi";
    constexpr size_t kDataLen = sizeof kData - 1;
    static_assert(kDataLen == 32);
    net_pkt pkt;
    // Type 8, code 0 is an echo request. The identification and sequence number are what
    // net_icmp_wait_reply looks for in the answer.
    if (net_pkt_init(pkt, buf, cap, kData, kDataLen) != 0 || net_icmp_build_hdr(pkt, 8, 0, NET_PING_ID, seq) ||
        net_build_ip_hdr(rec, pkt, 0, 128, IPPROTO_ICMP, rec.ip, target) ||
        net_build_eth_hdr(rec, pkt, target_mac, NET_ETH_P_IP))
        return -1;
    sockaddr_ll to = link_addr(h.ifindex, NET_ETH_P_IP, target_mac);
    return ::sendto(h.fd, pkt.start, static_cast<size_t>(pkt.total), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

int net_icmp_wait_reply(const net_raw_handle& h, uint32_t target, const uint8_t target_mac[6], uint16_t seq,
                        uint8_t* buf, uint32_t wait_ms) {
    return wait_frame(h, buf, wait_ms, [&](const uint8_t* f, size_t n) {
        constexpr size_t ip = NET_ETH_HDR_LEN;
        // The fixed header fields are read only after this length check. The frame must then be
        // addressed to us and come from both the MAC and the IP address that were pinged.
        if (n < ip + NET_IP_HDR_LEN) return false;
        if (std::memcmp(f, h.mac, 6) != 0 || std::memcmp(f + 6, target_mac, 6) != 0) return false;
        if (be16(f + 12) != NET_ETH_P_IP || f[ip + 9] != IPPROTO_ICMP || get_raw32(f + ip + 12) != target)
            return false;
        // The ICMP header must lie inside both the datagram and what was read.
        const size_t ihl = static_cast<size_t>(f[ip] & 0x0F) * 4;
        // The header length is the low four bits in 32-bit words, so options move the ICMP part:
        // 0x46 gives 24 octets, ICMP begins at 38, and at least 46 octets must have been read.
        if (ihl < NET_IP_HDR_LEN || ihl + NET_L4_HDR_LEN > be16(f + ip + 2) || ip + ihl + NET_L4_HDR_LEN > n)
            return false;
        const uint8_t* icmp = f + ip + ihl;
        // Type 0 is the echo reply. Identification and sequence number tie it to this request, so
        // an answer to another ping is passed over and the wait goes on.
        return icmp[0] == 0 && be16(icmp + 4) == NET_PING_ID && be16(icmp + 6) == seq;
    });
}
