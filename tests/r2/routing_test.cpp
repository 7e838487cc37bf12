// MP trunk command routing and the two command processors.
#include "tests/r2/r2_fixture.h"

namespace r2test {
namespace {

// Starts the tests from one known point: alarm state cleared, circuits in IDLE, and the idle line
// already read by one scan. The fixture's default is the larger host with the Korean nation code,
// so a test that needs the smaller host sets target_system to 0 itself.
class Routing : public R2 {
protected:
    void SetUp() override {
        R2::SetUp();
        alarm_status = 0;
        for (uint8_t c = 0; c < N_CKT; ++c) trk_state[c] = TRK_IDLE;
        // Must come before the three clearing calls: the scan can leave events, recorded calls and
        // traces of its own, and the tests compare those records exactly.
        scan();  // the idle line read in
        standin_clear();
        drain();
        traces();
    }
};

// cur_ckt shows whether a command got past the code gate. It is set to 0 and the command goes to
// circuit 4, so a code that is let through would show as 4.
TEST_F(Routing, CodeGateAndTheCircuitOfTheCommand) {
    trk_state[4] = TRK_TALK;
    for (uint8_t code : {0x9F, 0xB5, 0x00, 0x61}) {
        cur_ckt = 0;
        command(4, code);
        EXPECT_EQ(cur_ckt, 0) << int(code);
    }
    EXPECT_TRUE(standin_calls().empty());
    command(4, FLASH_CMD);
    EXPECT_EQ(cur_ckt, 4);
    // cur_trk_state holds the state the command found, while trk_state has already moved on: after
    // the flash they read TALK and FLASH, and prv_trk keeps TALK.
    EXPECT_EQ(cur_trk_state, TRK_TALK);
    EXPECT_EQ(trk_state[4], TRK_FLASH);
    EXPECT_EQ(prv_trk[4], TRK_TALK);
    // Through the MP link: the port of the call id (an idle circuit answers at once).
    drain();
    // This takes the whole path from a link message instead of calling the dispatcher, so it also
    // checks that the call id is turned into circuit 21 and that the answer carries the same port.
    deliver(mp_msg(port_id(21), RELEASE_CMD, {}));
    EXPECT_EQ(events(), (std::vector<Evt>{{21, RELEASE_COMP_EVT, {}}}));
}

// Checks the selection table by comparing function pointers, then checks through real seizures
// that the command processors follow nation_code.
TEST_F(Routing, CountryProcessesByVariantAndHost) {
    struct Row {
        R2Variant v;
        bool larger;
        CountryProcs want;
    };
    const CountryProcs korea{korea_seize_process, korea_answer_cmd_process, korea_release_process,
                             korea_ready_sig_cmd_process};
    const CountryProcs def{seize_process, answer_cmd_process, release_process, ready_sig_cmd_process};
    const CountryProcs chile{chile_seize_process, chile_answer_cmd_process, chile_release_process,
                             chile_ready_sig_cmd_process};
    // Korea and Chile give the same set on both hosts. Thailand depends on the host: its own set
    // on the larger one, the default set on the smaller.
    const Row rows[] = {
        {R2Variant::Korea, true, korea},
        {R2Variant::Korea, false, korea},
        {R2Variant::Thailand,
         true,
         {thai_seize_process, thai_answer_cmd_process, thai_release_process, thai_ready_sig_cmd_process}},
        {R2Variant::Thailand, false, def},  // the smaller host has no Thai processes
        {R2Variant::Mexico,
         true,
         {mexico_seize_process, mexico_answer_cmd_process, mexico_release_process,
          mexico_ready_sig_cmd_process}},
        {R2Variant::Brazil,
         true,
         {brazil_seize_process, brazil_answer_cmd_process, brazil_release_process,
          brazil_ready_sig_cmd_process}},
        {R2Variant::Argentina,
         false,
         {argen_seize_process, argen_answer_cmd_process, argen_release_process, argen_ready_sig_cmd_process}},
        {R2Variant::Chile, true, chile},
        {R2Variant::Chile, false, chile},
        {R2Variant::Default, true, def},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r2_variant_name(r.v)) + (r.larger ? " larger" : " smaller"));
        const CountryProcs& p = country_procs(r.v, r.larger);
        EXPECT_EQ(p.seize, r.want.seize);
        EXPECT_EQ(p.answer, r.want.answer);
        EXPECT_EQ(p.release, r.want.release);
        EXPECT_EQ(p.ready, r.want.ready);
    }
    // The processors choose by the nation code of the moment.
    for (const auto& [nation, flag] :
         {std::pair<uint16_t, uint8_t>{0x82FF, IF_OG_SEIZED}, {0x55FF, IF_B_OUTGOING}}) {
        // Changed between two commands with no new initialisation, so a processor that kept the
        // set chosen at start would store the wrong flag on the second pass.
        nation_code = nation;
        // The first pass leaves the circuit in WAIT_RDY. Back in IDLE, the second seizure takes
        // the same path and differs by nation alone.
        trk_state[3] = TRK_IDLE;
        command(3, SEIZE_CMD);
        EXPECT_EQ(trk_state[3], TRK_WAIT_RDY);
        EXPECT_EQ(incoming_flag[3], flag) << std::hex << nation;
    }
}

