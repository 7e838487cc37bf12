// The PRI stack's state as at start, once the devices are open: every layer
// reset, the queues empty, no timer running, the data link down, every trace
// category reaching the console queue. Shared by the unit-test fixture and
// the fuzz targets, so a new piece of state is reset in one place for all.
#pragma once

#include "mplink/mplink.h"
#include "pri/l1/bch.h"
#include "pri/l1/l1.h"
#include "pri/lapd/lapd.h"
#include "pri/pri_settings.h"
#include "pri/pri_threads.h"
#include "pri/q931/l3.h"
#include "pri/queues.h"
#include "pri/timer.h"
#include "runtime/board.h"
#include "runtime/console_queue.h"
#include "runtime/standin.h"
#include "runtime/trace_mask.h"
#include "tests/pri/l3_reset.h"
#include "upgrade/upgrade.h"

// Layer 3 as at start: every record, flag, mailbox and store empty, the
// data link down.
inline void pri_reset_layer3() {
    l3_reset_call_records();
    G_req_buf = PrimMsg{};
    G_line_est_state = 0;
    G_link_down_reported = 1;
    G_alarm_bits = G_alarm_bits_old = 0;
    G_mp_pll_clock = 0;
    G_auto_sabme = 0;
    G_lapd_n200_fail = 0;
    G_alive_trace_l3 = 0;
}

inline void pri_reset_stack() {
    wdt_kick_enable = 1;
    mplink_reset_state();
    pri_settings_reset();
    L1_ResetState();
    BCH_ResetState();
    standin_clear();
    upgrade_in_progress = 0;
    sys_tick = 1234;
    G_alive_trace_timer = 0;
    RBUF_Init(&G_l1_to_l2_queue, "L1 TO L2 QUEUE");
    for (COM_Queue* q : {&G_to_mp_queue, &G_l3_to_l2_queue, &G_l2_to_l3_queue, &G_mp_to_l3_queue})
        COM_InitQ(q, q->id);
    G_lapd_timer.clear();
    for (auto& row : G_l3_timers)
        for (auto& slot : row) slot.clear();
    pri_reset_layer3();
    trace_mask_reset();
    trace_mask.all = 1;
    console_ready = CONSOLE_READY_MAGIC;
}
