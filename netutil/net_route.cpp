// Interfaces and routes: the kernel's routing table, route requests, interface
// configuration, the ARP cache, the IGMP version, the "eth0" driver's private
// requests and the boot-environment device.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "netutil/net_fd.h"
#include "netutil/netutil.h"
#include "platform/settings.h"

using netutil_detail::unique_fd;

namespace {

// Route readers share parse_routes, which hands parsed lines to a callback; deletions work on a
// copy of the table from route_snapshot. net_if_config combines the query helpers, set_flags,
// set_addr and the route requests, in the order MAC, address, mask, broadcast, up, routes.
// Requests go through short-lived sockets from request_socket or a socket the caller passes in.
// Addresses inside sockaddr structures are in network order, so host-order arguments are swapped
// on the way in. Requests with a buffer to the private driver meet in priv_buffer_req. The only
// state kept between calls is the boot-environment descriptor, under its mutex.
constexpr const char* kRouteFile = "/proc/net/route";
constexpr const char* kRouteOpenFail = "get_route(): Cannot open proc route file \r\n";
// Used as the format for the caller's print function: one int, one string, then twelve ints, so
// the argument list in net_route_list must change with it.
constexpr const char* kRouteLine = " [%d] %s addr=%d.%d.%d.%d mask=%d.%d.%d.%d gateway=%d.%d.%d.%d\n\r";
constexpr const char* kIgmpErr = "sysctl - igmp_version err=%d\n";
// The old global sysctl is gone; "all" forces the version on every interface.
constexpr const char* kIgmpEntry = "/proc/sys/net/ipv4/conf/all/force_igmp_version";
constexpr const char* kBootenvDev = "/dev/bootenv";
constexpr const char* kPrivIf = "eth0";

// net_route_parse copies this many octets into the caller's buffer, so raising it would overrun
// callers that supply 16.
constexpr int kDevNameLen = 16;  // the caller's rt_dev buffer
constexpr int kIfconfEntries = 10;

sockaddr_in* sin_of(sockaddr& sa) { return reinterpret_cast<sockaddr_in*>(&sa); }
const sockaddr_in* sin_of(const sockaddr& sa) { return reinterpret_cast<const sockaddr_in*>(&sa); }

void set_sin(sockaddr& sa, uint32_t addr_n) {
    sockaddr_in* s = sin_of(sa);
    s->sin_family = AF_INET;
    s->sin_addr.s_addr = addr_n;
}

void set_name(ifreq& r, const char* name) {
    // Clearing the whole request both terminates the name, which is cut to IFNAMSIZ - 1
    // characters, and leaves no stale octets in the union that the kernel reads.
    std::memset(&r, 0, sizeof r);
    std::strncpy(r.ifr_name, name, IFNAMSIZ - 1);
}

// One complete routing-table line.
struct route_line {
    char dev[kDevNameLen] = {};
    // rt.rt_dev stays null here. These records are copied into a vector, so a pointer to dev would
    // refer to the old copy; users set it on the stored element just before a delete.
    rtentry rt{};
};

// Reads the complete lines of a routing table; calls on(index, line) for each
// and stops when it returns false. Returns the number of lines seen.
template <typename F>
int parse_routes(FILE* f, F on) {
    char line[256];
    if (!std::fgets(line, sizeof line, f)) return 0;  // header
    int count = 0;
    while (std::fgets(line, sizeof line, f)) {
        // One octet more than the 20 characters that the %20s conversion may store.
        char dev[21] = {};
        unsigned long dst = 0, gw = 0, mask = 0, mtu = 0, window = 0;
        unsigned short flags = 0, irtt = 0;
        short metric = 0;
        // Two columns are skipped with %*d and %*u and do not count, so a complete line gives nine
        // conversions. A shorter or malformed line is passed over without using up an index.
        if (std::sscanf(line, "%20s %lX %lX %hX %*d %*u %hd %lX %lu %lu %hu", dev, &dst, &gw, &flags, &metric, &mask,
                        &mtu, &window, &irtt) != 9)
            continue;
        route_line r;
        // Interface names are shorter than the caller's buffer; cut longer text.
        std::memcpy(r.dev, dev, std::min<size_t>(std::strlen(dev), kDevNameLen - 1));
        set_sin(r.rt.rt_dst, static_cast<uint32_t>(dst));
        set_sin(r.rt.rt_gateway, static_cast<uint32_t>(gw));
        set_sin(r.rt.rt_genmask, static_cast<uint32_t>(mask));
        r.rt.rt_flags = flags;
        r.rt.rt_metric = metric;
        r.rt.rt_mtu = mtu;
        r.rt.rt_window = window;
        r.rt.rt_irtt = irtt;
        // The line on which the callback stops is not counted, so the result then equals that
        // line's index.
        if (!on(count, r)) return count;
        ++count;
    }
    return count;
}

// The whole table at once, so that deleting routes does not shift the rest.
std::vector<route_line> route_snapshot() {
    std::vector<route_line> v;
    FILE* f = std::fopen(kRouteFile, "r");
    if (!f) {
        std::fputs(kRouteOpenFail, stdout);
        return v;
    }
    parse_routes(f, [&](int, const route_line& r) {
        v.push_back(r);
        return true;
    });
    std::fclose(f);
    return v;
}

// Returns the address as stored, in network order; compare it only with values passed through
// htonl.
uint32_t rt_addr(const sockaddr& sa) { return sin_of(sa)->sin_addr.s_addr; }

int set_flags(int s, const char* name, short flags) {
    ifreq r;
    set_name(r, name);
    r.ifr_flags = flags;
    return ::ioctl(s, SIOCSIFFLAGS, &r);
}

int set_addr(int s, const char* name, unsigned long req, uint32_t addr_n) {
    ifreq r;
    set_name(r, name);
    set_sin(r.ifr_addr, addr_n);
    return ::ioctl(s, req, &r);
}

}  // namespace

