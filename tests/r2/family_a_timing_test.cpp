// Family A timers stepped scan by scan at their edges, decadic trains at the
// window edges, the event causes per host and variant, and whole calls
// through the handlers and the MP's commands.
#include <functional>

#include "tests/r2/family_a_fixture.h"

namespace r2test {
namespace {

using Runs = std::vector<std::pair<uint8_t, int>>;  // (code, scans) as the circuit sent them

class Timing : public FamilyA {
protected:
    void SetUp() override {
        FamilyA::SetUp();
        prepare({}, {});
        trace_mask_reset();
    }
    // n scans; the code circuit C sends after each, run-length coded.
    Runs sent(int n) {
        Runs runs;
        for (int i = 0; i < n; ++i) {
            scan();
            const uint8_t code = tx_abcd[C];
            if (!runs.empty() && runs.back().first == code)
                ++runs.back().second;
            else
                runs.emplace_back(code, 1);
        }
        return runs;
    }
    // Scans until pred holds (at most max): the number run, or -1.
    template <typename Pred>
    int scans_until(Pred pred, int max) {
        for (int i = 1; i <= max; ++i) {
            scan();
            if (pred()) return i;
        }
        return -1;
    }
    void state(uint8_t s, uint8_t flag, uint32_t timer = 0) {
        trk_state[C] = s;
        incoming_flag[C] = flag;
        trk_timer[C] = timer;
    }
    // The exchange's code from this scan on.
    void exchange(uint8_t code) { rx(C, code); }
    // The exchange holds code for n scans.
    void hold(uint8_t code, int n) {
        exchange(code);
        for (int i = 0; i < n; ++i) {
            scan();
            if (keep) tlog += traces();
        }
    }
    // Trace text kept across the scans (the console queue holds only so much).
    bool keep = false;
    std::string tlog;
};

TEST_F(Timing, WaitForTheReadySignal24Scans) {
    for (const Variant& v : kVariantsA) {
        SCOPED_TRACE(v.name);
        use(v);
        prepare({}, {});
        command(C, SEIZE_CMD);
        scan(24);
        EXPECT_EQ(trk_state[C], TRK_WAIT_RDY);
        EXPECT_TRUE(circuit_events().empty());
        scan();  // the 25th finds the timer at 0
        EXPECT_EQ(trk_state[C], TRK_EOC);
        EXPECT_EQ(tx_abcd[C], ABCD_IDLE);
        EXPECT_EQ(circuit_events().size(), 1u);
        // The exchange shows idle: the circuit ends with RELEASE_COMP_EVT.
        scan();
        EXPECT_EQ(trk_state[C], TRK_IDLE);
        EXPECT_EQ(circuit_events(), (Events{{RELEASE_COMP_EVT, {}}}));
        // A ready signal in the 25th scan is still taken.
        command(C, SEIZE_CMD);
        scan(24);
        exchange(ABCD_BLOCK);
        scan();
        EXPECT_EQ(trk_state[C], TRK_TALK);
        EXPECT_EQ(circuit_events(), (Events{{CMD_ACK_EVT, {}}}));
        exchange(ABCD_IDLE);
    }
}

TEST_F(Timing, EndOfCallGuardsAfterTheMpsRelease) {
    struct Row {
        const Variant& v;
        int guard;  // scans of 9 before the board sends 13
    };
    for (const Row& r : {Row{kVariantsA[0], 1500}, Row{kVariantsA[1], 1500}, Row{kVariantsA[2], 1090},
                         Row{kVariantsA[3], 1500}}) {
        SCOPED_TRACE(r.v.name);
        use(r.v);
        prepare({.state = TRK_TALK, .flag = 2, .was = 5, .now = 5}, {});
        command(C, RELEASE_CMD);
        // The exchange never clears: 9 for the guard, then 13 for good.
        EXPECT_EQ(sent(r.guard + 5), (Runs{{9, r.guard - 1}, {13, 6}}));
        // It clears at last: release guard, then idle.
        exchange(ABCD_IDLE);
        scan();
        EXPECT_EQ(trk_state[C], TRK_RLS_CNTL);
        scan(5);
        EXPECT_TRUE(circuit_events().empty());
        scan();
        EXPECT_EQ(trk_state[C], TRK_IDLE);
        EXPECT_EQ(circuit_events(), (Events{{RELEASE_COMP_EVT, {}}}));
    }
    // A release held while the exchange showed 9 gets 1800 scans when it returns to 5.
    use(kVariantsA[0]);
    prepare({.state = TRK_TALK, .flag = 2, .was = 5, .now = 5}, {});
    hold(ABCD_IDLE, 1);
    command(C, RELEASE_CMD);
    EXPECT_EQ(release_pending[C], 1);
    exchange(ABCD_ANSWER);
    EXPECT_EQ(sent(1805), (Runs{{9, 1800}, {13, 5}}));
}

TEST_F(Timing, ReleaseGuardAndTheS1240SingleScan) {
    struct Row {
        const Variant& v;
        uint8_t host, variety;
        int scans;  // from the exchange's clear-forward in RING_ACT to RELEASE_COMP_EVT
    };
    const Row rows[] = {
        {kVariantsA[0], 1, 3, 120}, {kVariantsA[0], 1, 1, 1},   {kVariantsA[0], 0, 1, 1},
        {kVariantsA[1], 0, 1, 1},   {kVariantsA[2], 1, 1, 120}, {kVariantsA[3], 1, 1, 1},
        {kVariantsA[3], 0, 1, 120},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.v.name) + " host " + to_s(r.host) + " variety " + to_s(r.variety));
        use(r.v);
        prepare({.state = TRK_RING_ACT, .flag = 5, .timer = 255, .was = 1, .now = 1},
                {.host = r.host, .variety = r.variety});
        rls_timer_preset[C] = 120;
        exchange(ABCD_IDLE);
        scan();
        EXPECT_EQ(circuit_events(), (Events{{RELEASE_EVT, {}}}));
        EXPECT_EQ(scans_until([] { return trk_state[C] == TRK_IDLE; }, 200), r.scans);
        EXPECT_EQ(circuit_events(), (Events{{RELEASE_COMP_EVT, {}}}));
    }
}

