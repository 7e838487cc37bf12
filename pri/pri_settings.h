// The MP's board settings on the PRI board (command 0x07): line side, CRC4,
// time of day, clock role toward the MP and trace switches.
#pragma once

#include <atomic>
#include <cstdint>

// G_line_if_mode and G_clock_mode, which both personalities' settings store,
// are the MP link's (mplink/mplink.h).
#include "mplink/mplink.h"

// Written on the main thread, read by the PRI threads at their next read.
extern std::atomic<uint8_t> G_crc4;  // non-zero CRC4 multiframe on

// Sub-elements of element 0x7F in the PRI settings.
enum : uint8_t {
    PRI_SUB_IE_CLOCK = 0x1A,  // clock role toward the MP
    PRI_SUB_IE_TRACE = 0x1C,  // trace switches
};

// The MP message from its code byte; the elements start three bytes after it.
void Cmd_SettingsPri(uint16_t n, const uint8_t* m);

// Tests: the settings back to their built-in values.
void pri_settings_reset();