namespace netutil_detail {

// Protocol 0 means the socket receives no frames; it serves only as a handle for ioctl calls.
// Opening a packet socket needs the raw-network capability, so an unprivileged process gets an
// empty handle.
unique_fd request_socket() { return unique_fd(::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, 0)); }

}  // namespace netutil_detail

const char* net_if_name(int ifno) {
    static constexpr std::array<const char*, 3> names = {"eth0", "wan0", "eth1"};
    return ifno >= 0 && ifno < static_cast<int>(names.size()) ? names[ifno] : nullptr;
}

// ---------------------------------------------------------------- routes

int net_route_parse(FILE* table, int n, rtentry* rt) {
    int found = -1;
    // A negative n matches no index, so the table is read to its end and the count is returned.
    int count = parse_routes(table, [&](int i, const route_line& r) {
        if (i != n) return true;
        if (rt) {
            // The structure assignment overwrites rt_dev with null, so the caller's buffer pointer
            // is saved first and put back afterwards.
            char* dev = rt->rt_dev;
            *rt = r.rt;
            rt->rt_dev = dev;
            if (dev) std::memcpy(dev, r.dev, kDevNameLen);
        }
        found = i;
        return false;
    });
    return found >= 0 ? found : count;
}

int get_route(int n, rtentry* rt) {
    FILE* f = std::fopen(kRouteFile, "r");
    if (!f) {
        std::fputs(kRouteOpenFail, stdout);
        return 0;
    }
    int r = net_route_parse(f, n, rt);
    std::fclose(f);
    return r;
}

// Arguments are in host order. A nonzero gw selects the default route, and dst and mask are then
// ignored.
int net_route_req(int sock, const char* dev, uint32_t dst, uint32_t gw, uint32_t mask) {
    rtentry rt{};
    // The request holds only a pointer to the name, so this buffer must outlive the ioctl. Without
    // a device rt_dev stays null and the kernel picks the interface.
    char name[kDevNameLen] = {};
    if (dev) {
        std::strncpy(name, dev, kDevNameLen - 1);
        rt.rt_dev = name;
    }
    if (gw == 0) {
        // The destination is the network the mask names, on any mask boundary.
        set_sin(rt.rt_dst, htonl(dst & mask));
        set_sin(rt.rt_genmask, htonl(mask));
        set_sin(rt.rt_gateway, 0);
        rt.rt_flags = RTF_UP;
    } else {
        set_sin(rt.rt_dst, 0);
        set_sin(rt.rt_genmask, 0);
        set_sin(rt.rt_gateway, htonl(gw));
        rt.rt_flags = RTF_UP | RTF_GATEWAY;
    }
    if (::ioctl(sock, SIOCADDRT, &rt) < 0) return errno;
    return 0;
}

