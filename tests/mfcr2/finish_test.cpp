// The end of register signalling, the last step of an outgoing register, the
// request for the next digit, and the two rulings on the end from outside:
// no congestion mask is left, and a relay ends once.
#include "sim/tdm_model.h"
#include "tests/mfcr2/mfcr2_fixture.h"

namespace mfcr2test {
namespace {

// Each test here fills the per-circuit arrays by hand, calls one ending routine and then reads
// back the event, the DSP command word and the arrays. Seeds are mostly nonzero, so that a field
// found at 0 afterwards was really cleared.
class Finish : public Mfcr2 {
protected:
    // A register in full swing on circuit 9, its voice path switched to the DSP.
    void running_register() {
        // Ties circuit 9 to MP channel 20, the channel whose paths the idle test looks at
        // afterwards.
        mp_slot[9] = 20;
        r2_state[9] = 8;
        r2_next_state[9] = 7;
        r2rx_group[9] = 4;
        r2_timer[9] = 99;
        eod_sig[9] = 0x60;
        r2_flags[9] = 0x04;
        r2_out_active[9] = 1;
        // Only the 0x10 part goes when the register ends: 0x13 becomes 0x03, so the low bits have
        // to survive.
        restrict_ani[9] = 0x13;
        r2_sig[9] = 1;
        R2_BGroupInf[9] = 3;
        Wait_BGroupSignal[9] = 2;
        r2_direction_type[9] = 1;
        t_opt[9] = 2;
        tx_dgt[9] = 7;
        r2rx2[9] = 0x19;
        // The line talks to and hears the DSP, and MP channel 20 gets silence. This is the reverse
        // of the wanted end state, so the path checks fail unless r2_idle_process really switches.
        TDM_Connect(TDM_R2RxCh(9), TDM_LineCh(9), tdm_gain_idx, TDM_SILENCE, 0);
        TDM_Connect(TDM_LineCh(9), TDM_R2TxCh(9), tdm_gain_idx, TDM_SILENCE, 0);
        TDM_Connect(TDM_MpCh(20), TDM_SILENCE, 0, TDM_SILENCE, 0);
    }
    // Takes trunk_lock for the call alone; it is free again before the checks read events and
    // arrays.
    static void idle(uint8_t c) {
        std::lock_guard<std::mutex> lock(trunk_lock);
        r2_idle_process(c);
    }
};

TEST_F(Finish, IdleProcessByHostCallAndLastSignal) {
    struct Row {
        const char* name;
        uint8_t target, call, variety, last_sig, result;
        Bytes payload;
        uint8_t tx_dgt, flags;
    };
    // With target 1 the payload is the result byte, then the high half of the last signal: 0x18
    // gives 0x01, 0x60 gives 0x06. With target 0 it is empty. The congestion mask needs both
    // variety 7 and last signal 0x40; variety 3 or signal 0x60 leaves 0. The family B row keeps
    // its tx_dgt of 7, unlike the other outgoing rows, which end at 255.
    const Row rows[] = {
        {"larger, incoming, category II-1", 1, IF_IC_DIALLING, 3, 0x18, 0x22, {0x22, 0x01}, 7, 0},
        {"larger, outgoing answered, B4, congestion disconnects",
         1,
         IF_OG_ANSWERED,
         7,
         0x40,
         0x12,
         {0x12, 0x04},
         255,
         RX_CONGESTION_MASK},
        {"larger, outgoing, B4, standard exchange", 1, IF_OG_SEIZED, 3, 0x40, 0x12, {0x12, 0x04}, 255, 0},
        {"larger, outgoing, B6, congestion disconnects",
         1,
         IF_OG_SEIZED,
         7,
         0x60,
         0x12,
         {0x12, 0x06},
         255,
         0},
        {"larger, register idle already", 1, IF_IC_DIALLING, 3, 0, 0, {0, 0}, 7, 0},
        {"smaller, incoming", 0, IF_IC_DIALLING, 3, 0, 0, {}, 7, 0},
        {"smaller, family B outgoing", 0, IF_B_OUTGOING, 7, 0x40, 0, {}, 7, RX_CONGESTION_MASK},
        {"smaller, outgoing", 0, IF_OG_SEIZED, 3, 0, 0, {}, 255, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        target_system = r.target;
        px_variety = r.variety;
        // Needed for every row, because the previous pass has zeroed these fields and switched the
        // voice path back.
        running_register();
        incoming_flag[9] = r.call;
        r2_last_sig[9] = r.last_sig;
        r2_result[9] = r.result;
        end_of_dial[9] = 0;
        // The checks below expect exactly one event and two trace lines, so leftovers of the setup
        // or the previous row must be gone first.
        drain();
        idle(9);
        EXPECT_EQ(events(), (std::vector<Evt>{{9, R2_FINISH_EVT, r.payload}}));
        // The DSP channel stopped both ways; the voice path between line and MP side back.
        EXPECT_EQ(command_word(9), cmd(9, R2_RXCMD_STOP, R2_TXCMD_STOP, 0));
        EXPECT_TRUE(sim::tdm_hears(TDM_R2RxCh(9)).empty());
        EXPECT_TRUE(sim::tdm_hears_from(TDM_MpCh(20), TDM_LineCh(9)));
        EXPECT_TRUE(sim::tdm_hears_from(TDM_LineCh(9), TDM_MpCh(20)));
        EXPECT_FALSE(sim::tdm_hears_from(TDM_LineCh(9), TDM_R2TxCh(9)));
        EXPECT_EQ(tx_dgt[9], r.tx_dgt);
        EXPECT_EQ(r2_flags[9], r.flags);
        EXPECT_EQ(restrict_ani[9], 0x03);
        // The payload above carried r2_last_sig and r2_result, yet both are 0 here:
        // r2_idle_process has to read them before it clears them.
        for (auto* f :
             {&r2_state, &r2_next_state, &r2rx_group, &eod_sig, &r2_out_active, &r2_last_sig, &r2_result})
            EXPECT_EQ((*f)[9], 0);
        EXPECT_EQ(r2_timer[9], 0u);
        // The two targets clear different sets. Target 1 resets r2rx2 but keeps r2_sig and
        // R2_BGroupInf at their seeds; target 0 keeps r2rx2 at 0x19, raises end_of_dial and clears
        // the five relay and option fields.
        if (r.target == 1) {
            EXPECT_EQ(r2rx2[9], 0);  // the next event word counts as a change
            EXPECT_EQ(end_of_dial[9], 0);
            EXPECT_EQ(r2_sig[9], 1);
            EXPECT_EQ(R2_BGroupInf[9], 3);
        } else {
            EXPECT_EQ(r2rx2[9], 0x19);
            EXPECT_EQ(end_of_dial[9], 1);
            for (auto* f : {&R2_BGroupInf, &Wait_BGroupSignal, &r2_direction_type, &t_opt, &r2_sig})
                EXPECT_EQ((*f)[9], 0);
        }
        const auto lines = trace_lines();
        ASSERT_EQ(lines.size(), 2u);
        // The trace shows state 8 although the array already holds 0, so this line must be written
        // before r2_state is cleared.
        EXPECT_NE(lines[0].find("SVC_R2_TX, r2_state=8 (A2, 02)"), std::string::npos);
        EXPECT_EQ(lines[1], "[00001234]<ch#9, r2Finish:rxStop>\r\n");
    }
}

// Unlike the full end, this step sends no event and leaves the receiver command at R2_RXCMD_STILL.
// It stops only the sender and parks the register in R2_ST_TX_WAIT_RX_STOP.
TEST_F(Finish, FinalStepStopsTheOwnToneAndWaits) {
    r2_state[4] = 8;
    r2_next_state[4] = 7;
    r2_timer[4] = 50;
    r2_wait_cnt[4] = 12;
    tx_dgt[4] = 3;
    restrict_ani[4] = 0x11;
    {
        std::lock_guard<std::mutex> lock(trunk_lock);
        r2_final_step(4);
    }
    EXPECT_EQ(command_word(4), cmd(4, R2_RXCMD_STILL, R2_TXCMD_STOP, 0));
    EXPECT_EQ(r2_state[4], R2_ST_TX_WAIT_RX_STOP);
    EXPECT_EQ(r2_next_state[4], 0);
    EXPECT_EQ(r2_timer[4], 0u);
    EXPECT_EQ(r2_wait_cnt[4], 0u);
    EXPECT_EQ(tx_dgt[4], 255);
    EXPECT_EQ(restrict_ani[4], 0x01);
    EXPECT_TRUE(events().empty());
    const auto lines = trace_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[00001234] [E1R2]#04 r2_final_step<r2txStop:rxStill>\r\n");
}

TEST_F(Finish, NextDigitRequestByHostAndDigitSignalling) {
    struct Row {
        const char* name;
        uint8_t target, digits, tx_dgt_before, index;
        Bytes payload;
        uint8_t tx_dgt_after;
    };
    // The 0x20 bit of the digit type selects the R2 form, which for target 1 is 0 and the digit
    // index. Otherwise the first byte is the high half of tx_dgt, 0x30 giving 3, and the index is
    // not sent. Target 0 sends one byte in the decadic form and a zero second byte in the R2 form.
    // In each row tx_dgt ends equal to the first payload byte.
    const Row rows[] = {
        {"larger, R2 sending", 1, 0x22, 5, 4, {0, 4}, 0},
        {"larger, R2 send only", 1, 0x20, 5, 2, {0, 2}, 0},
        {"larger, decadic", 1, 0x01, 0x30, 4, {3, 0}, 3},
        {"larger, R2 received only: the decadic form", 1, 0x02, 0, 4, {0, 0}, 0},
        {"smaller, R2 sending", 0, 0x22, 5, 4, {0, 0}, 0},
        {"smaller, decadic", 0, 0x01, 0x30, 4, {3}, 3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        target_system = r.target;
        digits_type[11] = r.digits;
        tx_dgt[11] = r.tx_dgt_before;
        dgt_index[11] = r.index;
        {
            std::lock_guard<std::mutex> lock(trunk_lock);
            // r2_next_digit_req takes no argument and works on the circuit in ckt, so ckt is set
            // under the same lock as the call.
            ckt = 11;
            r2_next_digit_req();
        }
        EXPECT_EQ(events(), (std::vector<Evt>{{11, DGT_REQ_EVT, r.payload}}));
        EXPECT_EQ(tx_dgt[11], r.tx_dgt_after);
    }
}

// An outgoing register cleared from outside between its B4 and the end of
// the B4 tone leaves no congestion mask for the next call; one that ends
// itself keeps it for the dispatcher's reaction.
TEST_F(Finish, EndFromOutsideLeavesNoCongestionMask) {
    px_variety = 3 | CONGES_DISCON;
    for (bool from_outside : {true, false}) {
        SCOPED_TRACE(from_outside ? "go_to_idle_process" : "the register's own end");
        trk_state[5] = TRK_TALK;
        incoming_flag[5] = IF_OG_ANSWERED;
        r2_state[5] = R2_ST_TX_WAIT_RX_STOP;
        r2_last_sig[5] = R2_TONE_CONGESTION;
        r2_result[5] = R2_RES_LINE_STATUS;
        drain();
        {
            std::lock_guard<std::mutex> lock(trunk_lock);
            if (from_outside)
                go_to_idle_process(5);
            else
                r2_idle_process(5);
        }
        EXPECT_EQ(r2_flags[5], from_outside ? 0 : RX_CONGESTION_MASK);
        // Both ways out report the same event; only the mask left in r2_flags differs.
        EXPECT_EQ(events_of(R2_FINISH_EVT), (std::vector<Evt>{{5, R2_FINISH_EVT, {0x12, 0x04}}}));
        // The register's own end leaves the mask set, so it is cleared by hand and no pass hands
        // its flags on.
        r2_flags[5] = 0;
    }
}

// A relay ends once: after its own end (BCK's tx_wait, the relay job's end
// of a FWD relay) or the MP's R2_RELEASE_CMD, the return to IDLE sends no
// second R2_FINISH_EVT; a relay still running when the call is cleared is
// ended there.
TEST_F(Finish, OneRelayOneFinish) {
    enum class End { TxWait, RelayJob, R2Release, None, Answered };
    struct Row {
        const char* name;
        uint8_t direction;
        End end;
    };
    const Row rows[] = {
        {"BCK ended by tx_wait", R2_DIR_BCK, End::TxWait},
        {"FWD ended by the relay job", R2_DIR_FWD, End::RelayJob},
        {"ended by R2_RELEASE_CMD", R2_DIR_BCK, End::R2Release},
        {"still running when cleared", R2_DIR_FWD, End::None},
        {"answered before its end", R2_DIR_BCK, End::Answered},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        relay(2, r.direction);
        drain();
        switch (r.end) {
            case End::TxWait:
                // Puts the relay straight into its last wait, so a single relay_step brings it to
                // its end.
                r2_state[2] = R2_ST_TX_WAIT_RX_STOP;
                relay_step(2);
                break;
            case End::RelayJob:
                // The relay job ends the relay in one pass once group B is reported and its end
                // counter stands at 0.
                R2_BGroupInf[2] = RELAY_GRP_B_REPORTED;
                relay_end_cnt[2] = 0;
                pass();
                break;
            case End::R2Release:
                command(2, R2_RELEASE_CMD);
                break;
            case End::None:
                break;
            case End::Answered:
                command(2, ANSWER_CMD);  // the smaller host's answer stops the relay's steps
                EXPECT_EQ(r2_sig[2], 0);
                break;
        }
        // events_of also takes the events out of the queue, which is why the two counts can be
        // added. A relay ended by tx_wait gives 1 + 0, one still running gives 0 + 1; a second
        // finish would make 2.
        const size_t before = events_of(R2_FINISH_EVT).size();
        EXPECT_EQ(before, r.end == End::None || r.end == End::Answered ? 0u : 1u);
        {
            std::lock_guard<std::mutex> lock(trunk_lock);
            go_to_idle_process(2);
        }
        EXPECT_EQ(before + events_of(R2_FINISH_EVT).size(), 1u);
        // Holds for all five rows: whichever step ended the relay, the return to idle leaves no
        // DSP assigned, no direction and both DSP commands at stop.
        EXPECT_EQ(relay_dsp[2], 255);
        EXPECT_EQ(r2_direction_type[2], R2_DIR_NONE);
        EXPECT_EQ(command_word(2), cmd(2, R2_RXCMD_STOP, R2_TXCMD_STOP, 0));
    }
}

}  // namespace
}  // namespace mfcr2test
