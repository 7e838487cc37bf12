/*
 * Packs line events into length-prefixed frames and carries them over a Unix stream socket to one
 * peer at a time. The port thread in run() accepts the peer, feeds its bytes to a Decoder and
 * hands valid frames to their handlers. In the other direction send() queues encoded bytes, and a
 * second thread in write_loop() puts them on the socket. The two threads meet in peer_fd_ and
 * peer_gen_: the generation marks which connection a queued frame belongs to, so nothing meant for
 * an earlier peer reaches the next one. stop() joins both threads before it closes the descriptors
 * they use.
 */
#include "sim/line_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include "platform/no_destroy.h"
#include "sim/devices.h"

namespace sim::line {

namespace {

constexpr char kDtmfKeys[] = "0123456789*#ABCD";
constexpr int kSendWaitMs = 200;

bool valid_timeslot(uint8_t ts) {
    return ts >= 1 && ts <= 31 && ts != 16;
}

}  // namespace

Frame dchannel(const Bytes& frame) {
    return {Type::DChannel, frame};
}
Frame cas(uint8_t circuit, uint8_t abcd) {
    return {Type::Cas, {circuit, abcd}};
}
namespace {
// The time goes last, high octet first: circuit 3, value 5 and time 0x01020304 give 03 05 01 02 03
// 04.
Frame timed(Type t, uint8_t circuit, uint8_t value, uint32_t sent_us) {
    return {t,
            {circuit, value, static_cast<uint8_t>(sent_us >> 24), static_cast<uint8_t>(sent_us >> 16),
             static_cast<uint8_t>(sent_us >> 8), static_cast<uint8_t>(sent_us)}};
}
}  // namespace
Frame timed_cas(uint8_t circuit, uint8_t abcd, uint32_t sent_us) {
    return timed(Type::TimedCas, circuit, abcd, sent_us);
}
Frame timed_r2_tone(uint8_t circuit, uint8_t tone_code, uint32_t sent_us) {
    return timed(Type::TimedR2Tone, circuit, tone_code, sent_us);
}
Frame timed_dtmf(uint8_t circuit, char key, bool pressed, uint32_t sent_us) {
    Frame f = timed(Type::TimedDtmf, circuit, static_cast<uint8_t>(key), sent_us);
    // The pressed flag goes in front of the time, which moves from octets 2-5 to 3-6, so the first
    // three octets match those of dtmf().
    f.payload.insert(f.payload.begin() + 2, static_cast<uint8_t>(pressed ? 1 : 0));
    return f;
}
// Needs a frame that passed valid(), since a payload under four octets would put the pointer
// before the data. Counting from the end serves both the 6-octet frames and the 7-octet TimedDtmf.
uint32_t timed_time(const Frame& f) {
    // The last four octets of every timed frame.
    const uint8_t* p = f.payload.data() + f.payload.size() - 4;
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}
Frame timing(bool on) {
    return {Type::Timing, {static_cast<uint8_t>(on ? 1 : 0)}};
}
Frame line_state(uint8_t alarm_bits, uint8_t l1_state) {
    return {Type::LineState, {alarm_bits, l1_state}};
}
Frame r2_tone(uint8_t circuit, uint8_t tone_code) {
    return {Type::R2Tone, {circuit, tone_code}};
}
Frame dtmf(uint8_t circuit, char key, bool pressed) {
    return {Type::Dtmf, {circuit, static_cast<uint8_t>(key), static_cast<uint8_t>(pressed ? 1 : 0)}};
}
Frame bdata(uint8_t timeslot, const Bytes& block) {
    Frame f{Type::BData, {timeslot}};
    f.payload.insert(f.payload.end(), block.begin(), block.end());
    return f;
}

// Guards both directions. A type outside the enum matches no case and returns false, and deliver()
// relies on that to index handlers_ within its bounds. The size is tested before any octet is
// read.
bool valid(const Frame& f) {
    const Bytes& p = f.payload;
    switch (f.type) {
        case Type::DChannel:
            return p.size() >= 3 && p.size() <= Framer::kMaxDchFrame;
        case Type::Cas:
            return p.size() == 2 && p[0] < kCircuits && p[1] <= 0x0F;
        case Type::TimedCas:
            return p.size() == 6 && p[0] < kCircuits && p[1] <= 0x0F;
        case Type::TimedR2Tone:
            // The low three bits of a tone code must be clear: 0x28 passes, 0x29 does not.
            return p.size() == 6 && p[0] < kCircuits && (p[1] & 0x07) == 0;
        case Type::Timing:
            return p.size() == 1 && p[0] <= 1;
        case Type::LineState:
            return p.size() == 2 &&
                   (p[0] & ~(ALARM_MFA | ALARM_RMFA | ALARM_LFA | ALARM_TS16_AIS | ALARM_RA | ALARM_AIS | ALARM_LOS)) == 0 &&
                   p[1] <= L1_UP;
        case Type::R2Tone:
            return p.size() == 2 && p[0] < kCircuits && (p[1] & 0x07) == 0;
        case Type::Dtmf:
        case Type::TimedDtmf:
            // strchr also finds the terminating zero of kDtmfKeys, so a key of 0 has to be ruled
            // out first.
            return p.size() == (f.type == Type::Dtmf ? 3u : 7u) && p[0] < kCircuits && p[1] != 0 &&
                   std::strchr(kDtmfKeys, p[1]) != nullptr && p[2] <= 1;
        case Type::BData:
            return p.size() >= 2 && p.size() <= kMaxPayload && valid_timeslot(p[0]);
    }
    return false;
}

const char* type_name(Type t) {
    switch (t) {
        case Type::DChannel:
            return "dchannel";
        case Type::Cas:
            return "cas";
        case Type::TimedCas:
            return "timed_cas";
        case Type::TimedR2Tone:
            return "timed_r2_tone";
        case Type::Timing:
            return "timing";
        case Type::LineState:
            return "line_state";
        case Type::R2Tone:
            return "r2_tone";
        case Type::Dtmf:
            return "dtmf";
        case Type::TimedDtmf:
            return "timed_dtmf";
        case Type::BData:
            return "bdata";
    }
    return "unknown";
}

Bytes encode(const Frame& f) {
    if (f.payload.size() > kMaxPayload) return {};
    // The length counts the type but not its own two octets: a Cas frame has len 3 and takes 5
    // octets on the wire.
    const size_t len = 1 + f.payload.size();
    Bytes out;
    out.reserve(2 + len);
    out.push_back(static_cast<uint8_t>(len >> 8));
    out.push_back(static_cast<uint8_t>(len & 0xFF));
    out.push_back(static_cast<uint8_t>(f.type));
    out.insert(out.end(), f.payload.begin(), f.payload.end());
    return out;
}

bool Decoder::feed(const uint8_t* data, size_t n) {
    if (failed_) return false;
    if (pos_ > 0 && pos_ == buf_.size()) {
        buf_.clear();
        pos_ = 0;
    }
    buf_.insert(buf_.end(), data, data + n);
    return true;
}

std::optional<Frame> Decoder::next() {
    if (failed_ || buf_.size() - pos_ < 2) return std::nullopt;
    const size_t len = static_cast<size_t>(buf_[pos_]) << 8 | buf_[pos_ + 1];
    // Tested before waiting for the body, so a bad length fails at once. The largest payload gives
    // 2049, which passes; 2050 does not.
    if (len == 0 || len > kMaxLength) {
        failed_ = true;
        return std::nullopt;
    }
    // pos_ stays on the length octets, so the next call reads them again once more bytes are in.
    if (buf_.size() - pos_ < 2 + len) return std::nullopt;
    Frame f{static_cast<Type>(buf_[pos_ + 2]), Bytes(buf_.begin() + static_cast<long>(pos_ + 3),
                                                     buf_.begin() + static_cast<long>(pos_ + 2 + len))};
    pos_ += 2 + len;
    // feed() clears the buffer only when it is fully used, which may not happen for long if reads
    // keep ending inside a frame; then the used part is cut off here.
    if (pos_ > 65536) {  // keep the buffer small on a long run
        buf_.erase(buf_.begin(), buf_.begin() + static_cast<long>(pos_));
        pos_ = 0;
    }
    return f;
}

void Decoder::reset() {
    buf_.clear();
    pos_ = 0;
    failed_ = false;
}

// ---------------------------------------------------------------- port

Port::~Port() {
    stop();
}

bool Port::start(const std::string& path, std::string* error) {
    auto set_err = [&](const std::string& what) {
        if (error) *error = "line port " + path + ": " + what;
        return false;
    };
    if (running_) return set_err("already running");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(addr.sun_path)) return set_err("path empty or too long");
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) return set_err("exists and is not a socket");
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A connection that succeeds shows a live listener. A socket file left by a dead process
        // refuses it, and has to go because bind fails on an existing path.
        const bool alive =
            probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (probe >= 0) ::close(probe);
        if (alive) return set_err("in use by another board");
        ::unlink(path.c_str());
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return set_err(std::strerror(errno));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 2) != 0) {
        const int e = errno;
        ::close(fd);
        return set_err(std::strerror(e));
    }
    if (::pipe2(wake_fd_, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int e = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return set_err(std::strerror(e));
    }
    listen_fd_ = fd;
    path_ = path;
    // Set before the threads start: both loops test it on entry and would end at once.
    running_ = true;
    thread_ = std::thread([this] { run(); });
    writer_ = std::thread([this] { write_loop(); });
    return true;
}

