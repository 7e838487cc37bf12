// Least stand-ins until the layer-3 thread is built: the pass of layer3_main
// takes what reaches it (the queues from LAPD and the MP) and records it, so
// LAPD and the queues can be watched end to end. Each is replaced, under its
// own name, by the issue that builds it.
#include <array>
#include <atomic>

#include "pri/pri.h"
#include "runtime/board.h"
#include "runtime/standin.h"
#include "runtime/trace.h"
#include "upgrade/upgrade.h"

namespace {
std::atomic<unsigned> g_dtmf_passes{0};

void record_prim(const char* name, const PrimMsg& m) {
    const unsigned n = m.length <= PRIM_DATA_MAX ? m.length : PRIM_DATA_MAX;
    standin_record(name, {m.primitive, m.chan, m.extra, m.length}, m.data, n);
}
}  // namespace

std::atomic<uint8_t> G_alive_trace_l3{0};

// ---------------------------------------------------------------- layer 3

void layer3_pass(const PriClock& clock) {
    if (!upgrade_in_progress.load()) {
        PrimMsg m;
        if (COM_QNotEmpty(&G_l2_to_l3_queue) && COM_GetQ(&G_l2_to_l3_queue, &m))
            record_prim("L3ServL2msg", m);
        if (COM_QNotEmpty(&G_mp_to_l3_queue) && COM_GetQ(&G_mp_to_l3_queue, &m))
            record_prim("CALL_ServMpCmd", m);
    }
    clock.sleep({0, kLayer3PassNs});
}

void dtmf_report_pass(const PriClock& clock) {
    ++g_dtmf_passes;
    clock.sleep({0, kDtmfPassNs});
}

// ---------------------------------------------------------------- test hooks

unsigned pri_standin_dtmf_passes() {
    return g_dtmf_passes.load();
}
void pri_standin_reset() {
    g_dtmf_passes = 0;
}
