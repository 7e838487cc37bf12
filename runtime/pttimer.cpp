// Timer service: one list sorted by expiry, 60 pooled records, the heap
// behind them, delivery from ptTimerPoll with the lock released for callbacks.
#include "runtime/pttimer.h"

#include <semaphore.h>
#include <sys/time.h>
#include <time.h>

#include <array>
#include <atomic>
#include <memory>
#include <new>

#include "runtime/msgq.h"
#include "runtime/ptmsg.h"
#include "runtime/sem_lock.h"

namespace {

constexpr int32_t kUsecPerSec = 1000000;
constexpr uint8_t kExpirySrc = PT_MSGQ_OBJ_PROT_TMR;
constexpr uint8_t kExpiryCode = 1;

sem_t g_sem;
// Tested before g_sem is touched, since the semaphore exists only between init and exit; atomic
// because that test happens outside the lock.
std::atomic<bool> g_initialised{false};
// Soonest expiry first. The list, both record stores, the id counter and the overflow settings
// change only under g_sem once the service runs.
PT_TIMER_NODE* g_head = nullptr;
std::array<PT_TIMER_NODE, PT_TIMER_POOL_SIZE> g_pool;
PT_TIMER_NODE* g_free = nullptr;
int g_heap_live = 0;
uint32_t g_id_counter = 0;
std::array<PT_MSGQ_ID, PT_MSGQ_OBJ_MAX> g_dest;
int g_policy = 0;
int g_member_limit = 0;
std::atomic<const PT_TIMER_PKT_OPS*> g_pkt_ops{nullptr};

PT_TIMEVAL sys_mono() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return {static_cast<int32_t>(ts.tv_sec), static_cast<int32_t>(ts.tv_nsec / 1000)};
}
PT_TIMEVAL sys_wall() {
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    return {static_cast<int32_t>(tv.tv_sec), static_cast<int32_t>(tv.tv_usec)};
}
PT_TIMEVAL (*g_mono)() = sys_mono;
PT_TIMEVAL (*g_wall)() = sys_wall;

bool later(const PT_TIMEVAL& a, const PT_TIMEVAL& b) {
    return a.sec > b.sec || (a.sec == b.sec && a.usec > b.usec);
}

// One carry is enough: a normalised usec plus at most 999000 stays below 2000000. 1500 ms on {10,
// 700000} gives {11, 1200000}, then {12, 200000}.
PT_TIMEVAL add_ms(PT_TIMEVAL t, uint32_t ms) {
    t.sec += static_cast<int32_t>(ms / 1000);
    t.usec += static_cast<int32_t>(ms % 1000) * 1000;
    if (t.usec >= kUsecPerSec) {
        t.usec -= kUsecPerSec;
        t.sec += 1;
    }
    return t;
}

bool ordinary_id(int32_t id) {
    return static_cast<uint32_t>(id) < PT_TIMER_ID_FIRST_RESERVED;
}

int32_t next_id() {
    uint32_t next = g_id_counter + 1;
    // Keeps ids out of the reserved range: a counter of 0xFFFFFEFF yields 0. Ids from 0x80000000
    // up are negative as int32_t, so callers compare with PT_TIMER_NONE instead of testing the
    // sign.
    if (next == PT_TIMER_ID_FIRST_RESERVED) next = 0;
    g_id_counter = next;
    return static_cast<int32_t>(next);
}

bool is_descriptor(uintptr_t w2) {
    return w2 != 0 && w2 != 0xFFFFFFFFu && w2 != UINTPTR_MAX;
}

// The listed timer is a group mate of the other when it carries a group tag
// and both packets go to one destination address (noted at their starts).
bool is_mate(const PT_TIMER_NODE* listed, const PT_TIMER_NODE* other) {
    if ((listed->w1 & 0xFFFF0000u) != PT_TIMER_GROUP_HI || !listed->has_dest) return false;
    return other->has_dest && listed->dest_ip == other->dest_ip;
}

// A timer that stops, takes and expiries may reach: not one being delivered,
// whose packet belongs to its callback.
bool reachable(const PT_TIMER_NODE* n) {
    return !n->delivering;
}

