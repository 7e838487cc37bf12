// ISDN PRI personality: entry points used by start-up.
#pragma once

#include <cstdint>

// One status indicator through the framer driver (code 0xFF: all).
void L1_SetIndicator(uint8_t code, uint8_t value);
// Starts the PRI queues and threads; result of the last thread creation.
int PRI_Start();
