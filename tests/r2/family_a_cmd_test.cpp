// Family A's seize, answer, release, ready-signal and flash processes,
// reached through the MP's trunk commands: tables over variant x host x
// state, written for Korea with the rows where the other copies differ. On
// the smaller host Thailand runs the default processes.
#include "tests/r2/family_a_fixture.h"

namespace r2test {
namespace {

// Puts one circuit in a given state, sends it an MP command and compares code, events, state, flag
// and timer with a table row. Rows hold what Korea does, and a Delta of the same name replaces the
// whole expectation for one variant. run_cmd goes through all variants and rows; tests that look
// at DSP commands, switch connections or exact trace text call prepare_cmd and command themselves.
// Each case sets the circuit up again, because the state lives in globals that the case before has
// changed. S1240 and TDX1B are values for a row's variety.
constexpr uint8_t S1240 = 1, TDX1B = 2;
// A row whose state change the Thai process traces (by its own name).
constexpr const char* T = "traced";
constexpr auto TH = R2Variant::Thailand, MX = R2Variant::Mexico, DF = R2Variant::Default;

class FamilyACmd : public FamilyA {
protected:
    // The circuit as the scan left it: the received code already handled.
    void prepare_cmd(const Pre& p, const Cond& k) {
        prepare(p, k);
        // Both records of the received code get the present one, so it does not count as a new
        // change when a scan follows the command.
        prev_recognized_px_cas[C] = processed_px_cas[C] = p.now;
        r2_state[C] = 0;
        // Two values the ready-signal test finds again: 840 is loaded into r2_timer when the
        // incoming register starts, and 3 is copied to did_dgt_remain.
        r2_in_timeout = 840;
        did_dgt_count = 3;
    }
    // The command; then what the Korean row (or the variant's delta) says.
    void run_cmd(uint8_t code, const std::vector<Case>& cases, const std::vector<Delta>& deltas,
                 const char* thai_who) {
        trace_mask.cmd_evt = 1;
        for (const Variant& v : kVariantsA) {
            use(v);
            for (const Case& k : cases) {
                SCOPED_TRACE(std::string(v.name) + ": " + k.name);
                // Thailand on the smaller host is the default variant.
                const R2Variant as = v.v == TH && k.cond.host == 0 ? DF : v.v;
                // Works on a copy, so a delta for one variant does not leak into the next. A delta
                // replaces the row's Post entirely; fields it leaves out fall back to the Post
                // defaults and not to the Korean values.
                Post p = k.post;
                for (const Delta& d : deltas)
                    if (d.v == as && std::string(d.name) == k.name) p = d.post;
                prepare_cmd(k.pre, k.cond);
                command(C, code);
                check(as == TH, k.pre, p, thai_who);
            }
        }
    }
};

// Seizing an idle circuit sends code 1 and waits in TRK_WAIT_RDY with a timer of 24 and flag 1,
// outgoing. The hosts differ only in the Thai trace and in when the R2 receiver is armed, which
// the second loop checks.
TEST_F(FamilyACmd, Seize) {
    const std::vector<Case> cases = {
        {"idle, larger host", {}, {}, {.abcd = 1, .state = TRK_WAIT_RDY, .flag = 1, .timer = 24, .who = T}},
        {"idle, smaller host", {}, {.host = 0}, {.abcd = 1, .state = TRK_WAIT_RDY, .flag = 1, .timer = 24}},
    };
    run_cmd(SEIZE_CMD, cases, {}, "thai_seize_process");
    // The smaller host arms the R2 receiver; the larger host's register does it later.
    for (const Variant& v : kVariantsA) {
        use(v);
        for (uint8_t host : {0, 1}) {
            prepare_cmd({}, {.host = host});
            command(C, SEIZE_CMD);
            EXPECT_EQ(dsp_commands(),
                      host ? std::vector<std::string>{} : std::vector<std::string>{"SVC_R2_TX 5 1 0 0"})
                << v.name;
        }
    }
}

// An answer is accepted in READY, RX_BREAK and RX_MAKE: code 5, an acknowledgement, TALK, and the
// flag goes from 5 to 6 while the timer keeps its 9. With the exchange out of turn nothing is
// sent; the command is kept as held = 2 and the timer is cleared. In RING_ACT, TALK and IDLE the
// command changes nothing.
TEST_F(FamilyACmd, Answer) {
    const Post answered{
        .abcd = 5, .evts = {{CMD_ACK_EVT, {}}}, .state = TRK_TALK, .flag = 6, .timer = 9, .who = T};
    auto in = [](uint8_t state, uint8_t sig = 0) {
        return Pre{.state = state, .flag = 5, .timer = 9, .was = 1, .now = 1, .sig = sig};
    };
    const std::vector<Case> cases = {
        {"READY", in(TRK_READY), {}, answered},
        {"RX_BREAK", in(TRK_RX_BREAK), {}, answered},
        {"RX_MAKE", in(TRK_RX_MAKE), {}, answered},
        {"READY, smaller host", in(TRK_READY), {.host = 0}, answered},
        {"READY, exchange out of turn: held",
         in(TRK_READY, 1),
         {},
         {.state = TRK_READY, .flag = 5, .held = 2}},
        {"RING_ACT: nothing",
         in(TRK_RING_ACT),
         {},
         {.state = TRK_RING_ACT, .flag = 5, .timer = 9, .held = 0}},
        {"TALK: nothing", in(TRK_TALK), {}, {.state = TRK_TALK, .flag = 5, .timer = 9}},
        {"IDLE: nothing", {}, {}, {.state = TRK_IDLE}},
    };
    run_cmd(ANSWER_CMD, cases, {}, "thai_answer_cmd_process");
    // The talk path both ways, the R2 receiver silenced.
    const uint16_t line = TDM_LineCh(C), mp = TDM_MpCh(mp_slot[C].load());
    for (const Variant& v : kVariantsA) {
        use(v);
        // Connects the R2 receiver to the line beforehand, since otherwise the check that the
        // answer silences it would pass without the command doing anything.
        TDM_Connect(TDM_R2RxCh(C), line, tdm_gain_idx, TDM_SILENCE, 0);
        prepare_cmd(in(TRK_READY), {});
        command(C, ANSWER_CMD);
        EXPECT_TRUE(sim::tdm_hears_from(mp, line)) << v.name;
        EXPECT_TRUE(sim::tdm_hears_from(line, mp)) << v.name;
        EXPECT_FALSE(sim::tdm_hears_from(TDM_R2RxCh(C), line)) << v.name;
    }
}

TEST_F(FamilyACmd, Release) {
    // The timer of 77 and the 3 digits to send are markers: a row that expects 77 shows that the
    // command left the timer alone, one that expects 0 that it was cleared.
    auto at = [](uint8_t state, uint8_t flag, uint8_t sig = 0) {
        return Pre{.state = state, .flag = flag, .timer = 77, .was = 5, .now = 5, .sig = sig, .tx_dgt = 3};
    };
    // Shared by the outgoing rows: idle code 9, the rest of the digits dropped, and 1500 on the
    // timer in EOC. A call the far end had cleared back enters with flag 3 and leaves with 2,
    // while a merely seized one keeps its 1 and has its own row.
    const Post eoc_og{.abcd = 9, .state = TRK_EOC, .flag = 2, .timer = 1500, .who = T, .tx_dgt = 0};
    const Post comp{.evts = {{RELEASE_COMP_EVT, {}}}, .state = TRK_IDLE, .timer = 77};
    // The flag decides how a call is released: 1 to 3 are outgoing, 5 incoming dialling, 6
    // incoming answered, 7 a long break. Idle and faulty circuits complete at once and keep their
    // timer. In TALK the timer and digits are cleared before the exchange's turn and the flag are
    // looked at, hence the 0 in the held and no-context rows. READY answers first, with code 5 and
    // a timer of 30 in ALIAS_ANS, even with the exchange out of turn. EOC, ALIAS_ANS, FLASH and
    // INIT ignore the command.
    const std::vector<Case> cases = {
        {"IDLE", at(TRK_IDLE, 0), {}, comp},
        {"FAULT", at(TRK_FAULT, 0), {}, {.evts = {{RELEASE_COMP_EVT, {}}}, .state = TRK_FAULT, .timer = 77}},
        {"outgoing answered", at(TRK_TALK, 2), {}, eoc_og},
        {"outgoing seized",
         at(TRK_WAIT_RDY, 1),
         {},
         {.abcd = 9, .state = TRK_EOC, .flag = 1, .timer = 1500, .who = T, .tx_dgt = 0}},
        {"outgoing cleared back", at(TRK_TALK, 3), {}, eoc_og},
        {"outgoing sending a pause", at(TRK_PULSE_IDP, 2), {}, eoc_og},
        {"incoming dialling, TDX1B",
         at(TRK_RING_ACT, 5),
         {.variety = TDX1B},
         {.abcd = 1, .state = TRK_EOC, .flag = 11, .timer = 24, .who = T}},
        {"incoming dialling, TDX1B, smaller host",
         at(TRK_RX_MAKE, 5),
         {.host = 0, .variety = TDX1B},
         {.abcd = 9, .state = TRK_EOC, .flag = 5, .who = T}},
        {"incoming dialling", at(TRK_RX_BREAK, 5), {}, {.abcd = 9, .state = TRK_EOC, .flag = 5, .who = T}},
        {"incoming answered", at(TRK_TALK, 6), {}, {.abcd = 13, .state = TRK_EOC, .flag = 6, .who = T}},
        {"incoming answered, smaller host",
         at(TRK_TALK, 6),
         {.host = 0},
         {.abcd = 13, .state = TRK_EOC, .flag = 6, .who = T}},
        {"long break", at(TRK_TALK, 7), {}, {.state = TRK_RLS_CNTL, .flag = 6, .timer = 6, .who = T}},
        {"long break, S1240",
         at(TRK_TALK, 7),
         {.variety = S1240},
         {.state = TRK_RLS_CNTL, .flag = 6, .timer = 1, .who = T}},
        {"long break, S1240, smaller host",
         at(TRK_TALK, 7),
         {.host = 0, .variety = S1240},
         {.state = TRK_RLS_CNTL, .flag = 6, .timer = 6, .who = T}},
        {"exchange out of turn: held",
         at(TRK_TALK, 2, 1),
         {},
         {.state = TRK_TALK, .flag = 2, .timer = 0, .tx_dgt = 0, .held = 1}},
        {"no call context", at(TRK_TALK, 0), {}, {.state = TRK_TALK, .timer = 0, .tx_dgt = 0}},
        {"READY",
         at(TRK_READY, 5, 1),
         {},
         {.abcd = 5,
          .evts = {{RELEASE_EVT, {}}},
          .state = TRK_ALIAS_ANS,
          .flag = 6,
          .timer = 30,
          .who = T,
          .sig = 0,
          .tx_dgt = 0,
          .held = 0}},
        {"blocked by the MP",
         at(TRK_BLOCK, 9),
         {},
         {.abcd = 9, .evts = {{RELEASE_COMP_EVT, {}}}, .state = TRK_IDLE}},
        {"blocked by the MP, smaller host",
         at(TRK_BLOCK, 9),
         {.host = 0},
         {.evts = {{RELEASE_COMP_EVT, {}}}, .state = TRK_BLOCK, .flag = 9, .timer = 77}},
        {"blocked by the exchange", at(TRK_BLOCK, 8), {}, {.state = TRK_BLOCK, .flag = 8, .timer = 77}},
        {"forced block", at(TRK_BLOCK, 12), {}, {.state = TRK_BLOCK, .flag = 12, .timer = 77}},
        {"EOC", at(TRK_EOC, 2), {}, {.state = TRK_EOC, .flag = 2, .timer = 77}},
        {"ALIAS_ANS", at(TRK_ALIAS_ANS, 6), {}, {.state = TRK_ALIAS_ANS, .flag = 6, .timer = 77}},
        {"FLASH", at(TRK_FLASH, 6), {}, {.state = TRK_FLASH, .flag = 6, .timer = 77}},
        {"INIT", at(TRK_INIT, 0), {}, {.state = TRK_INIT, .timer = 77}},
    };
    const Post mexico_og{.abcd = 9, .state = TRK_EOC, .flag = 2, .timer = 1090, .tx_dgt = 0};
    // A block set by the MP, flag 9, is completed towards the MP in every variant. Here the
    // circuit nevertheless stays blocked with its timer untouched, where Korea on the larger host
    // returns it to idle with code 9.
    const Post kept_block{.evts = {{RELEASE_COMP_EVT, {}}}, .state = TRK_BLOCK, .flag = 9, .timer = 77};
    // A delta takes effect only if its name equals the row's name exactly; with any difference the
    // Korean expectation silently stays. So "blocked by the MP" does not touch the row for the
    // smaller host. TH entries apply to the larger host alone, because run_cmd looks up DF for the
    // other.
    const std::vector<Delta> deltas = {
        {TH, "incoming answered", {.abcd = 13, .state = TRK_EOC, .flag = 6, .timer = 6, .who = T}},
        {MX, "outgoing answered", mexico_og},
        {MX, "outgoing seized", {.abcd = 9, .state = TRK_EOC, .flag = 1, .timer = 1090, .tx_dgt = 0}},
        {MX, "outgoing cleared back", mexico_og},
        {MX, "outgoing sending a pause", mexico_og},
        {MX, "incoming dialling, TDX1B", {.abcd = 9, .state = TRK_EOC, .flag = 5}},
        {MX, "long break, S1240", {.state = TRK_RLS_CNTL, .flag = 6, .timer = 6}},
        {MX, "blocked by the MP", kept_block},
        {DF, "blocked by the MP", kept_block},
    };
    run_cmd(RELEASE_CMD, cases, deltas, "thai_release_process");
}

TEST_F(FamilyACmd, ReleaseTraces) {
    struct Row {
        R2Variant v;
        uint8_t host, variety, flag;
        std::vector<std::string> lines;  // CMD/EVT lines of the release process
    };
    const std::string ta = "[00001234] #:05 State [TALK => EOC], thai_release_process\r\n";
    const std::string tr = "[00001234] #:05 State [RING_ACT => EOC], thai_release_process\r\n";
    const std::vector<Row> rows = {
        {R2Variant::Korea, 1, TDX1B, 5, {"00001234 [E1R2]#05 release_process INCOMING_DIAL I\r\n"}},
        {R2Variant::Korea, 1, 3, 5, {"00001234 [E1R2]#05 release_process INCOMING_DIAL II\r\n"}},
        {R2Variant::Korea, 0, 3, 5, {}},
        {TH, 1, TDX1B, 5, {"00001234 [E1R2]#05 release_process INCOMING_DIAL I\r\n", tr}},
        {TH, 1, 3, 5, {"00001234 [E1R2]#05 release_process INCOMING_DIAL II\r\n", tr}},
        {MX, 1, TDX1B, 5, {}},
        {DF, 1, TDX1B, 5, {}},
        {TH, 1, 3, 6, {ta, "     trk_timer=6\n"}},
        {R2Variant::Korea, 1, 3, 6, {}},
    };
    trace_mask.cmd_evt = 1;
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r2_variant_name(r.v)) + " host " + to_s(r.host) + " flag " + to_s(r.flag));
        for (const Variant& v : kVariantsA)
            if (v.v == r.v) use(v);
        // Flag 6 is an answered call and needs TALK; the rows with flag 5 are still dialling and
        // start in RING_ACT, which is also the state named in the expected Thai line.
        prepare_cmd(
            {.state = uint8_t(r.flag == 6 ? TRK_TALK : TRK_RING_ACT), .flag = r.flag, .was = 1, .now = 1},
            {.host = r.host, .variety = r.variety});
        command(C, RELEASE_CMD);
        std::vector<std::string> lines;
        // The command's own entry trace is left out, so a row lists just what the release process
        // writes.
        for (const std::string& l : trace_lines())
            if (l.find("(E1) RELEASE_CMD") == std::string::npos) lines.push_back(l);
        EXPECT_EQ(lines, r.lines);
    }
}

