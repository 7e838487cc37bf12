// Settings: one "key = value" file with built-in defaults equal to the board's
// own values. Every key is declared in settings_keys.inc; an unknown key or a
// bad value stops the program with the file, line and key named.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace settings {

// Loads a settings file over the built-in defaults. On failure returns false
// and fills *error with "FILE:LINE: key 'KEY': reason".
bool load(const std::string& path, std::string* error);
// Back to the built-in defaults (tests).
void reset_defaults();
// Sets one value as if read from a file (tests, command line); false on a bad value.
bool set(std::string_view key, std::string_view value, std::string* error = nullptr);

const std::string& str(std::string_view key);
long long num(std::string_view key);
uint32_t u32(std::string_view key);
bool is_set(std::string_view key);  // secret or string given a non-empty value

// Every declared key, in table order (documentation checks).
std::vector<std::string> all_keys();

// The board's absolute paths ("/fault_log.txt") resolved under fs_root.
std::string fs_path(std::string_view board_path);
// System V key plus ipc_key_offset.
int ipc_key(int board_key);

}  // namespace settings
