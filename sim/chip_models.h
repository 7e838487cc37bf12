// The chips behind the TDM switch and the host port (mixer, DTMF detector,
// C5402) and the upgrader stand-in, wired into the simulated board: the device
// models' hooks, the line port's DTMF and R2 tone frames, and the program
// stand-ins.
#pragma once

namespace sim {

// After the board's models are configured (and again after a board reset,
// which drops every hook).
void install_chip_models();
// Tells the line's far end the R2 tone each line circuit now carries from the
// C5402's senders, where it changed (after sender commands and switch writes).
void update_line_tones();

}  // namespace sim