// In alarm the seizure is refused before anything changes: the circuit stays in TALK, and the MP
// gets a SEIZE_NAK_EVT without data. The refusal also traces the last recognised line code of the
// 30 circuits.
TEST_F(Routing, LargerHostRefusesASeizureOnAnAlarmedLine) {
    alarm_status = ALM_LFA;
    trk_state[5] = TRK_TALK;
    // Gives one circuit a code different from the idle 9, so the dump proves that it prints each
    // circuit's own value and not one value repeated.
    rx(9, ABCD_BLOCK);
    scan();
    drain();
    // Switched on after the scan, so the dump is compared without trace lines from the scan.
    trace_mask.cmd_evt = 1;
    traces();
    command(5, SEIZE_CMD);
    EXPECT_EQ(events(), (std::vector<Evt>{{5, SEIZE_NAK_EVT, {}}}));
    const auto lines = trace_lines();
    // One refusal line and 30 circuit lines. Circuit n is at index n + 1, so circuit 9 with its
    // code 0x0D is lines[10], and the last one, circuit 29, is lines[30].
    ASSERT_EQ(lines.size(), 31u);
    EXPECT_EQ(lines[0], "00001234 [E1R2]#05 SEIZE_NAK_EVT in Alarm 0x04\r\n");
    EXPECT_EQ(lines[1], "00001234 [E1R2]#00 prev_recognized_px_cas = 0x09\r\n");
    EXPECT_EQ(lines[10], "00001234 [E1R2]#09 prev_recognized_px_cas = 0x0D\r\n");
    EXPECT_EQ(lines[30], "00001234 [E1R2]#29 prev_recognized_px_cas = 0x09\r\n");
    EXPECT_EQ(trk_state[5], TRK_TALK);
    EXPECT_TRUE(standin_calls().empty());
}

// The larger host does not refuse a busy circuit: it clears the old call and then seizes. With
// r2dsp_board set, the seizure also raises r2_sig.
TEST_F(Routing, LargerHostSeizesInAnyStateClearingFirst) {
    r2dsp_board = 1;
    trk_state[5] = TRK_TALK;
    incoming_flag[5] = IF_IC_ANSWERED;
    tx_abcd[5] = ABCD_ANSWER;
    trace_mask.cmd_evt = 1;
    trace_mask.r2 = 1;
    command(5, SEIZE_CMD);
    EXPECT_EQ(trk_state[5], TRK_WAIT_RDY);
    EXPECT_EQ(incoming_flag[5], IF_OG_SEIZED);
    EXPECT_EQ(tx_abcd[5], ABCD_SEIZE);
    EXPECT_EQ(r2_sig[5], 1);
    EXPECT_TRUE(dsp_commands().empty());  // no DSP command on the larger host
    // Cleared first: idle sent before the seize.
    EXPECT_EQ(traces(),
              "[00001234] CAS_tx : #05, ABCD= 9, trk_state= 2, incoming_flag= 6\r\n"
              "[00001234] CAS_tx : #05, ABCD= 1, trk_state= 0, incoming_flag= 0\r\n"
              "00001234 [E1R2]#05 SEIZE_CMD in 0x09 0x02\r\n");
    trace_mask.r2 = 0;
    // From IDLE: no clearing, no trace.
    r2dsp_board = 0;
    r2_sig[6] = 0;
    command(6, SEIZE_CMD);
    // cmd_evt tracing is still on, so the empty result shows that the SEIZE_CMD line belongs to
    // the clearing path and not to each seizure.
    EXPECT_EQ(traces(), "");
    EXPECT_EQ(r2_sig[6], 0);
}

