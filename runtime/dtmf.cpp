#include "runtime/dtmf.h"

#include <chrono>
#include <thread>

#include "runtime/board.h"
#include "runtime/trace.h"

std::array<DtmfDetector, DTMF_CIRCUITS> dtmf_detector;
std::array<DtmfCommand, DTMF_CIRCUITS> dtmf_command;
std::array<uint8_t, DTMF_CIRCUITS> dtmf_cur{};
std::array<uint8_t, DTMF_CIRCUITS> dtmf_last{};
std::array<uint8_t, DTMF_CIRCUITS> dtmf_count{};
std::array<uint8_t, DTMF_CIRCUITS> dtmf_held{};

namespace {

// Trace texts of this module.
constexpr const char* kDetectStart = "[%08d][ch#%d DTMF detect start!\r\n";
constexpr const char* kDetectStop = "[%08d][ch#%d DTMF detect stop!\r\n";
constexpr const char* kStatusError = "[%08d]pDsp->Status_mode(%d): %d Error ACT2DSP_DtmfService\r\n";
constexpr const char* kSendDigit = "[%08d][ch#%d cvtDigt : (%d) sendToMP ]\r\n";
constexpr const char* kBadCircuit = "[%08d]DTMF circuit %d out of range\r\n";
constexpr const char* kNoVersion = "[%08d]DTMF DSP version: no answer\r\n";

constexpr auto kVersionWait = std::chrono::milliseconds(200);

std::atomic<DtmfDigitSink> g_sink{nullptr};

void send_digit(uint8_t port, uint8_t digit) {
    const uint8_t code = brd_pri_flag ? DTMF_DGT_EVT_PRI : DTMF_DGT_EVT_R2;
    if (DtmfDigitSink sink = g_sink.load()) sink(port, code, 1, &digit);
}

void hpi_address(uint16_t addr) {
    ACT_WriteReg(ACT_HPI_CTRL, 0);
    ACT_WriteReg(ACT_HPI_ADDR, addr);
}

void hpi_write(uint16_t addr, uint16_t value) {
    hpi_address(addr);
    ACT_WriteReg(ACT_HPI_DATA, value);
}

bool circuit_ok(uint8_t circuit) {
    if (circuit < DTMF_CIRCUITS) return true;
    trace_cat(TRACE_CAT_DTMF, kBadCircuit, sys_tick.load(), circuit);
    return false;
}

void clear_debounce(unsigned c) {
    dtmf_cur[c] = dtmf_last[c] = dtmf_count[c] = dtmf_held[c] = 0;
    dtmf_detector[c].present = 0;
    dtmf_detector[c].code = 0;
}

void clear_report(DtmfCommand& cmd) {
    cmd.circuit = 0;
    cmd.status = 0;
    cmd.code = 0;
    cmd.code2 = 0;
}

// Reads circuit c's report words into its command record.
void poll_circuit(unsigned c) {
    DtmfCommand& cmd = dtmf_command[c];
    const auto rpt = static_cast<uint16_t>(DTMF_REPORT_WORD + 2 * c);
    hpi_address(rpt);
    const uint16_t w = ACT_ReadReg(ACT_HPI_DATA);
    if (!(w & DTMF_RPT_FRESH)) {
        cmd.status &= static_cast<uint8_t>(~0x10);
    } else {
        cmd.status = static_cast<uint8_t>((cmd.status & 0x20) | 0x10 | (w >> 12));
        cmd.code = static_cast<uint8_t>(w & 0xFF);
        hpi_write(rpt, 0);
        if (w & DTMF_RPT_SECOND) {
            const uint16_t w2 = ACT_ReadReg(ACT_HPI_DATA);
            cmd.status |= 0x20;
            cmd.code2 = static_cast<uint8_t>(w2 & 0xFF);
            hpi_write(static_cast<uint16_t>(rpt + 1), 0);
        } else {
            cmd.status &= static_cast<uint8_t>(~0x20);
        }
    }
    const unsigned mode = cmd.status & 0x0F;
    if (mode != DTMF_STATUS_VALID) {
        trace_cat(TRACE_CAT_DTMF, kStatusError, sys_tick.load(), c, mode);
        return;
    }
    DtmfDetector& det = dtmf_detector[c];
    det.present = (cmd.status & 0x10) ? 1 : 0;
    if (det.present) det.code = cmd.code;
}

}  // namespace

uint8_t ACT2DSP_DtmfValue(uint8_t code) {
    const unsigned row = code >> 4, col = code & 0x0F;
    if (row > 3 || col > 2) return 0;
    if (row < 3) return static_cast<uint8_t>(row * 3 + col + 1);
    constexpr uint8_t kLastRow[3] = {11, 10, 12};  // *, 0, #
    return kLastRow[col];
}

