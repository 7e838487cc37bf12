// Firmware upgrade task.
#pragma once

#include <cstdint>

// Creates the upgrade queue and starts Upgrade_Task.
int32_t upgrade_task_init();
