// Connection detection: a node behind address translation asks a detection
// server under which public address and port its packets arrive; a node can
// also answer such requests or forward them. It runs only in NAT mode, which
// this program never switches on; all of it runs on the receive thread
// except the first request of ptRegisterStart.
#include <arpa/inet.h>

#include <cstring>

#include "platform/byte_order.h"
#include "transport/pt_internal.h"

namespace {

// Drives one connection detection at a time and builds, sends and parses the payloads for it.
// ptRegisterStart fills the step table and sends the first request; ptConnDispatch decodes an
// arriving payload and hands it to on_request, on_reply or on_error. The run lives in g_ptState:
// det_step goes from 0 straight to 5 in mode 0, or by way of 4 in the other modes, and finish()
// closes it. pending() tells whether an event still concerns an open step. g_conn keeps the timer
// handle and the addresses of the peers.
constexpr uint32_t kPending = 8, kSucceeded = 16, kFailedTime = 32, kFailedPeer = 64;
constexpr uint8_t kStepDone = 5;

PT_CONN_STATE g_conn{};

void stop_timer() {
    if (g_conn.timer != PT_TIMER_NONE) ptTimerStop(g_conn.timer);
    g_conn.timer = PT_TIMER_NONE;
}

void report(uint8_t src, uint32_t word) {
    if (!g_ptState.reporting || !ptMsgQHasReceiver(PT_MSGQ_OBJ_APP_MAIN)) return;
    uint8_t block[10];
    ptAddrBlockPut(block, g_ptState.public_ip, g_ptState.public_port);
    ptMsgSendPacket(ptRxAppMainQ(), src, 3, word, nullptr, 0, block, sizeof block);
}

// The step result is stored before det_step moves to 5, since det_step is its index. The two
// results can differ: finish(32, 16) at step 4 marks that step as timed out, yet the public
// address stays, because it is wiped only when overall is not 16.
void finish(uint32_t step_result, uint32_t overall) {
    if (g_ptState.det_step < g_ptState.step_result.size())
        g_ptState.step_result[g_ptState.det_step] = step_result;
    g_ptState.det_state = overall;
    g_ptState.det_step = kStepDone;
    if (overall != kSucceeded) {
        g_ptState.public_ip = 0;
        g_ptState.public_port = 0;
    }
}

// The step records 64 but the run 32, a state from which ptRegisterStart accepts a new start.
void fail_by_peer() {
    finish(kFailedPeer, kFailedTime);
}

// det_step is tested first because it then indexes step_result. Both the step and the whole run
// have to read 8.
bool pending() {
    return g_ptState.det_step < kStepDone && g_ptState.step_result[g_ptState.det_step] == kPending &&
           g_ptState.det_state == kPending;
}

// Elements of a connection payload (after protocol and code bytes).
struct ConnElems {
    // Indexed by the element id, a single byte, so no bound check is needed. Either value form
    // sets the flag; the array of the other form then keeps its zero.
    bool has[256] = {};
    PT_CONN_ADDR addr[256] = {};
    uint16_t value16[256] = {};
};

// An element cut off by the end of the list stops the walk, and those before it stay. Values of
// other sizes are stepped over, and a repeated id overwrites the earlier value.
void read_elems(const uint8_t* list, size_t len, ConnElems& e) {
    size_t off = 0;
    while (off + 2 <= len) {
        const uint8_t id = list[off], n = list[off + 1];
        if (off + 2 + n > len) break;
        const uint8_t* v = list + off + 2;
        if (n == 8 && v[1] == 1) {
            e.has[id] = true;
            e.addr[id] = PT_CONN_ADDR{be32(v + 4), be16(v + 2)};
        } else if (n == 2) {
            e.has[id] = true;
            e.value16[id] = be16(v);
        }
        off += 2 + n;
    }
}

// The payload builders return 0 for input they refuse; the test of len turns that into -1, so
// callers can pass the builder's result on unchecked.
int conn_send(uint8_t src, uint8_t code, uint32_t word, const uint8_t* payload, int len, PT_CONN_ADDR dest,
              int option) {
    if (len <= 0) return -1;
    uint8_t block[10];
    ptAddrBlockPut(block, dest.ip, dest.port);
    PT_MSG msg;
    if (ptMsgSetHdr(&msg, src, code, static_cast<uint16_t>(PT_MSG_PACKET_HDR + sizeof block + len)) != 0)
        return -1;
    if (ptMsgPutPacket(&msg, word, block, sizeof block, payload, static_cast<uint16_t>(len)) == 0) return -1;
    return ptPktSend(&msg, PT_FLAG_RELIABLE | PT_FLAG_MGMT, option == 1 ? 1 : 0);
}

// Both parts are in host order, because the element writer puts them into big-endian order itself.
PT_CONN_ADDR own_addr() {
    return PT_CONN_ADDR{g_ptState.own_ip, ntohs(ptTxLocalPort())};
}

}  // namespace

