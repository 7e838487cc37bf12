// E1 alarm supervision: seven conditions read from the framer each scan, six
// of them debounced (declared after 32 scans present, cleared after 32
// absent), the board's own alarm indications toward the far end, the
// indicator words and their refresh, and "_E1qd50m", which tells the MP when
// the line changes between clean and alarmed.
#include "r2/alarm.h"

#include <pthread.h>

#include "mplink/mplink.h"
#include "r2/commands.h"
#include "r2/texts.h"
#include "r2/trunk.h"
#include "runtime/board.h"
#include "runtime/task_registry.h"
#include "upgrade/upgrade.h"

// While this is 0 the poll returns before any framer read and changes no state or counter.
uint8_t alarm_sup_on = 0;
uint8_t alarm_status = 0;
uint8_t ma_fault_status = 0;
uint8_t my_ma_fault_status = 0;
uint8_t fa_fault_status = 0;
uint8_t my_fa_fault_status = 0;
uint8_t all1_fault_status = 0;
uint8_t inc_sig_loss_fault_status = 0;
uint8_t ts16_fault_status = 0;
uint8_t fa_over_err_fault_status = 0;
uint8_t my_ma_fault_cnt = 0;
uint8_t my_fa_fault_cnt = 0;
uint8_t fa_fault_cnt = 0;
uint8_t ma_fault_cnt = 0;
uint8_t all1_fault_cnt = 0;
uint8_t inc_sig_loss_fault_cnt = 0;
uint32_t led1_status = 0;
uint32_t led2_status = 0;
uint8_t led_blink_cnt = 0;
uint8_t led_blink_phase = 0;
uint8_t upgrade_blink_cnt = 0;
uint8_t upgrade_blink_phase = 0;
// 255 equals neither line value (0 or 1), so the first pass with reporting on sends the line state
// even when there is no alarm.
uint8_t e1qd_last_reported = 255;

