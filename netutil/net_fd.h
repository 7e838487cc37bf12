// Descriptor ownership and the request socket shared by the library's files.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>

namespace netutil_detail {

class unique_fd {
public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd_(fd) {}
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    unique_fd(unique_fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    unique_fd& operator=(unique_fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~unique_fd() { reset(); }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Interface and route ioctls go through a datagram socket of the packet
// family, opened and closed by each operation.
unique_fd request_socket();

// Makes a process-wide object once, on first use: 0; -12 no memory; -1 when
// its mutex cannot be initialised.
template <typename T>
int create_once(std::unique_ptr<T>& slot) {
    static std::mutex guard;
    std::lock_guard<std::mutex> g(guard);
    if (slot) return 0;
    try {
        slot = std::make_unique<T>();
    } catch (const std::bad_alloc&) {
        return -12;
    } catch (const std::system_error&) {
        return -1;
    }
    return 0;
}

}  // namespace netutil_detail
