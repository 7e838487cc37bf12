// Screening of received messages as a table of hand-built messages, the
// call reference with its flag, and every prefix of a set of valid messages
// served without anything beyond the message's end changing what layer 3
// does (run under the sanitizers in CI).
#include "l3_fixture.h"
#include "mplink/mplink.h"

namespace pritest {
namespace {

// Feeds raw Q.931 octets to layer 3 and checks what comes back: the screening result, the messages
// sent, the traces, and the call records and timers left behind. The case table drives one test
// twice per row, first straight into the screening function and then through the whole receive
// path, with the fixture rebuilding the line and the calls each time. Later tests cover what a
// table row can't show: the order of the steps, a repeated SETUP, the room for an appended IE, and
// the state handler's work after an invalid IE. State lives in globals, so each run has to reset,
// place its calls and drain the queues before it sends a message.
struct Call {
    uint8_t ch, state, dir, high, low;
};
// A BOTH row runs once as user and once as network and must give the same outcome in each. USER
// and NET are for rows where the sides differ, such as a SETUP without channel IE, which the user
// side refuses and the network side completes.
enum Side { BOTH, USER, NET };

struct Case {
    const char* name;
    Side side;
    // The nation code changes which IEs are accepted: 55 01 00 draws a STATUS under 0x82FF and
    // passes under 0x86FF, so rows about such IEs come in pairs.
    bool lax;  // nation code 0x86FF
    std::vector<Call> calls;
    // An empty pair is 0..0, which the fill loop skips because channels start at 1. Rows in calls
    // overwrite these, so one channel of a full line can hold a different call.
    std::pair<int, int> busy;  // channels first..last in calls of their own
    const char* msg;
    // The channel the message belongs to, 31 for the global call reference, or -1 when the message
    // goes no further.
    int result;
    // Complete messages in the order sent; an empty list means that nothing may go out. Replies
    // carry the call reference with its flag inverted: 01 23 is answered as 81 23, and FF 09 as 7F
    // 09.
    std::vector<std::string> sent;
    const char* trace;                // a line among the traces ("-": no trace at all)
    // Compared only when set. It matters where screening rewrites the channel: the row with
    // channels 1-19 busy gets channel 20, written as 0x95, because 0x95 without its top bit is
    // slot 21 and the slots above 16 lie one past their channel number.
    const char* ies_after = nullptr;  // the IEs as screening leaves them
};

constexpr uint8_t IN = L3_DIR_INCOMING, OUT = L3_DIR_OUTGOING;
// State 10 appears in the STATUS answers as 14 01 0A, and the reference appears in traces in
// decimal as (1, 35).
const Call kCall10{5, 10, IN, 0x01, 0x23};  // the exchange's call 0x0123 on channel 5

// The table is built on the first call and lives until the program ends, so the references that
// callers hold into it stay valid.
const std::vector<Case>& cases() {
    static const std::vector<Case> c = {
        // every message
        {"protocol discriminator", BOTH, false, {}, {}, "09 02 01 23 05 04 03 80 90 A3", -1, {}, "-"},
        {"CR length 1",
         BOTH,
         false,
         {},
         {},
         "08 01 23 05 04 03 80 90 A3",
         -1,
         {},
         "L3# Wrong CR LEN -> 1\r\n"},
        {"CR length 3", BOTH, false, {}, {}, "08 03 00 01 23 05", -1, {}, "L3# Wrong CR LEN -> 3\r\n"},
        {"global CR", BOTH, false, {}, {}, "08 02 00 00 46 79 01 87", 31, {}, "L3#31 DL_DATA_IND_A msg:46"},
        {"global CR, flag set",
         BOTH,
         false,
         {},
         {},
         "08 02 80 00 46 79 01 87",
         31,
         {},
         "L3#31 DL_DATA_IND_A msg:46"},
        {"SETUP on the global CR",
         BOTH,
         false,
         {},
         {},
         "08 02 00 00 05 04 03 80 90 A3",
         31,
         {},
         "L3#31 DL_DATA_IND_A msg:05"},
        // unknown call references, by message type
        {"DISCONNECT of no call",
         BOTH,
         false,
         {},
         {},
         "08 02 01 23 45 08 02 80 90",
         -1,
         {"08 02 81 23 5A 08 02 80 D1"},
         "LAYER3_UnexpectedMsg 0\r\n"},
        {"DISCONNECT of no call, flag set",
         BOTH,
         false,
         {},
         {},
         "08 02 FF 09 45 08 02 80 90",
         -1,
         {"08 02 7F 09 5A 08 02 80 D1"},
         "LAYER3_UnexpectedMsg 0\r\n"},
        {"INFORMATION of no call",
         BOTH,
         false,
         {},
         {},
         "08 02 01 23 7B 70 02 81 31",
         -1,
         {"08 02 81 23 5A 08 02 80 D1"},
         "LAYER3_UnexpectedMsg 0\r\n"},
        {"RELEASE COMPLETE of no call", BOTH, false, {}, {}, "08 02 01 23 5A 08 02 80 90", -1, {}, "-"},
        {"STATUS of no call, state 0",
         BOTH,
         false,
         {},
         {},
         "08 02 01 23 7D 08 02 80 9E 14 01 00",
         -1,
         {},
         "-"},
        {"STATUS of no call, state 7",
         BOTH,
         false,
         {},
         {},
         "08 02 01 23 7D 08 02 80 9E 14 01 07",
         -1,
         {"08 02 81 23 5A 08 03 80 E5 7D"},
         "-"},
        {"STATUS of no call, no call state", BOTH, false, {}, {}, "08 02 01 23 7D 08 02 80 9E", -1, {}, "-"},
        {"STATUS of no call, empty call state", BOTH, false, {}, {}, "08 02 01 23 7D 14 00", -1, {}, "-"},
        // IEs of a known call
        {"valid IEs", BOTH, false, {kCall10}, {}, "08 02 01 23 7B 70 02 81 31 A1", 5, {}, "DataInd"},
        {"unknown IE",
         BOTH,
         false,
         {kCall10},
         {},
         "08 02 01 23 7B 55 01 00",
         5,
         {"08 02 81 23 7D 08 02 80 E3 14 01 0A"},
         "L3:5, Invalid IE in Msg. TX STATUS(1, 35)\r\n"},
        {"unknown IE, nation 0x86FF", BOTH, true, {kCall10}, {}, "08 02 01 23 7B 55 01 00", 5, {}, "DataInd"},
        {"codeset octet 0x85",
         BOTH,
         false,
         {kCall10},
         {},
         "08 02 01 23 7B 85 70 02 81 31",
         5,
         {"08 02 81 23 7D 08 02 80 E3 14 01 0A"},
         "Invalid IE in Msg"},
        {"codeset octet 0x85, nation 0x86FF",
         BOTH,
         true,
         {kCall10},
         {},
         "08 02 01 23 7B 85 70 02 81 31",
         5,
         {},
         "DataInd"},
        {"IE running past the end, nation 0x86FF",
         BOTH,
         true,
         {kCall10},
         {},
         "08 02 01 23 7B 70 05 81 31",
         5,
         {"08 02 81 23 7D 08 02 80 E3 14 01 0A"},
         "Invalid IE in Msg"},
        {"RELEASE with an unknown IE",
         BOTH,
         false,
         {kCall10},
         {},
         "08 02 01 23 4D 55 01 00",
         5,
         {"08 02 81 23 5A 08 02 80 E3"},
         "L3#5, Invalid IE in REL. TX REL_COMP (1, 35)\r\n"},
        {"DISCONNECT with an unknown IE",
         BOTH,
         false,
         {kCall10},
         {},
         "08 02 01 23 45 55 01 00",
         5,
         {"08 02 81 23 4D 08 02 80 E3"},
         "L3#5, Invalid IE in DISC. TX REL(1, 35)\r\n"},
        {"RELEASE COMPLETE with an unknown IE",
         BOTH,
         false,
         {kCall10},
         {},
         "08 02 01 23 5A 55 01 00",
         5,
         {},
         "-"},
        // SETUP
        {"SETUP, flag set",
         BOTH,
         false,
         {},
         {},
         "08 02 81 23 05 04 03 80 90 A3 18 03 A9 83 85",
         -1,
         {},
         "L3# Wrong CR FLAG\r\n"},
        {"SETUP without bearer capability, nation 0x86FF",
         BOTH,
         true,
         {},
         {},
         "08 02 01 23 05 18 03 A9 83 85",
         -1,
         {"08 02 81 23 5A 08 02 80 E0"},
         "L3# Mandatory IE(Bearer capa) missing in SETUP\r\n"},
        {"SETUP without bearer capability", BOTH, false, {}, {}, "08 02 01 23 05 18 03 A9 83 85", 5, {}, "-"},
        {"SETUP without channel IE, user side",
         USER,
         false,
         {},
         {},
         "08 02 01 23 05 04 03 80 90 A3",
         -1,
         {"08 02 81 23 5A 08 02 80 E0"},
         "L3# Mandatory IE(Ch info) missing in SETUP\r\n"},
        {"SETUP without channel IE, network side",
         NET,
         false,
         {},
         {},
         "08 02 01 23 05 04 03 80 90 A3",
         1,
         {},
         "L3# Get other idle ch(1)\r\n",
         "04 03 80 90 A3 18 03 A9 83 81"},
        {"SETUP without channel IE, network side, 1-19 busy",
         NET,
         false,
         {},
         {1, 19},
         "08 02 01 23 05 04 03 80 90 A3",
         20,
         {},
         "L3# Get other idle ch(20)\r\n",
         "04 03 80 90 A3 18 03 A9 83 95"},
        {"SETUP without channel IE, network side, all busy",
         NET,
         false,
         {},
         {1, 30},
         "08 02 01 23 05 04 03 80 90 A3",
         -1,
         {"08 02 81 23 5A 08 02 80 91"},
         "L3# ALL Ch. BUSY\r\n"},
        {"SETUP with an unknown IE",
         BOTH,
         false,
         {},
         {},
         "08 02 01 23 05 04 03 80 90 A3 18 03 A9 83 85 55 01 00",
         -1,
         {"08 02 81 23 5A 08 02 80 E3"},
         "L3# Invalid IE RX in SETUP\r\n"},
        {"SETUP with an IE past the end, nation 0x86FF",
         BOTH,
         true,
         {},
         {},
         "08 02 01 23 05 04 03 80 90 A3 18 03 A9 83 85 70 09",
         -1,
         {"08 02 81 23 5A 08 02 80 E0"},
         "L3# Invalid IE RX in SETUP\r\n"},
        {"SETUP, D-channel bit",
         BOTH,
         false,
         {},
         {},
         "08 02 01 23 05 04 03 80 90 A3 18 03 AD 83 85",
         -1,
         {"08 02 81 23 5A 08 02 80 E0"},
         "L3# Invalid Contents(D-CH)\r\n"},
        {"SETUP, selection 0",
         BOTH,
         false,
         {},
         {},
         "08 02 01 23 05 04 03 80 90 A3 18 03 A8 83 85",
         -1,
         {"08 02 81 23 5A 08 02 80 E0"},
         "L3# Invalid Contents(No CH)\r\n"},
        {"SETUP, slot 16",
         BOTH,
         false,
         {},
         {},
         "08 02 01 23 05 04 03 80 90 A3 18 03 A9 83 90",
         -1,
         {"08 02 81 23 5A 08 02 80 86"},
         "L3# No idle Ch and Wrong CH NO -> 16\r\n"},
        {"SETUP, slot 17", BOTH, false, {}, {}, "08 02 01 23 05 04 03 80 90 A3 18 03 A9 83 91", 16, {}, "-"},
        {"SETUP, slot 0",
         BOTH,
         false,
         {},
         {},
         "08 02 01 23 05 04 03 80 90 A3 18 03 A9 83 80",
         -1,
         {"08 02 81 23 5A 08 02 80 86"},
         "Wrong CH NO -> 0\r\n"},
        {"SETUP, slot 32",
         BOTH,
         false,
         {},
         {},
         "08 02 01 23 05 04 03 80 90 A3 18 03 A9 83 A0",
         -1,
         {"08 02 81 23 5A 08 02 80 86"},
         "Wrong CH NO -> 32\r\n"},
        {"SETUP, exclusive, busy",
         BOTH,
         false,
         {{5, 10, IN, 0x04, 0x56}},
         {},
         "08 02 01 23 05 04 03 80 90 A3 18 03 A9 83 85",
         -1,
         {"08 02 81 23 5A 08 02 80 91"},
         "L3#5 in use3 (4, 86, U10)\r\n"},
        {"SETUP, exclusive, repeated",
         BOTH,
         false,
         {kCall10},
         {},
         "08 02 01 23 05 04 03 80 90 A3 18 03 A9 83 85",
         -1,
         {},
         "L3#5 in use and do nothing(1, 35, U10)\r\n"},
        {"SETUP, preferred, busy",
         BOTH,
         false,
         {{5, 10, IN, 0x04, 0x56}},
         {},
         "08 02 01 23 05 04 03 80 90 A3 18 03 A1 83 85",
         1,
         {},
         "L3# Get Other Idle Ch(1)\r\n",
         "04 03 80 90 A3 18 03 A1 83 81"},
        {"SETUP, preferred, all busy",
         BOTH,
         false,
         {},
         {1, 30},
         "08 02 01 23 05 04 03 80 90 A3 18 03 A1 83 85",
         -1,
         {"08 02 81 23 5A 08 02 80 91"},
         "L3# ALL CH. BUSY\r\n"},
        {"SETUP, offered, same call",
         BOTH,
         false,
         {{5, 6, IN, 0x01, 0x23}},
         {},
         "08 02 01 23 05 04 03 80 90 A3 18 03 A9 83 85",
         -1,
         {},
         "L3#05 same call (1, 35, U6)\r\n"},
        {"SETUP, offered, exclusive",
         BOTH,
         false,
         {{5, 6, IN, 0x04, 0x56}},
         {},
         "08 02 01 23 05 04 03 80 90 A3 18 03 A9 83 85",
         -1,
         {"08 02 81 23 5A 08 02 80 91"},
         "L3#5 in use U6\r\n"},
        {"SETUP, offered, exclusive any channel",
         BOTH,
         false,
         {{5, 6, IN, 0x04, 0x56}},
         {},
         "08 02 01 23 05 04 03 80 90 A3 18 03 AB 83 85",
         1,
         {},
         "-",
         "04 03 80 90 A3 18 03 AB 83 85"},
        {"SETUP, offered, preferred",
         BOTH,
         false,
         {{5, 6, IN, 0x04, 0x56}},
         {},
         "08 02 01 23 05 04 03 80 90 A3 18 03 A1 83 85",
         1,
         {},
         "-",
         "04 03 80 90 A3 18 03 A1 83 85"},
        {"SETUP, offered, preferred, all busy",
         BOTH,
         false,
         {{5, 6, IN, 0x04, 0x56}},
         {1, 30},
         "08 02 01 23 05 04 03 80 90 A3 18 03 A1 83 85",
         -1,
         {"08 02 81 23 5A 08 02 80 91"},
         "L3# ALL Ch Busy\r\n"},
        // Decision: bounded IE walks
        {"SETUP ending in a channel IE of length 0xFF",
         BOTH,
         false,
         {},
         {},
         "08 02 01 23 05 04 03 80 90 A3 18 FF A9 83",
         -1,
         {"08 02 81 23 5A 08 02 80 E3"},
         "L3# Invalid IE RX in SETUP\r\n"},
        {"SETUP with an empty channel IE",
         BOTH,
         false,
         {},
         {},
         "08 02 01 23 05 04 03 80 90 A3 18 00",
         -1,
         {"08 02 81 23 5A 08 02 80 E0"},
         "L3# Invalid Contents(No CH)\r\n"},
        {"SETUP ending in a bare channel IE id",
         BOTH,
         false,
         {},
         {},
         "08 02 01 23 05 04 03 80 90 A3 18",
         -1,
         {"08 02 81 23 5A 08 02 80 E3"},
         "L3# Invalid IE RX in SETUP\r\n"},
        // Decision: a call reference names a call with its flag
        {"exchange SETUP 0x7F05 beside this side's call on 5",
         BOTH,
         false,
         {{5, 4, OUT, 0x7F, 0x05}},
         {},
         "08 02 7F 05 05 04 03 80 90 A3 18 03 A9 83 85",
         -1,
         {"08 02 FF 05 5A 08 02 80 91"},
         "L3#5 in use3 (127, 5, U4)\r\n"},
        {"exchange DISCONNECT 0x7F05, no exchange call",
         BOTH,
         false,
         {{5, 4, OUT, 0x7F, 0x05}},
         {},
         "08 02 7F 05 45 08 02 80 90",
         -1,
         {"08 02 FF 05 5A 08 02 80 D1"},
         "LAYER3_UnexpectedMsg 0\r\n"},
        {"DISCONNECT for this side's call 0x7F05",
         BOTH,
         false,
         {{5, 4, OUT, 0x7F, 0x05}, {7, 10, IN, 0x7F, 0x05}},
         {},
         "08 02 FF 05 45 08 02 80 90",
         5,
         {},
         "DataInd id:5"},
        {"DISCONNECT for the exchange's call 0x7F05",
         BOTH,
         false,
         {{5, 4, OUT, 0x7F, 0x05}, {7, 10, IN, 0x7F, 0x05}},
         {},
         "08 02 7F 05 45 08 02 80 90",
         7,
         {},
         "DataInd id:7"},
    };
    return c;
}

class L3Screen : public L3Test {
protected:
    // Brings every global a case depends on to a known value, then throws away whatever the setup
    // itself produced. It must run before each message, because screening a SETUP can claim a
    // channel and so change the outcome of the next one.
    void arrange(const Case& c, bool user) {
        pri_reset_layer3();
        G_line_est_state = LINE_EST_STATE_UP;
        G_line_if_mode = user ? 1 : 0;
        nation_code = c.lax ? 0x86FF : 0x82FF;
        // Each busy channel gets an active call with its own reference, 0x0A00 plus the channel,
        // so that none matches the 0x0123 used by the messages under test.
        for (int ch = c.busy.first; ch >= 1 && ch <= c.busy.second; ++ch)
            incoming(static_cast<uint8_t>(ch), 10, 0x0A, static_cast<uint8_t>(ch));
        // Must follow the busy loop. In the row "SETUP, offered, preferred, all busy" the loop
        // puts channel 5 in state 10 and this call then turns it into the offered call in state 6;
        // in the other order the offered call would be lost.
        place(c.calls);
        // From here on nothing may be left over: the checks compare whole lists of sent messages,
        // so one queued during setup would fail the case.
        standin_clear();
        traces();
        to_l2();
    }
    // Writes the records directly instead of playing messages, so a row can start from any state.
    // Only these five fields are set; the caller has to reset layer 3 first for the rest of the
    // record to be known.
    static void place(const std::vector<Call>& calls) {
        for (const Call& k : calls) {
            CallRec& r = G_call_rec[k.ch];
            r.state = k.state;
            r.direction = k.dir;
            r.cr_len = 2;
            r.cr_high = k.high;
            r.cr_low = k.low;
        }
    }
};

TEST_F(L3Screen, HandBuiltMessages) {
    for (const Case& c : cases()) {
        for (bool user : {true, false}) {
            // Skips the side a row is not meant for; BOTH passes twice.
            if ((c.side == USER && !user) || (c.side == NET && user)) continue;
            const std::string at = std::string(c.name) + (user ? " (user side)" : " (network side)");
            arrange(c, user);
            PrimMsg m = prim(DL_DATA_IND, hexb(c.msg));
            // Screening works on the message in place and may append or rewrite the channel IE, so
            // m is kept for the comparison of its IEs below.
            const int result = LAYER3_ScreenRxMsg(0, m);
            EXPECT_EQ(result, c.result) << at;
            EXPECT_EQ(sent_msgs(to_l2()), c.sent) << at;
            if (c.ies_after) {
                // The first five octets are the protocol discriminator, the reference length, the
                // two reference octets and the message type; the IEs start after them.
                EXPECT_EQ(hexs(m.data + 5, m.length - 5), c.ies_after) << at;
            }
            // The trace, through the whole path of a received message.
            arrange(c, user);
            // The same message again, on a freshly arranged line. Without the second arrange, the
            // SETUP for slot 17 would meet channel 16 already taken by its own first run.
            rx(c.msg);
            const std::string t = traces();
            if (std::string(c.trace) == "-") {
                // The bracket closes the time stamp, so this looks for a line that begins with the
                // screening prefix and names no channel. Traces from the state handler don't
                // count.
                EXPECT_EQ(t.find("]L3# "), std::string::npos) << at << "\n" << t;
            } else {
                // A substring is enough, so a row may give only the telling part of a line, such
                // as "DataInd".
                EXPECT_NE(t.find(c.trace), std::string::npos) << at << "\n" << t;
            }
        }
    }
}

// The order decides which cause a faulty message gets. A SETUP ending in a bare 18 has the channel
// identifier, so it is not refused as missing; the IE check then rejects it with E3 before the
// step for octet 3 could answer E0. A new step must be entered here at its place.
TEST_F(L3Screen, StepsRunInTheirOrder) {
    std::vector<std::string> names;
    // The list has no count; a null name marks its end.
    for (size_t i = 0; LAYER3_ScreenStepName(i); ++i) names.emplace_back(LAYER3_ScreenStepName(i));
    EXPECT_EQ(names, (std::vector<std::string>{
                         "protocol discriminator", "call reference length", "global call reference",
                         "call of the message", "SETUP call reference flag", "SETUP bearer capability",
                         "SETUP channel identification", "SETUP IE check", "SETUP channel octet 3",
                         "SETUP channel number", "SETUP channel busy", "SETUP channel offered",
                         "SETUP channel taken"}));
}

TEST_F(L3Screen, RejectedSetupRetransmittedGetsNothing) {
    // With all 30 channels in calls, even a SETUP that only prefers its channel (A1) finds none to
    // move to and is refused with cause 17, sent as 0x91.
    for (int ch = 1; ch <= 30; ++ch) incoming(static_cast<uint8_t>(ch), 10, 0x0A, static_cast<uint8_t>(ch));
    const char* setup = "08 02 01 23 05 04 03 80 90 A3 18 03 A1 83 85";
    rx(setup);
    EXPECT_EQ(sent_msgs(to_l2()), (std::vector<std::string>{"08 02 81 23 5A 08 02 80 91"}));
    // Drops the traces of the first refusal, so that the line found below can only come from the
    // repeat.
    traces();
    rx(setup);
    // The repeat has the same call reference and gets no second RELEASE COMPLETE, only a trace.
    // The next SETUP differs in the reference alone, 0x0124, and that is enough to have it
    // answered.
    EXPECT_TRUE(to_l2().empty());
    EXPECT_NE(traces().find("L3# ALL Ch BUSY and do nothing\r\n"), std::string::npos);
    // Another call is refused again.
    rx("08 02 01 24 05 04 03 80 90 A3 18 03 A1 83 85");
    EXPECT_EQ(sent_msgs(to_l2()), (std::vector<std::string>{"08 02 81 24 5A 08 02 80 91"}));
}

TEST_F(L3Screen, ChannelIeAppendedOnlyWhereTheRecordHasRoom) {
    // Network side, no channel IE: the five octets of the one this side
    // names must fit the record's 266.
    network_side();
    // The two lengths sit on either side of the limit. The message has 12 octets before the user
    // data, so 249 gives 261 and 261 + 5 = 266 just fits, while 250 gives 262 and would need 267.
    for (int user_info : {249, 250}) {
        // Ends in the identifier of the filler IE alone; its length octet and contents are added
        // below, which keeps the IE well formed and leaves the missing channel as the one thing to
        // settle.
        Bytes m = hexb("08 02 01 23 05 04 03 80 90 A3 7E");
        m.push_back(static_cast<uint8_t>(user_info));
        m.insert(m.end(), static_cast<size_t>(user_info), 0x41);
        PrimMsg msg = prim(DL_DATA_IND, m);
        const int result = LAYER3_ScreenRxMsg(0, msg);
        if (m.size() + 5 <= PRIM_DATA_MAX) {
            EXPECT_EQ(result, 1) << m.size();
            EXPECT_EQ(msg.length, m.size() + 5);
            EXPECT_EQ(hexs(msg.data + m.size(), 5), "18 03 A9 83 81");
        } else {
            // Without room the SETUP is refused like one that lacks a mandatory IE, with E0, and
            // the message keeps its length: nothing is written in part.
            EXPECT_EQ(result, -1) << m.size();
            EXPECT_EQ(msg.length, m.size());
            EXPECT_EQ(sent_msgs(to_l2()), (std::vector<std::string>{"08 02 81 23 5A 08 02 80 E0"}));
        }
    }
}

TEST_F(L3Screen, SetupTakesTheChannelWithItsCallReference) {
    // 0x91 is slot 17, which is channel 16, since slot 16 carries no call.
    rx("08 02 01 23 05 04 03 80 90 A3 18 03 A9 83 91");
    EXPECT_EQ(state(16), 6);
    EXPECT_EQ(G_call_rec[16].cr_len, 2);
    EXPECT_EQ(G_call_rec[16].cr_high, 0x01);
    EXPECT_EQ(G_call_rec[16].cr_low, 0x23);
    EXPECT_EQ(G_call_rec[16].direction, L3_DIR_INCOMING);
    // Refusals go out on the scratch record, which keeps the last CR.
    rx("08 02 05 67 05 04 03 80 90 A3 18 03 A9 83 90");
    // Slot 16 is refused, so this reference is found on record 0 and not on a channel. The state
    // there has to stay 0, or the scratch record would look like a call.
    EXPECT_EQ(G_call_rec[0].cr_high, 0x05);
    EXPECT_EQ(G_call_rec[0].cr_low, 0x67);
    EXPECT_EQ(G_call_rec[0].direction, L3_DIR_INCOMING);
    EXPECT_EQ(state(0), 0);
}

// A message of a known call with an IE outside the accepted list: the
// answer goes out, and the state handler serves the message as the peer sent
// it, never the answer. After STATUS the message acts as a valid one; a
// DISCONNECT answered with RELEASE goes on as a clearing this side began; a
// RELEASE answered with RELEASE COMPLETE ends the call with the peer's cause.
TEST_F(L3Screen, AMessageWithAnInvalidIeIsServedAsThePeerSentIt) {
    struct Row {
        uint8_t state;
        uint8_t type;
        const char* ies;             // before the invalid IE
        int timer;                   // running before (-1 none)
        const char* answer;          // the message sent ("" none)
        const char* ind;             // the indication call control gets ("" none)
        uint8_t state_after;
        std::vector<int> timers;     // running after
    };
    const char* cause = "08 02 80 90";  // the peer's cause 16
    // The STATUS answers show the order of work: a CONNECT in state 1 is answered with 14 01 01,
    // the state on arrival, although the call ends up in state 10. The answer is therefore built
    // before the state handler moves the call on.
    const std::vector<Row> rows = {
        {1, MT_CONNECT, "", TID_T303, "7D 08 02 80 E3 14 01 01", "CC_CONN_IND", 10, {}},
        {4, MT_CONNECT, "", -1, "7D 08 02 80 E3 14 01 04", "CC_CONN_IND", 10, {}},
        {1, MT_ALERTING, "", TID_T303, "7D 08 02 80 E3 14 01 01", "CC_ALERT_IND", 4, {}},
        {1, MT_CALL_PROCEEDING, "18 03 A9 83 85", TID_T303, "7D 08 02 80 E3 14 01 01", "CC_PROC_IND", 1, {}},
        {8, MT_CONNECT_ACK, "", TID_T313, "7D 08 02 80 E3 14 01 08", "CC_CONNACK_IND", 10, {}},
        {10, MT_INFORMATION, "70 02 81 31", -1, "7D 08 02 80 E3 14 01 0A", "CC_INFO_IND", 10, {}},
        {4, MT_DISCONNECT, cause, -1, "4D 08 02 80 E3", "CC_DISC_IND", 19, {TID_T308}},
        {10, MT_DISCONNECT, cause, -1, "4D 08 02 80 E3", "CC_DISC_IND", 19, {TID_T308}},
        {11, MT_DISCONNECT, cause, TID_T305, "4D 08 02 80 E3", "CC_DISC_IND", 19, {TID_T308}},
        {10, MT_RELEASE, cause, -1, "5A 08 02 80 E3", "CC_REL_IND", 0, {}},
        {11, MT_RELEASE, cause, TID_T305, "5A 08 02 80 E3", "CC_REL_IND", 0, {}},
        {19, MT_RELEASE, cause, TID_T308, "5A 08 02 80 E3", "CC_RELCOMP_IND", 0, {}},
        {19, MT_RELEASE_COMPLETE, cause, TID_T308, "", "CC_RELCOMP_IND", 0, {}},
    };
    // An identifier outside the list under each nation code's rules.
    const std::pair<uint16_t, const char*> nations[] = {{0x82FF, "55 01 00"}, {0x86FF, "0C 01 00"}};
    // Each nation code needs its own bad identifier, because 0x55 is accepted under 0x86FF and
    // would draw no answer there.
    for (const auto& [nation, bad] : nations) {
        for (const Row& r : rows) {
            char at[64];
            std::snprintf(at, sizeof at, "%s in state %d, nation %04X", LAYER3_MsgName(r.type), r.state, nation);
            SCOPED_TRACE(at);
            pri_reset_layer3();
            // A timer left from the previous row would appear in the list of running timers, which
            // is compared as a whole.
            for (auto& row : G_l3_timers)
                for (auto& slot : row) slot.clear();
            G_line_est_state = LINE_EST_STATE_UP;
            nation_code = nation;
            call_in(5, r.state);
            if (r.timer >= 0) start_timer(5, static_cast<uint8_t>(r.timer));
            // Empties both outputs after the setup, so that the counts below cover only the
            // message under test.
            to_l2();
            inds();
            const std::string ies = std::string(r.ies) + " " + bad;
            rx(peer_msg(5, r.type, ies));
            const CallRec& rec = G_call_rec[5];
            std::vector<std::string> want_sent;
            if (*r.answer) {
                // The reference octets come from constants because a call that has ended has its
                // reference cleared in the record by now. The flag is set for a call the peer
                // began and clear for one of this side's, here 7F 05 on channel 5.
                const Bytes head = {Q931_PD, 2,
                                    static_cast<uint8_t>(rec.direction == L3_DIR_INCOMING ? 0x80 | kInHigh : 0x7F),
                                    static_cast<uint8_t>(rec.direction == L3_DIR_INCOMING ? kInLow : 5)};
                want_sent.push_back(hexs(head) + " " + hexs(hexb(r.answer)));
            }
            EXPECT_EQ(sent_msgs(to_l2()), want_sent);
            const auto got = inds();
            EXPECT_EQ(got.size(), *r.ind ? 1u : 0u);
            // The size is tested again because a failed EXPECT doesn't stop the test, and got[0]
            // must not be read from an empty list. The IEs expected include the invalid one: call
            // control gets the peer's message uncut.
            if (*r.ind && got.size() == 1) {
                EXPECT_EQ(prim_name(static_cast<uint8_t>(got[0].code)), std::string(r.ind));
                // The peer's own IEs, its cause among them.
                EXPECT_EQ(got[0].ies, hexs(hexb(ies)));
            }
            EXPECT_EQ(state(5), r.state_after);
            // An exact match, so it also proves that timers were stopped: a DISCONNECT in state 11
            // must end T305 and leave T308 alone.
            EXPECT_EQ(running(5), r.timers);
            // An ended call must also give up its reference, or a later message with the same one
            // could still find it.
            if (r.state_after == 0) {
                EXPECT_EQ(rec.cr_low, 0);
                EXPECT_EQ(G_relcomp_pending[5], 0);
            }
        }
    }
}

// Every prefix of valid messages: what layer 3 does with it does not depend
// on what lies in the record beyond the message's length (so nothing there
// is read), and under the sanitizers nothing outside the record is touched.
TEST_F(L3Screen, EveryPrefixStaysInsideTheMessage) {
    struct Msg {
        std::vector<Call> calls;
        const char* hex;
    };
    const std::vector<Msg> msgs = {
        {{}, "08 02 01 23 05 A1 04 03 80 90 A3 18 03 A9 83 85 6C 02 21 83 70 03 81 31 32"},
        {{{5, 10, IN, 0x04, 0x56}}, "08 02 01 23 05 04 03 80 90 A3 18 03 A1 83 85 70 02 81 31"},
        {{{5, 6, IN, 0x04, 0x56}}, "08 02 01 23 05 04 03 80 90 A3 18 04 E9 01 83 85"},
        {{}, "08 02 01 23 05 04 03 80 90 A3 70 02 81 31"},
        {{kCall10}, "08 02 01 23 7D 08 02 80 9E 14 01 06"},
        {{}, "08 02 01 23 7D 08 03 80 E5 7D 14 01 07"},
        {{kCall10}, "08 02 01 23 75"},
        {{kCall10}, "08 02 01 23 45 08 02 80 90 1E 02 81 88"},
        {{kCall10}, "08 02 01 23 4D 08 02 80 90"},
        {{kCall10}, "08 02 01 23 7B 70 02 81 31 55 01 00"},
        {{{5, 1, OUT, 0x7F, 0x05}}, "08 02 FF 05 0D 18 03 A9 83 85"},
        {{{5, 1, OUT, 0x7F, 0x05}}, "08 02 FF 05 02 18 03 A9 83 85 1E 02 81 88"},
        {{{5, 4, OUT, 0x7F, 0x05}}, "08 02 FF 05 07 1E 02 81 82 29 05 80 C2 05 00 00"},
        {{{3, 10, IN, 1, 1}, {5, 10, IN, 1, 2}}, "08 02 00 00 46 18 03 A9 83 83 18 04 E9 01 83 85 79 01 80"},
        {{}, "08 02 00 00 46 79 01 87"},
        {{}, "08 02 00 00 7B 70 02 81 31"},
    };
    struct Outcome {
        // Everything the test can observe of one run, flattened into strings so that two runs
        // compare with one ==. The comparison is defaulted, so a field added here is compared
        // without further work.
        std::vector<std::string> out, calls;
        std::string traces, records;
        bool operator==(const Outcome&) const = default;
    };
    // Runs the first n octets of a message from a clean start and returns what layer 3 did. Two
    // calls that differ only in fill must return equal outcomes, so whatever one run leaves behind
    // has to be reset at the top.
    const auto outcome = [&](const Msg& msg, size_t n, uint8_t fill, bool user, bool lax) {
        pri_reset_layer3();
        LAYER3_ClearAllTimers();
        G_line_est_state = LINE_EST_STATE_UP;
        G_line_if_mode = user;
        nation_code = lax ? 0x86FF : 0x82FF;
        place(msg.calls);
        standin_clear();
        traces();
        const Bytes b = hexb(msg.hex);
        PrimMsg m;
        // Fills the whole record first and then lays the prefix over it, so each octet from n on
        // holds the fill value.
        std::fill(std::begin(m.data), std::end(m.data), fill);
        std::copy(b.begin(), b.begin() + static_cast<long>(n), m.data);
        m.primitive = DL_DATA_IND;
        // The length is the only sign of where the message ends; a walk that trusted an IE's own
        // length octet would run into the fill.
        m.length = static_cast<uint16_t>(n);
        L3ServL2msg(m);
        Outcome o;
        for (const ToL2& t : to_l2()) o.out.push_back(std::to_string(t.primitive) + " " + hexs(t.data));
        o.calls = standin_calls();
        o.traces = traces();
        for (const CallRec& r : G_call_rec)
            o.records += hexs(Bytes{r.state, r.direction, r.cr_len, r.cr_high, r.cr_low}) + "|";
        // Starts at 0 to take in the scratch record, which refusals use.
        for (uint8_t ch = 0; ch <= 30; ++ch) {
            const std::vector<int> ids = running(ch);
            o.records += std::to_string(G_relcomp_pending[ch]) + hexs(Bytes(ids.begin(), ids.end()));
        }
        return o;
    };
    size_t runs = 0;
    for (const Msg& msg : msgs) {
        const size_t len = hexb(msg.hex).size();
        // Runs from the empty message to the complete one, so cuts fall inside the header, between
        // an identifier and its length, and inside contents.
        for (size_t n = 0; n <= len; ++n)
            for (bool user : {true, false})
                for (bool lax : {false, true}) {
                    const Outcome a = outcome(msg, n, 0x00, user, lax);
                    EXPECT_EQ(outcome(msg, n, 0xFF, user, lax), a) << msg.hex << " first " << n;
                    // 0x18 is the channel identification's identifier, so a walk past the end
                    // would meet what looks like another channel IE, which 0x00 and 0xFF alone
                    // might not reveal.
                    EXPECT_EQ(outcome(msg, n, 0x18, user, lax), a) << msg.hex << " first " << n;
                    ++runs;
                }
    }
    // Guards against loops that pass by doing nothing, for example if the hex strings came out
    // empty. A message of five octets gives 6 prefixes with 4 settings each, so 24 runs.
    EXPECT_GT(runs, 500u);
}

}  // namespace
}  // namespace pritest
