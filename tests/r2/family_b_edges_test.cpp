// The second line-signal family at its edges, scan by scan: the seize wait,
// the ready signal, metering windows, clear-back and break limits, the
// releases' counts, the double answer, blocking and seizure under alarms.
#include "tests/r2/family_b_fixture.h"

namespace r2test::fb {
namespace {

constexpr uint8_t S = ABCD_SEIZE, A = ABCD_ANSWER, I = ABCD_IDLE, B = ABCD_BLOCK;

class Edges : public FamilyB {
protected:
    // An outgoing call answered by the exchange, in TALK with the answer on the line.
    void outgoing_answered() {
        command(C, SEIZE_CMD);
        ex(B);
        scan();
        ex(A);
        scan();
        ASSERT_EQ(trk_state[C], TRK_TALK);
        ASSERT_EQ(evts(), (std::vector<E>{{CMD_ACK_EVT, {}}, {PX_ANSWER_EVT, {}}}));
        scan();
    }
    // An incoming call acknowledged by the MP's ready signal, in READY.
    void incoming_ready() {
        ex(S);
        scan();
        command(C, READY_SIG_CMD);
        ASSERT_EQ(trk_state[C], TRK_READY);
        ASSERT_EQ(evts(), (std::vector<E>{{INC_SEIZE_EVT, {2}}}));
    }
    void incoming_answered() {
        incoming_ready();
        command(C, ANSWER_CMD);
        ASSERT_EQ(trk_state[C], TRK_TALK);
        ASSERT_EQ(evts(), (std::vector<E>{{CMD_ACK_EVT, {}}}));
        scan();
    }
    // Scans until the circuit sends code, at most limit; how many it took (0: never).
    int scans_until_sent(uint8_t code, int limit) {
        return scans_until([&] { return tx_abcd[C] == code; }, limit);
    }
};

TEST_F(Edges, SeizeWaitOf70ScansAndTheLateAcknowledge) {
    for (uint16_t n : kVariants) {
        SCOPED_TRACE(variant_name(n));
        nation_code = n;
        // An acknowledge in the 69th scan is in time.
        fresh();
        command(C, SEIZE_CMD);
        EXPECT_EQ(tx_abcd[C], S);
        scan(68);
        ex(B);
        scan();
        EXPECT_EQ(evts(), (std::vector<E>{{CMD_ACK_EVT, {}}}));
        EXPECT_EQ(trk_state[C], TRK_RINGING);
        // No acknowledge: the refusal in the 70th scan, the seize stays.
        fresh();
        command(C, SEIZE_CMD);
        scan(69);
        EXPECT_TRUE(evts().empty());
        scan();
        EXPECT_EQ(evts(), (std::vector<E>{{SEIZE_NAK_EVT, {}}}));
        EXPECT_EQ(trk_state[C], TRK_WAIT_RDY);
        EXPECT_EQ(tx_abcd[C], S);
        // The acknowledge in the next scan is too late: refused, and the
        // board clears forward.
        ex(B);
        scan();
        const E late = n == kBrazil ? E{SEIZE_NAK_EVT, {2, 1}} : E{SEIZE_NAK_EVT, {1}};
        EXPECT_EQ(evts(), std::vector<E>{late});
        EXPECT_EQ(tx_abcd[C], I);
        EXPECT_EQ(trk_state[C], TRK_TX_RLS);
        scan(3);  // the clearing step, then the exchange's idle
        ex(I);
        scan();
        EXPECT_EQ(trk_state[C], TRK_RLS_CNTL);
        scan();
        EXPECT_EQ(evts(), (std::vector<E>{{RELEASE_COMP_EVT, {}}}));
        EXPECT_EQ(trk_state[C], TRK_IDLE);
        // The exchange idle throughout: refusal, clear-forward in the next
        // scan, the end in the scan after.
        fresh();
        command(C, SEIZE_CMD);
        scan(70);
        EXPECT_EQ(evts(), (std::vector<E>{{SEIZE_NAK_EVT, {}}}));
        scan();
        EXPECT_EQ(tx_abcd[C], I);
        EXPECT_EQ(trk_state[C], TRK_RLS_CNTL);
        scan();
        EXPECT_EQ(evts(), (std::vector<E>{{RELEASE_COMP_EVT, {}}}));
        EXPECT_EQ(trk_state[C], TRK_IDLE);
    }
}

TEST_F(Edges, AcknowledgePathsByDigitSignalling) {
    const uint16_t line = TDM_LineCh(C), mp = TDM_MpCh(mp_slot[C].load());
    for (uint8_t digits : {0x20, 0x22, 0x02, 0x00}) {
        SCOPED_TRACE(int(digits));
        fresh();
        digits_type[C] = digits;
        r2_dsp_ch[C] = 0;
        command(C, SEIZE_CMD);
        ex(B);
        scan();
        ASSERT_EQ(trk_state[C], TRK_RINGING);
        if (sends_r2(digits)) {
            EXPECT_TRUE(sim::tdm_hears_from(TDM_R2RxCh(C), line));
            EXPECT_TRUE(sim::tdm_hears_from(line, TDM_R2TxCh(C)));
            EXPECT_TRUE(sim::tdm_hears(mp).empty());
            EXPECT_EQ(r2_dsp_ch[C], C);
            EXPECT_EQ(end_of_dial[C], 0);
        } else {
            EXPECT_TRUE(sim::tdm_hears_from(mp, line));
            EXPECT_TRUE(sim::tdm_hears_from(line, mp));
            EXPECT_EQ(end_of_dial[C], 1);
        }
        // The answer: the voice path, the DTMF detector and no R2 receiver.
        ex(A);
        scan();
        EXPECT_EQ(trk_state[C], TRK_TALK);
        EXPECT_TRUE(sim::tdm_hears_from(mp, line));
        EXPECT_TRUE(sim::tdm_hears_from(line, mp));
        EXPECT_TRUE(sim::tdm_hears(TDM_R2RxCh(C)).empty());
        EXPECT_TRUE(sim::tdm_hears_from(TDM_DtmfCh(C), line));
        EXPECT_EQ(dtmf_detector[C].on.load(), 1);
    }
}

TEST_F(Edges, ReadySignalNPlusOneScansAfterTheSeize) {
    const std::pair<uint32_t, int> rows[] = {{0, 0}, {3, 4}, {255, 256}};
    for (uint16_t n : kVariants)
        for (const auto& [timer, after] : rows) {
            SCOPED_TRACE(std::string(variant_name(n)) + " " + std::to_string(timer));
            fresh();
            nation_code = n;
            ready_sig_timer = timer;
            ex(S);
            scan();
            EXPECT_EQ(evts(), (std::vector<E>{{INC_SEIZE_EVT, {2}}}));
            EXPECT_EQ(after == 0 ? 0 : scans_until_sent(B, 300), after);
            EXPECT_EQ(tx_abcd[C], B);
            EXPECT_EQ(trk_state[C], TRK_READY);
            EXPECT_EQ(incoming_flag[C], IF_B_INCOMING);
        }
    // With 255 the MP's ready signal comes first.
    fresh();
    ready_sig_timer = 255;
    ex(S);
    scan(10);
    command(C, READY_SIG_CMD);
    EXPECT_EQ(tx_abcd[C], B);
    EXPECT_EQ(trk_state[C], TRK_READY);
}

TEST_F(Edges, MeteringPulseWindowOfEachVariant) {
    for (uint16_t n : kVariants) {
        SCOPED_TRACE(variant_name(n));
        fresh();
        nation_code = n;
        outgoing_answered();
        const int lo = n == kBrazil ? 6 : 3, hi = n == kBrazil ? 9 : 16;
        for (int len = 1; len <= 18; ++len) {
            ex(B);
            scan(len);
            ex(A);
            scan(3);
            EXPECT_EQ(evts(), (len >= lo && len <= hi ? std::vector<E>{{METER_EVT, {}}} : std::vector<E>{}))
                << len << " scans of 13";
            EXPECT_EQ(trk_state[C], TRK_TALK);
        }
    }
}

TEST_F(Edges, ClearBackReportedAtTheLimitThenTheReleaseGuard) {
    trace_mask.cmd_evt = 1;
    trace_mask.r2 = 1;
    for (uint16_t n : kVariants) {
        SCOPED_TRACE(variant_name(n));
        fresh();
        nation_code = n;
        outgoing_answered();
        traces();
        ex(B);
        // The scan TALK sees the 13 in, then 111 METER scans (19 in Chile and Argentina).
        const int at = 1 + (n == kBrazil ? 111 : 19);
        EXPECT_EQ(scans_until_event(200), at);
        EXPECT_EQ(evts(), (std::vector<E>{{PX_DISC_EVT, {}}}));
        EXPECT_EQ(trk_state[C], TRK_RX_RLS);
        const std::string t = traces();
        if (n == kArgen) {
            EXPECT_EQ(t.find("trk_timer["), std::string::npos);
        } else {
            EXPECT_NE(t.find(n == kBrazil ? "trk_timer[7] >= 110\r\n" : "trk_timer[7] >= 18\r\n"),
                      std::string::npos)
                << t;
        }
        if (n != kArgen) {
            // The release guard: clear-forward in the sixth RX_RLS scan.
            EXPECT_EQ(scans_until_sent(I, 20), 6);
            EXPECT_EQ(trk_state[C], TRK_RLS_CNTL);
            scan(3);
            EXPECT_TRUE(evts().empty());
            ex(I);
            scan();
        } else {
            // Argentina waits for the MP, its seize on the line.
            scan(50);
            EXPECT_EQ(trk_state[C], TRK_RX_RLS);
            EXPECT_EQ(tx_abcd[C], S);
            command(C, RELEASE_CMD);
            EXPECT_EQ(tx_abcd[C], I);
            EXPECT_EQ(trk_state[C], TRK_TX_RLS);
            ex(I);
            scan(3);  // TX_RLS clears forward at once (its count stood at 18), RLS_CNTL, the end
        }
        EXPECT_EQ(evts(), (std::vector<E>{{RELEASE_COMP_EVT, {}}}));
        EXPECT_EQ(trk_state[C], TRK_IDLE);
    }
}

TEST_F(Edges, BreakLimitBeforeAndAfterTheAnswer) {
    trace_mask.cmd_evt = 1;
    trace_mask.r2 = 1;
    for (uint16_t n : kVariants)
        for (bool answered : {false, true}) {
            SCOPED_TRACE(std::string(variant_name(n)) + (answered ? " answered" : " dialling"));
            fresh();
            nation_code = n;
            if (answered)
                incoming_answered();
            else
                incoming_ready();
            traces();
            ex(I);
            const int at = n == kBrazil ? 110 : 17;  // RX_BREAK scans
            scan();
            ASSERT_EQ(trk_state[C], TRK_RX_BREAK);
            EXPECT_EQ(scans_until_event(200), at);
            const uint8_t code_before = answered ? A : B;
            if (answered) {
                EXPECT_EQ(evts(), (n == kBrazil ? std::vector<E>{{PX_DISC_EVT, {4}}}
                                                : std::vector<E>{{PX_DISC_EVT, {}}}));
                EXPECT_EQ(trk_state[C], TRK_RX_RLS);
                EXPECT_EQ(tx_abcd[C], code_before);  // nothing sent in that scan
            } else {
                EXPECT_EQ(evts(), (std::vector<E>{{RELEASE_EVT, {}}}));
                EXPECT_EQ(trk_state[C], TRK_RLS_CNTL);
                EXPECT_EQ(tx_abcd[C], I);
            }
            const std::string t = traces();
            if (n == kArgen) {
                EXPECT_EQ(t.find("pulse_cnt["), std::string::npos);
            } else {
                EXPECT_NE(t.find(n == kBrazil ? "pulse_cnt[7] >= 110\r\n" : "pulse_cnt[7] >= 17\r\n"),
                          std::string::npos);
            }
        }
}

// The MP may set the break guard up to 1020 scans: the count reaches it.
TEST_F(Edges, BreakLimitOf1020EndsTheCallAtExactly1030Scans) {
    for (uint8_t v : {255, 75}) {
        SCOPED_TRACE(int(v));
        fresh();
        deliver(mp_msg(port_id(C), 0x46, {0x4E, 1, v}));
        const uint32_t limit = v * 4u;
        ASSERT_EQ(rx_break_limit[C], limit);
        incoming_ready();
        // A break one scan short of the limit is only a long break (the
        // scan READY sees it in, then limit + 9 RX_BREAK scans).
        ex(I);
        scan(static_cast<int>(limit) + 10);
        EXPECT_TRUE(evts().empty());
        ex(S);
        scan();
        EXPECT_EQ(trk_state[C], TRK_READY);
        ex(I);
        EXPECT_EQ(scans_until_event(1100), 1 + static_cast<int>(limit) + 10);
        EXPECT_EQ(evts(), (std::vector<E>{{RELEASE_EVT, {}}}));
        EXPECT_EQ(trk_state[C], TRK_RLS_CNTL);
        ex(I);
    }
}

TEST_F(Edges, BoardReleaseCountsOfThreeAndThirtyScans) {
    struct Row {
        bool outgoing;
        uint8_t variety;
        uint8_t first;   // the release code
        int changed;     // TX_RLS scan in which the board's code changes (0: never)
        uint8_t second;  // to this
        int ended;       // TX_RLS scan that takes the exchange's 9 (present from the first) to RLS_CNTL
    };
    const Row rows[] = {
        {true, 3, B, 3, I, 4},     // clear-back for 3 scans, clear-forward
        {true, 7, I, 0, 0, 4},     // CONGES_DISCON: clear-forward at once
        {false, 1, S, 30, A, 31},  // forced release for 30 scans, then answer
        {false, 3, B, 2, I, 2},    // clear-back: the 9 accepted from the second scan
    };
    for (uint16_t n : kVariants)
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(variant_name(n)) + (r.outgoing ? " outgoing " : " incoming ") +
                         std::to_string(r.variety));
            fresh();
            nation_code = n;
            px_variety = r.variety;
            if (r.outgoing)
                outgoing_answered();
            else
                incoming_answered();
            const bool argen_og = r.outgoing && n == kArgen;  // always clear-forward
            const uint8_t first = argen_og ? I : r.first;
            command(C, RELEASE_CMD);
            EXPECT_EQ(tx_abcd[C], first);
            EXPECT_EQ(trk_state[C], TRK_TX_RLS);
            ex(I);
            int changed = 0, ended = 0;
            uint8_t second = 0;
            for (int i = 1; i <= 40 && !ended; ++i) {
                scan();
                if (!changed && tx_abcd[C] != first) changed = i, second = tx_abcd[C];
                if (trk_state[C] == TRK_RLS_CNTL) ended = i;
            }
            EXPECT_EQ(changed, argen_og ? 0 : r.changed);
            EXPECT_EQ(second, argen_og ? 0 : r.second);
            EXPECT_EQ(ended, r.ended);
            EXPECT_EQ(tx_abcd[C], I);
            EXPECT_TRUE(evts().empty());
            scan();
            EXPECT_EQ(evts(), (std::vector<E>{{RELEASE_COMP_EVT, {}}}));
            EXPECT_EQ(trk_state[C], TRK_IDLE);
        }
}

