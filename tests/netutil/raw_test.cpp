// Raw frames and ARP: header builders, and resolution and UDP frames against
// the peer namespace's kernel (and frames of the test's own making).
#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "netns.h"
#include "netutil/netutil.h"

using namespace nstest;

namespace {

// Address and port come in host order and are stored in network order.
sockaddr_in sin(uint32_t host_order, uint16_t port = 0) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(host_order);
    a.sin_port = htons(port);
    return a;
}

long ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

bool mac_eq(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 6) == 0; }

constexpr uint32_t kProxied = 0x0A010132;  // 10.1.1.50: only the test's responder answers for it
constexpr uint8_t kOtherMac[6] = {0x02, 0xE1, 0x00, 0x00, 0x00, 0x99};

}  // namespace

TEST(FrameBuilding, ChecksumsAndElapsedTime) {
    // RFC 1071 style example: an IPv4 header whose checksum is 0xB861.
    const uint8_t hdr[20] = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                             0x00, 0x00, 0xC0, 0xA8, 0x00, 0x01, 0xC0, 0xA8, 0x00, 0xC7};
    // The length here is in 16-bit words, ten for a 20-octet header, while net_pkt_cksum below
    // takes octets. The words add up to 0x2479C, folded 0x479E, and the complement is 0xB861.
    EXPECT_EQ(net_ip_cksum(hdr, 10), 0xB861);
    const uint8_t odd[3] = {0x01, 0x02, 0x03};  // the last octet is a word's high octet
    EXPECT_EQ(net_pkt_cksum(odd, 3), static_cast<uint16_t>(~(0x0102 + 0x0300)));

    // Whole milliseconds, rounded down: 999 us is 0. The second case borrows across the second:
    // 1.9 s to 2.1 s is 200. The third is 2 s plus 1000 us, so 2001.
    struct Case {
        timeval a, b;
        unsigned ms;
    } cases[] = {
        {{1, 0}, {1, 999}, 0},
        {{1, 900000}, {2, 100000}, 200},
        {{5, 500}, {7, 1500}, 2001},
    };
    for (const auto& c : cases) EXPECT_EQ(net_elapsed_ms(c.a, c.b), c.ms);
}

TEST(FrameBuilding, HeadersGoInFrontOfThePayloadWithCountingIdentification) {
    // Lives outside the loop because the identification is counted in the record: the second
    // packet has to carry 2.
    net_if_rec rec;
    std::memcpy(rec.mac, kBoardMac, 6);
    rec.ip = htonl(kBoardIp);
    uint8_t buf[128];
    const uint32_t src = htonl(kBoardIp), dst = htonl(kPeerIp);
    for (uint16_t expect_id = 1; expect_id <= 2; ++expect_id) {
        net_pkt pkt;
        ASSERT_EQ(net_pkt_init(pkt, buf, sizeof buf, "hello", 5), 0);
        // Headers are put on from the inside out, each in front of what is there: 5 octets of data
        // grow to 13 with UDP, 33 with IP and 47 with Ethernet. The addresses are needed already
        // here, for the UDP checksum's pseudo-header.
        ASSERT_EQ(net_build_udp_hdr(pkt, 6000, 7000, src, dst, false), 0);
        ASSERT_EQ(net_build_ip_hdr(rec, pkt, 0x10, 64, IPPROTO_UDP, src, dst), 0);
        ASSERT_EQ(net_build_eth_hdr(rec, pkt, kPeerMac, 0x0800), 0);
        // The three headers use up the room in front of the payload exactly, 8 + 20 + 14 = 42
        // octets.
        ASSERT_EQ(pkt.start, buf);
        ASSERT_EQ(pkt.total, 47);
        const uint8_t* f = pkt.start;
        EXPECT_TRUE(mac_eq(f, kPeerMac));
        EXPECT_TRUE(mac_eq(f + 6, kBoardMac));
        EXPECT_EQ(f[12], 0x08);
        EXPECT_EQ(f[13], 0x00);
        EXPECT_EQ(f[14], 0x45);
        EXPECT_EQ(f[15], 0x10);
        EXPECT_EQ(f[16] << 8 | f[17], 33);
        EXPECT_EQ(f[18] << 8 | f[19], expect_id);
        EXPECT_EQ(f[22], 64);
        EXPECT_EQ(f[23], IPPROTO_UDP);
        EXPECT_EQ(cksum(f + 14, 20), 0);  // a header with a right checksum sums to zero
        EXPECT_EQ(f[34] << 8 | f[35], 6000);
        EXPECT_EQ(f[36] << 8 | f[37], 7000);
        EXPECT_EQ(f[38] << 8 | f[39], 13);
        // Pseudo-header plus segment sums to zero too.
        uint8_t ps[12 + 13];
        // Source and destination address lie next to each other at offset 26, so one copy fills
        // the first 8 octets of the pseudo-header. A zero octet, protocol 17 and the UDP length 13
        // complete it.
        std::memcpy(ps, f + 26, 8);
        ps[8] = 0, ps[9] = 17, ps[10] = 0, ps[11] = 13;
        std::memcpy(ps + 12, f + 34, 13);
        EXPECT_EQ(cksum(ps, sizeof ps), 0);
        EXPECT_EQ(std::memcmp(f + 42, "hello", 5), 0);
    }

    // No room: the payload does not fit, or a header would go before the buffer.
    net_pkt pkt;
    // One octet short: room for 4 of the 5 payload octets.
    EXPECT_EQ(net_pkt_init(pkt, buf, NET_HDR_ROOM + 4, "hello", 5), -1);
    ASSERT_EQ(net_pkt_init(pkt, buf, sizeof buf, "hello", 5), 0);
    // Two IP headers take 40 of the 42 octets in front of the payload. The 2 left cannot hold an
    // Ethernet header, and the total must stay at 5 + 40 = 45 after the refusal.
    ASSERT_EQ(net_build_ip_hdr(rec, pkt, 0, 64, IPPROTO_UDP, src, dst), 0);
    ASSERT_EQ(net_build_ip_hdr(rec, pkt, 0, 64, IPPROTO_UDP, src, dst), 0);
    EXPECT_EQ(net_build_eth_hdr(rec, pkt, kPeerMac, 0x0800), -1);
    EXPECT_EQ(pkt.total, 45);
}

