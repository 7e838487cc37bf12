// The R2 DSP's tone interface: the command word that starts and stops a
// channel's receiver and sender, and the event words read for all channels
// once per scan. Each call is one sequence on the host port's shared address
// register; the caller holds trunk_lock so that no two sequences interleave.
#include "mfcr2/mfcr2.h"
#include "mfcr2/texts.h"
#include "mplink/mplink.h"
#include "r2/trunk.h"
#include "runtime/board.h"
#include "runtime/trace.h"

namespace {

// Host-port registers (one byte each, high byte first).
enum : uint8_t {
    HP_CONTROL_HI = 0x00,
    HP_CONTROL_LO = 0x01,
    HP_DATA_INC_HI = 0x10,
    HP_DATA_INC_LO = 0x11,
    HP_ADDR_HI = 0x20,
    HP_ADDR_LO = 0x21,
    HP_DATA_HI = 0x30,
    HP_DATA_LO = 0x31,
};
// Control values around the event poll.
constexpr uint8_t kPollOpen = 2, kPollClose = 8;

int tick() {
    return static_cast<int>(sys_tick.load());
}

// The relay events of a changed event word on a circuit that relays.
void relay_event(uint8_t ch, uint8_t rx1, uint8_t rx2) {
    const uint8_t sending = rx1 & 7;
    const bool steady = r2_tone_steady(rx2);
    const bool ended = rx2 == R2_TONE_ENDED;
    switch (r2_direction_type[ch]) {
        case R2_DIR_BCK:
            if (steady) {
                relay_evt_flag[ch] = 1;
                relay_evt_code[ch] = rx2;
                Digit_Rcvsts[ch] = 1;
                trace_r2(mfcr2txt::kEvtB1, tick(), ch, rx1, rx2);
            } else if (ended && sending == R2_TX_SENDING_BCK) {
                relay_stop_flag[ch] = 1;
                trace_r2(mfcr2txt::kEvtB2, tick(), ch, rx1, rx2);
            } else {
                trace_r2(mfcr2txt::kEvtB3, tick(), ch, rx1, rx2);
            }
            break;
        case R2_DIR_FWD:
            if (steady) {
                relay_evt_flag[ch] = 1;
                relay_evt_code[ch] = rx2;
                Digit_Rcvsts[ch] = 1;
                trace_r2(mfcr2txt::kEvtF1, tick(), ch, rx1, rx2, rx2 >> 4);
            } else if (ended && sending == R2_TX_SENDING_FWD) {
                relay_stop_flag[ch] = 1;
                trace_r2(mfcr2txt::kEvtF2, tick(), ch, rx1, rx2);
            } else {
                trace_r2(mfcr2txt::kEvtF3, tick(), ch, rx1, rx2);
            }
            break;
        default:
            break;
    }
}

}  // namespace

void SVC_R2_TX(uint8_t ch, uint8_t rx_command, uint8_t tx_command, uint8_t tone) {
    if (ch >= R2_DSP_CHANNELS) return;
    DSP_WriteReg(HP_ADDR_HI, static_cast<uint8_t>(R2_CMD_WORD >> 8));
    DSP_WriteReg(HP_ADDR_LO, static_cast<uint8_t>((R2_CMD_WORD & 0xFF) + ch));
    const auto high = static_cast<uint8_t>(((ch + 1) << 4) | rx_command);
    const auto low = static_cast<uint8_t>(tone | tx_command);
    DSP_WriteReg(HP_DATA_HI, high);
    DSP_WriteReg(HP_DATA_LO, low);
    trace_r2(mfcr2txt::kSvcR2Tx, tick(), ch, r2_state[ch], high, low, tone >> 4);
}

void r2_evt_poll() {
    DSP_WriteReg(HP_CONTROL_HI, kPollOpen);
    DSP_WriteReg(HP_CONTROL_LO, kPollOpen);
    DSP_WriteReg(HP_ADDR_HI, static_cast<uint8_t>(R2_EVT_WORDS >> 8));
    DSP_WriteReg(HP_ADDR_LO, static_cast<uint8_t>(R2_EVT_WORDS & 0xFF));
    const uint8_t host = target_system.load();
    for (uint8_t ch = 0; ch < R2_DSP_CHANNELS; ++ch) {
        const uint8_t rx1 = DSP_ReadReg(HP_DATA_INC_HI);
        const uint8_t rx2 = DSP_ReadReg(HP_DATA_INC_LO);
        if (rx2 != r2rx2[ch]) {
            if (host == 1)
                trace_r2(mfcr2txt::kEvt, tick(), ch, rx1, rx2);
            else if (host == 0 && r2_sig[ch] == 1)
                relay_event(ch, rx1, rx2);
        }
        r2rx2[ch] = rx2;
        r2rx1[ch] = rx1;
    }
    DSP_WriteReg(HP_CONTROL_HI, kPollClose);
    DSP_WriteReg(HP_CONTROL_LO, kPollClose);
}
