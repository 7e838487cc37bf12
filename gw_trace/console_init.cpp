// Console start-up: the serial line, the port table, the console queues and
// the four console threads.
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstdio>

#include "gw_trace/console.h"
#include "gw_trace/monitor.h"
#include "runtime/board.h"
#include "runtime/console_queue.h"
#include "runtime/trace_mask.h"

namespace {

// Brings the console up in a fixed order: the serial line and port table, then the queues and
// trace mask, then the threads, and last the ready mark that wait_console_ready polls for. The
// reader and writer threads start first and get a bounded wait to report in through
// console_thread_started before the network and monitor threads follow. A thread that cannot start
// is reported on stderr and start-up carries on.
pthread_t term_rd_thread;
pthread_t term_wr_thread;
pthread_t net_tcp_thread;
pthread_t monitor_thread;
std::atomic<ConsoleSleepFn> g_sleep{nullptr};

bool start_thread(pthread_t* handle, void* (*entry)(void*), const char* name) {
    if (::pthread_create(handle, nullptr, entry, nullptr) == 0) return true;
    std::fprintf(stderr, "maint_create_tasks: cannot start %s\n", name);
    return false;
}

}  // namespace

void console_sleep_ms(uint32_t ms) {
    if (ms == 0) return;
    if (const ConsoleSleepFn fn = g_sleep.load()) return fn(ms);
    struct timespec ts {
        0, static_cast<long>(ms) * 1000000L
    };
    ::nanosleep(&ts, nullptr);
}

void console_set_sleep(ConsoleSleepFn fn) {
    g_sleep.store(fn);
}

void wait_console_ready() {
    while (console_ready.load() != CONSOLE_READY_MAGIC) console_sleep_ms(500);
}

static std::atomic<int> console_threads_started{0};

void console_thread_started() {
    ++console_threads_started;
}

int maint_create_tasks() {
    // Counts the successful starts, so the wait below expects 0, 1 or 2 reports and a failed start
    // is not waited for. At 200 turns of 5 ms it gives up after about a second.
    int want = 0;
    want += start_thread(&term_rd_thread, terminal_read_task, "terminal_read_task");
    want += start_thread(&term_wr_thread, terminal_write_task, "terminal_write_task");
    // Their start texts come before anything traced after start-up.
    for (int i = 0; i < 200 && console_threads_started.load() < want; ++i) console_sleep_ms(5);
    start_thread(&net_tcp_thread, net_tcp_task, "net_tcp_task");
    if (brd_pri_flag == 1)
        start_thread(&monitor_thread, pri_monitor_task, "pri_monitor_task");
    else
        start_thread(&monitor_thread, e1r2_monitor_task, "e1r2_monitor_task");
    return 0;
}

int maint_console_init() {
    serial_console_open();
    term_port_init();
    WDT_Kick();
    console_ready = CONSOLE_READY_SETUP;
    create_console_msg_queue();
    trace_mask_reset();
    WDT_Kick();
    maint_create_tasks();
    console_ready = CONSOLE_READY_MAGIC;
    return 0;
}
