// R2 monitor displays of the live trunk side: received and sent line signals,
// the alarm supervision's states and LED words, and the trunk table. Each
// copies what it shows under trunk_lock, so one display shows one moment,
// and prints the copy after letting go of the lock.
#include <mutex>

#include "gw_trace/r2_monitor.h"
#include "gw_trace/r2_monitor_texts.h"
#include "r2/alarm.h"
#include "r2/r2.h"
#include "r2/trunk.h"
#include "runtime/board.h"

namespace {

// Prints two blocks, circuits 0-14 and then 15 to N_CKT - 1, each a row of numbers over a row of
// codes. Both rows of a block must run over the same range, or a code would stand under another
// circuit's number. Circuit 17, for example, is third in the second block.
void line_signals(uint32_t port, const char* title, const PerCkt<uint8_t>& codes) {
    term_printf(port, "%s", title);
    term_printf(port, "%s", r2mon::kSigRule);
    for (int c = 0; c < 15; ++c) term_printf(port, r2mon::kSigNumber, c);
    term_printf(port, "%s", r2mon::kSigLine);
    for (int c = 0; c < 15; ++c) term_printf(port, r2mon::kSigCode, codes[c]);
    term_printf(port, "%s", r2mon::kSigDots);
    for (int c = 15; c < N_CKT; ++c) term_printf(port, r2mon::kSigNumber, c);
    term_printf(port, "%s", r2mon::kSigLine);
    for (int c = 15; c < N_CKT; ++c) term_printf(port, r2mon::kSigCode, codes[c]);
    term_printf(port, "%s", r2mon::kLineEnd);
}

// Returns by value: the copy is made before the guard lets go of trunk_lock, so the caller gets
// all circuits of one moment and can print without the lock.
PerCkt<uint8_t> copy_of(const PerCkt<uint8_t>& field) {
    std::lock_guard lock(trunk_lock);
    return field;
}

// One table of "trunk": 0-15 on the first line, 16-29 on the second, one
// more blank after each group of eight.
template <typename T, typename Print>
void trunk_table(uint32_t port, const char* title, const PerCkt<T>& values, Print print) {
    term_printf(port, "%s", title);
    for (int c = 0; c < N_CKT; ++c) {
        // The caller's print picks the format, so byte and 32-bit tables share this layout. After
        // circuit 15 the line break takes the place of the extra blank.
        print(values[c]);
        if (c == 7 || c == 23) term_printf(port, "%s", r2mon::kTrunkGroupBlank);
        if (c == 15) term_printf(port, "%s", r2mon::kLineEnd);
    }
    term_printf(port, "%s", r2mon::kTrunkEnd);
}

}  // namespace

void e1r2_mon_rxsig(uint32_t port) {
    // The argument is complete before line_signals starts, so nothing is printed under the lock.
    line_signals(port, r2mon::kRxTitle, copy_of(prev_recognized_px_cas));
}

void e1r2_mon_txsig(uint32_t port) {
    line_signals(port, r2mon::kTxTitle, copy_of(tx_abcd));
}

void e1r2_mon_alarm(uint32_t port) {
    struct {
        uint8_t ma, my_ma, fa, my_fa, fa_over, all1, ts16, sig_loss, status;
        uint32_t led1, led2;
    } a{};
    {
        std::lock_guard lock(trunk_lock);
        // The values go in by position: nine status bytes, then the two LED words, in the order
        // the struct declares them. Two bytes swapped here would still compile and appear under
        // each other's label.
        a = {ma_fault_status,
             my_ma_fault_status,
             fa_fault_status,
             my_fa_fault_status,
             fa_over_err_fault_status,
             all1_fault_status,
             ts16_fault_status,
             inc_sig_loss_fault_status,
             alarm_status,
             led1_status,
             led2_status};
    }
    term_printf(port, r2mon::kAlarmMa, a.ma);
    term_printf(port, r2mon::kAlarmMyMa, a.my_ma);
    term_printf(port, r2mon::kAlarmFa, a.fa);
    term_printf(port, r2mon::kAlarmMyFa, a.my_fa);
    term_printf(port, r2mon::kAlarmFaOver, a.fa_over);
    term_printf(port, r2mon::kAlarmAll1, a.all1);
    term_printf(port, r2mon::kAlarmTs16, a.ts16);
    term_printf(port, r2mon::kAlarmSigLoss, a.sig_loss);
    term_printf(port, r2mon::kAlarmStatus, a.status);
    // 32-bit words, whatever the width of long.
    term_printf(port, r2mon::kAlarmLed1, static_cast<unsigned long>(a.led1));
    term_printf(port, r2mon::kAlarmLed2, static_cast<unsigned long>(a.led2));
    WDT_Kick();
}

void e1r2_mon_trunk(uint32_t port) {
    PerCkt<uint8_t> state, incoming, eod, r2st, group;
    PerCkt<uint32_t> timer;
    {
        // One hold of the lock covers all six arrays, so a circuit's state, timer and R2 state
        // belong together. Six calls of copy_of would let the trunk change between them.
        std::lock_guard lock(trunk_lock);
        state = trk_state;
        incoming = incoming_flag;
        eod = end_of_dial;
        timer = trk_timer;
        r2st = r2_state;
        group = r2rx_group;
    }
    const auto byte = [port](uint8_t v) { term_printf(port, r2mon::kTrunkByte, v); };
    trunk_table(port, r2mon::kTrunkState, state, byte);
    WDT_Kick();
    trunk_table(port, r2mon::kTrunkIncoming, incoming, byte);
    trunk_table(port, r2mon::kTrunkEndOfDial, eod, byte);
    // The timer is the one 32-bit table. The cast makes the argument an unsigned long whatever
    // type uint32_t is, as a printf-style call does not convert it.
    trunk_table(port, r2mon::kTrunkTimer, timer, [port](uint32_t v) {
        term_printf(port, r2mon::kTrunkTimerValue, static_cast<unsigned long>(v));
    });
    trunk_table(port, r2mon::kTrunkR2State, r2st,
                [port](uint8_t v) { term_printf(port, r2mon::kTrunkLowerByte, v); });
    trunk_table(port, r2mon::kTrunkR2Group, group, byte);
}
