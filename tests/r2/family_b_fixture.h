// The second line-signal family (Brazil, Chile, Argentina) on the R2 board
// fixture: every circuit IDLE on a clean line with no multiframe alarm, one
// circuit under test, and one-scan steps from a chosen state and received
// code (a change when the code before differs).
#pragma once

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/r2/r2_fixture.h"

// A namespace of its own: the other family's fixture has its own Case and Cond.
namespace r2test::fb {

inline constexpr uint16_t kBrazil = 0x55FF, kChile = 0x56FF, kArgen = 0x54FF;
inline constexpr uint16_t kVariants[] = {kBrazil, kChile, kArgen};

// Variant masks of a table row.
enum : uint8_t { VB = 1, VC = 2, VA = 4, VALL = 7 };
inline uint8_t variant_bit(uint16_t nation) {
    return nation == kBrazil ? VB : nation == kChile ? VC : VA;
}
inline const char* variant_name(uint16_t nation) {
    return nation == kBrazil ? "Brazil" : nation == kChile ? "Chile" : "Argentina";
}

// What the circuit and the board hold before the scan.
struct Cond {
    uint8_t host = 1;     // target_system
    uint8_t variety = 3;  // px_variety as stored
    uint8_t sfm = 0;      // seize_fail_mark
    uint8_t ma = 0;       // ma_fault_status
    uint8_t digits = 0;   // digits_type
    uint8_t prv = 0;      // prv_trk
    uint8_t trunk = TRUNK_TYPE_R2;
    uint32_t ready = 255;  // ready_sig_timer
    uint16_t pulse = 0;    // pulse_cnt
    uint8_t pulses = 0;    // rx_pulse_dgt
    uint8_t eod = 0;       // end_of_dial
    uint8_t did = 3;       // did_dgt_remain
    uint8_t txd = 0;       // tx_dgt
    uint32_t r2t = 0;      // r2_timer
};

struct E {
    uint8_t code;
    Bytes data;
    bool operator==(const E&) const = default;
};
inline void PrintTo(const E& e, std::ostream* os) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%02X", e.code);
    *os << b << " [";
    for (size_t i = 0; i < e.data.size(); ++i) *os << (i ? " " : "") << int(e.data[i]);
    *os << "]";
}

// One scan of one circuit: from (state, flag, timer, received before -> now,
// conditions) to (code sent, events, state, flag, timer); -1 leaves a field
// unchecked. tx 0: nothing sent.
struct Case {
    const char* name;
    uint8_t variants;
    uint8_t state, flag;
    uint32_t timer;
    uint8_t was, now;
    Cond cond;
    uint8_t tx;
    std::vector<E> evts;
    uint8_t next, flag_after;
    int64_t timer_after;
    int prv_after = -1;
    int pulse_after = -1;
    int sfm_after = -1;
};

class FamilyB : public R2 {
protected:
    static constexpr uint8_t C = 7;

    void SetUp() override {
        R2::SetUp();
        alarm_status = 0;
        ma_fault_status = 0;
        nation_code = kBrazil;
        for (uint8_t c = 0; c < N_CKT; ++c) {
            trk_state[c] = TRK_IDLE;
            trunk_type[c] = TRUNK_TYPE_R2;
        }
        scan();  // the idle line read in
        drain();
        traces();
        standin_clear();
        dsp_commands();
    }
    void TearDown() override {
        EXPECT_EQ(pcs_stray_transitions, 0u);
        R2::TearDown();
    }

