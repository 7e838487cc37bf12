// Device models of the simulated board. Each model keeps the contract the
// program relies on (register-as-count, the framer's driver operations, the
// TDM switch words, the C5402 host port); tests and later models reach them
// through the accessors at the bottom (sim::framer(), sim::tdm(), ...).
//
// Every model guards its state with its own recursive mutex. Hooks run with
// that lock held and may call the model's own methods; they must not block.
// A read stores at most the caller's size and returns the record's whole
// length, as the device seam asks.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/device.h"
#include "sim/framer_regs.h"

namespace sim {

using Bytes = std::vector<uint8_t>;

// A plain device request (ioctl) as the program issued it.
struct Request {
    unsigned long request;
    uintptr_t arg;
};

// ---------------------------------------------------------------- watchdog
// Pulses arm it; once armed, no pulse for the timeout means the board resets.
// A disable (CPLD request 4) disarms it until the next pulse.
class Watchdog {
public:
    void set_timeout_ms(uint64_t ms);
    uint64_t timeout_ms() const;
    void pulse(uint64_t now_ms);
    void disarm();
    bool armed() const;
    bool expired(uint64_t now_ms) const;
    uint64_t pulses() const;
    uint64_t last_pulse_ms() const;
    void reset();

private:
    mutable std::recursive_mutex mu_;
    uint64_t timeout_ms_ = 5000;
    uint64_t last_ms_ = 0;
    uint64_t pulses_ = 0;
    bool armed_ = false;
};

// Monotonic milliseconds; the clock the watchdog is served with.
uint64_t monotonic_ms();

// ---------------------------------------------------------------- CPLD
class Cpld {
public:
    enum : uint16_t { REG_DIP_STATUS = 0x200, REG_VERSION = 0x600 };
    enum : unsigned long { REQ_WDT_KICK = 0, REQ_WDT_OFF = 4, REQ_KERNEL_FAULT = 5 };

    explicit Cpld(Watchdog& wd) : wd_(wd) {}
    ssize_t read(void* buf, size_t reg, size_t size);
    long ioctl(unsigned long request, uintptr_t arg);

    void set_version(uint8_t v);
    void set_dip(uint8_t v);
    uint8_t version() const;
    uint8_t dip() const;
    unsigned disables() const;
    unsigned kernel_faults() const;
    // Fault injection: pulses stop reaching the watchdog (a hung pulse line).
    void hold_pulses(bool on);
    std::function<void()> on_kernel_fault;
    // Served by the watchdog; tests may replace it.
    std::function<uint64_t()> clock = monotonic_ms;
    void reset();

private:
    mutable std::recursive_mutex mu_;
    Watchdog& wd_;
    uint8_t version_ = 0x10;
    uint8_t dip_ = 0;
    unsigned disables_ = 0;
    unsigned faults_ = 0;
    bool hold_ = false;
};

// ---------------------------------------------------------------- GPIO
class Gpio {
public:
    enum : uint16_t { REG_RACK_SLOT = 0xA0, REG_BOARD_ID = 0xA1 };

    ssize_t read(void* buf, size_t reg, size_t size);
    long ioctl(unsigned long request, uintptr_t arg);

    void set_identity(uint8_t rack, uint8_t slot, uint8_t board_id);
    // Clock-mode and device requests (97, 112, 119, 120, 128), in order.
    std::vector<Request> requests() const;
    void reset();

private:
    mutable std::recursive_mutex mu_;
    uint8_t rack_ = 0, slot_ = 0, board_id_ = 1;
    std::vector<Request> requests_;
};

// ---------------------------------------------------------------- framer
// PEB2256. What a register read gives is decided by the register map
// (sim/framer_regs.h): control registers read back their last write, status
// registers and the receive halves of the FIFOs and signalling banks give
// what the line side set (set_read_reg, raise_bits), interrupt status
// registers are cleared by their read. Every write is kept in the write bank
// and the write log whatever the kind. Counts 241-248, 253 and 254 are the
// driver's operations with their records.
class Framer {
public:
    static constexpr size_t kRegisters = kFramerRegisters;  // counts 0..240
    static constexpr size_t kMaxDchFrame = 512;             // op 241 read record: 3 + frame
    static constexpr size_t kMaxDchWaiting = 1024;          // received frames the program has not read
    static constexpr size_t kMaxBchBlock = 2048;            // op 246 read: L counts the extra octet
    static constexpr size_t kMaxBchTxBlock = 0x5FF;         // op 245: length high octet at most 5
    static constexpr size_t kMaxBchWaiting = 1024;          // received blocks the program has not read
    static constexpr size_t kRegF9 = 249;                   // a register above the operations' counts
    static constexpr size_t kMaxLog = 4096;                 // indicator and op-246 logs keep the newest
    static constexpr size_t kMaxWriteLog = 1 << 20;         // register writes kept

    struct RegWrite {
        uint8_t reg;
        uint8_t value;
    };
    struct L1Primitive {
        uint8_t code;
        uint8_t param;
    };
    struct BchRxBlock {
        uint8_t extra;  // the octet counted in L and not forwarded
        Bytes data;
    };

