// The outgoing registers: every row of the Korean register scan by scan
// (state x received signal x group x condition to the commands and lines in
// their order, the events, the next state, group and timer), the rows where
// each other variant differs, the resend signals, the congestion reaction,
// the time-outs at their edges, the two rulings, and whole calls on the
// simulated DSP.
#include <algorithm>

#include "tests/mfcr2/register_fixture.h"

namespace mfcr2test {
namespace {

// The circuit these tests drive. The CAS_tx line expected in ArgentineRows spells it as #11, so
// changing it means changing that text too.
constexpr uint8_t C = 11;

// What the register holds before the scan under test. The defaults describe state 8 in group A
// with no digit held, so a row names just what differs. With C++ designated initializers the names
// must follow the order of these fields, and a row that breaks the order does not compile.
struct OutIn {
    uint8_t state = R2_ST_TX_START;
    uint8_t group = R2_GRP_A;
    // Where state 9 leads when the far tone ceases: 7 to send the next forward signal, 8 after A3
    // or A6, 0 when a final signal has been read and the register ends.
    uint8_t next = 0;
    // A round start value that shows what the scan did with it: 100 afterwards means untouched, 99
    // means one scan counted, and another value means a reload or a clear.
    uint32_t timer = 100;
    // The stop-wait count of state 9, compared for equality with the outgoing time-out: 840 ends
    // the register, 841 does nothing. The default of 7 keeps that time-out out of rows that are
    // not about it.
    uint32_t wait = 7;
    uint8_t flags = 0;
    // The digit held for sending. State 0 looks at the low four bits and takes 5 and 0x35 alike as
    // digit 5, while 0, 11 and 255 do not start the register.
    uint8_t tx = 0;
    // The index of the last digit given to the register. A1 reports it as it is, so 2 gives
    // DGT_REQ_EVT {0, 2}; the resend signals count back from it.
    uint8_t index = 2;
    // The last backward signal, kept in the high nibble. R2_FINISH_EVT reports it shifted down:
    // 0x60 here becomes 6 in the event's second byte.
    uint8_t last = 0;
    // The first byte of R2_FINISH_EVT. The decode step sets it and the end of the register, which
    // may come many scans later, sends it, so state 9 rows must preset it.
    uint8_t result = 0;
    // Zero means no calling number is offered: the category is then followed by I-12 and the MP is
    // not asked. The rows use 1 for a number on offer and 0x11 for a calling digit that has
    // already gone.
    uint8_t ani = 0;
    // The calling digit from the MP: 0 while none has come, 1 to 10 for a digit, 255 when there is
    // no number, which makes the register send I-12.
    uint8_t clid = 0;
    // Position of the calling digit in the high nibble, length of the number in the low one. 0x14
    // is the first of four, so more follow; 0x44 is the fourth of four, so the end signal is due
    // next.
    uint8_t clid_cnt = 0;
    uint8_t trunk = TRUNK_TYPE_R2;
    // The option bits. The value 3 has bit 0 set, which the Argentine register tests, and
    // CONGES_DISCON clear, so the congestion reaction stays out of a row unless it asks for 6 or
    // 7.
    uint8_t variety = 3;
};
// What one scan must leave behind. Rows fill this by position, so the order of the fields is part
// of every row's meaning.
struct OutOut {
    // Host commands and trace lines in one list, in the order they were produced. The registers
    // differ in whether a line comes before or after its command, and that difference is checked
    // here.
    std::vector<std::string> journal;
    std::vector<Reg::Evt> events;
    // These have no "unchecked" value and are compared in each row. The order is state, next,
    // group, whereas OutIn has state, group, next; swapping two of them still compiles.
    uint8_t state, next, group;
    uint32_t timer;
    // From here on -1 means the row does not check the field. The fields are int because a byte
    // register can hold any value from 0 to 255, so no uint8_t could serve as the mark.
    int flags = -1;
    int last = -1;
    int result = -1;
    int tx = -1;
};
// One scan: the register as preset, the receive word it sees, and the outcome.
struct Row {
    const char* name;
    OutIn in;
    // The word handed to the register for this scan. 0 is no status at all, kCeased is status
    // without a tone, and on(0x10) is backward signal 1 present.
    uint8_t rx;
    OutOut out;
};

using E = Reg::Evt;

// Runs a register one scan at a time from a preset state, without the DSP program, so a row can
// start in the middle of a call and does not depend on the rows before it.
class Outgoing : public Reg {
protected:
    // Puts circuit C into the state a row describes. The row's values are written after arm_out so
    // that they are the ones the scan finds, whatever arming has set.
    void setup(const VariantProcs& v, const OutIn& in) {
        nation_code = v.nation;
        arm_out(C, v, in.tx);
        r2_out_active[C] = 1;
        r2_state[C] = in.state;
        r2rx_group[C] = in.group;
        r2_next_state[C] = in.next;
        r2_timer[C] = in.timer;
        r2_wait_cnt[C] = in.wait;
        r2_flags[C] = in.flags;
        dgt_index[C] = in.index;
        r2_last_sig[C] = in.last;
        r2_result[C] = in.result;
        restrict_ani[C] = in.ani;
        clid_dgt[C] = in.clid;
        clid_dgt_cnt[C] = in.clid_cnt;
        trunk_type[C] = in.trunk;
        px_variety = in.variety;
        // Throws away lines and events produced while arming, so that the comparison after the
        // scan sees the output of that scan alone.
        traces();
        drain();
    }
    // Runs a single row and returns the circuit to rest. The checks are EXPECT, not ASSERT, so the
    // cleanup below is reached even when a comparison fails and the next row still starts
    // properly.
    void check(const VariantProcs& v, const Row& r) {
        SCOPED_TRACE(std::string(v.name) + ": " + r.name);
        setup(v, r.in);
        step(v.out, C, r.rx);
        // Compared as whole lists: an extra line, a missing one or a change of order fails the
        // row, even if the register ends in the right state.
        EXPECT_EQ(journal(), r.out.journal);
        EXPECT_EQ(events(), r.out.events);
        // The int casts let a mismatch print as plain numbers instead of character literals.
        EXPECT_EQ(int(r2_state[C]), int(r.out.state));
        EXPECT_EQ(int(r2_next_state[C]), int(r.out.next));
        EXPECT_EQ(int(r2rx_group[C]), int(r.out.group));
        EXPECT_EQ(r2_timer[C], r.out.timer);
        if (r.out.flags >= 0) {
            EXPECT_EQ(int(r2_flags[C]), r.out.flags);
        }
        if (r.out.last >= 0) {
            EXPECT_EQ(int(r2_last_sig[C]), r.out.last);
        }
        if (r.out.result >= 0) {
            EXPECT_EQ(int(r2_result[C]), r.out.result);
        }
        if (r.out.tx >= 0) {
            EXPECT_EQ(int(tx_dgt[C]), r.out.tx);
        }
        // Held from here to the end of the function for the cleanup, since the idle routine and
        // the trunk state belong under the trunk lock.
        std::lock_guard<std::mutex> lock(trunk_lock);
        r2_idle_process(C);
        r2_flags[C] = 0;
        // The congestion reaction moves the trunk out of TALK, to TRK_EOC or TRK_TX_RLS according
        // to the variant. Without this line a row that triggers it would leave the next row on a
        // trunk being released.
        trk_state[C] = TRK_TALK;
        traces();
        drain();
    }
    void check_all(const VariantProcs& v, const std::vector<Row>& rows) {
        for (const Row& r : rows) check(v, r);
    }
};

// The expected command for "stop the forward tone, leave the receiver as it is". The arguments of
// svc are the register state at that moment, the receiver command (0 leaves it, 1 starts it, 2
// goes with the end), the transmitter command (1 sends, 2 stops) and the tone.
std::string stop8(unsigned s = 8) {
    return svc(s, 0, 2, 0);
}

// The two stops around a decode in state 8, the Korean way (with the line
// that the status bits bring).
std::vector<std::string> decode_lines(std::vector<std::string> middle, unsigned state_after = 9) {
    // The first stop goes out before the signal is decoded, so it carries state 8 whatever the
    // signal turns out to be.
    std::vector<std::string> j = {"R2 start rx detected", stop8(), "r2txStop:rxStill"};
    j.insert(j.end(), middle.begin(), middle.end());
    // The second stop shows the state the decode has chosen: 9 after a listed signal, 8 when the
    // signal was not recognised and the register stays where it was.
    j.push_back(svc(state_after, 0, 2, 0));
    j.push_back("outgoing_r2_tx_start r2txStop:rxStill");
    return j;
}
// The final step runs inside the decode while the state is still 8. A final signal such as A4
// therefore gives three stops in one scan: state 8, state 8 again from here, then state 9.
std::vector<std::string> final_step_lines() {
    return {"r2_final_step<r2txStop:rxStill>", stop8()};
}
// The first list is taken by value and extended, so the caller's list is unchanged and calls can
// be nested.
std::vector<std::string> cat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---------------------------------------------------------------- the Korean register in full

std::vector<Row> korea_rows() {
    // How the timers come out: 840 is the outgoing time-out loaded after a forward signal; 839 is
    // the same load when an address digit was sent, as that scan counts one already. 285 is the
    // next-digit wait of 300 less 15, and 290 is 300 less 10 on a trunk of type 3. A final signal
    // clears the timer to 0.
    return {
        // state 0
        {"a digit starts the register, one scan early",
         {.state = 0, .group = 0, .tx = 5},
         0,
         {{"R2 idle to init"}, {}, 7, 0, 0, 100}},
        {"only the low four bits count",
         {.state = 0, .group = 0, .tx = 0x35},
         0,
         {{"R2 idle to init"}, {}, 7, 0, 0, 100}},
        {"no digit", {.state = 0, .group = 0, .tx = 0}, 0, {{}, {}, 0, 0, 0, 100}},
        {"11 is no digit", {.state = 0, .group = 0, .tx = 11}, 0, {{}, {}, 0, 0, 0, 100}},
        {"255 after an end is none", {.state = 0, .group = 0, .tx = 255}, 0, {{}, {}, 0, 0, 0, 100}},
        // state 7
        {"a digit: sent with the receiver started, group A",
         {.state = 7, .group = 0, .tx = 5},
         kCeased,
         {{svc(7, 1, 1, 0x58), "r2txDgt(0x05):rxStart", "R2 init to start"},
          {},
          8,
          0,
          R2_GRP_A,
          839,
          -1,
          -1,
          -1,
          5}},
        {"the category, no calling number offered",
         {.state = 7, .flags = R2F_SEND_CTGR},
         kCeased,
         {{svc(7, 0, 1, 0x18), "outgoing_r2_tx_init CallingCategory(0x18):rxStill"},
          {},
          8,
          0,
          R2_GRP_A,
          840,
          R2F_CTGR_SENT | R2F_SEND_CLID_END}},
        {"the category, a calling number offered: the MP asked",
         {.state = 7, .flags = R2F_SEND_CTGR, .ani = 1},
         kCeased,
         {{svc(7, 0, 1, 0x18), "outgoing_r2_tx_init CallingCategory(0x18):rxStill"},
          {{C, CLID_REQ_EVT, {}}},
          8,
          0,
          R2_GRP_A,
          840,
          R2F_CTGR_SENT | R2F_SEND_CLID}},
        {"a calling-number digit",
         {.state = 7, .flags = R2F_CTGR_SENT | R2F_SEND_CLID, .ani = 1, .clid = 10, .clid_cnt = 0x14},
         kCeased,
         {{svc(7, 1, 1, 0xA8), "r2txClidDgt(0x0A):rxStart"},
          {},
          8,
          0,
          R2_GRP_A,
          840,
          R2F_CTGR_SENT | R2F_SEND_CLID}},
        {"the last calling-number digit: its end next",
         {.state = 7, .flags = R2F_CTGR_SENT | R2F_SEND_CLID, .ani = 1, .clid = 3, .clid_cnt = 0x44},
         kCeased,
         {{svc(7, 1, 1, 0x38), "r2txClidDgt(0x03):rxStart"},
          {},
          8,
          0,
          R2_GRP_A,
          840,
          R2F_CTGR_SENT | R2F_SEND_CLID_END}},
        {"no calling number (255): I-12",
         {.state = 7, .flags = R2F_CTGR_SENT | R2F_SEND_CLID, .ani = 1, .clid = 255},
         kCeased,
         {{svc(7, 0, 1, 0xC8), "r2txClidRqstNotAcpt(I12):rxStill"},
          {{C, CLID_NA_EVT, {}}},
          8,
          0,
          R2_GRP_A,
          840,
          R2F_CTGR_SENT}},
        {"waiting for the MP's calling digit: no timer, no pulsed signal",
         {.state = 7, .timer = 0, .flags = R2F_CTGR_SENT | R2F_SEND_CLID, .ani = 1},
         on(0x30),
         {{}, {}, 7, 0, R2_GRP_A, 0}},
        {"the end of the calling number: I-15",
         {.state = 7, .flags = R2F_CTGR_SENT | R2F_SEND_CLID_END, .ani = 1},
         kCeased,
         {{svc(7, 0, 1, 0xF8), "r2txEndOfPulse(I15):rxStill"}, {}, 8, 0, R2_GRP_A, 840, R2F_CTGR_SENT}},
        {"the end without a calling number: I-12",
         {.state = 7, .flags = R2F_CTGR_SENT | R2F_SEND_CLID_END},
         kCeased,
         {{svc(7, 0, 1, 0xC8), "r2txClidRqstNotAcpt(I12):rxStill"}, {}, 8, 0, R2_GRP_A, 840, R2F_CTGR_SENT}},
        {"no digit yet: the next-digit timer runs",
         {.state = 7, .timer = 5},
         kCeased,
         {{}, {}, 7, 0, R2_GRP_A, 4}},
        {"no digit after A1: I-15",
         {.state = 7, .timer = 0, .last = 0x10},
         kCeased,
         {{"outgoing_r2_tx_init TimeOut 0x10", svc(7, 0, 1, 0xF8), "r2txEndOfPulse(I15):rxStill"},
          {},
          8,
          0,
          R2_GRP_A,
          840}},
        {"no digit on a trunk of type 3: I-15",
         {.state = 7, .timer = 0, .last = 0x50, .trunk = TRUNK_TYPE_OTHER},
         kCeased,
         {{"outgoing_r2_tx_init TimeOut 0x50", svc(7, 0, 1, 0xF8), "r2txEndOfPulse(I15):rxStill"},
          {},
          8,
          0,
          R2_GRP_A,
          840}},
        {"no digit after another signal: the end",
         {.state = 7, .timer = 0, .last = 0x50, .result = 0},
         kCeased,
         {{"outgoing_r2_tx_init TimeOut 0x50", svc(7, 2, 2, 0), "finish"},
          {{C, R2_FINISH_EVT, {0, 5}}},
          0,
          0,
          0,
          0,
          -1,
          -1,
          -1,
          255}},
        {"pulsed A6 while waiting: address complete",
         {.state = 7, .timer = 50},
         0x60,
         {cat({"r2rxAddrCmpltVoicePath(A6)"}, {"r2_final_step<r2txStop:rxStill>", svc(7, 0, 2, 0)}),
          {},
          9,
          0,
          R2_GRP_A,
          0,
          -1,
          0x60,
          0x11,
          255}},
        {"pulsed A3 while waiting, the digit already asked for",
         {.state = 7, .timer = 50, .tx = 0},
         on(0x30),
         {{"r2rxAddrCmpltChgB(A3)"}, {}, 9, 8, R2_GRP_B, 0, -1, 0x30}},
        {"pulsed A4 while waiting: 0x12",
         {.state = 7, .timer = 50},
         on(0x40),
         {cat({"r2rxCongestion(A4)"}, {"r2_final_step<r2txStop:rxStill>", svc(7, 0, 2, 0)}),
          {},
          9,
          0,
          R2_GRP_A,
          0,
          -1,
          0x40,
          0x12}},
        // state 8
        {"no backward signal in time",
         {.timer = 0, .tx = 5},
         0,
         {{"outgoing_r2_tx_start *Timeout", svc(8, 2, 2, 0), "finish"},
          {{C, R2_FINISH_EVT, {0x10, 0}}},
          0,
          0,
          0,
          0,
          -1,
          -1,
          -1,
          255}},
        {"status 1 without a signal: the line only",
         {},
         kCeased,
         {{"R2 start rx detected"}, {}, 8, 0, R2_GRP_A, 99}},
        {"A1: the next digit asked for",
         {.tx = 5, .index = 2},
         on(0x10),
         {decode_lines({"r2rxSndNextDgt(A1)"}),
          {{C, DGT_REQ_EVT, {0, 2}}},
          9,
          7,
          R2_GRP_A,
          285,
          0,
          0x10,
          -1,
          0}},
        {"A1 on a trunk of type 3",
         {.flags = R2F_CTGR_SENT, .tx = 5, .trunk = TRUNK_TYPE_OTHER},
         on(0x10),
         {decode_lines({"r2rxSndNextDgt(A1)"}), {{C, DGT_REQ_EVT, {0, 2}}}, 9, 7, R2_GRP_A, 290, 0}},
        {"A2: the last but one again",
         {.tx = 5, .index = 3},
         on(0x20),
         {decode_lines({"r2rxSndLast-1-Dgt(A2)"}),
          {{C, DGT_RESEND_EVT, {0, 2}}},
          9,
          7,
          R2_GRP_A,
          840,
          -1,
          -1,
          -1,
          0}},
        {"A2 with index 0 asks for the first",
         {.tx = 5, .index = 0},
         on(0x20),
         {decode_lines({"r2rxSndLast-1-Dgt(A2)"}), {{C, DGT_RESEND_EVT, {0, 0xFF}}}, 9, 7, R2_GRP_A, 840}},
        {"A7",
         {.tx = 5, .index = 3},
         on(0x70),
         {decode_lines({"r2rxSndLast-2-Dgt(A7)"}), {{C, DGT_RESEND_EVT, {0, 1}}}, 9, 7, R2_GRP_A, 840}},
        {"A8",
         {.tx = 5, .index = 3},
         on(0x80),
         {decode_lines({"r2rxSndLast-3-Dgt(A8)"}), {{C, DGT_RESEND_EVT, {0, 0}}}, 9, 7, R2_GRP_A, 840}},
        {"A9: the last again",
         {.tx = 5, .index = 3},
         on(0x90),
         {decode_lines({"r2rxSndLastDgt(A9)"}), {{C, DGT_RESEND_EVT, {0, 3}}}, 9, 7, R2_GRP_A, 840}},
        {"A10: the first",
         {.tx = 5, .index = 3},
         on(0xA0),
         {decode_lines({"r2rxSndFirstDgt(A8)"}), {{C, DGT_RESEND_EVT, {0, 0xFF}}}, 9, 7, R2_GRP_A, 840}},
        {"A6 with the digit held: reported first, the end on the cease",
         {.tx = 5},
         on(0x60),
         {decode_lines({"r2rxAddrCmpltVoicePath(A6)"}),
          {{C, DGT_REQ_EVT, {0, 2}}},
          9,
          8,
          R2_GRP_A,
          0,
          -1,
          0x60,
          0x11}},
        {"A3: group B next, the digit asked for already",
         {.tx = 0},
         on(0x30),
         {decode_lines({"r2rxAddrCmpltChgB(A3)"}), {}, 9, 8, R2_GRP_B, 0, -1, 0x30}},
        {"A4: 0x11, the tone stopped by the last step",
         {.tx = 5},
         on(0x40),
         {decode_lines(cat({"r2rxCongestion(A4)"}, final_step_lines())),
          {},
          9,
          0,
          R2_GRP_A,
          0,
          -1,
          0x40,
          0x11,
          255}},
        {"A5, first form: the category next",
         {.tx = 5},
         on(0x50),
         {decode_lines({"r2rxSndCallingCtgr(A5)", "r2rxSndCallingCtgr(A5) I"}),
          {},
          9,
          7,
          R2_GRP_A,
          840,
          R2F_SEND_CTGR,
          0x50}},
        {"A5, second form: the calling number on its way, the step ends",
         {.flags = R2F_CTGR_SENT | R2F_SEND_CLID, .tx = 5},
         on(0x50),
         {{"R2 start rx detected", stop8(), "r2txStop:rxStill", "r2rxSndCallingCtgr(A5)",
           "r2rxSndCallingCtgr(A5) II"},
          {},
          9,
          7,
          R2_GRP_A,
          840}},
        {"A5, third form: the digit held is reported",
         {.flags = R2F_CTGR_SENT, .tx = 5},
         on(0x50),
         {decode_lines({"r2rxSndCallingCtgr(A5)", "r2rxSndCallingCtgr(A5) III"}),
          {{C, DGT_REQ_EVT, {0, 2}}},
          9,
          7,
          R2_GRP_A,
          840}},
        {"an unlisted group A signal: the tone stopped, still waiting",
         {.tx = 5},
         on(0xD0),
         {decode_lines({"r2rxInvalidBack(0xD0), r2_state=0x08"}, 8), {}, 8, 0, R2_GRP_A, 99}},
        {"group 0 decodes nothing", {.group = 0}, on(0x10), {decode_lines({}, 8), {}, 8, 0, 0, 99}},
        // group B
        {"B6",
         {.group = R2_GRP_B},
         on(0x60),
         {decode_lines(cat({"r2rxLineFreeCharge(B06)"}, final_step_lines())),
          {},
          9,
          0,
          5,
          0,
          -1,
          0x60,
          0x12,
          255}},
        {"B3",
         {.group = R2_GRP_B},
         on(0x30),
         {decode_lines(cat({"r2rxLineBusy(B03)"}, final_step_lines())), {}, 9, 0, 5, 0, -1, 0x30, 0x12}},
        {"B1",
         {.group = R2_GRP_B},
         on(0x10),
         {decode_lines(cat({"r2rxMaliciousCall(B01)"}, final_step_lines())), {}, 9, 0, 5, 0, -1, 0x10, 0x12}},
        {"B7",
         {.group = R2_GRP_B},
         on(0x70),
         {decode_lines(cat({"r2rxLineFreeNoCharge(B07)"}, final_step_lines())),
          {},
          9,
          0,
          5,
          0,
          -1,
          0x70,
          0x12}},
        {"B4",
         {.group = R2_GRP_B},
         on(0x40),
         {decode_lines(cat({"r2rxCongestion(B04)"}, final_step_lines())), {}, 9, 0, 5, 0, -1, 0x40, 0x12}},
        {"B5",
         {.group = R2_GRP_B},
         on(0x50),
         {decode_lines(cat({"r2rxNotUsedNumber(B05)"}, final_step_lines())), {}, 9, 0, 5, 0, -1, 0x50, 0x12}},
        {"B8",
         {.group = R2_GRP_B},
         on(0x80),
         {decode_lines(cat({"r2rxLineOutOrder(B08)"}, final_step_lines())), {}, 9, 0, 5, 0, -1, 0x80, 0x12}},
        {"an unlisted B signal ends too",
         {.group = R2_GRP_B},
         on(0x90),
         {decode_lines(cat(cat({"r2rxAnyBack(0x90)"}, final_step_lines()), {"INVALID backward B signal"})),
          {},
          9,
          0,
          5,
          0,
          -1,
          0x90,
          0x12}},
        // state 9
        {"ceased, next 7: the forward tone stopped",
         {.state = 9, .next = 7, .last = 0x10},
         kCeased,
         {{svc(9, 0, 2, 0), "outgoing_r2_tx_wait_rx_stop r2txStop:rxStill"}, {}, 7, 7, R2_GRP_A, 100}},
        {"ceased after A5 once a calling digit went: CLID_NA_EVT",
         {.state = 9, .next = 7, .last = 0x50, .ani = 0x11},
         kCeased,
         {{svc(9, 0, 2, 0), "outgoing_r2_tx_wait_rx_stop r2txStop:rxStill"},
          {{C, CLID_NA_EVT, {}}},
          7,
          7,
          R2_GRP_A,
          100}},
        {"ceased after A3: the category",
         {.state = 9, .group = R2_GRP_B, .next = 8, .last = 0x30},
         kCeased,
         {{svc(9, 0, 1, 0x18), "r2tx CallingCategory(0x18):rxStill"}, {}, 8, 8, R2_GRP_B, 840}},
        {"ceased after A6: the end",
         {.state = 9, .next = 8, .last = 0x60, .result = 0x11},
         kCeased,
         {{"r2rxStopR2AfterA6", svc(9, 2, 2, 0), "finish"}, {{C, R2_FINISH_EVT, {0x11, 6}}}, 0, 0, 0, 0}},
        {"ceased after a final signal: the end",
         {.state = 9, .group = R2_GRP_B, .next = 0, .last = 0x60, .result = 0x12},
         kCeased,
         {{"r2rxStopAnyBackward", svc(9, 2, 2, 0), "finish"}, {{C, R2_FINISH_EVT, {0x12, 6}}}, 0, 0, 0, 0}},
        {"the tone still on", {.state = 9, .next = 7}, on(0x10), {{}, {}, 9, 7, R2_GRP_A, 100}},
        {"the stop time-out at equality",
         {.state = 9, .next = 0, .wait = 840, .last = 0x30},
         on(0x30),
         {{"outgoing_r2_tx_wait_rx_stop Time-out", svc(9, 2, 2, 0), "finish"},
          {{C, R2_FINISH_EVT, {0, 3}}},
          0,
          0,
          0,
          0}},
        {"one scan past it: nothing",
         {.state = 9, .next = 0, .wait = 841},
         on(0x30),
         {{}, {}, 9, 0, R2_GRP_A, 100}},
        {"ceasing in the stop time-out's scan: the register goes on",
         {.state = 9, .next = 7, .wait = 840, .last = 0x10},
         kCeased,
         {{svc(9, 0, 2, 0), "outgoing_r2_tx_wait_rx_stop r2txStop:rxStill"}, {}, 7, 7, R2_GRP_A, 100}},
        {"ceasing in the stop time-out's scan: one end",
         {.state = 9, .next = 0, .wait = 840, .last = 0x60, .result = 0x12},
         kCeased,
         {{"r2rxStopAnyBackward", svc(9, 2, 2, 0), "finish"}, {{C, R2_FINISH_EVT, {0x12, 6}}}, 0, 0, 0, 0}},
    };
}

// The A1 row traced: state 8 holds digit 5 with index 2 and sees 0x10. The tone is stopped, the
// line for A1 written, DGT_REQ_EVT {0, 2} sent, the digit and flags cleared, the timer set to 285,
// and the register goes to state 9 with 7 to follow. Nothing more is sent until the far tone
// ceases.
TEST_F(Outgoing, KoreanRegisterScanByScan) {
    // The flags pick the form of A5. With none set the category comes next. With R2F_CTGR_SENT and
    // R2F_SEND_CLID the calling number is under way and the step returns early, so the second stop
    // is absent from those lines. With R2F_CTGR_SENT alone the held digit is reported and the next
    // one asked for.
    check_all(kKoreaV, korea_rows());
}

// The congestion reaction after the step that ended with the mask set.
TEST_F(Outgoing, CongestionReactionPerVariant) {
    // The trunk state, timer and flag that the reaction leaves on the circuit once the register
    // has ended with the congestion mark set.
    struct Case {
        const VariantProcs* v;
        uint8_t state;
        uint32_t timer;
        uint8_t flag;
        // The trace line the variant writes, or nullptr where it writes none. The timer and state
        // are spelled out in it, so it must agree with the columns before it.
        const char* line;
    };
    // The variants fall into two groups: five leave the trunk in TRK_EOC with a timer running,
    // while Brazil and Argentina go straight to TRK_TX_RLS with the timer at 0 and the flag
    // IF_B_OUTGOING.
    const Case rows[] = {
        {&kKoreaV, TRK_EOC, 1500, IF_OG_ANSWERED, "RX_CONGESTION_MASK trk_timer=1500 trk_state=0x0A"},
        {&kThaiV, TRK_EOC, 1500, IF_OG_ANSWERED, "RX_CONGESTION_MASK trk_timer=1500 trk_state=0x0A"},
        {&kDefaultV, TRK_EOC, 1800, IF_OG_ANSWERED, "RX_CONGESTION_MASK trk_timer=1800 trk_state=0x0A"},
        {&kMexicoV, TRK_EOC, 1800, IF_OG_ANSWERED, nullptr},
        {&kChileV, TRK_EOC, 1800, IF_OG_ANSWERED, nullptr},
        {&kBrazilV, TRK_TX_RLS, 0, IF_B_OUTGOING, nullptr},
        {&kArgenV, TRK_TX_RLS, 0, IF_B_OUTGOING, nullptr},
    };
    for (const Case& r : rows) {
        // 3 and 7 differ in CONGES_DISCON alone, so the two runs show the same end of the register
        // without and with the reaction.
        for (uint8_t variety : {3, 7}) {
            SCOPED_TRACE(std::string(r.v->name) + " px_variety " + std::to_string(variety));
            // A4 ends the register; with CONGES_DISCON the mask is left.
            setup(*r.v, {.state = 9, .next = 0, .last = 0x40, .result = 0x12, .variety = variety});
            // An arbitrary value that neither the register nor the reaction would set, so finding
            // 77 afterwards proves the trunk timer was not touched.
            trk_timer[C] = 77;
            step(r.v->out, C, kCeased);
            const auto j = journal();
            const bool conges = variety & CONGES_DISCON;
            // The order matters to the receiver: the end of the register is reported first, with
            // result 0x12 and signal 4, and the congestion follows in the same scan.
            std::vector<E> want = {{C, R2_FINISH_EVT, {0x12, 4}}};
            if (conges) want.push_back({C, CONGESTION_EVT, {}});
            EXPECT_EQ(events(), want);
            EXPECT_EQ(int(trk_state[C]), conges ? int(r.state) : int(TRK_TALK));
            EXPECT_EQ(trk_timer[C], conges ? r.timer : 77u);
            EXPECT_EQ(int(incoming_flag[C]), conges ? int(r.flag) : int(incoming_flag[C]));
            // The end of the register leaves 255 in the digit; the reaction runs after it and sets
            // the digit to 0.
            EXPECT_EQ(int(tx_dgt[C]), conges ? 0 : 255);
            EXPECT_EQ(r2_flags[C], 0);
            // With the reaction the line signal goes back to idle in this same scan; without it
            // the seizure stays up and the call is left to the MP.
            EXPECT_EQ(int(tx_abcd[C]), conges ? int(ABCD_IDLE) : int(ABCD_SEIZE));
            // The "-" stands in for a missing line because comparing a std::string with a null
            // pointer is undefined. No journal entry consists of a dash alone, so the search then
            // finds nothing.
            const bool traced = std::find(j.begin(), j.end(), r.line ? r.line : "-") != j.end();
            EXPECT_EQ(traced, conges && r.line != nullptr);
            // This loop does not use check(), so it has to undo the trunk state itself before the
            // next setup.
            trk_state[C] = TRK_TALK;
            traces();
            drain();
        }
    }
}

// The two stops around a decode with the lines first (Brazil, Argentina),
// and after without the progress lines (Mexico, Chile, default).
std::vector<std::string> decode_first(std::vector<std::string> middle, unsigned after = 9) {
    // Same two stops as decode_lines, but each trace line precedes its command and there is no "R2
    // start rx detected" line. The state rule is unchanged: 8 at the first stop, the decoded state
    // at the second.
    std::vector<std::string> j = {"r2txStop:rxStill", stop8()};
    j.insert(j.end(), middle.begin(), middle.end());
    j.push_back("outgoing_r2_tx_start r2txStop:rxStill");
    j.push_back(svc(after, 0, 2, 0));
    return j;
}
// Command before trace as in the Korean register, but without the progress line at the start.
std::vector<std::string> decode_plain(std::vector<std::string> middle, unsigned after = 9) {
    std::vector<std::string> j = {stop8(), "r2txStop:rxStill"};
    j.insert(j.end(), middle.begin(), middle.end());
    j.push_back(svc(after, 0, 2, 0));
    j.push_back("outgoing_r2_tx_start r2txStop:rxStill");
    return j;
}
std::vector<std::string> final_first() {
    return final_step_lines();  // r2_final_step traces before its command in every variant
}

// The Thai register has a third group. A6 asks for the category and moves to group C, where 0x10
// asks for the next calling digit and 0x50 returns to the address digits. C5 is recorded as 0x10,
// not 0x50, and the group stays C until the next address digit goes out.
TEST_F(Outgoing, ThaiRows) {
    // The group is looked at before the signal. 0x10 is a digit request in group A, a
    // calling-digit request in group C and a free line in group B; 0x30 is an unallocated number
    // in group B but invalid in group C. The CLID_NA_EVT on the cease depends on it too: C1 after
    // a calling digit brings it, A1 does not.
    check_all(
        kThaiV,
        {
            {"state 0 traces the digit",
             {.state = 0, .group = 0, .tx = 5},
             0,
             {{"R2 idle to init : dgt(0x5)"}, {}, 7, 0, 0, 100}},
            {"the calling number's end without a number is I-15",
             {.state = 7, .flags = R2F_CTGR_SENT | R2F_SEND_CLID_END},
             kCeased,
             {{svc(7, 0, 1, 0xF8), "r2txClidRqstNotAcpt(I15):rxStill"}, {}, 8, 0, R2_GRP_A, 840}},
            {"a pulsed A6 while waiting is ignored",
             {.state = 7, .timer = 50},
             on(0x60),
             {{}, {}, 7, 0, R2_GRP_A, 49}},
            {"A2 asks for the first digit",
             {.tx = 5, .index = 4},
             on(0x20),
             {decode_lines({"r2rxSndFirstDgt(A2)"}), {{C, DGT_RESEND_EVT, {0, 0xFF}}}, 9, 7, R2_GRP_A, 840}},
            {"A5 is not a Thai signal",
             {.tx = 5},
             on(0x50),
             {decode_lines({"r2rxInvalidBack(0x50), r2_state=0x08"}, 8), {}, 8, 0, R2_GRP_A, 99}},
            {"A6 asks for the category: group C",
             {.tx = 5},
             on(0x60),
             {decode_lines({"r2rxSndCallingCtgr(A6)", "r2rxSndCallingCtgr(A6) I"}),
              {},
              9,
              7,
              R2_GRP_C,
              840,
              R2F_SEND_CTGR,
              0x60}},
            {"C1 with the calling number on its way: the step ends",
             {.group = R2_GRP_C, .flags = R2F_CTGR_SENT | R2F_SEND_CLID},
             on(0x10),
             {{"R2 start rx detected", stop8(), "r2txStop:rxStill", "r2rxSndNextCID(C1)",
               "r2rxSndNextCID(C1) II"},
              {},
              9,
              7,
              R2_GRP_C,
              840,
              -1,
              0x10}},
            {"C5: the next address digit, group C kept",
             {.group = R2_GRP_C, .flags = R2F_CTGR_SENT},
             on(0x50),
             {decode_lines({"r2rxSndNextDgt(C-5 or A-1):Rqst next digt after CID"}),
              {{C, DGT_REQ_EVT, {0, 2}}},
              9,
              7,
              R2_GRP_C,
              285,
              0,
              0x10}},
            {"a B signal while in group C is read as group C",
             {.group = R2_GRP_C},
             on(0x30),
             {decode_lines({"r2rxInvalidBack(0x30), r2_state=0x08"}, 8), {}, 8, 0, R2_GRP_C, 99}},
            {"B1 is free with charge",
             {.group = R2_GRP_B},
             on(0x10),
             {decode_lines(cat({"r2rxLineFreeCharge(B01)"}, final_first())), {}, 9, 0, 5, 0, -1, 0x10, 0x12}},
            {"B3 is an unallocated number",
             {.group = R2_GRP_B},
             on(0x30),
             {decode_lines(cat({"r2rxNotUsedNumber(B03)"}, final_first())), {}, 9, 0, 5, 0, -1, 0x30, 0x12}},
            {"C1 after a calling digit: CLID_NA_EVT on the cease",
             {.state = 9, .group = R2_GRP_C, .next = 7, .last = 0x10, .ani = 0x11},
             kCeased,
             {{svc(9, 0, 2, 0), "outgoing_r2_tx_wait_rx_stop r2txStop:rxStill"},
              {{C, CLID_NA_EVT, {}}},
              7,
              7,
              R2_GRP_C,
              100}},
            {"A1 in group A after a calling digit: none",
             {.state = 9, .next = 7, .last = 0x10, .ani = 0x11},
             kCeased,
             {{svc(9, 0, 2, 0), "outgoing_r2_tx_wait_rx_stop r2txStop:rxStill"}, {}, 7, 7, R2_GRP_A, 100}},
            {"A6 never ends the register here",
             {.state = 9, .next = 8, .last = 0x60},
             kCeased,
             {{}, {}, 9, 8, R2_GRP_A, 100}},
        });
}

// Brazil waits 250 scans for the next digit, 300 less 50, on both trunk types. Its resend signals
// are assigned differently: with index 3, A9 asks for digit 2 and A2 for the first digit, which is
// written as 0xFF.
TEST_F(Outgoing, BrazilianRows) {
    // An unlisted signal has opposite effects in the two groups. In group A the tone is stopped
    // but the register stays in state 8 with its timer counting, 100 to 99; in group B the final
    // step runs and the result is 0x12, as for a listed one.
    check_all(
        kBrazilV,
        {
            {"state 0 writes no line", {.state = 0, .group = 0, .tx = 5}, 0, {{}, {}, 7, 0, 0, 100}},
            {"the digit's line before its command",
             {.state = 7, .group = 0, .tx = 5},
             kCeased,
             {{"r2txDgt(0x05):rxStart", svc(7, 1, 1, 0x58)}, {}, 8, 0, R2_GRP_A, 839}},
            {"A1: 250 scans for the next digit",
             {.tx = 5},
             on(0x10),
             {decode_first({"r2rxSndNextDgt(A1)"}), {{C, DGT_REQ_EVT, {0, 2}}}, 9, 7, R2_GRP_A, 250}},
            {"A1 on a trunk of type 3: 250 too",
             {.tx = 5, .trunk = TRUNK_TYPE_OTHER},
             on(0x10),
             {decode_first({"r2rxSndNextDgt(A1)"}), {{C, DGT_REQ_EVT, {0, 2}}}, 9, 7, R2_GRP_A, 250}},
            {"A9: the last but one",
             {.tx = 5, .index = 3},
             on(0x90),
             {decode_first({"r2rxSndLast-1-Dgt(A9)"}), {{C, DGT_RESEND_EVT, {0, 2}}}, 9, 7, R2_GRP_A, 840}},
            {"A2: the first",
             {.tx = 5, .index = 3},
             on(0x20),
             {decode_first({"r2rxSndFirstDgt(A2)"}), {{C, DGT_RESEND_EVT, {0, 0xFF}}}, 9, 7, R2_GRP_A, 840}},
            {"A6 is not listed",
             {.tx = 5},
             on(0x60),
             {decode_first({"r2rxInvalidBack(0x60), r2_state=0x08"}, 8), {}, 8, 0, R2_GRP_A, 99}},
            {"A10 is not listed",
             {.tx = 5},
             on(0xA0),
             {decode_first({"r2rxInvalidBack(0xA0), r2_state=0x08"}, 8), {}, 8, 0, R2_GRP_A, 99}},
            {"A4: 0x12",
             {.tx = 5},
             on(0x40),
             {decode_first(cat({"r2rxCongestion(A4)"}, final_first())),
              {},
              9,
              0,
              R2_GRP_A,
              0,
              -1,
              0x40,
              0x12}},
            {"B6 is free, malicious",
             {.group = R2_GRP_B},
             on(0x60),
             {decode_first(cat({"r2rxLineFreeMalice(B06)"}, final_first())), {}, 9, 0, 5, 0, -1, 0x60, 0x12}},
            {"B7 is an unallocated number",
             {.group = R2_GRP_B},
             on(0x70),
             {decode_first(cat({"r2rxUnallocatedNum(B07)"}, final_first())), {}, 9, 0, 5, 0, -1, 0x70, 0x12}},
            {"an unlisted B signal: one line only",
             {.group = R2_GRP_B},
             on(0x90),
             {decode_first(cat({"r2rxAnyBack(0x90)"}, final_first())), {}, 9, 0, 5, 0, -1, 0x90, 0x12}},
            {"a pulsed A6 while waiting is ignored",
             {.state = 7, .timer = 50},
             on(0x60),
             {{}, {}, 7, 0, R2_GRP_A, 49}},
            {"state 9's stop line before its command",
             {.state = 9, .next = 7, .last = 0x10},
             kCeased,
             {{"outgoing_r2_tx_wait_rx_stop r2txStop:rxStill", svc(9, 0, 2, 0)}, {}, 7, 7, R2_GRP_A, 100}},
        });
}

// Bit 0 of px_variety changes two things here. When it is set, the wait after A1 is 250 scans and
// a missing digit is answered with I-15. When it is clear, the wait is 840 and a missing digit
// ends the register as congestion: the event says signal 4 although the last one received was A1.
// A trunk of type 3 keeps 250 and I-15 even then.
TEST_F(Outgoing, ArgentineRows) {
    // CONGES_DISCON rewrites some final signals: B2, B5 and B8 are traced under their own names
    // but recorded as 0x30, so the event will say busy. B1 keeps 0x10. In the congestion row the
    // digit ends at 0 instead of 255, because the reaction runs after the end of the register.
    check_all(
        kArgenV,
        {
            {"bit 0 clear: no digit after A1 ends as congestion",
             {.state = 7, .timer = 0, .last = 0x10, .variety = 2},
             kCeased,
             {{"outgoing_r2_tx_init TimeOut 0x10", svc(7, 2, 2, 0), "finish"},
              {{C, R2_FINISH_EVT, {0, 4}}},
              0,
              0,
              0,
              0}},
            {"bit 0 clear and CONGES_DISCON: the congestion reaction follows",
             {.state = 7, .timer = 0, .last = 0x10, .variety = 6},
             kCeased,
             {{"outgoing_r2_tx_init TimeOut 0x10", svc(7, 2, 2, 0), "finish",
               "[00001234] CAS_tx : #11, ABCD= 9, trk_state= 2, incoming_flag= d"},
              {{C, R2_FINISH_EVT, {0, 4}}, {C, CONGESTION_EVT, {}}},
              0,
              0,
              0,
              0,
              0,
              -1,
              -1,
              0}},
            {"bit 0 clear, a trunk of type 3: I-15 with the bare text",
             {.state = 7, .timer = 0, .last = 0x50, .trunk = TRUNK_TYPE_OTHER, .variety = 2},
             kCeased,
             {{"outgoing_r2_tx_init TimeOut 0x50", "bare:  <<r2txEndOfPulse(I15):rxStill",
               svc(7, 0, 1, 0xF8)},
              {},
              8,
              0,
              R2_GRP_A,
              840}},
            {"bit 0 set: the Korean rule, the line first",
             {.state = 7, .timer = 0, .last = 0x10, .variety = 3},
             kCeased,
             {{"outgoing_r2_tx_init TimeOut 0x10", "r2txEndOfPulse(I15):rxStill", svc(7, 0, 1, 0xF8)},
              {},
              8,
              0,
              R2_GRP_A,
              840}},
            {"A1 with bit 0 set: 250",
             {.tx = 5, .variety = 3},
             on(0x10),
             {decode_first({"r2rxSndNextDgt(A1)"}), {{C, DGT_REQ_EVT, {0, 2}}}, 9, 7, R2_GRP_A, 250}},
            {"A1 with bit 0 clear: the outgoing time-out",
             {.tx = 5, .variety = 2},
             on(0x10),
             {decode_first({"r2rxSndNextDgt(A1)"}), {{C, DGT_REQ_EVT, {0, 2}}}, 9, 7, R2_GRP_A, 840}},
            {"A1 with bit 0 clear on a trunk of type 3: 250",
             {.tx = 5, .trunk = TRUNK_TYPE_OTHER, .variety = 2},
             on(0x10),
             {decode_first({"r2rxSndNextDgt(A1)"}), {{C, DGT_REQ_EVT, {0, 2}}}, 9, 7, R2_GRP_A, 250}},
            {"A10 with its own text",
             {.tx = 5},
             on(0xA0),
             {decode_first({"r2rxSndFirstDgt(A10)"}), {{C, DGT_RESEND_EVT, {0, 0xFF}}}, 9, 7, R2_GRP_A, 840}},
            {"A5: no lines of its forms",
             {.tx = 5},
             on(0x50),
             {decode_first({"r2rxSndCallingCtgr(A5)"}), {}, 9, 7, R2_GRP_A, 840, R2F_SEND_CTGR}},
            {"A4: 0x12",
             {.tx = 5},
             on(0x40),
             {decode_first(cat({"r2rxCongestion(A4)"}, final_first())),
              {},
              9,
              0,
              R2_GRP_A,
              0,
              -1,
              0x40,
              0x12}},
            {"B2 is a transfer",
             {.group = R2_GRP_B},
             on(0x20),
             {decode_first(cat({"r2rxUsrTransfered(B02)"}, final_first())), {}, 9, 0, 5, 0, -1, 0x20, 0x12}},
            {"with CONGES_DISCON B2 is reported as busy",
             {.group = R2_GRP_B, .variety = 7},
             on(0x20),
             {decode_first(cat({"r2rxUsrTransfered(B02)"}, final_first())), {}, 9, 0, 5, 0, -1, 0x30, 0x12}},
            {"with CONGES_DISCON B5 too",
             {.group = R2_GRP_B, .variety = 7},
             on(0x50),
             {decode_first(cat({"r2rxNotUsedNo(B05)"}, final_first())), {}, 9, 0, 5, 0, -1, 0x30, 0x12}},
            {"with CONGES_DISCON B8 too",
             {.group = R2_GRP_B, .variety = 7},
             on(0x80),
             {decode_first(cat({"r2rxLineOutOrder(B08)"}, final_first())), {}, 9, 0, 5, 0, -1, 0x30, 0x12}},
            {"B1 is malice",
             {.group = R2_GRP_B, .variety = 7},
             on(0x10),
             {decode_first(cat({"r2rxMalice(B01)"}, final_first())), {}, 9, 0, 5, 0, -1, 0x10, 0x12}},
            {"an unlisted B signal: the bare second line",
             {.group = R2_GRP_B},
             on(0x90),
             {decode_first(
                  cat(cat({"r2rxAnyBack(0x90)"}, final_first()), {"bare:\r\nINVALID backward B signal"})),
              {},
              9,
              0,
              5,
              0}},
            {"pulsed A6 while waiting: 0x11",
             {.state = 7, .timer = 50},
             on(0x60),
             {cat({"r2rxAddrCmpltVoicePath(A6)"}, {"r2_final_step<r2txStop:rxStill>", svc(7, 0, 2, 0)}),
              {},
              9,
              0,
              R2_GRP_A,
              0,
              -1,
              0x60,
              0x11}},
            {"the end after A6 has its own line",
             {.state = 9, .next = 8, .last = 0x60, .result = 0x11},
             kCeased,
             {{"r2txAddrCmpltVoicePath", svc(9, 2, 2, 0), "finish"},
              {{C, R2_FINISH_EVT, {0x11, 6}}},
              0,
              0,
              0,
              0}},
        });
}

// In Mexico A6 does not complete the address; it opens a calling-number phase, R2_GRP_CLID. A1
// within it means "next calling digit", so no DGT_REQ_EVT goes out and the flags that drive the
// calling number are kept, whereas A1 in group A clears them. Sending the end, I-15 or I-12, puts
// the group back to A.
TEST_F(Outgoing, MexicanRows) {
    // A missing digit after A1 writes the time-out line and nothing else: no I-15, no event, and
    // the register stays in state 7 with its timer at 0. After another signal the time-out does
    // end it, so 0x30 gives R2_FINISH_EVT {0, 3}.
    check_all(
        kMexicoV,
        {
            {"state 0's line", {.state = 0, .group = 0, .tx = 5}, 0, {{"r2 idle to init"}, {}, 7, 0, 0, 100}},
            {"the digit without the progress line",
             {.state = 7, .group = 0, .tx = 5},
             kCeased,
             {{svc(7, 1, 1, 0x58), "r2txDgt(0x05):rxStart"}, {}, 8, 0, R2_GRP_A, 839}},
            {"the calling number's end: III-15, back to group A",
             {.state = 7, .group = R2_GRP_CLID, .flags = R2F_CTGR_SENT | R2F_SEND_CLID_END, .ani = 1},
             kCeased,
             {{svc(7, 0, 1, 0xF8), "r2txCLIDCtgrEnd(III15):rxStill"},
              {},
              8,
              0,
              R2_GRP_A,
              840,
              R2F_CTGR_SENT}},
            {"without a number: I-12, back to group A",
             {.state = 7, .group = R2_GRP_CLID, .flags = R2F_CTGR_SENT | R2F_SEND_CLID_END},
             kCeased,
             {{svc(7, 0, 1, 0xC8), "r2txClidRqstNotAcpt(I12):rxStill"}, {}, 8, 0, R2_GRP_A, 840}},
            {"no digit after A1: no I-15, the register keeps waiting",
             {.state = 7, .timer = 0, .last = 0x10},
             kCeased,
             {{"outgoing_r2_tx_init TimeOut 0x10"}, {}, 7, 0, R2_GRP_A, 0}},
            {"no digit after another signal: the end",
             {.state = 7, .timer = 0, .last = 0x30},
             kCeased,
             {{"outgoing_r2_tx_init TimeOut 0x30", svc(7, 2, 2, 0), "finish"},
              {{C, R2_FINISH_EVT, {0, 3}}},
              0,
              0,
              0,
              0}},
            {"A1 in the calling-number phase: no digit asked, the flags kept",
             {.group = R2_GRP_CLID, .flags = R2F_CTGR_SENT | R2F_SEND_CLID, .tx = 5},
             on(0x10),
             {decode_plain({"r2rxSndNextDgt(A1)"}),
              {},
              9,
              7,
              R2_GRP_CLID,
              285,
              R2F_CTGR_SENT | R2F_SEND_CLID,
              0x10}},
            {"A1 in group A on a trunk of type 3: 290",
             {.flags = R2F_CTGR_SENT, .tx = 5, .trunk = TRUNK_TYPE_OTHER},
             on(0x10),
             {decode_plain({"r2rxSndNextDgt(A1)"}), {{C, DGT_REQ_EVT, {0, 2}}}, 9, 7, R2_GRP_A, 290, 0}},
            {"A6 asks for the category and calling number",
             {.tx = 5},
             on(0x60),
             {decode_plain({"r2rxAddrCmpltVoicePath(A6)"}), {}, 9, 7, R2_GRP_CLID, 840, R2F_SEND_CTGR, 0x60}},
            {"A5 is not listed",
             {.tx = 5},
             on(0x50),
             {decode_plain({"r2rxInvalidBack(0x50), r2_state=0x08"}, 8), {}, 8, 0, R2_GRP_A, 99}},
            {"A2: the first digit",
             {.tx = 5, .index = 4},
             on(0x20),
             {decode_plain({"r2rxSndFirstDgt(A2)"}), {{C, DGT_RESEND_EVT, {0, 0xFF}}}, 9, 7, R2_GRP_A, 840}},
            {"B5 is free without charge",
             {.group = R2_GRP_B},
             on(0x50),
             {decode_plain(cat({"r2rxLineFreeNoCharge(B05)"}, final_first())),
              {},
              9,
              0,
              5,
              0,
              -1,
              0x50,
              0x12}},
            {"B3 is not listed",
             {.group = R2_GRP_B},
             on(0x30),
             {decode_plain(cat(cat({"r2rxAnyBack(0x30)"}, final_first()), {"INVALID backward B signal"})),
              {},
              9,
              0,
              5,
              0,
              -1,
              0x30,
              0x12}},
            {"A1 after a calling digit, in either group: CLID_NA_EVT",
             {.state = 9, .next = 7, .last = 0x10, .ani = 0x11},
             kCeased,
             {{"outgoing_r2_tx_wait_rx_stop r2txStop:rxStill", svc(9, 0, 2, 0)},
              {{C, CLID_NA_EVT, {}}},
              7,
              7,
              R2_GRP_A,
              100}},
        });
}

// These two registers are close to the Korean one, so the rows hold just the places where they
// part from it. A signal missing from their lists is stopped and ignored in group A but ends the
// register in group B.
TEST_F(Outgoing, ChileanAndDefaultRows) {
    check_all(
        kChileV,
        {
            {"A9 is not listed",
             {.tx = 5},
             on(0x90),
             {decode_plain({"r2rxInvalidBack(0x90), r2_state=0x08"}, 8), {}, 8, 0, R2_GRP_A, 99}},
            {"A10 is not listed",
             {.tx = 5},
             on(0xA0),
             {decode_plain({"r2rxInvalidBack(0xA0), r2_state=0x08"}, 8), {}, 8, 0, R2_GRP_A, 99}},
            {"B1 ends as an unlisted signal",
             {.group = R2_GRP_B},
             on(0x10),
             {decode_plain(cat(cat({"r2rxAnyBack(0x10)"}, final_first()), {"INVALID backward B signal"})),
              {},
              9,
              0,
              5,
              0,
              -1,
              0x10,
              0x12}},
            {"A5 without the lines of its forms",
             {.tx = 5},
             on(0x50),
             {decode_plain({"r2rxSndCallingCtgr(A5)"}), {}, 9, 7, R2_GRP_A, 840, R2F_SEND_CTGR}},
            {"state 9's stop line first",
             {.state = 9, .next = 7, .last = 0x10},
             kCeased,
             {{"outgoing_r2_tx_wait_rx_stop r2txStop:rxStill", svc(9, 0, 2, 0)}, {}, 7, 7, R2_GRP_A, 100}},
        });
    // The default register takes A9 as a request for the first digit, so the event carries 0xFF
    // and not the held index of 4. Korea answers the same signal with the last digit.
    check_all(
        kDefaultV,
        {
            {"A9 asks for the first digit",
             {.tx = 5, .index = 4},
             on(0x90),
             {decode_plain({"r2rxSndFirstDgt(A9)"}), {{C, DGT_RESEND_EVT, {0, 0xFF}}}, 9, 7, R2_GRP_A, 840}},
            {"A10 is not listed",
             {.tx = 5},
             on(0xA0),
             {decode_plain({"r2rxInvalidBack(0xA0), r2_state=0x08"}, 8), {}, 8, 0, R2_GRP_A, 99}},
            {"state 0 writes no line", {.state = 0, .group = 0, .tx = 5}, 0, {{}, {}, 7, 0, 0, 100}},
        });
}

// Every variant's resend signals, with the last digit's index 5.
TEST_F(Outgoing, ResendSignalsPerVariant) {
    // One row for each register; the columns follow the order of the signals array below.
    struct Case {
        const VariantProcs* v;
        std::array<int, 5> index;  // A2, A7, A8, A9, A10: the index asked for, -1 not listed
    };
    // With 5 as the last index, counting back one, two and three gives 4, 3 and 2, and 5 itself
    // repeats the last digit. 0xFF is a real request, for the first digit, which is why "not
    // listed" needs the separate value -1.
    const Case rows[] = {
        {&kKoreaV, {4, 3, 2, 5, 0xFF}},      {&kThaiV, {0xFF, -1, -1, -1, -1}},
        {&kMexicoV, {0xFF, -1, -1, -1, -1}}, {&kBrazilV, {0xFF, 3, 2, 4, -1}},
        {&kArgenV, {4, 3, 2, 5, 0xFF}},      {&kChileV, {4, 3, 2, -1, -1}},
        {&kDefaultV, {4, 3, 2, 0xFF, -1}},
    };
    // Must stay in step with the columns of Case::index.
    const uint8_t signals[] = {0x20, 0x70, 0x80, 0x90, 0xA0};
    for (const Case& r : rows) {
        for (size_t i = 0; i < 5; ++i) {
            SCOPED_TRACE(std::string(r.v->name) + " signal " + hex2(signals[i]));
            setup(*r.v, {.tx = 5, .index = 5});
            step(r.v->out, C, on(signals[i]));
            const auto ev = events();
            // An ignored signal must leave the digit in place: the register is still in state 8
            // and nobody has been asked for a new one.
            if (r.index[i] < 0) {
                EXPECT_TRUE(ev.empty());
                EXPECT_EQ(r2_state[C], R2_ST_TX_START);
                EXPECT_EQ(tx_dgt[C], 5);
            } else {
                EXPECT_EQ(ev, (std::vector<E>{{C, DGT_RESEND_EVT, {0, static_cast<uint8_t>(r.index[i])}}}));
                EXPECT_EQ(r2_state[C], R2_ST_TX_WAIT_RX_STOP);
                EXPECT_EQ(r2_next_state[C], R2_ST_TX_INIT);
                EXPECT_EQ(tx_dgt[C], 0) << "the digit commands may fill it again";
                // A resend waits the full outgoing time-out for the MP, not the shorter next-digit
                // wait that follows A1.
                EXPECT_EQ(r2_timer[C], r2_out_timeout);
            }
            // Puts the register at rest between signals, so that each one is decoded from a fresh
            // state 8.
            std::lock_guard<std::mutex> lock(trunk_lock);
            r2_idle_process(C);
            traces();
            drain();
        }
    }
}

// The ruling on A4: result 0x11 in state 8 in the Korean, Thai, Mexican,
// Chilean and default registers, 0x12 in the Brazilian and Argentine ones;
// a pulsed A4 in state 7 is 0x12 everywhere.
TEST_F(Outgoing, CongestionSignalResultPerVariant) {
    for (const VariantProcs& v : kAllVariants) {
        SCOPED_TRACE(v.name);
        // The two nation codes are those of the registers that give 0x12 in both states; the
        // others tell state 8 from state 7.
        const uint8_t in_state8 = v.nation == 0x55FF || v.nation == 0x54FF ? 0x12 : 0x11;
        setup(v, {.tx = 5});
        // The decode sets the result and stops the tone but sends no event. That comes with the
        // cease in the next scan, so the events are read after both steps.
        step(v.out, C, on(0x40));
        step(v.out, C, kCeased);  // the A4 ended: R2_FINISH_EVT
        EXPECT_EQ(events(), (std::vector<E>{{C, R2_FINISH_EVT, {in_state8, 4}}}));
        // The timer of 50 keeps the next-digit time-out away, so the signal itself is what ends
        // the wait in state 7.
        setup(v, {.state = 7, .timer = 50});
        step(v.out, C, on(0x40));
        step(v.out, C, kCeased);
        EXPECT_EQ(events(), (std::vector<E>{{C, R2_FINISH_EVT, {0x12, 4}}}));
        traces();
    }
}

// The ruling on the next-digit waits: taken down from a small setting they
// stop at 0, so the next-digit time-out comes in the first scan in state 7
// (with a setting of 0 from the MP too) instead of four thousand million
// scans later.
TEST_F(Outgoing, NextDigitWaitNeverWraps) {
    // Both settings are unsigned, so taking 15 from 14 without a floor would give 4294967295
    // scans. The rows sit on either side of each variant's deduction.
    struct Case {
        const VariantProcs* v;
        uint8_t trunk, variety;
        uint32_t base, a1;  // r2_a1_base, r2_a1_timeout
        // The timer expected straight after the A1, before a scan in state 7 has counted.
        uint32_t wait;
    };
    // Which setting counts depends on variant and trunk. Korea, Thailand, Chile and the default
    // register use base less 15 on an R2 trunk, and a1 less 10 on type 3; Mexico uses a1 less 15
    // or 10, Brazil and Argentina a1 less 50. So base 16 leaves 1, and a1 51 leaves 1 in Brazil.
    const Case rows[] = {
        {&kKoreaV, TRUNK_TYPE_R2, 3, 0, 300, 0},  // base − 15
        {&kKoreaV, TRUNK_TYPE_R2, 3, 16, 300, 1},     {&kKoreaV, TRUNK_TYPE_OTHER, 3, 300, 9, 0},  // a1 − 10
        {&kThaiV, TRUNK_TYPE_R2, 3, 14, 300, 0},      {&kChileV, TRUNK_TYPE_R2, 3, 0, 300, 0},
        {&kDefaultV, TRUNK_TYPE_R2, 3, 0, 300, 0},    {&kMexicoV, TRUNK_TYPE_R2, 3, 300, 14, 0},  // a1 − 15
        {&kMexicoV, TRUNK_TYPE_OTHER, 3, 300, 10, 0},                                             // a1 − 10
        {&kBrazilV, TRUNK_TYPE_R2, 3, 300, 49, 0},                                                // a1 − 50
        {&kBrazilV, TRUNK_TYPE_R2, 3, 300, 51, 1},    {&kArgenV, TRUNK_TYPE_R2, 3, 300, 0, 0},
        {&kArgenV, TRUNK_TYPE_OTHER, 2, 300, 40, 0},
    };
    for (const Case& r : rows) {
        SCOPED_TRACE(std::string(r.v->name) + " base " + std::to_string(r.base) + " a1 " +
                     std::to_string(r.a1));
        // The settings are read when the A1 is decoded, so they must be in place before the first
        // step.
        r2_a1_base = r.base;
        r2_a1_timeout = r.a1;
        setup(*r.v, {.tx = 5, .trunk = r.trunk, .variety = r.variety});
        step(r.v->out, C, on(0x10));
        EXPECT_EQ(r2_timer[C], r.wait);
        // The cease moves the register to state 7 without counting the timer, so the wait is still
        // whole when the next scan begins.
        step(r.v->out, C, kCeased);  // state 7
        ASSERT_EQ(r2_state[C], R2_ST_TX_INIT);
        traces();
        step(r.v->out, C, kCeased);  // the MP has no digit
        const auto j = journal();
        // A wait of 0 expires in this very scan and its line comes first. A wait of 1 is merely
        // counted down to 0 here, so the journal must be empty.
        EXPECT_EQ(j.empty() ? "" : j.front(), r.wait == 0 ? "outgoing_r2_tx_init TimeOut 0x10" : "");
        std::lock_guard<std::mutex> lock(trunk_lock);
        r2_idle_process(C);
        traces();
        drain();
    }
    // Back to 300, the value from which the waits of 285, 290 and 250 in the other tests are
    // derived.
    r2_a1_base = r2_a1_timeout = 300;
}

// ---------------------------------------------------------------- time-outs at their edges

class OutgoingTimers : public Outgoing {
protected:
    // Repeats the same receive word and returns the number of the scan after which the condition
    // first holds, or -1 if it does not within the limit. The condition is not tried before the
    // first scan. The limit of 2000 lies well above the longest wait tested, 840.
    template <typename Cond>
    int scans_until(const VariantProcs& v, uint8_t rx, Cond cond, int limit = 2000) {
        for (int n = 1; n <= limit; ++n) {
            step(v.out, C, rx);
            if (cond()) return n;
        }
        return -1;
    }
};

TEST_F(OutgoingTimers, BackwardSignalWaitIsTheOutgoingTimeout) {
    // The second value shows that the wait follows the setting and is not a fixed 840.
    for (uint32_t t : {840u, 60u}) {
        SCOPED_TRACE(t);
        r2_out_timeout = t;
        setup(kKoreaV, {.state = 7, .tx = 5});
        step(kKoreaV.out, C, kCeased);  // the digit: the timer loaded, one scan counted
        // Sending the digit loads the timer and counts it once in the same scan, hence one less
        // than the setting.
        ASSERT_EQ(r2_timer[C], t - 1);
        drain();
        // With 60 the timer stands at 59. After 59 scans it is 0, and the 60th finds it there and
        // ends the register, so the count equals the setting.
        EXPECT_EQ(scans_until(kKoreaV, kCeased, [] { return r2_state[C] == R2_ST_IDLE; }), int(t));
        // Result 0x10 with signal 0: the far end has not answered at all.
        EXPECT_EQ(events(), (std::vector<E>{{C, R2_FINISH_EVT, {0x10, 0}}}));
    }
}

TEST_F(OutgoingTimers, NextDigitWaitsPerVariantFromTheA1ToTheEndOfAddress) {
    struct Case {
        const VariantProcs* v;
        uint8_t trunk, variety;
        int scans;  // in state 7 before the time-out's scan
    };
    // 285 and 290 are 300 less 15 and 10, and 250 is 300 less 50. 840 is the Argentine register
    // with bit 0 clear, which uses the outgoing time-out on an R2 trunk.
    const Case rows[] = {
        {&kKoreaV, TRUNK_TYPE_R2, 3, 285},      {&kKoreaV, TRUNK_TYPE_OTHER, 3, 290},
        {&kThaiV, TRUNK_TYPE_R2, 3, 285},       {&kChileV, TRUNK_TYPE_R2, 3, 285},
        {&kDefaultV, TRUNK_TYPE_OTHER, 3, 290}, {&kMexicoV, TRUNK_TYPE_R2, 3, 285},
        {&kBrazilV, TRUNK_TYPE_R2, 3, 250},     {&kBrazilV, TRUNK_TYPE_OTHER, 3, 250},
        {&kArgenV, TRUNK_TYPE_R2, 3, 250},      {&kArgenV, TRUNK_TYPE_R2, 2, 840},
        {&kArgenV, TRUNK_TYPE_OTHER, 2, 250},
    };
    for (const Case& r : rows) {
        SCOPED_TRACE(std::string(r.v->name) + " trunk " + std::to_string(r.trunk) + " variety " +
                     std::to_string(r.variety));
        setup(*r.v, {.tx = 5, .trunk = r.trunk, .variety = r.variety});
        // The A1 loads the timer and the cease in the next scan leads to state 7; neither scan
        // counts towards the wait.
        step(r.v->out, C, on(0x10));
        step(r.v->out, C, kCeased);
        ASSERT_EQ(r2_state[C], R2_ST_TX_INIT);
        traces();
        // Waits for the trace line and not for a state, because the registers go different ways
        // afterwards: some send I-15, some end, and the Mexican one stays in state 7. Using rfind
        // with position 0 tests for the beginning of the line.
        const int n = scans_until(*r.v, kCeased, [this] {
            for (const std::string& l : journal())
                if (l.rfind("outgoing_r2_tx_init TimeOut", 0) == 0) return true;
            return false;
        });
        // One more than the wait: with 285, the 285th scan brings the timer to 0 and the 286th
        // finds it there and reports the time-out.
        EXPECT_EQ(n, r.scans + 1);
        std::lock_guard<std::mutex> lock(trunk_lock);
        r2_idle_process(C);
        traces();
        drain();
    }
}

TEST_F(OutgoingTimers, StopTimeoutFiresOnceAtEquality) {
    setup(kKoreaV, {.tx = 5});
    step(kKoreaV.out, C, on(0x60));  // B6 in group A is A6: state 9, next 8
    drain();
    // The far end never ends its tone.
    EXPECT_EQ(scans_until(kKoreaV, on(0x60), [] { return r2_state[C] == R2_ST_IDLE; }), 840);
    // The tone stays on after the end. These scans show that an idle register ignores it and that
    // the end is not reported a second time.
    for (int i = 0; i < 50; ++i) step(kKoreaV.out, C, on(0x60));
    EXPECT_EQ(events(), (std::vector<E>{{C, R2_FINISH_EVT, {0x11, 6}}}));
}

// A family-B outgoing call keeps its incoming_flag (13): the register's end
// still leaves tx_dgt at 255, so it does not start again on the digit it held.
TEST_F(OutgoingTimers, RegisterDoesNotStartAgainInTheSameCall) {
    for (const VariantProcs& v : kAllVariants) {
        SCOPED_TRACE(v.name);
        // A timer already at 0 makes the very next scan the time-out, with digit 5 still held.
        setup(v, {.timer = 0, .tx = 5});
        step(v.out, C, 0);  // no backward signal in time
        // 255 is what stops a restart. State 0 looks at the low four bits, which here are 15 and
        // no digit; had the 5 been left, the next scan would have gone to state 7.
        EXPECT_EQ(tx_dgt[C], 255);
        drain();
        // One scan would be enough to show a restart; the extra ones cover a delayed start.
        for (int i = 0; i < 5; ++i) step(v.out, C, 0);
        EXPECT_EQ(r2_state[C], R2_ST_IDLE);
        EXPECT_TRUE(events().empty());
    }
}

// ---------------------------------------------------------------- whole calls on the DSP

class OutgoingCall : public Reg {
protected:
    // Whole calls need the DSP program, since tones are now exchanged through the simulated line
    // rather than handed in as receive words. It is booted after the base fixture has set the
    // board up.
    void SetUp() override {
        Reg::SetUp();
        boot();
        // The slot whose TDM channel armed() silences; the 4 there must match.
        mp_slot[C] = 4;
    }
    // Prepares a fresh call with no digit held: the register stays in state 0 until mp_digit(1)
    // delivers the first one. The number is kept for the MP's side of the test.
    void armed(const VariantProcs& v, const std::string& number) {
        nation_code = v.nation;
        number_ = number;
        arm_out(C, v, 0);
        // As in relay(): the receiver is started, the line is joined to the DSP in both
        // directions, and the MP's channel is put on silence so that it takes no part in the
        // signalling.
        std::lock_guard<std::mutex> lock(trunk_lock);
        SVC_R2_TX(C, R2_RXCMD_START, R2_TXCMD_NONE, 0);
        TDM_Connect(TDM_R2RxCh(C), TDM_LineCh(C), tdm_gain_idx, TDM_SILENCE, 0);
        TDM_Connect(TDM_LineCh(C), TDM_R2TxCh(C), tdm_gain_idx, TDM_SILENCE, 0);
        TDM_Connect(TDM_MpCh(4), TDM_SILENCE, 0, TDM_SILENCE, 0);
    }
    // The MP: a digit message for the digit of index i (1-based), an
    // ANI_DGT_OP_CMD for the calling number's next digit.
    void mp_digit(int i) {
        // Beyond the end of the number the MP says nothing. After the last of three digits the
        // register asks with index 3, which becomes digit 4 here and gets no answer.
        if (i < 1 || i > int(number_.size())) return;
        // A 0 is sent as 10, because 0 in the digit field means that no digit is there.
        const uint8_t d = static_cast<uint8_t>(number_[i - 1] - '0');
        deliver(mp_msg(port_id(C), 0x4E,
                       {0x1C, 1, static_cast<uint8_t>(d ? d : 10), 0x49, 1, static_cast<uint8_t>(i)}));
    }
    void mp_calling_digit() {
        // An empty calling number is answered with 255, which makes the register send I-12. That
        // is not the same as keeping silent, which would leave it waiting.
        if (calling_.empty()) {
            command(C, ANI_DGT_OP_CMD, {255, 0});
            return;
        }
        // Every calling digit has been handed over; the register knows the end from the count sent
        // with the last one.
        if (clid_pos_ >= calling_.size()) return;
        const uint8_t d = static_cast<uint8_t>(calling_[clid_pos_] - '0');
        // Advanced before the command is built, since the position sent along counts from 1. A
        // single-digit number "7" goes out as 7 with the count byte 0x11. Position and length have
        // four bits apiece, so a number must not exceed 15 digits.
        ++clid_pos_;
        command(C, ANI_DGT_OP_CMD,
                {static_cast<uint8_t>(d ? d : 10), static_cast<uint8_t>(clid_pos_ << 4 | calling_.size())});
    }
    void scan_once(const VariantProcs& v) {
        // Polled before the lock is taken: evt_poll() locks trunk_lock itself, and a std::mutex
        // locked twice by one thread is undefined behaviour.
        evt_poll();
        std::lock_guard<std::mutex> lock(trunk_lock);
        // The register procedure takes no argument and works on the circuit in ckt, so this must
        // be set under the lock just before the call.
        ckt = C;
        v.out();
    }
    // One scan worth noting. The scan number is part of the comparison, so two registers match
    // only if they do the same things at the same moments.
    struct Scan {
        int n;
        uint8_t heard;
        std::vector<Evt> events;
        bool operator==(const Scan&) const = default;
    };
    // A compelled far register that answers each forward signal with the next
    // of its script, holds the answer until the forward tone ends, and the MP
    // answering every request at once.
    std::vector<Scan> run_call(const VariantProcs& v, const std::vector<uint8_t>& answers, int limit = 80) {
        traces();
        drain();
        clid_pos_ = 0;
        std::vector<Scan> out;
        size_t i = 0;
        uint8_t last = 0;
        bool answering = false;
        // Sent before the first scan, because the register leaves state 0 on a digit and not on
        // being armed.
        mp_digit(1);
        for (int n = 1; n <= limit; ++n) {
            scan_once(v);
            const uint8_t h = heard(C);
            std::vector<Evt> ev = events();
            for (const Evt& e : ev) {
                // The event carries the index of the digit just used, so the MP answers with the
                // one after it: {0, 1} brings digit 2.
                if (e.code == DGT_REQ_EVT && e.data.size() == 2) mp_digit(e.data[1] + 1);
                // A resend names the digit itself, so nothing is added. 0xFF stands for the first
                // digit.
                if (e.code == DGT_RESEND_EVT && e.data.size() == 2)
                    mp_digit(e.data[1] == 0xFF ? 1 : e.data[1]);
                if (e.code == CLID_REQ_EVT || e.code == CLID_NA_EVT) mp_calling_digit();
            }
            // The MP's answers above may themselves cause events. They are added to the same
            // scan's record but are not answered in this pass.
            for (const Evt& e : events()) ev.push_back(e);  // what the MP's commands made the board say
            // Quiet scans are left out. A steady tone is recorded at its start, which lets the
            // callers read the list of forward signals from it.
            if (h != last || !ev.empty()) out.push_back({n, h, ev});
            // The far end acts on what it heard in this scan, so the board meets the answer in the
            // next scan at the earliest. The answering flag allows one script entry for each
            // forward tone, however long it lasts; once the script is used up the far end stays
            // silent.
            if (h != 0 && !answering && i < answers.size()) {
                far(C, answers[i++]);
                answering = true;
            } else if (h == 0 && answering) {
                far(C, 0);  // the forward tone ended: the answer goes too
                answering = false;
            }
            last = h;
            // The register is idle at the start as well as at the end; the first two scans are
            // exempt so that the loop does not stop before the call has begun.
            if (r2_state[C] == R2_ST_IDLE && n > 2) break;
        }
        return out;
    }
    std::string number_, calling_;
    size_t clid_pos_ = 0;
};

TEST_F(OutgoingCall, KoreanChileanAndDefaultRegistersAgreeOnTheLine) {
    // 3 digits with A1, A1, A3; the category; B6.
    const std::vector<uint8_t> answers = {0x10, 0x10, 0x30, 0x60};
    armed(kKoreaV, "123");
    const auto korea = run_call(kKoreaV, answers);
    const std::string korea_trace = traces();
    armed(kChileV, "123");
    const auto chile = run_call(kChileV, answers);
    const std::string chile_trace = traces();
    armed(kDefaultV, "123");
    const auto dflt = run_call(kDefaultV, answers);
    EXPECT_EQ(korea, chile);
    EXPECT_EQ(korea, dflt);
    // The traces must differ although the line does not: this shows that two different registers
    // ran and that only their wording separates them.
    EXPECT_NE(korea_trace, chile_trace);
    std::vector<uint8_t> heard_tones;
    std::vector<Evt> all;
    // Splits the record into the tones sent and the events in order, so the agreed behaviour is
    // checked against fixed values and not just against another register.
    for (const Scan& s : korea) {
        if (s.heard) heard_tones.push_back(s.heard);
        all.insert(all.end(), s.events.begin(), s.events.end());
    }
    // Digits 1, 2 and 3, then the category 1. The high nibble is the signal; the 8 in the low one
    // is common to the forward signals.
    EXPECT_EQ(heard_tones, (std::vector<uint8_t>{0x18, 0x28, 0x38, 0x18}));
    // The third request follows the A3, because digit 3 was still held when it came. The final
    // event is result 0x12 with signal 6, for the B6 that answers the category.
    EXPECT_EQ(all, (std::vector<Evt>{{C, DGT_REQ_EVT, {0, 1}},
                                     {C, DGT_REQ_EVT, {0, 2}},
                                     {C, DGT_REQ_EVT, {0, 3}},
                                     {C, R2_FINISH_EVT, {0x12, 6}}}));
    EXPECT_EQ(sim::c5402().interleaved_sequences(), 0u);
}

// The next forward signal goes only once the far end's backward tone has
// ceased, although the MP's digit is there at once.
TEST_F(OutgoingCall, NextForwardSignalWaitsForTheCease) {
    armed(kKoreaV, "45");
    mp_digit(1);
    // Enough scans to leave state 0, send the digit from state 7 and have the tone on the line.
    for (int i = 0; i < 3; ++i) scan_once(kKoreaV);
    ASSERT_EQ(heard(C), 0x48);
    far(C, 0x10);
    scan_once(kKoreaV);
    EXPECT_EQ(heard(C), 0) << "the answer stops the forward tone";
    // Hands over digit 5 immediately, so that from here on the far tone is the one thing holding
    // the register back.
    for (const Evt& e : events())
        if (e.code == DGT_REQ_EVT) mp_digit(2);
    for (int i = 0; i < 10; ++i) {
        // With the digit ready and the far tone still on, state 9 must keep the line silent.
        scan_once(kKoreaV);
        EXPECT_EQ(heard(C), 0) << "the far end still answers";
    }
    far(C, 0);
    scan_once(kKoreaV);  // the cease: state 7
    scan_once(kKoreaV);  // the digit
    // 0x58 is digit 5, heard two scans after the far tone went: one scan sees the cease, the next
    // sends.
    EXPECT_EQ(heard(C), 0x58);
}

// The calling number when the far end asks for it: each variant's phase,
// with a number and without one.
TEST_F(OutgoingCall, CallingNumberPhasePerVariant) {
    // One call for each combination of register and calling number, with the far end's script and
    // what the board should put on the line and ask of the MP.
    struct Case {
        const VariantProcs* v;
        // Goes into restrict_ani. With 0 the register does not ask the MP and sends I-12 by
        // itself, so the list of requests is empty.
        uint8_t ani;
        // Empty with ani set to 1 is a separate case: the MP is asked, answers 255, and the same
        // I-12 goes out, but with CLID_REQ_EVT and CLID_NA_EVT reported.
        std::string calling;
        std::vector<uint8_t> answers;   // the far end's
        std::vector<uint8_t> sent;      // the board's forward signals
        std::vector<uint8_t> requests;  // CLID_REQ_EVT / CLID_NA_EVT in order
    };
    // In the first row 0x78 is the calling digit 7 and 0xF8 is I-15, its end. After that the
    // second address digit and the category for group B follow, both 0x18. Where there is no
    // number, 0xC8, I-12, takes the place of those two signals.
    const Case rows[] = {
        // digit, A5: category; A5: calling 7; A5: its end I-15; A3: category; B6
        {&kKoreaV,
         1,
         "7",
         {0x50, 0x50, 0x50, 0x50, 0x30, 0x60},
         {0x18, 0x18, 0x78, 0xF8, 0x18, 0x18},
         {CLID_REQ_EVT, CLID_NA_EVT, CLID_NA_EVT}},
        {&kKoreaV, 0, "", {0x50, 0x50, 0x50, 0x30, 0x60}, {0x18, 0x18, 0xC8, 0x18, 0x18}, {}},
        {&kKoreaV,
         1,
         "",
         {0x50, 0x50, 0x50, 0x30, 0x60},
         {0x18, 0x18, 0xC8, 0x18, 0x18},
         {CLID_REQ_EVT, CLID_NA_EVT}},
        // Thailand: A6 the category (group C); C1 the calling digit; C1 its end; C5 the next digit
        {&kThaiV,
         1,
         "7",
         {0x60, 0x10, 0x10, 0x50, 0x30, 0x10},
         {0x18, 0x18, 0x78, 0xF8, 0x18, 0x18},
         {CLID_REQ_EVT, CLID_NA_EVT, CLID_NA_EVT}},
        {&kBrazilV,
         1,
         "7",
         {0x50, 0x50, 0x50, 0x50, 0x30, 0x10},
         {0x18, 0x18, 0x78, 0xF8, 0x18, 0x18},
         {CLID_REQ_EVT, CLID_NA_EVT, CLID_NA_EVT}},
        // Mexico: A6 the category (phase 6); A1 the calling digit; A1 its end III-15; A3
        {&kMexicoV,
         1,
         "7",
         {0x60, 0x10, 0x10, 0x10, 0x30, 0x10},
         {0x18, 0x18, 0x78, 0xF8, 0x18, 0x18},
         {CLID_REQ_EVT, CLID_NA_EVT, CLID_NA_EVT}},
        {&kMexicoV, 0, "", {0x60, 0x10, 0x10, 0x30, 0x10}, {0x18, 0x18, 0xC8, 0x18, 0x18}, {}},
    };
    for (const Case& r : rows) {
        SCOPED_TRACE(std::string(r.v->name) + " ani " + std::to_string(r.ani) + " calling '" + r.calling +
                     "'");
        // Both digits are 1 and so is the category, so an address digit and a category sound the
        // same, 0x18, in the expected lists and are told apart by their place.
        armed(*r.v, "11");
        // Set after armed(), so that the row's value is the one in force during the call.
        restrict_ani[C] = r.ani;
        calling_ = r.calling;
        // A higher limit than the default 80, as the calling-number phase adds forward signals and
        // their waits.
        const auto scans = run_call(*r.v, r.answers, 120);
        std::vector<uint8_t> sent, requests;
        for (const Scan& s : scans) {
            if (s.heard) sent.push_back(s.heard);
            for (const Evt& e : s.events)
                if (e.code == CLID_REQ_EVT || e.code == CLID_NA_EVT) requests.push_back(e.code);
        }
        EXPECT_EQ(sent, r.sent);
        // Compared as a sequence: the category asks for the first calling digit with CLID_REQ_EVT,
        // and the later requests use CLID_NA_EVT, which the MP here answers in the same way.
        EXPECT_EQ(requests, r.requests);
        // The call must have run to its end, not merely have reached the scan limit with the right
        // tones sent.
        EXPECT_EQ(r2_state[C], R2_ST_IDLE);
        traces();
        drain();
    }
}

}  // namespace
}  // namespace mfcr2test
