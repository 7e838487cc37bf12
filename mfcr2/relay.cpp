// Relay mode (smaller host): the board runs no register of its own. It sends
// one R2 signal at a time as the MP's digit messages command it (the relay
// sender, stepped on every scan by the TALK, READY and RINGING handlers) and
// reports each steady signal of the far register to the MP (the MP link's
// relay job, once per main-loop pass). A relay is forward (FWD: an outgoing
// call, the board sends forward signals) or backward (BCK: an incoming call).
#include "mfcr2/mfcr2.h"
#include "mfcr2/texts.h"
#include "mplink/mplink.h"
#include "r2/commands.h"
#include "r2/trunk.h"
#include "runtime/board.h"
#include "runtime/trace.h"

uint8_t r2_taken_dgt = 0;
uint32_t relay_stray_transitions = 0;

namespace {

int tick() {
    return static_cast<int>(sys_tick.load());
}

constexpr uint16_t bit(uint8_t s) {
    return static_cast<uint16_t>(1u << s);
}

// "Wait": the scans left before the next send; true while they run.
bool send_wait(uint8_t c) {
    if (R2_Send_wait[c] == 0) return false;
    --R2_Send_wait[c];
    return true;
}

// The commanded signal, when there is one to send.
bool take_digit(uint8_t c, uint8_t* d) {
    *d = tx_dgt[c];
    if (*d == 0 || *d > RELAY_MAX_SIGNAL) return false;
    r2_taken_dgt = *d;
    return true;
}

void own_tone_off(uint8_t c) {
    SVC_R2_TX(c, R2_RXCMD_STILL, R2_TXCMD_STOP, 0);
}

// ---------------------------------------------------------------- r2_tx_idle, BCK

// The cases of a backward relay's idle step, tested in this order: the
// relay step and the MP's pending group B answer, the transit option.
constexpr uint8_t kAny = 0xFF;
struct BckIdleRow {
    uint8_t group;       // R2_BGroupInf, or kAny
    bool wait_group_b;   // Wait_BGroupSignal must be RELAY_WAIT_GROUP_B
    uint8_t t_opt;       // or kAny
    bool fault;          // trace the transit-option fault, nothing else
    bool takes_digit;    // sends the commanded signal (state 7), else ends (state 9)
    const char* trace;   // with the circuit and the signal, or nullptr
    uint8_t next_group;  // R2_BGroupInf afterwards, or kAny: unchanged
};
constexpr BckIdleRow kBckIdle[] = {
    {RELAY_BCK_PULSED, true, kAny, false, true, mfcr2txt::kBckTxIdle11, RELAY_BCK_PULSED_DONE},
    {RELAY_BCK_PULSED_DONE, true, T_OPT_PULSE_NEXT, true, false, nullptr, kAny},
    {RELAY_BCK_PULSED_DONE, true, kAny, false, false, nullptr, kAny},
    {RELAY_BCK_A3_SENT, true, kAny, false, true, mfcr2txt::kBckTxIdle12, RELAY_BCK_A3_DONE},
    {RELAY_BCK_A3_DONE, true, kAny, false, false, nullptr, kAny},
    {kAny, false, kAny, false, true, nullptr, kAny},
};

const BckIdleRow& bck_idle_row(uint8_t c) {
    for (const BckIdleRow& r : kBckIdle) {
        if (r.group != kAny && r.group != R2_BGroupInf[c]) continue;
        if (r.wait_group_b && Wait_BGroupSignal[c] != RELAY_WAIT_GROUP_B) continue;
        if (r.t_opt != kAny && r.t_opt != t_opt[c]) continue;
        return r;
    }
    return kBckIdle[std::size(kBckIdle) - 1];
}

void bck_tx_idle(uint8_t c) {
    const BckIdleRow& r = bck_idle_row(c);
    if (r.fault) {
        trace_r2(mfcr2txt::kTransitFault, tick(), t_opt[c]);
        return;
    }
    if (send_wait(c)) return;
    if (r.takes_digit) {
        uint8_t d;
        if (!take_digit(c, &d)) return;
        if (r.trace) trace_r2(r.trace, tick(), c, d);
        r2_state[c] = R2_ST_TX_INIT;
    } else {
        r2_state[c] = R2_ST_TX_WAIT_RX_STOP;
    }
    r2_out_active[c] = 1;
    if (r.next_group != kAny) R2_BGroupInf[c] = r.next_group;
}

// ---------------------------------------------------------------- the step table

struct RelayStep {
    const char* name;
    void (*fn)();
};
constexpr std::array<RelayStep, R2_STATES> kRelaySteps = {{
    {"r2_tx_idle", r2_tx_idle},
    {"", nullptr},
    {"", nullptr},
    {"", nullptr},
    {"", nullptr},
    {"", nullptr},
    {"", nullptr},
    {"r2_tx_init", r2_tx_init},
    {"r2_tx_start", r2_tx_start},
    {"tx_wait", tx_wait},
}};

// ---------------------------------------------------------------- the relay job

void report_tone(uint8_t c) {
    trace_r2(mfcr2txt::kJobTone, tick(), c, R2_BGroupInf[c]);
    const uint8_t s = static_cast<uint8_t>(relay_evt_code[c] >> 4);
    switch (r2_direction_type[c]) {
        case R2_DIR_BCK:
            nSendPort_SUDEX_Msg(c, R2_DGT_EVT, 1, &s);
            relay_evt_flag[c] = 0;
            if (R2_BGroupInf[c] == RELAY_BCK_PULSED) {
                Wait_BGroupSignal[c] = RELAY_WAIT_GROUP_B;
                t_opt[c] = T_OPT_PULSED;
                R2_Send_wait[c] = RELAY_SEND_WAIT;
            } else if (R2_BGroupInf[c] == RELAY_BCK_A3_SENT) {
                Wait_BGroupSignal[c] = RELAY_WAIT_GROUP_B;
                t_opt[c] = T_OPT_COMPELLED;
            } else {
                t_opt[c] = T_OPT_COMPELLED;
            }
            trace_print(mfcr2txt::kJobTransit, t_opt[c], R2_BGroupInf[c], Wait_BGroupSignal[c]);
            break;
        case R2_DIR_FWD:
            if (R2_BGroupInf[c] == RELAY_GRP_A) {
                nSendPort_SUDEX_Msg(c, DGT_REQ_EVT, 1, &s);
                relay_evt_flag[c] = 0;
                if (s == 3) R2_BGroupInf[c] = RELAY_GRP_B_NEXT;  // group B follows
            } else if (R2_BGroupInf[c] == RELAY_GRP_B_NEXT) {
                nSendPort_SUDEX_Msg(c, DGT_REQ_EVT, 1, &s);
                relay_evt_flag[c] = 0;
                R2_BGroupInf[c] = RELAY_GRP_B_REPORTED;
                relay_end_cnt[c] = RELAY_END_PASSES;
            }
            break;
        default:
            break;
    }
}

void relay_job_step(uint8_t c) {
    if (r2_sig[c] == 1 && relay_evt_flag[c] == 1) report_tone(c);
    if (r2_sig[c] != 1 || R2_BGroupInf[c] != RELAY_GRP_B_REPORTED || r2_direction_type[c] != R2_DIR_FWD)
        return;
    if (relay_end_cnt[c] == 0) {
        trace_r2(mfcr2txt::kJobEnd, c);
        r2_idle_process(c);
        return;
    }
    if (relay_end_cnt[c] == RELAY_END_TONE_OFF) own_tone_off(c);
    --relay_end_cnt[c];
}

}  // namespace

