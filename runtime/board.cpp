/*
 * Gives the rest of the program its access to the board's devices and keeps the uptime tick and
 * the board's identity. BRD_OpenDevices must run first, because the register, block, GPIO and
 * watchdog calls use the global descriptors it fills. Reads go through read_into, which limits the
 * result to the caller's buffer, while writes go straight to the device layer. For the uptime,
 * main_now_tv and tick_ref_tv must be set before BRD_UpdateUptime turns their difference into
 * sys_tick.
 */
#include "runtime/board.h"

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/device.h"
#include "runtime/trace.h"

int32_t cpld_fd = -1;
int32_t gpio_fd = -1;
int32_t peb_fd = -1;
int32_t act_fd = -1;
int32_t nor_fd = -1;
int32_t dsp_fd = -1;

// Gates only the kick in WDT_Kick; WDT_Disable sends its own request and leaves this flag
// unchanged.
std::atomic<uint8_t> wdt_kick_enable{1};

struct timeval main_now_tv {};
struct timeval tick_ref_tv {};
std::atomic<uint32_t> sys_tick{0};

BrdRackSlot brd_rack_slot{};
// References into brd_rack_slot, so the single read in BRD_ReadRackSlot updates both names.
uint8_t& brd_rack = brd_rack_slot.rack;
uint8_t& brd_slot = brd_rack_slot.slot;
uint8_t cpld_version = 0;
uint8_t brd_pri_flag = 0;

void WDT_Kick() {
    if (wdt_kick_enable.load(std::memory_order_relaxed) != 0)
        platform::dev_ioctl(cpld_fd, CPLD_REQ_WDT_KICK, 0);
}

int32_t WDT_Disable() {
    return static_cast<int32_t>(platform::dev_ioctl(cpld_fd, CPLD_REQ_WDT_OFF, 0));
}

void WDT_KickEnable() {
    wdt_kick_enable.store(1, std::memory_order_relaxed);
}

int32_t CPLD_KernelFault() {
    return static_cast<int32_t>(platform::dev_ioctl(cpld_fd, CPLD_REQ_KERNEL_FAULT, 0));
}

namespace {

struct DeviceEntry {
    const char* path;
    const char* name;
    int32_t* fd;
};

constexpr DeviceEntry kDevices[] = {
    {kCpldDevice, "CPLD", &cpld_fd}, {kGpioDevice, "GPIO", &gpio_fd}, {kPebDevice, "PEB", &peb_fd},
    {kActDevice, "ACT", &act_fd},    {kNorDevice, "NOR", &nor_fd},    {kDspDevice, "DSP", &dsp_fd},
};

}  // namespace

// A device that fails to open does not stop the loop; its descriptor stays negative and the
// remaining devices are still tried.
void BRD_OpenDevices() {
    for (const auto& d : kDevices) {
        *d.fd = platform::dev_open(d.path, O_RDWR | O_NONBLOCK);
        if (*d.fd >= 0) {
            std::printf("%s device ok \n", d.name);
        } else {
            std::printf("%s device fail \n", d.name);
            // perror writes to stderr, so stdout is flushed first to keep the two messages in
            // order.
            std::fflush(stdout);
            std::perror("open");
        }
    }
}

// Counts ticks of 10 ms. From 10.9 s to 12.1 s, secs is 2 and usecs is -800000, so the result is
// 200 - 80 = 120. The negative microsecond part is why the arithmetic is signed.
uint32_t BRD_TickBetween(const struct timeval& ref, const struct timeval& now) {
    const int64_t secs = static_cast<int64_t>(now.tv_sec) - static_cast<int64_t>(ref.tv_sec);
    const int32_t usecs = static_cast<int32_t>(now.tv_usec - ref.tv_usec);
    const int64_t ticks = 100 * secs + usecs / 10000;  // truncates toward zero
    return static_cast<uint32_t>(ticks);               // modulo 2^32
}

void BRD_UpdateUptime() {
    sys_tick.store(BRD_TickBetween(tick_ref_tv, main_now_tv), std::memory_order_relaxed);
}