// Brazil's answer with the collect-call option 1: answer, clear-back, answer.
TEST_F(Edges, DoubleAnswerOf50And100Scans) {
    fresh();
    collect_call_opt[C] = 1;
    incoming_ready();
    command(C, ANSWER_CMD);
    EXPECT_EQ(evts(), (std::vector<E>{{CMD_ACK_EVT, {}}}));
    EXPECT_EQ(tx_abcd[C], A);
    EXPECT_EQ(incoming_flag[C], IF_B_ANSWER_1);
    EXPECT_EQ(r2_timer[C], 50u);
    ex(I);  // a clear-forward during the double answer is not looked at
    EXPECT_EQ(scans_until_sent(B, 200), 50);
    EXPECT_EQ(incoming_flag[C], IF_B_ANSWER_2);
    EXPECT_EQ(r2_timer[C], 100u);
    EXPECT_EQ(scans_until_sent(A, 200), 100);
    EXPECT_EQ(incoming_flag[C], IF_B_INCOMING);
    EXPECT_EQ(trk_state[C], TRK_TALK);
    scan();
    EXPECT_EQ(trk_state[C], TRK_RX_BREAK);  // now the 9 counts
    EXPECT_TRUE(evts().empty());
    // The trunk configuration sets both lengths; the other variants answer once.
    for (uint16_t n : kVariants) {
        SCOPED_TRACE(variant_name(n));
        fresh();
        nation_code = n;
        deliver(mp_msg(port_id(C), 0x46, {0x4C, 1, 1, 0x85, 1, 3, 0x86, 1, 2}));
        ASSERT_EQ(answer_time[C], 12u);
        ASSERT_EQ(rx_break_limit[C], 8u);
        incoming_ready();
        command(C, ANSWER_CMD);
        evts();
        std::vector<uint8_t> line;
        for (int i = 0; i < 25; ++i) {
            scan();
            if (line.empty() || line.back() != tx_abcd[C]) line.push_back(tx_abcd[C]);
        }
        EXPECT_EQ(line, (n == kBrazil ? std::vector<uint8_t>{A, B, A} : std::vector<uint8_t>{A}));
        EXPECT_EQ(incoming_flag[C], IF_B_INCOMING);
        if (n == kBrazil) {
            fresh();
            incoming_ready();
            command(C, ANSWER_CMD);
            EXPECT_EQ(scans_until_sent(B, 40), 12);
            EXPECT_EQ(scans_until_sent(A, 40), 8);
        }
    }
}

