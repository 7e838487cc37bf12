// The family A line-signal handlers, state by state: one scan of each case,
// written for Korea, with the rows where Thailand, Mexico and the default
// variant differ.
#include "tests/r2/family_a_fixture.h"

namespace r2test {
namespace {

// Values for Cond.variety, which prepare() writes to px_variety. A row that names neither runs
// with the default of 3, so the plain rows also pin down what a third exchange type gets: the full
// release guard of 6 scans and no idle service.
constexpr uint8_t S1240 = 1, TDX1B = 2;
// Short variant names for the delta rows. Most delta tables list only departures from Korea, so KO
// appears just where every variant has a row of its own.
constexpr auto KO = R2Variant::Korea, TH = R2Variant::Thailand, MX = R2Variant::Mexico,
               DF = R2Variant::Default;

TEST_F(FamilyA, Idle) {
    // A seizure loads trk_timer from ready_sig_timer and waits in RING_ACT. With a time of 0, or
    // on TDX1B, there is no wait: 13 goes out in the same scan and prv_trk becomes 11. An alarm
    // stops a seizure and the idle count but not a blocking code. The TDX1B count is tested as the
    // scan finds it: 65279 only moves on to 65280, and the next scan, finding 65280, sends 13 and
    // blocks for 36 scans.
    const std::vector<Case> cases = {
        {"seize, the MP gives the ready signal",
         {.now = 1},
         {},
         {.evts = {{INC_SEIZE_EVT, b({2})}}, .state = TRK_RING_ACT, .flag = 5, .timer = 255, .who = "idle"}},
        {"seize, ready-signal time 10",
         {.now = 1},
         {.ready = 10},
         {.evts = {{INC_SEIZE_EVT, b({2})}}, .state = TRK_RING_ACT, .flag = 5, .timer = 10, .who = "idle"}},
        {"seize, ready-signal time 0: acknowledged at once",
         {.now = 1},
         {.ready = 0},
         {.abcd = 13,
          .evts = {{INC_SEIZE_EVT, b({2})}},
          .state = TRK_READY,
          .flag = 5,
          .who = "idle",
          .prv = 11}},
        {"seize, TDX1B: acknowledged at once",
         {.now = 1},
         {.variety = TDX1B},
         {.abcd = 13,
          .evts = {{INC_SEIZE_EVT, b({2})}},
          .state = TRK_READY,
          .flag = 5,
          .who = "idle",
          .prv = 11}},
        {"seize on a trunk that is not R2",
         {.now = 1},
         {.trunk = TRUNK_TYPE_OTHER},
         {.evts = {{INC_SEIZE_EVT, b({0})}}, .state = TRK_RING_ACT, .flag = 5, .timer = 255, .who = "idle"}},
        {"seize level without a change",
         {.was = 1, .now = 1},
         {},
         {.evts = {{INC_SEIZE_EVT, b({2})}}, .state = TRK_RING_ACT, .flag = 5, .timer = 255, .who = "idle"}},
        {"seize under an alarm", {.now = 1}, {.alarm = ALM_LFA}, {.state = TRK_IDLE}},
        {"blocking 13",
         {.now = 13},
         {},
         {.evts = {{PX_BLOCK_EVT, b({1})}}, .state = TRK_BLOCK, .flag = 8, .who = "idle"}},
        {"blocking 5 under an alarm, smaller host",
         {.now = 5},
         {.host = 0, .alarm = ALM_LOS},
         {.evts = {{PX_BLOCK_EVT, b({1})}}, .state = TRK_BLOCK, .flag = 8, .who = "idle"}},
        {"idle, standard exchange", {.timer = 7}, {}, {.timer = 7}},
        {"idle, TDX1B counts up", {.timer = 100}, {.variety = TDX1B}, {.timer = 101}},
        {"idle, TDX1B count held by an alarm",
         {.timer = 100},
         {.variety = TDX1B, .alarm = ALM_RA},
         {.timer = 100}},
        {"idle, TDX1B count at 65279", {.timer = 65279}, {.variety = TDX1B}, {.timer = 65280}},
        {"idle, TDX1B service at 65280",
         {.timer = 65280},
         {.variety = TDX1B},
         {.abcd = 13, .state = TRK_BLOCK, .flag = 12, .timer = 36, .who = "idle"}},
    };
    // A delta replaces the whole Post, not single fields, so each row repeats the events, state
    // and flag that stay the same as in Korea. Leaving out .abcd is deliberate here: it makes the
    // test require that Mexico sends no 13 in the seizing scan, even with a ready-signal time of
    // 0.
    const std::vector<Delta> deltas = {
        // Mexico: always RING_ACT, no idle service.
        {MX,
         "seize, ready-signal time 0: acknowledged at once",
         {.evts = {{INC_SEIZE_EVT, b({2})}}, .state = TRK_RING_ACT, .flag = 5, .timer = 0}},
        {MX,
         "seize, TDX1B: acknowledged at once",
         {.evts = {{INC_SEIZE_EVT, b({2})}}, .state = TRK_RING_ACT, .flag = 5, .timer = 255}},
        {MX, "idle, TDX1B counts up", {.timer = 100}},
        {MX, "idle, TDX1B count at 65279", {.timer = 65279}},
        {MX, "idle, TDX1B service at 65280", {.timer = 65280}},
    };
    run_table(cases, deltas);
}

// A seizure also decides whether the call uses R2 signalling. Two digits of digits_type matter,
// the high one for sending and the low one for receiving, with 2 standing for R2. Among these rows
// Korea, Mexico and the default variant mark the call only for 0x22, while Thailand is content
// with a 2 in the low digit, so 0x02 separates them.
TEST_F(FamilyA, SeizureMarksR2SignallingByDigitsType) {
    // Two expected marks are enough because Mexico and the default variant are held to the Korean
    // column. The direction belongs to the mark: where r2_sig stays 0 the test expects 0, whatever
    // the row says.
    struct Row {
        uint8_t digits, host;
        uint8_t korea_sig, thai_sig, direction;  // r2_sig (Korea, Thailand), r2_direction_type when set
    };
    // Pairs of rows differ only in the host, which shows that the host changes the direction (2
    // for host 0, 0 for host 1) and not the mark. The last three rows have no 2 in the low digit
    // and must stay unmarked in each variant.
    const Row rows[] = {
        {0x22, 1, 1, 1, 0}, {0x22, 0, 1, 1, 2}, {0x02, 1, 0, 1, 0}, {0x02, 0, 0, 1, 2},
        {0x20, 1, 0, 0, 0}, {0x00, 1, 0, 0, 0}, {0x01, 0, 0, 0, 0},
    };
    for (const Variant& v : kVariantsA) {
        use(v);
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(v.name) + " digits " + std::to_string(r.digits) + " host " +
                         to_s(r.host));
            prepare({.now = 1}, {.host = r.host, .digits = r.digits});
            // prepare() clears r2_sig but not the direction. Without this line the 2 written by a
            // host 0 row would still be there when the following host 1 row expects 0.
            r2_direction_type[C] = 0;
            scan();
            const uint8_t sig = v.v == R2Variant::Thailand ? r.thai_sig : r.korea_sig;
            EXPECT_EQ(r2_sig[C], sig);
            EXPECT_EQ(r2_direction_type[C], sig ? r.direction : 0);
        }
    }
    // Not on a trunk that is not R2.
    use(kVariantsA[0]);
    // The digits type is 0x22, which marks the call in the loop above, so the trunk type alone
    // must account for the 0 here.
    prepare({.now = 1}, {.digits = 0x22, .trunk = TRUNK_TYPE_OTHER});
    scan();
    EXPECT_EQ(r2_sig[C], 0);
}

