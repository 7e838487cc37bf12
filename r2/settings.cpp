// The R2 board settings (BOARD_SETTINGS_CMD 0x07): line-signal and register
// timing, incoming-call options, exchange variety, the R2 DSP, TDM gain,
// CRC4, line side, clock role and time of day. Timing values are scaled by
// the country in force when each element is applied: Brazil by its own
// factor, every other nation code by the first.
#include <cstdio>

#include "mplink/mplink.h"
#include "r2/ie_walk.h"
#include "r2/texts.h"
#include "r2/trunk.h"
#include "runtime/board.h"
#include "runtime/tdm.h"
#include "runtime/trace.h"

namespace {

// Cmd_SettingsR2 hands the payload to the element walker together with two rules: reads tells how
// many value bytes an element needs, and apply carries it out. Both switch on the same codes, so a
// new element needs a case in each. A nested list goes from apply to sub_elements, which acts on
// the clock element alone through clock_role. Results are left in globals shared with the rest of
// the personality.
enum : uint8_t {
    QRS_IE_SET_RLS_GUARD_TIME = 0x03,
    QRS_IE_GAIN = 0x19,
    QRS_IE_SET_TIME_R2 = 0x1D,
    QRS_IE_DEV_ROUTER_IP = 0x38,
    QRS_IE_BUTTON_STR = 0x3B,
    QRS_IE_ASC_MAC_ADDR = 0x3C,
    QRS_IE_DEV_NET_MASK = 0x3E,
    QRS_IE_SUB_DEV_ID_R2 = 0x3F,
    QRS_IE_RSGM_SEQ = 0x40,
    QRS_IE_CPU_TYPE_R2 = 0x43,
    QRS_IE_TE_NT_MODE = 0x45,
    QRS_IE_DEVICE_NUMBER = 0x4A,
    QRS_IE_NET_PARA_R2 = 0x4B,
    QRS_IE_ORBL_EN = 0x57,
    QRS_IE_SUB_IE_R2 = 0x7F,
    SUB_IE_CLOCK = 0x1A,
};

constexpr size_t kSubIeBuffer = 500;
constexpr uint8_t kGainIe = 0x22;

// Value bytes each element's rule reads.
unsigned reads(uint8_t id, unsigned l) {
    switch (id) {
        case QRS_IE_SET_TIME_R2:
            return 7;
        case QRS_IE_BUTTON_STR:
            return 2;
        case QRS_IE_SUB_IE_R2:
            return l;  // the nested list as a whole
        case QRS_IE_GAIN:
            return 0;  // any value, none read
        case QRS_IE_SET_RLS_GUARD_TIME:
        case QRS_IE_DEV_ROUTER_IP:
        case QRS_IE_ASC_MAC_ADDR:
        case QRS_IE_DEV_NET_MASK:
        case QRS_IE_SUB_DEV_ID_R2:
        case QRS_IE_RSGM_SEQ:
        case QRS_IE_CPU_TYPE_R2:
        case QRS_IE_TE_NT_MODE:
        case QRS_IE_DEVICE_NUMBER:
        case QRS_IE_NET_PARA_R2:
        case QRS_IE_ORBL_EN:
            return 1;
        default:
            return 0;
    }
}

// The clock is switched at once only when g_bBoardSetDone is set; otherwise just the mode is
// stored.
void clock_role(uint8_t v) {
    if (v == 0) {
        if (g_bBoardSetDone) r2_clock_slave();
        G_clock_mode = 0;
        trace_print("%s", r2txt::kClockSlave1);
        trace_print("%s", r2txt::kClockSlave2);
    } else {
        if (g_bBoardSetDone) r2_clock_master();
        G_clock_mode = 1;
        trace_print("%s", r2txt::kClockMaster1);
        trace_print("%s", r2txt::kClockMaster2);
    }
}

void sub_elements(const uint8_t* value, unsigned l) {
    uint8_t buf[kSubIeBuffer] = {};
    for (unsigned i = 0; i < l; ++i) buf[i] = value[i];
    unsigned s = 0;
    while (s < l) {
        if (buf[s] == SUB_IE_CLOCK) clock_role(buf[s + 2]);
        // The 2 covers the code and length bytes, so even an empty element moves the walk on.
        // Bytes 1A 01 01 select master and advance by 3.
        s += buf[s + 1] + 2u;
    }
}

void apply(uint8_t id, unsigned l, const uint8_t* p) {
    const bool brazil = nation_code.load() == 0x55FF;
    // Gain is let through although it reads nothing, because its rule stores a constant.
    if (reads(id, l) == 0 && id != QRS_IE_GAIN) return;  // no value of its own: not read
    const uint8_t v = reads(id, l) ? p[0] : 0;
    switch (id) {
        case QRS_IE_SET_RLS_GUARD_TIME: {
            // Values 10 to 150 are scaled: 20 gives 100 for Brazil, 120 elsewhere. Anything
            // outside that range gives the bare factor, 5 or 6.
            const uint32_t guard = (v >= 10 && v <= 150) ? v * (brazil ? 5u : 6u) : (brazil ? 5u : 6u);
            rls_timer_preset.fill(guard);
            std::printf(r2txt::kGuardTime, static_cast<int>(rls_timer_preset[0]));
            break;
        }
        case QRS_IE_GAIN:
            tdm_gain_idx = kGainIe;
            break;
        case QRS_IE_SET_TIME_R2:
            std::printf(r2txt::kSetTime, p[0], p[1], p[2], p[3], p[4], p[5], p[6]);
            SetSystemClock(p);
            break;
        case QRS_IE_DEV_ROUTER_IP:
            did_dgt_count = v;
            break;
        case QRS_IE_BUTTON_STR: {
            // The second byte picks the timer: 0 incoming, 1 outgoing, 2 stop; other values change
            // nothing. A first byte of 10 gives 500 for Brazil, 600 elsewhere.
            const uint32_t t = v * (brazil ? 50u : 60u);
            if (p[1] == 0) r2_in_timeout = t;
            if (p[1] == 1) r2_out_timeout = t;
            if (p[1] == 2) r2_stop_timeout = t;
            break;
        }
        case QRS_IE_ASC_MAC_ADDR:
            // Multiplying first matters, since 20/33 alone is 0 in integers; 50 becomes 1000/33,
            // cut to 30.
            r2_pulse_time = brazil ? v : v * 20u / 33u;
            break;
        case QRS_IE_DEV_NET_MASK:
            // Here Brazil is the scaled case and the others take the value as it is, the reverse
            // of the pulse time.
            ready_sig_timer = brazil ? v * 20u / 33u : v;
            ready_sig_time = ready_sig_timer;
            break;
        case QRS_IE_SUB_DEV_ID_R2:
            incoming_clid_req = v != 0 ? 1 : 0;
            break;
        case QRS_IE_RSGM_SEQ:
            r2dsp_board = v != 0 ? 1 : 0;
            trace_cat(TRACE_CAT_SUDEX1, r2txt::kR2Dsp, r2dsp_board ? r2txt::kYes : r2txt::kNo);
            break;
        case QRS_IE_CPU_TYPE_R2:
            // The cast wraps, so 255 is stored as 0.
            px_variety = static_cast<uint8_t>(v + 1);
            break;
        case QRS_IE_TE_NT_MODE:
            // The mode is stored before the framer set-up is run again.
            G_line_if_mode = v;
            trace_print(r2txt::kMpCmd, v != 0 ? r2txt::kTeMode : r2txt::kNtMode);
            peb2256_cas_init();
            break;
        case QRS_IE_DEVICE_NUMBER:
            r2_a1_base = v * (brazil ? 50u : 60u);
            break;
        case QRS_IE_NET_PARA_R2: {
            const uint32_t t = v * (brazil ? 50u : 60u);
            // Zero selects 240 whatever the country, whereas r2_a1_base above keeps a zero.
            r2_a1_timeout = t != 0 ? t : 240;
            break;
        }
        case QRS_IE_ORBL_EN:
            crc4_on = v != 0 ? 1 : 0;
            trace_print("%s", crc4_on ? r2txt::kCrcOn : r2txt::kCrcOff);
            // The flag is raised for either CRC4 choice, but only when target_system is 1.
            if (target_system.load() == 1) g_bLineParamSet = 1;
            break;
        case QRS_IE_SUB_IE_R2:
            sub_elements(p, l);
            break;
        default:
            break;
    }
}

}  // namespace

void Cmd_SettingsR2(uint16_t n, const uint8_t* m) {
    // Skips the code byte and the two length bytes; n counts the payload alone.
    r2_ie_walk(m + 3, n, reads, apply);
}