// The command acknowledges the seizure with code 13 and enters READY from RING_ACT, RX_BREAK or
// RX_MAKE, clearing the timer of 40. With ready at 10 the board's own timer does this, and the
// command leaves state, code and timer alone. In READY and TALK the state also stays. The prv
// values 1, 8 and 9 check that the state left behind is remembered.
TEST_F(FamilyACmd, ReadySignal) {
    auto in = [](uint8_t state) { return Pre{.state = state, .flag = 5, .timer = 40, .was = 1, .now = 1}; };
    const Post ack{.abcd = 13, .state = TRK_READY, .flag = 5, .timer = 0, .who = T};
    const std::vector<Case> cases = {
        {"RING_ACT",
         in(TRK_RING_ACT),
         {.digits = 0x22},
         {.abcd = 13, .state = TRK_READY, .flag = 5, .who = T, .prv = 1}},
        {"RX_BREAK",
         in(TRK_RX_BREAK),
         {.digits = 0x22},
         {.abcd = 13, .state = TRK_READY, .flag = 5, .who = T, .prv = 8}},
        {"RX_MAKE",
         in(TRK_RX_MAKE),
         {.digits = 0x22},
         {.abcd = 13, .state = TRK_READY, .flag = 5, .who = T, .prv = 9}},
        {"RING_ACT, the board's timer in charge",
         in(TRK_RING_ACT),
         {.digits = 0x22, .ready = 10},
         {.state = TRK_RING_ACT, .flag = 5, .timer = 40}},
        {"READY already", in(TRK_READY), {.digits = 0x22}, {.state = TRK_READY, .flag = 5, .timer = 40}},
        {"TALK", in(TRK_TALK), {.digits = 0x22}, {.state = TRK_TALK, .flag = 5, .timer = 40}},
        {"other trunk", in(TRK_RING_ACT), {.trunk = TRUNK_TYPE_OTHER}, ack},
        {"DTMF", in(TRK_RING_ACT), {}, ack},
        {"decadic", in(TRK_RING_ACT), {.digits = 0x01}, ack},
    };
    run_cmd(READY_SIG_CMD, cases, {}, "thai_ready_sig_cmd_process");
}

