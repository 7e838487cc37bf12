// Device models through the program's own wrappers, as the program uses them.
#include "sim/devices.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/settings.h"
#include "runtime/board.h"
#include "sim/framer_regs.h"
#include "sim/sim_board.h"

namespace {

class SimDevices : public ::testing::Test {
protected:
    void SetUp() override {
        settings::reset_defaults();
        sim::board().reset();
        platform::set_device_backend(&sim::board());
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        BRD_OpenDevices();
        ::testing::internal::GetCapturedStdout();
        ::testing::internal::GetCapturedStderr();
    }
    void TearDown() override {
        platform::set_device_backend(nullptr);
        sim::board().reset();
        cpld_fd = gpio_fd = peb_fd = act_fd = nor_fd = dsp_fd = -1;
        wdt_kick_enable = 1;
        sim::set_reset_action(nullptr);
    }
};

TEST_F(SimDevices, FramerKeepsReadAndWriteBanksApart) {
    sim::framer().set_read_reg(0x4C, 0x20);  // what the line shows
    PEB_WriteReg(0x4C, 0x99);                // same address, a write register
    int reg = 0x170;                         // cut to 0x70
    PEB_WriteReg(static_cast<uint8_t>(reg), 0x11);
    EXPECT_EQ(PEB_ReadReg(0x4C), 0x20);
    EXPECT_EQ(sim::framer().written_reg(0x4C), 0x99);
    EXPECT_EQ(sim::framer().written_reg(0x70), 0x11);
    auto log = sim::framer().write_log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].reg, 0x4C);
    EXPECT_EQ(log[1].reg, 0x70);
    EXPECT_EQ(log[1].value, 0x11);
}

// The framer is a twin of the chip: what a read of each address gives is
// decided by the register map alone.
TEST_F(SimDevices, FramerRegistersReadAsTheChipDoes) {
    struct Case {
        uint8_t reg;
        uint8_t line;     // what the line side shows at the address
        uint8_t written;  // what the program writes there
        uint8_t reads;    // what the program then reads
    };
    const Case cases[] = {
        {0x1C, 0x00, 0xF2, 0xF2},  // FMR0: mode registers read back their last write
        {0x1D, 0x00, 0x48, 0x48},  // FMR1
        {0x1E, 0x00, 0xC3, 0xC3},  // FMR2
        {0x31, 0x00, 0x01, 0x01},  // FMR3
        {0x3E, 0x00, 0x82, 0x82},  // SIC1
        {0x3F, 0x00, 0x07, 0x07},  // SIC2
        {0x40, 0x00, 0x04, 0x04},  // SIC3
        {0x20, 0x00, 0x9F, 0x9F},  // XSW
        {0x21, 0x00, 0x5F, 0x5F},  // XSP
        {0x92, 0x00, 0x11, 0x11},  // GCM1: set-up registers too
        {0x38, 0x00, 0x0A, 0x0A},  // PCD
        {0xA4, 0x00, 0x1E, 0x1E},  // TSS2
        {0x14, 0x00, 0xFB, 0xFB},  // IMR0
        {0x4C, 0x20, 0x99, 0x20},  // FRS0: status, the write changes nothing a read sees
        {0x4D, 0x08, 0x00, 0x08},  // FRS1
        {0xEC, 0x40, 0x00, 0x40},  // WID
        {0x71, 0x59, 0x99, 0x59},  // XS2 written, RS2 read at the same address
        {0x7F, 0xD9, 0x11, 0xD9},  // XS16 / RS16
        {0x00, 0x7E, 0x03, 0x7E},  // XFIFO written, RFIFO read
        {0x02, 0x00, 0x40, 0x00},  // CMDR: a command, not read back
    };
    for (const auto& c : cases) {
        sim::framer().set_read_reg(c.reg, c.line);
        PEB_WriteReg(c.reg, c.written);
        EXPECT_EQ(PEB_ReadReg(c.reg), c.reads) << std::hex << int(c.reg);
        EXPECT_EQ(sim::framer().written_reg(c.reg), c.written) << std::hex << int(c.reg);
    }
    EXPECT_EQ(sim::framer().write_log().size(), std::size(cases));

    // Read-modify-write of a control register (the remote-alarm bit of XSW).
    PEB_WriteReg(0x20, 0x9F);
    PEB_WriteReg(0x20, static_cast<uint8_t>(PEB_ReadReg(0x20) | 0x20));
    EXPECT_EQ(PEB_ReadReg(0x20), 0xBF);
    PEB_WriteReg(0x20, static_cast<uint8_t>(PEB_ReadReg(0x20) & ~0x20));
    EXPECT_EQ(PEB_ReadReg(0x20), 0x9F);
}