// The smaller host looks at both the trunk state and the code received from the exchange before it
// seizes. The refusals differ in their data: two carry the received code, the Brazilian one
// carries none.
TEST_F(Routing, SmallerHostSeizeCases) {
    target_system = 0;
    trace_mask.cmd_evt = 1;
    // Idle and the exchange shows idle: the country's seize, MFC-R2 forward.
    digits_type[2] = 0x22;
    traces();
    command(2, SEIZE_CMD);
    EXPECT_EQ(trk_state[2], TRK_WAIT_RDY);
    // The fields are channel, rx, tx and tone: circuit 2 with rx 1, tx 0 and no tone.
    EXPECT_EQ(dsp_commands(), std::vector<std::string>{"SVC_R2_TX 2 1 0 0"});
    EXPECT_EQ(r2_sig[2], 1);
    EXPECT_EQ(r2_direction_type[2], 1);
    // State 0 in the trace is the one before the seizure; by now the circuit is in WAIT_RDY.
    EXPECT_EQ(traces(), "[    1234](E1) SEIZE_CMD : trk_state[2] = 0, cntry 82ff\r\n");
    // Idle but the exchange sends 13 (read in before the IDLE handler takes
    // it as blocking): refused with the code.
    rx(3, ABCD_BLOCK);
    {
        // The inner block ends the lock before the next command. command() takes trunk_lock
        // itself, and a std::mutex locked twice by one thread is undefined behaviour, in practice
        // a hang.
        std::lock_guard<std::mutex> lock(trunk_lock);
        CAS_rx_scan();
    }
    drain();
    standin_clear();
    command(3, SEIZE_CMD);
    // The data byte is the code the exchange is sending, 13 for ABCD_BLOCK.
    EXPECT_EQ(events(), (std::vector<Evt>{{3, SEIZE_NAK_EVT, {13}}}));
    EXPECT_TRUE(standin_calls().empty());
    EXPECT_EQ(trk_state[3], TRK_IDLE);
    // Brazil, outgoing call ringing with 13 from the exchange: refused, released.
    nation_code = 0x55FF;
    // Circuit 3 still receives 13 from the step above, which is the condition this case needs.
    trk_state[3] = TRK_RINGING;
    incoming_flag[3] = IF_B_OUTGOING;
    command(3, SEIZE_CMD);
    EXPECT_EQ(events(), (std::vector<Evt>{{3, SEIZE_NAK_EVT, {}}}));
    EXPECT_EQ(tx_abcd[3], ABCD_IDLE);
    EXPECT_EQ(trk_state[3], TRK_TX_RLS);
    // Any other state: refused with the code, nothing changes.
    trk_state[4] = TRK_TALK;
    command(4, SEIZE_CMD);
    // Circuit 4 still receives idle from the set-up, so the refusal carries 9. The nation is still
    // Brazil, but TALK does not lead to the release.
    EXPECT_EQ(events(), (std::vector<Evt>{{4, SEIZE_NAK_EVT, {9}}}));
    EXPECT_EQ(trk_state[4], TRK_TALK);
}

