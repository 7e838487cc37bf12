// The inter-layer queues and the layer-1 event ring.
#include <cstring>
#include <thread>

#include "pri_fixture.h"

namespace pritest {
namespace {

// Checks the two ways in which layers hand work to each other: COM queues of whole PrimMsg
// records, and the ring of four-octet entries from layer 1 to layer 2. The first tests run on one
// thread and fix the edge cases: overlong, empty and refused entries, re-initialising, and the
// wrap of the ring. The last one runs both kinds at once with one writer and one reader each.
// Entries carry running numbers, so a loss, a repeat or a swap shows up as a wrong number.
class Queues : public PriTest {};

// Fills the whole data area whatever the length says, with bytes counting up from fill, so a copy
// that is shifted or cut shows. The length is stored unchecked, which lets a test build a record
// that claims one octet too many.
PrimMsg record(uint8_t primitive, uint8_t chan, uint8_t extra, uint16_t length, uint8_t fill) {
    PrimMsg m;
    m.primitive = primitive;
    m.chan = chan;
    m.extra = extra;
    m.length = length;
    for (int i = 0; i < PRIM_DATA_MAX; ++i) m.data[i] = static_cast<uint8_t>(fill + i);
    return m;
}

TEST_F(Queues, FullRecordPassesAndAnOverlongOneIsDroppedAtTheGet) {
    const PrimMsg full = record(DL_DATA_IND, 0, 7, PRIM_DATA_MAX, 0x10);
    const PrimMsg over = record(DL_DATA_IND, 0, 8, PRIM_DATA_MAX + 1, 0x20);
    const PrimMsg next = record(PH_AI, 0, 9, 3, 0x30);
    ASSERT_EQ(COM_AddQ(&G_l2_to_l3_queue, &full, full.length), 1);
    // The put accepts the overlong record; the limit is applied by the get. A writer therefore
    // learns nothing of the loss from the return value.
    ASSERT_EQ(COM_AddQ(&G_l2_to_l3_queue, &over, over.length), 1);
    ASSERT_EQ(COM_AddQ(&G_l2_to_l3_queue, &next, next.length), 1);

    PrimMsg out;
    ASSERT_EQ(COM_GetQ(&G_l2_to_l3_queue, &out), 1);
    EXPECT_EQ(out.length, PRIM_DATA_MAX);
    EXPECT_EQ(out.extra, 7);
    EXPECT_EQ(std::memcmp(out.data, full.data, PRIM_DATA_MAX), 0);
    EXPECT_EQ(traces(), "");

    sys_tick = 4321;
    // A return of 0 does not always mean an empty queue: here it reports a dropped record while
    // another still waits. The bad record has been consumed, so the next get delivers the one
    // behind it and the queue does not jam.
    EXPECT_EQ(COM_GetQ(&G_l2_to_l3_queue, &out), 0);
    EXPECT_EQ(traces(), "[00004321]*length is over than 266(qid:2) **\r\n");

    ASSERT_EQ(COM_GetQ(&G_l2_to_l3_queue, &out), 1);
    EXPECT_EQ(out.primitive, PH_AI);
    EXPECT_EQ(out.extra, 9);
    EXPECT_EQ(out.length, 3);
    EXPECT_EQ(out.data[0], 0x30);
    EXPECT_FALSE(COM_QNotEmpty(&G_l2_to_l3_queue));
    EXPECT_EQ(COM_GetQ(&G_l2_to_l3_queue, &out), 0);
}

TEST_F(Queues, EmptyRecordAndOrderAcrossEmptySpells) {
    // The 0xEE pattern marks the receiver's buffer. The record sent is filled with 0x55, so a
    // single data byte copied by mistake would show.
    PrimMsg out = record(0, 0, 0, 0, 0xEE);
    const PrimMsg empty = record(DL_EST_REQ, 3, 4, 0, 0x55);
    ASSERT_EQ(COM_AddQ(&G_l3_to_l2_queue, &empty, 0), 1);
    EXPECT_TRUE(COM_QNotEmpty(&G_l3_to_l2_queue));
    ASSERT_EQ(COM_GetQ(&G_l3_to_l2_queue, &out), 1);
    EXPECT_EQ(out.primitive, DL_EST_REQ);
    EXPECT_EQ(out.chan, 3);
    EXPECT_EQ(out.extra, 4);
    EXPECT_EQ(out.length, 0);
    EXPECT_EQ(out.data[0], 0xEE);  // no data bytes copied

    // Records leave in put order, however often the queue ran empty between.
    uint8_t expect = 0, put = 0;
    // The rounds put 1, 2, 3, 4 and 5 records and drain the queue after each, so 15 pass in all
    // and the queue goes from empty to filled five times.
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i <= round; ++i) {
            const PrimMsg m = record(DL_DATA_REQ, 0, put++, 1, 0);
            ASSERT_EQ(COM_AddQ(&G_l3_to_l2_queue, &m, 1), 1);
        }
        while (COM_QNotEmpty(&G_l3_to_l2_queue)) {
            ASSERT_EQ(COM_GetQ(&G_l3_to_l2_queue, &out), 1);
            EXPECT_EQ(out.extra, expect++);
        }
    }
    EXPECT_EQ(expect, put);
}

