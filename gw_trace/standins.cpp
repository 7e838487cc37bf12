// Least stand-in for the PRI monitor until its command table is built: the
// table holds only the words both monitors share; every other line is
// answered with the command error text.
#include <array>

#include "gw_trace/monitor.h"
#include "gw_trace/monitor_shared.h"

namespace {

constexpr std::array pri_standin_cmds = {
    mon_word("ddr", mon_ddr),     mon_word("fault", mon_fault), mon_word("innerip", mon_innerip),
    mon_word("no1d", mon_no1d),   mon_word("pid", mon_pid),     mon_word("ping", mon_ping),
    mon_word("reset", mon_reset), mon_word("sys", mon_sys),     mon_word("wdg", mon_wdg),
};

}  // namespace

void pri_mon_dispatch(uint32_t port, uint8_t first, mon_cmdline* line) {
    mon_dispatch_table(port, first, line, pri_standin_cmds);
}

void* pri_monitor_task(void*) {
    mon_task_loop("monitor_task\n", "pri_monitor_task", pri_mon_dispatch);
}
