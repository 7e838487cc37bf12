// Receive side: the UDP socket on port 5588, ptPktRxThread, validation,
// ACK/NAK, duplicate suppression and the dispatch of received packets. The
// same thread runs the transport's timers (every retransmission).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "runtime/task_registry.h"
#include "transport/pt_internal.h"
#include "transport/pt_thread.h"

namespace {

int g_udp_fd = -1;
int g_mcast_fd = -1;  // never opened in this program
// One buffer serves both sockets. len is -1 while it is free, and its contents last only until
// rx_recv frees it, so handlers must not keep pointers into it.
PT_RX_SLOT g_slot;
uint32_t g_busy = 0;
std::atomic<uint8_t> g_running{0};

PT_MSGQ_ID g_q_rx = -1;    // PROT_RX, non-blocking receive
PT_MSGQ_ID g_q_tx = -1;    // PROT_TX, send
PT_MSGQ_ID g_q_main = -1;  // APP_MAIN, send
PT_MSGQ_ID g_q_sub1 = -1;  // APP_SUB1, send
pthread_t g_thread{};

constexpr uint32_t kStopW2 = 0x8282DEAD, kStopW3 = 0x5454DEAD;

void set_nonblocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
}

const uint8_t* payload_of(const PT_RX_SLOT* s) {
    return s->pkt.data() + PT_HDR_LEN;
}
// A datagram shorter than the header has no payload.
size_t payload_len_of(const PT_RX_SLOT* s) {
    return s->len > static_cast<int32_t>(PT_HDR_LEN) ? static_cast<size_t>(s->len) - PT_HDR_LEN : 0;
}

bool from_mp(const PT_RX_SLOT* s) {
    return ptKindIsMp(s->pkt[1]);
}

int post_app(uint8_t code, uint32_t word, const uint8_t* data, size_t len) {
    if (!ptMsgQHasReceiver(PT_MSGQ_OBJ_APP_MAIN)) return -1;
    return ptMsgSendPacket(g_q_main, PT_MSGQ_OBJ_PROT_RX, code, word, nullptr, 0, data,
                           static_cast<uint16_t>(len));
}

}  // namespace

int (*ptRxSleepMs)(uint32_t ms) = ptSleepMs;

int ptRxSocket() {
    return g_udp_fd;
}
PT_MSGQ_ID ptRxAppMainQ() {
    return g_q_main;
}
PT_MSGQ_ID ptRxProtTxQ() {
    return g_q_tx;
}
uint32_t ptSlotSrcIp(const PT_RX_SLOT* s) {
    return ntohl(s->from.sin_addr.s_addr);
}
uint16_t ptSlotSrcPort(const PT_RX_SLOT* s) {
    return ntohs(s->from.sin_port);
}

// --- sockets -------------------------------------------------------------

int ptUdpOpen(uint16_t port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(ptLocalIp());
    // The own address is tried first. When it cannot be bound, for example because no interface of
    // this machine carries it, the socket listens on every interface instead.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            return -1;
        }
    }
    // select can report a socket readable and the kernel then discard the datagram; a blocking
    // recvfrom would hold up the timers that run on the same thread.
    set_nonblocking(fd);
    ptMcastSetIf(fd);
    g_udp_fd = fd;
    return 0;
}

void ptUdpClose() {
    if (g_udp_fd >= 0) close(g_udp_fd);
    g_udp_fd = -1;
    // The send path holds the same descriptor number, which the system may hand out again once it
    // is closed.
    ptTxSetSockets(-1, -1);
}

// Joined on the board's own interface only (on a loopback run that is lo).
int ptMcastOpen() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return -1;
    int one = 1, zero = 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(PT_MCAST_PORT);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ip_mreq m{};
    m.imr_multiaddr.s_addr = htonl(PT_MCAST_GROUP);
    m.imr_interface.s_addr = htonl(ptLocalIp());
    // The steps run in order and any failure closes the socket. An own address of 0 is refused
    // because the kernel would then choose the interface itself. Loop 0 keeps group packets sent
    // on this socket from coming back to this host.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ptLocalIp() == 0 ||
        setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0 ||
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &zero, sizeof zero) != 0 || !ptMcastSetIf(fd)) {
        close(fd);
        return -1;
    }
    set_nonblocking(fd);
    g_mcast_fd = fd;
    return 0;
}

