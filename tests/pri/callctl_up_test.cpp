// Layer 3's indications through call control: a table of (indication, call
// state, IEs, line side) to the records for the MP, byte for byte, and the
// requests the adapter hands back to layer 3 as they leave on the line; the
// order of the SETUP checks; the records that reach the MP through the main
// loop's pass; the fixtures of the adapter's bounds.
#include "callctl_fixture.h"

namespace pritest {
namespace {

// The channel of nearly every test here. It is port 4, and it shows as #05 in the traces and as
// the first octet of the records.
constexpr uint8_t CH = 5;
constexpr bool USER = true, NETWORK = false;
// Stands for the state the row began in. Call states are unsigned octets, so -1 cannot be mistaken
// for one.
constexpr int SAME = -1;

// One row: an indication raised in a given call state, and all that call control may do with it
// towards the MP, the line and the trace.
struct UpCase {
    const char* name;
    uint8_t ind;
    uint8_t state;
    const char* ies;  // nullptr: an indication without a message
    bool user;
    // A passed-on message is the channel, the number of IE octets, the code, the message type and
    // the IEs: in 05 05 A1 02 18 03 A9 83 85 the second 05 counts the five octets from 18 on.
    // Short event records such as 05 05 BA FF 02 also carry 05 there, though just one octet
    // follows the first four.
    std::vector<std::string> to_mp;    // records, hex of their data
    std::vector<std::string> on_line;  // Q.931 messages layer 3 sent
    int state_after = SAME;
    // Parts of the trace; an empty list checks none.
    std::vector<std::string> lines = {};  // traces that must be there, in order
};

// The incoming call's CR is 0x0123 (flag set toward the exchange), the
// outgoing call's 0x7F05.
const std::vector<UpCase>& up_cases() {
    // A cause on the line is 0x80 plus its number: E0 is 96, D8 is 88, E4 is 100 and E6 is 102,
    // matching the numbers in the CALL_SendReject and CALL_SendStatus traces. A rejected SETUP
    // gives RELEASE COMPLETE (5A) and state 0 with no record for the MP. A refused CALL PROCEEDING
    // gives STATUS (7D), whose closing 14 01 xx names the call state, and the call stays where it
    // was.
    static const std::vector<UpCase> c = {
        // SETUP checks, in order.
        {"SETUP without bearer capability",
         CC_SETUP_IND,
         6,
         "1803A98385",
         USER,
         {},
         {"08 02 81 23 5A 08 02 80 E0"},
         0,
         {"[00000100]L3#05 CALL_SendReject 96\r\n"}},
        {"SETUP without IEs", CC_SETUP_IND, 6, "", NETWORK, {}, {"08 02 81 23 5A 08 02 80 E0"}, 0},
        {"bearer capability of one octet",
         CC_SETUP_IND,
         6,
         "040180",
         NETWORK,
         {},
         {"08 02 81 23 5A 08 02 80 D8"},
         0,
         {"[00000100]L3#05 CALL_setupInd, bearer_len error, 1\r\n",
          "[00000100]L3#05 CALL_SendReject 88\r\n"}},
        {"bearer capability 2",
         CC_SETUP_IND,
         6,
         "04028290",
         NETWORK,
         {},
         {"08 02 81 23 5A 08 02 80 D8"},
         0,
         {"[00000100]L3#05 CALL_setupInd, bearer_cap=2\r\n"}},
        {"384 kbit/s",
         CC_SETUP_IND,
         6,
         "04028893",
         NETWORK,
         {},
         {"08 02 81 23 5A 08 02 80 D8"},
         0,
         {"[00000100]L3#05 CALL_setupInd, bearer_cap1=19\r\n"}},
        {"user side without channel IE",
         CC_SETUP_IND,
         6,
         "04038090A3",
         USER,
         {},
         {"08 02 81 23 5A 08 02 80 E0"},
         0},
        {"user side, channel number 0",
         CC_SETUP_IND,
         6,
         "04038090A31803A98380",
         USER,
         {},
         {"08 02 81 23 5A 08 02 80 E0"},
         0},
        {"network side, channel number 0 passes",
         CC_SETUP_IND,
         6,
         "04038090A31803A98380",
         NETWORK,
         {"05 0A A5 05 04 03 80 90 A3 18 03 A9 83 80"},
         {},
         SAME,
         {"[00000100]L3#05,S[U6]->SETUP RX#\r\n"}},
        {"speech at 64 kbit/s",
         CC_SETUP_IND,
         6,
         "04038090A31803A983857003813132",
         USER,
         {"05 0F A5 05 04 03 80 90 A3 18 03 A9 83 85 70 03 81 31 32"},
         {}},
        {"packet mode, video", CC_SETUP_IND, 6, "04029880", NETWORK, {"05 04 A5 05 04 02 98 80"}, {}},
        // CALL PROCEEDING.
        {"CALL PROCEEDING in 1 without channel IE",
         CC_PROC_IND,
         1,
         "",
         USER,
         {},
         {"08 02 7F 05 7D 08 02 80 E0 14 01 01"},
         1,
         {"[00000100]L3#05 CALL_SendStatus 96\r\n"}},
        {"CALL PROCEEDING in 1, channel IE invalid",
         CC_PROC_IND,
         1,
         "180189",
         USER,
         {},
         {"08 02 7F 05 7D 08 02 80 E4 14 01 01"},
         1,
         {"[00000100]L3#05 CALL_SendStatus 100\r\n"}},
        {"CALL PROCEEDING in 1",
         CC_PROC_IND,
         1,
         "1803A98385",
         USER,
         {"05 05 A1 02 18 03 A9 83 85"},
         {},
         3,
         {"[00000100]L3#05,S[U3]->PROC RX#\r\n"}},
        {"CALL PROCEEDING in 2 without channel IE", CC_PROC_IND, 2, "", USER, {"05 00 A1 02"}, {}, 3},
        {"CALL PROCEEDING in 2, interface not primary rate",
         CC_PROC_IND,
         2,
         "1803898385",
         USER,
         {},
         {"08 02 7F 05 7D 08 02 80 E4 14 01 02"},
         2},
        // Advice of charge.
        {"CONNECT with charge C2",
         CC_CONN_IND,
         4,
         "1A02C205",
         USER,
         {"05 05 A2 05 00", "05 04 A2 07 1A 02 C2 05"},
         {},
         SAME,
         {"[00000100]L3#05,S[U4]->CONN RX#\r\n"}},
        {"CONNECT with charge C3", CC_CONN_IND, 4, "1A02C305", USER, {"05 04 A2 07 1A 02 C3 05"}, {}},
        {"DISCONNECT with charge C4",
         CC_DISC_IND,
         10,
         "080280901A02C407",
         USER,
         {"05 05 A2 07 00", "05 08 AE 45 08 02 80 90 1A 02 C4 07"},
         {}},
        {"INFORMATION with a one-octet charge IE",
         CC_INFO_IND,
         10,
         "1A01C2",
         USER,
         {"05 03 B6 7B 1A 01 C2"},
         {}},
        {"charge IE running past the message", CC_INFO_IND, 10, "1A05C2", USER, {"05 03 B6 7B 1A 05 C2"}, {}},
        // T302.
        {"T302 in 25",
         CC_T302OUT_IND,
         25,
         nullptr,
         USER,
         {"05 05 BA FF 02"},
         {"08 02 81 23 45 08 02 80 E6"},
         11,
         {"[00000100]L3#05,S[U11]->DISC TX#\r\n", "[00000100]L3#05,S[U11]->T302 OUT#\r\n"}},
        {"T302 in 0",
         CC_T302OUT_IND,
         0,
         nullptr,
         USER,
         {"05 05 BA FF 03"},
         {},
         SAME,
         {"[00000100]L3#05,S[U0]->UNEXP T302 OUT#\r\n"}},
        // Events without a message.
        {"local clearing",
         CC_DLF_IND,
         0,
         nullptr,
         USER,
         {"05 04 B0 5A 08 02 80 90"},
         {},
         SAME,
         {"[00000100]L3#05,S[U0]->DLF IND RX#\r\n"}},
        {"local clearing after T309", CC_T309_DLF_IND, 0, nullptr, USER, {"05 04 B0 5A 08 02 80 90"}, {}},
        {"RESTART",
         CC_RESTART_IND,
         0,
         nullptr,
         USER,
         {"05 05 B1 FF B1"},
         {},
         SAME,
         {"[00000100]L3#05->RESTART IND RX#\r\n"}},
        {"no answer in 1",
         CC_TMOUT_IND,
         1,
         nullptr,
         USER,
         {"05 05 BA FF 04"},
         {},
         SAME,
         {"[00000100]L3#05,S[U1]->DLR IND RX#\r\n"}},
        {"time-out elsewhere",
         CC_TMOUT_IND,
         10,
         nullptr,
         USER,
         {},
         {},
         SAME,
         {"[00000100]L3#05,S[U10]->TM OUT RX#\r\n"}},
        {"link released", CC_DLR_IND, 10, nullptr, USER, {"05 05 BA FF 06"}, {}},
        {"link up while waiting", CC_DLE_IND, 2, nullptr, USER, {"05 05 BA FF 01"}, {}},
        {"rejected", CC_REJ_IND, 1, nullptr, USER, {"05 05 BA FF 05"}, {}},
        {"STATUS error",
         CC_STATUS_ERR_IND,
         10,
         nullptr,
         USER,
         {"05 05 BA FF 07"},
         {},
         SAME,
         {"[00000100]L3#05->STATUS ERR RX#\r\n"}},
        {"T313",
         CC_T313OUT_IND,
         8,
         nullptr,
         USER,
         {},
         {},
         SAME,
         {"[00000100]L3#05,S[U8]->T313 OUT,DISC TX#\r\n"}},
        {"PH-AI", CC_PHAI_IND, 10, nullptr, USER, {}, {}},
        {"an indication without a handler",
         0x99,
         10,
         nullptr,
         USER,
         {},
         {},
         SAME,
         {"[00000100]L3#05,S[U10]->WR KARN:153#\r\n"}},
        // The messages passed on as received.
        {"ALERTING", CC_ALERT_IND, 3, "1E028288", USER, {"05 04 A0 01 1E 02 82 88"}, {}},
        {"PROGRESS", CC_PROG_IND, 4, "", USER, {"05 00 A4 03"}, {}},
        {"RELEASE", CC_REL_IND, 10, "08028090", USER, {"05 04 AF 4D 08 02 80 90"}, {}},
        {"RELEASE COMPLETE", CC_RELCOMP_IND, 19, "", USER, {"05 00 B0 5A"}, {}},
        {"SETUP ACKNOWLEDGE", CC_SETUPACK_IND, 1, "1803A98385", USER, {"05 05 A6 0D 18 03 A9 83 85"}, {}},
        {"CONNECT ACKNOWLEDGE", CC_CONNACK_IND, 8, "", NETWORK, {"05 00 A3 0F"}, {}},
        {"USER INFORMATION", CC_USERINFO_IND, 10, "7E020441", USER, {"05 04 AD 20 7E 02 04 41"}, {}},
        {"NOTIFY", CC_NOTIFY_IND, 10, "270180", USER, {"05 03 B7 6E 27 01 80"}, {}},
        {"FACILITY", CC_FACILITY_IND, 10, "1C0191", USER, {"05 03 B5 62 1C 01 91"}, {}},
    };
    return c;
}

// Adds nothing to CallTest; the name keeps these tests in a group of their own.
class CallUp : public CallTest {};

TEST_F(CallUp, IndicationsToMpRecordsAndRequests) {
    for (const UpCase& c : up_cases()) {
        SCOPED_TRACE(c.name);
        // Each row starts from a reset layer 3, so no call or timer of the row before can answer
        // for this one.
        pri_reset_layer3();
        G_line_est_state = LINE_EST_STATE_UP;
        G_line_if_mode = c.user ? 1 : 0;
        // High enough for channel 5 to pass the check against the channel count, which has a test
        // of its own below.
        n_ckt = 30;
        call_in(CH, c.state);
        // In state 25 the timer is running when its time-out is reported, so the row starts it.
        // The row in state 0 goes without, being the unexpected case.
        if (c.ind == CC_T302OUT_IND && c.state == 25) start_timer(CH, TID_T302);
        // Clears the line queue, and the next line the trace, of whatever the preparation put
        // there.
        to_l2();
        traces();
        // A null pointer and an empty string differ: null raises an indication with no message at
        // all, an empty string one whose message has no IEs.
        if (c.ies)
            indicate(CH, c.ind, c.ies);
        else
            indicate(CH, c.ind);
        std::vector<std::string> want_mp;
        for (const std::string& r : c.to_mp) want_mp.push_back(hexs(hexb(r)));
        // The whole list is compared, so an extra record fails as well as a missing one. Order
        // counts too: the charge record 05 05 A2 05 00 must come before the CONNECT it belongs to.
        EXPECT_EQ(to_mp(), want_mp);
        std::vector<std::string> want_line;
        for (const std::string& m : c.on_line) want_line.push_back(hexs(hexb(m)));
        EXPECT_EQ(sent_msgs(to_l2()), want_line);
        EXPECT_EQ(state(CH), c.state_after == SAME ? c.state : c.state_after);
        const std::string t = traces();
        // Each search starts behind the previous match, which enforces the order: in the T302 row
        // DISC TX must come before T302 OUT.
        size_t at = 0;
        for (const std::string& line : c.lines) {
            const size_t found = t.find(line, at);
            EXPECT_NE(found, std::string::npos) << line << "\nin\n" << t;
            // After a miss the position stays, so the remaining lines are still checked from the
            // last match.
            if (found != std::string::npos) at = found + line.size();
        }
    }
}

// With several faults in one SETUP the first check decides the cause, so the order of the checks
// can be seen on the line.
TEST_F(CallUp, ChannelAboveTheCountGetsCause34AfterTheBearerChecks) {
    network_side();
    // One below the channel used, so channel 5 is outside the count.
    n_ckt = 4;
    call_in(CH, 6);
    indicate(CH, CC_SETUP_IND, "04028893");  // a bad rate is found first
    // D8 is cause 88, from the rate check, although the channel is outside the count as well.
    EXPECT_EQ(sent_msgs(to_l2()), (std::vector<std::string>{"08 02 81 23 5A 08 02 80 D8"}));
    // The first rejection ended the call, so the second SETUP needs a new one.
    call_in(CH, 6);
    indicate(CH, CC_SETUP_IND, "04038090A3");
    // The bearer capability is good this time and the count decides: A2 is 0x80 + 34. The missing
    // channel IE is no fault on the network side.
    EXPECT_EQ(sent_msgs(to_l2()), (std::vector<std::string>{"08 02 81 23 5A 08 02 80 A2"}));
    EXPECT_TRUE(to_mp().empty());
}

TEST_F(CallUp, RejectionCauseOutsideTheListIsNotSent) {
    call_in(CH, 6);
    traces();
    // The trace is written even for a cause that is not sent, so a CALL_SendReject trace alone
    // does not prove that a message went out.
    CALL_SendReject(CH, 31);
    EXPECT_TRUE(to_l2().empty());
    EXPECT_EQ(traces(), "[00000100]L3#05 CALL_SendReject 31\r\n");
    CALL_SendStatus(CH, 97);  // only 96 and 100 are answered
    EXPECT_TRUE(to_l2().empty());
    // Neither call may clear or move the call.
    EXPECT_EQ(state(CH), 6);
}

TEST_F(CallUp, RecordTraceAndTheMainLoopSendsItToThePort) {
    call_in(CH, 3);
    traces();
    indicate(CH, CC_ALERT_IND, "1E028288");
    // The length in the trace is that of the whole record: four octets in front and four of IEs
    // make 8. The record is traced before the received message.
    EXPECT_EQ(traces(),
              "[00000100]To MP:(len:8)"
              "0504A0011E028288\r\n"
              "[00000100]L3#05,S[U3]->ALERT RX#\r\n");
    PrimMsg rec;
    // Takes the record out by hand and gives it to SendL3Record, one pass without running the loop
    // itself.
    ASSERT_EQ(COM_GetQ(&G_to_mp_queue, &rec), 1);
    EXPECT_EQ(rec.chan, CH);
    SendL3Record(rec);
    const auto sent = mp_sent();
    ASSERT_EQ(sent.size(), 1u);
    // The record names the channel, the MP message the port, which is one less.
    EXPECT_EQ(sent[0].port, CH - 1);
    EXPECT_EQ(sent[0].code, 0xA0);
    // Channel, length octet and code do not travel in the payload; it begins with the message
    // type.
    EXPECT_EQ(hexs(sent[0].payload), "01 1E 02 82 88");
}

// The network side's SETUP without a channel IE gets one from the
// screening: 255 octets of IEs as received become 260, more than one
// octet of length holds; the record and the message keep all of them.
TEST_F(CallUp, NetworkSideSetupWithTheAppendedChannelIeKeepsEveryOctet) {
    network_side();
    // Fills the IEs to 255 octets: 5 for the bearer capability, 2 for the type and length of the
    // second IE (F8 is 248) and 248 of contents.
    Bytes display(248, 0x41);
    std::string ies =
        "04038090A3"
        "28F8" +
        hexs(display);
    // Five octets stand before the IEs, so the message has 5 + 255 = 260.
    Bytes setup = {Q931_PD, 2, 0x01, 0x23, MT_SETUP};
    for (uint8_t b : hexb(ies)) setup.push_back(b);
    ASSERT_EQ(setup.size(), 260u);
    rx(setup);
    // Without a channel IE the call is placed on channel 1, which the appended IE then names with
    // 81.
    ASSERT_EQ(state(1), L3_CALL_PRESENT);
    PrimMsg rec;
    ASSERT_EQ(COM_GetQ(&G_to_mp_queue, &rec), 1);
    // Four octets in front plus 260 of IEs. The record's length octet cannot hold 260, so the size
    // has to be taken from rec.length.
    EXPECT_EQ(rec.length, 264);
    EXPECT_EQ(rec.data[2], 0xA5);
    EXPECT_EQ(rec.data[3], MT_SETUP);
    EXPECT_EQ(hexs(rec.data + 4, 5), "04 03 80 90 A3");
    // The received IEs fill offsets 4 to 258, so the appended one starts at 4 + 255 = 259.
    EXPECT_EQ(hexs(rec.data + 259, 5), "18 03 A9 83 81");
    SendL3Record(rec);
    const auto sent = mp_sent();
    ASSERT_EQ(sent.size(), 1u);
    // The message type and 260 octets of IEs.
    EXPECT_EQ(sent[0].payload.size(), 261u);
    // One octet of type and 255 received octets come first, so the appended IE is at 256.
    EXPECT_EQ(hexs(sent[0].payload.data() + 256, 5), "18 03 A9 83 81");
}

// Looks at call control's own part: the local clearing indication leaves data mode running, the
// peer's RELEASE ends it. Both still reach the MP as records.
TEST_F(CallUp, ReleaseOfTheDataChannelEndsDataModeLocalClearingDoesNot) {
    // Channel 5 is port 4.
    G_bch_data_chan = 4;
    call_in(CH, 10);
    indicate(CH, CC_DLF_IND);
    EXPECT_EQ(G_bch_data_chan, 4);
    indicate(CH, CC_REL_IND, "08028090");
    EXPECT_EQ(G_bch_data_chan, 255);
    EXPECT_EQ(sim::framer().written_reg(0x8E), 0x00);  // MODE2: the HDLC controller off
    // Counts both indications together, so the local clearing caused no reset and the release
    // exactly one.
    EXPECT_EQ(sim::framer().bch_tx_resets(), 1u);
    EXPECT_EQ(to_mp(), (std::vector<std::string>{hexs(hexb("05 04 B0 5A 08 02 80 90")),
                                                 hexs(hexb("05 04 AF 4D 08 02 80 90"))}));
}

TEST_F(CallUp, ChannelIeChecks) {
    struct C {
        // The contents of the IE alone, without its type and length octets.
        const char* ie;
        int valid;
    };
    // The rows vary A9 83 85 one octet at a time. In the first octet, 89 lacks bit 0x20 (primary
    // rate), AD has 0x04 (D-channel), 29 lacks the extension bit 0x80, and AB has both low bits
    // set (any channel). E9 has 0x40, so an interface identifier follows and the channel octets
    // come one place later. In the second octet the low four bits are the channel type: 3 and 6
    // pass, 4 does not.
    for (const C& c : std::vector<C>{
             {"", -1},
             {"A9", -1},   // no octet after the selection
             {"A983", 0},  // no channel number: valid
             {"A98385", 0},
             {"A98380", -1},      // channel number 0
             {"89 83 85", -1},    // basic interface
             {"AD8385", -1},      // the D-channel
             {"29 83 85", -1},    // no extension bit
             {"AB8385", -1},      // any channel
             {"A90385", -1},      // octet 3.2 without its extension bit
             {"A98485", -1},      // channel type 4
             {"A98685", 0},       // H0
             {"E9 01 83 85", 0},  // interface identifier skipped
             {"E9 01", -1},
         }) {
        const Bytes b = hexb(c.ie);
        // For the empty row b.data() may be null, so the length has to decide before an octet is
        // read.
        EXPECT_EQ(CALL_CheckChanIe(static_cast<int>(b.size()), b.data()), c.valid) << c.ie;
    }
}

TEST_F(CallUp, FindIeStepsSingleOctetAndVariableIes) {
    PrimMsg rec = prim(0, hexb("A1 04 01 80 90 18 03 A9 83 85"));
    // The walk goes A1 (one octet) at 0, 04 with length 1 at 1 to 3, 90 (one octet) at 4, and
    // reaches 18 at 5. The result is an offset into the record's data.
    EXPECT_EQ(CALL_FindIe(rec, IE_CHANNEL_ID), 5);
    // A match at the very start gives 0, so callers must test for -1 and not for zero.
    EXPECT_EQ(CALL_FindIe(rec, 0xA1), 0);
    EXPECT_EQ(CALL_FindIe(rec, 0x80), -1);  // a content octet is not an IE
    rec = prim(0, hexb("04"));              // the length octet missing ends the walk
    EXPECT_EQ(CALL_FindIe(rec, IE_CHANNEL_ID), -1);
}

}  // namespace
}  // namespace pritest
