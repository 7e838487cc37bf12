// Upgrade task: the queue, the upgrader's arguments, and the three ends of an
// upgrade (success and the watchdog reset, a failure, an upgrader that dies),
// driven one pass at a time with the simulated board's upgrader stand-in.
#include "upgrade/upgrade.h"

#include <gtest/gtest.h>
#include <sys/msg.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "mplink/mplink.h"
#include "platform/program.h"
#include "platform/settings.h"
#include "runtime/board.h"
#include "sim/programs.h"
#include "sim/upgrade_standin.h"

namespace {

namespace fs = std::filesystem;

// Thrown out of upgrade_task_pass() at the point where the board would wait for its watchdog, so
// that a test can observe the reset and carry on.
struct BoardReset {};
void reset_instead_of_waiting() {
    throw BoardReset{};
}

// r starts zeroed and snprintf cuts an over-long name so that it still ends in a zero byte; a name
// that fills the whole field has to be written by hand, as UpgraderArguments does.
UPGRADE_REQ make_request(uint32_t server, const char* file, std::array<uint8_t, 6> mac) {
    UPGRADE_REQ r{};
    r.request = 1;
    r.server_ip = server;
    std::snprintf(r.file_name, sizeof r.file_name, "%s", file);
    std::memcpy(r.mac, mac.data(), 6);
    return r;
}
// The address has its first octet in the top byte: 0xC0A8000A is C0.A8.00.0A, which the argument
// test expects as 192.168.0.10.
const UPGRADE_REQ kReq = make_request(0xC0A8000A, "fw.bin", {0x02, 0x4A, 0x7C, 0x29, 0x63, 0xAA});

class Upgrade : public ::testing::Test {
protected:
    // The settings must be in place before upgrade_queue_open(), because the queue's key depends
    // on ipc_key_offset. The working directory moves to a directory named after process and test,
    // where fault_log() later looks for its file.
    void SetUp() override {
        settings::reset_defaults();
        dir_ = fs::temp_directory_path() / ("upgrade_test." + std::to_string(::getpid()) + "." +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        old_cwd_ = fs::current_path();
        fs::current_path(dir_);
        // Gives test processes running side by side different System V queue keys: the offset lies
        // between 0x5100 and 0x60FF, and process 4097, for example, gets 0x5101.
        settings::set("ipc_key_offset", std::to_string(0x5100 + (::getpid() % 0x1000)));
        settings::set("sim.command_log", (dir_ / "commands.log").string());
        sim::programs().configure((dir_ / "bootenv.txt").string(), (dir_ / "commands.log").string(), false);
        sim::programs().set_handler(UPGRADE_PROGRAM, sim::upgrade_standin);
        platform::set_program_backend(&sim::programs());
        // Without this hook a successful upgrade would enter the real wait for the watchdog; with
        // it the pass ends in a BoardReset exception.
        board_set_watchdog_wait(reset_instead_of_waiting);
        wdt_kick_enable = 1;
        upgrade_reset_state();
        ASSERT_GE(upgrade_queue_open(), 0);
    }
    // A System V queue outlives the process that made it, so it has to be removed explicitly. The
    // old working directory comes back before the temporary one is deleted.
    void TearDown() override {
        upgrade_reset_state();
        ::msgctl(upgrade_qid, IPC_RMID, nullptr);
        upgrade_qid = -1;
        platform::set_program_backend(nullptr);
        wdt_kick_enable = 1;
        fs::current_path(old_cwd_);
        fs::remove_all(dir_);
        settings::reset_defaults();
    }
    // Passes until the upgrade is over (or the board resets); true on the reset.
    static bool run_upgrade() {
        // The limit keeps an upgrader that never reports from hanging the test. The loop tests its
        // condition after the pass because upgrade_in_progress is still 0 until the first pass has
        // taken the request.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        try {
            do {
                upgrade_task_pass();
            } while (upgrade_in_progress && std::chrono::steady_clock::now() < deadline);
        } catch (const BoardReset&) {
            return true;
        }
        return false;
    }
    // Posts a verdict as the task receives it: four bytes of command, then the text. The size
    // given to msgsnd leaves out mtype, hence 4 + n, and no zero byte is added unless the caller
    // counts one in n.
    static void post_result(const void* text, size_t n) {
        UPGRADE_MSG m{};
        m.mtype = UPGRADE_MSG_TYPE;
        const uint32_t cmd = UPGRADE_CMD_RESULT;
        std::memcpy(m.text, &cmd, 4);
        std::memcpy(m.text + 4, text, n);
        ASSERT_EQ(::msgsnd(upgrade_qid, &m, 4 + n, IPC_NOWAIT), 0);
    }
    std::string fault_log() const {
        std::ifstream f(dir_ / "fault_log.txt");
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    // Flushing before the capture keeps earlier buffered output out of the result, and flushing
    // after fn() gets its last lines into it.
    template <typename Fn>
    static std::string stdout_of(Fn&& fn) {
        std::fflush(stdout);
        ::testing::internal::CaptureStdout();
        fn();
        std::fflush(stdout);
        return ::testing::internal::GetCapturedStdout();
    }
    fs::path dir_, old_cwd_;
};

TEST_F(Upgrade, UpgraderArguments) {
    char number[16], server[16], file[128], mac[13];
    upgrade_format_args(kReq, number, server, file, mac);
    EXPECT_STREQ(number, "1");
    EXPECT_STREQ(server, "192.168.0.10");
    EXPECT_STREQ(file, "fw.bin");
    EXPECT_STREQ(mac, "024a7c2963aa");

    UPGRADE_REQ full = make_request(0x0A010101, "", {0xFF, 0, 0x10, 0xAB, 0xCD, 0xEF});
    std::memset(full.file_name, 'x', sizeof full.file_name);  // no zero byte in the field
    upgrade_format_args(full, number, server, file, mac);
    EXPECT_STREQ(server, "10.1.1.1");
    EXPECT_EQ(std::strlen(file), 127u);
    EXPECT_STREQ(mac, "ff0010abcdef");

    // The same arguments once more, now through the queue, the task and the program call, to see
    // that they arrive in this order on the command line.
    settings::set("sim.upgrade_result", "upgrade_failed");
    ASSERT_EQ(upgrade_request(&kReq), 0);
    run_upgrade();
    const auto log = sim::programs().command_log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "/usr/sbin/upgrade 1 192.168.0.10 fw.bin 024a7c2963aa");
}

TEST_F(Upgrade, SuccessEndsInTheWatchdogReset) {
    ASSERT_EQ(upgrade_request(&kReq), 0);
    ASSERT_EQ(upgrade_task_pass(), 0);  // the request: the upgrader runs
    EXPECT_EQ(upgrade_in_progress.load(), 1);
    EXPECT_EQ(upgrade_led_mode.load(), 2);
    EXPECT_TRUE(run_upgrade());
    EXPECT_EQ(upgrade_in_progress.load(), 0);
    EXPECT_EQ(upgrade_led_mode.load(), 0);
    EXPECT_EQ(wdt_kick_enable.load(), 0);
    EXPECT_NE(fault_log().find("=== Reset by application (upgrade, reset cmd or watchdog) : "),
              std::string::npos);
}

TEST_F(Upgrade, FailureAndADyingUpgraderResumeWork) {
    // Both ends must leave the board working: no reset, flag and LED back to 0, watchdog still
    // being kicked and nothing in the fault log.
    for (const char* result : {"upgrade_failed", ""}) {
        SCOPED_TRACE(result);
        settings::set("sim.upgrade_result", result);
        ASSERT_EQ(upgrade_request(&kReq), 0);
        // Starts as true so that the expectation below fails if the lambda never stores a result.
        bool reset = true;
        const std::string out = stdout_of([&] { reset = run_upgrade(); });
        EXPECT_FALSE(reset);
        EXPECT_EQ(upgrade_in_progress.load(), 0);
        EXPECT_EQ(upgrade_led_mode.load(), 0);
        EXPECT_EQ(wdt_kick_enable.load(), 1);
        // Checked in both directions: the line has to appear when the upgrader ends without a
        // verdict and must be absent when it reported a failure.
        EXPECT_EQ(out.find("without a result") != std::string::npos, *result == '\0');
    }
    EXPECT_EQ(fault_log(), "");
}

TEST_F(Upgrade, SecondRequestWhileRunningIsRefused) {
    // Static so that the handler, which captures nothing, can count in it; set to 0 here because a
    // static keeps its value when the test is repeated in one process.
    static int runs;
    runs = 0;
    sim::programs().set_handler(UPGRADE_PROGRAM, [](const std::vector<std::string>&, std::string*) {
        ++runs;
        return 0;  // ends without a result
    });
    // Both requests are queued before the task runs, so the first starts the upgrader and the
    // second is read while upgrade_in_progress is set.
    ASSERT_EQ(upgrade_request(&kReq), 0);
    ASSERT_EQ(upgrade_request(&kReq), 0);
    const std::string out = stdout_of([] { run_upgrade(); });
    EXPECT_EQ(runs, 1);
    EXPECT_NE(out.find("upgrade already running, request refused"), std::string::npos);
    EXPECT_EQ(upgrade_in_progress.load(), 0);
}

TEST_F(Upgrade, UpgraderThatCannotStartFailsTheUpgrade) {
    if (fs::exists(UPGRADE_PROGRAM)) GTEST_SKIP() << "this machine has its own upgrader";
    // The status looked for is a wait status: exit code 127 (0x7F) in the high byte, the usual
    // code of a child whose exec failed.
    platform::set_program_backend(nullptr);  // fork and exec for real: the exec fails
    ASSERT_EQ(upgrade_request(&kReq), 0);
    const std::string out = stdout_of([] { EXPECT_FALSE(run_upgrade()); });
    EXPECT_NE(out.find("without a result (status 0x7f00)"), std::string::npos);
    EXPECT_EQ(upgrade_in_progress.load(), 0);
}

TEST_F(Upgrade, ResultTextComparedWithinTheMessage) {
    // The text ends at its first zero byte or at the end of the message, and must then match
    // exactly: trailing "junk" after the zero is ignored, while "ful" without one makes another
    // word.
    struct Case {
        std::string bytes;
        bool success;
    };
    const std::string ok = "upgrade_success";
    for (const Case& k :
         {Case{ok + '\0', true}, Case{ok, true}, Case{ok + '\0' + "junk", true}, Case{"upgrade_succ", false},
          Case{ok + "ful", false}, Case{"", false}, Case{"UPGRADE_SUCCESS", false}}) {
        SCOPED_TRACE(k.bytes);
        // Set by hand, since no request ran; otherwise the check that the verdict clears the flag
        // would pass without proving anything.
        upgrade_in_progress = 1;
        post_result(k.bytes.data(), k.bytes.size());
        bool reset = false;
        try {
            upgrade_task_pass();
        } catch (const BoardReset&) {
            reset = true;
        }
        EXPECT_EQ(reset, k.success);
        EXPECT_EQ(upgrade_in_progress.load(), 0);
    }
    // A result cut short inside the buffer: only the message's bytes count.
    UPGRADE_MSG m{};
    m.mtype = UPGRADE_MSG_TYPE;
    const uint32_t cmd = UPGRADE_CMD_RESULT;
    std::memcpy(m.text, &cmd, 4);
    std::memcpy(m.text + 4, ok.c_str(), ok.size() + 1);
    // The buffer holds the complete success text, but only 4 + 7 bytes are sent, so the message
    // carries just "upgrade" and must not count as success.
    ASSERT_EQ(::msgsnd(upgrade_qid, &m, 4 + 7, IPC_NOWAIT), 0);
    EXPECT_NO_THROW(upgrade_task_pass());
}

TEST_F(Upgrade, OtherMessagesChangeNothing) {
    // Three messages the task has to consume without acting: an unknown command of full length,
    // one shorter than the four command bytes, and a request with 16 bytes where its record should
    // be.
    UPGRADE_MSG m{};
    m.mtype = UPGRADE_MSG_TYPE;
    const uint32_t cmd = 7;
    std::memcpy(m.text, &cmd, 4);
    ASSERT_EQ(::msgsnd(upgrade_qid, &m, UPGRADE_MSG_TEXT, IPC_NOWAIT), 0);
    ASSERT_EQ(::msgsnd(upgrade_qid, &m, 2, IPC_NOWAIT), 0);  // too short for a command
    const uint32_t req = UPGRADE_CMD_REQUEST;
    std::memcpy(m.text, &req, 4);
    ASSERT_EQ(::msgsnd(upgrade_qid, &m, 20, IPC_NOWAIT), 0);  // a request without its record
    // One pass for each of the three messages.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(upgrade_task_pass(), 0);
    EXPECT_EQ(upgrade_in_progress.load(), 0);
    EXPECT_TRUE(sim::programs().command_log().empty());
}

TEST_F(Upgrade, QueueIsPrivateAndHoldsThreeRequests) {
    struct msqid_ds ds {};
    ASSERT_EQ(::msgctl(upgrade_qid, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.msg_perm.mode & 0777, 0600);
    EXPECT_EQ(ds.msg_qbytes, 1024u);
    EXPECT_EQ(::msgget(settings::ipc_key(12326), 0), upgrade_qid);
    // With 1024 bytes in the queue, three requests fitting and a fourth not means that one takes
    // more than 256 and at most 341 bytes.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(upgrade_request(&kReq), 0);
    EXPECT_EQ(upgrade_request(&kReq), -1);  // full: refused at once
}

}  // namespace

namespace {

// A board restarted without a reboot finds the queue of its earlier run: a
// verdict or request left there must neither reset the board nor start an
// upgrade now.
TEST_F(Upgrade, LeftoversOfAnEarlierRunAreDropped) {
    // Leaves a request and a success verdict in the queue, then forgets only its id, as a
    // restarted process would; the kernel still holds both messages.
    ASSERT_EQ(upgrade_request(&kReq), 0);
    const std::string ok = "upgrade_success";
    post_result(ok.c_str(), ok.size() + 1);
    upgrade_qid = -1;
    ASSERT_GE(upgrade_queue_open(), 0);
    struct msqid_ds ds {};
    ASSERT_EQ(::msgctl(upgrade_qid, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.msg_qnum, 0u);
    // What the MP asks for after the start still goes through.
    settings::set("sim.upgrade_result", "upgrade_failed");
    ASSERT_EQ(upgrade_request(&kReq), 0);
    EXPECT_FALSE(run_upgrade());
    EXPECT_EQ(wdt_kick_enable.load(), 1);
    EXPECT_EQ(sim::programs().command_log().size(), 1u);
}

}  // namespace

namespace {

// A message longer than the task reads (a verbose upgrader, say) is dropped
// with a line instead of standing in front of every later message.
TEST_F(Upgrade, OversizedMessageDoesNotBlockTheQueue) {
    // msgrcv() refuses a message larger than the reader's buffer and by default leaves it queued,
    // so it would be met again on every pass. The sizes tried are one byte and 100 bytes too long;
    // together, at 261 and 360 bytes, they leave 403 of the 1024 for the request.
    struct {
        long mtype;
        uint8_t text[UPGRADE_MSG_TEXT + 100];
    } big{UPGRADE_MSG_TYPE, {}};
    const uint32_t cmd = UPGRADE_CMD_RESULT;
    std::memcpy(big.text, &cmd, 4);
    // 16 bytes are the 15 letters and the zero byte. A task that merely cut the message short
    // would read a valid success and reset the board, which the check on reset would show.
    std::memcpy(big.text + 4, "upgrade_success", 16);
    for (size_t extra : {1, 100})
        ASSERT_EQ(::msgsnd(upgrade_qid, &big, UPGRADE_MSG_TEXT + extra, IPC_NOWAIT), 0);
    settings::set("sim.upgrade_result", "upgrade_failed");
    ASSERT_EQ(upgrade_request(&kReq), 0);
    bool reset = true;
    const std::string out = stdout_of([&] {
        // At most three passes, two for the oversized messages and one for the request;
        // run_upgrade() then follows the started upgrader to its end.
        for (int i = 0; i < 3 && sim::programs().command_log().empty(); ++i) upgrade_task_pass();
        reset = run_upgrade();
    });
    EXPECT_FALSE(reset);
    EXPECT_EQ(sim::programs().command_log().size(), 1u) << "the request behind them was not taken";
    EXPECT_EQ(upgrade_in_progress.load(), 0);
    EXPECT_NE(out.find("Upgrade_Task : message above 260 bytes dropped"), std::string::npos) << out;
}

}  // namespace
