// Task registry.
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "runtime/console_out.h"
#include "runtime/task_registry.h"

namespace {

// Guards both task_pid_name and task_pid_count. Every function that touches either takes it first.
std::mutex g_task_lock;
std::array<TASK_PID_NAME, TASK_PID_NAME_MAX> task_pid_name{};
// Entries handed out in order since the last init. Removal doesn't lower it, so it is a high-water
// mark, not the number of live threads.
int task_pid_count = 0;

uint32_t self_tid() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

void fill(TASK_PID_NAME& e, uint32_t id, const char* name) {
    e.pid = id;
    std::memset(e.name, 0, sizeof e.name);
    // Copies at most 23 characters. The memset before it supplies the closing zero byte, which
    // strncpy leaves out when the name is longer.
    std::strncpy(e.name, name, TASK_NAME_LEN - 1);
}

}  // namespace

void init_task_pid_name() {
    std::lock_guard lock(g_task_lock);
    task_pid_name = {};
    task_pid_count = 0;
}

void set_task_pid_name(const char* name) {
    const uint32_t id = self_tid();
    // The system's own name of a thread other than the process's first (15
    // characters), so the system's thread lists tell them apart too.
    if (name && id != static_cast<uint32_t>(::getpid())) {
        // Linux takes at most 15 characters plus the zero byte and refuses longer names, so
        // snprintf cuts the name to fit.
        char os_name[16];
        std::snprintf(os_name, sizeof os_name, "%s", name);
        pthread_setname_np(pthread_self(), os_name);
    }
    std::lock_guard lock(g_task_lock);
    if (!name) {
        for (auto& e : task_pid_name) {
            if (e.pid == id) {
                e = {};
                return;
            }
        }
        return;
    }
    if (task_pid_count < TASK_PID_NAME_MAX) {
        fill(task_pid_name[task_pid_count++], id, name);
        return;
    }
    // Entries freed by removal are reused only after all 15 have been handed out once, so the
    // table keeps start order until then.
    for (auto& e : task_pid_name) {
        if (e.pid == 0) {
            fill(e, id, name);
            return;
        }
    }
    std::printf("!! set_task_pid_name() : over %d\n", TASK_PID_NAME_MAX);
}

std::array<TASK_PID_NAME, TASK_PID_NAME_MAX> task_pid_name_snapshot(int* count) {
    std::lock_guard lock(g_task_lock);
    if (count) *count = task_pid_count;
    return task_pid_name;
}

void show_task_pid_name(int port) {
    // Works on a copy, so the lock is not held during the console output.
    const auto table = task_pid_name_snapshot();
    console_printf(port, "===== task pid and name =====\n\r");
    console_printf(port, "-----------------------------\n\r");
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i].pid != 0) console_printf(port, "[%02zu] %3u : %s\n\r", i, table[i].pid, table[i].name);
    console_printf(port, "-----------------------------\n\r");
}
