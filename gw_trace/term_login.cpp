// Login level of the consoles: terminal_read_task reads every port that is
// not in monitor mode and runs the two-stage password login.
#include <poll.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "gw_trace/term_internal.h"
#include "platform/settings.h"
#include "runtime/board.h"
#include "runtime/task_registry.h"
#include "runtime/trace_mask.h"

const char* const term_login_state_name[TERM_LOGIN_STATE_COUNT] = {
    "WAIT_ENTER", "REMOTE_PASSWORD", "TERMINAL", "MONITOR_PASSWORD", "MONITOR",
};
const char* const term_login_event_name[TERM_LOGIN_EVENT_COUNT] = {"ENTER", "LINE"};

namespace {

constexpr const char* kRemotePrompt = "\n\rKervo-VX KARN, Remote Maintenance Access\n\rENTER PASSWORD: ";
constexpr const char* kRemoteAccepted = "\n\rYou are accepted!\n\rNow, follows normal process!\n\r";
constexpr const char* kRemoteNotice =
    "\n\rThe maintenance console was changed to remote tcp mode!\n\rThe trace will be printed on remote "
    "tcp!\n\r";
constexpr const char* kRemoteDenied = "\r\nAccess Denied!\r\n";
constexpr const char* kMonitorPrompt =
    "\r\nKervo-VX %s Maintenance Utility\r\nVersion       : %s\r\nReleased Date : %s\r\nYou are on "
    "%s\r\nENTER PASSWORD: ";
constexpr const char* kMonitorBoard = "nKARN";
constexpr const char* kMonitorVersion = "2.0Ru";
constexpr const char* kMonitorDate = "May 10 2017";
constexpr const char* kMonitorCanceled = "\r\nAccess Canceled!\r\n";

constexpr uint8_t KEY_BS = 8;
constexpr uint8_t KEY_LF = 10;
constexpr uint8_t KEY_CR = 13;

// A password setting that is unset or empty admits nobody.
bool password_matches(const char* line, size_t len, std::string_view key) {
    const std::string& pw = settings::str(key);
    return !pw.empty() && pw.size() == len && std::memcmp(pw.data(), line, len) == 0;
}

void wipe(volatile char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = 0;
}

// The typed line taken for one comparison: a private copy that wipes itself;
// the port's own line is cleared at once.
struct TypedLine {
    char text[TERM_LINE_SIZE]{};
    size_t len = 0;
    TypedLine() = default;
    TypedLine(const TypedLine&) = delete;
    TypedLine& operator=(const TypedLine&) = delete;
    ~TypedLine() { wipe(text, sizeof text); }
};

// Ends the line at the login level: the prompt closes and the client's echo
// comes back.
void take_line(uint32_t port, TypedLine* line) {
    {
        std::lock_guard lock(term_lock);
        line->len = term_line_len[port];
        std::memcpy(line->text, term_line[port], line->len);
        wipe(term_line[port], TERM_LINE_SIZE);
        term_line_len[port] = 0;
        term_pw_prompt[port] = 0;
    }
    term_echo_on(port);
}

bool password_matches(const TypedLine& line, std::string_view key) {
    return password_matches(line.text, line.len, key);
}

// Handlers: true to go on with the pass, false to abandon it.
// The prompt is marked open before it is sent: no trace line comes between.
bool login_prompt_remote(uint32_t port) {
    term_pw_prompt[port] = 1;
    term_echo_off(port);
    term_printf(port, "%s", kRemotePrompt);
    return true;
}

bool login_check_remote(uint32_t port) {
    TypedLine line;
    take_line(port, &line);
    if (!password_matches(line, "remote_password_1") && !password_matches(line, "remote_password_2")) {
        term_printf(port, "%s", kRemoteDenied);
        return true;
    }
    term_accepted[port] = 1;
    term_printf(port, "%s", kRemoteAccepted);
    term_printf(0, "%s", kRemoteNotice);
    trace_port = port;
    return true;
}

bool login_prompt_monitor(uint32_t port) {
    term_pw_prompt[port] = 1;
    term_echo_off(port);
    term_printf(port, kMonitorPrompt, kMonitorBoard, kMonitorVersion, kMonitorDate, term_ports[port].name);
    return true;
}

bool login_check_monitor(uint32_t port) {
    TypedLine line;
    take_line(port, &line);
    if (!password_matches(line, "monitor_password")) {
        term_printf(port, "%s", kMonitorCanceled);
        return true;
    }
    if (!term_monitor_takeover(port, TERM_MODE_MONITOR)) return false;
    term_mode_release(port, TERM_MODE_TERMINAL);
    term_mode_acquire(port, TERM_MODE_MONITOR);
    return true;
}

// Ports in monitor mode are the monitor task's; the reader never sees them.
bool login_none(uint32_t) {
    return true;
}

using login_handler = bool (*)(uint32_t port);

// Enter at the login level, by login state and event. ENTER: Enter on an
// empty line with no prompt open; LINE: Enter at an open prompt or after
// typed characters.
constexpr login_handler term_login_table[TERM_LOGIN_STATE_COUNT][TERM_LOGIN_EVENT_COUNT] = {
    /* WAIT_ENTER       */ {login_prompt_remote, login_check_remote},
    /* REMOTE_PASSWORD  */ {login_check_remote, login_check_remote},
    /* TERMINAL         */ {login_prompt_monitor, login_check_monitor},
    /* MONITOR_PASSWORD */ {login_check_monitor, login_check_monitor},
    /* MONITOR          */ {login_none, login_none},
};

}  // namespace

