// Shared set-up of the transport tests: module queues in this process's own
// key range, an injected clock, a board socket and an "MP" socket on
// loopback, and helpers that build the MP's packets and read the board's.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/settings.h"
#include "transport/pt_internal.h"

namespace pttest {

inline PT_TIMEVAL g_now{1000, 0};
inline PT_TIMEVAL fake_now() {
    return g_now;
}
inline void advance_ms(int ms) {
    g_now.usec += (ms % 1000) * 1000;
    g_now.sec += ms / 1000 + g_now.usec / 1000000;
    g_now.usec %= 1000000;
}
inline int64_t now_ms() {
    return int64_t{g_now.sec} * 1000 + g_now.usec / 1000;
}

inline constexpr uint32_t kBoardIp = 0x7F000001;  // 127.0.0.1
inline constexpr uint32_t kMpIp = 0x7F000002;     // 127.0.0.2
inline constexpr uint32_t kOtherIp = 0x7F000003;  // 127.0.0.3
inline constexpr uint8_t kBoardMac[6] = {0x00, 0x0A, 0x1B, 0x2C, 0x3D, 0xAA};

inline int udp_socket(uint32_t ip) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(ip);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}
inline uint16_t port_of(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
}

struct Datagram {
    std::vector<uint8_t> bytes;
    PT_PKT_HDR hdr;
    uint32_t from_ip;
    uint16_t from_port;
};

// Settings for a board of this process's own, both transport threads
// running: queue keys from key_base on and a loopback address; returns the
// address (its MP is the next one).
inline uint32_t own_board_address(int key_base) {
    settings::reset_defaults();
    settings::set("ipc_key_offset", std::to_string(key_base + (getpid() % 0x3000) * 0x100));
    const uint32_t a = 1 + getpid() % 250, b = 1 + (getpid() / 250) % 250;
    settings::set("net.board_addr", "127." + std::to_string(a) + "." + std::to_string(b) + ".1");
    return 0x7F000000u | a << 16 | b << 8 | 1;
}

// One peer node on loopback (the MP, or another host).
struct Peer {
    int fd = -1;
    uint32_t ip = 0;
    explicit Peer(uint32_t addr) : fd(udp_socket(addr)), ip(addr) {}
    ~Peer() {
        if (fd >= 0) close(fd);
    }
    uint16_t port() const { return port_of(fd); }
    std::optional<Datagram> recv() {
        uint8_t buf[2048];
        sockaddr_in a{};
        socklen_t n = sizeof a;
        const ssize_t r = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&a), &n);
        if (r < 0) return std::nullopt;
        Datagram d{std::vector<uint8_t>(buf, buf + r), {}, ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
        if (r >= 14) d.hdr = ptHdrRead(buf);
        return d;
    }
    std::vector<Datagram> drain() {
        std::vector<Datagram> v;
        while (auto d = recv()) v.push_back(*d);
        return v;
    }
};

// A packet as a node with address src_ip builds it: checksum, then the code.
inline std::vector<uint8_t> make_packet(uint32_t src_ip, uint8_t kind, uint8_t type, uint8_t flags,
                                        uint16_t seq, const std::vector<uint8_t>& payload,
                                        uint16_t ack_seq = PT_SEQ_NONE, uint8_t version = PT_VERSION) {
    std::vector<uint8_t> p(PT_HDR_LEN + payload.size());
    PT_PKT_HDR h{version, kind, type, flags, static_cast<uint16_t>(payload.size()), seq, ack_seq, 0, 0};
    ptHdrWrite(p.data(), h);
    std::copy(payload.begin(), payload.end(), p.begin() + PT_HDR_LEN);
    put_be16(p.data() + 10, ptHdrChecksum(p.data(), p.size()));
    const PT_SEED_MODE sm = ptSeedMode(p.data(), p.size(), src_ip, false);
    put_be16(p.data() + 12, ptPktCheckCode(p.data(), p.size(), sm.seed, sm.full));
    return p;
}

// An MP message: call id, link byte, 2, code, length, elements.
inline std::vector<uint8_t> mp_msg(uint8_t code, const std::vector<uint8_t>& elems) {
    std::vector<uint8_t> m = {
        0, 0, 0, 1, 0, 2, code, static_cast<uint8_t>(elems.size() >> 8), static_cast<uint8_t>(elems.size())};
    m.insert(m.end(), elems.begin(), elems.end());
    return m;
}

