// The upward half of call control: layer 3's indications become MP call
// messages on G_to_mp_queue, after the checks of an incoming SETUP and of a
// CALL PROCEEDING; bad messages are answered through layer 3 with a cause.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "mplink/mplink.h"
#include "pri/callctl/callctl.h"
#include "pri/callctl/callctl_texts.h"
#include "pri/q931/l3.h"
#include "pri/queues.h"
#include "runtime/board.h"
#include "runtime/trace.h"
#include "runtime/trace_mask.h"

// CALL_StageMpMsg fills this one buffer and CALL_SendToMp with MP_CALL_STAGED reads it, so the two
// calls must follow each other with no other staging between them.
MpStageMsg G_mp_stage;

// clang-format off
const std::array<CallMsgNameRow, 31> CallMsgName = {{
    {MP_CALL_ABNORMAL, "ABNORMAL"},
    {MP_CALL_ALERTING, "ALERTING"},
    {MP_CALL_PROCEEDING, "CALL PROCEEDING"},
    {MP_CALL_CONNECT, "CONNECT"},
    {MP_CALL_CONNECT_ACK, "CONNECT ACK"},
    {MP_CALL_PROGRESS, "PROGRESS"},
    {MP_CALL_SETUP, "SETUP"},
    {MP_CALL_SETUP_ACK, "SETUP ACK"},
    {MP_CALL_RESUME, "RESUME"},
    {MP_CALL_RESUME_ACK, "RESUME ACK"},
    {MP_CALL_RESUME_REJECT, "RESUME REJECT"},
    {MP_CALL_SUSPEND, "SUSPEND"},
    {MP_CALL_SUSPEND_ACK, "SUSPEND ACK"},
    {MP_CALL_SUSPEND_REJECT, "SUSPEND REJECT"},
    {MP_CALL_USER_INFO, "USER INFO"},
    {MP_CALL_DISCONNECT, "DISCONNECT"},
    {MP_CALL_RELEASE, "RELEASE"},
    {MP_CALL_RELEASE_COMPLETE, "RELEASE COMPLETE"},
    {MP_CALL_RESTART, "RESTART"},
    {MP_CALL_RESTART_ACK, "RESTART ACK"},
    {MP_CALL_SEGMENT, "SEGMENT"},
    {MP_CALL_CONGESTION, "CONGESTION CTRL"},
    {MP_CALL_FACILITY, "FACILITY"},
    {MP_CALL_INFORMATION, "INFORMATION"},
    {MP_CALL_NOTIFY, "NOTIFY"},
    {MP_CALL_STATUS, "STATUS"},
    {MP_CALL_STATUS_REQ, "STATUS REQ"},
    {MP_CALL_DIGIT, "DIGIT RECV"},
    {MP_CALL_PRESEIZE_ACK, "PRESEIZE ACK"},
    {MP_CALL_PRESEIZE_NAK, "PRESEIZE NAK"},
    {0, "UNKNOWN EVT"},
}};
// clang-format on

