// The monitor of the board's personality: serves the one console port that
// is in monitor mode.
#pragma once

#include <cstdint>

#include "gw_trace/console.h"

void* e1r2_monitor_task(void* arg);
void* pri_monitor_task(void* arg);

// Runs one command line's first character against a monitor's command table.
using mon_dispatch_fn = void (*)(uint32_t port, uint8_t first, mon_cmdline* line);
// The command tables of the two monitors.
void e1r2_mon_dispatch(uint32_t port, uint8_t first, mon_cmdline* line);
void pri_mon_dispatch(uint32_t port, uint8_t first, mon_cmdline* line);

inline constexpr const char* mon_prompt = "\n\rmon> ";
inline constexpr const char* mon_exit_text = "\r\nExiting monitor utility...\n\n\r";

// The monitor loop shared by both personalities: start text, thread name,
// then for ever: find the port in monitor mode, serve it line by line until
// "x" or the line editor gives it up.
[[noreturn]] void mon_task_loop(const char* start_text, const char* task_name, mon_dispatch_fn dispatch);
// One look for a port in monitor mode (after a 100 ms sleep); -1 when none.
int32_t mon_find_port();
// Serves the port until it leaves monitor mode; returns when it has.
void mon_serve_port(uint32_t port, mon_dispatch_fn dispatch);
// Leaves monitor mode on the port: the exit text, then back to terminal mode.
void mon_leave_port(uint32_t port, uint32_t connection);
