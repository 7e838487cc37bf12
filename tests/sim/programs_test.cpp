// Shell program stand-ins: boot environment file and the command log.
#include "sim/programs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace {

// Runs the simulated shell programs through one sim::Programs object per test. Its environment and
// log files lie in a directory named after the process id, and SetUp removes old copies before
// configure, so no variable carries over. Commands go in as argument vectors, shell lines or
// spawned children, and the tests compare exit codes, output, variables and the command log.
class SimPrograms : public ::testing::Test {
protected:
    std::string dir = ::testing::TempDir() + "progs-" + std::to_string(::getpid()) + "/";
    sim::Programs progs{nullptr};
    void SetUp() override {
        ::mkdir(dir.c_str(), 0700);
        std::remove((dir + "env").c_str());
        std::remove((dir + "log").c_str());
        progs.configure(dir + "env", dir + "log", false);
    }
};

TEST_F(SimPrograms, BootEnvironmentReadAndWritten) {
    std::string out;
    EXPECT_EQ(progs.run({"fw_printenv", "dualip"}, &out), 1);  // not set
    EXPECT_EQ(out, "");
    EXPECT_EQ(progs.run({"fw_setenv", "dualip", "bbbb"}, nullptr), 0);
    EXPECT_EQ(progs.run_shell("fw_setenv ddrfail Y", nullptr), 0);
    EXPECT_EQ(progs.run_shell("fw_printenv dualip", &out), 0);
    EXPECT_EQ(out, "dualip=bbbb\n");
    // Cleared so that the next comparison sees just the output of the -n form, which leaves out
    // the name.
    out.clear();
    EXPECT_EQ(progs.run({"fw_printenv", "-n", "ddrfail"}, &out), 0);
    EXPECT_EQ(out, "Y\n");
    EXPECT_EQ(progs.run({"fw_setenv", "dualip"}, nullptr), 0);  // no value: deleted
    EXPECT_EQ(progs.bootenv().count("dualip"), 0u);
    EXPECT_EQ(progs.bootenv().at("ddrfail"), "Y");
    EXPECT_NE(progs.run({"fw_setenv", "bad=name", "1"}, nullptr), 0);
}

TEST_F(SimPrograms, NetworkAndUpgradeCommandsAreOnlyRecorded) {
    EXPECT_EQ(progs.run_shell("ifconfig eth0 10.1.1.9 netmask 255.255.255.0", nullptr), 0);
    EXPECT_EQ(progs.run({"route", "add", "default", "gw", "10.1.1.254"}, nullptr), 0);
    EXPECT_EQ(progs.run({"ping", "-c", "3", "10.1.1.1"}, nullptr), 0);
    EXPECT_EQ(progs.run_shell("rm -f /tmp/x; reboot", nullptr), 127);  // shell syntax: not run
    pid_t pid = progs.spawn({"/usr/sbin/upgrade", "1", "10.1.1.1", "fw.bin", "024a7c2963b2"});
    ASSERT_GT(pid, 0);
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Order and text both count: arguments are joined by single spaces, and the refused shell line
    // is kept with a note.
    const std::vector<std::string> expect = {
        "ifconfig eth0 10.1.1.9 netmask 255.255.255.0",
        "route add default gw 10.1.1.254",
        "ping -c 3 10.1.1.1",
        "sh -c rm -f /tmp/x; reboot   # not run on the simulated board",
        "/usr/sbin/upgrade 1 10.1.1.1 fw.bin 024a7c2963b2",
    };
    EXPECT_EQ(progs.command_log(), expect);
}

TEST_F(SimPrograms, HandlersServeSpawnedPrograms) {
    std::vector<std::string> seen;
    progs.set_handler("/usr/sbin/upgrade", [&](const std::vector<std::string>& argv, std::string*) {
        // Filling seen works only if the handler runs in this process, because a forked child
        // would change its own copy. The 3 still comes back as the child's exit status.
        seen = argv;
        return 3;
    });
    pid_t pid = progs.spawn({"/usr/sbin/upgrade", "1"});
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(seen, (std::vector<std::string>{"/usr/sbin/upgrade", "1"}));
    // 127 is also the shell's status for a command it cannot find.
    EXPECT_EQ(progs.run({"no-such-program"}, nullptr), 127);
}

}  // namespace