PT_CONN_STATE& ptConnState() {
    return g_conn;
}

// With det_step at 5, a timer or a complete reply of an earlier run finds nothing pending. State 2
// lets ptRegisterStart begin; state 1, outside NAT mode, does not.
void ptDetectReset() {
    g_ptState.det_mode = 0;
    g_ptState.det_step = kStepDone;
    g_ptState.step_result.fill(1);
    g_ptState.det_state = g_ptState.nat_mode ? 2 : 1;
    g_ptState.public_ip = 0;
    g_ptState.public_port = 0;
    g_conn = PT_CONN_STATE{};
    g_conn.timer = PT_TIMER_NONE;
}

// --- elements and payloads ---------------------------------------------------

int ptAddrElemPut(uint8_t* buf, uint8_t id, uint8_t kind, uint16_t port, uint32_t ip) {
    if (!buf || kind != 1) return 0;
    buf[0] = id;
    buf[1] = 8;
    buf[2] = 0;
    buf[3] = kind;
    put_be16(buf + 4, port);
    put_be32(buf + 6, ip);
    return 10;
}

int ptModeElemPut(uint8_t* buf, uint16_t mode) {
    if (!buf || mode > 3) return 0;
    buf[0] = 66;
    buf[1] = 2;
    put_be16(buf + 2, mode);
    return 4;
}

int ptErrElemPut(uint8_t* buf, uint16_t value) {
    if (!buf) return 0;
    buf[0] = 132;
    buf[1] = 2;
    put_be16(buf + 2, value);
    return 4;
}

namespace {

// Protocol byte, code, element 1 (the board itself) and element 2 (the destination).
int conn_begin(uint8_t* buf, uint8_t code, PT_CONN_ADDR dest) {
    buf[0] = 1;
    buf[1] = code;
    const PT_CONN_ADDR own = own_addr();
    int n = 2 + ptAddrElemPut(buf + 2, 1, 1, own.port, own.ip);
    return n + ptAddrElemPut(buf + n, 2, 1, dest.port, dest.ip);
}

int put_addr(uint8_t* buf, uint8_t id, PT_CONN_ADDR a) {
    return ptAddrElemPut(buf, id, 1, a.port, a.ip);
}

}  // namespace

// At most 36 bytes: 22 from conn_begin, 10 for the target and 4 for the mode. A zero mode is left
// out, which on_request reads as 0.
int ptConnReqBuild(uint8_t* buf, PT_CONN_ADDR dest, PT_CONN_ADDR target, uint16_t mode) {
    if (!buf) return 0;
    int n = conn_begin(buf, 1, dest);
    if (target.ip) n += put_addr(buf + n, 65, target);
    if (mode) n += ptModeElemPut(buf + n, mode);
    return n;
}

int ptConnReplyBuild(uint8_t* buf, PT_CONN_ADDR dest, PT_CONN_ADDR a129, PT_CONN_ADDR a130,
                     PT_CONN_ADDR a131) {
    if (!buf || a129.ip == 0) return 0;
    int n = conn_begin(buf, 2, dest);
    // Element 130 is written even when its address is zero, because on_reply rejects a reply
    // without it. Only 131 is optional, so the longest reply has 52 bytes.
    n += put_addr(buf + n, 129, a129);
    n += put_addr(buf + n, 130, a130);
    if (a131.ip) n += put_addr(buf + n, 131, a131);
    return n;
}

int ptConnErrBuild(uint8_t* buf, PT_CONN_ADDR dest, uint16_t value) {
    if (!buf) return 0;
    const int n = conn_begin(buf, 3, dest);
    return n + ptErrElemPut(buf + n, value);
}

// --- sending ---------------------------------------------------------------------

