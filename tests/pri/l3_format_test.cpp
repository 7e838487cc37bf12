// Q.931 message format: header octets, channels and slots, the IE walk, the
// senders toward LAPD with the link up and down, and the message trace.
#include "l3_fixture.h"
#include "mplink/mplink.h"

namespace pritest {
namespace {

class L3Format : public L3Test {};

TEST_F(L3Format, HeaderOctetsByRecord) {
    struct Case {
        const char* name;
        uint8_t direction, high, low;
        const char* cr;
    } cases[] = {
        {"incoming 0x0123: flag set", L3_DIR_INCOMING, 0x01, 0x23, "02 81 23"},
        {"outgoing channel 5: flag clear", L3_DIR_OUTGOING, 0x7F, 0x05, "02 7F 05"},
        {"incoming 0x7F1E", L3_DIR_INCOMING, 0x7F, 0x1E, "02 FF 1E"},
    };
    for (const Case& c : cases) {
        CallRec rec;
        rec.direction = c.direction;
        rec.cr_len = 2;
        rec.cr_high = c.high;
        rec.cr_low = c.low;
        PrimMsg m = prim(0, hexb("FF FF FF FF FF 08 02 80 90"));
        LAYER3_SendMsg(5, rec, m, MT_DISCONNECT);
        const auto out = to_l2();
        ASSERT_EQ(out.size(), 1u) << c.name;
        EXPECT_EQ(out[0].primitive, DL_DATA_REQ) << c.name;
        EXPECT_EQ(out[0].chan, 5) << c.name;
        EXPECT_EQ(hexs(out[0].data), std::string("08 ") + c.cr + " 45 08 02 80 90") << c.name;
    }
    PrimMsg ack = prim(0, hexb("00 00 00 00 00 79 01 87"));
    LAYER3_SendGlobalMsg(0, ack, MT_RESTART_ACK);
    EXPECT_EQ(sent_msgs(to_l2()), (std::vector<std::string>{"08 02 80 00 4E 79 01 87"}));
    // This side's own calls: 0x7F00 + channel.
    LAYER3_AssignCr(30);
    EXPECT_EQ(G_call_rec[30].cr_len, 2);
    EXPECT_EQ(G_call_rec[30].cr_high, 0x7F);
    EXPECT_EQ(G_call_rec[30].cr_low, 30);
}

TEST_F(L3Format, ChannelsAndSlots) {
    const std::pair<uint8_t, uint8_t> pairs[] = {{1, 1}, {15, 15}, {16, 17}, {20, 21}, {30, 31}};
    for (auto [ch, slot] : pairs) {
        EXPECT_EQ(LAYER3_ChanToSlot(ch), slot) << int(ch);
        EXPECT_EQ(LAYER3_SlotToChan(slot), ch) << int(slot);
    }
    for (uint8_t bad : {0, 16, 32, 127}) EXPECT_EQ(LAYER3_SlotToChan(bad), 255) << int(bad);

    struct Case {
        const char* ies;
        uint8_t chan;
        const char* trace;
    } cases[] = {
        {"18 03 A9 83 91", 16, ""},
        {"18 03 A9 83 9F", 30, ""},
        {"18 03 A9 83 90", 255, "[00000100]L3#07 Wrong CH NO2 -> 16\r\n"},
        {"04 03 80 90 A3", 255, "[00000100]L3#07 NO CH IE2\r\n"},
        {"18 00", 255, "[00000100]L3#07 NO CH IE2\r\n"},  // no last octet inside the IE
    };
    for (const Case& c : cases) {
        PrimMsg m = prim(DL_DATA_IND, hexb(std::string("08 02 FF 07 0D ") + c.ies));
        EXPECT_EQ(LAYER3_GetChanFromIe(7, m), c.chan) << c.ies;
        EXPECT_EQ(traces(), c.trace) << c.ies;
    }
}

TEST_F(L3Format, IeWalkOverSingleOctetAndVariableIes) {
    // A1 and 95 are single octets; 18 appears twice, 70 once.
    PrimMsg m =
        prim(DL_DATA_IND, hexb("08 02 01 23 05  A1 04 03 80 90 A3 95 18 03 A9 83 85 70 02 81 31 18 01 89"));
    EXPECT_EQ(LAYER3_FindIe(m, 0xA1), 0);
    EXPECT_EQ(LAYER3_FindIe(m, 0x04), 1);
    EXPECT_EQ(LAYER3_FindIe(m, 0x95), 6);
    EXPECT_EQ(LAYER3_FindIe(m, 0x18), 7);
    EXPECT_EQ(LAYER3_FindNthIe(m, 0x18, 1), 16);
    EXPECT_EQ(LAYER3_FindNthIe(m, 0x18, 2), -1);
    EXPECT_EQ(LAYER3_FindIe(m, 0x70), 12);
    EXPECT_EQ(LAYER3_FindIe(m, 0x6C), -1);
    EXPECT_EQ(LAYER3_FindIe(m, 0x03), -1);  // a contents octet, not an IE
    EXPECT_EQ(LAYER3_CountIe(m, 0x18), 2);
    EXPECT_EQ(LAYER3_CountIe(m, 0x95), 1);
    EXPECT_EQ(LAYER3_CountIe(m, 0x08), 0);
    EXPECT_EQ(LAYER3_IeLen(m, 7), 3);
    EXPECT_EQ(LAYER3_IeOctet(m, 7, 2), 0x85);
    EXPECT_EQ(LAYER3_IeOctet(m, 7, 3), -1);
    EXPECT_TRUE(LAYER3_IeWhole(m, 16));

    // An IE whose length runs past the end is found, and the walk ends with it.
    PrimMsg cut = prim(DL_DATA_IND, hexb("08 02 01 23 05  04 03 80 90 A3 18 FF A9 83"));
    EXPECT_EQ(LAYER3_FindIe(cut, 0x18), 5);
    EXPECT_FALSE(LAYER3_IeWhole(cut, 5));
    EXPECT_EQ(LAYER3_IeLen(cut, 5), 0xFF);
    EXPECT_EQ(LAYER3_IeOctet(cut, 5, 1), 0x83);
    EXPECT_EQ(LAYER3_IeOctet(cut, 5, 2), -1);  // past the message
    EXPECT_EQ(LAYER3_CountIe(cut, 0x18), 1);
    // An identifier as the last octet, without its length.
    PrimMsg bare = prim(DL_DATA_IND, hexb("08 02 01 23 05 18"));
    EXPECT_EQ(LAYER3_FindIe(bare, 0x18), 0);
    EXPECT_EQ(LAYER3_IeLen(bare, 0), 0);
    EXPECT_FALSE(LAYER3_IeWhole(bare, 0));
}

TEST_F(L3Format, HexText) {
    char text[7];
    const uint8_t b[] = {0x08, 0x02, 0xAB};
    EXPECT_EQ(COM_HexToStr(b, 3, text, sizeof text), 3u);
    EXPECT_STREQ(text, "0802AB");
}

TEST_F(L3Format, TraceOfSentAndReceivedOnBothSides) {
    sys_tick = 42;
    incoming(3, 7);
    const PrimMsg m = prim(DL_DATA_REQ, hexb("08 02 81 23 01"));
    LAYER3_TracePrim(3, m, L3_TRACE_TX);
    EXPECT_EQ(traces(), "[00000042]L3#03,OG[U7] prim:12>>{0802812301}\r\n");
    const PrimMsg in = prim(DL_DATA_IND, hexb("08 02 01 23 7B"));
    LAYER3_TracePrim(3, in, L3_TRACE_RX);
    EXPECT_EQ(traces(), "[00000042]L3#03,IC[U7] prim:10<<{080201237B}\r\n");
    network_side();
    LAYER3_TracePrim(3, m, L3_TRACE_TX);
    LAYER3_TracePrim(3, in, L3_TRACE_RX);
    EXPECT_EQ(
        traces(),
        "[00000042]L3#03,OG[N7] prim:12>>{0802812301}\r\n[00000042]L3#03,IC[N7] prim:10<<{080201237B}\r\n");
    LAYER3_TracePrim(3, PrimMsg{}, L3_TRACE_TX);
    EXPECT_EQ(traces(), "[00000042]L3# MB EMPTY\r\n");
    // Only while layer-3 tracing is on: its own flag or the all-flag.
    trace_mask.all = 0;
    LAYER3_TracePrim(3, m, L3_TRACE_TX);
    EXPECT_EQ(traces(), "");
    trace_mask.l3 = 1;
    LAYER3_TracePrim(3, m, L3_TRACE_TX);
    EXPECT_EQ(traces(), "[00000042]L3#03,OG[N7] prim:12>>{0802812301}\r\n");
}

TEST_F(L3Format, SendersWithTheLinkUpAndDown) {
    incoming(4, 10);
    // Length 0: nothing sent.
    PrimMsg empty;
    LAYER3_SendMsg(4, G_call_rec[4], empty, MT_STATUS);
    LAYER3_SendGlobalMsg(4, empty, MT_STATUS);
    EXPECT_EQ(traces(), "[00000100]L3#04 MSG TX ERR0\r\n[00000100]L3#04MSG TX ERR1\r\n");
    EXPECT_TRUE(to_l2().empty());

    // User side, link down: traced as sent, kept, establishment asked for.
    G_line_est_state = 0;
    user_side();
    PrimMsg info = prim(0, hexb("00 00 00 00 00 70 02 81 31"));
    LAYER3_SendMsg(4, G_call_rec[4], info, MT_INFORMATION);
    EXPECT_EQ(traces(),
              "[00000100]L3#04,OG[U10] prim:12>>{080281237B70028131}\r\n"
              "[00000100]L3[4]SAVE_MB & ESTABLISH_REQ\r\n");
    auto out = to_l2();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].primitive, DL_EST_REQ);
    EXPECT_EQ(out[0].chan, 4);
    EXPECT_TRUE(out[0].data.empty());
    EXPECT_EQ(hexs(G_call_mailbox[4].box2.data, G_call_mailbox[4].box2.length), "08 02 81 23 7B 70 02 81 31");
    // Cause 102, header-only and global messages go out whatever the link.
    LAYER3_SendCause102Msg(4, G_call_rec[4], MT_RELEASE_COMPLETE);
    LAYER3_SendShortMsg(4, G_call_rec[4], MT_STATUS_ENQUIRY);
    PrimMsg ack = prim(0, hexb("00 00 00 00 00 79 01 86"));
    LAYER3_SendGlobalMsg(0, ack, MT_RESTART_ACK);
    EXPECT_EQ(sent_msgs(to_l2()), (std::vector<std::string>{"08 02 81 23 5A 08 02 80 E6", "08 02 81 23 75",
                                                            "08 02 80 00 4E 79 01 86"}));
    // Network side, link down: to LAPD as usual.
    network_side();
    info = prim(0, hexb("00 00 00 00 00 70 02 81 32"));
    LAYER3_SendMsg(4, G_call_rec[4], info, MT_INFORMATION);
    EXPECT_EQ(sent_msgs(to_l2()), (std::vector<std::string>{"08 02 81 23 7B 70 02 81 32"}));
    // A header-only primitive.
    LAYER3_SendPrimToL2(0, DL_EST_REQ);
    out = to_l2();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].primitive, DL_EST_REQ);
    EXPECT_EQ(out[0].chan, 0);
}

TEST_F(L3Format, MessageShorterThanItsHeaderGoesOutAsTheHeader) {
    // Call control hands a request of four octets when the MP sent no
    // message type: the header alone goes, with the type the handler chose.
    incoming(4, 10);
    PrimMsg m = prim(0, hexb("00 00 00 00"));
    LAYER3_SendMsg(4, G_call_rec[4], m, MT_INFORMATION);
    EXPECT_EQ(sent_msgs(to_l2()), (std::vector<std::string>{"08 02 81 23 7B"}));
}

}  // namespace
}  // namespace pritest
