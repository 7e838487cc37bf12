// The C5402 DSP of the R2 board behind its host port. At power-up it runs
// nothing; the host's interrupt starts the program loaded at the entry address
// when the image checks out (the descriptor in its last section and the CRC
// of each code section), and the program then answers the start handshake.
// Running, it serves the R2 tone interface: the command word of each channel
// (0x2800 + ch) and its event word (0x2820 + ch). Tones reach a receiver from
// the line circuit whose channel the switch feeds into destination 864 + ch;
// a sender is heard on the line circuit fed from 1248 + ch.
//
// The event word's high byte shows the sender: 1 backward, 2 forward while it
// sends, and the direction of the last tone it sent after it stopped, until
// the next send or the receiver's stop. Its low byte is the received tone
// code with status 1 while the far tone is on, exactly 0x01 once it has
// ended (also for a tone already on the line when the receiver started), 0
// before any tone and while the receiver is off. Stopping a silent sender and
// starting a running receiver change nothing.
//
// The model also watches the host port for the two sequences of the tone
// interface, a command (address high and low, data high and low) and an event
// poll (control 2, address, the reads, control 8), and counts those into
// which another thread's access fell: the host's lock around each is missing.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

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
        uint8_t tx_dir = 0;  // direction of the last tone sent: 1 backward, 2 forward, 0 none
    };
    Channel channel(unsigned ch) const;
    // Far end: a tone code (signal << 4 | forward << 3) on line circuit k; 0 ends it.
    void far_tone(unsigned line_circuit, uint8_t tone);
    uint8_t far_tone_of(unsigned line_circuit) const;  // the tone far_tone set last
    // What the far end of line circuit k hears from the DSP's senders (0 none).
    uint8_t line_tone(unsigned line_circuit) const;
    // Called on every sender command: channel, tone (0 when stopped).
    std::function<void(unsigned ch, uint8_t tone)> on_send;

    // Host-port hooks.
    void word_written(uint16_t address, uint16_t word);
    std::optional<uint16_t> word_read(uint16_t address);
    void control(uint16_t hpic);
    void access(uint8_t reg, bool write, uint8_t value);

    // Host-port sequences seen whole, and those another thread's access fell into.
    unsigned commands() const;
    unsigned event_polls() const;
    unsigned interleaved_sequences() const;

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

    enum class Seq : uint8_t { None, Command, Poll };
    void begin_sequence(uint8_t reg, bool write, uint8_t value, std::thread::id who);
    mutable std::mutex seq_mu_;  // taken inside the host port's lock
    Seq seq_ = Seq::None;
    std::thread::id seq_owner_;
    uint8_t seq_step_ = 0;
    bool seq_mixed_ = false;
    unsigned commands_ = 0, polls_seen_ = 0, interleaved_ = 0;
};

C5402& c5402();

}  // namespace sim
