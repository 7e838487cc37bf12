// The C5402 DSP of the R2 board behind its host port. At power-up it runs
// nothing; the host's interrupt starts the program loaded at the entry address
// when the image checks out (the descriptor in its last section and the CRC
// of each code section), and the program then answers the start handshake.
// Running, it serves the R2 tone interface: the command word of each channel
// (0x2800 + ch) and its event word (0x2820 + ch). Tones reach a receiver from
// the line circuit whose channel the switch feeds into destination 864 + ch;
// a sender is heard on the line circuit fed from 1248 + ch.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace sim {

class C5402 {
public:
    static constexpr int kChannels = 30;
    enum class State : uint8_t { Halted, Crashed, Starting, Answered, Running };

    // Hooks the model into the host-port model (keeps any hooks already there).
    void install();
    void reset();
    // From the settings: sim.dsp_silent, sim.dsp_answer_polls.
    void configure_from_settings();

    // The program never answers the handshake (a DSP that is dead or broken).
    void set_silent(bool silent);
    // Polls of the answer word before the program answers.
    void set_answer_polls(unsigned polls);

    State state() const;
    unsigned boots() const;  // host interrupts that started a valid program

    // R2 tone interface.
    struct Channel {
        bool rx_on = false;
        uint8_t tx_tone = 0;  // tone being sent, 0 none
        bool tx_on = false;
    };
    Channel channel(unsigned ch) const;
    // Far end: a tone code (signal << 4 | forward << 3) on line circuit k; 0 ends it.
    void far_tone(unsigned line_circuit, uint8_t tone);
    // What the far end of line circuit k hears from the DSP's senders (0 none).
    uint8_t line_tone(unsigned line_circuit) const;
    // Called on every sender command: channel, tone (0 when stopped).
    std::function<void(unsigned ch, uint8_t tone)> on_send;

    // Host-port hooks.
    void word_written(uint16_t address, uint16_t word);
    std::optional<uint16_t> word_read(uint16_t address);
    void control(uint16_t hpic);

private:
    bool image_valid() const;
    uint16_t event_word(unsigned ch, std::optional<uint16_t> line);  // line: receiver's feed

    mutable std::recursive_mutex mu_;
    State state_ = State::Halted;
    bool silent_ = false;
    unsigned answer_polls_ = 2;
    unsigned polls_ = 0;
    unsigned boots_ = 0;
    uint16_t ready_word_ = 0, answer_word_ = 0;
    Channel ch_[kChannels];
    uint8_t far_[kChannels] = {};      // tone on each line circuit
    uint8_t rx_last_[kChannels] = {};  // last tone each receiver heard
};

C5402& c5402();

}  // namespace sim