// RING_ACT counts down to the moment when the board itself acknowledges the seizure. The timer is
// tested before it is counted: a scan that finds 1 leaves 0 and sends nothing, and the next one,
// finding 0, sends 13. A ready-signal time of 10 therefore gives ten counting scans after the
// seizure and the 13 in the eleventh.
TEST_F(FamilyA, RingActive) {
    // Clear-forward needs a change to 9; a 9 that was already handled only lets the timer run from
    // 40 to 39. The release guard is the 6 that prepare() puts in rls_timer_preset, or 1 on S1240.
    // In the last row prv_trk starts at 4 so that the test can tell it is left alone, unlike the
    // immediate acknowledgement from IDLE, which writes 11.
    const std::vector<Case> cases = {
        {"clear-forward before the ready signal",
         {.state = TRK_RING_ACT, .flag = 5, .timer = 40, .was = 1, .now = 9},
         {},
         {.evts = {{RELEASE_EVT, {}}}, .state = TRK_RLS_CNTL, .flag = 6, .timer = 6, .who = "ring_active"}},
        {"clear-forward, S1240",
         {.state = TRK_RING_ACT, .flag = 5, .timer = 40, .was = 1, .now = 9},
         {.variety = S1240},
         {.evts = {{RELEASE_EVT, {}}}, .state = TRK_RLS_CNTL, .flag = 6, .timer = 1, .who = "ring_active"}},
        {"clear-forward, S1240, smaller host",
         {.state = TRK_RING_ACT, .flag = 5, .timer = 40, .was = 1, .now = 9},
         {.host = 0, .variety = S1240},
         {.evts = {{RELEASE_EVT, {}}}, .state = TRK_RLS_CNTL, .flag = 6, .timer = 1, .who = "ring_active"}},
        {"9 held, no change",
         {.state = TRK_RING_ACT, .flag = 5, .timer = 40, .was = 9, .now = 9},
         {},
         {.state = TRK_RING_ACT, .flag = 5, .timer = 39}},
        {"timer counts",
         {.state = TRK_RING_ACT, .flag = 5, .timer = 1, .was = 1, .now = 1},
         {},
         {.state = TRK_RING_ACT, .flag = 5, .timer = 0}},
        {"timer found 0: the board acknowledges",
         {.state = TRK_RING_ACT, .flag = 5, .timer = 0, .was = 1, .now = 1, .prv = 4},
         {},
         {.abcd = 13, .state = TRK_READY, .flag = 5, .who = "ring_active", .prv = 4}},
    };
    // The clear-forward result with the full guard of 6, for variants that do not shorten it on
    // S1240.
    const Post guard6{
        .evts = {{RELEASE_EVT, {}}}, .state = TRK_RLS_CNTL, .flag = 6, .timer = 6, .who = "ring_active"};
    // Mexico keeps the guard of 6 on S1240 with either host. The default variant shortens it to 1
    // with host 1 but not with host 0, so it needs a delta for the smaller host only and shares
    // the Korean row otherwise.
    const std::vector<Delta> deltas = {
        {MX, "clear-forward, S1240", guard6},
        {MX, "clear-forward, S1240, smaller host", guard6},
        {DF, "clear-forward, S1240, smaller host", guard6},
    };
    run_table(cases, deltas);
}

// READY is the incoming call between acknowledgement and answer. The line code decides what
// happens: 1 is normal, 9 starts a break, and 5 or 13 is abnormal and sets px_sig_pending. An
// answer held back during an abnormal code is given once the line returns to 1 or goes to 9.
TEST_F(FamilyA, Ready) {
    // The timer starts at 9 as a marker, since three outcomes must be told apart: a normal scan
    // clears it to 0, an abnormal code loads 1800, and the move to TALK leaves the 9 in place.
    const Pre ready{.state = TRK_READY, .flag = 5, .timer = 9, .was = 1, .now = 1, .prv = 11};
    // Builds the start of a row from ready; the arguments are the code handled last, the code
    // received now, px_sig_pending and answer_pending, in that order.
    auto with = [&](uint8_t was, uint8_t now, uint8_t sig, uint8_t ans) {
        Pre p = ready;
        p.was = was, p.now = now, p.sig = sig, p.ans = ans;
        return p;
    };
    // With the answer held, 9 is not taken for the start of a dial pulse: the answer is sent first
    // (5 and CMD_ACK_EVT), then the disconnect is reported and the flag becomes 7, so the event
    // order matters. Without it the same 5 to 9 change is a break. A held 13 loads 1800 again in
    // each scan, so the limit does not run while the abnormal code stays.
    const std::vector<Case> cases = {
        {"seize level", with(1, 1, 0, 0), {}, {.state = TRK_READY, .flag = 5, .sig = 0}},
        {"back to 1 after 5", with(5, 1, 1, 0), {}, {.state = TRK_READY, .flag = 5, .sig = 0}},
        {"back to 1 with the answer held",
         with(5, 1, 1, 1),
         {},
         {.abcd = 5,
          .evts = {{CMD_ACK_EVT, {}}},
          .state = TRK_TALK,
          .flag = 6,
          .timer = 9,
          .who = "ready",
          .sig = 0}},
        {"abnormal 5", with(1, 5, 0, 0), {}, {.state = TRK_READY, .flag = 5, .timer = 1800, .sig = 1}},
        {"abnormal 13 held, the limit loaded again",
         with(13, 13, 1, 1),
         {},
         {.state = TRK_READY, .flag = 5, .timer = 1800, .sig = 1}},
        {"9 with the answer held",
         with(5, 9, 1, 1),
         {},
         {.abcd = 5,
          .evts = {{CMD_ACK_EVT, {}}, {PX_DISC_EVT, b({3})}},
          .state = TRK_TALK,
          .flag = 7,
          .timer = 9,
          .who = "ready",
          .sig = 0}},
        {"9 with the answer held, smaller host",
         with(5, 9, 1, 1),
         {.host = 0},
         {.abcd = 5,
          .evts = {{CMD_ACK_EVT, {}}, {PX_DISC_EVT, {}}},
          .state = TRK_TALK,
          .flag = 7,
          .timer = 9,
          .who = "ready",
          .sig = 0}},
        {"9: a break", with(1, 9, 0, 0), {}, {.state = TRK_RX_BREAK, .flag = 5, .who = "ready", .prv = 11}},
        {"9 after 5, answer not held",
         with(5, 9, 1, 0),
         {},
         {.state = TRK_RX_BREAK, .flag = 5, .who = "ready", .prv = 11, .sig = 0}},
    };
    // Mexico and the default variant report the disconnect without the cause byte even with host
    // 1, just as Korea does for the smaller host. The rest of the row is unchanged.
    const Post no_cause{.abcd = 5,
                        .evts = {{CMD_ACK_EVT, {}}, {PX_DISC_EVT, {}}},
                        .state = TRK_TALK,
                        .flag = 7,
                        .timer = 9,
                        .who = "ready",
                        .sig = 0};
    run_table(cases, {{MX, "9 with the answer held", no_cause}, {DF, "9 with the answer held", no_cause}});
}

