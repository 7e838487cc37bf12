// Send and receive paths driven one step at a time: retransmission on an
// injected clock, one reliable packet in flight per destination, ACK/NAK,
// duplicates, bundles, transmit dispatch, echo and group management.
#include "pt_fixture.h"

using namespace pttest;

namespace {

// Polls the timers in 1 ms steps for ms milliseconds; returns the board's
// datagrams with the time (ms since the start of the call) each left.
std::vector<std::pair<int, Datagram>> run_for(Peer& p, int ms) {
    std::vector<std::pair<int, Datagram>> out;
    for (int t = 0; t <= ms; ++t) {
        ptTimerPoll();
        for (auto& d : p.drain()) out.emplace_back(t, d);
        advance_ms(1);
    }
    return out;
}

TEST_F(Transport, ResendScheduleThenGiveUp) {
    ASSERT_EQ(board_send(mp_msg(0x10, {1, 2})), 0);
    auto first = mp.drain();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].hdr.type, 0x22);
    EXPECT_EQ(first[0].hdr.flags & PT_FLAG_RELIABLE, PT_FLAG_RELIABLE);
    auto sends = run_for(mp, 1000);
    std::vector<int> times;
    for (auto& [t, d] : sends) {
        times.push_back(t);
        EXPECT_EQ(d.bytes, first[0].bytes);  // the same packet, same sequence
    }
    EXPECT_EQ(times, (std::vector<int>{200, 360, 530, 710}));
    // Given up 190 ms after the last resend: its entry is free again.
    EXPECT_EQ(ptBufStats().ring_inflight + ptBufStats().heap_inflight, 0);
}

TEST_F(Transport, GivenUpEntryIsFreedAt900ms) {
    board_send(mp_msg(0x10, {}));
    mp.drain();
    run_for(mp, 898);
    EXPECT_EQ(ptBufStats().ring_inflight, 1);
    run_for(mp, 3);
    EXPECT_EQ(ptBufStats().ring_inflight, 0);
}

TEST_F(Transport, OneReliablePacketInFlightPerDestinationInOrder) {
    Peer other(kOtherIp);
    for (uint8_t i = 1; i <= 3; ++i) board_send(mp_msg(0x10, {0x50, 1, i}));
    board_send(mp_msg(0x10, {0x50, 1, 9}), kOtherIp, other.port());
    auto now = mp.drain();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].bytes.back(), 1);
    EXPECT_EQ(other.drain().size(), 1u);  // another destination is not held up

    // An ACK from another node changes nothing.
    mp_ack(now[0].hdr.seq, false, kOtherIp);
    ptTimerPoll();
    EXPECT_TRUE(mp.drain().empty());

    // The MP's ACK releases the next one on the same pass.
    mp_ack(now[0].hdr.seq);
    ptTimerPoll();
    auto second = mp.drain();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].bytes.back(), 2);
    // Without an ACK the third waits until the second is given up.
    auto later = run_for(mp, 1000);
    ASSERT_FALSE(later.empty());
    int third_at = -1;
    for (auto& [t, d] : later) {
        if (d.bytes.back() == 3) {
            third_at = t;
            break;
        }
        EXPECT_EQ(d.bytes.back(), 2);
    }
    EXPECT_GE(third_at, 899);
    EXPECT_LE(third_at, 902);
}

