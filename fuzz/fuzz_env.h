// Shared set-up of the fuzz targets: they run the board's own parsers in one
// process, with no device, program, clock or route reaching the host.
//
// A target refuses to start outside a network namespace of its own (one
// where loopback is the only interface): what it parses can name any address,
// and nothing it answers may leave the machine. scripts/fuzz.sh runs every
// target in such a namespace, and in an IPC namespace of its own.
#pragma once

#include <net/if.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "mplink/mplink.h"
#include "platform/host.h"
#include "platform/program.h"
#include "platform/settings.h"
#include "runtime/board.h"

namespace fuzzenv {

// Shell programs are never run: every call succeeds and prints nothing.
class NoPrograms final : public platform::ProgramBackend {
public:
    int run(const std::vector<std::string>&, std::string* out) override {
        if (out) out->clear();
        return 0;
    }
    int run_shell(const std::string&, std::string* out) override {
        if (out) out->clear();
        return 0;
    }
    pid_t spawn(const std::vector<std::string>&) override { return -1; }
};

// The board's watchdog reset ends the input being run, not the process.
struct WatchdogReset : std::runtime_error {
    WatchdogReset() : std::runtime_error("watchdog reset") {}
};

inline void require_own_network() {
    struct if_nameindex* list = if_nameindex();
    bool only_lo = list != nullptr;
    for (struct if_nameindex* i = list; i && i->if_index != 0; ++i)
        if (std::strcmp(i->if_name, "lo") != 0) only_lo = false;
    if (list) if_freenameindex(list);
    if (!only_lo) {
        std::fprintf(stderr,
                     "fuzz target: run it in a network namespace of its own (scripts/fuzz.sh does): "
                     "an interface other than lo is present\n");
        std::exit(2);
    }
}

// Settings, seams and hooks common to every target; once per process.
inline void init_board(const char* name) {
    require_own_network();
    settings::reset_defaults();
    settings::set("ipc_key_offset", std::to_string(0x600000 + (::getpid() % 0x3000) * 0x100));
    // The board's files (fault log, boot environment) under the working directory.
    char cwd[4096];
    const std::string dir = std::string(::getcwd(cwd, sizeof cwd) ? cwd : ".") + "/fsroot-" + name;
    ::mkdir(dir.c_str(), 0700);
    settings::set("fs_root", dir);
    static NoPrograms programs;
    platform::set_program_backend(&programs);
    platform::set_clock_setter([](const struct timeval&) { return 0; });
    platform::set_host_route_adder([](int, uint32_t, uint32_t) { return 0; });
    board_set_watchdog_wait([] { throw WatchdogReset(); });
}

// The MP's registration reply: call ids 0x10000000 + port.
inline void registered() {
    std::vector<uint8_t> p = {QRS_IE_MAC_ADDR, 6};
    p.insert(p.end(), g_abLocalMac, g_abLocalMac + 6);
    p.push_back(QRS_IE_CALL_ID);
    p.push_back(150);
    for (uint8_t i = 0; i < 30; ++i) {
        const uint8_t e[5] = {i, 0x10, 0x00, 0x00, i};
        p.insert(p.end(), e, e + 5);
    }
    std::vector<uint8_t> m = {
        0, 0, 0, 0, 5, 2, REGISTER_CMD, static_cast<uint8_t>(p.size() >> 8), static_cast<uint8_t>(p.size())};
    m.insert(m.end(), p.begin(), p.end());
    nProcess_SUDEX_Data(m.data(), m.size());
}

}  // namespace fuzzenv