// The answer is the upper two of the four ABCD bits: idle 9 is 1001 and gives 2, block 13 is 1101
// and gives 3, seize 1 is 0001 and gives 0.
TEST_F(Routing, AbBitsOnBothHosts) {
    const std::pair<uint8_t, uint8_t> rows[] = {
        {ABCD_IDLE, 2}, {ABCD_BLOCK, 3}, {ABCD_SEIZE, 0}, {ABCD_ANSWER, 1}};
    for (uint8_t host : {1, 0}) {
        target_system = host;
        for (const auto& [code, ab] : rows) {
            rx(12, code);
            scan();
            // The scan may report the new line code by itself; draining leaves just the reply to
            // the request.
            drain();
            command(12, AB_SIG_REQ_PCO_CMD);
            EXPECT_EQ(events(), (std::vector<Evt>{{12, AB_SIG_EVT, {ab}}})) << int(host) << " " << int(code);
        }
    }
}

// Both commands overwrite whatever call is in progress and act alike on the two hosts apart from
// the trace text.
TEST_F(Routing, BlockAndMakeIdleInAnyState) {
    trace_mask.cmd_evt = 1;
    for (uint8_t host : {1, 0}) {
        SCOPED_TRACE(int(host));
        target_system = host;
        trk_state[5] = TRK_TALK;
        incoming_flag[5] = IF_OG_ANSWERED;
        traces();
        command(5, BLOCK_SIG_CMD);
        EXPECT_EQ(tx_abcd[5], ABCD_BLOCK);
        EXPECT_EQ(trk_state[5], TRK_BLOCK);
        EXPECT_EQ(incoming_flag[5], IF_MP_BLOCK);
        EXPECT_EQ(traces(), host ? "[00001234] #:05 State [TALK => BLOCK], ckt_level_cmd_process_vxb\r\n"
                                 : "[    1234](E1) BLOCK_SIG_CMD : trk_state[5] = 2 \n");
        EXPECT_TRUE(standin_calls().empty());  // no release
        // The exchange's seizes go unseen while blocked.
        rx(5, ABCD_SEIZE);
        // Several scans, so that a seizure taken up with a delay would also show.
        scan(3);
        EXPECT_EQ(tx_abcd[5], ABCD_BLOCK);
        command(5, MAKE_IDLE_SIG_CMD);
        EXPECT_EQ(tx_abcd[5], ABCD_IDLE);
        EXPECT_EQ(trk_state[5], TRK_IDLE);
        EXPECT_EQ(incoming_flag[5], 0);
        // The exchange is still sending its seize when the circuit returns to IDLE. It goes back
        // to idle before the next scan, or that scan would meet an idle circuit with a seize on
        // the line.
        rx(5, ABCD_IDLE);
        scan();
        traces();
    }
    // Nothing was drained in the loop, so this covers both hosts: neither the commands nor the
    // ignored seize told the MP anything.
    EXPECT_TRUE(events().empty());
}

// The values 1 and 7 are there to be seen changing: the larger host leaves r2_sig as it is, while
// the smaller host zeroes both and reports R2_FINISH_EVT.
TEST_F(Routing, R2ReleaseOnlyOnTheSmallerHost) {
    r2_sig[8] = 1;
    r2_state[8] = 7;
    command(8, R2_RELEASE_CMD);
    EXPECT_EQ(r2_sig[8], 1);
    EXPECT_TRUE(events().empty());
    target_system = 0;
    command(8, R2_RELEASE_CMD);
    EXPECT_EQ(r2_sig[8], 0);
    EXPECT_EQ(r2_state[8], 0);
    EXPECT_EQ(events(), (std::vector<Evt>{{8, R2_FINISH_EVT, {}}}));
}

// These codes lie between 0x9F and 0xB5, which the gate test sees refused. What counts here is
// that they have no effect: no call, no event, no state change.
TEST_F(Routing, UnnamedCodesIgnored) {
    for (uint8_t host : {1, 0})
        for (uint8_t code : {0xA4, 0xA5, 0xA9, 0xB1, 0xB3}) {
            target_system = host;
            command(1, code);
        }
    // The loop ends on the smaller host, where R2_RELEASE_CMD does act, so the larger one is
    // selected again first.
    target_system = 1;
    command(1, R2_RELEASE_CMD);
    EXPECT_TRUE(standin_calls().empty());
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(trk_state[1], TRK_IDLE);
}

