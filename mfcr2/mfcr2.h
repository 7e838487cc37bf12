// MFC-R2 register signalling: the R2 DSP's tone interface, the end of
// register signalling, the digit request, the relay sender and the
// incoming and outgoing registers of each country variant. Every function
// here runs under trunk_lock; the register steps and r2_next_digit_req work
// on the circuit in ckt.
#pragma once

#include <cstdint>

// One command to DSP channel ch: receiver command, sender command, tone.
void SVC_R2_TX(uint8_t ch, uint8_t rx_command, uint8_t tx_command, uint8_t tone);
// The event words of all 30 channels, once per scan before the dispatch.
void r2_evt_poll();
// Ends the register signalling of circuit ch and reports R2_FINISH_EVT.
void r2_idle_process(uint8_t ch);
// Last step of an outgoing register after a final backward signal.
void r2_final_step(uint8_t ch);
// Asks the MP for the next digit of the call on ckt.
void r2_next_digit_req();
// The relay step of ckt (smaller host).
void r2_relay_process();

// Register steps of the circuit in ckt, one per scan.
void korea_incoming_r2_process();
void thai_incoming_r2_process();
void mexico_incoming_r2_process();
void brazil_incoming_r2_process();
void argen_incoming_r2_process();
void chile_incoming_r2_process();
void default_incoming_r2_process();
void korea_outgoing_r2_process();
void thai_outgoing_r2_process();
void mexico_outgoing_r2_process();
void brazil_outgoing_r2_process();
void argen_outgoing_r2_process();
void chile_outgoing_r2_process();
void default_outgoing_r2_process();

// The relay-mode reports to the MP, once per main-loop pass (the MP link's
// relay job, first half of its R2 job).
void ProcessRelayReports();

// Tests of the stand-ins: how often r2_evt_poll has run.
unsigned long mfcr2_standin_evt_polls();