// Apart from the state change, the command starts the digit reception that fits the circuit. On an
// R2 trunk digit types 0x22 and 0x02 start the R2 receiver and 0x00 the DTMF detector; 0x01 starts
// neither, and nor does another trunk type. A circuit already in READY still gets its receiver, so
// the arming does not depend on the acknowledgement being sent here.
TEST_F(FamilyACmd, ReadySignalArmsTheDigitReception) {
    struct Row {
        const char* name;
        uint8_t host, state, digits, trunk;
        uint32_t ready;
        bool r2, dtmf;
    };
    const Row rows[] = {
        {"R2, acknowledged", 1, TRK_RING_ACT, 0x22, TRUNK_TYPE_R2, 255, true, false},
        {"R2 receive only", 1, TRK_RING_ACT, 0x02, TRUNK_TYPE_R2, 255, true, false},
        {"R2, the board acknowledged already", 1, TRK_READY, 0x22, TRUNK_TYPE_R2, 0, true, false},
        {"R2, relay", 0, TRK_RING_ACT, 0x22, TRUNK_TYPE_R2, 255, true, false},
        {"R2 on another trunk", 1, TRK_RING_ACT, 0x22, TRUNK_TYPE_OTHER, 255, false, false},
        {"DTMF", 1, TRK_RING_ACT, 0x00, TRUNK_TYPE_R2, 255, false, true},
        {"DTMF on another trunk", 1, TRK_RING_ACT, 0x00, TRUNK_TYPE_OTHER, 255, false, false},
        {"decadic", 1, TRK_RING_ACT, 0x01, TRUNK_TYPE_R2, 255, false, false},
    };
    const uint16_t line = TDM_LineCh(C), mp = TDM_MpCh(mp_slot[C].load());
    for (const Variant& v : kVariantsA) {
        use(v);
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(v.name) + ": " + r.name);
            // Detectors and connections outlive a row, so they are cleared before each one; a
            // receiver left on by the row before would otherwise pass for one started here.
            ACT2DSP_DtmfCmdInit();
            ACT2DSP_DtmfClearAll();
            for (uint16_t d : {TDM_R2RxCh(C), line, TDM_DtmfCh(C)})
                TDM_Connect(d, TDM_SILENCE, 0, TDM_SILENCE, 0);
            // The MP's channel listens to the line before the command. R2 reception has to take
            // that path away, as the check of mp against !r.r2 shows, while DTMF and decadic leave
            // it standing.
            TDM_Connect(mp, line, tdm_gain_idx, TDM_SILENCE, 0);
            prepare_cmd({.state = r.state, .flag = 5, .was = 1, .now = 1},
                        {.host = r.host, .digits = r.digits, .trunk = r.trunk, .ready = r.ready});
            r2_direction_type[C] = 2;
            r2_state[C] = r2rx_group[C] = 0;
            r2_timer[C] = 0;
            did_dgt_remain[C] = 0;
            r2_dsp_ch[C] = 0;
            command(C, READY_SIG_CMD);
            // The arming command is the same on both hosts: "SVC_R2_TX 5 1 0 0", with circuit 5
            // first.
            EXPECT_EQ(dsp_commands(),
                      r.r2 ? std::vector<std::string>{"SVC_R2_TX 5 1 0 0"} : std::vector<std::string>{});
            EXPECT_EQ(sim::tdm_hears_from(TDM_R2RxCh(C), line), r.r2);
            EXPECT_EQ(sim::tdm_hears_from(line, TDM_R2TxCh(C)), r.r2);
            EXPECT_EQ(sim::tdm_hears_from(mp, line), !r.r2);
            EXPECT_EQ(r2_dsp_ch[C], r.r2 ? C : 0);
            // The 3 comes from did_dgt_count in prepare_cmd: the digits still to be received start
            // at the full number.
            EXPECT_EQ(did_dgt_remain[C], r.r2 ? 3 : 0);
            // The larger host's incoming register starts; the relay leaves it to the MP.
            const bool reg = r.r2 && r.host == 1;
            EXPECT_EQ(r2_state[C], reg ? 1 : 0);
            EXPECT_EQ(r2rx_group[C], reg ? 1 : 0);
            EXPECT_EQ(r2_timer[C], reg ? 840u : 0u);
            EXPECT_EQ(sim::tdm_hears_from(TDM_DtmfCh(C), line), r.dtmf);
            EXPECT_EQ(dtmf_detector[C].on.load(), r.dtmf ? 1 : 0);
        }
    }
}

