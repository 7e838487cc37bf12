// CAS transmit and receive.
#include "r2/cas.h"

#include "mplink/mplink.h"
#include "r2/alarm.h"
#include "r2/texts.h"
#include "r2/trunk.h"
#include "runtime/board.h"
#include "runtime/tdm.h"
#include "runtime/trace.h"

void CAS_tx(uint8_t ch, uint8_t code) {
    if (ch >= N_CKT) return;
    tx_abcd[ch] = code;
    trace_r2(r2txt::kCasTx, static_cast<int>(sys_tick.load()), ch, code, trk_state[ch], incoming_flag[ch]);
}

void CAS_tx_slot_write(uint8_t i) {
    if (i >= CAS_SLOT_REGS) return;
    // The cast drops what the shift pushes past bit 7, and the mask keeps circuit i + 15 in its
    // own nibble. For i = 2, codes 9 and 13 go to register 0x73 as 0x9D.
    PEB_WriteReg(static_cast<uint8_t>(PEB_XS2 + i),
                 static_cast<uint8_t>(tx_abcd[i] << 4 | (tx_abcd[i + 15] & 0x0F)));
}

void CAS_tx_update() {
    for (uint8_t i = 0; i < CAS_SLOT_REGS; i += 2) CAS_tx_slot_write(i);
    for (uint8_t i = 1; i < CAS_SLOT_REGS; i += 2) CAS_tx_slot_write(i);
}

void CAS_rx_scan() {
    for (uint8_t i = 0; i < CAS_SLOT_REGS; ++i) {
        const uint8_t v = PEB_ReadReg(static_cast<uint8_t>(PEB_XS2 + i));
        // The mask keeps A and B and the + 1 sets C D to 0 1, so the result is 1, 5, 9 or 13. A
        // read of 0x9F gives 9 for circuit i and 13 for i + 15.
        prev_recognized_px_cas[i] = static_cast<uint8_t>(((v >> 4) & 0x0C) + 1);
        prev_recognized_px_cas[i + 15] = static_cast<uint8_t>((v & 0x0C) + 1);
    }
    if (PEB_ReadReg(PEB_ISR0) & 0x04)
        led2_status |= 0x02;
    else
        led2_status &= ~uint32_t{0x02};
}

namespace {
const char* digits_label(uint8_t d) {
    switch (d) {
        case 0x00:
            return r2txt::kDigitsAllDtmf;
        case 0x22:
            return r2txt::kDigitsAllR2;
        case 0x02:
            return r2txt::kDigitsRxR2;
        // Any value not listed gets this label too, so a text is always returned.
        default:
            return r2txt::kDigitsTxR2;
    }
}
}  // namespace

void CAS_rx() {
    // Works on the circuit in ckt, not on a parameter, and only traces: no state changes here.
    const uint8_t c = ckt;
    if (c >= N_CKT) return;
    trace_cmd_evt(r2txt::kCasRx1, static_cast<int>(sys_tick.load()), c, processed_px_cas[c],
                  prev_recognized_px_cas[c], trunk_type[c], digits_type[c], digits_label(digits_type[c]));
    trace_cmd_evt(r2txt::kCasRx2, r2_sig[c], px_variety.load(), trk_state[c], prv_trk[c],
                  static_cast<int>(trk_timer[c]));
}

void r2_rx_tdm_clear() {
    for (uint8_t c = 0; c < N_CKT; ++c) TDM_Connect(TDM_R2RxCh(c), TDM_SILENCE, 0, TDM_SILENCE, 0);
}
