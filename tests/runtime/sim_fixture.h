// Fixture for the TDM, DTMF and DSP tests: the simulated board behind the
// device seam, with the switch, detector and C5402 models hooked in.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/settings.h"
#include "runtime/board.h"
#include "sim/chip_models.h"
#include "sim/devices.h"
#include "sim/dsp_model.h"
#include "sim/dtmf_model.h"

// Forwards to the simulated board and keeps the C5402 host-port accesses:
// 'w' register and byte, or 'r' register.
class HostPortRecorder final : public platform::DeviceBackend {
public:
    struct Access {
        char kind;
        size_t reg;
        uint8_t byte;
    };
    std::vector<Access> log;
    int open(const char* path, int flags) override { return sim::board().open(path, flags); }
    ssize_t read(int fd, void* buf, size_t count, size_t size) override {
        if (fd == dsp_fd) log.push_back({'r', count, 0});
        return sim::board().read(fd, buf, count, size);
    }
    ssize_t write(int fd, const void* buf, size_t count) override {
        if (fd == dsp_fd) log.push_back({'w', count, *static_cast<const uint8_t*>(buf)});
        return sim::board().write(fd, buf, count);
    }
    long ioctl(int fd, unsigned long request, uintptr_t arg) override {
        return sim::board().ioctl(fd, request, arg);
    }
};

class SimBoardTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings::reset_defaults();
        sim::board().reset();
        sim::dtmf_dsp().reset();
        sim::c5402().reset();
        sim::install_chip_models();
        platform::set_device_backend(&sim::board());
        ::testing::internal::CaptureStdout();
        BRD_OpenDevices();
        std::fflush(stdout);
        ::testing::internal::GetCapturedStdout();
        wdt_kick_enable = 1;
        sim::tdm().clear_write_log();
    }
    void TearDown() override {
        platform::set_device_backend(nullptr);
        cpld_fd = gpio_fd = peb_fd = act_fd = nor_fd = dsp_fd = -1;
        sim::board().reset();
    }
    // Standard output of fn (trace_print writes there before the consoles exist).
    template <typename Fn>
    static std::string stdout_of(Fn&& fn) {
        std::fflush(stdout);
        ::testing::internal::CaptureStdout();
        fn();
        std::fflush(stdout);
        return ::testing::internal::GetCapturedStdout();
    }
};