void Port::stop() {
    // The exchange lets one caller do the teardown; a second call, or one on a port never started,
    // returns here. Not for use from a frame handler, which runs on the thread joined below.
    if (!running_.exchange(false)) return;
    const char c = 'x';
    [[maybe_unused]] ssize_t n = ::write(wake_fd_[1], &c, 1);
    if (thread_.joinable()) thread_.join();
    {
        std::lock_guard<std::mutex> l(out_mu_);  // the writer is waiting, or sees running_ clear
    }
    // Without the lock just taken, this call could fall between the writer's test of running_ and
    // its sleep, and the join would hang.
    out_cv_.notify_all();
    if (writer_.joinable()) writer_.join();
    drop_peer();
    ::close(listen_fd_);
    listen_fd_ = -1;
    ::close(wake_fd_[0]);
    ::close(wake_fd_[1]);
    wake_fd_[0] = wake_fd_[1] = -1;
    ::unlink(path_.c_str());
}

void Port::on(Type t, std::function<void(const Frame&)> handler) {
    const auto i = static_cast<size_t>(t);
    if (i == 0 || i >= std::size(handlers_)) return;
    std::lock_guard<std::mutex> l(handler_mu_);
    handlers_[i] = std::move(handler);
}

bool Port::send(const Frame& f) {
    if (!valid(f) || peer_fd_.load() < 0) return false;
    Bytes out = encode(f);
    {
        std::lock_guard<std::mutex> l(out_mu_);
        if (out_bytes_ + out.size() > kWriterQueueBytes) {
            ++send_dropped_;  // the peer is not reading
            return false;
        }
        out_bytes_ += out.size();
        out_.push_back({peer_gen_.load(), std::move(out)});
    }
    out_cv_.notify_one();
    return true;
}

