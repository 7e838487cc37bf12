// Board identity, device descriptors, watchdog and the register wrappers.
// Every access to the board's devices goes through the functions here; the
// register (or framer driver operation) travels as the byte count.
#pragma once

#include <sys/time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

// Descriptors of the six devices; negative when the open failed (never closed).
extern int32_t cpld_fd;
extern int32_t gpio_fd;
extern int32_t peb_fd;
extern int32_t act_fd;
extern int32_t nor_fd;
extern int32_t dsp_fd;

// Nonzero: WDT_Kick pulses the watchdog. Written by the main and console
// threads, read by every caller of WDT_Kick.
extern std::atomic<uint8_t> wdt_kick_enable;

// Written on the main thread only.
extern struct timeval main_now_tv;
extern struct timeval tick_ref_tv;
// Centiseconds from tick_ref_tv to main_now_tv, stored once per pass; read by
// every thread (pass sys_tick.load() to printf-style functions).
extern std::atomic<uint32_t> sys_tick;

// Board identity, filled once at start-up. The GPIO driver fills rack and
// slot with one read, so the two bytes sit next to each other.
struct BrdRackSlot {
    uint8_t rack;
    uint8_t slot;
};
extern BrdRackSlot brd_rack_slot;
extern uint8_t& brd_rack;
extern uint8_t& brd_slot;
extern uint8_t cpld_version;
extern uint8_t brd_pri_flag;  // 1 = ISDN PRI, 0 = E1 R2

// Device paths, in the order BRD_OpenDevices opens them.
inline constexpr const char* kCpldDevice = "/dev/devcpld";
inline constexpr const char* kGpioDevice = "/dev/devGPIO";
inline constexpr const char* kPebDevice = "/dev/devPEB2256";
inline constexpr const char* kActDevice = "/dev/devact";
inline constexpr const char* kNorDevice = "/dev/devnor";
inline constexpr const char* kDspDevice = "/dev/devdsp";

// Device requests.
enum : unsigned long {
    CPLD_REQ_WDT_KICK = 0,
    CPLD_REQ_WDT_OFF = 4,
    CPLD_REQ_KERNEL_FAULT = 5,
    GPIO_REQ_AFTER_FRAMER_SETUP = 97,
    GPIO_REQ_CLOCK_MASTER = 112,
    GPIO_REQ_DEV_ON = 119,
    GPIO_REQ_DEV_OFF = 120,
    GPIO_REQ_CLOCK_SLAVE = 128,
    ACT_REQ_READ_WORD = 278,
};
// Registers read as counts.
enum : uint16_t {
    CPLD_REG_DIP_STATUS = 0x200,
    CPLD_REG_VERSION = 0x600,
    GPIO_REG_RACK_SLOT = 0xA0,
    GPIO_REG_BOARD_ID = 0xA1,
};
// Framer driver operations (count of read/write on the framer device).
enum : uint8_t {
    PEB_OP_DCH_FRAME = 241,
    PEB_OP_L1_PRIMITIVE = 242,
    PEB_OP_FSTATE = 243,
    PEB_OP_BCH_TX_RESET = 244,
    PEB_OP_BCH_TX = 245,
    PEB_OP_BCH_RX = 246,  // read: one block; write: the line monitor's octet
    PEB_OP_INDICATOR = 247,
    PEB_OP_CRC4_ALARM = 248,
    PEB_OP_LED1 = 253,
    PEB_OP_LED2 = 254,
};

// Watchdog.
void WDT_Kick();
int32_t WDT_Disable();
void WDT_KickEnable();
// The board state the LEDs show (0 normal, 1 set by the MP, 2 upgrading).
extern std::atomic<uint8_t> upgrade_led_mode;
void SetBoardState(uint8_t mode);
// The application reset: a reset record in the fault log, then the pulses
// stop and the watchdog resets the board.
[[noreturn]] void WatchdogReset();
// Tests: WatchdogReset runs this instead of waiting for ever (it must not return).
using WatchdogWaitFn = void (*)();
void board_set_watchdog_wait(WatchdogWaitFn fn);
int32_t CPLD_KernelFault();

// Start-up and the main loop's clock.
void BRD_OpenDevices();
void BRD_UpdateUptime();
void BRD_ReadRackSlot();
void BRD_ReadCpldVersion();
void BRD_ReadBoardId();
// Centiseconds from ref to now, modulo 2^32 (the sys_tick formula).
uint32_t BRD_TickBetween(const struct timeval& ref, const struct timeval& now);
// Local time of tv as "%d%02d%02d %d:%d:%d" (the date line and reset records).
void BRD_FormatDate(const struct timeval& tv, char* buf, size_t size);

// CPLD and GPIO: one byte register read, and the plain requests.
uint8_t CPLD_ReadReg(uint16_t reg);
long GPIO_Request(unsigned long request, uintptr_t arg);

// E1 framer (PEB2256): register number cut to 8 bits.
int32_t PEB_WriteReg(uint8_t reg, uint8_t value);
uint8_t PEB_ReadReg(uint8_t reg);
// Driver operations 241-248, 253/254: the buffer holds the operation's record
// (nullptr for operation 244).
int32_t PEB_WriteBlock(uint8_t operation, const void* buffer);
int32_t PEB_ReadBlock(uint8_t operation, void* buffer, size_t size);
template <size_t N>
int32_t PEB_ReadBlock(uint8_t operation, uint8_t (&buffer)[N]) {
    return PEB_ReadBlock(operation, buffer, N);
}
// Device reads whose record was longer than the caller's buffer (cut).
uint32_t BRD_ReadCuts();

// C5402 host port: one byte of a host-port register.
int32_t DSP_WriteReg(uint8_t reg, uint8_t value);
uint8_t DSP_ReadReg(uint8_t reg);

// TDM switch: one 16-bit word at an address, passed low byte first.
int32_t ACT_WriteReg(uint16_t address, uint16_t word);
uint16_t ACT_ReadReg(uint16_t address);

// Largest records the framer driver fills on a block read; callers size
// their buffers with these.
inline constexpr size_t PEB_DCH_RX_RECORD_MAX = 3 + 512;   // op 241 read
inline constexpr size_t PEB_BCH_RX_RECORD_MAX = 3 + 2048;  // op 246 read
inline constexpr size_t PEB_L1_RECORD_SIZE = 3;            // op 242 read