TEST_F(NetnsTest, ArpResolvesThePeerAndTimesOutOnAnAbsentAddress) {
    in_board([] {
        // Bound before anything is resolved, so that the request is caught as it leaves.
        Capture cap(::socket(AF_PACKET, SOCK_RAW, 0));
        ASSERT_TRUE(cap.bind("eth0"));
        uint8_t mac[6] = {};
        sockaddr_in peer = sin(kPeerIp);
        auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(net_arp_resolve(NET_IF_ETH0, &peer, mac, NET_ARP_RESOLVE, 500), 0);
        EXPECT_LT(ms_since(t0), 500);
        EXPECT_TRUE(mac_eq(mac, kPeerMac));

        // The request as it went out on the link.
        Frame req = cap.next(true, [](const Frame& f) { return is_arp_request_for(f, kPeerIp); }, 100);
        ASSERT_EQ(req.size(), NET_ARP_FRAME_LEN);
        const uint8_t head[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0xE1, 0x00, 0x00, 0x00, 0x06,
                                0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x01, 0x02, 0xE1,
                                0x00, 0x00, 0x00, 0x06, 10,   1,    1,    6,    0xFF, 0xFF, 0xFF, 0xFF,
                                0xFF, 0xFF, 10,   1,    1,    1};
        EXPECT_EQ(std::memcmp(req.data(), head, sizeof head), 0);
        // The 42 octets of header and ARP are padded with 18 zeros to 60.
        EXPECT_EQ(std::count(req.begin() + 42, req.end(), 0), 18);

        // Nobody has this address: the wait runs out.
        sockaddr_in absent = sin(0x0A010163);
        t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(net_arp_resolve(NET_IF_ETH0, &absent, mac, NET_ARP_RESOLVE, 150), -7);
        long took = ms_since(t0);
        // The wait may not end early; the upper bound is loose to allow for a loaded machine.
        EXPECT_GE(took, 150);
        EXPECT_LT(took, 1000);

        // Our own address: the handle's MAC at once, nothing sent.
        cap.drain();
        sockaddr_in own = sin(kBoardIp);
        // Clears the address left by the earlier call, so that the comparison below proves this
        // call wrote one.
        std::memset(mac, 0, 6);
        EXPECT_EQ(net_arp_resolve(NET_IF_ETH0, &own, mac, NET_ARP_RESOLVE, 100), 0);
        EXPECT_TRUE(mac_eq(mac, kBoardMac));
        EXPECT_TRUE(cap.next(true, [](const Frame& f) { return is_arp_request_for(f, kBoardIp); }, 50).empty());

        // Send only: returns without waiting, the request is on the link.
        t0 = std::chrono::steady_clock::now();
        // No place for a MAC is needed when only sending, and the 1000 ms timeout must not be
        // spent.
        EXPECT_EQ(net_arp_resolve(NET_IF_ETH0, &absent, nullptr, NET_ARP_SEND, 1000), 0);
        EXPECT_LT(ms_since(t0), 100);
        // The timed-out resolve above asked for this same address; the drain since then removed
        // its request, so a match here comes from the send-only call.
        EXPECT_FALSE(cap.next(true, [](const Frame& f) { return is_arp_request_for(f, 0x0A010163); }, 100).empty());

        // Neither sending nor resolving asked for is -1; resolving with nowhere to put the MAC is
        // -2.
        EXPECT_EQ(net_arp_resolve(NET_IF_ETH0, &peer, mac, 0, 100), -1);
        EXPECT_EQ(net_arp_resolve(NET_IF_ETH0, &peer, nullptr, NET_ARP_RESOLVE, 100), -2);
        EXPECT_EQ(net_arp_resolve(NET_IF_ETH1, &peer, mac, NET_ARP_RESOLVE, 100), -4);
        EXPECT_EQ(net_arp_resolve(NET_IF_WAN0, &peer, mac, NET_ARP_RESOLVE, 100), -5);  // no wan0 here
    });
}

