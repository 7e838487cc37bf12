// The PRI personality's entries in the MP link's hook table.
#include "mplink/mplink.h"
#include "mplink/personality.h"
#include "pri/pri.h"

namespace {

void send_call_record() {
    PrimMsg rec;
    // Sends at most one record for each call; an empty queue or a failed get sends nothing.
    if (COM_QNotEmpty(&G_to_mp_queue) && COM_GetQ(&G_to_mp_queue, &rec) == 1) SendL3Record(rec);
}

}  // namespace

void SendL3Record(const PrimMsg& rec) {
    // At least three octets are needed because data[2] is read and length - 3 would otherwise be
    // negative. Channels count from 1 and ports from 0, so channel 1 goes out as port 0.
    if (rec.length < 3 || rec.chan < 1 || rec.chan > N_PORTS) return;
    nSendPortPri_SUDEX_Msg(static_cast<uint8_t>(rec.chan - 1), rec.data[2], rec.length - 3, rec.data + 3);
}

void pri_install_mplink_hooks() {
    // A reference, so the assignments below fill the link's own table and not a copy.
    MpPriHooks& h = mp_personality().pri;
    h.settings = Cmd_SettingsPri;
    h.init_framer = L1_InitFramer;
    h.upgrade_reset = L1_UpgradeReset;
    h.trunk_param = LAYER3_MpCmdStub;
    h.call_command = [](uint8_t port, uint16_t n, const uint8_t* m) { LAYER3_PutMpCmd(port, n, m); };
    h.link_up = LAYER3_IsLinkUp;
    h.call_state = LAYER3_GetCallState;
    h.bch_data_on = BCH_StartDataChannel;
    h.bch_data_off = BCH_StopDataChannel;
    h.bch_set_tx_header = BCH_SetTxHeader;
    h.bch_tx_message = BCH_TxMessageToL1;
    h.trace_call_msg = [](const uint8_t* m, int n, int form) { TRACE_CallMsg(m, n, form); };
    h.send_call_record = send_call_record;
    h.digit_report = CALL_QueueDigit;
    h.first_settings_report = LAYER3_ReportFirstSettings;
}
