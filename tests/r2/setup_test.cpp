// The framer's CAS set-up and the R2 board settings.
#include "tests/r2/r2_fixture.h"

namespace r2test {
namespace {

// The set-up list as register:value, CRC4 off; the three values that differ
// with CRC4 on follow.
constexpr const char* kSetupCrcOff =
    "92:00 93:18 94:FB 95:0B 96:00 97:0B 98:DB 99:DF 1D:40 36:08 37:28 26:9C 27:03 28:00 1C:F2 82:75 83:35 "
    "84:31 86:13 44:20 85:40 38:0A 39:15 22:00 23:04 24:00 25:04 32:00 33:00 34:00 1E:03 20:9F 21:5F 03:88 "
    "8E:00 09:38 8B:00 08:01 0E:80 12:80 81:35 47:00 3E:82 3F:00 40:04 A1:FF A2:00 A4:1E A3:00 A5:1F 3A:20 "
    "45:00 48:44 1C:F2 1C:F0 31:00 46:40 14:FF 15:FF 16:90 17:FF 18:FF 19:FF 02:10 02:40 70:0B 71:99 72:99 "
    "73:99 74:99 75:99 76:99 77:99 78:99 79:99 7A:99 7B:99 7C:99 7D:99 7E:99 7F:99 02:40 02:10";

// Renders the framer's write log as the same "reg:value" text as kSetupCrcOff, so one string
// compare checks values, order, repeats and count together. An entry such as " 1D:40" takes seven
// bytes with its terminator, which fits the buffer of eight.
std::string written() {
    std::string s;
    char buf[8];
    for (const auto& w : sim::framer().write_log()) {
        std::snprintf(buf, sizeof buf, "%s%02X:%02X", s.empty() ? "" : " ", w.reg, w.value);
        s += buf;
    }
    return s;
}

class Setup : public R2 {};

// Runs the whole set-up twice and compares every register write, then checks which GPIO request
// ended it.
TEST_F(Setup, CasSetUpListBannerAndClockCrc4OffAndOn) {
    struct Row {
        uint8_t crc4;
        uint8_t clock;
        const char* fmr1;
        const char* fmr2;
        const char* imr0;
        unsigned long request;
    };
    // The five-character strings are what the three CRC4-dependent entries must become, and
    // request is the last GPIO request expected. Clock 0 with CRC4 off gives 128, clock 1 with
    // CRC4 on gives 112.
    const Row rows[] = {{0, 0, "1D:40", "1E:03", "14:FF", 128}, {1, 1, "1D:48", "1E:C3", "14:FB", 112}};
    for (const Row& r : rows) {
        SCOPED_TRACE(int(r.crc4));
        crc4_on = r.crc4;
        G_clock_mode = r.clock;
        // The log and the GPIO state are emptied for each row, otherwise the second row would be
        // compared with the writes of both runs.
        sim::framer().clear_write_log();
        sim::board().gpio.reset();
        // Recording covers the set-up call alone, so the last entry in ops() is the last thing the
        // set-up did.
        sim::board().record_ops(true);
        const std::string out = quiet([] { peb2256_cas_init(); });
        sim::board().record_ops(false);
        EXPECT_EQ(out,
                  "=========================\r\n PEB2256 init completed!!\r\n=========================\r\n");
        std::string expect = kSetupCrcOff;
        // Each key occurs once in the list and has the same length as its replacement, so find()
        // hits the right entry and the rest of the text stays in place. In the CRC4-off row the
        // replacements equal the originals and change nothing.
        for (auto [off, on] : {std::pair{"1D:40", r.fmr1}, {"1E:03", r.fmr2}, {"14:FF", r.imr0}})
            expect.replace(expect.find(off), 5, on);
        EXPECT_EQ(written(), expect);
        // The clock is chosen after the last register.
        const auto ops = sim::board().ops();
        // This must stop the test on an empty list, since back() on an empty container is
        // undefined.
        ASSERT_FALSE(ops.empty());
        EXPECT_EQ(ops.back().dev, sim::Dev::Gpio);
        EXPECT_EQ(ops.back().count, r.request);
        sim::board().clear_ops();
    }
}

// The set-up overwrites the signalling registers with the idle pattern 0x99, even where a circuit
// was sending something else. The next scan writes the kept states back: 0x71 becomes 0xD9, with
// circuit 0's block in the high nibble and circuit 15's idle in the low one.
TEST_F(Setup, IdlePatternLastsUntilTheNextTransmitPass) {
    CAS_tx(0, ABCD_BLOCK);
    CAS_tx(15, ABCD_IDLE);
    quiet([] { peb2256_cas_init(); });
    for (uint8_t reg = 0x71; reg <= 0x7F; ++reg) EXPECT_EQ(sim::framer().written_reg(reg), 0x99);
    scan();
    EXPECT_EQ(sim::framer().written_reg(0x71), 0xD9);
}

// ---------------------------------------------------------------- settings

class Settings : public R2 {
protected:
    // Calls the handler directly instead of through deliver(), so it takes trunk_lock itself, and
    // returns the console text. The length passed counts the elements alone, not the whole message
    // in m.
    std::string apply(const Bytes& elements) {
        const Bytes m = cmd(BOARD_SETTINGS_CMD, elements);
        return quiet([&] {
            std::lock_guard<std::mutex> lock(trunk_lock);
            Cmd_SettingsR2(static_cast<uint16_t>(elements.size()), m.data());
        });
    }
};

// Most time-outs are scaled by 60 per unit, or by 50 under 0x55FF: an incoming value of 14 gives
// 14 * 60 = 840, and an outgoing 10 gives 600 or 500. The pulse and ready-signal times follow
// rules of their own.
TEST_F(Settings, TimingScaledByTheCountryInForce) {
    struct Row {
        const char* name;
        uint16_t nation;
        Bytes elements;
        uint32_t* value;
        uint32_t expect;
    };
    // In element 0x3B the second value byte picks the time-out: 0 incoming, 1 outgoing, 2 stop.
    // For 0x4B a value of 0 gives the same 240 as a value of 4, so zero does not mean no time-out
    // there.
    const Row rows[] = {
        {"pulse", 0x82FF, {0x3C, 1, 100}, &r2_pulse_time, 60},
        {"pulse Brazil", 0x55FF, {0x3C, 1, 100}, &r2_pulse_time, 100},
        {"ready signal", 0x82FF, {0x3E, 1, 255}, &ready_sig_timer, 255},
        {"ready signal Brazil", 0x55FF, {0x3E, 1, 255}, &ready_sig_timer, 154},
        {"ready signal 0", 0x52FF, {0x3E, 1, 0}, &ready_sig_timer, 0},
        {"incoming time-out", 0x82FF, {0x3B, 2, 14, 0}, &r2_in_timeout, 840},
        {"outgoing time-out", 0x82FF, {0x3B, 2, 10, 1}, &r2_out_timeout, 600},
        {"outgoing time-out Brazil", 0x55FF, {0x3B, 2, 10, 1}, &r2_out_timeout, 500},
        {"stop time-out", 0x1234, {0x3B, 2, 3, 2}, &r2_stop_timeout, 180},
        {"A1 base", 0x82FF, {0x4A, 1, 5}, &r2_a1_base, 300},
        {"A1 base Brazil", 0x55FF, {0x4A, 1, 5}, &r2_a1_base, 250},
        {"A1 time-out 0", 0x82FF, {0x4B, 1, 0}, &r2_a1_timeout, 240},
        {"A1 time-out 4", 0x82FF, {0x4B, 1, 4}, &r2_a1_timeout, 240},
        {"A1 time-out Brazil", 0x55FF, {0x4B, 1, 2}, &r2_a1_timeout, 100},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The country is set after the init and before the element, because scaling happens when
        // the element is applied. The 12345 put in the target matches no expected result, so a
        // value that was never written shows up, even in the row expecting 0.
        r2_trunk_init();
        nation_code = r.nation;
        *r.value = 12345;
        apply(r.elements);
        EXPECT_EQ(*r.value, r.expect);
    }
    EXPECT_EQ(ready_sig_time, 0u);  // follows the ready-signal element
}

TEST_F(Settings, ReleaseGuardTime) {
    // Values from 10 to 150 are multiplied by 6, or by 5 under 0x55FF, so 50 gives 300 or 250. The
    // values just outside, 9 and 151, give 6 or 5, as if 1 had been sent.
    const std::tuple<uint16_t, uint8_t, uint32_t> rows[] = {
        {0x82FF, 50, 300},  {0x55FF, 50, 250}, {0x82FF, 10, 60}, {0x55FF, 10, 50}, {0x82FF, 150, 900},
        {0x55FF, 150, 750}, {0x1234, 9, 6},    {0x82FF, 151, 6}, {0x55FF, 9, 5},
    };
    for (const auto& [nation, v, guard] : rows) {
        SCOPED_TRACE(std::to_string(nation) + " " + std::to_string(v));
        nation_code = nation;
        const std::string out = apply({0x03, 1, v});
        // One element sets the guard time of every circuit, not just one.
        for (uint8_t c = 0; c < N_CKT; ++c) EXPECT_EQ(rls_timer_preset[c], guard);
        EXPECT_EQ(out, "QRS_IE_SET_RLS_GUARD_TIME : " + std::to_string(guard) + "\n");
    }
}

TEST_F(Settings, OtherValues) {
    // Flags are stored as 0 or 1 whatever the non-zero value: the 9 in element 0x3F comes out as
    // incoming_clid_req 1.
    const std::string out = apply({0x38, 1, 5, 0x3F, 1, 9, 0x43, 1, 1, 0x19, 0, 0x40, 1, 1, 0x44, 2, 1, 2});
    EXPECT_EQ(did_dgt_count, 5);
    EXPECT_EQ(incoming_clid_req, 1);
    EXPECT_EQ(px_variety.load(), 2);  // TDX1B
    EXPECT_EQ(tdm_gain_idx, 0x22);
    EXPECT_EQ(r2dsp_board, 1);
    apply({0x43, 1, 255, 0x3F, 1, 0, 0x40, 1, 0});
    EXPECT_EQ(px_variety.load(), 0);
    EXPECT_EQ(incoming_clid_req, 0);
    EXPECT_EQ(r2dsp_board, 0);
    trace_mask.sudex = 1;
    // Called to empty the trace buffer, so the check below sees only the text of the next element.
    traces();
    apply({0x40, 1, 7});
    EXPECT_EQ(traces(), "r2dsp_board= YES \n");
}

TEST_F(Settings, ElementsCutShortAreNotApplied) {
    struct Row {
        const char* name;
        Bytes elements;
        uint8_t did;           // did_dgt_count after (3 before)
        uint32_t out_timeout;  // r2_out_timeout after (840 before)
    };
    // An element is id, length, values. The value is read when its byte is present, whatever the
    // length says, while the length alone moves the walk on. In {0x44, 3, 1, 2, 3, 0x38, 1, 6} the
    // walk skips 2 + 3 = 5 bytes, lands on 0x38 and stores 6.
    const Row rows[] = {
        {"empty", {}, 3, 840},
        {"one byte", {0x38}, 3, 840},
        {"value missing", {0x38, 1}, 3, 840},
        {"length past the end, value inside", {0x38, 5, 7}, 7, 840},
        {"length 0 reads the next byte", {0x38, 0, 8, 0}, 8, 840},
        {"both values read whatever the length says", {0x3B, 1, 10, 1}, 3, 600},
        {"the walk ends at a cut element", {0x3B, 3, 10}, 3, 840},
        {"unknown ids skipped by their length", {0x44, 3, 1, 2, 3, 0x38, 1, 6}, 6, 840},
        {"an element inside another's value is not one", {0x38, 4, 9, 0x38, 1, 4}, 9, 840},
        {"the walk stops at the cut element", {0x38, 1, 4, 0x3B, 2, 10}, 4, 840},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Both targets start from known values that differ from every applied one, so "not
        // applied" can be told from "applied".
        did_dgt_count = 3;
        r2_out_timeout = 840;
        apply(r.elements);
        EXPECT_EQ(did_dgt_count, r.did);
        EXPECT_EQ(r2_out_timeout, r.out_timeout);
    }
}

TEST_F(Settings, LineSideStartsTheSetUpWithTheCrc4InForce) {
    // 0x45 before 0x57: the set-up runs with the CRC4 value from before.
    target_system = 0;
    crc4_on = 0;
    sim::framer().clear_write_log();
    // Element 0x45 starts the set-up at once, while crc4_on is still 0, so FMR1 gets 0x40 although
    // 0x57 turns CRC4 on right after.
    std::string out = apply({0x45, 1, 1, 0x57, 1, 1});
    EXPECT_EQ(out,
              "MP cmd TE_MODE \r\n=========================\r\n PEB2256 init completed!!\r\n"
              "=========================\r\nCRC ON\n");
    EXPECT_EQ(sim::framer().written_reg(PEB_FMR1), 0x40);
    EXPECT_EQ(crc4_on, 1);
    EXPECT_EQ(g_bLineParamSet, 0);
    EXPECT_EQ(G_line_if_mode, 1);
    // With the elements swapped, CRC4 is off before the set-up starts, so FMR1 is 0x40 again. The
    // first 22 characters of the output are enough to prove the order.
    out = apply({0x57, 1, 0, 0x45, 1, 0});
    EXPECT_EQ(out.substr(0, 22), "CRC OFF\nMP cmd NT_MODE");
    EXPECT_EQ(sim::framer().written_reg(PEB_FMR1), 0x40);
    EXPECT_EQ(G_line_if_mode, 0);
}

TEST_F(Settings, LargerHostSetsUpTwiceTheSecondTimeWithTheNewCrc4) {
    // Through the MP link, which runs the second set-up and the first-time actions.
    crc4_on = 0;
    alarm_sup_on = 0;
    g_bBoardSetDone = 0;
    sim::framer().clear_write_log();
    quiet([&] { deliver(mp_msg(port_id(0), BOARD_SETTINGS_CMD, {0x45, 1, 1, 0x57, 1, 1})); });
    // Both FMR1 writes are collected in order, since the last value alone would hide the first
    // set-up. The first, 0x40, uses the old CRC4 setting; the second, 0x48, comes after 0x57 has
    // been applied.
    std::vector<uint8_t> fmr1;
    for (const auto& w : sim::framer().write_log())
        if (w.reg == PEB_FMR1) fmr1.push_back(w.value);
    EXPECT_EQ(fmr1, (std::vector<uint8_t>{0x40, 0x48}));
    EXPECT_EQ(g_bLineParamSet, 0);
    EXPECT_EQ(alarm_sup_on, 1);
    EXPECT_EQ(g_bBoardSetDone, 1);
}

TEST_F(Settings, ClockRoleRecordedFirstSwitchedOnceSetUp) {
    g_bBoardSetDone = 0;
    sim::board().gpio.reset();
    // Element 0x7F is a container: its length of 3 covers the nested element 0x1A, 1, 1. While
    // g_bBoardSetDone is 0 the role is only stored and no GPIO request is made.
    std::string out = apply({0x7F, 3, 0x1A, 1, 1});
    EXPECT_EQ(out, "KARN provides clock to MP, MP_CLOCK_MASTER\r\n");
    EXPECT_EQ(G_clock_mode, 1);
    EXPECT_TRUE(sim::board().gpio.requests().empty());
    g_bBoardSetDone = 1;
    // The length of 6 covers two nested elements of three bytes, and 0x55 is stepped over to reach
    // 0x1A. As the board is now set up, the change also switches the clock, with the same request
    // 128 that the set-up makes for clock 0.
    out = apply({0x7F, 6, 0x55, 1, 0, 0x1A, 1, 0});
    EXPECT_EQ(out, "KARN Not provides clock to MP, MP_CLOCK_SLAVE\n");
    EXPECT_EQ(G_clock_mode, 0);
    ASSERT_EQ(sim::board().gpio.requests().size(), 1u);
    EXPECT_EQ(sim::board().gpio.requests()[0].request, 128u);
    // A sub-element cut short reads zeros beyond the list.
    out = apply({0x7F, 2, 0x1A, 5});
    EXPECT_EQ(out, "KARN Not provides clock to MP, MP_CLOCK_SLAVE\n");
}

// ---------------------------------------------------------------- trunk configuration

class TrunkConfig : public R2 {
protected:
    void configure(uint8_t c, const Bytes& elements) {
        deliver(mp_msg(port_id(c), TRUNK_PARAM_CMD, elements));
    }
};

TEST_F(TrunkConfig, WorkedValues) {
    alarm_sup_on = 0;
    alarm_report_on = 0;
    // On the larger host the category goes into the high nibble with 8 below it, so 1 gives 0x18
    // and 2 gives 0x28.
    configure(2, {0x07, 1, 2, 0x44, 1, 2, 0x46, 1, 1});
    EXPECT_EQ(trunk_type[2], TRUNK_TYPE_R2);
    EXPECT_EQ(digits_type[2], 0x22);
    EXPECT_EQ(calling_category[2], 0x18);
    EXPECT_EQ(alarm_sup_on, 1);
    EXPECT_EQ(alarm_report_on.load(), 1);
    EXPECT_EQ(digits_type[3], 0);  // one circuit per message
    configure(2, {0x46, 1, 2});
    EXPECT_EQ(calling_category[2], 0x28);
    // On the smaller host the category is kept in place and only bit 3 is added: 0x10 gives 0x18
    // and 0x03 gives 0x0B. The trunk type codes differ too, as R2 is 1 here and 2 on the larger
    // host.
    target_system = 0;
    configure(3, {0x07, 1, 2, 0x46, 1, 0x10});
    EXPECT_EQ(trunk_type[3], TRUNK_TYPE_OTHER);
    EXPECT_EQ(calling_category[3], 0x18);
    configure(3, {0x07, 1, 1, 0x46, 1, 0x03});
    EXPECT_EQ(trunk_type[3], TRUNK_TYPE_R2);
    EXPECT_EQ(calling_category[3], 0x0B);
}

TEST_F(TrunkConfig, SignallingTypesAndTimings) {
    struct Row {
        uint8_t v;
        uint8_t digits;
        const char* name;
    };
    // The low nibble of digits_type describes receiving and the high nibble sending, with 2
    // meaning R2: 0x02 is receive only, 0x20 send only, 0x22 both. An unknown value such as 9
    // falls back to DTMF, 0x00.
    const Row rows[] = {{0, 0x01, "PULSE\n"},      {1, 0x00, "DTMF\n"},       {2, 0x22, "ALL R2\n"},
                        {3, 0x02, "R2 RX only\n"}, {4, 0x20, "R2 TX only\n"}, {9, 0x00, "Default : DTMF\n"}};
    trace_mask.sudex = 1;
    for (const Row& r : rows) {
        traces();
        configure(8, {0x44, 1, r.v});
        EXPECT_EQ(digits_type[8], r.digits);
        const std::string t = traces();
        EXPECT_NE(t.find("(E1:0x46) QRS_IE_LUM_SIGNAL_TYPE(0x44) - oLineNum=8, *(oIEPtr+2)=" +
                         std::to_string(r.v) + ", " + r.name),
                  std::string::npos)
            << t;
    }
    // Two ids set the same field, and clearing it first keeps the second id from passing on the
    // first one's result. The value is multiplied by 4, so 25 gives 100 here and 50 gives 200
    // below.
    for (uint8_t id : {0x4D, 0x85}) {
        answer_time[8] = 0;
        configure(8, {id, 1, 25});
        EXPECT_EQ(answer_time[8], 100u);
    }
    for (uint8_t id : {0x4E, 0x86}) {
        rx_break_limit[8] = 0;
        configure(8, {id, 1, 50});
        EXPECT_EQ(rx_break_limit[8], 200u);
    }
    for (uint8_t id : {0x4C, 0x84}) {
        collect_call_opt[8] = 0;
        configure(8, {id, 1, 2});
        EXPECT_EQ(collect_call_opt[8], 2);
    }
    configure(8, {0x45, 1, 0x11});
    EXPECT_EQ(restrict_ani[8], 0x11);
}

TEST_F(TrunkConfig, SubTypeTracedSkippedAndCutElements) {
    trace_mask.sudex = 1;
    traces();
    // Element 0x12 has length 3 and so swallows 0x44, 1, 2. The walk resumes at 0x45.
    configure(9, {0x70, 1, 4, 0x12, 3, 0x44, 1, 2, 0x45, 1, 7});
    EXPECT_EQ(digits_type[9], 0);  // the 0x44 inside element 0x12 was skipped with it
    EXPECT_EQ(restrict_ani[9], 7);
    EXPECT_NE(traces().find("(E1:0x46) QRS_IE_E1_SUB_TYPE(0x70) - oLineNum=9, *(oIEPtr+2)=4\n\n"),
              std::string::npos);
    // A cut element does not undo the ones before it: 8 is stored and digits_type stays as it was.
    configure(9, {0x45, 1, 8, 0x44, 1});  // the last value is missing
    EXPECT_EQ(restrict_ani[9], 8);
    EXPECT_EQ(digits_type[9], 0);
    configure(9, {0x45});
    EXPECT_EQ(restrict_ani[9], 8);
    alarm_report_on = 0;
    // Even an empty trunk configuration turns alarm reporting on.
    configure(9, {});
    EXPECT_EQ(alarm_report_on.load(), 1);
}

// ---------------------------------------------------------------- digit messages

class Digits : public R2 {
protected:
    void digit(uint8_t c, const Bytes& payload, bool second = false) {
        deliver(mp_msg(port_id(c), second ? DGT_MSG2_CMD : DGT_MSG_CMD, payload));
    }
};

TEST_F(Digits, KoreanWorkedValues) {
    trace_mask.r2 = 1;
    trk_state[4] = TRK_TALK;
    digits_type[4] = 0x22;
    traces();
    // Element 0x1C carries the digit and 0x49 its index. Both are dropped together when tx_dgt is
    // still occupied, so the index cannot run ahead of the digit.
    digit(4, {0x1C, 1, 5, 0x49, 1, 2});
    EXPECT_EQ(tx_dgt[4], 5);
    EXPECT_EQ(dgt_index[4], 2);
    EXPECT_EQ(traces(), " Dgt=05\n");
    // A digit still waiting: dropped, nothing sent.
    tx_dgt[4] = 7;
    digit(4, {0x1C, 1, 3, 0x49, 1, 4});
    EXPECT_EQ(tx_dgt[4], 7);
    EXPECT_EQ(dgt_index[4], 2);
    EXPECT_TRUE(events().empty());
    // No digit: the MP is asked again, also for an empty payload.
    digit(4, {0x00});
    digit(4, {});
    EXPECT_EQ(events(), (std::vector<Evt>{{4, DGT_REQ_EVT, {}}, {4, DGT_REQ_EVT, {}}}));
}

TEST_F(Digits, StatesAcceptedByCountry) {
    struct Row {
        uint16_t nation;
        uint8_t state;
        bool taken;
    };
    // Ringing is the state that depends on the country: it is accepted for 0x54FF, 0x55FF and
    // 0x56FF and refused for the others tried here.
    const Row rows[] = {
        {0x82FF, TRK_RING_ACT, true},  {0x82FF, TRK_PAUSE, true},    {0x82FF, TRK_WAIT_RDY, true},
        {0x82FF, TRK_READY, true},     {0x82FF, TRK_IDLE, false},    {0x82FF, TRK_RINGING, false},
        {0x82FF, TRK_EOC, false},      {0x55FF, TRK_RINGING, true},  {0x54FF, TRK_RINGING, true},
        {0x56FF, TRK_RINGING, true},   {0x66FF, TRK_RINGING, false}, {0x1234, TRK_RINGING, false},
        {0x52FF, TRK_PULSE_IDP, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.nation) + " " + trk_name(r.state));
        nation_code = r.nation;
        trk_state[6] = r.state;
        // Must be cleared for each row, because a digit left waiting would make the next one be
        // dropped whatever the state.
        tx_dgt[6] = 0;
        digit(6, {0x1C, 1, 9});
        EXPECT_EQ(tx_dgt[6], r.taken ? 9 : 0);
    }
}

TEST_F(Digits, RelayRuleOnTheSmallerHost) {
    struct Row {
        uint16_t nation;
        uint8_t digits;
        uint8_t direction;
        bool second_form;
        uint8_t stored;
        const char* trace;
    };
    // With R2 digits and direction 0 the 0x82FF rows drop the digit, while direction 1 or 2 lets
    // it through and adds FWD or BWD to the trace. The digit is traced even when it is not stored.
    const Row rows[] = {
        {0x82FF, 0x22, 0, false, 0, " Dgt=05\n"},
        {0x82FF, 0x22, 2, false, 5, " Dgt=05\nBWD\n"},
        {0x82FF, 0x02, 1, false, 5, " Dgt=05\nFWD\n"},
        {0x82FF, 0x00, 0, false, 5, " Dgt=05\n"},  // not MFC-R2: stored
        {0x66FF, 0x02, 0, false, 5, " Dgt=05\n"},  // Thai tests the send nibble only
        {0x66FF, 0x20, 0, false, 0, " Dgt=05\n"},
        {0x66FF, 0x02, 0, true, 0, ""},            // the second form: the default copy
        {0x55FF, 0x22, 1, false, 5, " Dgt=05\n"},  // Brazil: no FWD/BWD
        {0x1234, 0x22, 2, false, 5, ""},
    };
    target_system = 0;
    trace_mask.r2 = 1;
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.nation) + " " + std::to_string(r.digits) + " " +
                     std::to_string(r.direction));
        nation_code = r.nation;
        trk_state[7] = TRK_TALK;
        digits_type[7] = r.digits;
        r2_direction_type[7] = r.direction;
        tx_dgt[7] = 0;
        traces();
        // The digit is sent as 0x85 and stored as 5, so the top bit must not reach tx_dgt.
        digit(7, {0x1C, 1, 0x85}, r.second_form);
        EXPECT_EQ(tx_dgt[7], r.stored);
        EXPECT_EQ(traces(), r.trace);
    }
}

TEST_F(Digits, IndexOnlyForMfcR2SendingAndEmptyDigitsIgnored) {
    trk_state[8] = TRK_TALK;
    digits_type[8] = 0x00;
    digit(8, {0x1C, 1, 3, 0x49, 1, 6});
    EXPECT_EQ(tx_dgt[8], 3);
    EXPECT_EQ(dgt_index[8], 0);
    tx_dgt[8] = 0;
    // 0x80 and 0x00 hold no digit once the top bit is gone. Nothing is stored, but the MP is not
    // asked again either, unlike for a payload without element 0x1C.
    digit(8, {0x1C, 1, 0x80, 0x1C, 1, 0x00, 0x12, 2, 1, 1});
    EXPECT_EQ(tx_dgt[8], 0);
    EXPECT_TRUE(events().empty());
    // A later digit overwrites an earlier one; a cut one is not taken.
    digit(8, {0x1C, 1, 3, 0x1C, 1, 4, 0x1C, 1});
    // The check for a waiting digit does not apply between elements of one message, so 4 replaces
    // 3 here, whereas a digit in a later message would be dropped.
    EXPECT_EQ(tx_dgt[8], 4);
}

}  // namespace
}  // namespace r2test