TEST_F(Transport, ReliablePacketsBeyondTheBoundAreRefusedWithATrace) {
    auto lines = [](const std::string& out) {
        std::vector<std::string> v;
        for (size_t at = 0; (at = out.find("ptPktSend: ", at)) != std::string::npos; ++at)
            v.push_back(out.substr(at, out.find('\n', at) - at));
        return v;
    };
    ::testing::internal::CaptureStdout();
    for (int i = 0; i < PT_INFLIGHT_MAX; ++i) ASSERT_EQ(board_send(mp_msg(0x10, {0x50, 1, 1})), 0) << i;
    const uint32_t sent = ptTxDatagrams();
    EXPECT_EQ(board_send(mp_msg(0x10, {})), -1);
    EXPECT_EQ(board_send(mp_msg(0x10, {})), -1);
    EXPECT_EQ(ptTxDatagrams(), sent);
    EXPECT_EQ(ptBufStats().ring_inflight + ptBufStats().heap_inflight, PT_INFLIGHT_MAX);
    // An ACK makes room again.
    auto first = mp.drain();
    ASSERT_EQ(first.size(), 1u);
    mp_ack(first[0].hdr.seq);
    EXPECT_EQ(board_send(mp_msg(0x10, {})), 0);
    // At most one line a second, with the count since the last one.
    EXPECT_EQ(board_send(mp_msg(0x10, {})), -1);
    advance_ms(1000);
    EXPECT_EQ(board_send(mp_msg(0x10, {})), -1);
    const auto v = lines(::testing::internal::GetCapturedStdout());
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0], "ptPktSend: 256 reliable packets in flight, 1 sends refused\r");
    EXPECT_EQ(v[1], "ptPktSend: 256 reliable packets in flight, 3 sends refused\r");
}

TEST_F(Transport, AckOrNakForAHeldBackPacketDoesNotLetItJumpTheQueue) {
    for (uint8_t i = 1; i <= 3; ++i) board_send(mp_msg(0x10, {0x50, 1, i}));
    auto first = mp.drain();
    ASSERT_EQ(first.size(), 1u);
    const uint16_t s1 = first[0].hdr.seq;
    // The second and third took the next numbers but have not left.
    mp_ack(static_cast<uint16_t>(s1 + 2), true);
    mp_ack(static_cast<uint16_t>(s1 + 1), false);
    ptTimerPoll();
    EXPECT_TRUE(mp.drain().empty());
    mp_ack(s1);
    ptTimerPoll();
    auto next = mp.drain();
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].bytes.back(), 2);
}

TEST_F(Transport, NakHastensTheResendAndAnUnknownNakDoesNothing) {
    board_send(mp_msg(0x10, {}));
    auto d = mp.drain();
    ASSERT_EQ(d.size(), 1u);
    run_for(mp, 50);
    mp_ack(0x7777, true);
    ptTimerPoll();
    EXPECT_TRUE(mp.drain().empty());
    mp_ack(d[0].hdr.seq, true);
    ptTimerPoll();
    auto again = mp.drain();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].bytes, d[0].bytes);
    // One retry fewer: three more resends at 160, 170, 180 ms, then given up.
    auto rest = run_for(mp, 1000);
    EXPECT_EQ(rest.size(), 3u);
    EXPECT_EQ(ptBufStats().ring_inflight, 0);
}

TEST_F(Transport, ReliableMpDataIsAckedEveryTimeAndDeliveredOnce) {
    auto pkt = make_packet(kMpIp, PT_KIND_MP, 0x21, PT_FLAG_RELIABLE, 41, mp_msg(0x05, {0x12, 1, 7}));
    EXPECT_EQ(from_mp(pkt), 0);
    EXPECT_EQ(from_mp(pkt), -1);
    auto acks = mp.drain();
    ASSERT_EQ(acks.size(), 2u);
    for (auto& a : acks) {
        EXPECT_EQ(a.bytes.size(), PT_HDR_LEN);
        EXPECT_EQ(a.hdr.type, 0x12);
        EXPECT_EQ(a.hdr.flags, PT_FLAG_ACK);
        EXPECT_EQ(a.hdr.ack_seq, 41);
        EXPECT_EQ(a.hdr.kind, PT_KIND_BOARD);
    }
    auto got = drain_app();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].src, PT_MSGQ_OBJ_PROT_RX);
    EXPECT_EQ(got[0].code, PT_CLS_RX_DATA);
    uint32_t word = 0;
    const uint8_t *p1 = nullptr, *p2 = nullptr;
    uint16_t l1 = 0, l2 = 0;
    ASSERT_EQ(ptMsgParsePacket(&got[0], &word, &p1, &l1, &p2, &l2), 0);
    EXPECT_EQ(word, 2u);
    EXPECT_EQ(l1, 0);
    EXPECT_EQ(std::vector<uint8_t>(p2, p2 + l2), mp_msg(0x05, {0x12, 1, 7}));
    // The MP's version is remembered for the short-mode rule.
    EXPECT_EQ(ptPeerVersion(), PT_VERSION);
}

