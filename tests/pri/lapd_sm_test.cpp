// The LAPD state machine on both line sides: the table's declared targets
// against what every event does in every state, every management frame in
// every state as the protocol's tables give it,
// establishment with its retries, release, T203 and timer recovery, the loss
// of layer 1.
#include "lapd_fixture.h"

namespace pritest {
namespace {

class LapdSm : public LapdTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        board_user = GetParam();
        LapdTest::SetUp();
    }
};
INSTANTIATE_TEST_SUITE_P(Sides, LapdSm, ::testing::Values(true, false),
                         [](const auto& i) { return i.param ? "BoardUser" : "BoardNetwork"; });

// The state a state-change trace names by its tag, or -1.
int state_of_tag(const std::string& tag) {
    for (int s = LAPD_EST_WAIT_TEI; s < LAPD_STATE_COUNT; ++s)
        if (tag == LAPD_StateTag(static_cast<uint8_t>(s))) return s;
    return -1;
}

// Every event in every state, both P/F values. Each state change the trace
// shows leaves the state LAPD was in for one the table declares, and the
// changes end in the state LAPD is in; a state accepts the events it has a
// handler for, and one it does not accept changes nothing. Together the
// events reach every state the table declares for each state: the declared
// targets are what the state machine does, no more (the fuzz target holds
// the code to them).
TEST_P(LapdSm, EveryEventStaysWithinTheDeclaredTargets) {
    std::array<uint16_t, LAPD_STATE_COUNT> reached{};
    for (uint8_t s = LAPD_FIRST_LIVE_STATE; s < LAPD_STATE_COUNT; ++s) {
        for (uint8_t e = 0; e < LEV_COUNT; ++e) {
            for (uint8_t pf : {0, 1}) {
                enter(s);
                if (e < LAPD_FRAME_TYPES) {
                    F f{e, e == LAPD_UA || e == LAPD_DM || e == LAPD_FRMR || (e <= LAPD_REJ && pf == 1), pf};
                    if (e == LAPD_NIF) f = F{LAPD_SABME, false, pf, 0, 0, {0x00}};  // error 'M'
                    rx(f);
                } else if (e <= LEV_DL_UDATA_REQ) {
                    static constexpr uint8_t kPrim[] = {DL_EST_REQ, DL_REL_REQ, DL_DATA_REQ, DL_UDATA_REQ};
                    request(kPrim[e - LEV_DL_EST_REQ], {0x08, 0x02});
                    COM_GetQ(&G_l3_to_l2_queue, &G_l2_work);
                    LAPD_L3PrimEvent(0, &G_l2_work);
                } else if (e == LEV_T200) {
                    LAPD_T200Expiry(0);
                } else if (e == LEV_T203) {
                    LAPD_T203Expiry(0);
                } else {
                    LAPD_PhDiEvent(0);
                }
                collect();
                const uint8_t now = G_lapd_state.load();
                const std::string what =
                    std::string(LapdStateName[s]) + " " + LapdEventName[e] + " pf " + std::to_string(pf);
                int at = s;
                for (const std::string& l : log) {
                    const size_t arrow = l.find(" -> ");
                    if (arrow == std::string::npos) continue;
                    const size_t open = l.rfind('[', arrow);
                    ASSERT_NE(open, std::string::npos) << l;
                    EXPECT_EQ(state_of_tag(l.substr(open, arrow - open)), at) << what << ": " << l;
                    const int to = state_of_tag(l.substr(arrow + 4, l.find('\r') - arrow - 4));
                    ASSERT_GE(to, 0) << what << ": " << l;
                    EXPECT_TRUE(kLapdTargets[at] & (1u << to)) << what << ": " << l;
                    reached[at] = static_cast<uint16_t>(reached[at] | 1u << to);
                    at = to;
                }
                EXPECT_EQ(at, now) << what;
                EXPECT_EQ((kLapdAccepts[s] >> e & 1u) != 0, kLapdTable[s - LAPD_FIRST_LIVE_STATE][e] != nullptr)
                    << what;
                if (!(kLapdAccepts[s] & (1u << e))) {
                    EXPECT_EQ(now, s) << what;
                    EXPECT_TRUE(sent().empty()) << what;
                    EXPECT_TRUE(to_l3().empty()) << what;
                    EXPECT_FALSE(LAPD_RingHasUnsent()) << what;
                }
            }
        }
    }
    for (uint8_t s = 0; s < LAPD_STATE_COUNT; ++s) EXPECT_EQ(kLapdTargets[s], reached[s]) << LapdStateName[s];
}

