// Transmit side: ptPktTxThread takes messages from PROT_TX and sends them;
// ptPktSend turns one queue message into one datagram; reliable packets stay
// in the buffer store under a retransmission timer until acknowledged or
// given up. Reliable packets to one destination leave one at a time, in
// order (the timer service holds later ones back behind the first).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <semaphore.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/byte_order.h"
#include "runtime/sem_lock.h"
#include "runtime/task_registry.h"
#include "transport/pt_internal.h"
#include "transport/pt_thread.h"

namespace {

sem_t g_send_sem;
// Set last by ptSendInit and read first by every sender: whoever sees it set
// also sees the semaphore, the store and the sockets it publishes.
std::atomic<bool> g_send_ready{false};
int g_tx_udp = -1;
int g_tx_mcast = -1;
std::atomic<uint32_t> g_datagrams{0};

PT_MSGQ_ID g_q_tx = -1;    // PROT_TX, receive
PT_MSGQ_ID g_q_rx = -1;    // PROT_RX, send
PT_MSGQ_ID g_q_main = -1;  // APP_MAIN, send
PT_MSGQ_ID g_q_sub1 = -1;  // APP_SUB1, send
std::atomic<uint8_t> g_running{0};
pthread_t g_thread{};
alignas(PT_MSG) uint8_t g_msg_buf[PT_MSG_MAX];

constexpr uint32_t kStopW2 = 0x8282DEAD, kStopW3 = 0x5454DEAD;

// One buffer for unreliable packets of ordinary size.
constexpr size_t kStaticPayloadMax = 1023;
alignas(PT_DESC_ALIGN) uint8_t g_static_buf[ptDescSize(kStaticPayloadMax)];

bool is_group_addr(uint32_t ip_host) {
    return (ip_host >> 28) == 0xE;
}
bool g_mcast_if_ok = false;

// Descriptor access for the timer service.
uint32_t ops_dest_ip(uintptr_t d) {
    return reinterpret_cast<PT_PKT_DESC*>(d)->dest_ip;
}
void ops_retry_up(uintptr_t d) {
    ++reinterpret_cast<PT_PKT_DESC*>(d)->retries;
}
void ops_acked(uintptr_t d) {
    ptPktAcked(reinterpret_cast<PT_PKT_DESC*>(d));
}
constexpr PT_TIMER_PKT_OPS kPktOps{ops_dest_ip, ops_retry_up, ops_acked};

PT_PKT_DESC* pkt_alloc(size_t payload, bool reliable) {
    if (reliable) return ptBufAlloc(payload);
    if (payload > PT_PAYLOAD_MAX) return nullptr;
    void* mem = g_static_buf;
    const size_t size = ptDescSize(payload);
    if (payload > kStaticPayloadMax) {
        mem = std::aligned_alloc(PT_DESC_ALIGN, size);
        if (!mem) return nullptr;
    }
    auto* d = new (mem) PT_PKT_DESC{};
    d->state = PT_BUF_STATE_FREE;
    d->size = static_cast<uint16_t>(size);
    return d;
}

void pkt_free(PT_PKT_DESC* d, bool reliable) {
    if (reliable)
        ptBufFree(d);
    else if (reinterpret_cast<uint8_t*>(d) != g_static_buf)
        std::free(d);
}

void pkt_release(PT_PKT_DESC* d, bool reliable) {
    if (reliable)
        ptBufKeep(d);
    else
        pkt_free(d, false);
}

int pkt_set_dest(PT_PKT_DESC* d, const uint8_t* part1, uint16_t l1, uint8_t flags) {
    const int e2 = ptIeFind(part1, l1, 2);
    if (e2 < 0 || part1[e2 + 1] != 4) return -1;
    d->dest_ip = le32(part1 + e2 + 2);
    const int e7 = ptIeFind(part1, l1, 7);
    if (e7 >= 0 && part1[e7 + 1] == 2)
        d->dest_port = le16(part1 + e7 + 2);
    else
        d->dest_port = (flags & PT_FLAG_GROUP) ? PT_MCAST_PORT : PT_UDP_PORT;
    d->dest_flags = 0;
    const int e1 = ptIeFind(part1, l1, 1);
    if (e1 >= 0 && part1[e1 + 1] == 6) {
        std::memcpy(d->dest_mac, part1 + e1 + 2, 6);
        d->dest_flags |= PT_DEST_MAC_KNOWN;
    } else if (ptRemoteAddrMac(d->dest_ip, d->dest_mac) > 0) {
        d->dest_flags |= PT_DEST_MAC_KNOWN;
    }
    if (flags & PT_FLAG_GROUP) d->dest_flags |= PT_DEST_GROUP;
    return 0;
}

// In NAT mode the sender's seed is the address the far end sees.
uint32_t sender_ip(const PT_PKT_DESC* d, int option) {
    if (!g_ptState.nat_mode) return ptLocalIp();
    const uint8_t* p = d->pkt();
    const bool mgmt = p[3] & PT_FLAG_MGMT;
    const bool detection = d->pkt_len > PT_HDR_LEN && p[PT_HDR_LEN] == 1;
    if (mgmt && !detection) return g_ptState.public_ip ? g_ptState.public_ip : ptLocalIp();
    if (option & 8) return g_ptState.reported_ip;
    return g_ptState.public_ip ? g_ptState.public_ip : ptLocalIp();
}

void set_checks(PT_PKT_DESC* d, int option) {
    uint8_t* p = d->pkt();
    put_be16(p + 10, ptHdrChecksum(p, d->pkt_len));
    const PT_SEED_MODE sm = ptSeedMode(p, d->pkt_len, sender_ip(d, option), false);
    put_be16(p + 12, ptPktCheckCode(p, d->pkt_len, sm.seed, sm.full));
}

int send_to(PT_PKT_DESC* d) {
    // Group traffic only through the board's own interface.
    if (is_group_addr(d->dest_ip) && !g_mcast_if_ok) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(d->dest_ip);
    a.sin_port = htons(d->dest_port);
    d->dest_flags |= PT_DEST_SENT;
    ++g_datagrams;
    return static_cast<int>(
        sendto(d->sock, d->pkt(), d->pkt_len, 0, reinterpret_cast<sockaddr*>(&a), sizeof a));
}

void transmit(PT_PKT_DESC* d, bool reliable) {
    if (!reliable) {
        send_to(d);
        return;
    }
    d->retries = 4;
    d->interval = PT_RETRY_INTERVAL_MIN;
    int res = 0;
    const uint16_t seq = be16(d->pkt() + 6);
    const int32_t id =
        ptTimerStart(d->interval + 50u, PT_TIMER_GROUP_TAG(seq), reinterpret_cast<uintptr_t>(d), -1,
                     ptPktRetransmitCb, PT_TIMER_INS_FIRST_TX, &res);
    // Held back behind an earlier packet to the same address: it leaves from its timer.
    if (id != PT_TIMER_NONE && res == PT_TIMER_RES_HELD) return;
    send_to(d);
}

}  // namespace