    // The circuit back to IDLE with nothing pending, as between two calls.
    void fresh(uint8_t c = C) {
        {
            std::lock_guard<std::mutex> lock(trunk_lock);
            go_to_idle_process(c);
            // and the talk path, which the return to idle leaves alone
            TDM_Connect(TDM_MpCh(mp_slot[c].load()), TDM_SILENCE, 0, TDM_SILENCE, 0);
            TDM_Connect(TDM_LineCh(c), TDM_SILENCE, 0, TDM_SILENCE, 0);
        }
        r2_timer[c] = 0;
        r2_sig[c] = 0;
        r2_direction_type[c] = 0;
        r2_state[c] = 0;
        r2rx_group[c] = 0;
        did_dgt_remain[c] = 0;
        rx(c, ABCD_IDLE);
        scan();
        drain();
        standin_clear();
        dsp_commands();
    }

    // Events sent for the MP since the last call (those a wait saw included).
    std::vector<E> evts(uint8_t c = C) {
        std::vector<Evt> all = std::move(seen_);
        seen_.clear();
        for (const Evt& e : events()) all.push_back(e);
        std::vector<E> out;
        for (const Evt& e : all) {
            EXPECT_EQ(e.port, c) << "event 0x" << std::hex << int(e.code) << " on another circuit";
            out.push_back({e.code, e.data});
        }
        return out;
    }

    std::vector<Evt> seen_;

    void apply(const Cond& k, uint8_t c = C) {
        target_system = k.host;
        px_variety = k.variety;
        seize_fail_mark[c] = k.sfm;
        ma_fault_status = k.ma;
        digits_type[c] = k.digits;
        prv_trk[c] = k.prv;
        trunk_type[c] = k.trunk;
        ready_sig_timer = k.ready;
        pulse_cnt[c] = k.pulse;
        rx_pulse_dgt[c] = k.pulses;
        end_of_dial[c] = k.eod;
        did_dgt_remain[c] = k.did;
        tx_dgt[c] = k.txd;
        r2_timer[c] = k.r2t;
    }

    void run(const Case& k, uint16_t nation) {
        SCOPED_TRACE(std::string(variant_name(nation)) + ": " + k.name);
        fresh();
        nation_code = nation;
        apply(k.cond);
        trk_state[C] = k.state;
        incoming_flag[C] = k.flag;
        trk_timer[C] = k.timer;
        tx_abcd[C] = 0;
        processed_px_cas[C] = k.was;
        rx(C, k.now);
        scan();
        EXPECT_EQ(tx_abcd[C], k.tx);
        EXPECT_EQ(evts(), k.evts);
        EXPECT_EQ(trk_name(trk_state[C]), std::string(trk_name(k.next)));
        EXPECT_EQ(incoming_flag[C], k.flag_after);
        if (k.timer_after >= 0) {
            EXPECT_EQ(trk_timer[C], static_cast<uint32_t>(k.timer_after));
        }
        if (k.prv_after >= 0) {
            EXPECT_EQ(prv_trk[C], k.prv_after);
        }
        if (k.pulse_after >= 0) {
            EXPECT_EQ(pulse_cnt[C], k.pulse_after);
        }
        if (k.sfm_after >= 0) {
            EXPECT_EQ(seize_fail_mark[C], k.sfm_after);
        }
        nation_code = kBrazil;
    }

    // Every row of the tables for each variant its mask names.
    void run_tables(std::initializer_list<const std::vector<Case>*> tables) {
        for (uint16_t n : kVariants)
            for (const auto* t : tables)
                for (const Case& k : *t)
                    if (k.variants & variant_bit(n)) run(k, n);
    }

    // The exchange's code on circuit c from the next scan on.
    void ex(uint8_t code, uint8_t c = C) { rx(c, code); }
    // Scans until pred holds, at most limit; the number of scans it took (0: never).
    // Scans until an event is sent, at most limit; how many it took (0: never).
    int scans_until_event(int limit) {
        return scans_until(
            [&] {
                for (const Evt& e : events()) seen_.push_back(e);
                return !seen_.empty();
            },
            limit);
    }
    int scans_until(const std::function<bool()>& pred, int limit) {
        for (int i = 1; i <= limit; ++i) {
            scan();
            if (pred()) return i;
        }
        return 0;
    }
};

}  // namespace r2test::fb