// Takes from the pool first, then from the heap. g_free must advance before the record is cleared,
// as clearing wipes its next link. Null means the heap failed too.
PT_TIMER_NODE* node_alloc() {
    if (g_free) {
        PT_TIMER_NODE* n = g_free;
        g_free = n->next;
        *n = PT_TIMER_NODE{};
        n->pooled = true;
        return n;
    }
    try {
        auto n = std::make_unique<PT_TIMER_NODE>();
        n->pooled = false;
        ++g_heap_live;
        return n.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void node_free(PT_TIMER_NODE* n) {
    if (n->pooled) {
        n->next = g_free;
        g_free = n;
    } else {
        std::unique_ptr<PT_TIMER_NODE> owner(n);
        --g_heap_live;
    }
}

void free_all() {
    while (g_head) {
        PT_TIMER_NODE* n = g_head;
        g_head = n->next;
        node_free(n);
    }
}

// Link n behind prev (at the head when prev is null).
void link_after(PT_TIMER_NODE* prev, PT_TIMER_NODE* n) {
    // Working on the link itself treats head and middle alike. The old successor goes behind the
    // last record of the chain: n m1 linked behind A in A B gives A n m1 B.
    PT_TIMER_NODE** at = prev ? &prev->next : &g_head;
    PT_TIMER_NODE* last = n;
    while (last->next) last = last->next;  // n may carry a chain
    last->next = *at;
    *at = n;
}

// The timer in front of the insertion point: behind every timer whose
// expiry is not later than t.
PT_TIMER_NODE* insertion_prev(const PT_TIMEVAL& t) {
    PT_TIMER_NODE* prev = nullptr;
    for (PT_TIMER_NODE* c = g_head; c && !later(c->expiry, t); c = c->next) prev = c;
    return prev;
}

struct MateScan {
    int met = 0;
    PT_TIMER_NODE* candidate = nullptr;  // first mate with an ordinary id
    int marked_before = 0;               // mates with a mark met before it
};

void note_mate(MateScan& s, PT_TIMER_NODE* m) {
    ++s.met;
    if (s.candidate || m->delivering) return;
    if (ordinary_id(m->id))
        s.candidate = m;
    else
        ++s.marked_before;
}

// Marked mates in front of the candidate do not count. With limit 2, one marked mate and then
// three ordinary ones give 4 - 1 = 3, so the first ordinary one is marked. The mark replaces its
// id, so ptTimerStop no longer finds it by the old one.
void apply_overflow(MateScan& s) {
    if (g_policy == 0 || !s.candidate) return;
    if (s.met - s.marked_before <= g_member_limit) return;
    static constexpr int32_t kMarks[] = {0, PT_TIMER_MARK_DROP, PT_TIMER_MARK_LAST, PT_TIMER_MARK_ONCE};
    s.candidate->id = kMarks[g_policy];
}

// Needs g_sem held and id, expiry and destination set. A bad mode is refused before any link
// changes, so the caller still owns n and can free it.
int insert_timer(PT_TIMER_NODE* n, int mode) {
    if (mode < PT_TIMER_INS_PLAIN || mode > PT_TIMER_INS_RETX) return PT_TIMER_RES_BAD_MODE;
    n->next = nullptr;
    if (!g_head) {
        g_head = n;
        static constexpr int kAlone[] = {PT_TIMER_RES_PLAIN, PT_TIMER_RES_FIRST, PT_TIMER_RES_ALONE};
        return kAlone[mode];
    }
    PT_TIMER_NODE* prev = insertion_prev(n->expiry);
    if (mode == PT_TIMER_INS_PLAIN) {
        link_after(prev, n);
        return PT_TIMER_RES_PLAIN;
    }
    MateScan scan;
    if (mode == PT_TIMER_INS_FIRST_TX) {
        PT_TIMER_NODE* last_mate = nullptr;
        for (PT_TIMER_NODE* c = g_head; c && c != (prev ? prev->next : g_head); c = c->next) {
            if (is_mate(c, n)) {
                note_mate(scan, c);
                last_mate = c;
            }
        }
        int result = PT_TIMER_RES_FIRST;
        if (last_mate) {
            // Held back: leaves together with the last packet pending to the same address.
            n->start = last_mate->start;
            // Not later than n's own expiry and equal to its neighbour's, so linking directly
            // behind the mate keeps the list sorted.
            n->expiry = last_mate->expiry;
            link_after(last_mate, n);
            const PT_TIMER_PKT_OPS* ops = g_pkt_ops.load();
            if (ops && ops->retry_up) ops->retry_up(n->w2);
            result = PT_TIMER_RES_HELD;
        } else {
            link_after(prev, n);
        }
        apply_overflow(scan);
        return result;
    }
    // Retransmission: the mates waiting in front take the new expiry, in order,
    // directly behind the new timer.
    scan.candidate = ordinary_id(n->id) ? n : nullptr;
    PT_TIMER_NODE* chain_tail = n;
    PT_TIMER_NODE* stop = prev ? prev->next : g_head;
    PT_TIMER_NODE* before = nullptr;
    // With A m1 B m2 in front of n, the loop leaves A B and builds the chain n m1 m2. The pointer
    // before trails the last timer that stayed, so a mate unlinks without a new search.
    for (PT_TIMER_NODE* c = g_head; c && c != stop;) {
        PT_TIMER_NODE* next = c->next;
        if (is_mate(c, n)) {
            if (before)
                before->next = next;
            else
                g_head = next;
            c->start = n->start;
            c->expiry = n->expiry;
            c->next = nullptr;
            chain_tail->next = c;
            chain_tail = c;
            note_mate(scan, c);
        } else {
            before = c;
        }
        c = next;
    }
    if (!g_head) {
        g_head = n;
        return PT_TIMER_RES_CARRIED;
    }
    // The position is searched again, since prev may be one of the mates just moved into n's
    // chain.
    link_after(insertion_prev(n->expiry), n);
    apply_overflow(scan);
    return scan.met ? PT_TIMER_RES_CARRIED : PT_TIMER_RES_ALONE;
}

// Unlinks the first timer matching pred; prev_out gets its predecessor.
template <class Pred>
PT_TIMER_NODE* unlink_first(Pred pred, PT_TIMER_NODE** prev_out = nullptr) {
    PT_TIMER_NODE* prev = nullptr;
    for (PT_TIMER_NODE* c = g_head; c; prev = c, c = c->next) {
        if (!pred(c)) continue;
        if (prev)
            prev->next = c->next;
        else
            g_head = c->next;
        if (prev_out) *prev_out = prev;
        return c;
    }
    return nullptr;
}

}  // namespace

// Keeps the pointer, not a copy: the table must stay valid while timers use it.
void ptTimerSetPktOps(const PT_TIMER_PKT_OPS* ops) {
    g_pkt_ops = ops;
}

void ptTimerSetClock(const PT_TIMER_CLOCK* clock) {
    g_mono = clock && clock->mono ? clock->mono : sys_mono;
    g_wall = clock && clock->wall ? clock->wall : sys_wall;
}

PT_TIMEVAL ptTimerNow() {
    return g_mono();
}

PT_TIMEVAL ptTimerToTimeOfDay(PT_TIMEVAL mono) {
    const PT_TIMEVAL now = g_mono();
    const PT_TIMEVAL wall = g_wall();
    // Adds the present gap between the clocks: with wall at 1000 s and monotonic at 50 s, a timer
    // time of 53.5 s becomes 1003.5 s. It takes 64 bits, as int32_t holds only about 2147 s in
    // microseconds.
    int64_t us = (int64_t{wall.sec} * kUsecPerSec + wall.usec) - (int64_t{now.sec} * kUsecPerSec + now.usec) +
                 (int64_t{mono.sec} * kUsecPerSec + mono.usec);
    return {static_cast<int32_t>(us / kUsecPerSec), static_cast<int32_t>(us % kUsecPerSec)};
}

int ptTimerInit() {
    if (g_initialised) return 0;
    if (sem_init(&g_sem, 0, 1) != 0) return -1;
    g_head = nullptr;
    g_dest.fill(PT_MSGQ_ID_INVALID);
    for (int m : {PT_MSGQ_OBJ_PROT_RX, PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_OBJ_APP_SUB1})
        g_dest[m] = ptMsgQOpen(m, PT_MSGQ_MODE_SEND, 0);
    g_free = nullptr;
    for (auto it = g_pool.rbegin(); it != g_pool.rend(); ++it) {
        it->next = g_free;
        g_free = &*it;
    }
    g_heap_live = 0;
    g_id_counter = 0;
    g_policy = 0;
    g_member_limit = 0;
    g_initialised = true;
    return 0;
}

void ptTimerExit() {
    if (!g_initialised) return;
    // Cleared first to turn new calls away. The lock then waits for a present holder, and the
    // inner scope posts the semaphore before it is destroyed.
    g_initialised = false;
    {
        SemLock lock(g_sem);
        free_all();
    }
    sem_destroy(&g_sem);
}

// Gives PT_TIMER_NONE and result 0 when the service is down, there is neither queue nor callback,
// memory runs out or the mode is bad. Callbacks run with the lock released, so they may start
// timers themselves.
int32_t ptTimerStart(uint32_t ms, uint32_t w1, uintptr_t w2, int dest_module, PT_TIMER_CB cb, int mode,
                     int* result) {
    const PT_MSGQ_ID dest =
        (dest_module < 0 || dest_module >= PT_MSGQ_OBJ_MAX) ? PT_MSGQ_ID_INVALID : g_dest[dest_module];
    if (result) *result = 0;
    if (!g_initialised || (dest == PT_MSGQ_ID_INVALID && !cb)) return PT_TIMER_NONE;
    SemLock lock(g_sem);
    PT_TIMER_NODE* n = node_alloc();
    if (!n) return PT_TIMER_NONE;
    n->w1 = w1;
    n->w2 = w2;
    n->dest = dest;
    n->cb = cb;
    n->start = g_mono();
    n->expiry = add_ms(n->start, ms);
    n->id = next_id();
    // The caller owns the descriptor now: its destination is read here once.
    const PT_TIMER_PKT_OPS* ops = g_pkt_ops.load();
    // Like retry_up, this hook runs with g_sem held, so it must not call a timer function that
    // takes the semaphore: it would wait for itself.
    if ((w1 & 0xFFFF0000u) == PT_TIMER_GROUP_HI && is_descriptor(w2) && ops && ops->dest_ip) {
        n->has_dest = true;
        n->dest_ip = ops->dest_ip(w2);
    }
    const int r = insert_timer(n, mode);
    if (result) *result = r;
    if (r == PT_TIMER_RES_BAD_MODE) {
        node_free(n);
        return PT_TIMER_NONE;
    }
    return n->id;  // the overflow policy may have marked it
}

// Also -1 for a timer whose callback is running, so a callback cannot stop its own timer.
int ptTimerStop(int32_t id) {
    if (!g_initialised) return -1;
    SemLock lock(g_sem);
    PT_TIMER_NODE* n = unlink_first([id](const PT_TIMER_NODE* c) { return reachable(c) && c->id == id; });
    if (!n) return -1;
    node_free(n);
    return 0;
}

// Drops the timer of an acknowledged sequence number and makes mates waiting directly behind it
// due: seq 5 looks for w1 0xCAFE0005. On a miss acked still runs and the result is -1.
int ptTimerStopSeq(uint16_t seq, uint32_t) {
    if (!g_initialised) return -1;
    const uint32_t tag = PT_TIMER_GROUP_TAG(seq);
    uintptr_t desc = 0;
    int r = -1;
    {
        SemLock lock(g_sem);
        PT_TIMER_NODE* prev = nullptr;
        PT_TIMER_NODE* t =
            unlink_first([tag](const PT_TIMER_NODE* c) { return reachable(c) && c->w1 == tag; }, &prev);
        if (t) {
            desc = t->w2;
            const PT_TIMEVAL now = g_mono();
            if (!prev) {
                // Was the head: the next packet to the same address may go now.
                if (g_head && is_mate(g_head, t)) g_head->expiry = now;
            } else {
                // The unbroken run of mates behind t moves to the head, due now: A t m1 m2 B
                // becomes m1 m2 A B. t is freed only afterwards, as is_mate reads its destination.
                PT_TIMER_NODE* first = prev->next;
                PT_TIMER_NODE* last = nullptr;
                for (PT_TIMER_NODE* c = first; c && is_mate(c, t); c = c->next) {
                    c->expiry = now;
                    last = c;
                }
                if (last) {
                    prev->next = last->next;
                    last->next = g_head;
                    g_head = first;
                }
            }
            node_free(t);
            r = 0;
        }
    }
    // Outside the lock: releasing the packet takes the transport's semaphores.
    const PT_TIMER_PKT_OPS* ops = g_pkt_ops.load();
    if (ops && ops->acked) ops->acked(desc);
    return r;
}

int ptTimerExpireSeq(uint16_t seq, uint32_t) {
    if (!g_initialised) return -1;
    const uint32_t tag = PT_TIMER_GROUP_TAG(seq);
    SemLock lock(g_sem);
    PT_TIMER_NODE* t = unlink_first([tag](const PT_TIMER_NODE* c) { return reachable(c) && c->w1 == tag; });
    if (!t) return -1;
    t->expiry = g_mono();
    t->next = g_head;
    g_head = t;
    // A neighbour already overdue may be earlier than now: if t is set to 20 and the next expires
    // at 18, t takes 18 and the order holds. Delivery is left to ptTimerPoll.
    if (t->next && later(t->expiry, t->next->expiry)) t->expiry = t->next->expiry;
    return 0;
}

void ptTimerPoll() {
    if (!g_initialised) return;
    SemLock lock(g_sem);
    if (!g_head) return;
    // Read once, so a timer that a callback restarts for a later time waits for a later poll
    // instead of prolonging this loop.
    const PT_TIMEVAL now = g_mono();
    // The head is delivered in place: it stays listed (a group timer still
    // holds later packets of its address back) but marked, so that no start,
    // stop or acknowledgement on another thread touches it or its packet
    // while the callback runs with the lock released.
    while (g_head && !g_head->delivering && !later(g_head->expiry, now)) {
        PT_TIMER_NODE* due = g_head;
        due->delivering = true;
        // The callback works from the copy, as the record may be relinked or flushed once the lock
        // is released.
        const PT_TIMER_NODE copy = *due;
        if (copy.dest != PT_MSGQ_ID_INVALID)
            ptMsgSendWords3(copy.dest, kExpirySrc, kExpiryCode, static_cast<uint32_t>(copy.id), copy.w1,
                            static_cast<uint32_t>(copy.w2));
        if (copy.cb) {
            lock.unlock();
            copy.cb(copy.id, copy.w1, copy.w2);
            lock.lock();
        }
        // Searched by address: the callback may have started a retransmission that carried this
        // record behind the new timer, away from the head.
        if (PT_TIMER_NODE* n = unlink_first([due](const PT_TIMER_NODE* c) { return c == due; })) node_free(n);
    }
}

// Drops the timers silently: no callback runs and no packet is handed to acked.
int ptTimerFlush() {
    if (!g_initialised) return -1;
    SemLock lock(g_sem);
    free_all();
    return 0;
}

int ptTimerSetOverflow(int policy, int member_limit) {
    // Keeps g_policy a valid index into kMarks; 0 turns marking off.
    if (policy < 0 || policy > 3) return -1;
    if (!g_initialised) return -1;
    SemLock lock(g_sem);
    g_policy = policy;
    g_member_limit = member_limit;
    return 0;
}

// 2500 ms becomes 2 s and 500000000 ns. A signal ends the sleep early with -1, and the rest is not
// made up.
int ptSleepMs(uint32_t ms) {
    struct timespec ts {};
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    return nanosleep(&ts, nullptr);
}

// Returns the full count even beyond max, so a call with a null out gives the size needed. The
// copied next pointers refer to live records and must not be followed.
int ptTimerList(PT_TIMER_NODE* out, int max) {
    if (!g_initialised) return 0;
    SemLock lock(g_sem);
    int n = 0;
    for (PT_TIMER_NODE* c = g_head; c; c = c->next) {
        if (out && n < max) out[n] = *c;
        ++n;
    }
    return n;
}

int ptTimerPoolFree() {
    if (!g_initialised) return 0;
    SemLock lock(g_sem);
    int n = 0;
    for (PT_TIMER_NODE* c = g_free; c; c = c->next) ++n;
    return n;
}

int ptTimerHeapLive() {
    if (!g_initialised) return 0;
    SemLock lock(g_sem);
    return g_heap_live;
}

// The counter has to stay below 0xFFFFFF00, since next_id wraps only on reaching exactly that
// value.
void ptTimerSetIdCounter(uint32_t counter) {
    if (!g_initialised) return;
    SemLock lock(g_sem);
    g_id_counter = counter;
}