// A PT_MSG_PACKET queue message.
inline PT_MSG queue_msg(uint8_t src, uint8_t code, uint32_t word, const std::vector<uint8_t>& part1,
                        const std::vector<uint8_t>& part2) {
    PT_MSG m{};
    ptMsgSetHdr(&m, src, code, static_cast<uint16_t>(PT_MSG_PACKET_HDR + part1.size() + part2.size()));
    ptMsgPutPacket(&m, word, part1.empty() ? nullptr : part1.data(), static_cast<uint16_t>(part1.size()),
                   part2.empty() ? nullptr : part2.data(), static_cast<uint16_t>(part2.size()));
    return m;
}
inline std::vector<uint8_t> addr_block(uint32_t ip, uint16_t port) {
    std::vector<uint8_t> b(10);
    ptAddrBlockPut(b.data(), ip, port);
    return b;
}

// Board-side transport without its threads: the test drives the passes.
class Transport : public ::testing::Test {
protected:
    static inline PT_MSGQ_ID app_main = -1;
    static inline PT_MSGQ_ID prot_tx_rx = -1;
    int board_fd = -1;
    Peer mp{kMpIp};

    void SetUp() override {
        settings::reset_defaults();
        settings::set("ipc_key_offset", std::to_string(0x300000 + (getpid() % 0x3000) * 0x100));
        static const PT_TIMER_CLOCK clock{fake_now, fake_now};
        ptTimerSetClock(&clock);
        ptMsgQInit();
        ptTimerInit();
        ptTimerFlush();
        ptStateSetIdentity(kBoardIp, kBoardMac);
        ptStateInit();
        board_fd = udp_socket(kBoardIp);
        ASSERT_GE(board_fd, 0);
        ASSERT_GE(mp.fd, 0);
        ptTxSetSockets(board_fd, -1);
        ptSendInit();
        ptRxTestInit(board_fd);
        ptTxTestInit();
        if (app_main < 0) app_main = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_RECV_NB, 0);
        drain_app();
        PT_MSG m;
        while (ptMsgQRecv(ptMsgQMakeId(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_RECV), &m, sizeof m) >= 0) {
        }
        ptSetSeqNo(0);
    }
    // The queues are opened once per suite; the next suite, or a test that
    // starts the whole transport, begins without them.
    static void TearDownTestSuite() {
        ptRxTestExit();
        ptTxTestExit();
        if (app_main >= 0) ptMsgQClose(app_main);
        app_main = -1;
        ptMsgQExit();
    }
    void TearDown() override {
        ptTimerFlush();
        ptSendExit();
        ptTxSetSockets(-1, -1);
        close(board_fd);
        ptTimerSetClock(nullptr);
        settings::reset_defaults();
    }

    std::vector<PT_MSG> drain_app() {
        std::vector<PT_MSG> v;
        PT_MSG m;
        while (ptMsgQRecv(app_main, &m, sizeof m) >= 0) v.push_back(m);
        return v;
    }

    // Hands a datagram to the receive path as if it came from (ip, port).
    int deliver(const std::vector<uint8_t>& pkt, uint32_t ip, uint16_t port) {
        static PT_RX_SLOT slot;
        slot.sock = board_fd;
        slot.from = sockaddr_in{};
        slot.from.sin_family = AF_INET;
        slot.from.sin_addr.s_addr = htonl(ip);
        slot.from.sin_port = htons(port);
        slot.from_len = sizeof slot.from;
        const size_t n = std::min(pkt.size(), slot.pkt.size());
        std::memcpy(slot.pkt.data(), pkt.data(), n);
        slot.len = static_cast<int32_t>(n);
        return ptPktRxProcess(&slot);
    }
    int from_mp(const std::vector<uint8_t>& pkt) { return deliver(pkt, kMpIp, mp.port()); }

    // The board sends an MP message to the MP (what the MP link posts).
    int board_send(const std::vector<uint8_t>& payload, uint32_t ip = kMpIp, uint16_t port = 0) {
        PT_MSG m = queue_msg(PT_MSGQ_OBJ_APP_MAIN, PT_CLS_TX_DATA, 1, addr_block(ip, port ? port : mp.port()),
                             payload);
        return ptPktSend(&m, PT_FLAG_RELIABLE, 0);
    }
    // The MP acknowledges a board packet.
    void mp_ack(uint16_t seq, bool nak = false, uint32_t ip = kMpIp) {
        deliver(make_packet(ip, PT_KIND_MP, 0x12, nak ? PT_FLAG_NAK : PT_FLAG_ACK, 900, {}, seq), ip,
                mp.port());
    }
};

}  // namespace pttest