// Checks which register step the READY and TALK handlers call, by host and digits type. Host 1
// gets the incoming step in READY and the outgoing one in TALK; host 0 gets the relay step in
// either state. The variants differ in the condition: for host 1 in READY, Korea wants a 2 in
// either digit, Thailand in the low one, and Mexico and the default variant run the step even for
// 0x00.
TEST_F(FamilyA, RegisterStepsOfReadyAndTalk) {
    struct Row {
        const char* name;
        uint8_t state, flag, host, digits;
        const char* korea;  // the register step that runs: "in", "out", "relay" or "" (none)
        const char* thai;
        const char* mexico;
        const char* fallback;  // default variant
    };
    // In TALK, Thailand and the default variant want a 2 in the high digit, so 0x02 gives them
    // nothing while Korea and Mexico still run the step. Thailand is looser for the relay host in
    // READY: 0x20 runs the relay step although the same digits type with host 1 runs none.
    const Row rows[] = {
        {"READY, R2 both ways", TRK_READY, 5, 1, 0x22, "in", "in", "in", "in"},
        {"READY, R2 received", TRK_READY, 5, 1, 0x02, "in", "in", "in", "in"},
        {"READY, R2 sent only", TRK_READY, 5, 1, 0x20, "in", "", "in", "in"},
        {"READY, DTMF", TRK_READY, 5, 1, 0x00, "", "", "in", "in"},
        {"READY, relay, R2 sent only", TRK_READY, 5, 0, 0x20, "relay", "relay", "relay", "relay"},
        {"READY, relay, DTMF", TRK_READY, 5, 0, 0x00, "", "", "", ""},
        {"TALK, R2 both ways", TRK_TALK, 1, 1, 0x22, "out", "out", "out", "out"},
        {"TALK, R2 received only", TRK_TALK, 1, 1, 0x02, "out", "", "out", ""},
        {"TALK, relay, R2 received only", TRK_TALK, 1, 0, 0x02, "relay", "", "relay", ""},
        {"TALK, DTMF", TRK_TALK, 1, 1, 0x00, "", "", "", ""},
        // Also in the scan that leaves the state.
        {"READY left for RX_BREAK", TRK_READY, 5, 1, 0x22, "in", "in", "in", "in"},
        {"TALK left for RX_BREAK", TRK_TALK, 6, 1, 0x22, "out", "out", "out", "out"},
    };
    for (const Variant& v : kVariantsA) {
        use(v);
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(v.name) + ": " + r.name);
            // The row's name steers the test: a name containing "left" puts 9 on the line after 1,
            // which takes the circuit out of its state in this scan. Keep the word when renaming
            // those rows, and keep it out of others.
            const bool leaves = std::string(r.name).find("left") != std::string::npos;
            prepare({.state = r.state, .flag = r.flag, .was = 1, .now = uint8_t(leaves ? 9 : 1)},
                    {.host = r.host, .digits = r.digits});
            arm_register_probe(C);
            scan();
            if (leaves) {
                // Makes sure the transition really took place; otherwise a leaving row would
                // merely repeat the staying row with the same digits type and prove nothing about
                // order.
                EXPECT_EQ(trk_state[C], TRK_RX_BREAK);
            }
            const char* want = v.v == R2Variant::Korea      ? r.korea
                               : v.v == R2Variant::Thailand ? r.thai
                               : v.v == R2Variant::Mexico   ? r.mexico
                                                            : r.fallback;
            EXPECT_EQ(register_probe(C), want);
        }
    }
}

// WAIT_RDY is an outgoing seizure waiting for the exchange. The ready signal is tested as a level,
// so 13 counts even when it was already handled before, and the timer is left at 20. As in
// RING_ACT, a scan that finds 1 only counts to 0; the next one gives up, sends 9, reports the
// disconnect and waits in EOC with 1800.
TEST_F(FamilyA, WaitReady) {
    const std::vector<Case> cases = {
        {"ready signal",
         {.state = TRK_WAIT_RDY, .flag = 1, .timer = 20, .was = 9, .now = 13},
         {},
         {.evts = {{CMD_ACK_EVT, {}}}, .state = TRK_TALK, .flag = 1, .timer = 20, .who = "wait_ready"}},
        {"13 held",
         {.state = TRK_WAIT_RDY, .flag = 1, .timer = 20, .was = 13, .now = 13},
         {},
         {.evts = {{CMD_ACK_EVT, {}}}, .state = TRK_TALK, .flag = 1, .timer = 20, .who = "wait_ready"}},
        {"waiting",
         {.state = TRK_WAIT_RDY, .flag = 1, .timer = 1, .was = 9, .now = 9},
         {},
         {.state = TRK_WAIT_RDY, .flag = 1, .timer = 0}},
        {"answer 5 is no ready signal",
         {.state = TRK_WAIT_RDY, .flag = 1, .timer = 3, .was = 9, .now = 5},
         {},
         {.state = TRK_WAIT_RDY, .flag = 1, .timer = 2}},
        {"no ready signal",
         {.state = TRK_WAIT_RDY, .flag = 1, .timer = 0, .was = 9, .now = 9},
         {},
         {.abcd = 9,
          .evts = {{PX_DISC_EVT, b({4})}},
          .state = TRK_EOC,
          .flag = 1,
          .timer = 1800,
          .who = "wait_ready"}},
        {"no ready signal, smaller host",
         {.state = TRK_WAIT_RDY, .flag = 1, .timer = 0, .was = 9, .now = 9},
         {.host = 0},
         {.abcd = 9,
          .evts = {{PX_DISC_EVT, {}}},
          .state = TRK_EOC,
          .flag = 1,
          .timer = 1800,
          .who = "wait_ready"}},
    };
    // The give-up without the cause byte 4, as Mexico and the default variant report it with host
    // 1.
    const Post no_cause{.abcd = 9,
                        .evts = {{PX_DISC_EVT, {}}},
                        .state = TRK_EOC,
                        .flag = 1,
                        .timer = 1800,
                        .who = "wait_ready"};
    run_table(cases, {{MX, "no ready signal", no_cause}, {DF, "no ready signal", no_cause}});
    // The trace of the give-up.
    use(kVariantsA[0]);
    // run_table() ends on the default variant, so Korea has to be selected again first. The trace
    // mask it set stays on, because prepare() does not touch it.
    prepare({.state = TRK_WAIT_RDY, .flag = 1, .timer = 0, .was = 9, .now = 9}, {});
    scan();
    EXPECT_NE(traces().find("PX not sends READY_SIG, CO= 5, PX = 9\n"), std::string::npos);
}

// When the ready signal arrives, the digits type decides which paths are made. A 2 in the high
// digit means the digits go out by R2, so the line is joined to the R2 receiver and sender and the
// voice path waits until the answer. Otherwise no R2 path is made, and the variants differ in
// whether the voice path is made already.
TEST_F(FamilyA, WaitReadyPathsByDigitsType) {
    struct Row {
        uint8_t digits;
        bool r2;                             // R2 receiver and sender connected
        bool korea, thai, mexico, fallback;  // voice path made
    };
    // Korea and Thailand make the voice path only for 0x00, so with 0x01 or 0x02 they make neither
    // path at this point. Mexico and the default variant make it for each row without R2 sending.
    const Row rows[] = {
        {0x22, true, false, false, false, false}, {0x20, true, false, false, false, false},
        {0x00, false, true, true, true, true},    {0x01, false, false, true, true, true},
        {0x02, false, false, true, true, true},
    };
    const uint16_t line = TDM_LineCh(C), mp = TDM_MpCh(mp_slot[C].load());
    for (const Variant& v : kVariantsA) {
        use(v);
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(v.name) + " digits " + std::to_string(r.digits));
            // Connections outlast a scan and prepare() does not touch them. Each listener checked
            // below is put on silence first, as otherwise the 0x20 row could pass on the R2 paths
            // that the 0x22 row made, and the 0x01 row could fail in Korea on the voice path left
            // by 0x00.
            TDM_Connect(mp, TDM_SILENCE, 0, TDM_SILENCE, 0);
            TDM_Connect(line, TDM_SILENCE, 0, TDM_SILENCE, 0);
            TDM_Connect(TDM_R2RxCh(C), TDM_SILENCE, 0, TDM_SILENCE, 0);
            end_of_dial[C] = 0;
            r2_dsp_ch[C] = 0;
            prepare({.state = TRK_WAIT_RDY, .flag = 1, .timer = 9, .was = 9, .now = 13},
                    {.digits = r.digits});
            scan();
            const bool voice = v.v == R2Variant::Korea      ? r.korea
                               : v.v == R2Variant::Thailand ? r.thai
                               : v.v == R2Variant::Mexico   ? r.mexico
                                                            : r.fallback;
            // The first channel is the listener and the second its source, so both directions need
            // a check of their own: the R2 receiver must hear the line, and the line must hear the
            // R2 sender.
            EXPECT_EQ(sim::tdm_hears_from(TDM_R2RxCh(C), line), r.r2);
            EXPECT_EQ(sim::tdm_hears_from(line, TDM_R2TxCh(C)), r.r2);
            // Circuit 5 makes this test meaningful: the channel number written differs from the 0
            // set before the scan.
            EXPECT_EQ(r2_dsp_ch[C], r.r2 ? C : 0);
            EXPECT_EQ(sim::tdm_hears_from(mp, line), voice);
            EXPECT_EQ(sim::tdm_hears_from(line, mp), voice);
            // Mexico alone marks the end of dialling together with the voice path. Where R2 sends
            // the digits, the mark stays 0 in Mexico too.
            EXPECT_EQ(end_of_dial[C], voice && v.v == R2Variant::Mexico ? 1 : 0);
        }
    }
}

