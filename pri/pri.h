// ISDN PRI personality: what start-up, the MP link and the consoles use of it.
// The parts: primitives and queues (pri/prim.h, pri/queues.h), timer slots and
// the tick (pri/timer.h), start-up and threads (pri/pri_threads.h), layer 1
// (pri/l1/l1.h), the B-channel data path (pri/l1/bch.h), LAPD
// (pri/lapd/lapd.h), board settings (pri/pri_settings.h), layer 3
// (pri/q931/l3.h), the Q.931 trace decoders (pri/q931/q931_trace.h), call
// control (pri/callctl/callctl.h).
#pragma once

#include <cstdint>

#include "pri/callctl/callctl.h"
#include "pri/l1/bch.h"
#include "pri/l1/l1.h"
#include "pri/lapd/lapd.h"
#include "pri/pri_settings.h"
#include "pri/pri_threads.h"
#include "pri/prim.h"
#include "pri/q931/l3.h"
#include "pri/q931/q931_trace.h"
#include "pri/queues.h"
#include "pri/timer.h"

// Layer 3 as the MP link sees it (LAYER3_GetCallState: 0 idle): the data
// link behind the preseize answer, the MP's call messages queued for
// layer3_main (the result of the queue put), and the empty handler of the
// trunk configuration.
int LAYER3_IsLinkUp(uint8_t port);  // 1 data link established
int LAYER3_PutMpCmd(uint8_t port, uint16_t n, const uint8_t* m);
void LAYER3_MpCmdStub(uint8_t port, uint16_t n, const uint8_t* m);
// PRI board settings (the message from its code byte).
void Cmd_SettingsPri(uint16_t n, const uint8_t* m);
// One call-control record for the MP.
void SendL3Record(const PrimMsg& rec);

// Installs this personality's handlers in the MP link's hook table.
void pri_install_mplink_hooks();

