// Queue library over System V queues and the module queues above it.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/msg.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "rt_ipc_fixture.h"
#include "runtime/mq.h"
#include "runtime/msgq.h"
#include "transport/transport.h"
#include "runtime/ptmsg.h"
#include "transport/transport.h"
#include "runtime/pttimer.h"

namespace {

// Exercises three layers from the bottom up: named queues over real System V queues, the module
// queues that address them by handle, and the message builders and readers, which work on memory
// alone. The two fixtures use different key offsets and remove their queues before and after each
// test, so neither suite sees the other's messages. Several tests post with msgsnd directly to put
// content on a queue that the library's own senders would refuse or that an earlier run could have
// left. Module sends need a receiver opened on that module first.
class MqTest : public RtIpcTest {
protected:
    MqTest() : RtIpcTest(0x320000) {}
    template <class F>
    static std::string out(F f) {
        // The library prints its refusals on standard output. The callable holds the EXPECT on the
        // return value, so one statement checks both the result and the printed text.
        return capture_stdout(f);
    }
};

TEST_F(MqTest, NameTableAndKeys) {
    const char* names[] = {"/msg/appmain", "/msg/appsub1", "/msg/appsub2",
                           "/msg/prottx",  "/msg/prottmr", "/msg/protrx"};
    // An earlier run left one queue open to every local user.
    ASSERT_GE(msgget(settings::ipc_key(103), IPC_CREAT | 0666), 0);
    for (int slot = 0; slot < 6; ++slot) {
        SCOPED_TRACE(names[slot]);
        EXPECT_EQ(ptmq::mq_name_slot(names[slot]), slot);
        const int q = ptmq::mq_open(names[slot], 0, 0, nullptr);
        ASSERT_GE(q, 0);
        // With flags 0 msgget finds a queue but does not create one, so an equal id proves that
        // slot n uses key 100 + n.
        EXPECT_EQ(q, msgget(settings::ipc_key(100 + slot), 0));
        // For slot 3 the queue already existed with mode 0666, so opening has to tighten the mode
        // and not just set it on creation.
        EXPECT_EQ(queue_stat(q).msg_perm.mode & 0777, 0600u);
    }
}

TEST_F(MqTest, UnknownNamesAreRefused) {
    // These cover a name outside the table, one that merely begins with a known name, an empty
    // one, and one without the /msg/ prefix.
    for (const char* n : {"/msg/appsub3", "/msg/appmain2", "", "appmain"}) {
        EXPECT_EQ(out([&] { EXPECT_EQ(ptmq::mq_open(n, 0, 0, nullptr), -1); }),
                  std::string("Error1(") + n + ") : mq_open(invalid key or name)\n");
    }
    // Key 106 is the next after the six slots; its absence shows that a refused name creates no
    // queue.
    EXPECT_LT(msgget(settings::ipc_key(106), 0), 0);
}

TEST_F(MqTest, ByteLimitFromTheAttributeRecord) {
    struct Case {
        ptmq::mq_attr attr;
        bool given;
        long bytes;
    };
    // The limit is message count times message size: 80 * 1024 = 81920 and 2 * 4056 = 8112. A size
    // of 4057 or a count of 1025 is out of range and falls back to 16384, the same as having no
    // record. The cases run in order on one queue, so each open also has to replace the limit set
    // by the one before.
    const Case cases[] = {
        {{0, 80, 1024, 0}, true, 81920},   {{}, false, 16384},  // a later open without a record
        {{0, 1, 4057, 0}, true, 16384},    {{0, 2, 4056, 0}, true, 8112},
        {{0, 1025, 1024, 0}, true, 16384}, {{0, 1024, 1024, 0}, true, 1048576},
    };
    for (const auto& c : cases) EXPECT_EQ(ptmq::mq_byte_limit(c.given ? &c.attr : nullptr), c.bytes);
    const bool large = allow_large_queues();
    for (const auto& c : cases) {
        const int q = ptmq::mq_open("/msg/prottx", 0, 0, c.given ? &c.attr : nullptr);
        ASSERT_GE(q, 0);
        // The calculation above is checked for every case, but the kernel's own value for a larger
        // limit only where the test may raise msgmnb.
        if (large || c.bytes <= 16384) {
            EXPECT_EQ(queue_stat(q).msg_qbytes, static_cast<unsigned long>(c.bytes));
        }
    }
}

TEST_F(MqTest, PrioritiesAndRefusals) {
    const int q = ptmq::mq_open("/msg/appsub1", 0, 0, nullptr);
    ASSERT_GE(q, 0);
    const char m[] = "hello";
    EXPECT_EQ(ptmq::mq_send(q, m, 5, 31), 0);
    struct {
        long type;
        char text[64];
    } raw{};
    // Asking msgrcv for type 1 takes nothing but that type, so the 5 bytes show that the highest
    // priority is stored as the lowest System V type.
    EXPECT_EQ(msgrcv(q, &raw, sizeof raw.text, 1, IPC_NOWAIT), 5);  // priority 31 is type 1
    const std::string err1 = "Error1 : mq_send(" + std::to_string(q) + ")\n";
    // Refused arguments print Error1: priority 32, an empty message, a null pointer and a message
    // one byte too long. A queue id the system does not know prints Error0.
    EXPECT_EQ(out([&] { EXPECT_EQ(ptmq::mq_send(q, m, 5, 32), -1); }), err1);
    EXPECT_EQ(out([&] { EXPECT_EQ(ptmq::mq_send(q, m, 0, 16), -1); }), err1);
    EXPECT_EQ(out([&] { EXPECT_EQ(ptmq::mq_send(q, nullptr, 5, 16), -1); }), err1);
    std::vector<char> big(ptmq::MQ_MSG_MAX + 1, 'x');
    EXPECT_EQ(out([&] { EXPECT_EQ(ptmq::mq_send(q, big.data(), big.size(), 16), -1); }), err1);
    EXPECT_EQ(out([&] { EXPECT_EQ(ptmq::mq_send(987654, m, 5, 16), -1); }), "Error0 : mq_send(987654)\n");
    EXPECT_EQ(out([&] { EXPECT_EQ(ptmq::mq_receive(987654, raw.text, 64, nullptr), -1); }),
              "Error0 : mq_receive(987654)\n");
    EXPECT_EQ(out([&] { EXPECT_EQ(ptmq::mq_receive(q, nullptr, 64, nullptr), -1); }),
              "Error1 : mq_receive(" + std::to_string(q) + ")\n");
    // Neither close nor unlink succeeds on this layer; the queue stays until the fixture removes
    // it.
    EXPECT_EQ(ptmq::mq_close(q), -1);
    EXPECT_EQ(ptmq::mq_unlink("/msg/appsub1"), -1);
}

TEST_F(MqTest, HigherPriorityFirstThenSendingOrder) {
    const int q = ptmq::mq_open("/msg/appmain", 0, 0, nullptr);
    ASSERT_EQ(ptmq::mq_send(q, "a", 1, 16), 0);
    ASSERT_EQ(ptmq::mq_send(q, "b", 1, 20), 0);
    ASSERT_EQ(ptmq::mq_send(q, "c", 1, 16), 0);
    std::string got;
    unsigned prio = 0;
    std::vector<unsigned> prios;
    char c;
    // The loop ends because receiving from an empty queue returns -1 at once. Priority 20
    // overtakes the older message a, while a and c, both at 16, keep their sending order.
    while (ptmq::mq_receive(q, &c, 1, &prio) == 1) {
        got += c;
        prios.push_back(prio);
    }
    EXPECT_EQ(got, "bac");
    EXPECT_EQ(prios, (std::vector<unsigned>{20, 16, 16}));
    EXPECT_EQ(ptmq::mq_receive(q, &c, 1, nullptr), -1);  // empty: at once
}

TEST_F(MqTest, ReceiveIsBoundedByTheCallersBuffer) {
    const int q = ptmq::mq_open("/msg/appmain", 0, 0, nullptr);
    std::vector<char> m(100, 'm');
    ASSERT_EQ(ptmq::mq_send(q, m.data(), m.size(), 16), 0);
    ASSERT_EQ(ptmq::mq_send(q, "next", 4, 16), 0);
    // The call is told of 64 bytes; the 8 behind them show whether it writes past that.
    char buf[64 + 8];
    std::memset(buf, 0x5A, sizeof buf);
    std::string text = out([&] {
        // Cleared first, so that an EMSGSIZE left by an earlier call cannot satisfy the check.
        errno = 0;
        EXPECT_EQ(ptmq::mq_receive(q, buf, 64, nullptr), -1);
        EXPECT_EQ(errno, EMSGSIZE);
    });
    EXPECT_NE(text.find("dropped"), std::string::npos);
    for (char b : buf) EXPECT_EQ(b, 0x5A);                // nothing copied
    EXPECT_EQ(ptmq::mq_receive(q, buf, 64, nullptr), 4);  // the long one is gone, the queue moves on
    // A foreign message above the library's largest.
    struct {
        long type;
        char text[5000];
    } huge{16, {}};
    // mq_send would refuse 5000 bytes, so the message is posted directly. The size passed leaves
    // out the leading type field, as msgsnd requires.
    ASSERT_EQ(msgsnd(q, &huge, sizeof huge.text, IPC_NOWAIT), 0);
    out([&] { EXPECT_EQ(ptmq::mq_receive(q, buf, 64, nullptr), -1); });
    // The oversized message has to be taken off the queue even though it is refused, or it would
    // block every later receive.
    EXPECT_EQ(queue_stat(q).msg_qnum, 0u);
}

TEST_F(MqTest, AttributesAndSizedOpen) {
    const int q = ptmq::mq_open_sized("/msg/protrx", 1, 1024, 10);
    ASSERT_GE(q, 0);
    // The last two arguments set the limit: 1024 * 10 = 10240 bytes.
    EXPECT_EQ(queue_stat(q).msg_qbytes, 10240u);
    ptmq::mq_send(q, "x", 1, 1);
    ptmq::mq_attr a{};
    EXPECT_EQ(ptmq::mq_getattr(q, &a), 0);
    EXPECT_EQ(a.mq_curmsgs, 1);
    const ptmq::mq_attr n{0, 4, 100, 0};
    ptmq::mq_attr old{};
    // The old attributes are read before the new limit of 4 * 100 = 400 bytes takes effect, and
    // the waiting message is still counted in them.
    EXPECT_EQ(ptmq::mq_setattr(q, &n, &old), 0);
    EXPECT_EQ(old.mq_curmsgs, 1);
    EXPECT_EQ(queue_stat(q).msg_qbytes, 400u);
}

// Module queues.

class MsgQTest : public RtIpcTest {
protected:
    MsgQTest() : RtIpcTest(0x330000) {}
    void SetUp() override {
        // The base goes first so that the key offset is set and old queues are gone before the
        // module layer opens anything.
        RtIpcTest::SetUp();
        ptMsgQExit();  // a fresh registry, whatever ran before in this process
        ASSERT_EQ(ptMsgQInit(), 0);
    }
    void TearDown() override {
        // The registry keeps queue ids, so it is emptied before the queues behind them are
        // removed.
        ptMsgQExit();
        RtIpcTest::TearDown();
    }
    static PT_MSG words(uint32_t w1, uint8_t code = 1) {
        PT_MSG m{};
        // A payload of 12 bytes is three 32-bit words; with the 4-byte header the message is 16
        // bytes long, the size the receive tests expect.
        ptMsgSetHdr(&m, 0, code, 12);
        ptMsgPutWords3(&m, w1, 0, 0);
        return m;
    }
};

TEST_F(MsgQTest, OpenModes) {
    const PT_MSGQ_ID r = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_RECV, 1);
    // A handle is the module in the upper 16 bits and the mode in the lower: 0 for RECV, 1 for
    // RECV_NB and 2 for SEND.
    EXPECT_EQ(r, (PT_MSGQ_OBJ_PROT_TX << 16) | 0);
    errno = 0;
    // A mode for receiving can be opened once per module. RECV_NB still opens further down because
    // each mode has its own place.
    EXPECT_EQ(ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_RECV, 1), -1);
    EXPECT_EQ(errno, EINVAL);
    const PT_MSGQ_ID s = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_SEND, 0);
    EXPECT_EQ(s, (PT_MSGQ_OBJ_PROT_TX << 16) | 2);
    EXPECT_EQ(ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_SEND, 0), s);  // senders share one handle
    EXPECT_EQ(ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_RECV_NB, 0), (PT_MSGQ_OBJ_PROT_TX << 16) | 1);
    EXPECT_EQ(ptMsgQHasReceiver(PT_MSGQ_OBJ_PROT_TX), 1);
    // Each pair has one value just outside its range: module 7 or -1, mode 4 or -1.
    for (auto [module, mode] : {std::pair{7, 0}, {-1, 0}, {0, 4}, {0, -1}}) {
        errno = 0;
        EXPECT_EQ(ptMsgQOpen(module, mode, 0), -1);
        EXPECT_EQ(errno, EINVAL);
    }
    testing::internal::CaptureStdout();
    // The module number is valid, but its name is not in the queue name table, so the layer below
    // refuses it. The failed open must not leave a receiver recorded.
    EXPECT_EQ(ptMsgQOpen(PT_MSGQ_OBJ_APP_SUB3, PT_MSGQ_MODE_RECV, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error1(/msg/appsub3) : mq_open(invalid key or name)\n");
    EXPECT_EQ(ptMsgQHasReceiver(PT_MSGQ_OBJ_APP_SUB3), 0);
    EXPECT_EQ(ptMsgQHasReceiver(7), 0);
    EXPECT_EQ(ptMsgQHasReceiver(-1), 0);
    // Close never succeeds with this queue layer: the registry stays.
    EXPECT_EQ(ptMsgQClose(s), -1);
    EXPECT_EQ(ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_SEND, 0), s);
    EXPECT_EQ(ptMsgQClose(ptMsgQMakeId(PT_MSGQ_OBJ_APP_SUB2, 0)), -1);
}

