// The Q.931 trace decoders: MP call messages as octets to the trace calls
// they make, one text each; the name lookups; IEs clipped to the message.
#include "l3_fixture.h"

namespace pritest {
namespace {

// Feeds whole call messages, written as hex, to TRACE_CallMsg and compares the trace calls it
// makes with an expected list, text by text. The case table carries the bulk of the checks, and
// one loop runs it, so a new message needs only a new row. The other tests look up names by code
// octet and split the output by trace category. Captured lines pile up until trace_lines() takes
// them, so a test has to collect them before each new measurement.
class Q931Trace : public PriTest {};

// The closing line of each message in the table, including those that are cut short or have no
// IEs. A missing rule therefore means that the decoder left early.
const std::string kRule = "---------------------------------------------------------\r\n";

struct TraceCase {
    const char* name;
    // The code is followed by a two-octet length, high octet first, that counts what comes after
    // it. In the first SETUP, 000B is 11: one type octet and two IEs of five octets each.
    const char* msg;  // from the code octet on
    // Decides where the type octet is looked for. In the MP form it is at offset 3, right after
    // the length. In the board form four more octets come first, so the 07 of "A2 0005 48020001
    // 07" is at offset 7.
    int form;
    // One entry per trace call, not per printed line: an IE's hex dump and the line end after it
    // are two calls, hence two entries. Joining them in the decoder would change no printed
    // character but would fail here.
    std::vector<std::string> lines;
};

const std::vector<TraceCase>& cases() {
    // Octets with the top bit set steer several rows. A1 is an IE of one octet, so the next IE
    // starts right behind it. In 080403809F00 the location octet 03 has that bit clear, so 80 is
    // an extra octet and the cause is 9F, number 31. In 6C0421A33132 the clear bit in 21 makes A3
    // the presentation octet, and the digits start at 31; in 70028131 the set bit in 81 lets them
    // start at once.
    static const std::vector<TraceCase> c = {
        {"SETUP from the MP",
         "A5 000B 05 04038090A3 1803A98381",
         TRACE_FORM_MP,
         {"[A5(05) SETUP]\r\n",
          " IE_BEARER_CAPABILITY\r\n",
          "CCITT standard coding\r\n",
          "speech\r\n",
          "circuit mode\r\n",
          "64kbits\r\n",
          "recommandation G.711 A-law\r\n",
          "04038090A3",
          "\r\n",
          " IE_CHANNEL_INFO\r\n",
          "interface implicitly identified\r\n",
          "other inferface\r\n",
          "exclusive\r\n",
          "is not D-channel\r\n",
          "B1 channel\r\n",
          "CCITT standard coding\r\n",
          "indicated by num in following octet\r\n",
          "B channel units\r\n",
          " 81\r\n",
          "1803A98381",
          "\r\n",
          kRule}},
        {"no IEs", "A0 0001 01", TRACE_FORM_MP, {"[A0(01) ALERTING]\r\n", kRule}},
        {"the board's own form: length and a four-octet element before the type",
         "A2 0005 48020001 07",
         TRACE_FORM_BOARD,
         {"[A2(07) CONNECT]\r\n", kRule}},
        {"an IE the table does not know, then sending complete",
         "B6 0006 7B 2D024142 A1",
         TRACE_FORM_MP,
         {"[B6(7B) INFORMATION]\r\n", " Analysis Control Msg Failed: 2D MSG Undeclared\r\n", "2D024142",
          "\r\n", " IE_SENDING_COMPLETE\r\n", "A1", "\r\n", kRule}},
        {"restart indicator, then the next IE from its own id",
         "B1 0008 46 790187 1E028288",
         TRACE_FORM_MP,
         {"[B1(46) RESTART]\r\n", " IE_RESTART_INDICATOR\r\n", "all interfaces\r\n", "790187", "\r\n",
          " IE_PROG_INDICATION\r\n", "CCITT standard coding\r\n", "public net serving local user\r\n",
          "In-band/appropriate pattern avail\r\n", "1E028288", "\r\n", kRule}},
        {"sending complete between two IEs; a bearer capability of two octets",
         "A5 000A 05 04028090 A1 70028131",
         TRACE_FORM_MP,
         {"[A5(05) SETUP]\r\n", " IE_BEARER_CAPABILITY\r\n", "CCITT standard coding\r\n", "speech\r\n",
          "04028090", "\r\n", " IE_SENDING_COMPLETE\r\n", "A1", "\r\n", " IE_CALLED_NO\r\n", "unkown\r\n",
          "ISDN numbering plan\r\n", "  31\r\n", "70028131", "\r\n", kRule}},
        {"causes",
         "AE 000D 45 08028090 0802849F 080280FF",
         TRACE_FORM_MP,
         {"[AE(45) DISCONNECT]\r\n",
          " IE_CAUSE\r\n",
          "CCITT standard coding\r\n",
          "user\r\n",
          "normal call clearing\r\n",
          "08028090",
          "\r\n",
          " IE_CAUSE\r\n",
          "CCITT standard coding\r\n",
          "public network serving remote user\r\n",
          "normal event, unspecified\r\n",
          "0802849F",
          "\r\n",
          " IE_CAUSE\r\n",
          "CCITT standard coding\r\n",
          "user\r\n",
          "interworking, unspecified\r\n",
          "interworking class\r\n",
          "080280FF",
          "\r\n",
          kRule}},
        {"a cause with its recommendation octet; a number the table lacks",
         "B0 000B 5A 080403809F00 08028094",
         TRACE_FORM_MP,
         {"[B0(5A) RELEASE COMPLETE]\r\n", " IE_CAUSE\r\n", "CCITT standard coding\r\n",
          "transit network\r\n", "normal event, unspecified\r\n", "080403809F00", "\r\n", " IE_CAUSE\r\n",
          "CCITT standard coding\r\n", "user\r\n", "normal event class 1\r\n", "08028094", "\r\n", kRule}},
        {"calling number with octet 3a",
         "A5 0007 05 6C0421A33132",
         TRACE_FORM_MP,
         {"[A5(05) SETUP]\r\n", " IE_CALLING_NO\r\n", "national number\r\n", "ISDN numbering plan\r\n",
          "presentation restricted\r\n", "network provided\r\n", "  3132\r\n", "6C0421A33132", "\r\n",
          kRule}},
        {"bearer capability of five octets",
         "A5 0008 05 0405889021 8FA3",
         TRACE_FORM_MP,
         {"[A5(05) SETUP]\r\n", " IE_BEARER_CAPABILITY\r\n", "CCITT standard coding\r\n",
          "unrestricted digital info\r\n", "circuit mode\r\n", "64kbits\r\n",
          "recommandation G.711 A-law\r\n",
          "0405889021"
          "8FA3",
          "\r\n", kRule}},
        {"call state, signal, user-user and the hexadecimal printer",
         "B8 000F 7D 14010A 340101 7E03043132 1C0191",
         TRACE_FORM_MP,
         {"[B8(7D) STATUS]\r\n", " IE_CALL_STATUS\r\n", " U10\r\n", "14010A", "\r\n", " IE_SIGNAL\r\n",
          "ring back tone on\r\n", "340101", "\r\n", " IE_USER_USER\r\n", "IA5 characters\r\n", "  3132\r\n",
          "7E03043132", "\r\n", " IE_FACILITY\r\n", "  91\r\n", "1C0191", "\r\n", kRule}},
        // What lies past the message is never read.
        {"an IE claiming more octets than remain",
         "A0 0005 01 1809A983",
         TRACE_FORM_MP,
         {"[A0(01) ALERTING]\r\n", " IE_CHANNEL_INFO\r\n", "interface implicitly identified\r\n",
          "other inferface\r\n", "exclusive\r\n", "is not D-channel\r\n", "B1 channel\r\n",
          "CCITT standard coding\r\n", "indicated by num in following octet\r\n", "B channel units\r\n",
          "1809A983", "\r\n", kRule}},
        {"an IE cut after its id",
         "A0 0002 01 18",
         TRACE_FORM_MP,
         {"[A0(01) ALERTING]\r\n", " IE_CHANNEL_INFO\r\n", "18", "\r\n", kRule}},
        {"an unknown IE cut after its length",
         "A0 0003 01 2D09",
         TRACE_FORM_MP,
         {"[A0(01) ALERTING]\r\n", " Analysis Control Msg Failed: 2D MSG Undeclared\r\n", "2D09", "\r\n",
          kRule}},
        {"a message without its type", "A0 0000", TRACE_FORM_MP, {"[A0(00) ALERTING]\r\n", kRule}},
        {"an empty IE prints its name only",
         "A0 0003 01 1E00",
         TRACE_FORM_MP,
         {"[A0(01) ALERTING]\r\n", " IE_PROG_INDICATION\r\n", "1E00", "\r\n", kRule}},
    };
    // The rows pin down what a short IE may print. Bearer capability 8090 stops after "speech",
    // and the circuit mode and rate of octet 90 appear only in the rows with a third octet. Cause
    // 94 is number 20, which has no text, so only its class is named: 20 / 16 gives class 1. The
    // IE 1809A983 claims nine octets where two remain, and is decoded and dumped with those two.
    return c;
}

TEST_F(Q931Trace, MessagesToTraceLines) {
    for (const TraceCase& c : cases()) {
        const Bytes m = hexb(c.msg);
        // Throws away what earlier rows or the set-up left behind, so that the comparison below
        // sees this message alone.
        trace_lines();
        EXPECT_EQ(TRACE_CallMsg(m.data(), static_cast<int>(m.size()), c.form), 0);
        // The row's name is added because the loop goes on after a mismatch, and the line number
        // would be the same for each failing row.
        EXPECT_EQ(trace_lines(), c.lines) << c.name;
    }
}

// The name is found from the code octet, not from the Q.931 type: "A0 0000" has no type and is
// still printed as ALERTING, with 00 in the brackets. Codes without a name, here BE just after
// PRESEIZE NAK and 00, must give a printable text and not a null pointer, since the result goes
// into the header line.
TEST_F(Q931Trace, CallMessageNames) {
    EXPECT_STREQ(TRACE_CallMsgName(0xBA), "ABNORMAL");
    EXPECT_STREQ(TRACE_CallMsgName(0xA1), "CALL PROCEEDING");
    EXPECT_STREQ(TRACE_CallMsgName(0xB4), "CONGESTION CTRL");
    EXPECT_STREQ(TRACE_CallMsgName(0xBD), "PRESEIZE NAK");
    EXPECT_STREQ(TRACE_CallMsgName(0xBE), "UNKNOWN MSG");
    EXPECT_STREQ(TRACE_CallMsgName(0x00), "UNKNOWN MSG");
}

// The header line is the MP link's category, the rest the IE category.
TEST_F(Q931Trace, CategoriesOfTheLines) {
    // The reset has to come first: were the switch for all categories still on, the IE lines would
    // pass as well and the single-line check would fail.
    trace_mask_reset();
    trace_mask.sudex = 1;
    const Bytes m = hexb("A0 0004 01 1E0182");
    TRACE_CallMsg(m.data(), static_cast<int>(m.size()), TRACE_FORM_MP);
    EXPECT_EQ(trace_lines(), (std::vector<std::string>{"[A0(01) ALERTING]\r\n"}));
    // Switches the link category off again, otherwise the header would be counted below.
    trace_mask_reset();
    trace_mask.ie = 1;
    TRACE_CallMsg(m.data(), static_cast<int>(m.size()), TRACE_FORM_MP);
    // The six are the IE name, the coding, the location, the hex dump, its line end and the
    // closing rule. The IE has one octet, 82, so no progress description is printed.
    EXPECT_EQ(trace_lines().size(), 6u);
}

}  // namespace
}  // namespace pritest
