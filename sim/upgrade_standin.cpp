#include "sim/upgrade_standin.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/settings.h"
#include "platform/upgrader.h"

namespace sim {

int upgrade_standin(const std::vector<std::string>& argv, std::string*) {
    if (argv.size() != 5) return 2;  // usage: number, server, file, MAC
    const std::string& result = settings::str("sim.upgrade_result");
    if (result.empty()) return 1;
    const size_t n = std::min(result.size(), UPGRADE_MSG_TEXT - sizeof(uint32_t) - 1);
    // Runs on the upgrade task's own thread: never wait on its queue. The
    // text goes with its zero byte.
    const int qid = platform::upgrade_queue_find();
    return platform::upgrade_queue_post(qid, UPGRADE_CMD_RESULT, result.data(), n,
                                        sizeof(uint32_t) + n + 1) == 0
               ? 0
               : 1;
}

}  // namespace sim
