// Host seam: what the program changes on its host beyond devices and shell
// programs, the system clock and the host route to the MP. On the board these
// go to the kernel; the simulated board and tests install their own, so a run
// on a PC never changes the PC's clock or routes.
#pragma once

#include <sys/time.h>

#include <cstdint>

namespace platform {

using ClockSetFn = int (*)(const struct timeval& tv);
// nullptr restores settimeofday.
void set_clock_setter(ClockSetFn fn);
int set_clock(const struct timeval& tv);

// A host route: interface number, host-order address and mask.
using HostRouteFn = int (*)(int ifno, uint32_t dst, uint32_t mask);
// nullptr restores the board's own (the network utility's routing call).
void set_host_route_adder(HostRouteFn fn);
// The installed one, nullptr while the board's own is in force.
HostRouteFn host_route_adder();

}  // namespace platform
