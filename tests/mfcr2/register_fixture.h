// The registers of the larger host, stepped one scan at a time: a circuit
// armed as the ready-signal command (incoming) or the seize and the first
// digit (outgoing) leave it, the event byte of the scan set directly, and
// what the step did read back as one journal of its trace (register lines
// and DSP commands, in order) beside the events it sent the MP.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "mfcr2/registers.h"
#include "r2/cas.h"
#include "tests/mfcr2/mfcr2_fixture.h"

namespace mfcr2test {

struct VariantProcs {
    const char* name;
    uint16_t nation;
    void (*in)();
    void (*out)();
    bool family_b;
};
inline constexpr VariantProcs kKoreaV{"Korea", 0x82FF, korea_incoming_r2_process, korea_outgoing_r2_process,
                                      false};
inline constexpr VariantProcs kThaiV{"Thailand", 0x66FF, thai_incoming_r2_process, thai_outgoing_r2_process,
                                     false};
inline constexpr VariantProcs kMexicoV{"Mexico", 0x52FF, mexico_incoming_r2_process,
                                       mexico_outgoing_r2_process, false};
inline constexpr VariantProcs kBrazilV{"Brazil", 0x55FF, brazil_incoming_r2_process,
                                       brazil_outgoing_r2_process, true};
inline constexpr VariantProcs kArgenV{"Argentina", 0x54FF, argen_incoming_r2_process,
                                      argen_outgoing_r2_process, true};
inline constexpr VariantProcs kChileV{"Chile", 0x56FF, chile_incoming_r2_process, chile_outgoing_r2_process,
                                      true};
inline constexpr VariantProcs kDefaultV{"default", 0x0001, default_incoming_r2_process,
                                        default_outgoing_r2_process, false};
inline constexpr VariantProcs kAllVariants[] = {kKoreaV, kThaiV,  kMexicoV, kBrazilV,
                                                kArgenV, kChileV, kDefaultV};

// A received tone byte: steady (status 1), and the far tone ended.
constexpr uint8_t on(uint8_t code) {
    return static_cast<uint8_t>(code | 1);
}
constexpr uint8_t kCeased = R2_TONE_ENDED;
constexpr uint8_t fwd_digit(uint8_t d) {
    return on(r2_forward_tone(d == 0 ? 10 : d));
}

class Reg : public Mfcr2 {
public:
    using r2test::R2::Evt;

protected:
    void SetUp() override {
        Mfcr2::SetUp();
        register_stray_transitions = 0;
        target_system = 1;
        traces();
        drain();
    }
    void TearDown() override {
        EXPECT_EQ(register_stray_transitions, 0u);
        Mfcr2::TearDown();
    }

    // The incoming register as the ready-signal command arms it.
    static void arm_in(uint8_t c) {
        std::lock_guard<std::mutex> lock(trunk_lock);
        trunk_type[c] = TRUNK_TYPE_R2;
        digits_type[c] = 0x22;
        trk_state[c] = TRK_READY;
        incoming_flag[c] = IF_IC_DIALLING;
        r2_dsp_ch[c] = c;
        did_dgt_remain[c] = did_dgt_count;
        r2_timer[c] = r2_in_timeout;
        r2_state[c] = R2_ST_IN_START;
        r2rx_group[c] = R2_GRP_I;
    }
    // An outgoing call in TALK, its first digit from the MP in tx_dgt.
    static void arm_out(uint8_t c, const VariantProcs& v, uint8_t first_digit) {
        std::lock_guard<std::mutex> lock(trunk_lock);
        trunk_type[c] = TRUNK_TYPE_R2;
        digits_type[c] = 0x22;
        trk_state[c] = TRK_TALK;
        incoming_flag[c] = v.family_b ? IF_B_OUTGOING : IF_OG_SEIZED;
        r2_dsp_ch[c] = c;
        tx_dgt[c] = first_digit;
        dgt_index[c] = 1;
        CAS_tx(c, ABCD_SEIZE);
    }

    // One register step of circuit c on this scan's event byte.
    static void step(void (*proc)(), uint8_t c, uint8_t rx) {
        std::lock_guard<std::mutex> lock(trunk_lock);
        r2rx2[c] = rx;
        ckt = c;
        proc();
    }

    // The trace since the last read, as items: a register line's text
    // without its stamp and circuit, "svc S RX TX TONE" for a DSP command
    // (with the register state it showed), "finish" for the end's line,
    // "bare:" and the text for a line written alone.
    std::vector<std::string> journal() {
        const std::string all = traces();
        std::vector<std::string> out;
        size_t i = 0;
        auto stamped = [&](size_t at) {
            return all.compare(at, 1, "[") == 0 && all.size() >= at + 10 && all[at + 9] == ']';
        };
        while (i < all.size()) {
            if (stamped(i)) {
                size_t end = all.find("\r\n", i);
                if (end == std::string::npos) end = all.size();
                const std::string l = all.substr(i, end - i);
                i = end + 2;
                const std::string reg = "] [E1R2]#";
                if (l.compare(9, reg.size(), reg) == 0) {
                    std::string text = l.substr(9 + reg.size() + 3);
                    unsigned s = 0, hi = 0, lo = 0, d = 0;
                    if (std::sscanf(text.c_str(), "SVC_R2_TX, r2_state=%u (%X, %X) dgt=%X", &s, &hi, &lo,
                                    &d) == 4) {
                        char b[40];
                        std::snprintf(b, sizeof b, "svc %u %u %u %02X", s, hi & 3, lo & 3, lo & 0xF8);
                        text = b;
                    } else if (text.rfind("r2_EVT", 0) == 0) {
                        continue;
                    }
                    out.push_back(text);
                } else if (l.find("r2Finish:rxStop") != std::string::npos) {
                    out.push_back("finish");
                } else {
                    out.push_back(l);
                }
                continue;
            }
            size_t next = i + 1;
            while (next < all.size() && !stamped(next)) ++next;
            out.push_back("bare:" + all.substr(i, next - i));
            i = next;
        }
        return out;
    }
    // The DSP commands of the journal.
    static std::vector<std::string> commands(const std::vector<std::string>& j) {
        std::vector<std::string> out;
        for (const std::string& s : j)
            if (s.rfind("svc ", 0) == 0) out.push_back(s);
        return out;
    }
};

// "svc S RX TX TONE" as the journal writes it.
inline std::string svc(unsigned state, unsigned rx, unsigned tx, unsigned tone) {
    char b[40];
    std::snprintf(b, sizeof b, "svc %u %u %u %02X", state, rx, tx, tone);
    return b;
}
inline std::string hex2(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02X", v);
    return b;
}

}  // namespace mfcr2test
