// Least stand-ins until the consoles are built.
#include "gw_trace/console.h"

int maint_console_init() { return 0; }