struct MgmtCase {
    uint8_t state;
    F in;
    std::vector<F> out;
    std::vector<uint8_t> l3;
    uint8_t next;
    const char* trace = nullptr;  // a line that must be among the traces
};

const F kSabme = cmd(LAPD_SABME, 1);
const F kSabmeInfo{LAPD_SABME, false, 1, 0, 0, {0x00}};  // error 'M'
const F kUa = resp(LAPD_UA, 1), kUa0 = resp(LAPD_UA, 0);
const F kDm = resp(LAPD_DM, 1), kDm0 = resp(LAPD_DM, 0);
const F kDisc = cmd(LAPD_DISC, 1);
const F kFrmr{LAPD_FRMR, true, 0, 0, 0, {0x01, 0x02, 0x03}};
const F kXid{LAPD_XID, false, 1, 0, 0, {0x82, 0x80, 0x00}};
const F kUi{LAPD_UI, false, 0, 0, 0, {0x08, 0x00, 0x7B}, 0, 127};

const MgmtCase kMgmt[] = {
    // SABME
    {4, kSabme, {kUa}, {DL_EST_IND}, 7},
    {5, kSabme, {kUa}, {}, 5},
    {6, kSabme, {kDm}, {}, 6},
    {7, kSabme, {kUa}, {}, 7, "L2] error code F"},
    {8, kSabme, {kUa}, {}, 7, "L2] error code F"},
    // DM F=1 and F=0
    {4, kDm, {}, {}, 4},
    {5, kDm, {}, {DL_REL_IND}, 4},
    {6, kDm, {}, {DL_REL_CONF}, 4},
    {7, kDm, {}, {}, 7, "L2] error code B"},
    {8, kDm, {kSabme}, {}, 5, "L2] error code B"},
    {4, kDm0, {kSabme}, {}, 5},
    {5, kDm0, {}, {}, 5},
    {6, kDm0, {}, {}, 6},
    {7, kDm0, {kSabme}, {}, 5, "L2] error code E"},
    {8, kDm0, {kSabme}, {}, 5, "L2] error code E"},
    // UA F=1 and F=0
    {4, kUa, {}, {}, 4, "L2] error code C"},
    {5, kUa, {}, {DL_EST_CONF}, 7},
    {6, kUa, {}, {DL_REL_CONF}, 4},
    {7, kUa, {}, {}, 7, "L2] error code C"},
    {8, kUa, {}, {}, 8, "L2] error code C"},
    {4, kUa0, {}, {}, 4, "L2] error code D"},
    {5, kUa0, {}, {}, 5, "L2] error code D"},
    {6, kUa0, {}, {}, 6, "L2] error code D"},
    {7, kUa0, {}, {}, 7, "L2] error code D"},
    {8, kUa0, {}, {}, 8, "L2] error code D"},
    // DISC
    {4, kDisc, {kDm}, {}, 4},
    {5, kDisc, {kDm}, {}, 5},
    {6, kDisc, {kUa}, {}, 6},
    {7, kDisc, {kUa}, {DL_REL_IND}, 4},
    {8, kDisc, {kUa}, {DL_REL_IND}, 4},
    // FRMR
    {4, kFrmr, {kSabme}, {}, 5, "L2] error code K"},
    {5, kFrmr, {kSabme}, {}, 5, "L2] error code K"},
    {6, kFrmr, {kSabme}, {}, 5, "L2] error code K"},
    {7, kFrmr, {kSabme}, {}, 5, "L2] error code K"},
    {8, kFrmr, {kSabme}, {}, 5, "L2] error code K"},
    // XID
    {4, kXid, {}, {}, 4, "L2# evt. XID_f"},
    {5, kXid, {}, {}, 5},
    {6, kXid, {}, {}, 6},
    {7, kXid, {}, {}, 7},
    {8, kXid, {}, {}, 8},
    // UI
    {4, kUi, {}, {DL_UDATA_IND}, 4, "L2] #0, dl-udata-ind to L3"},
    {5, kUi, {}, {DL_UDATA_IND}, 5},
    {6, kUi, {}, {DL_UDATA_IND}, 6},
    {7, kUi, {}, {DL_UDATA_IND}, 7},
    {8, kUi, {}, {DL_UDATA_IND}, 8},
    // a frame that failed a check
    {4, kSabmeInfo, {}, {}, 4, "L2] Current [TEI_ASS]"},
    {5, kSabmeInfo, {}, {}, 5, "L2] Current [WAIT-EST]"},
    {6, kSabmeInfo, {}, {}, 6, "L2] Current [WAIT-REL]"},
    {7, kSabmeInfo, {kSabme}, {}, 5, "L2] error code M"},
    {8, kSabmeInfo, {kSabme}, {}, 5, "L2] error code M"},
};

