// Register wrappers and the sys_tick formula against a recording device backend.
#include "runtime/board.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/device.h"

namespace {

// Replaces the device backend with a recorder, so that what each register wrapper hands to the
// driver can be compared without hardware. The fixture gives every device its own descriptor
// number, and the descriptor in a recorded call therefore tells which device was addressed.
// TearDown removes the recorder and sets the descriptors back to -1. The sys_tick cases use no
// device: they work on time values and on globals that they reset themselves.
struct Call {
    std::string op;
    int fd;
    size_t count;
    std::vector<uint8_t> data;
    unsigned long request = 0;
    uintptr_t arg = 0;
};

class Recorder final : public platform::DeviceBackend {
public:
    std::vector<Call> calls;
    long ioctl_result = 0;
    int open(const char*, int) override { return 7; }
    // The count carries the register number, not a length, so the fake must not fill count bytes.
    // It touches one byte, and only if the buffer has room according to size.
    ssize_t read(int fd, void* buf, size_t count, size_t size) override {
        calls.push_back({"read", fd, count, {}});
        if (size > 0) std::memset(buf, 0xAB, 1);
        return 1;
    }
    ssize_t write(int fd, const void* buf, size_t count) override {
        const auto* p = static_cast<const uint8_t*>(buf);
        // The data length has to come from the device, since count is a register number: two bytes
        // for act_fd, one for the others. Copying count bytes for register 0x1F00 would run far
        // past the caller's two-byte word. A null buffer is recorded as empty data.
        size_t n = fd == act_fd ? 2 : 1;
        calls.push_back({"write", fd, count, p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>{}});
        return 1;
    }
    long ioctl(int fd, unsigned long request, uintptr_t arg) override {
        calls.push_back({"ioctl", fd, 0, {}, request, arg});
        return ioctl_result;
    }
};

class BoardWrappers : public ::testing::Test {
protected:
    Recorder rec;
    void SetUp() override {
        platform::set_device_backend(&rec);
        cpld_fd = 3;
        gpio_fd = 4;
        peb_fd = 5;
        act_fd = 6;
        dsp_fd = 8;
        wdt_kick_enable = 1;
    }
    void TearDown() override {
        platform::set_device_backend(nullptr);
        cpld_fd = gpio_fd = peb_fd = act_fd = nor_fd = dsp_fd = -1;
        wdt_kick_enable = 1;
    }
};

// An 8-bit register loses its upper bits: 0x123 arrives as count 0x23 and 0x110 as 0x10. The ACT
// register is wider, so 0x1F00 arrives whole.
TEST_F(BoardWrappers, RegisterTravelsAsTheCountCutToItsWidth) {
    int reg = 0x123;  // wider than a framer register
    PEB_WriteReg(static_cast<uint8_t>(reg), 0x5A);
    DSP_WriteReg(static_cast<uint8_t>(0x110), 0x01);
    ACT_WriteReg(0x1F00, 0x1234);
    ASSERT_EQ(rec.calls.size(), 3u);
    EXPECT_EQ(rec.calls[0].fd, 5);
    EXPECT_EQ(rec.calls[0].count, 0x23u);
    EXPECT_EQ(rec.calls[0].data, std::vector<uint8_t>{0x5A});
    EXPECT_EQ(rec.calls[1].fd, 8);
    EXPECT_EQ(rec.calls[1].count, 0x10u);
    EXPECT_EQ(rec.calls[2].fd, 6);
    EXPECT_EQ(rec.calls[2].count, 0x1F00u);
    // The word 0x1234 is passed as it lies in memory, low byte first on a little-endian host.
    EXPECT_EQ(rec.calls[2].data, (std::vector<uint8_t>{0x34, 0x12}));
}

TEST_F(BoardWrappers, ReadsReturnTheDriversValue) {
    EXPECT_EQ(PEB_ReadReg(0x4C), 0xAB);
    EXPECT_EQ(rec.calls.back().count, 0x4Cu);
    rec.ioctl_result = 0x7BEEF;  // only the low 16 bits are the word
    EXPECT_EQ(ACT_ReadReg(0x2C40), 0xBEEF);
    // ACT reads go through ioctl with the register as argument, unlike PEB reads, which use read
    // with the register as count.
    EXPECT_EQ(rec.calls.back().request, 278u);
    EXPECT_EQ(rec.calls.back().arg, 0x2C40u);
    EXPECT_EQ(rec.calls.back().fd, 6);
}

TEST_F(BoardWrappers, WatchdogPulsesOnlyWhileEnabled) {
    WDT_Kick();
    wdt_kick_enable = 0;
    WDT_Kick();
    WDT_Kick();
    WDT_Disable();
    CPLD_KernelFault();
    WDT_KickEnable();
    WDT_Kick();
    std::vector<unsigned long> reqs;
    for (const auto& c : rec.calls) {
        EXPECT_EQ(c.fd, 3);
        reqs.push_back(c.request);
    }
    // Of the eight calls only four reach the driver. The two kicks made while disabled vanish and
    // WDT_KickEnable itself sends nothing, but requests 4 and 5 go out even with kicking off.
    EXPECT_EQ(reqs, (std::vector<unsigned long>{0, 4, 5, 0}));
}

TEST_F(BoardWrappers, FailedDeviceHasNoEffect) {
    peb_fd = -1;
    PEB_WriteReg(1, 2);
    // The result is 0 and not the recorder's 0xAB, because with descriptor -1 the backend is not
    // called.
    EXPECT_EQ(PEB_ReadReg(1), 0);
    EXPECT_LT(PEB_WriteBlock(PEB_OP_BCH_TX_RESET, nullptr), 0);
    EXPECT_TRUE(rec.calls.empty());
}

struct TickCase {
    long ref_s, ref_us, now_s, now_us;
    uint32_t expect;
};

// The tick is 100 times the difference in seconds plus the microsecond difference divided by 10
// 000. In the second row that is 200 + (-995 000 / 10 000) = 200 - 99 = 101; rounding down would
// give 100.
TEST(SysTick, CentisecondsModulo2To32) {
    const TickCase cases[] = {
        {0, 0, 1'500'000'000, 0, 3'971'111'936u},  // 150 000 000 000 mod 2^32
        {5, 995'000, 7, 0, 101},                   // microsecond term truncates toward zero
        {1'500'000'000, 0, 1'500'000'000, 9'999, 0},
        {1'500'000'000, 0, 1'500'000'001, 10'000, 101},
        {10, 0, 9, 0, static_cast<uint32_t>(-100)},  // clock set back: wraps
    };
    for (const auto& c : cases) {
        struct timeval ref {
            c.ref_s, c.ref_us
        }, now{c.now_s, c.now_us};
        EXPECT_EQ(BRD_TickBetween(ref, now), c.expect) << c.now_s << "." << c.now_us;
    }
    // BRD_UpdateUptime takes its two times from these globals and stores the result in sys_tick.
    tick_ref_tv = {0, 0};
    main_now_tv = {1'500'000'000, 0};
    BRD_UpdateUptime();
    EXPECT_EQ(sys_tick.load(), 3'971'111'936u);
    // Moving the reference together with the clock keeps the tick small: 20 000 us after the new
    // reference gives 2.
    tick_ref_tv = {1'500'000'000, 0};  // the MP set the date
    main_now_tv = {1'500'000'000, 20'000};
    BRD_UpdateUptime();
    EXPECT_EQ(sys_tick.load(), 2u);
    // These globals outlive the case, so later tests in the same process must find them at zero.
    tick_ref_tv = main_now_tv = {0, 0};
    sys_tick = 0;
}

}  // namespace