const std::array<uint16_t, R2_STATES> relay_next_states = {
    bit(R2_ST_IDLE) | bit(R2_ST_TX_INIT) | bit(R2_ST_TX_WAIT_RX_STOP),  // r2_tx_idle
    0,
    0,
    0,
    0,
    0,
    0,
    bit(R2_ST_TX_START),                                                 // r2_tx_init
    bit(R2_ST_TX_START) | bit(R2_ST_TX_WAIT_RX_STOP) | bit(R2_ST_IDLE),  // r2_tx_start
    bit(R2_ST_TX_WAIT_RX_STOP) | bit(R2_ST_IDLE),                        // tx_wait
};

void r2_tx_idle() {
    const uint8_t c = ckt;
    if (r2_direction_type[c] == R2_DIR_BCK) {
        bck_tx_idle(c);
        return;
    }
    if (r2_direction_type[c] != R2_DIR_FWD) return;
    if (send_wait(c)) return;
    uint8_t d;
    if (!take_digit(c, &d)) return;
    trace_r2(mfcr2txt::kTxIdle, tick(), c, d, trk_state[c], r2_state[c]);
    r2_state[c] = R2_ST_TX_INIT;
}

void r2_tx_init() {
    const uint8_t c = ckt;
    const uint8_t d = tx_dgt[c];
    r2_taken_dgt = d;
    if (r2_direction_type[c] == R2_DIR_FWD) {
        trace_r2(mfcr2txt::kTxInit, tick(), c, d, Digit_Rcvsts[c]);
        SVC_R2_TX(c, R2_RXCMD_STILL, R2_TXCMD_SEND, r2_forward_tone(d));
        Digit_Rcvsts[c] = 0;
        tx_dgt[c] = 0;
        r2_state[c] = R2_ST_TX_START;
        return;
    }
    if (r2_direction_type[c] != R2_DIR_BCK) return;
    trace_r2(mfcr2txt::kBckTxInit, tick(), c, d, t_opt[c]);
    if (t_opt[c] == T_OPT_PULSED) R2_Send_wait[c] = RELAY_SEND_WAIT;
    SVC_R2_TX(c, R2_RXCMD_STILL, R2_TXCMD_SEND, r2_backward_tone(d));
    switch (t_opt[c]) {
        case T_OPT_PULSE_NEXT:
            t_opt[c] = T_OPT_PULSED;
            R2_Send_wait[c] = RELAY_SEND_WAIT;
            R2_BGroupInf[c] = RELAY_BCK_PULSED;
            break;
        case T_OPT_COMPELLED:
            t_opt[c] = T_OPT_PULSE_NEXT;
            if (d == 3) R2_BGroupInf[c] = RELAY_BCK_A3_SENT;
            break;
        default:
            break;
    }
    tx_dgt[c] = 0;
    r2_state[c] = R2_ST_TX_START;
}

