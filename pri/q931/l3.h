// Q.931 layer 3 of the PRI personality: the per-channel call records and
// call states, the message format and the senders, the screening of received
// messages, the call state machine (received messages and call-control
// requests by call state), RESTART on the global call reference, the
// data-link flag and the mailboxes that hold messages while the link is down
// on the user side, and the layer-3 timer slots.
//
// Everything here runs on layer3_main, except where a comment says who else
// reads: the call states and the data-link flag are read by other threads
// without a lock (one byte, read whole).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "pri/prim.h"
#include "pri/timer.h"

// ---------------------------------------------------------------- call records

// Q.931 call states this layer uses (U and N alike).
enum L3CallState : uint8_t {
    L3_NULL = 0,
    L3_CALL_INITIATED = 1,
    L3_OVERLAP_SENDING = 2,
    L3_OUTGOING_PROCEEDING = 3,  // set by call control
    L3_CALL_DELIVERED = 4,
    L3_CALL_PRESENT = 6,
    L3_CALL_RECEIVED = 7,
    L3_CONNECT_REQUEST = 8,
    L3_INCOMING_PROCEEDING = 9,
    L3_ACTIVE = 10,
    L3_DISCONNECT_REQUEST = 11,
    L3_DISCONNECT_INDICATION = 12,
    L3_SUSPEND_REQUEST = 15,
    L3_RESUME_REQUEST = 17,
    L3_RELEASE_REQUEST = 19,
    L3_CALL_ABORT = 22,
    L3_OVERLAP_RECEIVING = 25,
};
inline constexpr int L3_STATE_LIMIT = 26;  // states are below this

struct L3StateName {
    uint32_t state;
    const char* name;
};
// Display names, user side (U) and network side (N), in display order.
extern const std::array<L3StateName, 16> kL3UserStateNames;
extern const std::array<L3StateName, 17> kL3NetStateNames;
// The name of a state on one side; nullptr when the side has none.
const char* LAYER3_StateName(uint8_t state, bool user_side);

inline constexpr uint8_t L3_DIR_INCOMING = 1;  // the peer chose the call reference
inline constexpr uint8_t L3_DIR_OUTGOING = 2;  // this side chose it

struct CallRec {
    std::atomic<uint8_t> state{0};  // read by other threads
    uint8_t direction = 0;
    uint8_t cr_len = 0;
    uint8_t cr_high = 0;  // 7 bits, the flag is never stored
    uint8_t cr_low = 0;
};

inline constexpr int L3_CHANNELS = 30;
inline constexpr uint8_t L3_SCRATCH = 0;  // record for messages of no channel
extern std::array<CallRec, L3_CHANNELS + 1> G_call_rec;
// One RELEASE received and left for call control to complete, per channel.
extern std::array<uint8_t, L3_CHANNELS + 1> G_relcomp_pending;

// Resets a channel: state 0, call reference octets 0, release-pending
// cleared, every timer of the call stopped (direction and CR length kept).
void LAYER3_ResetCallRec(uint8_t channel);
// A channel above 30 gives the scratch record.
CallRec& LAYER3_GetCallRec(uint8_t channel);
// State 0 and call reference octets 0: the channel's call is gone, and with
// it its release-pending flag, the messages waiting in its mailbox and its
// B-channel (LAYER3_CallGone).
void LAYER3_ClearCall(uint8_t channel);
// What a call leaves behind on its channel when it ends, whatever ended it:
// the mailbox emptied (a message kept for a cleared call never goes out) and
// the B-channel torn down (data mode ended, the DTMF detector off).
void LAYER3_CallGone(uint8_t channel);
// The B-channel teardown of a call, run once: data mode ended when this
// channel's port is in it, the DTMF detector taken off while connected.
void LAYER3_TeardownBch(uint8_t channel);

// ---------------------------------------------------------------- messages