TEST_F(Timing, ReleaseBeforeTheAnswerAnswersThenClearsBack) {
    for (const Variant& v : kVariantsA) {
        SCOPED_TRACE(v.name);
        use(v);
        prepare({.state = TRK_READY, .flag = 5, .was = 1, .now = 1, .prv = 11}, {});
        command(C, RELEASE_CMD);
        EXPECT_EQ(circuit_events(), (Events{{RELEASE_EVT, {}}}));
        EXPECT_EQ(tx_abcd[C], ABCD_ANSWER);
        // ALIAS_ANS: 5 for 30 scans, then 13 until the exchange clears.
        EXPECT_EQ(sent(40), (Runs{{5, 29}, {13, 11}}));
        EXPECT_EQ(trk_state[C], TRK_EOC);
        exchange(ABCD_IDLE);
        scan();
        EXPECT_EQ(trk_state[C], TRK_RLS_CNTL);
        EXPECT_EQ(scans_until([] { return trk_state[C] == TRK_IDLE; }, 20), 6);
        EXPECT_EQ(circuit_events(), (Events{{RELEASE_COMP_EVT, {}}}));
    }
}

TEST_F(Timing, Tdx1bForcedReleases) {
    // The MP releases during incoming dialling: 1 for 24 scans, 13 for 36, then
    // 9 and the wait for the exchange's clear-forward (Korea, Thailand, default).
    for (const Variant& v : kVariantsA) {
        SCOPED_TRACE(v.name);
        use(v);
        prepare({.state = TRK_READY, .flag = 5, .was = 1, .now = 1, .prv = 11}, {.variety = 2});
        trk_state[C] = TRK_RX_MAKE;
        rx_pulse_dgt[C] = 1;
        command(C, RELEASE_CMD);
        if (v.v == R2Variant::Mexico) {
            EXPECT_EQ(tx_abcd[C], ABCD_IDLE);
            EXPECT_EQ(incoming_flag[C], IF_IC_DIALLING);
            continue;
        }
        EXPECT_EQ(tx_abcd[C], ABCD_SEIZE);
        EXPECT_EQ(sent(70), (Runs{{1, 23}, {13, 36}, {9, 11}}));
        EXPECT_EQ(incoming_flag[C], IF_IC_DIALLING);
        EXPECT_TRUE(circuit_events().empty());
        exchange(ABCD_IDLE);
        scan();
        EXPECT_EQ(circuit_events(), (Events{{RELEASE_EVT, {}}}));
        scan();
        EXPECT_EQ(trk_state[C], TRK_IDLE);
        EXPECT_EQ(circuit_events(), (Events{{RELEASE_COMP_EVT, {}}}));
    }
    // An answered incoming call the exchange cleared forward, then released by
    // the MP: the guard, 1 for 24, 13 for 36, 9 and the exchange's 9 (not Mexico).
    for (const Variant& v : kVariantsA) {
        SCOPED_TRACE(std::string(v.name) + " answered");
        use(v);
        prepare({.state = TRK_TALK, .flag = 7, .was = 9, .now = 9, .prv = 2}, {.variety = 2});
        command(C, RELEASE_CMD);
        EXPECT_EQ(trk_state[C], TRK_RLS_CNTL);
        exchange(ABCD_SEIZE);  // hold the board in RLS_CNTL/10 at the end
        if (v.v == R2Variant::Mexico) {
            EXPECT_EQ(scans_until([] { return trk_state[C] == TRK_IDLE; }, 20), 6);
            EXPECT_EQ(circuit_events(), (Events{{RELEASE_COMP_EVT, {}}}));
            continue;
        }
        EXPECT_EQ(sent(70), (Runs{{0, 5}, {1, 24}, {13, 36}, {9, 5}}));
        EXPECT_EQ(trk_state[C], TRK_RLS_CNTL);
        EXPECT_EQ(incoming_flag[C], IF_IC_CLEARING);
        exchange(ABCD_IDLE);
        scan();
        EXPECT_EQ(trk_state[C], TRK_IDLE);
        EXPECT_EQ(circuit_events(), (Events{{RELEASE_COMP_EVT, {}}}));
    }
}

