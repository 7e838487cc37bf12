// Task registry: 15 entries handed out in order, reuse of freed entries once
// the count is used up, name cut, the "pid" display.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "rt_ipc_fixture.h"
#include "runtime/task_registry.h"

namespace {

// The registry's pid field is compared with this kernel thread id, which differs between the
// threads of one process.
uint32_t my_tid() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

// Runs f on a thread of its own (its own system id).
template <class F>
void on_thread(F f) {
    // Joining here means the values f wrote through captured references can be read once on_thread
    // returns.
    std::thread(f).join();
}

// The table outlives a single test, so it is emptied on both sides of each one; the entry numbers
// checked below count from 0.
class TaskRegistryTest : public ::testing::Test {
protected:
    void SetUp() override { init_task_pid_name(); }
    void TearDown() override { init_task_pid_name(); }
};

TEST_F(TaskRegistryTest, RegistersTheCallingThreadAndCutsLongNames) {
    set_task_pid_name("main");
    // A second call from the same thread takes a new entry instead of renaming the first. Of the
    // 30 characters 23 are kept.
    set_task_pid_name("a_thread_name_of_thirty_chars_");
    int count = 0;
    auto t = task_pid_name_snapshot(&count);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(t[0].pid, my_tid());
    EXPECT_STREQ(t[0].name, "main");
    EXPECT_STREQ(t[1].name, "a_thread_name_of_thirty");
    EXPECT_EQ(std::string(t[1].name).size(), 23u);
}

TEST_F(TaskRegistryTest, FreedEntryIsTakenAgainOnlyOnceTheCountIsUsedUp) {
    uint32_t tid3 = 0;
    for (int i = 0; i < 15; ++i) {
        // Entry 3 is taken and given back while the count is still below 15, so rounds 4 to 14 go
        // into fresh entries and leave the gap alone.
        if (i == 3) {
            on_thread([&] {
                set_task_pid_name("third");
                tid3 = my_tid();
                set_task_pid_name(nullptr);  // thread ends: entry 3 is free
            });
        } else {
            set_task_pid_name(("t" + std::to_string(i)).c_str());
        }
    }
    int count = 0;
    auto t = task_pid_name_snapshot(&count);
    EXPECT_EQ(count, 15);
    EXPECT_EQ(t[3].pid, 0u);
    EXPECT_STREQ(t[3].name, "");

    uint32_t new_tid = 0;
    // The count is now 15, so this registration has to look for a freed entry and finds number 3.
    on_thread([&] {
        set_task_pid_name("Upgrade_Task");
        new_tid = my_tid();
    });
    t = task_pid_name_snapshot();
    EXPECT_EQ(t[3].pid, new_tid);
    EXPECT_STREQ(t[3].name, "Upgrade_Task");

    testing::internal::CaptureStdout();
    // With entry 3 taken again nothing is free: the call prints its complaint and leaves the table
    // as it was.
    set_task_pid_name("sixteenth");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "!! set_task_pid_name() : over 15\n");
    auto after = task_pid_name_snapshot();
    for (const auto& e : after) EXPECT_STRNE(e.name, "sixteenth");
}

TEST_F(TaskRegistryTest, RemovingAThreadThatNeverRegisteredChangesNothing) {
    set_task_pid_name("main");
    auto before = task_pid_name_snapshot();
    on_thread([] { set_task_pid_name(nullptr); });
    auto after = task_pid_name_snapshot();
    EXPECT_EQ(after[0].pid, before[0].pid);
    EXPECT_STREQ(after[0].name, "main");
}

TEST_F(TaskRegistryTest, ShowsTheTable) {
    set_task_pid_name("main");
    uint32_t other = 0;
    on_thread([&] {
        set_task_pid_name("ptPktRxThread");
        other = my_tid();
    });
    const std::string shown = capture_port0([] { show_task_pid_name(0); });
    char line0[64], line1[64];
    std::snprintf(line0, sizeof line0, "[00] %3u : main\n\r", my_tid());
    // The thread has ended, yet its row is still shown, because an entry is given back by a call
    // with nullptr and not by the thread's end.
    std::snprintf(line1, sizeof line1, "[01] %3u : ptPktRxThread\n\r", other);
    EXPECT_EQ(shown, std::string("===== task pid and name =====\n\r"
                                                                  "-----------------------------\n\r") +
                                                          line0 + line1 + "-----------------------------\n\r");
}

TEST_F(TaskRegistryTest, ConcurrentRegistrationsNeverShareAnEntry) {
    std::thread th[12];
    // Twelve threads stay below the 15 entries, so none is refused. Two threads writing to one
    // entry would lose a pid or leave the count short.
    for (auto& x : th) x = std::thread([] { set_task_pid_name("worker"); });
    for (auto& x : th) x.join();
    int count = 0;
    auto t = task_pid_name_snapshot(&count);
    EXPECT_EQ(count, 12);
    for (int i = 0; i < 12; ++i)
        for (int j = i + 1; j < 12; ++j) EXPECT_NE(t[i].pid, t[j].pid);
}

}  // namespace