namespace {

int stamp() {
    return static_cast<int>(sys_tick.load());
}
int state_of(uint8_t c) {
    return LAYER3_GetCallState(c);
}

// The adapter's one record for the MP.
PrimMsg g_to_mp;
CallIndTap g_tap = nullptr;

// Taken by every put on G_to_mp_queue: a digit's test of its call and its
// put are one step against layer 3's clearing and its report.
std::mutex g_to_mp_mu;
void queue_to_mp(const PrimMsg& r) {
    std::lock_guard<std::mutex> lock(g_to_mp_mu);
    COM_AddQ(&G_to_mp_queue, &r, r.length);
}

// A record as SendL3Record takes it: channel, a length octet, code, data.
PrimMsg report_record(uint8_t port, uint8_t code, int n, const uint8_t* data) {
    PrimMsg r;
    r.chan = static_cast<uint8_t>(port + 1);
    const int len = std::clamp(n, 0, PRIM_DATA_MAX - 3);
    r.data[0] = r.chan;
    r.data[1] = static_cast<uint8_t>(len + 3);
    r.data[2] = code;
    if (len > 0) std::memcpy(r.data + 3, data, static_cast<size_t>(len));
    r.length = static_cast<uint16_t>(len + 3);
    return r;
}

// Data octets of a record that lie inside its buffer.
int area_of(const PrimMsg& rec) {
    return std::min<int>(rec.length, PRIM_DATA_MAX);
}

// An IE of a record as far as it lies inside the record: an octet beyond the
// IE or the record counts as missing.
struct IeRef {
    int off = -1;
    int len = 0;  // contents octets present
    const uint8_t* content = nullptr;
    bool present() const { return off >= 0; }
};
// The contents are cut where the record ends: an IE at offset 6 that declares 5 octets in a record
// of 10 gets len 10 - 6 - 2 = 2. An id in the very last octet has no length octet and gets len 0.
// Test len before reading content, which may then point past the record's end.
IeRef find_ie(const PrimMsg& rec, uint8_t id) {
    IeRef r;
    r.off = CALL_FindIe(rec, id);
    if (r.off < 0) return r;
    const int area = area_of(rec);
    const int declared = r.off + 1 < area ? rec.data[r.off + 1] : 0;
    r.len = std::clamp(area - r.off - 2, 0, declared);
    r.content = rec.data + r.off + 2;
    return r;
}

// Stages and sends in one step, so nothing can overwrite G_mp_stage in between. The two zeros are
// not used for a staged message.
void staged(uint8_t c, const PrimMsg& rec, uint8_t code, uint8_t type) {
    CALL_StageMpMsg(c, rec, code, type);
    CALL_SendToMp(c, MP_CALL_STAGED, 0, 0);
}
void abnormal(uint8_t c, uint8_t reason) {
    CALL_SendToMp(c, MP_CALL_ABNORMAL, 0xFF, reason);
}
// The state is read when the line is traced, so a handler that changes the state first traces the
// new one.
void trace_state(const char* text, uint8_t c) {
    trace_l3(text, stamp(), c, state_of(c));
}

// Advice of charge before a DISCONNECT, CONNECT or INFORMATION: the charge
// octet as a short event of its own.
void charge_check(uint8_t c, const PrimMsg& rec) {
    const IeRef aoc = find_ie(rec, 0x1A);
    if (aoc.len < 2) return;
    if (aoc.content[0] == 0xC2 || aoc.content[0] == 0xC4)
        CALL_SendToMp(c, MP_CALL_CONNECT, aoc.content[1], 0);
}

// 0 when an incoming SETUP may go to the MP, else the cause to refuse it with.
uint8_t CALL_setupInd(uint8_t c, const PrimMsg& rec) {
    const IeRef bc = find_ie(rec, IE_BEARER_CAP);
    if (!bc.present()) return CAUSE_MANDATORY_IE_MISSING;
    if (bc.len < 2) {
        trace_l3(cctxt::kBearerLen, stamp(), c, bc.len);
        return 88;
    }
    // Only the low five bits count: 0x90 gives 0x10 and passes, 0x92 gives 0x12 and is refused.
    const int cap = bc.content[0] & 0x1F;
    if (cap != 0x00 && cap != 0x08 && cap != 0x09 && cap != 0x10 && cap != 0x11 && cap != 0x18) {
        trace_l3(cctxt::kBearerCap, stamp(), c, cap);
        return 88;
    }
    // Again the low five bits: 0x90 gives 0x10, the highest value let through, and 0x91 is
    // refused.
    const int rate = bc.content[1] & 0x1F;
    if (rate > 0x10) {
        trace_l3(cctxt::kBearerRate, stamp(), c, rate);
        return 88;
    }
    // The channel IE is demanded only in this mode. A malformed one gets the same cause as a
    // missing one.
    if (G_line_if_mode.load() == 1) {
        const IeRef ch = find_ie(rec, IE_CHANNEL_ID);
        if (!ch.present() || CALL_CheckChanIe(ch.len, ch.content) != 0) return CAUSE_MANDATORY_IE_MISSING;
    }
    if (c > n_ckt.load()) return 34;
    return 0;
}

// ---------------------------------------------------------------- handlers

using IndFn = void (*)(uint8_t c, PrimMsg& rec);

void on_alert(uint8_t c, PrimMsg& rec) {
    staged(c, rec, MP_CALL_ALERTING, MT_ALERTING);
    trace_state(cctxt::kAlertRx, c);
}

void on_proceeding(uint8_t c, PrimMsg& rec) {
    const IeRef ch = find_ie(rec, IE_CHANNEL_ID);
    // In this state the channel IE is mandatory; in others it may be absent, but one that is
    // present must still be valid. After either refusal the MP hears nothing and the call state
    // stays as it was.
    if (state_of(c) == L3_CALL_INITIATED && !ch.present()) {
        CALL_SendStatus(c, CAUSE_MANDATORY_IE_MISSING);
        return;
    }
    if (ch.present() && CALL_CheckChanIe(ch.len, ch.content) != 0) {
        CALL_SendStatus(c, 100);
        return;
    }
    staged(c, rec, MP_CALL_PROCEEDING, MT_CALL_PROCEEDING);
    // Layer 3 leaves this state to call control.
    static_assert(CALL_PROCEEDING_TO == L3_OUTGOING_PROCEEDING);
    // Set only after both checks have passed, and before the trace, which therefore shows state 3.
    LAYER3_GetCallRec(c).state = CALL_PROCEEDING_TO;
    trace_state(cctxt::kProcRx, c);
}

void on_progress(uint8_t c, PrimMsg& rec) {
    trace_state(cctxt::kProgRx, c);
    staged(c, rec, MP_CALL_PROGRESS, MT_PROGRESS);
}

void on_disconnect(uint8_t c, PrimMsg& rec) {
    LAYER3_TeardownBch(c);
    // The charge event must precede the staged DISCONNECT on the queue.
    charge_check(c, rec);
    staged(c, rec, MP_CALL_DISCONNECT, MT_DISCONNECT);
    trace_state(cctxt::kDiscRx, c);
}

void on_release(uint8_t c, PrimMsg& rec) {
    LAYER3_TeardownBch(c);
    trace_state(cctxt::kRelRx, c);
    staged(c, rec, MP_CALL_RELEASE, MT_RELEASE);
}

void on_release_complete(uint8_t c, PrimMsg& rec) {
    LAYER3_TeardownBch(c);
    trace_state(cctxt::kRelCompRx, c);
    staged(c, rec, MP_CALL_RELEASE_COMPLETE, MT_RELEASE_COMPLETE);
}

// The call ended here (no message from the peer): RELEASE COMPLETE with cause 16.
void on_local_clearing(uint8_t c, PrimMsg&) {
    // No peer message exists, so a body is built for the MP. An indication from CALL_SendInd
    // arrives in G_req_buf itself, so this overwrites the handler's own record, which is not
    // needed any more.
    CALL_BuildCause16(c, G_req_buf);
    staged(c, G_req_buf, MP_CALL_RELEASE_COMPLETE, MT_RELEASE_COMPLETE);
    trace_state(cctxt::kDlfInd, c);
}

void on_link_released(uint8_t c, PrimMsg&) {
    trace_state(cctxt::kDlrInd, c);
    abnormal(c, ABN_LINK_RELEASED);
}

void on_information(uint8_t c, PrimMsg& rec) {
    charge_check(c, rec);
    staged(c, rec, MP_CALL_INFORMATION, MT_INFORMATION);
    trace_state(cctxt::kInfoRx, c);
}

void on_setup_ack(uint8_t c, PrimMsg& rec) {
    staged(c, rec, MP_CALL_SETUP_ACK, MT_SETUP_ACK);
    trace_state(cctxt::kSetupAckRx, c);
}

void on_rejected(uint8_t c, PrimMsg&) {
    trace_state(cctxt::kRejInd, c);
    abnormal(c, ABN_REJECTED);
}

void on_setup(uint8_t c, PrimMsg& rec) {
    // Cause 0 means accepted. A refused SETUP is answered through layer 3 and never reaches the
    // MP.
    if (const uint8_t cause = CALL_setupInd(c, rec)) {
        CALL_SendReject(c, cause);
        return;
    }
    staged(c, rec, MP_CALL_SETUP, MT_SETUP);
    trace_state(cctxt::kSetupRx, c);
}

void on_connect(uint8_t c, PrimMsg& rec) {
    charge_check(c, rec);
    staged(c, rec, MP_CALL_CONNECT, MT_CONNECT);
    trace_state(cctxt::kConnRx, c);
}

void on_timeout(uint8_t c, PrimMsg&) {
    // Only a call still in this state is reported to the MP as unanswered; in any other state the
    // timeout is just traced.
    if (state_of(c) == L3_CALL_INITIATED) {
        trace_state(cctxt::kDlrInd, c);
        abnormal(c, ABN_NO_ANSWER);
        return;
    }
    trace_state(cctxt::kTmOutRx, c);
}

// Trace only: the MP is not told of this timer.
void on_t313(uint8_t c, PrimMsg&) {
    trace_state(cctxt::kT313Out, c);
}

void on_connect_ack(uint8_t c, PrimMsg& rec) {
    staged(c, rec, MP_CALL_CONNECT_ACK, MT_CONNECT_ACK);
    trace_state(cctxt::kConnAckRx, c);
}

void on_user_info(uint8_t c, PrimMsg& rec) {
    staged(c, rec, MP_CALL_USER_INFO, MT_USER_INFO);
    trace_state(cctxt::kUserInfoRx, c);
}

void on_notify(uint8_t c, PrimMsg& rec) {
    staged(c, rec, MP_CALL_NOTIFY, MT_NOTIFY);
    trace_state(cctxt::kNotifyRx, c);
}

void on_link_up(uint8_t c, PrimMsg&) {
    abnormal(c, ABN_LINK_UP_WAITING);
    trace_state(cctxt::kDleInd, c);
}

void on_restart(uint8_t c, PrimMsg&) {
    // The event on the queue is {channel, 5, 0xB1, 0xFF, 0xB1}: the code is repeated as its last
    // octet.
    CALL_SendToMp(c, MP_CALL_RESTART, 0xFF, MP_CALL_RESTART);
    trace_l3(cctxt::kRestartInd, stamp(), c);
}

void on_status_error(uint8_t c, PrimMsg&) {
    abnormal(c, ABN_STATUS_ERROR);
    trace_l3(cctxt::kStatusErr, stamp(), c);
}

void on_facility(uint8_t c, PrimMsg& rec) {
    staged(c, rec, MP_CALL_FACILITY, MT_FACILITY);
    trace_state(cctxt::kFacilityRx, c);
}

// Overlap receiving runs out: the call is cleared with cause 102.
void on_t302(uint8_t c, PrimMsg&) {
    // Outside overlap receiving the MP gets a reason of its own and no DISCONNECT is requested.
    if (state_of(c) != L3_OVERLAP_RECEIVING) {
        trace_state(cctxt::kUnexpT302, c);
        abnormal(c, ABN_T302_OTHER);
        return;
    }
    PrimMsg& req = LAYER3_ReqBuf();
    LAYER3_PutCause(req, CAUSE_TIMER_RECOVERY);
    // ServCc is called directly, so layer 3 has handled the request before the trace below reads
    // the state and before the MP gets its event.
    CALL_SendReqMsg(c, CC_DISC_REQ, req);
    trace_state(cctxt::kDiscTx, c);
    abnormal(c, ABN_T302_OVERLAP);
    trace_state(cctxt::kT302Out, c);
}

void on_ignored(uint8_t, PrimMsg&) {}

struct IndRow {
    uint8_t indication;
    IndFn serve;
};
// CALL_ServL3msg searches this table from the top. The two on_ignored rows keep their indications
// from being traced as unknown. A new indication needs a row here to reach the MP.
constexpr IndRow kIndTable[] = {
    {CC_ALERT_IND, on_alert},         {CC_PROC_IND, on_proceeding},
    {CC_PROG_IND, on_progress},       {CC_DISC_IND, on_disconnect},
    {CC_REL_IND, on_release},         {CC_RELCOMP_IND, on_release_complete},
    {CC_DLF_IND, on_local_clearing},  {CC_T309_DLF_IND, on_local_clearing},
    {CC_DLR_IND, on_link_released},   {CC_INFO_IND, on_information},
    {CC_SETUPACK_IND, on_setup_ack},  {CC_REJ_IND, on_rejected},
    {CC_SETUP_IND, on_setup},         {CC_CONN_IND, on_connect},
    {CC_TMOUT_IND, on_timeout},       {CC_T313OUT_IND, on_t313},
    {CC_CONNACK_IND, on_connect_ack}, {CC_USERINFO_IND, on_user_info},
    {CC_NOTIFY_IND, on_notify},       {CC_DLE_IND, on_link_up},
    {CC_RESTART_IND, on_restart},     {CC_STATUS_ERR_IND, on_status_error},
    {CC_FACILITY_IND, on_facility},   {CC_T302OUT_IND, on_t302},
    {CC_PHAI_IND, on_ignored},        {CC_PHDI_IND, on_ignored},
};

}  // namespace

