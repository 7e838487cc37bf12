// Console port table and the per-port operations: modes, one character in or
// out, telnet echo control and telnet command skipping.
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "gw_trace/term_internal.h"
#include "runtime/console_out.h"

// The start values, also before the consoles are set up: port 0 is connected
// for the whole run.
term_port term_ports[TERM_PORT_COUNT] = {
    {{0}, {1}, {1}, {TERM_MODE_FREE}, "STDIN"},   {{-1}, {0}, {0}, {TERM_MODE_FREE}, "PORT01"},
    {{-1}, {0}, {0}, {TERM_MODE_FREE}, "PORT02"}, {{-1}, {0}, {0}, {TERM_MODE_FREE}, "PORT03"},
    {{-1}, {0}, {0}, {TERM_MODE_FREE}, "PORT04"}, {{-1}, {0}, {0}, {TERM_MODE_FREE}, "PORT05"},
};
// The login and line state of each port, indexed by port number. term_clear_login_locked resets it
// whenever a port changes hands, except term_last_input, which only term_port_init clears here.
char term_line[TERM_PORT_COUNT][TERM_LINE_SIZE];
std::atomic<uint8_t> term_line_len[TERM_PORT_COUNT];
std::atomic<uint8_t> term_pw_prompt[TERM_PORT_COUNT];
std::atomic<uint8_t> term_accepted[TERM_PORT_COUNT];
std::atomic<uint32_t> term_last_input[TERM_PORT_COUNT];
// Indexed by port - 1, since port 0 has no TCP slot: PORT03 is entry 2. The value 0 marks a free
// slot.
std::atomic<int32_t> tcp_client_fd[TCP_SLOT_COUNT];
std::atomic<int32_t> tcp_listen_fd{-1};

// Guards the socket table and changes of port ownership and mode. It is not recursive, and
// term_socket takes it, so TCP output must happen outside it.
std::mutex term_lock;

namespace {

// The table's own share of each connection. Senders and readers hold further shares while they
// work, so emptying an entry does not by itself close the descriptor.
std::array<std::shared_ptr<TermSocket>, TERM_PORT_COUNT> term_sockets;
// Connections placed on each port. term_port_init does not reset these counts.
std::array<std::atomic<uint32_t>, TERM_PORT_COUNT> term_connections{};

// Telnet commands on input: IAC, a command byte of 0xF0 or above, one more
// byte. A command split over several segments is skipped across calls.
enum : uint8_t { TELNET_IAC = 0xFF, TELNET_CMD_MIN = 0xF0, TELNET_WILL = 0xFB, TELNET_WONT = 0xFC };
// What the next input byte is expected to be: plain input, the command byte after an IAC, or the
// option byte after a command.
enum TelnetSkip : uint8_t { SKIP_NONE, SKIP_CMD, SKIP_OPTION };
std::array<std::atomic<uint8_t>, TERM_PORT_COUNT> telnet_skip{};

// The client echoes nothing while this side says it will echo: only the '*'
// of a password are seen.
constexpr uint8_t kEchoOff[] = {TELNET_IAC, TELNET_WILL, 1};
// Option 1 is the telnet echo option; WONT hands echoing back to the client.
constexpr uint8_t kEchoOn[] = {TELNET_IAC, TELNET_WONT, 1};

constexpr const char* kTakeoverMonitorRefused = "\r\nMonitor Mode already connected with Serial Line\r\n";
constexpr const char* kTakeoverOtherRefused = "\r\nSerial Line Already Established...\r\n";
constexpr const char* kLoggedOut = "You are logged out by someone.\r\n\r\n";

// An interrupted call counts as "nothing yet": the caller reports no input and the connection
// stays.
bool would_block(int e) {
    return e == EAGAIN || e == EWOULDBLOCK || e == EINTR;
}

}  // namespace

// Runs when the last share is dropped, so the descriptor is closed once and not while another
// thread is still using it through a share.
TermSocket::~TermSocket() {
    if (fd > 0) ::close(fd);
}

// Hands out a share rather than a bare descriptor. Null means port 0, a port out of range or no
// connection.
std::shared_ptr<TermSocket> term_socket(uint32_t port) {
    if (port == 0 || port > TERM_PORT_MAX) return nullptr;
    std::lock_guard lock(term_lock);
    return term_sockets[port];
}

// The caller must hold term_lock for as long as it uses the reference, and must have checked the
// port, as there is no range test here.
std::shared_ptr<TermSocket>& term_socket_slot_locked(uint32_t port) {
    return term_sockets[port];
}

uint32_t term_connection_count(uint32_t port) {
    return port <= TERM_PORT_MAX ? term_connections[port].load() : 0;
}

