// What LAPD passes up, by primitive; the data-link flag; the mailboxes that
// keep messages on the user side while the link is down.
#include <iterator>

#include "pri/pri_threads.h"
#include "pri/q931/l3.h"
#include "pri/q931/l3_texts.h"
#include "pri/queues.h"
#include "runtime/board.h"
#include "runtime/trace.h"

std::atomic<uint8_t> G_line_est_state{0};
std::array<CallMailbox, L3_CHANNELS + 1> G_call_mailbox;
std::array<PrimMsg, L3_CHANNELS + 1> G_t303_setup;

namespace {

int stamp() {
    return static_cast<int>(sys_tick.load());
}

using L2Fn = void (*)(PrimMsg&);
struct L2Row {
    uint8_t primitive;
    L2Fn serve;
};
constexpr L2Row kL2Table[] = {
    {PH_AI, LAYER3_PhAiInd},         {PH_DI, LAYER3_PhDiInd},           {DL_EST_IND, LAYER3_DlEstInd},
    {DL_EST_CONF, LAYER3_DlEstConf}, {DL_REL_IND, LAYER3_DlRelInd},     {DL_REL_CONF, LAYER3_DlRelConf},
    {DL_DATA_IND, LAYER3_DlDataInd}, {DL_UDATA_IND, LAYER3_DlUdataInd},
};

}  // namespace

void L3ServL2msg(PrimMsg& msg) {
    for (const L2Row& row : kL2Table) {
        if (row.primitive == msg.primitive) {
            row.serve(msg);
            return;
        }
    }
    trace_l3(l3txt::kUndefL2, stamp(), msg.primitive);
}

void LAYER3_DlDataInd(PrimMsg& msg) {
    if (msg.length < L3_HDR_LEN || msg.length > PRIM_DATA_MAX) return;
    const int result = LAYER3_ScreenRxMsg(0, msg);
    // A message of no channel is traced with the scratch record.
    const bool channel = result >= 1 && result <= L3_CHANNELS;
    LAYER3_TracePrim(channel ? static_cast<uint8_t>(result) : L3_SCRATCH, msg, L3_TRACE_RX);
    trace_l3(l3txt::kDataIndA, stamp(), result, msg.data[L3_OFF_TYPE]);
    if (result == L3_GLOBAL_CR)
        LAYER3_GlobalCall(msg);
    else if (channel)
        LAYER3_DataInd(static_cast<uint8_t>(result), msg);
}

// ---------------------------------------------------------------- mailboxes

int LAYER3_MbSelect(uint8_t channel) {
    CallMailbox& mb = G_call_mailbox[channel <= L3_CHANNELS ? channel : L3_SCRATCH];
    if (!mb.sent1 && !mb.sent2) {
        // Of two messages waiting the older is dropped.
        mb.box1 = mb.box2;
        return 2;
    }
    if (!mb.sent1) {
        mb.sent2 = 0;
        return 2;
    }
    mb.sent1 = 0;
    return 1;
}

void LAYER3_SaveMbEstReq(uint8_t channel, const PrimMsg& msg) {
    if (channel > L3_CHANNELS) return;
    CallMailbox& mb = G_call_mailbox[channel];
    (LAYER3_MbSelect(channel) == 1 ? mb.box1 : mb.box2) = msg;
    LAYER3_SendPrimToL2(channel, DL_EST_REQ);
    trace_l3(l3txt::kSaveMb, stamp(), channel);
}

void LAYER3_FlushMb(uint8_t channel) {
    if (channel < 1 || channel > L3_CHANNELS) return;
    CallMailbox& mb = G_call_mailbox[channel];
    if (mb.sent1) return;
    if (COM_AddQ(&G_l3_to_l2_queue, &mb.box1, mb.box1.length) == 0) return;
    mb.sent1 = 1;
    if (!mb.sent2 && COM_AddQ(&G_l3_to_l2_queue, &mb.box2, mb.box2.length) == 1) mb.sent2 = 1;
}
