// The PRI line side of the framer model: line states from the far end to
// the framer's registers and records, layer-1 primitives on each change, the
// peer going away, and the indicator printout.
#include "sim/framer_line_pri.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "sim/devices.h"
#include "sim/line_port.h"

namespace {

using namespace sim;

// One snapshot of what the program can see of the line. Each field is one octet because each of
// the reads that fill it asks for one.
struct Read {
    uint8_t frs0, alarm_bits, status, fstate;
};

// What the program reads from the framer: register 0x4C and operations 248,
// 247 and 243.
Read read_back() {
    Framer& f = framer();
    // Zeroed first, so a field that no read filled compares as 0 and not as whatever was on the
    // stack.
    Read r{};
    f.read(&r.frs0, 0x4C, 1);
    f.read(&r.alarm_bits, 248, 1);
    // Operation 247 has two faces: read, it gives this status octet; written, it takes an
    // indicator code and value, as IndicatorChangesArePrinted does.
    f.read(&r.status, 247, 1);
    f.read(&r.fstate, 243, 1);
    return r;
}

// Primitives waiting for the program (operation 242), taken.
std::vector<uint8_t> primitives() {
    std::vector<uint8_t> out;
    // A waiting primitive fills all three octets, with its code in the middle one. An empty queue
    // returns another count, which ends the loop, so a second call sees only primitives raised
    // since the first.
    uint8_t rec[3];
    while (framer().read(rec, 242, sizeof rec) == 3) out.push_back(rec[1]);
    return out;
}

// The board is shared by the whole process, so it is reset on both sides of each test. A test
// starts with the state the install leaves: loss of signal, layer 1 down.
class PriLine : public ::testing::Test {
protected:
    void SetUp() override {
        board().reset();
        install_framer_line_pri();
    }
    void TearDown() override { board().reset(); }
};

// alarm and l1 are what the far end reports; the last three fields are what the program must then
// read. The name becomes the test's suffix, so it has to be unique and a valid identifier.
struct MapCase {
    const char* name;
    uint8_t alarm, l1;
    uint8_t frs0, status, fstate;
};

class PriLineMap : public PriLine, public ::testing::WithParamInterface<MapCase> {};

TEST_P(PriLineMap, LineStateToFramerRegisters) {
    const MapCase& c = GetParam();
    pri_line_state(c.alarm, c.l1);
    const Read r = read_back();
    EXPECT_EQ(r.frs0, c.frs0);
    // The alarm octet comes back unchanged, so the input serves as the expected value and needs no
    // column of its own.
    EXPECT_EQ(r.alarm_bits, c.alarm);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.fstate, c.fstate);
}

// Alarm bits map one by one into frs0: 0x40 to 0x80, 0x20 to 0x40, 0x10 to 0x10, 0x04 to 0x20,
// 0x01 to 0x02, while 0x02 has no bit there. So 0x77 gives 0x80+0x40+0x20+0x10+0x02 = 0xF2. fstate
// holds one value, so alarms have a precedence: 0x24 gives 4, the value for 0x20 alone, and 0x77
// gives 3, the value for 0x40.
INSTANTIATE_TEST_SUITE_P(LinePortMd, PriLineMap,
                         ::testing::Values(MapCase{"Clean", 0x00, 1, 0x00, 0x00, 1},
                                           MapCase{"CleanDown", 0x00, 0, 0x00, 0x00, 6},
                                           MapCase{"LossOfSignal", 0x40, 0, 0x80, 0x04, 3},
                                           MapCase{"Ais", 0x20, 0, 0x40, 0x04, 4},
                                           MapCase{"AisAndLossOfFrame", 0x24, 0, 0x60, 0x04, 4},
                                           MapCase{"LossOfFrame", 0x04, 0, 0x20, 0x04, 3},
                                           MapCase{"RemoteAlarm", 0x10, 1, 0x10, 0x04, 2},
                                           MapCase{"MultiframeAlarm", 0x01, 1, 0x02, 0x04, 5},
                                           MapCase{"RemoteMultiframeAlarm", 0x02, 1, 0x00, 0x04, 5},
                                           MapCase{"Everything", 0x77, 0, 0xF2, 0x04, 3}),
                         [](const auto& tp) { return std::string(tp.param.name); });

TEST_F(PriLine, OnePrimitiveOnEachChangeOfLayerOne) {
    // No peer yet: loss of signal, layer 1 down, nothing waiting.
    EXPECT_EQ(read_back().frs0, 0x80);
    // Installing the line side sets the down state without announcing it; only later changes queue
    // a primitive.
    EXPECT_TRUE(primitives().empty());
    pri_line_state(0x00, 1);
    pri_line_state(0x10, 1);  // an alarm alone changes no layer-1 state
    pri_line_state(0x00, 1);
    pri_line_state(0x40, 0);
    // The same state again is no change and queues nothing. The six calls therefore leave up,
    // down, up: 1, 2, 1.
    pri_line_state(0x40, 0);
    pri_line_state(0x00, 1);
    EXPECT_EQ(primitives(), (std::vector<uint8_t>{1, 2, 1}));
}

