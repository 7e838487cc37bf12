// Duplicate-packet cache: the last reliable packet of each sender address and
// port, held 3000 ms. A fixed table of PT_DUP_SENDERS records, found through
// a hash of address and port (a check looks at one short chain, never at
// every record) and kept in the order of their last packet, so that records
// age out from the old end and a sender beyond the bound takes the place of
// the oldest. Nothing comes from the heap, whatever the senders outside do.
// Ages run on the timer service's monotonic clock, so a change of the time
// of day neither keeps nor drops records early. Only the receive thread
// calls it.
#include <array>

#include "transport/pt_internal.h"

namespace {

constexpr int16_t kNone = -1;
constexpr size_t kBuckets = 2 * PT_DUP_SENDERS;  // a power of two
static_assert((kBuckets & (kBuckets - 1)) == 0);

struct DupRec {
    uint32_t ip;
    uint16_t port;
    uint16_t seq;
    uint16_t fp;
    PT_TIMEVAL when;
    int16_t chain;         // next record of the same bucket, or of the free list
    int16_t older, newer;  // neighbours in the order of the last packet
};

std::array<DupRec, PT_DUP_SENDERS> g_rec;
std::array<int16_t, kBuckets> g_bucket;
int16_t g_free = kNone;
int16_t g_oldest = kNone, g_newest = kNone;

int age_ms(const PT_TIMEVAL& now, const PT_TIMEVAL& then) {
    return (now.sec - then.sec) * 1000 + (now.usec - then.usec) / 1000;
}

size_t bucket_of(uint32_t ip, uint16_t port) {
    const uint32_t h = (ip ^ (uint32_t{port} << 16 | port)) * 2654435761u;
    return (h >> 16) & (kBuckets - 1);
}

int16_t find(uint32_t ip, uint16_t port) {
    for (int16_t i = g_bucket[bucket_of(ip, port)]; i != kNone; i = g_rec[static_cast<size_t>(i)].chain)
        if (g_rec[static_cast<size_t>(i)].ip == ip && g_rec[static_cast<size_t>(i)].port == port) return i;
    return kNone;
}

void unlink_order(int16_t i) {
    DupRec& r = g_rec[static_cast<size_t>(i)];
    if (r.older != kNone)
        g_rec[static_cast<size_t>(r.older)].newer = r.newer;
    else
        g_oldest = r.newer;
    if (r.newer != kNone)
        g_rec[static_cast<size_t>(r.newer)].older = r.older;
    else
        g_newest = r.older;
    r.older = r.newer = kNone;
}

void link_newest(int16_t i) {
    DupRec& r = g_rec[static_cast<size_t>(i)];
    r.older = g_newest;
    r.newer = kNone;
    if (g_newest != kNone)
        g_rec[static_cast<size_t>(g_newest)].newer = i;
    else
        g_oldest = i;
    g_newest = i;
}

void remove(int16_t i) {
    DupRec& r = g_rec[static_cast<size_t>(i)];
    int16_t* at = &g_bucket[bucket_of(r.ip, r.port)];
    while (*at != i) at = &g_rec[static_cast<size_t>(*at)].chain;
    *at = r.chain;
    unlink_order(i);
    r = DupRec{0, 0, 0, 0, {}, g_free, kNone, kNone};
    g_free = i;
}

int16_t insert(uint32_t ip, uint16_t port) {
    if (g_free == kNone) remove(g_oldest);  // full: the oldest sender goes first
    const int16_t i = g_free;
    DupRec& r = g_rec[static_cast<size_t>(i)];
    g_free = r.chain;
    const size_t b = bucket_of(ip, port);
    r.ip = ip;
    r.port = port;
    r.chain = g_bucket[b];
    g_bucket[b] = i;
    link_newest(i);
    return i;
}

}  // namespace

void ptDupInit() {
    g_bucket.fill(kNone);
    g_free = kNone;
    for (size_t i = g_rec.size(); i-- > 0;) {
        g_rec[i] = DupRec{0, 0, 0, 0, {}, g_free, kNone, kNone};
        g_free = static_cast<int16_t>(i);
    }
    g_oldest = g_newest = kNone;
}

void ptDupExit() {}

int ptDupCheck(uint32_t src_ip, uint16_t src_port, uint16_t seq, uint16_t fingerprint) {
    const PT_TIMEVAL now = ptTimerNow();
    // Records 3000 ms old or older are gone; the oldest end holds them all.
    while (g_oldest != kNone && age_ms(now, g_rec[static_cast<size_t>(g_oldest)].when) >= PT_DUP_HOLD_MS)
        remove(g_oldest);
    bool dup = false;
    int16_t i = find(src_ip, src_port);
    if (i != kNone) {
        const DupRec& r = g_rec[static_cast<size_t>(i)];
        dup = r.seq == seq && r.fp == fingerprint;
        unlink_order(i);
        link_newest(i);
    } else {
        i = insert(src_ip, src_port);
    }
    DupRec& r = g_rec[static_cast<size_t>(i)];
    r.seq = seq;
    r.fp = fingerprint;
    r.when = now;
    return dup ? 1 : 0;
}

int ptDupHeapLive() {
    return 0;  // the table is fixed
}