TEST_F(SimDevices, FramerInterruptStatusIsClearedByItsRead) {
    sim::framer().raise_bits(0x68, 0x04);  // ISR0
    sim::framer().raise_bits(0x68, 0x01);
    EXPECT_EQ(sim::framer().read_reg(0x68), 0x05);  // the test's look leaves it set
    EXPECT_EQ(PEB_ReadReg(0x68), 0x05);
    EXPECT_EQ(PEB_ReadReg(0x68), 0x00);
    sim::framer().set_read_reg(0x69, 0x80);  // ISR1
    PEB_WriteReg(0x69, 0xFF);                // a write neither sets nor clears it
    EXPECT_EQ(PEB_ReadReg(0x69), 0x80);
    EXPECT_EQ(PEB_ReadReg(0x69), 0x00);
    sim::framer().raise_bits(0x4C, 0x40);  // a status register keeps what it shows
    EXPECT_EQ(PEB_ReadReg(0x4C), 0x40);
    EXPECT_EQ(PEB_ReadReg(0x4C), 0x40);
}

TEST(FramerRegisterMap, KindsAndNames) {
    EXPECT_STREQ(sim::framer_reg_name(0x1C), "FMR0");
    EXPECT_STREQ(sim::framer_reg_name(0x71), "XS2/RS2");
    EXPECT_STREQ(sim::framer_reg_name(0x68), "ISR0");
    EXPECT_STREQ(sim::framer_reg_name(0x1A), "");
    EXPECT_EQ(sim::framer_reg_kind(0x1A), sim::RegKind::Reserved);
    EXPECT_EQ(sim::framer_reg_kind(0xF0), sim::RegKind::Reserved);
    EXPECT_EQ(sim::framer_reg_kind(241), sim::RegKind::Reserved);  // a driver operation
    for (uint8_t r = 0x70; r <= 0x7F; ++r) EXPECT_EQ(sim::framer_reg_kind(r), sim::RegKind::Signalling);
    for (uint8_t r = 0x68; r <= 0x6D; ++r) EXPECT_EQ(sim::framer_reg_kind(r), sim::RegKind::Latch);
    for (uint8_t r :
         {0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x21, 0x31, 0x3E, 0x3F, 0x40, 0x44, 0x45, 0x46, 0x48, 0x8B, 0x8E})
        EXPECT_EQ(sim::framer_reg_kind(r), sim::RegKind::Control) << std::hex << int(r);
    EXPECT_STREQ(sim::reg_kind_name(sim::RegKind::Latch), "latch");
}

TEST_F(SimDevices, FramerDChannelRecords) {
    uint8_t rec[PEB_DCH_RX_RECORD_MAX];
    PEB_ReadBlock(PEB_OP_DCH_FRAME, rec, sizeof rec);
    EXPECT_EQ(rec[0], 0xFF);  // nothing waiting
    ASSERT_TRUE(sim::framer().push_rx_frame({0x02, 0x01, 0x7F}, 0x42));
    std::vector<uint8_t> longframe(300, 0x55);
    ASSERT_TRUE(sim::framer().push_rx_frame(longframe));
    EXPECT_FALSE(sim::framer().push_rx_frame(std::vector<uint8_t>(sim::Framer::kMaxDchFrame + 1)));
    PEB_ReadBlock(PEB_OP_DCH_FRAME, rec, sizeof rec);
    EXPECT_EQ(rec[0], 0);
    EXPECT_EQ(rec[1], 3);
    EXPECT_EQ(rec[2], 0x42);
    EXPECT_EQ(rec[5], 0x7F);
    PEB_ReadBlock(PEB_OP_DCH_FRAME, rec, sizeof rec);
    EXPECT_EQ(rec[0], 1);  // 300 = 0x012C
    EXPECT_EQ(rec[1], 0x2C);
    EXPECT_EQ(rec[302], 0x55);

    const uint8_t tx[] = {0, 4, 0x00, 0x01, 0x01, 0x02};
    PEB_WriteBlock(PEB_OP_DCH_FRAME, tx);
    auto frames = sim::framer().take_tx_frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], (sim::Bytes{0x00, 0x01, 0x01, 0x02}));
}

