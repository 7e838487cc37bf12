// Relay mode: the relay sender's four steps by direction and relay step, the
// MP link's relay job on stepped main-loop passes, and whole relays of
// several signals against a far register on the simulated DSP.
#include "sim/tdm_model.h"
#include "tests/mfcr2/mfcr2_fixture.h"

namespace mfcr2test {
namespace {

constexpr uint16_t kNoCommand = 0xDEAD;

class Relay : public Mfcr2 {
protected:
    void SetUp() override {
        Mfcr2::SetUp();
        target_system = 0;
    }
    // Circuit 6 relaying in a direction, in a step, with no command written yet.
    static void at(uint8_t direction, uint8_t state) {
        r2_sig[6] = 1;
        r2_direction_type[6] = direction;
        r2_state[6] = state;
        sim::dsp().set_word(R2_CMD_WORD + 6, kNoCommand);
    }
};

TEST_F(Relay, FwdIdleWaitsThenTakesTheSignal) {
    struct Row {
        uint8_t wait, dgt;
        uint8_t state_after, wait_after;
    };
    const Row rows[] = {{0, 5, 7, 0},  {2, 5, 0, 1},  {0, 0, 0, 0},
                        {0, 15, 7, 0}, {0, 24, 0, 0}, {0, 255, 0, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.wait) + "/" + std::to_string(r.dgt));
        at(R2_DIR_FWD, 0);
        R2_Send_wait[6] = r.wait;
        tx_dgt[6] = r.dgt;
        relay_step(6);
        EXPECT_EQ(r2_state[6], r.state_after);
        EXPECT_EQ(R2_Send_wait[6], r.wait_after);
        EXPECT_EQ(command_word(6), kNoCommand);
        EXPECT_EQ(tx_dgt[6], r.dgt);  // taken only when sent
    }
    // The 6-scan wait after a signal, then the commanded signal 5: state 7
    // on the 7th scan, tone 0x58 on the 8th.
    at(R2_DIR_FWD, 0);
    R2_Send_wait[6] = RELAY_SEND_WAIT;
    tx_dgt[6] = 5;
    trk_state[6] = TRK_TALK;
    traces();
    for (int s = 1; s <= 6; ++s) {
        relay_step(6);
        EXPECT_EQ(r2_state[6], 0) << s;
    }
    relay_step(6);
    EXPECT_EQ(r2_state[6], R2_ST_TX_INIT);
    EXPECT_EQ(trace_lines(),
              std::vector<std::string>{"[00001234]r2_tx_idle chn=6, Dgt=5, trk_state=2, r2_state:0\r\n"});
    Digit_Rcvsts[6] = 1;
    relay_step(6);
    EXPECT_EQ(command_word(6), cmd(6, R2_RXCMD_STILL, R2_TXCMD_SEND, 0x58));
    EXPECT_EQ(r2_state[6], R2_ST_TX_START);
    EXPECT_EQ(tx_dgt[6], 0);
    EXPECT_EQ(Digit_Rcvsts[6], 0);
    EXPECT_EQ(lines_with("r2_tx_init"),
              std::vector<std::string>{"[00001234]r2_tx_init chn=6, Dgt=5, Digit_Rcvsts:1\r\n"});
}

TEST_F(Relay, BckIdleByRelayStepGroupBWaitAndTransitOption) {
    struct Row {
        const char* name;
        uint8_t group, wait_b, t, send_wait, dgt;
        uint8_t state_after, out_active, group_after, send_wait_after;
        const char* trace;
    };
    const Row rows[] = {
        {"after a pulsed signal: the answer goes out", 2, 2, 2, 0, 6, 7, 1, 4, 0,
         "[00001234]BCK r2_tx_idle() step.1-1  chn= 6, Digit = 06\n"},
        {"after a pulsed signal: the 6-scan wait first", 2, 2, 2, 3, 6, 0, 0, 2, 2, nullptr},
        {"after a pulsed signal: no signal yet", 2, 2, 2, 0, 0, 0, 0, 2, 0, nullptr},
        {"transit-option fault", 4, 2, 1, 3, 6, 0, 0, 4, 3,
         "[00001234]BACKWARD : Transit Option Fault = 1\n"},
        {"answer sent after a pulsed signal: the end", 4, 2, 2, 0, 6, 9, 1, 4, 0, nullptr},
        {"answer sent after a pulsed signal: the wait", 4, 2, 0, 2, 6, 0, 0, 4, 1, nullptr},
        {"after A-3: the group B answer goes out", 5, 2, 0, 0, 1, 7, 1, 6, 0,
         "[00001234]BCK r2_tx_idle() step.1-2  chn=6, Dgt=01\n"},
        {"group B answer sent: the end", 6, 2, 1, 0, 0, 9, 1, 6, 0, nullptr},
        {"after A-3 without the group B wait: an ordinary send", 5, 0, 0, 0, 3, 7, 1, 5, 0, nullptr},
        {"an ordinary send", 0, 0, 1, 0, 3, 7, 1, 0, 0, nullptr},
        {"an ordinary send: the wait", 0, 0, 0, 1, 3, 0, 0, 0, 0, nullptr},
        {"an ordinary send: signal above 23", 0, 0, 0, 0, 24, 0, 0, 0, 0, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        at(R2_DIR_BCK, 0);
        R2_BGroupInf[6] = r.group;
        Wait_BGroupSignal[6] = r.wait_b;
        t_opt[6] = r.t;
        R2_Send_wait[6] = r.send_wait;
        tx_dgt[6] = r.dgt;
        r2_out_active[6] = 0;
        traces();
        relay_step(6);
        EXPECT_EQ(r2_state[6], r.state_after);
        EXPECT_EQ(r2_out_active[6], r.out_active);
        EXPECT_EQ(R2_BGroupInf[6], r.group_after);
        EXPECT_EQ(R2_Send_wait[6], r.send_wait_after);
        EXPECT_EQ(command_word(6), kNoCommand);
        const auto lines = trace_lines();
        if (r.trace) {
            EXPECT_EQ(lines, std::vector<std::string>{r.trace});
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

TEST_F(Relay, TxInitSendsByDirectionAndTransitOption) {
    struct Row {
        const char* name;
        uint8_t direction, t, group, dgt;
        uint8_t tone, t_after, group_after, send_wait_after;
    };
    const Row rows[] = {
        {"FWD: forward signal", R2_DIR_FWD, 0, 0, 5, 0x58, 0, 0, 0},
        {"BCK compelled A-3", R2_DIR_BCK, 0, 0, 3, 0x30, 1, 5, 0},
        {"BCK compelled A-1", R2_DIR_BCK, 0, 0, 1, 0x10, 1, 0, 0},
        {"BCK after a compelled one: pulsed", R2_DIR_BCK, 1, 0, 6, 0x60, 2, 2, 6},
        {"BCK pulsed", R2_DIR_BCK, 2, 4, 6, 0x60, 2, 4, 6},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        at(r.direction, R2_ST_TX_INIT);
        t_opt[6] = r.t;
        R2_BGroupInf[6] = r.group;
        R2_Send_wait[6] = 0;
        tx_dgt[6] = r.dgt;
        traces();
        relay_step(6);
        EXPECT_EQ(command_word(6), cmd(6, R2_RXCMD_STILL, R2_TXCMD_SEND, r.tone));
        EXPECT_EQ(r2_state[6], R2_ST_TX_START);
        EXPECT_EQ(tx_dgt[6], 0);
        EXPECT_EQ(t_opt[6], r.t_after);
        EXPECT_EQ(R2_BGroupInf[6], r.group_after);
        EXPECT_EQ(R2_Send_wait[6], r.send_wait_after);
        const auto lines = trace_lines();
        ASSERT_EQ(lines.size(), 2u);
        if (r.direction == R2_DIR_BCK) {
            EXPECT_EQ(lines[0], "[00001234]BCK r2_tx_init chn=6, Dgt=" + std::to_string(r.dgt) +
                                    ", t_opt:" + std::to_string(r.t) + "\r\n");
        }
    }
}

TEST_F(Relay, TxStartStopsTheOwnToneOnTheFarSide) {
    // FWD: the far register's answer stops the tone; without it the tone stays.
    at(R2_DIR_FWD, R2_ST_TX_START);
    Digit_Rcvsts[6] = 0;
    relay_step(6);
    EXPECT_EQ(r2_state[6], R2_ST_TX_START);
    EXPECT_EQ(command_word(6), kNoCommand);
    Digit_Rcvsts[6] = 1;
    r2_taken_dgt = 9;
    traces();
    relay_step(6);
    EXPECT_EQ(command_word(6), cmd(6, R2_RXCMD_STILL, R2_TXCMD_STOP, 0));
    EXPECT_EQ(r2_state[6], R2_ST_TX_WAIT_RX_STOP);
    EXPECT_EQ(Digit_Rcvsts[6], 0);
    EXPECT_EQ(trace_lines()[0], "[00001234]r2_tx_start chn = 6, Digit = 9\r\n");

    // BCK compelled: only the end of the forward tone.
    at(R2_DIR_BCK, R2_ST_TX_START);
    t_opt[6] = T_OPT_PULSE_NEXT;
    R2_Send_wait[6] = 0;
    relay_stop_flag[6] = 0;
    relay_step(6);
    EXPECT_EQ(r2_state[6], R2_ST_TX_START);
    relay_stop_flag[6] = 1;
    relay_step(6);
    EXPECT_EQ(command_word(6), cmd(6, R2_RXCMD_STILL, R2_TXCMD_STOP, 0));
    EXPECT_EQ(r2_state[6], R2_ST_IDLE);
    EXPECT_EQ(R2_Send_wait[6], RELAY_SEND_WAIT);
    EXPECT_EQ(relay_stop_flag[6], 0);

    // BCK pulsed with a forward tone that does not stop: off after 6 scans.
    at(R2_DIR_BCK, R2_ST_TX_START);
    t_opt[6] = T_OPT_PULSED;
    R2_Send_wait[6] = RELAY_SEND_WAIT;
    for (int s = 1; s <= 5; ++s) {
        relay_step(6);
        EXPECT_EQ(r2_state[6], R2_ST_TX_START) << s;
    }
    EXPECT_EQ(command_word(6), kNoCommand);
    relay_step(6);
    EXPECT_EQ(command_word(6), cmd(6, R2_RXCMD_STILL, R2_TXCMD_STOP, 0));
    EXPECT_EQ(r2_state[6], R2_ST_IDLE);
    EXPECT_EQ(R2_Send_wait[6], RELAY_SEND_WAIT);
}

TEST_F(Relay, TxWaitByDirection) {
    at(R2_DIR_FWD, R2_ST_TX_WAIT_RX_STOP);
    relay_stop_flag[6] = 0;
    relay_step(6);
    EXPECT_EQ(r2_state[6], R2_ST_TX_WAIT_RX_STOP);
    relay_stop_flag[6] = 1;
    traces();
    relay_step(6);
    EXPECT_EQ(r2_state[6], R2_ST_IDLE);
    EXPECT_EQ(R2_Send_wait[6], RELAY_SEND_WAIT);
    EXPECT_EQ(relay_stop_flag[6], 0);
    EXPECT_EQ(trace_lines(), std::vector<std::string>{"[00001234]FWD tx_wait chn = 6\r\n"});
    EXPECT_TRUE(events().empty());
    // BCK: the register's end.
    at(R2_DIR_BCK, R2_ST_TX_WAIT_RX_STOP);
    relay_step(6);
    EXPECT_EQ(events(), (std::vector<Evt>{{6, R2_FINISH_EVT, {}}}));
    EXPECT_EQ(r2_state[6], R2_ST_IDLE);
    EXPECT_EQ(r2_sig[6], 0);
}

TEST_F(Relay, NothingRunsWithoutTheRelayOrInUnusedStates) {
    for (uint8_t s : {7, 1, 3, 6}) {
        at(R2_DIR_FWD, s);
        tx_dgt[6] = 5;
        if (s == 7) r2_sig[6] = 0;
        relay_step(6);
        EXPECT_EQ(r2_state[6], s);
        EXPECT_EQ(command_word(6), kNoCommand);
        EXPECT_EQ(tx_dgt[6], 5);
    }
}

// ---------------------------------------------------------------- the relay job

TEST_F(Relay, JobReportsEachToneOnceByDirectionAndStep) {
    struct Row {
        const char* name;
        uint8_t direction, group, code;
        uint8_t evt;  // 0: nothing reported
        uint8_t group_after, wait_after, t_after, send_wait_after, flag_after;
    };
    const Row rows[] = {
        {"BCK: forward digit 0", R2_DIR_BCK, 0, 0xA9, R2_DGT_EVT, 0, 0, 0, 0, 0},
        {"BCK: after a pulsed signal", R2_DIR_BCK, 2, 0x19, R2_DGT_EVT, 2, 2, 2, 6, 0},
        {"BCK: after A-3", R2_DIR_BCK, 5, 0x19, R2_DGT_EVT, 5, 2, 0, 0, 0},
        {"FWD group A: A-1", R2_DIR_FWD, 0, 0x11, DGT_REQ_EVT, 0, 0, 1, 0, 0},
        {"FWD group A: A-3", R2_DIR_FWD, 0, 0x31, DGT_REQ_EVT, 1, 0, 1, 0, 0},
        {"FWD group B", R2_DIR_FWD, 1, 0x61, DGT_REQ_EVT, 3, 0, 1, 0, 0},
        {"FWD after the group B signal: kept", R2_DIR_FWD, 3, 0x11, 0, 3, 0, 1, 0, 1},
        {"no direction", R2_DIR_NONE, 0, 0x11, 0, 0, 0, 1, 0, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        at(r.direction, R2_ST_TX_WAIT_RX_STOP);
        R2_BGroupInf[6] = r.group;
        Wait_BGroupSignal[6] = 0;
        t_opt[6] = 1;
        R2_Send_wait[6] = 0;
        relay_end_cnt[6] = 5;
        relay_evt_flag[6] = 1;
        relay_evt_code[6] = r.code;
        traces();
        pass();
        const auto evts = events();
        if (r.evt) {
            EXPECT_EQ(evts, (std::vector<Evt>{{6, r.evt, {static_cast<uint8_t>(r.code >> 4)}}}));
        } else {
            EXPECT_TRUE(evts.empty());
        }
        EXPECT_EQ(R2_BGroupInf[6], r.group_after);
        EXPECT_EQ(Wait_BGroupSignal[6], r.wait_after);
        EXPECT_EQ(t_opt[6], r.t_after);
        EXPECT_EQ(R2_Send_wait[6], r.send_wait_after);
        EXPECT_EQ(relay_evt_flag[6], r.flag_after);
        const std::string text = traces();
        EXPECT_EQ(text.rfind("[00001234]chn=6, R2_BGroupInf=" + std::to_string(r.group) + "\n", 0), 0u)
            << text;
        const std::string transit = "ProcessE1QD :\tTransit_option = " + std::to_string(r.t_after) +
                                    ", R2_BGroupInf = 0x" + std::to_string(r.group_after) +
                                    ", Wait_BGroupSignal = 0x" + std::to_string(r.wait_after) + " \n\r";
        EXPECT_EQ(text.find(transit) != std::string::npos, r.direction == R2_DIR_BCK) << text;
        // Reported once: the next pass sends nothing.
        if (r.direction == R2_DIR_FWD && r.group == 1) continue;  // its end runs (below)
        pass();
        EXPECT_TRUE(events().empty());
    }
}

TEST_F(Relay, JobEndsAForwardRelayEightPassesAfterTheGroupBReport) {
    at(R2_DIR_FWD, R2_ST_TX_WAIT_RX_STOP);
    relay_dsp[6] = 1;
    R2_BGroupInf[6] = RELAY_GRP_B_NEXT;
    relay_evt_flag[6] = 1;
    relay_evt_code[6] = 0x61;
    traces();
    const unsigned commands = sim::c5402().commands();
    pass();  // the report: the count of 8 already takes its first step
    EXPECT_EQ(events(), (std::vector<Evt>{{6, DGT_REQ_EVT, {6}}}));
    EXPECT_EQ(relay_end_cnt[6], 7);
    for (int p = 1; p <= 8; ++p) {
        SCOPED_TRACE(p);
        pass();
        // The own tone off in the 4th pass, the end in the 8th.
        EXPECT_EQ(sim::c5402().commands() - commands, p < 4 ? 0u : p < 8 ? 1u : 2u);
        if (p == 4) {
            EXPECT_EQ(command_word(6), cmd(6, R2_RXCMD_STILL, R2_TXCMD_STOP, 0));
        }
        const auto finish = events_of(R2_FINISH_EVT);
        EXPECT_EQ(finish.size(), p == 8 ? 1u : 0u);
    }
    EXPECT_EQ(r2_sig[6], 0);
    EXPECT_EQ(lines_with("###-1"), std::vector<std::string>{"###-1 r2_idle_process : ckt=6 ### \n"});
    pass();
    EXPECT_TRUE(events().empty());
}

TEST_F(Relay, JobRunsOnlyOnTheSmallerHost) {
    at(R2_DIR_BCK, 0);
    relay_evt_flag[6] = 1;
    relay_evt_code[6] = 0x19;
    target_system = 1;
    pass();
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(relay_evt_flag[6], 1);
    target_system = 0;
    r2_sig[6] = 0;  // a tone on a circuit that does not relay reaches the MP in no form
    pass();
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(relay_evt_flag[6], 1);
}

// ---------------------------------------------------------------- whole relays

class WholeRelay : public Relay {
protected:
    void SetUp() override {
        Relay::SetUp();
        boot();
    }
    // What the board sent the MP, in order.
    std::vector<Evt> seen;
    void collect() {
        for (const Evt& e : events()) seen.push_back(e);
    }
    size_t count(uint8_t code) const {
        size_t n = 0;
        for (const Evt& e : seen) n += e.code == code;
        return n;
    }
    void mp_says(uint8_t c, uint8_t signal) {
        mp_signal(c, signal);
        collect();
    }
    // Scans of circuit c, each with a main-loop pass, until cond holds: how many.
    template <typename Cond>
    int scans_until(uint8_t c, Cond cond, int limit = 40) {
        for (int n = 1; n <= limit; ++n) {
            relay_scan(c);
            pass();
            collect();
            if (cond()) return n;
        }
        ADD_FAILURE() << "not within " << limit << " scans";
        return -1;
    }
    void clear_call(uint8_t c) {
        std::lock_guard<std::mutex> lock(trunk_lock);
        go_to_idle_process(c);
    }
};

// An outgoing relay: each forward signal the MP gives is sent until the far
// register answers, each answer reported, the next signal 6 scans after the
// answer's end, the end 8 passes after the group B signal.
TEST_F(WholeRelay, ForwardRelayOfSeveralSignals) {
    const uint8_t c = 6;
    relay(c, R2_DIR_FWD);
    drain();
    struct Step {
        uint8_t forward, answer;
    };
    const Step script[] = {{5, 0x10}, {3, 0x30}, {1, 0x60}};  // digits 5, 3; category II-1: B-6
    for (const Step& x : script) {
        SCOPED_TRACE(int(x.forward));
        mp_says(c, x.forward);
        scans_until(c, [&] { return heard(c) == r2_forward_tone(x.forward); });
        far(c, x.answer);
        EXPECT_EQ(scans_until(c, [&] { return heard(c) == 0; }), 1);  // the answer stops the board's tone
        if (x.answer == 0x60) break;
        far(c, 0);
        EXPECT_EQ(scans_until(c, [&] { return r2_state[c] == 0; }), 1);  // the answer's end seen
        EXPECT_EQ(R2_Send_wait[c], RELAY_SEND_WAIT);
    }
    // The group B signal was reported in the last pass; the end follows 8 passes later.
    ASSERT_EQ(count(DGT_REQ_EVT), 3u);
    far(c, 0);
    for (int p = 1; p <= 8; ++p) {
        pass();
        collect();
        EXPECT_EQ(count(R2_FINISH_EVT), p == 8 ? 1u : 0u) << p;
    }
    EXPECT_EQ(
        seen,
        (std::vector<Evt>{
            {c, DGT_REQ_EVT, {1}}, {c, DGT_REQ_EVT, {3}}, {c, DGT_REQ_EVT, {6}}, {c, R2_FINISH_EVT, {}}}));
    EXPECT_EQ(r2_sig[c], 0);
    EXPECT_EQ(end_of_dial[c], 1);
    EXPECT_FALSE(sim::c5402().channel(c).rx_on);
    EXPECT_TRUE(sim::tdm_hears_from(TDM_LineCh(c), TDM_MpCh(mp_slot[c].load())));
    clear_call(c);  // the call's clearing ends nothing more
    collect();
    EXPECT_EQ(count(R2_FINISH_EVT), 1u);
    EXPECT_EQ(sim::c5402().interleaved_sequences(), 0u);
}

// An incoming relay: each forward signal of the far register reported, each
// backward signal the MP gives sent until the forward tone ends; after A-3
// the group B signal ends the relay 6 scans after its tone is off.
TEST_F(WholeRelay, BackwardRelayOfSeveralSignals) {
    const uint8_t c = 17;
    relay(c, R2_DIR_BCK);
    drain();
    struct Step {
        uint8_t forward, answer;
    };
    const Step script[] = {{0x28, 1}, {0xA8, 3}, {0x18, 6}};  // digits 2, 0; II-1: B-6
    size_t reported = 0;
    for (const Step& x : script) {
        SCOPED_TRACE(int(x.forward));
        far(c, x.forward);
        EXPECT_EQ(scans_until(c, [&] { return count(R2_DGT_EVT) > reported; }), 1);
        ++reported;
        mp_says(c, x.answer);
        scans_until(c, [&] { return heard(c) == r2_backward_tone(x.answer); });
        far(c, 0);  // the answer heard: the forward tone goes, and with it the answer
        EXPECT_EQ(scans_until(c, [&] { return heard(c) == 0; }), 1);
    }
    // The 6-scan wait, the step to the end, the end.
    EXPECT_EQ(scans_until(c, [&] { return count(R2_FINISH_EVT) > 0; }), RELAY_SEND_WAIT + 2);
    EXPECT_EQ(
        seen,
        (std::vector<Evt>{
            {c, R2_DGT_EVT, {2}}, {c, R2_DGT_EVT, {10}}, {c, R2_DGT_EVT, {1}}, {c, R2_FINISH_EVT, {}}}));
    EXPECT_EQ(r2_sig[c], 0);
    EXPECT_EQ(R2_BGroupInf[c], 0);
    EXPECT_FALSE(sim::c5402().channel(c).rx_on);
    clear_call(c);
    collect();
    EXPECT_EQ(count(R2_FINISH_EVT), 1u);
    EXPECT_EQ(sim::c5402().interleaved_sequences(), 0u);
}

}  // namespace
}  // namespace mfcr2test
