/*
 * Wires the chip models together so that an event in one reaches the others. Key frames from the
 * line port drive the DTMF detector, and far-end R2 tone frames go to the C5402. In the other
 * direction, sender commands and finished switch entries lead to update_line_tones, which reports
 * changed tones to the line.
 */
#include "sim/chip_models.h"

#include <array>
#include <mutex>

#include "platform/upgrader.h"
#include "sim/devices.h"
#include "sim/dsp_model.h"
#include "sim/dtmf_model.h"
#include "sim/line_port.h"
#include "sim/programs.h"
#include "sim/upgrade_standin.h"

namespace sim {
namespace {

constexpr uint16_t kLineFirst = 432, kLineLast = 461;

// Guards g_line_tone, the tone last reported for each circuit.
std::mutex g_tones_mu;
std::array<uint8_t, line::kCircuits> g_line_tone{};

}  // namespace

void update_line_tones() {
    for (uint8_t k = 0; k < line::kCircuits; ++k) {
        const uint8_t tone = c5402().line_tone(k);
        {
            // Compares and records in one locked step, so two threads that see the same change
            // send one frame. The lock is released before the send.
            std::lock_guard lk(g_tones_mu);
            if (g_line_tone[k] == tone) continue;
            g_line_tone[k] = tone;
        }
        line_port().send(line::r2_tone(k, tone));
    }
}

void install_chip_models() {
    dtmf_dsp().install();
    c5402().install();
    c5402().configure_from_settings();
    {
        std::lock_guard lk(g_tones_mu);
        // Forgets what was reported, so a tone other than 0 is sent again at the next update.
        g_line_tone.fill(0);
    }
    c5402().on_send = [](unsigned, uint8_t) { update_line_tones(); };
    // A line circuit's entry is complete with its last word.
    TdmSwitch& sw = tdm();
    auto prev = sw.on_write;
    sw.on_write = [prev](uint16_t address, uint16_t word) {
        if (prev) prev(address, word);
        // Word 3 of destination d lies at 8 * d + 6, so line circuit 0 (432) triggers at address
        // 3462 and the last one (461) at 3694.
        if (address % 8 == 6 && address / 8 >= kLineFirst && address / 8 <= kLineLast) update_line_tones();
    };

    line_port().on(line::Type::Dtmf, [](const line::Frame& f) {
        const auto code = DtmfDsp::key_code(static_cast<char>(f.payload[1]));
        if (!code) return;
        if (f.payload[2])
            dtmf_dsp().press(f.payload[0], *code);
        else
            dtmf_dsp().release(f.payload[0]);
    });
    line_port().on(line::Type::TimedDtmf, [](const line::Frame& f) {
        const auto code = DtmfDsp::key_code(static_cast<char>(f.payload[1]));
        if (!code) return;
        // A zero third byte passes kNoKey with the time, so the frame takes up its time without a
        // key.
        dtmf_dsp().timed_key(f.payload[0], f.payload[2] ? *code : DtmfDsp::kNoKey, line::timed_time(f));
    });
    // Without this flag each reinstall would wrap the connect hook once more.
    static bool on_port = false;  // the port's connect hook is joined once
    if (!on_port) {
        on_port = true;
        auto before = line_port().on_connect;
        line_port().on_connect = [before](bool up) {
            if (before) before(up);
            if (!up) dtmf_dsp().drop_timed();
        };
    }
    line_port().on(line::Type::R2Tone,
                   [](const line::Frame& f) { c5402().far_tone(f.payload[0], f.payload[1]); });
    programs().set_handler(UPGRADE_PROGRAM, upgrade_standin);
}

}  // namespace sim
