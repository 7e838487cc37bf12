// The monitor loop shared by the R2 and the PRI monitor.
#include <cstdio>

#include "gw_trace/monitor.h"
#include "gw_trace/monitor_shared.h"
#include "gw_trace/term_internal.h"
#include "runtime/task_registry.h"

int32_t mon_find_port() {
    console_sleep_ms(100);
    for (uint32_t port = 0; port <= TERM_PORT_MAX; ++port)
        if (term_ports[port].mode == TERM_MODE_MONITOR) return static_cast<int32_t>(port);
    return -1;
}

void mon_leave_port(uint32_t port, uint32_t connection) {
    // A connection placed into the port since it was lost hears nothing of it.
    if (term_connection_count(port) == connection) mon_exit_msg(port);
    term_mode_release(port, TERM_MODE_MONITOR);
    term_mode_acquire(port, TERM_MODE_TERMINAL);
}

void mon_serve_port(uint32_t port, mon_dispatch_fn dispatch) {
    const uint32_t connection = term_connection_count(port);
    mon_cmdline line;
    for (;;) {
        // A connection placed into the port since it was lost is not the
        // monitor's: it gets no prompt and no command output.
        if (term_connection_count(port) != connection) break;
        line.argc = 0;
        uint8_t first = term_read_cmdline(port, &line, mon_prompt, 0, TERM_MODE_MONITOR);
        if (first == 'x') break;
        dispatch(port, first, &line);
    }
    mon_leave_port(port, connection);
}

void mon_task_loop(const char* start_text, const char* task_name, mon_dispatch_fn dispatch) {
    wait_console_ready();
    std::printf("%s", start_text);
    set_task_pid_name(task_name);
    for (;;) {
        int32_t port = mon_find_port();
        if (port >= 0) mon_serve_port(static_cast<uint32_t>(port), dispatch);
    }
}
