// Fault log: record reading and the trim to the last records on small
// fixture files under a test fs_root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/settings.h"
#include "runtime/fault_log.h"

namespace fs = std::filesystem;

namespace {

// Runs the fault log calls against small text files in a temporary directory that fs_root points
// to. record() and records() build numbered log text, write_log() puts it on disk, and the tests
// compare return codes and the remaining file with text built the same way. The trim goes through
// a second file, _fault_log.txt, so most trim tests also check that it is gone afterwards. The
// failure test swaps in its own write, close and rename functions, which have to be taken out
// again before a trim can succeed.
std::string record(int n, bool dump = false) {
    std::ostringstream s;
    // The stamps use one digit of n and repeat every ten records, but the PC and the note keep all
    // of n, so a comparison still shows which records were kept. record(12) is stamped 20261212
    // 10:00:02 and has PC c0100012.
    s << "=== Fault Time : 2026121" << n % 10 << " 10:00:0" << n % 10 << "\n"
      << "PC is at c0" << 100000 + n << " in thing\n";
    if (dump) s << "\rSP-dump Start: c7ff0000\n0000 1111 2222\n\rSP-dump End: c7ff0010\n";
    s << "note " << n << "\r\n";
    return s.str();
}

class FaultLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/e1-faultlog-XXXXXX";
        // mkdtemp writes the final name into its argument, so the template has to be a writable
        // array and not a string literal.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        settings::reset_defaults();
        ASSERT_TRUE(settings::set("fs_root", root_.string()));
    }
    void TearDown() override {
        // Done here as well as in the test, so that replaced file operations do not reach the next
        // test when an assertion ends one early.
        fault_log_set_file_ops(nullptr);
        settings::reset_defaults();
        fs::remove_all(root_);
    }
    fs::path log() const { return root_ / "fault_log.txt"; }
    fs::path tmp() const { return root_ / "_fault_log.txt"; }
    // The temporary stream truncates the old file and is closed at the end of the statement, so
    // the text is on disk before the next call reads it.
    void write_log(const std::string& text) const { std::ofstream(log(), std::ios::binary) << text; }
    std::string read_log() const {
        std::ifstream in(log(), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Records first..last-1, the ones at multiples of 7 with a stack dump.
    static std::string records(int first, int last) {
        std::string s;
        for (int i = first; i < last; ++i) s += record(i, i % 7 == 0);
        return s;
    }

    fs::path root_;
};

TEST_F(FaultLogTest, CountsRecordsAndReadsThem) {
    const std::string pre = "kernel text before any record\n";
    write_log(pre + record(0) + record(1, true) + record(2));
    EXPECT_EQ(fault_log(FAULT_LOG_OP_COUNT, 0, nullptr, 0, 0), 3);
    // Record 1 is the longest of the three because of its dump; the expected size is its length
    // plus 80.
    EXPECT_EQ(fault_log(FAULT_LOG_OP_SIZE, 0, nullptr, 0, 0), static_cast<int>(record(1, true).size()) + 80);

    char pc[16];
    EXPECT_EQ(fault_log(FAULT_LOG_OP_PC, 2, pc, sizeof pc, 0), 8);
    EXPECT_STREQ(pc, "c0100002");
    // Indexes run from 0 to 2 here. One past the end gives -3 and a negative index gives -2, so
    // callers can tell the two apart.
    EXPECT_EQ(fault_log(FAULT_LOG_OP_PC, 3, pc, sizeof pc, 0), -3);
    EXPECT_EQ(fault_log(FAULT_LOG_OP_PC, -1, pc, sizeof pc, 0), -2);

    std::vector<char> buf(1024);
    EXPECT_EQ(fault_log(1, 1, buf.data(), buf.size(), 1), static_cast<int>(record(1, true).size()));
    EXPECT_EQ(std::string(buf.data()), record(1, true));
    // Without the stack dump: markers (after their carriage return) and the lines between go.
    const int n = fault_log(1, 2, buf.data(), buf.size(), 0);
    EXPECT_EQ(std::string(buf.data()), record(1) + record(2));
    EXPECT_EQ(n, static_cast<int>((record(1) + record(2)).size()));
    EXPECT_EQ(fault_log(3, 1, buf.data(), buf.size(), 0), -3);
    EXPECT_EQ(fault_log(0, 0, buf.data(), buf.size(), 0), -2);
    // The buffer bounds the copy: a record that does not fit is not copied.
    EXPECT_EQ(fault_log(0, 1, buf.data(), 10, 1), -4);
    // Three records are asked for, but there is room for record 0 and one more byte. What fitted
    // is reported by its length; the -4 above is for when not even the first record fits.
    const int first = fault_log(0, 3, buf.data(), record(0).size() + 1, 1);
    EXPECT_EQ(first, static_cast<int>(record(0).size()));
}

TEST_F(FaultLogTest, RecordWithoutProgramCounter) {
    write_log("=== Fault Time : x\nplain\n");
    char pc[16];
    EXPECT_EQ(fault_log(FAULT_LOG_OP_PC, 0, pc, sizeof pc, 0), -4);
}

TEST_F(FaultLogTest, NoFile) {
    char buf[64];
    EXPECT_EQ(fault_log(FAULT_LOG_OP_COUNT, 0, nullptr, 0, 0), -1);
    EXPECT_EQ(fault_log(0, 1, buf, sizeof buf, 0), -1);
    EXPECT_EQ(fault_log_trim(50), -2);
    EXPECT_FALSE(fs::exists(log()));
    EXPECT_FALSE(fs::exists(tmp()));
}

TEST_F(FaultLogTest, DeleteRemovesTheFile) {
    write_log(record(0));
    // The expected result is -1 although the file is removed, so the missing file is what shows
    // that the delete worked.
    EXPECT_EQ(fault_log(FAULT_LOG_OP_DELETE, 0, nullptr, 0, 0), -1);
    EXPECT_FALSE(fs::exists(log()));
}

TEST_F(FaultLogTest, TrimCases) {
    struct Case {
        const char* name;
        std::string before;
        int result;
        std::string after;
    };
    const std::string pre = "boot noise\nmore noise\n";
    // With more than 50 records the text before the first kept one goes too: 60 records leave 10
    // to 59 and no boot noise. At 50 or fewer the result is the record count and the file keeps
    // every byte.
    const Case cases[] = {
        {"more than 50", pre + records(0, 60), 0, records(10, 60)},
        {"51", records(0, 51), 0, records(1, 51)},
        {"exactly 50", pre + records(0, 50), 50, pre + records(0, 50)},
        {"fewer", records(0, 3), 3, records(0, 3)},
        {"no record", pre, -2, pre},
        {"empty file", "", -2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_log(c.before);
        EXPECT_EQ(fault_log_trim(50), c.result);
        EXPECT_EQ(read_log(), c.after);
        EXPECT_FALSE(fs::exists(tmp()));
    }
    // The log is empty at this point, which gave -2 for a limit of 50, so this -1 comes from the
    // limit of 0.
    EXPECT_EQ(fault_log_trim(0), -1);
}

TEST_F(FaultLogTest, ResetRecordIsPlainTextOfTheRecordBefore) {
    // The reset line lacks the fault header, so the count stays 55. Trimming drops records 0 to 4
    // and keeps the line as the tail of record 54.
    write_log(records(0, 55) + "\n=== Reset by application (upgrade, reset cmd or watchdog) : 20261218 9:5:7 \r\n");
    EXPECT_EQ(fault_log(FAULT_LOG_OP_COUNT, 0, nullptr, 0, 0), 55);
    EXPECT_EQ(fault_log_trim(50), 0);
    EXPECT_EQ(read_log(),
              records(5, 55) + "\n=== Reset by application (upgrade, reset cmd or watchdog) : 20261218 9:5:7 \r\n");
}

// Each step of writing the new file fails in turn; the log stays as it was.
long failing_write(int, const void*, size_t) {
    errno = ENOSPC;
    return -1;
}
long short_then_fail_write(int fd, const void* b, size_t n) {
    static int calls = 0;
    // Odd calls write at most 7 bytes and even calls fail, so a caller that continues after a
    // short write meets a full disk with part of the file written. The counter lasts for the whole
    // process.
    if (++calls % 2 == 0) return failing_write(fd, b, n);
    return ::write(fd, b, n > 7 ? 7 : n);
}
// The descriptor is really closed, so the reported error does not leak it.
int failing_close(int fd) {
    ::close(fd);
    errno = EIO;
    return -1;
}
int failing_rename(const char*, const char*) {
    errno = EXDEV;
    return -1;
}
long sys_write(int fd, const void* b, size_t n) { return ::write(fd, b, n); }
int sys_close(int fd) { return ::close(fd); }
int sys_rename(const char* a, const char* b) { return ::rename(a, b); }

TEST_F(FaultLogTest, FailedStepLeavesTheLogIntact) {
    const FAULT_LOG_FILE_OPS ops[] = {
        {failing_write, sys_close, sys_rename},
        {short_then_fail_write, sys_close, sys_rename},
        {sys_write, failing_close, sys_rename},
        {sys_write, sys_close, failing_rename},
    };
    const std::string before = records(0, 60);
    for (const auto& o : ops) {
        // Each round starts from the full log, so one step's failure cannot hide behind the result
        // of the round before.
        write_log(before);
        fault_log_set_file_ops(&o);
        EXPECT_LT(fault_log_trim(50), 0);
        EXPECT_EQ(read_log(), before);
        EXPECT_FALSE(fs::exists(tmp()));
    }
    fault_log_set_file_ops(nullptr);
    EXPECT_EQ(fault_log_trim(50), 0);
}

TEST_F(FaultLogTest, NewFileCannotBeCreated) {
    write_log(records(0, 60));
    // A directory of that name makes opening the file for writing fail before any of the log is
    // touched.
    fs::create_directory(tmp());  // "/_fault_log.txt" taken by a directory
    EXPECT_EQ(fault_log_trim(50), -3);
    EXPECT_EQ(read_log(), records(0, 60));
}

TEST_F(FaultLogTest, ResetRecordGoesToTheWorkingDirectory) {
    const fs::path cwd = fs::current_path();
    // The reset record is written relative to the working directory, so the test moves into root_
    // and moves back before TearDown deletes it.
    fs::current_path(root_);
    // The stamp is formatted in local time; a fixed zone makes the expected text the same on every
    // machine.
    setenv("TZ", "UTC", 1);
    tzset();
    fault_log_add_reset_at(1766048707);  // 2025-12-18 09:05:07 UTC
    fault_log_add_reset_at(1766048707);
    fs::current_path(cwd);
    const std::string line = "\n=== Reset by application (upgrade, reset cmd or watchdog) : 20251218 9:5:7 \r\n";
    std::ifstream in(root_ / "fault_log.txt", std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), line + line);
}

TEST_F(FaultLogTest, MapLookup) {
    fs::create_directories(root_ / "etc");
    std::ofstream(root_ / "etc" / "_app.map") << "00008000 T _start\n00008100 T main\n00009000 t helper\n"
                                                 "0000a000 A _end\n";
    char line[64];
    // The result is the last entry at or below the address: 8150 lies between main at 8100 and
    // helper at 9000. The return value is the length of that line.
    EXPECT_EQ(app_map_lookup("00008150", line, sizeof line), 15);
    EXPECT_STREQ(line, "00008100 T main");
    EXPECT_EQ(app_map_lookup("00007000", line, sizeof line), -4);
    EXPECT_EQ(app_map_lookup("0000b000", line, sizeof line), -3);
    std::ofstream(root_ / "etc" / "_app.map") << "00008000 T _start\n";
    // With a single entry there is no following one to bound the address, and the code is -2, not
    // the -3 given past the end of a longer map.
    EXPECT_EQ(app_map_lookup("00008150", line, sizeof line), -2);
    fs::remove(root_ / "etc" / "_app.map");
    EXPECT_EQ(app_map_lookup("00008150", line, sizeof line), -1);
}

}  // namespace