namespace {

// ---- the board's own indications toward the far end

void send_remote_mf_alarm() {
    PEB_WriteReg(PEB_XS1, XS1_REMOTE_MFA);
}
bool still_declared(uint8_t state) {
    return state == FAULT_DECLARED || state == FAULT_CLEARING;
}
// Sent for the multiframe alarm and for the loss of signal: it stops only
// when neither is still declared.
void stop_remote_mf_alarm() {
    // Callers set their own status to FAULT_NONE first, so this test sees just the other alarm.
    // With loss of signal still declared, ma_clear leaves XS1 at XS1_REMOTE_MFA.
    if (still_declared(ma_fault_status) || still_declared(inc_sig_loss_fault_status)) return;
    PEB_WriteReg(PEB_XS1, XS1_NORMAL);
}
void send_remote_alarm() {
    PEB_WriteReg(PEB_XSW, static_cast<uint8_t>(PEB_ReadReg(PEB_XSW) | 0x20));
}
void stop_remote_alarm() {
    PEB_WriteReg(PEB_XSW, static_cast<uint8_t>(PEB_ReadReg(PEB_XSW) & ~0x20));
}
void send_all_ones() {
    PEB_WriteReg(PEB_FMR1, static_cast<uint8_t>(PEB_ReadReg(PEB_FMR1) | 0x01));
}
void stop_all_ones() {
    PEB_WriteReg(PEB_FMR1, static_cast<uint8_t>(PEB_ReadReg(PEB_FMR1) & ~0x01));
}

constexpr uint8_t kLineAlarms = ALM_MFA | ALM_LFA | ALM_AIS | ALM_LOS;
// The caller must drop its own bit from alarm_status first, or the test fails and LED1 bit 0x01
// stays set. The remote alarms are not in kLineAlarms and do not hold it.
void led1_update_if_clean() {
    if ((alarm_status & kLineAlarms) == 0) led1_alarm_update();
}

// ---- the debouncer: one engine, one row per alarm

struct AlarmRow {
    uint8_t* state;
    uint8_t* counter;
    uint8_t bit;
    void (*on_count)();    // while counting towards the alarm (nullptr: none)
    bool count_declared;   // on_count also on every scan while declared
    void (*on_declare)();  // the alarm's own actions on declaring
    // Must set the state to FAULT_NONE and the counter to 0 itself: alarm_off does neither, and
    // would otherwise call it again on each absent scan.
    void (*on_clear)();    // the whole clearing sequence
};

void declare(const AlarmRow& a) {
    // Tested before the bit is set below: only the first alarm on a line without alarms sends the
    // event, with its bit as the one data byte. A second alarm on top just adds its bit.
    if (alarm_status == 0) nSendPort_SUDEX_Msg(0, LINE_ALARM_EVT, 1, &a.bit);
    *a.state = FAULT_DECLARED;
    alarm_status |= a.bit;
    a.on_declare();
}

void alarm_on(const AlarmRow& a) {
    switch (*a.state) {
        case FAULT_UNKNOWN:
            if (a.on_count) a.on_count();
            *a.state = FAULT_COUNTING;
            *a.counter = 0;
            break;
        case FAULT_NONE:
            // The counter is not reset here: it is 0 from start-up or from the clearing sequence
            // that led to FAULT_NONE.
            if (a.on_count) a.on_count();
            *a.state = FAULT_COUNTING;
            break;
        case FAULT_COUNTING:
            if (a.on_count) a.on_count();
            // Scan 1 enters FAULT_COUNTING, scans 2 to 31 raise the counter from 0 to 30, and scan
            // 32 finds it at ALARM_DEBOUNCE and declares.
            if (*a.counter == ALARM_DEBOUNCE) {
                declare(a);
                *a.counter = 0;
            } else {
                ++*a.counter;
            }
            break;
        case FAULT_CLEARING:
            *a.state = FAULT_DECLARED;
            *a.counter = 0;
            break;
        case FAULT_DECLARED:
            // Only kLos asks for this: LED1 bit 0x01 is set again on each scan while the signal is
            // lost.
            if (a.count_declared && a.on_count) a.on_count();
            break;
        default:
            break;
    }
}

void alarm_off(const AlarmRow& a) {
    switch (*a.state) {
        case FAULT_UNKNOWN:
        case FAULT_DECLARED:
        case FAULT_COUNTING:
            *a.state = FAULT_CLEARING;
            *a.counter = 0;
            break;
        case FAULT_CLEARING:
            // The same count as in alarm_on: one scan to enter, 30 to count, and the 32nd clears.
            if (*a.counter == ALARM_DEBOUNCE)
                a.on_clear();
            else
                ++*a.counter;
            break;
        default:
            break;
    }
}

// Sets bit 0x01 as soon as counting starts, ahead of the declaration. If none follows, the
// clearing sequence takes it off through led1_update_if_clean, once no other line alarm holds it.
void led1_count() {
    led1_status |= 0x01;
}

// remote multiframe alarm
void my_ma_declare() {
    led2_status |= 0x01;
}
void my_ma_clear() {
    // Clearing can also end a count that never reached the declaration; the bit tells whether the
    // trunks need reinitialising. It is dropped before the call here, while the line alarms keep
    // theirs set until trunk_reinit_on_clear has returned.
    if (alarm_status & ALM_RMFA) {
        alarm_status &= ~ALM_RMFA;
        trunk_reinit_on_alarm_clear();
    }
    my_ma_fault_status = FAULT_NONE;
    alarm_status &= ~ALM_RMFA;
    my_ma_fault_cnt = 0;
    led2_ma_update();
}

// remote alarm
void my_fa_declare() {
    led1_status |= 0x08;
}
void my_fa_clear() {
    if (alarm_status & ALM_RA) {
        alarm_status &= ~ALM_RA;
        trunk_reinit_on_alarm_clear();
    }
    my_fa_fault_status = FAULT_NONE;
    alarm_status &= ~ALM_RA;
    my_fa_fault_cnt = 0;
    led1_fa_update();
}

// loss of frame alignment
void fa_declare() {
    led1_status |= 0x01;
    send_remote_alarm();
    led1_status |= 0x08;
}
void fa_clear() {
    fa_fault_status = FAULT_NONE;
    stop_remote_alarm();
    stop_all_ones();
    fa_fault_cnt = 0;
    if (alarm_status & ALM_LFA) trunk_reinit_on_clear();
    // Must come before led1_update_if_clean, which does nothing while a line-alarm bit is set.
    alarm_status &= ~ALM_LFA;
    led1_update_if_clean();
    led1_fa_update();
}

// multiframe alarm
void ma_declare() {
    led1_status |= 0x01;
    send_remote_mf_alarm();
    led2_status |= 0x01;
}
void ma_clear() {
    ma_fault_status = FAULT_NONE;
    if (alarm_status & ALM_MFA) trunk_reinit_on_clear();
    alarm_status &= ~ALM_MFA;
    stop_remote_mf_alarm();
    ma_fault_cnt = 0;
    led1_update_if_clean();
    led2_ma_update();
}

// all ones
void all1_declare() {
    // All ones go out only for this nation code with px_variety bit 0x08 clear; all1_clear clears
    // FMR1 bit 0 without asking again.
    if (nation_code.load() == 0x82FF && (px_variety.load() & 0x08) == 0) send_all_ones();
    led1_status |= 0x01 | 0x04;
}
void all1_clear() {
    all1_fault_status = FAULT_NONE;
    stop_all_ones();
    led1_status &= ~uint32_t{0x04};
    if (alarm_status & ALM_AIS) trunk_reinit_on_clear();
    alarm_status &= ~ALM_AIS;
    all1_fault_cnt = 0;
    led1_update_if_clean();
}

// loss of incoming signal
void los_declare() {
    led1_status |= 0x01 | 0x02;
    send_remote_mf_alarm();
}
void los_clear() {
    inc_sig_loss_fault_status = FAULT_NONE;
    if (alarm_status & ALM_LOS) trunk_reinit_on_clear();
    stop_remote_mf_alarm();
    led1_status &= ~uint32_t{0x02};
    alarm_status &= ~ALM_LOS;
    inc_sig_loss_fault_cnt = 0;
    led1_update_if_clean();
}

const AlarmRow kMyMa{&my_ma_fault_status, &my_ma_fault_cnt, ALM_RMFA, nullptr, false,
                     my_ma_declare,       my_ma_clear};
const AlarmRow kMyFa{&my_fa_fault_status, &my_fa_fault_cnt, ALM_RA, nullptr, false,
                     my_fa_declare,       my_fa_clear};
const AlarmRow kFa{&fa_fault_status, &fa_fault_cnt, ALM_LFA, led1_count, false, fa_declare, fa_clear};
const AlarmRow kMa{&ma_fault_status, &ma_fault_cnt, ALM_MFA, nullptr, false, ma_declare, ma_clear};
const AlarmRow kAll1{&all1_fault_status, &all1_fault_cnt, ALM_AIS, led1_count, false,
                     all1_declare,       all1_clear};
const AlarmRow kLos{
    &inc_sig_loss_fault_status, &inc_sig_loss_fault_cnt, ALM_LOS, led1_count, true, los_declare, los_clear};

// The poll: condition (register, mask) and the debouncer pair, in order.
struct PollRow {
    uint8_t reg;
    uint8_t mask;
    void (*on)();
    void (*off)();
};
// Each row reads its register anew, so FRS0 is read four times a scan and the rows may see
// different moments. ts16 has no debouncer: its pair stores the present state directly.
constexpr PollRow kPoll[] = {
    {PEB_FRS1, 0x40, my_ma_alarm_on, my_ma_alarm_off},
    {PEB_FRS0, 0x10, my_fa_alarm_on, my_fa_alarm_off},
    {PEB_FRS0, 0x20, fa_alarm_on, fa_alarm_off},
    {PEB_FRS1, 0x08, ma_alarm_on, ma_alarm_off},
    {PEB_FRS0, 0x40, all1_alarm_on, all1_alarm_off},
    {PEB_FRS1, 0x10, ts16_alarm_on, ts16_alarm_off},
    {PEB_FRS0, 0x80, inc_sig_loss_alarm_on, inc_sig_loss_alarm_off},
};

}  // namespace