void r2_tx_start() {
    const uint8_t c = ckt;
    if (r2_direction_type[c] == R2_DIR_FWD) {
        if (Digit_Rcvsts[c] != 1) return;  // the far register has not answered yet
        trace_r2(mfcr2txt::kTxStart, tick(), c, r2_taken_dgt);
        own_tone_off(c);
        Digit_Rcvsts[c] = 0;
        r2_state[c] = R2_ST_TX_WAIT_RX_STOP;
        return;
    }
    if (r2_direction_type[c] != R2_DIR_BCK) return;
    // The forward tone ended, or the pulsed signal's time is up.
    bool over = relay_stop_flag[c] == 1;
    if (!over && t_opt[c] == T_OPT_PULSED) {
        if (R2_Send_wait[c] != 0) --R2_Send_wait[c];
        over = R2_Send_wait[c] == 0;
    }
    if (!over) return;
    own_tone_off(c);
    relay_stop_flag[c] = 0;
    r2_state[c] = R2_ST_IDLE;
    R2_Send_wait[c] = RELAY_SEND_WAIT;
}

void tx_wait() {
    const uint8_t c = ckt;
    if (r2_direction_type[c] == R2_DIR_BCK) {
        r2_idle_process(c);
        return;
    }
    if (r2_direction_type[c] != R2_DIR_FWD || relay_stop_flag[c] != 1) return;
    trace_r2(mfcr2txt::kFwdTxWait, tick(), c);
    relay_stop_flag[c] = 0;
    r2_state[c] = R2_ST_IDLE;
    R2_Send_wait[c] = RELAY_SEND_WAIT;
}

void r2_relay_process() {
    const uint8_t c = ckt;
    if (c >= N_CKT || r2_sig[c] != 1) return;
    const uint8_t s = r2_state[c];
    if (s >= R2_STATES || !kRelaySteps[s].fn) return;
    kRelaySteps[s].fn();
    const uint8_t after = r2_state[c];
    if (after >= R2_STATES || !(relay_next_states[s] & bit(after))) ++relay_stray_transitions;
}

void ProcessRelayReports() {
    if (target_system.load() != 0) return;
    for (uint8_t c = 0; c < N_CKT; ++c) {
        std::lock_guard<std::mutex> lock(trunk_lock);
        relay_job_step(c);
    }
}