TEST_F(Transport, DamagedReliablePacketIsNakedAndNotDelivered) {
    auto pkt = make_packet(kMpIp, PT_KIND_MP, 0x21, PT_FLAG_RELIABLE, 42, mp_msg(0x05, {}));
    struct Damage {
        size_t at;
        uint8_t mask;
    } cases[] = {{PT_HDR_LEN + 2, 0x10}, {10, 0x01}, {12, 0x80}, {5, 0x01}};
    for (const auto& c : cases) {
        auto bad = pkt;
        bad[c.at] ^= c.mask;
        EXPECT_EQ(from_mp(bad), -1);
        auto naks = mp.drain();
        ASSERT_EQ(naks.size(), 1u) << c.at;
        EXPECT_EQ(naks[0].hdr.flags, PT_FLAG_NAK);
        EXPECT_EQ(naks[0].hdr.ack_seq, 42);
    }
    // Signed by another node (wrong seed): also damaged.
    EXPECT_EQ(deliver(pkt, kOtherIp, mp.port()), -1);
    // Unreliable and damaged: dropped silently.
    auto u = make_packet(kMpIp, PT_KIND_MP, 0x21, 0, 43, mp_msg(0x05, {}));
    u[PT_HDR_LEN] ^= 1;
    EXPECT_EQ(from_mp(u), -1);
    EXPECT_TRUE(mp.drain().empty());
    EXPECT_TRUE(drain_app().empty());
    // A valid unreliable packet is delivered without an answer.
    EXPECT_EQ(from_mp(make_packet(kMpIp, PT_KIND_MP, 0x21, 0, 44, mp_msg(0x05, {}))), 0);
    EXPECT_TRUE(mp.drain().empty());
    EXPECT_EQ(drain_app().size(), 1u);
}

TEST_F(Transport, AckAnsweringTheShortModeUsesItTooAndBoardDataFollowsThePeerVersion) {
    auto pkt = make_packet(kMpIp, PT_KIND_MP, 0x21, PT_FLAG_RELIABLE | PT_FLAG_ALT_SEED, 50, mp_msg(0x05, {}),
                           PT_SEQ_NONE, 0x11);
    EXPECT_EQ(from_mp(pkt), 0);
    auto ack = mp.drain();
    ASSERT_EQ(ack.size(), 1u);
    EXPECT_EQ(ack[0].hdr.flags, PT_FLAG_ACK | PT_FLAG_ALT_SEED);
    const PT_SEED_MODE sm = ptSeedMode(ack[0].bytes.data(), ack[0].bytes.size(), kBoardIp, true);
    EXPECT_EQ(ptPktCheckCode(ack[0].bytes.data(), ack[0].bytes.size(), sm.seed, sm.full), ack[0].hdr.code);
    // Peer version 0x11: the board's MP messages stay in the full mode.
    board_send(mp_msg(0x10, {}));
    auto d = mp.drain();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].hdr.flags & PT_FLAG_ALT_SEED, 0);
    mp_ack(d[0].hdr.seq);
    from_mp(make_packet(kMpIp, PT_KIND_MP, 0x21, 0, 51, mp_msg(0x05, {}), PT_SEQ_NONE, 0x12));
    board_send(mp_msg(0x10, {}));
    d = mp.drain();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].hdr.flags & PT_FLAG_ALT_SEED, PT_FLAG_ALT_SEED);
}