// Q.931 message types.
enum L3MsgType : uint8_t {
    MT_ALERTING = 0x01,
    MT_CALL_PROCEEDING = 0x02,
    MT_PROGRESS = 0x03,
    MT_SETUP = 0x05,
    MT_CONNECT = 0x07,
    MT_SETUP_ACK = 0x0D,
    MT_CONNECT_ACK = 0x0F,
    MT_USER_INFO = 0x20,
    MT_DISCONNECT = 0x45,
    MT_RESTART = 0x46,
    MT_RELEASE = 0x4D,
    MT_RESTART_ACK = 0x4E,
    MT_RELEASE_COMPLETE = 0x5A,
    MT_FACILITY = 0x62,
    MT_NOTIFY = 0x6E,
    MT_STATUS_ENQUIRY = 0x75,
    MT_INFORMATION = 0x7B,
    MT_STATUS = 0x7D,
};
// "SETUP", "RELEASE COMPLETE", ...; "?" for another type.
const char* LAYER3_MsgName(uint8_t type);

// Header octets of a message in PrimMsg data.
inline constexpr uint8_t Q931_PD = 0x08;
inline constexpr int L3_HDR_LEN = 5;  // PD, CR length, CR (2), type
inline constexpr int L3_OFF_PD = 0;
inline constexpr int L3_OFF_CR_LEN = 1;
inline constexpr int L3_OFF_CR_HIGH = 2;
inline constexpr int L3_OFF_CR_LOW = 3;
inline constexpr int L3_OFF_TYPE = 4;
inline constexpr uint8_t L3_CR_FLAG = 0x80;

// Information element ids this layer reads or writes.
enum : uint8_t {
    IE_BEARER_CAP = 0x04,
    IE_CAUSE = 0x08,
    IE_CALL_STATE = 0x14,
    IE_CHANNEL_ID = 0x18,
    IE_RESTART_IND = 0x79,
};

// Cause values this layer sends.
enum : uint8_t {
    CAUSE_CHANNEL_UNACCEPTABLE = 6,
    CAUSE_NORMAL_CLEARING = 16,
    CAUSE_USER_BUSY = 17,
    CAUSE_STATUS_ENQUIRY = 30,
    CAUSE_TEMPORARY_FAILURE = 41,
    CAUSE_INVALID_CR = 81,
    CAUSE_MANDATORY_IE_MISSING = 96,
    CAUSE_WRONG_MESSAGE = 98,
    CAUSE_IE_NOT_IMPLEMENTED = 99,
    CAUSE_NOT_COMPATIBLE = 101,
    CAUSE_TIMER_RECOVERY = 102,
};

// Channel identification octet 3 of the channels this side names.
inline constexpr uint8_t CHID_OCTET3_PRI_EXCLUSIVE = 0xA9;
inline constexpr uint8_t CHID_OCTET32_B_UNITS = 0x83;
inline constexpr uint8_t CHID_INTERFACE_ID = 0x40;
inline constexpr uint8_t CHID_EXCLUSIVE = 0x08;
inline constexpr uint8_t CHID_D_CHANNEL = 0x04;
inline constexpr uint8_t CHID_SELECTION = 0x03;
inline constexpr uint8_t CHID_ANY_CHANNEL = 0x03;

// The request and message buffer layer 3 and call control share.
extern PrimMsg G_req_buf;
// The receive buffer of layer3_main.
extern PrimMsg G_l3_rx_buf;

// Channel c (1..30) to its time slot, and a slot back to its channel (255
// for slot 0, 16 or above 31).
constexpr uint8_t LAYER3_ChanToSlot(uint8_t c) {
    return static_cast<uint8_t>(c <= 15 ? c : c + 1);
}
constexpr uint8_t LAYER3_SlotToChan(uint8_t s) {
    if (s == 0 || s == 16 || s > 31) return 255;
    return static_cast<uint8_t>(s < 16 ? s : s - 1);
}

// Completes the header (DL_DATA_REQ, channel, PD, the record's call
// reference with the flag of its direction, type), traces the message and
// queues it to LAPD; on the user side with the link down it goes to the
// channel's mailbox instead. A message of length 0 is not sent.
void LAYER3_SendMsg(uint8_t channel, CallRec& rec, PrimMsg& msg, uint8_t type);
// A message with cause 102 only, or with no IE, queued whatever the link state.
void LAYER3_SendCause102Msg(uint8_t channel, CallRec& rec, uint8_t type);
void LAYER3_SendShortMsg(uint8_t channel, CallRec& rec, uint8_t type);
// On the global call reference (value 0, flag set), whatever the link state.
void LAYER3_SendGlobalMsg(uint8_t channel, PrimMsg& msg, uint8_t type);
// A header-only primitive (DL_EST_REQ) to LAPD.
void LAYER3_SendPrimToL2(uint8_t channel, uint8_t primitive);
// Call reference 0x7F00 + channel, length 2.
void LAYER3_AssignCr(uint8_t channel);
// Trace of a message, direction 1 received, 2 sent (only while layer-3
// tracing is on).
inline constexpr int L3_TRACE_RX = 1;
inline constexpr int L3_TRACE_TX = 2;
void LAYER3_TracePrim(uint8_t channel, const PrimMsg& msg, int direction);

