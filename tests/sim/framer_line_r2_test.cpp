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
#include "sim/dsp_model.h"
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

// The sender thread acts on a peer's going later; once the line has been
// installed afresh, that going is stale and leaves the new line alone.
TEST_F(FramerLineR2, APeersGoingFromBeforeAnInstallLeavesTheNewLineAlone) {
    for (int round = 0; round < 50; ++round) {
        m.peer_connected(true);
        m.peer_connected(false);
        sim::board().reset();
        m.install();
        m.peer_frame(line::cas(1, 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // room for the sender
        ASSERT_EQ(read_reg(0x72) >> 4, 1) << "round " << round;
    }
}

// Timed CAS against the board's scans: each scan is a read of RS2, then the
// circuit's register as the receive scan reads it.
class FramerLineR2Timed : public FramerLineR2 {
protected:
    static constexpr uint32_t kMs = 1000;
    static constexpr int kDelay = static_cast<int>(sim::FramerLineR2::kReplayDelay);
    // The code of circuit c (1 or 16, both in RS3) seen by each of n scans.
    static std::vector<int> scans(int n, uint8_t c = 1) {
        std::vector<int> seen;
        for (int i = 0; i < n; ++i) {
            read_reg(0x71);
            const uint8_t v = read_reg(0x72);
            seen.push_back(c < 15 ? v >> 4 : v & 0x0F);
        }
        return seen;
    }
    static std::vector<int> held(std::initializer_list<std::pair<int, int>> runs) {
        std::vector<int> v;
        for (auto [code, n] : runs) v.insert(v.end(), n, code);
        return v;
    }
    // A decadic digit 2 from t0: breaks of 60 ms, a make of 60 ms, then the make that ends the digit.
    void digit_two(uint8_t c, uint32_t t0) {
        const std::pair<uint8_t, uint32_t> train[] = {{9, 0}, {1, 60}, {9, 120}, {1, 180}};
        for (auto [code, at] : train) m.peer_frame(line::timed_cas(c, code, t0 + at * kMs));
    }
};

TEST_F(FramerLineR2Timed, EachCodeLastsTheScansTheFarEndHeldItHoweverTheFramesCome) {
    m.peer_frame(line::cas(1, 1));
    // The whole train at once, as a late delivery brings it.
    digit_two(1, 5000 * kMs);
    EXPECT_EQ(scans(kDelay + 12), held({{1, kDelay - 1}, {9, 3}, {1, 3}, {9, 3}, {1, 4}}));
    // The same train with each frame in its own time; on circuit 16 beside it.
    m.peer_frame(line::cas(16, 1));
    const std::pair<uint8_t, int> train[] = {{9, 0}, {1, 3}, {9, 3}, {1, 3}};
    std::vector<int> seen;
    uint32_t t = 0xFFFFFF00;  // the far end's clock wraps in the middle
    for (auto [code, gap] : train) {
        auto more = scans(gap, 16);
        seen.insert(seen.end(), more.begin(), more.end());
        t += static_cast<uint32_t>(gap) * 20 * kMs;
        m.peer_frame(line::timed_cas(16, code, t));
    }
    auto more = scans(kDelay + 3, 16);
    seen.insert(seen.end(), more.begin(), more.end());
    EXPECT_EQ(seen, held({{1, kDelay - 1}, {9, 3}, {1, 3}, {9, 3}, {1, 4}}));
    EXPECT_EQ(m.timed_dropped(), 0u);
}

TEST_F(FramerLineR2Timed, LateChangesAndChangesWithinAScan) {
    m.peer_frame(line::cas(1, 1));
    m.peer_frame(line::timed_cas(1, 9, 0));
    EXPECT_EQ(scans(kDelay + 1), held({{1, kDelay - 1}, {9, 2}}));
    // Its follower, 3 scans on, comes 2 scans after its time: it is read by
    // the next scan, the break lasting that much longer.
    scans(3);
    m.peer_frame(line::timed_cas(1, 1, 60 * kMs));
    EXPECT_EQ(scans(2), held({{1, 2}}));
    // One more than the delay after its time: the line was steady, it starts afresh.
    scans(3 + kDelay);
    m.peer_frame(line::timed_cas(1, 9, 120 * kMs));
    EXPECT_EQ(scans(kDelay), held({{1, kDelay - 1}, {9, 1}}));
    // The board's scans fell behind the far end's clock: a change that comes
    // early waits for its scan while the code before it lasts up to
    // kKeepScans; beyond that the steady code is cut to kKeepScans.
    constexpr int kKeep = static_cast<int>(sim::FramerLineR2::kKeepScans);
    uint32_t t = 120 * kMs + 20 * kMs * (kKeep - 1);
    m.peer_frame(line::timed_cas(1, 1, t));
    EXPECT_EQ(scans(kKeep - 1), held({{9, kKeep - 2}, {1, 1}}));
    t += 20 * kMs * (kKeep + 30);
    m.peer_frame(line::timed_cas(1, 9, t));
    EXPECT_EQ(scans(kKeep), held({{1, kKeep - 1}, {9, 1}}));
    m.peer_frame(line::timed_cas(1, 1, t + 60 * kMs));  // a new run from the cut
    EXPECT_EQ(scans(3), held({{9, 2}, {1, 1}}));
    t += 60 * kMs;
    // A change held for less than half a scan is never read; one of 10 ms is.
    m.peer_frame(line::timed_cas(1, 13, t + 60 * kMs));
    m.peer_frame(line::timed_cas(1, 1, t + 69 * kMs));
    m.peer_frame(line::timed_cas(1, 5, t + 120 * kMs));
    m.peer_frame(line::timed_cas(1, 1, t + 130 * kMs));
    EXPECT_EQ(scans(8), held({{1, 5}, {5, 1}, {1, 2}}));
}

TEST_F(FramerLineR2Timed, TimedTonesComeToTheDspByTheScansToo) {
    // A pulsed backward signal 3 of 150 ms, delivered at once, beside a
    // compelled tone on another circuit.
    m.peer_frame(line::r2_tone(2, 0x18));
    m.peer_frame(line::timed_r2_tone(1, 0x30, 1000 * kMs));
    m.peer_frame(line::timed_r2_tone(1, 0x00, 1150 * kMs));
    std::vector<int> heard;
    for (int i = 0; i < kDelay + 10; ++i) {
        read_reg(0x71);
        heard.push_back(sim::c5402().far_tone_of(1));
        EXPECT_EQ(sim::c5402().far_tone_of(2), 0x18);
    }
    EXPECT_EQ(heard, held({{0, kDelay - 1}, {0x30, 8}, {0, 3}}));
    // A plain tone frame drops the timed ones still waiting.
    m.peer_frame(line::timed_r2_tone(1, 0x40, 2000 * kMs));
    m.peer_frame(line::r2_tone(1, 0x18));
    scans(kDelay + 1);
    EXPECT_EQ(sim::c5402().far_tone_of(1), 0x18);
}

TEST_F(FramerLineR2Timed, AnUntimedCodeOrThePeerGoingDropsWhatWaits) {
    digit_two(1, 0);
    m.peer_frame(line::cas(1, 5));
    EXPECT_EQ(scans(kDelay + 12), held({{5, kDelay + 12}}));
    m.peer_connected(true);
    m.peer_frame(line::line_state(0, line::L1_UP));
    digit_two(1, 0);
    m.peer_connected(false);  // the sender thread shows the line without a peer
    for (int i = 0; i < 1000 && read_reg(0x4C) != 0x80; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(scans(kDelay + 12), held({{9, kDelay + 12}}));
    // At most kMaxPending wait on a circuit.
    for (size_t i = 0; i <= sim::FramerLineR2::kMaxPending; ++i)
        m.peer_frame(line::timed_cas(1, i % 2 ? 1 : 9, static_cast<uint32_t>(i * 20 * kMs)));
    EXPECT_EQ(m.timed_dropped(), 1u);
}

// A peer that asks for timing gets each change stamped with the board's
// scan count, so a code's length in scans shows whatever the wall time.
TEST_F(FramerLineR2, AskedForTimingEachChangeCarriesTheBoardsScans) {
    constexpr uint32_t kScan = sim::FramerLineR2::kScanUs;
    auto scan = [](int n) {
        for (int i = 0; i < n; ++i) read_reg(0x71);
    };
    m.peer_connected(true);
    out.clear();
    write_reg(0x71, 0x99);
    EXPECT_EQ(out, (std::vector<Frame>{line::cas(0, 9), line::cas(15, 9)}));  // not asked: plain
    m.peer_frame(line::timing(true));
    scan(7);
    const uint32_t t0 = m.scan_stamp();
    out.clear();
    write_reg(0x71, 0x59);  // 5 for 30 scans, then 13; circuit 15 unchanged
    scan(30);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // wall time does not count
    write_reg(0x71, 0xD9);
    scan(1);
    write_reg(0x71, 0xD5);
    EXPECT_EQ(out, (std::vector<Frame>{line::timed_cas(0, 5, t0), line::timed_cas(0, 13, t0 + 30 * kScan),
                                       line::timed_cas(15, 5, t0 + 31 * kScan)}));
    // Asked off, and for a peer that connects afresh, plain again.
    m.peer_frame(line::timing(false));
    out.clear();
    write_reg(0x71, 0x95);
    m.peer_frame(line::timing(true));
    m.peer_connected(false);
    m.peer_connected(true);
    write_reg(0x71, 0x99);
    EXPECT_EQ(out, (std::vector<Frame>{line::cas(0, 9), line::line_state(0, line::L1_UP), line::cas(0, 9),
                                       line::cas(15, 5), line::cas(15, 9)}));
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
    // Asked for timing (and a seize behind it, to see it taken): stamped codes.
    const line::Bytes timing = line::encode(line::timing(true));
    const line::Bytes seize4 = line::encode(line::cas(4, 1));
    ASSERT_EQ(::write(fd, timing.data(), timing.size()), static_cast<ssize_t>(timing.size()));
    ASSERT_EQ(::write(fd, seize4.data(), seize4.size()), static_cast<ssize_t>(seize4.size()));
    EXPECT_EQ(wait_reg(0x75, 0x19), 0x19);
    read_reg(0x71);
    write_reg(0x73, 0x1D);
    EXPECT_EQ(recv(), line::timed_cas(2, 1, sim::framer_line_r2().scan_stamp()));
    // The peer goes: no line.
    ::close(fd);
    EXPECT_EQ(wait_reg(0x4C, 0x80), 0x80);
    EXPECT_EQ(wait_reg(0x74, 0x99), 0x99);
    sim::line_port().stop();
    sim::board().reset();
}

}  // namespace
