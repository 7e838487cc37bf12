#include "sim/sim_board.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/device.h"
#include "platform/host.h"
#include "platform/program.h"
#include "platform/settings.h"
#include "sim/chip_models.h"
#include "sim/devices.h"
#include "sim/framer_line_pri.h"
#include "sim/framer_line_r2.h"
#include "sim/line_port.h"
#include "sim/programs.h"

namespace sim {

namespace {

constexpr uint64_t kSupervisorMaxWaitMs = 100;
constexpr const char* kLoopbackBoard = "127.0.0.1";
constexpr const char* kLoopbackMp = "127.0.0.2";

std::mutex g_reset_mu;
std::atomic<bool> g_hold_request{false};
sem_t g_supervisor_wake;

void on_hold_signal(int) {
    g_hold_request.store(true);
    sem_post(&g_supervisor_wake);  // async-signal-safe: the hold is taken at once
}

// Sleeps ms milliseconds unless the hold signal comes first.
void supervisor_sleep(uint64_t ms) {
    struct timespec until {};
    ::clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += static_cast<time_t>(ms / 1000);
    until.tv_nsec += static_cast<long>(ms % 1000) * 1'000'000;
    if (until.tv_nsec >= 1'000'000'000) {
        ++until.tv_sec;
        until.tv_nsec -= 1'000'000'000;
    }
    while (sem_clockwait(&g_supervisor_wake, CLOCK_MONOTONIC, &until) != 0 && errno == EINTR) {
    }
}
std::function<void(const std::string&)> g_reset_action;

void default_reset(const std::string& message) {
    std::fflush(stdout);
    std::fputs(message.c_str(), stdout);
    std::fflush(stdout);
    std::fputs(message.c_str(), stderr);
    ::_exit(static_cast<int>(settings::num("sim.reset_exit_status")));
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The pulse count for tests that measure in main-loop passes (the main loop
// pulses once a pass); line buffered, so a reader sees whole lines.
FilePtr open_pulse_log() {
    const std::string& path = settings::str("sim.pulse_log");
    if (path.empty()) return nullptr;
    FilePtr f(std::fopen(path.c_str(), "a"));
    if (!f) {
        std::fprintf(stderr, "e1board: cannot open %s\n", path.c_str());
        std::exit(2);
    }
    std::setvbuf(f.get(), nullptr, _IOLBF, 0);
    return f;
}

}  // namespace

std::string reset_message(uint64_t timeout_ms) {
    return "\n*** simulated board reset: watchdog not pulsed for " + std::to_string(timeout_ms) + " ms ***\n";
}

void set_reset_action(std::function<void(const std::string&)> action) {
    std::lock_guard<std::mutex> l(g_reset_mu);
    g_reset_action = std::move(action);
}

uint64_t watchdog_wait_ms(uint64_t now_ms) {
    Watchdog& wd = watchdog();
    if (!wd.armed()) return kSupervisorMaxWaitMs;
    const uint64_t due = wd.last_pulse_ms() + wd.timeout_ms();
    return due <= now_ms ? 0 : std::min(due - now_ms, kSupervisorMaxWaitMs);
}

bool watchdog_check(uint64_t now_ms) {
    if (!watchdog().expired(now_ms)) return false;
    const std::string msg = reset_message(watchdog().timeout_ms());
    watchdog().disarm();  // one reset per expiry
    std::function<void(const std::string&)> action;
    {
        std::lock_guard<std::mutex> l(g_reset_mu);
        action = g_reset_action;
    }
    if (action)
        action(msg);
    else
        default_reset(msg);
    return true;
}

int ping_standin(int ifno, const struct sockaddr_in* target, uint32_t wait_ms, int no_proxy) {
    constexpr int kNoArpAnswer = -4;
    const uint32_t a = ntohl(target->sin_addr.s_addr);
    const std::string ifname = ifno == 0 ? "eth0" : ifno == 1 ? "wan0" : std::to_string(ifno);
    char line[96];
    std::snprintf(line, sizeof line, "net_ping %s %u.%u.%u.%u %u %d", ifname.c_str(), a >> 24,
                  (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF, wait_ms, no_proxy);
    programs().record(line);
    return kNoArpAnswer;
}

void install_board() {
    board().configure_from_settings();
    programs().configure_from_settings();
    install_chip_models();
    // The framer's line side of the board's personality (board id 0: R2).
    if (settings::num("sim.board_id") != 0)
        install_framer_line_pri();
    else
        framer_line_r2().install();
    platform::set_device_backend(&board());
    platform::set_program_backend(&programs());
    // The MP link never sets the host's clock, and its host route to the MP
    // goes through the route stand-in (recorded, or run inside a test's own
    // network namespace).
    platform::set_clock_setter([](const struct timeval&) { return 0; });
    platform::set_host_route_adder([](int, uint32_t dst, uint32_t) {
        char addr[16];
        std::snprintf(addr, sizeof addr, "%u.%u.%u.%u", dst >> 24, (dst >> 16) & 0xFF, (dst >> 8) & 0xFF, dst & 0xFF);
        return programs().run({"route", "add", "-host", addr, "dev", "eth0"}, nullptr);
    });
    // The console's ping sends frames of its own on eth0: only inside a
    // test's own network namespace.
    if (settings::num("sim.run_net_commands") == 0) platform::set_pinger(ping_standin);
    // Outside a test's own network namespace the simulated board keeps the MP
    // link on loopback: the board's address plan and the MP's built-in address
    // would otherwise send its packets into the host's real networks.
    if (settings::num("sim.run_net_commands") == 0 &&
        (settings::str("net.board_addr").empty() || settings::str("net.mp_addr").empty())) {
        if (settings::str("net.board_addr").empty()) settings::set("net.board_addr", kLoopbackBoard);
        if (settings::str("net.mp_addr").empty()) settings::set("net.mp_addr", kLoopbackMp);
        std::printf("simulated board: MP link on loopback, board %s, MP %s\n", settings::str("net.board_addr").c_str(),
                    settings::str("net.mp_addr").c_str());
    }
    // The simulated board has no serial console of its own: unless the
    // settings name one (a pseudo-terminal), the host's console is left alone.
    if (settings::str("console.device") == "/dev/console") settings::set("console.device", "");

    const std::string& path = settings::str("sim.line_socket");
    if (!path.empty()) {
        std::string err;
        if (!line_port().start(path, &err)) {
            std::fprintf(stderr, "e1board: %s\n", err.c_str());
            std::exit(2);
        }
    }
    // SIGUSR1 holds the watchdog pulses back, so a test can see the reset.
    struct sigaction sa {};
    sa.sa_handler = on_hold_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGUSR1, &sa, nullptr);
    sem_init(&g_supervisor_wake, 0, 0);
    std::thread([pulse_log = open_pulse_log()] {
        pthread_setname_np(pthread_self(), "sim_watchdog");  // test equipment, not a board thread
        for (;;) {
            supervisor_sleep(watchdog_wait_ms(monotonic_ms()));
            // Before the reset check: the count the board stopped at is written.
            if (pulse_log) {
                std::fprintf(pulse_log.get(), "%llu %llu\n", static_cast<unsigned long long>(monotonic_ms()),
                             static_cast<unsigned long long>(watchdog().pulses()));
            }
            if (g_hold_request.exchange(false)) cpld().hold_pulses(true);
            watchdog_check(monotonic_ms());
        }
    }).detach();
}

}  // namespace sim