// Builders: append to a message whose IEs start at data octet 5.
void LAYER3_PutCause(PrimMsg& msg, uint8_t cause);
void LAYER3_PutCauseDiag(PrimMsg& msg, uint8_t cause, uint8_t diagnostic);
void LAYER3_PutCallState(PrimMsg& msg, uint8_t state);
// Empties G_req_buf to a message with no IE (length 5).
PrimMsg& LAYER3_ReqBuf();

// ---------------------------------------------------------------- IEs

// The walk over the IEs of a message (offsets from data octet 5): an octet
// with bit 8 set is one octet, any other is id, length and contents. An IE
// whose identifier lies inside the message is found even when its length or
// contents run past the end; the walk stops there.
int LAYER3_FindIe(const PrimMsg& msg, uint8_t id);
int LAYER3_FindNthIe(const PrimMsg& msg, uint8_t id, int n);
int LAYER3_CountIe(const PrimMsg& msg, uint8_t id);
// Octets of the IE area, and the offset of the IE after the one at off (the
// area's length when that IE runs past the end).
int LAYER3_IeArea(const PrimMsg& msg);
int LAYER3_NextIe(const PrimMsg& msg, int off);
// Of the variable IE at off: its declared contents length (0 when the length
// octet is missing), and whether the IE lies wholly inside the message.
int LAYER3_IeLen(const PrimMsg& msg, int off);
bool LAYER3_IeWhole(const PrimMsg& msg, int off);
// Contents octet k (0 = Q.931 octet 3) of the IE at off, or -1 when the IE
// does not have it inside the message.
int LAYER3_IeOctet(const PrimMsg& msg, int off, int k);
// Channel of the channel identification IE (its last octet is the slot), or
// 255 with a trace.
uint8_t LAYER3_GetChanFromIe(uint8_t channel, const PrimMsg& msg);

// ---------------------------------------------------------------- screening

inline constexpr int L3_GLOBAL_CR = 31;
inline constexpr int L3_CONSUMED = -1;
// Channel 1..30, 31 (global call reference) or -1 (consumed). An invalid IE
// of a known call is answered from G_req_buf; the message stays as received.
int LAYER3_ScreenRxMsg(uint8_t line, PrimMsg& msg);
// The answer screening sent for an invalid IE of the message it screened
// last: STATUS, RELEASE (to a DISCONNECT) or RELEASE COMPLETE (to a
// RELEASE); 0 none. The state handler of that message takes it.
extern uint8_t G_l3_ie_answer;
// The channel whose call has this call reference: value and flag (set: the
// message comes from the side that did not choose the value, so the call is
// this side's). -1 for none or a line other than 0.
int LAYER3_FindChanByCr(uint8_t line, uint8_t cr_len, uint8_t cr_high, uint8_t cr_low, bool flag);
// 0 valid, -1 invalid.
int LAYER3_CheckIes(const PrimMsg& msg);
// First channel 1..30 in state 0, or 0.
uint8_t LAYER3_FindIdleChan();
// The steps of the screening, in the order they run; nullptr past the last.
const char* LAYER3_ScreenStepName(size_t i);

// ---------------------------------------------------------------- the state machine

// Received message on a channel 1..30 (after screening).
void LAYER3_DataInd(uint8_t channel, PrimMsg& msg);
void LAYER3_UnexpectedMsg(uint8_t channel, CallRec& rec);
// A call-control request (primitive CcReqPrim, channel, the message type and
// IEs from data octet 4).
void ServCc(PrimMsg& req);
// 1 when a peer in state peer_state may be beside this side's own_state.
int LAYER3_CheckL3TransferableState(uint8_t own_state, uint8_t peer_state);

