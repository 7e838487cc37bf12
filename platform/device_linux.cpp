#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>

#include "platform/device.h"

namespace platform {
namespace {

class LinuxDevices final : public DeviceBackend {
public:
    int open(const char* path, int flags) override { return ::open(path, flags); }
    ssize_t read(int fd, void* buf, size_t count) override { return ::read(fd, buf, count); }
    ssize_t write(int fd, const void* buf, size_t count) override { return ::write(fd, buf, count); }
    long ioctl(int fd, unsigned long request, uintptr_t arg) override { return ::ioctl(fd, request, arg); }
};

LinuxDevices g_linux;
std::atomic<DeviceBackend*> g_backend{&g_linux};

}  // namespace

void set_device_backend(DeviceBackend* backend) { g_backend.store(backend ? backend : &g_linux); }
DeviceBackend* device_backend() { return g_backend.load(); }

int dev_open(const char* path, int flags) { return device_backend()->open(path, flags); }
ssize_t dev_read(int fd, void* buf, size_t count) {
    if (fd < 0) return -1;  // a device that failed to open: no effect
    return device_backend()->read(fd, buf, count);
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
