/*
 * Keeps the program's settings in one process-wide map, filled from a compile-time key table and
 * overridden by direct calls or by "key = value" lines from a file. Both ways of overriding go
 * through set, which checks key and value against the table before storing, so a rejected value
 * leaves the old one in place. The getters fill in the defaults on first use, so reads work before
 * any load. str returns a reference into the map: a later set of that key changes the text behind
 * it, and reset_defaults invalidates it.
 */
#include "platform/settings.h"

#include "platform/no_destroy.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>

namespace settings {
namespace {

enum class Kind { Int, Str, Secret };

struct KeyDef {
    const char* key;
    Kind kind;
    long long def_num;
    const char* def_str;
    long long min;
    long long max;
    const char* comment;
};

// Each entry of the included list expands to one KeyDef with its own trailing comma. A secret has
// no default text, so is_set is false for it until a value is supplied.
#define SETTING_INT(k, d, lo, hi, c) KeyDef{k, Kind::Int, d, "", lo, hi, c},
#define SETTING_STR(k, d, c) KeyDef{k, Kind::Str, 0, d, 0, 0, c},
#define SETTING_SECRET(k, c) KeyDef{k, Kind::Secret, 0, "", 0, 0, c},
constexpr KeyDef kKeys[] = {
#include "platform/settings_keys.inc"
};
#undef SETTING_INT
#undef SETTING_STR
#undef SETTING_SECRET

constexpr size_t kMaxSecretLen = 31;

struct Value {
    std::string text;
    long long number = 0;
};

// The transparent comparator std::less<> lets find take a string_view without building a
// std::string.
std::map<std::string, Value, std::less<>>& values() {
    // Threads read settings until the process ends.
    static platform::NoDestroy<std::map<std::string, Value, std::less<>>> v;
    return v.get();
}

const KeyDef* find_def(std::string_view key) {
    for (const auto& d : kKeys)
        if (key == d.key) return &d;
    return nullptr;
}

bool parse_number(std::string_view text, long long* out) {
    if (text.empty()) return false;
    std::string s(text);
    // strtoll reports overflow through errno and does not clear it on success, so it is zeroed
    // first. With base 0 a leading zero means octal: "010" gives 8.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, 0);  // decimal or 0x hex
    // The whole text must be consumed, so "12ms" is rejected rather than read as 12.
    if (errno != 0 || end == s.c_str() || *end != '\0') return false;
    *out = v;
    return true;
}

void ensure_defaults() {
    // An empty map is the sign that the defaults are not in yet.
    if (!values().empty()) return;
    for (const auto& d : kKeys) {
        Value v;
        if (d.kind == Kind::Int) {
            v.number = d.def_num;
            v.text = std::to_string(d.def_num);
        } else {
            v.text = d.def_str;
        }
        values()[d.key] = v;
    }
}

std::string trim(std::string_view s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(" \t\r");
    // For two spaces followed by "a b" and a space, b is 2 and e is 4, so three characters are
    // kept.
    return std::string(s.substr(b, e - b + 1));
}

}  // namespace

void reset_defaults() {
    values().clear();
    ensure_defaults();
}

bool set(std::string_view key, std::string_view value, std::string* error) {
    ensure_defaults();
    const KeyDef* d = find_def(key);
    if (!d) {
        if (error) *error = "unknown key";
        return false;
    }
    // The new value is built aside and reaches the map only after the checks. The text keeps its
    // spelling: "0x10" is stored as typed, with 16 as its number.
    Value v;
    v.text = std::string(value);
    switch (d->kind) {
    case Kind::Int:
        if (!parse_number(value, &v.number)) {
            if (error) *error = "not a number";  // the value itself may be shown: it is no secret
            return false;
        }
        if (v.number < d->min || v.number > d->max) {
            if (error)
                *error = "out of range (" + std::to_string(d->min) + ".." + std::to_string(d->max) + ")";
            return false;
        }
        break;
    case Kind::Secret:
        if (value.size() > kMaxSecretLen) {
            if (error) *error = "longer than 31 characters";
            return false;
        }
        break;
    case Kind::Str:
        break;
    }
    values()[std::string(key)] = std::move(v);
    return true;
}

bool load(const std::string& path, std::string* error) {
    ensure_defaults();
    std::ifstream in(path);
    if (!in) {
        if (error) *error = path + ": cannot open settings file";
        return false;
    }
    struct stat st {};
    // A failed stat counts as not private. Mode 0640 leaves 040 under the mask and is refused for
    // secrets, while 0600 leaves 0.
    const bool private_file = ::stat(path.c_str(), &st) == 0 && (st.st_mode & 077) == 0;
    std::string line;
    int lineno = 0;
    while (std::getline(in, line)) {
        ++lineno;
        std::string t = trim(line);
        if (t.empty() || t[0] == '#') continue;
        // The first '=' splits the line, so a value may itself contain '='.
        auto eq = t.find('=');
        if (eq == std::string::npos) {
            if (error) *error = path + ":" + std::to_string(lineno) + ": expected 'key = value'";
            return false;
        }
        std::string key = trim(std::string_view(t).substr(0, eq));
        std::string val = trim(std::string_view(t).substr(eq + 1));
        std::string why;
        const KeyDef* d = find_def(key);
        if (d && d->kind == Kind::Secret && !private_file) {
            why = "file holds a password but is readable by group or others (chmod 600)";
        } else if (set(key, val, &why)) {
            continue;
        }
        // The message gives the key and the reason but not the value, so a rejected secret is not
        // echoed. Lines already accepted stay in force.
        if (error) *error = path + ":" + std::to_string(lineno) + ": key '" + key + "': " + why;
        return false;
    }
    return true;
}

const std::string& str(std::string_view key) {
    ensure_defaults();
    auto it = values().find(key);
    if (it == values().end()) throw std::logic_error("undeclared setting " + std::string(key));
    return it->second.text;
}

long long num(std::string_view key) {
    ensure_defaults();
    auto it = values().find(key);
    if (it == values().end()) throw std::logic_error("undeclared setting " + std::string(key));
    return it->second.number;
}

// The conversion wraps modulo 2^32, so a setting of -1 comes back as 4294967295.
uint32_t u32(std::string_view key) { return static_cast<uint32_t>(num(key)); }

bool is_set(std::string_view key) { return !str(key).empty(); }

// With fs_root "/mnt/", "/etc/x" becomes "/mnt/etc/x"; an empty root or "/" leaves the path
// unchanged.
std::string fs_path(std::string_view board_path) {
    std::string root = str("fs_root");
    if (root.empty() || root == "/") return std::string(board_path);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (!board_path.empty() && board_path.front() == '/') return root + std::string(board_path);
    return root + "/" + std::string(board_path);
}

std::vector<std::string> all_keys() {
    std::vector<std::string> keys;
    for (const auto& d : kKeys) keys.emplace_back(d.key);
    return keys;
}

int ipc_key(int board_key) { return board_key + static_cast<int>(num("ipc_key_offset")); }

}  // namespace settings