// The MP's release during either step of the double answer: the double answer
// ends and the call clears as an answered incoming call.
TEST_F(Edges, ReleaseDuringTheDoubleAnswerCompletes) {
    struct Row {
        int scans;  // after the answer
        uint8_t flag;
        uint8_t variety;
        uint8_t code;
    };
    const Row rows[] = {
        {10, IF_B_ANSWER_1, 3, B},
        {10, IF_B_ANSWER_1, 1, S},
        {80, IF_B_ANSWER_2, 3, B},
        {80, IF_B_ANSWER_2, 1, S},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.scans) + " scans, px_variety " + std::to_string(r.variety));
        fresh();
        px_variety = r.variety;
        collect_call_opt[C] = 1;
        incoming_ready();
        command(C, ANSWER_CMD);
        scan(r.scans);
        ASSERT_EQ(incoming_flag[C], r.flag);
        evts();
        command(C, RELEASE_CMD);
        EXPECT_EQ(incoming_flag[C], IF_B_INCOMING);
        EXPECT_EQ(trk_state[C], TRK_TX_RLS);
        EXPECT_EQ(tx_abcd[C], r.code);
        EXPECT_EQ(r2_timer[C], 0u);
        // No answer step comes back; the exchange's idle ends the call.
        scan(40);
        EXPECT_NE(tx_abcd[C], B == r.code ? A : B);
        ex(I);
        EXPECT_NE(scans_until([&] { return trk_state[C] == TRK_IDLE; }, 40), 0);
        EXPECT_EQ(evts(), (std::vector<E>{{RELEASE_COMP_EVT, {}}}));
    }
}