TEST_F(MsgQTest, SendAndReceiveNeverWait) {
    const PT_MSGQ_ID r = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_RECV_NB, 0);
    const PT_MSGQ_ID s = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_SEND, 0);
    PT_MSG buf{};
    EXPECT_EQ(ptMsgQRecv(r, &buf, 1024), -1);  // empty: at once
    PT_MSG m = words(7);
    EXPECT_EQ(ptMsgQSend(s, &m), 0);
    EXPECT_EQ(ptMsgQRecv(r, &buf, 1024), 16);
    uint32_t w1 = 0;
    EXPECT_EQ(ptMsgGetWords3(&buf, &w1, nullptr, nullptr), 0);
    EXPECT_EQ(w1, 7u);
    // Every mode reaches the same queue.
    EXPECT_EQ(ptMsgQSend(r, &m), 0);
    unsigned prio = 0;
    // Received through the send handle, and the message had been sent through the receive handle.
    // Its priority is the 16 that ptMsgQSend uses when none is given.
    EXPECT_EQ(ptMsgQRecvPrio(s, &buf, 1024, &prio), 16);
    EXPECT_EQ(prio, 16u);
    EXPECT_EQ(ptMsgQSendPrio(s, &m, 31), 0);
    errno = 0;
    EXPECT_EQ(ptMsgQSendPrio(s, &m, 32), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    // The priority 31 message is still queued, so the refusal comes from the size: 3 bytes cannot
    // hold the 4-byte header.
    EXPECT_EQ(ptMsgQRecv(r, &buf, 3), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(ptMsgQRecv(r, nullptr, 1024), -1);
    EXPECT_EQ(ptMsgQSend(s, nullptr), -1);
}

TEST_F(MsgQTest, HandleMinusOneIsRefusedEverywhere) {
    PT_MSG m = words(1);
    PT_MSG buf{};
    // -1 is what a failed ptMsgQOpen returns, so using such a result unchecked ends in EINVAL and
    // not in access to some other queue. The other two carry a module and a mode that are out of
    // range.
    for (PT_MSGQ_ID h : {-1, ptMsgQMakeId(7, 0), ptMsgQMakeId(0, 4)}) {
        errno = 0;
        EXPECT_EQ(ptMsgQSend(h, &m), -1);
        EXPECT_EQ(errno, EINVAL);
        errno = 0;
        EXPECT_EQ(ptMsgQRecv(h, &buf, 1024), -1);
        EXPECT_EQ(errno, EINVAL);
        errno = 0;
        EXPECT_EQ(ptMsgQClose(h), -1);
        EXPECT_EQ(errno, EINVAL);
    }
}

TEST_F(MsgQTest, SendToAModuleWithoutReceiverIsRefused) {
    ASSERT_EQ(ptTimerInit(), 0);  // opens PROT_RX, PROT_TX, APP_MAIN, APP_SUB1 for sending
    // ptTimerInit already opened this mode, so the shared handle comes back. No receive mode is
    // open on the module, and that is what makes the sends below fail.
    const PT_MSGQ_ID sub1 = ptMsgQOpen(PT_MSGQ_OBJ_APP_SUB1, PT_MSGQ_MODE_SEND, 0);
    PT_MSG m = words(1);
    errno = 0;
    EXPECT_EQ(ptMsgQSend(sub1, &m), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(ptMsgSendWords3(sub1, 0, 1, 1, 2, 3), -1);  // typed sender: built, then refused
    EXPECT_EQ(errno, EINVAL);
    // The count in the kernel shows that the refused messages were not posted, where they would
    // pile up with nobody reading them.
    EXPECT_EQ(queue_stat(ptMsgQQueueId(PT_MSGQ_OBJ_APP_SUB1, PT_MSGQ_MODE_SEND)).msg_qnum, 0u);
    errno = 0;
    EXPECT_EQ(ptMsgQSend(ptMsgQMakeId(PT_MSGQ_OBJ_PROT_TMR, PT_MSGQ_MODE_SEND), &m), -1);
    EXPECT_EQ(errno, EINVAL);
    ptTimerExit();
}

TEST_F(MsgQTest, ByteLimitsOfTheProgramsQueues) {
    const bool large = allow_large_queues();
    ASSERT_EQ(ptTimerInit(), 0);
    auto bytes = [](int module) { return queue_stat(ptMsgQQueueId(module, PT_MSGQ_MODE_SEND)).msg_qbytes; };
    // These limits exceed 16384 bytes, so they can be checked only where the kernel lets the test
    // set them.
    if (large) {
        EXPECT_EQ(bytes(PT_MSGQ_OBJ_PROT_RX), 20u * 1024);
        EXPECT_EQ(bytes(PT_MSGQ_OBJ_PROT_TX), 60u * 1024);
        EXPECT_EQ(bytes(PT_MSGQ_OBJ_APP_MAIN), 80u * 1024);
        EXPECT_EQ(bytes(PT_MSGQ_OBJ_APP_SUB1), 40u * 1024);
    }
    // A receive mode opened after the send mode leaves 16384 bytes.
    const PT_MSGQ_ID r = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_RECV_NB, 0);
    EXPECT_EQ(bytes(PT_MSGQ_OBJ_APP_MAIN), 16384u);
    EXPECT_EQ(queue_stat(ptMsgQQueueId(PT_MSGQ_OBJ_APP_MAIN, 1)).msg_perm.mode & 0777, 0600u);
    // 16 full messages fit, the 17th is refused at once.
    const PT_MSGQ_ID s = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_SEND, 0);
    // A full message is 4 + 1020 = 1024 bytes and 16 of them make exactly 16384. The receiver
    // opened above is needed too, or the sends would be refused for another reason.
    PT_MSG m{};
    ASSERT_EQ(ptMsgSetHdr(&m, 0, 1, PT_MSG_PAYLOAD_MAX), 0);
    std::memset(m.payload, 0xEE, sizeof m.payload);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(ptMsgQSend(s, &m), 0) << i;
    EXPECT_EQ(ptMsgQSend(s, &m), -1);
    PT_MSG buf{};
    EXPECT_EQ(ptMsgQRecv(r, &buf, 1024), 1024);
    EXPECT_EQ(std::memcmp(&buf, &m, sizeof m), 0);
    ptTimerExit();
}

