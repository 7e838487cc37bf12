// The console input on a TCP port: telnet commands, the login (password
// prompts, wrong passwords, lock-out) and the monitor's line editor.
//
// Input: one control byte, then the keys the operator's end sends before it
// closes. Control bit 0 starts the port in monitor mode (the line editor
// without the login first).
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "fuzz_env.h"
#include "gw_trace/console.h"
#include "gw_trace/monitor.h"
#include "runtime/console_queue.h"
#include "runtime/trace_mask.h"

namespace {

void no_command(uint32_t, uint8_t, mon_cmdline*) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzenv::init_board("console");
    settings::set("console.device", "");
    settings::set("remote_password_1", "alpha7x");
    settings::set("remote_password_2", "bravocharlie");
    settings::set("monitor_password", "mon5q");
    console_msg_queue_create();
    serial_console_open();
    term_port_init();
    static std::FILE* null_out = std::fopen("/dev/null", "w");
    serial_set_output(null_out);
    console_set_sleep([](uint32_t) {});  // the input is all there: no wait for more
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 8192) return 0;
    const uint8_t control = data[0];
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) std::abort();
    const uint32_t port = term_place_connection(sv[1]);
    if (port == 0) {
        ::close(sv[0]);
        ::close(sv[1]);
        return 0;
    }
    if (size > 1 && ::send(sv[0], data + 1, size - 1, 0) != static_cast<ssize_t>(size - 1)) std::abort();
    ::shutdown(sv[0], SHUT_WR);
    // The operator's end reads all the board writes (echo, prompts) until the
    // board closes the connection.
    std::thread reader([fd = sv[0]] {
        char buf[4096];
        while (::recv(fd, buf, sizeof buf, 0) > 0) {
        }
    });
    if (control & 1) {
        term_mode_release(port, TERM_MODE_TERMINAL);
        term_mode_acquire(port, TERM_MODE_MONITOR);
    }
    // Every key through the reader, then the monitor if the port got there.
    for (size_t i = 0;
         i < size + 4 && term_ports[port].connected && term_ports[port].mode == TERM_MODE_TERMINAL; ++i) {
        terminal_read_pass(0);
    }
    if (term_ports[port].connected && term_ports[port].mode == TERM_MODE_MONITOR)
        mon_serve_port(port, no_command);
    term_disconnect(port);
    reader.join();
    ::close(sv[0]);
    TERM_MSG t;
    while (term_msg_receive(&t, IPC_NOWAIT) >= 0) {
    }
    return 0;
}
