// Host seam: what the program does to its host beyond devices and shell
// programs: the system clock, the host route to the MP and the console's
// ping (hand-built frames on the board's link). On the board these go to the
// kernel; the simulated board and tests install their own, so a run on a PC
// never changes the PC's clock or routes, nor sends frames on its networks.
#pragma once

#include <netinet/in.h>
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

// One ping: interface number, target (address at offset 4, network order),
// reply wait in ms, no-proxy-ARP flag; the network library's result codes.
using PingFn = int (*)(int ifno, const struct sockaddr_in* target, uint32_t wait_ms, int no_proxy);
// nullptr restores the board's own (the network utility's net_ping).
void set_pinger(PingFn fn);
// The installed one, nullptr while the board's own is in force.
PingFn pinger();

}  // namespace platform
