// The trunk record, its start values, the return of one circuit to IDLE and
// the re-initialisations of all circuits on a clean line.
#include "r2/trunk.h"

#include "mfcr2/mfcr2.h"
#include "mplink/mplink.h"
#include "r2/alarm.h"
#include "r2/cas.h"
#include "r2/texts.h"
#include "runtime/board.h"
#include "runtime/dtmf.h"
#include "runtime/tdm.h"
#include "runtime/trace.h"

// Not recursive: r2_app_init takes it itself and must not be called by a thread that holds it. The
// other functions here take no lock, so their callers have to hold it.
std::mutex trunk_lock;

namespace {
// Needed where zero is no neutral start value: in relay_dsp a 0 would read as a channel in use,
// while 255 marks the circuit as free.
constexpr PerCkt<uint8_t> all_of(uint8_t v) {
    PerCkt<uint8_t> a{};
    a.fill(v);
    return a;
}
constexpr PerCkt<uint8_t> circuit_numbers() {
    PerCkt<uint8_t> a{};
    for (uint8_t c = 0; c < N_CKT; ++c) a[c] = c;
    return a;
}
}  // namespace

// Zero equals TRK_IDLE, so circuits read as IDLE until r2_trunk_init puts them in INIT.
PerCkt<uint8_t> trk_state{};
PerCkt<uint8_t> incoming_flag{};
PerCkt<uint32_t> trk_timer{};
PerCkt<uint8_t> prv_trk{};
PerCkt<uint8_t> tx_abcd{};
PerCkt<uint8_t> prev_recognized_px_cas{};
PerCkt<uint8_t> processed_px_cas{};
PerCkt<uint8_t> px_cas_event{};
PerCkt<uint16_t> pulse_cnt{};
PerCkt<uint8_t> rx_pulse_dgt{};
PerCkt<uint8_t> px_sig_pending{};
PerCkt<uint8_t> answer_pending{};
PerCkt<uint8_t> release_pending{};
PerCkt<uint8_t> seize_fail_mark{};
PerCkt<uint8_t> collect_call{};

PerCkt<uint8_t> trunk_type{};
PerCkt<uint8_t> digits_type{};
PerCkt<uint8_t> calling_category{};
PerCkt<uint8_t> restrict_ani{};
PerCkt<uint8_t> collect_call_opt{};
PerCkt<uint32_t> rls_timer_preset{};
PerCkt<uint32_t> rx_break_limit{};
PerCkt<uint32_t> answer_time{};

PerCkt<uint8_t> r2_sig{};
// Maps each circuit to the channel of the same number; r2_reset_state restores this mapping
// instead of zeroing it.
PerCkt<uint8_t> r2_dsp_ch = circuit_numbers();
PerCkt<uint8_t> r2_state{};
PerCkt<uint8_t> r2rx_group{};
PerCkt<uint32_t> r2_timer{};
PerCkt<uint8_t> tx_dgt{};
PerCkt<uint8_t> dgt_index{};
PerCkt<uint8_t> eod_sig{};
PerCkt<uint8_t> end_of_dial{};
PerCkt<uint8_t> did_dgt_remain{};
PerCkt<uint8_t> clid_dgt{};
PerCkt<uint8_t> clid_dgt_cnt{};
PerCkt<uint8_t> r2_flags{};
PerCkt<uint8_t> r2_next_state{};
PerCkt<uint8_t> r2_last_sig{};
PerCkt<uint8_t> r2_result{};
PerCkt<uint8_t> r2_out_active{};
PerCkt<uint32_t> r2_wait_cnt{};
PerCkt<uint8_t> r2rx1{};
PerCkt<uint8_t> r2rx2{};

PerCkt<uint8_t> r2_direction_type{};
PerCkt<uint8_t> R2_Send_wait{};
PerCkt<uint8_t> relay_dsp = all_of(255);
PerCkt<uint8_t> R2_BGroupInf{};
PerCkt<uint8_t> Wait_BGroupSignal{};
PerCkt<uint8_t> t_opt{};
PerCkt<uint8_t> Digit_Rcvsts{};
PerCkt<uint8_t> relay_evt_flag{};
PerCkt<uint8_t> relay_evt_code{};
PerCkt<uint8_t> relay_stop_flag{};
PerCkt<uint8_t> relay_end_cnt{};

uint8_t ckt = 0;
uint8_t scan_trk_state = 0;
uint8_t cur_ckt = 0;
uint8_t cur_trk_state = 0;
uint32_t ready_sig_timer = 0;
// The MP's settings give it; until then a return to idle keeps the start-up
// rule that the MP gives the ready signal.
uint32_t ready_sig_time = 255;
uint8_t did_dgt_count = 3;
uint8_t r2dsp_board = 0;
uint32_t r2_in_timeout = 0;
uint32_t r2_out_timeout = 0;
uint32_t r2_stop_timeout = 0;
uint32_t r2_a1_timeout = 0;
uint32_t r2_a1_base = 0;
uint8_t incoming_clid_req = 0;
uint32_t r2_pulse_time = 0;
uint8_t crc4_on = 0;