TEST_F(Queues, InitEmptiesAQueue) {
    const PrimMsg m = record(DL_DATA_REQ, 1, 0, 10, 0);
    for (int i = 0; i < 3; ++i) COM_AddQ(&G_mp_to_l3_queue, &m, m.length);
    COM_InitQ(&G_mp_to_l3_queue, QID_MP_TO_L3);
    EXPECT_FALSE(COM_QNotEmpty(&G_mp_to_l3_queue));
    PrimMsg out;
    EXPECT_EQ(COM_GetQ(&G_mp_to_l3_queue, &out), 0);
}

// The area holds 64 entries of four octets, but one place stays free, because a full ring would
// otherwise have equal read and write positions, just like an empty one. The refused 0xEE must
// leave no mark: the entries read afterwards run from 1 to 63 without it.
TEST_F(Queues, RingHoldsSixtyThreeEntriesAndWraps) {
    RingQueue& r = G_l1_to_l2_queue;
    EXPECT_STREQ(r.name, "L1 TO L2 QUEUE");
    EXPECT_FALSE(RBUF_Has4(&r));
    for (uint8_t i = 0; i < 63; ++i) ASSERT_EQ(RBUF_Put4(&r, 0, i, 0, 0), 1) << int(i);
    EXPECT_EQ(RBUF_Put4(&r, 0, 0xEE, 0, 0), 0);  // the 64th would make it look empty
    uint8_t e[4];
    ASSERT_EQ(RBUF_Get4(&r, e), 1);
    EXPECT_EQ(e[1], 0);
    EXPECT_EQ(RBUF_Put4(&r, 0, 63, 0, 0), 1);  // room again after one get
    // Entries 1..63 come out in order; the last ones were written across the
    // end of the 256-byte area.
    for (uint8_t i = 1; i <= 63; ++i) {
        ASSERT_TRUE(RBUF_Has4(&r));
        ASSERT_EQ(RBUF_Get4(&r, e), 1);
        EXPECT_EQ(e[1], i);
    }
    EXPECT_FALSE(RBUF_Has4(&r));
    EXPECT_EQ(RBUF_Get4(&r, e), 0);  // an empty ring gives nothing and stays empty
    EXPECT_EQ(RBUF_Put4(&r, 1, 2, 3, 4), 1);
    EXPECT_TRUE(RBUF_Has4(&r));
    ASSERT_EQ(RBUF_Get4(&r, e), 1);
    EXPECT_EQ((std::array<uint8_t, 4>{e[0], e[1], e[2], e[3]}), (std::array<uint8_t, 4>{1, 2, 3, 4}));
    EXPECT_FALSE(RBUF_Has4(&r));
}

TEST_F(Queues, RingAndQueueBetweenTwoThreads) {
    // One writer and one reader each: every entry arrives once, whole and in order.
    constexpr int kEntries = 200000;
    std::thread writer([] {
        for (int i = 0; i < kEntries;) {
            const uint8_t a = static_cast<uint8_t>(i), b = static_cast<uint8_t>(i >> 8),
                          c = static_cast<uint8_t>(i >> 16);
            // The number advances only on success, so an entry refused by a full ring is offered
            // again and none is skipped. The fourth octet is the XOR of the other three and
            // exposes an entry read while only partly written.
            if (RBUF_Put4(&G_l1_to_l2_queue, a, b, c, static_cast<uint8_t>(a ^ b ^ c)))
                ++i;
            else
                std::this_thread::yield();
        }
    });
    constexpr int kRecords = 20000;
    std::thread producer([] {
        PrimMsg m;
        for (int i = 0; i < kRecords; ++i) {
            m.extra = static_cast<uint8_t>(i);
            m.data[0] = static_cast<uint8_t>(i >> 8);
            COM_AddQ(&G_l2_to_l3_queue, &m, 1);
        }
    });
    int got = 0, records = 0, bad = 0;
    uint8_t e[4];
    PrimMsg m;
    // The counters double as the expected numbers: the entry's three octets rebuild up to 24 bits
    // and the record's two up to 16, enough for 200000 and 20000. The loop stops at the first
    // mismatch, as later numbers would all be off too.
    while ((got < kEntries || records < kRecords) && bad == 0) {
        if (RBUF_Has4(&G_l1_to_l2_queue)) {
            bad += RBUF_Get4(&G_l1_to_l2_queue, e) != 1;
            bad += (e[0] | e[1] << 8 | e[2] << 16) != got;
            bad += e[3] != (e[0] ^ e[1] ^ e[2]);
            ++got;
        }
        if (COM_QNotEmpty(&G_l2_to_l3_queue)) {
            bad += COM_GetQ(&G_l2_to_l3_queue, &m) != 1;
            bad += (m.extra | m.data[0] << 8) != records;
            ++records;
        }
    }
    if (bad) {  // let the writers finish before reporting
        // The writer repeats a refused put without limit, so with nobody reading a full ring the
        // join below would never return.
        while (got++ < kEntries)
            while (!RBUF_Get4(&G_l1_to_l2_queue, e)) std::this_thread::yield();
    }
    writer.join();
    producer.join();
    // Asserted only after both joins: a failed ASSERT leaves the function, and destroying a
    // std::thread that is still joinable ends the whole program.
    ASSERT_EQ(bad, 0) << "entry " << got << " record " << records;
    EXPECT_FALSE(RBUF_Has4(&G_l1_to_l2_queue));
    EXPECT_FALSE(COM_QNotEmpty(&G_l2_to_l3_queue));
}

}  // namespace
}  // namespace pritest
