// LAPD (Q.921) on time slot 16: one data link, SAPI 0, TEI 0 fixed, modulo
// 128, window k = 7. Everything runs on lapd_main (lapd_pass); the console
// reads the state and changes N200, layer 3 reads and clears
// G_lapd_n200_fail.
//
//   frames        lapd_frame.cpp  driver I/O, address screening, parsing, building, traces
//   state machine lapd_sm.cpp     states 4..8 by event, establishment and release
//   information   lapd_info.cpp   I, RR, RNR, REJ, data requests, the I-frame transmitter
//   thread        lapd_main.cpp   the pass, initial values, timer slot, layer-1 events, I-frame ring
//
// Layer 3 talks to LAPD only through the queues: DL_EST_REQ, DL_REL_REQ,
// DL_DATA_REQ (data = the Q.931 message, at most 251 octets) and DL_UDATA_REQ
// on G_l3_to_l2_queue; PH_AI, PH_DI, DL_EST_IND, DL_EST_CONF, DL_REL_IND,
// DL_REL_CONF (header only), DL_DATA_IND and DL_UDATA_IND (data = the
// information field) on G_l2_to_l3_queue.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "pri/prim.h"

// ---------------------------------------------------------------- states and events

enum LapdState : uint8_t {
    LAPD_STATE_1 = 0,  // 0..3 are never entered; named for the display
    LAPD_STATE_2 = 1,
    LAPD_STATE_3 = 2,
    LAPD_EST_WAIT_TEI = 3,
    LAPD_TEI_ASS = 4,
    LAPD_WAIT_EST = 5,
    LAPD_WAIT_REL = 6,
    LAPD_MULT_FRAME_EST = 7,
    LAPD_TIMER_REC = 8,
    LAPD_STATE_COUNT = 9,
};
inline constexpr uint8_t LAPD_FIRST_LIVE_STATE = LAPD_TEI_ASS;
inline constexpr int LAPD_LIVE_STATES = LAPD_STATE_COUNT - LAPD_FIRST_LIVE_STATE;

// Frame types (the descriptor's type); the first twelve events.
enum LapdFrameType : uint8_t {
    LAPD_I = 0,
    LAPD_RR = 1,
    LAPD_RNR = 2,
    LAPD_REJ = 3,
    LAPD_SABME = 4,
    LAPD_DM = 5,
    LAPD_UI = 6,
    LAPD_DISC = 7,
    LAPD_UA = 8,
    LAPD_FRMR = 9,
    LAPD_XID = 10,
    LAPD_NIF = 11,  // failed a check; the descriptor's error letter says which
    LAPD_FRAME_TYPES = 12,
};

// Events of the state machine: the frame types, then the layer-3 requests,
// the two timers and the loss of layer 1.
enum LapdEvent : uint8_t {
    LEV_DL_EST_REQ = LAPD_FRAME_TYPES,
    LEV_DL_REL_REQ,
    LEV_DL_DATA_REQ,
    LEV_DL_UDATA_REQ,
    LEV_T200,
    LEV_T203,
    LEV_PH_DI,
    LEV_COUNT,
};

// Display names of the states (console, layer-1 event trace) and the tags of
// the state-change trace ("" for 0..2).
extern const char* const LapdStateName[LAPD_STATE_COUNT];
extern const char* const LapdEventName[LEV_COUNT];

// ---------------------------------------------------------------- variables

extern std::atomic<uint8_t> G_lapd_state;  // read by the console
extern uint8_t G_lapd_vs;
extern uint8_t G_lapd_va;
extern uint8_t G_lapd_vr;
extern uint8_t G_lapd_rc;
extern std::atomic<uint8_t> G_lapd_n200;  // changed by the console
extern uint8_t G_lapd_k;
extern uint8_t G_lapd_tei;
extern uint8_t G_lapd_peer_busy;
extern uint8_t G_lapd_reject;
extern uint8_t G_lapd_l3_init;                 // 1: layer 3 asked for the establishment under way
extern std::atomic<uint8_t> G_lapd_n200_fail;  // set on a failed establishment; layer 3 clears it
inline constexpr uint8_t lapd_n200_default = 3;
// 1: layer 3 establishes the link again after a release (console "ch sabme").
extern std::atomic<uint8_t> G_auto_sabme;

