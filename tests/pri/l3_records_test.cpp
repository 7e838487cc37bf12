// Layer-3 records and names, the console display, the DTMF detector
// connection, the timer slots, the mailboxes and the pass of layer3_main.
#include "l3_fixture.h"
#include "runtime/console_out.h"
#include "runtime/dtmf.h"
#include "runtime/tdm.h"
#include "sim/chip_models.h"
#include "sim/dtmf_model.h"
#include "sim/tdm_model.h"

namespace pritest {
namespace {

std::string g_console;
int32_t capture(uint32_t port, const void* buffer, uint16_t length) {
    g_console += "<" + std::to_string(port) + ">" + std::string(static_cast<const char*>(buffer), length);
    return length;
}

class L3Records : public L3Test {
protected:
    void TearDown() override {
        console_set_writer(nullptr);
        L3Test::TearDown();
    }
};

// A call taken through the states by the protocol's own events is shown in
// each by the name Q.931 gives the state (the board's spelling), on both
// sides. CALL PROCEEDING is call control's move, so it serves that one.
TEST_F(L3Records, StatesReachedByTheProtocolShowTheirNames) {
    for (const bool user : {true, false}) {
        G_line_if_mode = user ? 1 : 0;
        const std::string side = user ? "user" : "network";
        auto name = [user](uint8_t ch) {
            const char* n = LAYER3_StateName(state(ch), user);
            return std::string(n ? n : "(none)");
        };
        // This side's call on channel 5.
        serve(CC_SETUP_REQ, 5, MT_SETUP, "04 03 80 90 A3 18 03 A9 83 85");
        EXPECT_EQ(name(5), user ? "U1 Call initiated" : "N1 Call Initiated") << side;
        rx(peer_msg(5, MT_SETUP_ACK, "18 03 A9 83 85"));
        EXPECT_EQ(name(5), user ? "U2 Overlap sending" : "N2 Overlap sending") << side;
        CALL_SetIndTap(nullptr);
        rx(peer_msg(5, MT_CALL_PROCEEDING, "18 03 A9 83 85"));
        CALL_SetIndTap(record_indication);
        EXPECT_EQ(name(5), user ? "U3 Outgoing Call proceeding" : "N3 Outgoning Call Proceeding") << side;
        rx(peer_msg(5, MT_ALERTING));
        EXPECT_EQ(name(5), user ? "U4 Call delivered" : "N4 Call delivered") << side;
        rx(peer_msg(5, MT_CONNECT));
        EXPECT_EQ(name(5), user ? "U10 Active" : "N10 Active") << side;
        serve(CC_DISC_REQ, 5, MT_DISCONNECT, "08 02 80 90");
        EXPECT_EQ(name(5), user ? "U11 Disconnect request" : "N11 Disconnect request") << side;
        rx(peer_msg(5, MT_RELEASE_COMPLETE, "08 02 80 90"));
        EXPECT_EQ(name(5), user ? "U0 Null" : "N0 Null") << side;
        // The far end's call on channel 6.
        rx("08 02 01 23 05 04 03 80 90 A3 18 03 A9 83 86");
        EXPECT_EQ(name(6), user ? "U6 Call present" : "N6 Call present") << side;
        serve(CC_SETUPACK_REQ, 6, MT_SETUP_ACK, "18 03 A9 83 86");
        EXPECT_EQ(name(6), user ? "U25 Overlap receiving" : "N25 Overlap receiving") << side;
        serve(CC_PROC_REQ, 6, MT_CALL_PROCEEDING);
        EXPECT_EQ(name(6), user ? "U9 Incoming Call Proceeding" : "N9 Incoming Call Proceeding") << side;
        serve(CC_ALERT_REQ, 6, MT_ALERTING);
        EXPECT_EQ(name(6), user ? "U7 call received" : "N7 call received") << side;
        serve(CC_CONN_REQ, 6, MT_CONNECT);
        EXPECT_EQ(name(6), user ? "U8 Call Connected" : "N8 Call Connected") << side;
        rx(peer_msg(6, MT_CONNECT_ACK));
        EXPECT_EQ(name(6), user ? "U10 Active" : "N10 Active") << side;
        rx(peer_msg(6, MT_DISCONNECT, "08 02 80 90"));
        EXPECT_EQ(name(6), user ? "U12 Disconnect indication" : "N12 Disconnect indication") << side;
        serve(CC_REL_REQ, 6, MT_RELEASE, "08 02 80 90");
        EXPECT_EQ(name(6), user ? "U19 Release Request" : "N19 Release Request") << side;
        rx(peer_msg(6, MT_RELEASE_COMPLETE));
        EXPECT_EQ(name(6), user ? "U0 Null" : "N0 Null") << side;
        to_l2();
        inds();
    }
}

TEST_F(L3Records, ConsoleDisplayOfTheCallStates) {
    console_set_writer(capture);
    sys_tick = 777;
    G_call_rec[3].state = 10;
    G_call_rec[17].state = 25;
    G_call_rec[20].state = 22;  // no user-side name
    G_call_rec[21].state = 5;   // a state without a row
    g_console.clear();
    LAYER3_ShowState(2);
    std::string expected = "<2>\r\nDisplay Layer 3 State Information\r\n\r\n";
    for (int ch = 1; ch <= 30; ++ch) {
        const char* name = ch == 3 ? "U10 Active" : ch == 17 ? "U25 Overlap receiving" : "U0 Null";
        if (ch == 20 || ch == 21) continue;
        char line[64];
        std::snprintf(line, sizeof line, "<2>[00000777]chn:%02d State:%s\r\n", ch, name);
        expected += line;
    }
    EXPECT_EQ(g_console, expected);
    network_side();
    g_console.clear();
    LAYER3_ShowState(0);
    EXPECT_NE(g_console.find("<0>[00000777]chn:17 State:N25 Overlap receiving\r\n"), std::string::npos);
    EXPECT_NE(g_console.find("<0>[00000777]chn:20 State:N22 Call abort\r\n"), std::string::npos);
    EXPECT_EQ(g_console.find("chn:21"), std::string::npos);
}

TEST_F(L3Records, DtmfDetectorConnection) {
    sim::dtmf_dsp().reset();
    sim::install_chip_models();
    ACT2DSP_DtmfCmdInit();
    LAYER3_ConnectBch(16);  // circuit 15: line channel 447 into detector input 847
    const sim::MixerEntry e = sim::tdm_entry(847);
    EXPECT_TRUE(e.connected);
    EXPECT_EQ(e.src1, 447);
    EXPECT_EQ(e.gain1, 2048);  // unity
    EXPECT_EQ(e.src2, TDM_SILENCE);
    EXPECT_EQ(e.gain2, 0);
    ACT2DSP_DtmfScan();
    auto cmds = sim::dtmf_dsp().commands();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].circuit, 15u);
    EXPECT_EQ(cmds[0].word, DTMF_CMD_START);
    EXPECT_EQ(dtmf_detector[15].on.load(), 1);