TEST_F(FamilyACmd, ReadySignalTraces) {
    struct Row {
        R2Variant v;
        std::vector<std::string> r2_start;    // CMD/EVT and R2 lines, CAS_tx left out
        std::string decadic_r2, decadic_cmd;  // the decadic trace in its category
    };
    // The order has to follow kVariantsA, because the loop pairs the two by index. Korea and
    // Thailand put the decadic line in the R2 category, Mexico and the default in CMD/EVT, so one
    // of the two strings is empty in each row.
    const std::vector<Row> rows = {
        {R2Variant::Korea,
         {"(E1) korea_ready_sig_cmd_process : trk_state[5] = 1, trunk_type[5]=6\r\n",
          "   <r2rxStart:txStill\r\n", "   ~ckt= 5,dsp= 5,r2_s= 0\r\n"},
         "digits_type[ 5]= 1\r\n",
         ""},
        {TH,
         {"(E1) thai_ready_sig_cmd_process : trk_state[5] = 1, trunk_type[5]=6\r\n",
          "[00001234] #:05 State [RING_ACT => READY], thai_ready_sig_cmd_process\r\n",
          "[00001234] [E1R2]#05 r2rxStart:txStill dsp= 5, r2_state= 0\r\n"},
         "digits_type[ 5]= 1(RXR2, TXDTMF)\r\n",
         ""},
        {MX,
         {"(E1) mexico_ready_sig_cmd_process : trk_state[5] = 1, trunk_type[5]=6\r\n",
          "<r2rxStart:txStill\r\n", " ~ckt= 5,dsp= 5,r2_s= 0\r\n"},
         "",
         "digits_type[ 5]= 1\r\n"},
        {DF,
         {"(E1) Default ready_sig_cmd_process : trk_state[5] = 1, trunk_type[5]=6 \r\n",
          "<r2rxStart:txStill\r\n", " ~ckt= 5,dsp= 5,r2_s= 0\r\n"},
         "",
         "digits_type[ 5]= 1\r\n"},
    };
    // The arming of the receiver traces its DSP command last.
    const std::string arm = "[00001234] [E1R2]#05 SVC_R2_TX, r2_state=0 (61, 00) dgt=0\r\n";
    // With the R2 category on, the code sent by the acknowledgement is traced too; its CAS_tx
    // lines are dropped here to leave those of the ready-signal process.
    auto lines = [&] {
        std::vector<std::string> out;
        for (const std::string& l : trace_lines())
            if (l.find("CAS_tx") == std::string::npos) out.push_back(l);
        return out;
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        use(kVariantsA[i]);
        SCOPED_TRACE(r2_variant_name(r.v));
        trace_mask.cmd_evt = trace_mask.r2 = 1;
        prepare_cmd({.state = TRK_RING_ACT, .flag = 5, .was = 1, .now = 1}, {.digits = 0x22});
        command(C, READY_SIG_CMD);
        std::vector<std::string> start = r.r2_start;
        start.push_back(arm);
        EXPECT_EQ(lines(), start);
        // The decadic trace, category by category.
        for (int cat = 0; cat < 2; ++cat) {
            // One category at a time: the same command runs with only CMD/EVT on and then with
            // only R2 on, so a line in the wrong category fails in both rounds.
            trace_mask.cmd_evt = cat == 0;
            trace_mask.r2 = cat == 1;
            // Starting in READY keeps the Thai state-change line out of the result, as no change
            // takes place.
            prepare_cmd({.state = TRK_READY, .flag = 5, .was = 1, .now = 1}, {.digits = 0x01});
            command(C, READY_SIG_CMD);
            std::vector<std::string> got = lines();
            // The entry trace belongs to CMD/EVT, so it is there to remove only in round 0. The
            // test for empty keeps erase() from being called on an empty vector, so a missing
            // trace shows up as a failed comparison.
            if (cat == 0 && !got.empty()) got.erase(got.begin());  // the entry trace
            const std::string& want = cat == 1 ? r.decadic_r2 : r.decadic_cmd;
            // An empty string in the row means that no line at all is expected, not one empty
            // line.
            EXPECT_EQ(got, want.empty() ? std::vector<std::string>{} : std::vector<std::string>{want}) << cat;
        }
    }
}