TEST_F(MsgQTest, FirstOpenEmptiesWhatAnEarlierRunLeft) {
    // An earlier run left an MP command on APP_MAIN.
    const int q = msgget(settings::ipc_key(100), IPC_CREAT | 0600);
    ASSERT_GE(q, 0);
    struct {
        // The bytes form a valid message: source 0, code 5, length 4 and four payload bytes. It
        // would be delivered if the first open did not empty the queue.
        long type;
        char text[16];
    } old{16, {0, 5, 0, 4, 'o', 'l', 'd', '!'}};
    ASSERT_EQ(msgsnd(q, &old, 8, IPC_NOWAIT), 0);
    const PT_MSGQ_ID r = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_RECV_NB, 0);
    PT_MSG buf{};
    EXPECT_EQ(ptMsgQRecv(r, &buf, 1024), -1);
    EXPECT_EQ(queue_stat(q).msg_qnum, 0u);
}

TEST_F(MsgQTest, MessageWhoseHeaderDisagreesWithItsSizeIsDropped) {
    const PT_MSGQ_ID r = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_RECV_NB, 0);
    // The kernel's queue id lets the test post raw bytes past the checks in ptMsgQSend.
    const int q = ptMsgQQueueId(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_RECV_NB);
    struct {
        long type;
        uint8_t text[16];
    } bad{16, {0, 5, 0x03, 0xE8, 1, 2}};  // says 1000 payload bytes, carries 2
    // The 6 bytes are the header and 2 of payload, while 0x03E8 announces 1000. Trusting the
    // header would expose 998 bytes the message never carried.
    ASSERT_EQ(msgsnd(q, &bad, 6, IPC_NOWAIT), 0);
    PT_MSG buf{};
    errno = 0;
    EXPECT_EQ(ptMsgQRecv(r, &buf, 1024), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(queue_stat(q).msg_qnum, 0u);
}

