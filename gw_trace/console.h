// Maintenance consoles: the serial console and the remote TCP ports.
#pragma once

// Opens the serial console, creates the console queues, resets the trace
// masks and starts the console threads. Returns 0.
int maint_console_init();
// Formats (at most 1023 characters) and writes to one console port: 0 the
// serial console, 1..5 the remote connections.
int term_printf(int port, const char* format, ...) __attribute__((format(printf, 2, 3)));
