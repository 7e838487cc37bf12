// Shared inside the consoles: the owner of each TCP port's socket and the
// lock that serialises changes of the port table.
#pragma once

#include <memory>
#include <mutex>

#include "gw_trace/console.h"

// One accepted socket. It is closed when the last user lets go of it, so its
// number cannot be handed to a new connection while another thread still
// sends or receives on it.
struct TermSocket {
    explicit TermSocket(int f) : fd(f) {}
    ~TermSocket();
    TermSocket(const TermSocket&) = delete;
    TermSocket& operator=(const TermSocket&) = delete;
    const int fd;
};

// Held only for a change of the table, never across a socket call or a sleep.
extern std::mutex term_lock;

// The socket of a TCP port, shared with the caller for the time of one call.
std::shared_ptr<TermSocket> term_socket(uint32_t port);
// The table's own reference (caller holds term_lock).
std::shared_ptr<TermSocket>& term_socket_slot_locked(uint32_t port);
// Counts the connections placed into a port (a monitor leaving a port that a
// new connection has meanwhile taken says nothing to it).
uint32_t term_connection_count(uint32_t port);

// Disconnects the port after a failure on sock, unless the port has since
// been given another connection (a late failure on an old socket leaves the
// new connection alone).
void term_disconnect_socket(uint32_t port, const std::shared_ptr<TermSocket>& sock);

// Clears the login state of a port (caller holds term_lock).
void term_clear_login_locked(uint32_t port);

// How long a console send to a TCP port may wait for the client to take it
// before the port is disconnected; 0 restores the built-in bound (tests).
void term_set_send_wait_ms(uint32_t ms);

// One send of len bytes on a TCP port's socket, waiting at most wait_ms for
// the client to take them (0: not at all). Returns the bytes taken (fewer
// when the wait ran out; errno ETIMEDOUT), or -1 on a failed socket.
ssize_t term_tcp_send(int fd, const void* buf, size_t len, uint32_t wait_ms);
// Disconnects a port whose client did not take a console send in time, with
// a trace line saying so.
void term_disconnect_stalled(uint32_t port, const std::shared_ptr<TermSocket>& sock);
uint32_t term_send_wait_ms();