void CALL_SetIndTap(CallIndTap tap) {
    g_tap = tap;
}

void CALL_ServL3msg(uint8_t channel, PrimMsg& rec) {
    // An indication taken by the tap ends here: no handler runs and nothing is queued.
    if (g_tap && g_tap(channel, rec)) return;
    for (const IndRow& row : kIndTable) {
        if (row.indication == rec.primitive) {
            row.serve(channel, rec);
            return;
        }
    }
    // Without a row the indication is only traced; neither the MP nor the peer is told.
    trace_l3(cctxt::kUnknownInd, stamp(), channel, state_of(channel), rec.primitive);
}

void CALL_StageMpMsg(uint8_t channel, const PrimMsg& rec, uint8_t code, uint8_t type) {
    // IEs beyond the space left by the four header octets are cut off.
    const int n = std::min(area_of(rec), MP_STAGE_IES_MAX);
    G_mp_stage.ie_len = static_cast<uint16_t>(n);
    G_mp_stage.data[0] = channel;
    G_mp_stage.data[1] = static_cast<uint8_t>(n);  // one octet: ie_len holds the whole length
    G_mp_stage.data[2] = code;
    G_mp_stage.data[3] = type;
    std::memcpy(G_mp_stage.data + 4, rec.data, static_cast<size_t>(n));
}