// A block read never fills more than the caller said it has room for; a
// longer record is cut, counted and traced, and keeps its own length octets
// so that the reader sees it did not fit.
TEST_F(SimDevices, BlockReadsStayWithinTheCallersBuffer) {
    std::array<uint8_t, 1024> buf;
    buf.fill(0xEE);
    ASSERT_TRUE(sim::framer().push_rx_frame(sim::Bytes(300, 0x55), 0x42));
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(PEB_ReadBlock(PEB_OP_DCH_FRAME, buf.data(), 40), 40);
    EXPECT_EQ(buf[0], 0x01);  // 300 = 0x012C
    EXPECT_EQ(buf[1], 0x2C);
    EXPECT_EQ(buf[39], 0x55);
    EXPECT_EQ(buf[40], 0xEE);
    ASSERT_TRUE(sim::framer().push_bch_rx(sim::Bytes(100, 0x66)));
    EXPECT_EQ(PEB_ReadBlock(PEB_OP_BCH_RX, buf.data(), 50), 50);
    EXPECT_EQ(buf[49], 0x66);
    EXPECT_EQ(buf[50], 0xEE);
    EXPECT_EQ(
        ::testing::internal::GetCapturedStdout(),
        "PEB read 241: record of 303 bytes cut to 40\r\nPEB read 246: record of 103 bytes cut to 50\r\n");
    EXPECT_EQ(BRD_ReadCuts(), 2u);
    // A record that fits comes whole; the array form knows its own size.
    ASSERT_TRUE(sim::framer().push_rx_frame({0x02, 0x01, 0x7F}));
    EXPECT_EQ(PEB_ReadBlock(PEB_OP_DCH_FRAME, buf.data(), buf.size()), 6);
    uint8_t small[8];
    std::memset(small, 0xEE, sizeof small);
    ASSERT_TRUE(sim::framer().push_bch_rx(sim::Bytes(20, 0x77)));
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(PEB_ReadBlock(PEB_OP_BCH_RX, small), 8);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(small[7], 0x77);
    EXPECT_EQ(BRD_ReadCuts(), 3u);
}

TEST_F(SimDevices, FramerLayer1BChannelIndicatorsCrc4Leds) {
    uint8_t rec[PEB_BCH_RX_RECORD_MAX];
    PEB_ReadBlock(PEB_OP_L1_PRIMITIVE, rec, sizeof rec);
    EXPECT_EQ(rec[0], 0xFF);
    sim::framer().push_primitive(1, 7);
    sim::framer().set_fstate(3);
    PEB_ReadBlock(PEB_OP_L1_PRIMITIVE, rec, sizeof rec);
    EXPECT_EQ((std::vector<uint8_t>(rec, rec + 3)), (std::vector<uint8_t>{0, 1, 7}));
    PEB_ReadBlock(PEB_OP_FSTATE, rec, sizeof rec);
    EXPECT_EQ(rec[0], 3);

    PEB_WriteBlock(PEB_OP_BCH_TX_RESET, nullptr);
    EXPECT_EQ(sim::framer().bch_tx_resets(), 1u);
    const uint8_t blk[] = {0x00, 0x03, 0xA, 0xB, 0xC};
    PEB_WriteBlock(PEB_OP_BCH_TX, blk);
    const uint8_t too_long[] = {0x06, 0x00};
    EXPECT_LT(PEB_WriteBlock(PEB_OP_BCH_TX, too_long), 0);
    auto sent = sim::framer().take_bch_tx();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (sim::Bytes{0xA, 0xB, 0xC}));
    PEB_ReadBlock(PEB_OP_BCH_RX, rec, sizeof rec);
    EXPECT_EQ(rec[0], 0xFF);
    EXPECT_EQ(rec[1], 0xFF);
    sim::framer().push_bch_rx({1, 2}, 0x9);
    PEB_ReadBlock(PEB_OP_BCH_RX, rec, sizeof rec);
    EXPECT_EQ((std::vector<uint8_t>(rec, rec + 5)), (std::vector<uint8_t>{0, 3, 0x9, 1, 2}));
    const uint8_t mon = 0x20;
    PEB_WriteBlock(PEB_OP_BCH_RX, &mon);
    EXPECT_EQ(sim::framer().monitor_writes(), std::vector<uint8_t>{0x20});

    const uint8_t ind[] = {4, 1};
    PEB_WriteBlock(PEB_OP_INDICATOR, ind);
    EXPECT_EQ(sim::framer().indicators().at(4), 1);
    sim::framer().set_status(0x04);
    PEB_ReadBlock(PEB_OP_INDICATOR, rec, sizeof rec);
    EXPECT_EQ(rec[0], 0x04);
    const uint8_t crc[] = {1, 0};
    PEB_WriteBlock(PEB_OP_CRC4_ALARM, crc);
    EXPECT_EQ(sim::framer().crc4_record(), (std::array<uint8_t, 2>{1, 0}));
    sim::framer().set_alarm_bits(0x40);
    PEB_ReadBlock(PEB_OP_CRC4_ALARM, rec, sizeof rec);
    EXPECT_EQ(rec[0], 0x40);
    const uint8_t led = 0xFE;
    PEB_WriteBlock(PEB_OP_LED2, &led);
    EXPECT_EQ(sim::framer().leds()[1], 0xFE);
    EXPECT_LT(PEB_ReadBlock(250, rec, sizeof rec), 0);  // no such operation
}

