// What the MP link reaches in the personality the board runs: the handlers of
// board settings, trunk, digit and call commands, relay reports and the state
// queries of the keep-alive watch. pri/ and r2/ install them at start-up
// (pri_install_mplink_hooks, r2_install_mplink_hooks); until then each entry
// does nothing and every query answers idle.
#pragma once

#include <cstdint>
#include <mutex>

// A command from its code byte: the code, the two length bytes and n payload bytes.
using MpCommandFn = void (*)(uint16_t n, const uint8_t* m);
using MpPortCommandFn = void (*)(uint8_t port, uint16_t n, const uint8_t* m);
using MpDigitFn = void (*)(uint8_t n, const uint8_t* m);

// One circuit's line-signal states as the link traces and tests them.
struct MpTrunkState {
    uint8_t trk_state = 0;
    uint8_t r2_state = 0;
    uint8_t send_wait = 0;
};

struct MpR2Hooks {
    MpCommandFn settings;                                     // Cmd_SettingsR2
    int (*cas_init)();                                        // peb2256_cas_init
    void (*alarm_supervision_on)();                           // alarm_sup_on = 1
    std::mutex* trunk_lock;                                   // held for trunk, digit and circuit commands
    MpPortCommandFn trunk_param;                              // trunk_ie_msg_process
    void (*circuit_command)(uint8_t port, const uint8_t* m);  // ckt_level_cmd_dispatch
    // Digit commands per nation (dgt_msg_process and the countries' own).
    MpDigitFn digit, digit_korea, digit_brazil, digit_mexico, digit_argentina, digit_chile, digit_thailand;
    MpTrunkState (*trunk_state)(uint8_t circuit);  // trk_state, r2_state, R2_Send_wait
    bool (*circuit_busy)(uint8_t circuit);         // neither idle nor in its start state
    void (*set_current)(uint8_t circuit);          // cur_ckt and cur_trk_state for the next handler
    void (*relay_reports)();                       // ProcessRelayReports
};

struct MpPriHooks {
    MpCommandFn settings;                         // Cmd_SettingsPri
    void (*init_framer)();                        // L1_InitFramer
    void (*upgrade_reset)();                      // L1_UpgradeReset
    MpPortCommandFn trunk_param;                  // LAYER3_MpCmdStub
    MpPortCommandFn call_command;                 // LAYER3_PutMpCmd
    int (*link_up)(uint8_t port);                 // LAYER3_IsLinkUp: 1 data link established
    uint8_t (*call_state)(uint8_t channel);       // LAYER3_GetCallState: 0 idle
    // Data mode on for a port and its slot, and off: each one step under the
    // B-channel lock, which a call's release on layer3_main takes too.
    void (*bch_data_on)(uint8_t port, uint8_t time_slot);  // BCH_StartDataChannel
    void (*bch_data_off)();                                // BCH_StopDataChannel
    void (*bch_set_tx_header)(uint16_t length, const uint8_t* bytes);                    // BCH_SetTxHeader
    void (*bch_tx_message)(uint8_t port, uint8_t hi, uint8_t lo, const uint8_t* bytes);  // BCH_TxMessageToL1
    void (*trace_call_msg)(const uint8_t* m, int n, int form);                           // TRACE_CallMsg
    void (*send_call_record)();  // one queued call-control record to the MP
    // A DTMF digit (DTMF thread): CALL_QueueDigit, behind the call records.
    void (*digit_report)(uint8_t port, uint8_t code, int n, const uint8_t* data);
    // The line reports of the first settings (main loop): LAYER3_ReportFirstSettings,
    // behind the call records and layer 3's reports.
    void (*first_settings_report)();
};

struct MpPersonality {
    MpR2Hooks r2;
    MpPriHooks pri;
};

// The installed table (main thread; installed before the link starts).
MpPersonality& mp_personality();
// Every entry back to its idle default.
void mp_personality_reset();
