#include "sim/upgrade_standin.h"

#include <sys/msg.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/settings.h"
#include "upgrade/upgrade.h"

namespace sim {

int upgrade_standin(const std::vector<std::string>& argv, std::string*) {
    if (argv.size() != 5) return 2;  // usage: number, server, file, MAC
    const std::string& result = settings::str("sim.upgrade_result");
    if (result.empty()) return 1;
    UPGRADE_MSG m{};
    m.mtype = UPGRADE_MSG_TYPE;
    const uint32_t cmd = UPGRADE_CMD_RESULT;
    std::memcpy(m.text, &cmd, sizeof cmd);
    const size_t n = std::min(result.size(), UPGRADE_MSG_TEXT - sizeof cmd - 1);
    std::memcpy(m.text + sizeof cmd, result.data(), n);
    // Runs on the upgrade task's own thread: never wait on its queue.
    const int qid = ::msgget(settings::ipc_key(UPGRADE_QUEUE_KEY), 0);
    if (qid < 0 || ::msgsnd(qid, &m, sizeof cmd + n + 1, IPC_NOWAIT) != 0) return 1;
    return 0;
}

}  // namespace sim