void ptMcastClose() {
    if (g_mcast_fd < 0) return;
    ip_mreq m{};
    m.imr_multiaddr.s_addr = htonl(PT_MCAST_GROUP);
    m.imr_interface.s_addr = htonl(ptLocalIp());
    setsockopt(g_mcast_fd, IPPROTO_IP, IP_DROP_MEMBERSHIP, &m, sizeof m);
    close(g_mcast_fd);
    g_mcast_fd = -1;
}

// --- validation and answers ------------------------------------------------

int ptPktValidate(const PT_RX_SLOT* s) {
    const uint8_t* p = s->pkt.data();
    const size_t n = static_cast<size_t>(s->len);
    // The datagram must be exactly as long as the header plus the length field at offset 4 say, so
    // a cut or padded one fails before any checksum is computed.
    if (n < PT_HDR_LEN || n != PT_HDR_LEN + be16(p + 4)) return 0;
    if (ptHdrChecksum(p, n) != be16(p + 10)) return 0;
    const PT_SEED_MODE sm = ptSeedMode(p, n, ptSlotSrcIp(s), true);
    return ptPktCheckCode(p, n, sm.seed, sm.full) == be16(p + 12) ? 1 : 0;
}

int ptReplyAddrBlock(uint8_t* buf, const PT_RX_SLOT* s) {
    return ptAddrBlockPut(buf, ptSlotSrcIp(s), ptSlotSrcPort(s));
}

int ptPktSendAck(const PT_RX_SLOT* s, bool valid) {
    const uint8_t flags_in = s->pkt[3];
    if (!(flags_in & PT_FLAG_RELIABLE)) return 0;
    uint8_t block[10];
    const int l1 = ptReplyAddrBlock(block, s);
    const uint16_t seq = be16(s->pkt.data() + 6);
    uint8_t part2[2];
    // The sequence is copied in host byte order, as be16 returns it, not as the bytes stood on the
    // wire.
    std::memcpy(part2, &seq, 2);
    PT_MSG msg;
    if (ptMsgSetHdr(&msg, PT_MSGQ_OBJ_PROT_RX, 1, static_cast<uint16_t>(PT_MSG_PACKET_HDR + l1 + 2)) != 0)
        return -1;
    if (ptMsgPutPacket(&msg, valid ? 14 : 15, block, static_cast<uint16_t>(l1), part2, 2) == 0) return -1;
    uint8_t flags = valid ? PT_FLAG_ACK : PT_FLAG_NAK;
    int option = (g_mcast_fd >= 0 && s->sock == g_mcast_fd) ? 1 : 0;
    if (flags_in & PT_FLAG_ALT_SEED) {
        flags |= PT_FLAG_ALT_SEED;
    } else if (g_ptState.nat_mode && s->pkt[0] > 0x11 && (flags_in & PT_FLAG_MGMT) && s->len > 16 &&
               s->pkt[PT_HDR_LEN] == 1) {
        // The board's address as the peer reports it (element 2) seeds the answer.
        const uint8_t* list = s->pkt.data() + PT_HDR_LEN + 2;
        const int n = s->len - static_cast<int>(PT_HDR_LEN) - 2;
        const int e2 = ptElemFind(list, n, 2);
        // An element is its id, a length byte and the value; the address is the last four of the
        // eight value bytes. It is remembered even when it equals the own address, but only a
        // different one adds 8 to the option.
        if (e2 >= 0 && list[e2 + 1] == 8) {
            const uint8_t* v = list + e2 + 2;
            g_ptState.reported_ip = be32(v + 4);
            if (g_ptState.reported_ip != g_ptState.own_ip) option |= 8;
        }
    }
    return ptPktSend(&msg, flags, option);
}

int ptGroupFilter(const PT_RX_SLOT* s) {
    // Runs before validation, so the length fields are cut to what really arrived. 0x22 packets
    // that carry the board's own source address are dropped.
    const uint8_t* p = s->pkt.data();
    if (p[2] == 0x22 && ptSlotSrcIp(s) == ptLocalIp()) return 0;
    const uint8_t* pl = payload_of(s);
    const size_t n = std::min<size_t>(be16(p + 4), payload_len_of(s));
    // A register command sent to the group is meant for one board: it passes only when its element
    // 1 holds six bytes equal to the own MAC. Other group payloads pass without this test.
    if (n >= PT_MP_HDR_LEN && pl[6] == REGISTER_CMD) {
        const size_t list_len = std::min<size_t>(be16(pl + 7), n - PT_MP_HDR_LEN);
        const uint8_t* list = pl + PT_MP_HDR_LEN;
        uint8_t mac[6];
        uint8_t len = 0;
        if (ptElemGet(list, static_cast<uint16_t>(list_len), 1, &len, mac, sizeof mac) < 0 || len != 6)
            return 0;
        return std::memcmp(mac, ptLocalMac(), 6) == 0 ? 1 : 0;
    }
    return 1;
}