    LAYER3_DisconnectBch(16);
    EXPECT_TRUE(sim::tdm_hears(847).empty());
    EXPECT_EQ(sim::tdm_entry(847).src1, TDM_SILENCE);
    EXPECT_EQ(dtmf_detector[15].on.load(), 0);
    ACT2DSP_DtmfScan();
    cmds = sim::dtmf_dsp().commands();
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_EQ(cmds[1].circuit, 15u);
    EXPECT_EQ(cmds[1].word, DTMF_CMD_STOP);
    EXPECT_FALSE(sim::dtmf_dsp().detecting(15));
    // Channels outside 1..30 touch nothing.
    LAYER3_ConnectBch(0);
    LAYER3_ConnectBch(31);
    ACT2DSP_DtmfScan();
    EXPECT_EQ(sim::dtmf_dsp().commands().size(), 2u);
}

TEST_F(L3Records, StartUpAndReset) {
    incoming(4, 10);
    G_relcomp_pending[4] = 1;
    start_timer(4, TID_T309);
    G_l3_timers[4][7].start(4, 9, TID_T303, 0);  // another owner's timer
    G_l3_timers[0][0].start(0, L3_TIMER_OWNER, TID_T302, 0);
    PrimMsg m;
    for (COM_Queue* q : {&G_l3_to_l2_queue, &G_mp_to_l3_queue, &G_to_mp_queue}) COM_AddQ(q, &m, 0);
    LAYER3_ResetCallRec(4);
    EXPECT_EQ(state(4), 0);
    EXPECT_EQ(G_call_rec[4].cr_high, 0);
    EXPECT_EQ(G_call_rec[4].cr_low, 0);
    EXPECT_EQ(G_call_rec[4].direction, L3_DIR_INCOMING);  // kept
    EXPECT_EQ(G_call_rec[4].cr_len, 2);                   // kept
    EXPECT_EQ(G_relcomp_pending[4], 0);
    EXPECT_EQ(running(4), (std::vector<int>{TID_T303}));  // only the call's own timers stop

    incoming(9, 7);
    LAYER3_Init();
    EXPECT_EQ(state(9), 0);
    EXPECT_TRUE(running(4).empty());
    EXPECT_TRUE(running(0).empty());
    EXPECT_FALSE(COM_QNotEmpty(&G_l3_to_l2_queue));
    EXPECT_FALSE(COM_QNotEmpty(&G_mp_to_l3_queue));
    EXPECT_TRUE(COM_QNotEmpty(&G_to_mp_queue));
    LAYER3_InitMpQueue();
    EXPECT_FALSE(COM_QNotEmpty(&G_to_mp_queue));

    EXPECT_EQ(LAYER3_GetCallState(31), 0);
    EXPECT_EQ(&LAYER3_GetCallRec(200), &G_call_rec[0]);
    char buf[4] = {'x', 'y', 'z', 0};
    EXPECT_EQ(CFG_GetValue("any", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "xyz");
}

TEST_F(L3Records, TimerSlots) {
    LAYER3_StartTimer(6, L3_TIMER_OWNER, TID_T305, 0);
    LAYER3_StartTimer(6, L3_TIMER_OWNER, TID_T305, 1);  // not looked for: a second slot
    EXPECT_EQ(traces(), "[00000100]L3:6 Start T305(0)\r\n[00000100]L3:6 Start T305(1)\r\n");
    EXPECT_EQ(running(6), (std::vector<int>{TID_T305, TID_T305}));
    const TimerSlotValue v = G_l3_timers[6][1].load();
    EXPECT_EQ(v.channel, 6);
    EXPECT_EQ(v.owner, L3_TIMER_OWNER);
    EXPECT_EQ(v.argument, 1);
    EXPECT_EQ(v.count, 0);
    LAYER3_StopTimer(6, L3_TIMER_OWNER, TID_T305);
    EXPECT_EQ(G_l3_timers[6][0].load(), TimerSlotValue{});  // the first match
    EXPECT_EQ(G_l3_timers[6][1].load().argument, 1);
    LAYER3_StopTimer(6, L3_TIMER_OWNER, TID_T313);
    LAYER3_StopTimer(6, 3, TID_T305);  // another owner
    EXPECT_EQ(traces(),
              "[00000100]L3:6 Stop T305\r\n[00000100]L3:6 Stop T313 Err\r\n[00000100]L3:6 Stop T305 Err\r\n");
    // LAPD's ids and channels beyond the table are refused.
    LAYER3_StartTimer(6, L3_TIMER_OWNER, TID_T200, 0);
    LAYER3_StopTimer(6, L3_TIMER_OWNER, TID_T203);
    LAYER3_StartTimer(31, L3_TIMER_OWNER, TID_T302, 0);
    EXPECT_EQ(traces(),
              "[00000100]L3:6 Wrong TM ID(14)\r\n[00000100]L3:6 Wrong TM ID(17)\r\n"
              "[00000100]L3:31 Wrong TM ID(0)\r\n");
    EXPECT_EQ(running(6).size(), 1u);
    // A full row takes nothing more, silently.
    for (int i = 0; i < 120; ++i) LAYER3_StartTimer(8, L3_TIMER_OWNER, TID_T302, 0);
    EXPECT_EQ(running(8).size(), 100u);
    traces();
    LAYER3_StopAllTimers(8, L3_TIMER_OWNER);
    EXPECT_TRUE(running(8).empty());
}

TEST_F(L3Records, ScanRunsEachExpiryOnceAndFreesItsSlot) {
    LAYER3_StartTimer(2, L3_TIMER_OWNER, TID_T303, 1);
    LAYER3_StartTimer(30, L3_TIMER_OWNER, TID_T308, 0);
    LAYER3_StartTimer(30, L3_TIMER_OWNER, TID_T313, 0);
    PRI_TimerTick(G_l3_timers[2][0], 400);
    PRI_TimerTick(G_l3_timers[30][1], 400);
    PRI_TimerTick(G_l3_timers[30][0], 399);  // one short
    traces();
    // The channels are idle: each expiry runs (and finds nothing to do).
    LAYER3_ScanTimers();
    EXPECT_EQ(traces(), "[00000100]LAYER3_TimeOutProcess 1\r\n[00000100]LAYER3_TimeOutProcess 9\r\n");
    EXPECT_TRUE(running(2).empty());
    EXPECT_EQ(running(30), (std::vector<int>{TID_T308}));
    LAYER3_ScanTimers();
    EXPECT_EQ(traces(), "");
}

TEST_F(L3Records, MailboxesOnTheUserSideWithTheLinkDown) {
    user_side();
    G_line_est_state = 0;
    outgoing(5, 0);
    // An outgoing call waits for the link, then two more messages for the
    // channel before it returns.
    serve(CC_SETUP_REQ, 5, MT_SETUP, "04 03 80 90 A3 18 03 A9 83 85");
    const PrimMsg kept = G_t303_setup[5];
    serve(CC_FACILITY_REQ, 5, MT_FACILITY, "1C 02 91 A1");
    serve(CC_USERINFO_REQ, 5, MT_USER_INFO, "7E 02 04 41");
    auto out = to_l2();
    ASSERT_EQ(out.size(), 3u);
    for (const ToL2& t : out) {
        EXPECT_EQ(t.primitive, DL_EST_REQ);
        EXPECT_EQ(t.chan, 5);
    }
    EXPECT_EQ(state(5), 1);  // as if sent
    // The link returns: the second and third, in order; the first is lost.
    LAYER3_FlushMb(5);
    EXPECT_EQ(sent_msgs(to_l2()),
              (std::vector<std::string>{"08 02 7F 05 62 1C 02 91 A1", "08 02 7F 05 20 7E 02 04 41"}));
    EXPECT_EQ(G_call_mailbox[5].sent1, 1);
    EXPECT_EQ(G_call_mailbox[5].sent2, 1);
    LAYER3_FlushMb(5);
    EXPECT_TRUE(to_l2().empty());
    // The SETUP for T303 is kept apart and stays as it was.
    EXPECT_EQ(hexs(G_t303_setup[5].data, G_t303_setup[5].length), hexs(kept.data, kept.length));
    EXPECT_EQ(hexs(G_t303_setup[5].data + 5, G_t303_setup[5].length - 5), "04 03 80 90 A3 18 03 A9 83 85");

    // After a flush the next message goes to box 1 and is sent alone.
    serve(CC_STATUS_REQ, 5, MT_STATUS, "08 02 80 9E 14 01 01");
    to_l2();
    LAYER3_FlushMb(5);
    EXPECT_EQ(sent_msgs(to_l2()), (std::vector<std::string>{"08 02 7F 05 7D 08 02 80 9E 14 01 01"}));
}

TEST_F(L3Records, OneWaitingMessageFollowsAnEmptyBox) {
    user_side();
    G_line_est_state = 0;
    incoming(7, 10);
    serve(CC_INFO_REQ, 7, MT_INFORMATION, "70 02 81 31");
    to_l2();
    LAYER3_FlushMb(7);
    const auto out = to_l2();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].primitive, 0);  // a box never written: an empty element LAPD ignores
    EXPECT_TRUE(out[0].data.empty());
    EXPECT_EQ(hexs(out[1].data), "08 02 81 23 7B 70 02 81 31");
    // Entry 0 is never flushed.
    LAYER3_FlushMb(0);
    EXPECT_TRUE(to_l2().empty());
}

