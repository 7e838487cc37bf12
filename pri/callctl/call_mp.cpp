// The downward half of call control: the MP's call messages, queued by the
// MP link on the main thread, become layer-3 requests on layer3_main, with
// the channel written into the channel identification IE; an outgoing SETUP
// is checked against the data link and the channel's call state first.
#include <algorithm>
#include <cstring>

#include "pri/callctl/callctl.h"
#include "pri/callctl/callctl_texts.h"
#include "pri/pri.h"
#include "pri/q931/l3.h"
#include "pri/queues.h"
#include "runtime/board.h"
#include "runtime/trace.h"

namespace {

int stamp() {
    return static_cast<int>(sys_tick.load());
}

// What runs before a message's request.
enum class Before : uint8_t { None, ChannelPatch, Setup, Teardown };

struct MpCallRow {
    uint8_t code;
    uint8_t request;
    Before before;
    const char* trace;
};
constexpr MpCallRow kMpCallTable[] = {
    {MP_CALL_ALERTING, CC_ALERT_REQ, Before::ChannelPatch, cctxt::kAlertTx},
    {MP_CALL_PROCEEDING, CC_PROC_REQ, Before::ChannelPatch, cctxt::kProcTx},
    {MP_CALL_CONNECT, CC_CONN_REQ, Before::ChannelPatch, cctxt::kConnTx},
    {MP_CALL_CONNECT_ACK, CC_CONNACK_REQ, Before::None, cctxt::kConnAckTx},
    {MP_CALL_PROGRESS, CC_PROG_REQ, Before::None, cctxt::kProgTx},
    {MP_CALL_SETUP, CC_SETUP_REQ, Before::Setup, cctxt::kSetupTx},
    {MP_CALL_SETUP_ACK, CC_SETUPACK_REQ, Before::ChannelPatch, cctxt::kSetupAckTx},
    {MP_CALL_USER_INFO, CC_USERINFO_REQ, Before::None, cctxt::kUserInfoTx},
    {MP_CALL_DISCONNECT, CC_DISC_REQ, Before::Teardown, cctxt::kDiscTxMp},
    {MP_CALL_RELEASE, CC_REL_REQ, Before::Teardown, cctxt::kRelTx},
    {MP_CALL_RELEASE_COMPLETE, CC_RELCOMP_REQ, Before::Teardown, cctxt::kRelCompTx},
    {MP_CALL_FACILITY, CC_FACILITY_REQ, Before::None, cctxt::kFacilityTx},
    {MP_CALL_INFORMATION, CC_INFO_REQ, Before::None, cctxt::kInfoTx},
};

// The channel's time slot in the channel number octet of the channel IE,
// when the IE has that octet and lies wholly inside the payload.
void channel_patch(uint8_t c, uint16_t n, uint8_t* payload) {
    const int off = CALL_FindChanIe(IE_CHANNEL_ID, n, payload);
    if (off < 0) return;
    uint8_t* ies = payload + 1;
    const int area = n - 1;
    if (off + 1 >= area) return;
    const int len = ies[off + 1];
    if (len < 1 || off + 2 + len > area) return;
    ies[off + 1 + len] = static_cast<uint8_t>(0x80 | LAYER3_ChanToSlot(c));
}

// False when the SETUP cannot be served now (the MP has been told).
bool CALL_setupReq(uint8_t c) {
    const uint8_t link = G_line_est_state.load();
    if (link != LINE_EST_STATE_UP && !PRI_IsUserSide()) {
        CALL_SendToMp(c, MP_CALL_ABNORMAL, 0xFF, ABN_NETWORK_LINK_DOWN);
        CALL_SendReq(0, CC_LINK_EST_REQ);
        return false;
    }
    // Busy whether or not the link is up: layer 3 would only trace a SETUP
    // on a busy channel, and the MP would hear nothing back.
    const uint8_t state = LAYER3_GetCallState(c);
    if (state != L3_NULL) {
        CALL_SendToMp(c, MP_CALL_ABNORMAL, 0xFF, ABN_CHANNEL_BUSY);
        trace_l3(cctxt::kNotU0, stamp(), c, state);
        return false;
    }
    if (link != LINE_EST_STATE_UP) {
        // Layer 3 keeps the SETUP until the link is up.
        trace_l3(cctxt::kLinkNotUp, stamp(), link);
    }
    return true;
}

}  // namespace

