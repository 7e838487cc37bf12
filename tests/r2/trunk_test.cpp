// The trunk record: start-up, the return to IDLE, the re-initialisations.
#include "tests/r2/r2_fixture.h"

namespace r2test {
namespace {

// Checks the per-circuit trunk arrays against what start-up, go_to_idle_process and the two
// re-initialisations leave in them. Each case first puts known values into the arrays, runs the
// function, then reads back the arrays together with the traces, events or switch connections it
// produced. go_to_idle_process and the re-initialisations are called with trunk_lock held;
// r2_app_init is called without it. Collected traces and events are emptied before a case that
// counts them, since the counts are exact.
class Trunk : public R2 {};

TEST_F(Trunk, StartUpSnapshot) {
    r2_reset_state();
    // The request log is emptied before r2_app_init so that the single request expected below can
    // only come from start-up.
    sim::board().gpio.reset();
    trace_mask.r2 = 1;
    // The result is dropped on purpose. Reading the traces empties them, and the check for 30
    // lines below must see only what r2_app_init writes.
    traces();
    r2_app_init();
    for (uint8_t c = 0; c < N_CKT; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(trk_state[c], TRK_INIT);
        EXPECT_EQ(incoming_flag[c], 0);
        EXPECT_EQ(trk_timer[c], 150u);
        EXPECT_EQ(tx_abcd[c], ABCD_IDLE);
        EXPECT_EQ(rls_timer_preset[c], 6u);
        EXPECT_EQ(calling_category[c], 0x18);
        EXPECT_EQ(rx_break_limit[c], 100u);
        EXPECT_EQ(answer_time[c], 50u);
        EXPECT_EQ(relay_dsp[c], 255);
        EXPECT_EQ(r2_dsp_ch[c], c);
        EXPECT_EQ(trunk_type[c], 0);
        EXPECT_EQ(digits_type[c], 0);
    }
    EXPECT_EQ(ready_sig_timer, 255u);
    EXPECT_EQ(ready_sig_time, 255u);
    EXPECT_EQ(r2_in_timeout, 840u);
    EXPECT_EQ(r2_out_timeout, 840u);
    EXPECT_EQ(r2_stop_timeout, 840u);
    EXPECT_EQ(r2_a1_timeout, 300u);
    EXPECT_EQ(r2_a1_base, 300u);
    EXPECT_EQ(did_dgt_count, 3);
    EXPECT_EQ(alarm_status, 0x77);
    // The re-initialisation case below treats 0 as the clean value, so 255 keeps a freshly started
    // board from looking like a line whose faults have cleared.
    for (uint8_t s : {ma_fault_status, my_ma_fault_status, fa_fault_status, my_fa_fault_status,
                      all1_fault_status, inc_sig_loss_fault_status, ts16_fault_status})
        EXPECT_EQ(s, 255);
    EXPECT_EQ(fa_over_err_fault_status, 0);
    EXPECT_EQ(alarm_sup_on, 0);
    EXPECT_EQ(nation_code.load(), 0x82FF);
    EXPECT_EQ(tdm_gain_idx, 0x20);
    EXPECT_EQ(led1_status, 0u);
    EXPECT_EQ(led2_status, 0u);
    // The slave clock, with the request the clock selection uses.
    const auto req = sim::board().gpio.requests();
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0].request, 128u);
    EXPECT_EQ(req[0].arg, 0u);
    // One CAS_tx line per circuit.
    const auto lines = trace_lines();
    ASSERT_EQ(lines.size(), 30u);
    // ABCD 9 is the idle code, the same one go_to_idle_process traces in the cases below.
    EXPECT_EQ(lines[0], "[00001234] CAS_tx : #00, ABCD= 9, trk_state=13, incoming_flag= 0\r\n");
    // Supervision off: the circuits send idle and stay in INIT.
    scan(500);
    for (uint8_t c = 0; c < N_CKT; ++c) {
        EXPECT_EQ(trk_state[c], TRK_INIT);
        EXPECT_EQ(tx_line(c), ABCD_IDLE);
    }
    // The timer has not counted down either, so the circuits are held in INIT and are not merely
    // waiting for 150 to run out.
    EXPECT_EQ(trk_timer[0], 150u);
}

