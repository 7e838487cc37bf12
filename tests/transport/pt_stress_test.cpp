// The transport with both of its threads under load: the board posts about
// 3000 reliable messages a second while an MP of our own on loopback ACKs
// 60 %, NAKs 20 % and drops 20 % of them and sends reliable data of its own,
// so that retransmissions (receive thread), first transmissions (transmit
// thread) and ACKs meet all the time. Short and tolerant: what it looks for
// is that nothing is read after it is freed and no field is shared without
// order (run it under the sanitizers), and that the store drains at the end.
#include <poll.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "pt_fixture.h"

using namespace pttest;

namespace {

using Clock = std::chrono::steady_clock;

// The MP end: answers the board's reliable data by chance, sends its own.
struct LossyMp {
    uint32_t board;
    Peer peer;
    std::atomic<bool> stop{false};
    std::atomic<bool> answer_all{false};
    std::atomic<long> board_data{0}, acks_sent{0}, naks_sent{0}, board_acks{0};
    std::thread thread;

    explicit LossyMp(uint32_t board_ip) : board(board_ip), peer(board_ip + 1) {}

    void send(const std::vector<uint8_t>& pkt) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(board);
        to.sin_port = htons(PT_UDP_PORT);
        sendto(peer.fd, pkt.data(), pkt.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

    void run() {
        std::mt19937 rng(20261);
        uint16_t seq = 1;
        auto next_own = Clock::now();
        while (!stop) {
            pollfd p{peer.fd, POLLIN, 0};
            poll(&p, 1, 1);
            while (auto d = peer.recv()) {
                if (d->hdr.type == 0x12 && (d->hdr.flags & PT_FLAG_ACK)) ++board_acks;
                if (d->hdr.type != 0x22 || !(d->hdr.flags & PT_FLAG_RELIABLE)) continue;
                ++board_data;
                const unsigned roll = answer_all ? 0 : rng() % 10;
                if (roll >= 8) continue;  // dropped
                const bool nak = roll >= 6;
                send(make_packet(board + 1, PT_KIND_MP, 0x12, nak ? PT_FLAG_NAK : PT_FLAG_ACK, 900, {},
                                 d->hdr.seq));
                ++(nak ? naks_sent : acks_sent);
            }
            if (Clock::now() >= next_own) {
                next_own += std::chrono::milliseconds(2);
                send(make_packet(board + 1, PT_KIND_MP, 0x21, PT_FLAG_RELIABLE, seq, mp_msg(0x1D, {})));
                seq = static_cast<uint16_t>(seq == 0xFFFE ? 1 : seq + 1);
            }
        }
    }
};

int in_flight() {
    const PT_BUF_STATS st = ptBufStats();
    return st.ring_inflight + st.heap_inflight;
}

// All threads on the one processor this test started on: every release of a
// lock then hands over to a waiting thread at once, so the interleavings that
// matter come often even in a short run.
void pin_to_one_cpu() {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
}

TEST(TransportStress, BothThreadsUnderAckNakAndLoss) {
    pin_to_one_cpu();
    const uint32_t board = own_board_address(0x580000);
    ASSERT_EQ(ptDVQProtInitialize(0, 0, nullptr), 0);
    LossyMp mp(board);
    ASSERT_GE(mp.peer.fd, 0);
    const PT_MSGQ_ID app = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_RECV_NB, 0);
    const PT_MSGQ_ID tx = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_SEND, 0);
    ASSERT_GE(app, 0);
    ASSERT_GE(tx, 0);
    mp.thread = std::thread([&] { mp.run(); });

    const auto block = addr_block(board + 1, mp.peer.port());
    const auto msg = mp_msg(0x10, {0x7E, 4, 1, 2, 3, 4});
    long posted = 0, refused = 0, delivered = 0;
    int most_in_flight = 0;
    const auto start = Clock::now();
    for (auto next = start; Clock::now() - start < std::chrono::seconds(2);) {
        for (int i = 0; i < 3; ++i) {  // three a millisecond
            if (ptMsgSendPacket(tx, PT_MSGQ_OBJ_APP_MAIN, PT_CLS_TX_DATA, 1, block.data(), 10, msg.data(),
                                static_cast<uint16_t>(msg.size())) == 0)
                ++posted;
            else
                ++refused;  // PROT_TX full: the transmit thread is behind
        }
        PT_MSG m;
        while (ptMsgQRecv(app, &m, sizeof m) >= 0) ++delivered;
        most_in_flight = std::max(most_in_flight, in_flight());
        next += std::chrono::milliseconds(1);
        std::this_thread::sleep_until(next);
    }
    // Everything still in flight ends (acknowledged or given up) once the MP answers all.
    mp.answer_all = true;
    const auto drain_end = Clock::now() + std::chrono::seconds(15);
    while (in_flight() > 0 && Clock::now() < drain_end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    mp.stop = true;
    mp.thread.join();
    PT_MSG m;
    while (ptMsgQRecv(app, &m, sizeof m) >= 0) ++delivered;

    EXPECT_GT(posted, 1000) << "refused " << refused;
    // One packet at a time to the MP, and a lost one holds the next back:
    // most posts find the store at its bound and are refused.
    EXPECT_GT(mp.board_data.load(), 100);
    EXPECT_LE(most_in_flight, PT_INFLIGHT_MAX + 1);  // a resend's copy sits beside its original a moment
    EXPECT_GT(mp.naks_sent.load(), 0);
    EXPECT_GT(mp.board_acks.load(), 100);  // the receive thread answered the MP's data
    EXPECT_GT(delivered, 100);
    EXPECT_EQ(in_flight(), 0);
    EXPECT_EQ(ptBufStats().heap_live, 0);
    EXPECT_EQ(ptProtExit(), 0);
    settings::reset_defaults();
}

}  // namespace