TEST_F(Timing, Tdx1bIdleServiceAfter65280IdleScans) {
    use(kVariantsA[0]);
    prepare({}, {.variety = 2});
    tx_abcd[C] = ABCD_IDLE;
    trace_mask.cmd_evt = 1;
    traces();
    EXPECT_EQ(sent(65280 + 36 + 3), (Runs{{9, 65280}, {13, 36}, {9, 3}}));
    EXPECT_EQ(trk_state[C], TRK_IDLE);
    EXPECT_EQ(trk_timer[C], 2u);  // counting again from 0
    EXPECT_TRUE(circuit_events().empty());
    EXPECT_EQ(traces(), "\nstart TDX1B service, ckt=05\n");
    // Mexico has no idle service.
    use(kVariantsA[2]);
    prepare({.timer = 65279}, {.variety = 2});
    tx_abcd[C] = ABCD_IDLE;
    EXPECT_EQ(sent(5), (Runs{{9, 5}}));
    EXPECT_EQ(trk_timer[C], 65279u);
}

TEST_F(Timing, InitStandsStillUnderAnAlarm) {
    for (const Variant& v : kVariantsA) {
        SCOPED_TRACE(v.name);
        use(v);
        prepare({.state = TRK_INIT, .timer = 150}, {.alarm = ALM_LOS});
        scan(500);
        EXPECT_EQ(trk_state[C], TRK_INIT);
        EXPECT_EQ(trk_timer[C], 150u);
        alarm_status = 0;
        scan(149);
        EXPECT_EQ(trk_state[C], TRK_INIT);
        scan();
        EXPECT_EQ(trk_state[C], TRK_IDLE);
        EXPECT_EQ(tx_abcd[C], ABCD_IDLE);
        EXPECT_EQ(incoming_flag[C], IF_NONE);
    }
}