// Events of the received-message table, one per message type it serves.
enum L3RxEvent : uint8_t {
    RX_SETUP,
    RX_SETUP_ACK,
    RX_CALL_PROCEEDING,
    RX_ALERTING,
    RX_PROGRESS,
    RX_CONNECT,
    RX_CONNECT_ACK,
    RX_DISCONNECT,
    RX_RELEASE,
    RX_RELEASE_COMPLETE,
    RX_INFORMATION,
    RX_NOTIFY,
    RX_USER_INFO,
    RX_FACILITY,
    RX_STATUS_ENQUIRY,
    RX_STATUS,
    RX_EVENTS,
};
extern const std::array<uint8_t, RX_EVENTS> kL3RxEventType;  // message type of each event

// Events of the request table, one per request primitive.
enum L3ReqEvent : uint8_t {
    REQ_SETUP,
    REQ_ALERT,
    REQ_PROC,
    REQ_PROG,
    REQ_SETUPACK,
    REQ_CONN,
    REQ_CONNACK,
    REQ_REJ,
    REQ_RELCOMP,
    REQ_DISC,
    REQ_REL,
    REQ_INFO,
    REQ_NOTIFY,
    REQ_USERINFO,
    REQ_FACILITY,
    REQ_STATUS,
    REQ_LINK_EST,
    REQ_EVENTS,
};
extern const std::array<uint8_t, REQ_EVENTS> kL3ReqEventPrim;  // CcReqPrim of each event

// What each state row of a table declares: the events it serves (the others
// are answered as unexpected, or dropped for requests) and the states its
// handlers may move the call to (staying in the state not counted).
using L3EventMask = uint32_t;
using L3StateMask = uint32_t;
constexpr L3StateMask L3_STATE_BIT(uint8_t s) {
    return L3StateMask{1} << s;
}
struct L3RowSpec {
    uint8_t state;
    L3EventMask accepts;
    L3StateMask targets;
};
inline constexpr int L3_TABLE_STATES = 17;
extern const std::array<L3RowSpec, L3_TABLE_STATES> kL3RxRows;
extern const std::array<L3RowSpec, L3_TABLE_STATES> kL3ReqRows;
// Index of a state's row, or -1.
int LAYER3_StateRow(uint8_t state);

// ---------------------------------------------------------------- global call reference

void LAYER3_GlobalCall(PrimMsg& msg);
void LAYER3_RestartChan(uint8_t channel);

// ---------------------------------------------------------------- data link, mailboxes

// 'w' while the data link is established (pri_threads.h declares it).
extern std::atomic<uint8_t> G_line_est_state;

// Everything LAPD passes up, by primitive.
void L3ServL2msg(PrimMsg& msg);
// The link events: layer 1 up and down, the data link established and
// released (with the reports to the MP and the reactions of every channel),
// unacknowledged messages.
void LAYER3_PhAiInd(PrimMsg& msg);
void LAYER3_PhDiInd(PrimMsg& msg);
void LAYER3_DlEstInd(PrimMsg& msg);
void LAYER3_DlEstConf(PrimMsg& msg);
void LAYER3_DlRelInd(PrimMsg& msg);
void LAYER3_DlRelConf(PrimMsg& msg);
void LAYER3_DlUdataInd(PrimMsg& msg);
// A received Q.931 message.
void LAYER3_DlDataInd(PrimMsg& msg);

// Reports of the link and the framer's alarm bits to the MP. The link counts
// as reported down from the start, so the first establishment reports the
// recovery. Layer 3 and the MP's first settings (main loop) both set it.
extern std::atomic<uint8_t> G_link_down_reported;
extern uint8_t G_alarm_bits;      // framer status (operation 248) >> 1 & 0x1F, as last read
extern uint8_t G_alarm_bits_old;  // the value before that read
// 1: the MP keeps its clock from the line itself; LINE_ALARM_EVT (and the
// alarm bits on a link loss) are left out (console "clk").
extern std::atomic<uint8_t> G_mp_pll_clock;
inline constexpr uint8_t L3_ALARM_LINK_DOWN = 0x20;  // reported for a link loss with no new alarm bits
// The alarm bits read from the framer; a failed read keeps the last value.
uint8_t LAYER3_ReadAlarmBits();
// The release report (a released link without automatic re-establishment).
void LAYER3_ReportRelease();
// The MP's first settings (main loop): the line reported down, then its
// recovery at once when the data link is already up.
void LAYER3_ReportFirstSettings();

