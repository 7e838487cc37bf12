// Call-control requests by call state: every request in every state against
// the rules of the request tables by call state, the rows' declared
// events and target states, named cases on both line sides with the link up
// and down, the SETUP kept for T303 and the release-pending flag of one call.
#include <functional>

#include "l3_fixture.h"

namespace pritest {
namespace {

// Puts a call into a chosen state, sends it a call-control request through serve() or ServCc(),
// and compares the messages to layer 2, the indications, the new state and the timer traces with
// what is expected. In the sweep run() builds the call and records the result, expected() finds
// the table row, and the row's Kind picks the checks. The later tests use fixed octets or chains
// of peer messages and requests. Reading the traces or the layer 2 queue empties it, so setup
// output must be read away before the request under test.
enum Kind { SEND, DROP, TMOUT, DLF, LINK };
// Outside the range of a uint8_t state, so it cannot be mistaken for a target, state 0 included.
constexpr int SAME = -1;

// One row of expected behaviour. The defaults describe a request that leaves the state, the timers
// and the stored call reference unmentioned, so a row spells out only what differs.
struct Rule {
    uint8_t req;
    std::vector<uint8_t> states;  // empty: every state no earlier rule names
    Kind kind;
    uint8_t type = 0;  // the message sent
    int to = SAME;
    // Compared whole and in order for SEND: an empty list means no timer event may be traced, and
    // a Stop must come before the Start that follows it.
    std::vector<std::string> timers = {};
    bool busy_cause = false;  // RELEASE COMPLETE cause 17 in place of the request's IEs
    // Only true is checked; false does not claim that the reference is kept.
    bool cr_cleared = false;
};

// Row order matters, since the first match for a request wins: a row with empty states must come
// last for its request or it hides the rows below it. CC_DISC_REQ in state 8 takes the row that
// stops T313, while state 10 falls through to the last row and only starts T305.
const std::vector<Rule>& rules() {
    static const std::vector<Rule> r = {
        {CC_SETUP_REQ, {0}, SEND, MT_SETUP, 1, {"Start T303(0)"}},
        {CC_SETUP_REQ, {}, TMOUT},
        {CC_ALERT_REQ, {6, 9}, SEND, MT_ALERTING, 7},
        {CC_ALERT_REQ, {25}, SEND, MT_ALERTING, 7, {"Stop T302"}},
        {CC_ALERT_REQ, {}, DROP},
        {CC_PROC_REQ, {6}, SEND, MT_CALL_PROCEEDING, 9},
        {CC_PROC_REQ, {25}, SEND, MT_CALL_PROCEEDING, 9, {"Stop T302"}},
        {CC_PROC_REQ, {}, DROP},
        {CC_PROG_REQ, {7, 9}, SEND, MT_PROGRESS},
        {CC_PROG_REQ, {25}, SEND, MT_PROGRESS, SAME, {"Stop T302"}},
        {CC_PROG_REQ, {}, DROP},
        {CC_SETUPACK_REQ, {6}, SEND, MT_SETUP_ACK, 25, {"Start T302(0)"}},
        {CC_SETUPACK_REQ, {}, DROP},
        {CC_CONN_REQ, {6, 7, 9}, SEND, MT_CONNECT, 8, {"Start T313(0)"}},
        {CC_CONN_REQ, {25}, SEND, MT_CONNECT, 8, {"Stop T302", "Start T313(0)"}},
        {CC_CONN_REQ, {}, DROP},
        {CC_CONNACK_REQ, {10}, SEND, MT_CONNECT_ACK},
        {CC_CONNACK_REQ, {}, DROP},
        {CC_REJ_REQ, {6}, SEND, MT_RELEASE_COMPLETE, 0},
        {CC_REJ_REQ, {}, DROP},
        {CC_RELCOMP_REQ, {6}, SEND, MT_RELEASE_COMPLETE, 0, {}, false, true},
        {CC_RELCOMP_REQ, {}, DROP},  // without a RELEASE received
        {CC_INFO_REQ, {0, 1, 6, 15, 17, 19}, DROP},
        {CC_INFO_REQ, {}, SEND, MT_INFORMATION},
        {CC_NOTIFY_REQ, {10}, SEND, MT_NOTIFY},
        {CC_NOTIFY_REQ, {}, DROP},
        {CC_USERINFO_REQ, {}, SEND, MT_USER_INFO},
        {CC_FACILITY_REQ, {}, SEND, MT_FACILITY},
        {CC_STATUS_REQ, {}, SEND, MT_STATUS},
        {CC_LINK_EST_REQ, {}, LINK},
        {CC_DISC_REQ, {0}, DLF},
        {CC_DISC_REQ, {1}, SEND, MT_DISCONNECT, 11, {"Stop T303", "Start T305(0)"}},
        {CC_DISC_REQ, {6}, SEND, MT_RELEASE_COMPLETE, 0, {}, true, true},
        {CC_DISC_REQ, {8}, SEND, MT_DISCONNECT, 11, {"Stop T313", "Start T305(0)"}},
        {CC_DISC_REQ, {11, 15, 17, 19}, DROP},
        {CC_DISC_REQ, {25}, SEND, MT_DISCONNECT, 11, {"Stop T302", "Start T305(0)"}},
        {CC_DISC_REQ, {}, SEND, MT_DISCONNECT, 11, {"Start T305(0)"}},
        {CC_REL_REQ, {0}, DLF},
        {CC_REL_REQ, {6}, SEND, MT_RELEASE_COMPLETE, 0, {}, true, true},
        {CC_REL_REQ, {11, 12}, SEND, MT_RELEASE, 19, {"Start T308(0)"}},
        {CC_REL_REQ, {}, DROP},
    };
    return r;
}

// Scans from the top and returns a copy. A request without a row is reported as a failure, but the
// caller still goes on with a default Rule, whose kind is SEND and whose type is 0.
Rule expected(uint8_t req, uint8_t s) {
    for (const Rule& r : rules()) {
        if (r.req != req) continue;
        // CC_REL_REQ in state 10 passes over the rows for 0, 6 and 11/12 and ends at the empty
        // one, DROP.
        if (r.states.empty() || std::find(r.states.begin(), r.states.end(), s) != r.states.end()) return r;
    }
    ADD_FAILURE() << "no rule for " << int(req);
    return {};
}

// The timer to have running before a request is served, or -1 for none. It gives the Stop events
// something to act on: state 25 gets T302, which CONNECT must stop before it starts T313. For
// states 3 and 11 the rules expect no Stop of the timer started here.
int state_timer_id(uint8_t s) {
    switch (s) {
        case 1:
            return TID_T303;
        case 3:
            return TID_T322;
        case 8:
            return TID_T313;
        case 11:
            return TID_T305;
        case 19:
            return TID_T308;
        case 25:
            return TID_T302;
        default:
            return -1;
    }
}

class L3Requests : public L3Test {
protected:
    struct Seen {
        std::vector<ToL2> out;
        std::vector<Ind> inds;
        uint8_t to;
        std::vector<std::string> timers;
        uint8_t cr_low;
    };
    // Serves one request to a fresh call on channel 5 with the link up. The flag, the call and its
    // timer are set after the reset, and the recorders are emptied last, so the result holds only
    // what the request caused.
    Seen run(uint8_t req, uint8_t s, bool pending = false) {
        pri_reset_layer3();
        G_line_est_state = LINE_EST_STATE_UP;
        LAYER3_ClearAllTimers();
        call_in(5, s);
        G_relcomp_pending[5] = pending;
        // Has to come before the traces are read away below, so that the setup's timer is not
        // taken for one the request started.
        if (state_timer_id(s) >= 0) start_timer(5, static_cast<uint8_t>(state_timer_id(s)));
        standin_clear();
        traces();
        // The type the MP gave is overwritten by the one the handler sends.
        serve(req, 5, 0xEE, "08 02 80 90");
        Seen got;
        got.out = to_l2();
        got.inds = inds();
        got.to = state(5);
        got.timers = timer_events(traces(), 5);
        got.cr_low = G_call_rec[5].cr_low;
        return got;
    }
    // The top bit of the first reference octet is the flag: clear when this side originated the
    // call (7F 05), set when the peer did (01 23 goes out as 81 23).
    static std::string cr_of(uint8_t s) { return outgoing_state(s) ? "02 7F 05" : "02 81 23"; }
};

// Runs with the release-pending flag clear, so CC_RELCOMP_REQ is held to its rows for a call
// without a RELEASE. The where text names the request and state in each failure.
TEST_F(L3Requests, EveryRequestInEveryStateAsTheRulesSay) {
    for (uint8_t s : {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 15, 17, 19, 22, 25}) {
        for (uint8_t req : kL3ReqEventPrim) {
            const Seen got = run(req, s);
            const Rule r = expected(req, s);
            const std::string where = std::string(prim_name(req)) + " in state " + std::to_string(s);
            switch (r.kind) {
                case SEND: {
                    // A new call takes this side's call reference.
                    const std::string cr = req == CC_SETUP_REQ ? "02 7F 05" : cr_of(s);
                    // The cause value has its top bit set: 91 is 17, user busy, and 90 is the 16
                    // that run() passed in. Seeing 91 proves that the request's own IEs were
                    // replaced.
                    const std::string ies = r.busy_cause ? "08 02 80 91" : "08 02 80 90";
                    // Stops the test on a wrong count, because out[0] is read next.
                    ASSERT_EQ(got.out.size(), 1u) << where;
                    EXPECT_EQ(got.out[0].primitive, DL_DATA_REQ) << where;
                    EXPECT_EQ(got.out[0].chan, 5) << where;
                    // Whole-message comparison. CC_DISC_REQ in state 6 must give 08 02 81 23 5A 08
                    // 02 80 91; the 0xEE handed in by run() may not show up as the type.
                    EXPECT_EQ(hexs(got.out[0].data), "08 " + cr + " " + hexs(Bytes{r.type}) + " " + ies)
                        << where;
                    EXPECT_EQ(got.to, r.to == SAME ? s : r.to) << where;
                    EXPECT_EQ(got.timers, r.timers) << where;
                    if (r.busy_cause) {  // the offered call refused: call control told
                        ASSERT_EQ(got.inds.size(), 1u) << where;
                        EXPECT_EQ(got.inds[0].code, CC_DLF_IND) << where;
                        EXPECT_EQ(got.inds[0].state, 0) << where;
                    } else {
                        EXPECT_TRUE(got.inds.empty()) << where;
                    }
                    if (r.cr_cleared) {
                        EXPECT_EQ(got.cr_low, 0) << where;
                    }
                    // CC_REJ_REQ and CC_RELCOMP_REQ both send RELEASE COMPLETE from state 6 and
                    // end in 0, but only the second clears the stored reference.
                    if (req == CC_REJ_REQ) {
                        EXPECT_EQ(got.cr_low, kInLow) << where;  // stays stored
                    }
                    break;
                }
                // Dropped means silent on both sides: nothing to layer 2, no indication to call
                // control, and the running timer left untouched.
                case DROP:
                    EXPECT_TRUE(got.out.empty()) << where;
                    EXPECT_TRUE(got.inds.empty()) << where;
                    EXPECT_EQ(got.to, s) << where;
                    EXPECT_TRUE(got.timers.empty()) << where;
                    break;
                // Both refuse the request with one indication carrying the unchanged state and no
                // IEs; they differ only in the code. Timer events are not compared here.
                case TMOUT:
                case DLF:
                    EXPECT_TRUE(got.out.empty()) << where;
                    ASSERT_EQ(got.inds.size(), 1u) << where;
                    EXPECT_EQ(got.inds[0].code, r.kind == TMOUT ? CC_TMOUT_IND : CC_DLF_IND) << where;
                    EXPECT_EQ(got.inds[0].state, s) << where;
                    EXPECT_EQ(got.inds[0].ies, "") << where;
                    EXPECT_EQ(got.to, s) << where;
                    break;
                // A link request goes down without message octets and does not touch the call.
                case LINK:
                    ASSERT_EQ(got.out.size(), 1u) << where;
                    EXPECT_EQ(got.out[0].primitive, DL_EST_REQ) << where;
                    EXPECT_EQ(got.out[0].chan, 5) << where;
                    EXPECT_TRUE(got.out[0].data.empty()) << where;
                    EXPECT_EQ(got.to, s) << where;
                    break;
            }
        }
    }
}

// The same request that the rules drop in these states goes out once the flag is set. It ends the
// call: state, reference and flag are all cleared. State 6 is left to the rules, where no flag is
// needed.
TEST_F(L3Requests, ReleaseCompleteAnswersAReceivedReleaseInAnyState) {
    for (uint8_t s : {1, 2, 3, 4, 7, 8, 9, 10, 11, 12, 22, 25}) {
        const Seen got = run(CC_RELCOMP_REQ, s, true);
        EXPECT_EQ(sent_msgs(got.out), (std::vector<std::string>{"08 " + cr_of(s) + " 5A 08 02 80 90"}))
            << int(s);
        EXPECT_EQ(got.to, 0) << int(s);
        EXPECT_EQ(got.cr_low, 0) << int(s);
        EXPECT_EQ(G_relcomp_pending[5], 0) << int(s);
    }
}

// Rebuilds each row's two masks from the rules and from observed behaviour, so a changed
// transition fails here until the row's declaration follows.
TEST_F(L3Requests, RowsDeclareTheirEventsAndEveryStateTheyReach) {
    for (const L3RowSpec& row : kL3ReqRows) {
        const uint8_t s = row.state;
        L3StateMask reached = 0;
        L3EventMask served = 0;
        for (int e = 0; e < REQ_EVENTS; ++e) {
            const uint8_t req = kL3ReqEventPrim[e];
            // Bit e is the position in kL3ReqEventPrim, not the primitive's value. CC_RELCOMP_REQ
            // counts as served even where its rule says DROP, since the flag can make it act.
            if (expected(req, s).kind != DROP || req == CC_RELCOMP_REQ) served |= L3EventMask{1} << e;
            // Both flag values are needed: from state 10 the rules alone reach only 11, through
            // CC_DISC_REQ, and the pending run adds 0 through CC_RELCOMP_REQ.
            for (bool pending : {false, true}) {
                const uint8_t to = run(req, s, pending).to;
                // Staying put is not a target, so a row must not declare its own state on that
                // account.
                if (to != s) reached |= L3_STATE_BIT(to);
            }
        }
        EXPECT_EQ(row.accepts, served) << "state " << int(s);
        EXPECT_EQ(row.targets, reached) << "state " << int(s);
    }
}

// Covers what the sweep holds fixed, the line side and the link state, with literal octets instead
// of values built from the rules.
TEST_F(L3Requests, NamedCasesOnBothSides) {
    struct Case {
        const char* name;
        uint8_t req, state;
        bool user, link_up;
        const char* ies;
        // Numbers are decimal: 18 is DL_DATA_REQ and 6 is DL_EST_REQ. A message without octets
        // keeps the blank after the channel, hence "6 5 ".
        std::vector<std::string> out;  // "prim chan DATA"
        int to;
        std::vector<std::string> timers;
        // Decimal too: 139 is CC_TMOUT_IND and 118 is CC_DLF_IND.
        std::vector<std::string> inds;  // "code state"
    };
    // With the link down the two sides part: the user side sends only the link request, the
    // network side passes the SETUP down at once. State 1 and T303 follow in both cases.
    const std::vector<Case> cases = {
        {"SETUP, link up",
         CC_SETUP_REQ,
         0,
         true,
         true,
         "04 03 80 90 A3 18 03 A1 83 85",
         {"18 5 08 02 7F 05 05 04 03 80 90 A3 18 03 A1 83 85"},
         1,
         {"Start T303(0)"},
         {}},
        {"SETUP, user side, link down: kept, link asked for",
         CC_SETUP_REQ,
         0,
         true,
         false,
         "04 03 80 90 A3",
         {"6 5 "},
         1,
         {"Start T303(0)"},
         {}},
        {"SETUP, network side, link down: to LAPD",
         CC_SETUP_REQ,
         0,
         false,
         false,
         "04 03 80 90 A3",
         {"18 5 08 02 7F 05 05 04 03 80 90 A3"},
         1,
         {"Start T303(0)"},
         {}},
        {"SETUP on a busy channel", CC_SETUP_REQ, 10, true, true, "04 03 80 90 A3", {}, 10, {}, {"139 10"}},
        {"DISCONNECT in 6: user busy",
         CC_DISC_REQ,
         6,
         false,
         true,
         "08 02 80 90",
         {"18 5 08 02 81 23 5A 08 02 80 91"},
         0,
         {},
         {"118 0"}},
        {"CONNECT in 25",
         CC_CONN_REQ,
         25,
         true,
         true,
         "",
         {"18 5 08 02 81 23 07"},
         8,
         {"Stop T302", "Start T313(0)"},
         {}},
        {"INFORMATION in 25",
         CC_INFO_REQ,
         25,
         true,
         true,
         "70 02 81 31",
         {"18 5 08 02 81 23 7B 70 02 81 31"},
         25,
         {},
         {}},
        {"INFORMATION in 1 dropped", CC_INFO_REQ, 1, true, true, "70 02 81 31", {}, 1, {}, {}},
        {"RELEASE in 10 dropped", CC_REL_REQ, 10, false, true, "", {}, 10, {}, {}},
        {"RELEASE COMPLETE in 10 without a RELEASE dropped",
         CC_RELCOMP_REQ,
         10,
         true,
         true,
         "",
         {},
         10,
         {},
         {}},
        {"link establishment", CC_LINK_EST_REQ, 0, false, false, "", {"6 5 "}, 0, {}, {}},
    };
    for (const Case& c : cases) {
        pri_reset_layer3();
        LAYER3_ClearAllTimers();
        G_line_if_mode = c.user ? 1 : 0;
        G_line_est_state = c.link_up ? LINE_EST_STATE_UP : 0;
        call_in(5, c.state);
        if (state_timer_id(c.state) >= 0) start_timer(5, static_cast<uint8_t>(state_timer_id(c.state)));
        standin_clear();
        // The type handed in is 0, so the 05, 5A, 07 and 7B in the expected messages come from the
        // handler.
        serve(c.req, 5, 0, c.ies);
        std::vector<std::string> out;
        for (const ToL2& t : to_l2())
            out.push_back(std::to_string(t.primitive) + " " + std::to_string(t.chan) + " " + hexs(t.data));
        EXPECT_EQ(out, c.out) << c.name;
        EXPECT_EQ(state(5), c.to) << c.name;
        EXPECT_EQ(timer_events(traces(), 5), c.timers) << c.name;
        std::vector<std::string> got;
        for (const Ind& i : inds()) got.push_back(std::to_string(i.code) + " " + std::to_string(i.state));
        EXPECT_EQ(got, c.inds) << c.name;
    }
}

// Each expected string is the complete text since the previous read, so an extra trace line fails
// as well.
TEST_F(L3Requests, Traces) {
    incoming(5, 10);
    serve(CC_REL_REQ, 5);
    EXPECT_EQ(traces(), "[00000100]L3#05 ServCc prim:0x73, s:10\n[00000100]L3#05 REL_REQ in U10 dropped\r\n");
    // An unknown primitive is traced twice, in hex on entry and in decimal when refused: 0x42 is
    // 66.
    serve(0x42, 5);
    EXPECT_EQ(traces(), "[00000100]L3#05 ServCc prim:0x42, s:10\n[00000100]L3#05 RX->UNDEF PRIM:66\r\n");
    // Well formed apart from its channel. The refusal comes before the usual entry trace, which is
    // why only one line is expected.
    PrimMsg far = request(CC_INFO_REQ, 31, MT_INFORMATION);
    ServCc(far);
    EXPECT_EQ(traces(), "[00000100]L3#31 ServCc wrong channel\r\n");
    EXPECT_TRUE(to_l2().empty());
    // An empty request sends nothing; the state moves all the same.
    incoming(6, 6);
    // Only primitive and channel are set, leaving no message to send.
    PrimMsg empty;
    empty.primitive = CC_ALERT_REQ;
    empty.chan = 6;
    ServCc(empty);
    EXPECT_EQ(state(6), 7);
    EXPECT_TRUE(to_l2().empty());
    EXPECT_NE(traces().find("[00000100]L3#06 MSG TX ERR0\r\n"), std::string::npos);
}

TEST_F(L3Requests, SetupKeptForT303BelongsToTheCallThatStarted) {
    serve(CC_SETUP_REQ, 5, MT_SETUP, "04 03 80 90 A3 6C 02 00 31");
    // The first five octets are the header: 08, the length 02, two reference octets and the type.
    // The IEs start behind them.
    EXPECT_EQ(hexs(G_t303_setup[5].data + 5, G_t303_setup[5].length - 5), "04 03 80 90 A3 6C 02 00 31");
    EXPECT_EQ(G_t303_setup[5].primitive, CC_SETUP_REQ);
    // A second SETUP on the busy channel is refused and leaves the first
    // call's copy alone: a T303 expiry resends the call's own SETUP.
    serve(CC_SETUP_REQ, 5, MT_SETUP, "04 03 80 90 A3 6C 02 00 39");
    EXPECT_EQ(hexs(G_t303_setup[5].data + 5, G_t303_setup[5].length - 5), "04 03 80 90 A3 6C 02 00 31");
    // The one indication belongs to the second SETUP; its state 1 is where the first one left the
    // call.
    const auto i = inds();
    ASSERT_EQ(i.size(), 1u);
    EXPECT_EQ(i[0].code, CC_TMOUT_IND);
    EXPECT_EQ(i[0].state, 1);
}

// Decision fixtures: the release-pending flag belongs to one call.
TEST_F(L3Requests, LateReleaseCompleteAfterRestartGoesNowhere) {
    incoming(5, 10);
    rx(peer_msg(5, MT_RELEASE, "08 02 80 90"));
    EXPECT_EQ(G_relcomp_pending[5], 1);
    // In 18 03 A9 83 85 the last octet is slot 5 with its top bit set, and 79 01 80 limits the
    // restart to the channels named.
    rx("08 02 00 00 46 18 03 A9 83 85 79 01 80");  // the exchange restarts channel 5
    EXPECT_EQ(G_relcomp_pending[5], 0);
    // Reads away the RESTART ACKNOWLEDGE, so the check below sees only what the late request
    // sends.
    to_l2();
    serve(CC_RELCOMP_REQ, 5, MT_RELEASE_COMPLETE, "08 02 80 90");
    // Not on the global call reference (08 02 00 00 5A ...).
    EXPECT_TRUE(to_l2().empty());
    EXPECT_EQ(state(5), 0);
}

// A flag left over from the old call would be harmful here: in state 1 with the flag set,
// CC_RELCOMP_REQ sends RELEASE COMPLETE and clears the call, which would now be the new one.
TEST_F(L3Requests, LateReleaseCompleteAfterThePeersLeavesTheNextCallAlone) {
    incoming(5, 10);
    rx(peer_msg(5, MT_RELEASE, "08 02 80 90"));
    rx(peer_msg(5, MT_RELEASE_COMPLETE));
    EXPECT_EQ(state(5), 0);
    // The MP starts a new call on the channel before its RELEASE COMPLETE
    // for the old one arrives.
    serve(CC_SETUP_REQ, 5, MT_SETUP, "04 03 80 90 A3");
    EXPECT_EQ(state(5), 1);
    to_l2();
    serve(CC_RELCOMP_REQ, 5, MT_RELEASE_COMPLETE, "08 02 80 90");
    EXPECT_TRUE(to_l2().empty());
    EXPECT_EQ(state(5), 1);
    // The new call's own reference, whose low octet is the channel number.
    EXPECT_EQ(G_call_rec[5].cr_low, 5);
    EXPECT_EQ(running(5), (std::vector<int>{TID_T303}));
}

TEST_F(L3Requests, EveryWayOfClearingTheCallDropsTheFlag) {
    // RELEASE received, then the call cleared another way: by PH-DI's reset,
    // a STATUS naming state 0, a RESTART of all channels.
    const std::vector<std::function<void()>> clearings = {
        [] { LAYER3_ResetCallRec(5); },
        [] { rx(peer_msg(5, MT_STATUS, "08 02 80 9E 14 01 00")); },
        [] { rx("08 02 00 00 46 79 01 87"); },
    };
    // Each way starts from a new active call that has received a RELEASE, since the previous round
    // left the channel cleared.
    for (size_t k = 0; k < clearings.size(); ++k) {
        pri_reset_layer3();
        G_line_est_state = LINE_EST_STATE_UP;
        incoming(5, 10);
        rx(peer_msg(5, MT_RELEASE, "08 02 80 90"));
        clearings[k]();
        EXPECT_EQ(G_relcomp_pending[5], 0) << k;
        to_l2();
        serve(CC_RELCOMP_REQ, 5, MT_RELEASE_COMPLETE, "08 02 80 90");
        // Checks the effect as well as the flag: the late request must stay silent.
        EXPECT_TRUE(to_l2().empty()) << k;
    }
}

}  // namespace
}  // namespace pritest
