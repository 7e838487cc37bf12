#include "runtime/console_out.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

constexpr size_t kPrintfSize = 1024;
std::atomic<ConsoleWriter> g_writer{nullptr};

}  // namespace

void console_set_writer(ConsoleWriter writer) {
    g_writer.store(writer);
}

int32_t console_printf(uint32_t port, const char* format, ...) {
    const ConsoleWriter w = g_writer.load();
    if (!w) return -1;
    char buf[kPrintfSize];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n < 0) return -1;
    const size_t len = static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1;
    return w(port, buf, static_cast<uint16_t>(len));
}