// Call with term_lock held. It runs both when a client leaves and when one arrives, so a
// half-typed line, an accepted login or a half-skipped telnet command cannot pass to the next
// client.
void term_clear_login_locked(uint32_t port) {
    std::memset(term_line[port], 0, TERM_LINE_SIZE);
    term_line_len[port] = 0;
    term_pw_prompt[port] = 0;
    term_accepted[port] = 0;
    telnet_skip[port] = SKIP_NONE;
}

void term_port_init() {
    // The displays below the consoles print through the ports from now on.
    console_set_writer(term_write);
    std::lock_guard lock(term_lock);
    for (uint32_t p = 0; p < TERM_PORT_COUNT; ++p) {
        term_port& t = term_ports[p];
        t.fd = p == 0 ? 0 : -1;
        t.enabled = p == 0 ? 1 : 0;
        t.connected = p == 0 ? 1 : 0;
        t.mode = TERM_MODE_FREE;
        if (p == 0)
            std::snprintf(t.name, sizeof t.name, "STDIN");
        else
            std::snprintf(t.name, sizeof t.name, "PORT%02u", p);
        // Drops the table's share; a connection left from before closes once no other thread holds
        // it.
        term_sockets[p].reset();
        term_clear_login_locked(p);
        term_last_input[p] = 0;
    }
    for (auto& s : tcp_client_fd) s = 0;
}

// Gives fd the lowest free TCP port and returns its number, or 0 when all are taken. On 0 no
// TermSocket was made, so fd still belongs to the caller; otherwise the TermSocket closes it.
uint32_t term_place_connection(int fd) {
    uint32_t port = 0;
    {
        std::lock_guard lock(term_lock);
        for (uint32_t i = 0; i < TCP_SLOT_COUNT; ++i) {
            if (tcp_client_fd[i] == 0 && !term_sockets[i + 1]) {
                port = i + 1;
                break;
            }
        }
        if (port == 0) return 0;
        term_sockets[port] = std::make_shared<TermSocket>(fd);
        tcp_client_fd[port - 1] = fd;
        term_ports[port].fd = fd;
        term_clear_login_locked(port);
        ++term_connections[port];
        // Set last, because other threads test it without the lock: one that sees it set finds the
        // socket in place and the login state cleared.
        term_ports[port].connected = 1;
    }
    // Must follow the release of term_lock: term_printf reaches term_socket, which takes the same
    // lock and would deadlock.
    term_printf(port, "Welcome to KARN. Press enter.(%d)\r\n", fd);
    term_printf(port, "Your TCP port number is %u.\r\n", port);
    return port;
}

// ---- modes -------------------------------------------------------------------

int32_t term_mode_acquire(uint32_t port, uint32_t mode) {
    if (port > TERM_PORT_MAX) return -3;
    std::lock_guard lock(term_lock);
    uint32_t cur = term_ports[port].mode;
    if (cur == TERM_MODE_FREE) {
        if (mode > 3) return -1;
        term_ports[port].mode = mode;
        return 0;
    }
    return cur == mode ? 0 : -2;
}

// Only the mode that holds the port can release it; another mode gets -1. Releasing a free port
// succeeds, so a release after a disconnect is harmless.
int32_t term_mode_release(uint32_t port, uint32_t mode) {
    if (port > TERM_PORT_MAX) return -3;
    std::lock_guard lock(term_lock);
    uint32_t cur = term_ports[port].mode;
    if (cur == TERM_MODE_FREE) return 0;
    if (cur != mode) return -1;
    term_ports[port].mode = TERM_MODE_FREE;
    return 0;
}

// Clears the way for a mode that one port at a time should hold. Port 0 has precedence: while it
// has the mode, a TCP port is refused with 0. Otherwise TCP holders are told and put back to
// terminal mode, and 1 is returned. The mode is not acquired here.
uint8_t term_monitor_takeover(uint32_t port, uint32_t mode) {
    if (port != 0 && term_ports[0].mode == mode) {
        term_printf(port, "%s", mode == TERM_MODE_MONITOR ? kTakeoverMonitorRefused : kTakeoverOtherRefused);
        return 0;
    }
    for (uint32_t p = 1; p <= TERM_PORT_MAX; ++p) {
        if (term_ports[p].mode != mode) continue;
        term_printf(p, "%s", kLoggedOut);
        std::lock_guard lock(term_lock);
        // Tested again because the message above went out without the lock, and a failed send
        // disconnects the port. Without this test a port just freed would be left in terminal
        // mode.
        if (term_ports[p].mode == mode) term_ports[p].mode = TERM_MODE_TERMINAL;
    }
    return 1;
}

// ---- characters ----------------------------------------------------------------

uint8_t term_is_connected(uint32_t port) {
    return port > TERM_PORT_MAX ? 0 : term_ports[port].connected.load();
}

