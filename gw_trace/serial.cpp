// Serial console line (port 0): raw character mode, one key of push-back.
// Keys are read from serial_fd; output goes to standard output, which on the
// board is the same device.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "gw_trace/console.h"
#include "platform/settings.h"

// Opens the configured terminal device, switches it to unbuffered key input, and hands out its
// bytes without ever waiting. Input passes through a one-byte slot: serial_kbhit fills it,
// serial_read_byte empties it, and serial_getc adds key translation on top. Output goes to a
// replaceable stdio stream instead of the descriptor. Until serial_console_open succeeds in
// opening a device, reads report no key.
int32_t serial_fd = -1;
struct termios serial_termios_saved {};
struct termios serial_termios {};

namespace {

// -1 means empty. A held key is 0 to 255, so tests use >= 0 and a NUL byte still counts as a key.
int32_t serial_pending_key = -1;
// Set only after the device's settings were read, which keeps apply from writing zeroed structures
// to it.
bool serial_have_termios = false;
std::atomic<bool> serial_input_gone{true};
std::atomic<std::FILE*> serial_out{nullptr};

int apply(const struct termios& t) {
    if (serial_fd < 0 || !serial_have_termios) return -1;
    return ::tcsetattr(serial_fd, TCSANOW, &t);
}

}  // namespace

void serial_set_output(std::FILE* out) {
    serial_out = out;
}

std::FILE* serial_output() {
    std::FILE* out = serial_out.load();
    return out ? out : stdout;
}

bool serial_input_alive() {
    return serial_fd >= 0 && !serial_input_gone.load();
}

int32_t serial_console_open() {
    if (serial_fd >= 0) ::close(serial_fd);
    serial_fd = -1;
    serial_pending_key = -1;
    serial_have_termios = false;
    serial_input_gone = true;
    const std::string& path = settings::str("console.device");
    if (path.empty()) return -1;
    serial_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (serial_fd < 0) return -1;
    serial_input_gone = false;
    // A device that is no terminal fails here and gives -1, yet the descriptor stays open and its
    // input stays alive.
    if (::tcgetattr(serial_fd, &serial_termios_saved) != 0) return -1;
    serial_have_termios = true;
    serial_termios = serial_termios_saved;
    // Replaces the control flags as a whole, so the speeds must be set afterwards; on Linux they
    // are kept in these same bits.
    serial_termios.c_cflag = CS8 | CREAD | CLOCAL | CRTSCTS;
    ::cfsetispeed(&serial_termios, B115200);
    ::cfsetospeed(&serial_termios, B115200);
    // ICRNL turns a received CR into LF; serial_getc turns it back into CR.
    serial_termios.c_iflag = ICRNL | IXOFF;
    serial_termios.c_oflag = OPOST | ONLCR;
    // Without ISIG, Ctrl-C arrives as the byte 3 instead of raising a signal.
    serial_termios.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
    serial_termios.c_cc[VMIN] = 1;
    serial_termios.c_cc[VTIME] = 0;
    return apply(serial_termios);
}

int32_t serial_set_termios(uint32_t, uint8_t restore) {
    return apply(restore ? serial_termios_saved : serial_termios);
}

namespace {

// One byte without waiting; -1 when none. End of file or a hang-up marks the
// input gone so that nobody polls it again.
int read_one() {
    if (serial_fd < 0 || serial_input_gone) return -1;
    unsigned char b = 0;
    ssize_t n = ::read(serial_fd, &b, 1);
    if (n == 1) return b;
    // End of file is tested before errno, which has meaning only when read returned -1.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) serial_input_gone = true;
    return -1;
}

}  // namespace

int32_t serial_kbhit() {
    if (serial_pending_key >= 0) return 1;
    int b = read_one();
    if (b < 0) return 0;
    serial_pending_key = b;
    return 1;
}

// Returns 0 both for no key and for a received NUL.
uint8_t serial_read_byte() {
    if (serial_pending_key >= 0) {
        auto b = static_cast<uint8_t>(serial_pending_key);
        serial_pending_key = -1;
        return b;
    }
    int b = read_one();
    return b < 0 ? 0 : static_cast<uint8_t>(b);
}

int32_t serial_getc(uint8_t* c) {
    uint8_t b = serial_read_byte();
    switch (b) {
        case 0:
            *c = 0;
            return -1;
        case 10:
            b = 13;
            break;
        case 127:
            b = 8;
            break;
        default:
            break;
    }
    *c = b;
    return 1;
}

int32_t serial_putc(int c) {
    std::fputc(c, serial_output());
    return 1;
}

int32_t serial_write(const void* buffer, size_t n) {
    if (n == 0) return 0;
    std::FILE* out = serial_output();
    std::fwrite(buffer, 1, n, out);
    // Also pushes out characters that serial_putc left in the buffer.
    std::fflush(out);
    return static_cast<int32_t>(n);
}
