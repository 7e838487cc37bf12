// The line side of the framer model on the R2 board: channel-associated
// signalling and the line state between the framer's registers and the line
// port (sim/LINE_PORT.md).
//
// Peer to board: a CAS frame sets the circuit's nibble in RS2-RS16 (0x71 +
// c % 15, bits 7-4 for circuits 0-14, 3-0 for 15-29) at once; a timed CAS
// frame sets it by the board's scans (one scan is one program read of RS2),
// so that each code lasts as many scans as the far end held it (20 ms a
// scan) however late the frame or the scan comes. R2 tones (the DSP model's
// far tone) likewise: a tone frame at once, a timed tone frame by the scans.
// A line-state frame sets
// FRS0 (0x80 loss of signal, 0x40 all ones, 0x20 loss of frame alignment,
// 0x10 remote alarm) and FRS1 (0x40 remote multiframe alarm, 0x10 time slot
// 16 all ones, 0x08 multiframe alarm). Without a peer the line shows loss of
// signal and every circuit idle (1001).
//
// Board to peer: a write of XS2-XS16 sends a CAS frame for each of its two
// circuits whose code changed; the board's own indications (remote alarm
// XSW bit 0x20, remote multiframe alarm XS1 bit 0x04 (0x0F against the
// normal 0x0B), all ones FMR1 bit 0x01) go out as a line-state frame when
// they change. A peer that connects gets the line state and every circuit's
// code at once. A peer that asks for timing (a timing frame) gets each later
// change as a timed CAS frame stamped with the board's scan count (20 ms a
// scan), so it can tell how many scans the board held a code however late
// the scans or the frames run.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "sim/line_port.h"
#include "sim/timed_replay.h"

namespace sim {

class FramerLineR2 {
public:
    static constexpr uint8_t kIdleRs = 0x99;
    static constexpr uint8_t kNone = 0xFF;
    static constexpr size_t kMaxQueued = 4096;

    // Hooks the framer's register writes and the line port's CAS and
    // line-state frames and connections (again after a board reset, which
    // drops every hook), and shows the line as it is without a peer.
    void install();

    // What the line port hands over (also the tests' way in).
    void peer_frame(const line::Frame& f);
    void peer_connected(bool up);
    // A program write of a framer register (the framer's hook).
    void reg_written(uint8_t reg, uint8_t value);
    // A program read of a framer register, before it is served (the
    // framer's hook): a read of RS2 is the next scan.
    void reg_read(uint8_t reg);

    // Timed CAS: a change comes into the registers by the scans
    // (sim/timed_replay.h), one scan of kScanUs a step.
    static constexpr uint32_t kScanUs = 20000;
    static constexpr uint64_t kReplayDelay = 5;
    static constexpr uint64_t kKeepScans = 50;
    static constexpr size_t kMaxPending = 256;
    static constexpr TimedReplay::Params kReplay{kScanUs, kReplayDelay, kKeepScans, kMaxPending};
    uint64_t timed_dropped() const;
    // The stamp of a timed CAS frame to the peer: the board's scans so far
    // in microseconds of kScanUs each, wrapping at 2^32.
    uint32_t scan_stamp() const;

    // The last code the board sent on circuit c (kNone before any write),
    // and the board's own indications as line-state alarm bits.
    uint8_t board_code(uint8_t c) const;
    uint8_t board_alarm_bits() const;
    uint64_t frames_dropped() const;

    // Where frames to the peer go; by default a queue that a sender thread
    // of its own empties into the line port, so nothing is sent while the
    // framer's lock is held. Tests may take them directly.
    std::function<void(const line::Frame&)> out;

    static uint8_t frs0_of(uint8_t alarm_bits);
    static uint8_t frs1_of(uint8_t alarm_bits);

private:
    void emit(const line::Frame& f);  // with mu_ held
    void queue_frame(const line::Frame& f);
    void sender();
    void show_no_peer();  // with rx_mu_ held
    void set_rs(uint8_t c, uint8_t abcd);  // with rx_mu_ held
    enum TimedKind : uint8_t { kTimedCas, kTimedTone, kTimedKinds };
    void timed_change(TimedReplay& t, uint8_t value, uint32_t sent_us);  // with rx_mu_ held
    uint8_t board_alarm_bits_locked() const;

    // Lock order: rx_mu_ before the framer's; the framer's before mu_ (its
    // write hook), mu_ before q_mu_. The port's send lock is taken with none
    // of them held (the sender thread), or before q_mu_ alone (a dropped peer).
    std::mutex rx_mu_;  // the receive side: RS, FRS0, FRS1, the timed changes
    std::atomic<bool> peer_up_{false};
    // Counts install()s: a peer's going from before the last one is stale
    // (install() has shown the line afresh), so the sender leaves it.
    std::atomic<uint64_t> installs_{0};
    std::atomic<uint64_t> scan_{0};  // written under rx_mu_; the transmit side stamps with it
    std::array<std::array<TimedReplay, line::kCircuits>, kTimedKinds> timed_;  // CAS, R2 tone
    std::atomic<uint64_t> timed_dropped_{0};

    mutable std::mutex mu_;  // the transmit side
    std::array<uint8_t, line::kCircuits> code_{};
    uint8_t xsw_ = 0, xs1_ = 0, fmr1_ = 0;
    uint8_t bits_sent_ = 0;
    bool connected_ = false;
    bool timed_out_ = false;  // the peer asked for its CAS stamped by the scans

    mutable std::mutex q_mu_;
    std::condition_variable q_cv_;
    std::deque<line::Frame> queue_;
    bool peer_gone_ = false;  // the receive side is to show no line
    uint64_t gone_install_ = 0;  // installs_ when the peer went
    uint64_t dropped_ = 0;
    std::thread sender_;
};

FramerLineR2& framer_line_r2();

}  // namespace sim
