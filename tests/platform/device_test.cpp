// The Linux device backend against a real character device.
#include "platform/device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>

namespace {

// /dev/zero fills as many bytes as the count says, as a driver might that
// took the register-as-count for a length: the caller's buffer still gets
// no more than its size.
TEST(LinuxDevices, AReadStoresNoMoreThanTheCallersSize) {
    platform::set_device_backend(nullptr);
    const int fd = platform::dev_open("/dev/zero", O_RDONLY);
    ASSERT_GE(fd, 0);
    std::array<uint8_t, 64> buf;
    buf.fill(0xEE);
    EXPECT_EQ(platform::dev_read(fd, buf.data(), 241, 16), 241);
    EXPECT_EQ(buf[15], 0);
    EXPECT_EQ(buf[16], 0xEE);
    EXPECT_EQ(platform::dev_read(fd, buf.data(), 1, 1), 1);
    EXPECT_EQ(platform::dev_read(fd, buf.data(), 100000, 1), -1);  // beyond any count the board reads with
    EXPECT_EQ(platform::dev_read(-1, buf.data(), 1, 1), -1);
    ::close(fd);
}

}  // namespace
