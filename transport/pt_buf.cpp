// Packet buffer store: descriptors of reliable packets from the moment they
// are built until acknowledged or given up. A ring arena serves first, the
// heap when the ring is full; ring space is reclaimed strictly in allocation
// order. Lock order: send semaphore (held by every caller), then the store's.
#include <semaphore.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime/sem_lock.h"
#include "runtime/trace.h"
#include "transport/pt_internal.h"

namespace {

alignas(PT_DESC_ALIGN) std::array<uint8_t, PT_RING_ARENA> g_arena;
// The ring runs from S = 0 up to its end mark E; R is the oldest entry not
// yet reclaimed, W the next free byte. R == W: empty.
constexpr size_t S = 0;
constexpr size_t E = S + PT_RING_ARENA - 1;
size_t R = 0, W = 0;

struct List {
    PT_PKT_DESC* head = nullptr;
    PT_PKT_DESC* tail = nullptr;
    int count = 0;
};
List g_ring, g_heap;
int g_heap_live = 0;
int g_resets = 0;

sem_t g_store_sem;
bool g_store_ready = false;

// Refusals at the bound: one trace line a second at most, with the count.
constexpr int64_t kRefusalTraceMs = 1000;
unsigned g_refused = 0;
bool g_refusal_traced = false;
PT_TIMEVAL g_refusal_at{};

int64_t ms_between(const PT_TIMEVAL& a, const PT_TIMEVAL& b) {
    return (int64_t{b.sec} - a.sec) * 1000 + (int64_t{b.usec} - a.usec) / 1000;
}

void note_refusal(int in_flight) {
    ++g_refused;
    const PT_TIMEVAL now = ptTimerNow();
    if (g_refusal_traced && ms_between(g_refusal_at, now) < kRefusalTraceMs) return;
    trace_print(PT_TXT_STORE_FULL, in_flight, g_refused);
    g_refused = 0;
    g_refusal_traced = true;
    g_refusal_at = now;
}

PT_PKT_DESC* at(size_t off) {
    return reinterpret_cast<PT_PKT_DESC*>(g_arena.data() + off);
}
size_t off_of(const PT_PKT_DESC* e) {
    return static_cast<size_t>(reinterpret_cast<const uint8_t*>(e) - g_arena.data());
}

bool in_ring(const PT_PKT_DESC* e) {
    const auto* p = reinterpret_cast<const uint8_t*>(e);
    return p >= g_arena.data() && p < g_arena.data() + g_arena.size();
}

PT_PKT_DESC* init_entry(void* mem, size_t size) {
    auto* e = new (mem) PT_PKT_DESC{};
    e->state = PT_BUF_STATE_FREE;
    e->size = static_cast<uint16_t>(size);
    return e;
}

void ring_reset() {
    g_arena.fill(0);
    R = W = S;
    g_ring = List{};
}

void heap_reset() {
    PT_PKT_DESC* e = g_heap.head;
    while (e) {
        PT_PKT_DESC* n = e->next;
        --g_heap_live;
        std::free(e);
        e = n;
    }
    g_heap = List{};
}

void* heap_get(size_t size) {
    void* mem = std::aligned_alloc(PT_DESC_ALIGN, size);
    if (mem) ++g_heap_live;
    return mem;
}

void heap_put(PT_PKT_DESC* e) {
    --g_heap_live;
    std::free(e);
}

void* ring_get(size_t n) {
    if (R > W) {
        if (R - W <= n) return nullptr;
        const size_t at_w = W;
        W += n;
        return g_arena.data() + at_w;
    }
    if (E - W > n) {
        const size_t at_w = W;
        W += n;
        return g_arena.data() + at_w;
    }
    // Wrap: mark the leftover tail so the reclaimer can tell it from an entry.
    if (R - S <= n) return nullptr;
    if (W != E) std::memset(g_arena.data() + W, 0, std::min<size_t>(E - W, 16));
    if (R == W) R = S;
    W = S + n;
    return g_arena.data() + S;
}

bool wrap_mark_at(size_t r) {
    const size_t left = E - r;
    if (left < PT_DESC_MIN) return true;
    if (left > PT_DESC_MAX) return false;
    const size_t k = std::min<size_t>(left, 16);
    return std::all_of(g_arena.data() + r, g_arena.data() + r + k, [](uint8_t b) { return b == 0; });
}

void ring_reclaim(const PT_PKT_DESC* freed) {
    while (R != W && at(R)->state == PT_BUF_STATE_FREE) {
        const PT_PKT_DESC* cur = at(R);
        const size_t size = cur->size;
        const size_t before = R;
        if (size < PT_DESC_MIN || size > PT_DESC_MAX) break;  // not an entry: leave it
        if (R < W) {
            if (W - R >= size) R += size;
        } else {
            if (E - R > size) R += size;
            if (R != W && wrap_mark_at(R)) R = S;
        }
        if (cur == freed || R == before) break;
    }
}

// Consistent links: a head has a tail, a linked entry is the head or has a
// previous entry.
bool linked_sanely(const List& l, const PT_PKT_DESC* e) {
    if ((l.head == nullptr) != (l.tail == nullptr)) return false;
    if (e && e != l.head && e->prev == nullptr) return false;
    return true;
}

void append(List& l, PT_PKT_DESC* e) {
    e->prev = l.tail;
    e->next = nullptr;
    if (l.tail)
        l.tail->next = e;
    else
        l.head = e;
    l.tail = e;
    ++l.count;
}

void unlink(List& l, PT_PKT_DESC* e) {
    if (e->prev)
        e->prev->next = e->next;
    else
        l.head = e->next;
    if (e->next)
        e->next->prev = e->prev;
    else
        l.tail = e->prev;
    e->prev = e->next = nullptr;
    --l.count;
}

void lost_lists(bool ring) {
    ++g_resets;
    if (ring)
        ring_reset();
    else
        heap_reset();
}

}  // namespace

