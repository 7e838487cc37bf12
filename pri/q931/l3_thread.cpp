// The passes of the two layer-3 threads: layer3_main (one primitive from
// LAPD, one MP command and the timer scan every 10 ms, paused during an
// upgrade) and KARN_SendDetectedDtmf (the DTMF detector poll and the digit
// reports of the active calls every 5 ms, also during an upgrade; idle until
// a detector starts).
#include <algorithm>

#include "mplink/mplink.h"
#include "pri/callctl/callctl.h"
#include "pri/pri_threads.h"
#include "pri/q931/l3.h"
#include "pri/q931/l3_texts.h"
#include "pri/queues.h"
#include "runtime/board.h"
#include "runtime/dtmf.h"
#include "runtime/trace.h"
#include "upgrade/upgrade.h"

std::atomic<uint8_t> G_alive_trace_l3{0};

namespace {
uint8_t g_alive_count = 0;
}  // namespace

void LAYER3_MainPass() {
    if (COM_QNotEmpty(&G_l2_to_l3_queue) && COM_GetQ(&G_l2_to_l3_queue, &G_l3_rx_buf) == 1)
        L3ServL2msg(G_l3_rx_buf);
    if (COM_QNotEmpty(&G_mp_to_l3_queue) && COM_GetQ(&G_mp_to_l3_queue, &G_l3_rx_buf) == 1)
        CALL_ServMpCmd(G_l3_rx_buf.chan, G_l3_rx_buf);
    LAYER3_ScanTimers();
}

void layer3_pass(const PriClock& clock) {
    if (!upgrade_in_progress.load()) {
        LAYER3_MainPass();
        // Counted from the switch-on: the first line after 100 passes.
        if (G_alive_trace_l3.load() != 1) {
            g_alive_count = 0;
        } else if (++g_alive_count % L3_ALIVE_PASSES == 0) {
            g_alive_count = 0;
            trace_l3(l3txt::kAlive, static_cast<int>(sys_tick.load()));
        }
    }
    clock.sleep({0, kLayer3PassNs});
}

void LAYER3_DtmfPass() {
    ACT2DSP_DtmfScan();
    // The MP's channel count is not bounded where it is stored: only the 30
    // channels there are get a report.
    const uint8_t n = std::min<uint8_t>(n_ckt.load(), L3_CHANNELS);
    for (uint8_t ch = 1; ch <= n; ++ch)
        if (LAYER3_GetCallState(ch) == L3_ACTIVE) ACT2DSP_DtmfReport(static_cast<uint8_t>(ch - 1));
}

void dtmf_report_pass(const PriClock& clock) {
    LAYER3_DtmfPass();
    if (ACT2DSP_DtmfIdle())
        clock.sleep({kDtmfIdlePassS, 0});
    else
        clock.sleep({0, kDtmfPassNs});
}
