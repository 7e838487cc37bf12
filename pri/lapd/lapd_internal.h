// What the LAPD files share among themselves: the event context, the state
// table's handler type, the shared procedures and the information-transfer
// handlers the table names.
#pragma once

#include <cstdint>

#include "pri/lapd/lapd.h"

struct LapdCtx {
    uint8_t line = 0;
    PrimMsg* rec = nullptr;               // the received frame or the layer-3 record
    const LapdFrameDesc* desc = nullptr;  // received frames only
};
using LapdHandler = void (*)(LapdCtx&);

// Runs the handler of the event in the current state (none: ignored).
void LAPD_Dispatch(uint8_t event, LapdCtx& c);

// The table and its declared data, for the tests.
extern const LapdHandler kLapdTable[LAPD_LIVE_STATES][LEV_COUNT];
extern const uint32_t kLapdAccepts[LAPD_STATE_COUNT];  // bit e: event e has a handler
extern const uint16_t kLapdTargets[LAPD_STATE_COUNT];  // bit s: the state may go to s

// Shared procedures.
int lapd_stamp();
void LAPD_NewState(uint8_t state);
void LAPD_ClearExceptions();
void LAPD_EstablishDataLink(uint8_t line, uint8_t l3_initiated);
void LAPD_TransmitEnquiry(uint8_t line);
void LAPD_EnquiryResponse(uint8_t line);
void LAPD_NrErrorRecovery(uint8_t line);
// Responses and commands on the link's SAPI.
void lapd_send(uint8_t type, uint8_t response, uint8_t pf, const PrimMsg* msg = nullptr);

// Information transfer, by state.
void lapd_i_s7(LapdCtx& c);
void lapd_i_s8(LapdCtx& c);
void lapd_rr_s7(LapdCtx& c);
void lapd_rnr_s7(LapdCtx& c);
void lapd_rej_s7(LapdCtx& c);
void lapd_super_s8(LapdCtx& c);  // RR, RNR, REJ in timer recovery
void lapd_data_req(LapdCtx& c);
void lapd_data_req_s5(LapdCtx& c);
