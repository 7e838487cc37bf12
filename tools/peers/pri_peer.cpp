// pri_peer: the far end of the board's PRI line on the simulated board's line
// port, on libpri (PRI_SWITCH_EUROISDN_E1, network or user side). libpri runs
// with our own read and write callbacks: D-channel frames travel as line-port
// frames of type 0x01 (sim/LINE_PORT.md), without flags and FCS; libpri
// writes two octets of room for the FCS behind each frame and drops two on
// read, so the bridge strips two on the way out and adds two on the way in.
//
// Commands (standard input, or a script file, one a line, '#' a comment):
//   line up | line down [BITS]   line state toward the board (clean / loss of signal)
//   drop SECONDS                 drop every D-channel frame both ways for that long
//   call CH [CALLED [CALLING]]   SETUP on B-channel CH (1..30)
//   answer CH                    CONNECT on the call of CH
//   hangup CH [CAUSE]            clear the call of CH (cause 16 unless given)
//   restart CH                   RESTART of CH
//   dtmf CH KEYS [MS]            DTMF keys on the channel's circuit (press MS, 80 unless given, gap MS), as timed key frames
//   bdata SLOT HEX               one B-channel data block on the time slot
//   policy answer|ring|proceed|reject|ignore|none [CAUSE] [hold=MS]
//                                what an incoming call gets (none: only printed); hold: answered
//                                calls are cleared by this side after MS
//   load N HOLD_MS TOTAL         calls on channels 1..N, each held HOLD_MS once answered, TOTAL in all
//   loadshow                     "LOAD placed= completed= failed= ... cpu_ms="
//   status                       "STATUS dchan=up|down calls=CH,..."
//   sleep SECONDS                scripts: pause the command list
//   wait TEXT [SECONDS]          scripts: until an output line holds TEXT (10 s; then exit 3)
//   quit
// Output, one line each, flushed: "EV NAME key=value ..." for every libpri
// event and for B-channel data ("EV BDATA ts= len= sum= data=HEX"), "OK ..." /
// "ERR ..." for commands, "pri: ..." for libpri's own messages (its decoded
// frames with --decode), "RX HEX" / "TX HEX" with --frames, "DROP ..."
// while dropping, "LOAD ..." for the load ("LOAD setup ch= t=" with the
// monotonic time of each SETUP, "LOAD done ..." at its end).
#include <fcntl.h>
extern "C" {
#include <libpri.h>
}
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// The type octet comes right after the two-octet length of a line-port frame; readable()
// dispatches on it and send_line() writes it.
constexpr uint8_t kTypeDChannel = 0x01, kTypeLineState = 0x03, kTypeBData = 0x06;
// A DTMF key edge with its send time: the board keeps the key as long as it was held.
constexpr uint8_t kTypeTimedDtmf = 0x0A;
// Upper bound for the length field, which counts the type octet and the payload. The longest block
// that cmd_bdata accepts just fits: 1 type octet, 1 slot octet and 2047 data octets make 2049.
constexpr size_t kMaxLength = 2049;