// One scan in TALK for each kind of call, told apart by incoming_flag: 1 outgoing and unanswered,
// 2 outgoing and answered, 3 cleared back, 6 incoming and answered, 7 after a long break. Most
// rows stay in TALK, so they name no .who and Thailand must write no state-change trace for them,
// even where the flag changes.
TEST_F(FamilyA, Talk) {
    // On an answered outgoing call, 9 or 1 is abnormal and sets px_sig_pending; a release asked
    // for meanwhile waits. Either 5 or 13 ends the wait: the release goes out as 9 with EOC and
    // 1800, and for 13 no disconnect is reported. Here 13 must be a change, while 9 on an answered
    // incoming call leads to RX_BREAK even when it was already handled.
    const std::vector<Case> cases = {
        {"outgoing: the exchange answers",
         {.state = TRK_TALK, .flag = 1, .timer = 7, .was = 13, .now = 5},
         {},
         {.evts = {{PX_ANSWER_EVT, {}}}, .state = TRK_TALK, .flag = 2, .timer = 0, .prv = 2}},
        {"outgoing: ready signal held",
         {.state = TRK_TALK, .flag = 1, .timer = 7, .was = 13, .now = 13},
         {},
         {.state = TRK_TALK, .flag = 1, .timer = 7, .prv = 2}},
        {"answered: change to 9",
         {.state = TRK_TALK, .flag = 2, .was = 5, .now = 9, .rls = 1},
         {},
         {.state = TRK_TALK, .flag = 2, .sig = 1}},
        {"answered: change to 1",
         {.state = TRK_TALK, .flag = 2, .was = 5, .now = 1},
         {},
         {.state = TRK_TALK, .flag = 2, .sig = 1}},
        {"answered: back to 5 with the release held",
         {.state = TRK_TALK, .flag = 2, .was = 9, .now = 5, .sig = 1, .rls = 1},
         {},
         {.abcd = 9, .state = TRK_EOC, .flag = 2, .timer = 1800, .who = "talk_og_talking", .sig = 0}},
        {"answered: back to 5, nothing held",
         {.state = TRK_TALK, .flag = 2, .was = 9, .now = 5, .sig = 1},
         {},
         {.state = TRK_TALK, .flag = 2, .sig = 0}},
        {"answered: clear-back with the release held",
         {.state = TRK_TALK, .flag = 2, .was = 9, .now = 13, .sig = 1, .rls = 1},
         {},
         {.abcd = 9, .state = TRK_EOC, .flag = 2, .timer = 1800, .who = "talk_og_talking", .sig = 0}},
        {"answered: clear-back",
         {.state = TRK_TALK, .flag = 2, .was = 5, .now = 13},
         {},
         {.evts = {{PX_DISC_EVT, b({0})}}, .state = TRK_TALK, .flag = 3, .sig = 0}},
        {"answered: clear-back, smaller host",
         {.state = TRK_TALK, .flag = 2, .was = 5, .now = 13},
         {.host = 0},
         {.evts = {{PX_DISC_EVT, {}}}, .state = TRK_TALK, .flag = 3}},
        {"answered: 13 held",
         {.state = TRK_TALK, .flag = 2, .was = 13, .now = 13},
         {},
         {.state = TRK_TALK, .flag = 2}},
        {"incoming answered: 9",
         {.state = TRK_TALK, .flag = 6, .was = 1, .now = 9},
         {},
         {.state = TRK_RX_BREAK, .flag = 6, .who = "talk_ic_talking", .prv = 2}},
        {"incoming answered: 9 held",
         {.state = TRK_TALK, .flag = 6, .was = 9, .now = 9},
         {},
         {.state = TRK_RX_BREAK, .flag = 6, .who = "talk_ic_talking", .prv = 2}},
        {"after a long break",
         {.state = TRK_TALK, .flag = 7, .was = 9, .now = 9, .prv = 11},
         {},
         {.state = TRK_TALK, .flag = 7, .prv = 2}},
        {"cleared back",
         {.state = TRK_TALK, .flag = 3, .was = 13, .now = 9},
         {},
         {.state = TRK_TALK, .flag = 3, .prv = 2}},
    };
    // The clear-back of Mexico and the default variant: same flag 3, but the event carries no
    // cause byte 0.
    const Post no_cause{.evts = {{PX_DISC_EVT, {}}}, .state = TRK_TALK, .flag = 3, .sig = 0};
    run_table(cases, {{MX, "answered: clear-back", no_cause}, {DF, "answered: clear-back", no_cause}});
}

// Covers what the Talk table does not look at: the exact trace text of four TALK outcomes, then
// the paths and detectors switched when an outgoing call is answered.
TEST_F(FamilyA, TalkAnswerPathAndTraces) {
    // A null pointer means the variant must write no line of its own for that outcome, which is
    // checked as strictly as a text.
    struct Row {
        R2Variant v;
        const char* ic_trace;    // TALK/ic_talking
        const char* answer_sig;  // back to 5, release held
        const char* fced_sig;    // 13, release held
        const char* clear_back;
    };
    // The loop below selects the variant by index from kVariantsA, and the first field only labels
    // a failure. A row out of order would be tested against the wrong variant. Line ends are part
    // of the expectation: the default variant closes the clear-back line with \r\n, the others
    // with \n.
    const Row rows[] = {
        // in the order of kVariantsA
        {KO, "pcs_korea_talk_ic_talking\n", "PX ANSWER SIG\n",
         "PX FCED RLS SIG CO= 5, trk_timer:1800 trk_state:0x0A\r\n",
         "PX disconnects at OUTGOING, CO= 5, PX = d\n"},
        {TH, "pcs_thai_talk_ic_talking\n", "PX ANSWER SIG\n",
         "PX FCED RLS SIG CO= 5, trk_timer:1800 trk_state:0x0A\r\n",
         "PX disconnects at OUTGOING, CO= 5, PX = d\n"},
        {MX, nullptr, nullptr, nullptr, "PX disconnects at OUTGOING, CO= 5, PX = d\n"},
        {DF, nullptr, nullptr, nullptr, "PX disconnects at OUTGOING, CO= 5, PX = d\r\n"},
    };
    trace_mask.cmd_evt = 1;
    // Drops the general traces (state change, received code, r2_sig) and compares the remainder as
    // a whole list, so a second line fails the test just as a missing one does.
    auto only = [&](const char* text) {
        std::vector<std::string> out;
        for (const std::string& l : trace_lines())
            if (l.find("State [") == std::string::npos && l.find("CAS_rx") == std::string::npos &&
                l.find("r2_sig:") == std::string::npos)
                out.push_back(l);
        EXPECT_EQ(out, text ? std::vector<std::string>{text} : std::vector<std::string>{});
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        use(kVariantsA[i]);
        SCOPED_TRACE(r2_variant_name(r.v));
        prepare({.state = TRK_TALK, .flag = 6, .was = 1, .now = 9}, {});
        scan();
        only(r.ic_trace);
        prepare({.state = TRK_TALK, .flag = 2, .was = 9, .now = 5, .sig = 1, .rls = 1}, {});
        scan();
        only(r.answer_sig);
        // Same line code as the clear-back below, but with a release held. Since the list must
        // hold the forced-release line alone, this also shows that no disconnect line is written
        // in that case.
        prepare({.state = TRK_TALK, .flag = 2, .was = 9, .now = 13, .sig = 1, .rls = 1}, {});
        scan();
        only(r.fced_sig);
        prepare({.state = TRK_TALK, .flag = 2, .was = 5, .now = 13}, {});
        scan();
        only(r.clear_back);
    }
    // The answer of an outgoing call: the voice path, the R2 receiver silenced,
    // DTMF detection on; r2_sig cleared by the variant's test.
    struct Sig {
        // Three digits types are enough to separate the rules: Korea, Mexico and the default
        // variant clear r2_sig at the answer for 0x22 only, Thailand for 0x20 as well. With 0x02
        // the mark survives in all of them.
        uint8_t digits;
        uint8_t korea, thai;  // r2_sig after the answer (1 before)
    };
    const uint16_t line = TDM_LineCh(C), mp = TDM_MpCh(mp_slot[C].load());
    for (const Variant& v : kVariantsA) {
        use(v);
        for (const Sig& s : {Sig{0x22, 0, 0}, Sig{0x20, 1, 0}, Sig{0x02, 1, 1}}) {
            SCOPED_TRACE(std::string(v.name) + " digits " + std::to_string(s.digits));
            ACT2DSP_DtmfCmdInit();
            ACT2DSP_DtmfClearAll();
            // Lets the R2 receiver hear the line beforehand, so that the check for silence after
            // the scan shows a connection being taken down.
            TDM_Connect(TDM_R2RxCh(C), line, tdm_gain_idx, TDM_SILENCE, 0);
            prepare({.state = TRK_TALK, .flag = 1, .was = 13, .now = 5}, {.digits = s.digits});
            // Has to come after prepare(), which sets r2_sig to 0; set earlier, the mark would be
            // gone before the scan and the rows expecting 1 would fail.
            r2_sig[C] = 1;
            scan();
            EXPECT_EQ(r2_sig[C], v.v == R2Variant::Thailand ? s.thai : s.korea);
            EXPECT_TRUE(sim::tdm_hears_from(mp, line));
            EXPECT_TRUE(sim::tdm_hears_from(line, mp));
            EXPECT_FALSE(sim::tdm_hears_from(TDM_R2RxCh(C), line));
            EXPECT_TRUE(sim::tdm_hears_from(TDM_DtmfCh(C), line));
            EXPECT_EQ(dtmf_detector[C].on.load(), 1);
        }
    }
}