TEST_F(Transport, SendersOtherThanTheMpAndIgnoredTypes) {
    // Board-kind data is acknowledged but not delivered.
    EXPECT_EQ(from_mp(make_packet(kMpIp, 0x26, 0x21, PT_FLAG_RELIABLE, 60, mp_msg(5, {}))), -1);
    EXPECT_EQ(mp.drain().size(), 1u);
    EXPECT_TRUE(drain_app().empty());
    // Type 2 subtype 3 from the MP: code 6; group data: word 4.
    from_mp(make_packet(kMpIp, PT_KIND_MP, 0x23, 0, 61, {1, 2, 3}));
    from_mp(make_packet(kMpIp, PT_KIND_MP, 0x21, PT_FLAG_GROUP, 62, mp_msg(5, {})));
    // Peer message from another node: code 1, word 14.
    deliver(make_packet(kOtherIp, 0x31, 0x32, 0, 63, {9}), kOtherIp, 5588);
    auto got = drain_app();
    ASSERT_EQ(got.size(), 3u);
    uint32_t w = 0;
    EXPECT_EQ(got[0].code, 6);
    ptMsgGetWord(&got[1], &w);
    EXPECT_EQ(got[1].code, PT_CLS_RX_DATA);
    EXPECT_EQ(w, 4u);
    ptMsgGetWord(&got[2], &w);
    EXPECT_EQ(got[2].code, 1);
    EXPECT_EQ(w, 14u);
}

std::vector<uint8_t> bundle(int records, size_t rec_payload = 3) {
    std::vector<uint8_t> body;
    for (int i = 0; i < records; ++i) {
        auto r = mp_msg(0x40, std::vector<uint8_t>(rec_payload, static_cast<uint8_t>(i)));
        body.insert(body.end(), r.begin(), r.end());
    }
    return mp_msg(BUNDLE_CMD, body);
}

int g_sleeps = 0;
int count_sleep(uint32_t) {
    return ++g_sleeps, 0;
}

TEST_F(Transport, BundlesAreSplitWithAPauseEveryEightRecords) {
    g_sleeps = 0;
    ptRxSleepMs = count_sleep;
    from_mp(make_packet(kMpIp, PT_KIND_MP, 0x21, PT_FLAG_RELIABLE, 70, bundle(17)));
    auto got = drain_app();
    ASSERT_EQ(got.size(), 17u);
    EXPECT_EQ(g_sleeps, 2);
    const uint8_t* p2 = nullptr;
    uint16_t l2 = 0;
    ptMsgParsePacket(&got[16], nullptr, nullptr, nullptr, &p2, &l2);
    EXPECT_EQ(std::vector<uint8_t>(p2, p2 + l2), mp_msg(0x40, {16, 16, 16}));

    // Total of exactly 1006 is split; 1007 is not.
    auto exact = bundle(1, 1006 - 9 - 9);
    ASSERT_EQ(exact.size(), 1006u);
    from_mp(make_packet(kMpIp, PT_KIND_MP, 0x21, 0, 71, exact));
    EXPECT_EQ(drain_app().size(), 1u);
    auto over = bundle(1, 1007 - 9 - 9);
    put_be16(over.data() + 7, static_cast<uint16_t>(over.size() - 9));
    from_mp(
        make_packet(kMpIp, PT_KIND_MP, 0x21, 0, 72, std::vector<uint8_t>(over.begin(), over.begin() + 1006)));
    EXPECT_TRUE(drain_app().empty());

    // A record that runs past the total stops the split after the good ones.
    auto bad = bundle(3);
    put_be16(bad.data() + 9 + 2 * 12 + 7, 40);
    from_mp(make_packet(kMpIp, PT_KIND_MP, 0x21, 0, 73, bad));
    EXPECT_EQ(drain_app().size(), 2u);
    // A record claiming more than the datagram holds.
    auto cut = bundle(2);
    put_be16(cut.data() + 7, 200);
    from_mp(make_packet(kMpIp, PT_KIND_MP, 0x21, 0, 74, cut));
    EXPECT_EQ(drain_app().size(), 2u);
    cut = bundle(2);
    put_be16(cut.data() + 9 + 12 + 7, 300);
    put_be16(cut.data() + 7, 400);
    from_mp(make_packet(kMpIp, PT_KIND_MP, 0x21, 0, 75, cut));
    EXPECT_EQ(drain_app().size(), 1u);
    ptRxSleepMs = ptSleepMs;
}

