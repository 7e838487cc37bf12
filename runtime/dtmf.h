// DTMF detector service: the detector DSP behind the TDM switch, reached
// through three host-port words of the switch. Detection is started and
// stopped per circuit, the detectors are polled every 5 ms, and each digit is
// reported to the MP once, when its key is released.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

inline constexpr int DTMF_CIRCUITS = 30;

// Host-port words of the switch.
inline constexpr uint16_t ACT_HPI_CTRL = 0x3C08;
inline constexpr uint16_t ACT_HPI_ADDR = 0x3C0A;
inline constexpr uint16_t ACT_HPI_DATA = 0x3C0E;

// Detector DSP memory.
inline constexpr uint16_t DTMF_CMD_WORD = 0x0210;     // + c: 0x10 start, 0x00 stop
inline constexpr uint16_t DTMF_REPORT_WORD = 0x8230;  // + 2c, second word at + 2c + 1
inline constexpr uint16_t DTMF_VER_REQ = 0x0200;
inline constexpr uint16_t DTMF_VER_ANS = 0x0202;  // answer, then the date word
inline constexpr uint16_t DTMF_VER_REQ_WORD = 0x8200;
inline constexpr uint16_t DTMF_CMD_START = 0x10;
inline constexpr uint16_t DTMF_CMD_STOP = 0x00;

// Report word bits.
inline constexpr uint16_t DTMF_RPT_FRESH = 0x0800;
inline constexpr uint16_t DTMF_RPT_SECOND = 0x0400;
inline constexpr uint8_t DTMF_STATUS_VALID = 1;

// ACT2DSP_DtmfDetect actions.
inline constexpr uint8_t DTMF_ACT_START = '0';
inline constexpr uint8_t DTMF_ACT_STOP = '1';

// Event codes of the digit report.
inline constexpr uint8_t DTMF_DGT_EVT_R2 = 0xAA;   // DGT_EVT
inline constexpr uint8_t DTMF_DGT_EVT_PRI = 0xBB;  // DTMF_DGT_EVT

struct DtmfDetector {
    std::atomic<uint8_t> on{0};  // detection wanted; reports are ignored otherwise
    uint8_t code = 0;            // last key code the DSP reported
    uint8_t present = 0;         // the last poll found a fresh report
    // Set by every start: the scanning thread clears the circuit's debounce
    // state, so a key held at the end of one call is not reported in the next.
    std::atomic<uint8_t> restart{0};
};

struct DtmfCommand {
    uint8_t circuit = 0;
    std::atomic<uint8_t> pending{0};  // a command must be written to the DSP
    std::atomic<uint8_t> mode{0};     // 0 off, 1 detecting
    uint8_t status = 0;               // bits 0-3 status mode, bit 4 fresh report, bit 5 second word read
    uint8_t code = 0;
    uint8_t code2 = 0;
};

extern std::array<DtmfDetector, DTMF_CIRCUITS> dtmf_detector;
extern std::array<DtmfCommand, DTMF_CIRCUITS> dtmf_command;
extern std::array<uint8_t, DTMF_CIRCUITS> dtmf_cur;
extern std::array<uint8_t, DTMF_CIRCUITS> dtmf_last;
extern std::array<uint8_t, DTMF_CIRCUITS> dtmf_count;
extern std::array<uint8_t, DTMF_CIRCUITS> dtmf_held;

// Digit value reported to the MP for a key code (0 = no key).
uint8_t ACT2DSP_DtmfValue(uint8_t code);

// action '0' starts detection on the circuit, '1' stops it; the command reaches
// the DSP on the next scan. Returns 0, or -1 for a bad circuit or action.
int32_t ACT2DSP_DtmfDetect(uint8_t circuit, uint8_t action, uint16_t unused1 = 0, uint16_t unused2 = 0);
// Stops reporting a circuit without a DSP command.
void ACT2DSP_DtmfDisable(uint8_t circuit);
void ACT2DSP_DtmfClearAll();
void ACT2DSP_DtmfCmdInit();
// One poll of all circuits (every 5 ms, on the thread that also reports).
void ACT2DSP_DtmfScan();
// True while no circuit detects and no start or stop waits for the DSP: a
// scan would do nothing.
bool ACT2DSP_DtmfIdle();
// Debounce and report for one circuit, right after the scan.
void ACT2DSP_DtmfReport(uint8_t circuit);
// The detector DSP's version and date; -1 (both 0) when it does not answer in time.
int32_t ACT2DSP_ReadDspVersion(uint16_t* version, uint16_t* date);

// Where released digits go (port, event code, length, data): the MP link
// installs its sender at start-up (mplink_install_digit_report); tests install
// their own. nullptr: digits are dropped.
using DtmfDigitSink = void (*)(uint8_t port, uint8_t code, int n, const uint8_t* data);
void ACT2DSP_SetDigitSink(DtmfDigitSink sink);
