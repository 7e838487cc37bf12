// Q.931 message format: the header, the senders toward LAPD, the IE walk,
// channels and slots, and the message trace.
#include <algorithm>
#include <cstring>

#include "mplink/mplink.h"
#include "pri/pri_threads.h"
#include "pri/q931/l3.h"
#include "pri/q931/l3_texts.h"
#include "pri/queues.h"
#include "runtime/board.h"
#include "runtime/trace.h"
#include "runtime/trace_mask.h"

namespace {

// Builds outgoing messages, in the shared G_req_buf or in a caller's own record, and reads the
// information elements of messages with bounds checks. A sender normally takes LAYER3_ReqBuf,
// appends elements with the Put functions and then calls a Send function, which fills in the
// header, traces the message and queues it for layer 2. Each LAYER3_ReqBuf call resets the same
// buffer, so one message has to be sent before the next is begun. Element offsets count from the
// end of the header, and -1 stands for an absent element.
int stamp() {
    return static_cast<int>(sys_tick.load());
}

struct MsgName {
    uint8_t type;
    const char* name;
};
constexpr MsgName kMsgNames[] = {
    {MT_ALERTING, "ALERTING"},
    {MT_CALL_PROCEEDING, "CALL PROCEEDING"},
    {MT_PROGRESS, "PROGRESS"},
    {MT_SETUP, "SETUP"},
    {MT_CONNECT, "CONNECT"},
    {MT_SETUP_ACK, "SETUP ACKNOWLEDGE"},
    {MT_CONNECT_ACK, "CONNECT ACKNOWLEDGE"},
    {MT_USER_INFO, "USER INFORMATION"},
    {MT_DISCONNECT, "DISCONNECT"},
    {MT_RESTART, "RESTART"},
    {MT_RELEASE, "RELEASE"},
    {MT_RESTART_ACK, "RESTART ACKNOWLEDGE"},
    {MT_RELEASE_COMPLETE, "RELEASE COMPLETE"},
    {MT_FACILITY, "FACILITY"},
    {MT_NOTIFY, "NOTIFY"},
    {MT_STATUS_ENQUIRY, "STATUS ENQUIRY"},
    {MT_INFORMATION, "INFORMATION"},
    {MT_STATUS, "STATUS"},
};

// Data bytes of a message that lie inside its buffer.
int data_len(const PrimMsg& msg) {
    return std::min<int>(msg.length, PRIM_DATA_MAX);
}
// Octets of the IE area.
int ie_area(const PrimMsg& msg) {
    // A message shorter than its header gives 0, not a negative count, so a walk over the area
    // ends before it starts.
    return std::max(0, data_len(msg) - L3_HDR_LEN);
}
const uint8_t* ies(const PrimMsg& msg) {
    return msg.data + L3_HDR_LEN;
}

// Offset of the IE after the one at off (the area's length when the IE runs
// past the end).
int next_ie(const PrimMsg& msg, int off) {
    const int n = ie_area(msg);
    const uint8_t* a = ies(msg);
    // Bit 8 set marks a single-octet element, which has no length octet to skip.
    if (a[off] & 0x80) return off + 1;
    if (off + 1 >= n) return n;
    // With the element at 4 and a length octet of 3 the next one is at 4 + 2 + 3 = 9; in an area
    // of 8 octets the result is cut to 8 and the walk ends.
    return std::min(n, off + 2 + a[off + 1]);
}

// Offset of the nth IE with this id, or -1.
int find_nth(const PrimMsg& msg, uint8_t id, int nth) {
    const int n = ie_area(msg);
    const uint8_t* a = ies(msg);
    // The count drops on matching identifiers alone, because && skips the decrement for the
    // others.
    for (int off = 0; off < n; off = next_ie(msg, off))
        if (a[off] == id && nth-- == 0) return off;
    return -1;
}

void queue_to_l2(uint8_t channel, const PrimMsg& msg) {
    // A full queue is traced and the message is not tried again; the caller gets no result.
    if (COM_AddQ(&G_l3_to_l2_queue, &msg, msg.length) == 0) trace_l3(l3txt::kAddQFail, stamp(), channel);
}

void write_header(uint8_t channel, const CallRec& rec, PrimMsg& msg, uint8_t type) {
    msg.primitive = DL_DATA_REQ;
    msg.chan = channel;
    msg.data[L3_OFF_PD] = Q931_PD;
    msg.data[L3_OFF_CR_LEN] = rec.cr_len;
    // The flag tells the peer that the reference was assigned by its side, so it is set on
    // messages of an incoming call and left clear on those of a call started here.
    msg.data[L3_OFF_CR_HIGH] =
        static_cast<uint8_t>(rec.direction == L3_DIR_INCOMING ? rec.cr_high | L3_CR_FLAG : rec.cr_high);
    msg.data[L3_OFF_CR_LOW] = rec.cr_low;
    msg.data[L3_OFF_TYPE] = type;
    // A message that comes shorter than its header is sent as the header.
    if (msg.length < L3_HDR_LEN) msg.length = L3_HDR_LEN;
}

void put_octets(PrimMsg& msg, std::initializer_list<uint8_t> octets) {
    // Starting no lower than the header length keeps elements out of the octets that write_header
    // fills later.
    const int at = std::max<int>(msg.length, L3_HDR_LEN);
    // An element that does not fit is left out whole, so the message cannot end in half of one.
    if (at + static_cast<int>(octets.size()) > PRIM_DATA_MAX) return;
    std::copy(octets.begin(), octets.end(), msg.data + at);
    msg.length = static_cast<uint16_t>(at + octets.size());
}

}  // namespace