struct TxCase {
    uint8_t src, code;
    uint32_t word;
    int type;  // -1: nothing sent
    uint8_t flags;
};

TEST_F(Transport, TransmitDispatchByCodeSourceAndWord) {
    const TxCase cases[] = {
        {0, 5, 1, 0x22, PT_FLAG_RELIABLE},
        {0, 5, 2, -1, 0},
        {0, 6, 1, 0x23, 0},
        {5, 1, 15, 0x12, PT_FLAG_NAK},
        {5, 1, 14, 0x12, PT_FLAG_ACK},
        {1, 2, 24, -1, 0},
        {0, 2, 24, 0x53, PT_FLAG_RELIABLE | PT_FLAG_MGMT},
        {0, 0, 19, -1, 0},
        {0, 1, 10, -1, 0},
        {0, 2, 33, -1, 0},
        {0, 4, 1, -1, 0},
        {0, 9, 1, -1, 0},
        {0, 0, 10, 0x31, PT_FLAG_RELIABLE | PT_FLAG_ALT_SEED},
        {5, 3, 31, 0x54, PT_FLAG_REPORT},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> p2 = {7, 7};
        if (c.word >= 14 && c.word <= 17) p2 = {0x34, 0x12};
        PT_MSG m = queue_msg(c.src, c.code, c.word, addr_block(kMpIp, mp.port()), p2);
        EXPECT_EQ(ptPktTxDispatch(&m, PT_MSG_HDR_SIZE + be16(&m.len_hi)), c.code <= 7 ? 0 : -1);
        auto d = mp.drain();
        if (c.type < 0) {
            EXPECT_TRUE(d.empty()) << int(c.src) << "/" << int(c.code) << "/" << c.word;
        } else {
            ASSERT_EQ(d.size(), 1u) << int(c.src) << "/" << int(c.code) << "/" << c.word;
            EXPECT_EQ(d[0].hdr.type, c.type);
            EXPECT_EQ(d[0].hdr.flags, c.flags);
        }
        ptTimerFlush();
        ptSendInit();
    }
}

TEST_F(Transport, TransmitDispatchRefusesAMessageWithoutItsWord) {
    PT_MSG m = queue_msg(PT_MSGQ_OBJ_APP_MAIN, PT_CLS_TX_DATA, 1, addr_block(kMpIp, mp.port()), {1, 2, 3});
    ptMsgSetLen(&m, 2);  // word 1 stays behind in the buffer
    const uint32_t sent = ptTxDatagrams();
    EXPECT_EQ(ptPktTxDispatch(&m, 6), -1);
    EXPECT_EQ(ptTxDatagrams(), sent);
}

TEST_F(Transport, AddressBlockGivesTheDestination) {
    // Without element 7: port 5588 (6254 for group traffic); element 2 of length 6 is refused.
    std::vector<uint8_t> no_port = {2, 4, 1, 0, 0, 127};
    PT_MSG m = queue_msg(0, 6, 1, no_port, {1});
    uint8_t block[10];
    EXPECT_EQ(ptMcastAddrBlock(block), 10);
    const uint8_t group[10] = {0x02, 0x04, 0x32, 0x13, 0x14, 0xEF, 0x07, 0x02, 0x6E, 0x18};
    EXPECT_EQ(0, std::memcmp(block, group, 10));
    EXPECT_EQ(ptIeFind(no_port.data(), no_port.size(), 7), -1);
    std::vector<uint8_t> long2 = {2, 6, 1, 0, 0, 127, 0, 0};
    PT_MSG bad = queue_msg(0, 6, 1, long2, {1});
    EXPECT_EQ(ptPktSend(&bad, 0, 0), -1);
    // A truncated element list does not read past its end.
    std::vector<uint8_t> cut = {7, 2, 0x10, 0x27, 2, 4, 1};
    PT_MSG trunc = queue_msg(0, 6, 1, cut, {1});
    EXPECT_EQ(ptPktSend(&trunc, 0, 0), -1);
    (void)m;
    // Element 1 gives a MAC; the send goes by address and port.
    std::vector<uint8_t> withmac = addr_block(kMpIp, mp.port());
    withmac.insert(withmac.end(), {1, 6, 2, 0x4A, 0x7C, 0x29, 0x63, 0xAA});
    PT_MSG mm = queue_msg(0, 6, 1, withmac, {1});
    EXPECT_EQ(ptPktSend(&mm, 0, 0), 0);
    EXPECT_EQ(mp.drain().size(), 1u);
}

