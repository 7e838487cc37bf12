// CAS transmit and receive, the poll thread's pass order and the dispatch.
#include "tests/r2/r2_fixture.h"

namespace r2test {
namespace {

// Follows the ABCD codes between the per-circuit globals and the framer registers, and from a
// received change to the state handler. CAS_tx only stores a code; the second of the four passes
// writes all codes out, and the fourth reads the line. Tests of packing and receiving call the CAS
// functions directly, while the others run scans, because the order of the passes decides what
// reaches the line and what is seen as a change.
class Cas : public R2 {};

// Each of the 15 registers carries two circuits: c = 0 to 14 in the high nibble of 0x71 + c, c =
// 15 to 29 in the low nibble of 0x71 + c - 15. Circuit 16 is thus the low half of 0x72. With block
// 0xD and idle 0x9 the register reads 0xD9 or 0x9D.
TEST_F(Cas, TransmitPackingTable) {
    struct Row {
        uint8_t c;
        uint8_t reg;
        bool high;
    };
    const Row rows[] = {{0, 0x71, true},   {14, 0x7F, true},  {15, 0x71, false},
                        {16, 0x72, false}, {29, 0x7F, false}, {7, 0x78, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.c);
        for (uint8_t c = 0; c < N_CKT; ++c) tx_abcd[c] = ABCD_IDLE;
        CAS_tx(r.c, ABCD_BLOCK);
        CAS_tx_update();
        EXPECT_EQ(sim::framer().written_reg(r.reg), r.high ? 0xD9 : 0x9D);
        for (uint8_t reg = 0x71; reg <= 0x7F; ++reg) {
            if (reg != r.reg) {
                EXPECT_EQ(sim::framer().written_reg(reg), 0x99) << int(reg);
            }
        }
    }
}

// Register 0x71 belongs to circuit 0, so the odd addresses, written first, are circuits 0, 2 to 14
// with their low-nibble partners; the seven even addresses follow.
TEST_F(Cas, TransmitPassWritesAllFifteenEvenSlotsFirst) {
    CAS_tx(0, ABCD_BLOCK);
    CAS_tx(15, ABCD_IDLE);
    sim::framer().clear_write_log();
    scan();
    std::vector<uint8_t> regs;
    for (const auto& w : sim::framer().write_log())
        if (w.reg >= 0x71 && w.reg <= 0x7F) regs.push_back(w.reg);
    EXPECT_EQ(regs, (std::vector<uint8_t>{0x71, 0x73, 0x75, 0x77, 0x79, 0x7B, 0x7D, 0x7F, 0x72, 0x74, 0x76,
                                          0x78, 0x7A, 0x7C, 0x7E}));
    EXPECT_EQ(sim::framer().written_reg(0x71), 0xD9);
}

// The transmit pass sends the stored code as it stands at that moment, so the later CAS_tx wins.
// Register 0x74 carries circuit 3 in its high nibble.
TEST_F(Cas, ACodeSetAndUndoneWithinACycleNeverReachesTheLine) {
    scan();
    sim::framer().clear_write_log();
    CAS_tx(3, ABCD_BLOCK);
    CAS_tx(3, ABCD_IDLE);
    scan();
    for (const auto& w : sim::framer().write_log()) {
        if (w.reg == 0x74) {
            EXPECT_EQ(w.value, 0x99);
        }
    }
}

TEST_F(Cas, PassOrderOfTheFourPasses) {
    // Pass 2 writes the codes; pass 4 reads the line (RS, then ISR0) after
    // the alarm poll, and refreshes the indicators.
    alarm_sup_on = 1;
    sim::framer().clear_write_log();
    // Empties the log after reading it, so each check below covers just the pass before it.
    auto regs_written = [] {
        std::vector<uint8_t> r;
        for (const auto& w : sim::framer().write_log()) r.push_back(w.reg);
        sim::framer().clear_write_log();
        return r;
    };
    actpoll_pass();
    EXPECT_TRUE(regs_written().empty());
    actpoll_pass();
    EXPECT_EQ(regs_written().size(), 15u);
    actpoll_pass();
    EXPECT_TRUE(regs_written().empty());
    const auto polls = sim::c5402().event_polls();
    led1_status = 0x05;
    actpoll_pass();
    EXPECT_EQ(sim::c5402().event_polls(), polls + 1);
    EXPECT_TRUE(regs_written().empty());
    EXPECT_EQ(sim::framer().leds()[0], static_cast<uint8_t>(~0x05u));
    EXPECT_EQ(poll_phase, 0);
}

// The code is (nibble & 0xC) | 1: 0x6 gives 0x4 | 1 = 5, and 0xA gives 0x8 | 1 = 9. Register 0x72
// holds the same nibble twice and so feeds circuits 1 and 16.
TEST_F(Cas, ReceiveTakesAAndBAndForcesCD) {
    struct Row {
        uint8_t nibble;
        uint8_t code;
    };
    const Row rows[] = {{0x0, 1}, {0x3, 1}, {0x5, 5}, {0x6, 5}, {0x9, 9}, {0xA, 9}, {0xD, 13}, {0xF, 13}};
    for (const Row& r : rows) {
        SCOPED_TRACE(int(r.nibble));
        sim::framer().set_read_reg(0x72, static_cast<uint8_t>(r.nibble << 4 | r.nibble));
        CAS_rx_scan();
        EXPECT_EQ(prev_recognized_px_cas[1], r.code);
        EXPECT_EQ(prev_recognized_px_cas[16], r.code);
    }
}

TEST_F(Cas, Isr0Bit04LightsLed2Bit02ForOneScan) {
    sim::framer().raise_bits(PEB_ISR0, 0x04);
    scan();
    EXPECT_EQ(led2_status & 0x02, 0x02u);
    scan();  // the latch was cleared by its read
    EXPECT_EQ(led2_status & 0x02, 0u);
}

TEST_F(Cas, ChangeIsAnEventForOneScanAndTracedOldToNew) {
    trunk_type[4] = TRUNK_TYPE_R2;
    digits_type[4] = 0x22;
    trk_timer[4] = 7;
    scan();  // the first scan takes the idle line as a change from 0
    trace_mask.cmd_evt = 1;
    traces();
    rx(4, ABCD_SEIZE);
    scan();
    EXPECT_EQ(px_cas_event[4], ABCD_SEIZE);
    EXPECT_EQ(processed_px_cas[4], ABCD_SEIZE);
    EXPECT_EQ(trace_lines(),
              (std::vector<std::string>{
                  "[00001234] CAS_rx(#04) ABCD:9=>1, trunk_type:6, digit_type:22(ALL R2) \r\n",
                  "           r2_sig:0, px_variety:3, trk state:13, prv_trk:0, trk timer:7\r\n"}));
    // With no new change the event is back to 0, so a handler gets one scan to act on it;
    // processed_px_cas is where the code remains.
    scan();
    EXPECT_EQ(px_cas_event[4], 0);
    EXPECT_TRUE(traces().empty());
    // Changed and changed back between two scans: never seen.
    rx(4, ABCD_IDLE);
    rx(4, ABCD_SEIZE);
    scan();
    EXPECT_EQ(px_cas_event[4], 0);
    EXPECT_TRUE(traces().empty());
}

TEST_F(Cas, DigitLabelsOfTheReceiveTrace) {
    const std::pair<uint8_t, const char*> rows[] = {
        {0x00, "All DMTF"}, {0x22, "ALL R2"}, {0x02, "RX R2"}, {0x20, "TX R2"}, {0x01, "TX R2"}};
    scan();
    trace_mask.cmd_evt = 1;
    uint8_t code = ABCD_SEIZE;
    for (const auto& [d, label] : rows) {
        digits_type[9] = d;
        traces();
        rx(9, code);
        // The trace is written on a change of code alone, so the rows alternate between seize and
        // idle; with a fixed code the second row would trace nothing.
        code = code == ABCD_SEIZE ? ABCD_IDLE : ABCD_SEIZE;
        scan();
        EXPECT_NE(traces().find(std::string("(") + label + ") \r\n"), std::string::npos) << label;
    }
}

TEST_F(Cas, EmptySlotsLeaveTheCircuitAsItIs) {
    // Both families' tables hold real handlers (tests/r2/family_a_test.cpp,
    // tests/r2/family_b_test.cpp tell them apart); their empty slots do nothing.
    struct Row {
        uint16_t nation;
        uint8_t state;
    };
    const Row rows[] = {
        {0x55FF, TRK_EOC},       {0x82FF, TRK_RINGING}, {0x82FF, TRK_BLOCK_IN},
        {0x54FF, TRK_FALT_TALK}, {0x54FF, TRK_RX_RLS},  {0x56FF, TRK_FAULT},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.nation) + " " + trk_name(r.state));
        nation_code = r.nation;
        EXPECT_EQ(pcs_table(r.nation)[r.state], pcs_null_state);
        trk_state[5] = r.state;
        // A timer of 8 and a block code are values a real handler could change, so finding both
        // untouched after a scan shows that nothing ran.
        trk_timer[5] = 8;
        tx_abcd[5] = ABCD_BLOCK;
        scan();
        EXPECT_EQ(trk_state[5], r.state);
        EXPECT_EQ(trk_timer[5], 8u);
        EXPECT_EQ(tx_abcd[5], ABCD_BLOCK);
    }
}

