// Calls cleared while the data link or the line is away, through layer 3 and
// call control: what a cleared call leaves in its mailbox (nothing goes out
// for it when the link returns) and on its B-channel (data mode and the DTMF
// detector end once, whatever path cleared the call).
#include "callctl_fixture.h"
#include "pri/l1/bch.h"
#include "runtime/dtmf.h"

namespace pritest {
namespace {

class CallClearing : public CallTest {
protected:
    void SetUp() override {
        CallTest::SetUp();
        user_side();
        G_mp_ready = 1;
        BCH_ResetState();
        // Each box free, as the layer's start leaves them.
        for (uint8_t ch = 1; ch <= L3_CHANNELS; ++ch) LAYER3_EmptyMb(ch);
    }
    void TearDown() override {
        for (uint8_t ch = 1; ch <= L3_CHANNELS; ++ch)
            if (G_bch_detecting[ch]) LAYER3_DisconnectBch(ch);
        BCH_ResetState();
        CallTest::TearDown();
    }

    // The MP's call message for a port, as the MP link queues it, then served.
    static void mp(uint8_t port, uint8_t code, const std::string& payload) {
        const Bytes p = hexb(payload);
        Bytes m = {code, static_cast<uint8_t>(p.size() >> 8), static_cast<uint8_t>(p.size())};
        m.insert(m.end(), p.begin(), p.end());
        ASSERT_EQ(LAYER3_PutMpCmd(port, static_cast<uint16_t>(p.size()), m.data()), 1);
        PrimMsg rec;
        while (COM_QNotEmpty(&G_mp_to_l3_queue) && COM_GetQ(&G_mp_to_l3_queue, &rec) == 1)
            CALL_ServMpCmd(rec.chan, rec);
    }
    // The channel's timer with this id runs out, and layer 3 scans.
    static void expire(uint8_t ch, uint8_t id) {
        for (TimerSlot& slot : G_l3_timers[ch]) {
            const TimerSlotValue v = slot.load();
            if (v.running && v.id == id) PRI_TimerTick(slot, 60000);
        }
        LAYER3_ScanTimers();
    }
    // The SETUP messages queued for LAPD on a channel, as hex.
    static std::vector<std::string> setups_on_line(uint8_t ch) {
        std::vector<std::string> out;
        for (const ToL2& t : to_l2())
            if (t.primitive == DL_DATA_REQ && t.chan == ch && t.data.size() > 4 && t.data[4] == MT_SETUP)
                out.push_back(hexs(t.data));
        return out;
    }
};

// ---------------------------------------------------------------- mailboxes

// The MP's SETUP for port 4 (channel 5) with a called number of its own.
const std::string kSetupA = "05 04038090A3 1803A98381 7003813131";
const std::string kSetupB = "05 04038090A3 1803A98381 7003813232";
const std::string kOnLineA = hexs(hexb("08 02 7F 05 05 04 03 80 90 A3 18 03 A9 83 85 70 03 81 31 31"));
const std::string kOnLineB = hexs(hexb("08 02 7F 05 05 04 03 80 90 A3 18 03 A9 83 85 70 03 81 32 32"));

TEST_F(CallClearing, ACallGivenUpWhileTheLinkIsDownSendsNothingWhenItReturns) {
    struct Case {
        const char* name;
        void (*clear)();
    };
    const Case cases[] = {
        // T303 runs out twice: the SETUP was sent again into the mailbox first.
        {"T303 twice",
         [] {
             expire(5, TID_T303);
             expire(5, TID_T303);
         }},
        // The link's release reaches the call while it waits.
        {"link released", [] { from_l2(DL_REL_IND); }},
        {"layer 1 lost", [] { from_l2(PH_DI); }},
        {"RESTART", [] { rx("08 02 00 00 46 79 01 87"); }},
    };
    for (const Case& c : cases) {
        for (bool second_call : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (second_call ? ", a second call placed meanwhile" : ""));
            pri_reset_layer3();
            for (uint8_t ch = 1; ch <= L3_CHANNELS; ++ch) LAYER3_EmptyMb(ch);
            G_line_est_state = 0;
            mp(4, MP_CALL_SETUP, kSetupA);
            ASSERT_EQ(state(5), L3_CALL_INITIATED);
            c.clear();
            ASSERT_EQ(state(5), L3_NULL);
            if (second_call) mp(4, MP_CALL_SETUP, kSetupB);
            to_l2();
            // The link comes back on the board's request: nothing of the old
            // call, and of a new one on the channel exactly its own SETUP.
            from_l2(DL_EST_CONF);
            EXPECT_EQ(setups_on_line(5), second_call ? std::vector<std::string>{kOnLineB}
                                                     : std::vector<std::string>{});
            to_mp();
        }
    }
}

TEST_F(CallClearing, AWaitingCallStillSendsItsSetupWhenTheLinkReturns) {
    G_line_est_state = 0;
    mp(4, MP_CALL_SETUP, kSetupA);
    from_l2(DL_EST_CONF);
    EXPECT_EQ(setups_on_line(5), std::vector<std::string>{kOnLineA});
    // T303 once while the link is down: both copies belong to the live call.
    pri_reset_layer3();
    for (uint8_t ch = 1; ch <= L3_CHANNELS; ++ch) LAYER3_EmptyMb(ch);
    mp(4, MP_CALL_SETUP, kSetupA);
    expire(5, TID_T303);
    ASSERT_EQ(state(5), L3_CALL_INITIATED);
    from_l2(DL_EST_CONF);
    EXPECT_EQ(setups_on_line(5), (std::vector<std::string>{kOnLineA, kOnLineA}));
}

// ---------------------------------------------------------------- B-channel teardown

TEST_F(CallClearing, EveryClearingTearsTheBChannelDownOnce) {
    constexpr uint8_t CH = 5, PORT = 4;
    constexpr uint8_t kMode2 = 0x8E;
    struct Case {
        const char* name;
        uint8_t state;
        bool detector;  // an active call's DTMF detector is connected
        void (*clear)();
    };
    const Case cases[] = {
        {"T309", L3_ACTIVE, true,
         [] {
             from_l2(DL_REL_IND);
             expire(CH, TID_T309);
         }},
        {"PH-DI", L3_ACTIVE, true, [] { from_l2(PH_DI); }},
        {"RESTART", L3_ACTIVE, true, [] { rx("08 02 00 00 46 79 01 87"); }},
        {"T308 twice", L3_RELEASE_REQUEST, false,
         [] {
             start_timer(CH, TID_T308);
             expire(CH, TID_T308);
             expire(CH, TID_T308);
         }},
        {"T303 twice", L3_CALL_INITIATED, false,
         [] {
             start_timer(CH, TID_T303);
             expire(CH, TID_T303);
             expire(CH, TID_T303);
         }},
        {"link released in state 8", L3_CONNECT_REQUEST, false, [] { from_l2(DL_REL_IND); }},
        // The peer's clearing: DISCONNECT, the MP's RELEASE, RELEASE COMPLETE.
        {"DISCONNECT, RELEASE, RELEASE COMPLETE", L3_ACTIVE, true,
         [] {
             rx(peer_msg(CH, MT_DISCONNECT, "08 02 80 90"));
             mp(PORT, MP_CALL_RELEASE, "4D");
             rx(peer_msg(CH, MT_RELEASE_COMPLETE));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pri_reset_layer3();
        G_line_est_state = LINE_EST_STATE_UP;
        call_in(CH, c.state);
        if (c.detector) LAYER3_ConnectBch(CH);
        BCH_StartDataChannel(PORT, BCH_PortToSlot(PORT));
        const unsigned resets = sim::framer().bch_tx_resets();
        c.clear();
        EXPECT_EQ(state(CH), L3_NULL);
        EXPECT_EQ(G_bch_data_chan.load(), BCH_NO_PORT);
        EXPECT_EQ(sim::framer().written_reg(kMode2), 0x00);  // the HDLC controller off
        EXPECT_EQ(sim::framer().bch_tx_resets(), resets + 1) << "the data channel released once";
        EXPECT_EQ(G_bch_detecting[CH], 0);
        EXPECT_EQ(dtmf_detector[CH - 1].on.load(), 0);
        to_l2();
        to_mp();
    }
}

}  // namespace
}  // namespace pritest
