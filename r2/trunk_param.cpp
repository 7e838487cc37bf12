// The trunk configuration message (TRUNK_PARAM_CMD 0x46): one circuit's trunk
// type, digit signalling, calling-number setting, group II category,
// collect-call option and two line timings.
#include "mplink/mplink.h"
#include "r2/ie_walk.h"
#include "r2/texts.h"
#include "r2/trunk.h"
#include "runtime/trace.h"

namespace {

// Three settings have two identifiers each, and both lead to the same case. A new element must be
// added to known() as well as to apply(), or it is never applied.
enum : uint8_t {
    QRS_IE_SET_TRUNK_TYPE = 0x07,
    QRS_IE_LUM_SIGNAL_TYPE = 0x44,
    QRS_IE_RESTRICT_ANI_DGT = 0x45,
    QRS_IE_R2_GRP_II_TYPE = 0x46,
    IE_COLLECT_CALL = 0x4C,
    IE_COLLECT_CALL_ALT = 0x84,
    IE_ANSWER_TIME = 0x4D,
    IE_ANSWER_TIME_ALT = 0x85,
    IE_RX_BREAK = 0x4E,
    IE_RX_BREAK_ALT = 0x86,
    QRS_IE_E1_SUB_TYPE = 0x70,
};

// Element 0x44 value to digits_type and its trace name.
struct SignalType {
    // Low nibble for receiving, high nibble for sending, 2 meaning R2: 0x02 receives R2 only, 0x20
    // sends it only, 0x22 does both.
    uint8_t digits;
    const char* name;
};
// Indexed by the element's value, so the order of the entries is part of the message format.
constexpr SignalType kSignalTypes[] = {
    {0x01, r2txt::kTpPulse},  {0x00, r2txt::kTpDtmf},   {0x22, r2txt::kTpAllR2},
    {0x02, r2txt::kTpRxOnly}, {0x20, r2txt::kTpTxOnly},
};
// Gives the same digits_type as value 1; only the traced name tells them apart.
constexpr SignalType kSignalDefault{0x00, r2txt::kTpDefault};

// Decides both the data length reported to the walk and whether apply() may read v[0].
bool known(uint8_t id) {
    switch (id) {
        case QRS_IE_SET_TRUNK_TYPE:
        case QRS_IE_LUM_SIGNAL_TYPE:
        case QRS_IE_RESTRICT_ANI_DGT:
        case QRS_IE_R2_GRP_II_TYPE:
        case IE_COLLECT_CALL:
        case IE_COLLECT_CALL_ALT:
        case IE_ANSWER_TIME:
        case IE_ANSWER_TIME_ALT:
        case IE_RX_BREAK:
        case IE_RX_BREAK_ALT:
        case QRS_IE_E1_SUB_TYPE:
            return true;
        default:
            return false;
    }
}

// Stores one element for circuit c, which the caller has already checked against N_CKT.
void apply(uint8_t c, uint8_t id, uint8_t v) {
    const bool larger = target_system.load() == 1;
    switch (id) {
        case QRS_IE_SET_TRUNK_TYPE:
            trace_cat(TRACE_CAT_SUDEX1, r2txt::kTpTrunkType, c, v);
            // The value for R2 depends on the target system: 2 when target_system is 1, otherwise
            // 1. So value 1 stores 6 on one system and 3 on the other.
            trunk_type[c] = ((larger && v == 2) || (!larger && v == 1)) ? TRUNK_TYPE_R2 : TRUNK_TYPE_OTHER;
            break;
        case QRS_IE_LUM_SIGNAL_TYPE: {
            trace_cat(TRACE_CAT_SUDEX1, r2txt::kTpSignalType, c, v);
            const SignalType& t = v < std::size(kSignalTypes) ? kSignalTypes[v] : kSignalDefault;
            digits_type[c] = t.digits;
            alarm_sup_on = 1;
            trace_cat(TRACE_CAT_SUDEX1, "%s", t.name);
            break;
        }
        case QRS_IE_RESTRICT_ANI_DGT:
            trace_cat(TRACE_CAT_SUDEX1, r2txt::kTpRestrictAni, c, v);
            restrict_ani[c] = v;
            break;
        case QRS_IE_R2_GRP_II_TYPE:
            trace_cat(TRACE_CAT_SUDEX1, r2txt::kTpGroupII, c, v);
            // Value 0 selects the default 0x18. Otherwise value 1 gives 0x18 when target_system is
            // 1 (1 * 16 + 8) and 0x09 when it is not (1 + 8).
            calling_category[c] = v == 0 ? 0x18 : static_cast<uint8_t>(larger ? v * 16 + 8 : v + 8);
            break;
        case IE_COLLECT_CALL:
        case IE_COLLECT_CALL_ALT:
            collect_call_opt[c] = v;
            break;
        case IE_ANSWER_TIME:
        case IE_ANSWER_TIME_ALT:
            // Widened before multiplying, so 255 is stored as 1020 instead of wrapping in a byte.
            answer_time[c] = uint32_t{v} * 4;
            break;
        case IE_RX_BREAK:
        case IE_RX_BREAK_ALT:
            // The largest limit is 1020; with the extra 10 that pulse_cnt must be able to reach,
            // it needs more than 8 bits.
            rx_break_limit[c] = uint32_t{v} * 4;
            break;
        case QRS_IE_E1_SUB_TYPE:
            trace_cat(TRACE_CAT_SUDEX1, r2txt::kTpSubType, c, v);
            break;
        default:
            break;
    }
}

}  // namespace

// The elements start after three leading bytes. The first lambda asks for one data byte for a
// known element and none for others, which are then passed over. The fields written are guarded by
// trunk_lock, which is not taken here.
void trunk_ie_msg_process(uint8_t port, uint16_t n, const uint8_t* m) {
    if (port >= N_CKT) return;
    r2_ie_walk(
        m + 3, n, [](uint8_t id, unsigned) { return known(id) ? 1u : 0u; },
        [&](uint8_t id, unsigned, const uint8_t* v) {
            if (known(id)) apply(port, id, v[0]);
        });
}