    ssize_t read(void* buf, size_t count, size_t size);
    ssize_t write(const void* buf, size_t count);

    // Register banks. set_read_reg sets what the next read of the address
    // gives (on a control register: its value, as a chip reset would); on an
    // interrupt status register raise_bits latches more bits beside those set.
    // read_reg is a look that clears nothing. Register 0xF9 (count 249) is
    // read like a status register.
    void set_read_reg(uint8_t reg, uint8_t value);
    void raise_bits(uint8_t reg, uint8_t bits);
    uint8_t read_reg(uint8_t reg) const;
    uint8_t written_reg(uint8_t reg) const;   // last value the program wrote
    std::vector<RegWrite> write_log() const;  // every register write, in order (the newest 2^20)
    void clear_write_log();

    // D-channel (op 241): frames from the line wait for the program (false:
    // empty, too long, or kMaxDchWaiting already wait); frames the program
    // writes are kept in order (the newest kMaxLog) and handed to on_tx_frame,
    // which runs outside the model's lock.
    // named_length other than 0 is what the record's length octets say, the
    // read still delivering the frame alone (a driver record cut short).
    bool push_rx_frame(const Bytes& frame, uint8_t driver_octet = 0, uint16_t named_length = 0);
    // A read that delivers only these octets of a record's three-octet head.
    bool push_rx_cut_head(const Bytes& head);
    size_t rx_frames_waiting() const;
    std::deque<Bytes> take_tx_frames();

    // Layer 1 (ops 242, 243).
    void push_primitive(uint8_t code, uint8_t param = 0);
    size_t primitives_waiting() const;
    void set_fstate(uint8_t fstate);
    uint8_t fstate() const;

    // B-channel data (ops 244, 245, 246): blocks from the line wait for the
    // program (false: too long, or kMaxBchWaiting already wait); blocks the
    // program writes are kept and handed to on_bch_tx, outside the model's lock.
    bool push_bch_rx(const Bytes& data, uint8_t extra = 0);
    size_t bch_rx_waiting() const;
    std::deque<Bytes> take_bch_tx();
    unsigned bch_tx_resets() const;
    std::vector<uint8_t> monitor_writes() const;  // op 246 writes (0x20 octets)

    // Status indicators (op 247), CRC4 and alarm bits (op 248), LEDs (253/254).
    std::map<uint8_t, uint8_t> indicators() const;
    std::vector<std::array<uint8_t, 2>> indicator_log() const;
    void set_status(uint8_t status);  // op 247 read
    std::optional<std::array<uint8_t, 2>> crc4_record() const;
    void set_alarm_bits(uint8_t bits);  // op 248 read
    std::array<uint8_t, 2> leds() const;

    // Hooks for the line side (PRI, R2 later): called after the model stored the item.
    std::function<void(uint8_t reg, uint8_t value)> on_reg_write;
    std::function<void(const Bytes& frame)> on_tx_frame;
    std::function<void(const Bytes& block)> on_bch_tx;
    std::function<void(uint8_t code, uint8_t value)> on_indicator;  // op 247 write
    // Called before a program read of a register (counts 0..240) is served,
    // with no lock of the model held, so the line side can bring the
    // register up to date first.
    std::atomic<void (*)(uint8_t reg)> on_reg_read{nullptr};
    void reset();

private:
    mutable std::recursive_mutex mu_;
    std::array<uint8_t, kRegisters> read_bank_{};
    std::array<uint8_t, kRegisters> write_bank_{};
    std::vector<RegWrite> write_log_;
    struct DchRx {
        uint8_t octet;
        Bytes frame;
        uint16_t named;
        bool cut_head = false;
    };
    std::deque<DchRx> dch_rx_;
    std::deque<Bytes> dch_tx_;
    std::deque<L1Primitive> primitives_;
    uint8_t fstate_ = 0;
    std::deque<BchRxBlock> bch_rx_;
    std::deque<Bytes> bch_tx_;
    unsigned bch_resets_ = 0;
    std::vector<uint8_t> monitor_writes_;
    std::map<uint8_t, uint8_t> indicators_;
    std::vector<std::array<uint8_t, 2>> indicator_log_;
    uint8_t status_ = 0;
    std::optional<std::array<uint8_t, 2>> crc4_;
    uint8_t alarm_bits_ = 0;
    uint8_t reg_f9_ = 0;
    std::array<uint8_t, 2> leds_{};
};

// ---------------------------------------------------------------- TDM switch
// 16-bit word memory: a write stores one word (low byte first) at the address
// given as the count; request 278 reads the word at the address in its argument.
class TdmSwitch {
public:
    static constexpr size_t kWords = 0x10000;
    enum : unsigned long { REQ_READ_WORD = 278 };
    struct WordWrite {
        uint16_t address;
        uint16_t word;
    };

    ssize_t write(const void* buf, size_t address);
    long ioctl(unsigned long request, uintptr_t arg);

