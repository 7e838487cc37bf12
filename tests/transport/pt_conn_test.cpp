// Connection detection (NAT mode only; this program never switches it on).
#include "pt_fixture.h"

using namespace pttest;

namespace {

// Plays the peer in connection detection over the loopback transport. A test starts a run with
// ptRegisterStart, picks up the board's request with sent(), acknowledges it and feeds a reply
// through from_peer, then reads the outcome from g_ptState. That state is global, so SetUp turns
// nat_mode on after the base set-up, TearDown turns it off before the base tear-down, and
// ptDetectReset follows each change.
class Detect : public Transport {
protected:
    void SetUp() override {
        Transport::SetUp();
        g_ptState.nat_mode = 1;
        ptDetectReset();
    }
    void TearDown() override {
        g_ptState.nat_mode = 0;
        ptDetectReset();
        Transport::TearDown();
    }
    // A connection payload from the MP's address.
    // signer: the sending node's own address, which may differ from the
    // datagram's source behind address translation.
    int from_peer(uint8_t type, const std::vector<uint8_t>& payload, uint32_t signer = kMpIp) {
        // The signer affects just the integrity code; the datagram itself still arrives from
        // kMpIp. Each call takes a new sequence number, so no payload passes for a repeat.
        return from_mp(
            make_packet(signer, PT_KIND_MP, type, PT_FLAG_MGMT | PT_FLAG_RELIABLE, seq++, payload));
    }
    std::vector<uint8_t> reply(bool with129 = true, bool with130 = true) {
        std::vector<uint8_t> p = {1, 2};
        uint8_t e[10];
        // The builder fills e while the arguments are evaluated and insert copies it afterwards,
        // so one buffer serves all the elements.
        p.insert(p.end(), e, e + ptAddrElemPut(e, 1, 1, mp.port(), kMpIp));
        p.insert(p.end(), e, e + ptAddrElemPut(e, 2, 1, 5588, kBoardIp));
        if (with129) p.insert(p.end(), e, e + ptAddrElemPut(e, 129, 1, 40000, 0xC0000207));
        if (with130) p.insert(p.end(), e, e + ptAddrElemPut(e, 130, 1, 6254, kMpIp));
        return p;
    }
    // The board's packets other than ACKs.
    std::vector<Datagram> sent() {
        std::vector<Datagram> v;
        for (auto& d : mp.drain())
            if (d.hdr.type != 0x12) v.push_back(d);
        return v;
    }
    uint16_t seq = 700;
};

TEST_F(Detect, PayloadBuilders) {
    uint8_t b[64];
    // Two leading bytes and two address elements of 10 bytes make 22. The call below adds a third
    // address and a 4-byte mode element, which makes 36.
    EXPECT_EQ(ptConnReqBuild(b, {kMpIp, 5588}, {}, 0), 22);
    const int n = ptConnReqBuild(b, {kMpIp, 5588}, {kOtherIp, 6000}, 2);
    EXPECT_EQ(n, 36);
    EXPECT_EQ(std::vector<uint8_t>(b + n - 4, b + n), (std::vector<uint8_t>{0x42, 0x02, 0x00, 0x02}));
    // The builders return 0 when they refuse their input, so a caller must not send on that
    // result.
    EXPECT_EQ(ptConnReplyBuild(b, {kMpIp, 5588}, {}, {kMpIp, 1}, {}), 0);
    EXPECT_EQ(ptModeElemPut(b, 4), 0);
    EXPECT_EQ(ptAddrElemPut(b, 1, 2, 1, 1), 0);
    const uint8_t elems[] = {1, 2, 0xAA, 0xBB, 7, 1, 5};
    // An element is an id, a length and that many bytes. The first one takes 2 + 2 = 4 bytes, so
    // id 7 is found at offset 4.
    EXPECT_EQ(ptElemFind(elems, sizeof elems, 7), 4);
    EXPECT_EQ(ptElemFind(elems, sizeof elems, 9), -1);
}

TEST_F(Detect, OffInThisProgram) {
    g_ptState.nat_mode = 0;
    ptDetectReset();
    EXPECT_EQ(g_ptState.det_state, 1u);
    EXPECT_EQ(ptRegisterStart(0, kMpIp, mp.port()), -1);
    // A connection payload is acknowledged and otherwise ignored.
    EXPECT_EQ(from_peer(0x53, {1, 1}), -1);
    EXPECT_EQ(mp.drain().size(), 1u);
}

TEST_F(Detect, ModeZeroSucceedsOrFailsOnAnIncompleteReply) {
    ASSERT_EQ(ptRegisterStart(0, kMpIp, mp.port()), 0);
    auto req = sent();
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0].hdr.type, 0x53);
    EXPECT_EQ(req[0].hdr.flags, PT_FLAG_MGMT | PT_FLAG_RELIABLE);
    EXPECT_EQ(g_ptState.det_state, 8u);
    mp_ack(req[0].hdr.seq);
    from_peer(0x54, reply());
    // In det_state 8 means waiting, 16 success and 32 failure. A step result uses 16 for success,
    // 32 for a timeout and 64 for an incomplete reply.
    EXPECT_EQ(g_ptState.det_state, 16u);
    EXPECT_EQ(g_ptState.step_result[0], 16u);
    EXPECT_EQ(g_ptState.public_ip, 0xC0000207u);
    EXPECT_EQ(g_ptState.public_port, 40000);
    // A complete reply after the end changes nothing; an incomplete one fails it even then.
    from_peer(0x54, reply());
    EXPECT_EQ(g_ptState.det_state, 16u);
    from_peer(0x54, reply(false));
    EXPECT_EQ(g_ptState.det_state, 32u);
    EXPECT_EQ(g_ptState.public_ip, 0u);

    ASSERT_EQ(ptRegisterStart(0, kMpIp, mp.port()), 0);
    from_peer(0x54, reply(true, false));
    EXPECT_EQ(g_ptState.step_result[0], 64u);
    EXPECT_EQ(g_ptState.det_state, 32u);
}

