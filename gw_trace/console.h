// Maintenance consoles: the serial console and the remote TCP ports.
#pragma once

// Opens the serial console, creates the console queues, resets the trace
// masks and starts the console threads. Returns 0.
int maint_console_init();
