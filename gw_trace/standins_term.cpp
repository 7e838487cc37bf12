// Least stand-in until the console ports exist: port 0 writes to standard
// output, the remote ports are never connected.
#include <cstdarg>
#include <cstdio>

#include "gw_trace/console.h"

int term_printf(int port, const char* format, ...) {
    if (port != 0) return 0;
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n < 0) return n;
    const size_t len = static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1;
    return static_cast<int>(std::fwrite(buf, 1, len, stdout));
}