TEST_F(SimDevices, TdmSwitchWordAtTheCountReadByRequest278) {
    ACT_WriteReg(0x1F00, 0x1234);
    ACT_WriteReg(0x0330, 0xBEEF);
    EXPECT_EQ(sim::tdm().word(0x1F00), 0x1234);
    EXPECT_EQ(ACT_ReadReg(0x1F00), 0x1234);
    EXPECT_EQ(ACT_ReadReg(0x0330), 0xBEEF);
    sim::tdm().on_read = [](uint16_t a) -> std::optional<uint16_t> {
        if (a == 0x2C40) return 0x00AA;  // a detector answering
        return std::nullopt;
    };
    EXPECT_EQ(ACT_ReadReg(0x2C40), 0x00AA);
    auto log = sim::tdm().write_log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].address, 0x1F00);
    EXPECT_EQ(log[0].word, 0x1234);
    // A long run (the DTMF poll writes every 5 ms of a call) keeps the newest writes only.
    for (size_t i = 0; i < 3 * sim::Framer::kMaxLog; ++i) ACT_WriteReg(0x3C08, static_cast<uint16_t>(i));
    log = sim::tdm().write_log();
    EXPECT_LE(log.size(), sim::Framer::kMaxLog);
    EXPECT_EQ(log.back().word, static_cast<uint16_t>(3 * sim::Framer::kMaxLog - 1));
}

// The loader's sequence: HPIC 0, HPIA start-1, words high byte first.
TEST_F(SimDevices, DspHostPortIncrementAndHighByteFirst) {
    auto set_hpia = [](uint16_t a) {
        DSP_WriteReg(32, static_cast<uint8_t>(a >> 8));
        DSP_WriteReg(33, static_cast<uint8_t>(a));
    };
    DSP_WriteReg(0, 0);
    DSP_WriteReg(1, 0);
    set_hpia(0x0FFF);
    for (uint16_t w : {0x1122, 0x3344}) {
        DSP_WriteReg(16, static_cast<uint8_t>(w >> 8));
        DSP_WriteReg(17, static_cast<uint8_t>(w));
    }
    EXPECT_EQ(sim::dsp().word(0x1000), 0x1122);  // write pre-increments
    EXPECT_EQ(sim::dsp().word(0x1001), 0x3344);
    EXPECT_EQ(sim::dsp().word(0x0FFF), 0);
    set_hpia(0x1000);  // read returns HPIA's word, then moves on
    uint16_t a = static_cast<uint16_t>(DSP_ReadReg(16) << 8 | DSP_ReadReg(17));
    uint16_t b = static_cast<uint16_t>(DSP_ReadReg(16) << 8 | DSP_ReadReg(17));
    EXPECT_EQ(a, 0x1122);
    EXPECT_EQ(b, 0x3344);
    set_hpia(0x2000);  // without increment
    DSP_WriteReg(48, 0xAB);
    DSP_WriteReg(49, 0xCD);
    DSP_WriteReg(48, 0x12);
    DSP_WriteReg(49, 0x34);
    EXPECT_EQ(sim::dsp().word(0x2000), 0x1234);
    EXPECT_EQ(sim::dsp().hpia(), 0x2000);
    uint16_t seen = 0;
    sim::dsp().on_control = [&](uint16_t c) { seen = c; };
    DSP_WriteReg(0, 8);
    DSP_WriteReg(1, 8);
    EXPECT_EQ(seen, 0x0808);
}