void ptBufStoreInit() {
    if (g_store_ready) sem_destroy(&g_store_sem);
    sem_init(&g_store_sem, 0, 1);
    g_store_ready = true;
    ring_reset();
    heap_reset();
    g_resets = 0;
    g_refused = 0;
    g_refusal_traced = false;
}

void ptBufStoreExit() {
    if (!g_store_ready) return;
    ring_reset();
    heap_reset();
    sem_destroy(&g_store_sem);
    g_store_ready = false;
}

bool ptBufInRing(const PT_PKT_DESC* e) {
    return in_ring(e);
}

PT_PKT_DESC* ptBufAlloc(size_t payload_len) {
    if (payload_len > PT_PAYLOAD_MAX || !g_store_ready) return nullptr;
    const size_t size = ptDescSize(payload_len);
    SemLock lock(g_store_sem);
    // The caller holds the send semaphore until the entry is kept or given
    // back, so the lists count every entry there is.
    const int in_flight = g_ring.count + g_heap.count;
    if (in_flight >= PT_INFLIGHT_MAX) {
        note_refusal(in_flight);
        return nullptr;
    }
    void* mem = ring_get(size);
    if (!mem) mem = heap_get(size);
    return mem ? init_entry(mem, size) : nullptr;
}

void ptBufFree(PT_PKT_DESC* e) {
    if (!e || !g_store_ready) return;
    SemLock lock(g_store_sem);
    if (in_ring(e)) {
        e->prev = e->next = nullptr;
        e->state = PT_BUF_STATE_FREE;
        ring_reclaim(e);
    } else {
        heap_put(e);
    }
}

void ptBufKeep(PT_PKT_DESC* e) {
    if (!e || !g_store_ready) return;
    SemLock lock(g_store_sem);
    e->state = be16(e->pkt() + 6);
    append(in_ring(e) ? g_ring : g_heap, e);
}

PT_PKT_DESC* ptBufCopy(PT_PKT_DESC* e) {
    if (!e || !g_store_ready) return nullptr;
    const size_t payload = be16(e->pkt() + 4);
    if (payload > PT_PAYLOAD_MAX) return nullptr;
    const size_t size = ptDescSize(payload);
    SemLock lock(g_store_sem);
    e->size = static_cast<uint16_t>(size);
    e->state = be16(e->pkt() + 6);
    const size_t bytes = sizeof(PT_PKT_DESC) + PT_HDR_LEN + payload;
    void* mem = ring_get(size);
    List* list = &g_ring;
    if (!mem) {
        mem = heap_get(size);
        list = &g_heap;
    }
    if (!mem) return nullptr;
    auto* c = init_entry(mem, size);
    std::memcpy(static_cast<void*>(c), e, bytes);
    c->size = static_cast<uint16_t>(size);
    append(*list, c);
    return c;
}

void ptBufRemove(PT_PKT_DESC* e) {
    if (!e || !g_store_ready) return;
    SemLock lock(g_store_sem);
    if (e->state == PT_BUF_STATE_FREE) return;
    const bool ring = in_ring(e);
    List& l = ring ? g_ring : g_heap;
    if (!linked_sanely(l, e)) {
        // Only an entry that looks like one may reset the ring.
        if (!ring || (e->size >= PT_DESC_MIN && e->size <= PT_DESC_MAX &&
                      e->interval >= PT_RETRY_INTERVAL_MIN && e->interval <= PT_RETRY_INTERVAL_MAX))
            lost_lists(ring);
        return;
    }
    unlink(l, e);
    e->state = PT_BUF_STATE_FREE;
    if (ring)
        ring_reclaim(e);
    else
        heap_put(e);
}

bool ptBufFindSeq(uint16_t seq, uint32_t* dest_ip, bool* sent) {
    if (!g_store_ready) return false;
    SemLock lock(g_store_sem);
    for (const List* l : {&g_ring, &g_heap})
        for (const PT_PKT_DESC* e = l->head; e; e = e->next)
            if (e->state == seq) {
                if (dest_ip) *dest_ip = e->dest_ip;
                if (sent) *sent = e->dest_flags & PT_DEST_SENT;
                return true;
            }
    return false;
}

PT_BUF_STATS ptBufStats() {
    // Read under the store's lock: the transmit thread moves these while a display reads them.
    if (!g_store_ready) return PT_BUF_STATS{};
    SemLock lock(g_store_sem);
    return PT_BUF_STATS{off_of(at(R)), off_of(at(W)), E, g_ring.count, g_heap.count, g_heap_live, g_resets};
}