// Events of the per-channel reactions to the data link, by call state.
enum L3LinkEvent : uint8_t {
    LINK_EST_CONF,  // established on this side's request
    LINK_EST_IND,   // established by the peer
    LINK_REL_IND,   // released
    LINK_EVENTS,
};
extern const std::array<uint8_t, LINK_EVENTS> kL3LinkEventPrim;  // LAPD primitive of each event
extern const std::array<L3RowSpec, L3_TABLE_STATES> kL3LinkRows;
void LAYER3_EstConfChan(uint8_t channel, CallRec& rec);
void LAYER3_EstIndChan(uint8_t channel, CallRec& rec);
void LAYER3_RelIndChan(uint8_t channel, CallRec& rec);

struct CallMailbox {
    PrimMsg box1;
    PrimMsg box2;
    uint8_t sent1 = 0;  // 1: box handed to LAPD (free); 0: waiting or never written
    uint8_t sent2 = 0;
};
extern std::array<CallMailbox, L3_CHANNELS + 1> G_call_mailbox;
// The SETUP of each channel's outgoing call, which a T303 expiry sends again.
extern std::array<PrimMsg, L3_CHANNELS + 1> G_t303_setup;

void LAYER3_SaveMbEstReq(uint8_t channel, const PrimMsg& msg);
// 1 box 1, 2 box 2.
int LAYER3_MbSelect(uint8_t channel);
// Sends what the call on the channel waits to send; a channel with no call
// (state 0) sends nothing.
void LAYER3_FlushMb(uint8_t channel);
// Both boxes free, nothing waiting.
void LAYER3_EmptyMb(uint8_t channel);

// ---------------------------------------------------------------- timers

inline constexpr uint8_t L3_TIMER_OWNER = 255;
void LAYER3_StartTimer(uint8_t channel, uint8_t owner, uint8_t id, uint8_t argument);
void LAYER3_StopTimer(uint8_t channel, uint8_t owner, uint8_t id);
void LAYER3_StopAllTimers(uint8_t channel, uint8_t owner);
void LAYER3_ClearAllTimers();
// 1 when a timer with this id and owner runs on the channel.
int LAYER3_TimerRunning(uint8_t channel, uint8_t owner, uint8_t id);
void LAYER3_ScanTimers();
// The expiry action of the slot's timer id, run only in the call state it
// belongs to.
void LAYER3_TimeOutProcess(const TimerSlotValue& slot);
struct L3Expiry {
    uint8_t state;                                                    // the call state the action belongs to
    void (*action)(uint8_t channel, CallRec& rec, uint8_t argument);  // nullptr: no action
};
extern const std::array<L3Expiry, TID_FIRST_LAPD> kL3Expiry;  // by timer id

// ---------------------------------------------------------------- start-up, pass, display

// Channels reset, the queues to LAPD and from the MP emptied, every timer free.
void LAYER3_Init();
void LAYER3_InitMpQueue();
// One pass of layer3_main's work: one primitive from LAPD, one MP command,
// the timer scan. layer3_pass adds the upgrade pause, the alive trace and
// the sleep (pri_threads.h).
void LAYER3_MainPass();
inline constexpr uint8_t L3_ALIVE_PASSES = 100;
// One pass of KARN_SendDetectedDtmf's work: the detector poll, then the
// digit reports of the active channels among the first n_ckt (at most 30).
void LAYER3_DtmfPass();
uint8_t LAYER3_GetCallState(uint8_t channel);
// The DTMF detector of a channel (1..30) on and off, and whether it is on.
void LAYER3_ConnectBch(uint8_t channel);
void LAYER3_DisconnectBch(uint8_t channel);
extern std::array<uint8_t, L3_CHANNELS + 1> G_bch_detecting;
// Console display of the call states.
void LAYER3_ShowState(uint32_t port);
// Configuration lookup that finds nothing.
int CFG_GetValue(const char* key, char* buffer, int size);