TEST_F(Transport, EchoRequestIsReturnedAsAReport) {
    ptTimerFlush();
    auto req = make_packet(kMpIp, PT_KIND_MP, 0x53, PT_FLAG_RELAY, 80, {0xE1, 0xE2, 0xE3});
    EXPECT_EQ(from_mp(req), 0);
    // The receive thread posts it to PROT_TX; one transmit pass sends it.
    EXPECT_TRUE(ptTxPass());
    auto d = mp.drain();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].hdr.type, 0x54);
    EXPECT_EQ(d[0].hdr.flags, PT_FLAG_REPORT);
    EXPECT_EQ(std::vector<uint8_t>(d[0].bytes.begin() + PT_HDR_LEN, d[0].bytes.end()),
              (std::vector<uint8_t>{0xE1, 0xE2, 0xE3}));
    // An echo reply goes to the application as code 3, word 26.
    from_mp(make_packet(kMpIp, PT_KIND_MP, 0x54, PT_FLAG_REPORT, 81, {5}));
    auto got = drain_app();
    ASSERT_EQ(got.size(), 1u);
    uint32_t w = 0;
    ptMsgGetWord(&got[0], &w);
    EXPECT_EQ(got[0].code, 3);
    EXPECT_EQ(w, 26u);
}

TEST_F(Transport, GroupFilterOnRegistrationReplies) {
    auto reply = [](const uint8_t* mac) {
        std::vector<uint8_t> e = {3, 4, 1, 2, 3, 4, 1, 6};
        e.insert(e.end(), mac, mac + 6);
        return mp_msg(REGISTER_CMD, e);
    };
    const uint8_t other_mac[6] = {0, 0x0A, 0x1B, 0x2C, 0x3D, 0xBB};
    auto theirs =
        make_packet(kMpIp, PT_KIND_MP, 0x21, PT_FLAG_RELIABLE | PT_FLAG_GROUP, 90, reply(other_mac));
    EXPECT_EQ(from_mp(theirs), -1);
    EXPECT_TRUE(mp.drain().empty());  // not even acknowledged
    auto ours = make_packet(kMpIp, PT_KIND_MP, 0x21, PT_FLAG_RELIABLE | PT_FLAG_GROUP, 91, reply(kBoardMac));
    EXPECT_EQ(from_mp(ours), 0);
    EXPECT_EQ(mp.drain().size(), 1u);
    // An element list that claims more than the datagram holds is not walked past it.
    auto cut = reply(kBoardMac);
    cut.resize(cut.size() - 3);
    EXPECT_EQ(from_mp(make_packet(kMpIp, PT_KIND_MP, 0x21, PT_FLAG_GROUP, 92, cut)), -1);
    // The board's own group data coming back is dropped.
    EXPECT_EQ(deliver(make_packet(kBoardIp, 0x26, 0x22, PT_FLAG_GROUP, 93, {1}), kBoardIp, 5588), -1);
    // A datagram shorter than the header, its length field at the maximum,
    // has no payload to look into (the filter once read 64 KiB past it).
    // Before it, a full-size registration whose elements run on past the datagram.
    std::vector<uint8_t> big = {0, 0, 0, 1, 0, 2, REGISTER_CMD, 0xFF, 0xFF};
    while (big.size() < PT_RX_MAX - PT_HDR_LEN) big.insert(big.end(), {0x02, 0xFF});
    big.resize(PT_RX_MAX - PT_HDR_LEN);
    EXPECT_EQ(from_mp(make_packet(kMpIp, PT_KIND_MP, 0x21, PT_FLAG_GROUP, 94, big)), -1);
    drain_app();
    const std::vector<uint8_t> runt = {PT_VERSION, PT_KIND_MP, 0x21, PT_FLAG_GROUP, 0xFF, 0xFF, 0, 95};
    EXPECT_EQ(from_mp(runt), -1);
    EXPECT_TRUE(drain_app().empty());
}

