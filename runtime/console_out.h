// Console output for the displays below the consoles (task registry, trace
// masks, boot environment, the personalities' displays): they print to a
// console port through the writer the consoles install at start-up. Until one
// is installed their output is dropped.
#pragma once

#include <cstdint>

#include "runtime/trace.h"

// Writes length bytes to a console port; the bytes written or -1.
using ConsoleWriter = int32_t (*)(uint32_t port, const void* buffer, uint16_t length);
void console_set_writer(ConsoleWriter writer);

// printf to a console port through the installed writer (at most 1023 bytes a call).
int32_t console_printf(uint32_t port, const char* format, ...) E1_PRINTF(2, 3);
