// Start-up with the two threads on a loopback address of its own.
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "pt_fixture.h"
#include "runtime/task_registry.h"
#include "transport/pt_thread.h"

using namespace pttest;

namespace {

void send_to_board(const Peer& mp, uint32_t board, const std::vector<uint8_t>& pkt) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(board);
    to.sin_port = htons(PT_UDP_PORT);
    ASSERT_EQ(sendto(mp.fd, pkt.data(), pkt.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(pkt.size()));
}

// The receive thread acknowledges from its first pass, so everything its
// answers use exists before it starts (and not only once the transmit side is up).
TEST(TransportStart, TheReceiveSideAnswersFromItsFirstPass) {
    const uint32_t board = own_board_address(0x500000);
    ptStateSetIdentity(board, kBoardMac);
    ASSERT_EQ(ptMsgQInit(), 0);
    ASSERT_EQ(ptTimerInit(), 0);
    ptStateInit();
    ASSERT_EQ(ptPktRxStart(0), 0);
    Peer mp(board + 1);
    ASSERT_GE(mp.fd, 0);
    send_to_board(mp, board,
                  make_packet(board + 1, PT_KIND_MP, 0x21, PT_FLAG_RELIABLE, 7, mp_msg(0x05, {1})));
    bool ack = false;
    for (int i = 0; i < 400 && !ack; ++i) {
        while (auto d = mp.recv())
            if (d->hdr.type == 0x12 && (d->hdr.flags & PT_FLAG_ACK) && d->hdr.ack_seq == 7) ack = true;
        if (!ack) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(ack);
    EXPECT_EQ(ptPktRxStop(), 0);
    ptStateExit();
    ptTimerExit();
    ptMsgQExit();
    settings::reset_defaults();
}

// Context switches of one thread of this process so far, voluntary ones
// only: a thread that polls sleeps and wakes; preemption by a loaded machine
// is not its doing.
long switches_of(uint32_t tid) {
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string key;
    long total = 0, v = 0;
    while (f >> key) {
        if (key == "voluntary_ctxt_switches:") {
            f >> v;
            total += v;
        }
    }
    return total;
}

uint32_t tid_of(const char* name) {
    int n = 0;
    const auto table = task_pid_name_snapshot(&n);
    uint32_t tid = 0;
    for (int i = 0; i < n; ++i)
        if (std::strcmp(table[static_cast<size_t>(i)].name, name) == 0)
            tid = table[static_cast<size_t>(i)].pid;
    return tid;
}

// An idle transmit thread sleeps on its queue (no 2 ms polling); a message
// and its stop message wake it at once.
TEST(TransportStart, TheTransmitThreadWaitsOnItsQueue) {
    const uint32_t board = own_board_address(0x500000);
    ASSERT_EQ(ptDVQProtInitialize(0, 0, nullptr), 0);
    // The thread names itself once it runs, which a loaded machine delays.
    uint32_t tx = 0;
    for (int i = 0; i < 1000 && (tx = tid_of("ptPktTxThread")) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_NE(tx, 0u);
    const long before = switches_of(tx);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_LT(switches_of(tx) - before, 20);  // polling every 2 ms makes about 300
    Peer mp(board + 1);
    auto block = addr_block(board + 1, mp.port());
    auto msg = mp_msg(0x10, {3});
    const PT_MSGQ_ID q = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_SEND, 0);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(ptMsgSendPacket(q, PT_MSGQ_OBJ_APP_MAIN, PT_CLS_TX_DATA, 1, block.data(), 10, msg.data(),
                              static_cast<uint16_t>(msg.size())),
              0);
    pollfd p{mp.fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    EXPECT_EQ(ptProtExit(), 0);
    EXPECT_NE(::access(("/proc/self/task/" + std::to_string(tx)).c_str(), F_OK), 0);  // its stop woke it
    settings::reset_defaults();
}

TEST(TransportStart, StartsOnceAndCarriesMessagesBothWays) {
    const uint32_t board = own_board_address(0x500000);
    ASSERT_EQ(ptDVQProtInitialize(0, 0, nullptr), 0);
    EXPECT_EQ(ptIsStarted(), 1);
    EXPECT_EQ(ptLocalIp(), board);
    EXPECT_EQ(ptDVQProtInitialize(0, 0, nullptr), 0);  // a second call starts nothing
    EXPECT_NE(ptTxLocalPort(), 0xFFFF);
    EXPECT_EQ(ntohs(ptTxLocalPort()), PT_UDP_PORT);

    const PT_MSGQ_ID app = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_RECV_NB, 0);
    const PT_MSGQ_ID tx = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_SEND, 0);
    ASSERT_GE(app, 0);
    Peer mp(board + 1);
    ASSERT_GE(mp.fd, 0);
    // The MP sends a reliable message: acknowledged and posted to APP_MAIN.
    send_to_board(mp, board,
                  make_packet(board + 1, PT_KIND_MP, 0x21, PT_FLAG_RELIABLE, 5, mp_msg(0x05, {1, 2})));
    PT_MSG m;
    int got = -1;
    for (int i = 0; i < 200 && got < 0; ++i) {
        got = ptMsgQRecv(app, &m, sizeof m);
        if (got < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GT(got, 0);
    // The board sends one through PROT_TX: it leaves as reliable board data.
    auto block = addr_block(board + 1, mp.port());
    auto msg = mp_msg(0x10, {3});
    ASSERT_EQ(ptMsgSendPacket(tx, PT_MSGQ_OBJ_APP_MAIN, PT_CLS_TX_DATA, 1, block.data(), 10, msg.data(),
                              static_cast<uint16_t>(msg.size())),
              0);
    bool ack = false, data = false;
    for (int i = 0; i < 200 && !(ack && data); ++i) {
        while (auto d = mp.recv()) {
            if (d->hdr.type == 0x12 && d->hdr.ack_seq == 5) ack = true;
            if (d->hdr.type == 0x22) data = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(ack);
    EXPECT_TRUE(data);
    EXPECT_EQ(ptProtExit(), 0);
    EXPECT_EQ(ptIsStarted(), 0);
    settings::reset_defaults();
}

}  // namespace

namespace {

void* quick_thread(void*) {
    return nullptr;
}

// Where the system refuses the transport threads' priority, the process says
// so once, not once per thread.
TEST(TransportStart, ARefusedPriorityIsToldOncePerProcess) {
    ::testing::internal::CaptureStdout();
    pthread_t a{}, b{};
    ASSERT_EQ(ptStartThread(&a, quick_thread), 0);
    ASSERT_EQ(ptStartThread(&b, quick_thread), 0);
    pthread_join(a, nullptr);
    pthread_join(b, nullptr);
    const std::string out = ::testing::internal::GetCapturedStdout();
    size_t lines = 0;
    for (size_t at = 0; (at = out.find("scheduling priority", at)) != std::string::npos; ++at) ++lines;
    EXPECT_LE(lines, 1u) << out;
}

}  // namespace
