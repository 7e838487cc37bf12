// Framer set-up for PRI, CRC4, clock mode, interrupt masks and loop-backs.
#include <cstdio>

#include "mplink/mplink.h"
#include "pri/l1/l1.h"
#include "pri/l1/l1_texts.h"
#include "pri/l1/peb2256.h"
#include "pri/pri_settings.h"
#include "pri/pri_threads.h"
#include "runtime/board.h"
#include "runtime/trace.h"

namespace {

// Which setting chooses the alternative value of a row.
enum class Alt : uint8_t {
    None,
    NetworkSide,   // on the network side
    Crc4Off,       // with CRC4 off
    Crc4OffNation  // with CRC4 off and nation code 0x7FFF
};

// One register write. A row that gives just two values gets Alt::None from the defaults, so its
// value is written under every setting.
struct SetupRow {
    uint8_t reg;
    uint8_t value;
    Alt alt = Alt::None;
    uint8_t alt_value = 0;
};

// The register writes of the set-up before the coefficient pages, in order.
constexpr SetupRow kSetup[] = {
    {PEB_GCM1, 0x00},
    {PEB_GCM2, 0x18},
    {PEB_GCM3, 0xFB},
    {PEB_GCM4, 0x0B},
    {PEB_GCM5, 0x00},
    {PEB_GCM6, 0x0B},
    {PEB_GCM7, 0xDB},
    {PEB_GCM8, 0xDF},
    {PEB_FMR1, 0x48, Alt::Crc4OffNation, 0x40},
    {PEB_LIM0, 0x00, Alt::NetworkSide, 0x01},
    {PEB_LIM1, 0x28},
    {PEB_XPM0, 0x9C},
    {PEB_XPM1, 0x03},
    {PEB_XPM2, 0x00},
    {PEB_FMR0, 0xF0},
    {PEB_PC3, 0x75},
    {PEB_PC4, 0x35},
    {PEB_PC5, 0x31},
    {PEB_PC6, 0x13},
    {PEB_CMR1, 0x20},
    {PEB_GPC1, 0x40},
    {PEB_PCD, 0x0A},
    {PEB_PCR, 0x15},
    {PEB_XC0, 0x00},
    {PEB_XC1, 0x04},
    {PEB_RC0, 0x00},
    {PEB_RC1, 0x04},
    {PEB_ICB1, 0x00},
    {PEB_ICB2, 0x00},
    {PEB_ICB3, 0x00},
    {PEB_ICB4, 0x00},
    {PEB_FMR2, 0x83, Alt::Crc4Off, 0x03},
    {PEB_XSW, 0x9F},
    {PEB_XSP, 0x1F},
    {PEB_MODE, 0x88},
    {PEB_MODE2, 0x00},
    {PEB_CCR1, 0x18},
    {PEB_CCR3, 0x00},
    {PEB_IPC, 0x01},
    {PEB_RTR3, 0x80},
    {PEB_TTR3, 0x80},
    {PEB_PC2, 0x35},
    {PEB_ESM, 0x00},
    {PEB_SIC1, 0x82},
    {PEB_SIC2, 0x00},
    {PEB_SIC3, 0x04},
    {PEB_TSBS1, 0xFF},
    {PEB_TSBS2, 0x00},
    {PEB_TSS2, 0x1E},
    {PEB_TSBS3, 0x00},
    {PEB_TSS3, 0x1F},
    {PEB_LIM2, 0x20},
    {PEB_CMR2, 0xE0},
    {PEB_CMR3, 0x44},
    {PEB_FMR0, 0xF2},
    {PEB_REG_31, 0x01},
    {PEB_GCR, 0x40},
    {PEB_IMR0, 0x7A, Alt::Crc4Off, 0x7E},
    {PEB_IMR1, 0x2A},
    {PEB_IMR2, 0x00, Alt::Crc4Off, 0x30},
    {PEB_IMR3, 0x7F},
    {PEB_IMR4, 0xFF},
    {PEB_IMR5, 0xFF},
    {PEB_REG_02, 0x10},
    {PEB_REG_02, 0x40},
};

constexpr uint16_t kNationNoFmr1Crc = 0x7FFF;
// L1_IPayloadLoopOn splits this into 1 s and 500,000,000 ns, since the nanosecond part of a sleep
// time has to stay below one second.
constexpr long kIPayloadLoopWaitNs = 1'500'000'000;

// The side and the CRC4 setting are passed in, so that one set-up run uses the same two values for
// the whole table even if a setting changes meanwhile. The nation code is loaded when its row is
// reached.
bool alt_applies(Alt alt, bool user_side, bool crc4) {
    switch (alt) {
        case Alt::None:
            return false;
        case Alt::NetworkSide:
            return !user_side;
        case Alt::Crc4Off:
            return !crc4;
        case Alt::Crc4OffNation:
            return !crc4 && nation_code.load() == kNationNoFmr1Crc;
    }
    return false;
}

// For each page selected through PEB_COEF_PAGE, value i of group g goes to register 8 * g + i:
// group 2, value 3 to register 19. Offsets 5 to 7 of each group are skipped. The page must be
// selected first, as the same register numbers are used again for each page.
void load_coefficients() {
    PEB_WriteReg(PEB_COEF_CTRL, 3);
    for (int p = 0; p < L1_COEF_PAGES; ++p) {
        // Page 0 needs no kick, because L1_InitFramer kicks the watchdog just before the call.
        if (p > 0) WDT_Kick();
        PEB_WriteReg(PEB_COEF_PAGE, static_cast<uint8_t>(p));
        for (int g = 0; g < L1_COEF_GROUPS; ++g)
            for (int i = 0; i < L1_COEF_VALUES; ++i)
                PEB_WriteReg(static_cast<uint8_t>(8 * g + i), L1_Coefficients[p][g][i]);
    }
    PEB_WriteReg(PEB_COEF_CTRL, 1);
    (void)PEB_ReadReg(PEB_REG_F9);
    PEB_WriteReg(PEB_REG_B2, 1);
}

// These must match the two values of the FMR2 row in kSetup, because switching a payload loop off
// restores the register from here.
uint8_t fmr2_normal() {
    return G_crc4.load() ? 0x83 : 0x03;
}

}  // namespace

