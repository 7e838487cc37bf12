// POSIX-style queue interface over System V queues.
#include "runtime/mq.h"

#include <sys/ipc.h>
#include <sys/msg.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/settings.h"
#include "runtime/trace.h"

namespace ptmq {
namespace {

// Offers named, prioritised queues on top of System V message queues. mq_open turns a name into a
// slot, the slot into a key, and records the resulting queue id next to a mutex for that slot.
// mq_send and mq_receive find the mutex by queue id, so they refuse a queue that this process has
// not opened through mq_open. Priorities travel as message types in reverse, because the kernel
// can hand out the lowest type first.
constexpr long kTypeBase = 32;  // message type = 32 - priority

// The layout msgsnd and msgrcv expect: a long type, then the bytes. The lengths passed to them
// count text only, not mtype.
struct MqStage {
    long mtype;
    char text[MQ_MSG_MAX];
};

// One entry per name slot. The mutex is made once and kept, so a reopen never
// frees a mutex another thread may be holding.
struct MutexEntry {
    std::atomic<std::recursive_mutex*> mutex{nullptr};
    std::atomic<int> qid{-1};
};
std::array<MutexEntry, MQ_NAME_SLOTS> g_mutex_table;
// Owns the mutexes that g_mutex_table points to. mutex_find reads the table without
// g_mutex_table_lock, which is why the table's fields are atomic.
std::array<std::unique_ptr<std::recursive_mutex>, MQ_NAME_SLOTS> g_mutex_store;
std::mutex g_mutex_table_lock;

int mutex_setup(int slot, int qid) {
    if (slot < 0 || slot >= MQ_NAME_SLOTS) return -1;
    std::lock_guard lock(g_mutex_table_lock);
    if (!g_mutex_store[slot]) {
        g_mutex_store[slot] = std::make_unique<std::recursive_mutex>();
        g_mutex_table[slot].mutex = g_mutex_store[slot].get();
    }
    // A reopen may bring a new queue id, for example after the queue was removed from outside; the
    // slot's mutex stays the same.
    g_mutex_table[slot].qid = qid;
    return 0;
}

std::recursive_mutex* mutex_find(int qid) {
    for (auto& e : g_mutex_table) {
        std::recursive_mutex* m = e.mutex.load();
        if (m && e.qid.load() == qid) return m;
    }
    return nullptr;
}

}  // namespace

int mq_name_slot(const char* name) {
    if (!name) return -1;
    for (int i = 0; i < MQ_NAME_SLOTS; ++i)
        if (std::strcmp(name, mq_names[i]) == 0) return i;
    return -1;
}

long mq_byte_limit(const mq_attr* attr) {
    if (!attr || attr->mq_msgsize < 0 || attr->mq_maxmsg < 0) return MQ_BYTES_DEFAULT;
    if (static_cast<size_t>(attr->mq_msgsize) > MQ_MSG_MAX) return MQ_BYTES_DEFAULT;
    // Multiplied in 64 bits, as two 32-bit values could overflow. 80 messages of 1024 bytes give
    // 81920; 1024 of them give exactly MQ_BYTES_MAX and still pass, while 1025 fall back to the
    // default.
    const long long bytes = static_cast<long long>(attr->mq_maxmsg) * attr->mq_msgsize;
    if (bytes > MQ_BYTES_MAX) return MQ_BYTES_DEFAULT;
    return static_cast<long>(bytes);
}

mqd_t mq_open(const char* name, int, int, const mq_attr* attr) {
    const int slot = mq_name_slot(name);
    if (slot < 0) {
        std::printf("Error1(%s) : mq_open(invalid key or name)\n", name ? name : "(null)");
        return -1;
    }
    const long limit = mq_byte_limit(attr);
    // Owner only: another local process must not inject MP commands.
    const int qid = msgget(settings::ipc_key(MQ_KEY_BASE + slot), IPC_CREAT | 0600);
    if (qid < 0) {
        std::printf("Error2 : mq_open(%s)\n", name);
        return -1;
    }
    struct msqid_ds ds {};
    // IPC_SET also writes the owner and group from ds, so the current values are read first and
    // only the limit and mode are changed.
    msgctl(qid, IPC_STAT, &ds);
    ds.msg_qbytes = static_cast<msglen_t>(limit);
    ds.msg_perm.mode = 0600;  // also when an earlier run left the queue with wider rights
    msgctl(qid, IPC_SET, &ds);
    if (mutex_setup(slot, qid) < 0) {
        std::printf("Error3 : mq_open(mutex)\n");
        mq_close(qid);
        return -1;
    }
    return qid;
}

int mq_send(mqd_t q, const void* bytes, size_t len, unsigned prio) {
    struct msqid_ds ds {};
    if (msgctl(q, IPC_STAT, &ds) < 0) {
        std::printf("Error0 : mq_send(%ld)\n", static_cast<long>(q));
        return -1;
    }
    std::recursive_mutex* m = mutex_find(q);
    if (prio > MQ_PRIORITY_MAX || !bytes || !m || len == 0 || len > MQ_MSG_MAX) {
        std::printf("Error1 : mq_send(%ld)\n", static_cast<long>(q));
        return -1;
    }
    std::lock_guard lock(*m);
    MqStage stage;
    // Priority 31 becomes type 1, 16 stays 16 and 0 becomes 32. A priority of 32 would give type
    // 0, which System V does not accept, hence the check above.
    stage.mtype = kTypeBase - static_cast<long>(prio);
    std::memcpy(stage.text, bytes, len);
    // A full queue makes this fail at once with EAGAIN instead of blocking while the mutex is
    // held.
    return msgsnd(q, &stage, len, IPC_NOWAIT) == 0 ? 0 : -1;
}

namespace {

// Takes one message off q (waiting for it with wait_flag 0, else not).
long take(mqd_t q, void* buf, size_t len, unsigned* prio, int wait_flag) {
    MqStage stage;
    // A negative type asks for the lowest type up to 32, which is the highest priority; messages
    // of equal type come in the order sent.
    ssize_t n = msgrcv(q, &stage, MQ_MSG_MAX, -kTypeBase, wait_flag);
    if (n < 0 && errno == E2BIG) {
        // Larger than any sender of ours writes: take it off so it cannot
        // block the queue.
        n = msgrcv(q, &stage, MQ_MSG_MAX, -kTypeBase, IPC_NOWAIT | MSG_NOERROR);
        if (n >= 0)
            trace_print("mq_receive(%ld) : message above %zu bytes dropped\n", static_cast<long>(q),
                        MQ_MSG_MAX);
        // Set after the trace call, which may itself change errno.
        errno = EMSGSIZE;
        return -1;
    }
    if (n < 0) return -1;
    // The message fitted the staging buffer but not the caller's. It is already off the queue, so
    // it is lost.
    if (static_cast<size_t>(n) > len) {
        trace_print("mq_receive(%ld) : message of %ld bytes dropped, buffer %zu\n", static_cast<long>(q),
                    static_cast<long>(n), len);
        errno = EMSGSIZE;
        return -1;
    }
    std::memcpy(buf, stage.text, static_cast<size_t>(n));
    if (prio) *prio = static_cast<unsigned>(kTypeBase - stage.mtype);
    return n;
}

}  // namespace

long mq_receive(mqd_t q, void* buf, size_t len, unsigned* prio) {
    struct msqid_ds ds {};
    if (msgctl(q, IPC_STAT, &ds) < 0) {
        std::printf("Error0 : mq_receive(%ld)\n", static_cast<long>(q));
        return -1;
    }
    std::recursive_mutex* m = mutex_find(q);
    if (!buf || !m) {
        std::printf("Error1 : mq_receive(%ld)\n", static_cast<long>(q));
        return -1;
    }
    std::lock_guard lock(*m);
    return take(q, buf, len, prio, IPC_NOWAIT);
}

long mq_receive_wait(mqd_t q, void* buf, size_t len, unsigned* prio) {
    if (!buf) {
        errno = EINVAL;
        return -1;
    }
    // No lock while waiting: the queue's one receiver waits here, and a
    // message is taken off whole by a single call.
    return take(q, buf, len, prio, 0);
}

int mq_close(mqd_t) {
    return -1;
}
int mq_unlink(const char*) {
    return -1;
}

int mq_getattr(mqd_t q, mq_attr* attr) {
    struct msqid_ds ds {};
    int r = msgctl(q, IPC_STAT, &ds);
    // Only the current message count is filled in; the other fields keep what the caller had
    // there.
    if (r == 0 && attr) attr->mq_curmsgs = static_cast<int32_t>(ds.msg_qnum);
    return r;
}

int mq_setattr(mqd_t q, const mq_attr* new_attr, mq_attr* old_attr) {
    struct msqid_ds ds {};
    int r = msgctl(q, IPC_STAT, &ds);
    if (r == 0 && old_attr) old_attr->mq_curmsgs = static_cast<int32_t>(ds.msg_qnum);
    if (r == 0 && new_attr && new_attr->mq_msgsize > 0 && new_attr->mq_maxmsg > 0) {
        ds.msg_qbytes =
            static_cast<msglen_t>(static_cast<long long>(new_attr->mq_msgsize) * new_attr->mq_maxmsg);
        return msgctl(q, IPC_SET, &ds);
    }
    return r;
}

mqd_t mq_open_sized(const char* name, int nonblock, int msgsize, int maxmsg) {
    // The record holds the message count before the message size, the reverse of this function's
    // parameters.
    const mq_attr attr{0, maxmsg, msgsize, 0};
    (void)nonblock;  // every operation of this layer returns at once
    return mq_open(name, 0, 0, &attr);
}

// Type 0 takes messages of any type, also those above 32 that a receive would leave behind.
// MSG_NOERROR cuts oversized messages short, since an E2BIG error would end the loop early. The
// loop normally ends when the queue is empty.
int mq_drain(mqd_t q) {
    MqStage stage;
    int dropped = 0;
    while (msgrcv(q, &stage, MQ_MSG_MAX, 0, IPC_NOWAIT | MSG_NOERROR) >= 0) ++dropped;
    return dropped;
}

}  // namespace ptmq