// EOC is the end of a call as the board waits for the exchange to let go. What the line code and
// the timer mean depends on incoming_flag, so the rows go through the flags one by one. Some flags
// count the timer down, while others leave it untouched and react only to the line.
TEST_F(FamilyA, EndOfCall) {
    const Pre eoc{.state = TRK_EOC, .timer = 5, .was = 5, .now = 5};
    // The arguments are incoming_flag, timer, the code handled last and the code received now. The
    // last two decide between a change and a held level, which gives different results for some
    // flags.
    auto at = [&](uint8_t flag, uint32_t timer, uint8_t was, uint8_t now) {
        Pre p = eoc;
        p.flag = flag, p.timer = timer, p.was = was, p.now = now;
        return p;
    };
    // The shared end of a call: 9 on the line, RELEASE_COMP_EVT, and flag, timer and prv_trk all
    // 0. It has no .who, so Thailand must reach IDLE without a state-change trace.
    const Post idle_comp{.abcd = 9, .evts = {{RELEASE_COMP_EVT, {}}}, .state = TRK_IDLE, .flag = 0, .prv = 0};
    // For flag 2 the line is looked at before the guard: with the timer at 1, a 9 gives RLS_CNTL
    // and not the 13 that ends the guard. For flag 1 a change to 9 starts the release guard and
    // turns the flag into 2, while a 9 already handled completes the release at once. The TDX1B
    // release runs 1, then 13, then 9; the scan that finds the timer at 1 takes the step, so a
    // load of 36 holds 13 for 36 scans. Found at 0, the timer does nothing.
    const std::vector<Case> cases = {
        {"outgoing answered: guard runs", at(2, 2, 5, 5), {}, {.state = TRK_EOC, .flag = 2, .timer = 1}},
        {"outgoing answered: guard ends in 13",
         at(2, 1, 5, 5),
         {},
         {.abcd = 13, .state = TRK_EOC, .flag = 2}},
        {"outgoing answered: guard over", at(2, 0, 13, 13), {}, {.state = TRK_EOC, .flag = 2}},
        {"outgoing answered: 9",
         at(2, 700, 5, 9),
         {},
         {.abcd = 9, .state = TRK_RLS_CNTL, .flag = 2, .timer = 6, .who = "eoc_og_talking"}},
        {"outgoing answered: 9 as the guard ends",
         at(2, 1, 9, 9),
         {},
         {.abcd = 9, .state = TRK_RLS_CNTL, .flag = 2, .timer = 6, .who = "eoc_og_talking"}},
        {"outgoing: change to 9",
         at(1, 1500, 5, 9),
         {},
         {.abcd = 9, .state = TRK_RLS_CNTL, .flag = 2, .timer = 6, .who = "eoc_og_other"}},
        {"outgoing: 9 without a change", at(1, 1500, 9, 9), {}, idle_comp},
        {"cleared back: 9 without a change", at(3, 1500, 9, 9), {}, idle_comp},
        {"long break: 9 without a change", at(7, 1500, 9, 9), {}, idle_comp},
        {"incoming cleared: 9 without a change", at(10, 0, 9, 9), {}, idle_comp},
        {"outgoing: change to 5", at(1, 1500, 9, 5), {}, {.state = TRK_EOC, .flag = 1, .timer = 1500}},
        {"incoming dialling: 9",
         at(5, 4, 1, 9),
         {},
         {.abcd = 9,
          .evts = {{RELEASE_EVT, {}}},
          .state = TRK_RLS_CNTL,
          .flag = 10,
          .timer = 4,
          .who = "eoc_ic_dial"}},
        {"incoming dialling: 1", at(5, 4, 1, 1), {}, {.state = TRK_EOC, .flag = 5, .timer = 4}},
        {"incoming answered: 5", at(6, 4, 13, 5), {}, idle_comp},
        {"incoming answered: 9",
         at(6, 4, 1, 9),
         {},
         {.abcd = 9, .state = TRK_RLS_CNTL, .flag = 6, .timer = 6, .who = "eoc_ic_talking"}},
        {"incoming answered: 9, S1240",
         at(6, 4, 1, 9),
         {.variety = S1240},
         {.abcd = 9, .state = TRK_RLS_CNTL, .flag = 6, .timer = 1, .who = "eoc_ic_talking"}},
        {"incoming answered: 9, S1240, smaller host",
         at(6, 4, 1, 9),
         {.host = 0, .variety = S1240},
         {.abcd = 9, .state = TRK_RLS_CNTL, .flag = 6, .timer = 1, .who = "eoc_ic_talking"}},
        {"incoming answered: the exchange holds 1",
         at(6, 2, 1, 1),
         {},
         {.state = TRK_EOC, .flag = 6, .timer = 2}},
        {"incoming answered: held 1 as the guard ends",
         at(6, 1, 1, 1),
         {},
         {.state = TRK_EOC, .flag = 6, .timer = 1}},
        {"TDX1B release: 1 runs",
         at(11, 2, 1, 1),
         {.variety = TDX1B},
         {.state = TRK_EOC, .flag = 11, .timer = 1}},
        {"TDX1B release: then 13",
         at(11, 1, 1, 1),
         {.variety = TDX1B},
         {.abcd = 13, .state = TRK_EOC, .flag = 12, .timer = 36}},
        {"TDX1B release: 13 runs",
         at(12, 36, 1, 1),
         {.variety = TDX1B},
         {.state = TRK_EOC, .flag = 12, .timer = 35}},
        {"TDX1B release: then 9",
         at(12, 1, 1, 1),
         {.variety = TDX1B},
         {.abcd = 9, .state = TRK_EOC, .flag = 5, .timer = 6, .who = "eoc_fced_block"}},
        {"TDX1B release: timer at 0 stays",
         at(12, 0, 1, 1),
         {.variety = TDX1B},
         {.state = TRK_EOC, .flag = 12}},
        {"blocked by the MP: nothing", at(9, 3, 1, 9), {}, {.state = TRK_EOC, .flag = 9, .timer = 3}},
    };
    // The answered incoming call cleared by 9, with the full guard of 6 instead of the 1 that
    // S1240 gets in Korea.
    const Post guard6{.abcd = 9, .state = TRK_RLS_CNTL, .flag = 6, .timer = 6, .who = "eoc_ic_talking"};
    // Thailand counts the timer while the exchange holds 1, from 2 to 1, and the scan that finds 1
    // completes the release. Korea leaves the timer alone there and waits for 5 or 9. S1240
    // follows the pattern of RING_ACT: Mexico ignores it, the default variant ignores it for the
    // smaller host.
    const std::vector<Delta> deltas = {
        // Thailand: a held 1 releases when the guard runs out; 5 is ignored.
        {TH, "incoming answered: 5", {.state = TRK_EOC, .flag = 6, .timer = 4}},
        {TH, "incoming answered: the exchange holds 1", {.state = TRK_EOC, .flag = 6, .timer = 1}},
        {TH, "incoming answered: held 1 as the guard ends", idle_comp},
        {MX, "incoming answered: 9, S1240", guard6},
        {MX, "incoming answered: 9, S1240, smaller host", guard6},
        {DF, "incoming answered: 9, S1240, smaller host", guard6},
    };
    run_table(cases, deltas);
    // The Thai forced release traces its line.
    trace_mask.cmd_evt = 1;
    use(kVariantsA[1]);
    // The same start as the held 1 row above, where run_table() checks the Thai release itself but
    // not the text that goes with it.
    prepare(at(6, 1, 1, 1), {});
    scan();
    EXPECT_NE(traces().find("[00001234] #:05 Forced release\n"), std::string::npos);
}

