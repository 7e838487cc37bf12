// MP messages: header, prefix and suffix elements, address block, element lookup.
#include "tests/mplink/mplink_fixture.h"

namespace mptest {
namespace {

class Messages : public Link {};

TEST_F(Messages, KeepAliveEventIsTheWorkedExampleByteForByte) {
    const Bytes id = {0x11, 0x22, 0x33, 0x44};
    uint32_t raw;
    std::memcpy(&raw, id.data(), 4);
    g_adwCallID[4] = raw;
    g_bMsgLinkByte = 0x05;
    const uint8_t payload[3] = {0xAA, 0x01, 0x01};
    nSendPort_SUDEX_Msg(4, KEEP_ALIVE_EVT, 3, payload);
    auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(hexs(s[0].msg), "1122334405021D0003AA0101");
    // PT_CLS_TX_DATA, word 1, from APP_MAIN, to 10.1.1.1:5588 with the built-in MP MAC.
    EXPECT_EQ(s[0].src, 0);
    EXPECT_EQ(s[0].code, 5);
    EXPECT_EQ(s[0].word, 1u);
    EXPECT_EQ(hexs(s[0].block),
              "02040101010A0702D41501"
              "06024A7C2963AA");
}

// Prefix and suffix elements in each networking state.
struct PrefixCase {
    const char* name;
    uint8_t orbl;
    uint16_t gw_from_mp;  // value bytes 00 07 -> 0x0700 in memory order
    bool echo;
    uint8_t code;
    const char* expect;  // whole message for call id 01 02 03 04, link 0, payload C1 C2
};

class Prefix : public Link, public ::testing::WithParamInterface<PrefixCase> {};

TEST_P(Prefix, ElementsAroundThePayload) {
    const PrefixCase& c = GetParam();
    g_bOrblEnabled = c.orbl;
    GW_NO = 0x09;
    const uint8_t gw[2] = {0x00, 0x07};
    const uint8_t ogw[2] = {0x00, 0x21};
    const uint8_t tbl[2] = {0x00, 0x03};
    uint16_t v;
    std::memcpy(&v, ogw, 2);
    g_wOrblGwNo = v;
    std::memcpy(&v, tbl, 2);
    g_wOrblTblIdx = v;
    uint32_t g = 0;
    if (c.gw_from_mp) std::memcpy(&g, gw, 2);
    g_dwGwNoFromMp = g;
    g_bEchoCallId = c.echo ? 1 : 0;
    const uint8_t payload[2] = {0xC1, 0xC2};
    uint8_t out[64];
    const size_t n = nBuild_SUDEX_Msg(0x04030201u, c.code, 2, payload, out, sizeof out);
    EXPECT_EQ(hexs(Bytes(out, out + n)), c.expect) << c.name;
}

INSTANTIATE_TEST_SUITE_P(States, Prefix,
                         ::testing::Values(PrefixCase{"plain", 0, 0, false, 0x20,
                                                      "0102030400022000"
                                                      "02C1C2"},
                                           PrefixCase{"gw from MP and echo", 0, 1, true, 0x20,
                                                      "010203040002200"
                                                      "00C"
                                                      "48020007"
                                                      "C1C2"
                                                      "600401020304"},
                                           PrefixCase{"networking, announce", 1, 1, false, REGISTER_EVT,
                                                      "01020304000"
                                                      "21F000A"
                                                      "48020009"
                                                      "72020003"
                                                      "C1C2"},
                                           PrefixCase{"networking, status", 1, 0, false, STATUS_EVT,
                                                      "010203040002000"
                                                      "00A"
                                                      "48020021"
                                                      "72020003"
                                                      "C1C2"},
                                           PrefixCase{"networking, other", 1, 1, true, 0x20,
                                                      "010203040002200"
                                                      "00C"
                                                      "48020021"
                                                      "C1C2"
                                                      "600401020304"}),
                         [](const ::testing::TestParamInfo<PrefixCase>& pinfo) {
                             std::string n = pinfo.param.name;
                             for (auto& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

TEST_F(Messages, EmptyPayloadIsTheHeaderAloneAndOversizeIsNotSent) {
    uint8_t out[SUDEX_MSG_MAX];
    EXPECT_EQ(nBuild_SUDEX_Msg(0, 0x21, 0, nullptr, out, sizeof out), 9u);
    EXPECT_EQ(hexs(Bytes(out, out + 9)), "000000000002210000");
    g_bEchoCallId = 1;
    EXPECT_EQ(nBuild_SUDEX_Msg(0, 0x21, 0, nullptr, out, sizeof out), 15u);
    // A message that cannot travel in one queue message is dropped.
    Bytes big(1010, 0x55);
    nSendPort_SUDEX_Msg(0, 0x21, static_cast<int>(big.size()), big.data());
    nSendPort_SUDEX_Msg(30, 0x21, 0, nullptr);  // no port 30
    EXPECT_TRUE(sent().empty());
}

TEST_F(Messages, AddressBlockCarriesTheMacUnlessTheDestinationIsTheRouter) {
    uint8_t block[18];
    EXPECT_EQ(nMakeDestAddr(block, "172.31.1.1", 5588), 18);
    EXPECT_EQ(hexs(Bytes(block, block + 18)),
              "020401011FAC0702D41501"
              "06024A7C2963AA");
    g_dwRouterIpAddr = net_addr(172, 31, 1, 1);
    EXPECT_EQ(nMakeDestAddr(block, "172.31.1.1", 5588), 10);
    EXPECT_EQ(nMakeDestAddr(block, "not an address", 5588), 18);  // inet_addr's all-ones
    EXPECT_EQ(hexs(Bytes(block, block + 6)), "0204FFFFFFFF");
}

TEST_F(Messages, FindIeSingleOctetRuleAndNestedList) {
    // 0x95 is one byte; 0x7F holds sub-elements 1E and 4E.
    const Bytes list = hex("0102AABB 95 7F06 1E0102 4E0101 2401 05");
    const uint8_t* p = list.data();
    const uint16_t n = static_cast<uint16_t>(list.size());
    EXPECT_EQ(pFindIE(p, 0x01, n), p);
    EXPECT_EQ(pFindIE(p, 0x95, n), p + 4);
    EXPECT_EQ(pFindIE(p, 0x7F, n), p + 5);
    EXPECT_EQ(pFindIE(p, 0x24, n), p + 13);
    EXPECT_EQ(pFindIE(p, 0x1E, n), nullptr);  // only inside the nested list
    EXPECT_EQ(pFindIE(p, 0x02, n), nullptr);
    const SudexIe sub = ie_find(p, n, QRS_IE_SUB_IE);
    ASSERT_TRUE(sub.found());
    const SudexIe inner = ie_find(sub.value, sub.len, 0x4E);
    ASSERT_TRUE(inner.found());
    EXPECT_EQ(inner.value[0], 0x01);
    // Any walk other than the lookup steps over every element as id, length, value.
    std::vector<uint8_t> ids;
    ie_walk(p, n, [&](const SudexIe& ie) { ids.push_back(ie.id); });
    EXPECT_EQ(hexs(ids), "01");  // 95 read as id 95 length 7F: runs past, the walk stops
}

TEST_F(Messages, TruncatedAndShortValuesAreRefused) {
    // 0x24 claims 4 bytes and has 2; 0x12 gives one byte for a 2-byte field.
    const Bytes list = hex("120182 2404 0A01");
    const uint16_t n = static_cast<uint16_t>(list.size());
    uint8_t v[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    const SudexIe nat = ie_find(list.data(), n, QRS_IE_NATION_CODE);
    ASSERT_TRUE(nat.found());
    EXPECT_FALSE(ie_take(nat, v, 2));
    const SudexIe ip = ie_find(list.data(), n, QRS_IE_TEVP_IP_ADDR);
    ASSERT_TRUE(ip.found());
    EXPECT_TRUE(ip.truncated());
    EXPECT_EQ(ip.avail, 2);
    EXPECT_FALSE(ie_take(ip, v, 4));
    EXPECT_EQ(v[0], 0xEE);  // nothing copied
    // An over-long value gives the field its first bytes.
    const Bytes longer = hex("2406 0A010105 FFFF");
    const SudexIe ip2 = ie_find(longer.data(), static_cast<uint16_t>(longer.size()), QRS_IE_TEVP_IP_ADDR);
    EXPECT_TRUE(ie_take(ip2, v, 4));
    EXPECT_EQ(hexs(Bytes(v, v + 4)), "0A010105");
    // An id as the last byte of the list has no value.
    const Bytes last = hex("0101AA 24");
    const SudexIe cut = ie_find(last.data(), 4, QRS_IE_TEVP_IP_ADDR);
    ASSERT_TRUE(cut.found());
    EXPECT_FALSE(ie_take(cut, v, 1));
}

TEST_F(Messages, QueueMessageIsReadOnlyAsFarAsItArrived) {
    trace_on();
    traces();
    // A non-data message of its header alone: the bytes after it are not its word.
    const uint8_t alone[8] = {PT_MSGQ_OBJ_PROT_RX, 3, 0, 0, 0xDE, 0xAD, 0xBE, 0xEF};
    nProcess_SUDEX_Msg(alone, 4);
    EXPECT_NE(traces().find("queue message code 3 word 0 from 5 dropped"), std::string::npos);
    // A header that claims more than arrived: dropped, nothing dispatched.
    registered();
    const Bytes status = mp_msg(port_id(0), STATUS_CMD, {});
    PT_MSG q{};
    ptMsgSetHdr(&q, PT_MSGQ_OBJ_PROT_RX, PT_CLS_RX_DATA, static_cast<uint16_t>(PT_MSG_PACKET_HDR + status.size()));
    ptMsgPutPacket(&q, 2, nullptr, 0, status.data(), static_cast<uint16_t>(status.size()));
    const size_t whole = PT_MSG_HDR_SIZE + PT_MSG_PACKET_HDR + status.size();
    nProcess_SUDEX_Msg(reinterpret_cast<const uint8_t*>(&q), whole - 3);
    EXPECT_NE(traces().find("malformed queue message dropped"), std::string::npos);
    EXPECT_TRUE(sent_evt(STATUS_EVT).empty());
    nProcess_SUDEX_Msg(reinterpret_cast<const uint8_t*>(&q), whole);  // the whole of it is served
    EXPECT_EQ(sent_evt(STATUS_EVT).size(), 1u);
}

TEST_F(Messages, HexTextConverters) {
    uint8_t mac[6];
    MacTextToBytes(mac, "024A7C2963AA");
    EXPECT_EQ(hexs(Bytes(mac, mac + 6)), "024A7C2963AA");
    MacTextToBytes(mac, "024a7c2963aa");
    EXPECT_EQ(hexs(Bytes(mac, mac + 6)), "024A7C2963AA");
    uint8_t out[4] = {};
    EXPECT_EQ(HexTextToBytes("1ab", out, 3), 2);
    EXPECT_EQ(hexs(Bytes(out, out + 2)), "01AB");
    EXPECT_EQ(HexTextToBytes("1g", out, 2), 0);
    EXPECT_EQ(HexTextToBytes("12zz", out, 4), 1);
    EXPECT_EQ(out[0], 0x12);
    char text[7];
    EXPECT_EQ(COM_HexToStr(hex("0802AB").data(), 3, text, sizeof text), 3u);
    EXPECT_STREQ(text, "0802AB");
    EXPECT_EQ(COM_HexToStr(hex("0802AB").data(), 3, text, 6), 2u);  // cut to what fits
    EXPECT_STREQ(text, "0802");
}

}  // namespace
}  // namespace mptest

namespace mptest {
namespace {

// Send traces: category 17, none for B-channel data on the R2 board,
// category 3 for it on the PRI board.
TEST_F(Messages, SendTracesByBoardAndCode) {
    trace_on();
    trace_mask.bch = 0;
    const uint8_t d[2] = {0x01, 0x02};
    nSendPort_SUDEX_Msg(0, 0x21, 2, d);
    nSendPort_SUDEX_Msg(0, BCH_DATA_EVT, 2, d);
    std::string t = traces();
    EXPECT_NE(t.find("Evt=21, Len=2, Ip=10.1.1.1 \r\n\t0000000000022100020102\r\n"), std::string::npos) << t;
    EXPECT_EQ(t.find("Evt=C0"), std::string::npos) << t;
    set_pri(true);
    nSendPort_SUDEX_Msg(0, 0x21, 2, d);
    nSendPort_SUDEX_Msg(0, BCH_DATA_EVT, 2, d);
    t = traces();
    EXPECT_NE(t.find("Evt=21, Len=2, Ip=10.1.1.1\r\n"), std::string::npos) << t;
    EXPECT_EQ(t.find("Evt=C0"), std::string::npos) << t;  // category 3 is off
    trace_mask.bch = 1;
    trace_mask.sudex = 0;
    nSendPort_SUDEX_Msg(0, BCH_DATA_EVT, 2, d);
    t = traces();
    EXPECT_NE(
        t.find("] nSend_SUDEX_Msg [port=0]: Evt=C0, Len=2, Ip=10.1.1.1\r\n\t000000000002C000020102\r\n"),
        std::string::npos)
        << t;
}

}  // namespace
}  // namespace mptest
