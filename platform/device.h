// Device seam: the only way the program touches the board's character devices.
// On the board these go straight to the kernel drivers; with the simulated board
// selected, a backend installed at start-up serves them from in-process models.
// Only the device wrappers in runtime/ call these.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace platform {

class DeviceBackend {
public:
    virtual ~DeviceBackend() = default;
    virtual int open(const char* path, int flags) = 0;
    // count carries the register or driver operation number (register-as-count);
    // size is the room in buf. At most size bytes are stored; the result is the
    // length of the whole record (above size when it was cut), or -1.
    virtual ssize_t read(int fd, void* buf, size_t count, size_t size) = 0;
    virtual ssize_t write(int fd, const void* buf, size_t count) = 0;
    // arg is a plain value or a pointer, as the request defines.
    virtual long ioctl(int fd, unsigned long request, uintptr_t arg) = 0;
};

// nullptr restores the Linux backend. The backend must outlive its use.
void set_device_backend(DeviceBackend* backend);
DeviceBackend* device_backend();

int dev_open(const char* path, int flags);
ssize_t dev_read(int fd, void* buf, size_t count, size_t size);
ssize_t dev_write(int fd, const void* buf, size_t count);
long dev_ioctl(int fd, unsigned long request, uintptr_t arg);

}  // namespace platform