// Builds each message in the shared g_to_mp, so it belongs to layer3_main alone; the mutex covers
// only the put on the queue, not the filling of the record.
void CALL_SendToMp(uint8_t channel, uint8_t code, uint8_t b1, uint8_t b2) {
    PrimMsg& r = g_to_mp;
    r.primitive = 0;
    r.extra = 0;
    r.chan = channel;
    if (code != MP_CALL_STAGED) {
        // In a short event the second octet counts the whole record, header included.
        r.length = 5;
        const uint8_t event[5] = {channel, 5, code, b1, b2};
        std::memcpy(r.data, event, sizeof event);
    } else {
        // Here the second octet counts the IEs alone: 10 octets of IEs give 10 there and a record
        // length of 14. The length comes from ie_len because that octet may have lost its high
        // part.
        r.length = static_cast<uint16_t>(G_mp_stage.ie_len + 4);
        std::memcpy(r.data, G_mp_stage.data, r.length);
    }
    if (trace_enabled(TRACE_CAT_L3)) {
        // Two hex digits an octet and the terminator; r.length is at most PRIM_DATA_MAX on both
        // paths above.
        char hex[2 * PRIM_DATA_MAX + 1];
        COM_HexToStr(r.data, r.length, hex, sizeof hex);
        trace_l3(cctxt::kToMp, stamp(), r.length);
        trace_l3(cctxt::kHexLine, hex);
    }
    queue_to_mp(r);
}

