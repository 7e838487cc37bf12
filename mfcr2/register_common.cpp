// What the incoming and outgoing registers share: their trace line, the DSP
// command with its line, the transition count and the event names.
#include <cstdarg>
#include <cstdio>

#include "mfcr2/register_texts.h"
#include "mfcr2/registers.h"
#include "runtime/board.h"
#include "runtime/trace.h"

void register_line(const char* text, ...) {
    char buf[128];
    va_list ap;
    va_start(ap, text);
    std::vsnprintf(buf, sizeof buf, text, ap);
    va_end(ap);
    trace_r2(regtxt::kLine, static_cast<int>(sys_tick.load()), ckt, buf);
}

void register_command(uint8_t rx, uint8_t tx, uint8_t tone, const char* text, int arg, bool line_first) {
    if (text && line_first) register_line(text, arg);
    SVC_R2_TX(ckt, rx, tx, tone);
    if (text && !line_first) register_line(text, arg);
}

uint32_t register_stray_transitions = 0;
const std::array<const char*, REG_EVENTS> register_event_name = {
    "steady", "ceased", "timer", "stop-timeout", "digit", "pulsed", "congestion",
};
