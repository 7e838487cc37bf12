// Maintenance consoles: the serial console (port 0) and up to five remote TCP
// connections (ports 1 to 5), their login, trace output and the monitor line
// editor. Any thread may write a port with term_printf.
#pragma once

#include <termios.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "runtime/trace.h"

// ---- start-up ---------------------------------------------------------------

// Opens the serial console, creates the console queues, resets the trace
// masks and starts the console threads. Returns 0.
int maint_console_init();
int maint_create_tasks();
// Called by the login reader and the writer once they have printed their
// start texts; start-up waits for both.
void console_thread_started();
// Returns once console_ready holds the ready value.
void wait_console_ready();
// One sleep of ms milliseconds (below 1000); nothing for 0.
void console_sleep_ms(uint32_t ms);
// Tests: the consoles' sleeps go to fn (nullptr: nanosleep).
using ConsoleSleepFn = void (*)(uint32_t ms);
void console_set_sleep(ConsoleSleepFn fn);

// ---- port table -------------------------------------------------------------

inline constexpr uint32_t TERM_PORT_MAX = 5;  // highest port number
inline constexpr size_t TERM_PORT_COUNT = 6;  // port 0 and the TCP ports 1..5
inline constexpr size_t TCP_SLOT_COUNT = 5;

enum : uint32_t {
    TERM_MODE_FREE = 0,
    TERM_MODE_TERMINAL = 1,
    TERM_MODE_MONITOR = 2,
};

struct term_port {
    std::atomic<int32_t> fd{-1};  // 0 for port 0; the socket or -1 for 1..5
    std::atomic<uint8_t> enabled{0};
    std::atomic<uint8_t> connected{0};
    std::atomic<uint32_t> mode{TERM_MODE_FREE};
    char name[16]{};  // "STDIN", "PORT01".."PORT05"
};

extern term_port term_ports[TERM_PORT_COUNT];

// Per-port login state of the terminal reader.
inline constexpr size_t TERM_LINE_SIZE = 32;
extern char term_line[TERM_PORT_COUNT][TERM_LINE_SIZE];
extern std::atomic<uint8_t> term_line_len[TERM_PORT_COUNT];
extern std::atomic<uint8_t> term_pw_prompt[TERM_PORT_COUNT];
extern std::atomic<uint8_t> term_accepted[TERM_PORT_COUNT];
extern std::atomic<uint32_t> term_last_input[TERM_PORT_COUNT];

// TCP slots: the socket of port slot+1, 0 while free.
extern std::atomic<int32_t> tcp_client_fd[TCP_SLOT_COUNT];
extern std::atomic<int32_t> tcp_listen_fd;

void term_port_init();

// Login state of a port, derived from term_accepted, term_pw_prompt and the mode.
enum term_login_state : uint8_t {
    TERM_LOGIN_WAIT_ENTER,
    TERM_LOGIN_REMOTE_PASSWORD,
    TERM_LOGIN_TERMINAL,
    TERM_LOGIN_MONITOR_PASSWORD,
    TERM_LOGIN_MONITOR,
    TERM_LOGIN_STATE_COUNT
};
enum term_login_event : uint8_t { TERM_LOGIN_ENTER, TERM_LOGIN_LINE, TERM_LOGIN_EVENT_COUNT };
extern const char* const term_login_state_name[TERM_LOGIN_STATE_COUNT];
extern const char* const term_login_event_name[TERM_LOGIN_EVENT_COUNT];
term_login_state term_login_state_of(uint32_t port);

// ---- port operations --------------------------------------------------------

int32_t term_mode_acquire(uint32_t port, uint32_t mode);
int32_t term_mode_release(uint32_t port, uint32_t mode);
uint8_t term_monitor_takeover(uint32_t port, uint32_t mode);

uint8_t term_is_connected(uint32_t port);
int32_t term_putc(uint32_t port, int c);
int32_t term_getc(uint32_t port);
int32_t term_kbhit(uint32_t port);
// Client echo off around a password and back on afterwards.
void term_echo_off(uint32_t port);
void term_echo_on(uint32_t port);
// Consumes one telnet command waiting on a TCP port; 1 when it did.
int32_t term_skip_telnet_cmd(uint32_t port);
// Takes a telnet interrupt (IAC IP, with the timing mark that follows it)
// waiting on a TCP port and answers the mark; 1 when it did: the operator
// typed Ctrl-C.
int32_t term_take_telnet_interrupt(uint32_t port);

// ---- output -----------------------------------------------------------------

int32_t term_printf(uint32_t port, const char* format, ...) E1_PRINTF(2, 3);
int32_t term_write(uint32_t port, const void* buffer, uint16_t length);
void term_disconnect(uint32_t port);
size_t term_lf_to_crlf(char* out, const char* text, size_t count, size_t outsize);

// Places an accepted socket into the first free TCP port and greets it.
// Returns the port (1..5), or 0 when all five are taken (the socket is then
// left to the caller).
uint32_t term_place_connection(int fd);

// ---- monitor line editor -----------------------------------------------------

inline constexpr size_t MON_CMDLINE_SIZE = 256;
inline constexpr size_t MON_MAX_ARGS = 10;
inline constexpr uint16_t MON_IDLE_LIMIT = 6000;  // 100 ms units: 10 minutes

struct mon_cmdline {
    char text[MON_CMDLINE_SIZE]{};
    uint16_t argc = 0;
    const char* argv[MON_MAX_ARGS]{};
    // Where the split stopped: the unsplit text after a tenth word, else "".
    const char* rest = "";
};

uint8_t term_read_cmdline(uint32_t port, mon_cmdline* cmdline, const char* prompt, uint8_t fold,
                          uint32_t mode);
uint8_t term_parse_args(mon_cmdline* cmdline);
bool term_idle_expired(uint32_t port, uint16_t limit);

// Answer to a word a monitor command does not know.
inline constexpr const char* cmd_error_msg = " <-- command error\n\r";

// ---- serial console ----------------------------------------------------------

extern int32_t serial_fd;
extern struct termios serial_termios_saved;
extern struct termios serial_termios;
// False once the console's input is gone (not opened, end of file, hang-up):
// the readers stop polling it.
bool serial_input_alive();

int32_t serial_console_open();
int32_t serial_kbhit();
uint8_t serial_read_byte();
int32_t serial_getc(uint8_t* c);
int32_t serial_putc(int c);
int32_t serial_write(const void* buffer, size_t n);
int32_t serial_set_termios(uint32_t port, uint8_t restore);
// Where port 0's output goes: standard output, which on the board is the
// serial console. Tests point it elsewhere.
void serial_set_output(std::FILE* out);
std::FILE* serial_output();

// ---- threads and their single passes ------------------------------------------

void* terminal_read_task(void* arg);
void* terminal_write_task(void* arg);
void* net_tcp_task(void* arg);

// One pass of the terminal reader: waits at most timeout_ms for keys and
// handles at most one key of each readable port.
void terminal_read_pass(int timeout_ms);
// Handles one key of a port at the login level; false when the rest of the
// pass is abandoned (a monitor takeover was refused).
bool term_login_key(uint32_t port, uint8_t key);
// Shows one console output message (category, text) on the trace port.
void terminal_write_text(long category, const char* text, size_t length);

int32_t tcp_listen_open(uint32_t port, uint8_t nonblock);
// One pass of the listener: waits at most timeout_ms for one connection.
void net_tcp_pass(int timeout_ms);
