// The MP's board settings on the PRI board.
#include "pri/pri_settings.h"

#include <cstdio>
#include <cstring>

#include "mplink/mplink.h"
#include "pri/l1/l1.h"
#include "pri/pri_texts.h"
#include "runtime/trace.h"
#include "runtime/trace_mask.h"

std::atomic<uint8_t> G_crc4{1};

namespace {

constexpr size_t kSubListMax = 500;

const char* on_off(uint8_t flag) {
    return flag ? pritxt::kOn : pritxt::kOff;
}

void apply_clock(uint8_t value) {
    // The first settings command does not switch the clock: the framer set-up
    // that follows it chooses the role from G_clock_mode.
    if (!g_bBoardSetDone) return;
    if (value != 0) {
        L1_ClockMaster();
        G_clock_mode = 1;
        trace_cat(TRACE_CAT_SUDEX2, "%s", pritxt::kClockMaster1);
        trace_cat(TRACE_CAT_SUDEX2, "%s", pritxt::kClockMaster2);
    } else {
        L1_ClockSlave();
        G_clock_mode = 0;
        trace_cat(TRACE_CAT_SUDEX2, "%s", pritxt::kClockSlave1);
        trace_cat(TRACE_CAT_SUDEX2, "%s", pritxt::kClockSlave2);
    }
}

void apply_trace_switches(uint8_t o1, uint8_t o2) {
    trace_mask.sudex = o1 & 0x01 ? 1 : 0;
    trace_mask.all = o2 & 0x08 ? 1 : 0;
    trace_mask.l1 = o2 & 0x01 ? 1 : 0;
    trace_mask.l2 = o2 & 0x02 ? 1 : 0;
    trace_mask.l3 = o2 & 0x04 ? 1 : 0;
    trace_print(pritxt::kPrintSetting, on_off(trace_mask.sudex), on_off(trace_mask.all),
                on_off(trace_mask.l1), on_off(trace_mask.l2), on_off(trace_mask.l3));
}

// The nested list of element 0x7F: sub-elements read from a zeroed copy, so
// octets beyond the list read as 0.
void apply_sub_elements(const SudexIe& ie) {
    uint8_t buf[kSubListMax] = {};
    std::memcpy(buf, ie.value, ie.len);
    for (size_t s = 0; s < ie.len; s += buf[s + 1] + 2u) {
        const uint8_t* v = buf + s + 2;
        switch (buf[s]) {
            case PRI_SUB_IE_CLOCK:
                apply_clock(v[0]);
                break;
            case PRI_SUB_IE_TRACE:
                apply_trace_switches(v[0], v[1]);
                break;
            default:
                break;
        }
    }
}

void apply_element(const SudexIe& ie) {
    uint8_t b = 0;
    switch (ie.id) {
        case QRS_IE_TE_NT_MODE:
            if (!ie_take(ie, &b, 1)) return;
            G_line_if_mode = b;
            trace_print(pritxt::kMpCmdMode, b ? pritxt::kTeMode : pritxt::kNtMode);
            g_bLineParamSet = 1;
            return;
        case QRS_IE_GAIN:  // no gain on this board
            return;
        case QRS_IE_SET_TIME: {
            uint8_t t[7];
            if (!ie_take(ie, t, sizeof t)) return;
            std::printf(pritxt::kSetTime, t[0], t[1], t[2], t[3], t[4], t[5], t[6]);
            SetSystemClock(t);
            return;
        }
        case QRS_IE_ORBL_EN:
            if (!ie_take(ie, &b, 1)) return;
            G_crc4 = b;
            L1_SetCrc4Check(G_crc4.load());
            return;
        case QRS_IE_SUB_IE:
            apply_sub_elements(ie);
            return;
        default:
            return;
    }
}

}  // namespace

void Cmd_SettingsPri(uint16_t n, const uint8_t* m) {
    // Every element is stepped as id, length, value; one whose value runs past
    // the payload is not applied and ends the walk (traced).
    ie_walk(m + 3, n, apply_element);
}

void pri_settings_reset() {
    G_line_if_mode = 1;
    G_crc4 = 1;
    G_clock_mode = 0;
}
