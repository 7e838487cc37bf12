// Interfaces and routes against the Linux kernel, inside the test's namespaces.
#include <arpa/inet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "netns.h"
#include "netutil/netutil.h"
#include "platform/settings.h"

using namespace nstest;

namespace {

uint32_t a4(const char* dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return ntohl(a.s_addr);
}

// The word stays in network order, unlike a4(). A comparison with an a4() value needs ntohl()
// first, while a test against 0 works either way.
uint32_t sin_addr_of(const sockaddr& sa) { return reinterpret_cast<const sockaddr_in&>(sa).sin_addr.s_addr; }

// One line of "/proc/net/route", read without the library.
struct ProcRoute {
    // Kept as the text of the columns, so has_route() can compare them with hex_of() strings
    // without parsing.
    std::string dev, dst, gw, flags, mask;
};

// Reads the table afresh on every call, so a result shows the routes at that moment and goes stale
// after the next add or delete. If the file cannot be opened, the list is empty.
std::vector<ProcRoute> proc_routes() {
    std::vector<ProcRoute> v;
    std::ifstream in("/proc/net/route");
    std::string line;
    // Drops the column headings, which would otherwise count as a route.
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        ProcRoute r;
        std::string refcnt, use, metric;
        // The three columns between flags and mask have no use here, but they must be read to
        // reach the mask.
        ls >> r.dev >> r.dst >> r.gw >> r.flags >> refcnt >> use >> metric >> r.mask;
        v.push_back(r);
    }
    return v;
}

// The kernel writes each address as the hex of its network-order word.
std::string hex_of(uint32_t host_order) {
    // Eight hex digits and the terminating null.
    char s[9];
    std::snprintf(s, sizeof s, "%08X", htonl(host_order));
    return s;
}

// All four columns have to match. A gateway of 0 asks for a route straight onto the link, and dst,
// gw and mask of 0, gw, 0 for the default route.
bool has_route(const std::string& dev, uint32_t dst, uint32_t gw, uint32_t mask) {
    for (const auto& r : proc_routes())
        if (r.dev == dev && r.dst == hex_of(dst) && r.gw == hex_of(gw) && r.mask == hex_of(mask)) return true;
    return false;
}

size_t routes_on(const std::string& dev) {
    size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& r : proc_routes()) n += r.dev == dev;
    return n;
}

// Grows with every capture_print() call, so a test must clear it before the output it wants to
// look at.
std::string g_printed;
// Has the shape of printf, so it can be handed to net_route_list() as its print function. A piece
// of 512 characters or more is cut to 511 in the capture, though the return value still gives the
// full length.
int capture_print(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    g_printed += buf;
    return n;
}

// Hands the parser a stream that stands at the heading line, as a freshly opened route table
// would. The caller closes it, and tmpfile() removes the file at that point.
FILE* table_file(const char* text) {
    FILE* f = std::tmpfile();
    std::fputs(text, f);
    std::rewind(f);
    return f;
}

// Three complete routes with one broken line between the second and the third, so that both
// counting and indexing have something to skip. Addresses are written as a little-endian kernel
// shows them: FE01010A is 10.1.1.254.
constexpr const char* kTable =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
    "eth0\t00000000\tFE01010A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
    "eth0\t0001010A\t00000000\t0001\t0\t0\t7\t00FFFFFF\t1500\t3\t9\n"
    "eth0\tBROKEN\n"
    "averyveryverylongnam\t0101010A\t00000000\t0005\t0\t0\t0\tFFFFFFFF\t0\t0\t0\n";

}  // namespace