TEST_F(PriLine, AFlappingPeerIsBoundedByTheFramerQueue) {
    // Even i is up and odd i is down. Layer 1 starts down, so each of the 500 calls is a real
    // change, yet only 64 primitives stay queued.
    for (int i = 0; i < 500; ++i) pri_line_state(0, static_cast<uint8_t>(i % 2 == 0));
    EXPECT_EQ(framer().primitives_waiting(), 64u);
}

TEST_F(PriLine, RegisterF9IsReadable) {
    // Starts at a value the register does not hold, so the 0 below must have come from the read.
    uint8_t v = 0xAA;
    EXPECT_EQ(framer().read(&v, 249, 1), 1);
    EXPECT_EQ(v, 0);
    framer().set_read_reg(0xF9, 0x5C);
    EXPECT_EQ(framer().read(&v, 249, 1), 1);
    EXPECT_EQ(v, 0x5C);
}

TEST_F(PriLine, IndicatorChangesArePrinted) {
    auto write = [](uint8_t code, uint8_t value) {
        const uint8_t rec[2] = {code, value};
        framer().write(rec, 247);
    };
    ::testing::internal::CaptureStdout();
    write(0xFF, 1);  // the start value: all on, printed by nobody
    write(2, 0);
    write(2, 0);   // no change
    write(64, 0);  // the blink: never printed
    // Code 16 goes off here as well, but the expected text has no line for it.
    write(16, 0);
    write(1, 1);  // already on
    write(128, 0);
    write(32, 0);
    write(4, 0);
    write(8, 0);
    // Still a change, because the earlier write of 1 to this code left it on.
    write(1, 0);
    write(2, 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "sim: indicator 2 (loss of signal) off\n"
              "sim: indicator 128 (B-channel busy) off\n"
              "sim: indicator 32 (framer status) off\n"
              "sim: indicator 4 (alarm indication signal) off\n"
              "sim: indicator 8 (remote alarm) off\n"
              "sim: indicator 1 (data link down) off\n"
              "sim: indicator 2 (loss of signal) on\n");
}

TEST_F(PriLine, PeerGoingAwayIsLossOfSignal) {
    // The process id in the name keeps test runs going on at the same time off each other's
    // socket.
    const std::string path = ::testing::TempDir() + "pri-line-" + std::to_string(::getpid()) + ".sock";
    std::string err;
    ASSERT_TRUE(line_port().start(path, &err)) << err;
    auto wait_for = [](const std::function<bool()>& pred) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!pred() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Asked once more after the loop, so a condition met just as the time ran out still
        // counts.
        return pred();
    };
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const line::Bytes clean = line::encode(line::line_state(0, line::L1_UP));
    ASSERT_EQ(::write(fd, clean.data(), clean.size()), static_cast<ssize_t>(clean.size()));
    // Counting the waiting primitives does not take them, so both are still there for the final
    // comparison.
    EXPECT_TRUE(wait_for([] { return framer().primitives_waiting() == 1; }));
    EXPECT_EQ(read_back().fstate, 1);
    ::close(fd);
    EXPECT_TRUE(wait_for([] { return framer().primitives_waiting() == 2; }));
    const Read r = read_back();
    // The peer never sent 0x40; closing the connection alone produces the loss-of-signal state.
    EXPECT_EQ(r.alarm_bits, 0x40);
    EXPECT_EQ(r.frs0, 0x80);
    EXPECT_EQ(primitives(), (std::vector<uint8_t>{1, 2}));
    line_port().stop();
}