void my_ma_alarm_on() {
    alarm_on(kMyMa);
}
void my_ma_alarm_off() {
    alarm_off(kMyMa);
}
void my_fa_alarm_on() {
    alarm_on(kMyFa);
}
void my_fa_alarm_off() {
    alarm_off(kMyFa);
}
void fa_alarm_on() {
    alarm_on(kFa);
}
void fa_alarm_off() {
    alarm_off(kFa);
}
void ma_alarm_on() {
    alarm_on(kMa);
}
void ma_alarm_off() {
    alarm_off(kMa);
}
void all1_alarm_on() {
    alarm_on(kAll1);
}
void all1_alarm_off() {
    alarm_off(kAll1);
}
void inc_sig_loss_alarm_on() {
    alarm_on(kLos);
}
void inc_sig_loss_alarm_off() {
    alarm_off(kLos);
}
void ts16_alarm_on() {
    ts16_fault_status = 1;
}
void ts16_alarm_off() {
    ts16_fault_status = 0;
}

void e1_alarm_poll() {
    if (alarm_sup_on == 0) return;
    // Exactly one call per row and scan, since the debounce counters count calls.
    for (const PollRow& p : kPoll) {
        if (PEB_ReadReg(p.reg) & p.mask)
            p.on();
        else
            p.off();
    }
}

// Only ever clears bit 0x01. FAULT_COUNTING and FAULT_CLEARING are nonzero too, so an alarm still
// being counted keeps the bit.
void led1_alarm_update() {
    if (fa_fault_status == 0 && all1_fault_status == 0 && inc_sig_loss_fault_status == 0 &&
        ma_fault_status == 0)
        led1_status &= ~uint32_t{0x01};
}