TEST(RouteTable, CountsCompleteLinesAndFillsTheAskedRoute) {
    FILE* f = table_file(kTable);
    // Index -1 matches no route, so the whole table is read and the count comes back; no entry is
    // needed for that. Neither the heading nor the BROKEN line counts.
    EXPECT_EQ(net_route_parse(f, -1, nullptr), 3);
    // The parser reads on from where the stream stands, so it must go back to the heading before
    // another call.
    std::rewind(f);

    char dev[16];
    // rt_dev is a pointer, so the caller has to supply the name buffer before asking for a route.
    rtentry rt{};
    rt.rt_dev = dev;
    // A route that is found returns its own index, counted from 0.
    EXPECT_EQ(net_route_parse(f, 1, &rt), 1);
    // The name is written into the caller's buffer and the pointer itself is left alone.
    EXPECT_EQ(rt.rt_dev, dev);
    EXPECT_STREQ(dev, "eth0");
    EXPECT_EQ(ntohl(sin_addr_of(rt.rt_dst)), a4("10.1.1.0"));
    EXPECT_EQ(ntohl(sin_addr_of(rt.rt_genmask)), a4("255.255.255.0"));
    EXPECT_EQ(sin_addr_of(rt.rt_gateway), 0u);
    EXPECT_EQ(rt.rt_flags, RTF_UP);
    EXPECT_EQ(rt.rt_metric, 7);
    EXPECT_EQ(rt.rt_mtu, 1500u);
    EXPECT_EQ(rt.rt_window, 3u);
    EXPECT_EQ(rt.rt_irtt, 9);

    // A name longer than an interface name is cut to fit the caller's buffer.
    std::rewind(f);
    // Index 2 is the line after BROKEN, so an incomplete line takes up no index. Its 20-character
    // name is cut to 15 and a null to fit dev[16].
    EXPECT_EQ(net_route_parse(f, 2, &rt), 2);
    EXPECT_STREQ(dev, "averyveryverylo");

    // Past the end: the count comes back and the entry stays as it was.
    std::rewind(f);
    // This copies the rt_dev pointer and not the name behind it, so the memcmp below covers the
    // entry's own fields.
    rtentry before = rt;
    EXPECT_EQ(net_route_parse(f, 5, &rt), 3);
    EXPECT_EQ(std::memcmp(&before, &rt, sizeof rt), 0);
    std::fclose(f);
}

TEST(RouteTable, BroadcastAddress) {
    struct Case {
        const char *addr, *mask, *bcast;
    } cases[] = {
        {"10.1.1.7", "255.255.255.0", "10.1.1.255"},   {"10.1.3.5", "255.255.254.0", "10.1.3.255"},
        {"172.31.1.19", "255.255.0.0", "172.31.255.255"}, {"10.1.1.7", "255.255.255.255", "10.1.1.7"},
        {"10.1.1.7", "0.0.0.0", "255.255.255.255"},
    };
    for (const auto& c : cases) EXPECT_EQ(net_bcast_addr(a4(c.addr), a4(c.mask)), a4(c.bcast)) << c.addr << "/" << c.mask;
}

TEST(BootEnv, KeepsTheDescriptorAndRetriesAfterAFailedOpen) {
    // The trailing slash matters, since "dev/bootenv" is appended directly. The process id keeps
    // parallel runs out of one another's directory.
    std::string root = ::testing::TempDir() + "e1nu_bootenv_" + std::to_string(::getpid()) + "/";
    ::mkdir(root.c_str(), 0755);
    ::mkdir((root + "dev").c_str(), 0755);
    ASSERT_TRUE(settings::set("fs_root", root));
    // The directory exists but the file does not. This failure must not be remembered, or the open
    // after the file is made would fail too.
    EXPECT_EQ(bootenv_open(), -1);
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // next open.
    std::ofstream(root + "dev/bootenv") << "x";
    int fd = bootenv_open();
    EXPECT_GE(fd, 0);
    EXPECT_EQ(bootenv_open(), fd);
    ::unlink((root + "dev/bootenv").c_str());
    EXPECT_EQ(bootenv_open(), fd);  // kept even when the path goes away
    ::rmdir((root + "dev").c_str());
    ::rmdir(root.c_str());
    // The settings are shared by the whole process, and later tests must not inherit this fs_root.
    settings::reset_defaults();
}

// The record is one octet of sub-request, the address at its full pointer width, then four octets
// of length: 13 octets with 8-byte pointers, well inside rec.
TEST(PrivateRequest, RecordCarriesTheWholeBufferAddress) {
    uint8_t rec[32] = {};
    char buf[8] = {};
    // Four different octets in the length, so that a swapped or dropped one shows.
    net_priv_pack(rec, 2, buf, 0x01020304);
    uint8_t sub = 0;
    uintptr_t addr = 0;
    uint32_t len = 0;
    net_priv_unpack(rec, &sub, &addr, &len);
    EXPECT_EQ(sub, 2);
    EXPECT_EQ(addr, reinterpret_cast<uintptr_t>(buf));
    EXPECT_EQ(len, 0x01020304u);
    // Big-endian: the address's top octet first, the length right behind it.
    EXPECT_EQ(rec[1], static_cast<uint8_t>(reinterpret_cast<uintptr_t>(buf) >> (8 * (sizeof(void*) - 1))));
    // With 8-byte pointers the length fills rec[9] to rec[12], and these two lines check its first
    // and last octet.
    EXPECT_EQ(rec[1 + sizeof(void*)], 0x01);
    EXPECT_EQ(rec[4 + sizeof(void*)], 0x04);
}

