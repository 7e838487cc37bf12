// The chips behind the switch and the host port, driven from the line port as
// a far-end peer would: DTMF keys reach the detector the switch feeds, the
// C5402's R2 senders and receivers follow the switch paths.
#include "sim/chip_models.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../runtime/sim_fixture.h"
#include "platform/device.h"
#include "platform/settings.h"
#include "runtime/board.h"
#include "runtime/dsp_loader.h"
#include "runtime/dtmf.h"
#include "runtime/tdm.h"
#include "sim/devices.h"
#include "sim/dsp_model.h"
#include "sim/dtmf_model.h"
#include "sim/line_port.h"

namespace {

using namespace std::chrono_literals;
using sim::line::Frame;

std::vector<std::pair<uint8_t, uint8_t>> g_digits;
void sink(uint8_t port, uint8_t, int, const uint8_t* data) {
    g_digits.emplace_back(port, data[0]);
}

class ChipModels : public SimBoardTest {
protected:
    void SetUp() override {
        SimBoardTest::SetUp();
        path_ = (std::filesystem::temp_directory_path() / ("chips." + std::to_string(::getpid()) + ".sock"))
                    .string();
        std::string err;
        ASSERT_TRUE(sim::line_port().start(path_, &err)) << err;
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path_.c_str());
        ASSERT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        while (!sim::line_port().connected() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(sim::line_port().connected());
        g_digits.clear();
        ACT2DSP_SetDigitSink(sink);
        ACT2DSP_DtmfClearAll();
        ACT2DSP_DtmfCmdInit();
    }
    void TearDown() override {
        ACT2DSP_SetDigitSink(nullptr);
        if (fd_ >= 0) ::close(fd_);
        sim::line_port().stop();
        SimBoardTest::TearDown();
    }
    void send(const Frame& f) {
        const auto bytes = sim::line::encode(f);
        ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // The next frame from the board, if one comes within the time.
    std::optional<Frame> receive(std::chrono::milliseconds wait = 1000ms) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            if (auto f = dec_.next()) return f;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            uint8_t buf[256];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) return std::nullopt;
            dec_.feed(buf, static_cast<size_t>(n));
        }
    }
    // Scans and reports circuit c until pred holds or a second passes.
    template <typename Pred>
    static bool poll_dtmf(uint8_t c, Pred pred) {
        const auto deadline = std::chrono::steady_clock::now() + 1s;
        while (std::chrono::steady_clock::now() < deadline) {
            ACT2DSP_DtmfScan();
            ACT2DSP_DtmfReport(c);
            if (pred()) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
    // One R2 tone command as the R2 tone interface writes it.
    static void r2_command(uint8_t ch, uint8_t rx, uint8_t tx, uint8_t tone) {
        DSP_WriteReg(0x20, 0x28);
        DSP_WriteReg(0x21, ch);
        DSP_WriteReg(0x30, static_cast<uint8_t>(((ch + 1) << 4) | rx));
        DSP_WriteReg(0x31, static_cast<uint8_t>(tone | tx));
    }
    // The event words of all channels, as the event poll reads them.
    static std::vector<uint16_t> r2_events() {
        DSP_WriteReg(0x00, 2);
        DSP_WriteReg(0x01, 2);
        DSP_WriteReg(0x20, 0x28);
        DSP_WriteReg(0x21, 0x20);
        std::vector<uint16_t> w;
        for (int ch = 0; ch < 30; ++ch) {
            const uint8_t hi = DSP_ReadReg(0x10);
            w.push_back(static_cast<uint16_t>(hi << 8 | DSP_ReadReg(0x11)));
        }
        DSP_WriteReg(0x00, 8);
        DSP_WriteReg(0x01, 8);
        return w;
    }
    static void boot_dsp() {
        stdout_of([] { ASSERT_EQ(C5402_Boot(), 0); });
    }
    std::string path_;
    int fd_ = -1;
    sim::line::Decoder dec_;
};

TEST_F(ChipModels, DtmfKeyFromTheLine) {
    TDM_Connect(TDM_DtmfCh(4), TDM_LineCh(4), TDM_GAIN_UNITY, TDM_SILENCE, 0);
    ACT2DSP_DtmfDetect(4, DTMF_ACT_START);
    send(sim::line::dtmf(4, '5', true));
    ASSERT_TRUE(poll_dtmf(4, [] { return dtmf_held[4] == 5; }));
    send(sim::line::dtmf(4, '5', false));
    ASSERT_TRUE(poll_dtmf(4, [] { return !g_digits.empty(); }));
    EXPECT_EQ(g_digits[0], (std::pair<uint8_t, uint8_t>{4, 5}));
}

TEST_F(ChipModels, TimedKeyFromTheLineAndPeerLossDropsWhatWaits) {
    TDM_Connect(TDM_DtmfCh(4), TDM_LineCh(4), TDM_GAIN_UNITY, TDM_SILENCE, 0);
    ACT2DSP_DtmfDetect(4, DTMF_ACT_START);
    send(sim::line::timed_dtmf(4, '5', true, 1000000));
    send(sim::line::timed_dtmf(4, '5', false, 1080000));
    ASSERT_TRUE(poll_dtmf(4, [] { return !g_digits.empty(); }));
    EXPECT_EQ(g_digits[0].second, 5);

    g_digits.clear();
    send(sim::line::timed_dtmf(4, '6', true, 2000000));
    send(sim::line::timed_dtmf(4, '6', false, 2080000));
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (sim::dtmf_dsp().timed_waiting(4) < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(sim::dtmf_dsp().timed_waiting(4), 2u);
    ::close(fd_);
    fd_ = -1;
    while (sim::dtmf_dsp().timed_waiting(4) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(sim::dtmf_dsp().timed_waiting(4), 0u);
    for (int i = 0; i < 60; ++i) {
        ACT2DSP_DtmfScan();
        ACT2DSP_DtmfReport(4);
    }
    EXPECT_TRUE(g_digits.empty());
}

TEST_F(ChipModels, R2SenderIsHeardWhereTheSwitchConnectsIt) {
    boot_dsp();
    r2_command(3, 0, 1, 0x30);  // backward A-3, no path yet: the line hears nothing
    EXPECT_FALSE(receive(100ms).has_value());
    TDM_Connect(TDM_LineCh(3), TDM_R2TxCh(3), TDM_GAIN_UNITY, TDM_SILENCE, 0);
    auto f = receive();
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(*f, sim::line::r2_tone(3, 0x30));
    EXPECT_EQ(r2_events()[3] >> 8, 1);  // sending a backward signal
    r2_command(3, 0, 2, 0);
    f = receive();
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(*f, sim::line::r2_tone(3, 0));
    EXPECT_EQ(r2_events()[3], 0x0100);  // the direction of the last tone stays
}

TEST_F(ChipModels, R2ReceiverReportsTheFarTone) {
    boot_dsp();
    TDM_Connect(TDM_R2RxCh(7), TDM_LineCh(7), TDM_GAIN_UNITY, TDM_SILENCE, 0);
    r2_command(7, 1, 0, 0);
    send(sim::line::r2_tone(7, 0x18));  // forward I-1
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    uint16_t w = 0;
    while ((w = r2_events()[7]) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(w, 0x0019);
    EXPECT_EQ(r2_events()[6], 0);
    send(sim::line::r2_tone(7, 0));
    while ((w = r2_events()[7]) == 0x0019 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(w, 0x0001);  // the far tone ended
    r2_command(7, 2, 0, 0);
    EXPECT_EQ(r2_events()[7], 0);
}

// The sender's direction stays in the event word's high byte after it stops,
// until the next send or the receiver's stop; stopping a silent sender
// changes nothing (and sends no tone frame).
TEST_F(ChipModels, R2SenderDirectionOutlastsItsTone) {
    boot_dsp();
    struct Step {
        uint8_t rx, tx, tone;
        uint8_t high;  // event word's high byte afterwards
    };
    const Step steps[] = {
        {0, 1, 0x58, 2},                // forward signal 5
        {0, 2, 0, 2},                   // stopped: forward stays
        {0, 2, 0, 2},                   // a stop of the silent sender changes nothing
        {0, 1, 0x30, 1},                // backward A-3
        {0, 2, 0, 1},    {1, 0, 0, 1},  // the receiver started: no change
        {2, 0, 0, 0},                   // the receiver stopped: gone
        {0, 1, 0x18, 2}, {2, 2, 0, 0},  // both stopped
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.rx) + "/" + std::to_string(s.tx) + "/" + std::to_string(s.tone));
        r2_command(9, s.rx, s.tx, s.tone);
        EXPECT_EQ(r2_events()[9] >> 8, s.high);
    }
    // Only a change of the sender reaches the line side.
    unsigned notified = 0;
    auto prev = sim::c5402().on_send;
    sim::c5402().on_send = [&](unsigned, uint8_t) { ++notified; };
    r2_command(9, 0, 2, 0);
    EXPECT_EQ(notified, 0u);
    r2_command(9, 0, 1, 0x18);
    r2_command(9, 0, 2, 0);
    EXPECT_EQ(notified, 2u);
    sim::c5402().on_send = prev;
}

// The receiver's low byte: tone | 1 while the far tone is on, exactly 0x01
// once it has ended; a tone already on the line when the receiver starts is
// reported; a restart of a running receiver keeps what it heard.
TEST_F(ChipModels, R2ReceiverStatusAcrossStartsAndEnds) {
    boot_dsp();
    TDM_Connect(TDM_R2RxCh(12), TDM_LineCh(12), TDM_GAIN_UNITY, TDM_SILENCE, 0);
    sim::c5402().far_tone(12, 0x38);  // on the line before the receiver runs
    EXPECT_EQ(r2_events()[12], 0x0000);
    r2_command(12, 1, 0, 0);
    EXPECT_EQ(r2_events()[12], 0x0039);
    sim::c5402().far_tone(12, 0);
    EXPECT_EQ(r2_events()[12], 0x0001);
    EXPECT_EQ(r2_events()[12], 0x0001);  // and stays so
    r2_command(12, 1, 1, 0x18);          // a digit with a receiver start: the receiver runs on
    EXPECT_EQ(r2_events()[12], 0x0201);
    sim::c5402().far_tone(12, 0x10);
    EXPECT_EQ(r2_events()[12], 0x0211);
    r2_command(12, 2, 2, 0);
    EXPECT_EQ(r2_events()[12], 0x0000);
    // Started afresh after a tone that ended while it was off: nothing heard.
    sim::c5402().far_tone(12, 0);
    r2_command(12, 1, 0, 0);
    EXPECT_EQ(r2_events()[12], 0x0000);
}

// Another thread's access inside a command or an event poll counts as one
// interleaved sequence; sequences one after the other count nothing.
TEST_F(ChipModels, HostPortSequencesThatInterleaveAreCounted) {
    boot_dsp();
    sim::C5402& dsp = sim::c5402();
    const unsigned commands = dsp.commands(), polls = dsp.event_polls();
    r2_command(1, 1, 0, 0);
    r2_events();
    std::thread([] { r2_command(2, 1, 0, 0); }).join();
    EXPECT_EQ(dsp.commands(), commands + 2);
    EXPECT_EQ(dsp.event_polls(), polls + 1);
    EXPECT_EQ(dsp.interleaved_sequences(), 0u);

    // A command's four writes inside an event poll.
    DSP_WriteReg(0x00, 2);
    DSP_WriteReg(0x01, 2);
    DSP_WriteReg(0x20, 0x28);
    DSP_WriteReg(0x21, 0x20);
    std::thread([] { r2_command(4, 0, 1, 0x40); }).join();
    for (int i = 0; i < 60; ++i) DSP_ReadReg(i % 2 ? 0x11 : 0x10);
    DSP_WriteReg(0x00, 8);
    DSP_WriteReg(0x01, 8);
    EXPECT_EQ(dsp.interleaved_sequences(), 1u);

    // An event poll inside a command.
    DSP_WriteReg(0x20, 0x28);
    DSP_WriteReg(0x21, 5);
    std::thread([] { r2_events(); }).join();
    DSP_WriteReg(0x30, 0x61);
    DSP_WriteReg(0x31, 0x00);
    EXPECT_EQ(dsp.interleaved_sequences(), 2u);
}

}  // namespace