TEST_F(L3Records, PassServesOneOfEachQueueThenTheTimers) {
    network_side();
    for (uint8_t low : {0x23, 0x24}) {
        PrimMsg m = prim(DL_DATA_IND, hexb("08 02 01 00 05 04 03 80 90 A3"));
        m.data[3] = low;
        COM_AddQ(&G_l2_to_l3_queue, &m, m.length);
        PrimMsg mp = prim(0, hexb("A0 00 01 01"), 3);
        COM_AddQ(&G_mp_to_l3_queue, &mp, mp.length);
    }
    LAYER3_StartTimer(3, L3_TIMER_OWNER, TID_T302, 0);
    PRI_TimerTick(G_l3_timers[3][0], 1500);
    standin_clear();
    traces();
    // The MP's ALERTING for channel 3 (idle: layer 3 drops it) shows in its trace.
    const std::string alert_tx = "] #L[3],S[U0]->ALERT TX#\r\n";
    LAYER3_MainPass();
    std::vector<std::string> calls = standin_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].rfind("CALL_ServL3msg 1 136 6 ", 0), 0u) << calls[0];  // the first SETUP, channel 1
    const std::string t = traces();
    EXPECT_NE(t.find(alert_tx), std::string::npos) << t;
    EXPECT_NE(t.find("]LAYER3_TimeOutProcess 0\r\n"), std::string::npos) << t;
    EXPECT_TRUE(running(3).empty());
    standin_clear();
    LAYER3_MainPass();
    calls = standin_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].rfind("CALL_ServL3msg 2 136 6 ", 0), 0u) << calls[0];
    EXPECT_NE(traces().find(alert_tx), std::string::npos);
    standin_clear();
    LAYER3_MainPass();
    EXPECT_TRUE(standin_calls().empty());
    EXPECT_EQ(traces().find(alert_tx), std::string::npos);
}

TEST_F(L3Records, OtherPrimitivesFromLapd) {
    // An unacknowledged message is only traced; an unknown code is traced; a
    // message shorter than its header is dropped.
    PrimMsg ui = prim(DL_UDATA_IND, hexb("08 01 00 7B"));
    L3ServL2msg(ui);
    EXPECT_EQ(traces(), "[00000100]L3# UDATA-IND\n");
    EXPECT_TRUE(standin_calls().empty());
    PrimMsg odd = prim(0x33, {});
    L3ServL2msg(odd);
    EXPECT_EQ(traces(), "[00000100]L3# L3ServL2msg : UNDEF 33\n");
    PrimMsg shortmsg = prim(DL_DATA_IND, hexb("08 02 01 23"));
    L3ServL2msg(shortmsg);
    EXPECT_EQ(traces(), "");
    EXPECT_TRUE(to_l2().empty());
}

}  // namespace
}  // namespace pritest
