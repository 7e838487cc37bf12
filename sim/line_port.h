// Line port of the simulated board: a Unix stream socket that one far-end peer
// connects to. Everything that crosses the E1 line (and reaches the board's
// chips from outside) travels as one frame format, described in
// sim/LINE_PORT.md:
//
//   u16 length (big-endian, counts type + payload) | u8 type | payload
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sim::line {

using Bytes = std::vector<uint8_t>;

enum class Type : uint8_t {
    DChannel = 0x01,   // one LAPD frame on time slot 16, address to last information octet (no FCS)
    Cas = 0x02,        // circuit, ABCD code
    LineState = 0x03,  // alarm bits, layer-1 state
    R2Tone = 0x04,     // circuit, r2 tone code
    Dtmf = 0x05,       // circuit, key, pressed (1) / released (0)
    BData = 0x06,      // time slot, HDLC data block
    TimedCas = 0x07,     // circuit, ABCD code, u32 send time in microseconds (big-endian, the peer's clock)
    TimedR2Tone = 0x08,  // circuit, r2 tone code, u32 send time as TimedCas
    Timing = 0x09,       // peer to board: 1 the board's CAS come as TimedCas stamped by its scans, 0 as Cas
    TimedDtmf = 0x0A,    // circuit, key, pressed (1) / released (0), u32 send time as TimedCas
};

inline constexpr size_t kMaxPayload = 2048;
inline constexpr size_t kMaxLength = 1 + kMaxPayload;
inline constexpr uint8_t kCircuits = 30;

// Alarm bits of LineState (as the framer reports them).
enum : uint8_t {
    ALARM_MFA = 0x01,   // multiframe alarm
    ALARM_RMFA = 0x02,  // remote multiframe alarm
    ALARM_LFA = 0x04,   // loss of frame alignment
    ALARM_TS16_AIS = 0x08,  // time slot 16 all ones
    ALARM_RA = 0x10,    // remote alarm
    ALARM_AIS = 0x20,   // all ones
    ALARM_LOS = 0x40,   // loss of incoming signal
};
enum : uint8_t { L1_DOWN = 0, L1_UP = 1 };

struct Frame {
    Type type;
    Bytes payload;
    bool operator==(const Frame&) const = default;
};

// Builders (the arguments are checked by valid(), not here).
Frame dchannel(const Bytes& frame);
Frame cas(uint8_t circuit, uint8_t abcd);
Frame timed_cas(uint8_t circuit, uint8_t abcd, uint32_t sent_us);
Frame timed_r2_tone(uint8_t circuit, uint8_t tone_code, uint32_t sent_us);
Frame timed_dtmf(uint8_t circuit, char key, bool pressed, uint32_t sent_us);
uint32_t timed_time(const Frame& f);  // the send time of a valid TimedCas, TimedR2Tone or TimedDtmf frame
Frame timing(bool on);
Frame line_state(uint8_t alarm_bits, uint8_t l1_state);
Frame r2_tone(uint8_t circuit, uint8_t tone_code);
Frame dtmf(uint8_t circuit, char key, bool pressed);
Frame bdata(uint8_t timeslot, const Bytes& block);

// True when the payload has the size and ranges its type requires.
bool valid(const Frame& f);
const char* type_name(Type t);

// Whole frame on the wire; empty when the payload is too long.
Bytes encode(const Frame& f);

// Splits a byte stream into frames. A length of 0 or above kMaxLength is a
// framing error: the stream cannot be resynchronised and the peer is dropped.
class Decoder {
public:
    // Appends bytes; false once failed.
    bool feed(const uint8_t* data, size_t n);
    // The next whole frame; nullopt when more bytes are needed or on a
    // framing error (then failed() holds and stays).
    std::optional<Frame> next();
    bool failed() const { return failed_; }
    void reset();

private:
    Bytes buf_;
    size_t pos_ = 0;
    bool failed_ = false;
};

// The listening port. Frames from the peer are handed to the handler of their
// type on the port's own thread; a valid frame of a type nobody handles, or an
// invalid one, is counted and dropped.
class Port {
public:
    Port() = default;
    ~Port();
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    // Binds and listens at path (a stale socket there is replaced; any other
    // file is left alone and start fails) and starts the port thread.
    bool start(const std::string& path, std::string* error);
    void stop();
    bool running() const { return running_.load(); }
    const std::string& path() const { return path_; }

    bool connected() const { return peer_fd_.load() >= 0; }
    // To the peer, through the port's own writer: never waits (a send comes
    // from inside device accesses on the program's threads). False when none
    // is connected, the frame is not valid or the writer's queue is full; a
    // frame the peer does not take within 200 ms is dropped too. Both count
    // in send_dropped().
    bool send(const Frame& f);

    void on(Type t, std::function<void(const Frame&)> handler);
    std::function<void(bool connected)> on_connect;

    uint64_t frames_in() const { return frames_in_.load(); }
    uint64_t frames_out() const { return frames_out_.load(); }
    uint64_t dropped() const { return dropped_.load(); }  // frames from the peer
    uint64_t send_dropped() const { return send_dropped_.load(); }
    uint64_t refused_peers() const { return refused_.load(); }

private:
    void run();
    void write_loop();
    bool write_frame(int fd, const Bytes& out);
    void drop_peer();
    void deliver(const Frame& f);

    // Frames waiting for the writer, each for the peer connected when it was sent.
    struct Outgoing {
        uint64_t peer;
        Bytes bytes;
    };
    static constexpr size_t kWriterQueueBytes = 256 * 1024;

    std::string path_;
    int listen_fd_ = -1;
    int wake_fd_[2] = {-1, -1};
    std::atomic<int> peer_fd_{-1};
    std::atomic<bool> running_{false};
    std::thread thread_;
    std::thread writer_;
    std::mutex out_mu_;
    std::condition_variable out_cv_;
    std::deque<Outgoing> out_;
    size_t out_bytes_ = 0;
    std::atomic<uint64_t> peer_gen_{0};
    std::mutex send_mu_;
    std::mutex handler_mu_;
    std::function<void(const Frame&)> handlers_[static_cast<size_t>(Type::TimedDtmf) + 1];  // by type
    std::atomic<uint64_t> frames_in_{0}, frames_out_{0}, dropped_{0}, refused_{0}, send_dropped_{0};
};

}  // namespace sim::line

namespace sim {
// The board's line port (started by install_board when sim.line_socket is set).
line::Port& line_port();
}  // namespace sim
