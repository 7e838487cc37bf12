// Messages on the global call reference: the peer's RESTART clears the
// channels it names (or all of them) and is acknowledged; any other message
// there is answered with STATUS.
#include <array>

#include "pri/callctl/callctl.h"
#include "pri/q931/l3.h"
#include "pri/q931/l3_texts.h"
#include "runtime/board.h"
#include "runtime/trace.h"

namespace {

int stamp() {
    return static_cast<int>(sys_tick.load());
}

enum : uint8_t { RESTART_INDICATED = 0, RESTART_SINGLE_IF = 6, RESTART_ALL_IF = 7 };

void put(PrimMsg& msg, uint8_t octet) {
    if (msg.length < PRIM_DATA_MAX) msg.data[msg.length++] = octet;
}

void acknowledge_interface(uint8_t restart_class) {
    PrimMsg& out = LAYER3_ReqBuf();
    put(out, IE_RESTART_IND);
    put(out, 1);
    put(out, static_cast<uint8_t>(0x80 | restart_class));
    LAYER3_SendGlobalMsg(0, out, MT_RESTART_ACK);
}

void restart_all() {
    for (uint8_t ch = 1; ch <= L3_CHANNELS; ++ch) LAYER3_RestartChan(ch);
}

// One channel identification IE of a class-0 RESTART: false ends the RESTART
// (a slot that names no channel, an IE too short or running past the message).
bool restart_indicated(const PrimMsg& msg, int off) {
    const int len = LAYER3_IeLen(msg, off);
    const int octet3 = LAYER3_IeOctet(msg, off, 0);
    // Octet 3, the interface identifier when octet 3 says it is there, octet 3.2.
    const int header = octet3 >= 0 && (octet3 & CHID_INTERFACE_ID) ? 3 : 2;
    if (!LAYER3_IeWhole(msg, off) || len < header) {
        trace_l3(l3txt::kShortRestartChIe, stamp(), len);
        return false;
    }
    std::array<uint8_t, 256> slots{};
    int m = 0;
    for (int k = header; k < len; ++k) {
        const uint8_t slot = static_cast<uint8_t>(LAYER3_IeOctet(msg, off, k) & 0x7F);
        const uint8_t ch = LAYER3_SlotToChan(slot);
        if (ch == 255) {
            trace_l3(l3txt::kWrongRestartSlot, stamp(), slot);
            return false;
        }
        trace_l3(l3txt::kRestartChannel, stamp(), ch);
        LAYER3_RestartChan(ch);
        slots[static_cast<size_t>(m++)] = slot;
    }
    PrimMsg& out = LAYER3_ReqBuf();
    put(out, IE_CHANNEL_ID);
    put(out, static_cast<uint8_t>(m + 2));
    put(out, CHID_OCTET3_PRI_EXCLUSIVE);
    put(out, CHID_OCTET32_B_UNITS);
    for (int i = 0; i < m; ++i) put(out, static_cast<uint8_t>(i == m - 1 ? slots[i] | 0x80 : slots[i]));
    put(out, IE_RESTART_IND);
    put(out, 1);
    put(out, 0x80 | RESTART_INDICATED);
    LAYER3_SendGlobalMsg(0, out, MT_RESTART_ACK);
    WDT_Kick();
    return true;
}

void restart(const PrimMsg& msg) {
    // A restart indicator without its octet counts as none.
    const int octet = LAYER3_IeOctet(msg, LAYER3_FindIe(msg, IE_RESTART_IND), 0);
    if (octet < 0) {
        trace_l3(l3txt::kRiMissing, stamp());
        return;
    }
    const uint8_t restart_class = static_cast<uint8_t>(octet & 7);
    WDT_Kick();
    switch (restart_class) {
        case RESTART_SINGLE_IF:
            trace_l3(l3txt::kRestartSingle, stamp());
            restart_all();
            acknowledge_interface(restart_class);
            return;
        case RESTART_ALL_IF:
            trace_l3(l3txt::kRestartAll, stamp());
            restart_all();
            acknowledge_interface(restart_class);
            return;
        case RESTART_INDICATED: {
            const int n = LAYER3_CountIe(msg, IE_CHANNEL_ID);
            if (n == 0) {
                trace_l3(l3txt::kMissingChIe, stamp());
                return;
            }
            for (int i = 0; i < n; ++i)
                if (!restart_indicated(msg, LAYER3_FindNthIe(msg, IE_CHANNEL_ID, i))) return;
            return;
        }
        default:
            trace_l3(l3txt::kWrongRi, stamp(), restart_class);
            return;
    }
}

}  // namespace

void LAYER3_RestartChan(uint8_t channel) {
    LAYER3_StopAllTimers(channel, L3_TIMER_OWNER);
    LAYER3_ResetCallRec(channel);
    CALL_SendInd(channel, CC_RESTART_IND);
}

void LAYER3_GlobalCall(PrimMsg& msg) {
    switch (msg.data[L3_OFF_TYPE]) {
        case MT_RESTART:
            restart(msg);
            return;
        case MT_RESTART_ACK:  // only T316 would wait for it, never started here
        case MT_STATUS:
            return;
        default: {
            CallRec& rec = G_call_rec[L3_SCRATCH];
            rec.state = L3_NULL;
            rec.cr_len = 2;
            rec.cr_high = 0;
            rec.cr_low = 0;
            rec.direction = (msg.data[L3_OFF_CR_HIGH] & L3_CR_FLAG) ? L3_DIR_OUTGOING : L3_DIR_INCOMING;
            PrimMsg& out = LAYER3_ReqBuf();
            LAYER3_PutCause(out, CAUSE_INVALID_CR);
            LAYER3_PutCallState(out, L3_NULL);
            LAYER3_SendMsg(L3_SCRATCH, rec, out, MT_STATUS);
            trace_l3(l3txt::kGlobalStatus, stamp());
            return;
        }
    }
}
