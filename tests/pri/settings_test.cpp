// The MP's board settings on the PRI board, one element list per case.
#include "pri_fixture.h"

namespace pritest {
namespace {

// Runs the MP's settings command through Cmd_SettingsPri and checks everything it may touch: the
// settings, the GPIO requests, the CRC4 record, the trace and standard output. Each case gives an
// element list in hex and the state expected after it. The fixture adds the command header, so the
// cases hold elements only. The time of day has its own test, because it prints to standard output
// and moves the clock reference.
struct SettingsCase {
    const char* name;
    // Zero stands for the first settings command, in which a clock element is ignored; with 1 the
    // same element takes effect.
    uint8_t board_set_done;
    const char* payload;  // the elements, hex
    // The values expected afterwards, not inputs. Where a case leaves a setting alone, this is the
    // start value: line mode 1 and CRC4 1. The clock also accepts 2, for a setting that must
    // remain at 1.
    uint8_t line_if_mode, crc4, clock_mode, line_param_set;
    const char* gpio;         // GPIO requests, in order
    const char* crc4_record;  // operation-248 record, "" none
    const char* trace;
};

// Takes two characters per octet with no separators, so payloads are written without spaces. A
// single digit left at the end is ignored.
std::vector<uint8_t> from_hex(const std::string& h) {
    std::vector<uint8_t> b;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        b.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return b;
}

class Settings : public PriTest, public ::testing::WithParamInterface<SettingsCase> {
protected:
    // Cmd_SettingsPri as the dispatch calls it: the message from its code byte.
    static std::string apply(const std::vector<uint8_t>& elements) {
        // The length counts the elements only, not these three header octets, and goes high octet
        // first. The same number is passed as the argument, so both agree in each case.
        std::vector<uint8_t> m = {0x07, static_cast<uint8_t>(elements.size() >> 8),
                                  static_cast<uint8_t>(elements.size() & 0xFF)};
        m.insert(m.end(), elements.begin(), elements.end());
        return stdout_of([&] { Cmd_SettingsPri(static_cast<uint16_t>(elements.size()), m.data()); });
    }
};

TEST_P(Settings, ElementWalk) {
    const SettingsCase& c = GetParam();
    g_bBoardSetDone = c.board_set_done;
    // The ignored clock element asks for slave, which is 0. Starting from 0 the test would pass
    // even if the element were obeyed, so that case starts from 1.
    G_clock_mode = c.clock_mode == 2 ? 1 : 0;  // 2: starts set and stays so
    sys_tick = 7;
    // Nothing may go to standard output here; the messages travel through the trace and are
    // compared at the end.
    EXPECT_EQ(apply(from_hex(c.payload)), "");
    EXPECT_EQ(G_line_if_mode.load(), c.line_if_mode);
    // Any non-zero line mode is the user side: the mode is stored as 2 in the first case, yet this
    // answers 1.
    EXPECT_EQ(PRI_IsUserSide(), c.line_if_mode != 0 ? 1 : 0);
    EXPECT_EQ(G_crc4.load(), c.crc4);
    EXPECT_EQ(G_clock_mode.load(), c.clock_mode == 2 ? 1 : c.clock_mode);
    EXPECT_EQ(g_bLineParamSet, c.line_param_set);
    std::string gpio;
    for (const auto& r : sim::gpio().requests())
        gpio += (gpio.empty() ? "" : " ") + std::to_string(r.request);
    EXPECT_EQ(gpio, c.gpio);
    const auto rec = sim::framer().crc4_record();
    EXPECT_EQ(rec ? std::to_string((*rec)[0]) + "," + std::to_string((*rec)[1]) : "", c.crc4_record);
    EXPECT_EQ(traces(), c.trace);
}

// Lengths drive the walk. In 4501015705000000 the element 45 takes three octets; 57 at offset 3
// then claims five where three of the eight remain, so the walk ends and CRC4 stays on. An empty
// value is milder: in 4500570100 only the 45 is refused, and the 57 behind it still switches CRC4
// off. Element 7F holds a list of its own, so 7F031A0100 carries 1A with length 1 and value 00.
INSTANTIATE_TEST_SUITE_P(
    Part, Settings,
    ::testing::Values(
        SettingsCase{"UserSideAnyNonZero", 0, "450102", 2, 1, 0, 1, "", "", "MP cmd TE_MODE \r\n"},
        SettingsCase{"NetworkSide", 0, "450100", 0, 1, 0, 1, "", "", "MP cmd NT_MODE \r\n"},
        SettingsCase{"Crc4OffAtOnceBeforeTheFramerStarts", 0, "570100", 1, 0, 0, 0, "", "0,0",
                     "[00000007]L1]Set CRC4 CHECK(OFF)\r\n"},
        SettingsCase{"ClockInTheFirstCommandIsIgnored", 0, "7F031A0100", 1, 1, 2, 0, "", "", ""},
        SettingsCase{"ClockSlaveLater", 1, "7F031A0100", 1, 1, 0, 0, "128", "",
                     "KARN Not provides clock to MP, MP_CLOCK_SLAVE\r\n"},
        SettingsCase{"ClockMasterLater", 1, "7F031A0105", 1, 1, 1, 0, "112", "",
                     "KARN provides clock to MP, MP_CLOCK_MASTER\r\n"},
        SettingsCase{"TraceSwitches", 0, "7F041C02010D", 1, 1, 0, 0, "", "",
                     "KARN print setting info\r\nBrd:ON, All: ON, L1:ON, L2:OFF, L3:ON\r\n"},
        SettingsCase{"SubElementOctetsBeyondTheListReadAsZero", 0, "7F021C00", 1, 1, 0, 0, "", "",
                     "KARN print setting info\r\nBrd:OFF, All: OFF, L1:OFF, L2:OFF, L3:OFF\r\n"},
        SettingsCase{"UnknownSubElementSkipped", 1, "7F061E01011A0100", 1, 1, 0, 0, "128", "",
                     "KARN Not provides clock to MP, MP_CLOCK_SLAVE\r\n"},
        SettingsCase{"UnknownElementSkippedByItsLength", 0, "3B03AABBCC450100", 0, 1, 0, 1, "", "",
                     "MP cmd NT_MODE \r\n"},
        SettingsCase{"LaterElementOverrides", 0, "450100450101", 1, 1, 0, 1, "", "",
                     "MP cmd NT_MODE \r\nMP cmd TE_MODE \r\n"},
        SettingsCase{"GainHasNoEffect", 0, "190120", 1, 1, 0, 0, "", "", ""},
        SettingsCase{"NoPayload", 0, "", 1, 1, 0, 0, "", "", ""},
        SettingsCase{"OneOctet", 0, "45", 1, 1, 0, 0, "", "",
                     "IE 0x45 at 0 runs past the list of 1 bytes, rest skipped\r\n"},
        SettingsCase{"ValueRunningPastThePayloadEndsTheWalk", 0, "4501015705000000", 1, 1, 0, 1, "", "",
                     "MP cmd TE_MODE \r\nIE 0x57 at 3 runs past the list of 8 bytes, rest skipped\r\n"},
        SettingsCase{"EmptyValueIsRefused", 0, "4500570100", 1, 0, 0, 0, "", "0,0",
                     "IE 0x45 value of 0 bytes refused, 1 needed\r\n[00000007]L1]Set CRC4 CHECK(OFF)\r\n"}),
    [](const auto& tp) { return std::string(tp.param.name); });

class SettingsTime : public PriTest {};

TEST_F(SettingsTime, TimeOfDayIsPrintedAndSetsTheClock) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    const std::vector<uint8_t> m = {0x07, 0x00, 0x09, 0x1D, 0x07, 17, 12, 26, 4, 14, 30, 5};
    // Nine is the element's id and length octets plus seven value octets: day, month, year,
    // weekday, hour, minute, second. Year 26 is printed as 2026.
    const std::string out = stdout_of([&] { Cmd_SettingsPri(9, m.data()); });
    EXPECT_EQ(out, "d[17], m[12], y[26], w[4], h[14], m[30], s[5]\r\n20261217 14:30:5\r\n");
    // With the tick reference moved to the new present, the uptime tick counts from zero again.
    EXPECT_EQ(tick_ref_tv.tv_sec, main_now_tv.tv_sec);
    // A value shorter than the seven octets is refused.
    const std::vector<uint8_t> short_time = {0x07, 0x00, 0x05, 0x1D, 0x03, 17, 12, 26};
    // The refusal goes to the trace, so standard output stays empty and no partly filled date is
    // printed.
    EXPECT_EQ(stdout_of([&] { Cmd_SettingsPri(5, short_time.data()); }), "");
    EXPECT_EQ(traces(), "IE 0x1D value of 3 bytes refused, 7 needed\r\n");
}

}  // namespace
}  // namespace pritest