TEST_F(NetnsTest, ArpIgnoresRepliesThatDoNotAnswerTheRequest) {
    const std::string peer_ns = peer_;
    in_board([&] {
        // One reply style per stage. The responder stays up throughout and the test switches the
        // style between calls, hence the atomic.
        enum Mode { kWrongTarget, kTruncated, kProxyMac, kConflict, kGood };
        std::atomic<int> mode{kWrongTarget};
        Responder r(peer_ns, "peer0", [&](const Frame& in) -> std::vector<Frame> {
            if (!is_arp_request_for(in, kProxied)) return {};
            const uint8_t* board_mac = &in[6];
            // The arguments run: Ethernet source and destination, ARP sender MAC and address, ARP
            // target MAC and address. The other replies below differ from this one in a single
            // point or two.
            Frame good = arp_reply(kPeerMac, board_mac, kPeerMac, kProxied, board_mac, kBoardIp);
            switch (mode.load()) {
            case kWrongTarget:
                // Answers for the right address but to another asker.
                return {arp_reply(kPeerMac, board_mac, kPeerMac, kProxied, board_mac, 0x0A010177)};
            case kTruncated: {
                // A full reply for another sender first, so that a reader past
                // the short frame's end would find the right target there.
                Frame other = arp_reply(kPeerMac, board_mac, kPeerMac, 0x0A010133, board_mac, kBoardIp);
                // The target address sits at octets 38 to 41, so this frame ends right before it.
                Frame shorty(good.begin(), good.begin() + 38);
                return {other, shorty};
            }
            case kProxyMac:
                // ARP sender MAC not the frame's Ethernet source (a proxy).
                return {arp_reply(kPeerMac, board_mac, kOtherMac, kProxied, board_mac, kBoardIp)};
            case kConflict:
                // Another station claims the board's own address.
                return {arp_reply(kPeerMac, board_mac, kOtherMac, kBoardIp, board_mac, kBoardIp)};
            default:
                return {good};
            }
        });
        ASSERT_TRUE(r.ok());
        sockaddr_in target = sin(kProxied);
        uint8_t mac[6] = {};
        EXPECT_EQ(net_arp_resolve(NET_IF_ETH0, &target, mac, NET_ARP_RESOLVE, 200), -7);
        mode = kTruncated;
        EXPECT_EQ(net_arp_resolve(NET_IF_ETH0, &target, mac, NET_ARP_RESOLVE, 200), -7);
        mode = kProxyMac;
        // The same proxy reply is tried twice: refused with NET_ARP_NO_PROXY, then accepted
        // without it, giving the MAC in the ARP sender field and not the Ethernet source.
        EXPECT_EQ(net_arp_resolve(NET_IF_ETH0, &target, mac, NET_ARP_RESOLVE | NET_ARP_NO_PROXY, 200), -7);
        EXPECT_EQ(net_arp_resolve(NET_IF_ETH0, &target, mac, NET_ARP_RESOLVE, 500), 0);
        EXPECT_TRUE(mac_eq(mac, kOtherMac));
        mode = kConflict;
        // Empties the buffer first, so that older output does not end up in the captured text. The
        // flush after the call brings the warning into it.
        std::fflush(stdout);
        ::testing::internal::CaptureStdout();
        // The reply names the board's address as sender, not the one asked for, so the call still
        // times out; the conflict shows up just as a printed warning.
        EXPECT_EQ(net_arp_resolve(NET_IF_ETH0, &target, mac, NET_ARP_RESOLVE, 200), -7);
        std::fflush(stdout);
        EXPECT_NE(::testing::internal::GetCapturedStdout().find("\n\r**** somebody use my ip address! ****\n\r"),
                  std::string::npos);
        mode = kGood;
        // Sender MAC and Ethernet source agree in this reply, so it passes even with proxies
        // refused.
        EXPECT_EQ(net_arp_resolve(NET_IF_ETH0, &target, mac, NET_ARP_RESOLVE | NET_ARP_NO_PROXY, 500), 0);
        EXPECT_TRUE(mac_eq(mac, kPeerMac));
    });
}

