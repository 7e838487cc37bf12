// The maintenance ping against the peer namespace's kernel, and against
// replies of the test's own making.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>

#include "netns.h"
#include "netutil/netutil.h"

using namespace nstest;

namespace {

// Takes the address in host order, as the k...Ip constants hold it, and stores it in network
// order. The port stays 0.
sockaddr_in sin(uint32_t host_order) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(host_order);
    return a;
}

long ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

constexpr uint32_t kProxied = 0x0A010132;  // 10.1.1.50: only the test's responder answers for it
constexpr uint8_t kOtherMac[6] = {0x02, 0xE1, 0x00, 0x00, 0x00, 0x99};

// Entries under /proc/sys/net show the namespace of the thread that opens them, so the file is
// opened on the joined thread. False when the join, the open or the write fails.
bool set_peer_sysctl(const std::string& ns, const char* path, const char* value) {
    bool ok = false;
    in_ns_thread(ns, [&] {
        std::ofstream out(path);
        out << value;
        // Pushes the value to the kernel now, so that a refused write shows in the stream state
        // read next.
        out.flush();
        ok = static_cast<bool>(out);
    });
    return ok;
}

// An echo reply to the request in, from eth_src, with IP header length ihl
// octets (options zero), sequence seq.
Frame echo_reply(const Frame& req, const uint8_t eth_src[6], size_t ihl, uint16_t seq) {
    const size_t rq_ihl = static_cast<size_t>(req[14] & 0x0F) * 4;
    const uint8_t* rq_icmp = &req[14 + rq_ihl];
    const size_t icmp_len = 40;
    Frame f(14 + ihl + icmp_len, 0);
    std::memcpy(&f[0], &req[6], 6);
    std::memcpy(&f[6], eth_src, 6);
    f[12] = 0x08;
    // Version 4 and the header length in words: 20 gives 0x45, 60 gives 0x4F.
    f[14] = static_cast<uint8_t>(0x40 | (ihl / 4));
    f[16] = static_cast<uint8_t>((ihl + icmp_len) >> 8);
    f[17] = static_cast<uint8_t>(ihl + icmp_len);
    f[22] = 64;
    f[23] = 1;
    std::memcpy(&f[26], &req[30], 4);  // from the address asked
    std::memcpy(&f[30], &req[26], 4);
    // Summing 20 octets is enough for longer headers too, because zero options add nothing. The
    // checksum field itself is still zero here.
    const uint16_t c = cksum(&f[14], 20);
    f[24] = static_cast<uint8_t>(c >> 8), f[25] = static_cast<uint8_t>(c);
    uint8_t* icmp = &f[14 + ihl];
    std::memcpy(icmp, rq_icmp, icmp_len);
    icmp[0] = 0;
    // The copied request brought its own checksum along; it has to be cleared before the new one
    // is summed.
    icmp[2] = icmp[3] = 0;
    icmp[6] = static_cast<uint8_t>(seq >> 8), icmp[7] = static_cast<uint8_t>(seq);
    const uint16_t ic = cksum(icmp, icmp_len);
    icmp[2] = static_cast<uint8_t>(ic >> 8), icmp[3] = static_cast<uint8_t>(ic);
    return f;
}

// The sequence number is at octets 6 and 7 of the ICMP header, found through the IP header length.
uint16_t seq_of(const Frame& req) {
    const size_t ihl = static_cast<size_t>(req[14] & 0x0F) * 4;
    return static_cast<uint16_t>(req[14 + ihl + 6] << 8 | req[14 + ihl + 7]);
}

}  // namespace