TEST_F(MsgQTest, ReceiveIntoASmallBufferIsBounded) {
    const PT_MSGQ_ID r = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_RECV_NB, 0);
    PT_MSG m{};
    ptMsgSetHdr(&m, 0, 1, 100);
    ASSERT_EQ(ptMsgQSend(r, &m), 0);
    // The message is 104 bytes and the call is told of 32. All 48 bytes are checked afterwards, so
    // neither a cut-off copy nor an overrun goes unnoticed.
    uint8_t small[32 + 16];
    std::memset(small, 0x77, sizeof small);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ptMsgQRecv(r, reinterpret_cast<PT_MSG*>(small), 32), -1);
    testing::internal::GetCapturedStdout();
    for (size_t i = 0; i < sizeof small; ++i) EXPECT_EQ(small[i], 0x77) << i;
}

// Queue messages.

TEST(PtMsg, HeaderByteOrderAndBounds) {
    PT_MSG m{};
    EXPECT_EQ(ptMsgSetHdr(&m, 6, 0x42, 0x0102), 0);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&m);
    EXPECT_EQ(b[0], 6);
    EXPECT_EQ(b[1], 0x42);
    EXPECT_EQ(b[2], 0x01);  // big-endian length
    EXPECT_EQ(b[3], 0x02);
    uint16_t len = 0;
    ptMsgGetLen(&m, &len);
    EXPECT_EQ(len, 0x0102);
    uint8_t src = 0, code = 0;
    EXPECT_EQ(ptMsgGetHdr(&m, &src, &code, &len), 4);
    EXPECT_EQ(src, 6);
    // 1020 is the largest payload, as header and payload together fill 1024 bytes. Sources end at
    // 6.
    EXPECT_EQ(ptMsgSetHdr(&m, 0, 0, 1020), 0);
    EXPECT_EQ(ptMsgSetHdr(&m, 0, 0, 1021), -1);
    EXPECT_EQ(ptMsgSetHdr(&m, 7, 0, 10), -1);
    EXPECT_EQ(ptMsgSetHdr(nullptr, 0, 0, 10), -1);
    EXPECT_EQ(ptMsgSetLen(&m, 1021), -1);
    EXPECT_EQ(ptMsgSetSrc(&m, 7), -1);
    EXPECT_EQ(ptMsgHdrSize(), 4);
}