// Detection is started by the command processor, not by the country's answer process. In RING_ACT
// that process does nothing, yet r2_sig is dropped and the detector comes on.
TEST_F(Routing, AnswerStartsDtmfDetectionWhateverTheProcessDid) {
    for (uint8_t host : {1, 0}) {
        SCOPED_TRACE(int(host));
        target_system = host;
        r2dsp_board = 1;
        digits_type[4] = 0x22;
        r2_sig[4] = 1;
        // Puts the detector back to off, so the second host has to switch it on itself and cannot
        // pass on what the first one left.
        ACT2DSP_DtmfCmdInit();
        ACT2DSP_DtmfClearAll();
        trk_state[4] = TRK_RING_ACT;  // the answer process acts in READY only
        command(4, ANSWER_CMD);
        EXPECT_EQ(r2_sig[4], 0);
        // The listener comes first: the detector's channel must be hearing the circuit's line
        // channel.
        EXPECT_TRUE(sim::tdm_hears_from(TDM_DtmfCh(4), TDM_LineCh(4)));
        EXPECT_EQ(dtmf_detector[4].on.load(), 1);
        EXPECT_EQ(dtmf_command[4].mode.load(), 1);
    }
}

// A command with too few data bytes is traced and dropped with the stored values untouched.
// command() builds just three header bytes when there is no data, so the length has to be checked
// before a data byte is read.
TEST_F(Routing, CallingNumberDigitAndShortCommandsDropped) {
    command(6, ANI_DGT_OP_CMD, {0x07, 0x21});
    EXPECT_EQ(clid_dgt[6], 7);
    EXPECT_EQ(clid_dgt_cnt[6], 0x21);
    trace_mask.cmd_evt = 1;
    struct Row {
        uint8_t host, code;
        Bytes data;
        const char* trace;
    };
    digits_type[6] = 0x22;
    // A marker value: a dropped end-of-dialling command must leave it standing.
    eod_sig[6] = 0x55;
    // The smaller host traces the command before it checks the length, so its row expects two
    // lines where the larger host gives one.
    const Row rows[] = {
        {1, ANI_DGT_OP_CMD, {0x09}, "[00001234] [E1R2]#06 cmd 0xAD dropped: 1 data bytes, 2 needed\r\n"},
        {1, EOD_IDLE_SIG_CMD, {}, "[00001234] [E1R2]#06 cmd 0xAB dropped: 0 data bytes, 1 needed\r\n"},
        {0,
         EOD_BUSY_SIG_CMD,
         {},
         "[    1234](E1) EOD_BUSY_SIG_CMD : trk_state[6] = 0 \n"
         "[00001234] [E1R2]#06 cmd 0xAC dropped: 0 data bytes, 1 needed\r\n"},
    };
    for (const Row& r : rows) {
        target_system = r.host;
        traces();
        command(6, r.code, r.data);
        EXPECT_EQ(traces(), r.trace);
    }
    // Still the 7 of the complete command, not the 9 carried by the short one.
    EXPECT_EQ(clid_dgt[6], 7);
    EXPECT_EQ(eod_sig[6], 0x55);
    EXPECT_TRUE(events().empty());
}