// A Chilean circuit that its outgoing register's congestion put into EOC.
TEST_F(Edges, ChileanReleaseOfACircuitInEoc) {
    nation_code = kChile;
    fresh();
    outgoing_answered();
    {
        std::lock_guard<std::mutex> lock(trunk_lock);
        CAS_tx(C, I);
        trk_state[C] = TRK_EOC;
        incoming_flag[C] = IF_OG_ANSWERED;
        trk_timer[C] = 1800;
    }
    ex(B);
    scan(100);
    EXPECT_EQ(trk_state[C], TRK_EOC);  // no handler: it waits for the MP
    command(C, RELEASE_CMD);
    EXPECT_EQ(tx_abcd[C], I);
    EXPECT_EQ(trk_state[C], TRK_RLS_CNTL);
    EXPECT_EQ(trk_timer[C], 6u);
    scan(10);
    EXPECT_EQ(trk_state[C], TRK_RLS_CNTL);  // until the exchange shows idle
    EXPECT_TRUE(evts().empty());
    ex(I);
    scan();
    EXPECT_EQ(evts(), (std::vector<E>{{RELEASE_COMP_EVT, {}}}));
    EXPECT_EQ(trk_state[C], TRK_IDLE);
    // Brazil and Argentina leave EOC alone (their registers never enter it).
    for (uint16_t n : {kBrazil, kArgen}) {
        nation_code = n;
        trk_state[C] = TRK_EOC;
        command(C, RELEASE_CMD);
        EXPECT_EQ(trk_state[C], TRK_EOC) << variant_name(n);
    }
}