// Local and remote multiframe alarms share LED2 bit 0x01; either one not at FAULT_NONE, even just
// counting, sets it.
void led2_ma_update() {
    if (ma_fault_status != 0 || my_ma_fault_status != 0)
        led2_status |= 0x01;
    else
        led2_status &= ~uint32_t{0x01};
}

void led1_fa_update() {
    if (my_fa_fault_status != 0 || fa_fault_status != 0)
        led1_status |= 0x08;
    else
        led1_status &= ~uint32_t{0x08};
}

void r2_led_refresh() {
    const uint8_t led_mode = upgrade_led_mode.load();
    // During an upgrade the LED registers are not written here; alarm changes gather in the status
    // words and show at the next normal refresh.
    if (upgrade_in_progress.load() == 0 && led_mode == 0) {
        // 60 calls raise the counter from 0 to 60 and the next one toggles, so LED2 bit 0x04
        // changes every 61 calls.
        if (led_blink_cnt >= 60) {
            led_blink_phase ^= 1;
            if (led_blink_phase)
                led2_status |= 0x04;
            else
                led2_status &= ~uint32_t{0x04};
            led_blink_cnt = 0;
        } else {
            ++led_blink_cnt;
        }
        // Written inverted and cut to 8 bits: led1_status 0x09 goes out as 0xF6.
        PEB_WriteReg(PEB_LED1, static_cast<uint8_t>(~led1_status));
        PEB_WriteReg(PEB_LED2, static_cast<uint8_t>(~led2_status));
    }
    if (led_mode != 0) {
        // Counted before the test, so the phase flips on every 15th call; in mode 2 the record is
        // still sent on each call.
        if (++upgrade_blink_cnt >= 15) {
            upgrade_blink_phase ^= 1;
            upgrade_blink_cnt = 0;
        }
        // All indicators at once through the framer driver, as the PRI layer
        // 1's indicator operation does for code 255 (no state of its own).
        if (led_mode == 2) {
            const uint8_t rec[2] = {255, static_cast<uint8_t>(upgrade_blink_phase == 0 ? 1 : 0)};
            PEB_WriteBlock(PEB_OP_INDICATOR, rec);
        }
    }
}

// ---------------------------------------------------------------- "_E1qd50m"

void e1qd50m_pass() {
    // The lock ends with the pass, so the loop never holds it while sleeping and the scan is not
    // kept waiting.
    std::lock_guard<std::mutex> lock(trunk_lock);
    if (alarm_report_on.load() == 1) {
        const uint8_t line = alarm_status != 0 ? 1 : 0;
        // Only a change is sent. While reporting is off the last value stays, so a change made
        // meanwhile goes out on the first pass after it is on, if it still stands.
        if (line != e1qd_last_reported) {
            e1qd_last_reported = line;
            nSendPort_SUDEX_Msg(0, line ? uint8_t{LINE_ALARM_EVT} : uint8_t{LINE_ALARM_CLR_EVT}, 0, nullptr);
        }
    }
    bool busy = false;
    for (uint8_t c = 0; c < N_CKT; ++c) {
        const uint8_t s = trk_state[c];
        if (s != TRK_INIT && s != TRK_IDLE && s != TRK_FAULT) busy = true;
    }
    if (busy)
        led2_status |= 0x08;
    else
        led2_status &= ~uint32_t{0x08};
}

const R2ThreadClock& r2_real_clock() {
    static const R2ThreadClock clock{[](const struct timespec& ts) { ::nanosleep(&ts, nullptr); }};
    return clock;
}

void e1qd50m_loop(const R2ThreadClock& clock, const std::atomic<bool>* stop) {
    constexpr struct timespec kPeriod { 0, 50'000'000 };
    // Tested before each pass: a stop set during the sleep ends the loop without another pass,
    // once the sleep is over.
    while (!stop || !stop->load()) {
        e1qd50m_pass();
        clock.sleep(kPeriod);
    }
}

namespace {
void* e1qd50m_thread(void*) {
    set_task_pid_name(r2txt::kE1qdName);
    e1qd50m_loop(r2_real_clock(), nullptr);
    return nullptr;
}
}  // namespace

int alarm_led_thread_start() {
    pthread_t t;
    const int rc = pthread_create(&t, nullptr, e1qd50m_thread, nullptr);
    // Detached because nobody joins it: its loop gets no stop flag and never ends. The result is
    // the pthread_create error number, 0 on success.
    if (rc == 0) pthread_detach(t);
    return rc;
}
