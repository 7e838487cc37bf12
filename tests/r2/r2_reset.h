// The R2 board's far-end line and its application state as at start, set
// directly on the simulated devices. Shared by the unit-test fixtures and
// the fuzz targets, so a new piece of state is reset in one place for all.
#pragma once

#include <cstdint>

#include "r2/alarm.h"
#include "r2/cas.h"
#include "r2/poll.h"
#include "r2/r2.h"
#include "r2/trunk.h"
#include "runtime/dtmf.h"
#include "sim/devices.h"
#include "sim/framer_line_r2.h"

// The far end's line: alarm bits into FRS0/FRS1.
inline void r2_far_line(uint8_t alarm_bits) {
    sim::framer().set_read_reg(PEB_FRS0, sim::FramerLineR2::frs0_of(alarm_bits));
    sim::framer().set_read_reg(PEB_FRS1, sim::FramerLineR2::frs1_of(alarm_bits));
}

// Circuit c's ABCD code into its nibble of RS2-RS16.
inline void r2_far_rx(uint8_t c, uint8_t abcd) {
    const uint8_t reg = static_cast<uint8_t>(PEB_XS2 + c % 15);
    const uint8_t old = sim::framer().read_reg(reg);
    sim::framer().set_read_reg(reg, c < 15 ? static_cast<uint8_t>((old & 0x0F) | (abcd & 15) << 4)
                                           : static_cast<uint8_t>((old & 0xF0) | (abcd & 15)));
}

// The DTMF commands, the trunk record, the poll thread's phase, the alarm
// counters and the receive time slots as the application's start leaves them.
inline void r2_reset_app() {
    ACT2DSP_DtmfCmdInit();
    ACT2DSP_DtmfClearAll();
    r2_reset_state();
    poll_phase = 0;
    e1qd_last_reported = 255;
    led_blink_cnt = led_blink_phase = upgrade_blink_cnt = upgrade_blink_phase = 0;
    ma_fault_cnt = my_ma_fault_cnt = fa_fault_cnt = my_fa_fault_cnt = all1_fault_cnt = 0;
    inc_sig_loss_fault_cnt = 0;
    r2_app_init();
    r2_rx_tdm_clear();
}
