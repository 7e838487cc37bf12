// Trace functions, the console output queue and the category masks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "gw_trace/console.h"
#include "rt_ipc_fixture.h"
#include "runtime/board.h"
#include "runtime/console_queue.h"
#include "runtime/trace.h"
#include "runtime/trace_mask.h"

namespace {

// Gives each test new, empty console queues, cleared masks and a console marked as ready, so that
// trace calls post to the queue and the test reads it back in place of the console task.
class TraceTest : public RtIpcTest {
protected:
    TraceTest() : RtIpcTest(0x310000) {}
    void SetUp() override {
        RtIpcTest::SetUp();
        ASSERT_GE(console_msg_queue_create(), 0);
        trace_mask_reset();
        // Set after the queue exists, because from here on trace_print posts to it instead of
        // writing to standard output.
        console_ready = CONSOLE_READY_MAGIC;
    }
    void TearDown() override {
        // Cleared first, so that trace_print is back on standard output before the queues and
        // their ids are given up.
        console_ready = 0;
        trace_mask_reset();
        RtIpcTest::TearDown();
        console_out_qid = -1;
        console_aux_qid = -1;
    }
    // Asks the kernel for the number of waiting messages and so leaves them in place.
    static unsigned long queued() { return queue_stat(console_out_qid).msg_qnum; }
    // Next message: its type and text; type -1 when the queue is empty.
    static std::pair<long, std::string> take() {
        // The text is built from the returned length, so it does not depend on a terminating zero
        // in the message.
        TERM_MSG m;
        long n = term_msg_receive(&m, IPC_NOWAIT);
        if (n < 0) return {-1, ""};
        return {m.mtype, std::string(m.text, static_cast<size_t>(n))};
    }
};

TEST_F(TraceTest, CategoryFunctionsPostOnlyWhenTheirCategoryIsShown) {
    struct Case {
        int category;
        uint16_t (*post)();
    };
    // The trace functions are variadic, so each is wrapped in a lambda without captures, which
    // converts to the plain function pointer in Case. They return the length posted, 2 for "x1",
    // or 0 when the category is off.
    const Case cases[] = {
        {TRACE_CAT_L1, [] { return trace_l1("x%d", 1); }},
        {TRACE_CAT_L2, [] { return trace_l2("x%d", 1); }},
        {TRACE_CAT_L3, [] { return trace_l3("x%d", 1); }},
        {TRACE_CAT_TIMER, [] { return trace_timer("x%d", 1); }},
        {TRACE_CAT_CMD_EVT, [] { return trace_cmd_evt("x%d", 1); }},
        {TRACE_CAT_R2, [] { return trace_r2("x%d", 1); }},
        {TRACE_CAT_DTMF, [] { return trace_cat(TRACE_CAT_DTMF, "x%d", 1); }},
        {TRACE_CAT_SUDEX2, [] { return trace_cat(TRACE_CAT_SUDEX2, "x%d", 1); }},
    };
    // trace_enable confirms each switch on port 0, which is standard output here; the capture
    // keeps those lines out of the test log.
    testing::internal::CaptureStdout();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.category);
        // Clears the flag of the round before, so a function that looked at the wrong category
        // would not find it switched on.
        trace_mask_reset();
        EXPECT_EQ(c.post(), 0);
        EXPECT_EQ(queued(), 0u);
        trace_enable(c.category, 0);
        EXPECT_EQ(c.post(), 2);
        auto [type, text] = take();
        // The category number is sent as the message type, so a reader can tell the categories
        // apart without looking at the text.
        EXPECT_EQ(type, c.category);
        EXPECT_EQ(text, "x1");
    }
    testing::internal::GetCapturedStdout();
}

