// The R2 personality's entries in the MP link's hook table.
#include "mfcr2/mfcr2.h"
#include "mplink/personality.h"
#include "r2/r2.h"

namespace {

void alarm_supervision_on() {
    alarm_sup_on = 1;
}

MpTrunkState trunk_state(uint8_t c) {
    // Circuit numbers run from 0 to 29; 30 or above gets a value-initialised result and never
    // indexes the arrays.
    if (c >= 30) return {};
    return {trk_state[c], r2_state[c], R2_Send_wait[c]};
}

// Asked by the keep-alive watch and the announce, outside any R2 message.
bool circuit_busy(uint8_t c) {
    if (c >= 30) return false;
    // std::mutex is not recursive, so a caller already holding trunk_lock must not ask here.
    std::lock_guard<std::mutex> lock(trunk_lock);
    const uint8_t s = trk_state[c];
    // INIT counts as free like IDLE; all other states, BLOCK included, count as busy.
    return s != TRK_IDLE && s != TRK_INIT;
}

void set_current(uint8_t c) {
    cur_ckt = c;
    // A snapshot taken at selection. Circuit 30 is still stored in cur_ckt, but reads as state 0,
    // the IDLE slot.
    cur_trk_state = c < 30 ? trk_state[c] : 0;
}

}  // namespace

void r2_install_mplink_hooks() {
    // Bound by reference, so the assignments below fill the personality's own table.
    MpR2Hooks& h = mp_personality().r2;
    h.settings = Cmd_SettingsR2;
    h.cas_init = peb2256_cas_init;
    h.alarm_supervision_on = alarm_supervision_on;
    h.trunk_lock = &trunk_lock;
    h.trunk_param = trunk_ie_msg_process;
    h.circuit_command = ckt_level_cmd_dispatch;
    h.digit = dgt_msg_process;
    h.digit_korea = korea_dgt_msg_process;
    h.digit_brazil = brazil_dgt_msg_process;
    h.digit_mexico = mexico_dgt_msg_process;
    h.digit_argentina = argen_dgt_msg_process;
    h.digit_chile = chile_dgt_msg_process;
    h.digit_thailand = thai_dgt_msg_process;
    h.trunk_state = trunk_state;
    h.circuit_busy = circuit_busy;
    h.set_current = set_current;
    h.relay_reports = ProcessRelayReports;
}
