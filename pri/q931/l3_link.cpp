// What LAPD passes up, by primitive: layer 1 and the data link coming and
// going (the data-link flag, the reports to the MP, the reactions of every
// channel, the automatic re-establishment) and received messages; the
// mailboxes that keep messages on the user side while the link is down.
#include <iterator>

#include "mplink/mplink.h"
#include "pri/callctl/callctl.h"
#include "pri/lapd/lapd.h"
#include "pri/pri_threads.h"
#include "pri/q931/l3.h"
#include "pri/q931/l3_texts.h"
#include "pri/queues.h"
#include "runtime/board.h"
#include "runtime/trace.h"

std::atomic<uint8_t> G_line_est_state{0};
std::array<CallMailbox, L3_CHANNELS + 1> G_call_mailbox;
std::array<PrimMsg, L3_CHANNELS + 1> G_t303_setup;
std::atomic<uint8_t> G_link_down_reported{1};
uint8_t G_alarm_bits = 0;
uint8_t G_alarm_bits_old = 0;
std::atomic<uint8_t> G_mp_pll_clock{0};

namespace {

int stamp() {
    return static_cast<int>(sys_tick.load());
}

// Reports to the MP, on port 0, behind the call records made before them.
void report(uint8_t code) {
    CALL_QueueReport(0, code, 0, nullptr);
}
void report(uint8_t code, uint8_t byte) {
    CALL_QueueReport(0, code, 1, &byte);
}

template <typename Fn>
void each_channel(Fn&& fn) {
    for (uint8_t ch = 1; ch <= L3_CHANNELS; ++ch) fn(ch, G_call_rec[ch]);
}

// The link is up: the recovery reported once after a loss.
void link_established() {
    G_line_est_state = LINE_EST_STATE_UP;
}
// Whichever of layer 3 and the first settings takes the flag reports it.
bool report_clear() {
    if (G_link_down_reported.exchange(0) == 0) return false;
    report(LINE_ALARM_CLR_EVT);
    report(ALARM_BITS_EVT, 0);
    return true;
}
void report_recovery() {
    if (!report_clear()) return;
    G_alarm_bits = 0;
    G_alarm_bits_old = 0;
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

// ---------------------------------------------------------------- layer 1, data link

void LAYER3_PhAiInd(PrimMsg&) {
    // Until the MP has configured the board the link stays down.
    if (G_mp_ready.load() == 0) {
        trace_l3("%s", l3txt::kMpNotReady);
        return;
    }
    LAYER3_SendPrimToL2(0, DL_EST_REQ);
    CALL_SendInd(0, CC_PHAI_IND);
    trace_l3(l3txt::kPhAi, stamp(), l3txt::kFaultRecovered);
}

void LAYER3_PhDiInd(PrimMsg&) {
    // Every call is gone with layer 1; call control hears it once, on channel 0.
    for (uint8_t ch = 1; ch <= L3_CHANNELS; ++ch) LAYER3_ResetCallRec(ch);
    CALL_SendInd(0, CC_PHDI_IND);
    if (G_mp_ready.load() != 0) {
        const bool pll = G_mp_pll_clock.load() != 0;
        if (!pll) report(LINE_ALARM_EVT);
        G_alarm_bits_old = G_alarm_bits;
        G_alarm_bits = LAYER3_ReadAlarmBits();
        if (G_alarm_bits != 0 && G_alarm_bits != G_alarm_bits_old && !pll && target_system.load() == 0)
            report(ALARM_BITS_EVT, G_alarm_bits);
        G_link_down_reported = 1;
    }
    trace_l3(l3txt::kPhDi, stamp(), l3txt::kFaultDetected);
}

void LAYER3_DlEstInd(PrimMsg&) {
    link_established();
    each_channel(LAYER3_EstIndChan);
    report_recovery();
    trace_l3(l3txt::kEstInd, stamp());
}

void LAYER3_DlEstConf(PrimMsg&) {
    link_established();
    each_channel(LAYER3_EstConfChan);
    report_recovery();
    trace_l3(l3txt::kEstConf, stamp());
}

void LAYER3_DlRelInd(PrimMsg&) {
    G_line_est_state = 0;
    // The flag tells of this release only: taken whichever way the release
    // goes, so a failure seen with re-establishment off does not hold back
    // the next re-establishment once it is on.
    const bool n200_failed = G_lapd_n200_fail.exchange(0) != 0;
    if (G_auto_sabme.load() == 1) {
        // The calls stay as they are while the link comes back; after LAPD
        // gave up (N200 tries) it is not asked again at once.
        if (!n200_failed) LAYER3_SendPrimToL2(0, DL_EST_REQ);
    } else {
        each_channel(LAYER3_RelIndChan);
        LAYER3_ReportRelease();
    }
    trace_l3(l3txt::kRelInd, stamp());
}

void LAYER3_DlRelConf(PrimMsg&) {
    G_line_est_state = 0;
    LAYER3_ReportRelease();
    trace_l3(l3txt::kRelConf, stamp());
}

void LAYER3_DlUdataInd(PrimMsg&) {
    trace_l3(l3txt::kUdataInd, stamp());
}

uint8_t LAYER3_ReadAlarmBits() {
    uint8_t status = 0;
    if (PEB_ReadBlock(PEB_OP_CRC4_ALARM, &status, sizeof status) <= 0) {
        trace_l3(l3txt::kAlarmReadFail, stamp(), G_alarm_bits);
        return G_alarm_bits;
    }
    return static_cast<uint8_t>(status >> 1 & 0x1F);
}

// The far end may have brought the link up before the MP's first settings
// (the recovery then went out before them): no establishment is left to
// clear the down report, so the clear follows it here. Set before the link
// is looked at, so an establishment landing meanwhile on layer 3 clears it.
void LAYER3_ReportFirstSettings() {
    // A link already up has proven the line: a down report now would only
    // end the calls the MP already holds on it.
    if (G_line_est_state.load() == LINE_EST_STATE_UP) return;
    report(LINE_ALARM_EVT);
    if (target_system.load() == 0) report(ALARM_BITS_EVT, 2);
    G_link_down_reported = 1;
    if (G_line_est_state.load() == LINE_EST_STATE_UP) report_clear();
}

void LAYER3_ReportRelease() {
    G_alarm_bits_old = G_alarm_bits;
    G_alarm_bits = LAYER3_ReadAlarmBits();
    const uint8_t now = G_alarm_bits, before = G_alarm_bits_old;
    if (G_link_down_reported && now == before) return;
    G_link_down_reported = 1;
    // A loss with no new alarm bits is reported as the link's own.
    const uint8_t byte = now == 0 || now == before ? L3_ALARM_LINK_DOWN : now;
    if (target_system.load() == 1) {
        if (G_mp_pll_clock.load() == 0) report(LINE_ALARM_EVT, byte);
    } else {
        report(ALARM_BITS_EVT, byte);
    }
}

// ---------------------------------------------------------------- received messages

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

void LAYER3_EmptyMb(uint8_t channel) {
    if (channel > L3_CHANNELS) return;
    CallMailbox& mb = G_call_mailbox[channel];
    mb.box1.length = 0;
    mb.box2.length = 0;
    mb.sent1 = 1;
    mb.sent2 = 1;
}

void LAYER3_FlushMb(uint8_t channel) {
    if (channel < 1 || channel > L3_CHANNELS) return;
    // Clearing a call empties its boxes; no call, nothing of one to send.
    if (G_call_rec[channel].state == L3_NULL) return;
    CallMailbox& mb = G_call_mailbox[channel];
    if (mb.sent1) return;
    if (COM_AddQ(&G_l3_to_l2_queue, &mb.box1, mb.box1.length) == 0) return;
    mb.sent1 = 1;
    if (!mb.sent2 && COM_AddQ(&G_l3_to_l2_queue, &mb.box2, mb.box2.length) == 1) mb.sent2 = 1;
}