// --- group management ---------------------------------------------------------

std::vector<uint8_t> group_req(uint8_t code, uint16_t claim, uint16_t gid, const uint8_t* mac, uint32_t ip,
                               uint32_t owner_ip, int unicast = 1) {
    PT_GROUP_HDR h{};
    h.claim = claim;
    h.group_id = gid;
    std::memcpy(h.mac, mac, 6);
    h.ip = ip;
    h.owner = 0x1111;
    const uint8_t tag[6] = {1, 2, 3, 4, 5, 6};
    std::memcpy(h.tag, tag, 6);
    h.owner_ip = owner_ip;
    std::vector<uint8_t> p(64);
    int n = ptGroupBuild(p.data(), code, h, true, unicast != 0);
    p.resize(n);
    if (unicast < 0)
        p.resize(n - 3);  // no element 17
    else
        p.back() = static_cast<uint8_t>(unicast);
    return p;
}

struct Answer {
    uint8_t code;
    PT_GROUP_HDR h;
    uint8_t result;
    Datagram d;
};
class Group : public Transport {
protected:
    int send_req(const std::vector<uint8_t>& payload, uint32_t from_ip = kMpIp) {
        auto p = make_packet(from_ip, PT_KIND_MP, 0x53, PT_FLAG_MGMT | PT_FLAG_RELIABLE, seq++, payload);
        const int r = deliver(p, from_ip, mp.port());
        // Skip the ACK of the request.
        return r;
    }
    std::optional<Answer> answer() {
        while (auto d = mp.recv()) {
            if (d->hdr.type == 0x12) continue;
            const uint8_t* list = d->bytes.data() + PT_HDR_LEN + 2;
            const size_t n = d->bytes.size() - PT_HDR_LEN - 2;
            Answer a{d->bytes[PT_HDR_LEN + 1], {}, 0xFF, *d};
            const int end = ptGroupHdrGet(list, n, &a.h);
            uint8_t l = 0;
            ptElemGet(list + end, static_cast<uint16_t>(n - end), 33, &l, &a.result, 1);
            // The MP acknowledges the reliable answer.
            mp_ack(d->hdr.seq);
            return a;
        }
        return std::nullopt;
    }
    uint16_t seq = 500;
};

TEST_F(Group, ClaimReleaseAndOwnership) {
    const uint32_t A = kMpIp;
    send_req(group_req(PT_GRP_CLAIM, 7, PT_GROUP_ID, kBoardMac, kBoardIp, A));
    auto a = answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->code, 36);
    EXPECT_EQ(a->result, 0);
    EXPECT_EQ(a->h.claim, 7);
    EXPECT_EQ(a->h.group_id, PT_GROUP_ID);
    EXPECT_EQ(0, std::memcmp(a->h.mac, kBoardMac, 6));
    EXPECT_EQ(a->h.ip, kBoardIp);
    EXPECT_EQ(a->h.owner_ip, A);
    EXPECT_EQ(a->d.hdr.type, 0x54);
    EXPECT_EQ(a->d.hdr.flags, PT_FLAG_MGMT | PT_FLAG_RELIABLE);

    // A second claim is refused with its own values.
    send_req(group_req(PT_GRP_CLAIM, 8, PT_GROUP_ID, kBoardMac, kBoardIp, A));
    a = answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->result, 1);
    EXPECT_EQ(a->h.claim, 8);
    // Get from the owner: no answer; from another node: who holds it.
    send_req(group_req(PT_GRP_GET, 7, PT_GROUP_ID, kBoardMac, kBoardIp, A));
    EXPECT_FALSE(answer());
    send_req(group_req(PT_GRP_GET, 3, PT_GROUP_ID, kBoardMac, kBoardIp, A));
    a = answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->code, 72);
    EXPECT_EQ(a->result, 0);
    EXPECT_EQ(a->h.claim, 7);
    EXPECT_EQ(a->h.owner_ip, A);
    // A release from another node changes nothing.
    send_req(group_req(PT_GRP_RELEASE, 9, PT_GROUP_ID, kBoardMac, kBoardIp, A));
    a = answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->code, 40);
    EXPECT_EQ(a->result, 1);
    EXPECT_EQ(g_ptState.claim, 7);
    // The owner releases it.
    send_req(group_req(PT_GRP_RELEASE, 7, PT_GROUP_ID, kBoardMac, kBoardIp, A));
    a = answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->result, 0);
    EXPECT_EQ(a->h.claim, 7);
    EXPECT_EQ(g_ptState.claim, 0);
    // A claim for another board is ignored.
    send_req(group_req(PT_GRP_CLAIM, 7, PT_GROUP_ID, kBoardMac, kBoardIp + 1, A));
    EXPECT_FALSE(answer());
}