// The signal stored in eod_sig depends on the command, its data byte, the nation, the host and
// whether a collect call is set up.
TEST_F(Routing, EndOfDiallingSignalTable) {
    struct Row {
        uint16_t nation;
        uint8_t host;
        uint8_t code;
        uint8_t b;
        bool collect;    // collect call with option 2
        uint8_t stored;  // 0xEE: unchanged
    };
    const uint8_t I = EOD_IDLE_SIG_CMD, B = EOD_BUSY_SIG_CMD;
    // For the idle command a non-zero b is moved to the upper four bits: 3 gives 0x30, and 0x12
    // loses its upper digit and gives 0x20. With b = 0 a default applies, such as 0x60 for 0x82FF
    // or 0x10 for 0x55FF. The busy command maps b by table, and a value it does not know leaves
    // eod_sig alone. A collect call under 0x55FF gives 0x70 whatever b is in these rows: 3 with
    // idle, 9 with busy.
    const Row rows[] = {
        {0x82FF, 1, I, 0, false, 0x60}, {0x82FF, 1, I, 3, false, 0x30}, {0x82FF, 0, I, 0, false, 0x60},
        {0x55FF, 1, I, 0, false, 0x10}, {0x55FF, 0, I, 0, false, 0x10}, {0x55FF, 1, I, 3, true, 0x70},
        {0x55FF, 1, I, 3, false, 0x30}, {0x52FF, 1, I, 0, false, 0x10}, {0x52FF, 0, I, 0, false, 0x60},
        {0x66FF, 1, I, 0, false, 0x10}, {0x66FF, 0, I, 0, false, 0x60}, {0x54FF, 1, I, 0, false, 0x60},
        {0x56FF, 0, I, 0, false, 0x60}, {0x1234, 1, I, 0, false, 0x60}, {0x82FF, 1, I, 0x12, false, 0x20},
        {0x82FF, 1, B, 0, false, 0x30}, {0x82FF, 1, B, 1, false, 0x50}, {0x82FF, 1, B, 2, false, 0x80},
        {0x82FF, 1, B, 5, false, 0xEE}, {0x66FF, 1, B, 1, false, 0x30}, {0x66FF, 1, B, 0, false, 0x20},
        {0x66FF, 0, B, 1, false, 0x50}, {0x66FF, 0, B, 0, false, 0x30}, {0x55FF, 1, B, 0, false, 0x20},
        {0x55FF, 0, B, 2, false, 0x70}, {0x55FF, 1, B, 9, true, 0x70},  {0x55FF, 1, B, 9, false, 0xEE},
        {0x52FF, 0, B, 2, false, 0x80}, {0x54FF, 1, B, 1, false, 0x50}, {0x1234, 0, B, 0, false, 0x30},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.nation) + " host " + std::to_string(r.host) + " code " +
                     std::to_string(r.code) + " b " + std::to_string(r.b) + (r.collect ? " collect" : ""));
        nation_code = r.nation;
        target_system = r.host;
        // Makes the circuit take the path that stores a signal. On a DTMF circuit the same
        // commands report R2_FINISH_EVT and store nothing, hence the check for no events below.
        digits_type[9] = 0x02;
        collect_call[9] = r.collect ? 1 : 0;
        collect_call_opt[9] = r.collect ? 2 : 1;
        // 0xEE is not a result of any row that stores a signal, so finding it afterwards means
        // nothing was written.
        eod_sig[9] = 0xEE;
        command(9, r.code, {r.b});
        EXPECT_EQ(eod_sig[9], r.stored);
        EXPECT_TRUE(events().empty());
    }
}

// digits_type stays as the reset left it, which makes this a DTMF circuit. With no register
// signalling to finish, both commands report R2_FINISH_EVT at once; the idle one also connects the
// speech path.
TEST_F(Routing, EndOfDiallingOnADtmfCircuit) {
    const uint16_t line = TDM_LineCh(10), mp = TDM_MpCh(mp_slot[10].load());
    command(10, EOD_BUSY_SIG_CMD, {1});
    EXPECT_EQ(events(), (std::vector<Evt>{{10, R2_FINISH_EVT, {}}}));
    EXPECT_EQ(end_of_dial[10], 1);
    // Busy comes first, while the path is still open; after the idle command this check could no
    // longer tell the two apart.
    EXPECT_FALSE(sim::tdm_hears_from(mp, line));
    end_of_dial[10] = 0;
    command(10, EOD_IDLE_SIG_CMD, {0});
    EXPECT_EQ(events(), (std::vector<Evt>{{10, R2_FINISH_EVT, {}}}));
    EXPECT_EQ(end_of_dial[10], 1);
    // Speech needs both directions, and each is a separate time slot connection.
    EXPECT_TRUE(sim::tdm_hears_from(mp, line));
    EXPECT_TRUE(sim::tdm_hears_from(line, mp));
    // On an R2 circuit this same command, with b = 0 and the Korean nation code, would have stored
    // 0x60.
    EXPECT_EQ(eod_sig[10], 0);
}

