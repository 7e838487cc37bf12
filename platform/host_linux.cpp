/*
 * Holds three replaceable host hooks in atomics, so one thread can swap a hook while others read
 * it. Null means none is installed: set_clock then calls settimeofday, and the two getters return
 * the null.
 */
#include <atomic>

#include "platform/host.h"

namespace platform {

namespace {

std::atomic<ClockSetFn> g_clock{nullptr};
std::atomic<HostRouteFn> g_route{nullptr};
std::atomic<PingFn> g_ping{nullptr};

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

void set_pinger(PingFn fn) {
    g_ping.store(fn);
}

PingFn pinger() {
    return g_ping.load();
}

}  // namespace platform
