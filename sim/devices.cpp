/*
 * Answers open, read, write and ioctl calls out of memory in place of the board's devices. Board
 * turns a path into a descriptor, looks that descriptor up on later calls and passes the call to
 * the matching model. The count argument names a register, address or operation, so the model or
 * the record itself settles how many octets move. Tests and the line side reach the same state
 * through setters, queues and hooks. Cpld passes watchdog kicks on to the Watchdog that Board also
 * exposes. Board::reset() drops the hooks and the configured identity, so hooks and settings have
 * to be applied after it.
 */
#include "sim/devices.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <utility>

#include "platform/no_destroy.h"
#include "platform/settings.h"
#include "sim/framer_regs.h"

namespace sim {

namespace {

// Lets a method report an error the way a system call does, in one return statement. The value
// widens to long for the ioctl methods.
ssize_t fail(int err) {
    errno = err;
    return -1;
}

using Lock = std::lock_guard<std::recursive_mutex>;

// Hands a record to the reader: at most size bytes, the whole length back.
ssize_t deliver(void* buf, size_t size, const uint8_t* rec, size_t len) {
    // A 3-octet record read with size 2 stores two octets and still returns 3, so a result above
    // size tells the caller the record was cut. With size 0 nothing is copied.
    if (size > 0) std::memcpy(buf, rec, std::min(len, size));
    return static_cast<ssize_t>(len);
}

}  // namespace

// steady_clock never steps back, but its starting point is unspecified, so only differences
// between two results mean anything.
uint64_t monotonic_ms() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// ---------------------------------------------------------------- watchdog

void Watchdog::set_timeout_ms(uint64_t ms) {
    Lock l(mu_);
    timeout_ms_ = ms;
}
uint64_t Watchdog::timeout_ms() const {
    Lock l(mu_);
    return timeout_ms_;
}
// The caller supplies the time, and it must come from the same clock as the one later given to
// expired().
void Watchdog::pulse(uint64_t now_ms) {
    Lock l(mu_);
    armed_ = true;
    last_ms_ = now_ms;
    ++pulses_;
}
// The pulse count and the last pulse time survive, so they can still be looked at after a disable.
void Watchdog::disarm() {
    Lock l(mu_);
    armed_ = false;
}
bool Watchdog::armed() const {
    Lock l(mu_);
    return armed_;
}
bool Watchdog::expired(uint64_t now_ms) const {
    Lock l(mu_);
    // The middle test keeps the unsigned subtraction from wrapping when now_ms was sampled before
    // a newer pulse: 900 - 1000 would otherwise be a huge age. With a last pulse at 1000 and a
    // timeout of 5000, 5999 is not expired and 6000 is.
    return armed_ && now_ms >= last_ms_ && now_ms - last_ms_ >= timeout_ms_;
}
uint64_t Watchdog::pulses() const {
    Lock l(mu_);
    return pulses_;
}
uint64_t Watchdog::last_pulse_ms() const {
    Lock l(mu_);
    return last_ms_;
}
// timeout_ms_ is left alone, so a configured timeout outlives a board reset.
void Watchdog::reset() {
    Lock l(mu_);
    armed_ = false;
    last_ms_ = 0;
    pulses_ = 0;
}

// ---------------------------------------------------------------- CPLD

ssize_t Cpld::read(void* buf, size_t reg, size_t size) {
    Lock l(mu_);
    // The buffer is checked before the register, so a null buffer gives EFAULT even for an unknown
    // register.
    if (!buf) return fail(EFAULT);
    switch (reg) {
        case REG_VERSION:
            return deliver(buf, size, &version_, 1);
        case REG_DIP_STATUS:
            return deliver(buf, size, &dip_, 1);
        default:
            return fail(EINVAL);
    }
}

long Cpld::ioctl(unsigned long request, uintptr_t) {
    Lock l(mu_);
    switch (request) {
        case REQ_WDT_KICK:
            // A held pulse still returns 0, so the program cannot tell that the watchdog no longer
            // hears it. The watchdog's lock is taken inside this one; code that nests the two
            // should keep that order.
            if (!hold_) wd_.pulse(clock());
            return 0;
        case REQ_WDT_OFF:
            wd_.disarm();
            ++disables_;
            return 0;
        case REQ_KERNEL_FAULT:
            ++faults_;
            // The count goes up first, so the hook already sees this fault in kernel_faults().
            if (on_kernel_fault) on_kernel_fault();
            return 0;
        default:
            return fail(EINVAL);
    }
}

void Cpld::set_version(uint8_t v) {
    Lock l(mu_);
    version_ = v;
}
void Cpld::set_dip(uint8_t v) {
    Lock l(mu_);
    dip_ = v;
}
uint8_t Cpld::version() const {
    Lock l(mu_);
    return version_;
}
uint8_t Cpld::dip() const {
    Lock l(mu_);
    return dip_;
}
unsigned Cpld::disables() const {
    Lock l(mu_);
    return disables_;
}
unsigned Cpld::kernel_faults() const {
    Lock l(mu_);
    return faults_;
}
void Cpld::hold_pulses(bool on) {
    Lock l(mu_);
    hold_ = on;
}
void Cpld::reset() {
    Lock l(mu_);
    hold_ = false;
    version_ = 0x10;
    dip_ = 0;
    disables_ = faults_ = 0;
    on_kernel_fault = nullptr;
    // The default clock comes back along with the other defaults, so a test that replaces it must
    // do so after the reset.
    clock = monotonic_ms;
}

// ---------------------------------------------------------------- GPIO

ssize_t Gpio::read(void* buf, size_t reg, size_t size) {
    Lock l(mu_);
    if (!buf) return fail(EFAULT);
    switch (reg) {
        case REG_RACK_SLOT: {
            // Rack comes first, so a reader with room for one octet gets the rack alone.
            const uint8_t rec[2] = {rack_, slot_};
            return deliver(buf, size, rec, sizeof rec);
        }
        case REG_BOARD_ID:
            return deliver(buf, size, &board_id_, 1);
        default:
            return fail(EINVAL);
    }
}

long Gpio::ioctl(unsigned long request, uintptr_t arg) {
    Lock l(mu_);
    switch (request) {
        case 97:
        case 112:
        case 119:
        case 120:
        case 128:
            // Accepted requests have no effect on the model beyond this record; the argument is
            // stored as a number and never followed as a pointer.
            requests_.push_back({request, arg});
            return 0;
        default:
            return fail(EINVAL);
    }
}

void Gpio::set_identity(uint8_t rack, uint8_t slot, uint8_t board_id) {
    Lock l(mu_);
    rack_ = rack;
    slot_ = slot;
    board_id_ = board_id;
}
std::vector<Request> Gpio::requests() const {
    Lock l(mu_);
    return requests_;
}
void Gpio::reset() {
    Lock l(mu_);
    rack_ = slot_ = 0;
    board_id_ = 1;
    requests_.clear();
}

// ---------------------------------------------------------------- framer

ssize_t Framer::read(void* buf, size_t count, size_t size) {
    // The hook runs before the lock is taken, so it can use other locks and set registers through
    // the public methods. The pointer is loaded once, because a reset on another thread could
    // clear it between the test and the call.
    if (count < kRegisters)
        if (auto* hook = on_reg_read.load()) hook(static_cast<uint8_t>(count));
    Lock l(mu_);
    if (!buf) return fail(EFAULT);
    if (count < kRegisters) {
        const uint8_t v = read_bank_[count];
        // The value is copied out before the clear: with 0x05 latched, this read gives 0x05 and
        // the next gives 0 unless bits were raised in between. The clear happens whatever size the
        // caller passed.
        if (framer_reg_kind(count) == RegKind::Latch) read_bank_[count] = 0;
        return deliver(buf, size, &v, 1);
    }
    // The record is built whole, then handed over as far as the reader has room.
    std::array<uint8_t, 3 + kMaxBchBlock> rec{};
    // The buffer is sized for the B-channel block, so this check is what guarantees that a
    // D-channel frame fits as well.
    static_assert(kMaxBchBlock >= kMaxDchFrame);
    switch (count) {
        case 241: {  // D-channel frame: [0..1] length, [2] driver octet, [3..] frame
            // An empty queue is shown twice: the length octets read 0xFFFF and the result is 0.
            // The result of deliver() is dropped on purpose, as it would be 3.
            if (dch_rx_.empty()) {
                rec[0] = rec[1] = 0xFF;
                deliver(buf, size, rec.data(), 3);
                return 0;
            }
            // The entry is moved out before the pop, which destroys the queue's element.
            auto [octet, frame, named, cut_head] = std::move(dch_rx_.front());
            dch_rx_.pop_front();
            // These one or two octets go out raw, with no head built in front, so the result is
            // shorter than a head.
            if (cut_head) return deliver(buf, size, frame.data(), frame.size());
            // Only the length octets follow the named length. A 10-octet frame named as 20 gives
            // 0x00 0x14 in the head, while the result is 13.
            const size_t length = named ? named : frame.size();
            rec[0] = static_cast<uint8_t>(length >> 8);
            rec[1] = static_cast<uint8_t>(length & 0xFF);
            rec[2] = octet;
            std::memcpy(rec.data() + 3, frame.data(), frame.size());
            return deliver(buf, size, rec.data(), 3 + frame.size());
        }
        case 242:  // layer-1 primitive: [0] 0xFF none, [1] code, [2] parameter
            if (primitives_.empty()) {
                rec[0] = 0xFF;
                deliver(buf, size, rec.data(), 3);
                return 0;
            }
            // rec[0] keeps its initial 0, which is what distinguishes a primitive from the 0xFF of
            // an empty queue.
            rec[1] = primitives_.front().code;
            rec[2] = primitives_.front().param;
            primitives_.pop_front();
            return deliver(buf, size, rec.data(), 3);
        case 243:
            return deliver(buf, size, &fstate_, 1);
        case 246: {  // B-channel block: [0..1] L, [2] extra octet, [3..] L-1 data bytes
            if (bch_rx_.empty()) {
                rec[0] = rec[1] = 0xFF;
                deliver(buf, size, rec.data(), 2);
                return 0;
            }
            BchRxBlock blk = std::move(bch_rx_.front());
            bch_rx_.pop_front();
            // The length counts the extra octet but not its own two octets: 160 data bytes give
            // 161, stored as 0x00 0xA1, and a result of 163. The largest block, 2047 data bytes,
            // gives 2050 octets and fits rec.
            const size_t len = blk.data.size() + 1;
            rec[0] = static_cast<uint8_t>(len >> 8);
            rec[1] = static_cast<uint8_t>(len & 0xFF);
            rec[2] = blk.extra;
            // An empty vector may return a null data(), which memcpy must not be given even for
            // zero octets. Such a block still goes out as three octets with length 1.
            if (!blk.data.empty()) std::memcpy(rec.data() + 3, blk.data.data(), blk.data.size());
            return deliver(buf, size, rec.data(), 2 + len);
        }
        case 247:
            return deliver(buf, size, &status_, 1);
        case 248:
            return deliver(buf, size, &alarm_bits_, 1);
        // This address lies above the register banks, so it has a field of its own, and reading it
        // clears nothing.
        case kRegF9:
            return deliver(buf, size, &reg_f9_, 1);
        default:
            return fail(EINVAL);
    }
}

namespace {

// A log that a long run writes to on every pass keeps its newest half.
template <typename T>
void keep_newest(std::vector<T>& log) {
    // Called before each append, so a log peaks at kMaxLog entries. At 4096 the oldest 2048 go at
    // once, which keeps the cost of shifting the rest off most writes.
    if (log.size() >= Framer::kMaxLog)
        log.erase(log.begin(), log.begin() + static_cast<long>(log.size() / 2));
}

}  // namespace

// No buffer size is passed in: the caller must supply as many octets as the operation or the
// record's own length calls for. A successful write returns the octets consumed.
ssize_t Framer::write(const void* buf, size_t count) {
    const auto* b = static_cast<const uint8_t*>(buf);
    // A null buffer skips this branch and ends in the EFAULT below, as it does for operation 245.
    if (count == 241 && b) {  // [0] 0, [1] length, [2..] frame
        const size_t len = b[1];
        // The length is a single octet, so a frame written here has 1 to 255 octets.
        if (len == 0) return fail(EINVAL);
        Bytes frame(b + 2, b + 2 + len);
        std::function<void(const Bytes&)> hook;
        {
            Lock l(mu_);
            dch_tx_.push_back(frame);
            if (dch_tx_.size() > kMaxLog) dch_tx_.pop_front();
            // The hook is copied under the lock, so replacing or clearing on_tx_frame on another
            // thread cannot destroy the function while it runs.
            hook = on_tx_frame;
        }
        // Outside the lock: the hook sends on the line port, whose own lock
        // is held while the port's peer-gone hook sets the framer's line state.
        if (hook) hook(frame);
        return static_cast<ssize_t>(2 + len);
    }
    if (count == 245 && b) {  // [0..1] length, high octet at most 5; [2..] block
        // A high octet of 5 allows at most 0x5FF, or 1535 octets. For example, 0x01 0x02 means 258
        // octets and a result of 260. Unlike a D-channel frame, a block of length 0 is accepted.
        if (b[0] > 5) return fail(EINVAL);
        const size_t len = static_cast<size_t>(b[0]) << 8 | b[1];
        Bytes block(b + 2, b + 2 + len);
        std::function<void(const Bytes&)> hook;
        {
            Lock l(mu_);
            bch_tx_.push_back(block);
            if (bch_tx_.size() > kMaxLog) bch_tx_.pop_front();
            hook = on_bch_tx;
        }
        if (hook) hook(block);  // outside the lock, as for the D-channel
        return static_cast<ssize_t>(2 + len);
    }
    Lock l(mu_);
    // This comes ahead of the null check because the operation carries no data. It is only
    // counted; blocks already kept stay until take_bch_tx().
    if (count == 244) {  // empty the B-channel transmit queue; no record
        ++bch_resets_;
        return 0;
    }
    if (!b) return fail(EFAULT);
    if (count < kRegisters) {
        const auto reg = static_cast<uint8_t>(count);
        write_bank_[reg] = *b;
        // For the other kinds the read bank belongs to the line side, so a program write must not
        // disturb what the next read gives. written_reg() shows the written value for every kind.
        if (framer_reg_kind(reg) == RegKind::Control) read_bank_[reg] = *b;
        // A board that runs for hours writes its signalling registers every
        // 20 ms: the log keeps the newest writes only.
        if (write_log_.size() >= kMaxWriteLog)
            write_log_.erase(write_log_.begin(), write_log_.begin() + kMaxWriteLog / 2);
        write_log_.push_back({reg, *b});
        // This hook runs under the lock, unlike the two transmit hooks, and sees the banks and the
        // log already updated.
        if (on_reg_write) on_reg_write(reg, *b);
        return 1;
    }
    switch (count) {
        case 246:
            keep_newest(monitor_writes_);
            monitor_writes_.push_back(*b);
            return 1;
        case 247:
            // The map keeps the latest value for a code, while the log below keeps repeats and
            // their order.
            indicators_[b[0]] = b[1];
            keep_newest(indicator_log_);
            indicator_log_.push_back({b[0], b[1]});
            if (on_indicator) on_indicator(b[0], b[1]);
            return 2;
        case 248:
            // The record stays unset until the first write, so crc4_record() can tell "never
            // written" from two zero octets.
            crc4_ = std::array<uint8_t, 2>{b[0], b[1]};
            return 2;
        case 253:
        case 254:
            // Operation 253 sets entry 0 and operation 254 sets entry 1.
            leds_[count - 253] = *b;
            return 1;
        default:
            return fail(EINVAL);
    }
}

void Framer::set_read_reg(uint8_t reg, uint8_t value) {
    Lock l(mu_);
    // This replaces the whole value whatever the register's kind, including bits latched but not
    // yet read. Addresses outside the banks, other than kRegF9, are ignored.
    if (reg < kRegisters) read_bank_[reg] = value;
    if (reg == kRegF9) reg_f9_ = value;
}
void Framer::raise_bits(uint8_t reg, uint8_t bits) {
    Lock l(mu_);
    // Bits add up until a read clears them: 0x01 followed by 0x04 leaves 0x05. Overwriting instead
    // would lose an event the program has not yet seen.
    if (reg < kRegisters) read_bank_[reg] |= bits;
}
uint8_t Framer::read_reg(uint8_t reg) const {
    Lock l(mu_);
    if (reg == kRegF9) return reg_f9_;
    return reg < kRegisters ? read_bank_[reg] : 0;
}
uint8_t Framer::written_reg(uint8_t reg) const {
    Lock l(mu_);
    return reg < kRegisters ? write_bank_[reg] : 0;
}
std::vector<Framer::RegWrite> Framer::write_log() const {
    Lock l(mu_);
    return write_log_;
}
void Framer::clear_write_log() {
    Lock l(mu_);
    write_log_.clear();
}
bool Framer::push_rx_frame(const Bytes& frame, uint8_t driver_octet, uint16_t named_length) {
    Lock l(mu_);
    // read() copies the frame into a fixed buffer without checking its size again, so this limit
    // must hold for every queued frame.
    if (frame.empty() || frame.size() > kMaxDchFrame) return false;
    if (dch_rx_.size() >= kMaxDchWaiting) return false;  // the program is not reading
    dch_rx_.push_back(DchRx{driver_octet, frame, named_length});
    return true;
}
bool Framer::push_rx_cut_head(const Bytes& head) {
    Lock l(mu_);
    // A full head has three octets, so only one or two count as cut. The entry shares the frame
    // queue and is read in its turn.
    if (head.empty() || head.size() >= 3) return false;
    if (dch_rx_.size() >= kMaxDchWaiting) return false;
    dch_rx_.push_back(DchRx{0, head, 0, true});
    return true;
}
size_t Framer::rx_frames_waiting() const {
    Lock l(mu_);
    return dch_rx_.size();
}
std::deque<Bytes> Framer::take_tx_frames() {
    Lock l(mu_);
    // The queue is handed over and emptied in one step under the lock, so a frame written
    // meanwhile lands either in this result or in the next.
    return std::exchange(dch_tx_, {});
}
void Framer::push_primitive(uint8_t code, uint8_t param) {
    Lock l(mu_);
    primitives_.push_back({code, param});
}
size_t Framer::primitives_waiting() const {
    Lock l(mu_);
    return primitives_.size();
}
void Framer::set_fstate(uint8_t fstate) {
    Lock l(mu_);
    fstate_ = fstate;
}
uint8_t Framer::fstate() const {
    Lock l(mu_);
    return fstate_;
}
bool Framer::push_bch_rx(const Bytes& data, uint8_t extra) {
    Lock l(mu_);
    // The extra octet counts towards the limit, so data may hold up to 2047 bytes. Empty data is
    // allowed.
    if (data.size() + 1 > kMaxBchBlock) return false;
    if (bch_rx_.size() >= kMaxBchWaiting) return false;  // the program is not reading
    bch_rx_.push_back({extra, data});
    return true;
}
size_t Framer::bch_rx_waiting() const {
    Lock l(mu_);
    return bch_rx_.size();
}
std::deque<Bytes> Framer::take_bch_tx() {
    Lock l(mu_);
    return std::exchange(bch_tx_, {});
}
unsigned Framer::bch_tx_resets() const {
    Lock l(mu_);
    return bch_resets_;
}
std::vector<uint8_t> Framer::monitor_writes() const {
    Lock l(mu_);
    return monitor_writes_;
}
std::map<uint8_t, uint8_t> Framer::indicators() const {
    Lock l(mu_);
    return indicators_;
}
std::vector<std::array<uint8_t, 2>> Framer::indicator_log() const {
    Lock l(mu_);
    return indicator_log_;
}
void Framer::set_status(uint8_t status) {
    Lock l(mu_);
    status_ = status;
}
std::optional<std::array<uint8_t, 2>> Framer::crc4_record() const {
    Lock l(mu_);
    return crc4_;
}
void Framer::set_alarm_bits(uint8_t bits) {
    Lock l(mu_);
    alarm_bits_ = bits;
}
std::array<uint8_t, 2> Framer::leds() const {
    Lock l(mu_);
    return leds_;
}
// A transmit hook already copied by a write in progress can still run after this returns, so what
// it uses must outlive that write.
void Framer::reset() {
    Lock l(mu_);
    read_bank_.fill(0);
    write_bank_.fill(0);
    write_log_.clear();
    dch_rx_.clear();
    dch_tx_.clear();
    primitives_.clear();
    fstate_ = 0;
    bch_rx_.clear();
    bch_tx_.clear();
    bch_resets_ = 0;
    monitor_writes_.clear();
    indicators_.clear();
    indicator_log_.clear();
    status_ = 0;
    crc4_.reset();
    alarm_bits_ = 0;
    reg_f9_ = 0;
    leds_ = {};
    on_reg_write = nullptr;
    on_reg_read = nullptr;
    on_tx_frame = nullptr;
    on_bch_tx = nullptr;
    on_indicator = nullptr;
}

// ---------------------------------------------------------------- TDM switch

ssize_t TdmSwitch::write(const void* buf, size_t address) {
    Lock l(mu_);
    const auto* b = static_cast<const uint8_t*>(buf);
    if (!b) return fail(EFAULT);
    // The range is tested before the narrowing below; 0x10000 would otherwise turn into address 0.
    if (address >= kWords) return fail(EINVAL);
    const auto addr = static_cast<uint16_t>(address);
    // The octets 0x34 0x12 make the word 0x1234.
    const auto word = static_cast<uint16_t>(b[0] | b[1] << 8);
    mem_[addr] = word;
    keep_newest(log_);  // the DTMF poll writes on every pass while a call is up
    log_.push_back({addr, word});
    // Memory is updated first, so the hook reads the new word through word() and may replace it
    // with set_word().
    if (on_write) on_write(addr, word);
    return 2;
}

long TdmSwitch::ioctl(unsigned long request, uintptr_t arg) {
    Lock l(mu_);
    if (request != REQ_READ_WORD || arg >= kWords) return fail(EINVAL);
    const auto addr = static_cast<uint16_t>(arg);
    if (on_read) {
        // An empty answer from the hook falls back to memory, and a given one is not stored. Words
        // come back as 0 to 65535, so they cannot be confused with the -1 of a failure.
        if (auto w = on_read(addr)) return *w;
    }
    return mem_[addr];
}

uint16_t TdmSwitch::word(uint16_t address) const {
    Lock l(mu_);
    // A 16-bit address covers exactly the kWords entries, so no range check is needed.
    return mem_[address];
}
// Neither the log nor on_write sees this store, so a hook can call it without triggering itself.
void TdmSwitch::set_word(uint16_t address, uint16_t word) {
    Lock l(mu_);
    mem_[address] = word;
}
std::vector<TdmSwitch::WordWrite> TdmSwitch::write_log() const {
    Lock l(mu_);
    return log_;
}
void TdmSwitch::clear_write_log() {
    Lock l(mu_);
    log_.clear();
}
void TdmSwitch::reset() {
    Lock l(mu_);
    std::fill(mem_.begin(), mem_.end(), 0);
    log_.clear();
    on_write = nullptr;
    on_read = nullptr;
}

// ---------------------------------------------------------------- C5402 host port

uint16_t DspHostPort::fetch(uint16_t address) {
    if (on_word_read) {
        if (auto w = on_word_read(address)) return *w;
    }
    return mem_[address];
}

ssize_t DspHostPort::read(void* buf, size_t reg, size_t size) {
    Lock l(mu_);
    if (!buf) return fail(EFAULT);
    uint8_t v = 0;
    switch (reg) {
        case REG_HPIC_HI:
            v = static_cast<uint8_t>(hpic_ >> 8);
            break;
        case REG_HPIC_LO:
            v = static_cast<uint8_t>(hpic_);
            break;
        case REG_HPIA_HI:
            v = static_cast<uint8_t>(hpia_ >> 8);
            break;
        case REG_HPIA_LO:
            v = static_cast<uint8_t>(hpia_);
            break;
        case REG_HPID_INC_HI:
        case REG_HPID_HI:
            // Reading the high byte latches the whole word, so the low byte belongs to the same
            // word even if the DSP side changes memory in between. With 0x1234 at HPIA 0x0100,
            // register 16 gives 0x12, then register 17 gives 0x34 and HPIA becomes 0x0101.
            read_latch_ = fetch(hpia_);
            v = static_cast<uint8_t>(read_latch_ >> 8);
            break;
        case REG_HPID_INC_LO:
        case REG_HPID_LO:
            // This comes from the latch, not from memory: without a high-byte read first, it
            // repeats the low byte of the word fetched last.
            v = static_cast<uint8_t>(read_latch_);
            if (reg == REG_HPID_INC_LO) ++hpia_;  // read: post-increment
            break;
        default:
            return fail(EINVAL);
    }
    // By now an incrementing low-byte read has already moved HPIA, so a hook that calls hpia()
    // sees the next address.
    if (on_access) on_access(static_cast<uint8_t>(reg), false, v);
    if (logging_) log_.push_back({static_cast<uint8_t>(reg), false, v});
    return deliver(buf, size, &v, 1);
}

ssize_t DspHostPort::write(const void* buf, size_t reg) {
    Lock l(mu_);
    const auto* b = static_cast<const uint8_t*>(buf);
    if (!b) return fail(EFAULT);
    const uint8_t v = *b;
    // This pass only reports the access, ahead of any change of state. An unknown register goes
    // unreported and is refused by the second switch.
    switch (reg) {
        case REG_HPIC_HI:
        case REG_HPIC_LO:
        case REG_HPIA_HI:
        case REG_HPIA_LO:
        case REG_HPID_INC_HI:
        case REG_HPID_HI:
        case REG_HPID_INC_LO:
        case REG_HPID_LO:
            if (on_access) on_access(static_cast<uint8_t>(reg), true, v);
            if (logging_) log_.push_back({static_cast<uint8_t>(reg), true, v});
            break;
        default:
            break;
    }
    switch (reg) {
        case REG_HPIC_HI:
            // A high byte is only held aside; the register changes when the low byte arrives.
            // Writing 0x01 to the address high and 0x80 to the address low therefore moves HPIA to
            // 0x0180 in one step.
            hpic_hi_ = v;
            return 1;
        case REG_HPIC_LO:
            hpic_ = static_cast<uint16_t>(hpic_hi_ << 8 | v);
            // The hook runs once per complete control word, with both bytes in place.
            if (on_control) on_control(hpic_);
            return 1;
        case REG_HPIA_HI:
            hpia_hi_ = v;
            return 1;
        case REG_HPIA_LO:
            hpia_ = static_cast<uint16_t>(hpia_hi_ << 8 | v);
            return 1;
        case REG_HPID_INC_HI:
        case REG_HPID_HI:
            data_hi_ = v;
            return 1;
        case REG_HPID_INC_LO:
        case REG_HPID_LO: {
            // To fill memory from 0x1000, the program sets HPIA to 0x0FFF: the first word then
            // lands at 0x1000 and the next at 0x1001. The address wraps from 0xFFFF to 0.
            if (reg == REG_HPID_INC_LO) ++hpia_;  // write: pre-increment
            const auto word = static_cast<uint16_t>(data_hi_ << 8 | v);
            mem_[hpia_] = word;
            ++words_written_;
            // HPIA still points at the word just stored, and the count already includes it.
            if (on_word_write) on_word_write(hpia_, word);
            return 1;
        }
        default:
            return fail(EINVAL);
    }
}

uint16_t DspHostPort::word(uint16_t address) const {
    Lock l(mu_);
    return mem_[address];
}
// This bypasses HPIA, the word count and on_word_write, so only host writes show up in those.
void DspHostPort::set_word(uint16_t address, uint16_t word) {
    Lock l(mu_);
    mem_[address] = word;
}
uint16_t DspHostPort::hpia() const {
    Lock l(mu_);
    return hpia_;
}
uint16_t DspHostPort::hpic() const {
    Lock l(mu_);
    return hpic_;
}
uint64_t DspHostPort::words_written() const {
    Lock l(mu_);
    return words_written_;
}
// Switching off stops new entries but keeps those already gathered; clear_access_log() drops them.
void DspHostPort::log_accesses(bool on) {
    Lock l(mu_);
    logging_ = on;
}
std::vector<DspHostPort::Access> DspHostPort::access_log() const {
    Lock l(mu_);
    return log_;
}
void DspHostPort::clear_access_log() {
    Lock l(mu_);
    log_.clear();
}
void DspHostPort::reset() {
    Lock l(mu_);
    logging_ = false;
    log_.clear();
    on_access = nullptr;
    std::fill(mem_.begin(), mem_.end(), 0);
    hpic_ = hpia_ = 0;
    hpic_hi_ = hpia_hi_ = data_hi_ = 0;
    read_latch_ = 0;
    words_written_ = 0;
    on_word_write = nullptr;
    on_word_read = nullptr;
    on_control = nullptr;
}

// ---------------------------------------------------------------- the board

namespace {

struct DevPath {
    const char* path;
    Dev dev;
};
constexpr DevPath kPaths[] = {
    {"/dev/devcpld", Dev::Cpld}, {"/dev/devGPIO", Dev::Gpio}, {"/dev/devPEB2256", Dev::Peb},
    {"/dev/devact", Dev::Act},   {"/dev/devnor", Dev::Nor},   {"/dev/devdsp", Dev::Dsp},
};

}  // namespace

const char* dev_name(Dev d) {
    // The names are indexed by the enumerator's value, so their order must follow Dev and a new
    // device needs an entry here.
    constexpr const char* kNames[] = {"cpld", "gpio", "peb", "act", "nor", "dsp"};
    return kNames[static_cast<size_t>(d)];
}

Board::Board() = default;

int Board::open(const char* path, int) {
    std::lock_guard<std::mutex> l(mu_);
    if (!path) return static_cast<int>(fail(EFAULT));
    for (const auto& p : kPaths) {
        if (std::strcmp(path, p.path) != 0) continue;
        // A device marked missing fails just as an unknown path does, and uses up no descriptor
        // number.
        for (const auto& m : missing_)
            if (m == path) return static_cast<int>(fail(ENOENT));
        // Numbers are never reused, not even after reset(), so a descriptor kept from before a
        // reset gives EBADF instead of reaching another device.
        const int fd = next_fd_++;
        fds_[fd] = p.dev;
        if (record_) ops_.push_back({p.dev, 'o', 0, 0});
        return fd;
    }
    return static_cast<int>(fail(ENOENT));
}

// The board's lock is released on return, before any model is called. It is not recursive, so
// holding it across the call would deadlock a hook that calls back into the board.
std::optional<Dev> Board::dev_of(int fd) const {
    std::lock_guard<std::mutex> l(mu_);
    auto it = fds_.find(fd);
    if (it == fds_.end()) return std::nullopt;
    return it->second;
}

void Board::note(Dev d, char kind, size_t count, uintptr_t arg) {
    std::lock_guard<std::mutex> l(mu_);
    if (record_) ops_.push_back({d, kind, count, arg});
}

ssize_t Board::read(int fd, void* buf, size_t count, size_t size) {
    auto d = dev_of(fd);
    if (!d) return fail(EBADF);
    // Recording comes before the model answers, so calls that the model then refuses appear in the
    // list too, while calls on an unknown descriptor do not.
    note(*d, 'r', count, 0);
    switch (*d) {
        case Dev::Cpld:
            return cpld.read(buf, count, size);
        case Dev::Gpio:
            return gpio.read(buf, count, size);
        case Dev::Peb:
            return framer.read(buf, count, size);
        case Dev::Dsp:
            return dsp.read(buf, count, size);
        case Dev::Act:  // read through request 278
        case Dev::Nor:
            break;
    }
    return fail(EINVAL);
}

ssize_t Board::write(int fd, const void* buf, size_t count) {
    auto d = dev_of(fd);
    if (!d) return fail(EBADF);
    note(*d, 'w', count, 0);
    switch (*d) {
        case Dev::Peb:
            return framer.write(buf, count);
        case Dev::Act:
            return tdm.write(buf, count);
        case Dev::Dsp:
            return dsp.write(buf, count);
        case Dev::Cpld:
        case Dev::Gpio:
        case Dev::Nor:
            break;
    }
    return fail(EINVAL);
}

long Board::ioctl(int fd, unsigned long request, uintptr_t arg) {
    auto d = dev_of(fd);
    if (!d) return fail(EBADF);
    // The request number takes the place of the count in the recorded entry.
    note(*d, 'i', request, arg);
    switch (*d) {
        case Dev::Cpld:
            return cpld.ioctl(request, arg);
        case Dev::Gpio:
            return gpio.ioctl(request, arg);
        case Dev::Act:
            return tdm.ioctl(request, arg);
        case Dev::Peb:
        case Dev::Dsp:
        case Dev::Nor:
            break;
    }
    return fail(EINVAL);
}

// Run this after reset(), which restores the default identity and empties the missing list. The
// octet settings keep only their low eight bits.
void Board::configure_from_settings() {
    gpio.set_identity(static_cast<uint8_t>(settings::num("sim.rack")),
                      static_cast<uint8_t>(settings::num("sim.slot")),
                      static_cast<uint8_t>(settings::num("sim.board_id")));
    cpld.set_version(static_cast<uint8_t>(settings::num("sim.cpld_version")));
    cpld.set_dip(static_cast<uint8_t>(settings::num("sim.dip_switch")));
    watchdog.set_timeout_ms(static_cast<uint64_t>(settings::num("sim.watchdog_ms")));
    std::stringstream list(settings::str("sim.missing_devices"));
    std::string item;
    // For "/dev/devnor, /dev/devdsp" the second item starts with a space, which the trimming
    // removes so that it can match a path exactly. Items that are empty or all spaces are skipped.
    while (std::getline(list, item, ',')) {
        const auto b = item.find_first_not_of(' ');
        const auto e = item.find_last_not_of(' ');
        if (b != std::string::npos) set_missing(item.substr(b, e - b + 1), true);
    }
}

void Board::set_missing(const std::string& path, bool missing) {
    std::lock_guard<std::mutex> l(mu_);
    // Removing first keeps a path from being listed twice, so one call with false is enough to
    // bring the device back.
    std::erase(missing_, path);
    if (missing) missing_.push_back(path);
}

void Board::reset() {
    {
        std::lock_guard<std::mutex> l(mu_);
        fds_.clear();
        missing_.clear();
        record_ = false;
        ops_.clear();
    }
    watchdog.reset();
    cpld.reset();
    gpio.reset();
    framer.reset();
    tdm.reset();
    dsp.reset();
}

void Board::record_ops(bool on) {
    std::lock_guard<std::mutex> l(mu_);
    record_ = on;
}
std::vector<Op> Board::ops() const {
    std::lock_guard<std::mutex> l(mu_);
    return ops_;
}
void Board::clear_ops() {
    std::lock_guard<std::mutex> l(mu_);
    ops_.clear();
}

Board& board() {
    // The first call builds the board, and threads that arrive meanwhile wait for it to finish, so
    // they share one instance.
    static platform::NoDestroy<Board> b;  // the program's threads use it until exit
    return b.get();
}

}  // namespace sim
