// The transport's receive side on one datagram: validation, ACK and NAK,
// bundles, control messages, group management and connection detection.
//
// Input: one control byte, then the datagram. Control bit 0 mends the
// header checksum and integrity code after the fuzzer's changes (so the
// fuzzer gets past validation), bits 1-2 choose the sender (the MP, another
// node, the group's address, the board itself), bit 3 switches NAT mode on
// (connection detection), bit 4 sets a claim of the group.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>

#include "fuzz_env.h"
#include "platform/byte_order.h"
#include "runtime/pttimer.h"
#include "transport/pt_internal.h"

namespace {

constexpr uint32_t kBoardIp = 0x7F000001;
constexpr uint32_t kSenders[4] = {0x7F000002, 0x7F000003, 0xE0000001, kBoardIp};
constexpr uint8_t kBoardMac[6] = {0x00, 0x0A, 0x1B, 0x2C, 0x3D, 0xAA};

PT_TIMEVAL g_now{1000, 0};
PT_TIMEVAL now() {
    return g_now;
}

int udp_socket(uint32_t ip) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(ip);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
    return fd;
}

int g_board_fd = -1;
int g_peer_fd = -1;
PT_MSGQ_ID g_app = -1;

void drain() {
    PT_MSG m;
    while (ptMsgQRecv(g_app, &m, sizeof m) >= 0) {
    }
    // What the receive side posted for sending, as the transmit thread takes it.
    alignas(PT_MSG) static uint8_t tx[PT_MSG_MAX];
    int n;
    while ((n = ptMsgQRecv(ptMsgQMakeId(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_RECV),
                           reinterpret_cast<PT_MSG*>(tx), sizeof tx)) >= 0)
        ptPktTxDispatch(reinterpret_cast<PT_MSG*>(tx), n);
    uint8_t buf[2048];
    while (::recv(g_peer_fd, buf, sizeof buf, 0) > 0) {
    }
    while (::recv(g_board_fd, buf, sizeof buf, 0) > 0) {
    }
}

int no_sleep(uint32_t) {
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzenv::init_board("pt_datagram");
    static const PT_TIMER_CLOCK clock{now, now};
    ptTimerSetClock(&clock);
    ptMsgQInit();
    ptTimerInit();
    ptStateSetIdentity(kBoardIp, kBoardMac);
    ptStateInit();
    g_board_fd = udp_socket(kBoardIp);
    g_peer_fd = udp_socket(0x7F000002);
    ptTxSetSockets(g_board_fd, -1);
    ptSendInit();
    ptRxTestInit(g_board_fd);
    ptTxTestInit();
    ptRxSleepMs = no_sleep;
    g_app = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_RECV_NB, 0);
    ptMsgQOpen(PT_MSGQ_OBJ_APP_SUB1, PT_MSGQ_MODE_RECV_NB, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t control = data[0];
    ++data;
    --size;
    static PT_RX_SLOT slot;
    slot.sock = g_board_fd;
    const uint32_t from = kSenders[(control >> 1) & 3];
    slot.from = sockaddr_in{};
    slot.from.sin_family = AF_INET;
    slot.from.sin_addr.s_addr = htonl(from);
    slot.from.sin_port = htons(PT_UDP_PORT);
    slot.from_len = sizeof slot.from;
    const size_t n = std::min(size, slot.pkt.size());
    std::copy(data, data + n, slot.pkt.begin());
    slot.len = static_cast<int32_t>(n);
    if ((control & 1) && n >= PT_HDR_LEN) {
        put_be16(slot.pkt.data() + 10, ptHdrChecksum(slot.pkt.data(), n));
        const PT_SEED_MODE sm = ptSeedMode(slot.pkt.data(), n, from, false);
        put_be16(slot.pkt.data() + 12, ptPktCheckCode(slot.pkt.data(), n, sm.seed, sm.full));
    }
    g_ptState.nat_mode = (control >> 3) & 1;
    if (control & 0x10) ptClaimNext();
    ptPktRxProcess(&slot);
    drain();
    // Timers the packet started run out before the next input.
    g_now.sec += 10;
    ptTimerPoll();
    drain();
    ptTimerFlush();
    ptGroupReset();
    ptDetectReset();
    return 0;
}
