// The R2 board of the trunk tests with the register signalling's view: the
// C5402's host port (its command and event words, the access log), relay
// circuits set up as the seize and ready-signal commands leave them, the far
// register's tones on the line, scans and main-loop passes stepped.
#pragma once

#include <string>
#include <vector>

#include "mfcr2/mfcr2.h"
#include "runtime/console_queue.h"
#include "runtime/dsp_loader.h"
#include "runtime/trace.h"
#include "tests/r2/r2_fixture.h"

namespace mfcr2test {

using r2test::Bytes;
using r2test::mp_msg;

class Mfcr2 : public r2test::R2 {
protected:
    void SetUp() override {
        R2::SetUp();
        alarm_status = 0;
        console_ready = CONSOLE_READY_MAGIC;  // trace_print lines go to the trace queue too
        trace_mask.r2 = 1;
        relay_stray_transitions = 0;
        traces();
    }
    void TearDown() override {
        EXPECT_EQ(relay_stray_transitions, 0u);
        console_ready = 0;
        R2::TearDown();
    }

    // The C5402's program running (without it the host port's words are
    // plain memory: a test sets the event words itself).
    void boot() {
        quiet([] { ASSERT_EQ(C5402_Boot(), 0); });
        drain();
        traces();
    }
    static void set_event_word(uint8_t ch, uint16_t w) {
        sim::dsp().set_word(static_cast<uint16_t>(R2_EVT_WORDS + ch), w);
    }
    // The command word the host last wrote for channel ch.
    static uint16_t command_word(uint8_t ch) {
        return sim::dsp().word(static_cast<uint16_t>(R2_CMD_WORD + ch));
    }
    static uint16_t cmd(uint8_t ch, uint8_t rx, uint8_t tx, uint8_t tone) {
        return static_cast<uint16_t>((((ch + 1) << 4 | rx) & 0xFF) << 8 | (tone | tx));
    }

    // One event poll, as the scan runs it.
    static void evt_poll() {
        std::lock_guard<std::mutex> lock(trunk_lock);
        r2_evt_poll();
    }
    // One relay step of circuit c, as its TALK or READY handler runs it.
    static void relay_step(uint8_t c) {
        std::lock_guard<std::mutex> lock(trunk_lock);
        ckt = c;
        r2_relay_process();
    }
    // n scans of circuit c: the event poll, then the relay step.
    static void relay_scan(uint8_t c, int n = 1) {
        for (int i = 0; i < n; ++i) {
            evt_poll();
            relay_step(c);
        }
    }

    // The far register on line circuit c (0: its tone off), and what it hears.
    static void far(uint8_t c, uint8_t tone) { sim::c5402().far_tone(c, tone); }
    static uint8_t heard(uint8_t c) { return sim::c5402().line_tone(c); }

    // A relay as the smaller host's seize or the exchange's seizure and the
    // ready-signal command leave it on an MFC-R2 trunk: FWD in TALK, BCK in
    // READY, the receiver armed and the line switched to the DSP.
    void relay(uint8_t c, uint8_t direction) {
        target_system = 0;
        {
            std::lock_guard<std::mutex> lock(trunk_lock);
            trunk_type[c] = TRUNK_TYPE_R2;
            digits_type[c] = 0x22;
            r2_sig[c] = 1;
            r2_direction_type[c] = direction;
            trk_state[c] = direction == R2_DIR_FWD ? TRK_TALK : TRK_RING_ACT;
        }
        command(c, READY_SIG_CMD);
        std::lock_guard<std::mutex> lock(trunk_lock);
        if (direction == R2_DIR_BCK) trk_state[c] = TRK_READY;
        SVC_R2_TX(c, R2_RXCMD_START, R2_TXCMD_NONE, 0);
        TDM_Connect(TDM_R2RxCh(c), TDM_LineCh(c), tdm_gain_idx, TDM_SILENCE, 0);
        TDM_Connect(TDM_LineCh(c), TDM_R2TxCh(c), tdm_gain_idx, TDM_SILENCE, 0);
        TDM_Connect(TDM_MpCh(mp_slot[c].load()), TDM_SILENCE, 0, TDM_SILENCE, 0);
    }
    // The MP's relay signal in DGT_MSG2_CMD (through the link: one pass).
    void mp_signal(uint8_t c, uint8_t signal) { deliver(mp_msg(port_id(c), 0x4F, {0x1C, 1, signal})); }

    // Events of one code, (port, payload).
    std::vector<Evt> events_of(uint8_t code) {
        std::vector<Evt> out;
        for (const Evt& e : events())
            if (e.code == code) out.push_back(e);
        return out;
    }
    // Trace lines containing text.
    std::vector<std::string> lines_with(const std::string& text) {
        std::vector<std::string> out;
        for (const std::string& l : trace_lines())
            if (l.find(text) != std::string::npos) out.push_back(l);
        return out;
    }
};

}  // namespace mfcr2test
