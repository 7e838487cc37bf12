/*
 * Checks the process-wide settings store through the files it loads: defaults, accepted syntax,
 * error texts, password rules and agreement with the example configuration. Most tests write a
 * small file with write_file(), pass it to settings::load() and then read values back or search
 * the error text. Since the store outlives a test, the fixture resets it before and after, and
 * loops over several files reset it again for each case. The last test loads nothing; it parses
 * the example file itself and compares the keys with the declared ones in both directions.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include "platform/settings.h"

namespace {

// Replaces an existing file of that name and returns its full path. The stream is a temporary, so
// the text is on file before the mode changes, and chmod sets the exact mode whatever the umask
// is.
std::string write_file(const std::string& name, const std::string& text, mode_t mode = 0644) {
    std::string path = ::testing::TempDir() + name;
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
    return path;
}

class Settings : public ::testing::Test {
protected:
    void SetUp() override { settings::reset_defaults(); }
    void TearDown() override { settings::reset_defaults(); }
};

TEST_F(Settings, DefaultsAreTheBoardsOwn) {
    EXPECT_EQ(settings::str("fs_root"), "/");
    EXPECT_EQ(settings::num("ipc_key_offset"), 0);
    EXPECT_EQ(settings::ipc_key(12290), 12290);
    // The root's own slash and the path's leading slash join into one.
    EXPECT_EQ(settings::fs_path("/fault_log.txt"), "/fault_log.txt");
}

TEST_F(Settings, LoadsValuesCommentsAndHex) {
    // One file mixes a comment, an empty line, blanks around a key, an equals sign without blanks,
    // a hexadecimal number and a root with a trailing slash.
    auto p = write_file("ok.conf", "# comment\n\n sim.board_id = 0 \nsim.cpld_version=0x1F\nfs_root = /tmp/x/\n");
    std::string err;
    ASSERT_TRUE(settings::load(p, &err)) << err;
    EXPECT_EQ(settings::num("sim.board_id"), 0);
    EXPECT_EQ(settings::num("sim.cpld_version"), 0x1F);
    EXPECT_EQ(settings::fs_path("/fault_log.txt"), "/tmp/x/fault_log.txt");
}

struct BadCase {
    const char* text;
    const char* expect;  // substring of the error
};

TEST_F(Settings, ErrorsNameFileLineAndKey) {
    const BadCase cases[] = {
        {"sim.rack = 1\nno.such.key = 3\n", ":2: key 'no.such.key': unknown key"},
        {"sim.rack = one\n", ":1: key 'sim.rack': not a number"},
        {"\n\nsim.rack = 256\n", ":3: key 'sim.rack': out of range"},
        {"sim.rack 1\n", ":1: expected 'key = value'"},
    };
    for (const auto& c : cases) {
        // The first case sets sim.rack before it fails, and that must not carry over into the next
        // one.
        settings::reset_defaults();
        auto p = write_file("bad.conf", c.text);
        std::string err;
        EXPECT_FALSE(settings::load(p, &err)) << c.text;
        // The path is checked apart from the rest because it depends on the temporary directory.
        EXPECT_NE(err.find(p), std::string::npos) << err;
        EXPECT_NE(err.find(c.expect), std::string::npos) << err;
    }
    std::string err;
    EXPECT_FALSE(settings::load("/nonexistent/e1.conf", &err));
    EXPECT_NE(err.find("/nonexistent/e1.conf"), std::string::npos);
}

// A password is taken only from a file no one else can read, and only up to
// 31 characters; no refusal shows the value.
TEST_F(Settings, PasswordsNeedAPrivateFileAndAtMost31Characters) {
    const std::string pw31(31, 'p');
    // The first letter differs so that the run of 31 r's can be searched for in the error text,
    // just like the p's of the accepted length.
    const std::string pw32 = "q" + std::string(31, 'r');
    struct Case {
        const char* name;
        std::string text;
        mode_t mode;
        const char* expect;  // substring of the error; null: loads
    } cases[] = {
        {"pw_private.conf", "monitor_password = " + pw31 + "\n", 0600, nullptr},
        {"pw_group.conf", "remote_password_1 = " + pw31 + "\n", 0640, "readable by group or others"},
        {"pw_others.conf", "sim.rack = 1\nremote_password_2 = " + pw31 + "\n", 0604,
         ":2: key 'remote_password_2'"},
        {"pw_long.conf", "monitor_password = " + pw32 + "\n", 0600, "longer than 31 characters"},
        {"no_pw.conf", "sim.rack = 1\n", 0644, nullptr},  // nothing secret in it
    };
    for (const auto& c : cases) {
        settings::reset_defaults();
        auto p = write_file(std::to_string(::getpid()) + c.name, c.text, c.mode);
        std::string err;
        // A null expect stands for success, so the result must be true exactly for those cases.
        EXPECT_EQ(settings::load(p, &err), c.expect == nullptr) << c.name << ": " << err;
        if (c.expect) {
            EXPECT_NE(err.find(c.expect), std::string::npos) << err;
            EXPECT_EQ(err.find(std::string(31, 'p')), std::string::npos) << err;
            EXPECT_EQ(err.find(std::string(31, 'r')), std::string::npos) << err;
            // A refused file must leave no password behind, even where an earlier line such as
            // sim.rack = 1 was fine.
            EXPECT_FALSE(settings::is_set("remote_password_1") || settings::is_set("remote_password_2") ||
                         settings::is_set("monitor_password"))
                << c.name;
        }
        ::unlink(p.c_str());
    }
    // Loads the longest allowed password once more to check that it is stored whole and not cut.
    settings::reset_defaults();
    const auto p =
        write_file(std::to_string(::getpid()) + "pw_private.conf", "monitor_password = " + pw31 + "\n", 0600);
    std::string err;
    ASSERT_TRUE(settings::load(p, &err)) << err;
    EXPECT_EQ(settings::str("monitor_password"), pw31);
    ::unlink(p.c_str());
}

// Every declared key is documented in the example settings, and nothing else is.
TEST_F(Settings, ExampleConfigDocumentsEveryKey) {
    std::ifstream in(std::string(E1_SOURCE_DIR) + "/config/e1board.conf");
    ASSERT_TRUE(in);
    std::set<std::string> documented;
    std::string line;
    while (std::getline(in, line)) {
        // documented as "key = value" or "# key = value"
        auto s = line.find_first_not_of("# ");
        // For "# sim.rack = 1" s is 2 and eq is 10, so the key is the 8 characters between them.
        // The eq < s test drops lines such as "#  = x", where the unsigned eq - s would wrap
        // around.
        auto eq = line.find(" = ");
        if (s == std::string::npos || eq == std::string::npos || eq < s) continue;
        std::string key = line.substr(s, eq - s);
        // A blank inside the would-be key means a sentence that happens to contain an equals sign.
        if (key.find(' ') == std::string::npos) documented.insert(key);
    }
    std::set<std::string> declared;
    // Sets on both sides, so a key mentioned more than once in the example file does no harm.
    for (const auto& k : settings::all_keys()) declared.insert(k);
    for (const auto& k : declared) EXPECT_TRUE(documented.count(k)) << k << " is not in config/e1board.conf";
    for (const auto& k : documented) EXPECT_TRUE(declared.count(k)) << k << " in config/e1board.conf is not a key";
}

}  // namespace