int32_t ACT2DSP_DtmfDetect(uint8_t circuit, uint8_t action, uint16_t, uint16_t) {
    if (!circuit_ok(circuit)) return -1;
    DtmfDetector& det = dtmf_detector[circuit];
    DtmfCommand& cmd = dtmf_command[circuit];
    if (action == DTMF_ACT_START) {
        trace_cat(TRACE_CAT_DTMF, kDetectStart, sys_tick.load(), circuit);
        det.restart.store(1);
        det.on.store(1);
        if (cmd.mode.load() == 0) {
            cmd.mode.store(1);
            cmd.circuit = circuit;
            cmd.pending.store(1);
        }
        return 0;
    }
    if (action == DTMF_ACT_STOP) {
        trace_cat(TRACE_CAT_DTMF, kDetectStop, sys_tick.load(), circuit);
        det.on.store(0);
        if (cmd.mode.load() == 1) {
            cmd.mode.store(0);
            cmd.circuit = 0;
            cmd.pending.store(1);
        }
        return 0;
    }
    return -1;
}

void ACT2DSP_DtmfDisable(uint8_t circuit) {
    if (circuit_ok(circuit)) dtmf_detector[circuit].on.store(0);
}

void ACT2DSP_DtmfClearAll() {
    for (auto& det : dtmf_detector) det.on.store(0);
}

void ACT2DSP_DtmfCmdInit() {
    for (auto& cmd : dtmf_command) {
        cmd.pending.store(0);
        cmd.mode.store(0);
        clear_report(cmd);
    }
}

void ACT2DSP_DtmfScan() {
    for (unsigned c = 0; c < DTMF_CIRCUITS; ++c) {
        if (dtmf_detector[c].restart.exchange(0)) clear_debounce(c);
        DtmfCommand& cmd = dtmf_command[c];
        // Take the command first: a start or stop issued while it is written
        // raises pending again and goes out on the next scan.
        if (cmd.pending.exchange(0)) {
            const uint8_t mode = cmd.mode.load();
            hpi_write(static_cast<uint16_t>(DTMF_CMD_WORD + c), mode ? DTMF_CMD_START : DTMF_CMD_STOP);
            // Only the report fields: mode and pending may already carry a newer command.
            if (!mode) clear_report(cmd);
        } else if (cmd.mode.load() == 1) {
            poll_circuit(c);
        }
    }
}

bool ACT2DSP_DtmfIdle() {
    for (unsigned c = 0; c < DTMF_CIRCUITS; ++c) {
        const DtmfCommand& cmd = dtmf_command[c];
        const DtmfDetector& det = dtmf_detector[c];
        if (cmd.pending.load() || cmd.mode.load() || det.on.load() || det.restart.load()) return false;
    }
    return true;
}

void ACT2DSP_DtmfReport(uint8_t circuit) {
    if (!circuit_ok(circuit)) return;
    const unsigned c = circuit;
    DtmfDetector& det = dtmf_detector[c];
    if (!det.on.load() || !det.present) return;
    dtmf_cur[c] = ACT2DSP_DtmfValue(det.code);
    if (dtmf_cur[c] != dtmf_last[c]) {
        dtmf_last[c] = dtmf_cur[c];
        dtmf_count[c] = 0;
        return;
    }
    if (++dtmf_count[c] > 99) dtmf_count[c] = 100;
    if (dtmf_cur[c]) {
        dtmf_held[c] = dtmf_cur[c];
    } else if (dtmf_held[c]) {
        const uint8_t digit = dtmf_held[c];
        trace_cat(TRACE_CAT_DTMF, kSendDigit, sys_tick.load(), circuit, digit);
        send_digit(circuit, digit);
        dtmf_held[c] = 0;
    }
}

int32_t ACT2DSP_ReadDspVersion(uint16_t* version, uint16_t* date) {
    hpi_write(DTMF_VER_REQ, DTMF_VER_REQ_WORD);
    const auto deadline = std::chrono::steady_clock::now() + kVersionWait;
    for (;;) {
        hpi_address(DTMF_VER_ANS);
        const uint16_t w1 = ACT_ReadReg(ACT_HPI_DATA);
        const uint16_t w2 = ACT_ReadReg(ACT_HPI_DATA);
        if ((w1 & 0x8000) && ((w1 >> 8) & 0x7F) == 2) {
            if (version) *version = static_cast<uint16_t>(w1 & 0xFF);
            if (date) *date = w2;
            hpi_write(DTMF_VER_ANS, static_cast<uint16_t>(w1 & 0x7FFF));
            return 0;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    trace_cat(TRACE_CAT_DTMF, kNoVersion, sys_tick.load());
    if (version) *version = 0;
    if (date) *date = 0;
    return -1;
}

void ACT2DSP_SetDigitSink(DtmfDigitSink sink) {
    g_sink.store(sink);
}
