// E1 alarm supervision and the board's indicator words. Everything here is
// guarded by trunk_lock.
#pragma once

#include <time.h>

#include <atomic>
#include <cstdint>
#include <functional>

// Alarm bits of alarm_status.
enum : uint8_t {
    ALM_MFA = 0x01,   // multiframe alarm
    ALM_RMFA = 0x02,  // remote multiframe alarm
    ALM_LFA = 0x04,   // loss of frame alignment
    ALM_RA = 0x10,    // remote alarm
    ALM_AIS = 0x20,   // all ones
    ALM_LOS = 0x40,   // loss of incoming signal
};

// Debouncer states.
enum : uint8_t {
    FAULT_NONE = 0,
    FAULT_DECLARED = 1,
    FAULT_COUNTING = 2,
    FAULT_CLEARING = 3,
    FAULT_UNKNOWN = 255,
};
inline constexpr uint8_t ALARM_DEBOUNCE = 30;

// Framer registers of the supervision.
enum : uint8_t {
    PEB_XSW = 0x20,
    PEB_FMR1 = 0x1D,
    PEB_FRS0 = 0x4C,
    PEB_FRS1 = 0x4D,
    PEB_ISR0 = 0x68,
    PEB_XS1 = 0x70,
    PEB_LED1 = 0xFD,
    PEB_LED2 = 0xFE,
};
inline constexpr uint8_t XS1_NORMAL = 0x0B;
inline constexpr uint8_t XS1_REMOTE_MFA = 0x0F;

extern uint8_t alarm_status;
extern uint8_t ma_fault_status;
extern uint8_t my_ma_fault_status;
extern uint8_t fa_fault_status;
extern uint8_t my_fa_fault_status;
extern uint8_t all1_fault_status;
extern uint8_t inc_sig_loss_fault_status;
extern uint8_t ts16_fault_status;
extern uint8_t fa_over_err_fault_status;
// Debounce counters, in the poll order of their alarms.
extern uint8_t my_ma_fault_cnt;
extern uint8_t my_fa_fault_cnt;
extern uint8_t fa_fault_cnt;
extern uint8_t ma_fault_cnt;
extern uint8_t all1_fault_cnt;
extern uint8_t inc_sig_loss_fault_cnt;

extern uint32_t led1_status;
extern uint32_t led2_status;
extern uint8_t led_blink_cnt;
extern uint8_t led_blink_phase;
extern uint8_t upgrade_blink_cnt;
extern uint8_t upgrade_blink_phase;

// One alarm poll (each scan, before the receive scan).
void e1_alarm_poll();
// The debouncer pairs; the poll calls one of each pair per scan.
void my_ma_alarm_on();
void my_ma_alarm_off();
void my_fa_alarm_on();
void my_fa_alarm_off();
void fa_alarm_on();
void fa_alarm_off();
void ma_alarm_on();
void ma_alarm_off();
void all1_alarm_on();
void all1_alarm_off();
void ts16_alarm_on();
void ts16_alarm_off();
void inc_sig_loss_alarm_on();
void inc_sig_loss_alarm_off();

void led1_alarm_update();
void led2_ma_update();
void led1_fa_update();
// The indicator refresh at the end of every scan.
void r2_led_refresh();

// "_E1qd50m": one pass (steps 1 and 2), under trunk_lock; the loop sleeps
// 50 ms between passes. last_reported is the line state last sent (255 at
// start).
extern uint8_t e1qd_last_reported;
void e1qd50m_pass();
struct R2ThreadClock {
    std::function<void(const struct timespec&)> sleep;
};
// nanosleep.
const R2ThreadClock& r2_real_clock();
// The thread body: passes until *stop is true (nullptr: for ever).
void e1qd50m_loop(const R2ThreadClock& clock, const std::atomic<bool>* stop);
