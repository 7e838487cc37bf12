/*
 * Turns each reported call into one text line and appends it to a process-wide list, which callers
 * copy out or empty; a mutex guards the list, while formatting happens outside it.
 */
#include "runtime/standin.h"

#include <cstdio>
#include <mutex>

namespace {

std::mutex g_mu;
std::vector<std::string> g_calls;

}  // namespace

void standin_record(const char* name, std::initializer_list<long> args, const uint8_t* bytes, size_t n) {
    std::string line = name;
    char buf[24];
    for (long a : args) {
        std::snprintf(buf, sizeof buf, " %ld", a);
        line += buf;
    }
    if (bytes && n) {
        line += ' ';
        for (size_t i = 0; i < n; ++i) {
            std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
            line += buf;
        }
    }
    std::lock_guard<std::mutex> lock(g_mu);
    // Beyond 10000 lines new calls are dropped, which bounds the list.
    if (g_calls.size() < 10000) g_calls.push_back(std::move(line));
}

std::vector<std::string> standin_calls() {
    std::lock_guard<std::mutex> lock(g_mu);
    return g_calls;
}

void standin_clear() {
    std::lock_guard<std::mutex> lock(g_mu);
    g_calls.clear();
}
