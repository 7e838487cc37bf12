// openr2_peer: an MFC-R2 far end of the board's R2 line on OpenR2 (Debian's
// libopenr2, linked from its static archive), on the simulated board's line
// port (sim/LINE_PORT.md).
//
// OpenR2 drives DAHDI channels: it reads and writes a channel's CAS bits,
// its events and its audio through ioctl(), read() and write() on the
// channel's descriptor. The bridge is linked with --wrap for those three
// calls and answers them itself for the descriptors it made (one per
// circuit, an open /dev/null so that the number is ours): the CAS bits are
// the line port's CAS frames, an event is a change of the board's code (or
// of its line state), the audio is silence. The MF tones do not travel as
// audio: OpenR2's MF interface is ours too, its tone choice goes out as an
// R2 tone frame and the board's R2 tone frames are what it "detects".
//
// Commands (standard input, or a script file, one a line, '#' a comment):
//   call C DNIS [ANI [CATEGORY]]  a call from OpenR2 on circuit C (0..29);
//                                 CATEGORY: national, priority, international,
//                                 intpriority, collect, test (national unless given)
//   accept C [charge|nocharge|special]   accept the offered call on C
//   answer C                      answer the accepted call on C
//   hangup C [CAUSE]              clear (or refuse) the call on C; CAUSE: normal,
//                                 busy, congestion, unallocated, outoforder,
//                                 noanswer, unspecified, collect, forced, changed
//   block C | idle C              blocking / idle on C
//   line up | line down [BITS]    line state toward the board
//   status                        "STATUS C=call-state/r2-state/mf-state ..."
//   sleep SECONDS, wait TEXT [SECONDS], quit
// Output, one line each, flushed: "EV NAME c=C key=value ..." per OpenR2
// event, "OK ..." / "ERR ..." for commands, "or2: ..." for OpenR2's own log
// (with --log), "TX c=C cas=N" / "TX c=C tone=HH" / "RX ..." with --frames.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

extern "C" {
#include <openr2.h>
}

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// ---------------------------------------------------------------- DAHDI
// The few requests OpenR2 makes on a channel (DAHDI's own numbering: type
// 0xDA, the request number, the size of the argument).
namespace dahdi {

constexpr unsigned long kCode = 0xDA;
// Builds a request number in the usual Linux layout: direction in bits 30 and 31, argument size
// from bit 16, type from bit 8, number in the low byte. SETTXBITS is 0x40000000 | 0x00040000 |
// 0xDA00 | 0x2B = 0x4004DA2B. GETRXBITS has the same number 43 and differs only in its direction.
constexpr unsigned long io(unsigned dir, unsigned nr, unsigned size) {
    return static_cast<unsigned long>(dir) << 30 | static_cast<unsigned long>(size) << 16 | kCode << 8 | nr;
}
constexpr unsigned kW = 1, kR = 2, kRW = 3;

// OpenR2 reads this memory as its own struct, so order and width of the fields must stay as they
// are even though chan_ioctl() fills only some of them.
struct Params {  // struct dahdi_params
    int channo, spanno, chanpos, sigtype, sigcap, rxisoffhook, rxbits, txbits, txhooksig, rxhooksig, curlaw,
        idlebits;
    char name[40];
    int prewinktime, preflashtime, winktime, flashtime, starttime, rxwinktime, rxflashtime, debouncetime,
        pulsebreaktime, pulsemaketime, pulseaftertime;
    uint32_t chan_alarms;
};
// 12 ints, 40 bytes of name, 11 ints and one 32-bit word: 48 + 40 + 44 + 4 = 136. The size is part
// of GET_PARAMS, so with another size the request would no longer match its case in chan_ioctl().
static_assert(sizeof(Params) == 136);
struct BufferInfo {  // struct dahdi_bufferinfo
    int txbufpolicy, rxbufpolicy, numbufs, bufsize, readbufs, writebufs;
};
static_assert(sizeof(BufferInfo) == 24);

constexpr unsigned long FLUSH = io(kW, 3, 4);
constexpr unsigned long GET_PARAMS = io(kRW, 5, sizeof(Params));
constexpr unsigned long GETEVENT = io(kR, 8, 4);
constexpr unsigned long IOMUX = io(kRW, 9, 4);
constexpr unsigned long SETGAINS = io(kW, 16, 516);
constexpr unsigned long GET_BUFINFO = io(kR, 27, sizeof(BufferInfo));
constexpr unsigned long SET_BUFINFO = io(kW, 27, sizeof(BufferInfo));
constexpr unsigned long ECHOCANCEL = io(kW, 33, 4);
constexpr unsigned long CHANNO = io(kR, 34, 4);
constexpr unsigned long SPECIFY = io(kW, 38, 4);
constexpr unsigned long SETLINEAR = io(kW, 39, 4);
constexpr unsigned long SETTXBITS = io(kW, 43, 4);
constexpr unsigned long GETRXBITS = io(kR, 43, 4);

constexpr int SIG_CAS = 1 << 15;
constexpr int LAW_ALAW = 2;
constexpr int IOMUX_READ = 1, IOMUX_SIGEVENT = 8;
constexpr int EVENT_NONE = 0, EVENT_ALARM = 4, EVENT_NOALARM = 5, EVENT_BITSCHANGED = 13;

}  // namespace dahdi

extern "C" {
// With --wrap the linker sends calls of ioctl, read and write to the __wrap_ functions and binds
// the __real_ names to the C library. It acts on what is linked in statically, and on this
// program's own calls as well, so the wrappers must pass on descriptors they don't know.
int __real_ioctl(int fd, unsigned long request, ...);
ssize_t __real_read(int fd, void* buf, size_t n);
ssize_t __real_write(int fd, const void* buf, size_t n);
int __wrap_ioctl(int fd, unsigned long request, ...);
ssize_t __wrap_read(int fd, void* buf, size_t n);
ssize_t __wrap_write(int fd, const void* buf, size_t n);
}

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr uint8_t kTypeCas = 0x02, kTypeLineState = 0x03, kTypeTone = 0x04;
// The length field counts the type byte as well as the payload, so this bound admits a payload of
// 2048 bytes.
constexpr size_t kMaxLength = 2049;
constexpr int kCircuits = 30;
// The four CAS bits ABCD as a number: 9 is 1001. Both directions of a channel start from it, so
// only a departure from idle counts as a change.
constexpr uint8_t kIdle = 9;
// The A-law code of a sample at zero level; a zero byte would not be silence in A-law.
constexpr uint8_t kAlawSilence = 0xD5;
constexpr double kBlock = 0.020;  // one audio block of 160 samples