// The entry's addresses are already in network order, as the table parser leaves them, and are
// copied unswapped. A null entry counts as nothing to delete.
int net_route_del_entry(int sock, const rtentry* entry) {
    if (!entry) return 0;
    // Only destination, gateway, mask and device select the route; the
    // table's metric is not the request's (it counts from 1 there).
    rtentry rt{};
    char name[kDevNameLen] = {};
    if (entry->rt_dev) {
        std::strncpy(name, entry->rt_dev, kDevNameLen - 1);
        rt.rt_dev = name;
    }
    set_sin(rt.rt_dst, rt_addr(entry->rt_dst));
    set_sin(rt.rt_gateway, rt_addr(entry->rt_gateway));
    set_sin(rt.rt_genmask, rt_addr(entry->rt_genmask));
    // The table can show further flags that describe a route's state; only these three are passed
    // on in the request.
    rt.rt_flags = static_cast<unsigned short>(entry->rt_flags & (RTF_UP | RTF_GATEWAY | RTF_HOST));
    // ESRCH means no such route exists, which is the wanted end state, so it counts as success.
    if (::ioctl(sock, SIOCDELRT, &rt) < 0) return errno == ESRCH ? 0 : errno;
    return 0;
}

int net_route_add(int ifno, uint32_t dst, uint32_t mask) {
    const char* name = net_if_name(ifno);
    if (!name) return -1;
    unique_fd s = netutil_detail::request_socket();
    if (!s) return -2;
    return net_route_req(s.get(), name, dst & mask, 0, mask);
}

// ifno is only checked for range. The device in the request comes from the matching table line, so
// the route may belong to another interface.
int net_route_del(int ifno, uint32_t dst, uint32_t mask) {
    if (!net_if_name(ifno)) return -1;
    unique_fd s = netutil_detail::request_socket();
    if (!s) return -2;
    const uint32_t want_dst = htonl(dst & mask);
    const uint32_t want_mask = htonl(mask);
    for (auto& r : route_snapshot()) {
        if (rt_addr(r.rt.rt_gateway) == 0 && rt_addr(r.rt.rt_dst) == want_dst && rt_addr(r.rt.rt_genmask) == want_mask) {
            // The pointer refers to the snapshot element itself, which lives until the loop ends.
            r.rt.rt_dev = r.dev;
            return net_route_del_entry(s.get(), &r.rt);
        }
    }
    return -1;
}

void net_route_list(net_print_fn print) {
    if (!print) return;
    int i = 0;
    for (const auto& r : route_snapshot()) {
        uint32_t d = rt_addr(r.rt.rt_dst), m = rt_addr(r.rt.rt_genmask), g = rt_addr(r.rt.rt_gateway);
        // Picks octet k in memory order. As the value is in network order, octets 0 to 3 are the
        // dotted address from left to right on any machine.
        auto o = [](uint32_t a, int k) { return static_cast<int>(reinterpret_cast<const uint8_t*>(&a)[k]); };
        print(kRouteLine, i++, r.dev, o(d, 0), o(d, 1), o(d, 2), o(d, 3), o(m, 0), o(m, 1), o(m, 2), o(m, 3), o(g, 0),
              o(g, 1), o(g, 2), o(g, 3));
    }
}

// ---------------------------------------------------------------- interfaces

int net_ioctl_ifindex(int sock, const char* name) {
    ifreq r;
    set_name(r, name);
    if (::ioctl(sock, SIOCGIFINDEX, &r) < 0) return -1;
    return r.ifr_ifindex;
}

int net_ioctl_get_addr(int sock, const char* name, unsigned long req, uint32_t* addr) {
    ifreq r;
    set_name(r, name);
    // The errno value is returned, not just a failure, because net_if_config treats EADDRNOTAVAIL
    // as an interface without an address.
    if (::ioctl(sock, req, &r) < 0) return -errno;
    // The three requests answer in different members of one union.
    *addr = sin_of(r.ifr_addr)->sin_addr.s_addr;
    return 0;
}

int net_ioctl_get_hwaddr(int sock, const char* name, uint8_t mac[6], int* type) {
    ifreq r;
    set_name(r, name);
    if (::ioctl(sock, SIOCGIFHWADDR, &r) < 0) return -errno;
    std::memcpy(mac, r.ifr_hwaddr.sa_data, 6);
    if (type) *type = r.ifr_hwaddr.sa_family;
    return 0;
}