TEST_F(Cas, CircuitCountFromTheMpNeverPassesCircuit29) {
    // The DTMF job's loop runs to n_ckt, which the registration reply sets.
    for (uint8_t c = 0; c < N_CKT; ++c) trk_state[c] = c % 2 ? TRK_TALK : TRK_READY;
    // Covers counts above the 30 circuits, the exact count, a few and none. Eight passes are two
    // full scans, so the DTMF job gets its turn with each value.
    for (uint8_t n : {255, 31, 30, 5, 0}) {
        n_ckt = n;
        for (int i = 0; i < 8; ++i) actpoll_pass();
    }
    n_ckt = 30;
    EXPECT_EQ(trk_state[29], TRK_TALK);
}

TEST_F(Cas, EveryTableSlotHoldsAHandler) {
    // An empty slot holds pcs_null_state and not a null pointer, so a new table has to fill its
    // unused slots as well.
    for (const PcsTable* t : {&pcs_korea_table, &pcs_thai_table, &pcs_mexico_table, &pcs_default_table,
                              &pcs_brazil_table, &pcs_chile_table, &pcs_argen_table})
        for (PcsHandler h : *t) EXPECT_NE(h, nullptr);
    // Family A has nothing in 20-27; family B leaves its Part's slots empty.
    for (uint8_t s = 20; s < TRK_TX_METER; ++s) EXPECT_EQ(pcs_korea_table[s], pcs_null_state);
    for (uint8_t s : {10, 13, 15, 16, 17, 18, 23, 25, 26}) {
        EXPECT_EQ(pcs_brazil_table[s], pcs_null_state) << int(s);
        EXPECT_EQ(pcs_chile_table[s], pcs_null_state) << int(s);
        EXPECT_EQ(pcs_argen_table[s], pcs_null_state) << int(s);
    }
    EXPECT_EQ(pcs_argen_table[TRK_RX_RLS], pcs_null_state);
    // The monitor's metering pulse ends the same way in every variant.
    for (const PcsTable* t : {&pcs_korea_table, &pcs_thai_table, &pcs_mexico_table, &pcs_default_table,
                              &pcs_brazil_table, &pcs_argen_table})
        EXPECT_EQ((*t)[TRK_TX_METER], pcs_brazil_tx_meter);
    EXPECT_EQ(pcs_chile_table[TRK_TX_METER], pcs_chile_tx_meter);
}

}  // namespace
}  // namespace r2test