TEST_P(LapdSm, ManagementFramesInEveryState) {
    for (const auto& c : kMgmt) {
        enter(c.state);
        rx(c.in);
        const std::string what = std::string(LapdStateName[c.state]) + " " + LapdEventName[c.in.type];
        std::vector<std::string> want;
        for (const auto& f : c.out) want.push_back(board(f));
        EXPECT_EQ(sent(), want) << what;
        EXPECT_EQ(to_l3(), c.l3) << what;
        EXPECT_EQ(G_lapd_state.load(), c.next) << what;
        if (c.trace) {
            EXPECT_TRUE(logged(c.trace)) << what << " wants " << c.trace;
        }
        if (c.next == LAPD_MULT_FRAME_EST) {
            EXPECT_TRUE(running(TID_T203)) << what;
        }
        if (c.next == LAPD_WAIT_EST) {
            EXPECT_TRUE(running(TID_T200)) << what;
        }
    }
    EXPECT_EQ(l3_data.back(), (Bytes{0x08, 0x00, 0x7B}));  // UI information without its header
}

TEST_P(LapdSm, SabmeInEstablishedStateWithOutstandingFramesStartsAfresh) {
    establish();
    for (int i = 0; i < 3; ++i) request(DL_DATA_REQ, {0x08, 0x02, 0x00, uint8_t(i)});
    passes(4);
    ASSERT_EQ(G_lapd_vs, 3);
    G_lapd_vr = 4;
    sent();
    log.clear();
    rx(cmd(LAPD_SABME, 0));
    EXPECT_EQ(to_l3(), Bytes{DL_EST_IND});
    EXPECT_EQ(sent(), std::vector<std::string>{board(resp(LAPD_UA, 0))});
    EXPECT_TRUE(logged("L2] SFD SAPI = CC TEI = 0 C: SABME N \r\n"));
    EXPECT_TRUE(logged("L2] #0 ,VS = 3 VA = 0 NR= 0\r\n"));
    EXPECT_TRUE(logged("L2] error code F"));
    EXPECT_EQ(G_lapd_vs + G_lapd_va + G_lapd_vr, 0);
    EXPECT_FALSE(LAPD_RingHasUnsent());
    EXPECT_TRUE(running(TID_T203));
}