int net_ioctl_get_flags(int sock, const char* name, short* flags) {
    ifreq r;
    set_name(r, name);
    if (::ioctl(sock, SIOCGIFFLAGS, &r) < 0) return -errno;
    *flags = r.ifr_flags;
    return 0;
}

// Reads only what the kernel has already cached and sends no ARP request. addr is in host order,
// and mac is left untouched on failure.
int net_arp_lookup(int ifno, uint32_t addr, uint8_t mac[6]) {
    if (ifno != NET_IF_ETH0 && ifno != NET_IF_WAN0) return -1;
    if (!mac) return -2;
    unique_fd s = netutil_detail::request_socket();
    if (!s) return -3;
    arpreq r{};
    set_sin(r.arp_pa, htonl(addr));
    std::strncpy(r.arp_dev, net_if_name(ifno), sizeof r.arp_dev - 1);
    if (::ioctl(s.get(), SIOCGARP, &r) < 0) return -4;
    // An entry still being resolved has no hardware address yet.
    if (!(r.arp_flags & ATF_COM)) return -4;
    std::memcpy(mac, r.arp_ha.sa_data, 6);
    return 0;
}

int net_set_igmp_version(int, int version) {
    int fd = ::open(kIgmpEntry, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        std::printf(kIgmpErr, errno);
        return -2;
    }
    char text[16];
    int n = std::snprintf(text, sizeof text, "%d\n", version);
    ssize_t w = ::write(fd, text, static_cast<size_t>(n));
    // Saved before close, which may overwrite errno.
    int err = errno;
    ::close(fd);
    if (w != n) {
        // A short write sets no errno, so EIO is reported for it.
        std::printf(kIgmpErr, w < 0 ? err : EIO);
        return -2;
    }
    return 0;
}

uint32_t net_bcast_addr(uint32_t addr, uint32_t mask) {
    uint32_t host = mask ? (mask & (~mask + 1)) - 1 : 0xFFFFFFFFu;
    return (addr & mask) | host;
}