// ---------------------------------------------------------------- decadic trains

class Decadic : public Timing {
protected:
    // A circuit in READY whose exchange seizes (an incoming call dialling).
    void dialling(const Variant& v, uint8_t host = 1) {
        use(v);
        prepare({.state = TRK_READY, .flag = 5, .was = 1, .now = 1, .prv = 11}, {.host = host});
        exchange(ABCD_SEIZE);
        scan();
        circuit_events();
    }
    // n pulses: breaks and makes of these lengths (scans), the last make held `end` scans.
    void train(int n, int brk, int mke, int end) {
        for (int i = 0; i < n; ++i) {
            hold(ABCD_IDLE, brk);
            hold(ABCD_SEIZE, i + 1 < n ? mke : end);
        }
    }
};

TEST_F(Decadic, DigitsAtTheWindowEdges) {
    struct Row {
        const char* name;
        int pulses, brk, mke;
        std::vector<uint8_t> korea, mexico;  // the digits reported
    };
    const std::vector<Row> rows = {
        {"three pulses", 3, 3, 3, {3}, {3}},
        {"ten pulses are 10", 10, 3, 3, {10}, {10}},
        // A break read in 7 scans (pulse_cnt 6) is a pulse, in 8 (7) it is not.
        {"breaks of 7 scans", 2, 7, 3, {2}, {2}},
        {"a break of 8 scans drops the digit", 1, 8, 3, {}, {}},
        // A make read in 12 scans (pulse_cnt 11) keeps the digit going, 13 (12)
        // ends it; Mexico's window is 14 (13) and 15 (14).
        {"makes of 12 scans", 3, 3, 12, {3}, {3}},
        {"makes of 13 scans", 2, 3, 13, {1, 1}, {2}},
        {"makes of 14 scans", 2, 3, 14, {1, 1}, {2}},
        {"makes of 15 scans", 2, 3, 15, {1, 1}, {1, 1}},
    };
    for (const Variant& v : kVariantsA) {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(v.name) + ": " + r.name);
            dialling(v);
            train(r.pulses, r.brk, r.mke, 20);
            Events want;
            for (uint8_t d : v.v == R2Variant::Mexico ? r.mexico : r.korea) want.push_back({DGT_EVT, b({d})});
            EXPECT_EQ(circuit_events(), want);
            EXPECT_EQ(trk_state[C], TRK_READY);
            EXPECT_EQ(pcs_stray_transitions, 0u);
        }
    }
}

TEST_F(Decadic, LongBreaksAreClearForwards) {
    for (const Variant& v : kVariantsA) {
        SCOPED_TRACE(v.name);
        // A break read in 15 scans (pulse_cnt 14) is still no clear-forward.
        dialling(v);
        hold(ABCD_IDLE, 15);
        EXPECT_EQ(trk_state[C], TRK_RX_BREAK);
        hold(ABCD_SEIZE, 13);
        EXPECT_TRUE(circuit_events().empty());
        EXPECT_EQ(trk_state[C], TRK_READY);
        // 16 scans: the clear-forward, in dialling on an R2 trunk.
        hold(ABCD_IDLE, 16);
        EXPECT_EQ(trk_state[C], TRK_RLS_CNTL);
        EXPECT_EQ(tx_abcd[C], ABCD_IDLE);
        EXPECT_EQ(circuit_events(), (Events{{RELEASE_EVT, {}}}));
        // And in an answered call: PX_DISC_EVT, back to TALK for the MP's release.
        prepare({.state = TRK_TALK, .flag = 6, .was = 1, .now = 1}, {});
        hold(ABCD_IDLE, 16);
        EXPECT_EQ(trk_state[C], TRK_TALK);
        EXPECT_EQ(incoming_flag[C], IF_IC_LONG_BREAK);
        const Events evts = circuit_events();
        ASSERT_EQ(evts.size(), 1u);
        EXPECT_EQ(evts[0].first, PX_DISC_EVT);
        command(C, RELEASE_CMD);
        EXPECT_EQ(scans_until([] { return trk_state[C] == TRK_IDLE; }, 10), 6);
        EXPECT_EQ(circuit_events(), (Events{{RELEASE_COMP_EVT, {}}}));
    }
}

