// Duplicate-packet cache: the last reliable packet of each sender address and
// port, held 3000 ms. Two buckets by address, each a head record and a chain;
// three pooled records, the heap behind them. Ages run on the timer service's
// monotonic clock, so a change of the time of day neither keeps nor drops
// records early. Only the receive thread calls it.
#include <cstdlib>
#include <new>

#include "transport/pt_internal.h"

namespace {

struct DupRec {
    uint32_t ip;  // 0: empty
    uint16_t port;
    uint16_t seq;
    uint16_t fp;
    PT_TIMEVAL when;
    DupRec* next;
    bool pooled;
};

std::array<DupRec, 2> g_head;
std::array<DupRec, 3> g_pool;
DupRec* g_free = nullptr;
int g_counter = 0;
int g_sweep = 0;
int g_heap_live = 0;

int age_ms(const PT_TIMEVAL& now, const PT_TIMEVAL& then) {
    return (now.sec - then.sec) * 1000 + (now.usec - then.usec) / 1000;
}

void clear(DupRec* r) {
    DupRec* next = r->next;
    const bool pooled = r->pooled;
    *r = DupRec{};
    r->next = next;
    r->pooled = pooled;
}

// A record that passes is emptied; *dup is set when it held this very packet.
bool take(DupRec* r, const PT_TIMEVAL& now, const DupRec* pkt, bool* dup) {
    if (r->ip == 0) return true;
    if (age_ms(now, r->when) >= PT_DUP_HOLD_MS) {
        clear(r);
        return true;
    }
    if (pkt && r->ip == pkt->ip && r->port == pkt->port) {
        if (r->seq == pkt->seq && r->fp == pkt->fp && dup) *dup = true;
        clear(r);
        return true;
    }
    return false;
}

DupRec* get_record() {
    if (g_free) {
        DupRec* r = g_free;
        g_free = r->next;
        r->next = nullptr;
        return r;
    }
    void* mem = std::malloc(sizeof(DupRec));
    if (!mem) return nullptr;
    ++g_heap_live;
    auto* r = new (mem) DupRec{};
    r->pooled = false;
    return r;
}

void put_record(DupRec* r) {
    if (r->pooled) {
        *r = DupRec{};
        r->pooled = true;
        r->next = g_free;
        g_free = r;
    } else {
        --g_heap_live;
        std::free(r);
    }
}

// Removes every record of the chain behind head that passes the take test.
void sweep_chain(DupRec* head, const PT_TIMEVAL& now, const DupRec* pkt, bool* dup) {
    DupRec* prev = head;
    while (DupRec* r = prev->next) {
        if (take(r, now, pkt, dup)) {
            prev->next = r->next;
            put_record(r);
        } else {
            prev = r;
        }
    }
}

int bucket_of(uint32_t ip) {
    return static_cast<int>(((ip & 0xFF) + ((ip >> 8) & 0xFF) + ((ip >> 16) & 0xFF) + (ip >> 24)) % 2);
}

}  // namespace

void ptDupInit() {
    // Heap records of an earlier run go back first.
    for (auto& h : g_head) {
        DupRec* r = h.next;
        while (r) {
            DupRec* n = r->next;
            if (!r->pooled) {
                --g_heap_live;
                std::free(r);
            }
            r = n;
        }
        h = DupRec{};
        h.pooled = true;
    }
    g_free = nullptr;
    for (auto& r : g_pool) {
        r = DupRec{};
        r.pooled = true;
        r.next = g_free;
        g_free = &r;
    }
    g_counter = 0;
    g_sweep = 0;
}

void ptDupExit() {}

int ptDupCheck(uint32_t src_ip, uint16_t src_port, uint16_t seq, uint16_t fingerprint) {
    bool dup = false;
    const int b = bucket_of(src_ip);
    const PT_TIMEVAL now = ptTimerNow();
    const DupRec pkt{src_ip, src_port, seq, fingerprint, now, nullptr, false};

    // Every sixth call ages out the other bucket's chain.
    if (g_counter++ > 4) {
        g_counter = 0;
        g_sweep ^= 1;
        if (g_sweep != b) sweep_chain(&g_head[g_sweep], now, nullptr, nullptr);
    }

    DupRec* slot = nullptr;
    bool is_new = false;
    if (take(&g_head[b], now, &pkt, &dup)) {
        slot = &g_head[b];
    } else {
        slot = get_record();
        is_new = slot != nullptr;
    }
    sweep_chain(&g_head[b], now, &pkt, &dup);
    if (!slot) return 0;
    if (is_new) {
        DupRec* tail = &g_head[b];
        while (tail->next) tail = tail->next;
        tail->next = slot;
        slot->next = nullptr;
    }
    slot->ip = src_ip;
    slot->port = src_port;
    slot->seq = seq;
    slot->fp = fingerprint;
    slot->when = now;
    return dup ? 1 : 0;
}

int ptDupHeapLive() {
    return g_heap_live;
}