TEST_F(NetnsTest, ReadsInterfaceAddressMaskMacAndIndex) {
    in_board([] {
        // The socket is just a handle for the interface requests; nothing is sent through it.
        int s = ::socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(s, 0);
        EXPECT_EQ(net_ioctl_ifindex(s, "eth0"), static_cast<int>(if_nametoindex("eth0")));
        uint32_t v = 0;
        EXPECT_EQ(net_ioctl_get_addr(s, "eth0", SIOCGIFADDR, &v), 0);
        // net_ioctl_get_addr() hands back network order, hence the ntohl() here and in the checks
        // that follow.
        EXPECT_EQ(ntohl(v), kBoardIp);
        EXPECT_EQ(net_ioctl_get_addr(s, "eth0", SIOCGIFNETMASK, &v), 0);
        EXPECT_EQ(ntohl(v), a4("255.255.255.0"));
        EXPECT_EQ(net_ioctl_get_addr(s, "eth0", SIOCGIFBRDADDR, &v), 0);
        EXPECT_EQ(ntohl(v), a4("10.1.1.255"));
        uint8_t mac[6];
        int type = 0;
        EXPECT_EQ(net_ioctl_get_hwaddr(s, "eth0", mac, &type), 0);
        EXPECT_EQ(type, ARPHRD_ETHER);
        EXPECT_EQ(std::memcmp(mac, kBoardMac, 6), 0);
        // The board has no wan0 in this test, so the index is -1 and the address request fails
        // with a negative value.
        EXPECT_EQ(net_ioctl_ifindex(s, "wan0"), -1);
        EXPECT_LT(net_ioctl_get_addr(s, "wan0", SIOCGIFADDR, &v), 0);
        ::close(s);

        // The raw-frame side keeps the same values per interface.
        uint32_t ip = 0;
        EXPECT_EQ(net_get_if_addr(NET_IF_ETH0, mac, &ip), 0);
        // This address comes back in host order and is compared without ntohl().
        EXPECT_EQ(ip, kBoardIp);
        EXPECT_EQ(std::memcmp(mac, kBoardMac, 6), 0);
    });
}

