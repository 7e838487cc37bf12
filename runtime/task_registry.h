// Task registry: the names of the program's threads.
#pragma once

void init_task_pid_name();
// Registers the calling thread; nullptr removes its entry.
void set_task_pid_name(const char* name);