TEST_F(Edges, BlockingOnTheChangeInBrazilOnTheLevelElsewhere) {
    for (uint16_t n : kVariants) {
        SCOPED_TRACE(variant_name(n));
        const bool level = n != kBrazil;
        // The circuit comes back to IDLE while the exchange blocks.
        fresh();
        nation_code = n;
        outgoing_answered();
        ex(B);
        scan(2);
        command(C, MAKE_IDLE_SIG_CMD);
        evts();
        scan();
        EXPECT_EQ(evts(), (level ? std::vector<E>{{PX_BLOCK_EVT, {1}}} : std::vector<E>{}));
        EXPECT_EQ(trk_state[C], level ? uint8_t{TRK_BLOCK_IN} : uint8_t{TRK_IDLE});
        // Blocking that came during a multiframe alarm.
        fresh();
        ma_fault_status = FAULT_COUNTING;
        ex(B);
        scan(5);
        ma_fault_status = FAULT_NONE;
        scan();
        EXPECT_EQ(evts(), (level ? std::vector<E>{{PX_BLOCK_EVT, {1}}} : std::vector<E>{}));
        scan(5);
        EXPECT_EQ(trk_state[C], level ? uint8_t{TRK_BLOCK_IN} : uint8_t{TRK_IDLE});
        // Lifted.
        ex(I);
        scan();
        if (level) {
            EXPECT_EQ(evts(), (std::vector<E>{{PX_BLOCK_EVT, {0}}}));
        }
        EXPECT_EQ(trk_state[C], TRK_IDLE);
        EXPECT_EQ(tx_abcd[C], I);
    }
}

