// Layer-3 timers running out on virtual time: the timer thread's pass ages
// the slots, layer3_main's pass runs the expiry actions; what goes to LAPD
// and to call control is stamped with the time it left.
#include <functional>

#include "l3_link_fixture.h"

namespace pritest {
namespace {

// One thing layer 3 did, at a time in centiseconds from the start:
// "400 DL_DATA_REQ 5 08 02 ..." or "800 5 CC_TMOUT_IND 1".
using Timeline = std::vector<std::string>;

class L3Expiry : public L3LinkTest {
protected:
    VirtualClock vc;
    Time10mState timer_state;
    uint32_t t0 = 0;
    std::string seen;  // trace text taken off the console queue so far

    void SetUp() override {
        L3LinkTest::SetUp();
        vc.advance_per_pass = 0;  // the rounds move the clock
        t0 = vc.now;
    }
    // The time from the start, in centiseconds.
    uint32_t now() const { return vc.now - t0; }

    // Rounds of step centiseconds until `until`: each round one timer pass
    // and one layer-3 pass, then what left layer 3 in it.
    Timeline run_until(uint32_t until, uint32_t step = 10) {
        Timeline out;
        const PriClock clock = vc.clock();
        while (now() <= until) {
            time10m_pass(timer_state, clock);
            layer3_pass(clock);
            collect(out);
            seen += traces();
            vc.now += step;
        }
        return out;
    }
    // What the actions before the first round did, at time 0.
    void collect(Timeline& out) {
        const std::string at = std::to_string(now()) + " ";
        for (const std::string& s : to_lapd()) out.push_back(at + s);
        for (const std::string& s : ind_names()) out.push_back(at + s);
    }
    std::string all_traces() {
        seen += traces();
        return seen;
    }
    Timeline start_now() {
        Timeline out;
        collect(out);
        return out;
    }
};

struct ChainRow {
    const char* name;
    std::function<void()> begin;  // at time 0
    uint32_t until;
    Timeline want;
    uint8_t state_after;
};

TEST_F(L3Expiry, ChainsOnVirtualTime) {
    const std::string setup_ies = "04 03 80 90 A3 18 03 A9 83 85 70 03 81 31 32";
    const std::string setup = "DL_DATA_REQ 5 08 02 7F 05 05 " + setup_ies;
    const std::vector<ChainRow> rows = {
        {"SETUP unanswered",
         [&] { serve(CC_SETUP_REQ, 5, MT_SETUP, setup_ies); },
         1200,
         {"0 " + setup, "400 " + setup, "800 DL_DATA_REQ 5 08 02 7F 05 5A 08 02 80 E6",
          "800 5 CC_TMOUT_IND 1"},
         0},
        {"DISCONNECT unanswered",
         [] {
             incoming(5, L3_ACTIVE);
             serve(CC_DISC_REQ, 5, MT_DISCONNECT, "08 02 80 90");
         },
         5000,
         {"0 DL_DATA_REQ 5 08 02 81 23 45 08 02 80 90",
          "3000 DL_DATA_REQ 5 08 02 81 23 4D 08 02 80 90 08 02 80 E6",
          "3400 DL_DATA_REQ 5 08 02 81 23 4D 08 02 80 90", "3800 5 CC_DLF_IND 19"},
         0},
        {"CONNECT unacknowledged",
         [] {
             incoming(5, L3_CALL_RECEIVED);
             serve(CC_CONN_REQ, 5, MT_CONNECT);
         },
         500,
         {"0 DL_DATA_REQ 5 08 02 81 23 07", "400 DL_DATA_REQ 5 08 02 81 23 45 08 02 80 E6",
          "400 5 CC_T313OUT_IND 8"},
         L3_DISCONNECT_REQUEST},
        {"link lost on an active call",
         [] {
             incoming(5, L3_ACTIVE);
             from_l2(DL_REL_IND);
         },
         9500,
         {"0 DL_EST_REQ 5", "9000 5 CC_T309_DLF_IND 10"},
         0},
        {"overlap receiving without digits",
         [] {
             incoming(5, L3_CALL_PRESENT);
             serve(CC_SETUPACK_REQ, 5, MT_SETUP_ACK);
         },
         3200,
         {"0 DL_DATA_REQ 5 08 02 81 23 0D", "1500 5 CC_T302OUT_IND 25"},
         L3_OVERLAP_RECEIVING},
        {"T303 after the attempt ended",
         [&] {
             serve(CC_SETUP_REQ, 5, MT_SETUP, setup_ies);
             rx(peer_msg(5, MT_SETUP_ACK, "18 03 A9 83 86"));  // another channel: the attempt ends
         },
         1200,
         {"0 " + setup, "0 5 CC_TMOUT_IND 1"},
         0},
    };
    for (const ChainRow& r : rows) {
        SCOPED_TRACE(r.name);
        pri_reset_layer3();
        LAYER3_ClearAllTimers();
        G_line_est_state = LINE_EST_STATE_UP;
        vc.now += 1000;
        t0 = vc.now;
        timer_state = Time10mState{};
        seen.clear();
        r.begin();
        Timeline got = start_now();
        const Timeline rest = run_until(r.until);
        got.insert(got.end(), rest.begin(), rest.end());
        EXPECT_EQ(got, r.want);
        EXPECT_EQ(state(5), r.state_after);
        mp_events();
    }
}

TEST_F(L3Expiry, ExpiryTracesNameTheChannelAndItsState) {
    outgoing(4, L3_CALL_INITIATED);
    G_t303_setup[4] = request(CC_SETUP_REQ, 4, MT_SETUP, "04 03 80 90 A3");
    start_timer(4, TID_T303);
    incoming(6, L3_DISCONNECT_REQUEST);
    start_timer(6, TID_T305);
    incoming(7, L3_CONNECT_REQUEST, 0x02, 0x07);
    start_timer(7, TID_T313);
    run_until(3000, 100);
    const std::string t = all_traces();
    for (const char* line : {"]LAYER3_TimeOutProcess 1\r\n", "]L3#04 U1 T303 1x\r\n",
                             "]L3:4 Start T303(1)\r\n", "]L3#04 U1 T303 2x\r\n", "]L3#07 U8 T313x \r\n",
                             "]L3:7 Start T305(0)\r\n", "]L3#06 U11 T305x\r\n", "]L3:6 Start T308(0)\r\n"})
        EXPECT_NE(t.find(line), std::string::npos) << line << "\n" << t;
    EXPECT_EQ(state(6), L3_RELEASE_REQUEST);
}

TEST_F(L3Expiry, IdWithoutAnActionIsTraced) {
    incoming(3, L3_ACTIVE);
    start_timer(3, TID_T304);
    run_until(1600, 100);
    const std::string t = all_traces();
    EXPECT_NE(t.find("]LAYER3_TimeOutProcess 2\r\n"), std::string::npos) << t;
    EXPECT_NE(t.find("]L3#03 UNDEF TM(02) OUT\r\n"), std::string::npos) << t;
    EXPECT_EQ(state(3), L3_ACTIVE);
    EXPECT_TRUE(running(3).empty());
    EXPECT_TRUE(to_lapd().empty());
}

// ---------------------------------------------------------------- T309 over failed re-establishments

class T309Recovery : public L3Expiry {
protected:
    // An active call; the link lost at 0 and LAPD failing twice to bring it
    // back (at 20 s and 40 s); with `recovered` it returns at 60 s.
    Timeline lose_link(bool recovered, uint32_t until) {
        incoming(5, L3_ACTIVE);
        from_l2(DL_REL_IND);
        Timeline got = start_now();
        auto add = [&got](const Timeline& t) { got.insert(got.end(), t.begin(), t.end()); };
        for (uint32_t at : {2000u, 4000u}) {
            add(run_until(at - 10));
            G_lapd_n200_fail = 1;  // N200 tries without an answer
            from_l2(DL_REL_IND);
            collect(got);
        }
        if (recovered) {
            add(run_until(6000 - 10));
            from_l2(DL_EST_CONF);
            collect(got);
        }
        add(run_until(until));
        return got;
    }
};

TEST_F(T309Recovery, CallStaysActiveWhenTheLinkReturns) {
    const Timeline got = lose_link(true, 20000);
    EXPECT_EQ(got, (Timeline{"0 DL_EST_REQ 5", "2000 DL_EST_REQ 5", "4000 DL_EST_REQ 5"}));
    EXPECT_EQ(state(5), L3_ACTIVE);
    EXPECT_TRUE(running(5).empty());
    // Started once, on the first loss; stopped by the recovery.
    EXPECT_EQ(timer_events(all_traces(), 5), (std::vector<std::string>{"Start T309(0)", "Stop T309"}));
}

TEST_F(T309Recovery, WithoutTheLinkTheCallIsClearedNinetySecondsAfterTheFirstLoss) {
    const Timeline got = lose_link(false, 20000);
    EXPECT_EQ(got, (Timeline{"0 DL_EST_REQ 5", "2000 DL_EST_REQ 5", "4000 DL_EST_REQ 5",
                             "9000 5 CC_T309_DLF_IND 10"}));
    EXPECT_EQ(state(5), 0);
    EXPECT_TRUE(running(5).empty());
}

}  // namespace
}  // namespace pritest