// One row sets the state of circuit 7 before the call and says whether a register or relay must be
// ended. For relay_dsp_before 255 means no relay, so 0 still counts as a relay field that has to
// be cleared.
struct IdleCase {
    const char* name;
    uint8_t target;
    uint8_t r2_state_before;
    uint8_t relay_dsp_before;
    uint8_t direction_before;
    bool ends_register;
    const char* trace;  // R2 trace before the end, or nullptr
};

// The host type picks which field decides. With target_system 1 it is r2_state: state 3 ends the
// register, while relay field 0 with direction 2 ends nothing. With 0 it is the relay: r2_state 7
// without a relay ends nothing, while relay 1 with direction 1 is ended.
TEST_F(Trunk, GoToIdleEndsOnlyAnActiveRegisterOrRelay) {
    const IdleCase cases[] = {
        {"larger host, register idle", 1, 0, 255, 0, false, nullptr},
        {"larger host, register running", 1, 3, 255, 0, true, "[00001234] [E1R2]#07 go_to_idle_process\r\n"},
        {"larger host, relay field ignored", 1, 0, 0, 2, false, nullptr},
        {"smaller host, no relay", 0, 7, 255, 1, false, nullptr},
        {"smaller host, relay in use", 0, 0, 1, 1, true, "ch 07 go_to_idle_process\r\n"},
        {"smaller host, relay already ended", 0, 0, 0, 0, false, nullptr},
    };
    trace_mask.r2 = 1;
    for (const IdleCase& k : cases) {
        SCOPED_TRACE(k.name);
        target_system = k.target;
        r2_state[7] = k.r2_state_before;
        relay_dsp[7] = k.relay_dsp_before;
        r2_direction_type[7] = k.direction_before;
        r2_sig[7] = 1;
        // Leftovers of the previous row are thrown away, or its finish event and trace lines would
        // be counted again in this one.
        drain();
        traces();
        {
            // The caller must hold trunk_lock here. The inner scope releases it before events and
            // traces are read.
            std::lock_guard<std::mutex> lock(trunk_lock);
            go_to_idle_process(7);
        }
        size_t finishes = 0;
        for (const Evt& e : events()) finishes += e.code == R2_FINISH_EVT && e.port == 7;
        EXPECT_EQ(finishes, k.ends_register ? 1u : 0u);
        const auto lines = trace_lines();
        // Stops the row early, because lines.back() below is undefined on an empty list.
        ASSERT_FALSE(lines.empty());
        if (k.trace) {
            // The end: its trace, the DSP stop and the finish, then idle on the line.
            ASSERT_EQ(lines.size(), 4u);
            EXPECT_EQ(lines[0], k.trace);
            EXPECT_NE(lines[1].find("SVC_R2_TX"), std::string::npos);
            EXPECT_EQ(lines[2], "[00001234]<ch#7, r2Finish:rxStop>\r\n");
        } else {
            // Without an end the CAS_tx line is the only trace, so an unwanted DSP stop would show
            // up as an extra line.
            EXPECT_EQ(lines.size(), 1u);
        }
        EXPECT_NE(lines.back().find("CAS_tx : #07, ABCD= 9"), std::string::npos);
        // Covers the relay 1 and relay 0 rows. The second sends no finish, yet its relay field and
        // r2_sig must still be reset.
        if (k.target == 0 && k.relay_dsp_before != 255) {
            EXPECT_EQ(relay_dsp[7], 255);
            EXPECT_EQ(r2_sig[7], 0);
        }
    }
}

