// Trace output: printf-style lines by category, posted to the console output
// queue without ever blocking the caller. Before the consoles are ready,
// trace_print writes to standard output.
#pragma once

#include <cstdarg>
#include <cstdint>

enum : int {
    TRACE_CAT_ALWAYS = 1,
    TRACE_CAT_SYSTEM = 2,
    TRACE_CAT_BCH = 3,
    TRACE_CAT_DTMF = 4,
    TRACE_CAT_SUDEX1 = 16,
    TRACE_CAT_SUDEX2 = 17,
    TRACE_CAT_DRIVER = 32,
    TRACE_CAT_L1 = 33,
    TRACE_CAT_L2 = 34,
    TRACE_CAT_L3 = 35,
    TRACE_CAT_IE = 36,
    TRACE_CAT_TIMER = 37,
    TRACE_CAT_CMD_EVT = 64,
    TRACE_CAT_R2 = 65,
    TRACE_CAT_TDM = 80,
};

#define E1_PRINTF(fmt_idx, arg_idx) __attribute__((format(printf, fmt_idx, arg_idx)))

uint16_t trace_print(const char* format, ...) E1_PRINTF(1, 2);
uint16_t trace_l1(const char* format, ...) E1_PRINTF(1, 2);
uint16_t trace_l2(const char* format, ...) E1_PRINTF(1, 2);
uint16_t trace_l3(const char* format, ...) E1_PRINTF(1, 2);
uint16_t trace_timer(const char* format, ...) E1_PRINTF(1, 2);
uint16_t trace_cmd_evt(const char* format, ...) E1_PRINTF(1, 2);
uint16_t trace_r2(const char* format, ...) E1_PRINTF(1, 2);
uint16_t trace_cat(int category, const char* format, ...) E1_PRINTF(2, 3);
// One pass of the lost-line reporter: writes one line naming the lines lost
// since the last pass to fd when there were any; returns their number.
unsigned long trace_lost_report_pass(int fd);
