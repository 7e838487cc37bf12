// PRI layer 1 on the PEB2256 framer: set-up when the MP's first PRI settings
// arrive, the line monitor and primitive poll that the timer thread runs every
// pass (alarm indicators, PH-AI / PH-DI to LAPD with the debounce timer T1),
// the status indicators, CRC4, clock mode, loop-backs and the interrupt masks
// before an upgrade.
#pragma once

#include <atomic>
#include <cstdint>

struct PriClock;

// Layer-1 primitive codes of the framer (driver operation 242).
enum L1PrimCode : uint8_t {
    L1P_PH_AI = 1,
    L1P_PH_DI = 2,
    L1P_MPH_EI0 = 3,
    L1P_MPH_EI1 = 4,
    L1P_MPH_EI2 = 5,
    L1P_MPH_EI3 = 6,
    L1P_MPH_EI4 = 7,
    L1P_MPH_AI = 8,
};

// Status indicator codes (driver operation 247).
enum IndicatorCode : uint8_t {
    L1_IND_LINK_DOWN = 1,  // data link not established
    L1_IND_LOS = 2,        // framer alarms, switched off by the monitor when clear
    L1_IND_AIS = 4,
    L1_IND_RA = 8,
    L1_IND_16 = 16,  // not switched by this personality
    L1_IND_STATUS = 32,
    L1_IND_BLINK = 64,
    L1_IND_BUSY = 128,  // a B-channel is busy
    L1_IND_ALL = 0xFF,
};

// Per-indicator bookkeeping: off masks (a set bit = off) of codes 1..8 and of
// codes 16..128 shifted right by four, and a word of the codes that are on
// (bits 0x100 and 0x200 are the fault check's report flags). Written on the
// timer thread only once the program runs.
struct IndicatorState {
    std::atomic<uint8_t> off_low{0xFF};
    std::atomic<uint8_t> off_high{0xFF};
    std::atomic<uint16_t> on_word{0x00FF};
};
extern IndicatorState G_indicator_state;
inline constexpr uint16_t L1_IND_REPORT_FLAG1 = 0x100;
inline constexpr uint16_t L1_IND_REPORT_FLAG2 = 0x200;

// State of the monitor and the poll (timer thread).
struct L1State {
    uint32_t fstate = 0;       // last F-state read (operation 243)
    uint8_t frs0 = 0;          // last FRS0 read
    uint8_t status = 0;        // last operation-247 status octet
    uint8_t t1_running = 0;    // T1: a deactivation waiting to be reported
    uint8_t t1_count = 0;      // monitor passes counted while T1 runs
    uint8_t monitor_pass = 0;  // for the busy indicator
};
extern L1State G_l1;
inline constexpr uint8_t L1_T1_PASSES = 23;
inline constexpr uint8_t L1_BUSY_PASSES = 125;

// Trace tag of an F-state: "[F0]" .. "[F6]", else "[FX]".
const char* L1_FStateTag(uint32_t fstate);

void L1_InitFramer();
void L1_LineMonitor();
void L1_PollPrimitive();
void L1_SetIndicator(uint8_t code, uint8_t value);
// PH-AI (1) or PH-DI (2) to LAPD through the layer-1 event ring, traced.
void L1_PhIndication(uint8_t primitive);
void L1_PutToL2(uint8_t primitive);
void L1_SetCrc4Check(uint8_t value);
void L1_ClockMaster();
void L1_ClockSlave();
void L1_UpgradeReset();
// Loop-backs (console). L1_IPayloadLoopOn waits 1.5 s with the clock's sleep.
void L1_PayloadLoopOn();
void L1_IPayloadLoopOn();
void L1_IPayloadLoopOn(const PriClock& clock);
void L1_PayloadLoopOff();
void L1_RemoteLoopOn();
void L1_RemoteLoopOff();

// Tests: layer-1 state and indicator bookkeeping back to their start values.
void L1_ResetState();