TEST_F(TraceTest, AllFlagShowsEveryCategory) {
    EXPECT_EQ(trace_cat(TRACE_CAT_DRIVER, "d"), 0);
    trace_all_on();
    EXPECT_EQ(trace_enabled(TRACE_CAT_DRIVER), 1);
    // With the all flag up the number is not looked up in the table, so even one without an entry
    // counts as shown.
    EXPECT_EQ(trace_enabled(99), 1);
    EXPECT_EQ(trace_cat(TRACE_CAT_DRIVER, "d"), 1);
    EXPECT_EQ(take().first, TRACE_CAT_DRIVER);
    trace_all_off();
    testing::internal::CaptureStdout();
    trace_enable(TRACE_CAT_DRIVER, 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(trace_enabled(TRACE_CAT_DRIVER), 0);  // switchable, never shown on its own
    EXPECT_EQ(trace_enabled(99), 0);
    // This category needs no flag and stays visible with every mask cleared.
    EXPECT_EQ(trace_enabled(TRACE_CAT_ALWAYS), 1);
}

TEST_F(TraceTest, SwitchedOffCategoryDoesNotFormat) {
    // Formatting this would read through a bad pointer.
    EXPECT_EQ(trace_l3("%s", reinterpret_cast<const char*>(16)), 0);
    EXPECT_EQ(queued(), 0u);
}

TEST_F(TraceTest, StampPassedByTheCallerAndNothingAdded) {
    const uint32_t tick = 1234;
    // Ten characters of stamp, six of " up" and its prefix, and the two line-end bytes make 18. A
    // stamp or line end added by trace_print would change both the length and the text.
    EXPECT_EQ(trace_print("[%08d]L1] up\r\n", tick), 18);
    auto [type, text] = take();
    EXPECT_EQ(type, TRACE_CAT_ALWAYS);
    EXPECT_EQ(text, "[00001234]L1] up\r\n");
}

TEST_F(TraceTest, LongTextIsCutTo4095Bytes) {
    const std::string big(5000, 'a');
    // The result is the length that was queued, not the 5000 bytes that the format would have
    // produced.
    EXPECT_EQ(trace_print("%s", big.c_str()), 4095);
    auto [type, text] = take();
    EXPECT_EQ(text, big.substr(0, 4095));
}

TEST_F(TraceTest, EmptyTextSendsNothing) {
    // A message queue accepts messages of length zero, so the empty text has to be caught before
    // the send, or the reader would be handed an empty line.
    EXPECT_EQ(trace_print("%s", ""), 0);
    EXPECT_EQ(queued(), 0u);
}

// Standard error on a pipe of the test's own; the reader end is non-blocking.
class StderrPipe {
public:
    // Points descriptor 2 at a new pipe and keeps a duplicate of the old one for the destructor.
    // The write end is closed after dup2, so descriptor 2 is this process's handle on it, and the
    // non-blocking reader lets take() stop at an empty pipe.
    StderrPipe() {
        std::fflush(stderr);
        saved_ = ::dup(2);
        int p[2];
        EXPECT_EQ(::pipe(p), 0);
        in_ = p[0];
        ::fcntl(in_, F_SETFL, O_NONBLOCK);
        ::dup2(p[1], 2);
        ::close(p[1]);
    }
    // Standard error is restored before the read end is closed; the other way round, a write in
    // between would hit a pipe without a reader and raise SIGPIPE.
    ~StderrPipe() {
        ::dup2(saved_, 2);
        ::close(saved_);
        ::close(in_);
    }
    // Fills the pipe to the brim: a write to standard error would now wait.
    void fill() {
        ::fcntl(2, F_SETFL, ::fcntl(2, F_GETFL) | O_NONBLOCK);
        // Descriptor 2 is non-blocking during the loop, so the write that finds no room fails and
        // ends it. Blocking mode is put back afterwards, since the tests need a later write to
        // wait.
        const std::string chunk(4096, 'f');
        while (::write(2, chunk.data(), chunk.size()) > 0) {
        }
        ::fcntl(2, F_SETFL, ::fcntl(2, F_GETFL) & ~O_NONBLOCK);
        filled_ = true;
    }
    // Reads until the pipe is empty and returns what was there, possibly nothing.
    std::string take() {
        std::string out;
        char buf[65536];
        ssize_t n;
        while ((n = ::read(in_, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        // Every 'f' goes, including those of real messages, so after fill() the result serves to
        // drain the pipe and not to compare text.
        if (filled_) std::erase(out, 'f');
        return out;
    }

private:
    int saved_ = -1, in_ = -1;
    bool filled_ = false;
};

// Lowers the byte limit of the live queue to 64, so that a handful of lines fills it. The settings
// are read first because IPC_SET also writes owner and mode, which must stay as they are.
void make_queue_tiny() {
    msqid_ds ds{};
    ASSERT_EQ(msgctl(console_out_qid, IPC_STAT, &ds), 0);
    ds.msg_qbytes = 64;
    ASSERT_EQ(msgctl(console_out_qid, IPC_SET, &ds), 0);
}

TEST_F(TraceTest, FullQueueDropsTheLineWithoutBlocking) {
    make_queue_tiny();
    // Catches what is reported about the lost lines, so it stays out of the test log.
    StderrPipe err;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i) trace_print("line %03d of sixteen\n", i);
    const auto spent = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(spent, std::chrono::seconds(2));
    EXPECT_EQ(queued(), 3u);  // 3 x 20 bytes fit in 64
    // The oldest lines survive: a full queue turns the new line away and does not push out an old
    // one.
    EXPECT_EQ(take().second, "line 000 of sixteen\n");
}

// The lines a full queue loses are reported on standard error at most once a
// second, with their count.
TEST_F(TraceTest, LostLinesAreReportedOnceASecondWithTheirCount) {
    make_queue_tiny();
    // What earlier cases of this program lost, and a report already under way,
    // go to the old standard error.
    const int devnull = ::open("/dev/null", O_WRONLY);
    trace_lost_report_pass(devnull);
    ::close(devnull);
    StderrPipe err;
    // Nobody reads the queue, so 3 lines stay in it and 497 are lost.
    for (int i = 0; i < 500; ++i) trace_print("line %03d of sixteen\n", i);
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The second burst waits for the first report, so that it falls into a later reporting period.
    // The deadline turns a report that does not come into a failed check instead of an endless
    // loop.
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        text += err.take();
    }
    // The queue is still full from the first burst, so all 500 of these are lost and the total is
    // 997.
    for (int i = 0; i < 500; ++i) trace_print("line %03d of sixteen\n", i);
    // Longer than two reporting periods, so the counts still open after the first report have time
    // to come out.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    text += err.take();
    const std::string head =
        "__send_vstring_to_terminal_task() - msgsnd() failed!: " + std::string(std::strerror(EAGAIN)) +
        " (lines lost: ";
    size_t lines = 0;
    unsigned long lost = 0;
    // Splits the text into lines, each of which must be a whole report with a line end. The losses
    // may be spread over several reports in any way, so it is their sum that is checked.
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        ASSERT_NE(end, std::string::npos) << text;
        const std::string line = text.substr(at, end - at);
        ASSERT_EQ(line.rfind(head, 0), 0u) << line;
        EXPECT_EQ(line.back(), ')');
        // The number follows the fixed head directly, and stoul stops at the closing bracket.
        lost += std::stoul(line.substr(head.size()));
        ++lines;
        at = end + 1;
    }
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, 3u);  // a burst, a second later the rest, the second burst
    EXPECT_EQ(lost, 1000u - 3u);
}

