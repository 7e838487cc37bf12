// The MP's trunk commands (0xA0-0xB4): the routing, the two command
// processors and the country processes behind them. They run on the main
// thread under trunk_lock, on cur_ckt and cur_trk_state.
#pragma once

#include <cstdint>

#include "r2/pcs.h"

// Trunk command codes (MP to board).
enum : uint8_t {
    SEIZE_CMD = 0xA0,
    RELEASE_CMD = 0xA1,
    ANSWER_CMD = 0xA2,
    FLASH_CMD = 0xA3,
    OUTPULSE_DGT_CMD = 0xA4,
    READY_SIG_CMD = 0xAA,
    EOD_IDLE_SIG_CMD = 0xAB,
    EOD_BUSY_SIG_CMD = 0xAC,
    ANI_DGT_OP_CMD = 0xAD,
    MAKE_IDLE_SIG_CMD = 0xAE,
    BLOCK_SIG_CMD = 0xAF,
    AB_SIG_REQ_PCO_CMD = 0xB0,
    R2_RELEASE_CMD = 0xB4,
};

// Trunk events (board to MP).
enum : uint8_t {
    INC_SEIZE_EVT = 0xA0,
    RELEASE_EVT = 0xA1,
    METER_EVT = 0xA2,
    PX_DISC_EVT = 0xA3,
    DGT_REQ_EVT = 0xA4,
    CMD_ACK_EVT = 0xA5,
    SEIZE_NAK_EVT = 0xA6,
    RELEASE_COMP_EVT = 0xA7,
    FLASH_EVT = 0xA8,
    DGT_EVT = 0xAA,
    PX_ANSWER_EVT = 0xAB,
    CLID_DGT_EVT = 0xAE,
    R2_FINISH_EVT = 0xB0,
    ADDR_COMP_EVT = 0xB1,
    CLID_REQ_EVT = 0xB2,
    PX_BLOCK_EVT = 0xB3,
    CONGESTION_EVT = 0xB4,
    DGT_RESEND_EVT = 0xB5,
    CLID_NA_EVT = 0xB6,
    AB_SIG_EVT = 0xB7,
    R2_DGT_EVT = 0xB8,
    DTMF_DGT_EVT = 0xBB,
    // the line alarms (LINE_ALARM_EVT, LINE_ALARM_CLR_EVT) come with the MP link
};

// The two processors (cmd points at the code byte; the data bytes follow
// the two length bytes).
void ckt_level_cmd_process_vxb(const uint8_t* cmd);
void ckt_level_cmd_process(const uint8_t* cmd);

// Country processes. Seize and ready signal take the circuit (and its state
// on arrival); answer and release work on cur_ckt and cur_trk_state.
using SeizeProc = void (*)(uint8_t c);
using AnswerProc = void (*)();
using ReleaseProc = void (*)();
using ReadyProc = void (*)(uint8_t c, uint8_t state);
struct CountryProcs {
    SeizeProc seize;
    AnswerProc answer;
    ReleaseProc release;
    ReadyProc ready;
};
// By variant; the smaller host runs the default processes for Thailand.
const CountryProcs& country_procs(R2Variant v, bool larger_host);

void korea_seize_process(uint8_t c);
void thai_seize_process(uint8_t c);
void mexico_seize_process(uint8_t c);
void brazil_seize_process(uint8_t c);
void argen_seize_process(uint8_t c);
void chile_seize_process(uint8_t c);
void seize_process(uint8_t c);
void korea_answer_cmd_process();
void thai_answer_cmd_process();
void mexico_answer_cmd_process();
void brazil_answer_cmd_process();
void argen_answer_cmd_process();
void chile_answer_cmd_process();
void answer_cmd_process();
void korea_release_process();
void thai_release_process();
void mexico_release_process();
void brazil_release_process();
void chile_release_process();
void argen_release_process();
void release_process();
void korea_ready_sig_cmd_process(uint8_t c, uint8_t state);
void thai_ready_sig_cmd_process(uint8_t c, uint8_t state);
void mexico_ready_sig_cmd_process(uint8_t c, uint8_t state);
void ready_sig_cmd_process(uint8_t c, uint8_t state);
void brazil_ready_sig_cmd_process(uint8_t c, uint8_t state);
void chile_ready_sig_cmd_process(uint8_t c, uint8_t state);
void argen_ready_sig_cmd_process(uint8_t c, uint8_t state);
void flash_cmd_process(uint8_t c);