TEST_F(NetnsTest, UdpDatagramGoesOutAsARawFrame) {
    const std::string peer_ns = peer_;
    in_board([&] {
        // A socket of the peer namespace held by the board's child process, so one test body can
        // both send and receive.
        int sink = socket_in(peer_ns, AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(sink, 0);
        sockaddr_in sink_addr = sin(kPeerIp, 7000);
        ASSERT_EQ(::bind(sink, reinterpret_cast<sockaddr*>(&sink_addr), sizeof sink_addr), 0);
        // A lost datagram makes recvfrom fail after two seconds, so the test does not block.
        timeval tv{2, 0};
        ::setsockopt(sink, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

        Capture cap(::socket(AF_PACKET, SOCK_RAW, 0));
        ASSERT_TRUE(cap.bind("eth0"));
        int s = ::socket(AF_INET, SOCK_DGRAM, 0);
        // The raw frames must carry this socket's port: the receiver checks for 6000 as the
        // source.
        sockaddr_in own = sin(kBoardIp, 6000);
        ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&own), sizeof own), 0);

        // Protocol at offset 23 and destination port at 36, which holds for IP headers without
        // options.
        auto udp_to_sink = [](const Frame& f) {
            return f.size() >= 42 && f[23] == IPPROTO_UDP && (f[36] << 8 | f[37]) == 7000;
        };
        for (uint16_t id = 1; id <= 2; ++id) {
            // The peer's kernel takes it only with right checksums.
            EXPECT_EQ(net_send_udp_raw(s, NET_IF_ETH0, "hello", 5, 0, reinterpret_cast<sockaddr*>(&sink_addr),
                                       sizeof sink_addr, kPeerMac),
                      47);
            char got[16] = {};
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            ASSERT_EQ(::recvfrom(sink, got, sizeof got, 0, reinterpret_cast<sockaddr*>(&from), &fl), 5);
            EXPECT_STREQ(got, "hello");
            EXPECT_EQ(ntohl(from.sin_addr.s_addr), kBoardIp);
            EXPECT_EQ(ntohs(from.sin_port), 6000);
            Frame f = cap.next(true, udp_to_sink, 200);
            ASSERT_EQ(f.size(), 47u);
            EXPECT_EQ(f[18] << 8 | f[19], id);  // identification counts per interface record
            // Zero in the UDP checksum field means that none was computed, so a frame with one
            // must differ from it.
            EXPECT_NE(f[40] << 8 | f[41], 0);
        }

        // A socket without UDP checksums sends checksum 0.
        int one = 1;
        ASSERT_EQ(::setsockopt(s, SOL_SOCKET, SO_NO_CHECK, &one, sizeof one), 0);
        EXPECT_EQ(net_send_udp_raw(s, NET_IF_ETH0, "x", 1, 0, reinterpret_cast<sockaddr*>(&sink_addr),
                                   sizeof sink_addr, kPeerMac),
                  43);
        Frame f = cap.next(true, udp_to_sink, 200);
        ASSERT_EQ(f.size(), 43u);
        EXPECT_EQ(f[40] << 8 | f[41], 0);

        // To our own address it goes through the socket, not onto the link.
        int self = ::socket(AF_INET, SOCK_DGRAM, 0);
        // A port of its own, so that these datagrams cannot be taken for the ones sent to the
        // sink.
        sockaddr_in self_addr = sin(kBoardIp, 7001);
        ASSERT_EQ(::bind(self, reinterpret_cast<sockaddr*>(&self_addr), sizeof self_addr), 0);
        cap.drain();
        EXPECT_EQ(net_send_udp_raw(s, NET_IF_ETH0, "me", 2, 0, reinterpret_cast<sockaddr*>(&self_addr),
                                   sizeof self_addr, kPeerMac),
                  2);
        char got[8] = {};
        // Does not wait: the datagram must already be queued when the send returns. The 2 returned
        // above is the payload length, where a raw frame would have counted its 42 octets of
        // headers too.
        EXPECT_EQ(::recv(self, got, sizeof got, MSG_DONTWAIT), 2);
        auto udp_to_self = [](const Frame& x) {
            return x.size() >= 42 && x[23] == IPPROTO_UDP && (x[36] << 8 | x[37]) == 7001;
        };
        // Nothing for port 7001 left through eth0 in the 50 ms after the drain.
        EXPECT_TRUE(cap.next(true, udp_to_self, 50).empty());

        // One octet more than a raw datagram may carry, which is refused with -10.
        std::vector<char> big(NET_UDP_RAW_MAX + 1, 'b');
        EXPECT_EQ(net_send_udp_raw(s, NET_IF_ETH0, big.data(), big.size(), 0,
                                   reinterpret_cast<sockaddr*>(&sink_addr), sizeof sink_addr, kPeerMac),
                  -10);
        // An index that names no interface gives -7, while wan0, a known index without a device in
        // this namespace, gives -8.
        EXPECT_EQ(net_send_udp_raw(s, 3, "x", 1, 0, reinterpret_cast<sockaddr*>(&sink_addr), sizeof sink_addr,
                                   kPeerMac),
                  -7);
        EXPECT_EQ(net_send_udp_raw(s, NET_IF_WAN0, "x", 1, 0, reinterpret_cast<sockaddr*>(&sink_addr),
                                   sizeof sink_addr, kPeerMac),
                  -8);
        // A stream socket is refused with -1, before anything is built for UDP.
        int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(net_send_udp_raw(tcp, NET_IF_ETH0, "x", 1, 0, reinterpret_cast<sockaddr*>(&sink_addr),
                                   sizeof sink_addr, kPeerMac),
                  -1);
        ::close(tcp);
        ::close(self);
        ::close(s);
        ::close(sink);
    });
}

