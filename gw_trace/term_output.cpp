// Console output: term_printf and term_write to one port, the disconnect of a
// TCP port, and the writer thread that shows trace text on the trace port.
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "gw_trace/term_internal.h"
#include "runtime/console_queue.h"
#include "runtime/task_registry.h"
#include "runtime/trace.h"
#include "runtime/trace_mask.h"

namespace {

// Both sizes include the closing NUL, so one term_printf call sends at most 1023 bytes and one
// trace text at most 4095 bytes after its line ends are expanded. Longer text is cut without an
// error.
constexpr size_t kPrintfSize = 1024;
constexpr size_t kTcpTraceSize = 4096;

constexpr const char* kDisconnected = "\r\nThe maintanence on %s is disconnected...!\r\n";
constexpr const char* kTraceHere = "\r\nNow, the trace will be printed here!\r\n";
constexpr const char* kStalled = "%s does not take its output: disconnected after %u ms\r\n";

// A client that stops reading holds a console send this long at most; trace
// text does not wait at all.
constexpr uint32_t kSendWaitMs = 3000;
// Atomic because it can be set while other threads are sending. A send reads it once at its start,
// so a change applies from the next send on.
std::atomic<uint32_t> g_send_wait_ms{kSendWaitMs};

// Uses the steady clock, so setting the system time can neither stretch nor cut short a send in
// progress.
int64_t ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
        .count();
}

}  // namespace

// Zero does not mean "do not wait": it brings back the default of 3000 ms.
void term_set_send_wait_ms(uint32_t ms) {
    g_send_wait_ms = ms ? ms : kSendWaitMs;
}
uint32_t term_send_wait_ms() {
    return g_send_wait_ms.load();
}

// Returns len when all is sent, a smaller count with errno ETIMEDOUT when time runs out, and -1
// when the connection is broken, even if some bytes had already gone. The limit covers the whole
// call, not each attempt: with wait_ms 3000 and 1200 ms used, the next poll waits at most 1800 ms.
// With wait_ms 0 it sends what the socket takes at once and returns.
ssize_t term_tcp_send(int fd, const void* buf, size_t len, uint32_t wait_ms) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto* p = static_cast<const uint8_t*>(buf);
    size_t done = 0;
    while (done < len) {
        // MSG_DONTWAIT keeps the waiting in poll, where it can be timed, even on a blocking
        // socket. MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that
        // would end the process.
        const ssize_t n = ::send(fd, p + done, len - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        const int64_t left = static_cast<int64_t>(wait_ms) - ms_since(t0);
        // revents starts at 0, so a poll interrupted by a signal reads as "no event" and the loop
        // goes round with the remaining time worked out again.
        pollfd w{fd, POLLOUT, 0};
        if (left <= 0 || ::poll(&w, 1, static_cast<int>(left)) == 0) {
            errno = ETIMEDOUT;
            return static_cast<ssize_t>(done);
        }
        if (w.revents & (POLLERR | POLLHUP | POLLNVAL)) return -1;
    }
    return static_cast<ssize_t>(done);
}

// Ends a port whose send timed out, then reports it by trace. The disconnect comes first: it sets
// trace_port to 0 before the trace line is issued.
void term_disconnect_stalled(uint32_t port, const std::shared_ptr<TermSocket>& sock) {
    char name[sizeof term_ports[0].name];
    std::memcpy(name, term_ports[port].name, sizeof name);
    name[sizeof name - 1] = '\0';
    term_disconnect_socket(port, sock);
    trace_print(kStalled, name, term_send_wait_ms());
}

// Returns what term_write returns, so on a TCP port it is the number of bytes sent, or -1.
int32_t term_printf(uint32_t port, const char* format, ...) {
    char buf[kPrintfSize];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n < 0) return -1;
    // vsnprintf reports the length the full text would have had. For a text of 1500 characters n
    // is 1500, but the buffer holds 1023, and that is what gets sent.
    size_t len = static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1;
    return term_write(port, buf, static_cast<uint16_t>(len));
}

// Returns the full length or -1, never a partial count on a TCP port: a short send ends the
// connection. It takes term_lock through term_socket, so a caller must not hold that lock when
// writing to a TCP port.
int32_t term_write(uint32_t port, const void* buffer, uint16_t length) {
    if (port > TERM_PORT_MAX || !term_ports[port].connected) return -1;
    if (port == 0) return serial_write(buffer, length);
    // This share keeps the descriptor open during a send that may last seconds. Another thread can
    // disconnect the port meanwhile, but the descriptor number cannot be reused under this send.
    auto sock = term_socket(port);
    if (!sock || sock->fd <= 0) {
        term_disconnect_socket(port, sock);
        return -1;
    }
    const ssize_t r = term_tcp_send(sock->fd, buffer, length, term_send_wait_ms());
    if (r < 0) {
        term_disconnect_socket(port, sock);
        return -1;
    }
    if (r < length) {  // the client stopped taking its output
        term_disconnect_stalled(port, sock);
        return -1;
    }
    return static_cast<int32_t>(r);
}