TEST_F(Trunk, GoToIdleClearsOneCircuitAndKeepsTheTalkPath) {
    // The first argument of TDM_Connect is the listener and the second its source. The two mp
    // connections form the talk path in both directions; the R2 receiver and the DTMF detector
    // only listen to the line.
    const uint16_t line = TDM_LineCh(7), mp = TDM_MpCh(mp_slot[7].load());
    TDM_Connect(mp, line, tdm_gain_idx, TDM_SILENCE, 0);
    TDM_Connect(line, mp, tdm_gain_idx, TDM_SILENCE, 0);
    TDM_Connect(TDM_R2RxCh(7), line, tdm_gain_idx, TDM_SILENCE, 0);
    TDM_Connect(TDM_DtmfCh(7), line, tdm_gain_idx, TDM_SILENCE, 0);
    ACT2DSP_DtmfDetect(7, DTMF_ACT_START);
    // Sends the start command now, which clears its pending mark. The pending mark found at the
    // end can then only be the stop requested by go_to_idle_process.
    ACT2DSP_DtmfScan();
    // Circuits 6 and 8 get the same used-up state as 7, so a write to a neighbouring index is
    // caught below.
    for (uint8_t c : {6, 7, 8}) {
        trk_state[c] = TRK_TALK;
        incoming_flag[c] = IF_IC_ANSWERED;
        collect_call[c] = 1;
        end_of_dial[c] = 1;
        trk_timer[c] = 77;
        tx_dgt[c] = 3;
        prv_trk[c] = TRK_READY;
        px_sig_pending[c] = answer_pending[c] = release_pending[c] = seize_fail_mark[c] = 1;
        pulse_cnt[c] = rx_pulse_dgt[c] = 4;
        eod_sig[c] = 0x30;
        tx_abcd[c] = ABCD_ANSWER;
    }
    // A value different from the start-up 255 shows that ready_sig_timer is reloaded from
    // ready_sig_time and not from a constant.
    ready_sig_time = 12;
    ckt = 3;  // whichever circuit the scan is on
    {
        std::lock_guard<std::mutex> lock(trunk_lock);
        go_to_idle_process(7);
    }
    EXPECT_EQ(trk_state[7], TRK_IDLE);
    EXPECT_EQ(tx_abcd[7], ABCD_IDLE);
    for (auto* f : {&incoming_flag, &collect_call, &end_of_dial, &tx_dgt, &prv_trk, &px_sig_pending,
                    &answer_pending, &release_pending, &seize_fail_mark, &rx_pulse_dgt, &eod_sig})
        EXPECT_EQ((*f)[7], 0);
    EXPECT_EQ(pulse_cnt[7], 0);
    EXPECT_EQ(trk_timer[7], 0u);
    for (uint8_t c : {6, 8}) {
        EXPECT_EQ(trk_state[c], TRK_TALK);
        EXPECT_EQ(collect_call[c], 1);
    }
    EXPECT_EQ(ready_sig_timer, 12u);
    // Both listeners must be off the line, while the two talk path directions checked next stay
    // connected.
    EXPECT_TRUE(sim::tdm_hears(TDM_R2RxCh(7)).empty());
    EXPECT_TRUE(sim::tdm_hears(TDM_DtmfCh(7)).empty());
    EXPECT_TRUE(sim::tdm_hears_from(mp, line));
    EXPECT_TRUE(sim::tdm_hears_from(line, mp));
    EXPECT_EQ(dtmf_detector[7].on.load(), 0);
    EXPECT_EQ(dtmf_command[7].mode.load(), 0);
    EXPECT_EQ(dtmf_command[7].pending.load(), 1);  // the stop goes out on the next scan
    EXPECT_TRUE(events().empty());
}

TEST_F(Trunk, ReinitialisationsActOnlyOnACleanLine) {
    for (uint8_t c = 0; c < N_CKT; ++c) trk_state[c] = TRK_TALK;
    std::lock_guard<std::mutex> lock(trunk_lock);
    // Fault states not yet 0 / alarm bits still set: nothing.
    fa_fault_status = all1_fault_status = inc_sig_loss_fault_status = 0;
    // One fault state other than 0 is enough to block the re-initialisation, even with the other
    // three at 0.
    ma_fault_status = FAULT_CLEARING;
    trunk_reinit_on_clear();
    alarm_status = ALM_RA;
    trunk_reinit_on_alarm_clear();
    // One check covers both calls above, as either of them would have moved the circuit to INIT.
    EXPECT_EQ(trk_state[4], TRK_TALK);
    ma_fault_status = 0;
    // alarm_status still holds ALM_RA here, so this path does not wait for that bit to clear.
    trunk_reinit_on_clear();
    for (uint8_t c = 0; c < N_CKT; ++c) {
        EXPECT_EQ(trk_state[c], TRK_INIT);
        // The timer is loaded with 100 here, not with the 150 of start-up.
        EXPECT_EQ(trk_timer[c], 100u);
        EXPECT_EQ(tx_abcd[c], ABCD_IDLE);
    }
    // Back to TALK, otherwise the INIT left by the first path would hide a second path that does
    // nothing.
    for (uint8_t c = 0; c < N_CKT; ++c) trk_state[c] = TRK_TALK;
    alarm_status = 0;
    trunk_reinit_on_alarm_clear();
    EXPECT_EQ(trk_state[29], TRK_INIT);
}

}  // namespace
}  // namespace r2test
