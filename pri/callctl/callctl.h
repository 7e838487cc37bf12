// The call-control adapter between layer 3 and the MP. Upward: every call
// event of a B-channel comes from layer 3 as an indication (with the
// channel's call state in the extra byte) and leaves as an MP call message on
// G_to_mp_queue: the Q.931 message type and IEs as received, or a two-octet
// short event. Downward: the MP's call messages, queued by the MP link on
// G_mp_to_l3_queue, become layer-3 requests with the channel written into
// the channel identification IE. Both halves run on layer3_main; only
// LAYER3_PutMpCmd, LAYER3_IsLinkUp and LAYER3_MpCmdStub run on the main
// thread (pri/pri.h declares them).
#pragma once

#include <array>
#include <cstdint>

#include "pri/prim.h"

// ---------------------------------------------------------------- MP call codes

// The codes of the MP call messages, both ways (the MP's 0xBB is the
// preseize query, the board's 0xBB a DTMF digit).
enum MpCallCode : uint8_t {
    MP_CALL_ALERTING = 0xA0,
    MP_CALL_PROCEEDING = 0xA1,
    MP_CALL_CONNECT = 0xA2,  // also the advice-of-charge event
    MP_CALL_CONNECT_ACK = 0xA3,
    MP_CALL_PROGRESS = 0xA4,
    MP_CALL_SETUP = 0xA5,
    MP_CALL_SETUP_ACK = 0xA6,
    MP_CALL_RESUME = 0xA7,
    MP_CALL_RESUME_ACK = 0xA8,
    MP_CALL_RESUME_REJECT = 0xA9,
    MP_CALL_SUSPEND = 0xAA,
    MP_CALL_SUSPEND_ACK = 0xAB,
    MP_CALL_SUSPEND_REJECT = 0xAC,
    MP_CALL_USER_INFO = 0xAD,
    MP_CALL_DISCONNECT = 0xAE,
    MP_CALL_RELEASE = 0xAF,
    MP_CALL_RELEASE_COMPLETE = 0xB0,
    MP_CALL_RESTART = 0xB1,  // short event: a channel cleared by RESTART
    MP_CALL_RESTART_ACK = 0xB2,
    MP_CALL_SEGMENT = 0xB3,
    MP_CALL_CONGESTION = 0xB4,
    MP_CALL_FACILITY = 0xB5,
    MP_CALL_INFORMATION = 0xB6,
    MP_CALL_NOTIFY = 0xB7,
    MP_CALL_STATUS = 0xB8,
    MP_CALL_STATUS_REQ = 0xB9,
    MP_CALL_ABNORMAL = 0xBA,  // short event {0xFF, reason}
    MP_CALL_DIGIT = 0xBB,
    MP_CALL_PRESEIZE_ACK = 0xBC,
    MP_CALL_PRESEIZE_NAK = 0xBD,
};
// CALL_SendToMp's code for the staged full message.
inline constexpr uint8_t MP_CALL_STAGED = 254;

// Reasons of the ABNORMAL event.
enum AbnormalReason : uint8_t {
    ABN_LINK_UP_WAITING = 1,      // the data link came up while the call waited (state 2 or 25)
    ABN_T302_OVERLAP = 2,         // T302 in state 25: the call is cleared with cause 102
    ABN_T302_OTHER = 3,           // T302 in any other state
    ABN_NO_ANSWER = 4,            // layer 3 gave up the call in state 1
    ABN_REJECTED = 5,             // layer 3 refused the call
    ABN_LINK_RELEASED = 6,        // the data link was released under the call
    ABN_STATUS_ERROR = 7,         // the peer's STATUS ended the call
    ABN_CHANNEL_BUSY = 8,         // an MP SETUP for a channel not in state 0
    ABN_NETWORK_LINK_DOWN = 255,  // an MP SETUP on the network side with the link down
};

struct CallMsgNameRow {
    uint8_t code;
    const char* name;
};
// Names of the MP call codes for traces: ABNORMAL first, then the codes in
// order, ended by the row of code 0.
extern const std::array<CallMsgNameRow, 31> CallMsgName;

