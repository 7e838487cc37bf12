// The PRI inter-layer queues: four first-in first-out queues of PrimMsg
// copies (COM_Queue, one writer thread and one reader thread each, every put
// and get under the queue's own mutex) and the one lock-free byte ring that
// carries layer-1 events to LAPD (RingQueue).
//
// Readers test with COM_QNotEmpty, then take with COM_GetQ; a record longer
// than 266 data bytes cannot be delivered and is dropped at the get with a
// trace naming the queue. The ring has one writer (the timer thread, through
// L1_PutToL2) and one reader (lapd_main): the writer stores an entry before
// it publishes the new write index (release), the reader reads the write
// index (acquire) before the entry, and the same holds the other way for the
// read index, so neither side needs a lock on any processor.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "pri/prim.h"

// Queue ids, which also select the queue's mutex.
enum : uint8_t {
    QID_TO_MP = 0,
    QID_L3_TO_L2 = 1,
    QID_L2_TO_L3 = 2,
    QID_MP_TO_L3 = 3,
    QID_COUNT = 4,
};

// One queued record, allocated for exactly its own data.
struct COM_QNode {
    std::unique_ptr<COM_QNode> next;
    uint8_t primitive = 0;
    uint8_t chan = 0;
    uint8_t extra = 0;
    uint16_t length = 0;  // as the writer gave it
    std::unique_ptr<uint8_t[]> data;
};

struct COM_Queue {
    explicit COM_Queue(uint8_t queue_id) : id(queue_id) {}
    ~COM_Queue();
    COM_Queue(const COM_Queue&) = delete;
    COM_Queue& operator=(const COM_Queue&) = delete;

    uint8_t id;                       // 0..3
    std::unique_ptr<COM_QNode> head;  // oldest
    COM_QNode* tail = nullptr;        // newest
    std::atomic<uint32_t> count{0};   // what COM_QNotEmpty reads without the lock
};

// The mutexes the queue ids select.
extern std::array<std::mutex, QID_COUNT> G_queue_mutex;

// Call control to the MP (main loop, one record per pass), layer 3 to LAPD,
// LAPD to layer 3, MP link to layer 3.
extern COM_Queue G_to_mp_queue;
extern COM_Queue G_l3_to_l2_queue;
extern COM_Queue G_l2_to_l3_queue;
extern COM_Queue G_mp_to_l3_queue;

// Stores the id and empties the queue (an id above 3 selects mutex 0).
void COM_InitQ(COM_Queue* queue, uint8_t queue_id);
// Appends a copy of the record's three header bytes, the given length and
// that many data bytes (at most the 266 a record holds). 1 queued, 0 no memory.
int COM_AddQ(COM_Queue* queue, const PrimMsg* rec, uint16_t length);
// Takes the oldest record into out: 1 taken; 0 none, or dropped because its
// length is 267 or more (traced with the queue id).
int COM_GetQ(COM_Queue* queue, PrimMsg* out);
bool COM_QNotEmpty(COM_Queue* queue);

// Critical sections of the B-channel data path: they give no exclusion.
int COM_EnterCritical();
int COM_LeaveCritical(int saved);

// ---------------------------------------------------------------- ring

inline constexpr int RBUF_SIZE = 256;
inline constexpr int RBUF_NAME_MAX = 32;

struct RingQueue {
    std::atomic<uint16_t> wr{0};  // advanced by the writer only
    std::atomic<uint16_t> rd{0};  // advanced by the reader only
    uint8_t data[RBUF_SIZE] = {};
    char name[RBUF_NAME_MAX] = {};
};

// A layer-1 event as the ring carries it.
struct L1Event {
    uint8_t chan;       // always 0
    uint8_t primitive;  // PH_AI or PH_DI
    uint8_t param;      // 0
    uint8_t spare;      // 0
};

// Layer 1 to LAPD, named "L1 TO L2 QUEUE".
extern RingQueue G_l1_to_l2_queue;

// Clears both indices and the data, stores the name. Call before any thread
// uses the ring.
void RBUF_Init(RingQueue* ring, const char* name);
// Appends one 4-byte entry: 1 put, 0 full (the ring holds at most 63).
int RBUF_Put4(RingQueue* ring, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3);
bool RBUF_Has4(RingQueue* ring);
// Takes the oldest entry into out: 1 taken, 0 the ring was empty (out untouched).
int RBUF_Get4(RingQueue* ring, uint8_t out[4]);
