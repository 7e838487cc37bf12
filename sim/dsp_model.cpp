/*
 * Plays the DSP's side of the host port by hooking word reads, word writes, control writes and raw
 * register accesses. Control interrupts and handshake reads carry one state from Halted through
 * Starting and Answered to Running, or to Crashed when the image fails its checks; only reset goes
 * back. Once Running, command writes change the channel records, and event reads compute a fresh
 * word from those records and the far tones on the switch's current feeds. That state is guarded
 * by mu_, while the sequence watcher keeps its own fields under seq_mu_.
 */
#include "sim/dsp_model.h"

#include "platform/dsp_image.h"
#include "platform/settings.h"
#include "sim/devices.h"
#include "sim/tdm_model.h"

namespace sim {
namespace {

// Each base starts a run of kChannels entries: channel 3 has command word 0x2803, event word
// 0x2823, receiver destination 867 and sender source 1251.
constexpr uint16_t kCmdBase = 0x2800, kEvtBase = 0x2820;
constexpr uint16_t kLineBase = 432, kR2RxBase = 864, kR2TxBase = 1248;
constexpr uint16_t kDspInt = 0x0008;
// Host-port registers of the tone interface's sequences.
constexpr uint8_t kCtlHi = 0x00, kCtlLo = 0x01, kAddrHi = 0x20, kAddrLo = 0x21, kDataHi = 0x30,
                  kDataLo = 0x31;
constexpr uint8_t kPollOpen = 2, kPollClose = 8;

}  // namespace

C5402& c5402() {
    static C5402 model;
    return model;
}

// Call this once: each new hook runs the model and then the hook it found, so a second call would
// chain the model to itself and handle every command write twice.
void C5402::install() {
    DspHostPort& hp = dsp();
    auto prev_write = hp.on_word_write;
    auto prev_read = hp.on_word_read;
    auto prev_control = hp.on_control;
    hp.on_word_write = [this, prev_write](uint16_t a, uint16_t w) {
        word_written(a, w);
        if (prev_write) prev_write(a, w);
    };
    hp.on_word_read = [this, prev_read](uint16_t a) -> std::optional<uint16_t> {
        if (auto v = word_read(a)) return v;
        return prev_read ? prev_read(a) : std::nullopt;
    };
    hp.on_control = [this, prev_control](uint16_t hpic) {
        control(hpic);
        if (prev_control) prev_control(hpic);
    };
    auto prev_access = hp.on_access;
    hp.on_access = [this, prev_access](uint8_t reg, bool write, uint8_t value) {
        access(reg, write, value);
        if (prev_access) prev_access(reg, write, value);
    };
}

// The silent flag and the poll count go back to their defaults too, so configure_from_settings has
// to come after this. Where both locks are needed, mu_ is taken before seq_mu_.
void C5402::reset() {
    std::lock_guard lk(mu_);
    state_ = State::Halted;
    silent_ = false;
    answer_polls_ = 2;
    polls_ = 0;
    boots_ = 0;
    for (int i = 0; i < kChannels; ++i) {
        ch_[i] = Channel{};
        far_[i] = rx_last_[i] = 0;
    }
    std::lock_guard sl(seq_mu_);
    seq_ = Seq::None;
    seq_step_ = 0;
    seq_mixed_ = false;
    commands_ = polls_seen_ = interleaved_ = 0;
}

void C5402::configure_from_settings() {
    set_silent(settings::num("sim.dsp_silent") != 0);
    set_answer_polls(static_cast<unsigned>(settings::num("sim.dsp_answer_polls")));
}

void C5402::set_silent(bool silent) {
    std::lock_guard lk(mu_);
    silent_ = silent;
}

void C5402::set_answer_polls(unsigned polls) {
    std::lock_guard lk(mu_);
    answer_polls_ = polls;
}

C5402::State C5402::state() const {
    std::lock_guard lk(mu_);
    return state_;
}

unsigned C5402::boots() const {
    std::lock_guard lk(mu_);
    return boots_;
}

// Returns a copy that stays consistent after the lock is gone; an out-of-range number gives an
// idle channel.
C5402::Channel C5402::channel(unsigned ch) const {
    std::lock_guard lk(mu_);
    return ch < kChannels ? ch_[ch] : Channel{};
}

void C5402::far_tone(unsigned line_circuit, uint8_t tone) {
    if (line_circuit >= kChannels) return;
    std::lock_guard lk(mu_);
    // The low three bits are cleared because event_word puts the status there: 0x5B is kept as
    // 0x58 and reported as 0x59.
    far_[line_circuit] = static_cast<uint8_t>(tone & 0xF8);
}

uint8_t C5402::far_tone_of(unsigned line_circuit) const {
    if (line_circuit >= kChannels) return 0;
    std::lock_guard lk(mu_);
    return far_[line_circuit];
}

uint8_t C5402::line_tone(unsigned line_circuit) const {
    if (line_circuit >= kChannels) return 0;
    // The switch is asked before mu_ is taken, the same lock order as in word_read. Circuit 5 is
    // destination 437, and source 1250 there means channel 2 is heard.
    const auto src = tdm_source_in(static_cast<uint16_t>(kLineBase + line_circuit), kR2TxBase, kChannels);
    if (!src) return 0;
    std::lock_guard lk(mu_);
    const Channel& c = ch_[*src - kR2TxBase];
    return state_ == State::Running && c.tx_on ? c.tx_tone : 0;
}

bool C5402::image_valid() const {
    DspHostPort& hp = dsp();
    const uint16_t desc = c5402_sections[3].start;
    uint16_t d[C5402_DESC_SELF_CRC + 1];
    for (uint16_t i = 0; i <= C5402_DESC_SELF_CRC; ++i) d[i] = hp.word(static_cast<uint16_t>(desc + i));
    if (d[C5402_DESC_MAGIC0] != C5402_MAGIC0 || d[C5402_DESC_MAGIC1] != C5402_MAGIC1) return false;
    // The descriptor has to pass first, since the entry word and the section CRCs are then judged
    // against its fields. Its own CRC covers just the words before it.
    if (c5402_crc16(d, C5402_DESC_SELF_CRC) != d[C5402_DESC_SELF_CRC]) return false;
    if (hp.word(C5402_ENTRY_ADDR) != d[C5402_DESC_ENTRY]) return false;
    std::vector<uint16_t> words;
    for (int s = 0; s < 3; ++s) {
        words.resize(c5402_sections[s].words);
        for (uint16_t i = 0; i < words.size(); ++i)
            words[i] = hp.word(static_cast<uint16_t>(c5402_sections[s].start + i));
        if (c5402_crc16(words.data(), words.size()) != d[C5402_DESC_CRC + s]) return false;
    }
    return true;
}

// A failed image leaves the state at Crashed, where further interrupts are ignored until reset,
// even if the host loads the image again.
void C5402::control(uint16_t hpic) {
    if (!(hpic & kDspInt)) return;
    std::lock_guard lk(mu_);
    DspHostPort& hp = dsp();
    switch (state_) {
        case State::Halted:
            if (!image_valid()) {
                state_ = State::Crashed;
                return;
            }
            ++boots_;
            // The handshake words come from the loaded descriptor, so they are read only after
            // image_valid has accepted it.
            ready_word_ = hp.word(static_cast<uint16_t>(c5402_sections[3].start + C5402_DESC_READY));
            answer_word_ = hp.word(static_cast<uint16_t>(c5402_sections[3].start + C5402_DESC_ANSWER));
            polls_ = 0;
            state_ = State::Starting;
            return;
        case State::Answered:
            // Without the acknowledge word the state stays Answered, so the host can still write
            // it and interrupt again. The event words are cleared before Running so that no old
            // contents show there.
            if (hp.word(C5402_ACK_ADDR) == C5402_ACK_WORD) {
                for (uint16_t ch = 0; ch < kChannels; ++ch)
                    hp.set_word(static_cast<uint16_t>(kEvtBase + ch), 0);
                state_ = State::Running;
            }
            return;
        default:
            return;  // the running program's interrupt does nothing modelled here
    }
}

std::optional<uint16_t> C5402::word_read(uint16_t address) {
    // The switch lookup comes first: the switch model's hooks reach this model
    // with the switch's lock held, so this lock is never held while taking it.
    std::optional<uint16_t> line;
    const bool event = address >= kEvtBase && address < kEvtBase + kChannels;
    // Address 0x2823 is channel 3, so destination 867 is looked up; source 437 there means line
    // circuit 5.
    if (event)
        line = tdm_source_in(static_cast<uint16_t>(kR2RxBase + (address - kEvtBase)), kLineBase, kChannels);
    std::lock_guard lk(mu_);
    // With answer_polls_ at 2, two matching polls go unanswered and the third gets the answer.
    // Polls made while silent or without the ready word are not counted. The answer is also
    // stored, because this method no longer supplies it once the state is Answered.
    if (state_ == State::Starting && address == C5402_HANDSHAKE_ADDR) {
        // The program answers only a host that left the ready word.
        if (!silent_ && dsp().word(C5402_HANDSHAKE_ADDR) == ready_word_ && ++polls_ > answer_polls_) {
            dsp().set_word(C5402_HANDSHAKE_ADDR, answer_word_);
            state_ = State::Answered;
            return answer_word_;
        }
        return std::nullopt;
    }
    if (state_ == State::Running && event) {
        const uint16_t w = event_word(address - kEvtBase, line);
        dsp().set_word(address, w);
        return w;
    }
    return std::nullopt;
}

// The caller holds mu_ and has already looked up the line; no feed counts as silence. rx_last_
// survives the end of a tone, so later reads give 0x01 and not 0. With a sender that never sent,
// tone 0x58 reads as 0x0059 and, once ended, as 0x0001.
uint16_t C5402::event_word(unsigned ch, std::optional<uint16_t> line) {
    Channel& c = ch_[ch];
    uint8_t rx = 0;
    if (c.rx_on) {
        const uint8_t heard = line ? far_[*line - kLineBase] : 0;
        if (heard)
            rx = static_cast<uint8_t>(heard | 1);
        else if (rx_last_[ch])
            rx = 0x01;  // the far tone ended
        if (heard) rx_last_[ch] = heard;
    }
    // Bit 3 of the tone is its direction: sending 0x58 shows 2 in the high byte, sending 0x50
    // shows 1.
    const uint8_t tx_state = c.tx_on ? ((c.tx_tone & 0x08) ? 2 : 1) : c.tx_dir;
    return static_cast<uint16_t>(tx_state << 8 | rx);
}

// Bits 8 and 9 command the receiver, bits 0 and 1 the sender, and bits 3 to 7 carry the tone:
// 0x0159 starts the receiver and sends 0x58 forward. Commands written before Running have no
// effect on the channels.
void C5402::word_written(uint16_t address, uint16_t word) {
    std::function<void(unsigned, uint8_t)> notify;
    unsigned ch = 0;
    uint8_t sent = 0;
    {
        std::lock_guard lk(mu_);
        if (state_ != State::Running || address < kCmdBase || address >= kCmdBase + kChannels) return;
        ch = address - kCmdBase;
        Channel& c = ch_[ch];
        const unsigned rx = (word >> 8) & 3, tx = word & 3;
        const auto tone = static_cast<uint8_t>(word & 0xF8);
        // rx_last_ is cleared only on a real start; clearing it on a running receiver would turn
        // an ended tone's 0x01 into 0.
        if (rx == 1 && !c.rx_on) {
            c.rx_on = true;
            rx_last_[ch] = 0;
        } else if (rx == 2) {
            c.rx_on = false;
            c.tx_dir = 0;
        }
        if (tx == 0) return;
        if (tx == 1) {
            c.tx_on = true;
            c.tx_tone = tone;
            c.tx_dir = (tone & 0x08) ? 2 : 1;
        } else {
            if (!c.tx_on) return;  // a silent sender stays as it is
            c.tx_on = false;
            c.tx_tone = 0;
        }
        sent = c.tx_tone;
        // The hook is copied under the lock and called after its release, so this method does not
        // hold mu_ while on_send runs.
        notify = on_send;
    }
    if (notify) notify(ch, sent);
}

// The caller holds seq_mu_. A command starts at step 1 because its first access, the address high
// byte, is the one just seen.
void C5402::begin_sequence(uint8_t reg, bool write, uint8_t value, std::thread::id who) {
    seq_ = Seq::None;
    if (!write) return;
    if (reg == kAddrHi) {
        seq_ = Seq::Command;
        seq_step_ = 1;
    } else if (reg == kCtlHi && value == kPollOpen) {
        seq_ = Seq::Poll;
        seq_step_ = 0;
    } else {
        return;
    }
    seq_owner_ = who;
    seq_mixed_ = false;
}

void C5402::access(uint8_t reg, bool write, uint8_t value) {
    std::lock_guard lk(seq_mu_);
    const std::thread::id me = std::this_thread::get_id();
    // Another thread's accesses mark the open sequence once, however many there are, and do not
    // move its step. The owner can still finish it, so one sequence may count both as interleaved
    // and as complete.
    if (seq_ != Seq::None && me != seq_owner_) {
        if (!seq_mixed_) {
            seq_mixed_ = true;
            ++interleaved_;
        }
        return;
    }
    switch (seq_) {
        case Seq::None:
            begin_sequence(reg, write, value, me);
            return;
        case Seq::Command: {
            // A command is the address high and low, then the data high and low.
            constexpr uint8_t kNext[4] = {kAddrHi, kAddrLo, kDataHi, kDataLo};
            // The access that breaks a command may itself open a sequence: a second address high
            // byte puts the command back at step 1.
            if (!write || reg != kNext[seq_step_]) {
                begin_sequence(reg, write, value, me);  // some other use of the port
                return;
            }
            if (++seq_step_ == 4) {
                ++commands_;
                seq_ = Seq::None;
            }
            return;
        }
        // The owner's address writes inside a poll are passed over here, so they do not start a
        // command.
        case Seq::Poll:
            // Open until the control word's low byte takes the closing value.
            if (write && reg == kCtlLo && value == kPollClose) {
                ++polls_seen_;
                seq_ = Seq::None;
            }
            return;
    }
}

unsigned C5402::commands() const {
    std::lock_guard lk(seq_mu_);
    return commands_;
}

unsigned C5402::event_polls() const {
    std::lock_guard lk(seq_mu_);
    return polls_seen_;
}

unsigned C5402::interleaved_sequences() const {
    std::lock_guard lk(seq_mu_);
    return interleaved_;
}

}  // namespace sim
