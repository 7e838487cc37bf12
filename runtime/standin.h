// The recorder of the stand-ins: placeholders, in the folder that will own the
// real function and under its name, of functions later work builds. Each
// records what it was given, so the callers can be checked before they exist.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

// "name arg ... HEXBYTES", one line per call.
void standin_record(const char* name, std::initializer_list<long> args, const uint8_t* bytes = nullptr,
                    size_t n = 0);
std::vector<std::string> standin_calls();
void standin_clear();
