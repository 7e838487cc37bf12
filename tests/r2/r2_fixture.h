// An R2 board on the simulated devices with its MP link: the trunk record
// fresh from start-up, the framer's line side set directly (status and
// receive signalling registers), scans stepped one at a time, events read
// back from what the link posted for the MP.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "mfcr2/mfcr2.h"
#include "platform/device.h"
#include "r2/alarm.h"
#include "r2/cas.h"
#include "r2/commands.h"
#include "r2/pcs.h"
#include "r2/poll.h"
#include "r2/trunk.h"
#include "runtime/dtmf.h"
#include "runtime/tdm.h"
#include "sim/chip_models.h"
#include "sim/devices.h"
#include "sim/dsp_model.h"
#include "sim/dtmf_model.h"
#include "sim/framer_line_r2.h"
#include "sim/tdm_model.h"
#include "tests/mplink/mplink_fixture.h"
#include "tests/r2/r2_reset.h"

namespace r2test {

using mptest::Bytes;
using mptest::hex;
using mptest::hexs;
using mptest::mp_msg;
using mptest::Sent;

class R2 : public mptest::Link {
protected:
    void SetUp() override {
        Link::SetUp();
        sim::board().reset();
        sim::dtmf_dsp().reset();
        sim::c5402().reset();
        sim::install_chip_models();
        platform::set_device_backend(&sim::board());
        quiet([] { BRD_OpenDevices(); });
        quiet([&] { registered(); });  // call ids 0x10000000 + port, larger host, Korea
        r2_reset_app();
        pcs_stray_transitions = 0;
        // The line as a peer would show it: clean, every circuit idle.
        line(0);
        for (uint8_t c = 0; c < N_CKT; ++c) rx(c, ABCD_IDLE);
        sim::board().gpio.reset();
        sim::framer().clear_write_log();
        sim::tdm().clear_write_log();
        sys_tick = 1234;
        sim::dsp().log_accesses(true);
        sim::dsp().clear_access_log();
        standin_clear();
        drain();
        traces();
    }
    void TearDown() override {
        platform::set_device_backend(nullptr);
        cpld_fd = gpio_fd = peb_fd = act_fd = nor_fd = dsp_fd = -1;
        sim::board().reset();
        Link::TearDown();
    }

    template <typename Fn>
    static std::string quiet(Fn&& fn) {
        std::fflush(stdout);
        ::testing::internal::CaptureStdout();
        fn();
        std::fflush(stdout);
        return ::testing::internal::GetCapturedStdout();
    }

    // The far end: line-state alarm bits (sim/LINE_PORT.md) into FRS0/FRS1,
    // and the ABCD code of one circuit into RS2-RS16.
    static void line(uint8_t alarm_bits) { r2_far_line(alarm_bits); }
    static void rx(uint8_t c, uint8_t abcd) { r2_far_rx(c, abcd); }
    // The code circuit c sends, from the framer's transmit registers.
    static uint8_t tx_line(uint8_t c) {
        const uint8_t v = sim::framer().written_reg(static_cast<uint8_t>(PEB_XS2 + c % 15));
        return c < 15 ? v >> 4 : v & 0x0F;
    }

    // One scan of 20 ms (four poll passes), n times.
    static void scan(int n = 1) {
        for (int i = 0; i < n; ++i) actpoll_scan();
    }
    // Supervision on and a clean line until the debouncers have cleared and
    // every circuit is back in INIT (32 scans).
    void clean_start() {
        alarm_sup_on = 1;
        line(0);
        scan(32);
    }

    // Events sent for the MP: (port, code, payload).
    struct Evt {
        uint8_t port, code;
        Bytes data;
        bool operator==(const Evt&) const = default;
    };
    std::vector<Evt> events() {
        std::vector<Evt> out;
        for (const Sent& s : sent()) {
            if (s.msg.size() < 9) continue;
            out.push_back({s.msg[3], s.msg[6], s.payload()});
        }
        return out;
    }
    // A trunk command as the MP link hands it over: code, length, data.
    static Bytes cmd(uint8_t code, const Bytes& data = {}) {
        Bytes m = {code, static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size() & 0xFF)};
        m.insert(m.end(), data.begin(), data.end());
        return m;
    }
    void command(uint8_t c, uint8_t code, const Bytes& data = {}) {
        const Bytes m = cmd(code, data);
        std::lock_guard<std::mutex> lock(trunk_lock);
        ckt_level_cmd_dispatch(c, m.data());
    }
    // The tone commands written to the C5402 since the last call, each as
    // "SVC_R2_TX ch rx tx tone" (from the host port's access log).
    static std::vector<std::string> dsp_commands() {
        std::vector<std::string> out;
        const auto log = sim::dsp().access_log();
        sim::dsp().clear_access_log();
        for (size_t i = 0; i + 3 < log.size(); ++i) {
            const auto& a = log[i];
            if (!(a.write && a.reg == 0x20 && a.value == 0x28)) continue;
            const auto &ch = log[i + 1], &hi = log[i + 2], &lo = log[i + 3];
            if (!(ch.write && ch.reg == 0x21 && hi.write && hi.reg == 0x30 && lo.write && lo.reg == 0x31))
                continue;
            out.push_back("SVC_R2_TX " + std::to_string(ch.value) + " " + std::to_string(hi.value & 3) + " " +
                          std::to_string(lo.value & 3) + " " + std::to_string(lo.value & 0xF8));
            i += 3;
        }
        return out;
    }
    std::vector<std::string> trace_lines() {
        std::vector<std::string> out;
        std::string all = traces(), cur;
        for (char ch : all) {
            cur += ch;
            if (ch == '\n') {
                out.push_back(cur);
                cur.clear();
            }
        }
        if (!cur.empty()) out.push_back(cur);
        return out;
    }
};

inline std::string to_s(uint8_t v) {
    return std::to_string(v);
}

// Which register step a scan ran on circuit c: "in" or "out" (the larger
// host's incoming or outgoing register), "relay" (the smaller host's relay
// step) or "" (none). Arm it before the scan, read it after: every register
// step counts r2_wait_cnt, only the outgoing one leaves idle on a digit, and
// the relay takes a scan off its send wait.
inline void arm_register_probe(uint8_t c) {
    r2_state[c] = R2_ST_IDLE;
    tx_dgt[c] = 5;
    r2_wait_cnt[c] = 100;
    r2_sig[c] = 1;
    r2_direction_type[c] = R2_DIR_FWD;
    R2_Send_wait[c] = 2;
}
inline std::string register_probe(uint8_t c) {
    if (r2_wait_cnt[c] != 100) return r2_state[c] == R2_ST_TX_INIT ? "out" : "in";
    return R2_Send_wait[c] == 1 ? "relay" : "";
}

}  // namespace r2test
