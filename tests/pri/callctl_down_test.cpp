// The MP's call messages through the MP link's queue and call control: a
// table of MP messages to the message on the line, the records for the MP
// and the trace; the channel patch within its IE; the SETUP checks by link
// state and side; the trace-only codes; the bounds of the payload.
#include "callctl_fixture.h"

namespace pritest {
namespace {

// Named values for the table's side column, so that a row reads as user or network side; the test
// turns them into 1 or 0 for G_line_if_mode.
constexpr bool USER = true, NETWORK = false;

// Drives call control from the MP's end: a test queues a message for a port, has it served at
// once, then reads what came out for LAPD, for the MP and in the trace. Link state, side and call
// state have to be set before the message is served, since the outcome depends on all three.
class CallDown : public CallTest {
protected:
    // The MP message for a port as the MP link queues it, then served.
    static void mp(uint8_t port, uint8_t code, const std::string& payload) {
        const Bytes p = hexb(payload);
        // Three octets precede the payload: the code, then the payload length with its high octet
        // first. Code A0 with payload 01 18 03 A9 83 81 is queued as A0 00 06 01 18 03 A9 83 81.
        Bytes m = {code, static_cast<uint8_t>(p.size() >> 8), static_cast<uint8_t>(p.size())};
        m.insert(m.end(), p.begin(), p.end());
        // A failed ASSERT leaves this helper but not the test that called it; the test's own
        // checks still run, with nothing served for this message.
        ASSERT_EQ(LAYER3_PutMpCmd(port, static_cast<uint16_t>(p.size()), m.data()), 1);
        serve_mp();
    }
    // Also serves a queue that a test filled itself. The loop stops when the queue is empty or a
    // get does not return 1, so a record the get drops is not handed to call control.
    static void serve_mp() {
        PrimMsg rec;
        while (COM_QNotEmpty(&G_mp_to_l3_queue) && COM_GetQ(&G_mp_to_l3_queue, &rec) == 1)
            CALL_ServMpCmd(rec.chan, rec);
    }
};

// One row: the situation before the message, the message itself, and everything it may cause.
// Empty lists are checked too: they say that nothing may be sent.
struct DownCase {
    const char* name;
    // Counted from 0, while channels count from 1: port 4 is channel 5, which the traces show as
    // L[5].
    uint8_t port;
    uint8_t state;  // of channel port + 1
    bool link_up;
    bool user;
    uint8_t code;
    // Starts with the Q.931 message type, followed by the IEs. The protocol discriminator and the
    // call reference are not in it; they are put in front on the way to the line.
    const char* payload;
    std::vector<std::string> on_line;  // Q.931 messages, or "DL_EST_REQ"
    std::vector<std::string> to_mp;
    int state_after;
    // Looked for as a part of the trace, so other lines may surround it; an empty string skips the
    // check.
    std::string trace;
};

const std::vector<DownCase>& down_cases() {
    // The last octet of the channel IE shows the patch: the MP sends 81 and the line gets 0x80
    // plus the time slot. Channels 1 to 15 keep their number, channels from 16 on move up by one.
    // Port 4 is channel 5, slot 5, octet 85; port 15 is channel 16, slot 17, octet 91; port 29 is
    // channel 30, slot 31, octet 9F. The state in a TX trace is the one after the message, as in
    // S[U7] for an ALERTING sent from state 6.
    static const std::vector<DownCase> c = {
        {"ALERTING, port 19: time slot 21",
         19,
         6,
         true,
         USER,
         0xA0,
         "01 1803A98381",
         {"08 02 81 23 01 18 03 A9 83 95"},
         {},
         7,
         "[00000100] #L[20],S[U7]->ALERT TX#\r\n"},
        {"ALERTING, port 4",
         4,
         6,
         true,
         USER,
         0xA0,
         "01 1803A98381",
         {"08 02 81 23 01 18 03 A9 83 85"},
         {},
         7,
         "[00000100] #L[5],S[U7]->ALERT TX#\r\n"},
        {"ALERTING without channel IE",
         4,
         6,
         true,
         USER,
         0xA0,
         "01 1E028288",
         {"08 02 81 23 01 1E 02 82 88"},
         {},
         7,
         ""},
        {"CALL PROCEEDING",
         15,
         6,
         true,
         NETWORK,
         0xA1,
         "02 1803A98381",
         {"08 02 81 23 02 18 03 A9 83 91"},
         {},
         9,
         "[00000100] #L[16],S[U9]->PROC TX#\r\n"},
        {"CONNECT",
         29,
         7,
         true,
         USER,
         0xA2,
         "07 1803A98381",
         {"08 02 81 23 07 18 03 A9 83 9F"},
         {},
         8,
         "[00000100] #L[30],S[U8]->CONN TX#\r\n"},
        {"SETUP ACKNOWLEDGE",
         4,
         6,
         true,
         USER,
         0xA6,
         "0D 1803A98381",
         {"08 02 81 23 0D 18 03 A9 83 85"},
         {},
         25,
         "[00000100] #L[5],S[U25]->SETUPACK TX#\r\n"},
        {"CONNECT ACKNOWLEDGE is not patched",
         4,
         10,
         true,
         NETWORK,
         0xA3,
         "0F 1803A98381",
         {"08 02 81 23 0F 18 03 A9 83 81"},
         {},
         10,
         "[00000100] #L[5],S[U10]->CONNACK TX#\r\n"},
        {"PROGRESS",
         4,
         7,
         true,
         USER,
         0xA4,
         "03 1E028288",
         {"08 02 81 23 03 1E 02 82 88"},
         {},
         7,
         "[00000100] #L[5],S[U7]->PROG TX#\r\n"},
        {"INFORMATION",
         4,
         10,
         true,
         USER,
         0xB6,
         "7B 2C0131",
         {"08 02 81 23 7B 2C 01 31"},
         {},
         10,
         "[00000100] #L[5],S[U10]->INFO TX#\r\n"},
        {"USER INFORMATION",
         4,
         10,
         true,
         USER,
         0xAD,
         "20 7E020441",
         {"08 02 81 23 20 7E 02 04 41"},
         {},
         10,
         "[00000100] #L[5],S[U10]->USER INFO TX#\r\n"},
        {"FACILITY",
         4,
         10,
         true,
         USER,
         0xB5,
         "62 1C0191",
         {"08 02 81 23 62 1C 01 91"},
         {},
         10,
         "[00000100] #L[5],S[U10]->FACILITY TX#\r\n"},
        {"DISCONNECT",
         4,
         10,
         true,
         USER,
         0xAE,
         "45 08028090",
         {"08 02 81 23 45 08 02 80 90"},
         {},
         11,
         "[00000100] #L[5],S[U11]->DISC TX#\r\n"},
        {"RELEASE",
         4,
         12,
         true,
         USER,
         0xAF,
         "4D 08028090",
         {"08 02 81 23 4D 08 02 80 90"},
         {},
         19,
         "[00000100] #L[5],S[U19]->REL TX#\r\n"},
        {"RELEASE COMPLETE of an offered call",
         4,
         6,
         true,
         USER,
         0xB0,
         "5A 08028090",
         {"08 02 81 23 5A 08 02 80 90"},
         {},
         0,
         "[00000100] #L[5],S[U0]->RELCOMP TX#\r\n"},
        // SETUP by the data link and the channel's state.
        {"SETUP",
         4,
         0,
         true,
         USER,
         0xA5,
         "05 04038090A3 1803A98381 700381 3132",
         {"08 02 7F 05 05 04 03 80 90 A3 18 03 A9 83 85 70 03 81 31 32"},
         {},
         1,
         "[00000100] #L[5],S[U1]->SETUP TX#\r\n"},
        {"SETUP on a busy channel",
         4,
         10,
         true,
         USER,
         0xA5,
         "05 04038090A3 1803A98381",
         {},
         {"05 05 BA FF 08"},
         10,
         "[00000100] L#5 isn't U0(U10)#\r\n"},
        {"SETUP, network side, link down",
         4,
         0,
         false,
         NETWORK,
         0xA5,
         "05 04038090A3 1803A98381",
         {"DL_EST_REQ"},
         {"05 05 BA FF FF"},
         0,
         ""},
        {"SETUP, network side, link down, channel busy",
         4,
         10,
         false,
         NETWORK,
         0xA5,
         "05 04038090A3",
         {"DL_EST_REQ"},
         {"05 05 BA FF FF"},
         10,
         ""},
        {"SETUP, user side, link down: kept for the link",
         4,
         0,
         false,
         USER,
         0xA5,
         "05 04038090A3 1803A98381",
         {"DL_EST_REQ"},
         {},
         1,
         "[00000100] G_line_est_state != ESTABLISHED 0\r\n"},
        // A busy channel is refused whatever the link: a second SETUP while
        // the first waits for the link, and an active call waiting on T309.
        {"SETUP, user side, link down, SETUP waiting",
         4,
         1,
         false,
         USER,
         0xA5,
         "05 04038090A3 1803A98381",
         {},
         {"05 05 BA FF 08"},
         1,
         "[00000100] L#5 isn't U0(U1)#\r\n"},
        {"SETUP, user side, link down, call active",
         4,
         10,
         false,
         USER,
         0xA5,
         "05 04038090A3 1803A98381",
         {},
         {"05 05 BA FF 08"},
         10,
         "[00000100] L#5 isn't U0(U10)#\r\n"},
        // Codes without a request.
        {"NOTIFY", 4, 10, true, USER, 0xB7, "6E 270180", {}, {}, 10, "[00000100] L#5 NO VR CMD:B7\r\n"},
        {"a code named for traces only",
         4,
         10,
         true,
         USER,
         0xB8,
         "7D",
         {},
         {},
         10,
         "[00000100] L#5 NO VR CMD:B8\r\n"},
        {"the preseize code", 4, 10, true, USER, 0xBB, "", {}, {}, 10, "[00000100] L#5 NO VR CMD:BB\r\n"},
        {"a digit message", 4, 10, true, USER, 0x4E, "1C0105", {}, {}, 10, "[00000100] L#5 NO VR CMD:4E\r\n"},
    };
    return c;
}

TEST_F(CallDown, MpMessagesToRequestsLineAndTrace) {
    for (const DownCase& c : down_cases()) {
        SCOPED_TRACE(c.name);
        // Rows share one process, so each starts from a reset layer 3; the link state and the side
        // are set after it.
        pri_reset_layer3();
        const uint8_t ch = static_cast<uint8_t>(c.port + 1);
        G_line_est_state = c.link_up ? LINE_EST_STATE_UP : 0;
        G_line_if_mode = c.user ? 1 : 0;
        // State 0 needs no call: the SETUP rows that begin there want a channel without one.
        if (c.state) call_in(ch, c.state);
        // The RELEASE COMPLETE row starts with this flag at 0, so it has to be cleared after
        // call_in and before the message.
        if (c.code == 0xB0) G_relcomp_pending[ch] = 0;
        // Empties the line queue, and the next line the trace, so that what the preparation left
        // there is not counted as the message's doing.
        to_l2();
        traces();
        mp(c.port, c.code, c.payload);
        std::vector<std::string> line;
        // A link request carries no Q.931 message to compare, so its name stands in the list
        // instead.
        for (const ToL2& t : to_l2()) line.push_back(t.primitive == DL_EST_REQ ? "DL_EST_REQ" : hexs(t.data));
        std::vector<std::string> want_line;
        // Expected messages go through hexb and hexs to get the same spacing as the captured ones,
        // however the row groups its digits.
        for (const std::string& m : c.on_line) want_line.push_back(m == "DL_EST_REQ" ? m : hexs(hexb(m)));
        EXPECT_EQ(line, want_line);
        std::vector<std::string> want_mp;
        for (const std::string& r : c.to_mp) want_mp.push_back(hexs(hexb(r)));
        EXPECT_EQ(to_mp(), want_mp);
        EXPECT_EQ(state(ch), c.state_after);
        const std::string t = traces();
        if (!c.trace.empty()) {
            EXPECT_NE(t.find(c.trace), std::string::npos) << t;
        }
        // A refused SETUP and a code without a request leave no TX trace.
        const bool nothing_sent = c.on_line.empty() || c.on_line[0] == "DL_EST_REQ";
        // The one case exempt from the check below: a user side SETUP on a free channel with the
        // link down. Only DL_EST_REQ leaves at once, but the call does start (state 1) and its
        // SETUP is held back.
        const bool kept = c.code == 0xA5 && c.user && !c.link_up && c.state == 0;
        if (nothing_sent && !kept) {
            EXPECT_EQ(t.find(" TX#"), std::string::npos) << t;
        }
    }
}

// The user side keeps its SETUP in the channel's mailbox until the link is up.
TEST_F(CallDown, UserSideSetupWithTheLinkDownWaitsInTheMailbox) {
    G_line_est_state = 0;
    mp(4, 0xA5, "05 04038090A3 1803A98381");
    // The mailbox is indexed by channel, so port 4 is box 5. The stored copy is the finished
    // message: call reference in front and the channel octet already patched from 81 to 85.
    EXPECT_EQ(hexs(G_call_mailbox[5].box2.data, G_call_mailbox[5].box2.length),
              hexs(hexb("08 02 7F 05 05 04 03 80 90 A3 18 03 A9 83 85")));
}

// The patch has to find the channel IE by stepping from IE to IE and may write only inside it.
// Rows with a cut or overlong IE must reach the line with their octets unchanged.
TEST_F(CallDown, ChannelPatchStaysInsideTheIeAndThePayload) {
    struct C {
        const char* payload;
        // Expected octets from the message type on, without the four in front of it.
        const char* sent;
    };
    // The octet patched is the last one of the IE as its length gives it. With 18 01 A9 that is A9
    // itself, giving 18 01 85. With 18 05 A9 83 81 the length claims five octets where three are
    // left, so nothing is patched.
    for (const C& c : std::vector<C>{
             {"01 1803A98381 1E028288", "01 18 03 A9 83 85 1E 02 82 88"},
             {"01 A1 1803A98381", "01 A1 18 03 A9 83 85"},                 // after a single-octet IE
             {"01 1805A98381", "01 18 05 A9 83 81"},                       // the IE runs past the payload
             {"01 1800", "01 18 00"},                                      // no contents octet
             {"01 18", "01 18"},                                           // no length octet
             {"01 1E021803 1803A98381", "01 1E 02 18 03 18 03 A9 83 85"},  // an 18 inside another IE
             {"01 1801A9", "01 18 01 85"},                                 // one octet: it is the last one
         }) {
        pri_reset_layer3();
        G_line_est_state = LINE_EST_STATE_UP;
        call_in(5, 6);
        mp(4, 0xA0, c.payload);
        const auto sent = to_l2();
        // An ASSERT, because the next line reads sent[0].
        ASSERT_EQ(sent.size(), 1u) << c.payload;
        // Skips the protocol discriminator, the call reference length and the two call reference
        // octets, 1 + 1 + 2 = 4.
        EXPECT_EQ(hexs(sent[0].data.data() + 4, sent[0].data.size() - 4), hexs(hexb(c.sent))) << c.payload;
    }
}

TEST_F(CallDown, ChannelOutsideOneToThirtyIsRefused) {
    // Port 30 becomes channel 31, one above the last valid channel.
    mp(30, 0xA0, "01");
    EXPECT_EQ(traces(), "[00000100]ERR IDB:31\n");
    EXPECT_TRUE(to_l2().empty());
    // Ports start at 0, so channel 0 cannot come from mp(); the record is built by hand and given
    // to call control directly.
    PrimMsg rec = prim(0, hexb("A0 00 01 01"), 0);
    CALL_ServMpCmd(0, rec);
    EXPECT_EQ(traces(), "[00000100]ERR IDB:0\n");
    EXPECT_EQ(G_call_rec[0].state, 0);
}

// A request is four octets longer than its payload and must fit its record:
// 262 octets are the most that pass.
TEST_F(CallDown, PayloadOf262OctetsReachesLayer3WholeLongerIsDropped) {
    G_line_est_state = LINE_EST_STATE_UP;
    call_in(5, 10);
    // The IE has 2 + 255 octets, the largest a length octet can state, and four octets of 32
    // follow it: 261 in all. The differing tail shows whether the end of the payload survives.
    std::string ies = "2C" + hexs(Bytes{0xFF}) + hexs(Bytes(255, 0x31)) + hexs(Bytes(4, 0x32));
    mp(4, 0xB6, "7B" + ies);  // 1 + 261 octets
    auto sent = to_l2();
    ASSERT_EQ(sent.size(), 1u);
    // 262 octets of payload plus the four put in front make 266, the full size of a record.
    EXPECT_EQ(sent[0].data.size(), 266u);
    EXPECT_EQ(sent[0].data[265], 0x32);
    // Drops the trace of the first message, since the next trace is compared as a whole.
    traces();
    // This one still passes the queue, where only three octets precede the payload: 263 + 3 = 266.
    // Call control refuses it, as the request would need 267.
    mp(4, 0xB6, "7B" + ies + "32");  // 263
    EXPECT_TRUE(to_l2().empty());
    EXPECT_EQ(traces(), "[00000100] L#5 MP CMD LEN 263 TOO LONG\r\n");
    // 264: the queue's get drops the record with its trace naming queue 3.
    const Bytes p(264, 0x7B);
    // The length octets 01 08 are 1 * 256 + 8 = 264. With the three header octets the record has
    // 267, one more than the get accepts.
    Bytes m = {0xB6, 0x01, 0x08};
    m.insert(m.end(), p.begin(), p.end());
    // The put still reports success; the length is found too great only when the record is taken
    // out.
    ASSERT_EQ(LAYER3_PutMpCmd(4, 264, m.data()), 1);
    serve_mp();
    EXPECT_TRUE(to_l2().empty());
    EXPECT_NE(traces().find("*length is over than 266(qid:3) **"), std::string::npos);
}

TEST_F(CallDown, LinkUpIsTheDataLinkFlagWhateverThePort) {
    G_line_est_state = 0;
    EXPECT_EQ(LAYER3_IsLinkUp(0), 0);
    G_line_est_state = LINE_EST_STATE_UP;
    EXPECT_EQ(LAYER3_IsLinkUp(29), 1);
    // 200 is no port, yet the answer is the same: a result of 1 tells nothing about the port
    // passed in.
    EXPECT_EQ(LAYER3_IsLinkUp(200), 1);
}

TEST_F(CallDown, DisconnectOfTheDataChannelEndsDataModeFirst) {
    G_line_est_state = LINE_EST_STATE_UP;
    call_in(5, 10);
    // Holds a port, not a channel: 4 belongs to the call on channel 5.
    G_bch_data_chan = 4;
    mp(4, 0xAE, "45 08028090");
    // 255 means that no port is in data mode.
    EXPECT_EQ(G_bch_data_chan, 255);
    EXPECT_EQ(sim::framer().written_reg(0x8E), 0x00);
    EXPECT_EQ(sent_msgs(to_l2()), (std::vector<std::string>{hexs(hexb("08 02 81 23 45 08 02 80 90"))}));
    // Another channel's release leaves the data channel alone.
    G_bch_data_chan = 7;
    // Puts channel 5 into state 12, from which the MP's RELEASE is sent; the data channel is now
    // port 7.
    call_in(5, 12);
    mp(4, 0xAF, "4D");
    EXPECT_EQ(G_bch_data_chan, 7);
}

}  // namespace
}  // namespace pritest
