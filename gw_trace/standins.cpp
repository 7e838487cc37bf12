// Least stand-ins for the two monitors until their command tables are built:
// every command line is answered with the command error text.
#include "gw_trace/monitor.h"

namespace {

void standin_dispatch(uint32_t port, uint8_t first, mon_cmdline*) {
    if (first != 13) term_printf(port, "%s", cmd_error_msg);
}

}  // namespace

void* e1r2_monitor_task(void*) {
    mon_task_loop("E1 monitor_task\n", "e1r2_monitor_task", standin_dispatch);
}

void* pri_monitor_task(void*) {
    mon_task_loop("monitor_task\n", "pri_monitor_task", standin_dispatch);
}
