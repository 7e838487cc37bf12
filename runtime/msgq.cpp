// Module queues over the queue library.
#include "runtime/msgq.h"

#include <fcntl.h>
#include <semaphore.h>

#include <array>
#include <atomic>
#include <cerrno>

#include "runtime/mq.h"
#include "runtime/sem_lock.h"

namespace {

// Gives each module a queue and checks messages on their way in and out. ptMsgQInit must run
// first; ptMsgQOpen then stores a queue id in the registry under module and mode, and the handle
// it returns is just those two numbers packed together. Sending and receiving unpack the handle to
// find the queue id again. A send goes through only while the module is marked as having a
// receiver, so the reading side has to open before others can post.
struct ModuleDef {
    const char* queue_name;
    // Queue depth in messages. With PT_MSGQ_MSG_SIZE, 80 asks for 80 * 1024 = 81920 bytes.
    int32_t depth;
};

constexpr std::array<ModuleDef, PT_MSGQ_OBJ_MAX> kModules{{
    {"/msg/appmain", 80},
    {"/msg/appsub1", 40},
    {"/msg/appsub2", 40},
    {"/msg/appsub3", 40},  // unknown to the queue library: cannot be opened
    {"/msg/prottx", 60},
    {"/msg/protrx", 20},
    {"/msg/prottmr", 20},
}};

struct RegEntry {
    PT_MSGQ_ID handle;
    std::atomic<int> qid{-1};
};

// Indexed by module, then mode. The modes of one module share a single System V queue, as they use
// the same name and so the same key.
std::array<std::array<RegEntry, PT_MSGQ_MODE_MAX>, PT_MSGQ_OBJ_MAX> g_registry;
std::array<std::atomic<uint8_t>, PT_MSGQ_OBJ_MAX> g_has_receiver;
// Serialises opening and closing. Sends and receives read the registry without it, which the
// atomic fields allow.
sem_t g_reg_sem;
std::atomic<bool> g_initialised{false};

int refuse() {
    errno = EINVAL;
    return -1;
}

// Checked unsigned, so negative handles fail as well: PT_MSGQ_ID_INVALID splits into 0xFFFF and
// 0xFFFF, both out of range.
bool valid_handle(PT_MSGQ_ID h) {
    const uint32_t u = static_cast<uint32_t>(h);
    return (u >> 16) < PT_MSGQ_OBJ_MAX && (u & 0xFFFF) < PT_MSGQ_MODE_MAX;
}

int module_of(PT_MSGQ_ID h) {
    return static_cast<int>(static_cast<uint32_t>(h) >> 16);
}
int mode_of(PT_MSGQ_ID h) {
    return static_cast<int>(static_cast<uint32_t>(h) & 0xFFFF);
}

bool any_mode_open(int module) {
    for (const auto& e : g_registry[module])
        if (e.qid.load() != -1) return true;
    return false;
}

int open_flags(int mode, int flag) {
    switch (mode) {
        case PT_MSGQ_MODE_RECV:
            return flag ? O_RDWR : O_RDONLY;
        // Without flag the 0 means O_RDONLY, which has that value on Linux.
        case PT_MSGQ_MODE_RECV_NB:
            return O_NONBLOCK | (flag ? O_RDWR : 0);
        case PT_MSGQ_MODE_SEND:
            return O_WRONLY;
        default:
            return O_NONBLOCK | O_WRONLY;
    }
}

}  // namespace

int ptMsgQInit() {
    if (g_initialised) return 0;
    for (int m = 0; m < PT_MSGQ_OBJ_MAX; ++m) {
        for (int mode = 0; mode < PT_MSGQ_MODE_MAX; ++mode) {
            g_registry[m][mode].handle = ptMsgQMakeId(m, mode);
            g_registry[m][mode].qid = -1;
        }
        g_has_receiver[m] = 0;
    }
    if (sem_init(&g_reg_sem, 0, 1) != 0) return -1;
    g_initialised = true;
    return 0;
}

void ptMsgQExit() {
    if (!g_initialised) return;
    // Cleared first, so that new calls are refused before the entries and the semaphore go. The
    // kernel queues remain with their contents; the next first open empties them.
    g_initialised = false;
    for (auto& module : g_registry)
        for (auto& e : module) e.qid = -1;
    sem_destroy(&g_reg_sem);
}