void CALL_QueueReport(uint8_t port, uint8_t code, int n, const uint8_t* data) {
    if (port >= L3_CHANNELS) return;
    queue_to_mp(report_record(port, code, n, data));
}

void CALL_QueueDigit(uint8_t port, uint8_t code, int n, const uint8_t* data) {
    if (port >= L3_CHANNELS) return;
    // Built before the lock is taken, which keeps the locked part down to the state test and the
    // put.
    const PrimMsg r = report_record(port, code, n, data);
    std::lock_guard<std::mutex> lock(g_to_mp_mu);
    // Layer 3 clears a call before it queues the report of the clearing.
    if (LAYER3_GetCallState(r.chan) != L3_ACTIVE) return;
    // Not through queue_to_mp: it would lock g_to_mp_mu a second time, and a std::mutex must not
    // be locked again by the thread that holds it.
    COM_AddQ(&G_to_mp_queue, &r, r.length);
}

// Steps from IE to IE, so an id value inside another IE's contents is not matched. With data 04 03
// 80 90 A3 18 the search for 0x18 goes from offset 0 to 5. The IE found may still run past the
// record's end; find_ie limits its length.
int CALL_FindIe(const PrimMsg& rec, uint8_t id) {
    const int n = area_of(rec);
    for (int off = 0; off < n;) {
        const uint8_t octet = rec.data[off];
        if (octet == id) return off;
        // An octet with the top bit set is a whole IE by itself. Others carry a length octet; if
        // that is cut off the walk stops, and a length that leads beyond the record ends the loop,
        // both with -1.
        if (octet & 0x80)
            off += 1;
        else if (off + 1 < n)
            off += 2 + rec.data[off + 1];
        else
            break;
    }
    return -1;
}

