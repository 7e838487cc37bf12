// Layer-1 supervision on the timer thread: the line monitor (alarm
// indicators, fault check, busy indicator, T1), the primitive poll with the
// debounce of deactivations, the status indicators and the reports to LAPD.
#include <iterator>

#include "mplink/mplink.h"
#include "pri/l1/l1.h"
#include "pri/l1/l1_texts.h"
#include "pri/l1/peb2256.h"
#include "pri/pri.h"
#include "pri/queues.h"
#include "runtime/board.h"
#include "runtime/trace.h"

IndicatorState G_indicator_state;
L1State G_l1;

namespace {

int stamp() {
    return static_cast<int>(sys_tick.load());
}

// One byte the driver fills; a failed read keeps the previous value.
void read_octet(uint8_t count, uint8_t* value) {
    uint8_t v = *value;
    if (PEB_ReadBlock(count, &v, sizeof v) > 0) *value = v;
}

void read_fstate() {
    uint8_t v = static_cast<uint8_t>(G_l1.fstate);
    read_octet(PEB_OP_FSTATE, &v);
    G_l1.fstate = v;
}

void stop_t1() {
    G_l1.t1_running = 0;
    G_l1.t1_count = 0;
    trace_l1(l1txt::kStopT1, stamp());
}

// The primitives the poll only traces, with their texts.
struct TracedPrim {
    uint8_t code;
    const char* text;
};
constexpr TracedPrim kTracedPrims[] = {
    {L1P_MPH_EI0, l1txt::kMphEi0}, {L1P_MPH_EI1, l1txt::kMphEi1}, {L1P_MPH_EI2, l1txt::kMphEi2},
    {L1P_MPH_EI3, l1txt::kMphEi3}, {L1P_MPH_EI4, l1txt::kMphEi4}, {L1P_MPH_AI, l1txt::kMphAi},
};

constexpr uint16_t kFaultCodes = L1_IND_LOS | L1_IND_AIS | L1_IND_RA | L1_IND_16;

// While a framer alarm shows, the all-clear report flags are withdrawn. The
// all-clear report itself is not made: indicator 16 is never switched off
// on this board, so it could not be reached.
void fault_check() {
    const uint16_t word = G_indicator_state.on_word.load();
    if (word & kFaultCodes)
        G_indicator_state.on_word.store(
            static_cast<uint16_t>(word & ~(L1_IND_REPORT_FLAG1 | L1_IND_REPORT_FLAG2)));
}

void busy_indicator() {
    bool busy = false;
    for (uint8_t ch = 1; ch <= 30 && !busy; ++ch) busy = LAYER3_GetCallState(ch) != 0;
    L1_SetIndicator(L1_IND_BUSY, busy ? 1 : 0);
}

}  // namespace

const char* L1_FStateTag(uint32_t fstate) {
    return fstate < std::size(l1txt::kFStateTags) ? l1txt::kFStateTags[fstate] : l1txt::kFStateOther;
}

void L1_SetIndicator(uint8_t code, uint8_t value) {
    const uint8_t rec[2] = {code, value};
    PEB_WriteBlock(PEB_OP_INDICATOR, rec);
    std::atomic<uint8_t>* mask = nullptr;
    uint8_t bit = 0;
    switch (code) {
        case L1_IND_LINK_DOWN:
        case L1_IND_LOS:
        case L1_IND_AIS:
        case L1_IND_RA:
            mask = &G_indicator_state.off_low;
            bit = code;
            break;
        case L1_IND_16:
        case L1_IND_STATUS:
        case L1_IND_BLINK:
        case L1_IND_BUSY:
            mask = &G_indicator_state.off_high;
            bit = static_cast<uint8_t>(code >> 4);
            break;
        default:
            return;  // all indicators at once: the driver only
    }
    const uint16_t word = G_indicator_state.on_word.load();
    if (value == 1) {
        mask->store(static_cast<uint8_t>(mask->load() & ~bit));
        G_indicator_state.on_word.store(static_cast<uint16_t>(word | code));
    } else {
        mask->store(static_cast<uint8_t>(mask->load() | bit));
        G_indicator_state.on_word.store(static_cast<uint16_t>(word & ~code));
    }
}

void L1_PutToL2(uint8_t primitive) {
    RBUF_Put4(&G_l1_to_l2_queue, 0, primitive, 0, 0);
}

void L1_PhIndication(uint8_t primitive) {
    L1_PutToL2(primitive);
    trace_l1(primitive == PH_AI ? l1txt::kActivate : l1txt::kDeactivated, stamp());
}

void L1_LineMonitor() {
    if (G_mp_ready.load() != 1) return;
    read_fstate();
    read_octet(PEB_FRS0, &G_l1.frs0);
    const uint8_t frs0 = G_l1.frs0;
    if (!(frs0 & PEB_FRS0_AIS)) {
        L1_SetIndicator(L1_IND_AIS, 0);
        if (frs0 & PEB_FRS0_LFA) {
            const uint8_t octet = 0x20;
            PEB_WriteBlock(PEB_OP_BCH_RX, &octet);
        }
    }
    if (!(frs0 & PEB_FRS0_RRA)) L1_SetIndicator(L1_IND_RA, 0);
    if (!(frs0 & PEB_FRS0_LOS)) L1_SetIndicator(L1_IND_LOS, 0);
    read_octet(PEB_OP_INDICATOR, &G_l1.status);
    if (!(G_l1.status & 0x04)) L1_SetIndicator(L1_IND_STATUS, 0);
    fault_check();
    if (++G_l1.monitor_pass >= L1_BUSY_PASSES) {
        G_l1.monitor_pass = 0;
        busy_indicator();
    }
    if (G_l1.t1_running && ++G_l1.t1_count >= L1_T1_PASSES) {
        G_l1.t1_running = 0;
        G_l1.t1_count = 0;
        trace_l1(l1txt::kT1Expired, stamp());
        L1_PhIndication(PH_DI);
        trace_l1(l1txt::kValidPhDi, stamp());
    }
}

void L1_PollPrimitive() {
    read_fstate();
    // A read that fails reads as "nothing waiting", never as the last primitive again.
    uint8_t rec[PEB_L1_RECORD_SIZE] = {0xFF, 0, 0};
    PEB_ReadBlock(PEB_OP_L1_PRIMITIVE, rec);
    if (rec[0] == 0xFF) return;
    const char* tag = L1_FStateTag(G_l1.fstate);
    switch (rec[1]) {
        case L1P_PH_AI:
            if (G_l1.t1_running) {
                stop_t1();  // the deactivation was too short to report
                return;
            }
            L1_PhIndication(PH_AI);
            stop_t1();
            trace_l1(l1txt::kPhAi, stamp(), tag);
            return;
        case L1P_PH_DI:
            G_l1.t1_running = 1;  // a running T1 goes on counting
            trace_l1(l1txt::kStartT1, stamp());
            trace_l1(l1txt::kPhDi, stamp());
            return;
        default:
            for (const TracedPrim& p : kTracedPrims) {
                if (p.code == rec[1]) {
                    trace_l1(p.text, stamp(), tag);
                    return;
                }
            }
            trace_l1(l1txt::kUnknown, stamp(), tag, rec[1]);
    }
}

void L1_ResetState() {
    G_l1 = L1State{};
    G_indicator_state.off_low = 0xFF;
    G_indicator_state.off_high = 0xFF;
    G_indicator_state.on_word = 0x00FF;
}