// --- dispatch ------------------------------------------------------------------

namespace {

void rx_ack_nak(const PT_RX_SLOT* s) {
    const uint8_t flags = s->pkt[3];
    const uint16_t seq = be16(s->pkt.data() + 8);
    if (!(flags & (PT_FLAG_ACK | PT_FLAG_NAK))) return;
    // Only the node the packet went to may end or hasten its retransmission.
    uint32_t dest = 0;
    if (!ptPktSeqDest(seq, &dest) || dest != ptSlotSrcIp(s)) return;
    // With both flags set the ACK wins and retransmission ends; a NAK alone brings the next one
    // forward.
    if (flags & PT_FLAG_ACK)
        ptTimerStopSeq(seq, ptSlotSrcIp(s));
    else
        ptTimerExpireSeq(seq, ptSlotSrcIp(s));
}

uint32_t data_word(const PT_RX_SLOT* s) {
    return (s->pkt[3] & PT_FLAG_GROUP) ? 4 : 2;
}

int rx_data(const PT_RX_SLOT* s) {
    if (!from_mp(s) || !ptMsgQHasReceiver(PT_MSGQ_OBJ_APP_MAIN)) return -1;
    const uint32_t word = data_word(s);
    const uint8_t* pl = payload_of(s);
    const size_t n = payload_len_of(s);
    if (n < PT_MP_HDR_LEN || pl[6] != BUNDLE_CMD) return post_app(PT_CLS_RX_DATA, word, pl, n);
    // With H for PT_MP_HDR_LEN, a bundle of two records with 10 and 20 data bytes has a length
    // field of 2H+30 and a total of 3H+30; off runs H, 2H+10, 3H+30 and the loop ends.
    const size_t total = PT_MP_HDR_LEN + be16(pl + 7);
    if (total >= 1007) return -1;
    size_t off = PT_MP_HDR_LEN;
    int count = 0;
    while (off < total) {
        // The record's header must lie inside both the declared and the received length before its
        // length field is read. A record that does not fit ends the split; those before it stay
        // delivered and the result is still 0.
        if (off + PT_MP_HDR_LEN > std::min(total, n)) break;
        const size_t rec = PT_MP_HDR_LEN + be16(pl + off + 7);
        if (rec > 1006 || off + rec > total || off + rec > n) break;
        post_app(PT_CLS_RX_DATA, word, pl + off, rec);
        // The eighth record resets the count, so nine records bring one 10 ms pause, after the
        // eighth. Timers wait too, because they run on this thread.
        if (++count > 7) {
            count = 0;
            ptRxSleepMs(10);
        }
        off += rec;
    }
    return 0;
}

int rx_app_data(const PT_RX_SLOT* s) {
    if (!from_mp(s)) return -1;
    const uint8_t code = (s->pkt[2] & 0xF) == 3 ? 6 : 7;
    return post_app(code, data_word(s), payload_of(s), payload_len_of(s));
}

int rx_peer(const PT_RX_SLOT* s) {
    if (from_mp(s)) return -1;
    static constexpr uint32_t kWords[4] = {10, 14, 22, 30};
    const unsigned sub = s->pkt[2] & 0xF;
    if (sub < 1 || sub > 4) return -1;
    // Byte 2 = 0x33 gives sub 3, hence code 2 and word 22; the range test above keeps the index
    // inside the table.
    return post_app(static_cast<uint8_t>(sub - 1), kWords[sub - 1], payload_of(s), payload_len_of(s));
}

int rx_echo(const PT_RX_SLOT* s) {
    uint8_t block[10];
    const int l1 = ptReplyAddrBlock(block, s);
    const size_t n = payload_len_of(s);
    // The payload goes to the transmit queue together with the sender's address block; one that
    // would not fit a single message is refused before the lengths are narrowed to 16 bits.
    if (PT_MSG_PACKET_HDR + l1 + n > PT_MSG_PAYLOAD_MAX) return -1;
    return ptMsgSendPacket(g_q_tx, PT_MSGQ_OBJ_PROT_RX, 3, 31, block, static_cast<uint16_t>(l1),
                           payload_of(s), static_cast<uint16_t>(n));
}

int rx_mgmt(const PT_RX_SLOT* s, bool request) {
    const uint8_t flags = s->pkt[3];
    // These two flag tests come first, so a relayed request or a report is handled without needing
    // PT_FLAG_MGMT or a protocol byte.
    if (request && (flags & PT_FLAG_RELAY)) return rx_echo(s);
    if (!request && (flags & PT_FLAG_REPORT)) return post_app(3, 26, payload_of(s), payload_len_of(s));
    if (!(flags & PT_FLAG_MGMT) || payload_len_of(s) < 1) return -1;
    const uint8_t proto = payload_of(s)[0];
    if (proto == 2) return ptGroupDispatch(s);
    // Connection detection runs only in NAT mode (never used by this program).
    if (proto == 1 && g_ptState.nat_mode) {
        if (!request) ptConnStopTimer();
        return ptConnDispatch(s);
    }
    return -1;
}

}  // namespace