// A steady clock, so setting the system time disturbs no timer. Its values are above zero, which
// lets answer_at and hold_until_ use 0 for "not set".
double now_s() {
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// MF signal (OpenR2's characters '1'..'9', '0', 'B'..'F') and the number 1..15.
int signal_number(int tone) {
    // Digits stand for 1 to 9, '0' for 10 and 'B' to 'F' for 11 to 15, so 'C' gives 'C' - 'B' + 11
    // = 12. 'A' is taken as another name for 10. Anything else gives 0, which set_tone() treats as
    // no tone.
    if (tone >= '1' && tone <= '9') return tone - '0';
    if (tone == '0') return 10;
    if (tone >= 'B' && tone <= 'F') return tone - 'B' + 11;
    if (tone == 'A') return 10;
    return 0;
}
// The reverse of signal_number(), except that 10 comes back as '0' and never as 'A'. Numbers
// outside 1 to 15 give 0, no tone.
int tone_char(int number) {
    if (number >= 1 && number <= 9) return '0' + number;
    if (number == 10) return '0';
    if (number >= 11 && number <= 15) return 'B' + number - 11;
    return 0;
}

// ---------------------------------------------------------------- options

struct Options {
    std::string socket_path;
    openr2_variant_t variant = OR2_VAR_ITU;
    std::vector<int> circuits;  // empty: all
    int max_dnis = 4;
    int max_ani = 10;
    bool ani_first = false;
    bool skip_category = false;
    bool immediate_accept = false;
    // Negative means not given: start() then leaves the timeout that OpenR2 chose for the variant.
    int mf_back_timeout_ms = -1;
    std::string on_offer = "none";  // accept mode or a refusal cause
    double answer_after_s = -1;     // answer an accepted incoming call after this long
    bool clear_back_after_answer = false;
    std::string script;
    bool use_stdin = true;
    bool frames = false;
    std::string log;
    std::string advanced;  // OpenR2's own advanced settings file
    std::string prefix;
};

class Peer;

// One OpenR2 channel on one circuit.
struct Chan {
    // Set before OpenR2 sees the channel, because the wrapped calls and the callbacks reach the
    // peer through this pointer.
    Peer* peer = nullptr;
    int circuit = 0;
    int fd = -1;
    openr2_chan_t* r2 = nullptr;
    uint8_t rx_abcd = kIdle;  // what the board sends
    uint8_t tx_abcd = kIdle;
    // Events waiting for OpenR2, oldest first: frame_in() appends them, IOMUX reports that there
    // are some and GETEVENT takes them out one at a time.
    std::deque<int> events;
    // True only while tick() processes a channel with a block due; the wrapped read() clears it,
    // so a block is read once.
    bool audio_due = false;
    uint8_t rx_tone = 0;  // the board's tone (line-port byte)
    uint8_t tx_tone = 0;
    // The direction whose tones this end listens for, and below the one it sends; OpenR2 sets both
    // when it initialises the MF side for a call.
    bool detect_forward = false;
    bool generate_forward = false;
    // Time at which tick() answers the call, 0 when no answer is planned.
    double answer_at = 0;
    bool offered = false;
    bool accepted = false;
};

// Maps our descriptors to their channels for the wrapped calls, which get nothing but a number. As
// a function-local static it exists from the first use on, whichever call comes first.
std::map<int, Chan*>& chan_fds() {
    static std::map<int, Chan*> m;
    return m;
}
// A null result tells the wrappers that the descriptor isn't a circuit and belongs to the real
// call.
Chan* chan_of_fd(int fd) {
    auto it = chan_fds().find(fd);
    return it == chan_fds().end() ? nullptr : it->second;
}

// ---------------------------------------------------------------- one end

class Peer {
public:
    explicit Peer(Options o) : opt_(std::move(o)) {}
    ~Peer() {
        // The context deletes its channels (and closes their descriptors).
        if (ctx_) openr2_context_delete(ctx_);
        // Runs after the context is gone, since deleting the channels may still use their
        // descriptors and needs the map to find them. Each entry then leaves the map, so that a
        // later descriptor with the same number isn't mistaken for a circuit.
        for (Chan& c : chans_) {
            if (c.fd < 0) continue;
            chan_fds().erase(c.fd);
            if (::fcntl(c.fd, F_GETFD) >= 0) ::close(c.fd);
        }
        if (fd_ >= 0) ::close(fd_);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool start(int fd);

    int fd() const { return fd_; }
    bool closed() const { return closed_; }
    bool quit() const { return quit_; }
    int exit_status() const { return exit_status_; }
    // Only records the wish to stop: the command list takes no further line, and run() returns the
    // status at its next check.
    void set_exit(int status) {
        exit_status_ = status;
        quit_ = true;
    }
    Chan* chan(int circuit) {
        for (Chan& c : chans_)
            if (c.circuit == circuit) return &c;
        return nullptr;
    }
    const Options& options() const { return opt_; }
    int mf_back_timeout() const { return openr2_context_get_mf_back_timeout(ctx_); }

    // Bytes from the line port.
    void readable();
    // One pass: audio blocks, timers, automatic answers.
    void tick();
    double next_deadline() const { return next_block_; }

    bool command(const std::string& line);
    // The count serves as a position: printed_since() searches the lines from there on, which is
    // how "wait" looks for text that came after a given moment.
    size_t printed() const { return out_lines_.size(); }
    bool printed_since(size_t from, const std::string& text) const {
        for (size_t i = from; i < out_lines_.size(); ++i)
            if (out_lines_[i].find(text) != std::string::npos) return true;
        return false;
    }
    void say(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // Called after the event's line has been printed. The self-test uses it to follow a call and
    // to clear it from inside the callback.
    std::function<void(Chan&, const std::string&)> on_event;

    // The channel's side of the DAHDI requests.
    int chan_ioctl(Chan& c, unsigned long request, void* arg);
    void set_tx_bits(Chan& c, uint8_t bits);
    void set_tone(Chan& c, int signal);
    void send_line(uint8_t type, const Bytes& payload);
    // OpenR2 does its work inside this call: it asks through the wrapped ioctl() and read() what
    // is pending and runs its callbacks before the call returns.
    void process(Chan& c) { openr2_chan_process_event(c.r2); }

    // The event interface's side.
    void event(Chan& c, const char* name, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
    void event(Chan& c, const char* name) { event(c, name, "%s", ""); }
    void offered(Chan& c);

private:
    using Handler = std::function<bool(Peer&, const std::vector<std::string>&)>;
    static const std::map<std::string, Handler>& commands();
    friend bool cmd_line(Peer&, const std::vector<std::string>&);
    friend bool cmd_status(Peer&, const std::vector<std::string>&);

    void frame_in(uint8_t type, const Bytes& p);

    Options opt_;
    int fd_ = -1;
    openr2_context_t* ctx_ = nullptr;
    // A deque because chan_fds() and OpenR2 keep pointers to the elements: adding at the end
    // leaves existing elements where they are, while a vector could move them.
    std::deque<Chan> chans_;
    Bytes in_;
    bool closed_ = false;
    bool quit_ = false;
    int exit_status_ = 0;
    double next_block_ = 0;
    std::vector<std::string> out_lines_;
};

Chan* chan_of(openr2_chan_t* r2) {
    return static_cast<Chan*>(openr2_chan_get_client_data(r2));
}

// ---------------------------------------------------------------- MF interface

void* mf_read_init(void* handle, int forward_signals) {
    // The handle is the Chan given to openr2_chan_new_from_fd(); it is handed back unchanged, and
    // the peer goes on owning it.
    static_cast<Chan*>(handle)->detect_forward = forward_signals != 0;
    return handle;
}
void* mf_write_init(void* handle, int forward_signals) {
    static_cast<Chan*>(handle)->generate_forward = forward_signals != 0;
    return handle;
}
// The board's tone as OpenR2's signal character (0: none); a tone of the
// wrong direction is not heard.
int mf_detect_tone(void* handle, const int16_t*, int) {
    const Chan* c = static_cast<Chan*>(handle);
    // The tone byte has the signal number in its high half and the direction in bit 3. 0xB8 is
    // forward signal 11, returned as 'B' if forward tones are awaited; 0x30 is backward signal 3
    // and gives '3' only at the end that listens for backward tones. The audio samples passed in
    // are ignored.
    const int n = c->rx_tone >> 4;
    if (n == 0) return 0;
    const bool forward = (c->rx_tone & 0x08) != 0;
    if (forward != c->detect_forward) return 0;
    return tone_char(n);
}
// Fills the whole buffer with zero samples and reports it as complete, so a caller gets valid
// silence.
int mf_generate_tone(void*, int16_t buffer[], int samples) {
    std::memset(buffer, 0, sizeof(int16_t) * static_cast<size_t>(samples));
    return samples;
}
int mf_select_tone(void* handle, char signal) {
    // Here a tone really starts or stops: set_tone() turns the choice into a frame, and a signal
    // of 0 becomes tone off.
    Chan* c = static_cast<Chan*>(handle);
    c->peer->set_tone(*c, signal);
    return 0;
}
int mf_want_generate(void*, int) {
    return 0;  // the tone travels as a frame, not as audio
}

// The entries are matched by position to OpenR2's interface struct, so their order must follow the
// library's header.
openr2_mflib_interface_t g_mflib = {mf_read_init,   mf_write_init,    mf_detect_tone, mf_generate_tone,
                                    mf_select_tone, mf_want_generate, nullptr,        nullptr};

// ---------------------------------------------------------------- event interface

const char* category_name(openr2_calling_party_category_t cat) {
    return openr2_proto_get_category_string(cat);
}

void on_call_init(openr2_chan_t* r2) {
    Chan* c = chan_of(r2);
    // A channel serves one call after another, so the marks of the previous call are cleared here
    // as well as at its end.
    c->offered = c->accepted = false;
    c->peer->event(*c, "CALL_INIT");
}
void on_call_offered(openr2_chan_t* r2, const char* ani, const char* dnis,
                     openr2_calling_party_category_t cat) {
    Chan* c = chan_of(r2);
    c->peer->event(*c, "OFFERED", " ani=%s dnis=%s category=%s", ani ? ani : "", dnis ? dnis : "",
                   category_name(cat));
    // The reaction comes after the event, so the OFFERED line stands before anything that
    // accepting or refusing prints.
    c->peer->offered(*c);
}
void on_call_accepted(openr2_chan_t* r2, openr2_call_mode_t mode) {
    Chan* c = chan_of(r2);
    c->accepted = true;
    c->peer->event(*c, "ACCEPTED", " mode=%s", openr2_proto_get_call_mode_string(mode));
    const double a = c->peer->options().answer_after_s;
    // Only for calls that came from the board; a call this peer made is answered by the other
    // side. A delay of 0 stores the present time, which is still above 0, so the next tick()
    // answers it.
    if (a >= 0 && openr2_chan_get_direction(r2) == OR2_DIR_BACKWARD) c->answer_at = now_s() + a;
}
void on_call_answered(openr2_chan_t* r2) {
    Chan* c = chan_of(r2);
    c->peer->event(*c, "ANSWERED");
}
void on_call_disconnect(openr2_chan_t* r2, openr2_call_disconnect_cause_t cause) {
    Chan* c = chan_of(r2);
    c->peer->event(*c, "DISCONNECT", " cause=%s", openr2_proto_get_disconnect_string(cause));
    // The far end cleared: clear our side too.
    openr2_chan_disconnect_call(r2, OR2_CAUSE_NORMAL_CLEARING);
}
void on_call_end(openr2_chan_t* r2) {
    Chan* c = chan_of(r2);
    // A call that ends before its planned answer must take the plan with it, or tick() would
    // answer whatever call follows on this circuit.
    c->answer_at = 0;
    c->offered = c->accepted = false;
    c->peer->event(*c, "END");
}
void on_call_read(openr2_chan_t*, const unsigned char*, int) {}
void on_hardware_alarm(openr2_chan_t* r2, int alarm) {
    Chan* c = chan_of(r2);
    c->peer->event(*c, "ALARM", " on=%d", alarm);
}
void on_os_error(openr2_chan_t* r2, int err) {
    Chan* c = chan_of(r2);
    c->peer->event(*c, "OS_ERROR", " errno=%d (%s)", err, std::strerror(err));
}
void on_protocol_error(openr2_chan_t* r2, openr2_protocol_error_t error) {
    Chan* c = chan_of(r2);
    c->peer->event(*c, "PROTOCOL_ERROR", " error=%s", openr2_proto_get_error(error));
}
void on_line_blocked(openr2_chan_t* r2) {
    Chan* c = chan_of(r2);
    c->peer->event(*c, "BLOCKED");
}
void on_line_idle(openr2_chan_t* r2) {
    Chan* c = chan_of(r2);
    c->peer->event(*c, "IDLE");
}
void on_billing_pulse(openr2_chan_t* r2) {
    Chan* c = chan_of(r2);
    c->peer->event(*c, "METERING");
}
int on_dnis_digit(openr2_chan_t* r2, char digit) {
    Chan* c = chan_of(r2);
    c->peer->event(*c, "DNIS_DIGIT", " digit=%c", digit);
    return 1;  // up to max DNIS
}
void on_ani_digit(openr2_chan_t* r2, char digit) {
    Chan* c = chan_of(r2);
    c->peer->event(*c, "ANI_DIGIT", " digit=%c", digit);
}

// The context's log function has no channel to find the peer through, so main() leaves it here. In
// the self-test it stays null, and context messages go out without a prefix.
Peer* g_log_peer = nullptr;
void on_context_log(openr2_context_t*, openr2_log_level_t, const char* fmt, va_list ap) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    std::string s(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    if (g_log_peer)
        g_log_peer->say("or2: %s", s.c_str());
    else
        std::printf("or2: %s\n", s.c_str());
}
void on_chan_log(openr2_chan_t* r2, openr2_log_level_t, const char* fmt, va_list ap) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    std::string s(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    // The client data is attached only after OpenR2 has created the channel, so a message without
    // a Chan is possible and is dropped.
    Chan* c = chan_of(r2);
    if (c) c->peer->say("or2: c=%02d %s", c->circuit, s.c_str());
}

openr2_event_interface_t g_events = {
    on_call_init,   on_call_offered,   on_call_accepted, on_call_answered,  on_call_disconnect, on_call_end,
    on_call_read,   on_hardware_alarm, on_os_error,      on_protocol_error, on_line_blocked,    on_line_idle,
    on_context_log, on_dnis_digit,     on_ani_digit,     on_billing_pulse,
};

// ---------------------------------------------------------------- the peer

void Peer::say(const char* fmt, ...) {
    // Lines above 1023 characters are cut. Each one is flushed at once so that a program reading
    // the output through a pipe can react to it.
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    std::printf("%s%s\n", opt_.prefix.c_str(), buf);
    std::fflush(stdout);
    // Kept without the prefix, so the text of a "wait" is compared with the message alone.
    out_lines_.emplace_back(buf);
    if (out_lines_.size() > 100000) out_lines_.erase(out_lines_.begin(), out_lines_.begin() + 50000);
}

void Peer::event(Chan& c, const char* name, const char* fmt, ...) {
    // fmt describes only the part after the circuit and begins with its own space, as in "
    // digit=%c", because the line below puts it directly behind the two-digit circuit.
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    say("EV %s c=%02d%s", name, c.circuit, buf);
    if (on_event) on_event(c, name);
}

bool Peer::start(int fd) {
    // The peer takes over the descriptor and closes it in its destructor. It is made non-blocking
    // because readable() receives until nothing is left and would otherwise stall there.
    fd_ = fd;
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    ctx_ = openr2_context_new(&g_mflib, &g_events, nullptr, opt_.variant, opt_.max_ani, opt_.max_dnis);
    if (!ctx_) {
        say("ERR openr2_context_new failed");
        return false;
    }
    // Errors and warnings are logged unless --log names other levels; the same level goes to the
    // context and to each channel.
    auto level = static_cast<openr2_log_level_t>(OR2_LOG_ERROR | OR2_LOG_WARNING);
    if (!opt_.log.empty()) level = openr2_log_get_level(opt_.log.c_str());
    openr2_context_set_log_level(ctx_, level);
    openr2_context_set_ani_first(ctx_, opt_.ani_first ? 1 : 0);
    openr2_context_set_skip_category_request(ctx_, opt_.skip_category ? 1 : 0);
    openr2_context_set_immediate_accept(ctx_, opt_.immediate_accept ? 1 : 0);
    if (opt_.mf_back_timeout_ms >= 0) openr2_context_set_mf_back_timeout(ctx_, opt_.mf_back_timeout_ms);
    // Applied after the single options and before any channel exists, so the channels are created
    // under the finished settings.
    if (!opt_.advanced.empty() &&
        openr2_context_configure_from_advanced_file(ctx_, opt_.advanced.c_str()) != 0) {
        say("ERR cannot apply %s", opt_.advanced.c_str());
        return false;
    }
    // The line first: clean, layer 1 up; every circuit idle.
    send_line(kTypeLineState, {0x00, 0x01});
    std::vector<int> cs = opt_.circuits;
    if (cs.empty())
        for (int i = 0; i < kCircuits; ++i) cs.push_back(i);
    // Idle goes out for all 30 circuits, also for those this peer doesn't serve, so the board has
    // a defined code on each of them.
    for (int i = 0; i < kCircuits; ++i) send_line(kTypeCas, {static_cast<uint8_t>(i), kIdle});
    for (int circuit : cs) {
        Chan& c = chans_.emplace_back();
        c.peer = this;
        c.circuit = circuit;
        c.fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (c.fd < 0) {
            say("ERR cannot open /dev/null");
            return false;
        }
        // Entered before OpenR2 gets the descriptor: creating the channel already makes requests
        // on it, and without the entry they would go to /dev/null itself.
        chan_fds()[c.fd] = &c;
        // The last two arguments are the handles of the MF interface; both are the Chan, which is
        // what mf_read_init() and its neighbours cast them back to.
        c.r2 = openr2_chan_new_from_fd(ctx_, c.fd, &c, &c);
        if (!c.r2) {
            say("ERR openr2_chan_new_from_fd c=%02d: %s", circuit,
                openr2_context_error_string(openr2_context_get_last_error(ctx_)));
            return false;
        }
        // Lets chan_of() find the Chan in each callback; it comes before the first idle and CAS
        // handling, which may already raise events.
        openr2_chan_set_client_data(c.r2, &c);
        openr2_chan_set_logging_func(c.r2, on_chan_log);
        openr2_chan_set_log_level(c.r2, level);
        openr2_chan_set_idle(c.r2);
        openr2_chan_handle_cas(c.r2);
    }
    // The first audio block is due at once, then one every 20 ms.
    next_block_ = now_s();
    return true;
}

void Peer::send_line(uint8_t type, const Bytes& payload) {
    // After a failure nothing more is sent, since a frame may have stopped halfway and the
    // receiver could no longer find the next length field.
    if (closed_) return;
    // A frame is a length in two bytes, high byte first, then type and payload, with the type
    // counted in the length. Idle on circuit 4 goes out as 00 03 02 04 09: three bytes follow,
    // type 2, circuit 4, code 9.
    Bytes out{static_cast<uint8_t>((payload.size() + 1) >> 8), static_cast<uint8_t>(payload.size() + 1),
              type};
    out.insert(out.end(), payload.begin(), payload.end());
    size_t done = 0;
    int spins = 0;
    while (done < out.size()) {
        // MSG_NOSIGNAL turns a line closed by the board into an error return instead of a SIGPIPE
        // that would end the program.
        const ssize_t n = ::send(fd_, out.data() + done, out.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        // The socket doesn't block, so a full buffer is waited out 10 ms at a time. The count
        // covers the whole frame and isn't reset by progress, which limits the wait to about 10
        // seconds before the line is given up.
        if (n < 0 && (errno == EAGAIN || errno == EINTR) && ++spins < 1000) {
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, 10);
            continue;
        }
        closed_ = true;
        return;
    }
}

void Peer::set_tx_bits(Chan& c, uint8_t bits) {
    bits &= 0x0F;
    // OpenR2 may set the same code again; only a change becomes a frame. As tx_abcd starts at
    // idle, setting a new channel idle adds nothing to the idle frames start() has sent.
    if (bits == c.tx_abcd) return;
    c.tx_abcd = bits;
    if (opt_.frames) say("TX c=%02d cas=%d", c.circuit, bits);
    send_line(kTypeCas, {static_cast<uint8_t>(c.circuit), bits});
}

void Peer::set_tone(Chan& c, int signal) {
    const int n = signal_number(signal);
    // Signal number in the high half, 0x08 added for the forward direction: '5' sent forward is
    // 0x58, '0' is number 10 and gives 0xA8, and '5' sent backward is 0x50. The byte 0 ends the
    // tone.
    const uint8_t byte = n ? static_cast<uint8_t>(n << 4 | (c.generate_forward ? 0x08 : 0)) : 0;
    if (byte == c.tx_tone) return;
    c.tx_tone = byte;
    if (opt_.frames) say("TX c=%02d tone=%02X", c.circuit, byte);
    send_line(kTypeTone, {static_cast<uint8_t>(c.circuit), byte});
}

// Plays the DAHDI driver for one circuit. Each request either reads the state kept in Chan,
// changes it and sends a frame, or is accepted without effect. What arg points to depends on the
// request, so each case casts it to that request's own type.
int Peer::chan_ioctl(Chan& c, unsigned long request, void* arg) {
    switch (request) {
        case dahdi::CHANNO:
            *static_cast<int*>(arg) = c.circuit + 1;
            return 0;
        case dahdi::GET_PARAMS: {
            auto* p = static_cast<dahdi::Params*>(arg);
            std::memset(p, 0, sizeof *p);
            // DAHDI counts channels from 1 and the line port counts circuits from 0, so circuit 4
            // is channel 5.
            p->channo = c.circuit + 1;
            p->spanno = 1;
            p->chanpos = c.circuit + 1;
            p->sigtype = p->sigcap = dahdi::SIG_CAS;
            p->rxbits = c.rx_abcd;
            p->txbits = c.tx_abcd;
            p->curlaw = dahdi::LAW_ALAW;
            p->idlebits = kIdle;
            std::snprintf(p->name, sizeof p->name, "LINE/1/%d", c.circuit + 1);
            return 0;
        }
        case dahdi::GET_BUFINFO: {
            auto* b = static_cast<dahdi::BufferInfo*>(arg);
            *b = {0, 0, 4, 160, 0, 0};
            return 0;
        }
        // Buffers, gains, echo cancelling and the like have nothing to act on here; success is
        // returned so that OpenR2 carries on setting up the channel.
        case dahdi::SET_BUFINFO:
        case dahdi::SETGAINS:
        case dahdi::SETLINEAR:
        case dahdi::ECHOCANCEL:
        case dahdi::FLUSH:
        case dahdi::SPECIFY:
            return 0;
        case dahdi::SETTXBITS:
            set_tx_bits(c, static_cast<uint8_t>(*static_cast<int*>(arg)));
            return 0;
        case dahdi::GETRXBITS:
            *static_cast<int*>(arg) = c.rx_abcd;
            return 0;
        // Answers at once, without waiting: of the conditions asked for, only those that hold now
        // remain in the flags, and 0 means that nothing is pending. The waiting is done by the
        // poll() in run().
        case dahdi::IOMUX: {
            int* flags = static_cast<int*>(arg);
            int ready = 0;
            if ((*flags & dahdi::IOMUX_SIGEVENT) && !c.events.empty()) ready |= dahdi::IOMUX_SIGEVENT;
            if ((*flags & dahdi::IOMUX_READ) && c.audio_due) ready |= dahdi::IOMUX_READ;
            *flags = ready;
            return 0;
        }
        // Hands out the oldest event and removes it. An empty queue gives EVENT_NONE, which is a
        // normal answer and no error.
        case dahdi::GETEVENT:
            if (c.events.empty()) {
                *static_cast<int*>(arg) = dahdi::EVENT_NONE;
            } else {
                *static_cast<int*>(arg) = c.events.front();
                c.events.pop_front();
            }
            return 0;
        // A request nobody foresaw fails like an unknown one in a driver, and the line printed
        // shows its number in hex.
        default:
            say("ERR c=%02d unknown DAHDI request %08lX", c.circuit, request);
            errno = EINVAL;
            return -1;
    }
}

void Peer::readable() {
    uint8_t buf[4096];
    // Takes everything the socket has, then cuts it into frames. A frame may arrive in pieces or
    // together with others, so in_ keeps the remainder until the next call.
    for (;;) {
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n > 0) {
            in_.insert(in_.end(), buf, buf + n);
            continue;
        }
        // The end of the line only sets the mark; complete frames that arrived before it are still
        // handled below.
        if (n == 0) {
            say("EV LINE_CLOSED");
            closed_ = true;
        }
        break;
    }
    while (in_.size() >= 2) {
        const size_t len = static_cast<size_t>(in_[0]) << 8 | in_[1];
        // A length of 0 has no room for the type byte, and after one wrong length the start of the
        // next frame can't be known, so the line is given up instead of resynchronised.
        if (len == 0 || len > kMaxLength) {
            say("ERR framing error on the line port");
            closed_ = true;
            return;
        }
        // The frame takes the two length bytes and len more. Until all are there, nothing is
        // removed from the buffer.
        if (in_.size() < 2 + len) break;
        const uint8_t type = in_[2];
        Bytes payload(in_.begin() + 3, in_.begin() + 2 + static_cast<long>(len));
        in_.erase(in_.begin(), in_.begin() + 2 + static_cast<long>(len));
        frame_in(type, payload);
    }
}

void Peer::frame_in(uint8_t type, const Bytes& p) {
    // The payload's size and the circuit are checked before use; a frame that fits none of the
    // three forms is ignored without a message.
    if (type == kTypeCas && p.size() == 2 && p[0] < kCircuits) {
        if (opt_.frames) say("RX c=%02d cas=%d", p[0], p[1]);
        Chan* c = chan(p[0]);
        // DAHDI reports changes, not codes, so a repeated code raises no event. The new code is
        // stored before the event is queued, because OpenR2 asks for it with GETRXBITS as soon as
        // it handles the event.
        if (!c || (p[1] & 0x0F) == c->rx_abcd) return;
        c->rx_abcd = p[1] & 0x0F;
        c->events.push_back(dahdi::EVENT_BITSCHANGED);
        process(*c);
    } else if (type == kTypeTone && p.size() == 2 && p[0] < kCircuits) {
        if (opt_.frames) say("RX c=%02d tone=%02X", p[0], p[1]);
        // Only stored here: OpenR2 looks at the tone when it next reads an audio block, so
        // detection runs at the pace of tick(). A byte without a signal number means that the tone
        // has ended.
        if (Chan* c = chan(p[0])) c->rx_tone = (p[1] >> 4) ? p[1] : 0;
    } else if (type == kTypeLineState && p.size() == 2) {
        say("EV LINE_STATE alarm=%02X l1=%d", p[0], p[1]);
        // Bit 0x40 in the first byte or a 0 in the second means alarm; "line down" sends both by
        // default, and "line up" sends 00 01. The event goes to each channel, since the circuits
        // share one line.
        const int ev = (p[0] & 0x40) || p[1] == 0 ? dahdi::EVENT_ALARM : dahdi::EVENT_NOALARM;
        for (Chan& c : chans_) {
            c.events.push_back(ev);
            process(c);
        }
    }
}

void Peer::tick() {
    const double t = now_s();
    const bool block = t >= next_block_;
    if (block) {
        // Blocks normally keep the 20 ms grid: with one due at 1.000 and now at 1.010, the next is
        // due at 1.020. After a long pause, with now at 1.050, the missed blocks are dropped and
        // the next one is set to 1.070, so no burst follows.
        next_block_ += kBlock;
        if (next_block_ < t) next_block_ = t + kBlock;
    }
    for (Chan& c : chans_) {
        c.audio_due = block;
        // Called on each pass and not just when a block is due, since OpenR2 has timers and queued
        // events to handle too.
        process(c);
        c.audio_due = false;
        // Answering from here keeps the delay out of the callback that accepted the call. The time
        // is cleared first, so the call is answered once.
        if (c.answer_at > 0 && t >= c.answer_at) {
            c.answer_at = 0;
            openr2_chan_answer_call(c.r2);
            say("OK answer c=%02d", c.circuit);
        }
    }
}

// An offered call (incoming from the board): the reaction --on-offer names.
void Peer::offered(Chan& c) {
    c.offered = true;
    // "accept" and "charge" mean the same. A word found in neither table, such as "none", leaves
    // the call offered until a command accepts or refuses it.
    static const std::map<std::string, openr2_call_mode_t> modes = {
        {"accept", OR2_CALL_WITH_CHARGE},
        {"charge", OR2_CALL_WITH_CHARGE},
        {"nocharge", OR2_CALL_NO_CHARGE},
        {"special", OR2_CALL_SPECIAL},
    };
    static const std::map<std::string, openr2_call_disconnect_cause_t> causes = {
        {"busy", OR2_CAUSE_BUSY_NUMBER},
        {"congestion", OR2_CAUSE_NETWORK_CONGESTION},
        {"unallocated", OR2_CAUSE_UNALLOCATED_NUMBER},
        {"outoforder", OR2_CAUSE_OUT_OF_ORDER},
    };
    if (auto m = modes.find(opt_.on_offer); m != modes.end()) {
        openr2_chan_accept_call(c.r2, m->second);
    } else if (auto k = causes.find(opt_.on_offer); k != causes.end()) {
        openr2_chan_disconnect_call(c.r2, k->second);
    }
}

// ---------------------------------------------------------------- commands

bool circuit_arg(Peer& p, const std::vector<std::string>& a, size_t i, Chan** out) {
    // Reports the mistake itself, so a command only has to return. The whole word must be a number
    // from 0 to 29 and belong to a circuit this peer has opened; "4x" is refused because strtol()
    // stops before the end.
    if (a.size() <= i) {
        p.say("ERR circuit missing");
        return false;
    }
    char* end = nullptr;
    const long v = std::strtol(a[i].c_str(), &end, 10);
    if (*end != '\0' || v < 0 || v >= kCircuits || !p.chan(static_cast<int>(v))) {
        p.say("ERR circuit %s is not one of this peer's", a[i].c_str());
        return false;
    }
    *out = p.chan(static_cast<int>(v));
    return true;
}

const std::map<std::string, openr2_calling_party_category_t>& categories() {
    static const std::map<std::string, openr2_calling_party_category_t> m = {
        {"national", OR2_CALLING_PARTY_CATEGORY_NATIONAL_SUBSCRIBER},
        {"priority", OR2_CALLING_PARTY_CATEGORY_NATIONAL_PRIORITY_SUBSCRIBER},
        {"international", OR2_CALLING_PARTY_CATEGORY_INTERNATIONAL_SUBSCRIBER},
        {"intpriority", OR2_CALLING_PARTY_CATEGORY_INTERNATIONAL_PRIORITY_SUBSCRIBER},
        {"collect", OR2_CALLING_PARTY_CATEGORY_COLLECT_CALL},
        {"test", OR2_CALLING_PARTY_CATEGORY_TEST_EQUIPMENT},
    };
    return m;
}

const std::map<std::string, openr2_call_disconnect_cause_t>& causes() {
    static const std::map<std::string, openr2_call_disconnect_cause_t> m = {
        {"normal", OR2_CAUSE_NORMAL_CLEARING},        {"busy", OR2_CAUSE_BUSY_NUMBER},
        {"congestion", OR2_CAUSE_NETWORK_CONGESTION}, {"unallocated", OR2_CAUSE_UNALLOCATED_NUMBER},
        {"outoforder", OR2_CAUSE_OUT_OF_ORDER},       {"noanswer", OR2_CAUSE_NO_ANSWER},
        {"unspecified", OR2_CAUSE_UNSPECIFIED},       {"collect", OR2_CAUSE_COLLECT_CALL_REJECTED},
        {"forced", OR2_CAUSE_FORCED_RELEASE},         {"changed", OR2_CAUSE_NUMBER_CHANGED},
    };
    return m;
}

// Like the other commands, this one returns true after an error too: success or failure is told by
// the OK or ERR line, and a failed command doesn't stop the script.
bool cmd_call(Peer& p, const std::vector<std::string>& a) {
    Chan* c = nullptr;
    if (!circuit_arg(p, a, 0, &c)) return true;
    if (a.size() < 2) {
        p.say("ERR call C DNIS [ANI [CATEGORY]]");
        return true;
    }
    const std::string dnis = a[1];
    // A "-" stands for no calling number, so that a category can still follow, as in "call 3 1234
    // - test".
    const std::string ani = a.size() > 2 && a[2] != "-" ? a[2] : "";
    auto cat = OR2_CALLING_PARTY_CATEGORY_NATIONAL_SUBSCRIBER;
    if (a.size() > 3) {
        auto it = categories().find(a[3]);
        if (it == categories().end()) {
            p.say("ERR unknown category %s", a[3].c_str());
            return true;
        }
        cat = it->second;
    }
    if (openr2_chan_make_call(c->r2, ani.c_str(), dnis.c_str(), cat) != 0) {
        p.say("ERR call c=%02d refused by OpenR2", c->circuit);
        return true;
    }
    // OK means only that OpenR2 has taken the call; its progress follows as EV lines.
    p.say("OK call c=%02d dnis=%s ani=%s", c->circuit, dnis.c_str(), ani.c_str());
    return true;
}

bool cmd_accept(Peer& p, const std::vector<std::string>& a) {
    Chan* c = nullptr;
    if (!circuit_arg(p, a, 0, &c)) return true;
    auto mode = OR2_CALL_WITH_CHARGE;
    if (a.size() > 1) {
        if (a[1] == "nocharge")
            mode = OR2_CALL_NO_CHARGE;
        else if (a[1] == "special")
            mode = OR2_CALL_SPECIAL;
        else if (a[1] != "charge") {
            p.say("ERR accept C [charge|nocharge|special]");
            return true;
        }
    }
    if (openr2_chan_accept_call(c->r2, mode) != 0) {
        p.say("ERR accept c=%02d refused by OpenR2", c->circuit);
        return true;
    }
    p.say("OK accept c=%02d", c->circuit);
    return true;
}

bool cmd_answer(Peer& p, const std::vector<std::string>& a) {
    Chan* c = nullptr;
    if (!circuit_arg(p, a, 0, &c)) return true;
    if (openr2_chan_answer_call(c->r2) != 0) {
        p.say("ERR answer c=%02d refused by OpenR2", c->circuit);
        return true;
    }
    p.say("OK answer c=%02d", c->circuit);
    return true;
}

bool cmd_hangup(Peer& p, const std::vector<std::string>& a) {
    Chan* c = nullptr;
    if (!circuit_arg(p, a, 0, &c)) return true;
    // The same command clears a running call and refuses an offered one; OpenR2 decides by the
    // state of the call what is sent to the board.
    auto cause = OR2_CAUSE_NORMAL_CLEARING;
    if (a.size() > 1) {
        auto it = causes().find(a[1]);
        if (it == causes().end()) {
            p.say("ERR unknown cause %s", a[1].c_str());
            return true;
        }
        cause = it->second;
    }
    if (openr2_chan_disconnect_call(c->r2, cause) != 0) {
        p.say("ERR hangup c=%02d refused by OpenR2", c->circuit);
        return true;
    }
    p.say("OK hangup c=%02d cause=%s", c->circuit, openr2_proto_get_disconnect_string(cause));
    return true;
}

bool cmd_block(Peer& p, const std::vector<std::string>& a) {
    Chan* c = nullptr;
    if (!circuit_arg(p, a, 0, &c)) return true;
    openr2_chan_set_blocked(c->r2);
    p.say("OK block c=%02d", c->circuit);
    return true;
}

bool cmd_idle(Peer& p, const std::vector<std::string>& a) {
    Chan* c = nullptr;
    if (!circuit_arg(p, a, 0, &c)) return true;
    openr2_chan_set_idle(c->r2);
    p.say("OK idle c=%02d", c->circuit);
    return true;
}

bool cmd_line(Peer& p, const std::vector<std::string>& a) {
    if (a.empty() || (a[0] != "up" && a[0] != "down")) {
        p.say("ERR line up|down [BITS]");
        return true;
    }
    // The default is the alarm bit frame_in() looks for. BITS is read as hex, so "line down 20"
    // sends 0x20 as the first byte.
    uint8_t bits = 0x40;
    if (a[0] == "down" && a.size() > 1) bits = static_cast<uint8_t>(std::strtoul(a[1].c_str(), nullptr, 16));
    if (a[0] == "up")
        p.send_line(kTypeLineState, {0x00, 0x01});
    else
        p.send_line(kTypeLineState, {bits, 0x00});
    p.say("OK line %s", a[0].c_str());
    return true;
}

bool cmd_status(Peer& p, const std::vector<std::string>&) {
    // One entry for each circuit this peer opened, in the order in which they were given; the
    // three states are OpenR2's own names for them.
    std::string s;
    for (const Chan& c : p.chans_)
        s += " " + std::to_string(c.circuit) + "=" + openr2_chan_get_call_state_string(c.r2) + "/" +
             openr2_chan_get_r2_state_string(c.r2) + "/" + openr2_chan_get_mf_state_string(c.r2);
    p.say("STATUS%s", s.c_str());
    return true;
}

bool cmd_quit(Peer& p, const std::vector<std::string>&) {
    p.say("OK quit");
    p.set_exit(0);
    return true;
}

// CommandList::run() handles "sleep" and "wait" before a line gets to Peer::command(). The table
// still lists them so that they count as known words.
bool cmd_flow(Peer&, const std::vector<std::string>&) {
    return true;
}

const std::map<std::string, Peer::Handler>& Peer::commands() {
    static const std::map<std::string, Handler> table = {
        {"call", cmd_call},   {"accept", cmd_accept}, {"answer", cmd_answer}, {"hangup", cmd_hangup},
        {"block", cmd_block}, {"idle", cmd_idle},     {"line", cmd_line},     {"status", cmd_status},
        {"quit", cmd_quit},   {"sleep", cmd_flow},    {"wait", cmd_flow},
    };
    return table;
}

bool Peer::command(const std::string& line) {
    std::istringstream in(line);
    std::string word;
    // Blank lines and lines whose first word begins with '#' do nothing.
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

// The command list of one peer: script lines, then standard input lines;
// "sleep" and "wait" hold it while the line keeps running.
class CommandList {
public:
    explicit CommandList(Peer& p) : p_(p) {}
    void add(const std::string& line) { lines_.push_back(line); }
    // Runs lines until one of them has to wait. That line stays at the front while hold_until_ is
    // set, and run() is called again on each pass, so the channels keep working meanwhile.
    // Commands behind it can't overtake.
    void run() {
        while (!lines_.empty() && !p_.quit()) {
            const double t = now_s();
            if (hold_until_ > 0) {
                // Looked at before the time, so text that arrives in the same pass as the deadline
                // still counts as found.
                if (!wait_text_.empty() && p_.printed_since(wait_from_, wait_text_)) {
                    hold_until_ = 0;
                    wait_text_.clear();
                    lines_.pop_front();
                    continue;
                }
                if (t < hold_until_) return;
                // The time is up. For "sleep" that is its normal end and the line is removed
                // below; for "wait" it is a failure that ends the program with status 3.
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
                // Without a number a "wait" lasts up to 10 seconds. The text is a single word,
                // because reading stops at the next space.
                double s = 10;
                in >> text >> s;
                wait_text_ = text;
                // The search starts before the output of the last command, not at the present end:
                // if "call" has already led to the awaited line, the following "wait" finds it at
                // once.
                wait_from_ = mark_;
                hold_until_ = t + s;
                continue;
            }
            // Taken before the command runs, so that what it prints itself is included. "sleep"
            // and "wait" don't move the mark, so two waits in a row search from the same place.
            mark_ = p_.printed();
            p_.command(lines_.front());
            lines_.pop_front();
        }
    }
    // Lets run() wake in time for the end of a hold; 0 means that this list sets no time.
    double deadline() const { return hold_until_ > 0 ? hold_until_ : 0; }

private:
    Peer& p_;
    std::deque<std::string> lines_;
    double hold_until_ = 0;
    std::string wait_text_;
    size_t wait_from_ = 0;
    size_t mark_ = 0;
};

int connect_line(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (path.size() >= sizeof a.sun_path) return -1;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    // The board's socket may not be there yet, so the connection is tried 100 times with 50 ms
    // between, about 5 seconds in all.
    for (int i = 0; i < 100; ++i) {
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
        ::usleep(50'000);
    }
    ::close(fd);
    return -1;
}

// Runs peers (and their command lists) until one quits or its line closes,
// or for limit_s seconds.
int run(std::vector<Peer*> peers, std::vector<CommandList*> lists, bool use_stdin, double limit_s) {
    std::string stdin_buf;
    bool stdin_open = use_stdin;
    // 0 stands for no limit, which is how main() calls it.
    const double end = limit_s > 0 ? now_s() + limit_s : 0;
    for (;;) {
        // Commands come first, so a "quit" takes effect before the next poll().
        for (auto* l : lists) l->run();
        // Asked before the line is checked: if a peer has quit and the line is closed too, its own
        // status wins over 2. Reaching the time limit gives 4.
        for (auto* p : peers)
            if (p->quit()) return p->exit_status();
        for (auto* p : peers)
            if (p->closed()) return 2;
        if (end > 0 && now_s() > end) return 4;
        // Sleeps until the earliest of the next audio block and the end of a hold, and never above
        // one second.
        double deadline = now_s() + 1.0;
        for (auto* p : peers) deadline = std::min(deadline, p->next_deadline());
        for (auto* l : lists)
            if (l->deadline() > 0) deadline = std::min(deadline, l->deadline());
        std::vector<pollfd> fds;
        // The peers' descriptors keep the order of the peers, so fds[i] belongs to peers[i];
        // standard input, while open, is the last entry.
        for (auto* p : peers) fds.push_back({p->fd(), POLLIN, 0});
        if (stdin_open) fds.push_back({0, POLLIN, 0});
        const int ms = static_cast<int>(std::max(0.0, deadline - now_s()) * 1000);
        ::poll(fds.data(), fds.size(), ms);
        for (size_t i = 0; i < peers.size(); ++i)
            if (fds[i].revents) peers[i]->readable();
        if (stdin_open && fds.back().revents) {
            char buf[1024];
            const ssize_t n = ::read(0, buf, sizeof buf);
            // The end of standard input only stops the reading. The program goes on serving the
            // line until "quit" or until the line closes.
            if (n <= 0) {
                stdin_open = false;
            } else {
                // Input arrives in arbitrary pieces, so only complete lines go to the first list
                // and the rest waits for its newline.
                stdin_buf.append(buf, static_cast<size_t>(n));
                for (size_t nl; (nl = stdin_buf.find('\n')) != std::string::npos;) {
                    lists[0]->add(stdin_buf.substr(0, nl));
                    stdin_buf.erase(0, nl + 1);
                }
            }
        }
        // Each pass ends with a tick for each peer, whatever woke the poll(), so timers and due
        // blocks are served even on a busy line.
        for (auto* p : peers) p->tick();
    }
}

// ---------------------------------------------------------------- self-test

struct Expect {
    std::string text;
    bool seen = false;
};

// Two OpenR2 ends of one variant over a socketpair carrying line-port
// frames: the forward end calls with a number and a calling number, the
// backward end takes them, accepts and answers; the forward end clears.
bool self_test_variant(openr2_variant_t variant, const Options& base) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
    // Both ends share the caller's options apart from what the test fixes. The limits of 4 digits
    // match the numbers 1234 and 5678 exactly, so the backward end has all it expects after the
    // fourth digit.
    Options of = base, ob = base;
    of.variant = ob.variant = variant;
    of.circuits = ob.circuits = {4};
    of.max_dnis = ob.max_dnis = 4;
    of.max_ani = ob.max_ani = 4;
    of.use_stdin = ob.use_stdin = false;
    const std::string v = openr2_proto_get_variant_string(variant);
    of.prefix = "[" + v + " fwd] ";
    ob.prefix = "[" + v + " bck] ";
    // The backward end needs no commands: it accepts when the call is offered and answers 0.1
    // seconds later.
    ob.on_offer = "accept";
    ob.answer_after_s = 0.1;
    Peer fwd(of), bck(ob);
    if (!fwd.start(sv[0]) || !bck.start(sv[1])) return false;
    std::string dnis, ani;
    bool offered = false, answered = false, end_f = false, end_b = false, cleared = false;
    bck.on_event = [&](Chan& c, const std::string& name) {
        if (name == "OFFERED") {
            offered = true;
            // Read during the event, while the channel still holds the digits of this call.
            dnis = openr2_chan_get_dnis(c.r2);
            ani = openr2_chan_get_ani(c.r2);
        }
        if (name == "END") end_b = true;
    };
    fwd.on_event = [&](Chan& c, const std::string& name) {
        // The forward end clears as soon as it is answered; the mark makes sure that it does so
        // only once.
        if (name == "ANSWERED" && !cleared) {
            answered = cleared = true;
            openr2_chan_disconnect_call(c.r2, OR2_CAUSE_NORMAL_CLEARING);
        }
        if (name == "END") end_f = true;
    };
    CommandList lf(fwd), lb(bck);
    // Gives both ends time to read each other's line state and idle codes, since a call needs an
    // idle far end. Returning 4 for the elapsed time is the expected result here.
    run({&fwd, &bck}, {&lf, &lb}, false, 0.3);  // both idle
    fwd.command("call 4 1234 5678");
    // The call has 20 seconds, run in slices of 0.05 so that the loop can stop soon after both
    // ends have reported the end of the call.
    const double t0 = now_s();
    while (now_s() - t0 < 20 && !(end_f && end_b)) run({&fwd, &bck}, {&lf, &lb}, false, 0.05);
    const bool ok = offered && answered && end_f && end_b && dnis == "1234" && ani == "5678";
    std::printf("SELFTEST %s %s: dnis=%s ani=%s offered=%d answered=%d end=%d/%d in %.2f s\n", v.c_str(),
                ok ? "ok" : "failed", dnis.c_str(), ani.c_str(), offered, answered, end_f, end_b,
                now_s() - t0);
    return ok;
}

int self_test(const std::vector<openr2_variant_t>& variants, const Options& base) {
    bool ok = true;
    // The test stands on the left of &&, so the remaining variants still run after one has failed.
    for (openr2_variant_t v : variants) ok = self_test_variant(v, base) && ok;
    if (ok) std::printf("SELFTEST ok\n");
    return ok ? 0 : 1;
}

bool parse_variant(const std::string& s, openr2_variant_t* v) {
    // The names are OpenR2's own; an unknown one leaves *v as it was.
    const openr2_variant_t r = openr2_proto_get_variant(s.c_str());
    if (r == OR2_VAR_UNKNOWN) return false;
    *v = r;
    return true;
}

bool parse_circuits(const std::string& s, std::vector<int>* out) {
    // Takes single circuits and ranges separated by commas: "0-3,7" gives 0, 1, 2, 3 and 7. A
    // reversed range such as "5-2", a circuit above 29 or an empty list is refused.
    std::istringstream in(s);
    for (std::string part; std::getline(in, part, ',');) {
        int a = 0, b = 0;
        if (std::sscanf(part.c_str(), "%d-%d", &a, &b) == 2) {
        } else if (std::sscanf(part.c_str(), "%d", &a) == 1) {
            b = a;
        } else {
            return false;
        }
        if (a < 0 || b >= kCircuits || a > b) return false;
        for (int i = a; i <= b; ++i) out->push_back(i);
    }
    return !out->empty();
}

void usage() {
    std::fprintf(stderr,
                 "usage: openr2_peer --socket PATH [--variant ITU|AR|BR|MX|...] [--circuits LIST]\n"
                 "                   [--max-dnis N] [--max-ani N] [--ani-first] [--skip-category]\n"
                 "                   [--immediate-accept] [--mf-back-timeout MS]\n"
                 "                   [--on-offer none|charge|nocharge|special|busy|congestion|unallocated|"
                 "outoforder]\n"
                 "                   [--answer-after SECONDS] [--script FILE] [--no-stdin] [--frames]\n"
                 "                   [--log LEVELS] [--advanced FILE]\n"
                 "       openr2_peer --self-test [--variant V]\n");
}

}  // namespace

// ---------------------------------------------------------------- the wrapped calls

extern "C" int __wrap_ioctl(int fd, unsigned long request, ...) {
    // The variable argument is read as one pointer and passed on in that form, since an ioctl()
    // has at most one.
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (Chan* c = chan_of_fd(fd)) return c->peer->chan_ioctl(*c, request, arg);
    return __real_ioctl(fd, request, arg);
}

extern "C" ssize_t __wrap_read(int fd, void* buf, size_t n) {
    Chan* c = chan_of_fd(fd);
    if (!c) return __real_read(fd, buf, n);
    // Without a due block the descriptor behaves like a non-blocking channel that has no audio
    // yet, and the caller tries again later.
    if (!c->audio_due) {
        errno = EAGAIN;
        return -1;
    }
    // Cleared by the read itself, so a second read in the same pass gets EAGAIN and the audio
    // keeps to real time. At most one OpenR2 block is returned, even into a larger buffer.
    c->audio_due = false;
    const size_t k = std::min<size_t>(n, OR2_CHAN_READ_SIZE);
    std::memset(buf, kAlawSilence, k);
    return static_cast<ssize_t>(k);
}

extern "C" ssize_t __wrap_write(int fd, const void* buf, size_t n) {
    // The full length is reported as written, so OpenR2 has no reason to repeat or report the
    // write.
    if (!chan_of_fd(fd)) return __real_write(fd, buf, n);
    return static_cast<ssize_t>(n);  // the audio toward the board: silence, dropped
}

int main(int argc, char** argv) {
    Options o;
    bool selftest = false, variant_given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the word after the option and moves i onto it, which is why the error messages
        // below print argv[i] to show the rejected value. A missing value ends the program with
        // 64, the customary status for wrong usage.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage();
                std::exit(64);
            }
            return argv[++i];
        };
        if (a == "--socket") {
            o.socket_path = value();
        } else if (a == "--variant") {
            if (!parse_variant(value(), &o.variant)) {
                std::fprintf(stderr, "openr2_peer: unknown variant %s\n", argv[i]);
                return 64;
            }
            variant_given = true;
        } else if (a == "--circuits") {
            if (!parse_circuits(value(), &o.circuits)) {
                std::fprintf(stderr, "openr2_peer: bad circuit list %s\n", argv[i]);
                return 64;
            }
        } else if (a == "--max-dnis") {
            o.max_dnis = std::atoi(value().c_str());
        } else if (a == "--max-ani") {
            o.max_ani = std::atoi(value().c_str());
        } else if (a == "--ani-first") {
            o.ani_first = true;
        } else if (a == "--skip-category") {
            o.skip_category = true;
        } else if (a == "--immediate-accept") {
            o.immediate_accept = true;
        } else if (a == "--mf-back-timeout") {
            o.mf_back_timeout_ms = std::atoi(value().c_str());
        } else if (a == "--on-offer") {
            o.on_offer = value();
        } else if (a == "--answer-after") {
            o.answer_after_s = std::strtod(value().c_str(), nullptr);
        } else if (a == "--script") {
            o.script = value();
        } else if (a == "--no-stdin") {
            o.use_stdin = false;
        } else if (a == "--frames") {
            o.frames = true;
        } else if (a == "--log") {
            o.log = value();
        } else if (a == "--advanced") {
            o.advanced = value();
        } else if (a == "--self-test") {
            selftest = true;
        } else {
            usage();
            return 64;
        }
    }
    // The self-test needs no socket path, so it comes before that check. A given variant is tested
    // alone, otherwise four are run in turn.
    if (selftest) {
        if (variant_given) return self_test({o.variant}, o);
        return self_test({OR2_VAR_ITU, OR2_VAR_ARGENTINA, OR2_VAR_BRAZIL, OR2_VAR_MEXICO}, o);
    }
    if (o.socket_path.empty()) {
        usage();
        return 64;
    }
    const int fd = connect_line(o.socket_path);
    if (fd < 0) {
        std::fprintf(stderr, "openr2_peer: cannot connect to %s\n", o.socket_path.c_str());
        return 1;
    }
    Peer peer(o);
    // Set before start(), because creating and configuring the context can already produce log
    // messages.
    g_log_peer = &peer;
    if (!peer.start(fd)) return 1;
    peer.say("OK %s on %s mf_back_timeout=%d", openr2_proto_get_variant_string(o.variant),
             o.socket_path.c_str(), peer.mf_back_timeout());
    CommandList list(peer);
    // The script's lines are queued before run() reads any standard input, so typed commands come
    // after the script.
    if (!o.script.empty()) {
        std::ifstream in(o.script);
        if (!in) {
            peer.say("ERR cannot read %s", o.script.c_str());
            return 1;
        }
        for (std::string line; std::getline(in, line);) list.add(line);
    }
    return run({&peer}, {&list}, o.use_stdin, 0);
}