// Flash has no precondition: each state tried, even idle and blocked, is saved in prv_trk and
// replaced by TRK_FLASH, with code 0 on the line. The event is not sent by the command but when
// the flash ends.
TEST_F(FamilyACmd, FlashInAnyState) {
    for (const Variant& v : kVariantsA) {
        use(v);
        for (uint8_t s : {uint8_t{TRK_TALK}, uint8_t{TRK_IDLE}, uint8_t{TRK_READY}, uint8_t{TRK_BLOCK}}) {
            for (uint8_t host : {0, 1}) {
                prepare_cmd({.state = s, .flag = 6}, {.host = host});
                command(C, FLASH_CMD);
                EXPECT_EQ(trk_state[C], TRK_FLASH);
                EXPECT_EQ(prv_trk[C], s);
                EXPECT_EQ(tx_abcd[C], 0);
                EXPECT_TRUE(circuit_events().empty());
            }
        }
        // The next scan returns it and reports the flash.
        scan();
        // The last case of the loops above started from TRK_BLOCK, so that is the state prv_trk
        // brings back. Reordering the list of states would change this expectation.
        EXPECT_EQ(trk_state[C], TRK_BLOCK);
        EXPECT_EQ(circuit_events(), (Events{{FLASH_EVT, b({1})}}));
    }
}

}  // namespace
}  // namespace r2test
