// ISDN PRI personality: what start-up, the MP link and the consoles use of it.
// The parts: primitives and queues (pri/prim.h, pri/queues.h), timer slots and
// the tick (pri/timer.h), start-up and threads (pri/pri_threads.h), layer 1
// (pri/l1/l1.h), LAPD (pri/lapd/lapd.h), board settings (pri/pri_settings.h),
// layer 3 (pri/q931/l3.h).
#pragma once

#include <cstdint>

#include "pri/l1/l1.h"
#include "pri/lapd/lapd.h"
#include "pri/pri_settings.h"
#include "pri/pri_threads.h"
#include "pri/prim.h"
#include "pri/q931/l3.h"
#include "pri/queues.h"
#include "pri/timer.h"

// Layer 3 as the MP link sees it (LAYER3_GetCallState: 0 idle).
int LAYER3_IsLinkUp(uint8_t port);             // 1 data link established
void LAYER3_PutMpCmd(uint8_t port, uint16_t n, const uint8_t* m);
void LAYER3_MpCmdStub(uint8_t port, uint16_t n, const uint8_t* m);
// B-channel data mode.
extern uint8_t G_bch_data_chan;
void BCH_ResetTxQueue();
void BCH_DataModeOn(uint8_t time_slot);
void BCH_DataModeOff();
void BCH_SetTxHeader(uint16_t length, const uint8_t* bytes);
void BCH_TxMessageToL1(uint8_t port, uint8_t hi, uint8_t lo, const uint8_t* bytes);
// B-channel data receive, every fourth timer pass.
void KARN_L2RxBCHDataService();
// Decoded trace of an MP call message (message from its code byte).
void TRACE_CallMsg(const uint8_t* m, int n, int form);
// PRI board settings (the message from its code byte).
void Cmd_SettingsPri(uint16_t n, const uint8_t* m);
// One call-control record for the MP.
void SendL3Record(const PrimMsg& rec);

// Installs this personality's handlers in the MP link's hook table.
void pri_install_mplink_hooks();

// Tests of the stand-ins: the link state, the timer passes that ran the
// B-channel receive.
void pri_standin_set_link_up(int up);
unsigned pri_standin_bch_rx_calls();
void pri_standin_reset();