// The states that run on a timer after a call. A step is taken in the scan that counts from 1 to
// 0, so a load of 6 lasts six scans. This differs from RING_ACT and WAIT_RDY, which act one scan
// later, when they find 0.
TEST_F(FamilyA, ReleaseControlAndForcedRelease) {
    // The same release as in EndOfCall, except that prv_trk is not checked.
    const Post idle_comp{.abcd = 9, .evts = {{RELEASE_COMP_EVT, {}}}, .state = TRK_IDLE, .flag = 0};
    // On TDX1B the guard of an answered incoming call does not end in IDLE but starts a chain: 1
    // for 24 scans in FCED_RLS, 13 for 36 in FCED_BLK, then 9 and RLS_CNTL with flag 10, which
    // waits for 9 from the exchange. A guard found at 0 stays there without an action. ALIAS_ANS
    // ends in 13 and EOC with 30; a call still dialling (flag 5) also reports RELEASE_EVT and goes
    // on with flag 6.
    const std::vector<Case> cases = {
        {"incoming cleared: 9", {.state = TRK_RLS_CNTL, .flag = 10, .was = 9, .now = 9}, {}, idle_comp},
        {"incoming cleared: 1",
         {.state = TRK_RLS_CNTL, .flag = 10, .was = 9, .now = 1},
         {},
         {.state = TRK_RLS_CNTL, .flag = 10}},
        {"incoming answered: guard runs",
         {.state = TRK_RLS_CNTL, .flag = 6, .timer = 2},
         {},
         {.state = TRK_RLS_CNTL, .flag = 6, .timer = 1}},
        {"incoming answered: guard ends", {.state = TRK_RLS_CNTL, .flag = 6, .timer = 1}, {}, idle_comp},
        {"incoming answered: guard ends, TDX1B",
         {.state = TRK_RLS_CNTL, .flag = 6, .timer = 1},
         {.variety = TDX1B},
         {.abcd = 1, .state = TRK_FCED_RLS, .flag = 6, .timer = 24, .who = "rls_cntl_ic_talking"}},
        {"incoming answered: timer 0 stays",
         {.state = TRK_RLS_CNTL, .flag = 6, .timer = 0},
         {},
         {.state = TRK_RLS_CNTL, .flag = 6}},
        {"outgoing: guard ends",
         {.state = TRK_RLS_CNTL, .flag = 2, .timer = 1, .was = 5, .now = 5},
         {},
         idle_comp},
        {"outgoing: guard runs",
         {.state = TRK_RLS_CNTL, .flag = 2, .timer = 6},
         {},
         {.state = TRK_RLS_CNTL, .flag = 2, .timer = 5}},
        {"forced seize runs",
         {.state = TRK_FCED_RLS, .flag = 6, .timer = 24},
         {.variety = TDX1B},
         {.state = TRK_FCED_RLS, .flag = 6, .timer = 23}},
        {"forced seize ends in 13",
         {.state = TRK_FCED_RLS, .flag = 6, .timer = 1},
         {.variety = TDX1B},
         {.abcd = 13, .state = TRK_FCED_BLK, .flag = 6, .timer = 36, .who = "fced_rls"}},
        {"forced block ends in 9",
         {.state = TRK_FCED_BLK, .flag = 6, .timer = 1},
         {.variety = TDX1B},
         {.abcd = 9, .state = TRK_RLS_CNTL, .flag = 10, .who = "fced_block"}},
        {"answer then clear-back",
         {.state = TRK_ALIAS_ANS, .flag = 6, .timer = 1, .was = 1, .now = 1},
         {},
         {.abcd = 13, .state = TRK_EOC, .flag = 6, .timer = 30, .who = "alias_answer_ic_talking"}},
        {"answer runs",
         {.state = TRK_ALIAS_ANS, .flag = 6, .timer = 30, .was = 1, .now = 1},
         {},
         {.state = TRK_ALIAS_ANS, .flag = 6, .timer = 29}},
        {"answer then clear-back, dialling",
         {.state = TRK_ALIAS_ANS, .flag = 5, .timer = 1, .was = 1, .now = 1},
         {},
         {.abcd = 13,
          .evts = {{RELEASE_EVT, {}}},
          .state = TRK_EOC,
          .flag = 6,
          .timer = 30,
          .who = "alias_answer_ic_dial"}},
    };
    // Mexico has no forced seize, so the end of the guard releases the circuit on TDX1B as on
    // other exchanges.
    run_table(cases, {{MX, "incoming answered: guard ends, TDX1B", idle_comp}});
}

// BLOCK ends differently for each flag: 8, blocked by the exchange, when 9 arrives; 12, the TDX1B
// idle service, when its timer runs out; 9, blocked by the MP, not by the line at all. The
// remaining rows show states that ignore the line code: FAULT and RINGING keep even their timer,
// while TX_METER counts.
TEST_F(FamilyA, BlockAndEmptyStates) {
    // The forced block continues the idle service of TDX1B, which loaded 36: the scan that finds 1
    // sends 9 and leaves the timer at 0, where the idle count starts again. The end of a metering
    // pulse sends 5 again and returns to the state kept in prv_trk, here TALK. Only the forced
    // block's end has a .who, so Thailand must trace that change and none of the others.
    const std::vector<Case> cases = {
        {"exchange block lifted",
         {.state = TRK_BLOCK, .flag = 8, .was = 13, .now = 9},
         {},
         {.abcd = 9, .evts = {{PX_BLOCK_EVT, b({0})}}, .state = TRK_IDLE, .flag = 0}},
        {"exchange block lifted, smaller host",
         {.state = TRK_BLOCK, .flag = 8, .was = 13, .now = 9},
         {.host = 0},
         {.abcd = 9, .evts = {{PX_BLOCK_EVT, {}}}, .state = TRK_IDLE, .flag = 0}},
        {"exchange block held",
         {.state = TRK_BLOCK, .flag = 8, .was = 9, .now = 5},
         {},
         {.state = TRK_BLOCK, .flag = 8}},
        {"MP block ignores the line",
         {.state = TRK_BLOCK, .flag = 9, .was = 9, .now = 1},
         {},
         {.state = TRK_BLOCK, .flag = 9}},
        {"MP block, exchange idle",
         {.state = TRK_BLOCK, .flag = 9, .was = 1, .now = 9},
         {},
         {.state = TRK_BLOCK, .flag = 9}},
        {"forced block runs",
         {.state = TRK_BLOCK, .flag = 12, .timer = 36},
         {.variety = TDX1B},
         {.state = TRK_BLOCK, .flag = 12, .timer = 35}},
        {"forced block ends",
         {.state = TRK_BLOCK, .flag = 12, .timer = 1, .prv = 3},
         {.variety = TDX1B},
         {.abcd = 9, .state = TRK_IDLE, .flag = 0, .who = "block_fced_block", .prv = 3}},
        {"FAULT",
         {.state = TRK_FAULT, .flag = 6, .timer = 8, .was = 9, .now = 1},
         {},
         {.state = TRK_FAULT, .flag = 6, .timer = 8}},
        {"metering pulse counts, line ignored",
         {.state = TRK_TX_METER, .flag = 6, .timer = 8, .was = 9, .now = 1},
         {},
         {.state = TRK_TX_METER, .flag = 6, .timer = 7}},
        {"metering pulse ends: answer again",
         {.state = TRK_TX_METER, .flag = 6, .timer = 1, .prv = TRK_TALK},
         {},
         {.abcd = 5, .state = TRK_TALK, .flag = 6, .prv = TRK_TALK}},
        {"RINGING",
         {.state = TRK_RINGING, .flag = 13, .timer = 8, .was = 9, .now = 13},
         {},
         {.state = TRK_RINGING, .flag = 13, .timer = 8}},
    };
    // An empty delta list is a check in itself: all four variants must give the same results here.
    run_table(cases, {});
}

