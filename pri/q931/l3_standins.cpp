// Stand-ins of the data-link events other than received messages, and of the
// timer expiry actions, until they are built: each records what reached it.
#include "pri/q931/l3.h"
#include "runtime/standin.h"

namespace {
void record(const char* name, const PrimMsg& m) {
    const unsigned n = m.length <= PRIM_DATA_MAX ? m.length : PRIM_DATA_MAX;
    standin_record(name, {m.primitive, m.chan, m.extra, m.length}, m.data, n);
}
}  // namespace

void LAYER3_PhAiInd(PrimMsg& msg) {
    record("LAYER3_PhAiInd", msg);
}
void LAYER3_PhDiInd(PrimMsg& msg) {
    record("LAYER3_PhDiInd", msg);
}
void LAYER3_DlEstInd(PrimMsg& msg) {
    record("LAYER3_DlEstInd", msg);
}
void LAYER3_DlEstConf(PrimMsg& msg) {
    record("LAYER3_DlEstConf", msg);
}
void LAYER3_DlRelInd(PrimMsg& msg) {
    record("LAYER3_DlRelInd", msg);
}
void LAYER3_DlRelConf(PrimMsg& msg) {
    record("LAYER3_DlRelConf", msg);
}
void LAYER3_DlUdataInd(PrimMsg& msg) {
    record("LAYER3_DlUdataInd", msg);
}

// "LAYER3_TimeOutProcess channel id argument count".
void LAYER3_TimeOutProcess(const TimerSlotValue& slot) {
    standin_record("LAYER3_TimeOutProcess", {slot.channel, slot.id, slot.argument, slot.count});
}