int LAYER3_PutMpCmd(uint8_t port, uint16_t n, const uint8_t* m) {
    PrimMsg rec;
    rec.chan = static_cast<uint8_t>(port + 1);
    // A record longer than its buffer keeps its length: the queue's get drops it.
    const uint32_t length = std::min<uint32_t>(n + 3u, 0xFFFF);
    std::memcpy(rec.data, m, std::min<uint32_t>(length, PRIM_DATA_MAX));
    return COM_AddQ(&G_mp_to_l3_queue, &rec, static_cast<uint16_t>(length));
}

int LAYER3_IsLinkUp(uint8_t) {
    return G_line_est_state.load() != 0 ? 1 : 0;
}

void LAYER3_MpCmdStub(uint8_t, uint16_t, const uint8_t*) {}

void CALL_ServMpCmd(uint8_t channel, PrimMsg& rec) {
    const uint8_t c = channel;
    // Channel 0 would be the scratch record of messages of no call.
    if (c == 0 || c > L3_CHANNELS) {
        trace_l3(cctxt::kErrIdb, stamp(), c);
        return;
    }
    if (rec.length < 3 || rec.length > PRIM_DATA_MAX) return;
    const uint8_t code = rec.data[0];
    const uint16_t declared = static_cast<uint16_t>(rec.data[1] << 8 | rec.data[2]);
    // Its request (four octets longer) must fit G_req_buf.
    if (declared > MP_CALL_PAYLOAD_MAX) {
        trace_l3(cctxt::kMpCmdTooLong, stamp(), c, declared);
        return;
    }
    const uint16_t n = std::min<uint16_t>(declared, static_cast<uint16_t>(rec.length - 3));
    uint8_t payload[MP_CALL_PAYLOAD_MAX];
    std::memcpy(payload, rec.data + 3, n);

    const MpCallRow* row = nullptr;
    for (const MpCallRow& r : kMpCallTable)
        if (r.code == code) row = &r;
    if (!row) {
        trace_l3(cctxt::kNoVrCmd, stamp(), c, code);
        return;
    }
    switch (row->before) {
        case Before::None:
            break;
        case Before::ChannelPatch:
            channel_patch(c, n, payload);
            break;
        case Before::Setup:
            if (!CALL_setupReq(c)) return;
            channel_patch(c, n, payload);
            break;
        case Before::Teardown:
            LAYER3_TeardownBch(c);
            break;
    }
    CALL_PostL3Req(c, n, row->request, payload);
    trace_l3(row->trace, stamp(), c, LAYER3_GetCallState(c));
}

int CALL_FindChanIe(uint8_t id, uint16_t n, const uint8_t* payload) {
    if (n < 1) return -1;
    const uint8_t* ies = payload + 1;
    const int area = n - 1;
    for (int off = 0; off < area;) {
        if (ies[off] == id) return off;
        if (ies[off] & 0x80)
            off += 1;
        else if (off + 1 < area)
            off += 2 + ies[off + 1];
        else
            break;
    }
    return -1;
}

void CALL_PostL3Req(uint8_t channel, uint16_t n, uint8_t code, const uint8_t* payload) {
    const uint16_t len = std::min<uint16_t>(n, MP_CALL_PAYLOAD_MAX);
    std::memcpy(G_req_buf.data + 4, payload, len);
    G_req_buf.length = static_cast<uint16_t>(len + 4);
    CALL_SendReqMsg(channel, code, G_req_buf);
}

void CALL_SendReqMsg(uint8_t channel, uint8_t code, PrimMsg& req) {
    req.primitive = code;
    req.chan = channel;
    ServCc(req);
}

void CALL_SendReq(uint8_t channel, uint8_t code) {
    G_req_buf.primitive = code;
    G_req_buf.chan = channel;
    G_req_buf.extra = 0;
    G_req_buf.length = 0;
    ServCc(G_req_buf);
}
