// The external upgrader "/usr/sbin/upgrade" and its System V queue: the
// program's upgrade task posts requests on it, the upgrader posts its verdict
// back. One message: type 1, a command word, then the request or the result
// text. The simulated board's stand-in of the upgrader speaks it too.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int UPGRADE_QUEUE_KEY = 12326;  // plus ipc_key_offset
inline constexpr long UPGRADE_MSG_TYPE = 1;
inline constexpr size_t UPGRADE_MSG_TEXT = 260;
inline constexpr uint32_t UPGRADE_CMD_REQUEST = 1;
inline constexpr uint32_t UPGRADE_CMD_RESULT = 2;
inline constexpr const char* UPGRADE_PROGRAM = "/usr/sbin/upgrade";
inline constexpr const char* UPGRADE_SUCCESS = "upgrade_success";

struct UPGRADE_MSG {
    long mtype;
    uint8_t text[UPGRADE_MSG_TEXT];
};

namespace platform {

// The queue's id, -1 while nobody has created it.
int upgrade_queue_find();
// Posts one message to queue qid without waiting: the command word, then n
// body bytes, as `size` text bytes (4 + n <= size <= UPGRADE_MSG_TEXT).
// 0, or -1 when the queue is gone or full or the sizes do not fit.
int upgrade_queue_post(int qid, uint32_t command, const void* body, size_t n, size_t size);

}  // namespace platform