int net_if_config(int ifno, uint32_t addr, uint32_t mask, uint32_t gw, const uint8_t* mac) {
    if (ifno != NET_IF_ETH0 && ifno != NET_IF_WAN0) return -1;
    const char* name = net_if_name(ifno);
    unique_fd sock = netutil_detail::request_socket();
    if (!sock) return -2;
    const int s = sock.get();

    std::array<ifreq, kIfconfEntries> list{};  // entries as wide as this build's ifreq
    ifconf ifc{};
    ifc.ifc_len = static_cast<int>(sizeof list);
    ifc.ifc_req = list.data();
    // The kernel lists only interfaces that have an IPv4 address and sets ifc_len to the octets it
    // filled in, which bounds the loop below.
    if (::ioctl(s, SIOCGIFCONF, &ifc) < 0) return -2;
    bool listed = false;
    for (size_t i = 0; i < static_cast<size_t>(ifc.ifc_len) / sizeof(ifreq); ++i)
        if (std::strncmp(list[i].ifr_name, name, IFNAMSIZ) == 0) listed = true;

    short flags = 0;
    if (addr == 0xFFFFFFFFu) {
        if (!listed) return 0;
        if (net_ioctl_get_flags(s, name, &flags) < 0) return -3;
        set_flags(s, name, static_cast<short>(flags | IFF_UP | IFF_BROADCAST));
        return 0;
    }

    // This comes before the test for address 0, so a given MAC is applied even when the interface
    // is then taken down.
    if (mac && listed) {
        uint8_t cur[6];
        int type = 0;
        if (net_ioctl_get_hwaddr(s, name, cur, &type) < 0) return -4;
        if (type == ARPHRD_ETHER && std::memcmp(cur, mac, 6) != 0) {
            bool up = net_ioctl_get_flags(s, name, &flags) == 0 && (flags & IFF_UP);
            // Many drivers refuse a new hardware address while the interface is running, so it
            // goes down for the change and then gets its earlier flags back.
            if (up) set_flags(s, name, static_cast<short>(flags & ~IFF_UP));
            ifreq r;
            set_name(r, name);
            r.ifr_hwaddr.sa_family = ARPHRD_ETHER;
            std::memcpy(r.ifr_hwaddr.sa_data, mac, 6);
            ::ioctl(s, SIOCSIFHWADDR, &r);
            if (up) set_flags(s, name, flags);
        }
    }

    if (addr == 0) {
        if (!listed) return -5;
        if (net_ioctl_get_flags(s, name, &flags) < 0) return -6;
        set_flags(s, name, static_cast<short>(flags & ~IFF_UP));
        return 0;
    }

    // An interface without an address yet is configured, not refused.
    uint32_t cur = 0;
    int r = net_ioctl_get_addr(s, name, SIOCGIFADDR, &cur);
    if (r < 0 && r != -EADDRNOTAVAIL) return -7;
    // Written only when different, because replacing an address makes the kernel remove the old
    // one together with the routes that depend on it.
    if (r < 0 || cur != htonl(addr)) set_addr(s, name, SIOCSIFADDR, htonl(addr));
    // The mask must follow the address: setting a new address gives it the default mask of its
    // address class, which would overwrite a mask set earlier.
    if (mask) {
        r = net_ioctl_get_addr(s, name, SIOCGIFNETMASK, &cur);
        if (r < 0 && r != -EADDRNOTAVAIL) return -8;
        if (r < 0 || cur != htonl(mask)) set_addr(s, name, SIOCSIFNETMASK, htonl(mask));
    }
    uint32_t eff_mask = mask;
    // With no mask given, the interface's present one is used. If that query fails too, the mask
    // stays 0 and the broadcast address becomes 255.255.255.255.
    if (!eff_mask && net_ioctl_get_addr(s, name, SIOCGIFNETMASK, &cur) == 0) eff_mask = ntohl(cur);
    set_addr(s, name, SIOCSIFBRDADDR, htonl(net_bcast_addr(addr, eff_mask)));
    if (net_ioctl_get_flags(s, name, &flags) < 0) return -6;
    if (!(flags & IFF_UP)) set_flags(s, name, static_cast<short>(flags | IFF_UP | IFF_BROADCAST));

    // Routes are replaced only when both gateway and mask are given. The interface's old ones go
    // first, including the network route the kernel added itself.
    if (gw && mask) {
        for (auto& e : route_snapshot()) {
            if (std::strcmp(e.dev, name) != 0) continue;
            e.rt.rt_dev = e.dev;
            net_route_del_entry(s, &e.rt);
        }
        // The network route must come before the default route, since the kernel refuses a gateway
        // it cannot reach directly. Only eth0 gets the default route.
        net_route_req(s, name, addr, 0, mask);
        if (ifno == NET_IF_ETH0) net_route_req(s, name, 0, gw, 0);
    }
    return 0;
}

// ---------------------------------------------------------------- private requests

void net_priv_pack(uint8_t* record, uint8_t sub, const void* buf, uint32_t len) {
    record[0] = sub;
    uintptr_t a = reinterpret_cast<uintptr_t>(buf);
    for (size_t i = 0; i < NET_PRIV_ADDR_LEN; ++i)
        record[1 + i] = static_cast<uint8_t>(a >> (8 * (NET_PRIV_ADDR_LEN - 1 - i)));
    put_be32(record + 1 + NET_PRIV_ADDR_LEN, len);
}

// Exact inverse of net_priv_pack; null outputs are skipped.
void net_priv_unpack(const uint8_t* record, uint8_t* sub, uintptr_t* addr, uint32_t* len) {
    if (sub) *sub = record[0];
    uintptr_t a = 0;
    for (size_t i = 0; i < NET_PRIV_ADDR_LEN; ++i) a = (a << 8) | record[1 + i];
    if (addr) *addr = a;
    if (len) *len = be32(record + 1 + NET_PRIV_ADDR_LEN);
}

