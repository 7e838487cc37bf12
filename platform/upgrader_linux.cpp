/*
 * Looks up the existing System V queue without creating it, and posts a single message on it
 * without blocking.
 */
#include <sys/msg.h>

#include <cstring>

#include "platform/settings.h"
#include "platform/upgrader.h"

namespace platform {

int upgrade_queue_find() {
    return ::msgget(settings::ipc_key(UPGRADE_QUEUE_KEY), 0);
}

int upgrade_queue_post(int qid, uint32_t command, const void* body, size_t n, size_t size) {
    if (qid < 0 || n > UPGRADE_MSG_TEXT - sizeof command || size < sizeof command + n ||
        size > UPGRADE_MSG_TEXT)
        return -1;
    // Zeroed first: the text bytes from 4 + n up to size are sent as zeros.
    UPGRADE_MSG m{};
    m.mtype = UPGRADE_MSG_TYPE;
    std::memcpy(m.text, &command, sizeof command);
    if (n) std::memcpy(m.text + sizeof command, body, n);
    return ::msgsnd(qid, &m, size, IPC_NOWAIT);
}

}  // namespace platform