const char* LAYER3_MsgName(uint8_t type) {
    for (const MsgName& m : kMsgNames)
        if (m.type == type) return m.name;
    return "?";
}

// ---------------------------------------------------------------- senders

void LAYER3_SendMsg(uint8_t channel, CallRec& rec, PrimMsg& msg, uint8_t type) {
    // Tested before write_header, which would raise the zero length to a bare header and let it go
    // out.
    if (msg.length == 0) {
        trace_l3(l3txt::kTxErr0, stamp(), channel);
        return;
    }
    write_header(channel, rec, msg, type);
    LAYER3_TracePrim(channel, msg, L3_TRACE_TX);
    // The header is complete by now, so a message put aside while the line is down can later be
    // sent as it stands.
    if (G_line_est_state.load() != LINE_EST_STATE_UP && PRI_IsUserSide()) {
        LAYER3_SaveMbEstReq(channel, msg);
        return;
    }
    queue_to_l2(channel, msg);
}

void LAYER3_SendCause102Msg(uint8_t channel, CallRec& rec, uint8_t type) {
    // This sender and LAYER3_SendShortMsg queue directly, without the line state test of
    // LAYER3_SendMsg.
    PrimMsg& msg = LAYER3_ReqBuf();
    LAYER3_PutCause(msg, CAUSE_TIMER_RECOVERY);
    write_header(channel, rec, msg, type);
    LAYER3_TracePrim(channel, msg, L3_TRACE_TX);
    queue_to_l2(channel, msg);
}

void LAYER3_SendShortMsg(uint8_t channel, CallRec& rec, uint8_t type) {
    PrimMsg& msg = LAYER3_ReqBuf();
    write_header(channel, rec, msg, type);
    LAYER3_TracePrim(channel, msg, L3_TRACE_TX);
    queue_to_l2(channel, msg);
}

void LAYER3_SendGlobalMsg(uint8_t channel, PrimMsg& msg, uint8_t type) {
    if (msg.length == 0) {
        trace_l3(l3txt::kTxErr1, stamp(), channel);
        return;
    }
    // A temporary record supplies the reference, so the record of the channel's own call stays
    // untouched.
    CallRec global;
    global.cr_len = 2;
    global.direction = L3_DIR_INCOMING;  // value 0 with the flag set
    write_header(channel, global, msg, type);
    LAYER3_TracePrim(channel, msg, L3_TRACE_TX);
    queue_to_l2(channel, msg);
}

void LAYER3_SendPrimToL2(uint8_t channel, uint8_t primitive) {
    // A record of its own: the message in G_req_buf may still be in use.
    PrimMsg prim;
    prim.primitive = primitive;
    prim.chan = channel;
    prim.length = 0;
    queue_to_l2(channel, prim);
}

void LAYER3_AssignCr(uint8_t channel) {
    CallRec& rec = LAYER3_GetCallRec(channel);
    rec.cr_len = 2;
    rec.cr_high = 0x7F;
    // Channel 5 gets the reference 0x7F05; the channel number keeps the references of different
    // channels apart.
    rec.cr_low = channel;
}

PrimMsg& LAYER3_ReqBuf() {
    G_req_buf.primitive = 0;
    G_req_buf.chan = 0;
    G_req_buf.extra = 0;
    // The first element appended lands right behind the header. Older data octets stay in the
    // buffer beyond this length.
    G_req_buf.length = L3_HDR_LEN;
    return G_req_buf;
}