TEST_F(PriLine, DChannelFramesBothWaysAndDroppedWithoutAPeer) {
    // No peer: a written frame is dropped and counted.
    const uint8_t sabme[] = {0, 3, 0x00, 0x01, 0x7F};
    // The write reports the full 5 octets though the frame goes nowhere: the program gets no
    // error, and only the counter shows the loss.
    EXPECT_EQ(framer().write(sabme, 241), 5);
    EXPECT_EQ(pri_dch_tx_dropped(), 1u);

    const std::string path = ::testing::TempDir() + "pri-dch-" + std::to_string(::getpid()) + ".sock";
    std::string err;
    ASSERT_TRUE(line_port().start(path, &err)) << err;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // connect() can return before the port has taken the connection, and a frame the board writes
    // in that gap would be dropped.
    while (!line_port().connected() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));

    // Peer to board: type 0x01 waits for operation 241 read, up to 512 octets.
    line::Bytes big(512, 0x5A);
    big[0] = 0x02;
    big[1] = 0x01;
    for (const auto& f : {line::Bytes{0x02, 0x01, 0x7F}, big}) {
        const line::Bytes w = line::encode(line::dchannel(f));
        ASSERT_EQ(::write(fd, w.data(), w.size()), static_cast<ssize_t>(w.size()));
    }
    while (framer().rx_frames_waiting() < 2 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    uint8_t rec[3 + 512];
    // 6 is the 3-octet header plus 3 data octets. The length in a D-channel record counts the data
    // alone.
    ASSERT_EQ(framer().read(rec, 241, sizeof rec), 6);
    EXPECT_EQ(line::Bytes(rec, rec + 6), (line::Bytes{0, 3, 0, 0x02, 0x01, 0x7F}));
    ASSERT_EQ(framer().read(rec, 241, sizeof rec), 3 + 512);
    // 512 = 0x0200, high octet first.
    EXPECT_EQ(rec[0], 2);
    EXPECT_EQ(rec[1], 0);
    // An empty queue returns 0 but still writes 0xFF to the first octet, which the program tests.
    EXPECT_EQ(framer().read(rec, 241, sizeof rec), 0);
    EXPECT_EQ(rec[0], 0xFF);

    // Board to peer: operation 241 write arrives as type 0x01.
    const uint8_t ua[] = {0, 3, 0x02, 0x01, 0x73};
    EXPECT_EQ(framer().write(ua, 241), 5);
    uint8_t got[6];
    size_t n = 0;
    // A stream socket may deliver the frame in pieces, so reading goes on until all 6 octets are
    // in.
    while (n < sizeof got) {
        const ssize_t r = ::read(fd, got + n, sizeof got - n);
        ASSERT_GT(r, 0);
        n += static_cast<size_t>(r);
    }
    // The length 4 covers the type octet and the 3 data octets, but not itself.
    EXPECT_EQ(line::Bytes(got, got + 6), (line::Bytes{0, 4, 0x01, 0x02, 0x01, 0x73}));
    EXPECT_EQ(pri_dch_tx_dropped(), 1u);
    ::close(fd);
    line_port().stop();
}

TEST_F(PriLine, BChannelDataOnTheSlotOfDataModeOnly) {
    const std::string path = ::testing::TempDir() + "pri-bch-" + std::to_string(::getpid()) + ".sock";
    std::string err;
    ASSERT_TRUE(line_port().start(path, &err)) << err;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!line_port().connected() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto reg = [](uint8_t r, uint8_t v) { framer().write(&v, r); };
    auto block = [](const line::Bytes& b) {
        // Operation 245 wants a two-octet length, high first, then the data. An empty block
        // becomes just {0, 0}.
        line::Bytes rec = {static_cast<uint8_t>(b.size() >> 8), static_cast<uint8_t>(b.size())};
        rec.insert(rec.end(), b.begin(), b.end());
        framer().write(rec.data(), 245);
    };
    auto from_peer = [fd](uint8_t slot, const line::Bytes& b) {
        const line::Bytes w = line::encode(line::bdata(slot, b));
        // A failed ASSERT leaves only this lambda, not the test, and needs it to return void.
        ASSERT_EQ(::write(fd, w.data(), w.size()), static_cast<ssize_t>(w.size()));
    };
    auto wait_dropped = [&](uint64_t n) {
        while (pri_bch_rx_dropped() < n && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Returns the count itself, so one drop too many fails the comparison just as a missing
        // one does.
        return pri_bch_rx_dropped();
    };

    // Outside data mode nothing crosses.
    EXPECT_EQ(pri_bch_data_slot(), 0);
    block({0x01});
    EXPECT_EQ(pri_bch_tx_dropped(), 1u);
    from_peer(5, {0x10});
    // Waited for before data mode goes on, so this drop is surely counted while no slot is open.
    EXPECT_EQ(wait_dropped(1), 1u);

    // Data mode on slot 17 (MODE2 and TSS2 as the program writes them).
    reg(0x8E, 0x88);
    reg(0xA4, 17);
    EXPECT_EQ(pri_bch_data_slot(), 17);
    block({0xDE, 0xAD});
    block({});  // an empty block has no frame
    // One drop from before data mode and one for the empty block; the two-octet block crossed.
    EXPECT_EQ(pri_bch_tx_dropped(), 2u);
    uint8_t got[6];
    size_t n = 0;
    while (n < sizeof got) {
        const ssize_t r = ::read(fd, got + n, sizeof got - n);
        ASSERT_GT(r, 0);
        n += static_cast<size_t>(r);
    }
    EXPECT_EQ(line::Bytes(got, got + 6), (line::Bytes{0, 4, 0x06, 17, 0xDE, 0xAD}));
    from_peer(18, {0x20});  // another slot
    EXPECT_EQ(wait_dropped(2), 2u);
    from_peer(17, {0x30, 0x31});
    while (framer().bch_rx_waiting() < 1 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    uint8_t rec[8] = {};
    // Here the length 3 counts the third header octet as well as the 2 data octets, unlike a
    // D-channel record.
    ASSERT_EQ(framer().read(rec, 246, sizeof rec), 5);
    EXPECT_EQ(line::Bytes(rec, rec + 5), (line::Bytes{0, 3, 0, 0x30, 0x31}));
    EXPECT_EQ(pri_bch_rx_dropped(), 2u);
    ::close(fd);
    line_port().stop();
}

}  // namespace
