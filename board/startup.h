// Start-up sequence and the main loop, split so tests can run each step:
// the hardware part of start-up, the services part, and one main-loop pass
// with the clock injected.
#pragma once

#include <sys/time.h>
#include <time.h>

#include <cstdint>
#include <functional>

struct MainLoopClock {
    std::function<void(struct timeval*)> now;           // time of day for the pass
    std::function<void(const struct timespec&)> sleep;  // the pass's relative sleep
};

// gettimeofday and nanosleep.
const MainLoopClock& real_clock();

struct MainLoopState {
    uint32_t pass = 0;  // wraps at 2^32
    struct timespec period {
        0, 0
    };  // set before the loop starts
};

inline constexpr uint32_t kDateLinePasses = 15000;
inline constexpr long kMainLoopPeriodNs = 8'000'000;

// Start-up up to the watchdog being re-enabled: devices, identity, inner IP,
// TDM switch, DSP boot (R2), MP-link state, DSP paths, fault-log trim.
void startup_board(MainLoopState& st);
// The rest of start-up: consoles, the personality, the upgrade task.
void startup_services(MainLoopState& st);
// Both, in order.
void startup(MainLoopState& st);

// One pass of the main loop.
void main_loop_pass(MainLoopState& st, const MainLoopClock& clock);
[[noreturn]] void main_loop(MainLoopState& st, const MainLoopClock& clock);

// The process body after the command line: start-up, then the loop for ever.
[[noreturn]] void board_main();
