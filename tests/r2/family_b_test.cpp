// The second line-signal family, one scan at a time: each handler as a table
// for Brazil with the rows where Chile or Argentina differ beside it.
#include "tests/r2/family_b_fixture.h"

namespace r2test::fb {
namespace {

constexpr uint8_t S = ABCD_SEIZE, A = ABCD_ANSWER, I = ABCD_IDLE, B = ABCD_BLOCK;

// Adds nothing to FamilyB but a suite name for these tests. The inherited TearDown expects
// pcs_stray_transitions to be 0, so one stray transition in any row fails the whole test. That
// check runs outside the row's trace, and its message names no row.
class Handlers : public FamilyB {};

// ---------------------------------------------------------------- idle side

// clang-format off
const std::vector<Case> kIdle = {
    {"change to 13: blocked", VALL, TRK_IDLE, 0, 0, I, B, {}, 0, {{PX_BLOCK_EVT, {1}}}, TRK_BLOCK_IN, 0, 0},
    {"change to 5: blocked", VALL, TRK_IDLE, 0, 0, I, A, {}, 0, {{PX_BLOCK_EVT, {1}}}, TRK_BLOCK_IN, 0, 0},
    {"change to 13 under a multiframe alarm", VALL, TRK_IDLE, 0, 0, I, B, {.ma = 2}, 0, {}, TRK_IDLE, 0, 0},
    {"13 held: blocking on the change only", VB, TRK_IDLE, 0, 0, B, B, {}, 0, {}, TRK_IDLE, 0, 0},
    {"change to 1, MFC-R2 trunk", VALL, TRK_IDLE, 0, 0, I, S, {.digits = 0x22}, 0, {{INC_SEIZE_EVT, {2}}},
     TRK_RING_ACT, IF_B_INCOMING, 255},
    {"change to 1, other trunk", VALL, TRK_IDLE, 0, 0, I, S, {.trunk = TRUNK_TYPE_OTHER}, 0,
     {{INC_SEIZE_EVT, {0}}}, TRK_RING_ACT, IF_B_INCOMING, 255},
    {"1 held is taken up", VALL, TRK_IDLE, 0, 0, S, S, {}, 0, {{INC_SEIZE_EVT, {2}}}, TRK_RING_ACT,
     IF_B_INCOMING, 255},
    {"ready_sig_timer 0: ready at once", VALL, TRK_IDLE, 0, 0, I, S, {.ready = 0}, B, {{INC_SEIZE_EVT, {2}}},
     TRK_READY, IF_B_INCOMING, 0},
    {"ready_sig_timer 3", VALL, TRK_IDLE, 0, 0, I, S, {.ready = 3}, 0, {{INC_SEIZE_EVT, {2}}}, TRK_RING_ACT,
     IF_B_INCOMING, 3},
    {"seize while prv_trk is not IDLE", VB | VC, TRK_IDLE, 0, 0, I, S, {.prv = TRK_READY}, 0, {}, TRK_IDLE, 0,
     0},
    {"seize under a multiframe alarm", VALL, TRK_IDLE, 0, 0, I, S, {.ma = 2}, 0, {}, TRK_IDLE, 0, 0},
    {"1 held under a multiframe alarm", VALL, TRK_IDLE, 0, 0, S, S, {.ma = 1}, 0, {}, TRK_IDLE, 0, 0},
    {"idle", VALL, TRK_IDLE, 0, 0, I, I, {}, 0, {}, TRK_IDLE, 0, 0},
};
// The masks pair with rows of kIdle. A held 13 leaves Brazil in IDLE there, while Chile and
// Argentina go to TRK_BLOCK_IN here without any change of code. A multiframe alarm still holds
// back the level test, as ma 2 with 13 held gives no event. In the last row Argentina takes a
// seizure with prv_trk at TRK_READY, which kIdle shows Brazil and Chile ignoring.
const std::vector<Case> kIdleDelta = {
    {"13 held: blocking on the level", VC | VA, TRK_IDLE, 0, 0, B, B, {}, 0, {{PX_BLOCK_EVT, {1}}},
     TRK_BLOCK_IN, 0, 0},
    {"5 held: blocking on the level", VC | VA, TRK_IDLE, 0, 0, A, A, {}, 0, {{PX_BLOCK_EVT, {1}}},
     TRK_BLOCK_IN, 0, 0},
    {"13 held under a multiframe alarm", VC | VA, TRK_IDLE, 0, 0, B, B, {.ma = 2}, 0, {}, TRK_IDLE, 0, 0},
    {"seize whatever prv_trk", VA, TRK_IDLE, 0, 0, I, S, {.prv = TRK_READY}, 0, {{INC_SEIZE_EVT, {2}}},
     TRK_RING_ACT, IF_B_INCOMING, 255},
};
// clang-format on

// clang-format off
const std::vector<Case> kRingActive = {
    {"timer 0: ready signal", VALL, TRK_RING_ACT, IF_B_INCOMING, 0, S, S, {}, B, {}, TRK_READY, IF_B_INCOMING,
     0},
    {"counting", VALL, TRK_RING_ACT, IF_B_INCOMING, 5, S, S, {}, 0, {}, TRK_RING_ACT, IF_B_INCOMING, 4},
    {"the line is not looked at", VALL, TRK_RING_ACT, IF_B_INCOMING, 5, S, I, {}, 0, {}, TRK_RING_ACT,
     IF_B_INCOMING, 4},
};
// clang-format on

// clang-format off
const std::vector<Case> kReady = {
    {"change to 9: a break", VB | VC, TRK_READY, IF_B_INCOMING, 7, S, I, {.pulse = 3}, 0, {}, TRK_RX_BREAK,
     IF_B_INCOMING, 0, TRK_READY, 0},
    {"9 held: a break", VB | VA, TRK_READY, IF_B_INCOMING, 7, I, I, {.pulse = 3}, 0, {}, TRK_RX_BREAK,
     IF_B_INCOMING, 0, TRK_READY, 3},
    {"change to 13", VALL, TRK_READY, IF_B_INCOMING, 7, S, B, {}, 0, {}, TRK_READY, IF_B_INCOMING, 7},
    {"1 held", VALL, TRK_READY, IF_B_INCOMING, 7, S, S, {}, 0, {}, TRK_READY, IF_B_INCOMING, 7},
};
// What differs is whether pulse_cnt is cleared on entry to TRK_RX_BREAK. From 3, Brazil clears it
// on a change to 9 and keeps it on a held 9, Chile clears it in both cases, and Argentina keeps it
// in both. A kept count matters because the break handler goes on from it: starting at 3, four
// more counted scans make 7, and kBreakMake shows a make after 7 dropping the digit.
const std::vector<Case> kReadyDelta = {
    {"change to 9: a break, count kept", VA, TRK_READY, IF_B_INCOMING, 7, S, I, {.pulse = 3}, 0, {},
     TRK_RX_BREAK, IF_B_INCOMING, 0, TRK_READY, 3},
    {"9 held: a break, count cleared", VC, TRK_READY, IF_B_INCOMING, 7, I, I, {.pulse = 3}, 0, {},
     TRK_RX_BREAK, IF_B_INCOMING, 0, TRK_READY, 0},
};
// clang-format on

// clang-format off
const std::vector<Case> kWaitReady = {
    {"13: acknowledged", VALL, TRK_WAIT_RDY, IF_B_OUTGOING, 40, I, B, {}, 0, {{CMD_ACK_EVT, {}}}, TRK_RINGING,
     IF_B_OUTGOING, 0},
    {"13 after the time-out", VB, TRK_WAIT_RDY, IF_B_OUTGOING, 0, I, B, {.sfm = 1}, I,
     {{SEIZE_NAK_EVT, {2, 1}}}, TRK_TX_RLS, IF_B_OUTGOING, 0, -1, -1, 0},
    {"1: dual seizure", VALL, TRK_WAIT_RDY, IF_B_OUTGOING, 40, I, S, {}, I, {{SEIZE_NAK_EVT, {}}}, TRK_IDLE,
     0, 0},
    {"9 after the time-out", VALL, TRK_WAIT_RDY, IF_B_OUTGOING, 0, I, I, {.sfm = 1}, I, {}, TRK_RLS_CNTL,
     IF_B_OUTGOING, 6, -1, -1, 1},
    {"9, still waiting", VALL, TRK_WAIT_RDY, IF_B_OUTGOING, 40, I, I, {}, 0, {}, TRK_WAIT_RDY, IF_B_OUTGOING,
     39},
    {"5", VALL, TRK_WAIT_RDY, IF_B_OUTGOING, 40, I, A, {}, 0, {}, TRK_WAIT_RDY, IF_B_OUTGOING, 39},
    {"the seize timer runs out", VALL, TRK_WAIT_RDY, IF_B_OUTGOING, 1, I, I, {}, 0, {{SEIZE_NAK_EVT, {}}},
     TRK_WAIT_RDY, IF_B_OUTGOING, 0, -1, -1, 1},
    {"timed out: the seize stays", VALL, TRK_WAIT_RDY, IF_B_OUTGOING, 0, I, A, {.sfm = 1}, 0, {},
     TRK_WAIT_RDY, IF_B_OUTGOING, 0},
};
// Only the event data differs: Brazil sends {2, 1} where the others send {1}. seize_fail_mark goes
// from 1 to 0 here, the two -1 before it leaving prv_trk and pulse_cnt unchecked. The clearing
// matters because TRK_TX_RLS uses the same mark to decide whether a 9 is accepted. A mark left
// over from the seize time-out would let the first 9 through before the clear-forward had been
// timed.
const std::vector<Case> kWaitReadyDelta = {
    {"13 after the time-out", VC | VA, TRK_WAIT_RDY, IF_B_OUTGOING, 0, I, B, {.sfm = 1}, I,
     {{SEIZE_NAK_EVT, {1}}}, TRK_TX_RLS, IF_B_OUTGOING, 0, -1, -1, 0},
};
// clang-format on

// clang-format off
const std::vector<Case> kRinging = {
    {"5: answered", VB | VC, TRK_RINGING, IF_B_OUTGOING, 0, B, A, {}, 0, {{PX_ANSWER_EVT, {}}}, TRK_TALK,
     IF_B_OUTGOING, 0, TRK_RINGING},
    {"5 once dialling ended", VALL, TRK_RINGING, IF_B_OUTGOING, 0, B, A, {.eod = 1}, 0, {{PX_ANSWER_EVT, {}}},
     TRK_TALK, IF_B_OUTGOING, 0, TRK_RINGING},
    {"13 held", VALL, TRK_RINGING, IF_B_OUTGOING, 0, B, B, {}, 0, {}, TRK_RINGING, IF_B_OUTGOING, 0,
     TRK_RINGING},
    {"9", VALL, TRK_RINGING, IF_B_OUTGOING, 0, B, I, {}, 0, {}, TRK_RINGING, IF_B_OUTGOING, 0, TRK_RINGING},
};
// With end_of_dial at 0, Argentina reports the end of dialling and the answer in the same scan.
// The event lists are compared in order, so R2_FINISH_EVT must come before PX_ANSWER_EVT. With
// end_of_dial at 1 the shared row in kRinging applies, and only the answer is sent.
const std::vector<Case> kRingingDelta = {
    {"5 while dialling: its end first", VA, TRK_RINGING, IF_B_OUTGOING, 0, B, A, {}, 0,
     {{R2_FINISH_EVT, {}}, {PX_ANSWER_EVT, {}}}, TRK_TALK, IF_B_OUTGOING, 0, TRK_RINGING},
};
// clang-format on

TEST_F(Handlers, IdleSide) {
    // A table is run only if it is listed here. Each row begins with fresh(), so tables and rows
    // may stand in any order. A VALL row runs three times and a VB | VC row twice. The checks are
    // EXPECTs, so a failing row is reported with its variant and name and the rest still run.
    run_tables({&kIdle, &kIdleDelta, &kRingActive, &kReady, &kReadyDelta, &kWaitReady, &kWaitReadyDelta,
                &kRinging, &kRingingDelta});
}

// ---------------------------------------------------------------- talk, metering, release

// clang-format off
const std::vector<Case> kTalk = {
    {"outgoing, 13: metering or clear-back", VALL, TRK_TALK, IF_B_OUTGOING, 9, A, B, {}, 0, {}, TRK_METER,
     IF_B_OUTGOING, 0, TRK_TALK},
    {"outgoing, 9", VALL, TRK_TALK, IF_B_OUTGOING, 9, A, I, {}, 0, {}, TRK_RX_BREAK, IF_B_OUTGOING, 0,
     TRK_TALK},
    {"outgoing, 1", VALL, TRK_TALK, IF_B_OUTGOING, 9, A, S, {}, 0, {}, TRK_RX_BREAK, IF_B_OUTGOING, 0,
     TRK_TALK},
    {"outgoing, 5 held", VALL, TRK_TALK, IF_B_OUTGOING, 9, A, A, {}, 0, {}, TRK_TALK, IF_B_OUTGOING, 9,
     TRK_TALK},
    {"flag 1 as outgoing", VALL, TRK_TALK, IF_OG_SEIZED, 9, A, B, {}, 0, {}, TRK_METER, IF_OG_SEIZED, 0},
    {"incoming, change to 9", VALL, TRK_TALK, IF_B_INCOMING, 9, S, I, {}, 0, {}, TRK_RX_BREAK, IF_B_INCOMING,
     0, TRK_TALK},
    {"incoming, 9 held", VB | VC, TRK_TALK, IF_B_INCOMING, 9, I, I, {}, 0, {}, TRK_RX_BREAK, IF_B_INCOMING, 0,
     TRK_TALK},
    {"incoming, 13", VALL, TRK_TALK, IF_B_INCOMING, 9, S, B, {}, 0, {}, TRK_TALK, IF_B_INCOMING, 9, TRK_TALK},
    {"double answer: the clear-forward is not looked at", VB, TRK_TALK, IF_B_ANSWER_1, 9, S, I, {.r2t = 10},
     0, {}, TRK_TALK, IF_B_ANSWER_1, 9},
    {"step 1 ends: clear-back", VB, TRK_TALK, IF_B_ANSWER_1, 9, A, A, {.r2t = 1}, B, {}, TRK_TALK,
     IF_B_ANSWER_2, 9},
    {"step 2 ends: answer again", VB, TRK_TALK, IF_B_ANSWER_2, 9, A, A, {.r2t = 1}, A, {}, TRK_TALK,
     IF_B_INCOMING, 9},
    {"no call context", VALL, TRK_TALK, IF_NONE, 9, A, I, {}, 0, {}, TRK_TALK, IF_NONE, 9, TRK_TALK},
};
// In an incoming call Argentina acts on the change to 9 and not on a 9 already there, so trk_timer
// stays at 9 and the state stays TRK_TALK. The double answer is Brazil's alone: when r2_timer runs
// from 1 to 0 it sends 13 and moves the flag to IF_B_ANSWER_2, then sends 5 and returns to
// IF_B_INCOMING. The other two send nothing on the same timer and keep the flag.
const std::vector<Case> kTalkDelta = {
    {"incoming, 9 held is not taken", VA, TRK_TALK, IF_B_INCOMING, 9, I, I, {}, 0, {}, TRK_TALK,
     IF_B_INCOMING, 9, TRK_TALK},
    {"flag 15: no double answer", VC | VA, TRK_TALK, IF_B_ANSWER_1, 9, A, A, {.r2t = 1}, 0, {}, TRK_TALK,
     IF_B_ANSWER_1, 9},
};
// clang-format on

// clang-format off
const std::vector<Case> kMeter = {
    {"5 after 5 counted: a pulse", VB, TRK_METER, IF_B_OUTGOING, 5, B, A, {}, 0, {{METER_EVT, {}}}, TRK_TALK,
     IF_B_OUTGOING, 0},
    {"5 after 8 counted: a pulse", VB, TRK_METER, IF_B_OUTGOING, 8, B, A, {}, 0, {{METER_EVT, {}}}, TRK_TALK,
     IF_B_OUTGOING, 0},
    {"5 after 4 counted", VB, TRK_METER, IF_B_OUTGOING, 4, B, A, {}, 0, {}, TRK_TALK, IF_B_OUTGOING, 0},
    {"5 after 9 counted", VB, TRK_METER, IF_B_OUTGOING, 9, B, A, {}, 0, {}, TRK_TALK, IF_B_OUTGOING, 0},
    {"5 after 2 counted", VB, TRK_METER, IF_B_OUTGOING, 2, B, A, {}, 0, {}, TRK_TALK, IF_B_OUTGOING, 0},
    {"5 after 1 counted", VALL, TRK_METER, IF_B_OUTGOING, 1, B, A, {}, 0, {}, TRK_TALK, IF_B_OUTGOING, 0},
    {"9: the count stands", VALL, TRK_METER, IF_B_OUTGOING, 3, B, I, {}, 0, {}, TRK_METER, IF_B_OUTGOING, 3},
    {"1: the count stands", VALL, TRK_METER, IF_B_OUTGOING, 3, B, S, {}, 0, {}, TRK_METER, IF_B_OUTGOING, 3},
    {"13 counted", VALL, TRK_METER, IF_B_OUTGOING, 17, B, B, {}, 0, {}, TRK_METER, IF_B_OUTGOING, 18},
    {"13 at 18", VB, TRK_METER, IF_B_OUTGOING, 18, B, B, {}, 0, {}, TRK_METER, IF_B_OUTGOING, 19},
    {"13 at 109", VB, TRK_METER, IF_B_OUTGOING, 109, B, B, {}, 0, {}, TRK_METER, IF_B_OUTGOING, 110},
    {"13 at 110: clear-back", VB, TRK_METER, IF_B_OUTGOING, 110, B, B, {}, 0, {{PX_DISC_EVT, {}}}, TRK_RX_RLS,
     IF_B_OUTGOING, 6},
};
// trk_timer counts the scans of 13, and its value when 5 returns decides whether there was a
// metering pulse. Brazil takes 5 to 8, so 4 and 9 give no event; Chile and Argentina take 2 to 15,
// so 1 and 16 give none. The clear-back limit moves too: a 13 at 17 still counts to 18, and the
// next one sends PX_DISC_EVT, where Brazil goes on to 110. Chile then loads 6 for the guard in
// TRK_RX_RLS; Argentina leaves 18, having no handler there to count it.
const std::vector<Case> kMeterDelta = {
    {"5 after 2 counted: a pulse", VC | VA, TRK_METER, IF_B_OUTGOING, 2, B, A, {}, 0, {{METER_EVT, {}}},
     TRK_TALK, IF_B_OUTGOING, 0},
    {"5 after 9 counted: a pulse", VC | VA, TRK_METER, IF_B_OUTGOING, 9, B, A, {}, 0, {{METER_EVT, {}}},
     TRK_TALK, IF_B_OUTGOING, 0},
    {"5 after 15 counted: a pulse", VC | VA, TRK_METER, IF_B_OUTGOING, 15, B, A, {}, 0, {{METER_EVT, {}}},
     TRK_TALK, IF_B_OUTGOING, 0},
    {"5 after 16 counted", VC | VA, TRK_METER, IF_B_OUTGOING, 16, B, A, {}, 0, {}, TRK_TALK, IF_B_OUTGOING,
     0},
    {"13 at 18: clear-back", VC, TRK_METER, IF_B_OUTGOING, 18, B, B, {}, 0, {{PX_DISC_EVT, {}}}, TRK_RX_RLS,
     IF_B_OUTGOING, 6},
    {"13 at 18: clear-back, timer stands", VA, TRK_METER, IF_B_OUTGOING, 18, B, B, {}, 0, {{PX_DISC_EVT, {}}},
     TRK_RX_RLS, IF_B_OUTGOING, 18},
};
// clang-format on

// clang-format off
const std::vector<Case> kTxMeter = {
    {"counting", VALL, TRK_TX_METER, IF_B_INCOMING, 2, I, I, {.prv = TRK_TALK}, 0, {}, TRK_TX_METER,
     IF_B_INCOMING, 1},
    {"pulse ends: answer again", VALL, TRK_TX_METER, IF_B_INCOMING, 1, I, I, {.prv = TRK_TALK}, A, {},
     TRK_TALK, IF_B_INCOMING, 0},
};
// clang-format on

// clang-format off
const std::vector<Case> kTxRls = {
    {"incoming, bit 1 set: 9 accepted from the next scan", VALL, TRK_TX_RLS, IF_B_INCOMING, 0, A, I,
     {.variety = 3}, 0, {}, TRK_TX_RLS, IF_B_INCOMING, 0, -1, -1, 1},
    {"incoming, bit 1 set, 9 with the mark", VALL, TRK_TX_RLS, IF_B_INCOMING, 0, I, I,
     {.variety = 3, .sfm = 1}, I, {}, TRK_RLS_CNTL, IF_B_INCOMING, 0},
    {"incoming, bit 1 clear, counting", VALL, TRK_TX_RLS, IF_B_INCOMING, 28, A, A, {.variety = 1}, 0, {},
     TRK_TX_RLS, IF_B_INCOMING, 29, -1, -1, 0},
    {"incoming, bit 1 clear, 9 before the mark", VALL, TRK_TX_RLS, IF_B_INCOMING, 3, A, I, {.variety = 1}, 0,
     {}, TRK_TX_RLS, IF_B_INCOMING, 4, -1, -1, 0},
    {"incoming, bit 1 clear, 30th scan", VALL, TRK_TX_RLS, IF_B_INCOMING, 29, A, A, {.variety = 1}, A, {},
     TRK_TX_RLS, IF_B_INCOMING, 0, -1, -1, 1},
    {"incoming, bit 1 clear, 9 with the mark", VALL, TRK_TX_RLS, IF_B_INCOMING, 3, I, I,
     {.variety = 1, .sfm = 1}, I, {}, TRK_RLS_CNTL, IF_B_INCOMING, 4},
    {"outgoing, counting", VALL, TRK_TX_RLS, IF_B_OUTGOING, 0, B, B, {}, 0, {}, TRK_TX_RLS, IF_B_OUTGOING, 1,
     -1, -1, 0},
    {"outgoing, third scan: clear-forward", VALL, TRK_TX_RLS, IF_B_OUTGOING, 2, B, B, {}, I, {}, TRK_TX_RLS,
     IF_B_OUTGOING, 0, -1, -1, 1},
    {"outgoing, 9 with the mark", VALL, TRK_TX_RLS, IF_B_OUTGOING, 0, I, I, {.sfm = 1}, I, {}, TRK_RLS_CNTL,
     IF_B_OUTGOING, -1},
    {"flag 1 as outgoing", VALL, TRK_TX_RLS, IF_OG_SEIZED, 2, B, B, {}, I, {}, TRK_TX_RLS, IF_OG_SEIZED, 0},
    {"no call context", VALL, TRK_TX_RLS, IF_NONE, 2, I, I, {.sfm = 1}, 0, {}, TRK_TX_RLS, IF_NONE, 2},
};
// clang-format on

// clang-format off
const std::vector<Case> kRxRlsAndRlsCntl = {
    {"guard counting", VB | VC, TRK_RX_RLS, IF_B_OUTGOING, 2, B, B, {}, 0, {}, TRK_RX_RLS, IF_B_OUTGOING, 1},
    {"guard ends: clear", VB | VC, TRK_RX_RLS, IF_B_OUTGOING, 1, B, B, {}, I, {}, TRK_RLS_CNTL, IF_B_OUTGOING,
     0},
    {"guard 0: waits for the MP", VB | VC, TRK_RX_RLS, IF_B_OUTGOING, 0, B, B, {}, 0, {}, TRK_RX_RLS,
     IF_B_OUTGOING, 0},
    {"no handler", VA, TRK_RX_RLS, IF_B_OUTGOING, 1, B, B, {}, 0, {}, TRK_RX_RLS, IF_B_OUTGOING, 1},
    {"9: the call ends", VALL, TRK_RLS_CNTL, IF_B_OUTGOING, 4, B, I, {}, I, {{RELEASE_COMP_EVT, {}}},
     TRK_IDLE, 0, 0},
    {"9 held: the call ends", VALL, TRK_RLS_CNTL, IF_B_INCOMING, 4, I, I, {}, I, {{RELEASE_COMP_EVT, {}}},
     TRK_IDLE, 0, 0},
    {"13: waits", VALL, TRK_RLS_CNTL, IF_B_OUTGOING, 4, I, B, {}, 0, {}, TRK_RLS_CNTL, IF_B_OUTGOING, 4},
};
// clang-format on

TEST_F(Handlers, TalkMeteringAndRelease) {
    // The release timers run in different directions. In TRK_TX_METER and TRK_RX_RLS trk_timer
    // counts down and the action falls on the scan that finds 1. In TRK_TX_RLS it counts up: an
    // outgoing call at 2 reaches its third scan, sends 9, sets seize_fail_mark and restarts at 0.
    // Until the mark is set, a received 9 does not end that state. For incoming calls px_variety
    // picks the delay: 3 has bit 1 set and marks on the first scan, 1 has it clear and needs
    // thirty.
    run_tables({&kTalk, &kTalkDelta, &kMeter, &kMeterDelta, &kTxMeter, &kTxRls, &kRxRlsAndRlsCntl});
}

// ---------------------------------------------------------------- decadic digits, flash, blocking

// clang-format off
const std::vector<Case> kBreakMake = {
    {"make after 6: a pulse", VALL, TRK_RX_BREAK, IF_B_INCOMING, 0, I, S, {.prv = TRK_READY, .pulse = 6}, 0,
     {}, TRK_RX_MAKE, IF_B_INCOMING, 0, -1, 0},
    {"make after 7: too long, the digit dropped", VALL, TRK_RX_BREAK, IF_B_INCOMING, 0, I, S,
     {.prv = TRK_READY, .pulse = 7, .pulses = 2}, 0, {}, TRK_READY, IF_B_INCOMING, 0, -1, 0},
    {"break counting", VALL, TRK_RX_BREAK, IF_B_INCOMING, 0, I, I, {.prv = TRK_READY, .pulse = 5}, 0, {},
     TRK_RX_BREAK, IF_B_INCOMING, 0, -1, 6},
    {"a change to 13 counts", VALL, TRK_RX_BREAK, IF_B_INCOMING, 0, I, B, {.prv = TRK_READY, .pulse = 5}, 0,
     {}, TRK_RX_BREAK, IF_B_INCOMING, 0, -1, 6},
    {"below the limit", VB, TRK_RX_BREAK, IF_B_INCOMING, 0, I, I, {.prv = TRK_READY, .pulse = 108}, 0, {},
     TRK_RX_BREAK, IF_B_INCOMING, 0, -1, 109},
    {"limit while dialling", VB, TRK_RX_BREAK, IF_B_INCOMING, 33, I, I, {.prv = TRK_READY, .pulse = 109}, I,
     {{RELEASE_EVT, {}}}, TRK_RLS_CNTL, IF_B_INCOMING, 6},
    {"limit in an answered call, larger host", VB, TRK_RX_BREAK, IF_B_INCOMING, 33, I, I,
     {.prv = TRK_TALK, .pulse = 109}, 0, {{PX_DISC_EVT, {4}}}, TRK_RX_RLS, IF_B_INCOMING, 6},
    {"limit in an answered call, smaller host", VB, TRK_RX_BREAK, IF_B_INCOMING, 33, I, I,
     {.host = 0, .prv = TRK_TALK, .pulse = 109}, 0, {{PX_DISC_EVT, {}}}, TRK_RX_RLS, IF_B_INCOMING, 6},
    {"digit complete", VALL, TRK_RX_MAKE, IF_B_INCOMING, 0, S, S,
     {.prv = TRK_READY, .pulse = 11, .pulses = 3}, 0, {{DGT_EVT, {3}}}, TRK_READY, IF_B_INCOMING, 0, -1, 0},
    {"still a make", VALL, TRK_RX_MAKE, IF_B_INCOMING, 0, S, S, {.prv = TRK_READY, .pulse = 10, .pulses = 3},
     0, {}, TRK_RX_MAKE, IF_B_INCOMING, 0, -1, 11},
    {"the next break", VALL, TRK_RX_MAKE, IF_B_INCOMING, 0, S, I, {.prv = TRK_READY, .pulse = 4, .pulses = 3},
     0, {}, TRK_RX_BREAK, IF_B_INCOMING, 0, -1, 0},
    {"a change to 13 ignored", VALL, TRK_RX_MAKE, IF_B_INCOMING, 0, S, B, {.prv = TRK_READY, .pulse = 4}, 0,
     {}, TRK_RX_MAKE, IF_B_INCOMING, 0, -1, 4},
    {"smaller host, the last digit", VALL, TRK_RX_MAKE, IF_B_INCOMING, 0, S, S,
     {.host = 0, .prv = TRK_READY, .pulse = 11, .pulses = 3, .did = 1}, 0,
     {{DGT_EVT, {3}}, {ADDR_COMP_EVT, {}}}, TRK_READY, IF_B_INCOMING, 0},
    {"smaller host, more digits to come", VALL, TRK_RX_MAKE, IF_B_INCOMING, 0, S, S,
     {.host = 0, .prv = TRK_READY, .pulse = 11, .pulses = 3, .did = 2}, 0, {{DGT_EVT, {3}}}, TRK_READY,
     IF_B_INCOMING, 0},
    {"larger host: no address count", VALL, TRK_RX_MAKE, IF_B_INCOMING, 0, S, S,
     {.prv = TRK_READY, .pulse = 11, .pulses = 3, .did = 1}, 0, {{DGT_EVT, {3}}}, TRK_READY, IF_B_INCOMING,
     0},
};
// The limit on a break is lower than Brazil's: 15 counts to 16 and stays, and the scan that finds
// 16 acts, where Brazil acts on finding 109. prv_trk chooses the outcome. From TRK_READY the
// circuit sends 9 with RELEASE_EVT and goes to TRK_RLS_CNTL; from TRK_TALK it sends PX_DISC_EVT
// and waits in TRK_RX_RLS. Chile's event has no data where Brazil's larger host adds 4, and
// Argentina leaves the timer at 33 instead of loading 6.
const std::vector<Case> kBreakMakeDelta = {
    {"below the limit", VC | VA, TRK_RX_BREAK, IF_B_INCOMING, 0, I, I, {.prv = TRK_READY, .pulse = 15}, 0, {},
     TRK_RX_BREAK, IF_B_INCOMING, 0, -1, 16},
    {"limit while dialling", VC | VA, TRK_RX_BREAK, IF_B_INCOMING, 33, I, I, {.prv = TRK_READY, .pulse = 16},
     I, {{RELEASE_EVT, {}}}, TRK_RLS_CNTL, IF_B_INCOMING, 6},
    {"limit in an answered call, larger host", VC, TRK_RX_BREAK, IF_B_INCOMING, 33, I, I,
     {.prv = TRK_TALK, .pulse = 16}, 0, {{PX_DISC_EVT, {}}}, TRK_RX_RLS, IF_B_INCOMING, 6},
    {"limit in an answered call, timer stands", VA, TRK_RX_BREAK, IF_B_INCOMING, 33, I, I,
     {.prv = TRK_TALK, .pulse = 16}, 0, {{PX_DISC_EVT, {}}}, TRK_RX_RLS, IF_B_INCOMING, 33},
};
// clang-format on

// clang-format off
const std::vector<Case> kFlashBlockSending = {
    {"flash: back to the state left", VALL, TRK_FLASH, IF_B_INCOMING, 0, A, A, {.prv = TRK_TALK}, 0,
     {{FLASH_EVT, {1}}}, TRK_TALK, IF_B_INCOMING, 0},
    {"blocking lifted, larger host", VALL, TRK_BLOCK_IN, 0, 0, B, I, {}, I, {{PX_BLOCK_EVT, {0}}}, TRK_IDLE,
     0, 0},
    {"blocking lifted, smaller host", VALL, TRK_BLOCK_IN, 0, 0, B, I, {.host = 0}, I, {{PX_BLOCK_EVT, {}}},
     TRK_IDLE, 0, 0},
    {"blocking held", VALL, TRK_BLOCK_IN, 0, 0, B, B, {}, 0, {}, TRK_BLOCK_IN, 0, 0},
    {"blocking by 5", VALL, TRK_BLOCK_IN, 0, 0, B, A, {}, 0, {}, TRK_BLOCK_IN, 0, 0},
    {"1 while blocked", VALL, TRK_BLOCK_IN, 0, 0, B, S, {}, 0, {}, TRK_BLOCK_IN, 0, 0},
    {"break counting", VALL, TRK_PULSE_BRK, IF_B_OUTGOING, 2, A, A, {}, 0, {}, TRK_PULSE_BRK, IF_B_OUTGOING,
     1},
    {"break ends", VALL, TRK_PULSE_BRK, IF_B_OUTGOING, 1, A, A, {}, S, {}, TRK_PULSE_MKE, IF_B_OUTGOING, 2},
    {"make ends, pulses left", VB | VA, TRK_PULSE_MKE, IF_B_OUTGOING, 1, A, A, {.txd = 0x33}, I, {},
     TRK_PULSE_BRK, IF_B_OUTGOING, 3},
    {"make ends, the last pulse", VB | VA, TRK_PULSE_MKE, IF_B_OUTGOING, 1, A, A, {.txd = 0x31}, S,
     {{DGT_REQ_EVT, {3, 0}}}, TRK_PULSE_IDP, IF_B_OUTGOING, 50},
    {"make ends, pulses left", VC, TRK_PULSE_MKE, IF_B_OUTGOING, 1, A, A, {.txd = 0x33}, I, {}, TRK_PULSE_BRK,
     IF_B_OUTGOING, 4},
    {"make ends, the last pulse", VC, TRK_PULSE_MKE, IF_B_OUTGOING, 1, A, A, {.txd = 0x31}, S,
     {{DGT_REQ_EVT, {3, 0}}}, TRK_PULSE_IDP, IF_B_OUTGOING, 60},
    {"inter-digit pause ends, incoming call", VALL, TRK_PULSE_IDP, IF_B_INCOMING, 1, A, A, {.prv = TRK_TALK},
     A, {}, TRK_TALK, IF_B_INCOMING, 0},
    {"inter-digit pause ends, outgoing call", VALL, TRK_PULSE_IDP, IF_B_OUTGOING, 1, A, A, {.prv = TRK_TALK},
     S, {}, TRK_TALK, IF_B_OUTGOING, 0},
    {"pause ends", VALL, TRK_PAUSE, IF_B_OUTGOING, 1, A, A, {.txd = 4}, 0, {{DGT_REQ_EVT, {4}}},
     TRK_PULSE_IDP, IF_B_OUTGOING, 50},
};
// clang-format on

TEST_F(Handlers, DecadicDigitsFlashAndBlocking) {
    // kFlashBlockSending has no delta table; its masks hold the differences. A sent pulse is a
    // break followed by a make of 2 scans. Brazil and Argentina reload the break with 3, giving 5
    // scans a pulse, and Chile with 4, giving 6. After the last pulse the pause is 50 scans, or 60
    // for Chile. With tx_dgt 0x33 another break follows, while 0x31 ends the digit and asks for
    // the next one.
    run_tables({&kBreakMake, &kBreakMakeDelta, &kFlashBlockSending});
}

// Compares the handler tables themselves, without a scan. The nation is passed straight to
// pcs_table(), so nation_code is neither changed nor restored.
TEST_F(Handlers, EachVariantsTableAndItsEmptySlots) {
    // Each slot pairs a state, used as the index into the variant's table, with the handler
    // expected there. Slots not listed are not compared.
    struct Row {
        uint16_t nation;
        std::vector<std::pair<uint8_t, PcsHandler>> slots;
    };
    // An empty slot is expected to hold pcs_null_state, not a null pointer. Argentina's empty
    // TRK_RX_RLS is why the "no handler" row leaves its timer at 1. Argentina also shares Brazil's
    // TRK_TX_METER handler, and since functions are compared by identity, an equal copy under
    // another name would fail.
    const Row rows[] = {
        {kBrazil,
         {{TRK_IDLE, pcs_at_idle},
          {TRK_TALK, pcs_brazil_talk},
          {TRK_RINGING, pcs_brazil_ringing},
          {TRK_RX_RLS, pcs_brazil_rx_rls},
          {TRK_TX_METER, pcs_brazil_tx_meter},
          {TRK_EOC, pcs_null_state}}},
        {kChile,
         {{TRK_IDLE, pcs_chile_idle},
          {TRK_TALK, pcs_chile_talk},
          {TRK_METER, pcs_chile_meter},
          {TRK_RX_RLS, pcs_chile_rx_rls},
          {TRK_TX_METER, pcs_chile_tx_meter},
          {TRK_EOC, pcs_null_state}}},
        {kArgen,
         {{TRK_IDLE, pcs_argen_idle},
          {TRK_RINGING, pcs_argen_ringing},
          {TRK_TX_RLS, pcs_argen_tx_rls},
          {TRK_RX_RLS, pcs_null_state},
          {TRK_TX_METER, pcs_brazil_tx_meter}}},
    };
    // A failed comparison of function pointers shows no useful names, so the variant and state are
    // added to the message.
    for (const Row& r : rows)
        for (const auto& [state, handler] : r.slots)
            EXPECT_EQ(pcs_table(r.nation)[state], handler)
                << variant_name(r.nation) << " " << trk_name(state);
}

// The register step of READY (incoming) and of RINGING and TALK (outgoing) by
// host and digit signalling.
TEST_F(Handlers, RegisterStepsByHostAndDigits) {
    // The expected direction follows the state and not the flag alone: TRK_TALK with IF_B_INCOMING
    // still expects "out".
    struct Row {
        uint8_t state, flag, host, digits;
        const char* step;  // "" none; "in"/"out" the variant's register; "relay"
    };
    // With host 1, TRK_READY runs the incoming register for digits 0x00 as well as 0x22, while
    // TRK_RINGING and TRK_TALK need 0x20 or 0x02 and do nothing for 0x00 or 0x01. With host 0
    // either of those bits gives the relay step in all three states, and 0x01 gives none.
    const Row rows[] = {
        {TRK_READY, IF_B_INCOMING, 1, 0x00, "in"},    {TRK_READY, IF_B_INCOMING, 1, 0x22, "in"},
        {TRK_READY, IF_B_INCOMING, 0, 0x22, "relay"}, {TRK_READY, IF_B_INCOMING, 0, 0x02, "relay"},
        {TRK_READY, IF_B_INCOMING, 0, 0x20, "relay"}, {TRK_READY, IF_B_INCOMING, 0, 0x01, ""},
        {TRK_RINGING, IF_B_OUTGOING, 1, 0x20, "out"}, {TRK_RINGING, IF_B_OUTGOING, 1, 0x02, "out"},
        {TRK_RINGING, IF_B_OUTGOING, 1, 0x00, ""},    {TRK_RINGING, IF_B_OUTGOING, 0, 0x22, "relay"},
        {TRK_TALK, IF_B_OUTGOING, 1, 0x22, "out"},    {TRK_TALK, IF_B_INCOMING, 1, 0x02, "out"},
        {TRK_TALK, IF_B_OUTGOING, 0, 0x20, "relay"},  {TRK_TALK, IF_B_OUTGOING, 1, 0x01, ""},
    };
    // The expected steps are the same for each variant, so the rows carry no mask: 14 rows by 3
    // variants make 42 checked scans.
    for (uint16_t n : kVariants) {
        for (const Row& r : rows) {
            // The digits print in decimal, so 0x22 appears in a failure as 34 and 0x20 as 32.
            SCOPED_TRACE(std::string(variant_name(n)) + " " + trk_name(r.state) + " host " +
                         std::to_string(r.host) + " digits " + std::to_string(r.digits));
            // This has to come before the settings below, since it returns the circuit to IDLE and
            // scans once, which would undo them. It also leaves 9 on the line, so the code set
            // further down arrives as a change.
            fresh();
            nation_code = n;
            // Set directly instead of through apply(), as the host and the digit type are the
            // conditions this test varies.
            target_system = r.host;
            digits_type[C] = r.digits;
            trk_state[C] = r.state;
            incoming_flag[C] = r.flag;
            prv_trk[C] = r.state;
            // A code that keeps the circuit where it is.
            ex(r.state == TRK_READY ? S : r.state == TRK_RINGING ? B : A);
            // Armed after fresh(), so that the scan made there is not what the probe reports, and
            // before the single scan under test.
            arm_register_probe(C);
            scan();
            EXPECT_EQ(register_probe(C), r.step);
            // Shows that the step was taken by a circuit staying in its state and not on the way
            // to another one, which a wrongly chosen line code would cause.
            EXPECT_EQ(trk_state[C], r.state);
        }
    }
    // nation_code is a global, so it is put back before TearDown. run() does this after each row;
    // here once after the loops is enough, because every row sets its own variant.
    nation_code = kBrazil;
}

}  // namespace
}  // namespace r2test::fb
