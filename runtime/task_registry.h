// Task registry: every thread writes its name beside its system thread id
// (the id the system lists the thread under) when it starts.
#pragma once

#include <array>
#include <cstdint>

inline constexpr int TASK_PID_NAME_MAX = 15;
inline constexpr int TASK_NAME_LEN = 24;  // at most 23 characters and the zero byte

struct TASK_PID_NAME {
    uint32_t pid;  // 0 = free
    char name[TASK_NAME_LEN];
};

void init_task_pid_name();
// Registers the calling thread; nullptr removes its entry.
void set_task_pid_name(const char* name);
// The "pid" console display.
void show_task_pid_name(int console_port);

// Copy of the table and the count handed out (displays, tests).
std::array<TASK_PID_NAME, TASK_PID_NAME_MAX> task_pid_name_snapshot(int* count = nullptr);