bool ptMcastSetIf(int fd) {
    in_addr a{};
    a.s_addr = htonl(ptLocalIp());
    const bool ok = ptLocalIp() != 0 && setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof a) == 0;
    g_mcast_if_ok = ok;
    return ok;
}

void ptTxSetSockets(int unicast, int group) {
    g_tx_udp = unicast;
    g_tx_mcast = group;
}

uint32_t ptTxDatagrams() {
    return g_datagrams;
}

void ptSendInit() {
    if (g_send_ready.exchange(false)) sem_destroy(&g_send_sem);
    sem_init(&g_send_sem, 0, 1);
    ptBufStoreInit();
    ptTimerSetPktOps(&kPktOps);
    g_send_ready.store(true, std::memory_order_release);
}

void ptSendExit() {
    if (!g_send_ready.exchange(false)) return;
    ptBufStoreExit();
    sem_destroy(&g_send_sem);
}

bool ptPktSeqDest(uint16_t seq, uint32_t* dest_ip) {
    if (!g_send_ready) return false;
    SemLock lock(g_send_sem);
    bool sent = false;
    // A packet still held back was never sent: an ACK or NAK naming it (a
    // damaged sequence field, say) must not let it jump the queue.
    return ptBufFindSeq(seq, dest_ip, &sent) && sent;
}

