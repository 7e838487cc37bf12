// Duplicate cache and packet buffer store.
#include "pt_fixture.h"

using namespace pttest;

namespace {

class DupCache : public ::testing::Test {
protected:
    void SetUp() override {
        static const PT_TIMER_CLOCK clock{fake_now, fake_now};
        ptTimerSetClock(&clock);
        g_now = {5000, 0};
        ptDupInit();
    }
    void TearDown() override {
        ptDupInit();
        ptTimerSetClock(nullptr);
    }
};

TEST_F(DupCache, RepeatWithinHoldTimeIsADuplicateUntil3000ms) {
    EXPECT_EQ(ptDupCheck(kMpIp, 5588, 10, 0xAAAA), 0);
    advance_ms(2999);
    EXPECT_EQ(ptDupCheck(kMpIp, 5588, 10, 0xAAAA), 1);  // refreshes the record
    advance_ms(2000);
    EXPECT_EQ(ptDupCheck(kMpIp, 5588, 10, 0xAAAA), 1);  // a copy every 2 s keeps being recognised
    advance_ms(3000);
    EXPECT_EQ(ptDupCheck(kMpIp, 5588, 10, 0xAAAA), 0);  // aged out at exactly 3000 ms
}

TEST_F(DupCache, OnlyTheLastPacketOfASenderCounts) {
    EXPECT_EQ(ptDupCheck(kMpIp, 5588, 10, 0xAAAA), 0);
    EXPECT_EQ(ptDupCheck(kMpIp, 5588, 10, 0xBBBB), 0);  // same sequence, other fingerprint
    EXPECT_EQ(ptDupCheck(kMpIp, 5588, 11, 0xCCCC), 0);
    EXPECT_EQ(ptDupCheck(kMpIp, 5588, 10, 0xBBBB), 0);  // the earlier one was replaced
    EXPECT_EQ(ptDupCheck(kMpIp, 5589, 10, 0xBBBB), 0);  // another port is another sender
    EXPECT_EQ(ptDupCheck(kMpIp, 5588, 10, 0xBBBB), 1);
}

TEST_F(DupCache, AFixedNumberOfSendersTheOldestGoesFirst) {
    // 10.0.0.1 falls into bucket 1, 10.0.0.2 into bucket 0 of the original two
    // buckets; here every sender within the bound is remembered, none on the heap.
    for (uint32_t i = 1; i <= PT_DUP_SENDERS; ++i) {
        advance_ms(1);
        EXPECT_EQ(ptDupCheck(0x0A000000 + i, 5588, 1, 1), 0);
    }
    for (uint32_t i = 1; i <= PT_DUP_SENDERS; ++i) EXPECT_EQ(ptDupCheck(0x0A000000 + i, 5588, 1, 1), 1) << i;
    EXPECT_EQ(ptDupHeapLive(), 0);
    // One sender more: the oldest record (10.0.0.1) makes room.
    EXPECT_EQ(ptDupCheck(0x0B000001, 5588, 1, 1), 0);
    EXPECT_EQ(ptDupCheck(0x0A000002, 5588, 1, 1), 1);  // refreshed: now among the newest
    EXPECT_EQ(ptDupCheck(0x0A000001, 5588, 1, 1), 0);  // forgotten; takes 10.0.0.3's place
    EXPECT_EQ(ptDupCheck(0x0A000003, 5588, 1, 1), 0);
    EXPECT_EQ(ptDupCheck(0x0A000002, 5588, 1, 1), 1);
    EXPECT_EQ(ptDupCheck(0x0B000001, 5588, 1, 1), 1);
    EXPECT_EQ(ptDupHeapLive(), 0);
    // Records age out all the same.
    advance_ms(3000);
    for (uint32_t i = 1; i <= 8; ++i) EXPECT_EQ(ptDupCheck(0x0A000000 + i, 5588, 1, 1), 0) << i;
}

class Store : public ::testing::Test {
protected:
    void SetUp() override { ptBufStoreInit(); }
    void TearDown() override { ptBufStoreExit(); }
    // An entry as the send path makes it: header with sequence and length.
    PT_PKT_DESC* make(size_t payload, uint16_t seq) {
        PT_PKT_DESC* e = ptBufAlloc(payload);
        if (!e) return nullptr;
        PT_PKT_HDR h{PT_VERSION,  0x26, 0x22, PT_FLAG_RELIABLE, static_cast<uint16_t>(payload), seq,
                     PT_SEQ_NONE, 0,    0};
        ptHdrWrite(e->pkt(), h);
        e->pkt_len = static_cast<uint16_t>(PT_HDR_LEN + payload);
        e->interval = 150;
        ptBufKeep(e);
        return e;
    }
};

TEST_F(Store, EntrySizesAreRoundedAndBounded) {
    static_assert(PT_DESC_MIN % PT_DESC_ALIGN == 0 && PT_DESC_MAX % PT_DESC_ALIGN == 0);
    PT_PKT_DESC* a = ptBufAlloc(0);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->size, PT_DESC_MIN);
    EXPECT_EQ(a->state, PT_BUF_STATE_FREE);
    PT_PKT_DESC* b = ptBufAlloc(9);
    EXPECT_EQ(b->size, ptDescSize(9));
    EXPECT_EQ(b->size % PT_DESC_ALIGN, 0u);
    EXPECT_GE(b->size, PT_DESC_FIXED + 9);
    PT_PKT_DESC* c = ptBufAlloc(PT_PAYLOAD_MAX);
    EXPECT_EQ(c->size, PT_DESC_MAX);
    EXPECT_EQ(ptBufAlloc(PT_PAYLOAD_MAX + 1), nullptr);
    EXPECT_EQ(ptBufStats().write_pos, PT_DESC_MIN + ptDescSize(9) + PT_DESC_MAX);
    ptBufFree(a);
    ptBufFree(b);
    ptBufFree(c);
    EXPECT_EQ(ptBufStats().read_pos, ptBufStats().write_pos);  // empty again
}

