// Registers of the PEB2256 E1 framer that the PRI layer 1 writes or reads,
// by their data-sheet names (write and read registers share addresses).
#pragma once

#include <cstdint>

enum PebReg : uint8_t {
    PEB_REG_02 = 0x02,
    PEB_MODE = 0x03,
    PEB_IPC = 0x08,
    PEB_CCR1 = 0x09,
    PEB_RTR3 = 0x0E,
    PEB_TTR3 = 0x12,
    PEB_IMR0 = 0x14,
    PEB_IMR1 = 0x15,
    PEB_IMR2 = 0x16,
    PEB_IMR3 = 0x17,
    PEB_IMR4 = 0x18,
    PEB_IMR5 = 0x19,
    PEB_FMR0 = 0x1C,
    PEB_FMR1 = 0x1D,
    PEB_FMR2 = 0x1E,
    PEB_XSW = 0x20,
    PEB_XSP = 0x21,
    PEB_XC0 = 0x22,
    PEB_XC1 = 0x23,
    PEB_RC0 = 0x24,
    PEB_RC1 = 0x25,
    PEB_XPM0 = 0x26,
    PEB_XPM1 = 0x27,
    PEB_XPM2 = 0x28,
    PEB_REG_31 = 0x31,
    PEB_ICB1 = 0x32,
    PEB_ICB2 = 0x33,
    PEB_ICB3 = 0x34,
    PEB_ICB4 = 0x35,
    PEB_LIM0 = 0x36,
    PEB_LIM1 = 0x37,
    PEB_PCD = 0x38,
    PEB_PCR = 0x39,
    PEB_LIM2 = 0x3A,
    PEB_SIC1 = 0x3E,
    PEB_SIC2 = 0x3F,
    PEB_SIC3 = 0x40,
    PEB_CMR1 = 0x44,
    PEB_CMR2 = 0x45,
    PEB_GCR = 0x46,
    PEB_ESM = 0x47,
    PEB_CMR3 = 0x48,
    PEB_FRS0 = 0x4C,  // read bank
    PEB_PC2 = 0x81,
    PEB_PC3 = 0x82,
    PEB_PC4 = 0x83,
    PEB_PC5 = 0x84,
    PEB_GPC1 = 0x85,
    PEB_PC6 = 0x86,
    PEB_COEF_PAGE = 0x87,
    PEB_CCR3 = 0x8B,
    PEB_MODE2 = 0x8E,
    PEB_GCM1 = 0x92,
    PEB_GCM2 = 0x93,
    PEB_GCM3 = 0x94,
    PEB_GCM4 = 0x95,
    PEB_GCM5 = 0x96,
    PEB_GCM6 = 0x97,
    PEB_GCM7 = 0x98,
    PEB_GCM8 = 0x99,
    PEB_TSBS1 = 0xA1,
    PEB_TSBS2 = 0xA2,
    PEB_TSBS3 = 0xA3,
    PEB_TSS2 = 0xA4,
    PEB_TSS3 = 0xA5,
    PEB_COEF_CTRL = 0xAF,
    PEB_REG_B2 = 0xB2,
    PEB_REG_F9 = 0xF9,
};

// FRS0 bits.
enum : uint8_t {
    PEB_FRS0_LOS = 0x80,  // loss of signal
    PEB_FRS0_AIS = 0x40,  // alarm indication signal
    PEB_FRS0_LFA = 0x20,  // loss of frame alignment
    PEB_FRS0_RRA = 0x10,  // remote alarm
};

// The coefficient pages loaded at set-up: 8 pages of 16 groups of 5 values,
// group g written to registers 8g .. 8g+4 of the selected page.
inline constexpr int L1_COEF_PAGES = 8;
inline constexpr int L1_COEF_GROUPS = 16;
inline constexpr int L1_COEF_VALUES = 5;
extern const uint8_t L1_Coefficients[L1_COEF_PAGES][L1_COEF_GROUPS][L1_COEF_VALUES];
// True for the groups whose values are known here; the others are zero in the
// table until the framer's maker supplies them.
bool L1_CoefficientKnown(int page, int group);
