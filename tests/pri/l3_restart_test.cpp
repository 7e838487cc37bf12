// RESTART and the other messages on the global call reference.
#include "l3_fixture.h"

namespace pritest {
namespace {

// Feeds messages on the global call reference to a line whose 30 channels all carry an active
// call. Each test compares the replies and indications, then looks at all the channels, so a
// restart that reaches too far fails just like one that misses a channel. The RESTART test
// rebuilds the calls for each case because a case clears some of them; the other test relies on
// the single setup, as none of its messages may change a channel.
class L3Restart : public L3Test {
protected:
    // The base setup runs first; all_active() then replaces the call state it left.
    void SetUp() override {
        L3Test::SetUp();
        all_active();
    }
    // Every channel in an active call with a timer running.
    static void all_active() {
        pri_reset_layer3();
        G_line_est_state = LINE_EST_STATE_UP;
        LAYER3_ClearAllTimers();
        for (uint8_t ch = 1; ch <= 30; ++ch) {
            // The low reference octet equals the channel, so a record cleared or overwritten by
            // mistake can be told apart later.
            incoming(ch, 10, 0x02, ch);
            start_timer(ch, TID_T309);
        }
        standin_clear();
    }
};

TEST_F(L3Restart, ByRestartClassAndChannelIes) {
    std::vector<int> all;
    for (int ch = 1; ch <= 30; ++ch) all.push_back(ch);
    struct Case {
        const char* name;
        const char* ies;
        std::vector<int> restarted;
        std::vector<std::string> acks;  // the IEs of each RESTART ACKNOWLEDGE
        const char* trace;
    };
    // Slots above 16 map to the channel one lower: 01 91 is slot 1, then slot 17 with the
    // last-octet bit, giving channels 1 and 16. Slot 16 carries no call. Acknowledgement goes by
    // channel IE: slots 3 and 16 in one IE restart channel 3 but acknowledge nothing, while a good
    // IE ahead of a bad one keeps its own. E9 is A9 with the interface-identified bit 40, and the
    // acknowledgement returns A9 without the identifier.
    const std::vector<Case> cases = {
        {"class 7", "79 01 87", all, {"79 01 87"}, "L3# RESTART ALL IF RX\r\n"},
        {"class 6", "79 01 86", all, {"79 01 86"}, "L3# RESTART SINGLE IF RX\r\n"},
        {"class 0, slots 1 and 17",
         "18 04 A9 83 01 91 79 01 80",
         {1, 16},
         {"18 04 A9 83 01 91 79 01 80"},
         "L3# RESTART CH RX->16\r\n"},
        {"class 0, two channel IEs",
         "18 03 A9 83 83 18 03 A9 83 85 79 01 80",
         {3, 5},
         {"18 03 A9 83 83 79 01 80", "18 03 A9 83 85 79 01 80"},
         "L3# RESTART CH RX->5\r\n"},
        {"class 0, slots 3 and 16", "18 04 A9 83 03 90 79 01 80", {3}, {}, "L3# WR CH->16\r\n"},
        {"class 0, a good IE then a bad one",
         "18 03 A9 83 83 18 03 A9 83 90 79 01 80",
         {3},
         {"18 03 A9 83 83 79 01 80"},
         "L3# WR CH->16\r\n"},
        {"no restart indicator", "18 03 A9 83 83", {}, {}, "L3#RESTART: RI (mendatory) missing\r\n"},
        {"restart indicator without its octet",
         "18 03 A9 83 83 79 00",
         {},
         {},
         "L3#RESTART: RI (mendatory) missing\r\n"},
        {"class 0 without channel IE", "79 01 80", {}, {}, "L3# MISSING CH IE\r\n"},
        {"class 5", "79 01 85", {}, {}, "L3# Restart Wrong RI Rcv ->5 **\r\n"},
        // Decision: a channel IE too short for its octets 3 and 3.2, or
        // running past the message, ends the RESTART without acknowledgement.
        {"channel IE of length 0", "18 00 79 01 80", {}, {}, "L3# RESTART CH IE short(0)\r\n"},
        {"channel IE of length 1", "18 01 A9 79 01 80", {}, {}, "L3# RESTART CH IE short(1)\r\n"},
        {"channel IE past the message", "79 01 80 18 05 A9 83 85", {}, {}, "L3# RESTART CH IE short(5)\r\n"},
        {"interface identified, too short", "18 02 E9 01 79 01 80", {}, {}, "L3# RESTART CH IE short(2)\r\n"},
        // Decision: the interface identifier is skipped before octet 3.2.
        {"interface identified, slot 5",
         "18 04 E9 01 83 85 79 01 80",
         {5},
         {"18 03 A9 83 85 79 01 80"},
         "L3# RESTART CH RX->5\r\n"},
    };
    for (const Case& c : cases) {
        all_active();
        traces();
        rx(std::string("08 02 00 00 46 ") + c.ies);
        std::vector<int> restarted;
        for (const Ind& i : inds()) {
            EXPECT_EQ(i.code, CC_RESTART_IND) << c.name;
            EXPECT_EQ(i.state, 0) << c.name;
            restarted.push_back(i.channel);
        }
        EXPECT_EQ(restarted, c.restarted) << c.name;
        std::vector<std::string> acks;
        for (const ToL2& t : to_l2()) {
            // The RESTART came with 00 00; the answer sets the flag bit, giving 80 00.
            EXPECT_EQ(t.cr(), "02 80 00") << c.name;
            EXPECT_EQ(t.type(), MT_RESTART_ACK) << c.name;
            // Acknowledgements go out on channel 0, whichever channels were restarted.
            EXPECT_EQ(t.chan, 0) << c.name;
            acks.push_back(t.ies());
        }
        EXPECT_EQ(acks, c.acks) << c.name;
        EXPECT_NE(traces().find(c.trace), std::string::npos) << c.name;
        // Reference and timer must go together with the state on restarted channels, and all three
        // must survive on the others.
        for (uint8_t ch = 1; ch <= 30; ++ch) {
            const bool cleared = std::find(c.restarted.begin(), c.restarted.end(), ch) != c.restarted.end();
            EXPECT_EQ(state(ch), cleared ? 0 : 10) << c.name << " channel " << int(ch);
            EXPECT_EQ(G_call_rec[ch].cr_low, cleared ? 0 : ch) << c.name;
            EXPECT_EQ(running(ch).empty(), cleared) << c.name;
        }
    }
}

// Messages other than RESTART get a STATUS with cause 81 (D1 without its top bit) and call state
// 0. A STATUS (7D) and a RESTART ACKNOWLEDGE (4E) get no answer; answering STATUS with STATUS
// could go back and forth without end.
TEST_F(L3Restart, OtherMessagesOnTheGlobalCallReference) {
    struct Case {
        const char* msg;
        std::vector<std::string> sent;
    } cases[] = {
        {"08 02 00 00 05 04 03 80 90 A3 18 03 A9 83 85", {"08 02 80 00 7D 08 02 80 D1 14 01 00"}},
        {"08 02 00 00 45 08 02 80 90", {"08 02 80 00 7D 08 02 80 D1 14 01 00"}},
        {"08 02 00 00 7B 70 02 81 31", {"08 02 80 00 7D 08 02 80 D1 14 01 00"}},
        {"08 02 80 00 7B 70 02 81 31", {"08 02 00 00 7D 08 02 80 D1 14 01 00"}},  // flag set: answered clear
        {"08 02 00 00 7D 08 02 80 9E 14 01 00", {}},
        {"08 02 00 00 4E 79 01 87", {}},
    };
    for (const Case& c : cases) {
        traces();
        rx(c.msg);
        EXPECT_EQ(sent_msgs(to_l2()), c.sent) << c.msg;
        // The trace must appear exactly when a STATUS is sent, so its absence is checked for the
        // two silent cases.
        const bool traced = traces().find("]LAYER3_GlobalCall STATUS 1\r\n") != std::string::npos;
        EXPECT_EQ(traced, !c.sent.empty()) << c.msg;
        EXPECT_TRUE(inds().empty()) << c.msg;
        for (uint8_t ch = 1; ch <= 30; ++ch) EXPECT_EQ(state(ch), 10) << c.msg;
    }
}

}  // namespace
}  // namespace pritest