// Standard error may be a slow serial line: a trace call never waits for it.
TEST_F(TraceTest, ASlowStandardErrorNeverHoldsATraceCall) {
    make_queue_tiny();
    StderrPipe err;
    err.fill();
    // The calls run on another thread so this one can time them and, should they hang, empty the
    // pipe.
    auto calls = std::async(std::launch::async, [] {
        for (int i = 0; i < 300; ++i) trace_print("line %03d of sixteen\n", i);
    });
    // The verdict is taken before the pipe is drained, because draining would also let a stuck
    // call finish. The drain is still needed: the future's destructor waits for its thread, and a
    // stuck one would hang the whole program.
    const bool quick = calls.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    while (calls.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        err.take();  // release a stuck call
    EXPECT_TRUE(quick);
    err.take();
}

TEST_F(TraceTest, TracePrintUsesStandardOutputUntilTheConsoleIsReady) {
    // Both states before the final one count as not ready, including the one during set-up.
    for (uint32_t state : {0u, CONSOLE_READY_SETUP}) {
        console_ready = state;
        testing::internal::CaptureStdout();
        // The returned length is that of the formatted text, as it is with the queue: 10 for the
        // stamp and 11 for the rest.
        EXPECT_EQ(trace_print("[%08d]early %s\n", 7, "line"), 21);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "[00000007]early line\n");
        EXPECT_EQ(queued(), 0u);
    }
    console_ready = CONSOLE_READY_MAGIC;
    trace_print("late\n");
    EXPECT_EQ(take(), std::make_pair(1L, std::string("late\n")));
}