// The staging buffer of a full message: channel, IE length (the low octet;
// ie_len keeps it whole), MP call code, Q.931 type, the IEs.
inline constexpr int MP_STAGE_IES_MAX = PRIM_DATA_MAX - 4;
struct MpStageMsg {
    uint8_t data[PRIM_DATA_MAX] = {};
    uint16_t ie_len = 0;
};
extern MpStageMsg G_mp_stage;

// ---------------------------------------------------------------- the state call control sets

// Layer 3 leaves one move of a call's state to call control: the CALL
// PROCEEDING indication, which layer 3 raises in states 1 and 2 (bit s:
// from state s), takes the call to state 3.
inline constexpr uint32_t CALL_PROCEEDING_FROM = (1u << 1) | (1u << 2);
inline constexpr uint8_t CALL_PROCEEDING_TO = 3;

// ---------------------------------------------------------------- upward

// An indication without a message, built in G_req_buf.
void CALL_SendInd(uint8_t channel, uint8_t indication);
// An indication with the received message: the five header octets are
// removed in place (the caller's record is changed).
void CALL_SendIndMsg(uint8_t channel, uint8_t indication, PrimMsg& msg);
// Serves one indication record (primitive = indication, extra = call state,
// data = the IEs).
void CALL_ServL3msg(uint8_t channel, PrimMsg& rec);

// Every report of the PRI board for the MP leaves on G_to_mp_queue, one a
// main-loop pass, in the order it was made: call records, layer 3's link and
// alarm reports, the DTMF digits. So a report that resets the channels
// (the alarm of a lost layer 1, RESTART) leaves behind every call record
// made before it.
//
// A report of layer 3 (port 0..29, code, n data octets).
void CALL_QueueReport(uint8_t port, uint8_t code, int n, const uint8_t* data);
// A DTMF digit of the DTMF thread (the digit sink of the PRI board): queued
// only while the port's call is active, tested under the lock every queued
// report takes, so a digit never follows the report that cleared its call.
void CALL_QueueDigit(uint8_t port, uint8_t code, int n, const uint8_t* data);

void CALL_StageMpMsg(uint8_t channel, const PrimMsg& rec, uint8_t code, uint8_t type);
// A short event {b1, b2}, or with MP_CALL_STAGED the staged full message, to
// G_to_mp_queue.
void CALL_SendToMp(uint8_t channel, uint8_t code, uint8_t b1, uint8_t b2);
// Offset of the first IE with this id in the record's data (its IE area), or -1.
int CALL_FindIe(const PrimMsg& rec, uint8_t id);
// A channel identification IE of n contents octets: 0 valid, -1 invalid.
int CALL_CheckChanIe(int n, const uint8_t* content);
// The record becomes a RELEASE COMPLETE body: the cause IE of cause 16 alone.
void CALL_BuildCause16(uint8_t channel, PrimMsg& rec);
// Layer 3 answers the offered call with RELEASE COMPLETE (only the causes
// 17, 21, 26, 34, 44, 65, 81, 88 and 96), or with STATUS (96 and 100).
void CALL_SendReject(uint8_t channel, uint8_t cause);
void CALL_SendStatus(uint8_t channel, uint8_t cause);

// Tests of layer 3 alone: every indication goes to the tap first, and one
// the tap takes (true) is not served. nullptr: none (the program's case).
using CallIndTap = bool (*)(uint8_t channel, const PrimMsg& rec);
void CALL_SetIndTap(CallIndTap tap);

// ---------------------------------------------------------------- downward

// The largest payload an MP call message may carry: its request, four
// octets longer, must fit a record.
inline constexpr int MP_CALL_PAYLOAD_MAX = PRIM_DATA_MAX - 4;

// Serves one record of the MP-to-layer-3 queue (channel = MP port + 1,
// data = code, length (big-endian), payload).
void CALL_ServMpCmd(uint8_t channel, PrimMsg& rec);
// Offset of the IE after the payload's type octet, or -1.
int CALL_FindChanIe(uint8_t id, uint16_t n, const uint8_t* payload);
// The payload (type and IEs) as a request in G_req_buf, served at once.
void CALL_PostL3Req(uint8_t channel, uint16_t n, uint8_t code, const uint8_t* payload);
void CALL_SendReqMsg(uint8_t channel, uint8_t code, PrimMsg& req);
// A request without IEs (length 0), in G_req_buf.
void CALL_SendReq(uint8_t channel, uint8_t code);