TEST_F(NetnsTest, PingsThePeerWithAHandBuiltEcho) {
    in_board([] {
        // Opened before the first ping, so that the request is already queued when next() looks
        // for it. The child is in the board namespace, so a plain socket() does here.
        Capture cap(::socket(AF_PACKET, SOCK_RAW, 0));
        ASSERT_TRUE(cap.bind("eth0"));
        sockaddr_in peer = sin(kPeerIp);
        for (uint16_t seq = 1; seq <= 3; ++seq) {
            auto t0 = std::chrono::steady_clock::now();
            ASSERT_EQ(net_ping(NET_IF_ETH0, &peer, 1000, 0), 0);
            EXPECT_LT(ms_since(t0), 1000);
            // Counting starts at 1 whatever other tests sent, since their pings ran in child
            // processes of their own.
            EXPECT_EQ(net_ping_seq, seq);

            Frame f = cap.next(true, [](const Frame& x) { return is_echo_request_to(x, kPeerIp); }, 100);
            ASSERT_EQ(f.size(), NET_PING_FRAME_LEN);
            EXPECT_EQ(std::memcmp(&f[0], kPeerMac, 6), 0);
            EXPECT_EQ(std::memcmp(&f[6], kBoardMac, 6), 0);
            // EtherType, version and header length, type of service, total length 60 (20 + 8 +
            // 32), identification equal to the sequence number, no fragment bits, TTL 128,
            // protocol 1 for ICMP.
            const uint8_t ip_head[] = {0x08, 0x00, 0x45, 0x00, 0x00, 60, 0x00, static_cast<uint8_t>(seq), 0x00,
                                       0x00, 128,  1};
            EXPECT_EQ(std::memcmp(&f[12], ip_head, sizeof ip_head), 0);
            // A header that includes its right checksum sums to 0; the same holds for the 40
            // octets of ICMP below.
            EXPECT_EQ(cksum(&f[14], 20), 0);
            const uint8_t addrs[] = {10, 1, 1, 6, 10, 1, 1, 1};
            EXPECT_EQ(std::memcmp(&f[26], addrs, 8), 0);
            const uint8_t icmp_head[] = {8, 0};
            EXPECT_EQ(std::memcmp(&f[34], icmp_head, 2), 0);
            EXPECT_EQ(cksum(&f[34], 40), 0);
            EXPECT_EQ(f[38] << 8 | f[39], 0xF55A);
            EXPECT_EQ(f[40] << 8 | f[41], seq);
            EXPECT_EQ(std::memcmp(&f[42], "abcdefghijklmnopqrstuvwabcdefghi", 32), 0);
        }
        // The kernel's own ARP reply has matching MACs, so no-proxy passes too.
        EXPECT_EQ(net_ping(NET_IF_ETH0, &peer, 1000, 1), 0);
    });
}

TEST_F(NetnsTest, PingOfAnAbsentOrSilentAddressFails) {
    const std::string peer_ns = peer_;
    in_board([&] {
        // Nobody answers ARP for it: -4 after the ARP wait, the counter stays.
        sockaddr_in absent = sin(0x0A010163);
        uint16_t before = net_ping_seq;
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(net_ping(NET_IF_ETH0, &absent, 500, 0), -4);
        long took = ms_since(t0);
        // The lower bound shows that it really waited for ARP, the upper one that it gave up
        // before the ping's own 500 ms.
        EXPECT_GE(took, 100);
        EXPECT_LT(took, 500);
        EXPECT_EQ(net_ping_seq, before);

        // The peer answers ARP but not echo: -6 once the wait is over.
        ASSERT_TRUE(set_peer_sysctl(peer_ns, "/proc/sys/net/ipv4/icmp_echo_ignore_all", "1"));
        sockaddr_in peer = sin(kPeerIp);
        t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(net_ping(NET_IF_ETH0, &peer, 200, 0), -6);
        took = ms_since(t0);
        EXPECT_GE(took, 200);
        EXPECT_LT(took, 1000);
        // Unlike the ARP failure, this ping did go out, so its number is used up. The cast lets
        // the comparison hold across the wrap from 65535 to 0.
        EXPECT_EQ(net_ping_seq, static_cast<uint16_t>(before + 1));
        t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(net_ping(NET_IF_ETH0, &peer, 0, 0), -6);  // a wait of 0 is 1 ms
        EXPECT_LT(ms_since(t0), 150);

        EXPECT_EQ(net_ping(NET_IF_ETH1, &peer, 100, 0), -2);
        EXPECT_EQ(net_ping(NET_IF_WAN0, &peer, 100, 0), -3);  // no wan0 here
    });
}