TEST_F(Detect, ModeOneSecondStepTimesOut) {
    ASSERT_EQ(ptRegisterStart(1, kMpIp, mp.port()), 0);
    for (auto& d : sent()) mp_ack(d.hdr.seq);
    from_peer(0x54, reply());
    // The reply that ends a mode 0 run moves mode 1 on to step 4, which sends a second request
    // with a mode element.
    EXPECT_EQ(g_ptState.det_step, 4);
    EXPECT_EQ(g_ptState.step_result[0], 16u);
    auto second = sent();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(std::vector<uint8_t>(second[0].bytes.end() - 4, second[0].bytes.end()),
              (std::vector<uint8_t>{0x42, 0x02, 0x00, 0x02}));
    mp_ack(second[0].hdr.seq);
    // The clock is injected, so no real time passes; the timeout takes effect when ptTimerPoll
    // runs.
    advance_ms(5001);
    ptTimerPoll();
    EXPECT_EQ(g_ptState.step_result[4], 32u);
    // Step 4 timed out, yet the run as a whole still counts as a success because step 0 got its
    // reply.
    EXPECT_EQ(g_ptState.det_state, 16u);
    EXPECT_EQ(g_ptState.det_step, 5);
}

TEST_F(Detect, RequestsAreAnsweredOrRejected) {
    // Without element 1: rejected with problem flag 2.
    uint8_t e[10];
    std::vector<uint8_t> bare = {1, 1};
    bare.insert(bare.end(), e, e + ptAddrElemPut(e, 2, 1, 5588, kBoardIp));
    from_peer(0x53, bare);
    auto rej = sent();
    ASSERT_EQ(rej.size(), 1u);
    EXPECT_EQ(rej[0].hdr.type, 0x54);
    const auto& b = rej[0].bytes;
    EXPECT_EQ(b[PT_HDR_LEN + 1], 3);
    EXPECT_EQ(std::vector<uint8_t>(b.end() - 4, b.end()), (std::vector<uint8_t>{132, 2, 0, 2}));
    mp_ack(rej[0].hdr.seq);
    // A complete mode 0 request from behind address translation (checked with
    // the sender's own address from element 1) is answered with its public address.
    std::vector<uint8_t> req = {1, 1};
    req.insert(req.end(), e, e + ptAddrElemPut(e, 1, 1, 5588, 0x0A000005));
    req.insert(req.end(), e, e + ptAddrElemPut(e, 2, 1, 5588, kBoardIp));
    from_peer(0x53, req, 0x0A000005);
    auto ans = sent();
    ASSERT_EQ(ans.size(), 1u);
    EXPECT_EQ(ans[0].bytes[PT_HDR_LEN + 1], 2);
    // Elements start after the header and two leading bytes. Within an address element the port is
    // at offset 4 and the address at 6.
    const uint8_t* list = ans[0].bytes.data() + PT_HDR_LEN + 2;
    const int at = ptElemFind(list, static_cast<int>(ans[0].bytes.size() - PT_HDR_LEN - 2), 129);
    ASSERT_GE(at, 0);
    EXPECT_EQ(be16(list + at + 4), mp.port());
    EXPECT_EQ(std::vector<uint8_t>(list + at + 6, list + at + 10), (std::vector<uint8_t>{127, 0, 0, 2}));
}

}  // namespace
