// Indications from layer 3 to call control: the record carries the
// indication, the channel and the channel's call state at this moment.
#include <cstring>

#include "pri/callctl/callctl.h"
#include "pri/q931/l3.h"

void CALL_SendInd(uint8_t channel, uint8_t indication) {
    PrimMsg& rec = G_req_buf;
    rec.primitive = indication;
    rec.chan = channel;
    rec.extra = LAYER3_GetCallState(channel);
    rec.length = 0;
    CALL_ServL3msg(channel, rec);
}

void CALL_SendIndMsg(uint8_t channel, uint8_t indication, PrimMsg& msg) {
    msg.primitive = indication;
    msg.chan = channel;
    msg.extra = LAYER3_GetCallState(channel);
    const uint16_t n = msg.length <= PRIM_DATA_MAX ? msg.length : PRIM_DATA_MAX;
    if (n > L3_HDR_LEN) {
        std::memmove(msg.data, msg.data + L3_HDR_LEN, n - L3_HDR_LEN);
        msg.length = static_cast<uint16_t>(n - L3_HDR_LEN);
    } else {
        msg.length = 0;
    }
    CALL_ServL3msg(channel, msg);
}