int ptConnRequest(PT_CONN_ADDR server, PT_CONN_ADDR requester, uint16_t mode, int option) {
    // Mode bit 0 asks the receiver to pass the request on, which excludes naming a requester;
    // on_request refuses the same combination with problem bit 4.
    if (mode > 3 || ((mode & 1) && requester.ip)) return -1;
    uint8_t buf[64];
    const int n = ptConnReqBuild(buf, server, requester, mode);
    const int r = conn_send(PT_MSGQ_OBJ_APP_MAIN, 2, 24, buf, n, server, option);
    // Only a request of this node's own is timed. One passed on for another node carries a
    // requester and leaves a running timer alone.
    if (!requester.ip) {
        stop_timer();
        // The tag holds the mode in its upper half and the step in its lower: mode 1 at step 4
        // gives 0x10004. Both therefore have to be set before this call.
        g_conn.timer = ptTimerStart((mode & 1) ? 5000 : 4000,
                                    static_cast<uint32_t>(g_ptState.det_mode) << 16 | g_ptState.det_step, 0,
                                    -1, ptConnTimeoutCb, PT_TIMER_INS_PLAIN, nullptr);
    }
    return r;
}

int ptConnReply(PT_CONN_ADDR dest, PT_CONN_ADDR requester, PT_CONN_ADDR server, PT_CONN_ADDR target,
                int option) {
    uint8_t buf[64];
    const int n = ptConnReplyBuild(buf, dest, requester, server, target);
    return conn_send(PT_MSGQ_OBJ_PROT_RX, 3, 32, buf, n, dest, option);
}

int ptConnReject(PT_CONN_ADDR dest, uint16_t problems, int option) {
    uint8_t buf[64];
    const int n = ptConnErrBuild(buf, dest, problems);
    return conn_send(PT_MSGQ_OBJ_PROT_RX, 3, 32, buf, n, dest, option);
}

// --- receiving ----------------------------------------------------------------

namespace {

// Problems are collected as bits, so one rejection can name several: a request without element 1
// and with mode 4 gives 2 | 4 = 6.
int on_request(const ConnElems& e, PT_CONN_ADDR src) {
    g_conn.requester = e.addr[1];
    g_conn.requester_src = src;
    g_conn.reported_board = e.addr[2];
    const uint16_t mode = e.has[66] ? e.value16[66] : 0;
    uint16_t problems = 0;
    if (!e.has[1]) problems |= 2;
    if ((e.has[65] && e.addr[65].ip == g_ptState.own_ip) || src.ip == g_ptState.own_ip) problems |= 4;
    if (mode > 3) problems |= 4;
    if ((mode & 1) && g_conn.server.ip == 0) problems |= 8;
    if (e.has[65] && e.addr[65].ip && (mode & 1)) problems |= 4;
    if (problems) return ptConnReject(src, problems, 0);
    const PT_CONN_ADDR server{g_conn.server.ip, PT_MCAST_PORT};
    if (e.has[65] && e.addr[65].ip)
        return ptConnReply(e.addr[65], src, server, e.addr[65], (mode & 2) ? 1 : 0);
    // Bit 0 is cleared so that the next node answers instead of passing the request on again: mode
    // 3 goes out as 2. The sender's address travels along as element 65.
    if (mode & 1) return ptConnRequest(g_conn.server, src, static_cast<uint16_t>(mode & ~1u), 0);
    return ptConnReply(src, src, server, PT_CONN_ADDR{}, (mode & 2) ? 1 : 0);
}

int on_reply(const ConnElems& e, PT_CONN_ADDR src) {
    g_conn.replier = e.addr[1];
    g_conn.replier_board = e.addr[2];
    g_conn.replier_src = src;
    if (!e.has[1] || !e.has[129] || !e.has[130]) {
        fail_by_peer();
        return -1;
    }
    if (!pending()) return 0;
    if (g_ptState.det_mode == 0) {
        if (g_ptState.det_step != 0) {
            fail_by_peer();
            return -1;
        }
        // Element 129 is the address under which the server saw the request arrive.
        g_ptState.public_ip = e.addr[129].ip;
        g_ptState.public_port = e.addr[129].port;
        finish(kSucceeded, kSucceeded);
    } else if (g_ptState.det_step == 0) {
        g_ptState.public_ip = e.addr[129].ip;
        g_ptState.public_port = e.addr[129].port;
        g_ptState.step_result[0] = kSucceeded;
        // Step 4 has to be in place before ptConnRequest, which puts it into the tag and replaces
        // the timer of step 0.
        g_ptState.det_step = 4;
        g_ptState.step_result[4] = kPending;
        ptConnRequest(src, PT_CONN_ADDR{}, 2, 0);
    } else if (g_ptState.det_step == 4) {
        finish(kSucceeded, kSucceeded);
    } else {
        fail_by_peer();
    }
    report(PT_MSGQ_OBJ_PROT_RX, 27);
    return 0;
}

int on_error(const ConnElems& e, PT_CONN_ADDR src) {
    g_conn.replier = e.addr[1];
    g_conn.replier_src = src;
    if (!e.has[1] || !e.has[132]) return 0;
    g_conn.last_error = e.value16[132];
    fail_by_peer();
    report(PT_MSGQ_OBJ_PROT_RX, 27);
    return 0;
}

}  // namespace