TEST_F(Edges, SeizeHeldOverAMultiframeAlarm) {
    for (uint16_t n : kVariants) {
        SCOPED_TRACE(variant_name(n));
        fresh();
        nation_code = n;
        ma_fault_status = FAULT_COUNTING;
        ex(S);
        scan(10);
        ma_fault_status = FAULT_DECLARED;
        scan(10);
        EXPECT_TRUE(evts().empty());
        ma_fault_status = FAULT_NONE;
        scan();
        EXPECT_EQ(evts(), (std::vector<E>{{INC_SEIZE_EVT, {2}}}));
        EXPECT_EQ(trk_state[C], TRK_RING_ACT);
    }
}

TEST_F(Edges, DualSeizureThenTheIncomingSeizeInTheNextScan) {
    for (uint16_t n : kVariants) {
        SCOPED_TRACE(variant_name(n));
        fresh();
        nation_code = n;
        command(C, SEIZE_CMD);
        scan(5);
        ex(S);
        scan();
        EXPECT_EQ(evts(), (std::vector<E>{{SEIZE_NAK_EVT, {}}}));
        EXPECT_EQ(tx_abcd[C], I);
        EXPECT_EQ(trk_state[C], TRK_IDLE);
        scan();
        EXPECT_EQ(evts(), (std::vector<E>{{INC_SEIZE_EVT, {2}}}));
        EXPECT_EQ(trk_state[C], TRK_RING_ACT);
    }
}

TEST_F(Edges, InitCountsWhateverTheAlarms) {
    for (uint16_t n : kVariants) {
        SCOPED_TRACE(variant_name(n));
        nation_code = n;
        alarm_status = ALM_LOS | ALM_MFA;
        trk_state[C] = TRK_INIT;
        trk_timer[C] = 150;
        tx_abcd[C] = 0;
        scan(149);
        EXPECT_EQ(trk_state[C], TRK_INIT);
        scan();
        EXPECT_EQ(trk_state[C], TRK_IDLE);
        EXPECT_EQ(tx_abcd[C], I);
        alarm_status = 0;
    }
}

