// The simulated board: device models, line port and shell stand-ins that take
// the place of the board's hardware when the program runs with --sim.
#pragma once

namespace sim {

// Installs the simulated devices and programs behind the platform seam,
// configured from the settings.
void install_board();

}  // namespace sim