int ptConnDispatch(const PT_RX_SLOT* s) {
    const uint8_t* pl = s->pkt.data() + PT_HDR_LEN;
    const size_t n = static_cast<size_t>(s->len) - PT_HDR_LEN;
    if (n < 2 || pl[0] != 1) return -1;
    ConnElems e;
    read_elems(pl + 2, n - 2, e);
    const PT_CONN_ADDR src{ptSlotSrcIp(s), ptSlotSrcPort(s)};
    switch (pl[1]) {
        case 1:
            return on_request(e, src);
        case 2:
            return on_reply(e, src);
        case 3:
            return on_error(e, src);
        default:
            return -1;
    }
}

void ptConnStopTimer() {
    stop_timer();
}

void ptConnTimeoutCb(int32_t, uint32_t tag, uintptr_t) {
    // The handle is forgotten first, so that a later stop_timer() does not stop a timer that has
    // already fired.
    g_conn.timer = PT_TIMER_NONE;
    const uint8_t mode = static_cast<uint8_t>(tag >> 16), step = static_cast<uint8_t>(tag & 0xFFFF);
    // A timer of an earlier step is told by its tag: 0x10000 no longer matches once det_step is 4.
    if (mode != g_ptState.det_mode || step != g_ptState.det_step || step >= 6 || !pending()) return;
    if (step == 0)
        finish(kFailedTime, kFailedTime);
    else if (mode == 1 && step == 4)
        finish(kFailedTime, kSucceeded);
    report(PT_MSGQ_OBJ_PROT_TX, 32);
}

// Ends the run as the timeout does, except that in mode 1 a lost second request marks step 4 with
// 64 instead of 32. The run still counts as 16 and keeps its address.
void ptConnRequestLost() {
    stop_timer();
    if (!pending()) return;
    if (g_ptState.det_step == 0)
        finish(kFailedTime, kFailedTime);
    else if (g_ptState.det_mode == 1 && g_ptState.det_step == 4)
        finish(kFailedPeer, kSucceeded);
    report(PT_MSGQ_OBJ_PROT_TX, 32);
}

int ptRegisterStart(uint8_t mode, uint32_t server_ip, uint16_t server_port) {
    const uint32_t st = g_ptState.det_state;
    // State 8 is not accepted, so a second start cannot disturb an open run.
    if (!g_ptState.nat_mode || mode >= 3 || !(st == 2 || st == 16 || st == 32)) return -1;
    static constexpr uint32_t kSteps[3][5] = {{2, 4, 4, 4, 4}, {2, 4, 4, 4, 2}, {2, 2, 2, 2, 2}};
    for (int i = 0; i < 5; ++i) g_ptState.step_result[i] = kSteps[mode][i];
    g_ptState.det_mode = mode;
    g_ptState.det_step = 0;
    g_ptState.step_result[0] = kPending;
    g_ptState.det_state = kPending;
    g_conn.server = PT_CONN_ADDR{server_ip, server_port};
    // The timer runs even if sending fails. When it fires, step 0 holds 64, pending() is false and
    // nothing changes.
    if (ptConnRequest(g_conn.server, PT_CONN_ADDR{}, 0, 0) != 0) {
        g_ptState.step_result[0] = kFailedPeer;
        g_ptState.det_state = kFailedTime;
        return -1;
    }
    return 0;
}
