// The R2 board's framer on the line port: CAS and line state both ways.
#include "sim/framer_line_r2.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/device.h"
#include "sim/devices.h"
#include "sim/line_port.h"

namespace {

using sim::line::Frame;
namespace line = sim::line;

// Writes a framer register as the program does.
void write_reg(uint8_t reg, uint8_t value) {
    sim::framer().write(&value, reg);
}
uint8_t read_reg(uint8_t reg) {
    uint8_t v = 0;
    sim::framer().read(&v, reg, sizeof v);
    return v;
}

class FramerLineR2 : public ::testing::Test {
protected:
    std::vector<Frame> out;
    sim::FramerLineR2& m = sim::framer_line_r2();
    void SetUp() override {
        sim::board().reset();
        m.out = [this](const Frame& f) { out.push_back(f); };
        m.install();
    }
    void TearDown() override {
        m.out = nullptr;
        sim::board().reset();
    }
};

TEST_F(FramerLineR2, WithoutAPeerTheLineShowsLossOfSignalAndIdle) {
    EXPECT_EQ(read_reg(0x4C), 0x80);
    EXPECT_EQ(read_reg(0x4D), 0x00);
    for (uint8_t r = 0x71; r <= 0x7F; ++r) EXPECT_EQ(read_reg(r), 0x99);
}

TEST_F(FramerLineR2, PeerCasSetsTheReceiveNibbleOfItsCircuit) {
    const std::tuple<uint8_t, uint8_t, uint8_t, uint8_t> rows[] = {{0, 0x1, 0x71, 0x19},
                                                                   {15, 0x5, 0x71, 0x15},
                                                                   {14, 0xD, 0x7F, 0xD9},
                                                                   {29, 0x0, 0x7F, 0xD0},
                                                                   {7, 0xF, 0x78, 0xF9}};
    for (const auto& [c, abcd, reg, value] : rows) {
        m.peer_frame(line::cas(c, abcd));
        EXPECT_EQ(read_reg(reg), value) << int(c);
    }
    // A write to the same address goes to the transmit side, not RS.
    write_reg(0x78, 0x11);
    EXPECT_EQ(read_reg(0x78), 0xF9);
}

TEST_F(FramerLineR2, PeerLineStateSetsTheFrameStatusRegisters) {
    const std::tuple<uint8_t, uint8_t, uint8_t> rows[] = {
        {0x00, 0x00, 0x00}, {0x40, 0x80, 0x00}, {0x20, 0x40, 0x00}, {0x04, 0x20, 0x00}, {0x10, 0x10, 0x00},
        {0x02, 0x00, 0x40}, {0x08, 0x00, 0x10}, {0x01, 0x00, 0x08}, {0x7F, 0xF0, 0x58},
    };
    for (const auto& [bits, frs0, frs1] : rows) {
        m.peer_frame(line::line_state(bits, line::L1_UP));
        EXPECT_EQ(read_reg(0x4C), frs0) << int(bits);
        EXPECT_EQ(read_reg(0x4D), frs1) << int(bits);
    }
    EXPECT_TRUE(line::valid(line::line_state(line::ALARM_TS16_AIS, 1)));
    EXPECT_FALSE(line::valid(line::line_state(0x80, 1)));
}

TEST_F(FramerLineR2, TransmitWritesSendChangedCodesOnly) {
    m.peer_connected(true);
    out.clear();
    write_reg(0x71, 0x99);
    EXPECT_EQ(out, (std::vector<Frame>{line::cas(0, 9), line::cas(15, 9)}));
    out.clear();
    write_reg(0x71, 0x99);  // every cycle writes them all: nothing new
    EXPECT_TRUE(out.empty());
    write_reg(0x71, 0xD9);
    EXPECT_EQ(out, (std::vector<Frame>{line::cas(0, 13)}));
    out.clear();
    write_reg(0x7F, 0x95);
    EXPECT_EQ(out, (std::vector<Frame>{line::cas(14, 9), line::cas(29, 5)}));
    EXPECT_EQ(m.board_code(29), 5);
    EXPECT_EQ(m.board_code(3), sim::FramerLineR2::kNone);
}

TEST_F(FramerLineR2, BoardIndicationsAsLineState) {
    m.peer_connected(true);
    out.clear();
    write_reg(0x20, 0x9F);  // XSW as set up
    write_reg(0x1D, 0x48);  // FMR1
    write_reg(0x70, 0x0B);  // XS1
    EXPECT_TRUE(out.empty());
    const std::tuple<uint8_t, uint8_t, uint8_t> rows[] = {
        {0x70, 0x0F, 0x02}, {0x20, 0xBF, 0x12}, {0x1D, 0x49, 0x32},
        {0x70, 0x0B, 0x30}, {0x20, 0x9F, 0x20}, {0x1D, 0x48, 0x00},
    };
    for (const auto& [reg, value, bits] : rows) {
        out.clear();
        write_reg(reg, value);
        EXPECT_EQ(out, (std::vector<Frame>{line::line_state(bits, line::L1_UP)}))
            << int(reg) << " " << int(value);
        EXPECT_EQ(m.board_alarm_bits(), bits);
    }
    // A register read back keeps the bits the board did not change.
    EXPECT_EQ(read_reg(0x20), 0x9F);
}

TEST_F(FramerLineR2, APeerThatConnectsGetsEverythingAtOnce) {
    write_reg(0x72, 0x15);
    write_reg(0x70, 0x0F);
    EXPECT_TRUE(out.empty());  // nobody there
    m.peer_connected(true);
    EXPECT_EQ(out, (std::vector<Frame>{line::line_state(0x02, 1), line::cas(1, 1), line::cas(16, 5)}));
}

// Through the board's line port and a peer socket.
TEST(FramerLineR2Port, BothWaysOverTheSocket) {
    sim::board().reset();
    const std::string path = ::testing::TempDir() + "r2line-" + std::to_string(::getpid()) + ".sock";
    sim::framer_line_r2().out = nullptr;
    sim::framer_line_r2().install();
    std::string err;
    ASSERT_TRUE(sim::line_port().start(path, &err)) << err;
    write_reg(0x73, 0x9D);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    line::Decoder dec;
    auto recv = [&]() -> std::optional<Frame> {
        for (;;) {
            if (auto f = dec.next()) return f;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0) return std::nullopt;
            uint8_t buf[512];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) return std::nullopt;
            dec.feed(buf, static_cast<size_t>(n));
        }
    };
    EXPECT_EQ(recv(), line::line_state(0, 1));
    EXPECT_EQ(recv(), line::cas(2, 9));
    EXPECT_EQ(recv(), line::cas(17, 13));
    const line::Bytes clean = line::encode(line::line_state(0, 1));
    const line::Bytes seize = line::encode(line::cas(3, 1));
    ASSERT_EQ(::write(fd, clean.data(), clean.size()), static_cast<ssize_t>(clean.size()));
    ASSERT_EQ(::write(fd, seize.data(), seize.size()), static_cast<ssize_t>(seize.size()));
    auto wait_reg = [](uint8_t reg, uint8_t value) {
        for (int i = 0; i < 1000 && read_reg(reg) != value; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return read_reg(reg);
    };
    EXPECT_EQ(wait_reg(0x74, 0x19), 0x19);
    EXPECT_EQ(wait_reg(0x4C, 0x00), 0x00);
    write_reg(0x73, 0x5D);
    EXPECT_EQ(recv(), line::cas(2, 5));
    // The peer goes: no line.
    ::close(fd);
    EXPECT_EQ(wait_reg(0x4C, 0x80), 0x80);
    EXPECT_EQ(wait_reg(0x74, 0x99), 0x99);
    sim::line_port().stop();
    sim::board().reset();
}

}  // namespace