// Contents A9 83 81 are valid: primary rate, channel type 3, channel 1. A9 83 80 fails because its
// channel number is 0.
int CALL_CheckChanIe(int n, const uint8_t* content) {
    if (n < 1) return -1;
    const uint8_t o1 = content[0];
    // Extension bit, primary-rate interface, not the D-channel.
    if (!(o1 & 0x80) || !(o1 & 0x20) || (o1 & 0x04)) return -1;
    int i = 1;
    // One identifier octet is skipped. If the contents end before or right after it, the next test
    // refuses the IE.
    if ((o1 & 0x40) && i < n) ++i;  // the interface identifier
    // The channel selection bits must be 01, meaning that the channel is named in the octets that
    // follow.
    if ((o1 & 0x03) != 0x01 || i >= n) return -1;
    const uint8_t o32 = content[i++];
    const uint8_t type = o32 & 0x0F;
    if (!(o32 & 0x80) || (type != 3 && type != 6 && type != 8 && type != 9)) return -1;
    // An IE that ends after the channel type, such as A9 83, passes without a channel number.
    if (i >= n) return 0;
    // Only the first channel number octet is checked, without its top bit.
    return (content[i] & 0x7F) != 0 ? 0 : -1;
}

void CALL_BuildCause16(uint8_t channel, PrimMsg& rec) {
    // The last octet is 0x80 | 16 = 0x90: the top bit marks the end of the cause. Primitive and
    // extra of the record are left as they were.
    static constexpr uint8_t kCause16[] = {IE_CAUSE, 0x02, 0x80, 0x80 | CAUSE_NORMAL_CLEARING};
    rec.chan = channel;
    std::memcpy(rec.data, kCause16, sizeof kCause16);
    rec.length = sizeof kCause16;
}

void CALL_SendReject(uint8_t channel, uint8_t cause) {
    trace_l3(cctxt::kSendReject, stamp(), channel, cause);
    static constexpr uint8_t kSent[] = {17, 21, 26, 34, 44, 65, 81, 88, 96};
    // A cause outside the list has been traced above but is not sent, so the peer gets no answer
    // from here.
    if (std::find(std::begin(kSent), std::end(kSent), cause) == std::end(kSent)) return;
    PrimMsg& req = LAYER3_ReqBuf();
    LAYER3_PutCause(req, cause);
    CALL_SendReqMsg(channel, CC_REJ_REQ, req);
}

void CALL_SendStatus(uint8_t channel, uint8_t cause) {
    if (cause != CAUSE_MANDATORY_IE_MISSING && cause != 100) return;
    PrimMsg& req = LAYER3_ReqBuf();
    LAYER3_PutCause(req, cause);
    // The STATUS carries the channel's own call state as it is now, next to the cause.
    LAYER3_PutCallState(req, static_cast<uint8_t>(state_of(channel)));
    trace_l3(cctxt::kSendStatus, stamp(), channel, cause);
    CALL_SendReqMsg(channel, CC_STATUS_REQ, req);
}