// Sends the low byte of c. On a TCP port it can block for the whole send wait, and a timeout
// disconnects the client just as in term_write.
int32_t term_putc(uint32_t port, int c) {
    if (port > TERM_PORT_MAX || !term_ports[port].connected) return -1;
    if (port == 0) return serial_putc(c);
    auto sock = term_socket(port);
    if (!sock || sock->fd <= 0) {
        term_disconnect_socket(port, sock);
        return -1;
    }
    auto b = static_cast<unsigned char>(c);
    const ssize_t r = term_tcp_send(sock->fd, &b, 1, term_send_wait_ms());
    if (r < 0) {
        term_disconnect_socket(port, sock);
        return -1;
    }
    if (r == 0) {  // the client stopped taking its output
        term_disconnect_stalled(port, sock);
        return -1;
    }
    return static_cast<int32_t>(r);
}

// Returns the byte as 0 to 255, or -1 when there is nothing to read or the port failed. A result
// of 0 is either a NUL byte or the client closing the connection; in the second case the port is
// already disconnected.
int32_t term_getc(uint32_t port) {
    if (port > TERM_PORT_MAX || !term_ports[port].connected) return -1;
    if (port == 0) {
        uint8_t c = 0;
        return serial_getc(&c) < 0 ? -1 : c;
    }
    auto sock = term_socket(port);
    if (!sock || sock->fd <= 0) {
        term_disconnect_socket(port, sock);
        return -1;
    }
    unsigned char b = 0;
    // Callers look first; not waiting keeps a reader from hanging on a byte
    // that another look already took.
    ssize_t r = ::recv(sock->fd, &b, 1, MSG_DONTWAIT);
    if (r == 1) return b;
    if (r < 0 && would_block(errno)) return -1;
    term_disconnect_socket(port, sock);
    return r == 0 ? 0 : -1;
}

// Peeks, so the byte stays for term_getc. This is also where a closed connection is noticed while
// no one is reading: the port is freed and the answer is 0.
int32_t term_kbhit(uint32_t port) {
    if (port > TERM_PORT_MAX || !term_ports[port].connected) return 0;
    if (port == 0) return serial_kbhit();
    auto sock = term_socket(port);
    if (!sock || sock->fd <= 0) return 0;
    unsigned char b = 0;
    ssize_t r = ::recv(sock->fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
    if (r == 1) return 1;
    if (r < 0 && would_block(errno)) return 0;
    term_disconnect_socket(port, sock);
    return 0;
}

void term_echo_off(uint32_t port) {
    if (port != 0) term_write(port, kEchoOff, sizeof kEchoOff);
}

void term_echo_on(uint32_t port) {
    if (port != 0) term_write(port, kEchoOn, sizeof kEchoOn);
}

// Returns 1 when it consumed telnet command bytes, 0 when the next byte is left for the reader. It
// peeks first and removes bytes only once it knows they belong to a command. For FF FB in one
// segment and 01 in the next, the first call takes two bytes and waits for the option; the second
// takes the 01.
int32_t term_skip_telnet_cmd(uint32_t port) {
    if (port == 0 || port > TERM_PORT_MAX || !term_ports[port].connected) return 0;
    auto sock = term_socket(port);
    if (!sock || sock->fd <= 0) return 0;
    unsigned char b[3] = {};
    ssize_t n = ::recv(sock->fd, b, sizeof b, MSG_PEEK | MSG_DONTWAIT);
    // A closed or failed socket is not handled here; term_kbhit and term_getc find it and
    // disconnect.
    if (n <= 0) return 0;
    uint8_t stage = telnet_skip[port];
    size_t take = 0;
    if (stage == SKIP_NONE) {
        if (b[0] != TELNET_IAC) return 0;
        if (n >= 2 && b[1] < TELNET_CMD_MIN) return 0;  // not a command: the bytes are keys
        take = static_cast<size_t>(n);                  // IAC, IAC cmd, or IAC cmd option
        stage = take == 1 ? SKIP_CMD : take == 2 ? SKIP_OPTION : SKIP_NONE;
    } else if (stage == SKIP_CMD) {
        if (b[0] < TELNET_CMD_MIN) {  // a lone IAC before a plain key: drop the IAC only
            telnet_skip[port] = SKIP_NONE;
            return 0;
        }
        // The command byte is here; its option byte is taken too if it has arrived, otherwise the
        // next call takes it.
        take = n >= 2 ? 2 : 1;
        stage = take == 2 ? SKIP_NONE : SKIP_OPTION;
    } else {
        take = 1;
        stage = SKIP_NONE;
    }
    ssize_t got = ::recv(sock->fd, b, take, MSG_DONTWAIT);
    if (got != static_cast<ssize_t>(take)) return 0;
    // Stored only after the bytes are really gone. If another reader took some of them first, the
    // stage stays as it was.
    telnet_skip[port] = stage;
    return 1;
}
