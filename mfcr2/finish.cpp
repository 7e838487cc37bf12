// The end of register signalling (the voice path back, R2_FINISH_EVT), the
// last step of an outgoing register, and the request for the next digit.
#include "mfcr2/mfcr2.h"
#include "mfcr2/texts.h"
#include "mplink/mplink.h"
#include "r2/commands.h"
#include "r2/trunk.h"
#include "runtime/board.h"
#include "runtime/tdm.h"
#include "runtime/trace.h"

// Indexed by state number. Numbers without a name hold an empty string rather than null, so a
// lookup can be printed as it is.
const std::array<const char*, R2_STATES> r2_state_name = {
    "IDLE", "IN_START", "",         "IN_END_PULSE",    "", "IN_WAIT_RX_STOP",
    "",     "TX_INIT",  "TX_START", "TX_WAIT_RX_STOP",
};

namespace {

int tick() {
    return static_cast<int>(sys_tick.load());
}

// Connects one direction only; a speech path needs a second call with the arguments swapped.
void connect(uint16_t dest, uint16_t src) {
    TDM_Connect(dest, src, tdm_gain_idx, TDM_SILENCE, 0);
}

}  // namespace

// Ends the register: stops the tones, joins line and MP channel both ways, reports R2_FINISH_EVT
// and clears the circuit's register state. The report must precede the clearing, since it is built
// from r2_result and r2_last_sig.
void r2_idle_process(uint8_t ch) {
    if (ch >= N_CKT) return;
    SVC_R2_TX(r2_dsp_ch[ch], R2_RXCMD_STOP, R2_TXCMD_STOP, 0);
    trace_r2(mfcr2txt::kFinish, tick(), ch);
    const uint16_t line = TDM_LineCh(ch), mp = TDM_MpCh(mp_slot[ch].load());
    TDM_Connect(TDM_R2RxCh(ch), TDM_SILENCE, 0, TDM_SILENCE, 0);
    connect(mp, line);
    connect(line, mp);
    if (target_system.load() != 1) {
        R2_BGroupInf[ch] = 0;
        Wait_BGroupSignal[ch] = 0;
        r2_direction_type[ch] = R2_DIR_NONE;
        t_opt[ch] = 0;
        r2_sig[ch] = 0;
        end_of_dial[ch] = 1;
        nSendPort_SUDEX_Msg(ch, R2_FINISH_EVT, 0, nullptr);
    } else {
        r2rx2[ch] = 0;  // the next event word counts as a change
        // The signal number sits in the high nibble: a last signal of 0x28 is reported as 2.
        const uint8_t finish[2] = {r2_result[ch], static_cast<uint8_t>(r2_last_sig[ch] >> 4)};
        nSendPort_SUDEX_Msg(ch, R2_FINISH_EVT, sizeof finish, finish);
    }
    restrict_ani[ch] &= static_cast<uint8_t>(~RESTRICT_ANI_CLID_SENT);
    r2_out_active[ch] = 0;
    r2_state[ch] = R2_ST_IDLE;
    r2_next_state[ch] = 0;
    r2rx_group[ch] = 0;
    r2_timer[ch] = 0;
    eod_sig[ch] = 0;
    r2_flags[ch] = 0;
    if (incoming_flag[ch] == IF_OG_SEIZED || incoming_flag[ch] == IF_OG_ANSWERED) tx_dgt[ch] = 255;
    // Comes after r2_flags is cleared and before r2_last_sig is, so the congestion mark survives
    // the reset.
    if ((px_variety.load() & CONGES_DISCON) && r2_last_sig[ch] == R2_TONE_CONGESTION)
        r2_flags[ch] = RX_CONGESTION_MASK;
    r2_last_sig[ch] = 0;
    r2_result[ch] = 0;
}

// Stops the tone but does not finish: the circuit waits for the far end's tone to cease, with
// state 0 (idle) to follow. The wait count starts from 0 so that the full stop time-out applies.
void r2_final_step(uint8_t ch) {
    if (ch >= N_CKT) return;
    trace_r2(mfcr2txt::kFinalStep, tick(), ch);
    SVC_R2_TX(ch, R2_RXCMD_STILL, R2_TXCMD_STOP, 0);
    r2_timer[ch] = 0;
    r2_wait_cnt[ch] = 0;
    r2_state[ch] = R2_ST_TX_WAIT_RX_STOP;
    r2_next_state[ch] = 0;
    tx_dgt[ch] = 255;
    restrict_ani[ch] &= static_cast<uint8_t>(~RESTRICT_ANI_CLID_SENT);
}

// Asks the host for the next digit of the circuit in ckt. With R2 sending, the larger host gets 0
// and the digit index. With decadic sending, a tx_dgt of 0x73 becomes 7 and goes in the first
// byte; the smaller host gets that byte alone.
void r2_next_digit_req() {
    const uint8_t c = ckt;
    if (c >= N_CKT) return;
    const bool larger = target_system.load() == 1;
    uint8_t req[2] = {0, 0};
    int n = 2;
    if (sends_r2(digits_type[c])) {
        tx_dgt[c] = 0;
        if (larger) req[1] = dgt_index[c];
    } else {
        // Decadic: the further digit in the high nibble moves down.
        tx_dgt[c] = static_cast<uint8_t>((tx_dgt[c] >> 4) & 15);
        req[0] = tx_dgt[c];
        if (!larger) n = 1;
    }
    nSendPort_SUDEX_Msg(c, DGT_REQ_EVT, n, req);
}
