// Received messages by call state: every message in every state against the
// rules of the received-message table by call state, the rows' declared events
// and target states, named cases with their octets, and STATUS with the
// state-compatibility table.
#include <map>
#include <set>

#include "l3_fixture.h"
#include "runtime/dtmf.h"
#include "runtime/tdm.h"
#include "sim/chip_models.h"
#include "sim/dtmf_model.h"
#include "sim/tdm_model.h"

namespace pritest {
namespace {

// ---------------------------------------------------------------- the rules, as written

enum Kind { IND, UNEXPECTED, IGNORED, STATUS_30, NOTHING };
// No call state is negative, so -1 cannot be mistaken for a real target such as 0, which the
// RELEASE COMPLETE rule uses.
constexpr int SAME = -1;
// A placeholder inside a rule's timer list. The matrix test turns it into "Stop T313" for state 8
// and drops it for a state that has no timer, such as 10, so one rule can cover many states.
constexpr const char* STATE_TIMER = "*";  // "stop the state's timer"

// One line of the received-message table. The matrix test reads the fields after kind for IND
// rules; the other kinds have a fixed outcome that is spelled out in the test's switch.
struct Rule {
    uint8_t type;
    std::vector<uint8_t> states;  // empty: every state no earlier rule of the type names
    Kind kind;
    int ind = 0;
    int to = SAME;
    // Texts as timer_events returns them, compared as a whole list, so order counts: INFORMATION
    // in 25 must stop T302 before it starts it again.
    std::vector<std::string> timers = {};
    // True where the call becomes active and its DTMF detector must have been told to start.
    bool connects = false;
    // True where a RELEASE has been reported and G_relcomp_pending must be left at 1.
    bool pending = false;
};

// Order matters: the first row that fits wins, and the row with no states closes its type. A
// DISCONNECT in 11 stops at the row for 11 and stays there; one in 8 falls through to the last row
// and goes to 12 with T313 stopped. A specific row placed after the open one would never be found.
const std::vector<Rule>& rules() {
    static const std::vector<Rule> r = {
        {MT_SETUP, {0}, IND, CC_SETUP_IND, 6},
        {MT_SETUP, {}, IGNORED},
        {MT_SETUP_ACK, {1}, IND, CC_SETUPACK_IND, 2, {"Stop T303"}},
        {MT_SETUP_ACK, {}, UNEXPECTED},
        {MT_CALL_PROCEEDING, {1}, IND, CC_PROC_IND, SAME, {"Stop T303"}},
        {MT_CALL_PROCEEDING, {2}, IND, CC_PROC_IND},
        {MT_CALL_PROCEEDING, {}, UNEXPECTED},
        {MT_ALERTING, {1}, IND, CC_ALERT_IND, 4, {"Stop T303"}},
        {MT_ALERTING, {2, 3}, IND, CC_ALERT_IND, 4},
        {MT_ALERTING, {}, UNEXPECTED},
        {MT_PROGRESS, {2, 3, 4}, IND, CC_PROG_IND},
        {MT_PROGRESS, {}, UNEXPECTED},
        {MT_CONNECT, {1}, IND, CC_CONN_IND, 10, {"Stop T303"}, true},
        {MT_CONNECT, {2, 3, 4}, IND, CC_CONN_IND, 10, {}, true},
        {MT_CONNECT, {}, UNEXPECTED},
        {MT_CONNECT_ACK, {8}, IND, CC_CONNACK_IND, 10, {"Stop T313"}, true},
        {MT_CONNECT_ACK, {}, UNEXPECTED},
        {MT_DISCONNECT, {1, 12, 15}, UNEXPECTED},
        {MT_DISCONNECT, {17, 19}, IGNORED},
        {MT_DISCONNECT, {11}, IND, CC_DISC_IND, SAME, {"Stop T305"}},
        {MT_DISCONNECT, {}, IND, CC_DISC_IND, 12, {STATE_TIMER}},
        {MT_RELEASE, {15}, IGNORED},
        {MT_RELEASE, {19}, IND, CC_RELCOMP_IND, 0, {"Stop T308"}},
        {MT_RELEASE, {17}, IND, CC_REL_IND},
        {MT_RELEASE, {}, IND, CC_REL_IND, SAME, {STATE_TIMER}, false, true},
        {MT_RELEASE_COMPLETE, {15, 17}, UNEXPECTED},
        {MT_RELEASE_COMPLETE, {}, IND, CC_RELCOMP_IND, 0, {STATE_TIMER}},
        {MT_INFORMATION, {1, 6, 15, 17}, UNEXPECTED},
        {MT_INFORMATION, {25}, IND, CC_INFO_IND, SAME, {"Stop T302", "Start T302(0)"}},
        {MT_INFORMATION, {}, IND, CC_INFO_IND},
        {MT_NOTIFY, {}, IND, CC_NOTIFY_IND},
        {MT_USER_INFO, {}, IND, CC_USERINFO_IND},
        {MT_FACILITY, {}, IND, CC_FACILITY_IND},
        {MT_STATUS_ENQUIRY, {}, STATUS_30},
        {MT_STATUS, {}, NOTHING},  // a peer in our own state
    };
    return r;
}

// The state's timer: T303 in 1, T322 in 3, T313 in 8, T305 in 11, T308 in 19, T302 in 25.
const char* state_timer(uint8_t s) {
    switch (s) {
        case 1:
            return "T303";
        case 3:
            return "T322";
        case 8:
            return "T313";
        case 11:
            return "T305";
        case 19:
            return "T308";
        case 25:
            return "T302";
        default:
            return nullptr;
    }
}
// Finds the timer's id by searching PRI_TimerName for its name. A state without a timer skips the
// loop and gives -1, so callers test for that before they narrow the result to uint8_t, where -1
// would turn into 255.
int state_timer_id(uint8_t s) {
    const char* n = state_timer(s);
    for (int id = 0; n && id < TID_COUNT; ++id)
        if (std::string(PRI_TimerName[id]) == n) return id;
    return -1;
}

Rule expected(uint8_t type, uint8_t s) {
    // Screening gives a channel in state 0 only its SETUP; our state-0 row
    // reports a RELEASE COMPLETE (the answer screening made to a RELEASE with
    // bad IEs) and leaves everything else alone.
    if (s == 0 && type != MT_SETUP) {
        // State 0 is settled before the table is searched, because the open rows would match it
        // too: the table alone would expect an indication for a FACILITY in 0, where nothing may
        // happen.
        if (type == MT_RELEASE_COMPLETE) return {type, {0}, IND, CC_RELCOMP_IND, 0};
        return {type, {0}, IGNORED};
    }
    for (const Rule& r : rules()) {
        if (r.type != type) continue;
        if (r.states.empty() || std::find(r.states.begin(), r.states.end(), s) != r.states.end()) return r;
    }
    // Reached when a type has no row at all, since each type in the table ends with an open row.
    // ADD_FAILURE does not leave the function, so an empty rule still has to be returned.
    ADD_FAILURE() << "no rule for " << int(type);
    return {};
}

// Gives IEs that suit the type. For STATUS the text lives in a static buffer that the next STATUS
// call overwrites, so callers turn the result into a std::string at once.
const char* kIes(uint8_t type, uint8_t s) {
    static std::string buf;
    switch (type) {
        case MT_SETUP:
            return "04 03 80 90 A3 18 03 A9 83 85";
        case MT_SETUP_ACK:
            return "18 03 A9 83 85";
        case MT_STATUS:
            // The call state IE names our own state, which is what lets the STATUS rule expect
            // nothing: for state 10 the text ends in 14 01 0A.
            buf = "08 02 80 9E 14 01 " + hexs(Bytes{s});
            return buf.c_str();
        case MT_INFORMATION:
            return "70 02 81 31";
        default:
            return "08 02 80 90";
    }
}

class L3Received : public L3Test {
protected:
    // What one message left behind, collected right after it was served, so that a test can
    // compare it with a rule without touching the globals again.
    struct Seen {
        std::vector<Ind> inds;
        uint8_t to;
        std::vector<std::string> timers;
        std::vector<std::string> sent;
        bool connects;
        uint8_t pending;
    };
    // One message on channel 5 in state s, its state's timer running; with
    // screened, through screening as the peer sends it.
    Seen run(uint8_t s, uint8_t type, const std::string& ies, bool screened = false) {
        // Tests call run many times within one fixture set-up, so it has to clear the ground
        // itself, or a call, timer or detector command from the previous message would show up in
        // this result.
        pri_reset_layer3();
        // With the link down, a message sent would appear as a DL_EST_REQ instead of its octets.
        G_line_est_state = LINE_EST_STATE_UP;
        LAYER3_ClearAllTimers();
        // Drops earlier detector commands; a 1 left in dtmf_command[4] would be read as a connect
        // below.
        ACT2DSP_DtmfCmdInit();
        call_in(5, s);
        // The timer must really be running: stopping one that is not is traced as "Stop T303 Err",
        // which would not match a rule's "Stop T303".
        if (state_timer_id(s) >= 0) start_timer(5, static_cast<uint8_t>(state_timer_id(s)));
        standin_clear();
        // Reading the traces empties them, so the timer events collected below belong to the
        // message and not to the set-up.
        traces();
        if (screened) {
            rx(peer_msg(5, type, ies));
        } else {
            // Goes straight to the call-state handling, so screening cannot answer or drop the
            // message first. This is how the state-0 row gets messages other than SETUP.
            PrimMsg m = prim(DL_DATA_IND, peer_msg(5, type, ies));
            LAYER3_DataInd(5, m);
        }
        Seen out;
        out.inds = inds();
        out.to = state(5);
        out.timers = timer_events(traces(), 5);
        out.sent = sent_msgs(to_l2());
        // The detector table counts circuits from 0, so channel 5 is entry 4, while
        // G_relcomp_pending is indexed by the channel itself.
        out.connects = dtmf_command[4].mode.load() == 1;
        out.pending = G_relcomp_pending[5];
        return out;
    }
    // The call reference our own messages carry, with its length octet. The top bit of the first
    // octet is the flag: the far end's call arrives as 01 23 and is answered with 81 23, while our
    // own call keeps 7F 05.
    static std::string cr_of(uint8_t s) { return outgoing_state(s) ? "02 7F 05" : "02 81 23"; }
};

// Runs the full product of states and message types and compares each outcome with the first
// matching rule. The text in where names the pair, as the loops give a failure no other context.
TEST_F(L3Received, EveryMessageInEveryStateAsTheRulesSay) {
    for (uint8_t s : {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 15, 17, 19, 22, 25}) {
        for (uint8_t type : kL3RxEventType) {
            const std::string ies = kIes(type, s);
            const Seen got = run(s, type, ies);
            const Rule r = expected(type, s);
            const std::string where = std::string(LAYER3_MsgName(type)) + " in state " + std::to_string(s);
            std::vector<std::string> timers;
            // Resolves the placeholder for this state. DISCONNECT gives "Stop T303"-style text
            // where the state has a timer, for example "Stop T322" in 3, and an empty list in 10.
            for (const std::string& t : r.timers) {
                if (t != STATE_TIMER)
                    timers.push_back(t);
                else if (state_timer(s))
                    timers.push_back(std::string("Stop ") + state_timer(s));
            }
            switch (r.kind) {
                case IND: {
                    // ASSERT because the lines below index inds[0]; a miss here ends the whole
                    // matrix.
                    ASSERT_EQ(got.inds.size(), 1u) << where;
                    EXPECT_EQ(got.inds[0].code, r.ind) << where;
                    // The extra byte is the state the message found, a new call's 6.
                    EXPECT_EQ(got.inds[0].state, type == MT_SETUP ? 6 : s) << where;
                    // The IEs must reach call control unchanged.
                    EXPECT_EQ(got.inds[0].ies, ies) << where;
                    EXPECT_EQ(got.to, r.to == SAME ? s : r.to) << where;
                    EXPECT_EQ(got.timers, timers) << where;
                    EXPECT_TRUE(got.sent.empty()) << where;
                    EXPECT_EQ(got.connects, r.connects) << where;
                    EXPECT_EQ(got.pending, r.pending ? 1 : 0) << where;
                    break;
                }
                case UNEXPECTED:
                    EXPECT_TRUE(got.inds.empty()) << where;
                    EXPECT_EQ(got.to, s) << where;
                    EXPECT_TRUE(got.timers.empty()) << where;
                    // A STATUS that reports our state and leaves the call alone. E2 is cause 98
                    // with the top bit set, so a DISCONNECT in 1 is answered with 08 02 7F 05 7D
                    // 08 02 80 E2 14 01 01.
                    EXPECT_EQ(got.sent, (std::vector<std::string>{"08 " + cr_of(s) +
                                                                  " 7D 08 02 80 E2 14 01 " + hexs(Bytes{s})}))
                        << where;
                    break;
                case STATUS_30:
                    EXPECT_TRUE(got.inds.empty()) << where;
                    EXPECT_EQ(got.to, s) << where;
                    // Same form as the answer to an unexpected message but with 9E, cause 30 with
                    // the top bit set.
                    EXPECT_EQ(got.sent, (std::vector<std::string>{"08 " + cr_of(s) +
                                                                  " 7D 08 02 80 9E 14 01 " + hexs(Bytes{s})}))
                        << where;
                    break;
                // The two kinds look alike from outside, and both count as served in the next
                // test, where UNEXPECTED alone is left out.
                case IGNORED:
                case NOTHING:
                    EXPECT_TRUE(got.inds.empty()) << where;
                    EXPECT_EQ(got.to, s) << where;
                    EXPECT_TRUE(got.timers.empty()) << where;
                    EXPECT_TRUE(got.sent.empty()) << where;
                    break;
            }
        }
    }
}

// Valid messages, and the same through screening with an IE outside the
// accepted list under each nation code's rules (answered with STATUS,
// RELEASE or RELEASE COMPLETE): every state a call goes to is declared.
TEST_F(L3Received, RowsDeclareTheirEventsAndEveryStateTheyReach) {
    // Each pair holds a nation code and an IE to append; the leading blank keeps the octets apart
    // when the texts are joined.
    const std::pair<uint16_t, const char*> invalid[] = {{0x82FF, " 55 01 00"}, {0x86FF, " 0C 01 00"}};
    for (const L3RowSpec& row : kL3RxRows) {
        const uint8_t s = row.state;
        L3StateMask reached = 0;
        L3EventMask served = 0;
        // Sends the message once as it is, then once per nation code with the bad IE through
        // screening, and gathers the states the call moved to. Staying in s is not a target, so it
        // sets no bit.
        const auto reach = [&](uint8_t type, const std::string& ies) {
            uint8_t to = run(s, type, ies).to;
            if (to != s) reached |= L3_STATE_BIT(to);
            for (const auto& [nation, bad] : invalid) {
                nation_code = nation;
                to = run(s, type, ies + bad, true).to;
                // Put back at once, because the next call of reach starts with a valid message
                // that is meant to run under this code.
                nation_code = 0x82FF;
                if (to != s) reached |= L3_STATE_BIT(to);
            }
        };
        for (int e = 0; e < RX_EVENTS; ++e) {
            const uint8_t type = kL3RxEventType[e];
            // Bit e stands for entry e of kL3RxEventType. An ignored message still counts as
            // accepted: DISCONNECT in 17 sets its bit although nothing comes of it.
            if (expected(type, s).kind != UNEXPECTED) served |= L3EventMask{1} << e;
            if (type == MT_STATUS) {
                // Where a STATUS leads depends on the state the peer reports, so the peer states 0
                // to 25 are all tried. In state 10, peer 0 leads to 0 and peer 6 to 19.
                for (uint8_t peer = 0; peer < 26; ++peer) reach(type, "14 01 " + hexs(Bytes{peer}));
                continue;
            }
            reach(type, kIes(type, s));
            // The last octet names channel 6 instead of 5. In state 1 this ends the call in state
            // 0, a path the matching channel does not take.
            if (type == MT_SETUP_ACK) reach(type, "18 03 A9 83 86");  // naming another channel
        }
        // Equality works both ways: a row fails for a state it reaches without declaring it, and
        // also for one it declares that no message here reaches.
        EXPECT_EQ(row.accepts, served) << "state " << int(s);
        EXPECT_EQ(row.targets, reached) << "state " << int(s);
    }
}

// Complements the matrix with literal octets and goes through screening, so it also covers cases
// that depend on the IEs, such as a SETUP ACKNOWLEDGE without a channel.
TEST_F(L3Received, NamedCasesThroughScreening) {
    struct Case {
        const char* name;
        uint8_t state;
        uint8_t type;
        const char* ies;
        std::vector<std::string> inds;  // "code state IES"
        int to;
        std::vector<std::string> timers;
        std::vector<std::string> sent;
    };
    // Indication codes are plain numbers here, so a changed constant fails this test, while the
    // matrix, which uses the names, would follow it. With no IEs the text ends in a blank, as in
    // "138 1 ".
    const std::vector<Case> cases = {
        {"CONNECT in 1", 1, MT_CONNECT, "", {"138 1 "}, 10, {"Stop T303"}, {}},
        {"CALL PROCEEDING in 1 leaves the state",
         1,
         MT_CALL_PROCEEDING,
         "18 03 A9 83 85",
         {"100 1 18 03 A9 83 85"},
         1,
         {"Stop T303"},
         {}},
        {"SETUP ACKNOWLEDGE for this channel",
         1,
         MT_SETUP_ACK,
         "18 03 A9 83 85",
         {"132 1 18 03 A9 83 85"},
         2,
         {"Stop T303"},
         {}},
        {"SETUP ACKNOWLEDGE for another channel", 1, MT_SETUP_ACK, "18 03 A9 83 86", {"139 1 "}, 0, {}, {}},
        {"SETUP ACKNOWLEDGE without channel", 1, MT_SETUP_ACK, "", {"139 1 "}, 0, {}, {}},
        {"DISCONNECT in 1",
         1,
         MT_DISCONNECT,
         "08 02 80 90",
         {},
         1,
         {},
         {"08 02 7F 05 7D 08 02 80 E2 14 01 01"}},
        {"DISCONNECT in 11", 11, MT_DISCONNECT, "08 02 80 90", {"114 11 08 02 80 90"}, 11, {"Stop T305"}, {}},
        {"DISCONNECT in 8", 8, MT_DISCONNECT, "08 02 80 90", {"114 8 08 02 80 90"}, 12, {"Stop T313"}, {}},
        {"RELEASE in 10 waits for call control",
         10,
         MT_RELEASE,
         "08 02 80 90",
         {"116 10 08 02 80 90"},
         10,
         {},
         {}},
        {"RELEASE in 19", 19, MT_RELEASE, "", {"117 19 "}, 0, {"Stop T308"}, {}},
        {"RELEASE COMPLETE in 25",
         25,
         MT_RELEASE_COMPLETE,
         "08 02 80 90",
         {"117 25 08 02 80 90"},
         0,
         {"Stop T302"},
         {}},
        {"INFORMATION in 25",
         25,
         MT_INFORMATION,
         "70 02 81 31",
         {"130 25 70 02 81 31"},
         25,
         {"Stop T302", "Start T302(0)"},
         {}},
        {"INFORMATION in 6",
         6,
         MT_INFORMATION,
         "70 02 81 31",
         {},
         6,
         {},
         {"08 02 81 23 7D 08 02 80 E2 14 01 06"}},
        {"CONNECT ACKNOWLEDGE in 8", 8, MT_CONNECT_ACK, "", {"141 8 "}, 10, {"Stop T313"}, {}},
        {"STATUS ENQUIRY in 10",
         10,
         MT_STATUS_ENQUIRY,
         "",
         {},
         10,
         {},
         {"08 02 81 23 7D 08 02 80 9E 14 01 0A"}},
    };
    for (const Case& c : cases) {
        // The same preparation as run, without the detector commands, which are not checked here.
        pri_reset_layer3();
        G_line_est_state = LINE_EST_STATE_UP;
        LAYER3_ClearAllTimers();
        call_in(5, c.state);
        if (state_timer_id(c.state) >= 0) start_timer(5, static_cast<uint8_t>(state_timer_id(c.state)));
        standin_clear();
        rx(peer_msg(5, c.type, c.ies));
        std::vector<std::string> got;
        for (const Ind& i : inds())
            got.push_back(std::to_string(i.code) + " " + std::to_string(i.state) + " " + i.ies);
        EXPECT_EQ(got, c.inds) << c.name;
        EXPECT_EQ(state(5), c.to) << c.name;
        // Reading the traces, and the queue to layer 2 below, also empties them for the next case.
        EXPECT_EQ(timer_events(traces(), 5), c.timers) << c.name;
        EXPECT_EQ(sent_msgs(to_l2()), c.sent) << c.name;
    }
}

TEST_F(L3Received, CallBecomingActiveConnectsItsDtmfDetector) {
    // The models must be in place before the CONNECT arrives, since the connection is made while
    // that message is served.
    sim::dtmf_dsp().reset();
    sim::install_chip_models();
    outgoing(5, 4);
    rx(peer_msg(5, MT_CONNECT));
    EXPECT_EQ(state(5), 10);
    EXPECT_TRUE(sim::tdm_hears_from(TDM_DtmfCh(4), TDM_LineCh(4)));
    // The audio path exists as soon as the call is active, but the start command waits for this
    // scan to reach the DSP, so detection can be checked only afterwards.
    ACT2DSP_DtmfScan();
    EXPECT_TRUE(sim::dtmf_dsp().detecting(4));
}

TEST_F(L3Received, SetupStartsTheIncomingCall) {
    network_side();
    // Channel 5 comes from the last octet of the channel IE: 85 without its top bit is 5.
    rx("08 02 01 23 05 04 03 80 90 A3 18 03 A9 83 85 70 03 81 31 32");
    EXPECT_EQ(state(5), 6);
    EXPECT_EQ(G_call_rec[5].direction, L3_DIR_INCOMING);
    // The reference is stored as it was received; the flag is added when we answer, which turns 01
    // into 81.
    EXPECT_EQ(G_call_rec[5].cr_high, 0x01);
    EXPECT_EQ(G_call_rec[5].cr_low, 0x23);
    const auto i = inds();
    ASSERT_EQ(i.size(), 1u);
    EXPECT_EQ(i[0].code, CC_SETUP_IND);
    EXPECT_EQ(i[0].state, 6);
    EXPECT_EQ(i[0].ies, "04 03 80 90 A3 18 03 A9 83 85 70 03 81 31 32");
    // The whole text is compared, so the order of the lines is fixed as well. The first still
    // shows state N0, because it is written before the call moves to 6.
    EXPECT_EQ(traces(),
              "[00000100]L3#05,IC[N0] prim:10<<{080201230504038090A31803A983857003813132}\r\n"
              "[00000100]L3#05 DL_DATA_IND_A msg:05\r\n"
              "[00000100]DataInd id:5 MSG[5]\r\n");
}

TEST_F(L3Received, TypeWithoutHandlerIsUnexpected) {
    incoming(5, 10);
    // A type outside the table gets the same answer as a known message in the wrong state, and the
    // call stays where it is.
    rx(peer_msg(5, 0x25));  // RESUME: not served here
    EXPECT_EQ(sent_msgs(to_l2()), (std::vector<std::string>{"08 02 81 23 7D 08 02 80 E2 14 01 0A"}));
    const std::string t = traces();
    // The trace prints the message type in hex (25) but the state in decimal (10).
    EXPECT_NE(t.find("[00000100]L3#05 UNDEF L3 MSG : 25\r\n"), std::string::npos) << t;
    EXPECT_NE(t.find("[00000100]LAYER3_UnexpectedMsg 10\r\n"), std::string::npos) << t;
    EXPECT_NE(t.find("[00000100]LAYER3_UnexpectedMsg STATUS 2\r\n"), std::string::npos) << t;
}

// ---------------------------------------------------------------- STATUS

// Peer states compatible with each own state (the STATUS compatibility table).
const std::map<int, std::set<int>>& compatible() {
    // Keyed by our own state, and not symmetric: own 12 accepts peer 6, but own 6 does not accept
    // peer 12. No state lists itself, so the check gives 0 for 10 and 10, although a STATUS naming
    // our own state has no effect; equal states are not left to this table.
    static const std::map<int, std::set<int>> m = {
        {1, {0, 2, 3, 4, 10, 11}},
        {2, {0, 1, 3, 4, 10, 11, 12}},
        {3, {1, 2, 4, 10, 11, 12}},
        {4, {0, 1, 2, 3, 10, 11, 12}},
        {6, {0, 7, 8, 9, 25}},
        {7, {0, 6, 9, 8, 11, 12, 25}},
        {8, {0, 6, 7, 9, 10, 11, 12, 25}},
        {9, {0, 6, 7, 8, 11, 12, 25}},
        {10, {0, 1, 2, 3, 4, 8, 11, 12, 15, 17}},
        {11, {0, 1, 2, 3, 4, 7, 8, 9, 10, 19, 25}},
        {12, {0, 2, 3, 4, 6, 7, 8, 9, 10, 15, 19, 25}},
        {15, {0, 10, 12}},
        {17, {0, 10, 19}},
        {19, {0, 11, 12, 17}},
        {25, {0, 6, 7, 8, 9, 11, 12}},
    };
    return m;
}

TEST_F(L3Received, CompatibilityTable) {
    // The row for own states the table does not list, such as 0, 5 and 22. Own 22 therefore
    // accepts peer 25 but not 7, the pair StatusMatrix uses.
    const std::set<int> others = {1, 2, 3, 4, 6, 8, 10, 11, 12, 15, 17, 19, 25};
    for (int own = 0; own < 26; ++own) {
        const auto it = compatible().find(own);
        const std::set<int>& row = it == compatible().end() ? others : it->second;
        // Runs to 63 because the peer's state is a 6-bit value, so numbers that are no call state
        // must give 0 too.
        for (int peer = 0; peer < 64; ++peer)
            EXPECT_EQ(LAYER3_CheckL3TransferableState(own, peer), row.count(peer) ? 1 : 0)
                << own << "/" << peer;
    }
    // Discards the lines the loops above wrote, so the exact comparison sees a single call.
    traces();
    LAYER3_CheckL3TransferableState(10, 12);
    EXPECT_EQ(traces(), "[00000100]LAYER3_CheckL3TransferableState return TRUE\r\n");
}

// Takes one compatible and one incompatible peer state per own state from the table and checks
// what the STATUS handling makes of the answer.
TEST_F(L3Received, StatusMatrix) {
    struct Case {
        uint8_t own, compatible, incompatible;
    } cases[] = {
        {1, 2, 6},   {2, 12, 6},  {3, 4, 6},   {4, 10, 6},  {6, 25, 10}, {7, 8, 10},
        {8, 25, 1},  {9, 11, 10}, {10, 17, 6}, {11, 19, 6}, {12, 15, 1}, {15, 12, 1},
        {17, 19, 1}, {19, 17, 1}, {22, 25, 7}, {25, 9, 10},
    };
    for (const Case& c : cases) {
        const std::string at = "own " + std::to_string(c.own);
        // Compatible: nothing.
        Seen got = run(c.own, MT_STATUS, "14 01 " + hexs(Bytes{c.compatible}));
        EXPECT_TRUE(got.inds.empty()) << at;
        EXPECT_TRUE(got.sent.empty()) << at;
        EXPECT_EQ(got.to, c.own) << at;
        // Incompatible: RELEASE cause 101 with the STATUS type, T308, state
        // 19; in 3 and 19 nothing.
        got = run(c.own, MT_STATUS, "08 02 80 9E 14 01 " + hexs(Bytes{c.incompatible}));
        if (c.own == 3 || c.own == 19) {
            EXPECT_TRUE(got.inds.empty()) << at;
            EXPECT_TRUE(got.sent.empty()) << at;
            EXPECT_EQ(got.to, c.own) << at;
            continue;
        }
        // E5 is 101 with the top bit set, and the cause IE is 3 octets long because the type 7D
        // follows the cause.
        EXPECT_EQ(got.sent, (std::vector<std::string>{"08 " + cr_of(c.own) + " 4D 08 03 80 E5 7D"})) << at;
        // The list is compared whole: T308 starts and no stop of the state's own timer is traced,
        // even in state 1, where run had started T303.
        EXPECT_EQ(got.timers, (std::vector<std::string>{"Start T308(0)"})) << at;
        ASSERT_EQ(got.inds.size(), 1u) << at;
        EXPECT_EQ(got.inds[0].code, CC_STATUS_ERR_IND) << at;
        // The indication carries the state the STATUS found, although the channel is already in 19
        // when this is read.
        EXPECT_EQ(got.inds[0].state, c.own) << at;
        EXPECT_EQ(got.to, 19) << at;
    }
    // Peer state 0: the call is cleared without a word to the peer.
    struct Zero {
        uint8_t own;
        std::vector<std::string> timers;
    } zeros[] = {{3, {"Stop T322"}}, {10, {}}, {19, {"Stop T308"}}};
    // Peer 0 takes precedence over both rules above: state 10 lists 0 as compatible and 3 and 19
    // ignore a mismatch, yet all three calls are cleared. Here the running timer is stopped.
    for (const Zero& z : zeros) {
        const Seen got = run(z.own, MT_STATUS, "14 01 00");
        EXPECT_TRUE(got.sent.empty()) << int(z.own);
        ASSERT_EQ(got.inds.size(), 1u) << int(z.own);
        EXPECT_EQ(got.inds[0].code, CC_STATUS_ERR_IND);
        EXPECT_EQ(got.to, 0);
        EXPECT_EQ(G_call_rec[5].cr_high, 0);
        EXPECT_EQ(G_call_rec[5].cr_low, 0);
        EXPECT_EQ(got.timers, z.timers) << int(z.own);
    }
    // The call state octet is masked to 6 bits; the trace names both states.
    pri_reset_layer3();
    // Done by hand instead of with run, which uses up the traces this check needs.
    G_line_est_state = LINE_EST_STATE_UP;
    incoming(5, 10);
    traces();
    // C6 is 1100 0110 in binary; its low six bits give 6.
    PrimMsg m = prim(DL_DATA_IND, peer_msg(5, MT_STATUS, "14 01 C6"));
    LAYER3_DataInd(5, m);
    EXPECT_NE(traces().find("[00000100]L3#05 my_state:10 recv_state:6\r\n"), std::string::npos);
}

TEST_F(L3Received, StatusWithAnEmptyCallStateIeIsIgnored) {
    // Decision: an IE without the octet counts as none.
    for (const char* ies : {"14 00", "08 02 80 9E 14 00", ""}) {
        const Seen got = run(10, MT_STATUS, ies);
        EXPECT_TRUE(got.inds.empty()) << ies;
        EXPECT_TRUE(got.sent.empty()) << ies;
        EXPECT_EQ(got.to, 10) << ies;
    }
}

}  // namespace
}  // namespace pritest