TEST_F(NetnsTest, AddsAndDeletesHostNetworkAndDefaultRoutes) {
    in_board([] {
        // Index -1 asks for the count. The steps below build on this single route, and the last
        // line checks that the table is back to it.
        ASSERT_EQ(get_route(-1, nullptr), 1);  // the kernel's own route to 10.1.1.0/24
        ASSERT_TRUE(has_route("eth0", a4("10.1.1.0"), 0, a4("255.255.255.0")));

        // Host route as the MP link adds it.
        EXPECT_EQ(net_route_add(NET_IF_ETH0, a4("10.1.1.1"), 0xFFFFFFFF), 0);
        EXPECT_TRUE(has_route("eth0", a4("10.1.1.1"), 0, 0xFFFFFFFF));
        // A mask off the octet boundary still names its network.
        EXPECT_EQ(net_route_add(NET_IF_ETH0, a4("10.1.3.5"), a4("255.255.254.0")), 0);
        EXPECT_TRUE(has_route("eth0", a4("10.1.2.0"), 0, a4("255.255.254.0")));
        // The kernel's refusals come back as the positive system error.
        EXPECT_EQ(net_route_add(NET_IF_ETH0, a4("10.1.1.1"), 0xFFFFFFFF), EEXIST);
        // There is no wan0 device here, and the kernel says so.
        EXPECT_EQ(net_route_add(NET_IF_WAN0, a4("10.1.9.0"), a4("255.255.255.0")), ENODEV);
        // An interface number that is not accepted gives -1, which cannot be mistaken for one of
        // the positive system errors.
        EXPECT_EQ(net_route_add(3, a4("10.1.9.0"), a4("255.255.255.0")), -1);

        // Default route through a gateway on the link.
        int s = ::socket(AF_PACKET, SOCK_DGRAM, 0);
        ASSERT_GE(s, 0);
        EXPECT_EQ(net_route_req(s, "eth0", a4("10.9.9.9"), a4("10.1.1.254"), a4("255.0.0.0")), 0);
        EXPECT_TRUE(has_route("eth0", 0, a4("10.1.1.254"), 0));
        EXPECT_EQ(get_route(-1, nullptr), 4);

        char dev[16];
        rtentry def{};
        def.rt_dev = dev;
        int idx = -1;
        // The position in the table is not assumed, so the default route is searched for as the
        // one entry with a gateway.
        for (int i = 0; i < get_route(-1, nullptr); ++i) {
            rtentry e{};
            char d[16];
            e.rt_dev = d;
            // A found entry returns its index; any other value would mean that the table ended
            // early.
            ASSERT_EQ(get_route(i, &e), i);
            if (sin_addr_of(e.rt_gateway) != 0) {
                idx = i;
                def = e;
                // The copied entry still points at d, which goes out of scope with this pass. It
                // is pointed at the longer-lived dev, and the name is copied over.
                def.rt_dev = dev;
                std::memcpy(dev, d, sizeof d);
            }
        }
        ASSERT_GE(idx, 0);
        EXPECT_EQ(def.rt_flags & (RTF_UP | RTF_GATEWAY), RTF_UP | RTF_GATEWAY);

        g_printed.clear();
        net_route_list(capture_print);
        EXPECT_NE(g_printed.find(" eth0 addr=0.0.0.0 mask=0.0.0.0 gateway=10.1.1.254\n\r"), std::string::npos)
            << g_printed;
        // The list numbers its lines with the same index that get_route() takes.
        EXPECT_NE(g_printed.find(" [" + std::to_string(idx) + "] eth0 addr=0.0.0.0"), std::string::npos) << g_printed;
        EXPECT_NE(g_printed.find(" eth0 addr=10.1.2.0 mask=255.255.254.0 gateway=0.0.0.0\n\r"), std::string::npos);

        EXPECT_EQ(net_route_del_entry(s, &def), 0);
        EXPECT_FALSE(has_route("eth0", 0, a4("10.1.1.254"), 0));
        // Deleting a missing entry counts as success here, whereas net_route_del() below answers
        // -1 for a missing route.
        EXPECT_EQ(net_route_del_entry(s, &def), 0);  // already gone
        ::close(s);

        EXPECT_EQ(net_route_del(NET_IF_ETH0, a4("10.1.1.1"), 0xFFFFFFFF), 0);
        EXPECT_FALSE(has_route("eth0", a4("10.1.1.1"), 0, 0xFFFFFFFF));
        // Any address inside the network will do: 77 is not the 5 it was added with, but both mask
        // to 10.1.2.0.
        EXPECT_EQ(net_route_del(NET_IF_ETH0, a4("10.1.3.77"), a4("255.255.254.0")), 0);
        EXPECT_FALSE(has_route("eth0", a4("10.1.2.0"), 0, a4("255.255.254.0")));
        EXPECT_EQ(net_route_del(NET_IF_ETH0, a4("10.1.1.1"), 0xFFFFFFFF), -1);
        EXPECT_EQ(net_route_del(7, a4("10.1.1.0"), a4("255.255.255.0")), -1);
        EXPECT_EQ(get_route(-1, nullptr), 1);
    });
}