PT_MSGQ_ID ptMsgQOpen(int module, int mode, int flag) {
    if (module < 0 || module >= PT_MSGQ_OBJ_MAX || mode < 0 || mode >= PT_MSGQ_MODE_MAX || !g_initialised)
        return refuse();
    SemLock lock(g_reg_sem);
    RegEntry& e = g_registry[module][mode];
    const bool is_recv = mode == PT_MSGQ_MODE_RECV || mode == PT_MSGQ_MODE_RECV_NB;
    if (e.qid.load() != -1) {
        // A receive mode can be open just once, so a second reader is refused, while further
        // senders share the existing handle.
        if (is_recv) return refuse();
        return e.handle;
    }
    int oflag = open_flags(mode, flag);
    // Must be worked out before e.qid is set below, or this open would count itself and skip the
    // drain.
    const bool first = !any_mode_open(module);
    ptmq::mq_attr attr{0, kModules[module].depth, PT_MSGQ_MSG_SIZE, 0};
    if (first) oflag |= O_CREAT;
    const int qid = ptmq::mq_open(kModules[module].queue_name, oflag, 0, first ? &attr : nullptr);
    if (qid == -1) return refuse();
    // What an earlier run of the program left here (old MP commands above
    // all) must not be replayed.
    if (first) ptmq::mq_drain(qid);
    e.qid = qid;
    // Marked after the drain, so that senders in this process are refused until old messages are
    // gone.
    if (is_recv) g_has_receiver[module] = 1;
    return e.handle;
}

int ptMsgQClose(PT_MSGQ_ID handle) {
    if (!valid_handle(handle) || !g_initialised) return refuse();
    SemLock lock(g_reg_sem);
    const int module = module_of(handle);
    const int mode = mode_of(handle);
    RegEntry& e = g_registry[module][mode];
    if (e.qid.load() == -1) return refuse();
    int r = ptmq::mq_close(e.qid);
    if (r != 0) return r;
    e.qid = -1;
    if (mode == PT_MSGQ_MODE_RECV || mode == PT_MSGQ_MODE_RECV_NB) g_has_receiver[module] = 0;
    if (!any_mode_open(module)) r = ptmq::mq_unlink(kModules[module].queue_name);
    return r;
}

int ptMsgQSendPrio(PT_MSGQ_ID handle, const PT_MSG* msg, unsigned prio) {
    if (!valid_handle(handle) || !msg || prio > ptmq::MQ_PRIORITY_MAX || !g_initialised) return refuse();
    const int module = module_of(handle);
    if (!g_has_receiver[module]) return refuse();
    // The size sent comes from the header, so the caller must have set the length there before
    // sending.
    uint16_t len = 0;
    ptMsgGetLen(msg, &len);
    if (len > PT_MSG_PAYLOAD_MAX) return refuse();
    return ptmq::mq_send(g_registry[module][mode_of(handle)].qid, msg, PT_MSG_HDR_SIZE + len, prio);
}

int ptMsgQSend(PT_MSGQ_ID handle, const PT_MSG* msg) {
    return ptMsgQSendPrio(handle, msg, PT_MSGQ_PRIO_DEFAULT);
}

namespace {

// One message into buf by way of receive (waiting or not); the header's
// length must describe exactly what arrived.
template <class Receive>
int recv_checked(PT_MSGQ_ID handle, PT_MSG* buf, uint16_t len, Receive receive) {
    if (!valid_handle(handle) || len < PT_MSG_HDR_SIZE || !buf || !g_initialised) return refuse();
    // The smaller of the two sizes, so that neither a short buffer nor an overstated len lets the
    // receive write past a PT_MSG.
    const size_t cap = len < sizeof(PT_MSG) ? len : sizeof(PT_MSG);
    const long n = receive(g_registry[module_of(handle)][mode_of(handle)].qid, buf, cap);
    if (n < 0) return -1;
    uint16_t plen = 0;
    ptMsgGetLen(buf, &plen);
    // A message shorter than a header leaves old bytes in buf, so plen means nothing then and the
    // size is tested first. Otherwise a header that announces 12 payload bytes must have come with
    // exactly PT_MSG_HDR_SIZE + 12. The message is already off the queue, so a refused one is
    // lost.
    if (n < static_cast<long>(PT_MSG_HDR_SIZE) || PT_MSG_HDR_SIZE + plen != static_cast<size_t>(n))
        return refuse();
    return static_cast<int>(n);
}

}  // namespace

int ptMsgQRecvPrio(PT_MSGQ_ID handle, PT_MSG* buf, uint16_t len, unsigned* prio) {
    // prio may be null, in which case the priority is not reported.
    return recv_checked(handle, buf, len, [prio](int qid, PT_MSG* b, size_t cap) {
        return ptmq::mq_receive(qid, b, cap, prio);
    });
}

int ptMsgQRecv(PT_MSGQ_ID handle, PT_MSG* buf, uint16_t len) {
    return ptMsgQRecvPrio(handle, buf, len, nullptr);
}

int ptMsgQRecvWait(PT_MSGQ_ID handle, PT_MSG* buf, uint16_t len) {
    return recv_checked(handle, buf, len, [](int qid, PT_MSG* b, size_t cap) {
        return ptmq::mq_receive_wait(qid, b, cap, nullptr);
    });
}

int ptMsgQHasReceiver(int module) {
    if (module < 0 || module >= PT_MSGQ_OBJ_MAX) return 0;
    return g_has_receiver[module] ? 1 : 0;
}

int ptMsgQQueueId(int module, int mode) {
    if (module < 0 || module >= PT_MSGQ_OBJ_MAX || mode < 0 || mode >= PT_MSGQ_MODE_MAX) return -1;
    return g_registry[module][mode].qid;
}