TEST_F(NetnsTest, PingIgnoresLateForeignAndMalformedReplies) {
    const std::string peer_ns = peer_;
    in_board([&] {
        // Atomic because the handler reads it on the responder's thread. Declared before the
        // Responder, so it outlives that thread.
        std::atomic<bool> answer_right{false};
        Responder r(peer_ns, "peer0", [&](const Frame& in) -> std::vector<Frame> {
            // The peer's kernel does not own this address, so without this answer the ping would
            // end at ARP with -4 and no echo would be sent.
            if (is_arp_request_for(in, kProxied))
                return {arp_reply(kPeerMac, &in[6], kPeerMac, kProxied, &in[6], kBoardIp)};
            if (!is_echo_request_to(in, kProxied)) return {};
            const uint16_t seq = seq_of(in);
            // The longest IPv4 header, 60 octets, puts the ICMP part at offset 74. The cut copy
            // ends at 42 while its length field still says 60.
            Frame with_options = echo_reply(in, kPeerMac, 60, seq);
            Frame cut(with_options.begin(), with_options.begin() + 14 + 20 + 8);  // header length beyond the frame
            std::vector<Frame> out = {
                echo_reply(in, kPeerMac, 20, static_cast<uint16_t>(seq - 1)),  // late reply to an earlier ping
                echo_reply(in, kOtherMac, 20, seq),                             // from another MAC than ARP gave
                // A full reply from another MAC leaves a matching ICMP header
                // where the cut one's header length points past its end.
                echo_reply(in, kOtherMac, 60, seq),
                cut,
            };
            Frame bad_ihl = echo_reply(in, kPeerMac, 20, seq);
            // A length field of 4 words means 16 octets, below the minimum of 20.
            bad_ihl[14] = 0x44;  // shorter than an IPv4 header
            out.push_back(bad_ihl);
            // Goes last, so the ping has to pass over five bad replies before it meets the good
            // one.
            if (answer_right) out.push_back(echo_reply(in, kPeerMac, 20, seq));
            return out;
        });
        ASSERT_TRUE(r.ok());
        sockaddr_in target = sin(kProxied);
        // With bad replies alone the wait must run out. The second ping then succeeds against the
        // same set plus one right reply, which shows that the path works and the -6 came from
        // refusing them.
        EXPECT_EQ(net_ping(NET_IF_ETH0, &target, 300, 0), -6);
        answer_right = true;
        EXPECT_EQ(net_ping(NET_IF_ETH0, &target, 1000, 0), 0);
    });
}

// The counter is raised before it is used: from 65534 the three pings carry 65535, 0 and 1. Zero
// is an ordinary number and is not skipped.
TEST_F(NetnsTest, PingSequenceWrapsToZero) {
    in_board([] {
        Capture cap(::socket(AF_PACKET, SOCK_RAW, 0));
        ASSERT_TRUE(cap.bind("eth0"));
        sockaddr_in peer = sin(kPeerIp);
        net_ping_seq = 65534;
        for (uint16_t want : {uint16_t{65535}, uint16_t{0}, uint16_t{1}}) {
            ASSERT_EQ(net_ping(NET_IF_ETH0, &peer, 1000, 0), 0) << want;
            Frame f = cap.next(true, [](const Frame& x) { return is_echo_request_to(x, kPeerIp); }, 100);
            ASSERT_EQ(f.size(), NET_PING_FRAME_LEN);
            EXPECT_EQ(f[18] << 8 | f[19], want);  // IP identification
            EXPECT_EQ(f[40] << 8 | f[41], want);  // ICMP sequence
        }
    });
}