TEST_P(LapdSm, EstablishRequestRetriesThenGivesUp) {
    sys_tick = 500;
    request(DL_EST_REQ);
    pass();
    EXPECT_TRUE(logged("[00000500]L2] primitive dl-est-req\r\n"));
    EXPECT_TRUE(logged("[00000500]L2] [TEI_ASS] -> [WAIT-EST]\r\n"));
    std::vector<uint32_t> sabme_at;
    for (uint32_t cs = 0; cs <= 500; ++cs) {
        for (const auto& f : sent()) {
            EXPECT_EQ(f, board(kSabme));
            sabme_at.push_back(cs);
        }
        if (G_lapd_state.load() != LAPD_WAIT_EST) break;
        age(1);
    }
    // Four SABMEs one second apart (N200 = 3 retries), then 'G'.
    EXPECT_EQ(sabme_at, (std::vector<uint32_t>{0, 100, 200, 300}));
    EXPECT_EQ(count_logged("L2] T200out"), 4u);
    EXPECT_TRUE(logged("L2] error code G"));
    EXPECT_EQ(to_l3(), Bytes{DL_REL_IND});
    EXPECT_EQ(G_lapd_n200_fail.load(), 1);
    EXPECT_EQ(G_lapd_state.load(), LAPD_TEI_ASS);
}

TEST_P(LapdSm, NTwoHundredRaisedDuringAnEstablishmentAllowsMoreRetries) {
    request(DL_EST_REQ);
    pass();
    age(100);
    G_lapd_n200 = 5;  // the console, while the establishment runs
    int sabmes = 2;
    sent();
    for (int i = 0; i < 10 && G_lapd_state.load() == LAPD_WAIT_EST; ++i) {
        age(100);
        sabmes += static_cast<int>(sent().size());
    }
    EXPECT_EQ(sabmes, 6);
    EXPECT_TRUE(logged("L2] error code G"));
    // A second request while in state 5 only marks the establishment as asked for.
    LAPD_Init();
    enter(LAPD_WAIT_EST);
    G_lapd_l3_init = 0;
    request(DL_EST_REQ);
    pass();
    EXPECT_EQ(G_lapd_l3_init, 1);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(running(TID_T200));
}

TEST_P(LapdSm, UaEndsTheEstablishmentAsAskedFor) {
    // Asked for by layer 3: DL_EST_CONF.
    request(DL_EST_REQ);
    pass();
    rx(kUa0);  // F=0 only reports 'D': the retries go on
    EXPECT_TRUE(logged("L2] error code D"));
    age(100);
    EXPECT_EQ(sent().size(), 2u);
    rx(kUa);
    EXPECT_EQ(to_l3(), Bytes{DL_EST_CONF});
    EXPECT_EQ(G_lapd_state.load(), LAPD_MULT_FRAME_EST);
    EXPECT_TRUE(running(TID_T203));
    // After an error with nothing outstanding: back in 7 without a word to layer 3.
    rx(kDm0);
    EXPECT_EQ(G_lapd_state.load(), LAPD_WAIT_EST);
    rx(kUa);
    EXPECT_TRUE(to_l3().empty());
    EXPECT_EQ(G_lapd_state.load(), LAPD_MULT_FRAME_EST);
}

TEST_P(LapdSm, ReleaseAndItsRetries) {
    establish();
    request(DL_REL_REQ);
    pass();
    EXPECT_TRUE(logged("L2] primitive dl-rel-req"));
    EXPECT_EQ(sent(), std::vector<std::string>{board(cmd(LAPD_DISC, 1))});
    EXPECT_EQ(G_lapd_state.load(), LAPD_WAIT_REL);
    EXPECT_TRUE(running(TID_T200));
    rx(kUa);
    EXPECT_EQ(to_l3(), Bytes{DL_REL_CONF});
    EXPECT_EQ(G_lapd_state.load(), LAPD_TEI_ASS);
    // Released already: confirmed at once.
    request(DL_REL_REQ);
    pass();
    EXPECT_EQ(to_l3(), Bytes{DL_REL_CONF});
    // Unanswered: four DISCs, then 'H' and DL_REL_CONF.
    establish();
    request(DL_REL_REQ);
    pass();
    int discs = static_cast<int>(sent().size());
    for (int i = 0; i < 10 && G_lapd_state.load() == LAPD_WAIT_REL; ++i) {
        age(100);
        discs += static_cast<int>(sent().size());
    }
    EXPECT_EQ(discs, 4);
    EXPECT_TRUE(logged("L2] error code H"));
    EXPECT_EQ(to_l3(), Bytes{DL_REL_CONF});
    EXPECT_EQ(G_lapd_state.load(), LAPD_TEI_ASS);
}

