// The incoming registers: every row of the Korean register, scan by scan
// (received signal x state x group x condition to the commands and lines in
// their order, the events, the next state, group and timer), the rows where
// each other variant differs, the time-outs at their edges, the
// calling-number phases, and whole calls on the simulated DSP.
#include "sim/tdm_model.h"
#include "tests/mfcr2/register_fixture.h"

namespace mfcr2test {
namespace {

// Drives the incoming registers at three levels on circuit C. The table tests load one circuit's
// globals from a row, run a single step and compare the journal, the events and the fields left
// behind. The timer tests repeat the step and count scans until the state changes. The whole calls
// put a far end on the simulated line, which answers the board's tones, so the order of signals
// comes from both sides. All of them share the board's globals, so a case picks its variant
// through nation_code and the variant's own procedures, and arms the circuit before it steps.
constexpr uint8_t C = 5;

// What a step starts from: the register's fields, the board's settings.
struct In {
    // Rows name just the fields they change, so these defaults are part of each case. They are
    // given by designated initialisers, which C++ accepts in declaration order alone: reordering
    // the fields here breaks rows such as {.remain = 1, .flags = R2F_CLID_END, .clid_req = 1}.
    uint8_t state = R2_ST_IN_START;
    uint8_t group = R2_GRP_I;
    // Digits still due. 3 stands for an address of which nothing has come yet: the Korean time-out
    // answers it with A4, but answers 2, a partial address, with A6.
    uint8_t remain = 3;
    // Steers group II in three ways. At 0 the category is reported to the MP; at 0xFF the choice
    // is still awaited and the timer is held while the tone is on; another value, such as 0x60, is
    // itself sent as the backward tone.
    uint8_t eod = 0;
    // R2F_CLID_FIRST parts the category from the digits in the calling-number phase: without it a
    // 1 is taken silently and sets the flag, with it a 9 is reported as a digit. R2F_CLID_END
    // keeps the last address digit from opening the phase a second time.
    uint8_t flags = 0;
    uint8_t trunk = TRUNK_TYPE_R2;
    uint8_t clid_req = 0;
    // Far enough from 0 that a row naming no timer cannot time out. The result then tells whether
    // the scan was counted: 99 if it was, 100 if the timer was held.
    uint32_t timer = 100;
    // Matters in state 5, where the stop time-out is an exact match: 840 ends the call, 841 does
    // nothing. 7 keeps the other rows away from it.
    uint32_t wait = 7;
    uint8_t next = R2_ST_IN_START;
    // Handed to the MP at the end as the first value of R2_FINISH_EVT: a row starting with 0x22
    // here expects {0x22, 0}.
    uint8_t result = 0;
};
// What it must leave.
struct Out {
    // Commands and trace lines share one list, so their order relative to each other is checked
    // too. That is the sole difference between some variants, which send the same tone but trace
    // it before or after the command.
    std::vector<std::string> journal;
    std::vector<Reg::Evt> events;
    // Rows fill these by position, as in 5, 1, R2_GRP_II. The three have the same type, so a
    // swapped pair still compiles and shows up as a failing row at best.
    uint8_t state, next, group;
    // The value after the whole step, so a timer loaded early in the step has already lost this
    // scan.
    uint32_t timer;
    // An int and not a uint8_t, so that -1 lies outside the field's range and 255 stays a value a
    // row can expect, as the rows with a wrapping count do.
    int remain = -1;  // -1: not checked
    // Comes after remain, so a row that checks the flags but not the count has to write -1 for the
    // count first, as the end-of-pulse rows do.
    int flags = -1;
};
struct Row {
    const char* name;
    In in;
    // The signal code as the register sees it. From the traced lines, fwd_digit(5) is 0x58 and
    // fwd_digit(0) is 0xA8, so the digit 0 travels as signal 10 and is reported to the MP as 10.
    uint8_t rx;
    Out out;
};

// Adds the row runner to the register fixture. The rows of a table run one after another on the
// same circuit and the same globals, so whatever a step can leave behind has to be either
// overwritten or reset by check.
class Incoming : public Reg {
protected:
    // Puts the circuit into the row's starting position, runs one step of the variant and compares
    // all that came of it. The comparisons are EXPECTs and not ASSERTs, so a failing row still
    // reaches the reset at the bottom and does not spoil the rows after it.
    void check(const VariantProcs& v, const Row& r) {
        // Names the variant as well as the row, because one table can be run through several
        // variants and the row's name alone would not tell which of them failed.
        SCOPED_TRACE(std::string(v.name) + ": " + r.name);
        nation_code = v.nation;
        // Arming comes before the assignments below, so that the row's values are the ones that
        // stand when the step runs.
        arm_in(C);
        r2_state[C] = r.in.state;
        r2rx_group[C] = r.in.group;
        did_dgt_remain[C] = r.in.remain;
        eod_sig[C] = r.in.eod;
        r2_flags[C] = r.in.flags;
        trunk_type[C] = r.in.trunk;
        // A setting of the board and not of the circuit, hence no index. Each row writes it, so a
        // request for the calling number in one row does not reach the next.
        incoming_clid_req = r.in.clid_req;
        r2_timer[C] = r.in.timer;
        r2_wait_cnt[C] = r.in.wait;
        r2_next_state[C] = r.in.next;
        r2_result[C] = r.in.result;
        // Discards what arming produced. Without these two calls it would be mixed into the
        // journal and the events expected from the step.
        traces();
        drain();
        step(v.in, C, r.rx);
        EXPECT_EQ(journal(), r.out.journal);
        EXPECT_EQ(events(), r.out.events);
        // The bytes are widened to int so that a failure prints numbers; a uint8_t would be
        // printed as a character.
        EXPECT_EQ(int(r2_state[C]), int(r.out.state));
        EXPECT_EQ(int(r2_next_state[C]), int(r.out.next));
        EXPECT_EQ(int(r2rx_group[C]), int(r.out.group));
        EXPECT_EQ(r2_timer[C], r.out.timer);
        if (r.out.remain >= 0) {
            EXPECT_EQ(int(did_dgt_remain[C]), r.out.remain);
        }
        if (r.out.flags >= 0) {
            EXPECT_EQ(int(r2_flags[C]), r.out.flags);
        }
        // reset what a row left for the next
        std::lock_guard<std::mutex> lock(trunk_lock);
        // Takes the circuit back to idle from whatever state the row ended in, under trunk_lock as
        // at the other places here that call it. What it emits is thrown away by the two calls
        // that follow.
        r2_idle_process(C);
        // Cleared by hand because the Brazilian table has a collect-call row, whose mark must not
        // colour the rows run after it.
        collect_call[C] = 0;
        traces();
        drain();
    }
    void check_all(const VariantProcs& v, const std::vector<Row>& rows) {
        for (const Row& r : rows) check(v, r);
    }
};

using E = Reg::Evt;
// In the rows the first number follows the state the command is issued in: 1 here, 3 and 5 for the
// stops of those states, 0 once the register has ended. The third is 2 for stopping the tone and 1
// for sending one.
const std::string kStop = svc(1, 0, 2, 0x00);
// The command for a backward tone, sent while the register is still in state 1; the move to state
// 5 comes after it. The signal number is in the upper half of the byte: A3 is 0x30, signal 10 is
// 0xA0.
std::string send1(uint8_t tone) {
    return svc(1, 0, 1, tone);
}

// ---------------------------------------------------------------- the Korean register in full

std::vector<Row> korea_rows() {
    // An answer loads 300 or 840 before the step counts its scan, hence 299 and 839. A load made
    // by the time-out itself comes after the count and keeps its full value, which is why the
    // partial address in the calling-number phase expects 840 and not the constant in.
    const uint32_t a1 = 300 - 1, in = 840 - 1;  // the answer's timer loses the step's scan
    return {
        // group I
        {"digit, more expected: A1",
         {},
         fwd_digit(5),
         {{kStop, "incoming_r2_start r2txStop:rxStill", "r2rxRcvDgt(0x58)", send1(0x10),
           "r2txSndNextDgt(A1):rxStill"},
          {{C, R2_DGT_EVT, {5}}},
          5,
          1,
          R2_GRP_I,
          a1,
          2}},
        {"digit 0 closes the count: A3, group II",
         {.remain = 1},
         fwd_digit(0),
         {{kStop, "incoming_r2_start r2txStop:rxStill", "r2rxRcvDgt(0xA8)", send1(0x30),
           "DIDr2txAddrCmpltChgB(A3):rxStill"},
          {{C, R2_DGT_EVT, {10}}},
          5,
          1,
          R2_GRP_II,
          in,
          0}},
        {"digit with the count at 0 already: A3",
         {.remain = 0},
         fwd_digit(7),
         {{kStop, "incoming_r2_start r2txStop:rxStill", "r2rxRcvDgt(0x78)", send1(0x30),
           "DIDr2txADDRCMPLTCHGB(A3):rxStill"},
          {{C, R2_DGT_EVT, {7}}},
          5,
          1,
          R2_GRP_II,
          in,
          0}},
        {"last digit, calling number wanted: A5, calling-number phase",
         {.remain = 1, .clid_req = 1},
         fwd_digit(2),
         {{kStop, "incoming_r2_start r2txStop:rxStill", "r2rxRcvDgt(0x28)", send1(0x50),
           "Igrp r2txSndCallingCtgr(A5):rxStill"},
          {{C, R2_DGT_EVT, {2}}},
          5,
          1,
          R2_GRP_CLID,
          a1,
          0}},
        {"last digit, calling-number phase over: A3",
         {.remain = 1, .flags = R2F_CLID_END, .clid_req = 1},
         fwd_digit(2),
         {{kStop, "incoming_r2_start r2txStop:rxStill", "r2rxRcvDgt(0x28)", send1(0x30),
           "DIDr2txAddrCmpltChgB(A3):rxStill"},
          {{C, R2_DGT_EVT, {2}}},
          5,
          1,
          R2_GRP_II,
          in,
          0}},
        {"trunk not R2: A1, the count unchanged",
         {.trunk = TRUNK_TYPE_OTHER},
         fwd_digit(4),
         {{kStop, "incoming_r2_start r2txStop:rxStill", "r2rxRcvDgt(0x48)", send1(0x10),
           "r2txSndNextDgt(A1):rxStill"},
          {{C, R2_DGT_EVT, {4}}},
          5,
          1,
          R2_GRP_I,
          a1,
          3}},
        {"I-15 closes the address: A3, no event",
         {.remain = 2},
         on(R2_FWD_I15),
         {{kStop, "incoming_r2_start r2txStop:rxStill", send1(0x30), "ENDr2txAddrCmpltChgB(A3):rxStill"},
          {},
          5,
          1,
          R2_GRP_II,
          in,
          2}},
        {"I-11 gets no answer, the timer runs",
         {},
         on(0xB8),
         {{kStop, "incoming_r2_start r2txStop:rxStill"}, {}, 1, 1, R2_GRP_I, 99, 3}},
        {"a backward code is no digit",
         {},
         on(0x50),
         {{kStop, "incoming_r2_start r2txStop:rxStill"}, {}, 1, 1, 1, 99}},
        {"no tone: the timer runs", {}, 0x00, {{}, {}, 1, 1, R2_GRP_I, 99}},
        {"the tone ceased: the timer runs", {}, kCeased, {{}, {}, 1, 1, R2_GRP_I, 99}},
        // group II
        {"II-1: the category reported, no backward signal",
         {.group = R2_GRP_II, .remain = 0},
         on(0x18),
         {{kStop, "incoming_r2_start r2txStop:rxStill", "r2rxUsrNoPrior(II01)"},
          {{C, ADDR_COMP_EVT, {1}}},
          1,
          1,
          R2_GRP_II,
          99}},
        {"II-3 reported with its number",
         {.group = R2_GRP_II, .remain = 0},
         on(0x38),
         {{kStop, "incoming_r2_start r2txStop:rxStill", "r2rxCallingCategory(0x38)"},
          {{C, ADDR_COMP_EVT, {3}}},
          1,
          1,
          R2_GRP_II,
          99}},
        {"the MP's choice awaited: the timer held",
         {.group = R2_GRP_II, .remain = 0, .eod = 0xFF},
         on(0x18),
         {{kStop, "incoming_r2_start r2txStop:rxStill"}, {}, 1, 1, R2_GRP_II, 100}},
        {"the MP's group B signal sent: the end next",
         {.group = R2_GRP_II, .remain = 0, .eod = 0x60},
         on(0x18),
         {{kStop, "incoming_r2_start r2txStop:rxStill", send1(0x60),
           "r2txLineStatus(B1/B3/B5/B6/B7):rxStill(0x60)"},
          {},
          5,
          0,
          R2_GRP_NONE,
          in}},
        {"the category tone dropped before the MP chose: the timer runs",
         {.group = R2_GRP_II, .remain = 0, .eod = 0xFF},
         kCeased,
         {{}, {}, 1, 1, R2_GRP_II, 99}},
        // calling-number phase
        {"the first signal (the category) taken silently: A5",
         {.group = R2_GRP_CLID, .remain = 0},
         fwd_digit(1),
         {{kStop, "incoming_r2_start r2txStop:rxStill", send1(0x50), "CLI_r2txSndCallingCtgr(A5):rxStill"},
          {},
          5,
          1,
          R2_GRP_CLID,
          a1,
          0,
          R2F_CLID_FIRST}},
        {"a calling-number digit reported: A5",
         {.group = R2_GRP_CLID, .remain = 0, .flags = R2F_CLID_FIRST},
         fwd_digit(9),
         {{kStop, "incoming_r2_start r2txStop:rxStill", send1(0x50), "CLI_r2txSndCallingCtgr(A5):rxStill"},
          {{C, CLID_DGT_EVT, {9}}},
          5,
          1,
          R2_GRP_CLID,
          a1}},
        {"I-15 ends the calling number: A3, group II",
         {.group = R2_GRP_CLID, .remain = 0, .flags = R2F_CLID_FIRST},
         on(R2_FWD_I15),
         {{kStop, "incoming_r2_start r2txStop:rxStill", send1(0x30), "CLIDr2txAddrCmpltChgB(A3):rxStill"},
          {},
          5,
          1,
          R2_GRP_II,
          in,
          0,
          R2F_CLID_FIRST | R2F_CLID_END}},
        {"I-12 (no calling number) likewise",
         {.group = R2_GRP_CLID, .remain = 0, .flags = R2F_CLID_FIRST},
         on(R2_FWD_I12),
         {{kStop, "incoming_r2_start r2txStop:rxStill", send1(0x30), "CLIDr2txAddrCmpltChgB(A3):rxStill"},
          {},
          5,
          1,
          R2_GRP_II,
          in}},
        {"an unusable code in the phase",
         {.group = R2_GRP_CLID, .remain = 0},
         on(0xD8),
         {{kStop, "incoming_r2_start r2txStop:rxStill", "r2rxInvalid CLID(0xD8)"},
          {},
          1,
          1,
          R2_GRP_CLID,
          99}},
        // time-out
        {"no digit counted: pulsed A4",
         {.timer = 0},
         0x00,
         {{kStop, send1(0x40), "r2txCongestion(A4):rxStill"},
          {{C, ADDR_COMP_EVT, {4}}},
          R2_ST_IN_END_PULSE,
          0,
          R2_GRP_I,
          0}},
        {"all digits in (group II): pulsed A4",
         {.group = R2_GRP_II, .remain = 0, .eod = 0xFF, .timer = 0},
         kCeased,
         {{kStop, send1(0x40), "r2txCongestion(A4):rxStill"},
          {{C, ADDR_COMP_EVT, {4}}},
          R2_ST_IN_END_PULSE,
          0,
          R2_GRP_II,
          0}},
        {"partial address: pulsed A6",
         {.remain = 2, .timer = 0},
         kCeased,
         {{kStop, send1(0x60), "r2txAddrCmpltVoicePath(A6):rxStill"},
          {{C, ADDR_COMP_EVT, {6}}},
          R2_ST_IN_END_PULSE,
          0,
          R2_GRP_I,
          0}},
        {"partial address in the calling-number phase: A3 to group II",
         {.group = R2_GRP_CLID, .remain = 1, .timer = 0},
         kCeased,
         {{kStop, send1(0x30), "CLID_Grpr2txAddrCmpltChgB(A3):rxStill"}, {}, 5, 1, R2_GRP_II, 840}},
        {"an answer in the time-out's scan reloads the timer first",
         {.timer = 0},
         fwd_digit(3),
         {{kStop, "incoming_r2_start r2txStop:rxStill", "r2rxRcvDgt(0x38)", send1(0x10),
           "r2txSndNextDgt(A1):rxStill"},
          {{C, R2_DGT_EVT, {3}}},
          5,
          1,
          R2_GRP_I,
          a1}},
        {"a category in the time-out's scan: reported, then A4",
         {.group = R2_GRP_II, .remain = 0, .timer = 0},
         on(0x18),
         {{kStop, "incoming_r2_start r2txStop:rxStill", "r2rxUsrNoPrior(II01)", kStop, send1(0x40),
           "r2txCongestion(A4):rxStill"},
          {{C, ADDR_COMP_EVT, {1}}, {C, ADDR_COMP_EVT, {4}}},
          R2_ST_IN_END_PULSE,
          0,
          R2_GRP_II,
          0}},
        // state 3
        {"the pulse sounds on", {.state = 3, .timer = 2, .next = 0}, 0x00, {{}, {}, 3, 0, R2_GRP_I, 1}},
        {"the pulse time over: the tone stops",
         {.state = 3, .timer = 0, .next = 0},
         0x00,
         {{svc(3, 0, 2, 0), "incoming_r2_end_pulse *TimeOut"}, {}, 3, 0, R2_GRP_I, 9, -1, R2F_PULSE_OVER}},
        {"the scan after: the end",
         {.state = 3, .flags = R2F_PULSE_OVER, .timer = 9, .next = 0, .result = R2_RES_IN_TIMER},
         0x00,
         {{svc(0, 2, 2, 0), "finish"}, {{C, R2_FINISH_EVT, {0x20, 0}}}, 0, 0, R2_GRP_NONE, 0, -1, 0}},
        // state 5
        {"state 5, the forward tone on: nothing", {.state = 5}, fwd_digit(5), {{}, {}, 5, 1, R2_GRP_I, 100}},
        {"the forward tone ceased: the own tone stops, the next signal",
         {.state = 5},
         kCeased,
         {{svc(5, 0, 2, 0), "incoming_r2_wait_rx_stop r2txStop:rxStill(5)"}, {}, 1, 1, R2_GRP_I, 100}},
        {"ceased with bits 3-2 set counts too",
         {.state = 5},
         0x0D,
         {{svc(5, 0, 2, 0), "incoming_r2_wait_rx_stop r2txStop:rxStill(5)"}, {}, 1, 1, R2_GRP_I, 100}},
        {"ceased after the group B signal: the end",
         {.state = 5, .group = R2_GRP_NONE, .remain = 0, .next = 0, .result = 0x22},
         kCeased,
         {{svc(5, 0, 2, 0), "incoming_r2_wait_rx_stop r2txStop:rxStill(5)", svc(0, 2, 2, 0), "finish"},
          {{C, R2_FINISH_EVT, {0x22, 0}}},
          0,
          0,
          R2_GRP_NONE,
          0}},
        {"the stop time-out at equality",
         {.state = 5, .wait = 840},
         fwd_digit(5),
         {{"incoming_r2_wait_rx_stop Time-out", svc(5, 2, 2, 0), "finish"},
          {{C, R2_FINISH_EVT, {0, 0}}},
          0,
          0,
          R2_GRP_NONE,
          0}},
        {"one scan past it: nothing", {.state = 5, .wait = 841}, fwd_digit(5), {{}, {}, 5, 1, R2_GRP_I, 100}},
        {"ceasing in the stop time-out's scan is followed, once",
         {.state = 5, .wait = 840},
         kCeased,
         {{svc(5, 0, 2, 0), "incoming_r2_wait_rx_stop r2txStop:rxStill(5)"}, {}, 1, 1, R2_GRP_I, 100}},
    };
}

// The count picks the answer to a digit. On an R2 trunk 3 goes to 2 and gives A1; 1 goes to 0 and
// gives A3 with group II, or A5 with the calling-number phase if the number is wanted and the
// phase is not over; 0 stays 0 and gives A3. On the other trunk type the count is left alone and
// the answer is A1.
TEST_F(Incoming, KoreanRegisterScanByScan) {
    // Two rows fix the order inside the step: the received signal is handled before the time-out.
    // With the timer at 0 a digit 3 still gets its A1, since the answer reloads the timer. A
    // category is reported but loads nothing, so the time-out follows in the same scan and the MP
    // gets two events, 1 and then 4.
    check_all(kKoreaV, korea_rows());
}

// The rows where a variant behaves otherwise.
TEST_F(Incoming, ThaiRows) {
    const uint32_t a1 = 299, in = 839;
    check_all(kThaiV, {
                          {"first digit, calling number wanted: 0x60, the count down",
                           {.clid_req = 1},
                           fwd_digit(1),
                           {{kStop, "incoming_r2_start r2txStop:rxStill", "r2rxRcvDgt(0x18)", send1(0x60),
                             "Igrp r2txSndCallingCtgr(A6):rxStill"},
                            {{C, R2_DGT_EVT, {1}}},
                            5,
                            1,
                            R2_GRP_CLID,
                            a1,
                            2}},
                          {"the request with the count at 0: 255",
                           {.remain = 0, .clid_req = 1},
                           fwd_digit(1),
                           {{kStop, "incoming_r2_start r2txStop:rxStill", "r2rxRcvDgt(0x18)", send1(0x60),
                             "Igrp r2txSndCallingCtgr(A6):rxStill"},
                            {{C, R2_DGT_EVT, {1}}},
                            5,
                            1,
                            R2_GRP_CLID,
                            a1,
                            255}},
                          {"count closed: A3 with the upper-case text",
                           {.remain = 1},
                           fwd_digit(3),
                           {{kStop, "incoming_r2_start r2txStop:rxStill", "r2rxRcvDgt(0x38)", send1(0x30),
                             "DIDr2txADDRCMPLTCHGB(A3):rxStill"},
                            {{C, R2_DGT_EVT, {3}}},
                            5,
                            1,
                            R2_GRP_II,
                            in,
                            0}},
                          {"a calling-number signal: C1",
                           {.group = R2_GRP_CLID, .remain = 2, .flags = R2F_CLID_FIRST},
                           fwd_digit(4),
                           {{kStop, "incoming_r2_start r2txStop:rxStill", send1(0x10),
                             "CLI_r2txSndNxtCID(C1)_or_CallingCtgr(A6):rxStill"},
                            {{C, CLID_DGT_EVT, {4}}},
                            5,
                            1,
                            R2_GRP_CLID,
                            a1}},
                          {"I-15: C5, back to group I",
                           {.group = R2_GRP_CLID, .remain = 2, .flags = R2F_CLID_FIRST},
                           on(R2_FWD_I15),
                           {{kStop, "incoming_r2_start r2txStop:rxStill", send1(0x50),
                             "CLIDr2txSndNxtDgt(C5 or A1):rxStill"},
                            {},
                            5,
                            1,
                            R2_GRP_I,
                            in,
                            2,
                            R2F_CLID_FIRST | R2F_CLID_END}},
                          {"I-12 in the phase is not taken",
                           {.group = R2_GRP_CLID, .remain = 2},
                           on(R2_FWD_I12),
                           {{kStop, "incoming_r2_start r2txStop:rxStill", "r2rxInvalid CLID(0xC8)"},
                            {},
                            1,
                            1,
                            R2_GRP_CLID,
                            99}},
                          {"II-2 is the no-priority category",
                           {.group = R2_GRP_II, .remain = 0},
                           on(0x28),
                           {{kStop, "incoming_r2_start r2txStop:rxStill", "r2rxUsrNoPrior(II02)"},
                            {{C, ADDR_COMP_EVT, {2}}},
                            1,
                            1,
                            R2_GRP_II,
                            99}},
                          {"II-1 is an ordinary category",
                           {.group = R2_GRP_II, .remain = 0},
                           on(0x18),
                           {{kStop, "incoming_r2_start r2txStop:rxStill", "r2rxCallingCategory(0x18)"},
                            {{C, ADDR_COMP_EVT, {1}}},
                            1,
                            1,
                            R2_GRP_II,
                            99}},
                          {"partial address time-out: signal 10",
                           {.remain = 2, .timer = 0},
                           kCeased,
                           {{kStop, send1(0xA0), "r2txAddrCmpltVoicePath(A6):rxStill"},
                            {{C, ADDR_COMP_EVT, {10}}},
                            R2_ST_IN_END_PULSE,
                            0,
                            R2_GRP_I,
                            0}},
                      });
}

// The two variants share the rows in common and part in the category II-8 and in the lines of the
// partial-address time-out, so those rows are run for each alone.
TEST_F(Incoming, BrazilianAndArgentineRows) {
    // The end of the calling number uses a1 here, where the Thai register uses the long wait for
    // the same step back to group I.
    const uint32_t a1 = 299, in = 839;
    // The count is lowered first and compared with 0 afterwards. So 1 becomes 0 and gives A3,
    // while 0 wraps to 255 and gives A1, where the Korean register gives A3. On the other trunk
    // type the count still goes down, 1 to 0, but the answer stays A1. The trace lines stand
    // before the commands they belong to, the reverse of the Korean order.
    const std::vector<Row> common = {
        {"first digit, calling number wanted: A5, traced first",
         {.clid_req = 1},
         fwd_digit(1),
         {{"incoming_r2_start r2txStop:rxStill", kStop, "r2rxRcvDgt(0x18)", "r2txSndCallingCtgr(A5)",
           send1(0x50)},
          {{C, R2_DGT_EVT, {1}}},
          5,
          1,
          R2_GRP_CLID,
          a1,
          2}},
        {"the count taken down first: 1 to 0 is A3",
         {.remain = 1},
         fwd_digit(8),
         {{"incoming_r2_start r2txStop:rxStill", kStop, "r2rxRcvDgt(0x88)", "r2txAddrCmpltChngtoB(A3)",
           send1(0x30)},
          {{C, R2_DGT_EVT, {8}}},
          5,
          1,
          R2_GRP_II,
          in,
          0}},
        {"a count of 0 wraps: A1",
         {.remain = 0},
         fwd_digit(8),
         {{"incoming_r2_start r2txStop:rxStill", kStop, "r2rxRcvDgt(0x88)", "r2txSndNextDgt(A1)",
           send1(0x10)},
          {{C, R2_DGT_EVT, {8}}},
          5,
          1,
          R2_GRP_I,
          a1,
          255}},
        {"a trunk of type 3: A1, the count going down",
         {.remain = 1, .trunk = TRUNK_TYPE_OTHER},
         fwd_digit(8),
         {{"incoming_r2_start r2txStop:rxStill", kStop, "r2rxRcvDgt(0x88)", "r2txSndNextDgt(A1)",
           send1(0x10)},
          {{C, R2_DGT_EVT, {8}}},
          5,
          1,
          R2_GRP_I,
          a1,
          0}},
        {"I-15 with its two lines",
         {.remain = 2},
         on(R2_FWD_I15),
         {{"incoming_r2_start r2txStop:rxStill", kStop, "r2rxEndofPulse(0xF8)",
           "ENDr2txAddrCmpltChgB(A3):rxStill", send1(0x30)},
          {},
          5,
          1,
          R2_GRP_II,
          in}},
        {"the calling number's end: A1, back to group I",
         {.group = R2_GRP_CLID, .remain = 2, .flags = R2F_CLID_FIRST},
         on(R2_FWD_I12),
         {{"incoming_r2_start r2txStop:rxStill", kStop, "CLIDr2txEndofCLISndNxtDgt(A1):rxStill", send1(0x10)},
          {},
          5,
          1,
          R2_GRP_I,
          a1,
          2,
          R2F_CLID_FIRST | R2F_CLID_END}},
    };
    // The same table for both: a change to a shared row has to hold for the Brazilian and the
    // Argentine register alike.
    check_all(kBrazilV, common);
    check_all(kArgenV, common);
    // The collect call is reported with the same event as other categories, ADDR_COMP_EVT with 8;
    // what differs in the journal is the line. A partial address gets A4, where the Korean
    // register sends A6.
    check_all(kBrazilV, {
                            {"II-8 is a collect call",
                             {.group = R2_GRP_II, .remain = 0},
                             on(0x88),
                             {{"incoming_r2_start r2txStop:rxStill", kStop, "r2rxCollectCall(II08)"},
                              {{C, ADDR_COMP_EVT, {8}}},
                              1,
                              1,
                              R2_GRP_II,
                              99}},
                            {"partial address time-out: A4",
                             {.remain = 2, .timer = 0},
                             kCeased,
                             {{kStop, "r2txCong(A4):rxStill", send1(0x40)},
                              {{C, ADDR_COMP_EVT, {4}}},
                              R2_ST_IN_END_PULSE,
                              0,
                              R2_GRP_I,
                              0}},
                        });
    // Commands and event of the partial-address time-out equal the Brazilian ones; the extra line
    // ahead of the stop is the difference the row is there for.
    check_all(kArgenV, {
                           {"II-8 is an ordinary category",
                            {.group = R2_GRP_II, .remain = 0},
                            on(0x88),
                            {{"incoming_r2_start r2txStop:rxStill", kStop, "r2rxCallingCategory(0x88)"},
                             {{C, ADDR_COMP_EVT, {8}}},
                             1,
                             1,
                             R2_GRP_II,
                             99}},
                           {"partial address time-out, its line first",
                            {.remain = 2, .timer = 0},
                            kCeased,
                            {{"r2txTimeout:rxStill", kStop, "r2txCong(A4):rxStill", send1(0x40)},
                             {{C, ADDR_COMP_EVT, {4}}},
                             R2_ST_IN_END_PULSE,
                             0,
                             R2_GRP_I,
                             0}},
                       });
}

TEST_F(Incoming, MexicanRows) {
    // The phase's end loads a1, because one address digit is still to come and gets the ordinary
    // wait between digits.
    const uint32_t a1 = 299, in = 839;
    // The calling number is asked for when a digit leaves one more due: 2 goes to 1 and gives
    // 0x60. The phase then ends with A1, back in group I, to fetch that last digit. R2F_CLID_END
    // is not set and not needed, since the last digit takes 1 to 0 and gives A3 even with the
    // request still on. In group II a time-out with a digit missing sends no tone and no event,
    // yet still passes through the pulse state.
    check_all(kMexicoV, {
                            {"I-15 is not answered",
                             {.remain = 1},
                             on(R2_FWD_I15),
                             {{kStop, "incoming_r2_start r2txStop:rxStill"}, {}, 1, 1, R2_GRP_I, 99, 1}},
                            {"one digit left and the calling number wanted: 0x60",
                             {.remain = 2, .clid_req = 1},
                             fwd_digit(6),
                             {{kStop, "incoming_r2_start r2txStop:rxStill", "r2rxRcvDgt(0x68)", send1(0x60),
                               "r2txSndCallingCtgr(A6):rxStill"},
                              {{C, R2_DGT_EVT, {6}}},
                              5,
                              1,
                              R2_GRP_CLID,
                              a1,
                              1}},
                            {"the count closed: A3",
                             {.remain = 1, .clid_req = 1},
                             fwd_digit(6),
                             {{kStop, "incoming_r2_start r2txStop:rxStill", "r2rxRcvDgt(0x68)", send1(0x30),
                               "r2txAddrCmpltChgB(A3):rxStill"},
                              {{C, R2_DGT_EVT, {6}}},
                              5,
                              1,
                              R2_GRP_II,
                              in,
                              0}},
                            {"a calling-number signal, traced first: C1",
                             {.group = R2_GRP_CLID, .remain = 1, .flags = R2F_CLID_FIRST},
                             fwd_digit(4),
                             {{kStop, "incoming_r2_start r2txStop:rxStill", "r2RxCLIDRcv(0x48)", send1(0x10),
                               "CLI_r2txSndNextDgt(C1):rxStill"},
                              {{C, CLID_DGT_EVT, {4}}},
                              5,
                              1,
                              R2_GRP_CLID,
                              a1}},
                            {"III-15: A1 for the last digit",
                             {.group = R2_GRP_CLID, .remain = 1, .flags = R2F_CLID_FIRST},
                             on(R2_FWD_I15),
                             {{kStop, "incoming_r2_start r2txStop:rxStill", "CLI_r2RxCTGREnd(III15)",
                               send1(0x10), "CLI_r2txSndNextDgt(A1):rxStill"},
                              {},
                              5,
                              1,
                              R2_GRP_I,
                              a1,
                              1,
                              R2F_CLID_FIRST}},
                            {"I-12: likewise",
                             {.group = R2_GRP_CLID, .remain = 1, .flags = R2F_CLID_FIRST},
                             on(R2_FWD_I12),
                             {{kStop, "incoming_r2_start r2txStop:rxStill", "CLI_r2RxRqstNotAcpt(I12)",
                               send1(0x10), "CLI_r2txSndNextDgt(A1):rxStill"},
                              {},
                              5,
                              1,
                              R2_GRP_I,
                              a1}},
                            {"time-out in group I: A4, whatever the count",
                             {.remain = 1, .timer = 0},
                             kCeased,
                             {{"r2rxTimeout", kStop, send1(0x40), "r2txCongestion(A4):rxStill"},
                              {{C, ADDR_COMP_EVT, {4}}},
                              R2_ST_IN_END_PULSE,
                              0,
                              R2_GRP_I,
                              0}},
                            {"time-out in group II with all digits: B4",
                             {.group = R2_GRP_II, .remain = 0, .eod = 0xFF, .timer = 0},
                             kCeased,
                             {{"r2rxTimeout", kStop, send1(0x40), "r2txCongestion(B4):rxStill"},
                              {{C, ADDR_COMP_EVT, {4}}},
                              R2_ST_IN_END_PULSE,
                              0,
                              R2_GRP_II,
                              0}},
                            {"time-out in group II with a digit missing: silence",
                             {.group = R2_GRP_II, .remain = 1, .timer = 0},
                             kCeased,
                             {{"r2rxTimeout", kStop}, {}, R2_ST_IN_END_PULSE, 0, R2_GRP_II, 0}},
                            {"time-out in the calling-number phase: A3 to group II",
                             {.group = R2_GRP_CLID, .remain = 1, .timer = 0},
                             kCeased,
                             {{"r2rxTimeout", kStop, send1(0x30), "CLID_r2txAddrCmpltChgB(A3):rxStill"},
                              {},
                              5,
                              1,
                              R2_GRP_II,
                              840}},
                        });
}

// State, group, timer and tones in these rows are those of the Korean register; the journal is
// what sets them apart. A row that needs another state or tone here would mean that the call
// compared across the three registers further down no longer agrees.
TEST_F(Incoming, ChileanAndDefaultTraces) {
    const uint32_t in = 839;
    // Entries starting with "bare:" are text put out without the usual framing of a trace line, so
    // their line breaks and leading blanks are part of what is compared.
    check_all(kChileV, {
                           {"I-15: the extra line first",
                            {.remain = 2},
                            on(R2_FWD_I15),
                            {{kStop, "incoming_r2_start r2txStop:rxStill", "r2rxEndofPulse(I15):rxStill",
                              send1(0x30), "ENDr2txAddrCmpltChgB(A3):rxStill"},
                             {},
                             5,
                             1,
                             R2_GRP_II,
                             in}},
                           {"a calling-number signal: the bare line first",
                            {.group = R2_GRP_CLID, .remain = 0, .flags = R2F_CLID_FIRST},
                            fwd_digit(9),
                            {{kStop, "incoming_r2_start r2txStop:rxStill", "bare:\r\n  >>r2rxRcvClid(98)\r\n",
                              send1(0x50), "CLI_r2txSndCallingCtgr(A5):rxStill"},
                             {{C, CLID_DGT_EVT, {9}}},
                             5,
                             1,
                             R2_GRP_CLID,
                             299}},
                           {"the calling number's end: the bare text before the A3",
                            {.group = R2_GRP_CLID, .remain = 0, .flags = R2F_CLID_FIRST},
                            on(R2_FWD_I15),
                            {{kStop, "incoming_r2_start r2txStop:rxStill", "bare:  >>r2rxEndOfClid(I15/I12)",
                              send1(0x30), "CLIDr2txAddrCmpltChgB(A3):rxStill"},
                             {},
                             5,
                             1,
                             R2_GRP_II,
                             in}},
                       });
    // The answers to I-15 and to the end of the calling number are traced before the command is
    // sent, and the calling-number digit gets a line of its own ahead of its A5. The time-out row
    // leaves the count at 3, so it expects A4 as the Korean one does.
    check_all(
        kDefaultV,
        {
            {"I-15: its line before the A3",
             {.remain = 2},
             on(R2_FWD_I15),
             {{kStop, "incoming_r2_start r2txStop:rxStill", "ENDr2txAddrCmpltChgB(A3):rxStill", send1(0x30)},
              {},
              5,
              1,
              R2_GRP_II,
              in}},
            {"a calling-number signal: its line first",
             {.group = R2_GRP_CLID, .remain = 0, .flags = R2F_CLID_FIRST},
             fwd_digit(9),
             {{kStop, "incoming_r2_start r2txStop:rxStill", "CLI_r2rxRcvDgt(0x98)", send1(0x50),
               "CLI_r2txSndCallingCtgr(A5):rxStill"},
              {{C, CLID_DGT_EVT, {9}}},
              5,
              1,
              R2_GRP_CLID,
              299}},
            {"the calling number's end: its line before the A3",
             {.group = R2_GRP_CLID, .remain = 0, .flags = R2F_CLID_FIRST},
             on(R2_FWD_I12),
             {{kStop, "incoming_r2_start r2txStop:rxStill", "CLIDr2txAddrCmpltChgB(A3):rxStill", send1(0x30)},
              {},
              5,
              1,
              R2_GRP_II,
              in}},
            {"time-out: the bare text before the stop",
             {.timer = 0},
             0,
             {{"bare:   >r2rx *TimeOut", kStop, send1(0x40), "r2txCongestion(A4):rxStill"},
              {{C, ADDR_COMP_EVT, {4}}},
              R2_ST_IN_END_PULSE,
              0,
              R2_GRP_I,
              0}},
        });
}

// The Brazilian end after the group B signal connects the voice path a
// second time; the Argentine one once.
TEST_F(Incoming, BrazilConnectsTheVoicePathTwice) {
    // Both variants get the same starting position, so the number of words written to the switch
    // is the one thing that can differ: 5 connections of 4 words make 20 for Brazil, 3 make 12 for
    // Argentina.
    for (const VariantProcs* v : {&kBrazilV, &kArgenV}) {
        SCOPED_TRACE(v->name);
        nation_code = v->nation;
        arm_in(C);
        // A slot of its own, so that the check on the voice path below cannot be met by a
        // connection to another MP channel.
        mp_slot[C] = 9;
        r2_state[C] = R2_ST_IN_WAIT_RX_STOP;
        // Next state 0 is what the group B answer leaves behind; with it the ceasing of the
        // forward tone ends the call and does not lead back to state 1.
        r2_next_state[C] = 0;
        // Cleared after arming and right before the step, so the count holds the words of this one
        // scan.
        sim::tdm().clear_write_log();
        step(v->in, C, kCeased);
        const auto writes = sim::tdm().write_log();
        // Each connection: four words; r2_idle_process makes three.
        EXPECT_EQ(writes.size(), (v == &kBrazilV ? 5u : 3u) * 4u);
        // The second round of connections must not change the result: for both variants the line
        // ends up listening to the MP's channel.
        EXPECT_TRUE(sim::tdm_hears_from(TDM_LineCh(C), TDM_MpCh(9)));
        traces();
        drain();
    }
}

// ---------------------------------------------------------------- time-outs at their edges

class IncomingTimers : public Incoming {
protected:
    // Scans of the idle line until the register sends its pulsed end: how many.
    int scans_to_time_out(const VariantProcs& v, uint8_t rx = 0x00, int limit = 2000) {
        // Counts from 1, so the result includes the scan in which the time-out happens. It looks
        // for the pulse state alone: a time-out that leads to state 5, like the one in the
        // calling-number phase, goes unnoticed here and the count runs on.
        for (int n = 1; n <= limit; ++n) {
            step(v.in, C, rx);
            if (r2_state[C] == R2_ST_IN_END_PULSE) return n;
        }
        // No count can be -1, so a register that never times out fails the caller's comparison.
        // The limit of 2000 lies well above the longest wait tested, 841 scans.
        return -1;
    }
};

TEST_F(IncomingTimers, FirstDigitWaitIsTheIncomingTimeout) {
    // Two lengths, so that a fixed wait of 840 in the register could not pass for the setting.
    for (uint32_t t : {840u, 60u}) {
        SCOPED_TRACE(t);
        // Set before arming, so that the circuit starts its first wait with this value.
        r2_in_timeout = t;
        arm_in(C);
        // With 60, sixty scans bring the timer to 0 and the 61st finds it there and sends the
        // pulse.
        EXPECT_EQ(scans_to_time_out(kKoreaV), int(t) + 1);  // t scans counted, the next one times out
        traces();
        drain();
        std::lock_guard<std::mutex> lock(trunk_lock);
        r2_idle_process(C);
    }
}

TEST_F(IncomingTimers, NextDigitWaitCountsInStateOneOnly) {
    for (const VariantProcs& v : kAllVariants) {
        SCOPED_TRACE(v.name);
        nation_code = v.nation;
        arm_in(C);
        step(v.in, C, fwd_digit(5));  // A1: state 5, 299 left
        // 50 scans with the tone held would be plainly visible in a running timer, and they stay
        // far below the wait count of 840 at which state 5 gives up.
        for (int i = 0; i < 50; ++i) step(v.in, C, fwd_digit(5));
        EXPECT_EQ(r2_timer[C], 299u);  // not counted while the digit is held
        // The step that sees the cease stops the tone and changes the state but does not count, so
        // all 299 scans are still ahead.
        step(v.in, C, kCeased);        // back to state 1
        // 299 scans down to 0 and one more that times out. The line is given as ceased, not as
        // 0x00, to show that this code lets the timer run as silence does.
        EXPECT_EQ(scans_to_time_out(v, kCeased), 300);
        std::lock_guard<std::mutex> lock(trunk_lock);
        r2_idle_process(C);
        traces();
        drain();
    }
}

TEST_F(IncomingTimers, PulseLastsPulseTimePlusOneScans) {
    for (uint32_t p : {0u, 3u}) {
        SCOPED_TRACE(p);
        r2_pulse_time = p;
        arm_in(C);
        // Skips the first-digit wait: the next scan finds the timer at 0 and starts the pulse at
        // once.
        r2_timer[C] = 0;
        step(kKoreaV.in, C, 0);  // the time-out: A4 on
        // An ASSERT because of the loop below, which waits for a flag that the pulse state sets.
        // In another state the flag might never come and the loop would not end.
        ASSERT_EQ(r2_state[C], R2_ST_IN_END_PULSE);
        traces();
        drain();
        // Starts at 1 for the scan that switched the tone on.
        int sounding = 1;
        while (!(r2_flags[C] & R2F_PULSE_OVER)) {
            step(kKoreaV.in, C, 0);
            ++sounding;
        }
        // With 3 the tone starts in one scan, three more count down to 0 and the fifth stops it.
        // With 0 the second scan already stops it, so the tone still lasts from one scan to the
        // next.
        EXPECT_EQ(sounding, int(p) + 1 + 1) << "the scan that stops it included";
        EXPECT_EQ(commands(journal()).back(), svc(3, 0, 2, 0));
        // Stopping the tone and reporting the end are separate scans. The MP must not hear of the
        // end while the stop is being sent, so one more step is needed before the event is there.
        EXPECT_TRUE(events().empty());
        step(kKoreaV.in, C, 0);
        EXPECT_EQ(events(), (std::vector<E>{{C, R2_FINISH_EVT, {0x20, 0}}}));
    }
}

// ---------------------------------------------------------------- whole calls on the DSP

class IncomingCall : public Reg {
protected:
    void SetUp() override {
        Reg::SetUp();
        // After the base fixture's own set-up, since the whole calls need the simulated DSP and
        // switch running and not just the register's fields.
        boot();
        // The slot that armed silences during signalling and that the line must be connected to
        // once the call is over.
        mp_slot[C] = 3;
    }
    // The receiver armed and the line switched to it, as the ready-signal command does.
    void armed(const VariantProcs& v) {
        // Selects the variant for code that looks at the setting; the variant's own step is called
        // through v. The two have to name the same country.
        nation_code = v.nation;
        arm_in(C);
        std::lock_guard<std::mutex> lock(trunk_lock);
        // Starts the receiver without a tone, so the far end hears nothing until the register
        // gives its first answer.
        SVC_R2_TX(C, R2_RXCMD_START, R2_TXCMD_NONE, 0);
        // The first argument is the listener and the second the source. The receiver listens to
        // the line, the line to the tone sender, and the MP's channel to silence, so the voice
        // path is open in neither direction while the digits pass.
        TDM_Connect(TDM_R2RxCh(C), TDM_LineCh(C), tdm_gain_idx, TDM_SILENCE, 0);
        TDM_Connect(TDM_LineCh(C), TDM_R2TxCh(C), tdm_gain_idx, TDM_SILENCE, 0);
        TDM_Connect(TDM_MpCh(3), TDM_SILENCE, 0, TDM_SILENCE, 0);
    }
    // One scan: the event poll, then the step.
    void scan_once(const VariantProcs& v) {
        // The poll comes first so that a tone change since the last scan is already known to the
        // step. With the order turned round, each reaction would come a scan later and the
        // single-scan checks in CompelledOrder would fail.
        evt_poll();
        std::lock_guard<std::mutex> lock(trunk_lock);
        // The step takes no argument; it works on the circuit this global names, so it is set
        // under the lock and right before the call.
        ckt = C;
        v.in();
    }
    // What the far end hears per scan and what the MP got, for a compelled
    // far register that sends each signal of the script, stops it once the
    // board's answer is heard, and sends the next once the answer is gone;
    // the MP's end-of-dialling choice stored when the category is reported.
    struct Scan {
        // Counted from 1 since arming. As part of the comparison it makes two runs equal only if
        // the same things happen in the same scans.
        int n;
        uint8_t heard;
        std::vector<Evt> events;
        // Compares scan number, tone and events member by member, which lets whole calls be
        // compared with a single EXPECT_EQ.
        bool operator==(const Scan&) const = default;
    };
    // Plays the far end: it looks at the tone after each scan and changes its own tone for the
    // next one. The script needs at least one signal, since the first is sent before the loop.
    // With the answer and the stop each taking a scan, a signal costs two scans and a reported
    // category one more, so 60 leaves ample room.
    std::vector<Scan> run_call(const VariantProcs& v, const std::vector<uint8_t>& script, uint8_t eod,
                               int limit = 60) {
        armed(v);
        traces();
        drain();
        std::vector<Scan> out;
        size_t i = 0;
        bool waiting_answer = false;
        uint8_t last_heard = 0;
        // On the line before the first scan, so that scan 1 can already hold the first answer.
        far(C, r2_forward_tone(script[0]));
        waiting_answer = true;
        for (int n = 1; n <= limit; ++n) {
            scan_once(v);
            const uint8_t h = heard(C);
            // Read once per scan and kept, because the events are needed twice: for the MP's reply
            // and for the record.
            auto ev = events();
            // The reply is stored after the step that reported the category, so the next scan
            // finds it, with the category tone still on, and sends it as the group B signal.
            for (const Evt& e : ev)
                if (e.code == ADDR_COMP_EVT) eod_sig[C] = eod;
            // Keeps scans in which the tone changed or an event came. A tone held over many scans
            // is thus listed once, and a scan with an event but no tone appears with 0.
            if (h != last_heard || !ev.empty()) out.push_back({n, h, ev});
            if (waiting_answer && h != 0) {
                // From the next scan on the register sees the tone as ceased, stops its own and is
                // ready for another signal.
                far(C, 0);  // the answer heard: the forward tone goes
                waiting_answer = false;
            } else if (!waiting_answer && h == 0 && last_heard != 0) {
                // The next signal goes out on the change from tone to silence, not on silence as
                // such, so the script moves on once per answer. After the last signal nothing more
                // is sent, and the register comes to its end by itself.
                if (++i < script.size()) {
                    far(C, r2_forward_tone(script[i]));
                    waiting_answer = true;
                }
            }
            last_heard = h;
            // Tested after the scan is recorded, so the one carrying R2_FINISH_EVT is part of the
            // result.
            if (r2_state[C] == R2_ST_IDLE) break;
        }
        return out;
    }
};

// The call of the Chilean and default Part run through three registers:
// the same tones in the same scans, the same events; the traces differ.
TEST_F(IncomingCall, KoreanChileanAndDefaultRegistersAgreeOnTheLine) {
    // With the request on, the third digit, which takes the count from 1 to 0, gives A5 and not
    // A3, and the call passes through all three groups.
    incoming_clid_req = 1;
    // digits 1 2 3, then the category (taken silently), calling digits 4 5,
    // I-15, the category again in group II
    const std::vector<uint8_t> script = {1, 2, 3, 1, 4, 5, 15, 1};
    // 0x60 plays the MP's choice. It returns as the last tone the far end hears.
    const auto korea = run_call(kKoreaV, script, 0x60);
    // Fetched before the next run, which discards the traces at its start.
    const std::string korea_trace = traces();
    const auto chile = run_call(kChileV, script, 0x60);
    const std::string chile_trace = traces();
    const auto dflt = run_call(kDefaultV, script, 0x60);
    // Covers scan numbers as well as tones and events, so an answer coming one scan later in one
    // of the registers is a failure.
    EXPECT_EQ(korea, chile);
    EXPECT_EQ(korea, dflt);
    // Makes sure that different registers really ran: equal traces would mean that the agreement
    // above proves nothing.
    EXPECT_NE(korea_trace, chile_trace);
    // The MP saw the address, the calling number, the category, the end.
    std::vector<Evt> all;
    for (const Scan& s : korea) all.insert(all.end(), s.events.begin(), s.events.end());
    EXPECT_EQ(all, (std::vector<Evt>{{C, R2_DGT_EVT, {1}},
                                     {C, R2_DGT_EVT, {2}},
                                     {C, R2_DGT_EVT, {3}},
                                     {C, CLID_DGT_EVT, {4}},
                                     {C, CLID_DGT_EVT, {5}},
                                     {C, ADDR_COMP_EVT, {1}},
                                     {C, R2_FINISH_EVT, {0x22, 1}}}));
    // The backward signals the far end heard, in order.
    std::vector<uint8_t> heard_tones;
    // Equal neighbours such as 0x10, 0x10 are two answers with silence between them, since a held
    // tone is recorded once.
    for (const Scan& s : korea)
        if (s.heard) heard_tones.push_back(s.heard);
    // Eight signals, eight answers: 1 and 2 get A1; 3, the silent category, 4 and 5 get A5; I-15
    // gets A3; the category in group II gets the MP's 0x60.
    EXPECT_EQ(heard_tones, (std::vector<uint8_t>{0x10, 0x10, 0x50, 0x50, 0x50, 0x50, 0x30, 0x60}));
    EXPECT_EQ(sim::c5402().interleaved_sequences(), 0u);
    // While signalling, the line listened to the tone sender. The end of the call must have
    // switched it over to the MP's slot from SetUp.
    EXPECT_TRUE(sim::tdm_hears_from(TDM_LineCh(C), TDM_MpCh(3)));
}

// Compelled: each digit is reported before it is answered; the backward
// tone is held until the forward tone has ceased, and stopped in the scan
// that sees the cease.
TEST_F(IncomingCall, CompelledOrder) {
    armed(kKoreaV);
    std::vector<std::string> order;
    // Runs at the moment the tone is sent, in the middle of the step, which is the one place where
    // the order of event and tone can be seen; after the scan both would simply be there.
    sim::c5402().on_send = [&](unsigned ch, uint8_t tone) {
        if (ch != C) return;
        // Collects what is queued up to now. A digit reported after its answer would be missing
        // from the list, so the comparison below would see the tone alone.
        for (const Evt& e : events()) order.push_back("evt " + hex2(e.code));
        order.push_back("tone " + hex2(tone));
    };
    far(C, r2_forward_tone(7));
    scan_once(kKoreaV);
    // (the stop of the silent sender before it changes nothing on the line)
    EXPECT_EQ(order, (std::vector<std::string>{"evt B8", "tone 10"}));
    // Ten scans without a change: neither the state nor the tone may move on by time alone as long
    // as the far end holds its signal.
    for (int i = 0; i < 10; ++i) scan_once(kKoreaV);
    EXPECT_EQ(heard(C), 0x10) << "held while the forward tone is on";
    far(C, 0);
    scan_once(kKoreaV);
    EXPECT_EQ(heard(C), 0) << "stopped in the scan that sees the cease";
    EXPECT_EQ(r2_state[C], R2_ST_IN_START);
    // The callback refers to order, a local of this test, and must be gone before the test
    // returns, or a later tone would write to a vector that no longer exists.
    sim::c5402().on_send = nullptr;
}

// The calling-number phase of each variant, with a number and without.
TEST_F(IncomingCall, CallingNumberPhasePerVariant) {
    struct Case {
        const VariantProcs* v;
        // The address length for this call. It settles when the calling number is asked for:
        // Mexico needs 3 to show a plain A1 before the request, which comes when one digit is
        // left.
        uint8_t count;
        std::vector<uint8_t> script;   // the far end's forward signals
        // One entry per signal in script, since the far end does not go on before it has heard an
        // answer.
        std::vector<uint8_t> answers;  // the board's backward signals
        // The category opening the phase is taken silently, so it must not show up here; a call
        // ended by 12 or 15 right after it expects an empty list.
        std::vector<Evt> clid;         // CLID_DGT_EVTs
    };
    // Thailand, count 2: digit 1 gets 0x60, the category 1 and the digit 7 get 0x10, 15 gets 0x50
    // and returns to group I, digit 2 closes the address with 0x30, and the category 3 gets the
    // MP's 0x60. Korea has its whole address before the phase, so its 15 gets 0x30 at once and the
    // category follows directly.
    const Case rows[] = {
        {&kKoreaV, 2, {1, 2, 1, 7, 15, 3}, {0x10, 0x50, 0x50, 0x50, 0x30, 0x60}, {{C, CLID_DGT_EVT, {7}}}},
        {&kKoreaV, 2, {1, 2, 1, 12, 3}, {0x10, 0x50, 0x50, 0x30, 0x60}, {}},
        {&kThaiV, 2, {1, 1, 7, 15, 2, 3}, {0x60, 0x10, 0x10, 0x50, 0x30, 0x60}, {{C, CLID_DGT_EVT, {7}}}},
        {&kBrazilV, 2, {1, 1, 7, 12, 2, 3}, {0x50, 0x50, 0x50, 0x10, 0x30, 0x10}, {{C, CLID_DGT_EVT, {7}}}},
        {&kArgenV, 2, {1, 1, 15, 2, 3}, {0x50, 0x50, 0x10, 0x30, 0x60}, {}},
        {&kMexicoV,
         3,
         {1, 2, 1, 7, 15, 3, 3},
         {0x10, 0x60, 0x10, 0x10, 0x10, 0x30, 0x60},
         {{C, CLID_DGT_EVT, {7}}}},
        {&kMexicoV, 3, {1, 2, 1, 12, 3, 3}, {0x10, 0x60, 0x10, 0x10, 0x30, 0x60}, {}},
        {&kChileV, 2, {1, 2, 1, 7, 15, 3}, {0x10, 0x50, 0x50, 0x50, 0x30, 0x60}, {{C, CLID_DGT_EVT, {7}}}},
        {&kDefaultV, 2, {1, 2, 1, 12, 3}, {0x10, 0x50, 0x50, 0x30, 0x60}, {}},
    };
    incoming_clid_req = 1;
    for (const Case& r : rows) {
        // A variant can appear twice with the same count, so the number of signals is added to
        // tell its calls apart.
        SCOPED_TRACE(std::string(r.v->name) + " count " + std::to_string(r.count) + " with " +
                     std::to_string(r.script.size()) + " signals");
        // Before run_call, because the circuit is armed there and must start with this count.
        did_dgt_count = r.count;
        // Brazil gets another choice from the MP than the rest, and its last expected answer is
        // 0x10 accordingly.
        const uint8_t eod = r.v == &kBrazilV ? 0x10 : 0x60;
        const auto scans = run_call(*r.v, r.script, eod, 80);
        std::vector<uint8_t> heard_tones;
        std::vector<Evt> clid;
        for (const Scan& s : scans) {
            if (s.heard) heard_tones.push_back(s.heard);
            // Address digits, the category and the end are left out here; this test is about what
            // the phase itself reports.
            for (const Evt& e : s.events)
                if (e.code == CLID_DGT_EVT) clid.push_back(e);
        }
        EXPECT_EQ(heard_tones, r.answers);
        EXPECT_EQ(clid, r.clid);
        // Shows that the call ended by itself: run_call also returns when its 80 scans are used
        // up, and then the circuit would still be in another state.
        EXPECT_EQ(r2_state[C], R2_ST_IDLE);
        traces();
        drain();
    }
}

}  // namespace
}  // namespace mfcr2test