TEST_F(SimDevices, IdentityFromSettings) {
    struct Case {
        int id, rack, slot, cpld;
        uint8_t flag;
        const char* lines;
    };
    const Case cases[] = {
        {0, 1, 2, 0x0F, 0,
         "CPLD ver = 0xF\r\nBrd System Type. = 0x0F(Common)\r\nBrd id Type. = 00, E1R2\r\n"},
        {5, 2, 5, 0x10, 1,
         "CPLD ver = 0x10\r\nBrd System Type. = 0x10(Halvoran)\r\nBrd id Type. = 05, PRI\r\n"},
    };
    for (const auto& c : cases) {
        settings::set("sim.board_id", std::to_string(c.id));
        settings::set("sim.rack", std::to_string(c.rack));
        settings::set("sim.slot", std::to_string(c.slot));
        settings::set("sim.cpld_version", std::to_string(c.cpld));
        sim::board().configure_from_settings();
        ::testing::internal::CaptureStdout();
        BRD_ReadRackSlot();
        BRD_ReadCpldVersion();
        BRD_ReadBoardId();
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.lines);
        EXPECT_EQ(brd_rack, c.rack);
        EXPECT_EQ(brd_slot, c.slot);
        EXPECT_EQ(brd_pri_flag, c.flag);
    }
}

TEST_F(SimDevices, MissingDeviceFailsWithoutEffect) {
    sim::board().reset();
    sim::board().set_missing("/dev/devnor", true);
    sim::board().set_missing("/dev/devPEB2256", true);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    BRD_OpenDevices();
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out,
              "CPLD device ok \nGPIO device ok \nPEB device fail \nACT device ok \nNOR device fail \n"
              "DSP device ok \n");
    EXPECT_NE(err.find("open: No such file or directory"), std::string::npos) << err;
    EXPECT_LT(peb_fd, 0);
    EXPECT_LT(nor_fd, 0);
    EXPECT_LT(PEB_WriteReg(1, 1), 0);
    EXPECT_EQ(PEB_ReadReg(1), 0);
    EXPECT_TRUE(sim::framer().write_log().empty());
}

TEST_F(SimDevices, WatchdogArmedByPulsesDisarmedByRequest4) {
    uint64_t now = 1000;
    sim::cpld().clock = [&] { return now; };
    sim::watchdog().set_timeout_ms(5000);
    std::vector<std::string> resets;
    sim::set_reset_action([&](const std::string& m) { resets.push_back(m); });

    EXPECT_FALSE(sim::watchdog_check(100000));  // never pulsed: not armed
    EXPECT_EQ(sim::watchdog_wait_ms(100000), 100u);
    WDT_Kick();
    // The supervisor sleeps until the watchdog could expire, at most 100 ms.
    EXPECT_EQ(sim::watchdog_wait_ms(1000), 100u);
    EXPECT_EQ(sim::watchdog_wait_ms(5950), 50u);
    EXPECT_EQ(sim::watchdog_wait_ms(6000), 0u);
    EXPECT_EQ(sim::watchdog_wait_ms(7000), 0u);
    now = 5999;
    EXPECT_FALSE(sim::watchdog_check(now));
    WDT_Kick();  // served in time
    EXPECT_FALSE(sim::watchdog_check(now + 4999));
    WDT_Disable();  // off: no reset however long
    EXPECT_FALSE(sim::watchdog_check(now + 60000));
    now += 60000;
    WDT_Kick();  // the next pulse serves it again
    wdt_kick_enable = 0;
    WDT_Kick();  // no pulse while kicks are disabled
    EXPECT_FALSE(sim::watchdog_check(now + 4999));
    EXPECT_TRUE(sim::watchdog_check(now + 5000));
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_NE(resets[0].find("simulated board reset"), std::string::npos);
    EXPECT_EQ(sim::watchdog().pulses(), 3u);
    EXPECT_EQ(sim::cpld().disables(), 1u);
}

}  // namespace