TEST(PtMsg, PacketRoundTrip) {
    PT_MSG m{};
    const uint8_t p1[] = {0x02, 0x04, 1, 2, 3, 4};
    const uint8_t p2[] = {9, 8, 7};
    // The payload is 12 bytes of fixed fields plus both parts. The word is at offset 4, part 1's
    // length at 10 and its bytes at 12; part 2's length follows at 20 and its bytes at 22.
    ASSERT_EQ(ptMsgSetHdr(&m, 0, 5, 12 + 6 + 3), 0);
    EXPECT_EQ(ptMsgPutPacket(&m, 0x11223344, p1, 6, p2, 3), 21);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&m);
    uint16_t l1_raw;
    std::memcpy(&l1_raw, b + 10, 2);
    EXPECT_EQ(b[8], 0);
    EXPECT_EQ(b[9], 0);
    EXPECT_EQ(l1_raw, 6);  // host order
    EXPECT_EQ(std::memcmp(b + 12, p1, 6), 0);
    EXPECT_EQ(std::memcmp(b + 22, p2, 3), 0);
    uint32_t word = 0;
    const uint8_t *q1 = nullptr, *q2 = nullptr;
    uint16_t l1 = 0, l2 = 0;
    // Parsing returns pointers into m, valid as long as m is, while ptMsgGetPacket copies and so
    // needs the capacity of each target.
    EXPECT_EQ(ptMsgParsePacket(&m, &word, &q1, &l1, &q2, &l2), 0);
    EXPECT_EQ(word, 0x11223344u);
    EXPECT_EQ(q1, b + 12);
    EXPECT_EQ(l1, 6);
    EXPECT_EQ(q2, b + 22);
    EXPECT_EQ(l2, 3);
    uint8_t c1[6], c2[3];
    EXPECT_EQ(ptMsgGetPacket(&m, &word, c1, sizeof c1, &l1, c2, sizeof c2, &l2), 0);
    EXPECT_EQ(std::memcmp(c2, p2, 3), 0);
    EXPECT_EQ(ptMsgGetPacket(&m, &word, c1, 5, &l1, c2, sizeof c2, &l2), -1);  // part 1 does not fit
}

