// Test equipment: the board's packet transport with its two threads and a
// small application in place of the MP link. It checks that the MP's numbered
// messages arrive exactly once and in order, sends its own numbered messages
// to the MP, and ends by itself with a result line.
//
//   pt_echo --config FILE --count N [--deadline SECONDS]
#include <arpa/inet.h>
#include <sys/msg.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "mplink/mplink.h"
#include "platform/settings.h"
#include "runtime/msgq.h"
#include "runtime/pttimer.h"
#include "transport/pt_internal.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<uint8_t> numbered(uint32_t n) {
    // An MP message: call id, link byte, 2, code 0x40, length 6, element 0x7E with the number.
    return {0,
            0,
            0,
            0,
            0,
            2,
            0x40,
            0,
            6,
            0x7E,
            4,
            static_cast<uint8_t>(n >> 24),
            static_cast<uint8_t>(n >> 16),
            static_cast<uint8_t>(n >> 8),
            static_cast<uint8_t>(n)};
}

}  // namespace

int main(int argc, char** argv) {
    std::string config;
    long count = 1000, deadline_s = 300;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--config")) config = argv[i + 1];
        if (!std::strcmp(argv[i], "--count")) count = std::atol(argv[i + 1]);
        if (!std::strcmp(argv[i], "--deadline")) deadline_s = std::atol(argv[i + 1]);
    }
    std::string err;
    if (!config.empty() && !settings::load(config, &err)) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 2;
    }
    in_addr mp{};
    if (inet_pton(AF_INET, settings::str("net.mp_addr").c_str(), &mp) != 1) {
        std::fprintf(stderr, "net.mp_addr must be set\n");
        return 2;
    }
    const uint32_t mp_ip = ntohl(mp.s_addr);

    if (ptDVQProtInitialize(0, 0, nullptr) != 0) {
        std::printf("ptDVQProtInitialize Fail\r\n");
        return 1;
    }
    const PT_MSGQ_ID app = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_RECV_NB, 0);
    const PT_MSGQ_ID tx = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_SEND, 0);
    if (app < 0 || tx < 0) return 1;
    std::printf("READY\n");
    std::fflush(stdout);

    uint8_t block[10];
    ptAddrBlockPut(block, mp_ip, PT_UDP_PORT);
    long rx = 0, out_of_order = 0, repeated = 0, other = 0, posted = 0, post_retries = 0;
    uint32_t expect = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(deadline_s);
    auto done_at = Clock::time_point::max();
    bool ok = false;
    while (Clock::now() < deadline) {
        bool idle = true;
        PT_MSG msg;
        while (ptMsgQRecv(app, &msg, sizeof msg) >= 0) {
            idle = false;
            uint32_t word = 0;
            const uint8_t* p2 = nullptr;
            uint16_t l2 = 0;
            if (msg.code != PT_CLS_RX_DATA ||
                ptMsgParsePacket(&msg, &word, nullptr, nullptr, &p2, &l2) != 0 || l2 != 15 || p2[6] != 0x40) {
                ++other;
                continue;
            }
            const uint32_t n =
                uint32_t{p2[11]} << 24 | uint32_t{p2[12]} << 16 | uint32_t{p2[13]} << 8 | p2[14];
            if (n == expect) {
                ++expect;
                ++rx;
            } else if (n < expect) {
                ++repeated;
            } else {
                ++out_of_order;
                expect = n + 1;
                ++rx;
            }
        }
        // Keep a few messages queued ahead of the transmit thread, and no more
        // outstanding than the transport keeps in flight (it refuses the rest).
        msqid_ds qs{};
        const int txq = ptMsgQQueueId(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_SEND);
        const PT_BUF_STATS now = ptBufStats();
        const long queued = txq >= 0 && msgctl(txq, IPC_STAT, &qs) == 0 ? static_cast<long>(qs.msg_qnum) : 0;
        const bool room = now.ring_inflight + now.heap_inflight + queued < PT_INFLIGHT_MAX - 8;
        for (int burst = 0; room && burst < 8 && posted < count; ++burst) {
            const auto m = numbered(static_cast<uint32_t>(posted));
            if (ptMsgSendPacket(tx, PT_MSGQ_OBJ_APP_MAIN, PT_CLS_TX_DATA, 1, block, sizeof block, m.data(),
                                static_cast<uint16_t>(m.size())) != 0) {
                ++post_retries;
                break;
            }
            ++posted;
            idle = false;
        }
        const PT_BUF_STATS st = ptBufStats();
        if (done_at == Clock::time_point::max() && rx >= count && posted >= count && st.ring_inflight == 0 &&
            st.heap_inflight == 0) {
            // Linger so that late copies of the MP's last message are acknowledged.
            done_at = Clock::now() + std::chrono::milliseconds(1500);
        }
        if (Clock::now() >= done_at) {
            ok = true;
            break;
        }
        if (idle) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::printf("RESULT rx=%ld out_of_order=%ld repeated=%ld other=%ld posted=%ld post_retries=%ld %s\n", rx,
                out_of_order, repeated, other, posted, post_retries, ok ? "done" : "deadline");
    std::fflush(stdout);
    const bool good = ok && rx == count && out_of_order == 0 && repeated == 0;
    std::_Exit(good ? 0 : 1);
}
