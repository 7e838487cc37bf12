// The call-control adapter between layer 3 and the MP, as layer 3 sees it:
// indications up (with the channel's call state in the extra byte) and the
// MP's call commands that layer3_main takes from its queue.
#pragma once

#include <cstdint>

#include "pri/prim.h"

// An indication without a message, built in G_req_buf.
void CALL_SendInd(uint8_t channel, uint8_t indication);
// An indication with the received message: the five header octets are
// removed in place (the caller's record is changed).
void CALL_SendIndMsg(uint8_t channel, uint8_t indication, PrimMsg& msg);
// Serves one indication record.
void CALL_ServL3msg(uint8_t channel, PrimMsg& rec);
// Serves one record of the MP-to-layer-3 queue.
void CALL_ServMpCmd(uint8_t channel, PrimMsg& rec);
