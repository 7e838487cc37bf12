// MP trunk command routing: the entry from the MP link, the processors of
// the larger host (the board runs the registers) and of the smaller host
// (relay mode), and what they do themselves.
#include "r2/commands.h"

#include "mfcr2/mfcr2.h"
#include "mplink/mplink.h"
#include "r2/alarm.h"
#include "r2/cas.h"
#include "r2/texts.h"
#include "runtime/board.h"
#include "runtime/dtmf.h"
#include "runtime/tdm.h"
#include "runtime/trace.h"

namespace {

// Latches the circuit and its state into cur_ckt and cur_trk_state, then passes the command to one
// of two switches chosen by target_system. Seize, answer, release and ready signal go through a
// row of this table, found by the numeric value of R2Variant, so the rows must keep that enum's
// order. End of dialling, blocking and idling use helpers that both switches share. The latch is
// set once per command, while trk_state changes as the command is carried out, so a test of
// cur_trk_state after a country process still sees the state on arrival.
constexpr CountryProcs kProcs[R2_VARIANTS] = {
    {korea_seize_process, korea_answer_cmd_process, korea_release_process, korea_ready_sig_cmd_process},
    {thai_seize_process, thai_answer_cmd_process, thai_release_process, thai_ready_sig_cmd_process},
    {mexico_seize_process, mexico_answer_cmd_process, mexico_release_process, mexico_ready_sig_cmd_process},
    {brazil_seize_process, brazil_answer_cmd_process, brazil_release_process, brazil_ready_sig_cmd_process},
    {argen_seize_process, argen_answer_cmd_process, argen_release_process, argen_ready_sig_cmd_process},
    {chile_seize_process, chile_answer_cmd_process, chile_release_process, chile_ready_sig_cmd_process},
    {seize_process, answer_cmd_process, release_process, ready_sig_cmd_process},
};

// End-of-dialling signals by variant: the group B signal stored for an
// EOD_IDLE_SIG_CMD with data byte 0, and for EOD_BUSY_SIG_CMD with 0, 1, 2;
// per host where the variant tells them apart. Brazil's collect call with
// option 2 always stores 0x70.
struct EodRow {
    // Used just for data byte 0; any other byte supplies the signal itself.
    uint8_t idle_zero_larger, idle_zero_smaller;
    // Indexed by the data byte: for Thailand a busy command with byte 1 stores 0x30 on the larger
    // host and 0x50 on the smaller.
    std::array<uint8_t, 3> busy_larger, busy_smaller;
    bool collect_call_rule;
};
// Same row order as kProcs. The smaller host still reads Thailand's own row here, although it runs
// the default processes; the smaller columns of that row equal the default ones.
constexpr EodRow kEod[R2_VARIANTS] = {
    {0x60, 0x60, {0x30, 0x50, 0x80}, {0x30, 0x50, 0x80}, false},  // Korea
    {0x10, 0x60, {0x20, 0x30, 0x80}, {0x30, 0x50, 0x80}, false},  // Thailand
    {0x10, 0x60, {0x30, 0x50, 0x80}, {0x30, 0x50, 0x80}, false},  // Mexico
    {0x10, 0x10, {0x20, 0x70, 0x70}, {0x20, 0x70, 0x70}, true},   // Brazil
    {0x60, 0x60, {0x30, 0x50, 0x80}, {0x30, 0x50, 0x80}, false},  // Argentina
    {0x60, 0x60, {0x30, 0x50, 0x80}, {0x30, 0x50, 0x80}, false},  // Chile
    {0x60, 0x60, {0x30, 0x50, 0x80}, {0x30, 0x50, 0x80}, false},  // default
};
constexpr uint8_t kCollectCallSignal = 0x70;

int tick() {
    return static_cast<int>(sys_tick.load());
}

void send(uint8_t c, uint8_t evt, int n = 0, const uint8_t* data = nullptr) {
    nSendPort_SUDEX_Msg(c, evt, n, data);
}

// The payload length of the command, and whether it carries `need` data
// bytes; a shorter command is dropped with a trace.
bool has_data(const uint8_t* cmd, unsigned need) {
    // The length is sent high byte first: bytes 1 and 2 make 258.
    const unsigned n = static_cast<unsigned>(cmd[1] << 8 | cmd[2]);
    if (n >= need) return true;
    trace_cmd_evt(r2txt::kCmdShort, tick(), cur_ckt, cmd[0], n, need);
    return false;
}

R2Variant variant() {
    return r2_variant(nation_code.load());
}

// Joins one direction, at the common gain; a two-way path takes a second call with the arguments
// swapped.
void connect(uint16_t dest, uint16_t src) {
    TDM_Connect(dest, src, tdm_gain_idx, TDM_SILENCE, 0);
}

void start_dtmf(uint8_t c) {
    connect(TDM_DtmfCh(c), TDM_LineCh(c));
    ACT2DSP_DtmfDetect(c, DTMF_ACT_START, 0, 0);
}

// A circuit receiving MFC-R2 just stores the group B signal in eod_sig. Any other circuit has no
// such signal, so the MP is told at once that dialling is finished. The caller must have checked
// that the data byte b is present.
void end_of_dialling(uint8_t code, uint8_t b, bool larger) {
    const uint8_t c = cur_ckt;
    if (rx_nibble(digits_type[c]) == 2) {
        const EodRow& row = kEod[static_cast<int>(variant())];
        // Tested before the code, so it overrides idle and busy alike, whatever the data byte.
        if (row.collect_call_rule && collect_call[c] != 0 && collect_call_opt[c] == 2) {
            eod_sig[c] = kCollectCallSignal;
            return;
        }
        if (code == EOD_IDLE_SIG_CMD) {
            // A nonzero byte moves to the high nibble, so 6 gives 0x60; the cast drops anything
            // above, so 0x12 gives 0x20.
            eod_sig[c] = b != 0 ? static_cast<uint8_t>(b << 4)
                                : (larger ? row.idle_zero_larger : row.idle_zero_smaller);
        } else if (b <= 2) {
            // The bound keeps the index inside the three entries; a byte above 2 leaves eod_sig as
            // it was.
            eod_sig[c] = (larger ? row.busy_larger : row.busy_smaller)[b];
        }
        return;
    }
    // Idle opens the speech path both ways; busy skips this and just reports the finish.
    if (code == EOD_IDLE_SIG_CMD) {
        const uint16_t mp = TDM_MpCh(mp_slot[c].load());
        connect(mp, TDM_LineCh(c));
        connect(TDM_LineCh(c), mp);
    }
    send(c, R2_FINISH_EVT);
    end_of_dial[c] = 1;
}

// Reads two data bytes, so has_data must have passed with 2. There is one slot per circuit, and a
// new digit overwrites the last.
void calling_number_digit(const uint8_t* cmd) {
    clid_dgt[cur_ckt] = cmd[3];
    clid_dgt_cnt[cur_ckt] = cmd[4];
}

// Tests no state, so the MP can force a circuit idle from wherever it is.
void make_idle(uint8_t c) {
    CAS_tx(c, ABCD_IDLE);
    go_to_idle_process(c);
}

// Drops the two low CAS bits and sends the rest as one byte: binary 1001 goes out as 10.
void ab_bits(uint8_t c) {
    const uint8_t ab = static_cast<uint8_t>(processed_px_cas[c] >> 2);
    send(c, AB_SIG_EVT, 1, &ab);
}

void block(uint8_t c, bool traced) {
    CAS_tx(c, ABCD_BLOCK);
    // Called while trk_state still holds the old state.
    if (traced) trk_state_trace(c, TRK_BLOCK, r2txt::kVxbName);
    trk_state[c] = TRK_BLOCK;
    incoming_flag[c] = IF_MP_BLOCK;
}

// The smaller host's ready signal.
void relay_ready_signal(const CountryProcs& procs) {
    const uint8_t c = cur_ckt;
    // Both nibbles must be 2 for the relay path; a byte with just the receive nibble at 2 falls
    // through to the trace below.
    if (digits_type[c] == 0x22) {
        uint8_t t = 0;
        if (r2_direction_type[c] == 2) {
            relay_dsp[c] = 0;
            // Direction 2 runs the country process, which may change r2_state; the resets below
            // therefore come after it.
            procs.ready(c, cur_trk_state);
            t = 1;
        } else if (r2_direction_type[c] == 1) {
            relay_dsp[c] = 1;
        } else {
            // With no direction set, the relay fields stay untouched.
            return;
        }
        r2_state[c] = 0;
        R2_BGroupInf[c] = 0;
        R2_Send_wait[c] = 0;
        Digit_Rcvsts[c] = 0;
        relay_stop_flag[c] = 0;
        t_opt[c] = t;
        return;
    }
    if (rx_nibble(digits_type[c]) != 0) {
        trace_cmd_evt(r2txt::kSmDigitsType, c, digits_type[c]);
        return;
    }
    const uint8_t s = cur_trk_state;
    // If this test fails the circuit keeps its state and signal, but DTMF detection below starts
    // all the same.
    if ((s == TRK_RING_ACT || s == TRK_RX_BREAK || s == TRK_RX_MAKE) && ready_sig_timer == 255) {
        trk_timer[c] = 0;
        CAS_tx(c, ABCD_BLOCK);
        // Must be saved before the next line overwrites it.
        prv_trk[c] = trk_state[c];
        trk_state[c] = TRK_READY;
        incoming_flag[c] = IF_IC_DIALLING;
    }
    start_dtmf(c);
}

}  // namespace

