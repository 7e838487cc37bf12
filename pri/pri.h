// ISDN PRI personality: entry points used by start-up and the MP link.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

// One status indicator through the framer driver (code 0xFF: all).
void L1_SetIndicator(uint8_t code, uint8_t value);
// Starts the PRI queues and threads; result of the last thread creation.
int PRI_Start();

// Layer message record; every buffer has room for 266 data bytes.
inline constexpr int PRIM_DATA_MAX = 266;
struct PrimMsg {
    uint8_t primitive = 0;
    uint8_t chan = 0;  // line or B-channel
    uint8_t extra = 0;
    uint16_t length = 0;
    uint8_t data[PRIM_DATA_MAX] = {};
};

// First-in first-out queue of PrimMsg copies.
struct COM_Queue {
    uint8_t id = 0;
    std::mutex mu;
    std::deque<PrimMsg> q;
};
// Call control to the MP: one record leaves per main-loop pass.
extern COM_Queue G_to_mp_queue;
int COM_AddQ(COM_Queue* queue, const PrimMsg* rec, uint16_t length);  // 1 queued
int COM_GetQ(COM_Queue* queue, PrimMsg* out);                         // 1 taken, 0 none
bool COM_QNotEmpty(COM_Queue* queue);

// Layer 3 as the MP link sees it.
uint8_t LAYER3_GetCallState(uint8_t channel);  // 0 idle
int LAYER3_IsLinkUp(uint8_t port);             // 1 data link established
void LAYER3_PutMpCmd(uint8_t port, uint16_t n, const uint8_t* m);
void LAYER3_MpCmdStub(uint8_t port, uint16_t n, const uint8_t* m);
// Layer 1.
void L1_InitFramer();
void L1_UpgradeReset();
// B-channel data mode.
extern uint8_t G_bch_data_chan;
void BCH_ResetTxQueue();
void BCH_DataModeOn(uint8_t time_slot);
void BCH_DataModeOff();
void BCH_SetTxHeader(uint16_t length, const uint8_t* bytes);
void BCH_TxMessageToL1(uint8_t port, uint8_t hi, uint8_t lo, const uint8_t* bytes);
// Decoded trace of an MP call message (message from its code byte).
void TRACE_CallMsg(const uint8_t* m, int n, int form);
// PRI board settings (the message from its code byte).
void Cmd_SettingsPri(uint16_t n, const uint8_t* m);
// One call-control record for the MP.
void SendL3Record(const PrimMsg& rec);

// Installs this personality's handlers in the MP link's hook table.
void pri_install_mplink_hooks();

// Tests of the stand-ins: the call state a channel reports, the link state.
void pri_standin_set_call_state(uint8_t channel, uint8_t state);
void pri_standin_set_link_up(int up);