TEST_F(TraceTest, StartUpReplacesAStaleQueueWithAnEmptyOne) {
    trace_print("old text\n");
    // Kept because the next start-up overwrites the variable. A different id afterwards shows that
    // the queue was removed and made anew, not just emptied.
    const int old_qid = console_out_qid;
    ASSERT_EQ(queued(), 1u);
    ASSERT_GE(console_msg_queue_create(), 0);
    EXPECT_EQ(queued(), 0u);
    EXPECT_NE(console_out_qid, old_qid);
    // Without IPC_CREAT, msgget finds an existing queue or fails, so this proves that start-up
    // made one under the key.
    const int aux = msgget(settings::ipc_key(CONSOLE_AUX_QKEY), 0);
    ASSERT_GE(aux, 0);
    EXPECT_EQ(console_aux_qid, aux);
    EXPECT_EQ(console_out_qid, msgget(settings::ipc_key(CONSOLE_OUT_QKEY), 0));
    // Owner only: no other local process may post console text.
    EXPECT_EQ(queue_stat(console_out_qid).msg_perm.mode & 0777, 0600u);
    EXPECT_EQ(queue_stat(aux).msg_perm.mode & 0777, 0600u);
}

TEST_F(TraceTest, ReaderRefusesAForeignOversizedMessage) {
    // Laid out as msgsnd expects, a long type followed by the text; 5000 bytes is more than the
    // 4095 a trace call sends. The size passed to msgsnd leaves out the type.
    struct {
        long mtype;
        char text[5000];
    } big{1, {}};
    ASSERT_EQ(msgsnd(console_out_qid, &big, sizeof big.text, IPC_NOWAIT), 0);
    trace_print("next\n");
    testing::internal::CaptureStderr();
    TERM_MSG m;
    EXPECT_EQ(term_msg_receive(&m, IPC_NOWAIT), -1);
    testing::internal::GetCapturedStderr();
    // msgrcv leaves a message that is too long in the queue unless told to cut it. The refused one
    // must therefore be removed as well, or it would stay at the head and block the lines behind
    // it.
    EXPECT_EQ(take().second, "next\n");
}

// Masks and their confirmations.

class TraceMaskTest : public ::testing::Test {
protected:
    // No queue is set up for these tests: they look at the flags and at the confirmations written
    // to the port.
    void SetUp() override { trace_mask_reset(); }
    void TearDown() override { trace_mask_reset(); }
    template <class F>
    static std::string out(F f) {
        return capture_port0(f);
    }
};

TEST_F(TraceMaskTest, CategoryTableAndConfirmationTexts) {
    struct Row {
        int category;
        const char* word;
        // A pointer to member lets each row name the flag it expects to change, so one loop can
        // check all categories.
        std::atomic<uint8_t> TRACE_MASK::*flag;
    };
    const Row rows[] = {
        {2, "system", &TRACE_MASK::system},    {3, "B-ch", &TRACE_MASK::bch},
        {4, "DTMF", &TRACE_MASK::dtmf},        {16, "sudex", &TRACE_MASK::sudex},
        {17, "sudex", &TRACE_MASK::sudex},     {32, "driver", &TRACE_MASK::driver},
        {33, "layer 1", &TRACE_MASK::l1},      {34, "layer 2", &TRACE_MASK::l2},
        {35, "layer 3", &TRACE_MASK::l3},      {36, "protocol ie", &TRACE_MASK::ie},
        {37, "timer", &TRACE_MASK::timer},     {64, "CMD/EVT", &TRACE_MASK::cmd_evt},
        {65, "R2 Signaling", &TRACE_MASK::r2}, {80, "TDM switching", &TRACE_MASK::tdm},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.category);
        EXPECT_EQ(out([&] { trace_enable(r.category, 0); }), std::string("enable ") + r.word + " trace!\r\n");
        EXPECT_EQ(trace_mask.*r.flag, 1);
        // Category 32 has a flag that can be set and cleared, but the flag does not make it shown;
        // that takes the all flag.
        EXPECT_EQ(trace_enabled(r.category), r.category == 32 ? 0 : 1);
        // Switching off again within the round matters for 16 and 17, which share a flag: 17 must
        // start from a cleared one.
        EXPECT_EQ(out([&] { trace_disable(r.category, 0); }),
                  std::string("disable ") + r.word + " trace!\r\n");
        EXPECT_EQ(trace_mask.*r.flag, 0);
        EXPECT_EQ(trace_enabled(r.category), 0);
    }
    out([] { trace_enable(17, 0); });
    EXPECT_EQ(trace_enabled(16), 1);  // one flag for both MP-link categories
}