TEST_F(NetnsTest, ConfiguresAnInterfaceWithItsRoutes) {
    // Created from outside with no address, which is the state the wan0 steps near the end start
    // from.
    ASSERT_TRUE(ip({"-n", board_, "link", "add", "wan0", "type", "veth", "peer", "name", "wan0p"}));
    in_board([] {
        // Extra routes on eth0 that the configuration must all clear.
        struct Extra {
            const char *dst, *mask;
        } extras[] = {{"10.1.1.1", "255.255.255.255"},
                      {"10.1.1.2", "255.255.255.255"},
                      {"10.1.2.0", "255.255.254.0"},
                      {"10.1.4.0", "255.255.255.0"}};
        for (const auto& e : extras) ASSERT_EQ(net_route_add(NET_IF_ETH0, a4(e.dst), a4(e.mask)), 0) << e.dst;
        // The four extras and the link's own route. Without this check the later count of 2 could
        // pass with nothing cleared.
        ASSERT_EQ(routes_on("eth0"), 5u);
        // Same address and MAC: the kernel keeps its routes, the configuration clears them.
        EXPECT_EQ(net_if_config(NET_IF_ETH0, kBoardIp, a4("255.255.255.0"), a4("10.1.1.254"), kBoardMac), 0);
        // What remains is the link's network and the default route through the given gateway.
        EXPECT_EQ(routes_on("eth0"), 2u);
        for (const auto& e : extras) EXPECT_FALSE(has_route("eth0", a4(e.dst), 0, a4(e.mask))) << e.dst;
        EXPECT_TRUE(has_route("eth0", a4("10.1.1.0"), 0, a4("255.255.255.0")));
        EXPECT_TRUE(has_route("eth0", 0, a4("10.1.1.254"), 0));

        // New address and MAC.
        const uint8_t mac[6] = {0x02, 0xE1, 0x00, 0x00, 0x00, 0x07};
        EXPECT_EQ(net_if_config(NET_IF_ETH0, a4("10.1.1.7"), a4("255.255.255.0"), a4("10.1.1.254"), mac), 0);
        int s = ::socket(AF_INET, SOCK_DGRAM, 0);
        uint32_t v = 0;
        ASSERT_EQ(net_ioctl_get_addr(s, "eth0", SIOCGIFADDR, &v), 0);
        EXPECT_EQ(ntohl(v), a4("10.1.1.7"));
        ASSERT_EQ(net_ioctl_get_addr(s, "eth0", SIOCGIFNETMASK, &v), 0);
        EXPECT_EQ(ntohl(v), a4("255.255.255.0"));
        ASSERT_EQ(net_ioctl_get_addr(s, "eth0", SIOCGIFBRDADDR, &v), 0);
        // No broadcast address is passed in; it follows from the address and the mask.
        EXPECT_EQ(ntohl(v), a4("10.1.1.255"));
        uint8_t got[6];
        // The hardware type is optional, and null leaves it out.
        ASSERT_EQ(net_ioctl_get_hwaddr(s, "eth0", got, nullptr), 0);
        EXPECT_EQ(std::memcmp(got, mac, 6), 0);
        short flags = 0;
        ASSERT_EQ(net_ioctl_get_flags(s, "eth0", &flags), 0);
        EXPECT_TRUE(flags & IFF_UP);
        EXPECT_EQ(routes_on("eth0"), 2u);
        EXPECT_TRUE(has_route("eth0", a4("10.1.1.0"), 0, a4("255.255.255.0")));
        EXPECT_TRUE(has_route("eth0", 0, a4("10.1.1.254"), 0));

        // Address 0 only takes it down, all ones only brings it up.
        EXPECT_EQ(net_if_config(NET_IF_ETH0, 0, 0, 0, nullptr), 0);
        ASSERT_EQ(net_ioctl_get_flags(s, "eth0", &flags), 0);
        EXPECT_FALSE(flags & IFF_UP);
        EXPECT_EQ(net_if_config(NET_IF_ETH0, 0xFFFFFFFF, 0, 0, nullptr), 0);
        ASSERT_EQ(net_ioctl_get_flags(s, "eth0", &flags), 0);
        EXPECT_TRUE(flags & IFF_UP);
        ASSERT_EQ(net_ioctl_get_addr(s, "eth0", SIOCGIFADDR, &v), 0);
        // Going down and up again keeps the address; the all-ones value is a request and is not
        // stored.
        EXPECT_EQ(ntohl(v), a4("10.1.1.7"));

        // wan0 has no address yet: not listed, and it can still be given one.
        EXPECT_EQ(net_if_config(NET_IF_WAN0, 0, 0, 0, nullptr), -5);
        EXPECT_EQ(net_if_config(NET_IF_WAN0, a4("10.2.0.6"), a4("255.255.0.0"), 0, nullptr), 0);
        ASSERT_EQ(net_ioctl_get_addr(s, "wan0", SIOCGIFADDR, &v), 0);
        EXPECT_EQ(ntohl(v), a4("10.2.0.6"));
        ASSERT_EQ(net_ioctl_get_addr(s, "wan0", SIOCGIFBRDADDR, &v), 0);
        EXPECT_EQ(ntohl(v), a4("10.2.255.255"));
        ASSERT_EQ(net_ioctl_get_flags(s, "wan0", &flags), 0);
        EXPECT_TRUE(flags & IFF_UP);
        // Without a netmask the interface's own one gives the broadcast address.
        EXPECT_EQ(net_if_config(NET_IF_WAN0, a4("10.2.3.6"), 0, 0, nullptr), 0);
        ASSERT_EQ(net_ioctl_get_addr(s, "wan0", SIOCGIFBRDADDR, &v), 0);
        EXPECT_EQ(ntohl(v), a4("10.255.255.255"));  // the kernel's class default after a new address
        EXPECT_EQ(net_if_config(NET_IF_ETH1, a4("10.3.0.6"), 0, 0, nullptr), -1);
        ::close(s);
    });
}