// Dial pulses are read as breaks (9) and makes (1), with pulse_cnt measuring the length of the
// current one in scans and rx_pulse_dgt counting the pulses of the digit. prv_trk holds the state
// the digit began in, 11 for READY and 2 for TALK, and the circuit goes back there when a digit
// ends or is dropped.
TEST_F(FamilyA, DecadicReceive) {
    // Two pulses are already counted, so that an added pulse (3), an unchanged count (2) and a
    // dropped digit (0) look different.
    const Pre brk{.state = TRK_RX_BREAK, .flag = 5, .was = 9, .now = 9, .prv = 11, .count = 2};
    const Pre mke{.state = TRK_RX_MAKE, .flag = 5, .was = 1, .now = 1, .prv = 11, .count = 3};
    // The code handled last is 9 in each row, the level of a break. A received 1 is therefore a
    // change that ends the break, and a received 9 lets it go on.
    auto b_at = [&](uint8_t pulses, uint8_t now, uint8_t prv = 11) {
        Pre p = brk;
        p.pulses = pulses, p.now = now, p.was = now == 1 ? 9 : brk.was, p.prv = prv;
        return p;
    };
    // The counterpart for a make: the code handled last is 1, so a received 9 starts the next
    // break and a received 1 is the same level held.
    auto m_at = [&](uint8_t pulses, uint8_t now) {
        Pre p = mke;
        p.pulses = pulses, p.now = now, p.was = now == 9 ? 1 : mke.was;
        return p;
    };
    // A pulse counts when its break ends, so 2 becomes 3 on the make, and the next break leaves
    // the 3 alone. A break found at 6 is still a pulse; at 7 the whole digit is dropped. If 9 is
    // still there at 14, it is a clear-forward: a call being dialled is released, while a call in
    // TALK stays there with flag 7. A make found at 11 becomes the twelfth counted scan and sends
    // the digit.
    const std::vector<Case> cases = {
        {"make after a break of 6 counted scans: a pulse",
         b_at(6, 1),
         {},
         {.state = TRK_RX_MAKE, .flag = 5, .who = "rx_break", .pulses = 0, .count = 3}},
        {"make after 7: the digit is dropped",
         b_at(7, 1),
         {},
         {.state = TRK_READY, .flag = 5, .pulses = 0, .count = 0}},
        {"make after 14: dropped, back to TALK",
         b_at(14, 1, 2),
         {},
         {.state = TRK_TALK, .flag = 5, .pulses = 0, .count = 0}},
        {"break goes on", b_at(13, 9), {}, {.state = TRK_RX_BREAK, .flag = 5, .pulses = 14, .count = 2}},
        {"clear-forward in dialling, R2 trunk",
         b_at(14, 9),
         {},
         {.abcd = 9,
          .evts = {{RELEASE_EVT, {}}},
          .state = TRK_RLS_CNTL,
          .flag = 6,
          .timer = 6,
          .who = "rx_break"}},
        {"clear-forward in dialling, S1240",
         b_at(14, 9),
         {.variety = S1240},
         {.abcd = 9,
          .evts = {{RELEASE_EVT, {}}},
          .state = TRK_RLS_CNTL,
          .flag = 6,
          .timer = 1,
          .who = "rx_break"}},
        {"clear-forward in dialling, other trunk",
         b_at(14, 9),
         {.trunk = TRUNK_TYPE_OTHER},
         {.abcd = 9,
          .evts = {{PX_DISC_EVT, b({2})}},
          .state = TRK_RLS_CNTL,
          .flag = 6,
          .timer = 6,
          .who = "rx_break"}},
        {"clear-forward in dialling, other trunk, smaller host",
         b_at(14, 9),
         {.host = 0, .trunk = TRUNK_TYPE_OTHER},
         {.abcd = 9,
          .evts = {{PX_DISC_EVT, {}}},
          .state = TRK_RLS_CNTL,
          .flag = 6,
          .timer = 6,
          .who = "rx_break"}},
        {"clear-forward in talk",
         b_at(14, 9, 2),
         {},
         {.abcd = 9, .evts = {{PX_DISC_EVT, b({1})}}, .state = TRK_TALK, .flag = 7, .prv = 2}},
        {"make goes on", m_at(10, 1), {}, {.state = TRK_RX_MAKE, .flag = 5, .pulses = 11, .count = 3}},
        {"make of 12 counted scans ends the digit",
         m_at(11, 1),
         {},
         {.evts = {{DGT_EVT, b({3})}}, .state = TRK_READY, .flag = 5, .pulses = 0, .count = 0}},
        {"next break",
         m_at(11, 9),
         {},
         {.state = TRK_RX_BREAK, .flag = 5, .who = "rx_make", .pulses = 0, .count = 3}},
        {"make at 13",
         m_at(13, 1),
         {},
         {.evts = {{DGT_EVT, b({3})}}, .state = TRK_READY, .flag = 5, .pulses = 0, .count = 0}},
    };
    // Neither Mexico nor the default variant shortens the guard here, even with host 1. That is
    // unlike RING_ACT and EOC, where the default variant uses 1 on S1240 with host 1.
    const Post guard6{.abcd = 9,
                      .evts = {{RELEASE_EVT, {}}},
                      .state = TRK_RLS_CNTL,
                      .flag = 6,
                      .timer = 6,
                      .who = "rx_break"};
    auto no_cause = [](Post p) {
        for (auto& e : p.evts)
            if (e.first == PX_DISC_EVT) e.second.clear();
        return p;
    };
    const Post other_trunk{.abcd = 9,
                           .evts = {{PX_DISC_EVT, {}}},
                           .state = TRK_RLS_CNTL,
                           .flag = 6,
                           .timer = 6,
                           .who = "rx_break"};
    const Post in_talk{.abcd = 9, .evts = {{PX_DISC_EVT, {}}}, .state = TRK_TALK, .flag = 7, .prv = 2};
    // Apart from the missing cause byte and the guard, Mexico waits longer for the end of a digit:
    // a make found at 11 goes on to 12. The row that starts at 13 has no delta, since its
    // fourteenth scan ends the digit in each variant.
    const std::vector<Delta> deltas = {
        {MX, "clear-forward in dialling, S1240", guard6},
        {DF, "clear-forward in dialling, S1240", guard6},
        {MX, "clear-forward in dialling, other trunk", no_cause(other_trunk)},
        {DF, "clear-forward in dialling, other trunk", other_trunk},
        {MX, "clear-forward in talk", in_talk},
        {DF, "clear-forward in talk", in_talk},
        // Mexico: the digit ends only after 14 counted scans of make.
        {MX,
         "make of 12 counted scans ends the digit",
         {.state = TRK_RX_MAKE, .flag = 5, .pulses = 12, .count = 3}},
    };
    run_table(cases, deltas);
}