TEST_F(Decadic, AddressCompleteOnTheSmallerHost) {
    for (const Variant& v : kVariantsA) {
        SCOPED_TRACE(v.name);
        dialling(v, 0);
        did_dgt_remain[C] = 2;
        train(4, 3, 3, 20);
        train(2, 3, 3, 20);
        Events want = {{DGT_EVT, b({4})}, {DGT_EVT, b({2})}};
        if (v.v != R2Variant::Mexico) want.push_back({ADDR_COMP_EVT, {}});
        EXPECT_EQ(circuit_events(), want);
    }
}

// ---------------------------------------------------------------- causes and whole calls

TEST_F(Timing, DisconnectCausesPerHostAndVariant) {
    struct Scenario {
        const char* name;
        uint8_t cause;
        std::function<void()> run;  // ends with the PX_DISC_EVT sent
    };
    const Scenario scenarios[] = {
        {"clear-back", 0,
         [&] {
             prepare({.state = TRK_TALK, .flag = 2, .was = 5, .now = 5}, {.host = target_system.load()});
             hold(ABCD_BLOCK, 1);
         }},
        {"clear-forward in talk", 1,
         [&] {
             prepare({.state = TRK_TALK, .flag = 6, .was = 1, .now = 1}, {.host = target_system.load()});
             hold(ABCD_IDLE, 16);
         }},
        {"clear-forward in dialling, other trunk", 2,
         [&] {
             prepare({.state = TRK_READY, .flag = 5, .was = 1, .now = 1, .prv = 11},
                     {.host = target_system.load(), .trunk = TRUNK_TYPE_OTHER});
             hold(ABCD_IDLE, 16);
         }},
        {"clear-forward with the answer held", 3,
         [&] {
             prepare({.state = TRK_READY, .flag = 5, .was = 1, .now = 1, .prv = 11},
                     {.host = target_system.load()});
             hold(ABCD_ANSWER, 1);
             command(C, ANSWER_CMD);
             hold(ABCD_IDLE, 1);
         }},
        {"no ready signal", 4,
         [&] {
             prepare({}, {.host = target_system.load()});
             command(C, SEIZE_CMD);
             scan(25);
         }},
    };
    for (const Variant& v : kVariantsA) {
        use(v);
        for (uint8_t host : {1, 0}) {
            for (const Scenario& s : scenarios) {
                SCOPED_TRACE(std::string(v.name) + " host " + to_s(host) + ": " + s.name);
                target_system = host;
                s.run();
                const bool cause = host == 1 && (v.v == R2Variant::Korea || v.v == R2Variant::Thailand);
                Bytes want = cause ? Bytes{s.cause} : Bytes{};
                bool found = false;
                for (const auto& [code, data] : circuit_events()) {
                    if (code != PX_DISC_EVT) continue;
                    EXPECT_EQ(data, want);
                    found = true;
                }
                EXPECT_TRUE(found);
            }
        }
    }
}