// The outcome depends on the digit type, the register direction, the trunk state and
// ready_sig_timer. At 255 the ready signal itself acknowledges the seizure with code 13 and moves
// to READY; at 0 the command leaves code and state alone.
TEST_F(Routing, SmallerHostReadySignal) {
    struct Row {
        const char* name;
        uint16_t nation;
        uint8_t digits;
        uint8_t direction;
        uint8_t state;
        uint32_t timer;
        uint8_t next_state;
        uint8_t code;  // sent
        bool dtmf;
        const char* process;  // standin call, or nullptr
        uint8_t relay, topt;
    };
    // In relay and topt, 255 and 9 are the values set before the command, so they mean untouched.
    // Backward signalling expects 0 and 1, forward 1 and 0. Digit type 0x02 starts no relay even
    // with direction 2; 0x22 does.
    const Row rows[] = {
        {"DTMF, ringing, MP acknowledges", 0x82FF, 0x00, 0, TRK_RING_ACT, 255, TRK_READY, 13, true, nullptr,
         255, 9},
        {"DTMF, RX_MAKE", 0x82FF, 0x00, 0, TRK_RX_MAKE, 255, TRK_READY, 13, true, nullptr, 255, 9},
        {"DTMF, board acknowledges", 0x82FF, 0x00, 0, TRK_RING_ACT, 0, TRK_RING_ACT, 9, true, nullptr, 255,
         9},
        {"DTMF, already READY", 0x82FF, 0x00, 0, TRK_READY, 255, TRK_READY, 9, true, nullptr, 255, 9},
        {"decadic", 0x82FF, 0x01, 0, TRK_RING_ACT, 255, TRK_RING_ACT, 9, false, nullptr, 255, 9},
        {"MFC-R2 receive only", 0x82FF, 0x02, 2, TRK_RING_ACT, 255, TRK_RING_ACT, 9, false, nullptr, 255, 9},
        // The country's ready signal acknowledges (not an R2 trunk: no receiver armed).
        {"MFC-R2 backward", 0x82FF, 0x22, 2, TRK_RING_ACT, 255, TRK_READY, 13, false, nullptr, 0, 1},
        {"MFC-R2 backward, Thailand", 0x66FF, 0x22, 2, TRK_RING_ACT, 255, TRK_READY, 13, false, nullptr, 0,
         1},
        {"MFC-R2 forward", 0x82FF, 0x22, 1, TRK_IDLE, 255, TRK_IDLE, 9, false, nullptr, 1, 0},
        {"MFC-R2 no direction", 0x82FF, 0x22, 0, TRK_IDLE, 255, TRK_IDLE, 9, false, nullptr, 255, 9},
    };
    target_system = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        nation_code = r.nation;
        digits_type[7] = r.digits;
        r2_direction_type[7] = r.direction;
        trk_state[7] = r.state;
        // Non-zero, so that the move to READY can be seen to restart the timer.
        trk_timer[7] = 40;
        incoming_flag[7] = IF_IC_DIALLING;
        ready_sig_timer = r.timer;
        // Idle is code 9, so an expected 9 means that nothing was sent and 13 that the seizure was
        // acknowledged.
        tx_abcd[7] = ABCD_IDLE;
        relay_dsp[7] = 255;
        t_opt[7] = 9;
        // Any non-zero value would do: starting the relay must clear all five, and the check below
        // looks for 0.
        r2_state[7] = R2_BGroupInf[7] = R2_Send_wait[7] = Digit_Rcvsts[7] = relay_stop_flag[7] = 4;
        // Without this, a detector started by one row would still be on in the rows that expect it
        // off.
        ACT2DSP_DtmfCmdInit();
        ACT2DSP_DtmfClearAll();
        standin_clear();
        command(7, READY_SIG_CMD);
        EXPECT_EQ(trk_state[7], r.next_state);
        EXPECT_EQ(tx_abcd[7], r.code);
        // A circuit that was already READY is left out: it makes no transition, so its previous
        // state and timer are not rewritten.
        if (r.next_state == TRK_READY && r.state != TRK_READY) {
            EXPECT_EQ(prv_trk[7], r.state);
            EXPECT_EQ(trk_timer[7], 0u);
        }
        EXPECT_EQ(dtmf_detector[7].on.load(), r.dtmf ? 1 : 0);
        EXPECT_EQ(standin_calls(),
                  r.process ? std::vector<std::string>{r.process} : std::vector<std::string>{});
        EXPECT_EQ(relay_dsp[7], r.relay);
        EXPECT_EQ(t_opt[7], r.topt);
        // A changed t_opt marks the rows in which the relay was set up; just those must find the
        // five work fields cleared.
        if (r.topt != 9) {
            for (auto* f : {&r2_state, &R2_BGroupInf, &R2_Send_wait, &Digit_Rcvsts, &relay_stop_flag})
                EXPECT_EQ((*f)[7], 0);
        }
    }
}