// Layer 1 active (frames are accepted) and the force flag that lets the next
// layer-1 event through whatever the flag shows.
extern uint8_t T_PX_Act_flag;
extern uint8_t G_l1_force;

// ---------------------------------------------------------------- frames

struct LapdFrameDesc {
    uint8_t sapi = 0;
    uint8_t tei = 0;
    uint8_t type = 0;      // LapdFrameType
    uint8_t response = 0;  // 1 response, 0 command, seen from this side
    uint8_t pf = 0;
    uint8_t nr = 0;
    uint8_t ns = 0;
    uint8_t error = 0;  // MDL error letter when type is LAPD_NIF
};
static_assert(sizeof(LapdFrameDesc) == 8);

inline constexpr uint16_t LAPD_RX_FRAME_MAX = 264;    // longer received frames are error 'O'
inline constexpr uint16_t LAPD_TX_FRAME_LIMIT = 256;  // the driver takes frames below this
inline constexpr uint16_t LAPD_I_INFO_MAX = LAPD_TX_FRAME_LIMIT - 1 - 4;  // 251
inline constexpr uint8_t LAPD_SAPI_CC = 0;
inline constexpr uint8_t LAPD_SAPI_ME = 63;
inline constexpr uint8_t LAPD_TEI_GROUP = 127;

// The layer-2 work record: each received frame (data = the whole frame) and
// each primitive taken from layer 3.
extern PrimMsg G_l2_work;

void LAPD_RxFrames();
// 1 a frame read into rec, 0 none waiting, -1 a record whose length octets
// name more octets than the read delivered (dropped, counted, traced).
int LAPD_ReadFrame(uint8_t line, PrimMsg* rec);
extern std::atomic<uint32_t> G_lapd_short_records;
void LAPD_ParseFrame(uint8_t line, const PrimMsg* rec, LapdFrameDesc* desc);
void LAPD_SendFrame(uint8_t line, uint8_t sapi, uint8_t type, uint8_t response, uint8_t pf,
                    const PrimMsg* msg);
int LAPD_NrValid(uint8_t va, uint8_t nr, uint8_t vs);
void LAPD_SendPrimToL3(uint8_t code, uint8_t param);
void LAPD_MdlError(char letter);
const char* LAPD_StateTag(uint8_t state);
void LAPD_TraceFrame(const LapdFrameDesc& desc);
void LAPD_TraceFrameDesc(const LapdFrameDesc& desc);

// ---------------------------------------------------------------- state machine

void LAPD_FrameEvent(uint8_t line, PrimMsg* rec, const LapdFrameDesc& desc);
void LAPD_L3PrimEvent(uint8_t line, PrimMsg* rec);
void LAPD_T200Expiry(uint8_t line);
void LAPD_T203Expiry(uint8_t line);
void LAPD_PhDiEvent(uint8_t line);

// ---------------------------------------------------------------- thread, timer, ring

void LAPD_StartTimer(uint8_t owner, uint8_t id);
void LAPD_StopTimer(uint8_t owner, uint8_t id);
int LAPD_TimerIs(uint8_t id);
void LAPD_TimerClear();
void LAPD_TimerExpiry();
void LAPD_L1PrimEvent();
inline constexpr uint8_t LAPD_TIMER_OWNER = 255;

inline constexpr uint8_t LAPD_RING_SLOTS = 67;
struct LapdIFrameRing {
    std::array<PrimMsg, LAPD_RING_SLOTS> slot{};
    uint8_t write = 0;  // next free slot
    uint8_t send = 0;   // next slot to send
};
extern LapdIFrameRing G_iframe_ring;
void LAPD_RingPut(const PrimMsg& rec);
void LAPD_RingGet(PrimMsg* rec);
void LAPD_RingStepBack();
void LAPD_RingDiscard();
void LAPD_RingReset();
int LAPD_RingHasUnsent();

void LAPD_DlDataReq(uint8_t line, PrimMsg* rec);
void LAPD_IFrameTx();

// The LAPD state on a console port.
void LAPD_ShowState(uint32_t port);
