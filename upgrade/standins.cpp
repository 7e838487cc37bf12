// Least stand-in until the upgrade task is built.
#include "upgrade/upgrade.h"

int32_t upgrade_task_init() { return 0; }
