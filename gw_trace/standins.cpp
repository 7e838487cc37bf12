// Least stand-ins until the consoles are built. The console set-up creates
// the console queues and drains the output queue to standard output, so
// trace text stays visible until the real console writer exists.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "gw_trace/console.h"
#include "runtime/console_queue.h"
#include "runtime/trace_mask.h"

namespace {

void standin_write_task() {
    TERM_MSG m;
    for (;;) {
        if (term_msg_receive(&m, 0) < 0) {
            if (errno != EINTR && errno != EMSGSIZE) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        uint32_t port = 0;
        if (trace_route(static_cast<int>(m.mtype), &port)) {
            std::fputs(m.text, stdout);
            std::fflush(stdout);
        }
    }
}

}  // namespace

int maint_console_init() {
    console_ready = CONSOLE_READY_SETUP;
    create_console_msg_queue();
    trace_mask_reset();
    std::thread(standin_write_task).detach();
    console_ready = CONSOLE_READY_MAGIC;
    return 0;
}
