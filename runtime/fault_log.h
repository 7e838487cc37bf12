// Fault log.
#pragma once

#include <cstdint>

// Keeps the last `keep` records of the fault log; nonzero on failure.
int32_t fault_log_trim(int keep);