// With the smaller host the board counts down the digits still expected and reports when the
// address is complete. Mexico does not touch the count, nor do the other variants with host 1.
TEST_F(FamilyA, DecadicAddressCompleteInRelayMode) {
    struct Row {
        uint8_t host, remain;
        bool complete;  // ADDR_COMP_EVT after the digit (not in Mexico)
        uint8_t remain_after;
    };
    for (const Variant& v : kVariantsA) {
        use(v);
        // The report comes when the count reaches 0 by this digit, so 1 gives it and 3 only goes
        // to 2. A count already at 0 wraps round to 255 without a report, because did_dgt_remain
        // is tested after counting.
        for (const Row& r :
             {Row{0, 1, true, 0}, Row{0, 3, false, 2}, Row{1, 1, false, 1}, Row{0, 0, false, 255}}) {
            SCOPED_TRACE(std::string(v.name) + " host " + to_s(r.host) + " remain " + to_s(r.remain));
            // pulse_cnt starts at 13 because Mexico needs 14 counted scans; with 11 its digit
            // would still be open after this scan. The ten pulses are reported as the value 10,
            // not 0.
            prepare({.state = TRK_RX_MAKE,
                     .flag = 5,
                     .was = 1,
                     .now = 1,
                     .prv = 11,
                     .pulses = 13,
                     .count = 10,
                     .remain = r.remain},
                    {.host = r.host});
            scan();
            const bool mexico = v.v == R2Variant::Mexico;
            Events want = {{DGT_EVT, b({10})}};
            // The order is part of the check: the digit has to reach the host before the message
            // that the address is complete.
            if (r.complete && !mexico) want.push_back({ADDR_COMP_EVT, {}});
            EXPECT_EQ(circuit_events(), want);
            EXPECT_EQ(did_dgt_remain[C], mexico ? r.remain : r.remain_after);
        }
    }
    // A digit of no pulses is not reported.
    use(kVariantsA[0]);
    // In Korea a start at 11 is enough to end the make. The state must still return to READY, so
    // leaving out the event does not leave the circuit stuck in RX_MAKE.
    prepare({.state = TRK_RX_MAKE, .flag = 5, .was = 1, .now = 1, .prv = 11, .pulses = 11, .count = 0}, {});
    scan();
    EXPECT_TRUE(circuit_events().empty());
    EXPECT_EQ(trk_state[C], TRK_READY);
}

// Sends digits as pulses: break, make, and a pause between digits. The low digit of tx_dgt holds
// the pulses left and the high one the digit that follows, so 0x53 becomes 0x52 after a pulse, and
// 0x51 becomes 5 when the last one is done. A flash returns to the state in prv_trk.
TEST_F(FamilyA, FlashAndDecadicSending) {
    // The timers end in two ways. A break acts on counting 1 to 0, so a load of 3 gives three
    // scans; a make acts when it finds 0, so a load of 2 also gives three. A loss of signal holds
    // the make at 0 without sending or using up a pulse. After the inter-digit pause the line gets
    // 5 if the call is answered (flag 6) and 1 if not.
    const std::vector<Case> cases = {
        {"flash in talk",
         {.state = TRK_FLASH, .flag = 6, .was = 5, .now = 5, .prv = 2},
         {},
         {.evts = {{FLASH_EVT, b({1})}}, .state = TRK_TALK, .flag = 6}},
        {"flash in idle",
         {.state = TRK_FLASH, .prv = 0},
         {},
         {.evts = {{FLASH_EVT, b({1})}}, .state = TRK_IDLE}},
        {"break runs",
         {.state = TRK_PULSE_BRK, .flag = 1, .timer = 3},
         {},
         {.state = TRK_PULSE_BRK, .flag = 1, .timer = 2}},
        {"break ends in a make",
         {.state = TRK_PULSE_BRK, .flag = 1, .timer = 1},
         {},
         {.abcd = 1, .state = TRK_PULSE_MKE, .flag = 1, .timer = 2, .who = "pulse_break"}},
        {"make runs",
         {.state = TRK_PULSE_MKE, .flag = 1, .timer = 1, .tx_dgt = 3},
         {},
         {.state = TRK_PULSE_MKE, .flag = 1, .timer = 0, .tx_dgt = 3}},
        {"make ends, pulses left",
         {.state = TRK_PULSE_MKE, .flag = 1, .tx_dgt = 0x53},
         {},
         {.abcd = 9, .state = TRK_PULSE_BRK, .flag = 1, .timer = 3, .who = "pulse_make", .tx_dgt = 0x52}},
        {"make ends, last pulse",
         {.state = TRK_PULSE_MKE, .flag = 1, .tx_dgt = 0x51},
         {},
         {.abcd = 1,
          .evts = {{DGT_REQ_EVT, b({5, 0})}},  // the further digit moves down
          .state = TRK_PULSE_IDP,
          .flag = 1,
          .timer = 50,
          .who = "pulse_make",
          .tx_dgt = 5}},
        {"make held by a loss of signal",
         {.state = TRK_PULSE_MKE, .flag = 1, .tx_dgt = 2},
         {.los = true},
         {.state = TRK_PULSE_MKE, .flag = 1, .tx_dgt = 2}},
        {"inter-digit pause ends, answered",
         {.state = TRK_PULSE_IDP, .flag = 6, .timer = 1},
         {},
         {.abcd = 5, .state = TRK_TALK, .flag = 6, .who = "pulse_idp"}},
        {"inter-digit pause ends",
         {.state = TRK_PULSE_IDP, .flag = 1, .timer = 1},
         {},
         {.abcd = 1, .state = TRK_TALK, .flag = 1, .who = "pulse_idp"}},
        {"pause runs",
         {.state = TRK_PAUSE, .flag = 1, .timer = 1, .tx_dgt = 4},
         {},
         {.state = TRK_PAUSE, .flag = 1, .timer = 0}},
        {"pause ends",
         {.state = TRK_PAUSE, .flag = 1, .timer = 0, .tx_dgt = 4},
         {},
         {.evts = {{DGT_REQ_EVT, b({4})}}, .state = TRK_PULSE_IDP, .flag = 1, .timer = 50, .who = "pause"}},
    };
    // Mexico breaks for 4 scans instead of 3 and pauses for 60 after the last pulse instead of 50.
    // The make has no delta and keeps its load of 2.
    const std::vector<Delta> deltas = {
        {MX,
         "make ends, pulses left",
         {.abcd = 9, .state = TRK_PULSE_BRK, .flag = 1, .timer = 4, .who = "pulse_make", .tx_dgt = 0x52}},
        {MX,
         "make ends, last pulse",
         {.abcd = 1,
          .evts = {{DGT_REQ_EVT, b({5, 0})}},
          .state = TRK_PULSE_IDP,
          .flag = 1,
          .timer = 60,
          .who = "pulse_make",
          .tx_dgt = 5}},
    };
    run_table(cases, deltas);
    // The last pulse asks for the next digit; a flash ends MFC-R2 sending.
    use(kVariantsA[0]);
    // Counts one event code on circuit C and ignores other events, as these checks concern a
    // single message and not the full list.
    auto count = [&](uint8_t code) {
        size_t n = 0;
        for (const Evt& e : events()) n += e.port == C && e.code == code;
        return n;
    };
    // Here tx_dgt has no further digit in its high half, unlike the 0x51 row, and the request must
    // still go out once.
    prepare({.state = TRK_PULSE_MKE, .flag = 1, .tx_dgt = 1}, {});
    scan();
    EXPECT_EQ(count(DGT_REQ_EVT), 1u);
    // A 2 in the high digit means that digits are sent by R2, so the flash has to stop the sender
    // and report the finish. The second run has 0x02, R2 for receiving only, and must do neither;
    // that shows the high digit decides.
    prepare({.state = TRK_FLASH, .flag = 1, .was = 5, .now = 5, .prv = 2}, {.digits = 0x20});
    scan();
    EXPECT_EQ(count(R2_FINISH_EVT), 1u);
    // The whole command list is compared, so the flash may give the DSP this one command and no
    // other.
    EXPECT_EQ(dsp_commands(), std::vector<std::string>{"SVC_R2_TX 5 2 2 0"});
    prepare({.state = TRK_FLASH, .flag = 1, .was = 5, .now = 5, .prv = 2}, {.digits = 0x02});
    scan();
    EXPECT_EQ(count(R2_FINISH_EVT), 0u);
    EXPECT_TRUE(dsp_commands().empty());
}

}  // namespace
}  // namespace r2test