int ptPktRxDispatch(PT_RX_SLOT* s) {
    // Byte 2 carries type and subtype: 0x53 is type 5, sub 3, a management request, and 0x12 is an
    // ACK or NAK.
    const uint8_t type = s->pkt[2] >> 4, sub = s->pkt[2] & 0xF;
    switch (type) {
        case 1:
            if (sub != 2) return -1;
            rx_ack_nak(s);
            return 0;
        case 2:
            if (sub == 1) return rx_data(s);
            if (sub == 3 || sub == 4) return rx_app_data(s);
            return -1;
        case 3:
            return rx_peer(s);
        case 5:
            if (sub == 3) return rx_mgmt(s, true);
            if (sub == 4) return rx_mgmt(s, false);
            return -1;
        default:
            return -1;
    }
}

int ptPktRxProcess(PT_RX_SLOT* s) {
    const uint8_t flags = s->pkt[3];
    // The filter runs before validation, so a group packet meant for another board draws neither
    // ACK nor NAK from this one.
    if ((flags & PT_FLAG_GROUP) && !ptGroupFilter(s)) return -1;
    if (!ptPktValidate(s)) {
        ptPktSendAck(s, false);
        return -1;
    }
    if (s->pkt[2] == 0x21 && !(flags & PT_FLAG_GROUP)) ptSetPeerVersion(s->pkt[0]);
    // Acknowledged before the duplicate check: a repeat often means that the first ACK was lost,
    // and without a new one the sender would go on retransmitting.
    ptPktSendAck(s, true);
    if ((flags & PT_FLAG_RELIABLE) &&
        ptDupCheck(ptSlotSrcIp(s), ptSlotSrcPort(s), be16(s->pkt.data() + 6), be16(s->pkt.data() + 10)))
        return -1;
    return ptPktRxDispatch(s);
}

// --- the thread -------------------------------------------------------------

namespace {

void rx_recv(int fd) {
    if (g_slot.len != -1) return;
    g_slot.from_len = sizeof g_slot.from;
    const ssize_t n = recvfrom(fd, g_slot.pkt.data(), g_slot.pkt.size(), 0,
                               reinterpret_cast<sockaddr*>(&g_slot.from), &g_slot.from_len);
    g_slot.len = static_cast<int32_t>(n);
    // A failed receive gives -1, and a datagram shorter than the header cannot hold the fields an
    // answer needs; both are dropped without a NAK. recvfrom cuts a datagram longer than the
    // buffer to PT_RX_MAX bytes, and ptPktValidate compares that cut size with the header.
    if (n >= static_cast<ssize_t>(PT_HDR_LEN) && n <= static_cast<ssize_t>(PT_RX_MAX)) {
        g_slot.sock = fd;
        ptPktRxProcess(&g_slot);
    }
    g_slot.len = -1;
}

void rx_wait() {
    fd_set rd;
    FD_ZERO(&rd);
    int maxfd = -1;
    for (int fd : {g_udp_fd, g_mcast_fd}) {
        if (fd >= 0) {
            FD_SET(fd, &rd);
            maxfd = std::max(maxfd, fd);
        }
    }
    // The timeout bounds how long timers wait on an idle line, since ptTimerPoll runs after the
    // wait. With both sockets closed the call is a plain 30 ms sleep.
    timeval tv{0, 30000};
    const int r = select(maxfd + 1, &rd, nullptr, nullptr, &tv);
    if (r > 0) {
        for (int fd : {g_udp_fd, g_mcast_fd}) {
            if (fd >= 0 && FD_ISSET(fd, &rd)) {
                rx_recv(fd);
                ++g_busy;
            }
        }
        // Counting from 0, eleven datagrams without an idle pass between them reach 11 and cost a
        // 10 ms pause, which leaves processor time to other threads under a flood.
        if (g_busy > 10) {
            g_busy = 0;
            ptSleepMs(10);
        }
    } else if (g_busy > 0) {
        --g_busy;
    }
}

// Returns false for the stop message.
bool rx_poll_ctl() {
    // Takes at most one message per pass. Only code 0 from PROT_RX with the words 0, kStopW2 and
    // kStopW3 ends the thread; anything else is discarded. w1 starts at 1, so an unread value
    // cannot match.
    PT_MSG msg;
    if (ptMsgQRecv(g_q_rx, &msg, sizeof msg) < 0) return true;
    uint32_t w1 = 1, w2 = 0, w3 = 0;
    if (msg.src == PT_MSGQ_OBJ_PROT_RX && msg.code == 0 && ptMsgGetWords3(&msg, &w1, &w2, &w3) == 0 &&
        w1 == 0 && w2 == kStopW2 && w3 == kStopW3)
        return false;
    return true;
}

void* rx_thread(void*) {
    g_running = 1;
    set_task_pid_name("ptPktRxThread");
    for (;;) {
        rx_wait();
        // Stopping leaves before ptTimerPoll, so this thread runs no more timer callbacks once it
        // has taken the stop message.
        if (!rx_poll_ctl()) break;
        ptTimerPoll();
    }
    g_running = 0;
    return nullptr;
}

}  // namespace