    uint16_t word(uint16_t address) const;
    void set_word(uint16_t address, uint16_t word);  // what the switch or the detector DSP holds
    std::vector<WordWrite> write_log() const;
    void clear_write_log();

    // Later models (mixer entries, the DTMF detector DSP behind the host-port
    // words) decode writes and may answer reads.
    std::function<void(uint16_t address, uint16_t word)> on_write;
    std::function<std::optional<uint16_t>(uint16_t address)> on_read;
    void reset();

private:
    mutable std::recursive_mutex mu_;
    std::vector<uint16_t> mem_ = std::vector<uint16_t>(kWords);
    std::vector<WordWrite> log_;
};

// ---------------------------------------------------------------- C5402 host port
// Registers 0/1 control (HPIC), 16/17 data with address increment, 32/33 address
// (HPIA), 48/49 data without increment; the even register is the high byte,
// which goes first. With increment a write stores at HPIA + 1 (pre-increment)
// and a read returns the word at HPIA and then moves on.
class DspHostPort {
public:
    static constexpr size_t kWords = 0x10000;
    enum : uint8_t {
        REG_HPIC_HI = 0,
        REG_HPIC_LO = 1,
        REG_HPID_INC_HI = 16,
        REG_HPID_INC_LO = 17,
        REG_HPIA_HI = 32,
        REG_HPIA_LO = 33,
        REG_HPID_HI = 48,
        REG_HPID_LO = 49,
    };

    ssize_t read(void* buf, size_t reg, size_t size);
    ssize_t write(const void* buf, size_t reg);

    uint16_t word(uint16_t address) const;
    void set_word(uint16_t address, uint16_t word);  // the DSP's side
    uint16_t hpia() const;
    uint16_t hpic() const;
    uint64_t words_written() const;

    // The DSP model (later) serves the handshake and the tone interface.
    std::function<void(uint16_t address, uint16_t word)> on_word_write;
    std::function<std::optional<uint16_t>(uint16_t address)> on_word_read;
    std::function<void(uint16_t hpic)> on_control;
    // Every register access: a write before it takes effect, a read with the
    // byte it gave; called with the port's lock held.
    std::function<void(uint8_t reg, bool write, uint8_t value)> on_access;
    // A log of the register accesses, kept while switched on (tests).
    struct Access {
        uint8_t reg;
        bool write;
        uint8_t value;
        bool operator==(const Access&) const = default;
    };
    void log_accesses(bool on);
    std::vector<Access> access_log() const;
    void clear_access_log();
    void reset();

private:
    uint16_t fetch(uint16_t address);
    mutable std::recursive_mutex mu_;
    std::vector<uint16_t> mem_ = std::vector<uint16_t>(kWords);
    uint16_t hpic_ = 0, hpia_ = 0;
    uint8_t hpic_hi_ = 0, hpia_hi_ = 0, data_hi_ = 0;
    uint16_t read_latch_ = 0;
    uint64_t words_written_ = 0;
    bool logging_ = false;
    std::vector<Access> log_;
};

// ---------------------------------------------------------------- the board
enum class Dev : uint8_t { Cpld, Gpio, Peb, Act, Nor, Dsp };
const char* dev_name(Dev d);

// One device call as the program made it (recorded only while enabled).
struct Op {
    Dev dev;
    char kind;      // 'o' open, 'r' read, 'w' write, 'i' ioctl
    size_t count;   // read/write count, or the ioctl request
    uintptr_t arg;  // ioctl argument
};

class Board final : public platform::DeviceBackend {
public:
    Board();
    int open(const char* path, int flags) override;
    ssize_t read(int fd, void* buf, size_t count, size_t size) override;
    ssize_t write(int fd, const void* buf, size_t count) override;
    long ioctl(int fd, unsigned long request, uintptr_t arg) override;

    // Identity and faults from the settings (sim.*).
    void configure_from_settings();
    // A device path that fails to open with ENOENT (e.g. "/dev/devnor").
    void set_missing(const std::string& path, bool missing);
    // Back to power-on state: models cleared, no descriptor open, nothing missing.
    void reset();

    void record_ops(bool on);
    std::vector<Op> ops() const;
    void clear_ops();

    Watchdog watchdog;
    Cpld cpld{watchdog};
    Gpio gpio;
    Framer framer;
    TdmSwitch tdm;
    DspHostPort dsp;

private:
    std::optional<Dev> dev_of(int fd) const;
    void note(Dev d, char kind, size_t count, uintptr_t arg);
    mutable std::mutex mu_;
    std::map<int, Dev> fds_;
    int next_fd_ = 1000;
    std::vector<std::string> missing_;
    bool record_ = false;
    std::vector<Op> ops_;
};

Board& board();
inline Watchdog& watchdog() {
    return board().watchdog;
}
inline Cpld& cpld() {
    return board().cpld;
}
inline Gpio& gpio() {
    return board().gpio;
}
inline Framer& framer() {
    return board().framer;
}
inline TdmSwitch& tdm() {
    return board().tdm;
}
inline DspHostPort& dsp() {
    return board().dsp;
}

}  // namespace sim
