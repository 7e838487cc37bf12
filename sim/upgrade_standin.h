// Stand-in for the external upgrader "/usr/sbin/upgrade" (a handler of the
// simulated board's program stand-ins, which record the command line): it
// posts the result text of the setting sim.upgrade_result to the upgrade
// queue, as the real program does when it is done, and ends. An empty result
// makes it end with a failure status without posting anything.
#pragma once

#include <string>
#include <vector>

namespace sim {

int upgrade_standin(const std::vector<std::string>& argv, std::string* out);

}  // namespace sim