// The position is the state number, eight to a row: the third row starts at 16, so INIT, its
// fourth name, is 19. Inserting or moving a name would mislabel the states after it.
const char trk_state_name[TRK_STATES][10] = {
    "IDLE",     "RING_ACT", "TALK",      "PULSE_BRK", "PULSE_MKE", "PULSE_IDP", "PAUSE",    "FLASH",
    "RX_BREAK", "RX_MAKE",  "EOC",       "READY",     "WAIT_RDY",  "BLOCK",     "RLS_CNTL", "FAULT",
    "FCED_RLS", "FCED_BLK", "ALIAS_ANS", "INIT",      "RINGING",   "TX_RLS",    "RX_RLS",   "BLOCK_OUT",
    "METER",    "RX_PAUSE", "FALT_TALK", "BLOCK_IN",  "TX_METER",
};

// The range check keeps a corrupt or unknown state from reading past the table: 28 gives TX_METER,
// 29 gives "?".
const char* trk_name(uint8_t state) {
    return state < TRK_STATES ? trk_state_name[state] : "?";
}

// Takes the old state from trk_state[c], so it must be called before the new state is stored;
// afterwards both names in the trace would be the same.
void trk_state_trace(uint8_t c, uint8_t to, const char* who) {
    trace_cmd_evt(r2txt::kStateChange, static_cast<int>(sys_tick.load()), c, trk_name(trk_state[c]),
                  trk_name(to), who);
}

int r2_clock_master() {
    return static_cast<int>(GPIO_Request(GPIO_REQ_CLOCK_MASTER, 0));
}
int r2_clock_slave() {
    return static_cast<int>(GPIO_Request(GPIO_REQ_CLOCK_SLAVE, 0));
}

// Sets timings and line state but leaves trunk_type and digits_type alone, as those come from the
// MP's configuration. Idle is sent on each circuit before the board is asked for the clock slave
// role.
void r2_trunk_init() {
    for (uint8_t c = 0; c < N_CKT; ++c) {
        trk_state[c] = TRK_INIT;
        // A longer wait in INIT than the 100 that reinit_all gives after a line fault.
        trk_timer[c] = 150;
        rls_timer_preset[c] = 6;
        calling_category[c] = 0x18;
        collect_call_opt[c] = 0;
        rx_break_limit[c] = 100;
        answer_time[c] = 50;
        CAS_tx(c, ABCD_IDLE);
        r2_sig[c] = 0;
    }
    ready_sig_timer = 255;
    r2_in_timeout = r2_out_timeout = r2_stop_timeout = 840;
    r2_a1_timeout = r2_a1_base = 300;
    r2_clock_slave();
}

void r2_global_init() {
    // The fault states start as unknown, not as clear, so that the first real reading counts as
    // news and nothing is taken for a working line beforehand.
    ma_fault_status = my_ma_fault_status = fa_fault_status = my_fa_fault_status = FAULT_UNKNOWN;
    all1_fault_status = inc_sig_loss_fault_status = ts16_fault_status = FAULT_UNKNOWN;
    fa_over_err_fault_status = 0;
    // All six alarm bits start set. trunk_reinit_on_alarm_clear compares the whole mask with 0, so
    // it does nothing until the last of them has gone.
    alarm_status = ALM_MFA | ALM_RMFA | ALM_LFA | ALM_RA | ALM_AIS | ALM_LOS;
    led1_status = led2_status = 0;
    alarm_sup_on = 0;
    nation_code = 0x82FF;
    tdm_gain_idx = TDM_GAIN_UNITY;
}

void r2_app_init() {
    std::lock_guard<std::mutex> lock(trunk_lock);
    r2_trunk_init();
    r2_global_init();
}

