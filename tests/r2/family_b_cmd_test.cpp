// The second family's seize, answer, release and ready-signal processes as
// tables over variant, host and state; their traces; two whole calls.
#include "tests/r2/family_b_fixture.h"

namespace r2test::fb {
namespace {

// The same four codes stand for both sides in these tests: what the board is expected to send and
// what the exchange puts on the line.
constexpr uint8_t S = ABCD_SEIZE, A = ABCD_ANSWER, I = ABCD_IDLE, B = ABCD_BLOCK;

class Commands : public FamilyB {
protected:
    // Turns a nation code into the form country_procs() takes. The ready-signal table needs it
    // because it calls the process itself instead of going through command().
    R2Variant variant(uint16_t n) { return r2_variant(n); }
    // A country process called as the processors call it, on either host.
    template <typename Fn>
    void under_lock(Fn&& fn) {
        // A direct call bypasses command(), so the lock is taken here. The mutex is not recursive:
        // fn must not call anything that takes trunk_lock itself, or the test hangs or worse.
        std::lock_guard<std::mutex> lock(trunk_lock);
        fn();
    }
};

TEST_F(Commands, SeizeOnEitherHost) {
    // The variant makes no difference to a seize from idle: code, state, flag and timer are
    // expected alike throughout, and the host alone decides whether a tone command goes to the
    // DSP.
    for (uint16_t n : kVariants)
        for (uint8_t host : {1, 0}) {
            SCOPED_TRACE(std::string(variant_name(n)) + " host " + std::to_string(host));
            fresh();
            nation_code = n;
            target_system = host;
            // A leftover count, so that the 70 expected below proves the seize loads its own wait
            // rather than finding it there.
            trk_timer[C] = 5;
            command(C, SEIZE_CMD);
            EXPECT_EQ(tx_abcd[C], S);
            EXPECT_EQ(trk_state[C], TRK_WAIT_RDY);
            EXPECT_EQ(incoming_flag[C], IF_B_OUTGOING);
            EXPECT_EQ(trk_timer[C], 70u);
            EXPECT_EQ(dsp_commands(),
                      (host ? std::vector<std::string>{} : std::vector<std::string>{"SVC_R2_TX 7 1 0 0"}));
            EXPECT_TRUE(evts().empty());
        }
    // The larger host seizes a busy circuit after clearing it.
    fresh();
    target_system = 1;
    trk_state[C] = TRK_TALK;
    incoming_flag[C] = IF_B_INCOMING;
    // Set beforehand so that the zero expected afterwards shows the seize itself clears the mark.
    // The state and flag above it are those of an incoming call in conversation, which this host
    // overrides.
    seize_fail_mark[C] = 1;
    command(C, SEIZE_CMD);
    EXPECT_EQ(trk_state[C], TRK_WAIT_RDY);
    EXPECT_EQ(seize_fail_mark[C], 0);
}

TEST_F(Commands, AnswerByVariantAndState) {
    // One starting situation and its outcome. The state alone decides whether the answer is
    // accepted; the collect option and the flag only change what the flag becomes, and differently
    // in each country.
    struct Row {
        uint8_t state, flag, collect;
        bool answers;
        uint8_t flag_b, flag_c, flag_a;  // flag afterwards in Brazil, Chile, Argentina
    };
    // For example, RX_BREAK with collect 1 becomes IF_B_ANSWER_1 in Brazil, the first step of the
    // double answer, and stays incoming elsewhere. With an outgoing flag the same state is
    // answered too, but only Chile rewrites the flag to incoming. The last three rows must leave
    // the circuit alone.
    const Row rows[] = {
        {TRK_READY, IF_B_INCOMING, 0, true, IF_B_INCOMING, IF_B_INCOMING, IF_B_INCOMING},
        {TRK_READY, IF_B_INCOMING, 1, true, IF_B_ANSWER_1, IF_B_INCOMING, IF_B_INCOMING},
        {TRK_RX_BREAK, IF_B_INCOMING, 1, true, IF_B_ANSWER_1, IF_B_INCOMING, IF_B_INCOMING},
        {TRK_RX_MAKE, IF_B_INCOMING, 0, true, IF_B_INCOMING, IF_B_INCOMING, IF_B_INCOMING},
        {TRK_RX_BREAK, IF_B_OUTGOING, 0, true, IF_B_OUTGOING, IF_B_INCOMING, IF_B_OUTGOING},
        {TRK_RING_ACT, IF_B_INCOMING, 1, false, IF_B_INCOMING, IF_B_INCOMING, IF_B_INCOMING},
        {TRK_TALK, IF_B_INCOMING, 1, false, IF_B_INCOMING, IF_B_INCOMING, IF_B_INCOMING},
        {TRK_IDLE, IF_NONE, 0, false, IF_NONE, IF_NONE, IF_NONE},
    };
    // Read once before the loops, so the path checks hold only as long as fresh() leaves this
    // circuit in the same MP slot.
    const uint16_t line = TDM_LineCh(C), mp = TDM_MpCh(mp_slot[C].load());
    for (uint16_t n : kVariants)
        for (uint8_t host : {1, 0})
            for (const Row& r : rows) {
                SCOPED_TRACE(std::string(variant_name(n)) + " host " + std::to_string(host) + " " +
                             trk_name(r.state) + " flag " + std::to_string(r.flag) + " collect " +
                             std::to_string(r.collect));
                fresh();
                nation_code = n;
                target_system = host;
                trk_state[C] = r.state;
                incoming_flag[C] = r.flag;
                collect_call_opt[C] = r.collect;
                px_sig_pending[C] = 1;  // the family answers at once all the same
                // The 9, the 4 and the zero code below are markers: a refused answer must leave
                // all three as they are, and an accepted one changes only those its variant is
                // meant to change.
                trk_timer[C] = 9;
                tx_dgt[C] = 4;
                tx_abcd[C] = 0;
                command(C, ANSWER_CMD);
                EXPECT_EQ(evts(), (r.answers ? std::vector<E>{{CMD_ACK_EVT, {}}} : std::vector<E>{}));
                EXPECT_EQ(tx_abcd[C], r.answers ? A : 0);
                EXPECT_EQ(trk_state[C], r.answers ? uint8_t{TRK_TALK} : r.state);
                EXPECT_EQ(incoming_flag[C], n == kBrazil ? r.flag_b : n == kChile ? r.flag_c : r.flag_a);
                EXPECT_EQ(trk_timer[C], r.answers && n == kChile ? 0u : 9u);
                // Brazil alone answers twice. With collect 1 in READY the timer is loaded with 50
                // scans for the first answer and the waiting digit is dropped; with collect 0, or
                // in Chile and Argentina, r2_timer stays 0 and the digit stays 4.
                const bool double_answer = r.answers && n == kBrazil && r.collect == 1;
                EXPECT_EQ(r2_timer[C], double_answer ? 50u : 0u);
                EXPECT_EQ(tx_dgt[C], double_answer ? 0 : 4);
                // The first argument listens to the second, so the two checks cover both
                // directions of the voice path. A refused answer must connect neither.
                EXPECT_EQ(sim::tdm_hears_from(mp, line), r.answers);
                EXPECT_EQ(sim::tdm_hears_from(line, mp), r.answers);
                EXPECT_EQ(answer_pending[C], 0);
                EXPECT_EQ(dtmf_detector[C].on.load(), 1);  // the processors start it in any case
            }
}

TEST_F(Commands, ReleaseByVariantStateAndContext) {
    struct Row {
        uint8_t variants;
        uint8_t state, flag, variety;
        uint8_t tx;  // 0: nothing sent
        uint8_t next, flag_after;
        // A 9 means the release left the count alone, 0 that it restarted it for TX_RLS, and 6
        // that it loaded the wait of RLS_CNTL. A release can change state and still keep the 9, as
        // from WAIT_RDY.
        int64_t timer;  // afterwards (the circuit starts with 9)
        std::vector<E> evts;
        const char* trace;  // Brazil's own, or nullptr
    };
    // clang-format off
    const Row rows[] = {
        {VALL, TRK_IDLE, IF_NONE, 3, 0, TRK_IDLE, IF_NONE, 9, {{RELEASE_COMP_EVT, {}}}, nullptr},
        {VB | VC, TRK_TALK, IF_B_OUTGOING, 3, B, TRK_TX_RLS, IF_B_OUTGOING, 0, {}, nullptr},
        {VALL, TRK_TALK, IF_B_OUTGOING, 7, I, TRK_TX_RLS, IF_B_OUTGOING, 0, {}, nullptr},
        {VA, TRK_TALK, IF_B_OUTGOING, 3, I, TRK_TX_RLS, IF_B_OUTGOING, 0, {}, nullptr},
        {VB | VC, TRK_TALK, IF_OG_SEIZED, 3, B, TRK_TX_RLS, IF_OG_SEIZED, 0, {}, nullptr},
        {VALL, TRK_TALK, IF_B_INCOMING, 3, B, TRK_TX_RLS, IF_B_INCOMING, 0, {}, "CLEAR BACK\r\n"},
        {VALL, TRK_TALK, IF_B_INCOMING, 5, S, TRK_TX_RLS, IF_B_INCOMING, 0, {}, "FCED RLS\r\n"},
        {VALL, TRK_TALK, IF_B_ANSWER_1, 3, B, TRK_TX_RLS, IF_B_INCOMING, 0, {}, "CLEAR BACK\r\n"},
        {VALL, TRK_TALK, IF_B_ANSWER_2, 1, S, TRK_TX_RLS, IF_B_INCOMING, 0, {}, "FCED RLS\r\n"},
        {VALL, TRK_TALK, IF_NONE, 3, 0, TRK_TALK, IF_NONE, 0, {}, nullptr},
        {VB | VC, TRK_METER, IF_B_OUTGOING, 3, B, TRK_TX_RLS, IF_B_OUTGOING, 0, {}, nullptr},
        {VALL, TRK_RX_BREAK, IF_B_INCOMING, 2, B, TRK_TX_RLS, IF_B_INCOMING, 0, {}, "CLEAR BACK\r\n"},
        {VALL, TRK_RX_MAKE, IF_B_INCOMING, 1, S, TRK_TX_RLS, IF_B_INCOMING, 0, {}, "FCED RLS\r\n"},
        {VB | VC, TRK_PAUSE, IF_B_OUTGOING, 3, B, TRK_TX_RLS, IF_B_OUTGOING, 0, {}, nullptr},
        {VALL, TRK_FLASH, IF_B_INCOMING, 3, B, TRK_TX_RLS, IF_B_INCOMING, 0, {}, "CLEAR BACK\r\n"},
        {VALL, TRK_RX_PAUSE, IF_B_OUTGOING, 7, I, TRK_TX_RLS, IF_B_OUTGOING, 0, {}, nullptr},
        {VALL, TRK_WAIT_RDY, IF_B_OUTGOING, 3, I, TRK_TX_RLS, IF_B_OUTGOING, 9, {}, nullptr},
        {VALL, TRK_RINGING, IF_B_OUTGOING, 3, I, TRK_TX_RLS, IF_B_OUTGOING, 9, {}, nullptr},
        {VALL, TRK_PULSE_BRK, IF_B_OUTGOING, 3, I, TRK_TX_RLS, IF_B_OUTGOING, 9, {}, nullptr},
        {VALL, TRK_PULSE_MKE, IF_B_INCOMING, 3, I, TRK_TX_RLS, IF_B_INCOMING, 9, {}, nullptr},
        {VALL, TRK_PULSE_IDP, IF_B_OUTGOING, 3, I, TRK_TX_RLS, IF_B_OUTGOING, 9, {}, nullptr},
        {VALL, TRK_RLS_CNTL, IF_B_OUTGOING, 3, I, TRK_RLS_CNTL, IF_B_OUTGOING, 9, {}, nullptr},
        {VB | VC, TRK_TX_RLS, IF_B_OUTGOING, 3, I, TRK_RLS_CNTL, IF_B_OUTGOING, 6, {}, nullptr},
        {VB | VC, TRK_RX_RLS, IF_B_INCOMING, 3, I, TRK_RLS_CNTL, IF_B_INCOMING, 6, {}, nullptr},
        {VB | VC, TRK_BLOCK_OUT, IF_B_OUTGOING, 3, I, TRK_RLS_CNTL, IF_B_OUTGOING, 6, {}, nullptr},
        {VA, TRK_TX_RLS, IF_B_OUTGOING, 3, 0, TRK_TX_RLS, IF_B_OUTGOING, 9, {}, nullptr},
        {VA, TRK_RX_RLS, IF_B_INCOMING, 3, I, TRK_TX_RLS, IF_B_INCOMING, 9, {}, nullptr},
        {VA, TRK_BLOCK_OUT, IF_B_OUTGOING, 3, I, TRK_TX_RLS, IF_B_OUTGOING, 9, {}, nullptr},
        {VC, TRK_EOC, IF_OG_ANSWERED, 3, I, TRK_RLS_CNTL, IF_OG_ANSWERED, 6, {}, nullptr},
        {VB | VA, TRK_EOC, IF_OG_ANSWERED, 3, 0, TRK_EOC, IF_OG_ANSWERED, 9, {}, nullptr},
        {VALL, TRK_READY, IF_B_INCOMING, 3, 0, TRK_READY, IF_B_INCOMING, 9, {}, nullptr},
        {VALL, TRK_RING_ACT, IF_B_INCOMING, 3, 0, TRK_RING_ACT, IF_B_INCOMING, 9, {}, nullptr},
        {VALL, TRK_BLOCK_IN, IF_NONE, 3, 0, TRK_BLOCK_IN, IF_NONE, 9, {}, nullptr},
        {VALL, TRK_TX_METER, IF_B_INCOMING, 3, 0, TRK_TX_METER, IF_B_INCOMING, 9, {}, nullptr},
        {VALL, TRK_INIT, IF_NONE, 3, 0, TRK_INIT, IF_NONE, 9, {}, nullptr},
    };
    // clang-format on
    trace_mask.cmd_evt = 1;
    for (uint16_t n : kVariants)
        for (uint8_t host : {1, 0})
            for (const Row& r : rows) {
                // Without this skip a row would be checked against a country it does not describe,
                // such as Argentina in TX_RLS, where a second release sends nothing.
                if (!(r.variants & variant_bit(n))) continue;
                SCOPED_TRACE(std::string(variant_name(n)) + " host " + std::to_string(host) + " " +
                             trk_name(r.state) + " flag " + std::to_string(r.flag) + " px_variety " +
                             std::to_string(r.variety));
                fresh();
                nation_code = n;
                target_system = host;
                px_variety = r.variety;
                trk_state[C] = r.state;
                incoming_flag[C] = r.flag;
                trk_timer[C] = 9;
                tx_dgt[C] = 3;
                tx_abcd[C] = 0;
                // The result is thrown away: this empties the trace so that the text read after
                // the command holds the release's lines alone.
                traces();
                command(C, RELEASE_CMD);
                EXPECT_EQ(tx_abcd[C], r.tx);
                // Compared by name so that a failure prints readable states. The std::string on
                // one side makes the comparison go by content, not by pointer.
                EXPECT_EQ(trk_name(trk_state[C]), std::string(trk_name(r.next)));
                EXPECT_EQ(incoming_flag[C], r.flag_after);
                EXPECT_EQ(trk_timer[C], static_cast<uint32_t>(r.timer));
                EXPECT_EQ(evts(), r.evts);
                // Taken once and kept, because reading the trace also empties it and two searches
                // may follow.
                const std::string t = traces();
                // A row shared by all variants carries Brazil's text only. Chile and Argentina run
                // the same row through the other branch, which demands that neither phrase
                // appears, as it does for Brazilian rows without a text.
                if (r.trace && n == kBrazil) {
                    EXPECT_NE(t.find(r.trace), std::string::npos) << t;
                } else {
                    EXPECT_EQ(t.find("CLEAR BACK"), std::string::npos) << t;
                    EXPECT_EQ(t.find("FCED RLS"), std::string::npos) << t;
                }
            }
}

TEST_F(Commands, ReadySignalByVariantHostStateAndDigits) {
    struct Row {
        uint8_t state;
        uint32_t ready;
        uint8_t digits;
    };
    const uint16_t line = TDM_LineCh(C), mp = TDM_MpCh(mp_slot[C].load());
    std::vector<Row> rows;
    // Three states, two timers and four digit types give 24 rows; with two hosts and two trunk
    // types that makes 96 cases for each variant. No expectation below depends on the trunk type,
    // so both types must behave alike.
    for (uint8_t state : {TRK_RING_ACT, TRK_RX_MAKE, TRK_READY})
        for (uint32_t ready : {255u, 0u})
            for (uint8_t digits : {0x22, 0x02, 0x01, 0x00}) rows.push_back({state, ready, digits});
    for (uint16_t n : kVariants)
        for (uint8_t host : {1, 0})
            for (const Row& r : rows)
                for (uint8_t trunk : {TRUNK_TYPE_R2, TRUNK_TYPE_OTHER}) {
                    SCOPED_TRACE(std::string(variant_name(n)) + " host " + std::to_string(host) + " " +
                                 trk_name(r.state) + " ready_sig_timer " + std::to_string(r.ready) +
                                 " digits " + std::to_string(r.digits) + " trunk " + std::to_string(trunk));
                    fresh();
                    nation_code = n;
                    target_system = host;
                    ready_sig_timer = r.ready;
                    digits_type[C] = r.digits;
                    trunk_type[C] = trunk;
                    trk_state[C] = r.state;
                    incoming_flag[C] = IF_B_INCOMING;
                    trk_timer[C] = 9;
                    prv_trk[C] = TRK_IDLE;
                    tx_abcd[C] = 0;
                    did_dgt_remain[C] = 0;
                    // Called directly with the state as an argument, so the process is tested on
                    // its own, in states where the signal has nothing to acknowledge as well.
                    under_lock([&] { country_procs(variant(n), host == 1).ready(C, r.state); });
                    // Only RING_ACT with a timer of 255 leaves the acknowledge to the MP. With
                    // other timers the scans send it themselves, so the command must not send it
                    // again; the paths and detectors below are set up regardless.
                    const bool acks = r.state == TRK_RING_ACT && r.ready == 255;
                    EXPECT_EQ(tx_abcd[C], acks ? B : 0);
                    EXPECT_EQ(trk_state[C], acks ? uint8_t{TRK_READY} : r.state);
                    EXPECT_EQ(trk_timer[C], 9u);
                    EXPECT_EQ(prv_trk[C], TRK_IDLE);
                    EXPECT_EQ(incoming_flag[C], IF_B_INCOMING);
                    // The low half of digits_type chooses the receiver: 0x22 and 0x02 both give 2
                    // for R2, 0x00 gives 0 for DTMF, and 0x01 gives 1, which starts neither.
                    const uint8_t rxn = r.digits & 0x0F;
                    EXPECT_EQ(dsp_commands(), (rxn == 2 ? std::vector<std::string>{"SVC_R2_TX 7 1 0 0"}
                                                        : std::vector<std::string>{}));
                    // With R2 the line is connected to the receiver and the tone sender, and the
                    // MP's channel must hear nothing, so the voice path is cut while the register
                    // works.
                    EXPECT_EQ(sim::tdm_hears_from(TDM_R2RxCh(C), line), rxn == 2);
                    EXPECT_EQ(sim::tdm_hears_from(line, TDM_R2TxCh(C)), rxn == 2);
                    if (rxn == 2) {
                        EXPECT_TRUE(sim::tdm_hears(mp).empty());
                    }
                    EXPECT_EQ(dtmf_detector[C].on.load(), rxn == 0 ? 1 : 0);
                    EXPECT_EQ(sim::tdm_hears_from(TDM_DtmfCh(C), line), rxn == 0);
                    // The count of remaining digits is set to 3 for R2 reception everywhere, but
                    // for DTMF only outside Argentina, and 0x01 leaves it at 0.
                    const bool did = rxn == 2 || (rxn == 0 && n != kArgen);
                    EXPECT_EQ(did_dgt_remain[C], did ? 3 : 0);
                    // Only host 1 starts the R2 register here, with state 1, group 1 and a wait of
                    // 840. On host 0 the paths and the tone command are the same but these three
                    // stay 0.
                    const bool reg = rxn == 2 && host == 1;
                    EXPECT_EQ(r2_state[C], reg ? 1 : 0);
                    EXPECT_EQ(r2rx_group[C], reg ? 1 : 0);
                    EXPECT_EQ(r2_timer[C], reg ? 840u : 0u);
                    EXPECT_TRUE(evts().empty());
                }
}

TEST_F(Commands, ReadySignalTraces) {
    trace_mask.cmd_evt = 1;
    trace_mask.r2 = 1;
    struct Row {
        uint16_t nation;
        uint8_t digits;
        std::string want;
    };
    // The whole text is compared, line ends included. Brazil's r2rxStart line carries a time stamp
    // that the others lack, and the 0x01 rows end with the digits_type line because no tone
    // command follows.
    const Row rows[] = {
        {kBrazil, 0x22,
         "(E1) brazil_ready_sig_cmd_process : trk_state[7] = 1, trunk_type[7]=6\r\n"
         "[00001234]<r2rxStart:txStill\r\n ~ckt= 7,dsp= 7,r2_s= 0\r\n"
         "[00001234] [E1R2]#07 SVC_R2_TX, r2_state=0 (81, 00) dgt=0\r\n"},
        {kChile, 0x22,
         "(E1) chile_ready_sig_cmd_process : trk_state[7] = 1, trunk_type[7]=6\r\n"
         "<r2rxStart:txStill\r\n ~ckt= 7,dsp= 7,r2_s= 0\r\n"
         "[00001234] [E1R2]#07 SVC_R2_TX, r2_state=0 (81, 00) dgt=0\r\n"},
        {kArgen, 0x22,
         "(E1) argen_ready_sig_cmd_process : trk_state[7] = 1, trunk_type[7]=6\r\n"
         "<r2rxStart:txStill\r\n ~ckt= 7,dsp= 7,r2_s= 0\r\n"
         "[00001234] [E1R2]#07 SVC_R2_TX, r2_state=0 (81, 00) dgt=0\r\n"},
        {kBrazil, 0x01,
         "(E1) brazil_ready_sig_cmd_process : trk_state[7] = 1, trunk_type[7]=6\r\ndigits_type[ 7]= 1\r\n"},
        {kArgen, 0x01,
         "(E1) argen_ready_sig_cmd_process : trk_state[7] = 1, trunk_type[7]=6\r\ndigits_type[ 7]= 1\r\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(variant_name(r.nation)) + " " + std::to_string(r.digits));
        fresh();
        nation_code = r.nation;
        digits_type[C] = r.digits;
        trk_state[C] = TRK_RING_ACT;
        ready_sig_timer = 0;  // no acknowledge: no CAS_tx line
        traces();
        command(C, READY_SIG_CMD);
        // The process's lines, then the tone command's own.
        EXPECT_EQ(traces(), r.want);
    }
}

TEST_F(Commands, BrazilianSeizureTraceAndTheR2Marks) {
    trace_mask.cmd_evt = 1;
    struct Row {
        uint16_t nation;
        uint8_t host, digits;
        // False means the seize code was already taken as processed, so the scan meets it as a
        // standing level rather than a change.
        bool change;
        const char* trace;  // nullptr: none
        uint8_t r2_sig, direction;
    };
    // In these rows r2_sig follows the high half of digits_type: 0x22 sets it, 0x02 does not. The
    // direction becomes 2 only with that mark on host 0. The trace needs Brazil, the mark and a
    // change; the level row still sets the mark but prints nothing.
    const Row rows[] = {
        {kBrazil, 1, 0x22, true, "(E1)-1 pcs_at_idle : trk_state[7] = 0, r2_direction_type[ckt]=0x0  \n", 1,
         0},
        {kBrazil, 0, 0x22, true, "(E1)-1 pcs_at_idle : trk_state[7] = 0, r2_direction_type[ckt]=0x2  \n", 1,
         2},
        {kBrazil, 1, 0x22, false, nullptr, 1, 0},
        {kBrazil, 0, 0x02, true, nullptr, 0, 0},
        {kChile, 0, 0x22, true, nullptr, 1, 2},
        {kArgen, 1, 0x22, true, nullptr, 1, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(variant_name(r.nation)) + " host " + std::to_string(r.host) + " digits " +
                     std::to_string(r.digits) + (r.change ? " change" : " level"));
        fresh();
        nation_code = r.nation;
        target_system = r.host;
        digits_type[C] = r.digits;
        if (!r.change) processed_px_cas[C] = S;  // the seize already seen
        ex(S);
        traces();
        scan();
        // Expected in every row, the level one included: a seize is reported even when the scan
        // sees no change of code.
        EXPECT_EQ(evts(), (std::vector<E>{{INC_SEIZE_EVT, {2}}}));
        // The dispatcher's two CAS_rx lines of the change come first.
        std::string t = traces();
        if (r.change) {
            // The marker ends the dispatcher's lines and is 13 characters long with its line end.
            // The assertion has to stop the test first: with npos the sum would wrap to 12 and cut
            // an arbitrary piece from the text.
            const size_t end = t.find("trk timer:0\r\n");
            ASSERT_NE(end, std::string::npos) << t;
            t.erase(0, end + 13);
        }
        EXPECT_EQ(t, r.trace ? r.trace : "");
        EXPECT_EQ(r2_sig[C], r.r2_sig);
        EXPECT_EQ(r2_direction_type[C], r.direction);
    }
}

// Whole calls on one circuit, the MP's commands between scans.
TEST_F(Commands, IncomingDtmfCallAnsweredAndReleasedByTheMp) {
    for (uint16_t n : kVariants) {
        SCOPED_TRACE(variant_name(n));
        fresh();
        nation_code = n;
        ex(S);
        scan();
        EXPECT_EQ(evts(), (std::vector<E>{{INC_SEIZE_EVT, {2}}}));
        command(C, READY_SIG_CMD);
        scan(5);
        EXPECT_EQ(tx_line(C), B);
        EXPECT_EQ(dtmf_detector[C].on.load(), 1);
        command(C, ANSWER_CMD);
        EXPECT_EQ(evts(), (std::vector<E>{{CMD_ACK_EVT, {}}}));
        scan(5);
        EXPECT_EQ(tx_line(C), A);
        px_variety = 3;
        command(C, RELEASE_CMD);
        // Exactly one scan: an incoming clear-back gives way to idle in the second TX_RLS scan, so
        // a longer wait would miss the B checked next.
        scan();
        EXPECT_EQ(tx_line(C), B);  // clear-back
        ex(I);
        // Enough for TX_RLS to accept the exchange's idle, for RLS_CNTL to report the end, and one
        // scan to spare.
        scan(3);
        EXPECT_EQ(evts(), (std::vector<E>{{RELEASE_COMP_EVT, {}}}));
        EXPECT_EQ(trk_state[C], TRK_IDLE);
        EXPECT_EQ(tx_line(C), I);
    }
}

TEST_F(Commands, OutgoingCallMeteredAndClearedByTheExchange) {
    for (uint16_t n : kVariants) {
        SCOPED_TRACE(variant_name(n));
        fresh();
        nation_code = n;
        command(C, SEIZE_CMD);
        scan();
        EXPECT_EQ(tx_line(C), S);
        ex(B);
        scan(2);
        ex(A);
        scan(2);
        // Both events are read together, so their order is checked too: the exchange's acknowledge
        // of the seize, then its answer.
        EXPECT_EQ(evts(), (std::vector<E>{{CMD_ACK_EVT, {}}, {PX_ANSWER_EVT, {}}}));
        for (int pulse = 0; pulse < 3; ++pulse) {
            ex(B);
            // Seven scans lie inside both metering windows, 6 to 9 in Brazil and 3 to 16
            // elsewhere, so one pulse length serves all variants. The 20 scans of answer code then
            // separate the pulses.
            scan(7);
            ex(A);
            scan(20);
        }
        EXPECT_EQ(evts(), (std::vector<E>(3, E{METER_EVT, {}})));
        // The exchange clears: a long 9.
        ex(I);
        // The break limit in scans. One more is needed because TALK uses the first scan to notice
        // the idle: 111 scans in Brazil, 18 in Chile and Argentina.
        const int limit = n == kBrazil ? 110 : 17;
        scan(limit + 1);
        EXPECT_EQ(evts(),
                  (n == kBrazil ? std::vector<E>{{PX_DISC_EVT, {4}}} : std::vector<E>{{PX_DISC_EVT, {}}}));
        if (n == kArgen) command(C, RELEASE_CMD);  // Argentina waits for the MP
        // Brazil and Chile clear by themselves after their release guard, so these scans must
        // cover the guard and the closing step; in Argentina they only finish the release just
        // commanded.
        scan(10);
        EXPECT_EQ(evts(), (std::vector<E>{{RELEASE_COMP_EVT, {}}}));
        EXPECT_EQ(trk_state[C], TRK_IDLE);
        EXPECT_EQ(tx_line(C), I);
    }
}

}  // namespace
}  // namespace r2test::fb