const CountryProcs& country_procs(R2Variant v, bool larger_host) {
    // Applies to the process table alone; variant() itself still reports Thailand.
    if (!larger_host && v == R2Variant::Thailand) v = R2Variant::Default;
    return kProcs[static_cast<int>(v)];
}

void ckt_level_cmd_dispatch(uint8_t port, const uint8_t* m) {
    const uint8_t code = m[0];
    // Codes inside the range without a name get through and end in the default case of either
    // switch.
    if (code < SEIZE_CMD || code > R2_RELEASE_CMD) return;
    // Must precede the reads below, which use port as an index into per-circuit arrays.
    if (port >= N_CKT) return;
    cur_ckt = port;
    cur_trk_state = trk_state[port];
    if (target_system.load() == 1)
        ckt_level_cmd_process_vxb(m);
    else
        ckt_level_cmd_process(m);
}

void ckt_level_cmd_process_vxb(const uint8_t* cmd) {
    const uint8_t c = cur_ckt;
    const CountryProcs& procs = country_procs(variant(), true);
    switch (cmd[0]) {
        case SEIZE_CMD:
            // Any alarm refuses the seize before the circuit is touched, and the received signal
            // of every circuit is traced with it.
            if (alarm_status != 0) {
                send(c, SEIZE_NAK_EVT);
                trace_cmd_evt(r2txt::kSeizeNakAlarm, tick(), c, alarm_status);
                for (uint8_t i = 0; i < N_CKT; ++i)
                    trace_cmd_evt(r2txt::kSeizeNakCas, tick(), i, prev_recognized_px_cas[i]);
                return;
            }
            // A busy circuit is not refused here, unlike on the smaller host: it is first taken to
            // idle and then seized.
            if (cur_trk_state != TRK_IDLE) go_to_idle_process(c);
            procs.seize(c);
            if (r2dsp_board != 0) r2_sig[c] = 1;
            // Still the state on arrival, so this reports seizes that had to clear the circuit
            // first.
            if (cur_trk_state != TRK_IDLE)
                trace_cmd_evt(r2txt::kSeizeInState, tick(), c, prev_recognized_px_cas[c], cur_trk_state);
            break;
        case RELEASE_CMD:
            procs.release();
            break;
        case ANSWER_CMD:
            procs.answer();
            if (r2dsp_board != 0) r2_sig[c] = 0;
            // Runs whatever the answer process did: Brazil's, for one, returns early in an
            // unsuitable state, yet detection starts.
            start_dtmf(c);
            break;
        case FLASH_CMD:
            flash_cmd_process(c);
            break;
        case READY_SIG_CMD:
            procs.ready(c, cur_trk_state);
            break;
        case EOD_IDLE_SIG_CMD:
        case EOD_BUSY_SIG_CMD:
            // The length check comes first because cmd[3] exists only when there is a data byte.
            if (has_data(cmd, 1)) end_of_dialling(cmd[0], cmd[3], true);
            break;
        case ANI_DGT_OP_CMD:
            if (has_data(cmd, 2)) calling_number_digit(cmd);
            break;
        case MAKE_IDLE_SIG_CMD:
            make_idle(c);
            break;
        case BLOCK_SIG_CMD:
            block(c, true);
            break;
        case AB_SIG_REQ_PCO_CMD:
            ab_bits(c);
            break;
        default:  // OUTPULSE_DGT_CMD, the unnamed codes, R2_RELEASE_CMD
            break;
    }
}

