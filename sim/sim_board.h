// The simulated board: device models, line port and shell stand-ins that take
// the place of the board's hardware when the program runs with --sim.
// The models are in sim/devices.h, the line port in sim/line_port.h, the
// program stand-ins in sim/programs.h.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <string>

namespace sim {

// Installs the simulated devices and programs behind the platform seam,
// configured from the settings, starts the line port (sim.line_socket) and
// the watchdog supervisor. SIGUSR1 holds the watchdog pulses back from then on
// (tests of the reset). Exits the process with a message when the line
// port cannot be opened.
void install_board();

// The simulated reset: the line the board prints and the way it ends. The
// default ends the process with sim.reset_exit_status; tests replace it.
std::string reset_message(uint64_t timeout_ms);
void set_reset_action(std::function<void(const std::string& message)> action);

// The console ping on the simulated board: the call goes to the command log
// ("net_ping eth0 10.1.1.1 500 0": interface, address, wait in ms, no-proxy
// flag) and the answer is -4, no ARP answer. With sim.run_net_commands set
// (a test's own network namespace) the board's own ping runs instead.
int ping_standin(int ifno, const struct sockaddr_in* target, uint32_t wait_ms, int no_proxy);

// One supervisor check: resets the board when the watchdog has expired.
// Returns true when it did.
bool watchdog_check(uint64_t now_ms);
// How long the supervisor may sleep from now_ms before its next check: until
// the watchdog could expire, at most 100 ms (0: it has expired).
uint64_t watchdog_wait_ms(uint64_t now_ms);

}  // namespace sim
