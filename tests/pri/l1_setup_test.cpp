// Framer set-up for PRI, clock choice, CRC4, interrupt masks and loop-backs,
// asserted on the framer model's ordered write log and the GPIO requests.
#include "pri/l1/peb2256.h"
#include "pri_fixture.h"

namespace pritest {
namespace {

using RegWrite = sim::Framer::RegWrite;

// One combination of the settings that shape the register values. The expected writes are worked
// out from these fields alone.
struct SetupCase {
    const char* name;
    uint8_t line_if_mode;  // 1 user, 0 network
    uint8_t crc4;
    uint16_t nation;
};

// The writes before the coefficient pages, for one case, as the set-up
// procedure lists them.
std::vector<RegWrite> expected_head(const SetupCase& c) {
    // Both settings are tested against zero only, so mode 2 with CRC4 5 gives the same list as 1
    // and 1.
    const bool user = c.line_if_mode != 0, crc = c.crc4 != 0;
    // The order is part of the expectation, and registers 0x1C and 0x02 appear twice with
    // different values. Five entries vary. 0x36 follows the side, while 0x1E, 0x14 and 0x16 follow
    // CRC4. 0x1D is 0x40 only for nation 0x7FFF with CRC4 off, and 0x48 otherwise.
    std::vector<RegWrite> w = {
        {0x92, 0x00},
        {0x93, 0x18},
        {0x94, 0xFB},
        {0x95, 0x0B},
        {0x96, 0x00},
        {0x97, 0x0B},
        {0x98, 0xDB},
        {0x99, 0xDF},
        {0x1D, static_cast<uint8_t>(c.nation == 0x7FFF && !crc ? 0x40 : 0x48)},
        {0x36, static_cast<uint8_t>(user ? 0x00 : 0x01)},
        {0x37, 0x28},
        {0x26, 0x9C},
        {0x27, 0x03},
        {0x28, 0x00},
        {0x1C, 0xF0},
        {0x82, 0x75},
        {0x83, 0x35},
        {0x84, 0x31},
        {0x86, 0x13},
        {0x44, 0x20},
        {0x85, 0x40},
        {0x38, 0x0A},
        {0x39, 0x15},
        {0x22, 0x00},
        {0x23, 0x04},
        {0x24, 0x00},
        {0x25, 0x04},
        {0x32, 0x00},
        {0x33, 0x00},
        {0x34, 0x00},
        {0x35, 0x00},
        {0x1E, static_cast<uint8_t>(crc ? 0x83 : 0x03)},
        {0x20, 0x9F},
        {0x21, 0x1F},
        {0x03, 0x88},
        {0x8E, 0x00},
        {0x09, 0x18},
        {0x8B, 0x00},
        {0x08, 0x01},
        {0x0E, 0x80},
        {0x12, 0x80},
        {0x81, 0x35},
        {0x47, 0x00},
        {0x3E, 0x82},
        {0x3F, 0x00},
        {0x40, 0x04},
        {0xA1, 0xFF},
        {0xA2, 0x00},
        {0xA4, 0x1E},
        {0xA3, 0x00},
        {0xA5, 0x1F},
        {0x3A, 0x20},
        {0x45, 0xE0},
        {0x48, 0x44},
        {0x1C, 0xF2},
        {0x31, 0x01},
        {0x46, 0x40},
        {0x14, static_cast<uint8_t>(crc ? 0x7A : 0x7E)},
        {0x15, 0x2A},
        {0x16, static_cast<uint8_t>(crc ? 0x00 : 0x30)},
        {0x17, 0x7F},
        {0x18, 0xFF},
        {0x19, 0xFF},
        {0x02, 0x10},
        {0x02, 0x40},
    };
    return w;
}

// Turns a log into text such as "1E=04 ", with a space after each entry, the last included.
// Expected strings need that trailing space. Comparing text makes a mismatch readable in the test
// output.
std::string text(const std::vector<RegWrite>& w) {
    std::string s;
    char buf[16];
    for (const auto& x : w) {
        std::snprintf(buf, sizeof buf, "%02X=%02X ", x.reg, x.value);
        s += buf;
    }
    return s;
}

class FramerSetup : public PriTest, public ::testing::WithParamInterface<SetupCase> {};

// The settings are stored before the call because the set-up takes its choices from these globals.
// The full log is then compared, so an extra, missing or swapped write fails.
TEST_P(FramerSetup, RegisterWritesInOrder) {
    const SetupCase& c = GetParam();
    G_line_if_mode = c.line_if_mode;
    G_crc4 = c.crc4;
    nation_code = c.nation;
    // Recording is on only around the set-up, so the counts of reads and kicks below belong to it
    // alone.
    sim::board().record_ops(true);
    const std::string out = stdout_of(L1_InitFramer);
    sim::board().record_ops(false);

    std::vector<RegWrite> expect = expected_head(c);
    expect.push_back({0xAF, 3});
    // Each page is selected through 0x87 and then takes 16 groups of five bytes, 81 writes in all.
    // Groups start 8 registers apart, so group 1 begins at 0x08 and the last byte of group 15 goes
    // to 8 * 15 + 4 = 0x7C. The three registers after each group are not written.
    for (int p = 0; p < 8; ++p) {
        expect.push_back({0x87, static_cast<uint8_t>(p)});
        for (int g = 0; g < 16; ++g)
            for (int i = 0; i < 5; ++i)
                expect.push_back({static_cast<uint8_t>(8 * g + i), L1_Coefficients[p][g][i]});
    }
    expect.push_back({0xAF, 1});
    expect.push_back({0xB2, 1});
    EXPECT_EQ(text(sim::framer().write_log()), text(expect));

    // Register 0xF9 is read once, between the last page and 0xB2; the
    // watchdog is kicked before, after and between the pages.
    int f9_reads = 0, kicks = 0;
    // The count field of a recorded operation holds the register number for a framer read and the
    // request code for a CPLD ioctl.
    for (const auto& op : sim::board().ops()) {
        f9_reads += op.dev == sim::Dev::Peb && op.kind == 'r' && op.count == 0xF9;
        kicks += op.dev == sim::Dev::Cpld && op.kind == 'i' && op.count == CPLD_REQ_WDT_KICK;
    }
    EXPECT_EQ(f9_reads, 1);
    // Eight pages have seven gaps between them, which gives the 7.
    EXPECT_EQ(kicks, 2 + 7 + 1);
    EXPECT_EQ(
        out,
        "============================\r\n Init PEB2256 completed !!! \r\n============================\r\n");
}

// The nation 0x7FFF rows show that the code alone does not change 0x1D: with CRC4 on it stays
// 0x48, and with CRC4 off it becomes 0x40 on either side of the line.
INSTANTIATE_TEST_SUITE_P(SidesCrc4Nation, FramerSetup,
                         ::testing::Values(SetupCase{"UserCrc4On", 1, 1, 0x82FF},
                                           SetupCase{"UserCrc4Off", 1, 0, 0x82FF},
                                           SetupCase{"NetworkCrc4On", 0, 1, 0x82FF},
                                           SetupCase{"NetworkCrc4Off", 0, 0, 0x82FF},
                                           SetupCase{"Nation7FFFCrc4On", 1, 1, 0x7FFF},
                                           SetupCase{"Nation7FFFCrc4Off", 1, 0, 0x7FFF},
                                           SetupCase{"NetworkNation7FFFCrc4Off", 0, 0, 0x7FFF},
                                           SetupCase{"UserSideAnyNonZero", 2, 5, 0x82FF}),
                         [](const auto& tp) { return std::string(tp.param.name); });

// Checks samples from both ends of the table and then that known and unknown groups are kept
// apart.
TEST(Coefficients, ValuesGivenForThePagesAreInTheTable) {
    const uint8_t p0g0[] = {0x14, 0xEE, 0x0F, 0x00, 0x05};
    const uint8_t p0g1[] = {0xF9, 0x27, 0xE8, 0x97, 0x0F};
    const uint8_t p7g15[] = {0x7E, 0x74, 0xD5, 0xC1, 0x0E};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(L1_Coefficients[0][0][i], p0g0[i]);
        EXPECT_EQ(L1_Coefficients[0][1][i], p0g1[i]);
        EXPECT_EQ(L1_Coefficients[7][15][i], p7g15[i]);
    }
    int known = 0;
    for (int p = 0; p < 8; ++p)
        for (int g = 0; g < 16; ++g) {
            known += L1_CoefficientKnown(p, g);
            // A group not marked as known must be all zero, so filling in bytes without marking
            // the group fails here. Marking more groups means raising the count expected below.
            if (L1_CoefficientKnown(p, g)) continue;
            for (int i = 0; i < 5; ++i) EXPECT_EQ(L1_Coefficients[p][g][i], 0) << p << "/" << g;
        }
    EXPECT_EQ(known, 3);  // the rest is the framer maker's to supply
}

// The request field is the GPIO request expected first for this side and clock setting.
struct ClockCase {
    uint8_t line_if_mode;
    uint8_t clock_mode;
    unsigned long request;
};

class ClockChoice : public PriTest, public ::testing::WithParamInterface<ClockCase> {};

// Only user side with clock mode 1 gives request 112, and the other three combinations give 128.
// Request 97 follows in every case.
TEST_P(ClockChoice, MasterOnlyOnTheUserSideWithTheClockSetting) {
    G_line_if_mode = GetParam().line_if_mode;
    G_clock_mode = GetParam().clock_mode;
    // Capturing the output keeps the completion banner off the test console; the text itself is
    // not needed here.
    stdout_of(L1_InitFramer);
    const auto r = sim::gpio().requests();
    // This has to be an ASSERT, because the lines below index both entries.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].request, GetParam().request);
    EXPECT_EQ(r[0].arg, 0u);
    EXPECT_EQ(r[1].request, 97u);
    EXPECT_EQ(r[1].arg, 0u);
}

INSTANTIATE_TEST_SUITE_P(SideAndClock, ClockChoice,
                         ::testing::Values(ClockCase{1, 1, 112}, ClockCase{1, 0, 128}, ClockCase{0, 1, 128},
                                           ClockCase{0, 0, 128}));

class Layer1Ops : public PriTest {};

// These are the same six registers, 0x14 to 0x19, that end the set-up list with partly open masks.
TEST_F(Layer1Ops, UpgradeResetMasksEveryInterrupt) {
    L1_UpgradeReset();
    EXPECT_EQ(text(sim::framer().write_log()), "14=FF 15=FF 16=FF 17=FF 18=FF 19=FF ");
}

TEST_F(Layer1Ops, Crc4CheckPassesTheSettingToTheDriver) {
    // A fixed tick makes the stamp predictable: 12 prints as eight digits, "[00000012]".
    sys_tick = 12;
    G_crc4 = 0;
    L1_SetCrc4Check(0);
    EXPECT_EQ(sim::framer().crc4_record(), (std::array<uint8_t, 2>{0, 0}));
    G_crc4 = 1;
    L1_SetCrc4Check(1);
    EXPECT_EQ(sim::framer().crc4_record(), (std::array<uint8_t, 2>{1, 1}));
    EXPECT_EQ(traces(), "[00000012]L1]Set CRC4 CHECK(OFF)\r\n[00000012]L1]Set CRC4 CHECK(ON)\r\n");
}

// The operation is a plain function without arguments, so the inner payload loop, which takes a
// clock, has a test of its own.
struct LoopCase {
    const char* name;
    void (*op)();
    uint8_t crc4;
    const char* writes;
    const char* trace;
};

class LoopBacks : public PriTest, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(LoopBacks, RegisterWritesAndTrace) {
    // This must be set before the operation runs, because switching the payload loop off writes a
    // value that depends on it.
    G_crc4 = GetParam().crc4;
    GetParam().op();
    EXPECT_EQ(text(sim::framer().write_log()), GetParam().writes);
    EXPECT_EQ(traces(), GetParam().trace);
}

// Payload loop on writes 0x04 whatever CRC4 is. Switching off restores the set-up value of the
// register: 0x83 or 0x03 in 0x1E by CRC4, and 0x28 in 0x37 for the remote loop.
INSTANTIATE_TEST_SUITE_P(
    Console, LoopBacks,
    ::testing::Values(
        LoopCase{"PayloadOn", L1_PayloadLoopOn, 1, "1E=04 ", "L1] Payload Loop Back ON \r\n"},
        LoopCase{"PayloadOnCrc4Off", L1_PayloadLoopOn, 0, "1E=04 ", "L1] Payload Loop Back ON \r\n"},
        LoopCase{"PayloadOffCrc4On", L1_PayloadLoopOff, 1, "1E=83 ", "L1] Payload Loop Back OFF\r\n"},
        LoopCase{"PayloadOffCrc4Off", L1_PayloadLoopOff, 0, "1E=03 ", "L1] Payload Loop Back OFF\r\n"},
        LoopCase{"RemoteOn", L1_RemoteLoopOn, 1, "37=26 ", "L1] Remote Loop Back ON \r\n"},
        LoopCase{"RemoteOff", L1_RemoteLoopOff, 1, "37=28 ", "L1] Remote Loop Back OFF\r\n"}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST_F(Layer1Ops, InnerPayloadLoopWaitsOneAndAHalfSecondsBetweenItsWrites) {
    for (uint8_t crc : {1, 0}) {
        G_crc4 = crc;
        // Both rounds share one framer model, so the writes of the first must be dropped before
        // the second.
        sim::framer().clear_write_log();
        std::vector<std::string> seen;
        // The clock's sleep function does not wait. It notes which writes were already made and
        // how long a wait was asked for, which fixes the pause between the two writes to 0x48.
        PriClock clock{[] { return 0u; },
                       [&](const struct timespec& ts) {
                           seen.push_back(text(sim::framer().write_log()) + "| " + std::to_string(ts.tv_sec) +
                                          "." + std::to_string(ts.tv_nsec));
                       }};
        L1_IPayloadLoopOn(clock);
        // Unlike the plain payload loop, this one keeps the CRC4 setting: 0x83 becomes 0x87 and
        // 0x03 becomes 0x07.
        const std::string fmr2 = crc ? "1E=87 " : "1E=07 ";
        // A single entry means exactly one wait, begun after the first 48=FF; the second one shows
        // up only in the final log.
        EXPECT_EQ(seen, (std::vector<std::string>{fmr2 + "48=FF | 1.500000000"}));
        EXPECT_EQ(text(sim::framer().write_log()), fmr2 + "48=FF 48=FF ");
        EXPECT_EQ(traces(), "L1] iPayload Loop Back ON \r\n");
    }
}

}  // namespace
}  // namespace pritest
