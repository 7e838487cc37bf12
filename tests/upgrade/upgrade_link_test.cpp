// The upgrade from the MP's command to its end: the link posts the request,
// the task runs the upgrader, the link's jobs pause while it runs and resume
// after a failure; a success ends in the watchdog reset.
#include <sys/msg.h>

#include <fstream>
#include <sstream>

#include "../mplink/mplink_fixture.h"
#include "sim/upgrade_standin.h"

namespace {

using namespace mptest;

class UpgradeLink : public Link {
protected:
    void SetUp() override {
        Link::SetUp();
        progs.set_handler(UPGRADE_PROGRAM, sim::upgrade_standin);
        upgrade_reset_state();
        ASSERT_GE(upgrade_queue_open(), 0);
        registered();
    }
    void TearDown() override {
        upgrade_reset_state();
        ::msgctl(upgrade_qid, IPC_RMID, nullptr);
        upgrade_qid = -1;
        settings::set("sim.upgrade_result", "upgrade_success");
        Link::TearDown();
    }
    // UPGRADE_CMD: server 192.168.0.10, file "fw.bin", FTP method 1, passive 0.
    void upgrade_command() {
        deliver(mp_msg(port_id(0), UPGRADE_CMD, {0x01, 4,   192, 168, 0,    10, 0x02, 6,    'f', 'w',
                                                 '.',  'b', 'i', 'n', 0x04, 1,  1,    0x03, 1,   0}));
    }
    bool status_answered() {
        deliver(mp_msg(port_id(0), STATUS_CMD, {}));
        return !sent_evt(STATUS_EVT).empty();
    }
    std::string file(const std::string& name) {
        std::ifstream f(dir + "/" + name);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
};

TEST_F(UpgradeLink, FailedUpgradePausesAndResumesTheLink) {
    settings::set("sim.upgrade_result", "upgrade_failed");
    ASSERT_TRUE(status_answered());
    upgrade_command();
    ASSERT_EQ(upgrade_task_pass(), 0);  // the task takes the request and starts the upgrader
    EXPECT_EQ(upgrade_in_progress.load(), 1);
    EXPECT_EQ(upgrade_led_mode.load(), 2);
    const auto log = progs.command_log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "/usr/sbin/upgrade 1 192.168.0.10 fw.bin 024a7c2963b2");
    // While it runs the link drops what the MP sends and runs no job.
    EXPECT_FALSE(status_answered());
    passes(3000);
    EXPECT_TRUE(sent().empty());
    // The upgrader's verdict: the board goes on.
    ASSERT_EQ(upgrade_task_pass(), 0);
    EXPECT_EQ(upgrade_in_progress.load(), 0);
    EXPECT_EQ(upgrade_led_mode.load(), 0);
    EXPECT_TRUE(status_answered());
    EXPECT_EQ(wdt_kick_enable.load(), 1);
}

TEST_F(UpgradeLink, SuccessfulUpgradeResetsTheBoard) {
    upgrade_command();
    ASSERT_EQ(upgrade_task_pass(), 0);
    EXPECT_THROW(upgrade_task_pass(), WatchdogResetCalled);
    EXPECT_EQ(wdt_kick_enable.load(), 0);
    EXPECT_NE(file("fault_log.txt").find("=== Reset by application (upgrade, reset cmd or watchdog) : "),
              std::string::npos);
}

}  // namespace
