// Least stand-ins until the task registry and fault log are built.
#include "runtime/fault_log.h"
#include "runtime/task_registry.h"

void init_task_pid_name() {}
void set_task_pid_name(const char*) {}
int32_t fault_log_trim(int) { return 0; }
