// The readers of queue messages: the MP link's reader of what the transport
// posts to APP_MAIN, the transmit side's reader of what the MP link posts to
// PROT_TX, and the message field readers under both.
//
// Input: one control byte, then the queue message as it came off a queue
// (header: source, code, payload length). Control bit 0 hands it to the MP
// link, else to the transmit side; bit 1 instead posts the bytes (at most
// 260) to the upgrade queue as the external upgrader would, and runs one pass
// of the upgrade task.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <vector>

#include "fuzz_env.h"
#include "mplink/mplink.h"
#include "runtime/console_queue.h"
#include "runtime/msgq.h"
#include "runtime/ptmsg.h"
#include "runtime/standin.h"
#include "transport/pt_internal.h"
#include "upgrade/upgrade.h"

namespace {

int g_fd = -1;

void read_fields(const PT_MSG* m) {
    uint8_t src, code;
    uint16_t len;
    uint32_t w1, w2, w3;
    ptMsgGetHdr(m, &src, &code, &len);
    ptMsgGetWord(m, &w1);
    ptMsgGetWords3(m, &w1, &w2, &w3);
    const uint8_t *p1 = nullptr, *p2 = nullptr;
    uint16_t l1 = 0, l2 = 0;
    ptMsgParsePacket(m, &w1, &p1, &l1, &p2, &l2);
    uint8_t part1[64], bytes[PT_MSG_PAYLOAD_MAX];
    ptMsgGetPacket(m, &w1, part1, sizeof part1, &l1, bytes, sizeof bytes, &l2);
    ptMsgGetData(m, bytes, sizeof bytes, &len);
    ptMsgGetWordData(m, &w1, bytes, sizeof bytes, &len);
    ptMsgGetWord2Data(m, &w1, &w2, bytes, sizeof bytes, &len);
    const uint8_t* d = nullptr;
    ptMsgGetWordDataPtr(m, &w1, &d);
    ptMsgParseWord2Data(m, &w1, &w2, &len, &d);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzenv::init_board("queue_msg");
    ptMsgQInit();
    console_msg_queue_create();
    ptStateSetIdentity(0x7F000001, nullptr);
    g_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7F000001);
    ::bind(g_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ptTxSetSockets(g_fd, -1);
    ptSendInit();
    upgrade_queue_open();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t control = data[0];
    const size_t n = size - 1 < sizeof(PT_MSG) ? size - 1 : sizeof(PT_MSG);
    // As received: n bytes of a PT_MSG buffer, the rest of it never written.
    PT_MSG m;
    std::memset(&m, 0xA5, sizeof m);
    std::memcpy(&m, data + 1, n);
    read_fields(&m);
    // The readers that take the received size get exactly that many bytes.
    std::vector<uint8_t> exact(data + 1, data + 1 + n);
    try {
        if (control & 2) {
            const size_t text = n < UPGRADE_MSG_TEXT ? n : UPGRADE_MSG_TEXT;
            UPGRADE_MSG u{};
            u.mtype = UPGRADE_MSG_TYPE;
            std::memcpy(u.text, data + 1, text);
            // The pass waits for a message: only when one is there.
            if (::msgsnd(upgrade_qid, &u, text, IPC_NOWAIT) == 0) upgrade_task_pass();
            upgrade_reset_state();
        } else if (control & 1) {
            nProcess_SUDEX_Msg(exact.data(), exact.size());
        } else if (n >= PT_MSG_HDR_SIZE) {
            ptPktTxDispatch(&m, static_cast<int>(n));
            // Packets in flight and their timers go before the next input.
            ptTimerFlush();
            ptSendExit();
            ptSendInit();
        }
    } catch (const fuzzenv::WatchdogReset&) {
    }
    wdt_kick_enable = 1;
    standin_clear();
    TERM_MSG t;
    while (term_msg_receive(&t, IPC_NOWAIT) >= 0) {
    }
    uint8_t buf[2048];
    while (::recv(g_fd, buf, sizeof buf, 0) > 0) {
    }
    return 0;
}
