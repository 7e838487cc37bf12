// Alarm supervision: the debouncers, the board's own indications, the
// re-initialisation on a clean line, the indicators and "_E1qd50m".
#include "tests/r2/r2_fixture.h"

namespace r2test {
namespace {

// Puts conditions on the simulated line, runs whole scans and checks what the supervision makes of
// them: debouncer states, alarm_status, events, framer registers and indicators. A test sets the
// line with line(), advances with scan() and then reads the shared globals and the registers last
// written. Alarm starts from a clean line, CleanStart from the start-up state in which the alarms
// still stand, and Indicators covers the LED words and the e1qd50m pass that reports line changes.
// Scan counts are exact, since a debouncer takes 32 scans in either direction.
class Alarm : public R2 {
protected:
    void SetUp() override {
        R2::SetUp();
        clean_start();
        // The set-up's values of the registers the supervision changes a bit of.
        PEB_WriteReg(PEB_XSW, 0x9F);
        PEB_WriteReg(PEB_FMR1, 0x48);
        PEB_WriteReg(PEB_XS1, XS1_NORMAL);
        drain();
    }
};

// One alarm with the line condition that raises it and the outputs expected while it counts and
// once it is declared. The state is held by pointer, so the test reads the live global after each
// scan and not a copy from when the table was built.
struct DebounceRow {
    const char* name;
    uint8_t line_bits;  // what the far end shows (sim/LINE_PORT.md)
    uint8_t* state;
    uint8_t alarm_bit;
    uint32_t led1_counting;  // lit from the first scan with the condition
    uint32_t led1_declared, led2_declared;
    // Whole register values over the base 0x9F, 0x48 and 0x0B: frame alignment adds 0x20 to XSW
    // (0xBF), all ones adds 0x01 to FMR1 (0x49), multiframe and loss of signal add 0x04 to XS1
    // (0x0F).
    uint8_t xsw, fmr1, xs1;  // the framer while declared
    bool reinit_on_clear;
};

// Takes each alarm alone through its cycle: counting for 31 scans, declared on the 32nd, clearing
// for 31 clean scans, gone on the 32nd. A row has to end without an alarm, because the next one
// starts from there.
TEST_F(Alarm, DebouncerPerAlarm) {
    const DebounceRow rows[] = {
        {"remote multiframe", 0x02, &my_ma_fault_status, ALM_RMFA, 0, 0x00, 0x01, 0x9F, 0x48, 0x0B, true},
        {"remote alarm", 0x10, &my_fa_fault_status, ALM_RA, 0, 0x08, 0x00, 0x9F, 0x48, 0x0B, true},
        {"frame alignment", 0x04, &fa_fault_status, ALM_LFA, 0x01, 0x09, 0x00, 0xBF, 0x48, 0x0B, true},
        {"multiframe", 0x01, &ma_fault_status, ALM_MFA, 0, 0x01, 0x01, 0x9F, 0x48, 0x0F, true},
        {"all ones", 0x20, &all1_fault_status, ALM_AIS, 0x01, 0x05, 0x00, 0x9F, 0x49, 0x0B, true},
        {"loss of signal", 0x40, &inc_sig_loss_fault_status, ALM_LOS, 0x01, 0x03, 0x00, 0x9F, 0x48, 0x0F,
         true},
    };
    for (const DebounceRow& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(alarm_status, 0);
        line(r.line_bits);
        scan();
        EXPECT_EQ(*r.state, FAULT_COUNTING);
        EXPECT_EQ(led1_status & 0x0F, r.led1_counting);
        scan(30);
        EXPECT_EQ(*r.state, FAULT_COUNTING);
        EXPECT_EQ(alarm_status, 0);
        EXPECT_TRUE(events().empty());
        scan();  // the 32nd
        EXPECT_EQ(*r.state, FAULT_DECLARED);
        EXPECT_EQ(alarm_status, r.alarm_bit);
        EXPECT_EQ(events(), (std::vector<Evt>{{0, LINE_ALARM_EVT, {r.alarm_bit}}}));
        EXPECT_EQ(led1_status & 0x0F, r.led1_declared);
        EXPECT_EQ(led2_status & 0x01, r.led2_declared);
        EXPECT_EQ(sim::framer().written_reg(PEB_XSW), r.xsw);
        EXPECT_EQ(sim::framer().written_reg(PEB_FMR1), r.fmr1);
        EXPECT_EQ(sim::framer().written_reg(PEB_XS1), r.xs1);
        // A re-initialisation shows as a move to TRK_INIT, so the circuits first get a different
        // state. The check after 31 clean scans then proves that it does not come early.
        for (uint8_t c = 0; c < N_CKT; ++c) trk_state[c] = TRK_IDLE;
        line(0);
        scan(31);
        EXPECT_EQ(*r.state, FAULT_CLEARING);
        EXPECT_EQ(alarm_status, r.alarm_bit);
        EXPECT_EQ(trk_state[0], TRK_IDLE);
        scan();
        EXPECT_EQ(*r.state, FAULT_NONE);
        EXPECT_EQ(alarm_status, 0);
        EXPECT_EQ(led1_status & 0x0F, 0u);
        EXPECT_EQ(led2_status & 0x01, 0u);
        EXPECT_EQ(sim::framer().written_reg(PEB_XSW), 0x9F);
        EXPECT_EQ(sim::framer().written_reg(PEB_FMR1), 0x48);
        EXPECT_EQ(sim::framer().written_reg(PEB_XS1), 0x0B);
        EXPECT_EQ(trk_state[0], r.reinit_on_clear ? TRK_INIT : TRK_IDLE);
        EXPECT_TRUE(events().empty());
    }
}

// Going back from clearing to declared takes one scan, not a second count of 32. The 10 clean
// scans were too few to clear the alarm, so alarm_status kept its bit and no new event is due.
TEST_F(Alarm, ConditionBackWhileClearingIsDeclaredAtOnce) {
    line(0x40);
    scan(32);
    drain();
    line(0);
    scan(10);
    EXPECT_EQ(inc_sig_loss_fault_status, FAULT_CLEARING);
    line(0x40);
    scan();
    EXPECT_EQ(inc_sig_loss_fault_status, FAULT_DECLARED);
    EXPECT_EQ(alarm_status, ALM_LOS);
    EXPECT_TRUE(events().empty());  // the line was alarmed all along
}

// 31 scans are one short of a declaration, yet the way back still takes 32 clean scans: 1 + 30
// leave the state clearing and the next one ends it.
TEST_F(Alarm, ShortLossOfSignalIsNeverDeclared) {
    line(0x40);
    scan(31);
    line(0);
    scan();
    EXPECT_EQ(inc_sig_loss_fault_status, FAULT_CLEARING);
    EXPECT_EQ(led1_status & 0x01, 0x01u);  // lit at the first scan, still
    scan(30);
    EXPECT_EQ(inc_sig_loss_fault_status, FAULT_CLEARING);
    EXPECT_EQ(led1_status & 0x01, 0x01u);
    scan();
    EXPECT_EQ(inc_sig_loss_fault_status, FAULT_NONE);
    EXPECT_EQ(led1_status & 0x01, 0u);
    EXPECT_EQ(alarm_status, 0);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(trk_state[0], TRK_INIT);  // the start's count, no new re-initialisation
    // 31 + 1 + 30 + 1 = 63 scans have each taken one from the 99 left by the clean start. A new
    // re-initialisation would have restarted the count.
    EXPECT_EQ(trk_timer[0], 99u - 63u);
}

// The debouncers count independently: loss of signal reaches 20 + 12 = 32 scans, frame alignment
// 12 + 20 = 32. The second declaration adds its bit to alarm_status but sends no event, as the
// line is alarmed already.
TEST_F(Alarm, OnlyTheFirstAlarmIsReported) {
    line(0x40);
    scan(20);
    line(0x40 | 0x04);
    scan(12);  // loss of signal declared
    scan(20);  // and frame alignment
    EXPECT_EQ(alarm_status, ALM_LOS | ALM_LFA);
    EXPECT_EQ(events(), (std::vector<Evt>{{0, LINE_ALARM_EVT, {0x40}}}));
}

// Both alarms share bit 0x04 of XS1 (0x0F against 0x0B). Clearing one must leave the bit set while
// the other stands, whichever goes first.
TEST_F(Alarm, RemoteMultiframeAlarmStopsWhenNeitherCauseRemains) {
    struct Row {
        const char* name;
        uint8_t first_gone, second_gone;
    };
    const Row rows[] = {{"loss of signal first", 0x40, 0x01}, {"multiframe alarm first", 0x01, 0x40}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        line(0x41);
        scan(32);
        ASSERT_EQ(alarm_status, ALM_LOS | ALM_MFA);
        EXPECT_EQ(sim::framer().written_reg(PEB_XS1), 0x0F);
        line(0x41 & ~r.first_gone);
        scan(32);
        EXPECT_EQ(alarm_status, (ALM_LOS | ALM_MFA) & ~(r.first_gone == 0x40 ? ALM_LOS : ALM_MFA));
        EXPECT_EQ(sim::framer().written_reg(PEB_XS1), 0x0F);
        line(0);
        scan(32);
        EXPECT_EQ(alarm_status, 0);
        EXPECT_EQ(sim::framer().written_reg(PEB_XS1), 0x0B);
        drain();
    }
}

// The answer is bit 0x01 of FMR1 and depends on nation and variety together: 3 is binary 0011 with
// bit 3 clear, 11 is 1011 with it set. The alarm itself is declared in every row.
TEST_F(Alarm, AllOnesAnsweredWithAllOnesOnlyInKoreaWithoutBit3) {
    struct Row {
        uint16_t nation;
        uint8_t variety;
        bool sends;
    };
    const Row rows[] = {{0x82FF, 3, true}, {0x82FF, 11, false}, {0x55FF, 3, false}, {0x1234, 3, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.nation) + "/" + std::to_string(r.variety));
        nation_code = r.nation;
        px_variety = r.variety;
        line(0x20);
        scan(32);
        EXPECT_EQ(all1_fault_status, FAULT_DECLARED);
        EXPECT_EQ(sim::framer().written_reg(PEB_FMR1), r.sends ? 0x49 : 0x48);
        EXPECT_EQ(led1_status & 0x04, 0x04u);
        line(0);
        scan(32);
        EXPECT_EQ(sim::framer().written_reg(PEB_FMR1), 0x48);
        drain();
    }
}

// This condition is not debounced: the state follows the line within one scan both ways, and it
// has no bit in alarm_status.
TEST_F(Alarm, TimeSlot16AllOnesOnlySetsItsState) {
    line(0x08);
    scan();
    EXPECT_EQ(ts16_fault_status, 1);
    EXPECT_EQ(alarm_status, 0);
    line(0);
    scan();
    EXPECT_EQ(ts16_fault_status, 0);
}

TEST_F(Alarm, SupervisionOffReadsNothing) {
    alarm_sup_on = 0;
    line(0x40);
    scan(100);
    EXPECT_EQ(inc_sig_loss_fault_status, FAULT_NONE);
    EXPECT_EQ(alarm_status, 0);
}

class CleanStart : public R2 {};

TEST_F(CleanStart, OneReinitialisationOnACleanLineAndIdleAfterItsCount) {
    alarm_sup_on = 1;
    trace_mask.r2 = 1;
    scan();
    for (uint8_t* s : {&my_ma_fault_status, &my_fa_fault_status, &fa_fault_status, &ma_fault_status,
                       &all1_fault_status, &inc_sig_loss_fault_status})
        EXPECT_EQ(*s, FAULT_CLEARING);
    EXPECT_EQ(ts16_fault_status, 0);
    scan(30);
    EXPECT_EQ(alarm_status, 0x77);
    EXPECT_EQ(inc_sig_loss_fault_status, FAULT_CLEARING);
    traces();
    scan();  // the 32nd: every debouncer clears, the last one re-initialises
    for (uint8_t* s : {&my_ma_fault_status, &my_fa_fault_status, &fa_fault_status, &ma_fault_status,
                       &all1_fault_status, &inc_sig_loss_fault_status})
        EXPECT_EQ(*s, FAULT_NONE);
    EXPECT_EQ(alarm_status, 0);
    size_t idle_codes = 0;
    // Circuit 0 stands for the rest: re-initialising sends it the idle code 9, which leaves one
    // trace line. Six debouncers clear in this scan, so a re-initialisation for each of them would
    // be counted here.
    for (const std::string& l : trace_lines())
        if (l.find("CAS_tx : #00, ABCD= 9") != std::string::npos) ++idle_codes;
    EXPECT_EQ(idle_codes, 1u);  // re-initialised exactly once
    EXPECT_EQ(trk_state[0], TRK_INIT);
    EXPECT_EQ(trk_timer[0], 99u);  // the INIT count ran in the same scan
    EXPECT_TRUE(events().empty());
    scan(98);
    EXPECT_EQ(trk_state[29], TRK_INIT);
    scan();  // the 100th scan of the count
    for (uint8_t c = 0; c < N_CKT; ++c) EXPECT_EQ(trk_state[c], TRK_IDLE) << int(c);
    EXPECT_EQ(tx_abcd[0], ABCD_IDLE);
    EXPECT_EQ(pcs_stray_transitions, 0u);
}

// INIT lasts 150 scans for this nation and does not wait for a clean line: loss of signal is shown
// throughout.
TEST_F(CleanStart, FamilyBLeavesInitAfter150ScansWhateverTheLine) {
    nation_code = 0x55FF;
    line(0x40);
    scan(149);
    EXPECT_EQ(trk_state[3], TRK_INIT);
    scan();
    EXPECT_EQ(trk_state[3], TRK_IDLE);
    EXPECT_EQ(incoming_flag[3], 0);
}

TEST_F(CleanStart, ThaiInitTracesItsChange) {
    nation_code = 0x66FF;
    alarm_status = 0;
    for (uint8_t c = 0; c < N_CKT; ++c) trk_timer[c] = 2;
    scan();
    trace_mask.cmd_evt = 1;
    traces();
    scan();
    const auto lines = trace_lines();
    ASSERT_EQ(lines.size(), 30u);
    EXPECT_EQ(lines[0], "[00001234] #:00 State [INIT => IDLE], pcs_thai_init\r\n");
    EXPECT_EQ(trk_state[29], TRK_IDLE);
}

class Indicators : public R2 {};

// Bit 0x04 of LED2 changes on every 61st scan: still off after 60, on at the 61st, off again 1 +
// 60 scans later.
TEST_F(Indicators, BlinkEvery61ScansAndInvertedWords) {
    for (int i = 0; i < 60; ++i) scan();
    EXPECT_EQ(led2_status & 0x04, 0u);
    scan();
    EXPECT_EQ(led2_status & 0x04, 0x04u);
    led1_status = 0x0A;
    scan();
    const auto leds = sim::framer().leds();
    EXPECT_EQ(leds[0], static_cast<uint8_t>(~0x0Au));
    EXPECT_EQ(leds[1], static_cast<uint8_t>(~led2_status));
    scan(60);
    EXPECT_EQ(led2_status & 0x04, 0u);
}

TEST_F(Indicators, UpgradeModeBlinksAllIndicatorsInstead) {
    upgrade_led_mode = 2;
    sim::framer().clear_write_log();
    scan(16);
    for (const auto& w : sim::framer().write_log()) EXPECT_TRUE(w.reg != PEB_LED1 && w.reg != PEB_LED2);
    const auto log = sim::framer().indicator_log();
    ASSERT_EQ(log.size(), 16u);
    EXPECT_EQ(log[0], (std::array<uint8_t, 2>{255, 1}));
    EXPECT_EQ(log[13], (std::array<uint8_t, 2>{255, 1}));
    EXPECT_EQ(log[14], (std::array<uint8_t, 2>{255, 0}));  // the 15th scan flips the phase
    upgrade_led_mode = 0;
}

// The pass sends an event when the state differs from the last one it reported. With reporting off
// it does not take the state as reported, so the first pass after switching on still tells the
// start state.
TEST_F(Indicators, E1qdReportsLineChangesAndLightsBusy) {
    e1qd50m_pass();
    EXPECT_TRUE(events().empty());  // reporting off
    alarm_report_on = 1;
    e1qd50m_pass();
    EXPECT_EQ(events(), (std::vector<Evt>{{0, uint8_t{LINE_ALARM_EVT}, {}}}));  // the start state: alarmed
    e1qd50m_pass();
    EXPECT_TRUE(events().empty());
    alarm_status = 0;
    e1qd50m_pass();
    EXPECT_EQ(events(), (std::vector<Evt>{{0, LINE_ALARM_CLR_EVT, {}}}));
    // Busy: any circuit in a state other than INIT, IDLE and FAULT.
    const std::pair<uint8_t, bool> rows[] = {{TRK_INIT, false}, {TRK_IDLE, false}, {TRK_FAULT, false},
                                             {TRK_BLOCK, true}, {TRK_TALK, true},  {TRK_RINGING, true}};
    for (const auto& [s, busy] : rows) {
        // Circuit 11 alone takes the tested state while the others stay in INIT: one busy circuit
        // has to be enough to light the indicator.
        for (uint8_t c = 0; c < N_CKT; ++c) trk_state[c] = c == 11 ? s : uint8_t{TRK_INIT};
        e1qd50m_pass();
        EXPECT_EQ((led2_status & 0x08) != 0, busy) << trk_name(s);
    }
}

TEST_F(Indicators, E1qdLoopSleeps50MsBetweenPasses) {
    std::atomic<bool> stop{false};
    std::vector<long> sleeps;
    R2ThreadClock clock{[&](const struct timespec& ts) {
        sleeps.push_back(ts.tv_nsec);
        if (sleeps.size() == 3) stop = true;
    }};
    alarm_report_on = 1;
    e1qd50m_loop(clock, &stop);
    EXPECT_EQ(sleeps, (std::vector<long>{50'000'000, 50'000'000, 50'000'000}));
    EXPECT_EQ(events().size(), 1u);
}

TEST_F(Indicators, LineAlarmThenClearWithin50MsEach) {
    clean_start();
    alarm_report_on = 1;
    e1qd50m_pass();
    EXPECT_EQ(events(), (std::vector<Evt>{{0, LINE_ALARM_CLR_EVT, {}}}));
    line(0x40);
    scan(32);
    e1qd50m_pass();
    // Two sources report the same alarm: the supervision at the 32nd scan, with the alarm bit,
    // then the pass, without data. Clearing is reported by the pass alone.
    EXPECT_EQ(events(), (std::vector<Evt>{{0, LINE_ALARM_EVT, {0x40}}, {0, LINE_ALARM_EVT, {}}}));
    line(0);
    scan(32);
    e1qd50m_pass();
    EXPECT_EQ(events(), (std::vector<Evt>{{0, LINE_ALARM_CLR_EVT, {}}}));
}

}  // namespace
}  // namespace r2test