void term_disconnect(uint32_t port) {
    term_disconnect_socket(port, nullptr);
}

// Frees a TCP port for the next client. A non-null failed limits the call to that connection: if
// the port has since been given to a new client, the slot differs and nothing happens. With null,
// whatever holds the port is ended.
void term_disconnect_socket(uint32_t port, const std::shared_ptr<TermSocket>& failed) {
    if (port == 0 || port > TERM_PORT_MAX) return;
    std::shared_ptr<TermSocket> sock;
    char name[sizeof term_ports[0].name];
    {
        std::lock_guard lock(term_lock);
        term_port& t = term_ports[port];
        if (failed && term_socket_slot_locked(port) != failed) return;
        // Moving the share out empties the slot. term_place_connection needs both an empty slot
        // and a 0 in tcp_client_fd before it gives the port out again.
        sock = std::move(term_socket_slot_locked(port));
        // A second thread noticing the same loss finds the port already free.
        if (!t.connected && !sock) return;
        t.connected = 0;
        tcp_client_fd[port - 1] = 0;
        t.fd = -1;
        term_clear_login_locked(port);
        t.mode = TERM_MODE_FREE;
        trace_port = 0;
        std::memcpy(name, t.name, sizeof name);
    }
    // Printed after the lock is released, so a slow console does not hold up the other ports. The
    // name was copied under the lock for this.
    term_printf(0, kDisconnected, name);
    term_printf(0, "%s", kTraceHere);
    // Wakes any thread still blocked on the socket; the last one to let go
    // of it closes it.
    if (sock) ::shutdown(sock->fd, SHUT_RDWR);
}

// Returns the length without the closing NUL, which is written whenever outsize is not 0. "a\nb"
// becomes the four bytes a, CR, LF, b. Input ends at count or at a NUL, whichever comes first, and
// output that does not fit is dropped.
size_t term_lf_to_crlf(char* out, const char* text, size_t count, size_t outsize) {
    if (outsize == 0) return 0;
    size_t o = 0;
    for (size_t i = 0; i < count && text[i] != '\0'; ++i) {
        if (text[i] == '\n') {
            if (o + 1 >= outsize) break;
            out[o++] = '\r';
        }
        if (o + 1 >= outsize) break;
        out[o++] = text[i];
    }
    out[o] = '\0';
    return o;
}

void terminal_write_text(long category, const char* text, size_t length) {
    uint32_t port = 0;
    // The category decides whether the text is shown at all and on which port.
    if (!trace_route(static_cast<int>(category), &port)) return;
    if (port == 0) {
        std::FILE* out = serial_output();
        // The text need not end in a NUL within length, hence strnlen. Line ends go out unchanged
        // here; only TCP clients get CR LF.
        std::fwrite(text, 1, strnlen(text, length), out);
        std::fflush(out);
        return;
    }
    if (port > TERM_PORT_MAX) return;
    // A free port is claimed for trace and stays in terminal mode afterwards. If another thread
    // claims it first, the acquire fails and the next test sees that thread's mode.
    if (term_ports[port].mode == TERM_MODE_FREE) term_mode_acquire(port, TERM_MODE_TERMINAL);
    if (term_ports[port].mode != TERM_MODE_TERMINAL) return;  // the monitor has the port
    if (term_pw_prompt[port]) return;                         // a password is being typed
    char buf[kTcpTraceSize];
    size_t n = term_lf_to_crlf(buf, text, length, sizeof buf);
    // Trace text never waits for a client: what its socket does not take now is dropped.
    auto sock = term_socket(port);
    if (!term_ports[port].connected || !sock || sock->fd <= 0 || term_tcp_send(sock->fd, buf, n, 0) < 0)
        term_disconnect_socket(port, sock);
}

// Runs for the life of the process: takes one message at a time from the trace queue and shows it,
// with the message type as the trace category.
void* terminal_write_task(void*) {
    std::printf("term_wr_task\n");
    set_task_pid_name("terminal_write_task");
    console_thread_started();
    TERM_MSG msg{};
    for (;;) {
        long n = term_msg_receive(&msg, 0);
        if (n < 0) {
            std::perror("terminal_write_task - msgrcv() failed!");
            if (errno != EINTR && errno != EMSGSIZE) console_sleep_ms(100);  // a lost queue must not spin
            continue;
        }
        terminal_write_text(msg.mtype, msg.text, static_cast<size_t>(n));
        sched_yield();
    }
    return nullptr;
}
