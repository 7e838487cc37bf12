/*
 * Carries line alarms, channel-associated signalling codes and R2 tones between the framer model's
 * registers and a peer on the line port. Received frames change the read registers or the DSP
 * model at once, while timed ones wait in replay queues that advance with each program read of
 * RS2. Program writes come in through the framer's hook, are compared with the last known state,
 * and leave as frames only when something changed. Those frames pass through a bounded queue to
 * one sender thread, which also resets the receive side after a disconnect. Receive state,
 * transmit state and queue each have their own mutex.
 */
#include "sim/framer_line_r2.h"

#include <pthread.h>

#include <algorithm>

#include "platform/no_destroy.h"
#include "sim/devices.h"
#include "sim/dsp_model.h"

namespace sim {

namespace {

constexpr uint8_t kXs1 = 0x70, kXs2 = 0x71, kXs16 = 0x7F;
constexpr uint8_t kXsw = 0x20, kFmr1 = 0x1D;
constexpr uint8_t kFrs0 = 0x4C, kFrs1 = 0x4D;

// The framer's write hook of this line side, so a second install replaces
// it rather than chaining it twice.
struct R2WriteHook {
    std::function<void(uint8_t, uint8_t)> prev;
    void operator()(uint8_t reg, uint8_t value) const {
        if (prev) prev(reg, value);
        framer_line_r2().reg_written(reg, value);
    }
};

struct R2ConnectHook {
    std::function<void(bool)> prev;
    void operator()(bool up) const {
        if (prev) prev(up);
        framer_line_r2().peer_connected(up);
    }
};

// Wraps the current hook in a Hook. If the current one already is a Hook, its prev is wrapped
// instead, so repeated installs stay one layer deep. After a reset that emptied the hook, prev is
// empty, which is why the call operators test it first.
template <class Hook, class Fn>
Fn chained(const Fn& current) {
    if (const Hook* mine = current.template target<Hook>()) return Fn(Hook{mine->prev});
    return Fn(Hook{current});
}

// Circuits 15 apart share a register: 2 and 17 both give 0x73.
uint8_t rs_register(uint8_t c) {
    return static_cast<uint8_t>(kXs2 + c % 15);
}

}  // namespace

// The bits are mapped independently, so alarms can show together: loss of signal with loss of
// frame gives 0xA0.
uint8_t FramerLineR2::frs0_of(uint8_t bits) {
    uint8_t v = 0;
    if (bits & line::ALARM_LOS) v |= 0x80;
    if (bits & line::ALARM_AIS) v |= 0x40;
    if (bits & line::ALARM_LFA) v |= 0x20;
    if (bits & line::ALARM_RA) v |= 0x10;
    return v;
}

uint8_t FramerLineR2::frs1_of(uint8_t bits) {
    uint8_t v = 0;
    if (bits & line::ALARM_RMFA) v |= 0x40;
    if (bits & line::ALARM_TS16_AIS) v |= 0x10;
    if (bits & line::ALARM_MFA) v |= 0x08;
    return v;
}

void FramerLineR2::install() {
    // Read before mu_ is taken: the framer's hook takes mu_ under the framer's lock.
    const uint8_t xsw = framer().written_reg(kXsw), xs1 = framer().written_reg(kXs1);
    const uint8_t fmr1 = framer().written_reg(kFmr1);
    {
        std::lock_guard<std::mutex> l(mu_);
        code_.fill(kNone);
        xsw_ = xsw;
        xs1_ = xs1;
        fmr1_ = fmr1;
        // Taking the present indications as already sent keeps a rewrite of the same register
        // values from producing a line-state frame.
        bits_sent_ = board_alarm_bits_locked();
        connected_ = line_port().connected();
    }
    peer_up_ = line_port().connected();
    // The thread is started by the first install only. Its loop has no exit, so it stays joinable
    // and keeps using this object.
    if (!sender_.joinable()) sender_ = std::thread([this] { sender(); });
    {
        std::lock_guard<std::mutex> r(rx_mu_);
        // Raised under the same lock as the reset below, so the sender's comparison with
        // gone_install_ cannot fall between the two.
        ++installs_;
        show_no_peer();
    }
    framer().on_reg_write = chained<R2WriteHook>(framer().on_reg_write);
    line_port().on_connect = chained<R2ConnectHook>(line_port().on_connect);
    framer().on_reg_read = [](uint8_t reg) { framer_line_r2().reg_read(reg); };
    line_port().on(line::Type::Cas, [this](const line::Frame& f) { peer_frame(f); });
    line_port().on(line::Type::TimedCas, [this](const line::Frame& f) { peer_frame(f); });
    // In place of the DSP model's own tone handler: a tone drops the timed ones waiting.
    line_port().on(line::Type::R2Tone, [this](const line::Frame& f) { peer_frame(f); });
    line_port().on(line::Type::TimedR2Tone, [this](const line::Frame& f) { peer_frame(f); });
    line_port().on(line::Type::LineState, [this](const line::Frame& f) { peer_frame(f); });
    line_port().on(line::Type::Timing, [this](const line::Frame& f) { peer_frame(f); });
}

void FramerLineR2::show_no_peer() {
    framer().set_read_reg(kFrs0, frs0_of(line::ALARM_LOS));
    framer().set_read_reg(kFrs1, 0);
    for (uint8_t r = kXs2; r <= kXs16; ++r) framer().set_read_reg(r, kIdleRs);
    // Without this a change still waiting from the old peer would overwrite the idle code at a
    // later scan.
    for (auto& kind : timed_)
        for (auto& t : kind) t.clear();
}

void FramerLineR2::set_rs(uint8_t c, uint8_t abcd) {
    const uint8_t reg = rs_register(c);
    const uint8_t old = framer().read_reg(reg);
    // Only the circuit's own nibble changes. With 0x99 in the register, code 5 gives 0x59 for
    // circuit 2 and 0x95 for circuit 17.
    const uint8_t v = c < 15 ? static_cast<uint8_t>((old & 0x0F) | abcd << 4) : static_cast<uint8_t>((old & 0xF0) | abcd);
    framer().set_read_reg(reg, v);
}

void FramerLineR2::timed_change(TimedReplay& t, uint8_t value, uint32_t sent_us) {
    if (!t.change(kReplay, value, sent_us, scan_)) ++timed_dropped_;
}

void FramerLineR2::reg_read(uint8_t reg) {
    if (reg != kXs2) return;
    std::lock_guard<std::mutex> r(rx_mu_);
    // The count advances before the queues are asked, so changes due at this scan are in the
    // registers when the read is served.
    ++scan_;
    for (uint8_t k = 0; k < kTimedKinds; ++k)
        for (uint8_t c = 0; c < line::kCircuits; ++c) {
            timed_[k][c].take(scan_, [&](uint8_t v) {
                if (k == kTimedCas)
                    set_rs(c, v);
                else
                    c5402().far_tone(c, v);
            });
        }
}

uint32_t FramerLineR2::scan_stamp() const {
    // Scan 3 gives 60000. Scan 214749 gives 4294980000, which wraps to 12704.
    return static_cast<uint32_t>(scan_.load() * kScanUs);
}

uint64_t FramerLineR2::timed_dropped() const {
    return timed_dropped_.load();
}

void FramerLineR2::peer_frame(const line::Frame& f) {
    // The payload bytes below index arrays and registers, so the check has to come first.
    if (!line::valid(f)) return;
    std::lock_guard<std::mutex> r(rx_mu_);
    if (f.type == line::Type::Cas) {
        // At once, in place of any timed change still waiting.
        const uint8_t c = f.payload[0];
        set_rs(c, f.payload[1]);
        timed_[kTimedCas][c].clear();
    } else if (f.type == line::Type::TimedCas) {
        timed_change(timed_[kTimedCas][f.payload[0]], f.payload[1], line::timed_time(f));
    } else if (f.type == line::Type::R2Tone) {
        const uint8_t c = f.payload[0];
        c5402().far_tone(c, f.payload[1]);
        timed_[kTimedTone][c].clear();
    } else if (f.type == line::Type::TimedR2Tone) {
        timed_change(timed_[kTimedTone][f.payload[0]], f.payload[1], line::timed_time(f));
    } else if (f.type == line::Type::LineState) {
        framer().set_read_reg(kFrs0, frs0_of(f.payload[0]));
        framer().set_read_reg(kFrs1, frs1_of(f.payload[0]));
    } else if (f.type == line::Type::Timing) {
        // timed_out_ belongs to the transmit side, so mu_ is taken inside rx_mu_, in line with the
        // lock order.
        std::lock_guard<std::mutex> l(mu_);
        timed_out_ = f.payload[0] != 0;
    }
}

uint8_t FramerLineR2::board_alarm_bits_locked() const {
    uint8_t bits = 0;
    if (xsw_ & 0x20) bits |= line::ALARM_RA;
    if (xs1_ & 0x04) bits |= line::ALARM_RMFA;
    if (fmr1_ & 0x01) bits |= line::ALARM_AIS;
    return bits;
}

uint8_t FramerLineR2::board_alarm_bits() const {
    std::lock_guard<std::mutex> l(mu_);
    return board_alarm_bits_locked();
}

uint8_t FramerLineR2::board_code(uint8_t c) const {
    std::lock_guard<std::mutex> l(mu_);
    return c < line::kCircuits ? code_[c] : kNone;
}

uint64_t FramerLineR2::frames_dropped() const {
    std::lock_guard<std::mutex> l(q_mu_);
    return dropped_;
}

void FramerLineR2::reg_written(uint8_t reg, uint8_t value) {
    std::lock_guard<std::mutex> l(mu_);
    if (reg >= kXs2 && reg <= kXs16) {
        const uint8_t i = static_cast<uint8_t>(reg - kXs2);
        // Writing 0x9D to 0x72 gives i = 1: circuit 1 gets code 9 and circuit 16 gets code 13.
        const uint8_t codes[2] = {static_cast<uint8_t>(value >> 4), static_cast<uint8_t>(value & 0x0F)};
        const uint8_t circuits[2] = {i, static_cast<uint8_t>(i + 15)};
        for (int k = 0; k < 2; ++k) {
            if (code_[circuits[k]] == codes[k]) continue;
            // Stored even with no peer, so that peer_connected() can report it later. The first
            // write always differs, as no nibble equals kNone.
            code_[circuits[k]] = codes[k];
            if (connected_)
                emit(timed_out_ ? line::timed_cas(circuits[k], codes[k], scan_stamp()) : line::cas(circuits[k], codes[k]));
        }
        return;
    }
    if (reg == kXsw)
        xsw_ = value;
    else if (reg == kXs1)
        xs1_ = value;
    else if (reg == kFmr1)
        fmr1_ = value;
    else
        return;
    const uint8_t bits = board_alarm_bits_locked();
    // Writes that touch only other bits of these registers end here.
    if (bits == bits_sent_) return;
    bits_sent_ = bits;
    if (connected_) emit(line::line_state(bits, line::L1_UP));
}

void FramerLineR2::peer_connected(bool up) {
    peer_up_ = up;
    if (!up) {
        {
            std::lock_guard<std::mutex> l(mu_);
            connected_ = false;
            timed_out_ = false;
        }
        // Called with the port's send lock held: the receive side is left to
        // the sender thread.
        std::lock_guard<std::mutex> q(q_mu_);
        // Frames meant for the departed peer must not reach the next one.
        queue_.clear();
        peer_gone_ = true;
        gone_install_ = installs_.load();
        q_cv_.notify_one();
        return;
    }
    // Holding mu_ throughout keeps a register write from slipping its change in between the frames
    // of this snapshot.
    std::lock_guard<std::mutex> l(mu_);
    connected_ = true;
    timed_out_ = false;
    emit(line::line_state(bits_sent_, line::L1_UP));
    for (uint8_t c = 0; c < line::kCircuits; ++c)
        if (code_[c] != kNone) emit(line::cas(c, code_[c]));
}

void FramerLineR2::emit(const line::Frame& f) {
    if (out)
        out(f);
    else
        queue_frame(f);
}

void FramerLineR2::queue_frame(const line::Frame& f) {
    std::lock_guard<std::mutex> q(q_mu_);
    // A full queue gives up its oldest frame, so the latest changes survive.
    if (queue_.size() >= kMaxQueued) {
        queue_.pop_front();
        ++dropped_;
    }
    queue_.push_back(f);
    q_cv_.notify_one();
}

void FramerLineR2::sender() {
    pthread_setname_np(pthread_self(), "sim_line_r2");
    for (;;) {
        line::Frame f{};
        bool gone = false;
        uint64_t gone_install = 0;
        {
            std::unique_lock<std::mutex> q(q_mu_);
            q_cv_.wait(q, [&] { return peer_gone_ || !queue_.empty(); });
            // A disconnect is handled before any queued frame.
            if (peer_gone_) {
                gone = true;
                gone_install = gone_install_;
                peer_gone_ = false;
            } else {
                f = std::move(queue_.front());
                queue_.pop_front();
            }
        }
        if (gone) {
            // A peer that has connected since keeps what it sends.
            std::lock_guard<std::mutex> r(rx_mu_);
            // Both tests run under rx_mu_; a reconnected peer or a newer install leaves the
            // registers as they are.
            if (!peer_up_ && gone_install == installs_.load()) show_no_peer();
        } else {
            // Sent after q_mu_ is released, so register writes can go on queueing meanwhile.
            line_port().send(f);
        }
    }
}

FramerLineR2& framer_line_r2() {
    static platform::NoDestroy<FramerLineR2> m;
    return m.get();
}

}  // namespace sim