int ptPktSend(const PT_MSG* msg, uint8_t flags, int option) {
    if (!msg || !g_send_ready) return -1;
    uint32_t word = 0;
    const uint8_t *part1 = nullptr, *part2 = nullptr;
    uint16_t l1 = 0, l2 = 0;
    if (ptMsgParsePacket(msg, &word, &part1, &l1, &part2, &l2) != 0) return -1;
    uint16_t ack_seq = PT_SEQ_NONE;
    uint16_t len = l2;
    if (ptIsAckMsg(msg, &len)) std::memcpy(&ack_seq, part2, 2);
    if (len > PT_PAYLOAD_MAX) return -1;
    const bool reliable = flags & PT_FLAG_RELIABLE;

    SemLock lock(g_send_sem);
    PT_PKT_DESC* d = pkt_alloc(len, reliable);
    if (!d) return -1;
    d->pkt_len = static_cast<uint16_t>(len + PT_HDR_LEN);
    const uint8_t type = ptPktTypeByte(msg);
    if ((type >> 4) == 3) flags |= PT_FLAG_ALT_SEED;
    if ((type >> 4) == 2 && len > 5 && part2[5] == 2 && ptPeerVersion() > 0x11) flags |= PT_FLAG_ALT_SEED;
    d->sock = (option & 1) ? g_tx_mcast : g_tx_udp;
    if (pkt_set_dest(d, part1, l1, flags) != 0 || ptPktBuildHdr(d->pkt(), msg, flags, ack_seq) != 0) {
        pkt_free(d, reliable);
        return -1;
    }
    if (len) std::memcpy(d->pkt() + PT_HDR_LEN, part2, len);
    set_checks(d, option);
    transmit(d, reliable);
    pkt_release(d, reliable);
    return 0;
}

void ptPktRetransmitCb(int32_t id, uint32_t tag, uintptr_t desc) {
    auto* d = reinterpret_cast<PT_PKT_DESC*>(desc);
    if (!d || !g_send_ready) return;
    SemLock lock(g_send_sem);
    if (d->retries == 0) {
        if (d->size < PT_DESC_MIN || d->size > PT_DESC_MAX || d->interval < PT_RETRY_INTERVAL_MIN ||
            d->interval > PT_RETRY_INTERVAL_MAX)
            return;
        // Given up; in NAT mode a lost detection request ends the detection.
        const uint8_t* p = d->pkt();
        if (g_ptState.nat_mode && (p[3] & PT_FLAG_MGMT) && d->pkt_len >= PT_HDR_LEN + 2 &&
            p[PT_HDR_LEN] == 1 && p[PT_HDR_LEN + 1] == 1)
            ptConnRequestLost();
        ptBufRemove(d);
        return;
    }
    if (id == PT_TIMER_MARK_DROP) {
        d->retries = 0;
        ptBufRemove(d);
        return;
    }
    send_to(d);
    if (id == PT_TIMER_MARK_LAST) {
        d->retries = 0;
        ptBufRemove(d);
        return;
    }
    PT_PKT_DESC* c = ptBufCopy(d);
    if (c) {
        c->retries = id == PT_TIMER_MARK_ONCE ? 0 : static_cast<uint16_t>(d->retries - 1);
        c->interval = static_cast<uint16_t>(d->interval + 10);
        if (ptTimerStart(c->interval, tag, reinterpret_cast<uintptr_t>(c), -1, ptPktRetransmitCb,
                         PT_TIMER_INS_RETX, nullptr) == PT_TIMER_NONE)
            ptBufRemove(c);  // no timer: the copy would never be freed
    }
    ptBufRemove(d);
}

void ptPktAcked(PT_PKT_DESC* e) {
    if (!e || !g_send_ready) return;
    SemLock lock(g_send_sem);
    ptBufRemove(e);
}

uint16_t ptTxLocalPort() {
    if (g_tx_udp < 0) return 0xFFFF;
    sockaddr_in a{};
    socklen_t n = sizeof a;
    if (getsockname(g_tx_udp, reinterpret_cast<sockaddr*>(&a), &n) != 0) return 0xFFFF;
    return a.sin_port;
}

// --- dispatch and the thread ---------------------------------------------------