// The writer: one frame at a time, to the peer it was sent for.
void Port::write_loop() {
    for (;;) {
        Outgoing o;
        {
            std::unique_lock<std::mutex> l(out_mu_);
            out_cv_.wait(l, [this] { return !out_.empty() || !running_; });
            if (!running_) return;
            o = std::move(out_.front());
            out_.pop_front();
            out_bytes_ -= o.bytes.size();
        }
        // out_mu_ is free by now, so send() does not wait for a slow peer. send_mu_ keeps
        // drop_peer() from closing the descriptor during the write, when its number could be
        // reused for another file.
        std::lock_guard<std::mutex> l(send_mu_);
        const int fd = peer_fd_.load();
        if (fd < 0 || o.peer != peer_gen_.load() || !write_frame(fd, o.bytes))
            ++send_dropped_;
        else
            ++frames_out_;
    }
}

bool Port::write_frame(int fd, const Bytes& out) {
    size_t done = 0;
    while (done < out.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE, which would
        // end the process by default. MSG_DONTWAIT leaves the waiting to the timed poll below.
        const ssize_t n = ::send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A peer that does not read for this long loses the frame.
            pollfd p{fd, POLLOUT, 0};
            // The wait starts afresh whenever the socket has taken some bytes. A socket error also
            // makes poll return 1, and the next send then reports it.
            if (::poll(&p, 1, kSendWaitMs) > 0) continue;
        }
        return false;
    }
    return true;
}

void Port::drop_peer() {
    std::lock_guard<std::mutex> l(send_mu_);
    const int fd = peer_fd_.exchange(-1);
    if (fd < 0) return;
    ++peer_gen_;  // what was queued for it goes nowhere
    ::close(fd);
    if (on_connect) on_connect(false);
}

void Port::deliver(const Frame& f) {
    if (!valid(f)) {
        ++dropped_;
        return;
    }
    std::function<void(const Frame&)> h;
    {
        std::lock_guard<std::mutex> l(handler_mu_);
        // Copied so that the handler runs without handler_mu_ and may itself call on().
        h = handlers_[static_cast<size_t>(f.type)];
    }
    if (!h) {
        ++dropped_;
        return;
    }
    ++frames_in_;
    h(f);
}

void Port::run() {
    Decoder dec;
    uint8_t buf[4096];
    while (running_) {
        pollfd fds[3] = {{wake_fd_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}, {peer_fd_.load(), POLLIN, 0}};
        const nfds_t n = fds[2].fd >= 0 ? 3 : 2;
        if (::poll(fds, n, 1000) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents) break;
        if (fds[1].revents & POLLIN) {
            const int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                // The newcomer is accepted and closed, so it sees end of stream instead of waiting
                // in the backlog. It is refused even when the old peer hung up in this same pass,
                // as that is read further down.
                if (peer_fd_.load() >= 0) {  // one far end only
                    ++refused_;
                    ::close(c);
                } else {
                    dec.reset();
                    // The generation moves before the descriptor is published, so a send() that
                    // sees the new peer tags its frame for it.
                    ++peer_gen_;
                    peer_fd_ = c;
                    if (on_connect) on_connect(true);
                }
            }
        }
        // A peer accepted in this pass was not in the poll and is read in the next one. Hang-ups
        // and errors come here too, and recv reports them.
        if (n == 3 && fds[2].revents) {
            const ssize_t r = ::recv(fds[2].fd, buf, sizeof buf, 0);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                drop_peer();
                continue;
            }
            dec.feed(buf, static_cast<size_t>(r));
            while (auto f = dec.next()) deliver(*f);
            if (dec.failed()) drop_peer();
        }
    }
}

}  // namespace sim::line

namespace sim {
line::Port& line_port() {
    static platform::NoDestroy<line::Port> p;
    return p.get();
}
}  // namespace sim
