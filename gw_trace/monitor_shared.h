// Monitor commands both personalities share ("fault", "wdg", "ping", "reset"
// and "apkill", "sys", "innerip", "x", "no1d", "pid", "ddr"), and the command
// table form both monitors dispatch with. Every handler runs on the monitor
// thread for its one port in monitor mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "gw_trace/console.h"

// A command handler: the port and the line the editor filled (a missing
// word compares as "").
using mon_cmd_fn = void (*)(uint32_t port, const mon_cmdline* line);

// One row of a monitor's command table: the words beginning with `first`
// are tried in table order, each compared in full with word 0; a row with
// no word takes every word beginning with `first`.
struct mon_cmd {
    uint8_t first;
    const char* word;  // nullptr: any word beginning with first
    mon_cmd_fn fn;
};

constexpr mon_cmd mon_word(const char* word, mon_cmd_fn fn) {
    return {static_cast<uint8_t>(word[0]), word, fn};
}
constexpr mon_cmd mon_any(char first, mon_cmd_fn fn) {
    return {static_cast<uint8_t>(first), nullptr, fn};
}

// A handler that takes only the port, as a table entry.
template <void (*F)(uint32_t port)>
void mon_port_cmd(uint32_t port, const mon_cmdline*) {
    F(port);
}

// The row that takes the line; nullptr for an empty line (13), Ctrl-C (0)
// and a word no row takes.
const mon_cmd* mon_find_cmd(uint8_t first, const mon_cmdline* line, std::span<const mon_cmd> table);
// Runs one line: 13 (empty line) runs nothing; a word no row takes, and 0
// (Ctrl-C), get the command error.
void mon_dispatch_table(uint32_t port, uint8_t first, const mon_cmdline* line,
                        std::span<const mon_cmd> table);

// ---- the shared handlers -------------------------------------------------------

void mon_fault(uint32_t port, const mon_cmdline* line);  // "fault view|del|kgen|file"
void mon_fault_view(uint32_t port);
void mon_fault_del(uint32_t port);
void mon_wdg(uint32_t port, const mon_cmdline* line);      // "wdg on|off"
void mon_ping(uint32_t port, const mon_cmdline* line);     // "ping [-n] [-cN] [-iS] [-wS] address"
void mon_reset(uint32_t port, const mon_cmdline* line);    // "reset", "apkill"
void mon_sys(uint32_t port, const mon_cmdline* line);      // "sys command..."
void mon_innerip(uint32_t port, const mon_cmdline* line);  // "innerip [a|b]"
void mon_no1d(uint32_t port, const mon_cmdline* line);     // "no1d": toggles no1d
void mon_pid(uint32_t port, const mon_cmdline* line);      // "pid": the task table
void mon_ddr(uint32_t port, const mon_cmdline* line);      // "ddr": the memory-training result
void mon_exit_msg(uint32_t port);                          // "x"

// The first occurrence of text in words 1 to argc-1 (the first word that
// holds it); nullptr when none does.
const char* mon_find_option(const mon_cmdline* line, const char* text);

// Ping values, converted without overflow: the count saturates at the
// int32 range (negative: until stopped); seconds times scale below 0 or not
// a number are 0, beyond 32 bits the largest value.
int32_t mon_parse_count(const char* text);
// Seconds (as atof reads them) times scale, truncated into 32 bits.
uint32_t mon_parse_seconds(const char* text, float scale);

// The waits of these commands (the 50 ms before a shell command, the reset's
// pause, the ping interval), in microseconds. nullptr restores the real sleep.
using mon_sleep_fn = void (*)(uint32_t usec);
void mon_set_sleep(mon_sleep_fn fn);