int ptPktTxDispatch(const PT_MSG* msg, int len) {
    if (!msg || len < static_cast<int>(PT_MSG_HDR_SIZE)) return -1;
    const unsigned code = msg->code, src = msg->src;
    if (code > 7) return -1;
    uint32_t w = 0;
    if (ptMsgGetWord(msg, &w) != 0) return -1;  // no word: nothing to choose the flags by
    const bool app = src <= 3;
    int flags = -1;
    switch (code) {
        case 0:
        case 1:
            if (app && (w == 10 || w == 12 || w == 19 || w == 21)) flags = PT_FLAG_RELIABLE;
            if (code == 1 && src == 5) {
                if (w == 14 || w == 16) flags = PT_FLAG_ACK;
                if (w == 15 || w == 17) flags = PT_FLAG_NAK;
            }
            break;
        case 2:
        case 3:
            if (app) {
                const bool src0 = src == 0;
                if (w == 23 && src0) flags = PT_FLAG_RELAY;
                if ((w == 24 || w == 25 || w == 33) && src0) flags = PT_FLAG_RELIABLE | PT_FLAG_MGMT;
                if ((w == 26 || w == 34) && src0) flags = PT_FLAG_GROUP | PT_FLAG_MGMT;
                if (w == 27 || w == 29 || w == 35 || w == 37) flags = 0;
            }
            if (code == 3 && src == 5) {
                if (w == 31) flags = PT_FLAG_REPORT;
                if (w == 33) flags = PT_FLAG_RELIABLE | PT_FLAG_MGMT;
                if (w == 34) flags = PT_FLAG_GROUP | PT_FLAG_MGMT;
            }
            break;
        case 5:
            if (app && w == 1) flags = PT_FLAG_RELIABLE;
            if (app && w == 3) flags = PT_FLAG_GROUP;
            break;
        case 6:
        case 7:
            if (app && w == 1) flags = 0;
            if (app && w == 3) flags = PT_FLAG_GROUP;
            break;
        default:
            break;
    }
    if (flags >= 0) ptPktSend(msg, static_cast<uint8_t>(flags), 0);
    return 0;
}

namespace {

bool is_stop(const PT_MSG* msg) {
    uint32_t w1 = 1, w2 = 0, w3 = 0;
    return msg->src == PT_MSGQ_OBJ_PROT_TX && msg->code == 0 && ptMsgGetWords3(msg, &w1, &w2, &w3) == 0 &&
           w1 == 0 && w2 == kStopW2 && w3 == kStopW3;
}

void* tx_thread(void*) {
    g_running = 1;
    set_task_pid_name("ptPktTxThread");
    while (ptTxPass()) {
    }
    g_running = 0;
    return nullptr;
}

}  // namespace

// Waits on PROT_TX for the next message (its stop message wakes it too), so
// an idle thread costs nothing; what it sends and when is as with a poll.
bool ptTxPass() {
    auto* msg = reinterpret_cast<PT_MSG*>(g_msg_buf);
    const int n = ptMsgQRecvWait(g_q_tx, msg, PT_MSG_MAX);
    if (n < 0) {
        if (errno != EINTR && errno != EMSGSIZE && errno != EINVAL)
            ptSleepMs(2);  // a lost queue must not spin
        return true;
    }
    if (is_stop(msg)) return false;
    ptPktTxDispatch(msg, n);
    return true;
}

// The send path (semaphore, store, socket copies) is already set up by the
// receive side's start, which answers packets from its first pass.
int ptPktTxStart(uint32_t) {
    g_running = 0;
    if (ptRxSocket() < 0 || g_tx_udp < 0 || !g_send_ready.load(std::memory_order_acquire)) return -1;
    g_q_tx = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_RECV, 1);
    g_q_rx = ptMsgQOpen(PT_MSGQ_OBJ_PROT_RX, PT_MSGQ_MODE_SEND, 0);
    g_q_main = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_SEND, 0);
    g_q_sub1 = ptMsgQOpen(PT_MSGQ_OBJ_APP_SUB1, PT_MSGQ_MODE_SEND, 0);
    const int r = ptStartThread(&g_thread, tx_thread);
    for (int i = 0; i < 10 && r == 0 && !g_running; ++i) ptSleepMs(1);
    return r;
}

// The send path stays until the receive side stops: its thread may still answer.
int ptPktTxStop() {
    const bool told = ptMsgSendWords3(g_q_tx, PT_MSGQ_OBJ_PROT_TX, 0, 0, kStopW2, kStopW3) == 0;
    for (int i = 0; i < 10 && g_running; ++i) ptSleepMs(5);
    // Its stop message wakes it: it ends, however slow the machine.
    if (!g_running || told) pthread_join(g_thread, nullptr);
    if (!g_running) ptTxTestExit();  // the next start opens them anew
    return 0;
}

// Test set-up: the transmit side's queue handle without the thread.
void ptTxTestInit() {
    if (g_q_tx < 0) g_q_tx = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_RECV, 1);
}

// The transmit side's queues closed and forgotten.
void ptTxTestExit() {
    for (PT_MSGQ_ID* q : {&g_q_tx, &g_q_rx, &g_q_main, &g_q_sub1}) {
        if (*q >= 0) ptMsgQClose(*q);
        *q = -1;
    }
}