void ptRxPass() {
    rx_wait();
    rx_poll_ctl();
    ptTimerPoll();
}

int ptPktRxStart(uint32_t) {
    g_running = 0;
    if (ptUdpOpen(PT_UDP_PORT) != 0) return -1;
    g_q_rx = ptMsgQOpen(PT_MSGQ_OBJ_PROT_RX, PT_MSGQ_MODE_RECV_NB, 1);
    g_q_tx = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_SEND, 0);
    g_q_main = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_SEND, 0);
    g_q_sub1 = ptMsgQOpen(PT_MSGQ_OBJ_APP_SUB1, PT_MSGQ_MODE_SEND, 0);
    // rx_recv takes a datagram only while len is -1; the zero from static initialisation would
    // count as occupied.
    g_slot.len = -1;
    ptDupInit();
    // The thread acknowledges from its first pass: the send path it uses is
    // published before it exists.
    ptTxSetSockets(g_udp_fd, -1);
    ptSendInit();
    const int r = ptStartThread(&g_thread, rx_thread);
    for (int i = 0; i < 10 && r == 0 && !g_running; ++i) ptSleepMs(1);
    return r;
}

int ptPktRxStop() {
    const bool told = ptMsgSendWords3(g_q_rx, PT_MSGQ_OBJ_PROT_RX, 0, 0, kStopW2, kStopW3) == 0;
    for (int i = 0; i < 10 && g_running; ++i) ptSleepMs(5);
    // A thread that has its stop message ends at its next pass (a slow
    // machine may take longer than the wait): nothing it uses goes before it
    // has. One that could not be told keeps its socket and queues.
    if (!g_running || told) pthread_join(g_thread, nullptr);
    if (g_running) return 0;
    ptRxTestExit();  // the next start opens them anew
    ptSendExit();    // nothing answers any more
    ptUdpClose();
    ptMcastClose();
    ptDupExit();
    return 0;
}

// Test set-up: the receive side's queues and cache without socket or thread.
void ptRxTestInit(int udp_fd) {
    g_udp_fd = udp_fd;
    if (g_q_rx < 0) g_q_rx = ptMsgQOpen(PT_MSGQ_OBJ_PROT_RX, PT_MSGQ_MODE_RECV_NB, 1);
    if (g_q_tx < 0) g_q_tx = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_SEND, 0);
    if (g_q_main < 0) g_q_main = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_SEND, 0);
    g_slot.len = -1;
    ptDupInit();
}

// The receive side's queues closed and forgotten.
void ptRxTestExit() {
    // Setting each handle to -1 makes a second call do nothing and lets ptRxTestInit open the
    // queues again.
    for (PT_MSGQ_ID* q : {&g_q_rx, &g_q_tx, &g_q_main, &g_q_sub1}) {
        if (*q >= 0) ptMsgQClose(*q);
        *q = -1;
    }
}
