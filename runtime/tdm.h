// TDM switch: start-up set-up and the mixer entries through which every voice
// path of the board is made and broken. Each destination channel hears two
// weighted sources; the switch is written one 16-bit word at a time.
#pragma once

#include <array>
#include <cstdint>

// Channel numbers (destinations 0-895, sources 0-1279).
inline constexpr uint16_t TDM_MP_BASE = 48;      // MP side, slot s: 48 + s
inline constexpr uint16_t TDM_LINE_BASE = 432;   // E1 line, circuit c: 432 + c
inline constexpr uint16_t TDM_DTMF_BASE = 832;   // DTMF detector input of circuit c
inline constexpr uint16_t TDM_R2RX_BASE = 864;   // R2 receiver input of circuit c
inline constexpr uint16_t TDM_SILENCE = 1152;    // silence source
inline constexpr uint16_t TDM_R2TX_BASE = 1248;  // R2 sender output of circuit c
inline constexpr uint16_t TDM_DEST_MAX = 895;
inline constexpr uint16_t TDM_SRC_MAX = 1279;

inline constexpr uint8_t TDM_GAIN_UNITY = 32;
inline constexpr uint8_t TDM_GAIN_MUTE = 0;
inline constexpr int TDM_GAIN_STEPS = 69;

constexpr uint16_t TDM_LineCh(unsigned c) {
    return static_cast<uint16_t>(TDM_LINE_BASE + c);
}
constexpr uint16_t TDM_MpCh(unsigned slot) {
    return static_cast<uint16_t>(TDM_MP_BASE + slot);
}
constexpr uint16_t TDM_DtmfCh(unsigned c) {
    return static_cast<uint16_t>(TDM_DTMF_BASE + c);
}
constexpr uint16_t TDM_R2RxCh(unsigned c) {
    return static_cast<uint16_t>(TDM_R2RX_BASE + c);
}
constexpr uint16_t TDM_R2TxCh(unsigned c) {
    return static_cast<uint16_t>(TDM_R2TX_BASE + c);
}
// E1 time slot carried by circuit c (slot 16 is signalling).
constexpr unsigned TDM_CircuitSlot(unsigned c) {
    return c < 15 ? c + 1 : c + 2;
}
// Switch address of word w (0-3) of destination d's connection entry.
constexpr uint16_t TDM_EntryAddr(unsigned d, unsigned w) {
    return static_cast<uint16_t>(8 * d + 2 * w);
}

// Linear gain factors, unity 2048 at index 32.
extern const std::array<uint16_t, TDM_GAIN_STEPS> tdm_gain_table;
// An index above 68 counts as unity.
uint16_t TDM_GainValue(uint8_t index);

// Gain index callers pass for a normal path (32; the R2 settings may make it 34).
extern uint8_t tdm_gain_idx;

// Range name of a channel for the TDM trace ("" below 48).
const char* TDM_DestName(uint16_t ch);
const char* TDM_SrcName(uint16_t ch);

// One mixer entry. Connect with (d, s, tdm_gain_idx, 1152, 0), break with
// (d, 1152, 0, 1152, 0). Returns 0, or -1 when a channel is out of range.
int32_t TDM_Connect(uint16_t dest, uint16_t src1, uint8_t gain1, uint16_t src2, uint8_t gain2);
// Start-up form: silent on a bad channel, no trace, entry left parked.
int32_t TDM_Park(uint16_t dest, uint16_t src1, uint8_t gain1, uint16_t src2, uint8_t gain2);

// Start-up writes, in this order.
void TDM_InitSwitch();
void TDM_InitSlotMaps();
void TDM_InitPortMaps();
// After the MP-link state is set up: clears the DTMF detector records, loads
// the DSP tone table and feeds the DSP inputs.
void TDM_InitDspPaths();
void TDM_InitDspTable();
void TDM_ConnectDspInputs();