// Touches memory only: no CAS code is sent and no DSP, TDM or clock request is made. The fault
// states, alarm_status and nation_code keep their values; r2_global_init sets those.
void r2_reset_state() {
    // Generic because the arrays hold 8, 16 and 32 bit elements.
    auto zero = [](auto& a) { a.fill(0); };
    zero(trk_state), zero(incoming_flag), zero(trk_timer), zero(prv_trk), zero(tx_abcd);
    zero(prev_recognized_px_cas), zero(processed_px_cas), zero(px_cas_event), zero(pulse_cnt);
    zero(rx_pulse_dgt), zero(px_sig_pending), zero(answer_pending), zero(release_pending);
    zero(seize_fail_mark), zero(collect_call);
    zero(trunk_type), zero(digits_type), zero(calling_category), zero(restrict_ani), zero(collect_call_opt);
    zero(rls_timer_preset), zero(rx_break_limit), zero(answer_time);
    zero(r2_sig), zero(r2_state), zero(r2rx_group), zero(r2_timer), zero(tx_dgt), zero(dgt_index);
    zero(eod_sig), zero(end_of_dial), zero(did_dgt_remain), zero(clid_dgt), zero(clid_dgt_cnt);
    zero(r2_flags), zero(r2_next_state), zero(r2_last_sig), zero(r2_result), zero(r2_out_active);
    zero(r2_wait_cnt), zero(r2rx1), zero(r2rx2);
    zero(r2_direction_type), zero(R2_Send_wait), zero(R2_BGroupInf), zero(Wait_BGroupSignal);
    zero(t_opt), zero(Digit_Rcvsts), zero(relay_evt_flag), zero(relay_evt_code), zero(relay_stop_flag);
    zero(relay_end_cnt);
    relay_dsp = all_of(255);
    r2_dsp_ch = circuit_numbers();
    ckt = scan_trk_state = cur_ckt = cur_trk_state = 0;
    ready_sig_timer = 0;
    ready_sig_time = 255;
    did_dgt_count = 3;
    r2dsp_board = 0;
    r2_in_timeout = r2_out_timeout = r2_stop_timeout = 0;
    r2_a1_timeout = r2_a1_base = 0;
    incoming_clid_req = 0;
    r2_pulse_time = 0;
    crc4_on = 0;
    alarm_sup_on = 0;
}

// Works in two steps: first it ends the signalling in use, a relay when target_system is 0 and a
// register otherwise, then it clears the line and the call fields whatever the first step found.
// The recognised and processed exchange codes are left as they are, since they describe the
// exchange's line and not the call.
void go_to_idle_process(uint8_t ch) {
    if (ch >= N_CKT) return;
    // An end from here leaves no congestion mask: the next call on the
    // circuit must not start with the outgoing register's congestion reaction.
    if (target_system.load() == 0) {
        // 255 means the circuit holds no relay, so there is nothing to end.
        if (relay_dsp[ch] != 255) {
            r2_sig[ch] = 0;
            // A relay that has ended already (by itself or by the MP's
            // R2_RELEASE_CMD) has had its one R2_FINISH_EVT.
            if (r2_direction_type[ch] != R2_DIR_NONE) {
                trace_r2(r2txt::kIdleRelay, ch);
                r2_idle_process(ch);
                r2_flags[ch] = 0;
            }
            // Done even when the relay had already ended, so that a repeated call skips this
            // branch.
            relay_dsp[ch] = 255;
        }
    } else if (r2_state[ch] != 0) {
        trace_r2(r2txt::kIdleRegister, static_cast<int>(sys_tick.load()), ch);
        r2_idle_process(ch);
        // Cleared after r2_idle_process, so nothing that call leaves in the flags reaches the next
        // call on the circuit.
        r2_flags[ch] = 0;
    }
    ACT2DSP_DtmfDisable(ch);
    ACT2DSP_DtmfDetect(ch, DTMF_ACT_STOP, 0, 0);
    // Both receiver inputs get silence, so that speech or tones of the old call no longer reach
    // the R2 and DTMF receivers.
    TDM_Connect(TDM_R2RxCh(ch), TDM_SILENCE, 0, TDM_SILENCE, 0);
    TDM_Connect(TDM_DtmfCh(ch), TDM_SILENCE, 0, TDM_SILENCE, 0);
    CAS_tx(ch, ABCD_IDLE);
    end_of_dial[ch] = 0;
    collect_call[ch] = 0;
    // Reloads the one timer shared by all circuits. With the start value 255 the MP gives the
    // ready signal.
    ready_sig_timer = ready_sig_time;
    trk_state[ch] = TRK_IDLE;
    incoming_flag[ch] = IF_NONE;
    prv_trk[ch] = 0;
    seize_fail_mark[ch] = 0;
    trk_timer[ch] = 0;
    tx_dgt[ch] = 0;
    pulse_cnt[ch] = 0;
    rx_pulse_dgt[ch] = 0;
    px_sig_pending[ch] = 0;
    answer_pending[ch] = 0;
    release_pending[ch] = 0;
    eod_sig[ch] = 0;
}

namespace {
// The order matters: go_to_idle_process sets the state to IDLE and the timer to 0, so INIT and the
// wait of 100 must be written after it. Calls in progress are dropped on all circuits.
void reinit_all() {
    for (uint8_t c = 0; c < N_CKT; ++c) {
        go_to_idle_process(c);
        trk_state[c] = TRK_INIT;
        trk_timer[c] = 100;
    }
}
}  // namespace

// Needs all four fault states to be exactly 0; an unknown or still active one blocks the restart.
// ts16_fault_status is not consulted here.
void trunk_reinit_on_clear() {
    if (fa_fault_status == 0 && all1_fault_status == 0 && inc_sig_loss_fault_status == 0 &&
        ma_fault_status == 0)
        reinit_all();
}

// Judges by the alarm mask instead of the fault states, so any remaining bit, the remote ones
// included, holds the restart back.
void trunk_reinit_on_alarm_clear() {
    if (alarm_status == 0) reinit_all();
}
