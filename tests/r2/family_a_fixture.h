// Family A line signals driven one scan at a time on circuit 5: the cases
// are written once for Korea, with delta rows where Thailand, Mexico or the
// default variant differ.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/r2/r2_fixture.h"

namespace r2test {

inline constexpr uint8_t C = 5;

struct Variant {
    R2Variant v;
    uint16_t nation;
    const char* name;
};
inline constexpr Variant kVariantsA[] = {
    {R2Variant::Korea, 0x82FF, "Korea"},
    {R2Variant::Thailand, 0x66FF, "Thailand"},
    {R2Variant::Mexico, 0x52FF, "Mexico"},
    {R2Variant::Default, 0x1234, "default"},
};

using Events = std::vector<std::pair<uint8_t, Bytes>>;  // (event code, payload) on circuit C

// The circuit before the scan.
struct Pre {
    uint8_t state = TRK_IDLE, flag = IF_NONE;
    uint32_t timer = 0;
    uint8_t was = ABCD_IDLE, now = ABCD_IDLE;  // code handled in the last scan, code received in this one
    uint8_t prv = 0;
    uint8_t sig = 0, ans = 0, rls = 0;  // px_sig_pending, answer_pending, release_pending
    uint8_t pulses = 0, count = 0;      // pulse_cnt, rx_pulse_dgt
    uint8_t tx_dgt = 0, remain = 3;     // tx_dgt, did_dgt_remain
};
// The board-wide and trunk conditions.
struct Cond {
    uint8_t host = 1, variety = 3, digits = 0x00, trunk = TRUNK_TYPE_R2, alarm = 0;
    uint32_t ready = 255;
    bool los = false;  // loss of signal declared
};
// After the scan. -1: not checked.
struct Post {
    uint8_t abcd = 0;  // the code sent last in the scan; 0: none
    Events evts{};
    uint8_t state = TRK_IDLE, flag = IF_NONE;
    uint32_t timer = 0;
    const char* who = nullptr;  // Thailand: the handler part of its one state-change trace
    int prv = -1, sig = -1, pulses = -1, count = -1, tx_dgt = -1;
    int held = -1;  // release_pending | answer_pending << 1
};
struct Case {
    const char* name;
    Pre pre;
    Cond cond;
    Post post;
};
struct Delta {
    R2Variant v;
    const char* name;
    Post post;
};

class FamilyA : public R2 {
protected:
    void SetUp() override {
        R2::SetUp();
        // Only circuit C runs: the others sit in FAULT, which does nothing.
        for (uint8_t c = 0; c < N_CKT; ++c) {
            trk_state[c] = TRK_FAULT;
            processed_px_cas[c] = ABCD_IDLE;
        }
        alarm_status = 0;
        scan();
        drain();
        traces();
    }

    static void use(const Variant& v) { nation_code = v.nation; }

    // The conditions and the circuit as a case gives them.
    void prepare(const Pre& p, const Cond& k) {
        target_system = k.host;
        px_variety = k.variety;
        alarm_status = k.alarm;
        ready_sig_timer = k.ready;
        inc_sig_loss_fault_status = k.los ? FAULT_DECLARED : FAULT_NONE;
        trunk_type[C] = k.trunk;
        digits_type[C] = k.digits;
        rls_timer_preset[C] = 6;
        trk_state[C] = p.state;
        incoming_flag[C] = p.flag;
        trk_timer[C] = p.timer;
        prv_trk[C] = p.prv;
        px_sig_pending[C] = p.sig;
        answer_pending[C] = p.ans;
        release_pending[C] = p.rls;
        pulse_cnt[C] = p.pulses;
        rx_pulse_dgt[C] = p.count;
        tx_dgt[C] = p.tx_dgt;
        did_dgt_remain[C] = p.remain;
        processed_px_cas[C] = p.was;
        rx(C, p.now);
        tx_abcd[C] = 0;
        r2_sig[C] = 0;
        drain();
        traces();
        standin_clear();
        dsp_commands();
        pcs_stray_transitions = 0;
    }

    Events circuit_events() {
        Events out;
        for (const Evt& e : events()) {
            EXPECT_EQ(e.port, C) << "event " << int(e.code) << " on another circuit";
            out.emplace_back(e.code, e.data);
        }
        return out;
    }

    // The state-change traces of circuit C.
    std::vector<std::string> state_traces() {
        std::vector<std::string> out;
        for (const std::string& l : trace_lines())
            if (l.find("#:05 State [") != std::string::npos) out.push_back(l);
        return out;
    }

    // thai_who: the name the Thai copy gives its state change, where the row has one.
    void check(bool thai, const Pre& pre, const Post& p, const std::string& thai_who) {
        EXPECT_EQ(int(tx_abcd[C]), int(p.abcd)) << "ABCD sent";
        EXPECT_EQ(circuit_events(), p.evts);
        EXPECT_EQ(trk_name(trk_state[C]), std::string(trk_name(p.state)));
        EXPECT_EQ(int(incoming_flag[C]), int(p.flag)) << "incoming_flag";
        EXPECT_EQ(trk_timer[C], p.timer) << "trk_timer";
        if (p.prv >= 0) {
            EXPECT_EQ(int(prv_trk[C]), p.prv) << "prv_trk";
        }
        if (p.sig >= 0) {
            EXPECT_EQ(int(px_sig_pending[C]), p.sig) << "px_sig_pending";
        }
        if (p.pulses >= 0) {
            EXPECT_EQ(int(pulse_cnt[C]), p.pulses) << "pulse_cnt";
        }
        if (p.count >= 0) {
            EXPECT_EQ(int(rx_pulse_dgt[C]), p.count) << "rx_pulse_dgt";
        }
        if (p.tx_dgt >= 0) {
            EXPECT_EQ(int(tx_dgt[C]), p.tx_dgt) << "tx_dgt";
        }
        if (p.held >= 0) {
            EXPECT_EQ(int(release_pending[C] | answer_pending[C] << 1), p.held) << "release | answer pending";
        }
        EXPECT_EQ(pcs_stray_transitions, 0u);
        const auto lines = state_traces();
        if (thai && p.who) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], std::string("[00001234] #:05 State [") + trk_name(pre.state) + " => " +
                                    trk_name(p.state) + "], " + thai_who + "\r\n");
        } else {
            EXPECT_TRUE(lines.empty()) << lines[0];
        }
    }

    // Each case in each variant, the variant's delta row in place of the
    // Korean expectation where there is one.
    void run_table(const std::vector<Case>& cases, const std::vector<Delta>& deltas) {
        for (const Delta& d : deltas) {
            bool found = false;
            for (const Case& k : cases) found = found || std::string(k.name) == d.name;
            EXPECT_TRUE(found) << "delta for an unknown case: " << d.name;
        }
        trace_mask.cmd_evt = 1;
        for (const Variant& v : kVariantsA) {
            use(v);
            for (const Case& k : cases) {
                SCOPED_TRACE(std::string(v.name) + ": " + k.name);
                Post p = k.post;
                for (const Delta& d : deltas)
                    if (d.v == v.v && std::string(d.name) == k.name) p = d.post;
                prepare(k.pre, k.cond);
                scan();
                check(v.v == R2Variant::Thailand, k.pre, p, p.who ? std::string("pcs_thai_") + p.who : "");
            }
        }
    }
};

inline Bytes b(std::initializer_list<uint8_t> v) {
    return Bytes(v);
}

}  // namespace r2test