TEST(PtMsg, EmptyPartOneAndRefusedParts) {
    PT_MSG m{};
    const uint8_t p2[] = {1, 2};
    ptMsgSetHdr(&m, 0, 5, 14);
    EXPECT_EQ(ptMsgPutPacket(&m, 1, nullptr, 0, p2, 2), 14);
    // Preset to non-empty values, so the test sees that an empty part is reported as null and 0
    // and not just left alone.
    const uint8_t *q1 = reinterpret_cast<const uint8_t*>(1), *q2 = nullptr;
    uint16_t l1 = 9, l2 = 0;
    EXPECT_EQ(ptMsgParsePacket(&m, nullptr, &q1, &l1, &q2, &l2), 0);
    EXPECT_EQ(q1, nullptr);
    EXPECT_EQ(l1, 0);
    EXPECT_EQ(q2, reinterpret_cast<const uint8_t*>(&m) + 16);
    // A null part with a length above 0 is refused, and refusal is 0 here, not -1.
    EXPECT_EQ(ptMsgPutPacket(&m, 1, nullptr, 0, nullptr, 3), 0);
    EXPECT_EQ(ptMsgPutPacket(&m, 1, nullptr, 2, p2, 2), 0);
    EXPECT_EQ(ptMsgPutPacket(nullptr, 1, nullptr, 0, nullptr, 0), 0);
    std::vector<uint8_t> big(1009);
    // 12 + 1009 = 1021, one byte over the largest payload.
    EXPECT_EQ(ptMsgPutPacket(&m, 1, big.data(), 1009, nullptr, 0), 0);
    // In 16 bits 65535 + 2 would become 1, and the total of 13 would seem to fit.
    EXPECT_EQ(ptMsgPutPacket(&m, 1, big.data(), 65535, big.data(), 2), 0);  // no 16-bit wrap
}

