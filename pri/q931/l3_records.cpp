// Layer-3 call records, state names, start-up, the DTMF detector connection
// and the console display of the call states.
#include <cstdio>

#include "pri/callctl/callctl.h"
#include "pri/l1/bch.h"
#include "pri/pri_threads.h"
#include "pri/q931/l3.h"
#include "pri/q931/l3_texts.h"
#include "pri/queues.h"
#include "runtime/board.h"
#include "runtime/console_out.h"
#include "runtime/dtmf.h"
#include "runtime/tdm.h"

// Keeps the layer-3 call record of every channel and the routines that return a channel to rest.
// Clearing runs down a chain: LAYER3_ResetCallRec clears the call and stops its timers,
// LAYER3_ClearCall wipes the record, and LAYER3_CallGone empties the mailbox and takes down the B
// channel. Channels count from 1 here, while the TDM, DTMF and B channel calls take the same
// channel counted from 0. The state name tables serve both the name lookup and the console
// display.
std::array<CallRec, L3_CHANNELS + 1> G_call_rec;
std::array<uint8_t, L3_CHANNELS + 1> G_relcomp_pending{};
// Nonzero from LAYER3_ConnectBch to LAYER3_DisconnectBch; LAYER3_TeardownBch stops the detector
// only when it is set.
std::array<uint8_t, L3_CHANNELS + 1> G_bch_detecting{};
PrimMsg G_req_buf;
PrimMsg G_l3_rx_buf;

// State numbers have gaps, so rows are found by comparing the number, not by index: state 6 sits
// at index 5.
const std::array<L3StateName, 16> kL3UserStateNames = {{
    {0, "U0 Null"},
    {1, "U1 Call initiated"},
    {2, "U2 Overlap sending"},
    {3, "U3 Outgoing Call proceeding"},
    {4, "U4 Call delivered"},
    {6, "U6 Call present"},
    {7, "U7 call received"},
    {8, "U8 Call Connected"},
    {9, "U9 Incoming Call Proceeding"},
    {10, "U10 Active"},
    {11, "U11 Disconnect request"},
    {12, "U12 Disconnect indication"},
    {15, "U15 Suspend request"},
    {17, "U17 Resume request"},
    {19, "U19 Release Request"},
    {25, "U25 Overlap receiving"},
}};

// One row more than the user table: state 22 has a name on the network side only.
const std::array<L3StateName, 17> kL3NetStateNames = {{
    {0, "N0 Null"},
    {1, "N1 Call Initiated"},
    {2, "N2 Overlap sending"},
    {3, "N3 Outgoning Call Proceeding"},
    {4, "N4 Call delivered"},
    {6, "N6 Call present"},
    {7, "N7 call received"},
    {8, "N8 Call Connected"},
    {9, "N9 Incoming Call Proceeding"},
    {10, "N10 Active"},
    {11, "N11 Disconnect request"},
    {12, "N12 Disconnect indication"},
    {15, "N15 Suspend request"},
    {17, "N17 Resume request"},
    {19, "N19 Release Request"},
    {22, "N22 Call abort"},
    {25, "N25 Overlap receiving"},
}};

const char* LAYER3_StateName(uint8_t state, bool user_side) {
    if (user_side) {
        for (const L3StateName& r : kL3UserStateNames)
            if (r.state == state) return r.name;
    } else {
        for (const L3StateName& r : kL3NetStateNames)
            if (r.state == state) return r.name;
    }
    // A state without a row, such as 22 on the user side, gives nullptr, so callers must test the
    // result before printing it.
    return nullptr;
}

// A channel out of range gets the scratch record, so the reference is valid, but writes through it
// land in a record other messages share.
CallRec& LAYER3_GetCallRec(uint8_t channel) {
    return G_call_rec[channel <= L3_CHANNELS ? channel : L3_SCRATCH];
}

uint8_t LAYER3_GetCallState(uint8_t channel) {
    // The relaxed load gives the state alone and orders none of the record's other fields.
    return channel <= L3_CHANNELS ? G_call_rec[channel].state.load(std::memory_order_relaxed) : 0;
}