void ckt_level_cmd_process(const uint8_t* cmd) {
    const uint8_t c = cur_ckt;
    const CountryProcs& procs = country_procs(variant(), false);
    const int t = tick();
    switch (cmd[0]) {
        case SEIZE_CMD: {
            trace_cmd_evt(r2txt::kSmSeize, t, c, trk_state[c], static_cast<unsigned>(nation_code.load()));
            const uint8_t rx = prev_recognized_px_cas[c];
            // Both ends must be idle: our state on arrival and the signal last recognized from the
            // line.
            if (cur_trk_state == TRK_IDLE && rx == ABCD_IDLE) {
                procs.seize(c);
                if (digits_type[c] == 0x22) {
                    r2_sig[c] = 1;
                    // relay_ready_signal reads this later: 1 makes it set relay_dsp and skip the
                    // country's ready process.
                    r2_direction_type[c] = 1;
                }
            } else if (cur_trk_state == TRK_RINGING && incoming_flag[c] == IF_B_OUTGOING &&
                       rx == ABCD_BLOCK) {
                // The far end blocks while our outgoing call is still ringing. The seize is
                // refused without a data byte, and the circuit is released through TX_RLS.
                send(c, SEIZE_NAK_EVT);
                CAS_tx(c, ABCD_IDLE);
                trk_state[c] = TRK_TX_RLS;
            } else {
                // This refusal carries the received signal as its data byte and leaves the circuit
                // as it is.
                send(c, SEIZE_NAK_EVT, 1, &rx);
            }
            break;
        }
        case RELEASE_CMD:
            trace_cmd_evt(r2txt::kSmRelease, t, c, trk_state[c]);
            procs.release();
            break;
        case ANSWER_CMD:
            trace_cmd_evt(r2txt::kSmAnswer, t, c, trk_state[c]);
            procs.answer();
            start_dtmf(c);
            if (digits_type[c] == 0x22) r2_sig[c] = 0;
            break;
        case FLASH_CMD:
            trace_cmd_evt(r2txt::kSmFlash, t, c, trk_state[c]);
            flash_cmd_process(c);
            break;
        case OUTPULSE_DGT_CMD:
            trace_cmd_evt(r2txt::kSmOutpulse, t, c, trk_state[c]);
            break;
        case READY_SIG_CMD:
            trace_cmd_evt(r2txt::kSmReady, t, c, trk_state[c], digits_type[c],
                          static_cast<int>(ready_sig_timer));
            relay_ready_signal(procs);
            break;
        case EOD_IDLE_SIG_CMD:
            trace_cmd_evt(r2txt::kSmEodIdle, t, c, digits_type[c]);
            if (has_data(cmd, 1)) end_of_dialling(cmd[0], cmd[3], false);
            break;
        case EOD_BUSY_SIG_CMD:
            trace_cmd_evt(r2txt::kSmEodBusy, t, c, trk_state[c]);
            if (has_data(cmd, 1)) end_of_dialling(cmd[0], cmd[3], false);
            break;
        case ANI_DGT_OP_CMD:
            trace_cmd_evt(r2txt::kSmAni, t, c, trk_state[c]);
            if (has_data(cmd, 2)) calling_number_digit(cmd);
            break;
        case MAKE_IDLE_SIG_CMD:
            trace_cmd_evt(r2txt::kSmMakeIdle, t, c, trk_state[c]);
            make_idle(c);
            break;
        case BLOCK_SIG_CMD:
            trace_cmd_evt(r2txt::kSmBlock, t, c, trk_state[c]);
            block(c, false);
            break;
        case AB_SIG_REQ_PCO_CMD:
            trace_cmd_evt(r2txt::kSmAbReq, t, c, trk_state[c]);
            ab_bits(c);
            break;
        case R2_RELEASE_CMD:
            trace_cmd_evt(r2txt::kSmR2Release, t, c, trk_state[c]);
            // Clears the R2 fields before the idle process runs; trk_state is not written here, so
            // ending R2 is separate from releasing the call.
            r2_sig[c] = 0;
            r2_state[c] = 0;
            r2_idle_process(c);
            break;
        default:
            break;
    }
}