TEST(PtMsg, MalformedPartLengthsAreRefused) {
    struct Case {
        const char* name;
        uint16_t payload;
        uint16_t l1;
        uint16_t l2;
    };
    // A valid packet has payload = 12 + l1 + l2. In the third case 12 + 2 + 2 = 16 falls short of
    // 20; in the fifth the sum agrees, but 1021 is above the maximum.
    const Case cases[] = {
        {"part 1 past the payload", 20, 30, 0},      {"part 2 past the payload", 20, 4, 10},
        {"parts short of the payload", 20, 2, 2},    {"payload below the part headers", 8, 0, 0},
        {"header length above 1020", 1021, 1009, 0}, {"huge part 1", 20, 0xFFFF, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PT_MSG m{};
        // Written by hand because ptMsgSetLen refuses 1021.
        m.len_hi = static_cast<uint8_t>(c.payload >> 8);
        m.len_lo = static_cast<uint8_t>(c.payload);
        uint8_t* b = reinterpret_cast<uint8_t*>(&m);
        std::memcpy(b + 10, &c.l1, 2);
        // Part 2's length sits behind part 1, so it is written only if it lies inside the
        // 1024-byte message. With l1 at 1009 the sum is 1025 and the write is skipped.
        if (12 + c.l1 + 4 <= 1024) std::memcpy(b + 14 + c.l1, &c.l2, 2);
        const uint8_t *q1, *q2;
        uint16_t l1, l2;
        EXPECT_EQ(ptMsgParsePacket(&m, nullptr, &q1, &l1, &q2, &l2), -1);
        uint8_t out[1024];
        EXPECT_EQ(ptMsgGetPacket(&m, nullptr, out, sizeof out, &l1, out, sizeof out, &l2), -1);
    }
    EXPECT_EQ(ptMsgParsePacket(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
}

TEST(PtMsg, Words3AndOtherForms) {
    PT_MSG m{};
    ptMsgSetHdr(&m, 6, 1, 12);
    // The return values count differently: 16 here includes the header, while the 15 from
    // ptMsgPutWord2Data below is payload alone.
    EXPECT_EQ(ptMsgPutWords3(&m, 1, 0xCAFE0007, 3), 16);
    uint32_t w1, w2, w3;
    EXPECT_EQ(ptMsgGetWords3(&m, &w1, &w2, &w3), 0);
    EXPECT_EQ(w2, 0xCAFE0007u);
    EXPECT_EQ(w3, 3u);
    ptMsgSetLen(&m, 8);
    EXPECT_EQ(ptMsgGetWords3(&m, &w1, &w2, &w3), -1);  // too short for three words

    const uint8_t d[] = {5, 6, 7};
    ptMsgSetHdr(&m, 0, 2, 15);
    EXPECT_EQ(ptMsgPutWord2Data(&m, 10, 20, d, 3), 15);
    const uint8_t* p = nullptr;
    uint16_t n = 0;
    EXPECT_EQ(ptMsgParseWord2Data(&m, &w1, &w2, &n, &p), 0);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(p, reinterpret_cast<const uint8_t*>(&m) + 16);
    // The form needs 12 bytes of fixed fields and 3 of data, so a payload of 14 contradicts the
    // stored data length.
    ptMsgSetLen(&m, 14);
    EXPECT_EQ(ptMsgParseWord2Data(&m, &w1, &w2, &n, &p), -1);

    ptMsgSetHdr(&m, 0, 2, 7);
    EXPECT_EQ(ptMsgPutWordData(&m, 99, d, 3), 11);
    uint8_t got[3];
    EXPECT_EQ(ptMsgGetWordData(&m, &w1, got, sizeof got, &n), 0);
    EXPECT_EQ(w1, 99u);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(ptMsgGetWordData(&m, &w1, got, 2, &n), -1);
    EXPECT_EQ(ptMsgGetData(&m, got, 2, &n), -1);
    // Offsets count from the start of the message. Offset 3 is inside the header and 1023 + 2
    // passes 1024, so both give 0; success returns the end offset, 1020 + 3 = 1023.
    EXPECT_EQ(ptMsgPutBytes(&m, 3, d, 1), 0);
    EXPECT_EQ(ptMsgPutBytes(&m, 1023, d, 2), 0);
    EXPECT_EQ(ptMsgPutBytes(&m, 1020, d, 3), 1023);
}

// A message shorter than a form reads nothing, whatever the buffer holds
// behind it from an earlier message.
TEST(PtMsg, ReadersRefuseWhatTheMessageDoesNotHold) {
    PT_MSG m{};
    ptMsgSetHdr(&m, 0, 5, 12);
    ptMsgPutWords3(&m, 1, 2, 3);  // stale bytes of an earlier message
    struct Case {
        uint16_t payload;
        bool word, words3, word_data;
    };
    // A word needs 4 bytes and three words need 12, so 3 and 11 are the last sizes that fail. With
    // exactly 4 the word-and-data form still succeeds, with no data behind the word.
    const Case cases[] = {
        {0, false, false, false},    {2, false, false, false}, {3, false, false, false},
        {4, true, false, true},      {11, true, false, true},  {12, true, true, true},
        {1021, false, false, false},  // a header length beyond any message
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        m.len_hi = static_cast<uint8_t>(c.payload >> 8);
        m.len_lo = static_cast<uint8_t>(c.payload);
        uint32_t w = 0xEEEEEEEE, w2 = 0, w3 = 0;
        EXPECT_EQ(ptMsgGetWord(&m, &w), c.word ? 0 : -1);
        EXPECT_EQ(w, c.word ? 1u : 0xEEEEEEEEu);  // untouched when refused
        EXPECT_EQ(ptMsgGetWords3(&m, &w, &w2, &w3), c.words3 ? 0 : -1);
        const uint8_t* data = nullptr;
        EXPECT_EQ(ptMsgGetWordDataPtr(&m, &w, &data), c.word_data ? 0 : -1);
    }
    EXPECT_EQ(ptMsgGetWord(nullptr, nullptr), -1);
}

TEST_F(MsgQTest, TypedSenders) {
    // The receiver has to be open before the first send, or the typed senders would be refused.
    const PT_MSGQ_ID r = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_RECV, 1);
    const PT_MSGQ_ID s = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_SEND, 0);
    const uint8_t body[] = {0xAA, 0xBB, 0xCC, 0xDD};
    PT_MSG buf{};
    EXPECT_EQ(ptMsgSendMcastPacket(s, 0, body, 4), 0);
    // 4 bytes of header, 12 of fixed fields, a 10-byte part 1 that the sender adds itself, and the
    // 4-byte body.
    ASSERT_EQ(ptMsgQRecv(r, &buf, 1024), 4 + 12 + 10 + 4);
    EXPECT_EQ(buf.code, 5);
    uint32_t word = 0;
    const uint8_t *p1, *p2;
    uint16_t l1, l2;
    ASSERT_EQ(ptMsgParsePacket(&buf, &word, &p1, &l1, &p2, &l2), 0);
    EXPECT_EQ(word, 3u);
    const uint8_t group[] = {0x02, 0x04, 0x32, 0x13, 0x14, 0xEF, 0x07, 0x02, 0x6E, 0x18};
    ASSERT_EQ(l1, 10);
    EXPECT_EQ(std::memcmp(p1, group, 10), 0);
    EXPECT_EQ(std::memcmp(p2, body, 4), 0);

    std::vector<uint8_t> big(1009);
    // 12 + 1000 + 9 = 1021 is one too many; with 8 the payload is 1020 and the message fills all
    // 1024 bytes.
    EXPECT_EQ(ptMsgSendPacket(s, 0, 5, 1, big.data(), 1000, big.data(), 9), -1);
    EXPECT_EQ(ptMsgSendPacket(s, 0, 5, 1, big.data(), 1000, big.data(), 8), 0);
    EXPECT_EQ(ptMsgQRecv(r, &buf, 1024), 1024);
    EXPECT_EQ(ptMsgQRecv(r, &buf, 1024), -1);  // nothing else was posted
    EXPECT_EQ(ptMsgSendPacket(s, 7, 5, 1, nullptr, 0, nullptr, 0), -1);
    EXPECT_EQ(ptMsgSendData(s, 0, 9, body, 4), 0);
    EXPECT_EQ(ptMsgQRecv(r, &buf, 1024), 8);
    EXPECT_EQ(ptMsgGetDataPtr(&buf)[3], 0xDD);
    EXPECT_EQ(ptMsgSendWordData(s, 0, 9, 77, body, 4), 0);
    EXPECT_EQ(ptMsgQRecv(r, &buf, 1024), 12);
    const uint8_t* dp = nullptr;
    EXPECT_EQ(ptMsgGetWordDataPtr(&buf, &word, &dp), 0);
    EXPECT_EQ(word, 77u);
    EXPECT_EQ(dp[0], 0xAA);
    EXPECT_EQ(ptMsgSendWord2Data(s, 0, 9, 1, 2, body, 4), 0);
    // 4 of header, two words, 4 bytes for the data length and 4 of data make 20.
    EXPECT_EQ(ptMsgQRecv(r, &buf, 1024), 20);
    uint8_t got[4];
    uint16_t n = 0;
    EXPECT_EQ(ptMsgGetWord2Data(&buf, nullptr, nullptr, got, sizeof got, &n), 0);
    EXPECT_EQ(n, 4);
}

}  // namespace
