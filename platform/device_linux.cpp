#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/device.h"

namespace platform {
namespace {

// The drivers take the register or operation number as the byte count and
// fill a record of their own length: it lands in a buffer of ours first, as
// large as any count the program reads with, so the caller's buffer never
// gets more than its size.
constexpr size_t kReadBounce = 8192;

class LinuxDevices final : public DeviceBackend {
public:
    int open(const char* path, int flags) override { return ::open(path, flags); }
    ssize_t read(int fd, void* buf, size_t count, size_t size) override {
        if (count > kReadBounce || (!buf && size > 0)) {
            errno = EINVAL;
            return -1;
        }
        std::array<uint8_t, kReadBounce> bounce;
        const ssize_t n = ::read(fd, bounce.data(), count);
        if (n > 0) std::memcpy(buf, bounce.data(), std::min(static_cast<size_t>(n), size));
        return n;
    }
    ssize_t write(int fd, const void* buf, size_t count) override { return ::write(fd, buf, count); }
    long ioctl(int fd, unsigned long request, uintptr_t arg) override { return ::ioctl(fd, request, arg); }
};

LinuxDevices g_linux;
std::atomic<DeviceBackend*> g_backend{&g_linux};

}  // namespace

void set_device_backend(DeviceBackend* backend) {
    g_backend.store(backend ? backend : &g_linux);
}
DeviceBackend* device_backend() {
    return g_backend.load();
}

int dev_open(const char* path, int flags) {
    return device_backend()->open(path, flags);
}
ssize_t dev_read(int fd, void* buf, size_t count, size_t size) {
    if (fd < 0) return -1;  // a device that failed to open: no effect
    return device_backend()->read(fd, buf, count, size);
}
ssize_t dev_write(int fd, const void* buf, size_t count) {
    if (fd < 0) return -1;
    return device_backend()->write(fd, buf, count);
}
long dev_ioctl(int fd, unsigned long request, uintptr_t arg) {
    if (fd < 0) return -1;
    return device_backend()->ioctl(fd, request, arg);
}

}  // namespace platform