void BRD_FormatDate(const struct timeval& tv, char* buf, size_t size) {
    // With no room even for the terminator, the buffer must not be touched.
    if (size == 0) return;
    struct tm t {};
    const time_t secs = tv.tv_sec;
    if (!::localtime_r(&secs, &t)) {
        buf[0] = '\0';
        return;
    }
    // tm_year counts from 1900 and tm_mon from 0. The time is not padded: five past nine and seven
    // seconds prints as 9:5:7.
    std::snprintf(buf, size, "%d%02d%02d %d:%d:%d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                  t.tm_min, t.tm_sec);
}

namespace {

constexpr const char* kReadCut = "%s read %u: record of %d bytes cut to %u\r\n";
std::atomic<uint32_t> g_read_cuts{0};

// A device read into size bytes: a longer record was cut by the seam; the
// caller gets what fits, and the cut is counted and traced.
ssize_t read_into(int32_t fd, const char* dev, size_t count, void* buf, size_t size) {
    // The count argument carries the register or operation number, not a length; size is what
    // limits the bytes stored.
    const ssize_t n = platform::dev_read(fd, buf, count, size);
    // The cast keeps the comparison signed, so a negative error result is returned as it is
    // instead of looking like a huge length.
    if (n <= static_cast<ssize_t>(size)) return n;
    ++g_read_cuts;
    trace_print(kReadCut, dev, static_cast<unsigned>(count), static_cast<int>(n),
                static_cast<unsigned>(size));
    return static_cast<ssize_t>(size);
}

}  // namespace

uint32_t BRD_ReadCuts() {
    return g_read_cuts.load();
}

void BRD_ReadRackSlot() {
    read_into(gpio_fd, "GPIO", GPIO_REG_RACK_SLOT, &brd_rack_slot, sizeof brd_rack_slot);
}

void BRD_ReadCpldVersion() {
    read_into(cpld_fd, "CPLD", CPLD_REG_VERSION, &cpld_version, sizeof cpld_version);
    trace_print("CPLD ver = 0x%X\r\n", cpld_version);
    trace_print("Brd System Type. = 0x%02X(%s)\r\n", cpld_version, cpld_version > 15 ? "Halvoran" : "Common");
}

void BRD_ReadBoardId() {
    // Starts at 0, so if the read stores nothing the board is taken for E1R2.
    uint8_t id = 0;
    read_into(gpio_fd, "GPIO", GPIO_REG_BOARD_ID, &id, sizeof id);
    trace_print("Brd id Type. = %02X, %s\r\n", id, id != 0 ? "PRI" : "E1R2");
    brd_pri_flag = id != 0 ? 1 : 0;
}

namespace {

// One byte register: the register number is the count. A failed read gives 0.
uint8_t read_reg8(int32_t fd, const char* dev, size_t reg) {
    uint8_t v = 0;
    read_into(fd, dev, reg, &v, sizeof v);
    return v;
}

// Sends one byte; the register number travels in the count argument, as it does for reads.
int32_t write_reg8(int32_t fd, size_t reg, uint8_t value) {
    return static_cast<int32_t>(platform::dev_write(fd, &value, reg));
}

}  // namespace

uint8_t CPLD_ReadReg(uint16_t reg) {
    return read_reg8(cpld_fd, "CPLD", reg);
}

long GPIO_Request(unsigned long request, uintptr_t arg) {
    return platform::dev_ioctl(gpio_fd, request, arg);
}

int32_t PEB_WriteReg(uint8_t reg, uint8_t value) {
    return write_reg8(peb_fd, reg, value);
}

uint8_t PEB_ReadReg(uint8_t reg) {
    return read_reg8(peb_fd, "PEB", reg);
}

// No buffer length is passed on: the count argument holds the operation, so the buffer must be as
// large as that operation takes.
int32_t PEB_WriteBlock(uint8_t operation, const void* buffer) {
    return static_cast<int32_t>(platform::dev_write(peb_fd, buffer, operation));
}

int32_t PEB_ReadBlock(uint8_t operation, void* buffer, size_t size) {
    return static_cast<int32_t>(read_into(peb_fd, "PEB", operation, buffer, size));
}

int32_t DSP_WriteReg(uint8_t reg, uint8_t value) {
    return write_reg8(dsp_fd, reg, value);
}

uint8_t DSP_ReadReg(uint8_t reg) {
    return read_reg8(dsp_fd, "DSP", reg);
}

int32_t ACT_WriteReg(uint16_t address, uint16_t word) {
    // Low byte first, whatever the host's byte order: 0x1234 is sent as 0x34, 0x12.
    const uint8_t bytes[2] = {static_cast<uint8_t>(word & 0xFF), static_cast<uint8_t>(word >> 8)};
    return static_cast<int32_t>(platform::dev_write(act_fd, bytes, address));
}

uint16_t ACT_ReadReg(uint16_t address) {
    // The word comes back as the ioctl's result. After the mask, a result of -1 reads as 0xFFFF,
    // the same as a register holding that value.
    return static_cast<uint16_t>(platform::dev_ioctl(act_fd, ACT_REQ_READ_WORD, address) & 0xFFFF);
}
