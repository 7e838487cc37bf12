#include "sim/sim_board.h"

namespace sim {

void install_board() {}

}  // namespace sim
