/*
 * Passes PrimMsg records between threads as linked heap nodes, and 4-byte entries through a fixed
 * ring. COM_AddQ builds its copy before it takes the mutex and COM_GetQ unpacks after releasing
 * it, so the lock covers only the links and the count. That count is atomic, which lets
 * COM_QNotEmpty poll without the lock. The ring relies on its two indices alone, each stored by
 * one side.
 */
#include "pri/queues.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "pri/pri_texts.h"
#include "runtime/board.h"
#include "runtime/trace.h"

std::array<std::mutex, QID_COUNT> G_queue_mutex;

COM_Queue G_to_mp_queue{QID_TO_MP};
COM_Queue G_l3_to_l2_queue{QID_L3_TO_L2};
COM_Queue G_l2_to_l3_queue{QID_L2_TO_L3};
COM_Queue G_mp_to_l3_queue{QID_MP_TO_L3};

RingQueue G_l1_to_l2_queue;

namespace {

std::mutex& mutex_of(const COM_Queue* queue) {
    return G_queue_mutex[queue->id < QID_COUNT ? queue->id : 0];
}

// Frees a chain one node at a time (no recursion however long it is).
void free_chain(std::unique_ptr<COM_QNode> node) {
    while (node) node = std::move(node->next);
}

}  // namespace

// Takes no lock, so the queue must no longer be in use by any thread.
COM_Queue::~COM_Queue() {
    free_chain(std::move(head));
}

void COM_InitQ(COM_Queue* queue, uint8_t queue_id) {
    std::unique_ptr<COM_QNode> old;
    {
        // Only the detaching is done under the lock; the old nodes are freed after it is released.
        std::lock_guard<std::mutex> lock(mutex_of(queue));
        old = std::move(queue->head);
        queue->tail = nullptr;
        queue->count.store(0, std::memory_order_release);
    }
    // The threads that start a queue give it the id it already has, so in
    // practice the id is only ever read once the program runs.
    if (queue->id != queue_id) queue->id = queue_id;
    free_chain(std::move(old));
}

int COM_AddQ(COM_Queue* queue, const PrimMsg* rec, uint16_t length) {
    std::unique_ptr<COM_QNode> node;
    // Both allocations come before the queue is touched, so a failure returns 0 and leaves it
    // unchanged.
    try {
        node = std::make_unique<COM_QNode>();
        // A record holds 266 data bytes; a longer length is kept (the get
        // drops the record) but never read past the record.
        const size_t copy = std::min<size_t>(length, PRIM_DATA_MAX);
        if (copy > 0) {
            node->data = std::make_unique<uint8_t[]>(copy);
            std::memcpy(node->data.get(), rec->data, copy);
        }
    } catch (const std::bad_alloc&) {
        return 0;
    }
    node->primitive = rec->primitive;
    node->chan = rec->chan;
    node->extra = rec->extra;
    node->length = length;
    std::lock_guard<std::mutex> lock(mutex_of(queue));
    // Taken before the move, which leaves node null; tail needs the address.
    COM_QNode* raw = node.get();
    if (queue->head)
        queue->tail->next = std::move(node);
    else
        queue->head = std::move(node);
    queue->tail = raw;
    queue->count.fetch_add(1, std::memory_order_release);
    return 1;
}

int COM_GetQ(COM_Queue* queue, PrimMsg* out) {
    std::unique_ptr<COM_QNode> node;
    {
        std::lock_guard<std::mutex> lock(mutex_of(queue));
        if (!queue->head) return 0;
        node = std::move(queue->head);
        queue->head = std::move(node->next);
        // Otherwise tail would keep pointing at the node that is freed when this call returns.
        if (!queue->head) queue->tail = nullptr;
        queue->count.fetch_sub(1, std::memory_order_release);
    }
    // These fields are written before the length test, so out is changed even when the record is
    // dropped and 0 is returned.
    out->primitive = node->primitive;
    out->chan = node->chan;
    out->extra = node->extra;
    out->length = node->length;
    if (node->length > PRIM_DATA_MAX) {
        trace_print(pritxt::kQueueTooLong, static_cast<int>(sys_tick.load()), queue->id);
        return 0;
    }
    if (node->length > 0) std::memcpy(out->data, node->data.get(), node->length);
    return 1;
}

bool COM_QNotEmpty(COM_Queue* queue) {
    return queue->count.load(std::memory_order_acquire) != 0;
}

int COM_EnterCritical() {
    return 0;
}
int COM_LeaveCritical(int) {
    return 0;
}

// ---------------------------------------------------------------- ring

void RBUF_Init(RingQueue* ring, const char* name) {
    ring->wr.store(0, std::memory_order_relaxed);
    ring->rd.store(0, std::memory_order_relaxed);
    std::memset(ring->data, 0, sizeof ring->data);
    // Cuts a long name to 31 characters plus the terminator; null becomes an empty name.
    std::snprintf(ring->name, sizeof ring->name, "%s", name ? name : "");
}

int RBUF_Put4(RingQueue* ring, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    const uint16_t wr = ring->wr.load(std::memory_order_relaxed);
    const uint16_t rd = ring->rd.load(std::memory_order_acquire);
    // One slot stays free so that equal indices can only mean empty. With rd at 0 and 63 entries
    // stored, wr is 252 and the next step would wrap to 0.
    if (((wr + 4) % RBUF_SIZE) == rd) return 0;
    ring->data[wr % RBUF_SIZE] = b0;
    ring->data[(wr + 1) % RBUF_SIZE] = b1;
    ring->data[(wr + 2) % RBUF_SIZE] = b2;
    ring->data[(wr + 3) % RBUF_SIZE] = b3;
    ring->wr.store(static_cast<uint16_t>((wr + 4) % RBUF_SIZE), std::memory_order_release);
    return 1;
}

bool RBUF_Has4(RingQueue* ring) {
    const uint16_t wr = ring->wr.load(std::memory_order_acquire);
    const uint16_t rd = ring->rd.load(std::memory_order_relaxed);
    // Adding the size keeps the difference positive after a wrap: wr 4 and rd 248 give 12, three
    // entries.
    return (wr - rd + RBUF_SIZE) % RBUF_SIZE > 3;
}

int RBUF_Get4(RingQueue* ring, uint8_t out[4]) {
    if (!RBUF_Has4(ring)) return 0;
    const uint16_t rd = ring->rd.load(std::memory_order_relaxed);
    // Copied out before rd moves, since the writer may then reuse these bytes.
    for (int i = 0; i < 4; ++i) out[i] = ring->data[(rd + i) % RBUF_SIZE];
    ring->rd.store(static_cast<uint16_t>((rd + 4) % RBUF_SIZE), std::memory_order_release);
    return 1;
}