// Seconds on the steady clock. Every deadline held in this program is in this time base, so a step
// of the wall clock does not move the drop, later() or command list deadlines.
double now_s() {
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// CLOCK_MONOTONIC in seconds, as other processes on the machine read it.
double monotonic_s() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// This process's CPU time, user and system, in milliseconds.
double cpu_ms() {
    struct rusage ru {};
    ::getrusage(RUSAGE_SELF, &ru);
    // User and system time are added field by field, so the microsecond sum may pass one million;
    // that is harmless because both parts become milliseconds before they are added.
    return (static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}

// FNV-1a of a block, so that both ends can compare long blocks on one line.
uint32_t fnv1a(const uint8_t* p, size_t n) {
    // The product wraps modulo 2^32, which the hash relies on. An empty block yields the start
    // value, printed as 811c9dc5.
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

// Upper-case hex without separators, high nibble first: the octets 0A F3 become "0AF3".
std::string hex(const uint8_t* p, size_t n) {
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// B-channel 1..30 and E1 time slot (1..15, 17..31), which libpri's channel
// identification carries.
int ts_of(int ch) {
    // Slot 16 is skipped because it carries the D-channel on an E1: channel 15 gives slot 15,
    // channel 16 gives slot 17 and channel 30 gives slot 31.
    return ch <= 15 ? ch : ch + 1;
}
// The inverse of ts_of for the low octet of libpri's channel value; higher bits are masked away.
// Slot 17 gives channel 16. The result is not range-checked: -1 becomes 255 and so 254, which is
// why callers that store a call test for 1..30 first.
int ch_of(int channel) {
    const int ts = channel & 0xFF;
    return ts <= 15 ? ts : ts - 1;
}

// ---------------------------------------------------------------- capture

// pcap, link type 177 (LINUX_LAPD): each record a 16-octet pseudo-header
// (packet type 4 sent / 0 received, the hardware address octet 1 when the
// capturing side is the network side) and the frame.
class Pcap {
public:
    // Creates or truncates the file and writes the 24-octet global header. Until this has
    // succeeded f_ is empty and frame() does nothing, so callers need not ask whether capturing is
    // on.
    bool open(const std::string& path) {
        f_.reset(std::fopen(path.c_str(), "wb"));
        if (!f_) return false;
        const uint32_t hdr[6] = {0xA1B2C3D4u, 0x00040002u, 0, 0, 65535, 177};
        // magic, version 2.4 (minor in the high half as written little-endian), zone, sigfigs, snaplen, link
        // type
        uint8_t out[24];
        // Fields are written octet by octet, low octet first, so the file is the same on any host.
        // Readers recognise the byte order from the magic, which lands in the file as D4 C3 B2 A1.
        put32(out, hdr[0]);
        put16(out + 4, 2);
        put16(out + 6, 4);
        put32(out + 8, 0);
        put32(out + 12, 0);
        put32(out + 16, hdr[4]);
        put32(out + 20, hdr[5]);
        std::fwrite(out, 1, sizeof out, f_.get());
        std::fflush(f_.get());
        return true;
    }
    // Appends one frame and flushes it, so that the file is readable while the program still runs.
    // The frame comes without FCS, as it travels on the line port.
    void frame(const uint8_t* p, size_t n, bool sent, bool network) {
        if (!f_) return;
        // Capture records need wall-clock time in seconds and microseconds, unlike the deadlines
        // elsewhere, which use now_s().
        struct timeval tv {};
        ::gettimeofday(&tv, nullptr);
        uint8_t rec[16 + 16];
        put32(rec, static_cast<uint32_t>(tv.tv_sec));
        put32(rec + 4, static_cast<uint32_t>(tv.tv_usec));
        // Captured and original length are equal, as nothing is cut, and both include the
        // pseudo-header: a 4-octet frame is recorded with length 20.
        put32(rec + 8, static_cast<uint32_t>(16 + n));
        put32(rec + 12, static_cast<uint32_t>(16 + n));
        uint8_t* sll = rec + 16;
        std::memset(sll, 0, 16);
        // The pseudo-header is in network byte order, although the record header in front of it is
        // little-endian.
        be16(sll, sent ? 4 : 0);  // PACKET_OUTGOING / PACKET_HOST
        be16(sll + 2, 0);
        be16(sll + 4, 1);
        sll[6] = network ? 1 : 0;
        be16(sll + 14, 0x0030);  // ETH_P_LAPD
        std::fwrite(rec, 1, sizeof rec, f_.get());
        std::fwrite(p, 1, n, f_.get());
        std::fflush(f_.get());
    }

private:
    static void put32(uint8_t* o, uint32_t v) {
        for (int i = 0; i < 4; ++i) o[i] = static_cast<uint8_t>(v >> (8 * i));
    }
    static void put16(uint8_t* o, uint16_t v) {
        o[0] = static_cast<uint8_t>(v);
        o[1] = static_cast<uint8_t>(v >> 8);
    }
    static void be16(uint8_t* o, uint16_t v) {
        o[0] = static_cast<uint8_t>(v >> 8);
        o[1] = static_cast<uint8_t>(v);
    }
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    // Owns the file; the deleter closes it when the capture is destroyed or opened again.
    std::unique_ptr<std::FILE, Closer> f_;
};

// ---------------------------------------------------------------- one end

struct Options {
    std::string socket_path;
    bool network = true;
    std::string script;
    std::string pcap;
    bool decode = false;
    bool frames = false;
    bool use_stdin = true;
    // Zero leaves libpri's own timer value in place; start() sets T203 and T309 only when they are
    // above zero.
    int t203_ms = 0;
    int t309_ms = 0;
    std::string policy = "none";
    std::string prefix;  // "[net] " in the self-test
};

// libpri 1.6 offers no way to free a control: they live to the end of the
// process, held here so that they stay reachable (leak checkers).
struct pri* g_controls[4];
// Number of slots in use. start() stops storing once the four slots are taken; the control itself
// then still works through the peer's ctrl_.
size_t g_control_count = 0;

class Peer;
// The user data is the Peer pointer that start() gave to pri_new_cb. This is how the static
// callbacks find their object, so a Peer must stay at its address, and copying is disabled.
Peer* peer_of(struct pri* ctrl) {
    return static_cast<Peer*>(pri_get_userdata(ctrl));
}

// One side of the line, driven from a single thread by run(). Octets go from readable() through
// frame_in() into libpri, whose events come back through event(); libpri's own frames leave
// through io_write() and send_line(). Delayed work sits in later_ and runs in run_timers(). No
// handler waits for an answer from the far end: results arrive as later events.
class Peer {
public:
    explicit Peer(Options o) : opt_(std::move(o)) {}
    ~Peer() {
        if (ctrl_) pri_destroy_ctrl();
        if (fd_ >= 0) ::close(fd_);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Takes over the descriptor at once: the destructor closes it even when start() returns false.
    // It is made non-blocking because readable() reads until nothing is left.
    bool start(int fd) {
        fd_ = fd;
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
        if (!opt_.pcap.empty() && !pcap_.open(opt_.pcap)) {
            say("ERR cannot write %s", opt_.pcap.c_str());
            return false;
        }
        // The descriptor, the options and the capture are set before the control is created, since
        // the callbacks given here use all three.
        ctrl_ = pri_new_cb(fd_, opt_.network ? PRI_NETWORK : PRI_CPE, PRI_SWITCH_EUROISDN_E1, io_read,
                           io_write, this);
        if (!ctrl_) {
            say("ERR pri_new_cb failed");
            return false;
        }
        if (g_control_count < std::size(g_controls)) g_controls[g_control_count++] = ctrl_;
        if (opt_.decode)
            pri_set_debug(ctrl_, PRI_DEBUG_Q921_DUMP | PRI_DEBUG_Q921_STATE | PRI_DEBUG_Q931_DUMP);
        if (opt_.t203_ms > 0) pri_set_timer(ctrl_, PRI_TIMER_T203, opt_.t203_ms);
        if (opt_.t309_ms > 0) pri_set_timer(ctrl_, PRI_TIMER_T309, opt_.t309_ms);
        // The starting policy is taken over unchecked; main() has validated it, and the policy
        // command validates later changes.
        policy_ = opt_.policy;
        // The line first: clean, layer 1 up.
        send_line(kTypeLineState, {0x00, 0x01});
        return true;
    }

    int fd() const { return fd_; }
    bool dchan_up() const { return dchan_up_; }
    bool closed() const { return closed_; }
    bool quit() const { return quit_; }
    int exit_status() const { return exit_status_; }
    const Options& options() const { return opt_; }

    // Bytes from the line port.
    void readable() {
        uint8_t buf[4096];
        // Drains the socket until read() has no more to give. Octets that came in before the far
        // end closed are still unpacked below, as closing sets a flag and does not return.
        for (;;) {
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) {
                in_.insert(in_.end(), buf, buf + n);
                continue;
            }
            if (n == 0) {
                say("EV LINE_CLOSED");
                closed_ = true;
            }
            break;
        }
        // Each frame is a big-endian length, a type octet and the payload. For 00 03 03 00 01 the
        // length is 3, the type 03 and the payload 00 01, and five octets are consumed. One read
        // may bring several frames or part of one.
        while (in_.size() >= 2) {
            const size_t len = static_cast<size_t>(in_[0]) << 8 | in_[1];
            // A length of zero leaves no room for the type octet. After a bad length there is no
            // mark in the stream by which to find the next frame, so the line is given up.
            if (len == 0 || len > kMaxLength) {
                say("ERR framing error on the line port");
                closed_ = true;
                return;
            }
            // An incomplete frame stays in in_ until a later read brings the rest.
            if (in_.size() < 2 + len) break;
            const uint8_t type = in_[2];
            // The payload is copied out and the frame removed before dispatch, so the handlers do
            // not depend on the input buffer.
            Bytes payload(in_.begin() + 3, in_.begin() + 2 + static_cast<long>(len));
            in_.erase(in_.begin(), in_.begin() + 2 + static_cast<long>(len));
            // Frames of another type, or with a payload of the wrong size, are passed over without
            // output. For B-channel data len and sum cover the whole block, while the hex text
            // stops after 64 octets.
            if (type == kTypeDChannel)
                frame_in(payload);
            else if (type == kTypeLineState && payload.size() == 2)
                say("EV LINE_STATE alarm=%02X l1=%d", payload[0], payload[1]);
            else if (type == kTypeBData && payload.size() >= 2)
                say("EV BDATA ts=%d len=%zu sum=%08x data=%s", payload[0], payload.size() - 1,
                    fnv1a(payload.data() + 1, payload.size() - 1),
                    hex(payload.data() + 1, std::min<size_t>(payload.size() - 1, 64)).c_str());
        }
    }

    // Timers and the end of a drop.
    double next_deadline() const {
        // The one-second cap gives the loop a regular pass even when nothing is scheduled; the
        // entries below can only bring the deadline nearer.
        double d = now_s() + 1.0;
        if (ctrl_) {
            if (struct timeval* tv = pri_schedule_next(ctrl_)) {
                const double t = static_cast<double>(tv->tv_sec) + tv->tv_usec / 1e6;
                // libpri's schedule is in wall-clock time
                struct timeval now {};
                ::gettimeofday(&now, nullptr);
                // Wall-clock time is turned into a remaining delay and then added to steady time.
                // If libpri's entry is at 100.50 and the wall clock reads 100.20, the deadline is
                // now_s() + 0.30; an overdue entry counts as zero delay.
                const double delta = t - (static_cast<double>(now.tv_sec) + now.tv_usec / 1e6);
                d = std::min(d, now_s() + std::max(0.0, delta));
            }
        }
        if (drop_until_ > 0) d = std::min(d, drop_until_);
        if (!later_.empty()) d = std::min(d, later_.begin()->first);
        return d;
    }

    // Runs fn at now_s() + seconds, from the peer's loop.
    void later(double seconds, std::function<void()> fn) { later_.emplace(now_s() + seconds, std::move(fn)); }
    // Called once in each pass of run(), after the sockets were read. It ends a drop, runs the due
    // entries of later_, and then lets libpri's schedule run if its earliest entry is due.
    void run_timers() {
        if (drop_until_ > 0 && now_s() >= drop_until_) {
            drop_until_ = 0;
            say("DROP end dropped=%u", dropped_);
        }
        // The function is moved out and its entry erased before the call, because it may itself
        // add entries through later(). An entry that it adds with zero delay can still run in this
        // same loop.
        while (!later_.empty() && later_.begin()->first <= now_s()) {
            auto fn = std::move(later_.begin()->second);
            later_.erase(later_.begin());
            fn();
        }
        if (!ctrl_) return;
        struct timeval* tv = pri_schedule_next(ctrl_);
        if (!tv) return;
        struct timeval now {};
        ::gettimeofday(&now, nullptr);
        if (timercmp(tv, &now, >)) return;
        // At most one event is handled per pass. If more of libpri's timers are overdue,
        // next_deadline() returns the present time and the next pass follows at once.
        if (pri_event* e = pri_schedule_run(ctrl_)) event(e);
    }

    // One command; false when it cannot run yet (sleep, wait).
    bool command(const std::string& line) {
        std::istringstream in(line);
        std::string word;
        // Empty lines, lines of blanks and comment lines count as done and print nothing.
        if (!(in >> word) || word[0] == '#') return true;
        std::vector<std::string> a;
        for (std::string w; in >> w;) a.push_back(w);
        const auto& table = commands();
        auto it = table.find(word);
        if (it == table.end()) {
            say("ERR unknown command %s", word.c_str());
            return true;
        }
        return it->second(*this, a);
    }

    // Lines printed so far, for "wait".
    size_t printed() const { return out_lines_.size(); }
    // Searches the stored lines from index from onward, as substrings. The stored text has no
    // prefix, so a wait for "EV RING" would match "EV RINGING" too.
    bool printed_since(size_t from, const std::string& text) const {
        for (size_t i = from; i < out_lines_.size(); ++i)
            if (out_lines_[i].find(text) != std::string::npos) return true;
        return false;
    }

    void say(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        // Longer lines are cut to 1023 characters. The cut text is what goes to standard output,
        // to the stored lines and to on_line.
        char buf[1024];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        va_end(ap);
        std::printf("%s%s\n", opt_.prefix.c_str(), buf);
        std::fflush(stdout);
        out_lines_.emplace_back(buf);
        if (out_lines_.size() > 100000) out_lines_.erase(out_lines_.begin(), out_lines_.begin() + 50000);
        if (on_line) on_line(buf);
    }
    std::function<void(const std::string&)> on_line;
    // Called last for each event, after calls_ was updated and the policy and the load have
    // reacted, so call_of() already shows the new state.
    std::function<void(pri_event*)> on_event;

    struct pri* ctrl() const {
        return ctrl_;
    }
    // Looking up a channel that has had no call creates an empty entry, so callers can test the
    // result for null. Since it is a reference into the map, the caller sees the entry itself and
    // not a copy.
    q931_call*& call_of(int ch) { return calls_[ch]; }
    void set_exit(int status) {
        exit_status_ = status;
        quit_ = true;
    }

    // A SETUP on B-channel ch (its time slot in the channel IE); nullptr when
    // libpri refuses it.
    q931_call* place_call(int ch, const std::string& called, const std::string& calling) {
        q931_call* c = pri_new_call(ctrl_);
        pri_sr* sr = pri_sr_new();
        if (!c || !sr) {
            if (sr) pri_sr_free(sr);
            return nullptr;
        }
        // The setters take writable character pointers; these copies provide them and stay alive
        // until pri_setup has returned.
        std::string cd = called, cg = calling;
        // The 1 marks the channel as exclusive: the far end may not choose another, which keeps
        // the call on the channel under which calls_ files it.
        pri_sr_set_channel(sr, ts_of(ch), 1, 0);
        pri_sr_set_bearer(sr, PRI_TRANS_CAP_SPEECH, PRI_LAYER_1_ALAW);
        pri_sr_set_called(sr, cd.data(), PRI_UNKNOWN, 1);
        pri_sr_set_caller(sr, cg.data(), nullptr, PRI_UNKNOWN, PRES_ALLOWED_USER_NUMBER_NOT_SCREENED);
        const int r = pri_setup(ctrl_, c, sr);
        pri_sr_free(sr);
        // A refusal leaves calls_ and generation_ as they were, so an earlier entry of the channel
        // is not overwritten.
        if (r != 0) return nullptr;
        calls_[ch] = c;
        // From here on, timers that noted the old number for this channel no longer apply.
        ++generation_[ch];
        return c;
    }

    // DTMF keys on the channel's circuit: each pressed for ms, then ms of silence.
    bool cmd_dtmf(const std::vector<std::string>& a) {
        if (a.size() < 2) {
            say("ERR dtmf CH KEYS [MS]");
            return true;
        }
        // Text that is not a number reads as 0, which the range check below refuses for the
        // channel as well as for the press time.
        const int ch = std::atoi(a[0].c_str());
        const int ms = a.size() > 2 ? std::atoi(a[2].c_str()) : 80;
        if (ch < 1 || ch > 30 || ms <= 0 || a[1].find_first_not_of("0123456789*#ABCD") != std::string::npos) {
            say("ERR dtmf CH KEYS [MS]: channel 1..30, keys of 0123456789*#ABCD");
            return true;
        }
        // The key frame counts circuits from zero: channel 5 is circuit 4.
        const uint8_t circuit = static_cast<uint8_t>(ch - 1);
        // Each edge is stamped with its place on the schedule, not the time it
        // goes out: a late wake-up here does not shorten a key on the board.
        const double start = now_s();
        auto edge = [this, circuit, start](double at, uint8_t key, uint8_t pressed) {
            // The low 32 bits of the steady clock in microseconds, so the stamp wraps about every
            // 71.6 minutes: second 5000 is sent as 705032704. The step through 64 bits matters, as
            // converting a too large double straight to 32 bits is undefined. The stamp goes out
            // high octet first.
            const auto us = static_cast<uint32_t>(static_cast<uint64_t>((start + at) * 1e6));
            later(at, [this, circuit, key, pressed, us] {
                send_line(kTypeTimedDtmf, {circuit, key, pressed, static_cast<uint8_t>(us >> 24),
                                           static_cast<uint8_t>(us >> 16), static_cast<uint8_t>(us >> 8),
                                           static_cast<uint8_t>(us)});
            });
        };
        // Keys "12" at 80 ms give press 0, release 80, press 160 and release 240 ms after start.
        double at = 0;
        for (char k : a[1]) {
            edge(at, static_cast<uint8_t>(k), 1);
            edge(at + ms / 1000.0, static_cast<uint8_t>(k), 0);
            at += 2 * ms / 1000.0;
        }
        // Printed as soon as the edges are queued; the keys themselves go out later from
        // run_timers().
        say("OK dtmf ch=%d keys=%s", ch, a[1].c_str());
        return true;
    }

    bool cmd_bdata(const std::vector<std::string>& a) {
        const int slot = a.empty() ? 0 : std::atoi(a[0].c_str());
        std::string digits;
        // The hex digits may be spread over several words; they are joined before the length is
        // checked.
        for (size_t i = 1; i < a.size(); ++i) digits += a[i];
        // Slot 16 is refused because it belongs to the D-channel. The digits must be even in
        // number and all hex, so the stoi below cannot throw.
        if (slot < 1 || slot > 31 || slot == 16 || digits.empty() || digits.size() % 2 ||
            digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos ||
            digits.size() > 2 * 2047) {
            say("ERR bdata SLOT HEX: time slot 1..15, 17..31, 1 to 2047 octets");
            return true;
        }
        // The first payload octet names the time slot; len and sum in the reply leave it out, as
        // the EV BDATA line does, so the two can be compared directly.
        Bytes payload{static_cast<uint8_t>(slot)};
        for (size_t i = 0; i < digits.size(); i += 2)
            payload.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
        send_line(kTypeBData, payload);
        say("OK bdata ts=%d len=%zu sum=%08x", slot, payload.size() - 1,
            fnv1a(payload.data() + 1, payload.size() - 1));
        return true;
    }

    bool cmd_policy(const std::vector<std::string>& a) {
        static const char* kPolicies[] = {"answer", "ring", "proceed", "reject", "ignore", "none"};
        if (a.empty() || std::find(std::begin(kPolicies), std::end(kPolicies), a[0]) == std::end(kPolicies)) {
            say("ERR policy answer|ring|proceed|reject|ignore|none [CAUSE] [hold=MS]");
            return true;
        }
        policy_ = a[0];
        // Each policy command switches the hold off unless it names one again. The cause is kept
        // instead: after "policy reject 17", a plain "policy reject" still clears with 17.
        hold_ms_ = -1;
        for (size_t i = 1; i < a.size(); ++i) {
            // A position of 0 means that the word starts with "hold=", and the + 5 steps over
            // those five characters. Any other word is read as the cause.
            if (a[i].rfind("hold=", 0) == 0)
                hold_ms_ = std::atoi(a[i].c_str() + 5);
            else
                reject_cause_ = std::atoi(a[i].c_str());
        }
        say("OK policy %s cause=%d hold=%d", policy_.c_str(), reject_cause_, hold_ms_);
        return true;
    }

    bool cmd_load(const std::vector<std::string>& a) {
        // Missing arguments get values that the check below refuses, so all three are required. A
        // hold time of 0 is allowed and clears each call right after its answer.
        const int n = a.size() > 0 ? std::atoi(a[0].c_str()) : 0;
        const int hold = a.size() > 1 ? std::atoi(a[1].c_str()) : -1;
        const long total = a.size() > 2 ? std::atol(a[2].c_str()) : 0;
        if (n < 1 || n > 30 || hold < 0 || total < 1) {
            say("ERR load N HOLD_MS TOTAL: 1..30 channels");
            return true;
        }
        // The counters and the channel table start afresh. Time and CPU marks are taken now, so
        // the later figures are differences from this point.
        load_ = Load{};
        load_.on = true;
        load_.n = n;
        load_.hold_ms = hold;
        load_.total = total;
        load_.start = monotonic_s();
        load_.cpu0 = cpu_ms();
        // The starting offsets follow from the hold time: with N 4 and HOLD_MS 2000 the channels
        // begin at 0, 0.5, 1.0 and 1.5 s. From then on each channel is driven by its own hangup
        // events.
        say("OK load n=%d hold=%d total=%ld", n, hold, total);
        // The channels start spread over one hold time, so that their calls
        // do not all arrive together for ever after.
        for (int ch = 1; ch <= n; ++ch) later((ch - 1) * hold / 1000.0 / n, [this, ch] { load_place(ch); });
        return true;
    }

    bool cmd_loadshow(const std::vector<std::string>&) {
        // Changes nothing, so it can be used during a load. The time and CPU figures run up to
        // this command, also when the load has already ended.
        say("LOAD placed=%ld completed=%ld failed=%ld busy=%d seconds=%.3f cpu_ms=%.1f", load_.placed,
            load_.done, load_.failed, load_busy(), monotonic_s() - load_.start, cpu_ms() - load_.cpu0);
        return true;
    }

private:
    using Handler = std::function<bool(Peer&, const std::vector<std::string>&)>;
    static const std::map<std::string, Handler>& commands();

    // Hands libpri the one frame that frame_in() has just stored; 0 means that there is nothing to
    // read.
    static int io_read(struct pri* ctrl, void* buf, int buflen) {
        Peer* p = peer_of(ctrl);
        if (!p || !p->have_rx_) return 0;
        // Cleared before the size check, so a frame is offered once: libpri cannot read it twice,
        // and one that does not fit the buffer is dropped.
        p->have_rx_ = false;
        const size_t n = p->rx_.size();
        if (static_cast<int>(n + 2) > buflen) return 0;
        std::memcpy(buf, p->rx_.data(), n);
        static_cast<uint8_t*>(buf)[n] = 0;  // the FCS libpri drops
        static_cast<uint8_t*>(buf)[n + 1] = 0;
        return static_cast<int>(n + 2);
    }
    // Reports the full length in each case, so libpri takes the frame as sent. During a drop its
    // own retransmission and timers must then cope, as with real loss on a line.
    static int io_write(struct pri* ctrl, void* buf, int buflen) {
        Peer* p = peer_of(ctrl);
        if (!p || buflen < 2) return buflen;
        const auto* b = static_cast<const uint8_t*>(buf);
        const size_t n = static_cast<size_t>(buflen - 2);  // without libpri's FCS room
        // Dropped frames are counted but appear neither in the capture nor in the TX lines, which
        // both show what really went out.
        if (p->drop_until_ > 0) {
            ++p->dropped_;
            return buflen;
        }
        p->pcap_.frame(b, n, true, p->opt_.network);
        if (p->opt_.frames) p->say("TX %s", hex(b, n).c_str());
        p->send_line(kTypeDChannel, Bytes(b, b + n));
        return buflen;
    }

    void frame_in(const Bytes& f) {
        // The receive side of a drop: the frame is counted here, and libpri does not see it.
        if (drop_until_ > 0) {
            ++dropped_;
            return;
        }
        pcap_.frame(f.data(), f.size(), false, opt_.network);
        if (opt_.frames) say("RX %s", hex(f.data(), f.size()).c_str());
        // A LAPD frame needs two address octets and at least one control octet. Frames outside
        // these limits have been captured and printed by now, but are not given to libpri.
        if (f.size() < 3 || f.size() > 1024) return;
        // One slot is enough, because pri_check_event makes libpri call io_read() before the next
        // frame is taken from the line.
        rx_ = f;
        have_rx_ = true;
        if (pri_event* e = pri_check_event(ctrl_)) event(e);
    }

    // Builds the frame as readable() expects it: the length covers type and payload, so type 03
    // with payload 00 01 goes out as 00 03 03 00 01. It returns when the whole frame is sent or
    // the line is marked closed.
    void send_line(uint8_t type, const Bytes& payload) {
        Bytes out{static_cast<uint8_t>((payload.size() + 1) >> 8), static_cast<uint8_t>(payload.size() + 1),
                  type};
        out.insert(out.end(), payload.begin(), payload.end());
        size_t done = 0;
        int spins = 0;
        while (done < out.size()) {
            // The send may take only part of the frame, hence the offset. MSG_NOSIGNAL turns a
            // closed far end into an error return, where SIGPIPE would end the process.
            const ssize_t n = ::send(fd_, out.data() + done, out.size() - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            // With a full socket it waits for room in steps of up to 10 ms. The count covers the
            // whole frame, so after 999 waits, about 10 s, it gives up. The line is then closed,
            // because a partly sent frame would put the far end out of step with the lengths.
            if (n < 0 && (errno == EAGAIN || errno == EINTR) && ++spins < 1000) {
                pollfd p{fd_, POLLOUT, 0};
                ::poll(&p, 1, 10);
                continue;
            }
            closed_ = true;
            return;
        }
    }

    // Prints the event and updates calls_ and dchan_up_ first; the policy, the load and on_event
    // then work on that state. The event belongs to libpri and is used only during this call.
    void event(pri_event* e) {
        switch (e->e) {
            case PRI_EVENT_DCHAN_UP:
                dchan_up_ = true;
                say("EV DCHAN_UP");
                break;
            case PRI_EVENT_DCHAN_DOWN:
                dchan_up_ = false;
                say("EV DCHAN_DOWN");
                break;
            case PRI_EVENT_RING: {
                const int ch = ch_of(e->ring.channel);
                // Events whose channel falls outside 1..30 are still printed, but the call is not
                // filed, so no channel command can reach it.
                if (ch >= 1 && ch <= 30) calls_[ch] = e->ring.call;
                say("EV RING ch=%d cref=%d called=%s calling=%s", ch, e->ring.cref, e->ring.callednum,
                    e->ring.callingnum);
                break;
            }
            case PRI_EVENT_RINGING:
                say("EV RINGING ch=%d", ch_of(e->ringing.channel));
                break;
            case PRI_EVENT_PROCEEDING:
                say("EV PROCEEDING ch=%d", ch_of(e->proceeding.channel));
                break;
            // libpri reports PROGRESS through the same event member as PROCEEDING.
            case PRI_EVENT_PROGRESS:
                say("EV PROGRESS ch=%d", ch_of(e->proceeding.channel));
                break;
            case PRI_EVENT_SETUP_ACK:
                say("EV SETUP_ACK ch=%d", ch_of(e->setup_ack.channel));
                break;
            case PRI_EVENT_ANSWER:
                say("EV ANSWER ch=%d", ch_of(e->answer.channel));
                break;
            case PRI_EVENT_CONNECT_ACK:
                say("EV CONNECT_ACK ch=%d", ch_of(e->connect_ack.channel));
                break;
            case PRI_EVENT_HANGUP_REQ:
                // The entry in calls_ stays for now; it is removed when HANGUP or HANGUP_ACK
                // reports the end of the call.
                say("EV HANGUP_REQ ch=%d cause=%d", ch_of(e->hangup.channel), e->hangup.cause);
                // The far end cleared: release our side too.
                pri_hangup(ctrl_, e->hangup.call, e->hangup.cause);
                break;
            case PRI_EVENT_HANGUP:
                say("EV HANGUP ch=%d cause=%d", ch_of(e->hangup.channel), e->hangup.cause);
                // RELEASE received: libpri answers RELEASE COMPLETE when told to.
                forget(e->hangup.call);
                pri_hangup(ctrl_, e->hangup.call, e->hangup.cause);
                break;
            case PRI_EVENT_HANGUP_ACK:
                say("EV HANGUP_ACK ch=%d cause=%d", ch_of(e->hangup.channel), e->hangup.cause);
                forget(e->hangup.call);
                break;
            case PRI_EVENT_RESTART:
                say("EV RESTART ch=%d", ch_of(e->restart.channel));
                calls_.erase(ch_of(e->restart.channel));  // a restarted channel holds no call
                break;
            case PRI_EVENT_RESTART_ACK:
                say("EV RESTART_ACK ch=%d", ch_of(e->restartack.channel));
                calls_.erase(ch_of(e->restartack.channel));
                break;
            case PRI_EVENT_INFO_RECEIVED:
                say("EV INFO ch=%d digits=%s", ch_of(e->ring.channel), e->ring.callednum);
                break;
            case PRI_EVENT_KEYPAD_DIGIT:
                say("EV KEYPAD ch=%d digits=%s", ch_of(e->digit.channel), e->digit.digits);
                break;
            case PRI_EVENT_CONFIG_ERR:
                say("EV CONFIG_ERR %s", e->err.err);
                break;
            default:
                say("EV OTHER type=%d", e->e);
                break;
        }
        // After a hangup the policy returns at once, and the load uses the call pointer merely as
        // a value to compare, without looking into the call.
        incoming_policy(e);
        load_event(e);
        if (on_event) on_event(e);
    }

    // ---- what an incoming call gets
    void incoming_policy(pri_event* e) {
        // With "none" the call is left to the answer and hangup commands. "ignore" gets past this
        // line but matches no branch below, so no reply is sent for it from here.
        if (e->e != PRI_EVENT_RING || policy_ == "none") return;
        q931_call* c = e->ring.call;
        const int chan = e->ring.channel;
        const int ch = ch_of(chan);
        // A new call on the channel makes a clear timer left over from an earlier one void.
        if (ch >= 1 && ch <= 30) ++generation_[ch];
        if (policy_ == "answer") {
            pri_answer(ctrl_, c, chan, 1);
            if (hold_ms_ >= 0) clear_after(ch, hold_ms_);
        } else if (policy_ == "ring") {
            // In libpri this call sends ALERTING, so the caller hears ringing while the call stays
            // unanswered.
            pri_acknowledge(ctrl_, c, chan, 1);
        } else if (policy_ == "proceed") {
            pri_proceeding(ctrl_, c, chan, 0);
        } else if (policy_ == "reject") {
            pri_hangup(ctrl_, c, reject_cause_);
            forget(c);
        }
    }

    // Clears the channel's present call after ms, if it is still the same call.
    void clear_after(int ch, int ms) {
        // The number is taken now and compared when the timer fires. If it was 7 and the channel
        // has since had another call, it is 8 and the timer does nothing. The second test covers a
        // call that ended with no successor, whose entry is null.
        const uint64_t g = generation_[ch];
        later(ms / 1000.0, [this, ch, g] {
            if (generation_[ch] == g && calls_[ch]) pri_hangup(ctrl_, calls_[ch], PRI_CAUSE_NORMAL_CLEARING);
        });
    }

    // ---- load: channels 1..n kept busy with calls of a given hold time
    static constexpr double kLoadAnswerTimeout = 20.0;
    struct LoadCall {
        q931_call* call = nullptr;
        bool answered = false;
    };
    // placed counts attempts, also those that libpri refuses. done counts calls that were answered
    // and then ended; failed counts those that ended unanswered or were refused. The load is over
    // when done and failed together reach total.
    struct Load {
        bool on = false;
        int n = 0;
        int hold_ms = 0;
        long total = 0, placed = 0, done = 0, failed = 0;
        double start = 0, cpu0 = 0;
        std::map<int, LoadCall> ch;
    };

    int load_busy() const {
        int n = 0;
        // An entry stays in the map between calls with a null pointer, so the entries with a call
        // are counted and not the map's size.
        for (const auto& [ch, lc] : load_.ch) n += lc.call != nullptr;
        return n;
    }

    void load_place(int ch) {
        // Ends the chain of a channel: once TOTAL calls are placed, the queued follow-up calls of
        // all channels stop here.
        if (!load_.on || load_.placed >= load_.total) return;
        ++load_.placed;
        q931_call* c = place_call(ch, "1000", "2000");
        if (!c) {
            ++load_.failed;
            load_check_done();
            return;
        }
        load_.ch[ch] = LoadCall{c, false};
        say("LOAD setup ch=%d t=%.6f", ch, monotonic_s());
        // Read after place_call() has raised the number, so it stands for this call and not for
        // the previous one.
        const uint64_t g = generation_[ch];
        later(kLoadAnswerTimeout, [this, ch, g] {
            LoadCall& lc = load_.ch[ch];
            // An unanswered call is only hung up here. It is counted as failed when the hangup
            // event reaches load_event(), so it is not counted twice.
            if (generation_[ch] == g && lc.call && !lc.answered)
                pri_hangup(ctrl_, lc.call, PRI_CAUSE_NORMAL_CLEARING);
        });
    }

    // Advances the load on answers and ends of calls. The call is found by its pointer, so calls
    // placed by hand or coming in during a load match no entry and are left alone.
    void load_event(pri_event* e) {
        if (!load_.on) return;
        q931_call* c = nullptr;
        switch (e->e) {
            case PRI_EVENT_ANSWER:
                c = e->answer.call;
                break;
            case PRI_EVENT_HANGUP:
            case PRI_EVENT_HANGUP_ACK:
                c = e->hangup.call;
                break;
            default:
                return;
        }
        for (auto& [ch, lc] : load_.ch) {
            // Idle entries hold a null pointer, so the test of c keeps an event without a call
            // from matching one of them.
            if (lc.call != c || !c) continue;
            if (e->e == PRI_EVENT_ANSWER) {
                lc.answered = true;
                // The hold time runs from the answer and not from the SETUP.
                clear_after(ch, load_.hold_ms);
                return;
            }
            // The choice selects which counter is raised: a call that was answered counts as
            // completed whatever its cause is.
            ++(lc.answered ? load_.done : load_.failed);
            if (!lc.answered) say("LOAD failed ch=%d cause=%d", ch, e->hangup.cause);
            lc = LoadCall{};
            // A plain copy, because a structured binding cannot be captured by a lambda before
            // C++20.
            const int next = ch;
            // The next call is placed from run_timers(), after the handling of this event is over,
            // and not from within it.
            later(0, [this, next] { load_place(next); });
            load_check_done();
            return;
        }
    }

    void load_check_done() {
        if (!load_.on || load_.done + load_.failed < load_.total) return;
        // Switched off before printing, so the closing line appears once and later events are
        // ignored by the load.
        load_.on = false;
        say("LOAD done placed=%ld completed=%ld failed=%ld seconds=%.3f cpu_ms=%.1f", load_.placed,
            load_.done, load_.failed, monotonic_s() - load_.start, cpu_ms() - load_.cpu0);
    }

    // Entries are set to null and not erased, which leaves references and iterators into the map
    // valid. The search is by pointer, so the channel need not be known.
    void forget(q931_call* c) {
        for (auto& [ch, call] : calls_)
            if (call == c) call = nullptr;
    }

    // Only the pointer is dropped; the control itself lives on.
    void pri_destroy_ctrl() { ctrl_ = nullptr; }  // see g_controls

    friend bool cmd_drop(Peer&, const std::vector<std::string>&);
    friend bool cmd_line(Peer&, const std::vector<std::string>&);
    friend bool cmd_status(Peer&, const std::vector<std::string>&);

    Options opt_;
    int fd_ = -1;
    struct pri* ctrl_ = nullptr;
    // Octets received but not yet unpacked; between reads it holds at most the beginning of one
    // frame, unless the line has been given up.
    Bytes in_;
    Bytes rx_;
    bool have_rx_ = false;
    bool dchan_up_ = false;
    bool closed_ = false;
    bool quit_ = false;
    int exit_status_ = 0;
    // End of the drop in now_s() time; 0 means that no drop is active. Frames are discarded until
    // run_timers() resets it, not merely until the time has passed.
    double drop_until_ = 0;
    unsigned dropped_ = 0;
    Pcap pcap_;
    // Calls by B-channel, not by time slot. The calls belong to libpri, and a null entry means
    // that the channel has none.
    std::map<int, q931_call*> calls_;
    std::map<int, uint64_t> generation_;  // per channel, one more with every new call
    std::vector<std::string> out_lines_;
    // Delayed functions by due time in now_s() seconds. A multimap, since several may fall due at
    // the same moment.
    std::multimap<double, std::function<void()>> later_;
    std::string policy_ = "none";
    int reject_cause_ = PRI_CAUSE_CALL_REJECTED;
    // Below zero, answered incoming calls are not cleared by a timer; 0 clears them at the next
    // timer run.
    int hold_ms_ = -1;
    Load load_;
};

// ---------------------------------------------------------------- commands

bool channel_arg(Peer& p, const std::vector<std::string>& a, size_t i, int* ch) {
    // Reads argument i as a B-channel. On failure it prints the error itself and leaves *ch alone,
    // so callers simply return.
    if (a.size() <= i) {
        p.say("ERR channel missing");
        return false;
    }
    char* end = nullptr;
    const long v = std::strtol(a[i].c_str(), &end, 10);
    // The whole word must be a number: "5x" is refused, because strtol stops at the x.
    if (*end != '\0' || v < 1 || v > 30) {
        p.say("ERR channel %s is not 1..30", a[i].c_str());
        return false;
    }
    *ch = static_cast<int>(v);
    return true;
}

bool cmd_line(Peer& p, const std::vector<std::string>& a) {
    if (a.empty() || (a[0] != "up" && a[0] != "down")) {
        p.say("ERR line up|down [BITS]");
        return true;
    }
    uint8_t bits = 0x40;
    // The bits are read as hex, so "line down 20" sends 0x20. With "up" they have no effect.
    if (a[0] == "down" && a.size() > 1) bits = static_cast<uint8_t>(std::strtoul(a[1].c_str(), nullptr, 16));
    if (a[0] == "up")
        p.send_line(kTypeLineState, {0x00, 0x01});
    else
        p.send_line(kTypeLineState, {bits, 0x00});
    p.say("OK line %s", a[0].c_str());
    return true;
}

bool cmd_drop(Peer& p, const std::vector<std::string>& a) {
    const double s = a.empty() ? 0 : std::strtod(a[0].c_str(), nullptr);
    // Text that is not a number reads as 0 and is refused here too.
    if (s <= 0) {
        p.say("ERR drop SECONDS");
        return true;
    }
    // A second drop command replaces the running one: the time starts again from now and so does
    // the count.
    p.drop_until_ = now_s() + s;
    p.dropped_ = 0;
    p.say("DROP start %.1fs", s);
    return true;
}

bool cmd_call(Peer& p, const std::vector<std::string>& a) {
    int ch = 0;
    if (!channel_arg(p, a, 0, &ch)) return true;
    const std::string called = a.size() > 1 ? a[1] : "1000";
    const std::string calling = a.size() > 2 ? a[2] : "2000";
    // OK here means that libpri accepted the SETUP. Whether the far end rings, answers or rejects
    // is seen in the events that follow.
    if (!p.place_call(ch, called, calling)) {
        p.say("ERR call ch=%d refused by libpri", ch);
        return true;
    }
    p.say("OK call ch=%d called=%s", ch, called.c_str());
    return true;
}

bool cmd_answer(Peer& p, const std::vector<std::string>& a) {
    int ch = 0;
    if (!channel_arg(p, a, 0, &ch)) return true;
    if (!p.call_of(ch)) {
        p.say("ERR no call on ch=%d", ch);
        return true;
    }
    // libpri wants the time slot, while commands count B-channels: "answer 16" passes 17.
    pri_answer(p.ctrl(), p.call_of(ch), ts_of(ch), 1);
    p.say("OK answer ch=%d", ch);
    return true;
}

bool cmd_hangup(Peer& p, const std::vector<std::string>& a) {
    int ch = 0;
    if (!channel_arg(p, a, 0, &ch)) return true;
    const int cause = a.size() > 1 ? std::atoi(a[1].c_str()) : PRI_CAUSE_NORMAL_CLEARING;
    if (!p.call_of(ch)) {
        p.say("ERR no call on ch=%d", ch);
        return true;
    }
    // The channel keeps its entry until libpri reports the end of the call, so status may still
    // list it right after the OK.
    pri_hangup(p.ctrl(), p.call_of(ch), cause);
    p.say("OK hangup ch=%d cause=%d", ch, cause);
    return true;
}

bool cmd_restart(Peer& p, const std::vector<std::string>& a) {
    int ch = 0;
    if (!channel_arg(p, a, 0, &ch)) return true;
    // Needs no call on the channel. A call filed there is removed when the RESTART_ACK event
    // arrives.
    pri_reset(p.ctrl(), ts_of(ch));
    p.say("OK restart ch=%d", ch);
    return true;
}

bool cmd_status(Peer& p, const std::vector<std::string>&) {
    std::string calls;
    // Channels come out in ascending order, as the map is sorted; entries whose call has ended are
    // null and skipped.
    for (const auto& [ch, c] : p.calls_)
        if (c) calls += (calls.empty() ? "" : ",") + std::to_string(ch);
    p.say("STATUS dchan=%s calls=%s", p.dchan_up_ ? "up" : "down", calls.c_str());
    return true;
}

bool cmd_quit(Peer& p, const std::vector<std::string>&) {
    p.say("OK quit");
    // The command list stops after this line, and run() then returns the status.
    p.set_exit(0);
    return true;
}

// sleep and wait are run by the command list (they hold it, not the line).
bool cmd_flow(Peer&, const std::vector<std::string>&) {
    // The table entries keep both words known to Peer::command(); the real work is in
    // CommandList::run(), which catches them before it would call this.
    return true;
}

const std::map<std::string, Peer::Handler>& Peer::commands() {
    // Built on first use and then shared by all peers. The handlers take the peer as an argument,
    // and the member functions are wrapped in lambdas to fit that form.
    static const std::map<std::string, Handler> table = {
        {"line", cmd_line},
        {"drop", cmd_drop},
        {"call", cmd_call},
        {"answer", cmd_answer},
        {"hangup", cmd_hangup},
        {"restart", cmd_restart},
        {"status", cmd_status},
        {"quit", cmd_quit},
        {"sleep", cmd_flow},
        {"wait", cmd_flow},
        {"dtmf", [](Peer& p, const std::vector<std::string>& a) { return p.cmd_dtmf(a); }},
        {"bdata", [](Peer& p, const std::vector<std::string>& a) { return p.cmd_bdata(a); }},
        {"policy", [](Peer& p, const std::vector<std::string>& a) { return p.cmd_policy(a); }},
        {"load", [](Peer& p, const std::vector<std::string>& a) { return p.cmd_load(a); }},
        {"loadshow", [](Peer& p, const std::vector<std::string>& a) { return p.cmd_loadshow(a); }},
    };
    return table;
}

// The command list of one peer: script lines, then standard input lines;
// "sleep" and "wait" hold it while the line keeps running.
class CommandList {
public:
    // Keeps a reference, so the peer must outlive its list.
    explicit CommandList(Peer& p) : p_(p) {}
    void add(const std::string& line) { lines_.push_back(line); }
    // Runs lines until the list is empty, the peer quits or a sleep or wait holds it. It does not
    // block: a held list returns, and run() calls it again on each pass.
    void run() {
        while (!lines_.empty() && !p_.quit()) {
            const double t = now_s();
            // While a hold is active the sleep or wait line is still at the front; it is removed
            // when the hold ends, so the lines behind it cannot overtake it.
            if (hold_until_ > 0) {
                // The text is looked for before the time is checked, so text that arrives just
                // before the limit still counts.
                if (!wait_text_.empty() && p_.printed_since(wait_from_, wait_text_)) {
                    hold_until_ = 0;
                    wait_text_.clear();
                    lines_.pop_front();
                    continue;
                }
                if (t < hold_until_) return;
                // A sleep has no text and simply ends; a wait whose time has run out ends the
                // program with status 3.
                if (!wait_text_.empty()) {
                    p_.say("ERR wait timed out: %s", wait_text_.c_str());
                    p_.set_exit(3);
                    return;
                }
                hold_until_ = 0;
                lines_.pop_front();
                continue;
            }
            std::istringstream in(lines_.front());
            std::string word;
            in >> word;
            if (word == "sleep") {
                double s = 0;
                in >> s;
                hold_until_ = t + s;
                continue;
            }
            if (word == "wait") {
                std::string text;
                // Stays at 10 when the line holds no second word, because extraction at the end of
                // the line leaves the variable alone.
                double s = 10;
                in >> text >> s;
                wait_text_ = text;
                // The mark was set before the previous command ran, so its immediate output is
                // found as well: after "call 5", "wait RINGING" cannot miss a fast reply. Several
                // waits in a row all search from the same mark.
                wait_from_ = mark_;
                hold_until_ = t + s;
                continue;
            }
            mark_ = p_.printed();  // a later "wait" looks from here on
            p_.command(lines_.front());
            lines_.pop_front();
        }
    }
    // Lets run() wake up when a hold ends; 0 means that there is no hold.
    double deadline() const { return hold_until_ > 0 ? hold_until_ : 0; }

private:
    Peer& p_;
    std::deque<std::string> lines_;
    double hold_until_ = 0;
    std::string wait_text_;
    size_t wait_from_ = 0;
    size_t mark_ = 0;
};

// ---------------------------------------------------------------- libpri's own messages

Peer* g_message_peer = nullptr;  // one peer per process but in the self-test
void pri_text(struct pri* ctrl, char* text) {
    Peer* p = ctrl ? peer_of(ctrl) : g_message_peer;
    // Trailing line ends are removed, as say() adds its own.
    std::string s(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    if (p)
        p->say("pri: %s", s.c_str());
    else
        std::printf("pri: %s\n", s.c_str());
}

int connect_line(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The path and its closing zero must both fit into sun_path.
    if (path.size() >= sizeof a.sun_path) return -1;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    // Up to 100 tries, 50 ms apart, so the listening side may come up about 5 s later than this
    // program.
    for (int i = 0; i < 100; ++i) {
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
        ::usleep(50'000);
    }
    ::close(fd);
    return -1;
}

// Runs peers (and their command lists) until all quit or one's line closes.
int run(std::vector<Peer*> peers, std::vector<CommandList*> lists, bool use_stdin, double limit_s) {
    std::string stdin_buf;
    bool stdin_open = use_stdin;
    const double end = limit_s > 0 ? now_s() + limit_s : 0;
    for (;;) {
        // The lists run first, so a quit or a timed-out wait takes effect in this same pass. The
        // first peer found quitting ends the run for all, and its status wins over a closed line
        // (2) and the time limit (4).
        for (auto* l : lists) l->run();
        for (auto* p : peers)
            if (p->quit()) return p->exit_status();
        for (auto* p : peers)
            if (p->closed()) return 2;
        if (end > 0 && now_s() > end) return 4;
        double deadline = now_s() + 1.0;
        for (auto* p : peers) deadline = std::min(deadline, p->next_deadline());
        for (auto* l : lists)
            if (l->deadline() > 0) deadline = std::min(deadline, l->deadline());
        std::vector<pollfd> fds;
        for (auto* p : peers) fds.push_back({p->fd(), POLLIN, 0});
        if (stdin_open) fds.push_back({0, POLLIN, 0});
        // The cut to whole milliseconds plus one rounds the wait up: 2.7 ms becomes 3. Without it,
        // the last fraction before a deadline would be spent in polls of zero length.
        const int ms = static_cast<int>(std::max(0.0, deadline - now_s()) * 1000) + 1;
        ::poll(fds.data(), fds.size(), ms);
        // The peers were pushed first and in order, so index i fits both vectors; standard input,
        // when open, is the last entry.
        for (size_t i = 0; i < peers.size(); ++i)
            if (fds[i].revents) peers[i]->readable();
        if (stdin_open && fds.back().revents) {
            char buf[1024];
            const ssize_t n = ::read(0, buf, sizeof buf);
            if (n <= 0) {
                // The end of standard input only stops the reading. The peers keep running until a
                // quit, a closed line or the time limit.
                stdin_open = false;
            } else {
                stdin_buf.append(buf, static_cast<size_t>(n));
                // Complete lines go to the first list; a partial line waits in stdin_buf for the
                // rest.
                for (size_t nl; (nl = stdin_buf.find('\n')) != std::string::npos;) {
                    lists[0]->add(stdin_buf.substr(0, nl));
                    stdin_buf.erase(0, nl + 1);
                }
            }
        }
        for (auto* p : peers) p->run_timers();
    }
}

// A network and a user side over a socketpair carrying line-port frames:
// both links come up, the network side calls, the user side answers, the
// network side clears, both see the call end.
int self_test(const std::string& pcap) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 1;
    Options on, ou;
    on.network = true;
    on.prefix = "[net] ";
    on.pcap = pcap;
    ou.network = false;
    ou.prefix = "[user] ";
    Peer net(on), user(ou);
    if (!net.start(sv[0]) || !user.start(sv[1])) return 1;
    // These flags are set by the two callbacks below, which hold references to them, and are read
    // between the short runs of the loop.
    bool rang = false, answered = false, cleared_net = false, cleared_user = false, called = false;
    double call_at = 0;
    user.on_event = [&](pri_event* e) {
        if (e->e == PRI_EVENT_RING) {
            rang = true;
            pri_answer(user.ctrl(), e->ring.call, e->ring.channel, 1);
        }
        if (e->e == PRI_EVENT_HANGUP || e->e == PRI_EVENT_HANGUP_ACK) cleared_user = true;
    };
    net.on_event = [&](pri_event* e) {
        if (e->e == PRI_EVENT_ANSWER) {
            answered = true;
            // Channel 5 is the one that the call command below uses; the two must agree.
            pri_hangup(net.ctrl(), net.call_of(5), PRI_CAUSE_NORMAL_CLEARING);
        }
        if (e->e == PRI_EVENT_HANGUP || e->e == PRI_EVENT_HANGUP_ACK) cleared_net = true;
    };
    CommandList ln(net), lu(user);
    const double end = now_s() + 20;
    while (now_s() < end) {
        // The call is placed once, and only when both ends have reported the D-channel up.
        if (!called && net.dchan_up() && user.dchan_up()) {
            called = true;
            call_at = now_s();
            net.command("call 5 3000 4000");
        }
        if (rang && answered && cleared_net && cleared_user) {
            std::printf("SELFTEST ok: link up both ways, call on ch 5 rang, answered, cleared in %.2f s\n",
                        now_s() - call_at);
            return 0;
        }
        // Runs in slices of 50 ms, so the flags are looked at between them. A slice normally ends
        // with the time limit status, which has no meaning here.
        run({&net, &user}, {&ln, &lu}, false, 0.05);
    }
    std::printf("SELFTEST failed: up=%d/%d rang=%d answered=%d cleared=%d/%d\n", net.dchan_up(),
                user.dchan_up(), rang, answered, cleared_net, cleared_user);
    return 1;
}

void usage() {
    std::fprintf(stderr,
                 "usage: pri_peer --socket PATH [--network|--user] [--script FILE] [--no-stdin]\n"
                 "                [--pcap FILE] [--decode] [--frames] [--t203 MS] [--t309 MS]\n"
                 "                [--policy answer|ring|proceed|reject|ignore|none]\n"
                 "       pri_peer --self-test [--pcap FILE]\n");
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    bool selftest = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument as the option's value and moves i past it; when there is none,
        // the program ends with the usage status 64.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage();
                std::exit(64);
            }
            return argv[++i];
        };
        if (a == "--socket")
            o.socket_path = value();
        else if (a == "--network")
            o.network = true;
        else if (a == "--user")
            o.network = false;
        else if (a == "--role")
            o.network = value() != "user";
        else if (a == "--script")
            o.script = value();
        else if (a == "--no-stdin")
            o.use_stdin = false;
        else if (a == "--pcap")
            o.pcap = value();
        else if (a == "--decode")
            o.decode = true;
        else if (a == "--frames")
            o.frames = true;
        else if (a == "--t203")
            o.t203_ms = std::atoi(value().c_str());
        else if (a == "--t309")
            o.t309_ms = std::atoi(value().c_str());
        else if (a == "--policy")
            o.policy = value();
        else if (a == "--self-test")
            selftest = true;
        else {
            usage();
            return 64;
        }
    }
    static const std::string kPolicies[] = {"answer", "ring", "proceed", "reject", "ignore", "none"};
    // Checked here because Peer::start() takes the policy as it is.
    if (std::find(std::begin(kPolicies), std::end(kPolicies), o.policy) == std::end(kPolicies)) {
        usage();
        return 64;
    }
    // Set before any control exists, so messages from its creation already go through pri_text().
    pri_set_message(pri_text);
    pri_set_error(pri_text);
    if (selftest) return self_test(o.pcap);
    if (o.socket_path.empty()) {
        usage();
        return 64;
    }
    const int fd = connect_line(o.socket_path);
    if (fd < 0) {
        std::fprintf(stderr, "pri_peer: cannot connect to %s\n", o.socket_path.c_str());
        return 1;
    }
    Peer peer(o);
    // Set before start(), so that messages without a control reach say() from the beginning.
    g_message_peer = &peer;
    if (!peer.start(fd)) return 1;
    peer.say("OK %s side on %s", o.network ? "network" : "user", o.socket_path.c_str());
    CommandList list(peer);
    if (!o.script.empty()) {
        std::ifstream in(o.script);
        if (!in) {
            peer.say("ERR cannot read %s", o.script.c_str());
            return 1;
        }
        // The script is queued whole before run() first reads standard input, so its lines come
        // first.
        for (std::string line; std::getline(in, line);) list.add(line);
    }
    return run({&peer}, {&list}, o.use_stdin, 0);
}
