// Least stand-in until the console output queue exists: everything goes to
// standard output.
#include <cstdio>

#include "runtime/trace.h"

// Each function prints at once and tests no mask, so every category appears. It returns the
// character count, or 0 when vprintf fails. The names are those trace.cpp defines, so a program
// can link only one of the two.
#define E1_TRACE_STUB(name)                              \
    uint16_t name(const char* format, ...) {             \
        va_list ap;                                      \
        va_start(ap, format);                            \
        int n = std::vprintf(format, ap);                \
        va_end(ap);                                      \
        return n > 0 ? static_cast<uint16_t>(n) : 0;     \
    }
E1_TRACE_STUB(trace_print)
E1_TRACE_STUB(trace_l1)
E1_TRACE_STUB(trace_l2)
E1_TRACE_STUB(trace_l3)
E1_TRACE_STUB(trace_timer)
E1_TRACE_STUB(trace_cmd_evt)
E1_TRACE_STUB(trace_r2)

uint16_t trace_cat(int, const char* format, ...) {
    // Written out by hand because of the extra category argument, which is ignored.
    va_list ap;
    va_start(ap, format);
    int n = std::vprintf(format, ap);
    va_end(ap);
    return n > 0 ? static_cast<uint16_t>(n) : 0;
}