TEST_F(Timing, IncomingDecadicCallThroughTheCommands) {
    // Korea, larger host, DTMF trunk in default, decadic digits here: seize,
    // MP's ready signal, two digits, answer, clear-forward, MP's release.
    for (const Variant& v : kVariantsA) {
        SCOPED_TRACE(v.name);
        use(v);
        prepare({}, {.digits = 0x01});
        trace_mask.cmd_evt = 1;
        traces();
        keep = true;
        tlog.clear();
        hold(ABCD_SEIZE, 1);
        EXPECT_EQ(circuit_events(), (Events{{INC_SEIZE_EVT, b({2})}}));
        command(C, READY_SIG_CMD);
        EXPECT_EQ(tx_abcd[C], ABCD_BLOCK);
        scan(3);
        // 5 then 2, the pauses of 20 scans.
        for (int d : {5, 2}) {
            for (int i = 0; i < d; ++i) {
                hold(ABCD_IDLE, 3);
                hold(ABCD_SEIZE, i + 1 < d ? 3 : 20);
            }
        }
        EXPECT_EQ(circuit_events(), (Events{{DGT_EVT, b({5})}, {DGT_EVT, b({2})}}));
        command(C, ANSWER_CMD);
        EXPECT_EQ(circuit_events(), (Events{{CMD_ACK_EVT, {}}}));
        EXPECT_EQ(tx_abcd[C], ABCD_ANSWER);
        hold(ABCD_IDLE, 16);
        ASSERT_EQ(circuit_events().size(), 1u);  // PX_DISC_EVT
        command(C, RELEASE_CMD);
        EXPECT_EQ(scans_until([] { return trk_state[C] == TRK_IDLE; }, 10), 6);
        EXPECT_EQ(circuit_events(), (Events{{RELEASE_COMP_EVT, {}}}));
        EXPECT_EQ(pcs_stray_transitions, 0u);
        // Thailand traces every named change once, the returns to prv_trk and
        // the end through go_to_idle_process not at all.
        tlog += traces();
        keep = false;
        size_t lines = 0;
        for (size_t at = 0; (at = tlog.find("#:05 State [", at)) != std::string::npos; ++at) ++lines;
        // IDLE=>RING_ACT, RING_ACT=>READY (command), READY=>RX_BREAK x2 (one per
        // digit), RX_BREAK=>RX_MAKE x7 (one per pulse), RX_MAKE=>RX_BREAK x5
        // (the pulses after the first of each digit), READY=>TALK (answer),
        // TALK=>RX_BREAK (clear-forward), TALK=>RLS_CNTL (release).
        EXPECT_EQ(lines, v.v == R2Variant::Thailand ? 1u + 1 + 2 + 7 + 5 + 1 + 1 + 1 : 0u);
        exchange(ABCD_IDLE);
    }
}

TEST_F(Timing, OutgoingCallThroughTheCommands) {
    for (const Variant& v : kVariantsA) {
        SCOPED_TRACE(v.name);
        use(v);
        prepare({}, {});
        command(C, SEIZE_CMD);
        EXPECT_EQ(tx_abcd[C], ABCD_SEIZE);
        scan(5);
        hold(ABCD_BLOCK, 1);
        EXPECT_EQ(circuit_events(), (Events{{CMD_ACK_EVT, {}}}));
        hold(ABCD_BLOCK, 30);
        hold(ABCD_ANSWER, 1);
        EXPECT_EQ(circuit_events(), (Events{{PX_ANSWER_EVT, {}}}));
        EXPECT_EQ(incoming_flag[C], IF_OG_ANSWERED);
        // Cleared back by the exchange, released by the MP, the exchange's 9.
        hold(ABCD_BLOCK, 2);
        ASSERT_EQ(circuit_events().size(), 1u);
        command(C, RELEASE_CMD);
        EXPECT_EQ(tx_abcd[C], ABCD_IDLE);
        hold(ABCD_BLOCK, 10);
        hold(ABCD_IDLE, 1);
        EXPECT_EQ(trk_state[C], TRK_RLS_CNTL);
        EXPECT_EQ(scans_until([] { return trk_state[C] == TRK_IDLE; }, 10), 6);
        EXPECT_EQ(circuit_events(), (Events{{RELEASE_COMP_EVT, {}}}));
        EXPECT_EQ(pcs_stray_transitions, 0u);
    }
}

}  // namespace
}  // namespace r2test