namespace {

// The record is written over the ifreq union, so it must fit there for the pointer width of the
// build.
static_assert(sizeof(ifreq::ifr_ifru) >= 1 + NET_PRIV_ADDR_LEN + 4, "request record too small");

uint8_t* record_of(ifreq& r) { return reinterpret_cast<uint8_t*>(&r.ifr_ifru); }

// One request 10; *record_len gets the length the driver gave back.
int priv_buffer_req(uint8_t sub, void* buf, uint32_t len, uint32_t* back_len = nullptr) {
    unique_fd s = netutil_detail::request_socket();
    if (!s) return -1;
    ifreq r;
    set_name(r, kPrivIf);
    // Only the buffer's address travels in the record, so buf must stay valid until the ioctl
    // returns. The driver's answer comes back in the same record and buffer.
    net_priv_pack(record_of(r), sub, buf, len);
    if (::ioctl(s.get(), SIOCDEVPRIVATE + 10, &r) < 0) return -2;
    if (back_len) net_priv_unpack(record_of(r), nullptr, nullptr, back_len);
    return 0;
}

// Words inside the buffers are in the machine's own order, unlike the big-endian fields of the
// record.
void put_native32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// The kernel's thread id, which equals the process id only in the main thread.
uint32_t own_tid() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

}  // namespace

int net_priv_set(uint32_t value) {
    unique_fd s = netutil_detail::request_socket();
    if (!s) return -1;
    ifreq r;
    set_name(r, kPrivIf);
    put_be32(record_of(r), value);
    if (::ioctl(s.get(), SIOCDEVPRIVATE + 9, &r) < 0) return -2;
    return 0;
}

int net_priv_attach(const char* name) {
    if (!name) return -2;
    size_t n = std::strlen(name);
    // Process id, thread id, then the name without its terminator; the length carries its end. A
    // name of 3 characters makes 11 octets.
    std::vector<uint8_t> buf(n + 8);
    put_native32(buf.data(), static_cast<uint32_t>(::getpid()));
    put_native32(buf.data() + 4, own_tid());
    std::memcpy(buf.data() + 8, name, n);
    return priv_buffer_req(0, buf.data(), static_cast<uint32_t>(n + 8));
}

int net_priv_detach(uint32_t id) {
    uint8_t buf[8];
    // An id of 0 stands for the calling process and thread, the same pair net_priv_attach sends.
    // Any other id goes in the second word with the first set to 0.
    put_native32(buf, id == 0 ? static_cast<uint32_t>(::getpid()) : 0);
    put_native32(buf + 4, id == 0 ? own_tid() : id);
    return priv_buffer_req(1, buf, sizeof buf);
}

int net_priv_read(uint32_t* word, char* text, int* length) {
    if (!word || !text || !length) return -1;
    constexpr int kMaxText = 256;
    // *length is the room for text without the terminator, limited to 0 to 256. The request adds 8
    // octets for the two leading words.
    const int room = std::clamp(*length, 0, kMaxText);
    std::array<uint8_t, 8 + kMaxText> buf{};
    put_native32(buf.data(), *word);
    put_native32(buf.data() + 4, 0xFFFFFFFFu);
    uint32_t back = 0;
    int r = priv_buffer_req(2, buf.data(), static_cast<uint32_t>(room + 8), &back);
    // -1 already means a null argument here, so the helper's codes move down by one.
    if (r == -1) return -2;
    if (r < 0) return -3;
    std::memcpy(word, buf.data(), 4);
    // The driver's length is bounded by the room it was given.
    int got = back >= 8 ? static_cast<int>(std::min<uint32_t>(back - 8, static_cast<uint32_t>(room))) : 0;
    std::memcpy(text, buf.data() + 8, static_cast<size_t>(got));
    text[got] = '\0';
    *length = got;
    return 0;
}

int net_priv_write(const char* text) {
    if (!text) return -2;
    size_t n = std::strlen(text);
    // The text goes without its terminator; an empty string still makes a request, with length 0.
    std::vector<uint8_t> buf(text, text + n);
    return priv_buffer_req(3, buf.data(), static_cast<uint32_t>(n));
}

// ---------------------------------------------------------------- boot environment

namespace {
std::mutex g_bootenv_lock;
// -1 means not open yet; read and written only under g_bootenv_lock.
int g_bootenv_fd = -1;
}  // namespace

// The lock keeps two first callers from each opening the device and losing one descriptor. A
// failed open leaves -1, so the next call tries again. The descriptor is shared by all callers,
// who must not close it: the stored number would then be stale.
int bootenv_open() {
    std::lock_guard<std::mutex> g(g_bootenv_lock);
    if (g_bootenv_fd < 0) g_bootenv_fd = ::open(settings::fs_path(kBootenvDev).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    return g_bootenv_fd;
}