// Decadic digits: breaks of 3 scans and makes of 3, the digit after 12 scans
// of make; 10 pulses are the digit 0; a break of 10 scans drops the digit.
TEST_F(Edges, DecadicDigitsWhileDialling) {
    const std::pair<int, std::vector<E>> rows[] = {
        {3, {{DGT_EVT, {3}}}},
        {10, {{DGT_EVT, {10}}}},
        {1, {{DGT_EVT, {1}}}},
    };
    for (uint16_t n : kVariants)
        for (const auto& [pulses, want] : rows) {
            SCOPED_TRACE(std::string(variant_name(n)) + " " + std::to_string(pulses));
            fresh();
            nation_code = n;
            digits_type[C] = 0x01;
            incoming_ready();
            scan(3);
            for (int p = 0; p < pulses; ++p) {
                ex(I);
                scan(3);
                ex(S);
                scan(3);
            }
            EXPECT_TRUE(evts().empty());
            scan(10);  // the digit 12 scans after the scan its last make began in
            EXPECT_EQ(evts(), want);
            EXPECT_EQ(trk_state[C], TRK_READY);
        }
    for (uint16_t n : kVariants) {
        SCOPED_TRACE(variant_name(n));
        fresh();
        nation_code = n;
        incoming_ready();
        ex(I);
        scan(3);
        ex(S);
        scan(3);  // one pulse counted
        ex(I);
        scan(10);
        ex(S);
        scan(20);
        EXPECT_TRUE(evts().empty());
        EXPECT_EQ(trk_state[C], TRK_READY);
        EXPECT_EQ(rx_pulse_dgt[C], 0);
    }
}

TEST_F(Edges, FlashEndsTheRegisterOfAnMfcR2SendingTrunk) {
    for (uint8_t digits : {0x20, 0x02}) {
        fresh();
        digits_type[C] = digits;
        trk_state[C] = TRK_FLASH;
        prv_trk[C] = TRK_TALK;
        incoming_flag[C] = IF_B_OUTGOING;
        ex(A);
        scan();
        // An MFC-R2 sender's register ends: its end reported, its tone stopped.
        EXPECT_EQ(evts(), (digits == 0x20 ? std::vector<E>{{FLASH_EVT, {1}}, {R2_FINISH_EVT, {0, 0}}}
                                          : std::vector<E>{{FLASH_EVT, {1}}}));
        EXPECT_EQ(trk_state[C], TRK_TALK);
        EXPECT_EQ(dsp_commands(), (digits == 0x20 ? std::vector<std::string>{"SVC_R2_TX 7 2 2 0"}
                                                  : std::vector<std::string>{}));
    }
}

// The decadic sending cycle: breaks of 3 scans, makes of 2, then the
// inter-digit pause; the next digit asked for after the last pulse.
TEST_F(Edges, DecadicSendingCycle) {
    for (uint16_t n : kVariants) {
        SCOPED_TRACE(variant_name(n));
        fresh();
        nation_code = n;
        ex(A);
        scan();
        {
            std::lock_guard<std::mutex> lock(trunk_lock);
            CAS_tx(C, I);
        }
        trk_state[C] = TRK_PULSE_BRK;
        prv_trk[C] = TRK_TALK;
        incoming_flag[C] = IF_B_OUTGOING;
        trk_timer[C] = n == kChile ? 4 : 3;
        tx_dgt[C] = 0x53;  // three pulses; a further digit 5 waits in the high nibble
        // The line codes in runs; the last make runs into the pause.
        std::vector<std::pair<uint8_t, int>> runs = {{I, 1}};
        for (int i = 0; i < 80 && trk_state[C] != TRK_TALK; ++i) {
            scan();
            if (runs.back().first == tx_abcd[C])
                ++runs.back().second;
            else
                runs.push_back({tx_abcd[C], 1});
        }
        const int brk = n == kChile ? 4 : 3, pause = n == kChile ? 60 : 50;
        EXPECT_EQ(runs, (std::vector<std::pair<uint8_t, int>>{
                            {I, brk}, {S, 2}, {I, brk}, {S, 2}, {I, brk}, {S, 3 + pause}}));
        // The next digit asked for once, the further digit moved down for it.
        std::vector<E> reqs;
        for (const E& e : evts())
            if (e.code == DGT_REQ_EVT) reqs.push_back(e);
        EXPECT_EQ(reqs, (std::vector<E>{{DGT_REQ_EVT, {5, 0}}}));
        EXPECT_EQ(tx_dgt[C], 0x05);
        EXPECT_EQ(trk_state[C], TRK_TALK);
    }
}

}  // namespace
}  // namespace r2test::fb