// Asks for wan0 before it exists, creates it, and asks again in the same process. A lookup that
// failed must not be remembered, or the second call would fail as well.
TEST_F(NetnsTest, InterfaceRecordsAppearWhenTheInterfaceDoes) {
    const std::string board_ns = board_;
    in_board([&] {
        uint8_t mac[6];
        uint32_t ip4 = 0;
        EXPECT_EQ(net_get_if_addr(NET_IF_WAN0, mac, &ip4), -3);
        EXPECT_EQ(net_get_if_addr(5, mac, &ip4), -2);
        // The ip tool enters the namespace by name, so this also works from the child. Both ends
        // of the veth pair stay in the board namespace, as no other is named for the peer end.
        ASSERT_TRUE(ip({"-n", board_ns, "link", "add", "wan0", "address", "02:e1:00:00:01:06", "type", "veth", "peer", "name",
                        "wan0p"}));
        ASSERT_TRUE(ip({"-n", board_ns, "addr", "add", "10.2.0.6/16", "dev", "wan0"}));
        EXPECT_EQ(net_get_if_addr(NET_IF_WAN0, mac, &ip4), 0);
        EXPECT_EQ(ip4, 0x0A020006u);
        const uint8_t want[6] = {0x02, 0xE1, 0x00, 0x00, 0x01, 0x06};
        EXPECT_TRUE(mac_eq(mac, want));
        // A caller who wants just the address may pass no place for the MAC.
        EXPECT_EQ(net_get_if_addr(NET_IF_ETH0, nullptr, &ip4), 0);
        EXPECT_EQ(ip4, kBoardIp);
    });
}
