// CAS transmit and receive: the ABCD code each circuit sends and receives,
// through the framer's signalling registers XS2-XS16 / RS2-RS16 (0x71-0x7F).
// Register 0x71 + i carries circuit i in bits 7-4 and circuit i + 15 in bits
// 3-0, A in the highest position of each nibble.
#pragma once

#include <cstdint>

inline constexpr uint8_t PEB_XS2 = 0x71;  // = RS2 on read
inline constexpr uint8_t CAS_SLOT_REGS = 15;

// Sets the code circuit ch sends from the next transmit pass on.
void CAS_tx(uint8_t ch, uint8_t code);
// All fifteen registers, even slots first.
void CAS_tx_update();
void CAS_tx_slot_write(uint8_t i);
// The received codes of all circuits (A and B from the line, C D taken as 0 1),
// then ISR0 bit 0x04 into led2_status bit 0x02.
void CAS_rx_scan();
// The trace of the received change of circuit ckt.
void CAS_rx();