TEST_F(TraceMaskTest, CategoriesOutsideTheTableChangeNothing) {
    // Category 1 is the one that is shown at all times, so it has no switch. The others, negative
    // ones included, must be turned away before they are used to find a flag.
    for (int c : {1, 0, 5, 99, -3, 200}) {
        EXPECT_EQ(out([&] { trace_enable(c, 0); }), "");
        EXPECT_EQ(out([&] { trace_disable(c, 0); }), "");
    }
    EXPECT_EQ(trace_enabled(5), 0);
    EXPECT_EQ(trace_enabled(-3), 0);
    EXPECT_EQ(trace_enabled(200), 0);
}

TEST_F(TraceMaskTest, ClearAllKeepsThePortResetClearsIt) {
    trace_port = 3;
    trace_all_on();
    trace_mask.l2 = 1;
    trace_system_on();
    EXPECT_EQ(trace_mask.system, 1);
    // Clears the all flag and the single flags together but leaves trace_port at 3, so the output
    // stays on the chosen port.
    trace_clear_all();
    EXPECT_EQ(trace_enabled(TRACE_CAT_L2), 0);
    EXPECT_EQ(trace_mask.all, 0);
    EXPECT_EQ(trace_mask.system, 0);
    // Preset to another value to show that trace_route fills in the port even when it returns 0
    // for a hidden category.
    uint32_t port = 9;
    EXPECT_EQ(trace_route(TRACE_CAT_L2, &port), 0);
    EXPECT_EQ(port, 3u);
    EXPECT_EQ(trace_route(TRACE_CAT_ALWAYS, &port), 1);
    trace_mask_reset();
    EXPECT_EQ(trace_port, 0u);
}

TEST_F(TraceMaskTest, ShowMaskPerBoard) {
    trace_mask.l2 = 1;
    trace_mask.sudex = 1;
    trace_mask.r2 = 1;
    // The second argument picks the table: true lists the three layers, false lists CMD/EVT, R2
    // SIG and TDM. R2 is switched on here but has no row in this table, so its state does not
    // appear.
    EXPECT_EQ(out([] { trace_show_mask_for(0, true); }),
              "Show current trace mask\r\n"
              "  Trace       : Status\r\n"
              "------------------------\r\n"
              "- Layer1      : (off)\r\n"
              "- Layer2      : ( on)\r\n"
              "- Layer3      : (off)\r\n"
              "- SUDEX       : ( on)\r\n"
              "- DTMF        : (off)\r\n"
              "- ALL         : (off)\r\n"
              "done.\r\n");
    // The rows go on showing their own flags: CMD/EVT stays off in the table below although the
    // all flag makes it visible.
    trace_all_on();
    EXPECT_EQ(out([] { trace_show_mask_for(0, false); }),
              "Show current trace mask\r\n"
              "  Trace       : Status\r\n"
              "------------------------\r\n"
              "- SUDEX       : ( on)\r\n"
              "- CMD/EVT     : (off)\r\n"
              "- R2 SIG      : ( on)\r\n"
              "- DTMF        : (off)\r\n"
              "- TDM         : (off)\r\n"
              "- ALL         : ( on)\r\n"
              "done.\r\n");
    // The extra line about the all flag belongs to the layer table; the other table has just its
    // ALL row.
    EXPECT_NE(out([] { trace_show_mask_for(0, true); }).find("  * Trace all mask is enabled\r\n"),
              std::string::npos);
    // Without an explicit choice the board flag decides: 0 gives the table with R2 SIG, 1 the one
    // with the layers.
    brd_pri_flag = 0;
    EXPECT_NE(out([] { trace_show_mask(0); }).find("- R2 SIG"), std::string::npos);
    brd_pri_flag = 1;
    EXPECT_NE(out([] { trace_show_mask(0); }).find("- Layer1"), std::string::npos);
}

TEST_F(TraceMaskTest, ShowLayers) {
    // One flag of the three is set, so a row reading the wrong flag would show up in the exact
    // comparison.
    trace_mask.l3 = 1;
    EXPECT_EQ(out([] { trace_show_layers(0); }),
              "Show current trace setting for Layer\r\n"
              "- Layer1 : (off)\r\n"
              "- Layer2 : (off)\r\n"
              "- Layer3 : ( on)\r\n"
              "done.\r\n");
}

}  // namespace