TEST_F(NetnsTest, LooksUpTheKernelArpCache) {
    // A permanent entry does not age and needs no ARP traffic. Its literals have to agree with
    // kPeerIp and kPeerMac.
    ASSERT_TRUE(ip({"-n", board_, "neigh", "add", "10.1.1.1", "lladdr", "02:e1:00:00:00:01", "dev", "eth0", "nud",
                    "permanent"}));
    in_board([] {
        uint8_t mac[6] = {};
        EXPECT_EQ(net_arp_lookup(NET_IF_ETH0, kPeerIp, mac), 0);
        EXPECT_EQ(std::memcmp(mac, kPeerMac, 6), 0);
        EXPECT_EQ(net_arp_lookup(NET_IF_ETH0, a4("10.1.1.99"), mac), -4);
        // The same address on another interface is a miss, so the lookup goes by interface and
        // address together.
        EXPECT_EQ(net_arp_lookup(NET_IF_WAN0, kPeerIp, mac), -4);
        EXPECT_EQ(net_arp_lookup(NET_IF_ETH0, kPeerIp, nullptr), -2);
        EXPECT_EQ(net_arp_lookup(NET_IF_ETH1, kPeerIp, mac), -1);
    });
}

TEST_F(NetnsTest, SetsTheIgmpVersion) {
    in_board([] {
        Capture cap(::socket(AF_PACKET, SOCK_RAW, 0));
        ASSERT_TRUE(cap.bind("eth0"));
        int s = ::socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(s, 0);
        // The IGMP type of the report eth0 sends when it joins the group.
        auto report_type = [&](const char* group) {
            // Frames left from an earlier join would otherwise be taken for this one's report.
            cap.drain();
            ip_mreq m{};
            m.imr_multiaddr.s_addr = htonl(a4(group));
            m.imr_interface.s_addr = htonl(kBoardIp);
            EXPECT_EQ(::setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m), 0) << group;
            Frame f = cap.next(
                true,
                [](const Frame& x) {
                    // Octets 12 and 13 are the Ethernet type for IPv4, and octet 23 is the
                    // protocol field, 9 into the IP header after the 14-octet Ethernet header. The
                    // last condition makes sure that the IGMP type octet is there.
                    return x.size() > 34 && x[12] == 0x08 && x[13] == 0x00 && x[23] == IPPROTO_IGMP &&
                           x.size() > 14u + (x[14] & 0x0F) * 4u;
                },
                1500);
            // The header length is the low nibble in 4-octet words. With a first octet of 0x46 it
            // is 24, so the type sits at 38. -1 means that no report came and equals no type
            // octet.
            return f.empty() ? -1 : static_cast<int>(f[14 + (f[14] & 0x0F) * 4]);
        };
        // The request reaches the interface the board already has: its
        // reports follow the forced version.
        EXPECT_EQ(net_set_igmp_version(0, 2), 0);
        EXPECT_EQ(report_type("239.1.2.3"), 0x16);  // version 2 membership report
        EXPECT_EQ(net_set_igmp_version(0, 0), 0);
        // A different group from before, because the socket is still a member of the first one and
        // joining that again would be refused.
        EXPECT_EQ(report_type("239.1.2.4"), 0x22);  // back to the kernel's own choice, version 3
        ::close(s);
    });
}

TEST_F(NetnsTest, PrivateRequestsReportAFailingDriver) {
    // The veth driver has no private requests: each one reaches it and fails.
    in_board([] {
        EXPECT_EQ(net_priv_set(0x12345678), -2);
        EXPECT_EQ(net_priv_attach("e1board"), -2);
        EXPECT_EQ(net_priv_detach(0), -2);
        EXPECT_EQ(net_priv_write("text"), -2);
        uint32_t word = 7;
        char text[300];
        int len = 280;
        EXPECT_EQ(net_priv_read(&word, text, &len), -3);
        // A missing text buffer has its own code, apart from the -3 of a failed read.
        EXPECT_EQ(net_priv_read(&word, nullptr, &len), -1);
    });
}
