// A small POSIX-style message-queue interface over System V queues. Six queue
// names map to fixed keys (100 + slot, plus ipc_key_offset); the descriptor is
// the System V queue id. Sends and receives never wait. The names live in
// namespace ptmq so that they do not clash with the C library's mq_*.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ptmq {

inline constexpr int MQ_NAME_SLOTS = 6;
inline constexpr int MQ_NAME_LEN = 20;
inline constexpr int MQ_KEY_BASE = 100;
inline constexpr size_t MQ_MSG_MAX = 4056;            // staging buffer and largest message
inline constexpr long MQ_BYTES_DEFAULT = 16384;
inline constexpr long MQ_BYTES_MAX = 0x100000;
inline constexpr unsigned MQ_PRIORITY_MAX = 31;

// Name table: slot order gives the key.
inline constexpr char mq_names[MQ_NAME_SLOTS][MQ_NAME_LEN] = {
    "/msg/appmain", "/msg/appsub1", "/msg/appsub2", "/msg/prottx", "/msg/prottmr", "/msg/protrx",
};

using mqd_t = int32_t;

struct mq_attr {
    int32_t mq_flags;
    int32_t mq_maxmsg;
    int32_t mq_msgsize;
    int32_t mq_curmsgs;
};

// Slot of a queue name, -1 when unknown.
int mq_name_slot(const char* name);
// Byte limit a queue gets from an attribute record (or none).
long mq_byte_limit(const mq_attr* attr);

mqd_t mq_open(const char* name, int oflag, int mode, const mq_attr* attr);
int mq_send(mqd_t q, const void* bytes, size_t len, unsigned prio);
// Bounded by len: a longer message is taken off the queue, dropped with a
// trace line and reported as -1 with errno EMSGSIZE.
long mq_receive(mqd_t q, void* buf, size_t len, unsigned* prio);
// The same, waiting until a message comes (or a signal, EINTR).
long mq_receive_wait(mqd_t q, void* buf, size_t len, unsigned* prio);
int mq_close(mqd_t q);
int mq_unlink(const char* name);
int mq_getattr(mqd_t q, mq_attr* attr);
int mq_setattr(mqd_t q, const mq_attr* new_attr, mq_attr* old_attr);
mqd_t mq_open_sized(const char* name, int nonblock, int msgsize, int maxmsg);
// Empties a queue without waiting; returns the number of messages dropped.
int mq_drain(mqd_t q);

}  // namespace ptmq
