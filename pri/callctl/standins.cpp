// Stand-ins of the call-control adapter until it is built: each records what
// layer 3 handed it.
#include "pri/callctl/callctl.h"
#include "runtime/standin.h"

namespace {
void record(const char* name, uint8_t channel, const PrimMsg& m) {
    const unsigned n = m.length <= PRIM_DATA_MAX ? m.length : PRIM_DATA_MAX;
    standin_record(name, {channel, m.primitive, m.extra, m.length}, m.data, n);
}
}  // namespace

// "CALL_ServL3msg channel indication state length IES".
void CALL_ServL3msg(uint8_t channel, PrimMsg& rec) {
    record("CALL_ServL3msg", channel, rec);
}

void CALL_ServMpCmd(uint8_t channel, PrimMsg& rec) {
    record("CALL_ServMpCmd", channel, rec);
}
