#include <atomic>

#include "platform/host.h"

namespace platform {

namespace {

std::atomic<ClockSetFn> g_clock{nullptr};
std::atomic<HostRouteFn> g_route{nullptr};

}  // namespace

void set_clock_setter(ClockSetFn fn) {
    g_clock.store(fn);
}

int set_clock(const struct timeval& tv) {
    if (const ClockSetFn fn = g_clock.load()) return fn(tv);
    return ::settimeofday(&tv, nullptr);
}

void set_host_route_adder(HostRouteFn fn) {
    g_route.store(fn);
}

HostRouteFn host_route_adder() {
    return g_route.load();
}

}  // namespace platform
