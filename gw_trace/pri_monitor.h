// The PRI monitor's commands: trace categories of the PRI stack, the
// time-slot map, framer registers and loop-backs, the layer 2 and layer 3
// displays, line mode and clock, LAPD settings, the MP clock report, the
// version and the local time. Every command runs on the monitor thread and
// answers on the asking port unless it says otherwise.
#pragma once

#include <cstdint>
#include <span>

#include "gw_trace/monitor_shared.h"
#include "pri/pri_threads.h"

// The PRI command table.
std::span<const mon_cmd> pri_mon_cmds();

void pri_mon_help(uint32_t port);
void pri_mon_trace(uint32_t port, const mon_cmdline* line);
void pri_mon_ts(uint32_t port);
void pri_mon_tmr(uint32_t port);
void pri_mon_time(uint32_t port);
void pri_mon_pef(uint32_t port, const mon_cmdline* line);
void pri_mon_plb(uint32_t port, const mon_cmdline* line);
void pri_mon_rlb(uint32_t port, const mon_cmdline* line);
void pri_mon_state(uint32_t port, const mon_cmdline* line);
void pri_mon_line(uint32_t port, const mon_cmdline* line);
void pri_mon_dev(uint32_t port, const mon_cmdline* line);
void pri_mon_alive_layer(uint32_t port, const mon_cmdline* line);
void pri_mon_ver(uint32_t port, const mon_cmdline* line);
void pri_mon_ch(uint32_t port, const mon_cmdline* line);
void pri_mon_clk(uint32_t port, const mon_cmdline* line);

// The version text of this personality and the build stamp "ver" shows.
extern const char* const pri_mon_version;
extern const char* const pri_mon_build_time;
extern const char* const pri_mon_build_user;

// Tests: the clock whose sleep "plb ion" waits with (nullptr: the real one),
// and what stands for times() in "tmr" (nullptr: the C library's).
void pri_mon_set_clock(const PriClock* clock);
using pri_mon_times_fn = uint64_t (*)();
void pri_mon_set_times(pri_mon_times_fn fn);
