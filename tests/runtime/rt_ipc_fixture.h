// Test fixture for the runtime services: a test program's own ipc_key_offset,
// and removal of every System V queue the services create under it.
#pragma once

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/msg.h>

#include <fstream>
#include <string>
#include <unistd.h>

#include "gw_trace/console.h"
#include "platform/settings.h"

// What f writes to standard output.
template <class F>
std::string capture_stdout(F f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// What f writes to console port 0 (the serial console).
template <class F>
std::string capture_port0(F f) {
    term_port_init();
    std::FILE* out = std::tmpfile();
    serial_set_output(out);
    f();
    serial_set_output(nullptr);
    std::string text;
    std::rewind(out);
    for (int c; (c = std::fgetc(out)) != EOF;) text += static_cast<char>(c);
    std::fclose(out);
    return text;
}

class RtIpcTest : public ::testing::Test {
protected:
    explicit RtIpcTest(int offset) : offset_(offset) {}

    void SetUp() override {
        settings::reset_defaults();
        ASSERT_TRUE(settings::set("ipc_key_offset", std::to_string(offset_)));
        remove_queues();
    }
    void TearDown() override {
        remove_queues();
        settings::reset_defaults();
    }

    static void remove_queue(int board_key) {
        int q = msgget(settings::ipc_key(board_key), 0600);
        if (q >= 0) msgctl(q, IPC_RMID, nullptr);
    }
    static void remove_queues() {
        for (int k = 100; k <= 105; ++k) remove_queue(k);
        remove_queue(12289);
        remove_queue(12290);
    }
    // Queue byte limits above the system's msgmnb need either that right or a
    // larger msgmnb, which only an IPC namespace of the test's own may get.
    static bool allow_large_queues() {
        char self[64] = {}, init[64] = {};
        if (readlink("/proc/self/ns/ipc", self, sizeof self - 1) < 0) return false;
        if (readlink("/proc/1/ns/ipc", init, sizeof init - 1) < 0) return false;
        if (std::string(self) == init) return false;
        std::ofstream("/proc/sys/kernel/msgmnb") << 1048576;
        std::ifstream in("/proc/sys/kernel/msgmnb");
        long v = 0;
        in >> v;
        return v >= 1048576;
    }
    static msqid_ds queue_stat(int qid) {
        msqid_ds ds{};
        msgctl(qid, IPC_STAT, &ds);
        return ds;
    }

private:
    int offset_;
};
