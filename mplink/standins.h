// Stand-ins for the handlers other issues build (board settings, relay
// reports, trunk and call commands): each records what it was given, so the
// link's dispatch can be checked before they exist.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// "name arg ... HEXBYTES", one line per call.
void standin_record(const char* name, std::initializer_list<long> args, const uint8_t* bytes = nullptr,
                    size_t n = 0);
std::vector<std::string> standin_calls();
void standin_clear();
