// The DTMF detector DSP behind the TDM switch's host-port words (control
// 0x3C08, address 0x3C0A, data 0x3C0E). It keeps its own word memory, takes
// the start and stop command of each circuit, reports the key that its input
// hears on every poll while detecting, and answers the version request. Keys
// are pressed and released on line circuits (by the line port); detector c
// hears the line circuit whose channel the switch feeds into destination 832 + c.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace sim {

class DtmfDsp {
public:
    static constexpr int kCircuits = 30;
    static constexpr uint8_t kNoKey = 0xFF;  // key code reported while no key is held

    struct Command {
        unsigned circuit;
        uint16_t word;
    };

    // Hooks the model into the TDM switch model (keeps any hooks already there).
    void install();
    void reset();

    // Line side: key code (row << 4 | column) pressed on line circuit k, or released.
    void press(unsigned line_circuit, uint8_t code);
    void release(unsigned line_circuit);
    // DTMF digit as a character ('0'-'9', '*', '#', 'A'-'D').
    static std::optional<uint8_t> key_code(char digit);

    bool detecting(unsigned circuit) const;
    std::vector<Command> commands() const;
    uint16_t word(uint16_t address) const;
    void set_word(uint16_t address, uint16_t value);

    // While off, the DSP leaves no new report (a poll finds bit 11 clear).
    void set_reporting(bool on);
    // Version answer: after this many reads of the answer word (-1: never).
    void set_version(uint8_t version, uint16_t date, int answer_after_reads = 0);
    // The answer comes no sooner than this long after the request, on the
    // model's clock (a DSP that takes its time: only a wait covers it).
    void set_version_delay_us(uint64_t us);
    // Monotonic microseconds; nullptr restores the real clock.
    void set_clock(std::function<uint64_t()> clock_us);

    // Host-port access (from the switch model's hooks).
    void host_write(uint16_t address, uint16_t word);
    std::optional<uint16_t> host_read(uint16_t address);

private:
    uint8_t heard_key(unsigned circuit) const;  // caller holds mu_ (and the switch's lock)
    uint64_t now_us() const;                    // caller holds mu_

    mutable std::recursive_mutex mu_;
    std::vector<uint16_t> mem_ = std::vector<uint16_t>(0x10000);
    uint16_t addr_ = 0;
    bool detecting_[kCircuits] = {};
    bool reporting_ = true;
    uint8_t line_key_[kCircuits] = {};
    bool line_pressed_[kCircuits] = {};
    std::vector<Command> commands_;
    uint8_t version_ = 0x21;
    uint16_t date_ = 0x6A15;
    int answer_after_ = 0;
    int version_reads_ = -1;  // reads since the request; -1 no request pending
    uint64_t version_delay_us_ = 0;
    uint64_t version_asked_us_ = 0;
    std::function<uint64_t()> clock_us_;
};

DtmfDsp& dtmf_dsp();

}  // namespace sim
