// The PRI personality on the simulated board's devices, stepped by hand: the
// framer and GPIO models behind the seam, a virtual clock for the passes, the
// console output queue for reading trace lines back.
#pragma once

#include <gtest/gtest.h>
#include <sys/msg.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "mplink/mplink.h"
#include "platform/device.h"
#include "platform/host.h"
#include "platform/settings.h"
#include "pri/pri.h"
#include "runtime/board.h"
#include "runtime/console_queue.h"
#include "runtime/standin.h"
#include "runtime/trace_mask.h"
#include "sim/devices.h"
#include "upgrade/upgrade.h"
#include "tests/pri/pri_reset.h"

namespace pritest {

// Monotonic centiseconds and sleeps of a test: the clock moves only when the
// test moves it (advance_per_pass moves it by that much after each sleep).
struct VirtualClock {
    uint32_t now = 1000;
    uint32_t advance_per_pass = 1;
    std::vector<long> sleeps_ns;
    PriClock clock() {
        return {[this] { return now; },
                [this](const struct timespec& ts) {
                    sleeps_ns.push_back(ts.tv_sec * 1'000'000'000L + ts.tv_nsec);
                    now += advance_per_pass;
                }};
    }
};

class PriTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static bool done = false;
        if (done) return;
        done = true;
        settings::reset_defaults();
        settings::set("ipc_key_offset", std::to_string(0x30000 + (::getpid() % 0x7000) * 16));
        console_msg_queue_create();
        std::atexit([] {
            for (int q : {console_out_qid.load(), console_aux_qid.load()})
                if (q >= 0) ::msgctl(q, IPC_RMID, nullptr);
        });
    }

    void SetUp() override {
        sim::board().reset();
        platform::set_device_backend(&sim::board());
        ::testing::internal::CaptureStdout();
        BRD_OpenDevices();
        ::testing::internal::GetCapturedStdout();
        platform::set_clock_setter([](const struct timeval&) { return 0; });  // never the host's clock
        pri_reset_stack();
        CALL_SetIndTap(record_indication);
        traces();
    }

    void TearDown() override {
        CALL_SetIndTap(nullptr);
        console_ready = 0;
        trace_mask_reset();
        platform::set_device_backend(nullptr);
        platform::set_clock_setter(nullptr);
        cpld_fd = gpio_fd = peb_fd = act_fd = nor_fd = dsp_fd = -1;
        sim::board().reset();
    }

    // Layer 3 alone: every indication it raises is recorded beside the
    // stand-ins as "CALL_ServL3msg channel indication state length IES"
    // and not served (tests of call control take the tap away).
    static bool record_indication(uint8_t channel, const PrimMsg& m) {
        const unsigned n = m.length <= PRIM_DATA_MAX ? m.length : PRIM_DATA_MAX;
        standin_record("CALL_ServL3msg", {channel, m.primitive, m.extra, m.length}, m.data, n);
        return true;
    }

    // Trace text posted since the last call, all lines together.
    static std::string traces() {
        std::string all;
        TERM_MSG m;
        while (term_msg_receive(&m, IPC_NOWAIT) >= 0) all += m.text;
        return all;
    }
    // The same, one line per entry.
    static std::vector<std::string> trace_lines() {
        std::vector<std::string> out;
        TERM_MSG m;
        while (term_msg_receive(&m, IPC_NOWAIT) >= 0) out.emplace_back(m.text);
        return out;
    }

    // Layer-1 events waiting for LAPD, taken off the ring.
    static std::vector<std::array<uint8_t, 4>> ring_events() {
        std::vector<std::array<uint8_t, 4>> out;
        std::array<uint8_t, 4> e{};
        while (RBUF_Get4(&G_l1_to_l2_queue, e.data())) out.push_back(e);
        return out;
    }

    // Indicator writes (operation 247) since the log was last cleared.
    static std::vector<std::array<uint8_t, 2>> indicator_writes() { return sim::framer().indicator_log(); }
    static size_t count_writes(uint8_t code, uint8_t value) {
        size_t n = 0;
        for (const auto& w : indicator_writes()) n += w[0] == code && w[1] == value;
        return n;
    }

    // One layer-1 pass as the timer thread runs it: the monitor, then the poll.
    static void l1_pass() {
        L1_LineMonitor();
        L1_PollPrimitive();
    }
    static void l1_passes(int n) {
        for (int i = 0; i < n; ++i) l1_pass();
    }

    // What f writes to standard output.
    template <class F>
    static std::string stdout_of(F f) {
        std::fflush(stdout);
        ::testing::internal::CaptureStdout();
        f();
        std::fflush(stdout);
        return ::testing::internal::GetCapturedStdout();
    }
};

}  // namespace pritest