void LAYER3_ClearCall(uint8_t channel) {
    if (channel > L3_CHANNELS) return;
    CallRec& rec = G_call_rec[channel];
    // The reference length and direction stay as they were; LAYER3_FindChanByCr skips records in
    // L3_NULL, so the leftovers match nothing.
    rec.state = L3_NULL;
    rec.cr_high = 0;
    rec.cr_low = 0;
    // A RELEASE COMPLETE that call control sends later belongs to no call.
    G_relcomp_pending[channel] = 0;
    LAYER3_CallGone(channel);
}

void LAYER3_CallGone(uint8_t channel) {
    if (channel < 1 || channel > L3_CHANNELS) return;
    // Emptying marks both boxes as sent, so a later LAYER3_FlushMb finds nothing of the old call
    // to pass on.
    LAYER3_EmptyMb(channel);
    LAYER3_TeardownBch(channel);
}

void LAYER3_TeardownBch(uint8_t channel) {
    if (channel < 1 || channel > L3_CHANNELS) return;
    BCH_ReleaseDataChannel(static_cast<uint8_t>(channel - 1));
    // The disconnect clears the flag, so a second teardown does not stop the detector again.
    if (G_bch_detecting[channel]) LAYER3_DisconnectBch(channel);
}

void LAYER3_ResetCallRec(uint8_t channel) {
    if (channel > L3_CHANNELS) return;
    LAYER3_ClearCall(channel);
    LAYER3_StopAllTimers(channel, L3_TIMER_OWNER);
}

void LAYER3_Init() {
    for (uint8_t ch = 1; ch <= L3_CHANNELS; ++ch) LAYER3_ResetCallRec(ch);
    COM_InitQ(&G_l3_to_l2_queue, QID_L3_TO_L2);
    COM_InitQ(&G_mp_to_l3_queue, QID_MP_TO_L3);
    LAYER3_ClearAllTimers();
}

// Kept apart from LAYER3_Init, which does not touch this queue.
void LAYER3_InitMpQueue() {
    COM_InitQ(&G_to_mp_queue, QID_TO_MP);
}

void LAYER3_ConnectBch(uint8_t channel) {
    if (channel < 1 || channel > L3_CHANNELS) return;
    const unsigned c = channel - 1u;
    TDM_Connect(TDM_DtmfCh(c), TDM_LineCh(c), TDM_GAIN_UNITY, TDM_SILENCE, TDM_GAIN_MUTE);
    ACT2DSP_DtmfDetect(static_cast<uint8_t>(c), DTMF_ACT_START);
    G_bch_detecting[channel] = 1;
    PRI_WakeDtmfPass();
}

void LAYER3_DisconnectBch(uint8_t channel) {
    if (channel < 1 || channel > L3_CHANNELS) return;
    const unsigned c = channel - 1u;
    TDM_Connect(TDM_DtmfCh(c), TDM_SILENCE, TDM_GAIN_MUTE, TDM_SILENCE, TDM_GAIN_MUTE);
    ACT2DSP_DtmfDisable(static_cast<uint8_t>(c));
    ACT2DSP_DtmfDetect(static_cast<uint8_t>(c), DTMF_ACT_STOP);
    G_bch_detecting[channel] = 0;
}

void LAYER3_ShowState(uint32_t port) {
    console_printf(port, "%s", l3txt::kShowHeader);
    const bool user = PRI_IsUserSide() != 0;
    // A generic lambda because the two tables differ in length and so in type. A channel whose
    // state has no row prints no line.
    const auto show = [port](const auto& names) {
        for (uint8_t ch = 1; ch <= L3_CHANNELS; ++ch) {
            const uint8_t state = G_call_rec[ch].state.load(std::memory_order_relaxed);
            for (const L3StateName& r : names)
                if (r.state == state)
                    console_printf(port, l3txt::kShowLine, static_cast<int>(sys_tick.load()), ch, r.name);
        }
    };
    if (user)
        show(kL3UserStateNames);
    else
        show(kL3NetStateNames);
}

int CFG_GetValue(const char*, char*, int) {
    return 0;
}
