/*
 * Models the DTMF detector by handling its three host-port words in the TDM switch's hooks. An
 * address write sets a cursor that data reads and writes both advance, and the cursor decides
 * whether an access is a command, a report, a version exchange or plain memory. Keys belong to
 * line circuits, and a report read finds its circuit through the switch's present feed. Timed keys
 * advance only with such reads, while the version answer depends on both a read count and a clock.
 * mu_ guards all of this state.
 */
#include "sim/dtmf_model.h"

#include <chrono>

#include "sim/devices.h"
#include "sim/tdm_model.h"

namespace sim {
namespace {

constexpr uint16_t kCtrl = 0x3C08, kAddr = 0x3C0A, kData = 0x3C0E;
// Each circuit has one command word and two report words: circuit 3 uses 0x0213, and 0x8236 with
// 0x8237.
constexpr uint16_t kCmdWord = 0x0210, kReportWord = 0x8230;
constexpr uint16_t kVerReq = 0x0200, kVerAns = 0x0202, kVerReqWord = 0x8200;
constexpr uint16_t kFresh = 0x0800, kValid = 0x1000;
constexpr uint16_t kLineBase = 432, kDtmfBase = 832;

uint64_t steady_us() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

}  // namespace

DtmfDsp& dtmf_dsp() {
    static DtmfDsp model;
    return model;
}

void DtmfDsp::install() {
    TdmSwitch& sw = tdm();
    auto prev_write = sw.on_write;
    auto prev_read = sw.on_read;
    sw.on_write = [this, prev_write](uint16_t address, uint16_t word) {
        if (address == kCtrl || address == kAddr || address == kData) host_write(address, word);
        if (prev_write) prev_write(address, word);
    };
    sw.on_read = [this, prev_read](uint16_t address) -> std::optional<uint16_t> {
        // Data reads are answered here and do not reach the earlier hook, whereas writes go to
        // both.
        if (address == kData) return host_read(address);
        return prev_read ? prev_read(address) : std::nullopt;
    };
}

// This also restores the real clock, the default version and reporting, so the setters have to be
// called after it.
void DtmfDsp::reset() {
    std::lock_guard lk(mu_);
    std::fill(mem_.begin(), mem_.end(), 0);
    addr_ = 0;
    for (int c = 0; c < kCircuits; ++c) {
        detecting_[c] = false;
        line_pressed_[c] = false;
        line_key_[c] = 0;
        timed_[c].clear();
        polls_[c] = 0;
    }
    timed_dropped_ = 0;
    commands_.clear();
    reporting_ = true;
    version_ = 0x21;
    date_ = 0x6A15;
    answer_after_ = 0;
    version_reads_ = -1;
    version_delay_us_ = 0;
    version_asked_us_ = 0;
    clock_us_ = nullptr;
}

void DtmfDsp::press(unsigned line_circuit, uint8_t code) {
    if (line_circuit >= kCircuits) return;
    std::lock_guard lk(mu_);
    line_pressed_[line_circuit] = true;
    line_key_[line_circuit] = code;
    // Edges still waiting would otherwise be replayed over this key at a later poll.
    timed_[line_circuit].clear();
}

void DtmfDsp::release(unsigned line_circuit) {
    if (line_circuit >= kCircuits) return;
    std::lock_guard lk(mu_);
    line_pressed_[line_circuit] = false;
    timed_[line_circuit].clear();
}

void DtmfDsp::timed_key(unsigned line_circuit, uint8_t code, uint32_t sent_us) {
    if (line_circuit >= kCircuits) return;
    std::lock_guard lk(mu_);
    // The edge is handed over with the circuit's present poll count, which host_read advances; a
    // refused edge is only counted.
    if (!timed_[line_circuit].change(kReplay, code, sent_us, polls_[line_circuit])) ++timed_dropped_;
}

void DtmfDsp::drop_timed() {
    std::lock_guard lk(mu_);
    for (auto& t : timed_) t.clear();
}

size_t DtmfDsp::timed_waiting(unsigned line_circuit) const {
    std::lock_guard lk(mu_);
    return line_circuit < kCircuits ? timed_[line_circuit].waiting() : 0;
}

uint64_t DtmfDsp::timed_dropped() const {
    std::lock_guard lk(mu_);
    return timed_dropped_;
}

std::optional<uint8_t> DtmfDsp::key_code(char digit) {
    static constexpr char kKeys[4][4] = {
        {'1', '2', '3', 'A'}, {'4', '5', '6', 'B'}, {'7', '8', '9', 'C'}, {'*', '0', '#', 'D'}};
    // '5' is row 1, column 1 and gives 0x11; '#' gives 0x32. The match is exact, so lower-case 'a'
    // gives nothing.
    for (uint8_t r = 0; r < 4; ++r)
        for (uint8_t c = 0; c < 4; ++c)
            if (kKeys[r][c] == digit) return static_cast<uint8_t>(r << 4 | c);
    return std::nullopt;
}

bool DtmfDsp::detecting(unsigned circuit) const {
    std::lock_guard lk(mu_);
    return circuit < kCircuits && detecting_[circuit];
}

std::vector<DtmfDsp::Command> DtmfDsp::commands() const {
    std::lock_guard lk(mu_);
    return commands_;
}

// Reads memory without moving addr_, so it counts neither as a poll nor as a version read.
uint16_t DtmfDsp::word(uint16_t address) const {
    std::lock_guard lk(mu_);
    return mem_[address];
}

void DtmfDsp::set_word(uint16_t address, uint16_t value) {
    std::lock_guard lk(mu_);
    mem_[address] = value;
}

// Polls still count while reporting is off, so timed keys keep advancing.
void DtmfDsp::set_reporting(bool on) {
    std::lock_guard lk(mu_);
    reporting_ = on;
}

// A request already waiting gets the new values, since host_read uses them when it answers.
void DtmfDsp::set_version(uint8_t version, uint16_t date, int answer_after_reads) {
    std::lock_guard lk(mu_);
    version_ = version;
    date_ = date;
    answer_after_ = answer_after_reads;
}

void DtmfDsp::set_version_delay_us(uint64_t us) {
    std::lock_guard lk(mu_);
    version_delay_us_ = us;
}

// The clock is called with mu_ held. Change it before a version request, not during one, because
// the stamp taken at the request is compared with the clock in force at the read.
void DtmfDsp::set_clock(std::function<uint64_t()> clock_us) {
    std::lock_guard lk(mu_);
    clock_us_ = std::move(clock_us);
}

uint64_t DtmfDsp::now_us() const {
    return clock_us_ ? clock_us_() : steady_us();
}

// A missing feed and a released key both give kNoKey, which is why release can leave line_key_ as
// it is.
uint8_t DtmfDsp::heard_key(unsigned circuit) const {
    const auto line = tdm_source_in(static_cast<uint16_t>(kDtmfBase + circuit), kLineBase, kCircuits);
    if (!line) return kNoKey;
    const unsigned k = *line - kLineBase;
    return line_pressed_[k] ? line_key_[k] : kNoKey;
}

void DtmfDsp::host_write(uint16_t address, uint16_t word) {
    std::lock_guard lk(mu_);
    if (address == kAddr) {
        addr_ = word;
        return;
    }
    if (address != kData) return;  // the control word selects nothing here
    // The 16-bit cursor wraps from 0xFFFF to 0, so it stays inside the 0x10000 words of mem_.
    const uint16_t at = addr_++;
    mem_[at] = word;
    if (at >= kCmdWord && at < kCmdWord + kCircuits) {
        const unsigned c = at - kCmdWord;
        commands_.push_back({c, word});
        // Any word but 0x10 stops detection. Stopping clears both report words, so a restart does
        // not find an old report still marked fresh.
        detecting_[c] = (word == 0x10);
        if (!detecting_[c]) mem_[kReportWord + 2 * c] = mem_[kReportWord + 2 * c + 1] = 0;
    } else if (at == kVerReq && word == kVerReqWord) {
        // Clearing the answer word keeps an earlier answer from passing as the reply to this
        // request.
        version_reads_ = 0;
        version_asked_us_ = now_us();
        mem_[kVerAns] = 0;
    }
}

std::optional<uint16_t> DtmfDsp::host_read(uint16_t) {
    std::lock_guard lk(mu_);
    const uint16_t at = addr_++;
    // Only the first word of a report pair counts as a poll. Key '5' is reported as 0x1811 and no
    // key as 0x18FF. While detection goes on, a report keeps its value until the host writes the
    // word back with the fresh bit clear.
    if (at >= kReportWord && at < kReportWord + 2 * kCircuits && (at - kReportWord) % 2 == 0) {
        const unsigned c = (at - kReportWord) / 2;
        const auto line = tdm_source_in(static_cast<uint16_t>(kDtmfBase + c), kLineBase, kCircuits);
        if (detecting_[c] && line) {
            // One poll of the line circuit it hears: the timed edges due by now come in.
            const unsigned k = *line - kLineBase;
            // Due edges are applied before the report is built, so a key change can show in this
            // same read.
            timed_[k].take(++polls_[k], [&](uint8_t code) {
                line_pressed_[k] = code != kNoKey;
                if (code != kNoKey) line_key_[k] = code;
            });
        }
        // Each detection frame leaves a fresh report once the host took the last one.
        if (detecting_[c] && reporting_ && !(mem_[at] & kFresh)) mem_[at] = kValid | kFresh | heard_key(c);
    } else if (at == kVerAns && version_reads_ >= 0 && answer_after_ >= 0) {
        // Reads count even while the delay runs. With answer_after_ at 2, the third read gives
        // 0x8221 for version 0x21 if the delay is over, and the advanced cursor then finds the
        // date. The clock must not go back, or the unsigned difference wraps and the delay seems
        // over.
        const bool in_time = now_us() - version_asked_us_ >= version_delay_us_;
        if (version_reads_++ >= answer_after_ && in_time) {
            mem_[kVerAns] = static_cast<uint16_t>(0x8200 | version_);
            mem_[kVerAns + 1] = date_;
            version_reads_ = -1;
        }
    }
    return mem_[at];
}

}  // namespace sim