// The texts are compared byte for byte, including the uneven line endings: some lines end in a
// carriage return and line feed, others in a space and a line feed.
TEST_F(Routing, SmallerHostTracesEachCommand) {
    target_system = 0;
    trace_mask.cmd_evt = 1;
    trk_state[1] = TRK_TALK;
    // With digit type 1 the ready signal starts neither detector nor relay, so its trace is just
    // the two lines expected here.
    digits_type[1] = 0x01;
    const std::pair<uint8_t, const char*> rows[] = {
        {RELEASE_CMD, "[    1234](E1) RELEASE_CMD : trk_state[1] = 2\r\n"},
        {FLASH_CMD, "[    1234](E1) FLASH_CMD : trk_state[1] = 2\r\n"},
        {OUTPULSE_DGT_CMD, "[    1234](E1) OUTPULSE_DGT_CMD : trk_state[1] = 2\r\n"},
        {READY_SIG_CMD,
         "[    1234]READY_SIG_CMD:trk_state[1]=0x2, digits_type=0x1, ready_sig_timer=255\r\ndigits_type[ 1]= "
         "1\r\n"},
        {ANI_DGT_OP_CMD, "[    1234](E1) ANI_DGT_OP_CMD : trk_state[1] = 2 \n"},
        {AB_SIG_REQ_PCO_CMD, "[    1234](E1) AB_SIG_REQ_PCO_CMD : trk_state[1] = 2 \n"},
        {R2_RELEASE_CMD, "[    1234](E1) R2_RELEASE_CMD : trk_state[1] = 2\r\n"},
    };
    for (const auto& [code, text] : rows) {
        trk_state[1] = TRK_TALK;  // the flash moves it
        traces();
        // Two data bytes satisfy the longest requirement, that of ANI_DGT_OP_CMD; with fewer, a
        // dropped line would follow its trace.
        command(1, code, {0, 0});
        EXPECT_EQ(traces(), text) << int(code);
    }
    traces();
    // Kept out of the table because this trace prints digits_type instead of the trunk state.
    command(1, EOD_IDLE_SIG_CMD, {3});
    EXPECT_EQ(traces(), "[    1234](E1) EOD_IDLE_SIG_CMD : digits_type[1] = 1\r\n");
    traces();
    command(1, ANSWER_CMD);
    // Comes last because it moves the circuit to IDLE. Its trace still shows state 2, so the
    // answer before it left TALK unchanged.
    command(1, MAKE_IDLE_SIG_CMD);
    EXPECT_EQ(traces(),
              "[    1234](E1) ANSWER_CMD : trk_state[1] = 2\r\n"
              "[    1234](E1) MAKE_IDLE_SIG_CMD : trk_state[1] = 2 \n");
}

}  // namespace
}  // namespace r2test
