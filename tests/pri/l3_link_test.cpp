// Layer 3 and the data link: layer 1 and the link coming and going, the
// reports of the link and the framer's alarm bits to the MP, the reaction
// of each channel by call state, the automatic re-establishment.
#include <map>

#include "l3_link_fixture.h"

namespace pritest {
namespace {

class L3Link : public L3LinkTest {};

// ---------------------------------------------------------------- reports to the MP

struct ReportRow {
    const char* name;
    uint8_t mp_ready, reported, old_bits, new_bits, target, pll;
    uint8_t event;
    std::vector<std::string> events;
    uint8_t reported_after;
};

TEST_F(L3Link, ReportsToTheMpByEvent) {
    const std::string clr = evt(0x21), bits0 = evt(0x2E, "00");
    const std::vector<ReportRow> rows = {
        // established: the first time after start (the link starts as reported down), not again
        {"first establishment", 1, 1, 0x04, 0x04, 0, 0, DL_EST_IND, {clr, bits0}, 0},
        {"first establishment on request", 1, 1, 0x04, 0x00, 1, 1, DL_EST_CONF, {clr, bits0}, 0},
        {"second establishment", 1, 0, 0x00, 0x04, 0, 0, DL_EST_IND, {}, 0},
        {"second establishment on request", 1, 0, 0x00, 0x00, 0, 0, DL_EST_CONF, {}, 0},
        // layer 1 lost
        {"PH-DI new bits", 1, 0, 0x00, 0x04, 0, 0, PH_DI, {evt(0x20), evt(0x2E, "04")}, 1},
        {"PH-DI unchanged bits", 1, 0, 0x04, 0x04, 0, 0, PH_DI, {evt(0x20)}, 1},
        {"PH-DI no bits", 1, 1, 0x04, 0x00, 0, 0, PH_DI, {evt(0x20)}, 1},
        {"PH-DI larger host", 1, 0, 0x00, 0x04, 1, 0, PH_DI, {evt(0x20)}, 1},
        {"PH-DI MP keeps the clock", 1, 0, 0x00, 0x04, 0, 1, PH_DI, {}, 1},
        {"PH-DI before the settings", 0, 0, 0x00, 0x04, 0, 0, PH_DI, {}, 0},
        // the link released
        {"REL_IND bits 04", 1, 1, 0x00, 0x04, 0, 0, DL_REL_IND, {evt(0x2E, "04")}, 1},
        {"REL_IND bits 04 larger host", 1, 1, 0x00, 0x04, 1, 0, DL_REL_IND, {evt(0x20, "04")}, 1},
        {"REL_IND bits 04 larger host, MP keeps the clock", 1, 0, 0x00, 0x04, 1, 1, DL_REL_IND, {}, 1},
        {"REL_IND bits 04, MP keeps the clock", 1, 0, 0x00, 0x04, 0, 1, DL_REL_IND, {evt(0x2E, "04")}, 1},
        {"REL_IND unchanged, unreported", 1, 0, 0x00, 0x00, 0, 0, DL_REL_IND, {evt(0x2E, "20")}, 1},
        {"REL_IND unchanged bits, unreported", 1, 0, 0x04, 0x04, 1, 0, DL_REL_IND, {evt(0x20, "20")}, 1},
        {"REL_IND unchanged, reported", 1, 1, 0x04, 0x04, 0, 0, DL_REL_IND, {}, 1},
        {"REL_IND bits gone", 1, 1, 0x04, 0x00, 0, 0, DL_REL_IND, {evt(0x2E, "20")}, 1},
        {"REL_CONF bits 10", 0, 1, 0x00, 0x10, 0, 0, DL_REL_CONF, {evt(0x2E, "10")}, 1},
    };
    for (const ReportRow& r : rows) {
        SCOPED_TRACE(r.name);
        G_mp_ready = r.mp_ready;
        G_link_down_reported = r.reported;
        G_alarm_bits = r.old_bits;
        framer_alarm(r.new_bits);
        target_system = r.target;
        G_mp_pll_clock = r.pll;
        from_l2(r.event);
        EXPECT_EQ(mp_events(), r.events);
        EXPECT_EQ(G_link_down_reported, r.reported_after);
        to_l2();
        inds();
    }
}

TEST_F(L3Link, EachEventIsTracedAndKeepsTheLinkFlag) {
    struct Row {
        uint8_t event;
        const char* trace;
        uint8_t flag;
    };
    const Row rows[] = {
        {DL_EST_IND, "[00000100]L3# EST_IND\r\n", LINE_EST_STATE_UP},
        {DL_REL_IND, "[00000100]L3# REL_IND\r\n", 0},
        {DL_EST_CONF, "[00000100]L3# EST_CONF\r\n", LINE_EST_STATE_UP},
        {DL_REL_CONF, "[00000100]L3# REL_CONF\r\n", 0},
        {PH_DI, "[00000100]L3# PH-DI => LUMO FAULT DETECTED#\r\n", 0},
    };
    G_mp_ready = 1;
    for (const Row& r : rows) {
        traces();
        from_l2(r.event);
        const std::string t = traces();
        EXPECT_NE(t.find(r.trace), std::string::npos) << t;
        EXPECT_EQ(G_line_est_state.load(), r.flag) << r.trace;
    }
}

TEST_F(L3Link, AlarmBitsThatCannotBeReadKeepTheirLastValue) {
    G_mp_ready = 1;
    G_link_down_reported = 0;
    G_alarm_bits = 0x04;
    const int fd = peb_fd;
    peb_fd = -1;  // the framer does not answer
    from_l2(DL_REL_IND);
    peb_fd = fd;
    EXPECT_EQ(G_alarm_bits, 0x04);
    EXPECT_EQ(mp_events(), (std::vector<std::string>{evt(0x2E, "20")}));
    EXPECT_NE(traces().find("]L3# alarm bits not read, 04 kept\r\n"), std::string::npos);
}

// ---------------------------------------------------------------- layer 1

TEST_F(L3Link, PhAiBeforeTheSettingsIsOnlyTraced) {
    from_l2(PH_AI);
    EXPECT_EQ(traces(), "L3] MP not ready!\n");
    EXPECT_TRUE(to_lapd().empty());
    EXPECT_TRUE(ind_names().empty());
    // Once the MP has configured the board, layer 1 brings the link up.
    G_mp_ready = 1;
    from_l2(PH_AI);
    EXPECT_EQ(traces(), "[00000100]L3# PH-AI => LUMO FAULT RECOVERED#\r\n");
    EXPECT_EQ(to_lapd(), (std::vector<std::string>{"DL_EST_REQ 0"}));
    EXPECT_EQ(ind_names(), (std::vector<std::string>{"0 CC_PHAI_IND 0"}));
    EXPECT_TRUE(mp_events().empty());
}

TEST_F(L3Link, PhDiClearsEveryChannelAndTellsCallControlOnce) {
    G_mp_ready = 1;
    incoming(3, L3_ACTIVE);
    start_timer(3, TID_T309);
    incoming(7, L3_CONNECT_REQUEST, 0x02, 0x11);
    start_timer(7, TID_T313);
    outgoing(30, L3_CALL_INITIATED);
    start_timer(30, TID_T303);
    from_l2(PH_DI);
    for (uint8_t ch : {3, 7, 30}) {
        EXPECT_EQ(state(ch), 0) << int(ch);
        EXPECT_EQ(G_call_rec[ch].cr_high | G_call_rec[ch].cr_low, 0) << int(ch);
        EXPECT_TRUE(running(ch).empty()) << int(ch);
    }
    EXPECT_EQ(ind_names(), (std::vector<std::string>{"0 CC_PHDI_IND 0"}));
    EXPECT_TRUE(to_lapd().empty());
    // LAPD's release indication after it: the MP hears of the loss only once.
    mp_events();
    from_l2(DL_REL_IND);
    EXPECT_TRUE(mp_events().empty());
    EXPECT_TRUE(ind_names().empty());
}

// ---------------------------------------------------------------- per-channel reactions

// The timer a state runs, started for the row.
const std::map<uint8_t, uint8_t> kStateTimer = {
    {L3_CALL_INITIATED, TID_T303},  {L3_OUTGOING_PROCEEDING, TID_T322},
    {L3_CONNECT_REQUEST, TID_T313}, {L3_DISCONNECT_REQUEST, TID_T305},
    {L3_RELEASE_REQUEST, TID_T308}, {L3_OVERLAP_RECEIVING, TID_T302},
    {L3_ACTIVE, TID_T309},
};
constexpr uint8_t kStates[] = {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 15, 17, 19, 22, 25};

struct ChanRow {
    uint8_t event;
    uint8_t state;
    std::vector<std::string> lapd;  // to LAPD, empty elements left out
    std::vector<std::string> inds;
    int state_after;          // -1: unchanged
    std::vector<int> timers;  // running afterwards
    bool cleared = false;     // call reference cleared
};

TEST_F(L3Link, ReactionOfEachChannelByCallState) {
    const std::string mailbox = "DL_DATA_REQ 5 08 02 7F 05 62 1C 02 91 A1";  // what waited for the link
    std::vector<ChanRow> rows = {
        // DL_EST_CONF: an active call's T309 stopped; the mailbox of every call sent
        {DL_EST_CONF, 10, {mailbox}, {}, -1, {}},
        // DL_EST_IND during overlap: the call is given up with cause 41
        {DL_EST_IND, 2, {"DL_DATA_REQ 5 08 02 7F 05 45 08 02 80 A9"}, {"5 CC_DLE_IND 2"}, 11, {TID_T305}},
        {DL_EST_IND, 25, {"DL_DATA_REQ 5 08 02 81 23 45 08 02 80 A9"}, {"5 CC_DLE_IND 25"}, 11, {TID_T305}},
        // DL_REL_IND
        {DL_REL_IND, 0, {}, {}, -1, {}},
        {DL_REL_IND, 2, {}, {"5 CC_TMOUT_IND 2"}, 0, {}, true},
        {DL_REL_IND, 10, {"DL_EST_REQ 5"}, {}, -1, {TID_T309}},
        {DL_REL_IND, 25, {}, {"5 CC_DLR_IND 25"}, 0, {}, true},
    };
    // A channel with no call has nothing of one to send.
    rows.push_back({DL_EST_CONF, 0, {}, {}, -1, {}});
    for (uint8_t s : kStates) {
        if (s != 0 && s != 10) rows.push_back({DL_EST_CONF, s, {mailbox}, {}, -1, {}});
        if (s != 2 && s != 25) rows.push_back({DL_EST_IND, s, {}, {}, -1, {}});
        if (s != 0 && s != 2 && s != 10 && s != 25)
            rows.push_back({DL_REL_IND, s, {}, {"5 CC_DLR_IND " + std::to_string(s)}, 0, {}, true});
    }
    for (ChanRow& r : rows) {
        SCOPED_TRACE(std::string(prim_name(r.event)) + " in state " + std::to_string(r.state));
        pri_reset_layer3();
        for (auto& row : G_l3_timers)
            for (auto& slot : row) slot.clear();
        G_line_est_state = r.event == DL_REL_IND ? LINE_EST_STATE_UP : 0;
        G_link_down_reported = 0;
        if (r.state == 0)
            outgoing(5, 0);
        else
            call_in(5, r.state);
        const auto t = kStateTimer.find(r.state);
        if (t != kStateTimer.end()) start_timer(5, t->second);
        // A message waits in box 1 (box 2 was sent).
        CallMailbox& mb = G_call_mailbox[5];
        mb.box1 = prim(DL_DATA_REQ, hexb("08 02 7F 05 62 1C 02 91 A1"), 5);
        mb.sent1 = 0;
        mb.sent2 = 1;
        // Where the state keeps its timer, the reaction keeps it too unless the row says.
        if (r.state_after == -1 && r.timers.empty() && t != kStateTimer.end() &&
            !(r.event == DL_EST_CONF && r.state == 10))
            r.timers = {t->second};
        from_l2(r.event);
        EXPECT_EQ(to_lapd(), r.lapd);
        EXPECT_EQ(ind_names(), r.inds);
        EXPECT_EQ(state(5), r.state_after < 0 ? r.state : r.state_after);
        EXPECT_EQ(running(5), r.timers);
        if (r.cleared) {
            EXPECT_EQ(G_call_rec[5].cr_high, 0);
            EXPECT_EQ(G_call_rec[5].cr_low, 0);
        }
        // Sent, or emptied with the call it waited for.
        EXPECT_EQ(mb.sent1, (r.event == DL_EST_CONF && r.state != 0) || r.cleared ? 1 : 0);
        mp_events();
    }
}

TEST_F(L3Link, OverlapGivenUpIsTraced) {
    incoming(9, L3_OVERLAP_RECEIVING);
    start_timer(9, TID_T302);
    from_l2(DL_EST_IND);
    const std::string t = traces();
    EXPECT_NE(t.find("]L3:9 Stop T302\r\n"), std::string::npos) << t;
    EXPECT_NE(t.find("]L3:9 Start T305(0)\r\n"), std::string::npos) << t;
    EXPECT_NE(t.find("[00000100]L3#09 CC_DL_EST_ERR\r\n"), std::string::npos) << t;
}

// ---------------------------------------------------------------- automatic re-establishment

TEST_F(L3Link, AutomaticReestablishmentKeepsTheCalls) {
    G_mp_ready = 1;
    G_auto_sabme = 1;
    G_link_down_reported = 0;
    framer_alarm(0x04);
    incoming(5, L3_ACTIVE);
    incoming(8, L3_CONNECT_REQUEST, 0x02, 0x22);
    start_timer(8, TID_T313);
    G_line_est_state = LINE_EST_STATE_UP;
    // Released: asked for again at once; the calls and their timers stay, nothing reported.
    from_l2(DL_REL_IND);
    EXPECT_EQ(to_lapd(), (std::vector<std::string>{"DL_EST_REQ 0"}));
    EXPECT_EQ(G_line_est_state.load(), 0);
    EXPECT_EQ(state(5), L3_ACTIVE);
    EXPECT_EQ(state(8), L3_CONNECT_REQUEST);
    EXPECT_TRUE(running(5).empty());
    EXPECT_EQ(running(8), (std::vector<int>{TID_T313}));
    EXPECT_TRUE(ind_names().empty());
    EXPECT_TRUE(mp_events().empty());
    // LAPD gave up after N200 tries: not asked again at once, the flag taken.
    G_lapd_n200_fail = 1;
    from_l2(DL_REL_IND);
    EXPECT_TRUE(to_lapd().empty());
    EXPECT_EQ(G_lapd_n200_fail.load(), 0);
    EXPECT_EQ(state(5), L3_ACTIVE);
    EXPECT_TRUE(mp_events().empty());
    // The next release asks again.
    from_l2(DL_REL_IND);
    EXPECT_EQ(to_lapd(), (std::vector<std::string>{"DL_EST_REQ 0"}));
}

TEST_F(L3Link, FailureSeenWithoutReestablishmentDoesNotHoldBackTheNext) {
    // A failed establishment while re-establishment is off...
    G_lapd_n200_fail = 1;
    from_l2(DL_REL_IND);
    EXPECT_EQ(G_lapd_n200_fail.load(), 0);
    to_l2();
    // ...and the console switches it on: the next plain release is re-established.
    G_auto_sabme = 1;
    from_l2(DL_REL_IND);
    EXPECT_EQ(to_lapd(), (std::vector<std::string>{"DL_EST_REQ 0"}));
}

}  // namespace
}  // namespace pritest