TEST_F(Store, SpaceIsReclaimedInAllocationOrder) {
    PT_PKT_DESC* a = make(100, 1);
    PT_PKT_DESC* b = make(100, 2);
    PT_PKT_DESC* c = make(100, 3);
    const size_t s = ptDescSize(100);
    EXPECT_EQ(ptBufStats().ring_inflight, 3);
    EXPECT_EQ(a->state, 1);
    ptBufRemove(b);
    EXPECT_EQ(ptBufStats().read_pos, 0u);  // A still holds the read position
    ptBufRemove(a);
    EXPECT_EQ(ptBufStats().read_pos, s);  // A only
    ptBufRemove(c);
    EXPECT_EQ(ptBufStats().read_pos, 3 * s);  // B passed, then C
    EXPECT_EQ(ptBufStats().ring_inflight, 0);
    ptBufRemove(c);  // already free: nothing happens
    EXPECT_EQ(ptBufStats().resets, 0);
}

TEST_F(Store, RingWrapsMarksTheTailAndFallsBackToTheHeap) {
    const size_t s = ptDescSize(1000);
    std::vector<PT_PKT_DESC*> v;
    uint16_t seq = 1;
    // Fill the ring; the rest comes from the heap.
    while (v.size() < 40) v.push_back(make(1000, seq++));
    const int in_ring = ptBufStats().ring_inflight;
    EXPECT_EQ(in_ring, static_cast<int>((PT_RING_ARENA - 1) / s));
    EXPECT_EQ(ptBufStats().heap_inflight, 40 - in_ring);
    EXPECT_FALSE(ptBufInRing(v.back()));
    // Free the oldest two: the next ring block needs a wrap to the start.
    ptBufRemove(v[0]);
    ptBufRemove(v[1]);
    PT_PKT_DESC* w = make(1000, seq++);
    ASSERT_TRUE(ptBufInRing(w));
    EXPECT_EQ(reinterpret_cast<uint8_t*>(w), reinterpret_cast<uint8_t*>(v[0]));
    EXPECT_EQ(ptBufStats().write_pos, s);
    // Freeing the rest of the ring in order lets the reader jump the marked tail.
    for (int i = 2; i < in_ring; ++i) ptBufRemove(v[i]);
    EXPECT_EQ(ptBufStats().read_pos, 0u);
    ptBufRemove(w);
    EXPECT_EQ(ptBufStats().read_pos, ptBufStats().write_pos);
    // Heap entries are freed on removal.
    const int heap_before = ptBufStats().heap_live;
    for (size_t i = in_ring; i < v.size(); ++i) ptBufRemove(v[i]);
    EXPECT_EQ(ptBufStats().heap_live, heap_before - (40 - in_ring));
    EXPECT_EQ(ptBufStats().heap_live, 0);
}

TEST_F(Store, CopyMovesThePacketToAFreshEntry) {
    PT_PKT_DESC* a = make(20, 7);
    a->pkt()[PT_HDR_LEN + 3] = 0x5A;
    a->retries = 3;
    PT_PKT_DESC* c = ptBufCopy(a);
    ASSERT_TRUE(c);
    EXPECT_NE(c, a);
    EXPECT_EQ(c->state, 7);
    EXPECT_EQ(c->retries, 3);
    EXPECT_EQ(c->pkt()[PT_HDR_LEN + 3], 0x5A);
    EXPECT_EQ(ptBufStats().ring_inflight, 2);
    uint32_t ip = 0;
    EXPECT_TRUE(ptBufFindSeq(7, &ip, nullptr));
    ptBufRemove(a);
    ptBufRemove(c);
    EXPECT_FALSE(ptBufFindSeq(7, &ip, nullptr));
    EXPECT_EQ(ptBufStats().read_pos, ptBufStats().write_pos);
}

TEST_F(Store, BrokenLinksResetTheRing) {
    PT_PKT_DESC* a = make(10, 1);
    PT_PKT_DESC* b = make(10, 2);
    b->prev = nullptr;  // claims to be linked but is not the head
    ptBufRemove(b);
    EXPECT_EQ(ptBufStats().resets, 1);
    EXPECT_EQ(ptBufStats().ring_inflight, 0);
    EXPECT_EQ(ptBufStats().read_pos, ptBufStats().write_pos);
    (void)a;
}

}  // namespace