void LAYER3_PutCause(PrimMsg& msg, uint8_t cause) {
    // Bit 8 marks the last octet of its group: cause 102 (0x66) goes out as 0xE6.
    put_octets(msg, {IE_CAUSE, 2, 0x80, static_cast<uint8_t>(0x80 | cause)});
}

void LAYER3_PutCauseDiag(PrimMsg& msg, uint8_t cause, uint8_t diagnostic) {
    put_octets(msg, {IE_CAUSE, 3, 0x80, static_cast<uint8_t>(0x80 | cause), diagnostic});
}

void LAYER3_PutCallState(PrimMsg& msg, uint8_t state) {
    put_octets(msg, {IE_CALL_STATE, 1, static_cast<uint8_t>(state & 0x3F)});
}

// ---------------------------------------------------------------- trace

void LAYER3_TracePrim(uint8_t channel, const PrimMsg& msg, int direction) {
    if (!trace_enabled(TRACE_CAT_L3)) return;
    if (msg.length == 0) {
        trace_l3(l3txt::kMbEmpty, stamp());
        return;
    }
    char hex[2 * PRIM_DATA_MAX + 1];
    // Two digits per octet plus the terminator fit, since data_len caps the count at
    // PRIM_DATA_MAX.
    COM_HexToStr(msg.data, static_cast<size_t>(data_len(msg)), hex, sizeof hex);
    const bool user = PRI_IsUserSide() != 0;
    const char* format = direction == L3_TRACE_TX ? (user ? l3txt::kTraceOgU : l3txt::kTraceOgN)
                                                  : (user ? l3txt::kTraceIcU : l3txt::kTraceIcN);
    trace_l3(format, stamp(), channel, LAYER3_GetCallState(channel), msg.primitive, hex);
}

// ---------------------------------------------------------------- IEs

int LAYER3_FindIe(const PrimMsg& msg, uint8_t id) {
    return find_nth(msg, id, 0);
}

int LAYER3_FindNthIe(const PrimMsg& msg, uint8_t id, int n) {
    return n < 0 ? -1 : find_nth(msg, id, n);
}

int LAYER3_CountIe(const PrimMsg& msg, uint8_t id) {
    const int n = ie_area(msg);
    const uint8_t* a = ies(msg);
    int count = 0;
    for (int off = 0; off < n; off = next_ie(msg, off)) count += a[off] == id;
    return count;
}

int LAYER3_IeArea(const PrimMsg& msg) {
    return ie_area(msg);
}

int LAYER3_NextIe(const PrimMsg& msg, int off) {
    // An offset outside the area, such as the -1 of a failed search, gives the area's length and
    // so ends the caller's loop.
    return off < 0 || off >= ie_area(msg) ? ie_area(msg) : next_ie(msg, off);
}

int LAYER3_IeLen(const PrimMsg& msg, int off) {
    if (off < 0 || off + 1 >= ie_area(msg) || (ies(msg)[off] & 0x80)) return 0;
    // This is the declared length, which may run past the area; LAYER3_IeWhole tells whether it
    // does.
    return ies(msg)[off + 1];
}

bool LAYER3_IeWhole(const PrimMsg& msg, int off) {
    const int n = ie_area(msg);
    if (off < 0 || off >= n) return false;
    if (ies(msg)[off] & 0x80) return true;
    return off + 1 < n && off + 2 + ies(msg)[off + 1] <= n;
}

int LAYER3_IeOctet(const PrimMsg& msg, int off, int k) {
    if (k < 0 || k >= LAYER3_IeLen(msg, off)) return -1;
    const int at = off + 2 + k;
    return at < ie_area(msg) ? ies(msg)[at] : -1;
}

uint8_t LAYER3_GetChanFromIe(uint8_t channel, const PrimMsg& msg) {
    const int off = LAYER3_FindIe(msg, IE_CHANNEL_ID);
    // The channel number is in the last octet: with length 3 this reads octet 2. An absent element
    // has length 0, which asks for octet -1 and yields -1.
    const int last = LAYER3_IeOctet(msg, off, LAYER3_IeLen(msg, off) - 1);
    if (off < 0 || last < 0) {
        trace_l3(l3txt::kNoChIe2, stamp(), channel);
        return 255;
    }
    // The extension bit is removed, so 0x83 names slot 3.
    const uint8_t slot = static_cast<uint8_t>(last & 0x7F);
    const uint8_t chan = LAYER3_SlotToChan(slot);
    if (chan == 255) trace_l3(l3txt::kWrongChNo2, stamp(), channel, slot);
    return chan;
}