TEST_P(LapdSm, T203EnquiryAndTimerRecovery) {
    establish();
    sys_tick = 77;
    age(1007);
    EXPECT_TRUE(sent().empty());
    age(1);  // 10.08 s
    EXPECT_TRUE(logged("[00000077]L2] T203out \r\n"));
    EXPECT_TRUE(logged("[00000077]L2] eT203x. [MULT-FRAME-EST] -> [TIMER-REC]\r\n"));
    EXPECT_EQ(sent(), std::vector<std::string>{board(S(LAPD_RR, false, 0, 1))});
    EXPECT_EQ(G_lapd_state.load(), LAPD_TIMER_REC);
    EXPECT_TRUE(running(TID_T200));
    // Answered: back in 7 with T203.
    rx(S(LAPD_RR, true, 0, 1));
    EXPECT_EQ(G_lapd_state.load(), LAPD_MULT_FRAME_EST);
    EXPECT_TRUE(running(TID_T203));
    // Unanswered: the enquiry and three more one second apart, then 'I' and re-establishment.
    age(1008);
    int enquiries = static_cast<int>(sent().size());
    for (int i = 0; i < 10 && G_lapd_state.load() == LAPD_TIMER_REC; ++i) {
        age(100);
        for (const auto& f : sent()) {
            if (f == board(S(LAPD_RR, false, 0, 1))) ++enquiries;
        }
    }
    EXPECT_EQ(enquiries, 4);
    EXPECT_TRUE(logged("L2] error code I"));
    EXPECT_EQ(G_lapd_state.load(), LAPD_WAIT_EST);
    // T200 in state 7 (an I frame unacknowledged): an enquiry, never the I frame again.
    LAPD_Init();
    establish();
    request(DL_DATA_REQ, {0x08});
    passes(2);
    sent();
    age(100);
    EXPECT_EQ(sent(), std::vector<std::string>{board(S(LAPD_RR, false, 0, 1))});
    EXPECT_EQ(G_lapd_rc, 1);
    EXPECT_EQ(G_lapd_state.load(), LAPD_TIMER_REC);
}

TEST_P(LapdSm, LossOfLayerOneInEveryState) {
    const std::pair<uint8_t, std::vector<uint8_t>> want[] = {
        {4, {}}, {5, {DL_REL_IND}}, {6, {DL_REL_CONF}}, {7, {DL_REL_IND}}, {8, {DL_REL_IND}}};
    for (const auto& [state, l3] : want) {
        enter(state);
        G_iframe_ring.write = 3;  // messages waiting
        LAPD_PhDiEvent(0);
        EXPECT_EQ(to_l3(), l3) << int(state);
        EXPECT_EQ(G_lapd_state.load(), LAPD_TEI_ASS) << int(state);
        EXPECT_FALSE(LAPD_RingHasUnsent()) << int(state);
        EXPECT_FALSE(timer().running) << int(state);
        EXPECT_TRUE(sent().empty());
    }
}

TEST_P(LapdSm, UnitDataRequestGoesOutAsUiOnSapi63) {
    for (uint8_t state : {4, 5, 6, 7, 8}) {
        enter(state);
        request(DL_UDATA_REQ, {0x08, 0x01, 0x02});
        pass();
        F ui{LAPD_UI, false, 0, 0, 0, {0x08, 0x01, 0x02}, 63, 127};
        EXPECT_EQ(sent(), std::vector<std::string>{board(ui)}) << int(state);
        EXPECT_TRUE(logged("L2] primitive dl-udata-req"));
        EXPECT_EQ(G_lapd_state.load(), state);
    }
}

}  // namespace
}  // namespace pritest