term_login_state term_login_state_of(uint32_t port) {
    if (term_ports[port].mode == TERM_MODE_MONITOR) return TERM_LOGIN_MONITOR;
    const bool prompt = term_pw_prompt[port] != 0;
    if (!term_accepted[port]) return prompt ? TERM_LOGIN_REMOTE_PASSWORD : TERM_LOGIN_WAIT_ENTER;
    return prompt ? TERM_LOGIN_MONITOR_PASSWORD : TERM_LOGIN_TERMINAL;
}

bool term_login_key(uint32_t port, uint8_t key) {
    if (port > TERM_PORT_MAX) return true;
    switch (key) {
        case KEY_CR: {
            term_last_input[port] = sys_tick.load();
            if (port == 0) term_accepted[0] = 1;  // the serial console needs no remote password
            const term_login_event ev =
                term_line_len[port] == 0 && !term_pw_prompt[port] ? TERM_LOGIN_ENTER : TERM_LOGIN_LINE;
            return term_login_table[term_login_state_of(port)][ev](port);
        }
        case KEY_LF:
            return true;  // CR LF counts as one Enter
        case KEY_BS: {
            std::lock_guard lock(term_lock);
            if (uint8_t len = term_line_len[port]; len > 0) {
                term_line[port][len - 1] = 0;
                term_line_len[port] = static_cast<uint8_t>(len - 1);
            }
            return true;
        }
        default: {
            bool echo;
            {
                std::lock_guard lock(term_lock);
                uint8_t len = term_line_len[port];
                term_line[port][len++] = static_cast<char>(key);
                if (len >= TERM_LINE_SIZE) {  // the line starts over
                    wipe(term_line[port], TERM_LINE_SIZE);
                    len = 0;
                }
                term_line_len[port] = len;
                echo = term_pw_prompt[port] != 0;
            }
            if (echo) term_putc(port, '*');
            return true;
        }
    }
}

void terminal_read_pass(int timeout_ms) {
    std::array<pollfd, TERM_PORT_COUNT> fds{};
    std::array<uint32_t, TERM_PORT_COUNT> port_of{};
    // Held for the pass, so no socket number is closed and reused under the wait.
    std::array<std::shared_ptr<TermSocket>, TERM_PORT_COUNT> held;
    nfds_t n = 0;
    for (uint32_t port = 0; port < TERM_PORT_COUNT; ++port) {
        if (term_mode_acquire(port, TERM_MODE_TERMINAL) != 0 || !term_ports[port].connected) continue;
        int fd = -1;
        if (port == 0) {
            if (serial_input_alive()) fd = serial_fd;
        } else if ((held[port] = term_socket(port)) && held[port]->fd > 0) {
            fd = held[port]->fd;
        }
        if (fd < 0) continue;
        fds[n] = pollfd{fd, POLLIN, 0};
        port_of[n++] = port;
    }
    if (n == 0) {
        console_sleep_ms(static_cast<uint32_t>(timeout_ms < 1000 ? timeout_ms : 999));
        return;
    }
    if (::poll(fds.data(), n, timeout_ms) <= 0) return;
    for (nfds_t i = 0; i < n; ++i) {
        const uint32_t port = port_of[i];
        if (fds[i].revents == 0 || !term_ports[port].connected) continue;
        if (term_skip_telnet_cmd(port)) continue;
        int32_t key = term_getc(port);
        if (key <= 0) continue;
        if (!term_login_key(port, static_cast<uint8_t>(key))) return;
    }
}

void* terminal_read_task(void*) {
    for (uint32_t p = 0; p < TERM_PORT_COUNT; ++p) {
        term_pw_prompt[p] = 0;
        term_accepted[p] = 0;
    }
    std::printf("term_rd_task\n");
    set_task_pid_name("terminal_read_task");
    console_thread_started();
    for (;;) terminal_read_pass(1000);
    return nullptr;
}
