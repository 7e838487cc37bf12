// The DTMF detector DSP behind the TDM switch's host-port words (control
// 0x3C08, address 0x3C0A, data 0x3C0E). It keeps its own word memory, takes
// the start and stop command of each circuit, reports the key that its input
// hears on every poll while detecting, and answers the version request. Keys
// are pressed and released on line circuits (by the line port); detector c
// hears the line circuit whose channel the switch feeds into destination 832 + c.
//
// Timed keys (press and release with the far end's send time) are replayed
// by the board's own polls (sim/timed_replay.h): each read of detector c's
// report word while it detects is one poll of the line circuit it hears, so
// a key held T ms lasts round(T / 5 ms) polls however late the frames or the
// polls come. A plain press or release drops the timed edges waiting on its
// line circuit, and so does the peer going away.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/timed_replay.h"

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
    // Timed edges: code pressed, or kNoKey released, sent at sent_us on the
    // far end's clock. The board's DTMF pass polls every 5 ms (both boards).
    static constexpr uint32_t kPollUs = 5000;
    static constexpr uint64_t kReplayDelay = 20;  // 100 ms of room for a late far end
    static constexpr uint64_t kKeepPolls = 200;
    static constexpr size_t kMaxPending = 64;
    static constexpr TimedReplay::Params kReplay{kPollUs, kReplayDelay, kKeepPolls, kMaxPending};
    void timed_key(unsigned line_circuit, uint8_t code, uint32_t sent_us);
    void drop_timed();  // the peer went away
    uint64_t timed_dropped() const;
    size_t timed_waiting(unsigned line_circuit) const;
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
    TimedReplay timed_[kCircuits];
    uint64_t polls_[kCircuits] = {};  // per line circuit
    uint64_t timed_dropped_ = 0;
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
