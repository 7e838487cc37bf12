// Process entry: command line and settings, then the board's start-up.
#include <cstdio>
#include <cstring>
#include <string>

#include "board/startup.h"
#include "platform/settings.h"
#include "sim/sim_board.h"

static void usage() {
    std::printf(
        "usage: e1board [--sim] [--config FILE] [--help]\n"
        "  --sim          run on the simulated board\n"
        "  --config FILE  settings file (key = value)\n");
}

int main(int argc, char** argv) {
    std::string config;
    bool simulated = false;
    for (int i = 1; i < argc; ++i) {
        // Arguments are taken left to right, so this returns 0 before a settings file is read,
        // unless an earlier bad argument has already returned 2.
        if (!std::strcmp(argv[i], "--help")) {
            usage();
            return 0;
        } else if (!std::strcmp(argv[i], "--config") && i + 1 < argc) {
            // With no value after it, --config fails the bound check and ends in the usage text;
            // given twice, the last file wins.
            config = argv[++i];
        } else if (!std::strcmp(argv[i], "--sim")) {
            simulated = true;
        } else {
            usage();
            return 2;
        }
    }
    if (!config.empty()) {
        std::string err;
        if (!settings::load(config, &err)) {
            std::fprintf(stderr, "e1board: %s\n", err.c_str());
            return 2;
        }
    }
    // Has to precede board_main, which opens the devices and never returns.
    if (simulated) sim::install_board();
    board_main();
}
