// Boot environment and the inner network plan, on the simulated board's
// program stand-ins (file-backed environment, recorded commands).
#include "runtime/bootenv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/program.h"
#include "runtime/board.h"
#include "sim/programs.h"

namespace {

// Runs the boot environment and inner network code against a program backend that keeps variables
// in a file and logs commands instead of executing them. SetUp deletes both files before
// configuring and installing the backend, so a case starts with no variables and an empty log.
// Values are put in through the simulated fw_setenv and read back by the code under test. TearDown
// detaches the backend, which also covers the case that installs its own reader.
class BootEnv : public ::testing::Test {
protected:
    // The process id keeps test processes running at the same time from sharing one environment
    // file.
    std::string dir = ::testing::TempDir() + "bootenv-" + std::to_string(::getpid());
    sim::Programs progs{nullptr};
    void SetUp() override {
        ::mkdir(dir.c_str(), 0700);
        std::remove((dir + "/env").c_str());
        std::remove((dir + "/log").c_str());
        progs.configure(dir + "/env", dir + "/log", false);
        platform::set_program_backend(&progs);
    }
    void TearDown() override { platform::set_program_backend(nullptr); }
    // Writes the text directly, because set_dualip would not store values such as "1234" or an
    // empty one.
    void dualip(const char* v) { progs.run({"fw_setenv", "dualip", v}, nullptr); }
};

TEST_F(BootEnv, DualipSelectsTheType) {
    struct Case {
        const char* value;  // nullptr: unset
        uint16_t expect;
    };
    // The text is read as hexadecimal in either letter case, and a leading zero changes nothing.
    // An empty value and an unset variable both give 0.
    for (const Case& c : {Case{"bbbb", 0xBBBB}, Case{"BBBB", 0xBBBB}, Case{"0bbbb", 0xBBBB},
                          Case{"ffff", 0xFFFF}, Case{"1234", 0x1234}, Case{"", 0}, Case{nullptr, 0}}) {
        // fw_setenv with a name and no value removes the variable, which is not the same state as
        // storing an empty text.
        if (c.value)
            dualip(c.value);
        else
            progs.run({"fw_setenv", "dualip"}, nullptr);
        EXPECT_EQ(get_dualip(), c.expect) << (c.value ? c.value : "(unset)");
    }
    // The setter is narrower than the reader: 0x1234 can be read back from the environment but is
    // stored as "ffff".
    set_dualip(0x1234);
    EXPECT_EQ(progs.bootenv().at("dualip"), "ffff");
    set_dualip(0xBBBB);
    EXPECT_EQ(progs.bootenv().at("dualip"), "bbbb");
}

// A reader that prints a fixed text, or cannot be started.
class FixedReader final : public platform::ProgramBackend {
public:
    std::string text;
    int rc = 0;
    int run(const std::vector<std::string>&, std::string* out) override {
        // The text is delivered whatever rc says, so a caller has to look at the return code
        // before using it.
        if (out) *out = text;
        return rc;
    }
    // Only run answers. A lookup made through the shell or a spawned process would fail the case.
    int run_shell(const std::string&, std::string*) override { return -1; }
    pid_t spawn(const std::vector<std::string>&) override { return -1; }
};

TEST_F(BootEnv, ValueIsTheTextAfterTheLastEquals) {
    FixedReader reader;
    platform::set_program_backend(&reader);
    // Earlier equals signs belong to the skipped part, and the newline printed by the reader stays
    // in the value.
    reader.text = "x=a=b=tail\n";
    EXPECT_STREQ(get_bootenv("x"), "tail\n");
    // There is no equals sign in this text, so the text itself is taken as the value before it is
    // cut.
    reader.text = std::string(300, 'v');  // at most 63 characters kept
    EXPECT_EQ(std::string(get_bootenv("x")), std::string(63, 'v'));
    reader.rc = -1;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(get_bootenv("dualip"), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[BINFO] ERROR to execute popen(fw_printenv dualip) \n");
    // A reader that fails gives a null value, and get_dualip turns that into 0, just as for an
    // unset variable.
    EXPECT_EQ(get_dualip(), 0);
}

TEST_F(BootEnv, PlanForEveryRackAndSlotAndBothTypes) {
    for (int type_b = 0; type_b < 2; ++type_b) {
        // Both loops run one step past the valid range, racks 0 to 2 and slots 0 to 5, to reach
        // the fallback.
        for (uint8_t rack = 0; rack < 4; ++rack) {
            for (uint8_t slot = 0; slot < 7; ++slot) {
                const bool inside = rack < 3 && slot < 6;
                // Rack 1, slot 2 gives 6 * 1 + 2 + 1 = 9. The 18 valid places use 1 to 18, so the
                // fallback 19 does not collide with any of them.
                const int n = inside ? 6 * rack + slot + 1 : 19;
                const InnerNet net = inner_net_plan(type_b, rack, slot);
                char addr[16], gw[16];
                std::snprintf(addr, sizeof addr, "%s.%d", type_b ? "172.31.1" : "10.1.1", n);
                std::snprintf(gw, sizeof gw, "%s.254", type_b ? "172.31.1" : "10.1.1");
                const auto cmds = inner_ip_commands(net);
                ASSERT_EQ(cmds.size(), 2u);
                auto join = [](const std::vector<std::string>& v) {
                    std::string s;
                    for (auto& w : v) s += (s.empty() ? "" : " ") + w;
                    return s;
                };
                EXPECT_EQ(join(cmds[0]), std::string("ifconfig eth0 ") + addr + " netmask 255.255.255.0");
                EXPECT_EQ(join(cmds[1]), std::string("route add default gw ") + gw);
                uint8_t mac[6];
                // The return value tells whether the place was valid, but the address is filled in
                // either way.
                EXPECT_EQ(inner_mac_plan(rack, slot, mac), inside);
                // The last valid place, rack 2 slot 5, gives 0xAA + 17 = 0xBB, and the fallback is
                // the next value, 0xBC.
                EXPECT_EQ(mac[5], inside ? 0xAA + 6 * rack + slot : 0xBC);
                EXPECT_EQ(mac[0], 0x02);
                EXPECT_EQ(mac[4], 0x63);
            }
        }
    }
}

TEST_F(BootEnv, SetupRunsTheTwoCommandsAndPrintsTheAddress) {
    // Rack and slot count from 0 here and are printed from 1, so 1 and 2 appear as Rack 2, Slot 3
    // with host number 9.
    brd_rack = 1;
    brd_slot = 2;
    ::testing::internal::CaptureStdout();
    inner_ip_setup();
    EXPECT_EQ(
        ::testing::internal::GetCapturedStdout(),
        "IPsel_read = 0 \r\nRack 2, Slot 3 \r\nipaddr 10.1.1.9, netmask 255.255.255.0, gw 10.1.1.254 \r\n");
    dualip("bbbb");
    // Rack 3 is out of range, so the second setup must use the fallback host number 19 in the
    // other network.
    brd_rack = 3;
    ::testing::internal::CaptureStdout();
    inner_ip_setup();
    ::testing::internal::GetCapturedStdout();
    const std::vector<std::string> expect = {
        "ifconfig eth0 10.1.1.9 netmask 255.255.255.0", "route add default gw 10.1.1.254",
        "ifconfig eth0 172.31.1.19 netmask 255.255.255.0", "route add default gw 172.31.1.254"};
    std::vector<std::string> net;
    // The log also holds other programs, such as the fw_setenv call above, so only the network
    // commands are kept, in their order.
    for (auto& line : progs.command_log())
        if (line.rfind("ifconfig", 0) == 0 || line.rfind("route", 0) == 0) net.push_back(line);
    EXPECT_EQ(net, expect);
    uint8_t v[4] = {1, 2, 3, 4};
    // The second setup's address is read back as four bytes, replacing the values put in
    // beforehand.
    EXPECT_EQ(get_inner_ip_env("ipaddr", v), 1);
    EXPECT_EQ(v[0], 172);
    EXPECT_EQ(v[3], 19);
    uint8_t keep[4] = {1, 2, 3, 4};
    // For a variable that is not set the result is 0 and the caller's buffer keeps its contents.
    EXPECT_EQ(get_inner_ip_env("serverip", keep), 0);
    EXPECT_EQ(keep[0], 1);
}

}  // namespace