TEST_F(Group, SetFromTheOwnerFailsAndFreesTheBoard) {
    send_req(group_req(PT_GRP_CLAIM, 7, PT_GROUP_ID, kBoardMac, kBoardIp, kMpIp));
    answer();
    send_req(group_req(PT_GRP_SET, 7, PT_GROUP_ID, kBoardMac, kBoardIp, kMpIp));
    auto a = answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->code, 68);
    EXPECT_EQ(a->result, 1);
    EXPECT_EQ(g_ptState.claim, 0);
}

TEST_F(Group, QueryFilterAndAnswerAddress) {
    const uint8_t any[6] = {};
    // Any kind, class bit 2: answered; class bit 3 only: not.
    send_req(group_req(PT_GRP_QUERY, 0, 0x0400, any, 0, kMpIp));
    auto a = answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->code, 20);
    EXPECT_EQ(a->result, 0);
    send_req(group_req(PT_GRP_QUERY, 0, 0x0800, any, 0, kMpIp));
    EXPECT_FALSE(answer());
    // Element 55 naming a third node: the answer still goes to the request's source.
    Peer third(kOtherIp);
    send_req(group_req(PT_GRP_QUERY, 0, 0, any, 0, kOtherIp));
    a = answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->d.from_ip, kBoardIp);
    EXPECT_TRUE(third.drain().empty());
    // Without element 17 the answer is an unreliable packet to the group
    // (which leaves only on the board's own interface).
    const uint32_t before = ptTxDatagrams();
    send_req(group_req(PT_GRP_QUERY, 0, 0, any, 0, kMpIp, -1));
    EXPECT_GE(ptTxDatagrams(), before + 1);  // ACK, and the group answer attempt
    EXPECT_FALSE(answer());
}

TEST_F(Group, AnswersFromOthersGoToTheApplication) {
    const uint8_t any[6] = {};
    (void)any;
    auto p = group_req(PT_GRP_QUERY, 0, PT_GROUP_ID, kBoardMac, kBoardIp, kMpIp);
    p[1] = 20;
    auto pkt = make_packet(kMpIp, PT_KIND_MP, 0x54, PT_FLAG_MGMT, 600, p);
    EXPECT_EQ(from_mp(pkt), 0);
    auto got = drain_app();
    ASSERT_EQ(got.size(), 1u);
    uint32_t w = 0;
    ptMsgGetWord(&got[0], &w);
    EXPECT_EQ(got[0].code, 3);
    EXPECT_EQ(w, 28u);
    // A header element of the wrong size is not taken into the fixed field.
    PT_GROUP_HDR h{};
    const uint8_t list[] = {49, 2, 0, 7, 51, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 17, 1, 1};
    EXPECT_EQ(ptGroupHdrGet(list, sizeof list, &h), 15);
    EXPECT_EQ(h.claim, 7);
    EXPECT_EQ(h.seen, 0x01);
}

}  // namespace