void L1_InitFramer() {
    WDT_Kick();
    const bool user_side = G_line_if_mode.load() != 0;
    const bool crc4 = G_crc4.load() != 0;
    // Rows are written strictly in table order. FMR0 and PEB_REG_02 occur twice with different
    // values, so sorting or merging rows would change what the framer receives.
    for (const SetupRow& row : kSetup)
        PEB_WriteReg(row.reg, alt_applies(row.alt, user_side, crc4) ? row.alt_value : row.value);
    WDT_Kick();
    load_coefficients();
    WDT_Kick();
    // Clock master needs both the user side and a non-zero clock mode; every other combination
    // makes the board clock slave.
    if (PRI_IsUserSide() && G_clock_mode.load())
        L1_ClockMaster();
    else
        L1_ClockSlave();
    GPIO_Request(GPIO_REQ_AFTER_FRAMER_SETUP, 0);
    std::printf("%s%s%s", l1txt::kBannerRule, l1txt::kBannerText, l1txt::kBannerRule);
}

// The record holds the current CRC4 setting, then the argument. G_crc4 itself is read and not
// changed, and the trace shows that setting, not the argument.
void L1_SetCrc4Check(uint8_t value) {
    const uint8_t rec[2] = {G_crc4.load(), value};
    PEB_WriteBlock(PEB_OP_CRC4_ALARM, rec);
    trace_print(l1txt::kCrc4, static_cast<int>(sys_tick.load()), G_crc4.load() ? l1txt::kOn : l1txt::kOff);
}

void L1_ClockMaster() {
    GPIO_Request(GPIO_REQ_CLOCK_MASTER, 0);
}

void L1_ClockSlave() {
    GPIO_Request(GPIO_REQ_CLOCK_SLAVE, 0);
}

// The loop relies on IMR0 to IMR5 having consecutive addresses; 0xFF masks every interrupt in
// each.
void L1_UpgradeReset() {
    for (uint8_t reg = PEB_IMR0; reg <= PEB_IMR5; ++reg) PEB_WriteReg(reg, 0xFF);
}

void L1_PayloadLoopOn() {
    PEB_WriteReg(PEB_FMR2, 0x04);
    trace_l1("%s", l1txt::kPayloadLoopOn);
}

void L1_IPayloadLoopOn(const PriClock& clock) {
    // The normal FMR2 value with bit 0x04 added, so the CRC4 bit 0x80 is kept: 0x83 becomes 0x87
    // and 0x03 becomes 0x07.
    PEB_WriteReg(PEB_FMR2, G_crc4.load() ? 0x87 : 0x07);
    PEB_WriteReg(PEB_CMR3, 0xFF);
    // The calling thread is held here for the whole 1.5 s. Passing the clock in lets a caller
    // replace the real wait.
    clock.sleep({kIPayloadLoopWaitNs / 1'000'000'000, kIPayloadLoopWaitNs % 1'000'000'000});
    PEB_WriteReg(PEB_CMR3, 0xFF);
    trace_l1("%s", l1txt::kIPayloadLoopOn);
}

void L1_IPayloadLoopOn() {
    L1_IPayloadLoopOn(pri_real_clock());
}

void L1_PayloadLoopOff() {
    PEB_WriteReg(PEB_FMR2, fmr2_normal());
    trace_l1("%s", l1txt::kPayloadLoopOff);
}

void L1_RemoteLoopOn() {
    PEB_WriteReg(PEB_LIM1, 0x26);
    trace_l1("%s", l1txt::kRemoteLoopOn);
}

void L1_RemoteLoopOff() {
    // The value kSetup gives LIM1; the two must stay equal for the loop to be fully undone.
    PEB_WriteReg(PEB_LIM1, 0x28);
    trace_l1("%s", l1txt::kRemoteLoopOff);
}
