// Line port framing and the socket with one far-end peer.
#include "sim/line_port.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace {

using namespace sim::line;

TEST(LineFraming, RoundTripEveryType) {
    const Frame frames[] = {
        dchannel({0x02, 0x01, 0x00, 0x00, 0x08, 0x02, 0x7F, 0x01, 0x05}),
        cas(0, 0x09),
        cas(29, 0x0D),
        line_state(ALARM_LOS | ALARM_AIS, L1_DOWN),
        line_state(0, L1_UP),
        r2_tone(7, 0x18),  // signal 1 forward
        r2_tone(7, 0x00),  // tone off
        dtmf(3, '#', true),
        dtmf(3, '#', false),
        bdata(17, Bytes(1504, 0xA5)),
        timed_cas(29, 1, 0xFFFFFFF0),
        timed_r2_tone(3, 0x30, 7),
        timed_dtmf(3, '#', true, 0xFFFFFFFF),
        timed_dtmf(29, 'D', false, 0),
        timing(true),
        timing(false),
    };
    Bytes stream;
    for (const auto& f : frames) {
        ASSERT_TRUE(valid(f)) << type_name(f.type);
        Bytes one = encode(f);
        ASSERT_EQ(one.size(), 3 + f.payload.size());
        EXPECT_EQ((one[0] << 8 | one[1]), static_cast<int>(1 + f.payload.size()));
        EXPECT_EQ(one[2], static_cast<uint8_t>(f.type));
        stream.insert(stream.end(), one.begin(), one.end());
    }
    // Fed one byte at a time, the frames come out whole and in order.
    Decoder dec;
    std::vector<Frame> got;
    for (uint8_t b : stream) {
        ASSERT_TRUE(dec.feed(&b, 1));
        while (auto f = dec.next()) got.push_back(*f);
    }
    ASSERT_EQ(got.size(), std::size(frames));
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], frames[i]) << i;
    EXPECT_EQ(encode(cas(2, 9)), (Bytes{0x00, 0x03, 0x02, 0x02, 0x09}));
    EXPECT_EQ(encode(timed_cas(2, 9, 0x01020304)), (Bytes{0x00, 0x07, 0x07, 0x02, 0x09, 0x01, 0x02, 0x03, 0x04}));
    EXPECT_EQ(timed_time(timed_cas(2, 9, 0x01020304)), 0x01020304u);
    EXPECT_EQ(encode(timed_dtmf(4, '5', true, 0x01020304)),
              (Bytes{0x00, 0x08, 0x0A, 0x04, 0x35, 0x01, 0x01, 0x02, 0x03, 0x04}));
    EXPECT_EQ(timed_time(timed_dtmf(4, '5', false, 0x01020304)), 0x01020304u);
}

TEST(LineFraming, InvalidPayloadsAreRecognised) {
    const Frame bad[] = {
        dchannel({0x02, 0x01}),   // shorter than address + control
        dchannel(Bytes(513, 0)),  // longer than the framer takes
        cas(30, 9),               // circuits are 0..29
        cas(1, 0x10),             // ABCD is 4 bits
        timed_cas(30, 9, 0),
        timed_cas(1, 0x10, 0),
        {Type::TimedCas, {1, 9, 0, 0, 0}},  // the time is 4 bytes
        timed_r2_tone(30, 0x18, 0),
        timed_r2_tone(0, 0x19, 0),
        {Type::Timing, {2}},
        {Type::Timing, {}},
        line_state(0x80, L1_UP),  // unknown alarm bit
        line_state(0, 2),
        r2_tone(0, 0x19),  // status bits belong to the DSP, not the line
        dtmf(0, 'x', true),
        {Type::Dtmf, {0, '1'}},
        timed_dtmf(30, '1', true, 0),
        timed_dtmf(0, 'x', true, 0),
        {Type::TimedDtmf, {0, '1', 2, 0, 0, 0, 0}},
        {Type::TimedDtmf, {0, '1', 1, 0, 0, 0}},  // the time is 4 bytes
        bdata(16, {1}),  // slot 16 carries signalling
        bdata(0, {1}),
        bdata(1, {}),
        {static_cast<Type>(0x42), {1}},
    };
    for (const auto& f : bad) EXPECT_FALSE(valid(f)) << type_name(f.type) << " " << f.payload.size();
    EXPECT_TRUE(encode({Type::BData, Bytes(kMaxPayload + 1, 0)}).empty());
}

TEST(LineFraming, BadLengthFailsTheStream) {
    for (Bytes s : {Bytes{0x00, 0x00}, Bytes{0x08, 0x02, 0x01}}) {
        Decoder dec;
        Bytes good = encode(cas(1, 1));
        good.insert(good.end(), s.begin(), s.end());
        dec.feed(good.data(), good.size());
        EXPECT_TRUE(dec.next().has_value());  // the frame before the fault still counts
        EXPECT_FALSE(dec.next().has_value());
        EXPECT_TRUE(dec.failed());
        EXPECT_FALSE(dec.feed(good.data(), good.size()));
    }
}

// A minimal far-end peer.
struct Peer {
    int fd = -1;
    explicit Peer(const std::string& path) {
        fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~Peer() {
        if (fd >= 0) ::close(fd);
    }
    void send(const Frame& f) {
        Bytes b = encode(f);
        ASSERT_EQ(::write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size()));
    }
    void send_raw(const Bytes& b) {
        ASSERT_EQ(::write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size()));
    }
    // Next frame, or nullopt on time-out / end of stream.
    std::optional<Frame> recv(int timeout_ms = 10000) {
        for (;;) {
            if (auto f = dec.next()) return f;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, timeout_ms) <= 0) return std::nullopt;
            uint8_t buf[4096];
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) return std::nullopt;
            dec.feed(buf, static_cast<size_t>(n));
        }
    }
    bool closed_by_board(int timeout_ms = 10000) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return false;
        uint8_t b;
        return ::read(fd, &b, 1) == 0;
    }
    Decoder dec;
};

class LinePortSocket : public ::testing::Test {
protected:
    std::string path = ::testing::TempDir() + "line-" + std::to_string(::getpid()) + ".sock";
    Port port;
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Frame> received;
    bool up = false;

    void SetUp() override {
        for (auto t : {Type::DChannel, Type::Cas, Type::Dtmf, Type::BData})
            port.on(t, [this](const Frame& f) {
                std::lock_guard<std::mutex> l(mu);
                received.push_back(f);
                cv.notify_all();
            });
        port.on_connect = [this](bool c) {
            std::lock_guard<std::mutex> l(mu);
            up = c;
            cv.notify_all();
        };
        std::string err;
        ASSERT_TRUE(port.start(path, &err)) << err;
    }
    // The port's thread calls back into the members below; it ends before
    // they go.
    void TearDown() override { port.stop(); }
    // Waits for what must happen; only a fault takes the whole time.
    bool wait_for(const std::function<bool()>& pred) {
        std::unique_lock<std::mutex> l(mu);
        return cv.wait_for(l, std::chrono::seconds(10), pred);
    }
};

TEST_F(LinePortSocket, FramesBothWaysWithOnePeer) {
    EXPECT_FALSE(port.send(cas(0, 9)));  // nobody there yet
    Peer peer(path);
    ASSERT_GE(peer.fd, 0);
    ASSERT_TRUE(wait_for([&] { return up; }));
    peer.send(cas(4, 1));
    peer.send(dtmf(4, '5', true));
    peer.send(line_state(ALARM_LOS, L1_DOWN));  // no handler: counted and dropped
    peer.send({Type::Cas, {31, 1}});            // invalid: dropped
    peer.send(bdata(1, {0xDE, 0xAD}));
    ASSERT_TRUE(wait_for([&] { return received.size() == 3; }));
    EXPECT_EQ(received[0], cas(4, 1));
    EXPECT_EQ(received[1], dtmf(4, '5', true));
    EXPECT_EQ(received[2], bdata(1, {0xDE, 0xAD}));
    EXPECT_EQ(port.dropped(), 2u);

    ASSERT_TRUE(port.send(dchannel({0x00, 0x01, 0x7F})));
    ASSERT_TRUE(port.send(r2_tone(2, 0x50)));
    EXPECT_EQ(peer.recv(), dchannel({0x00, 0x01, 0x7F}));
    EXPECT_EQ(peer.recv(), r2_tone(2, 0x50));

    Peer second(path);  // one far end only
    EXPECT_TRUE(second.closed_by_board());
    EXPECT_EQ(port.refused_peers(), 1u);
    EXPECT_TRUE(port.connected());
}

// A send comes from inside a device access on a product thread (a TDM write
// that changes a tone): it never waits for the peer. What the peer does not
// read is dropped and counted; what it reads arrives in order.
TEST_F(LinePortSocket, APeerThatDoesNotReadNeverHoldsTheSender) {
    Peer peer(path);
    ASSERT_TRUE(wait_for([&] { return up; }));
    constexpr int kFrames = 3000;  // far more than the socket holds
    auto sends = std::async(std::launch::async, [&] {
        int taken = 0;
        for (int i = 0; i < kFrames; ++i) {
            Bytes block(1500, static_cast<uint8_t>(i));
            block[0] = static_cast<uint8_t>(i >> 8);
            taken += port.send(bdata(1, block)) ? 1 : 0;
        }
        return taken;
    });
    const auto t0 = std::chrono::steady_clock::now();
    const bool quick = sends.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    while (sends.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        peer.recv(1);  // release a stuck send
    EXPECT_TRUE(quick) << "sends held for "
                       << std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - t0)
                              .count()
                       << " ms";
    const int taken = sends.get();
    EXPECT_LT(taken, kFrames);
    // The peer reads again: frames come in the order they were sent, gaps
    // where they were dropped.
    int last = -1, got = 0;
    while (auto f = peer.recv(500)) {
        const int n = f->payload[1] << 8 | f->payload[2];
        EXPECT_GT(n, last);
        last = n;
        ++got;
    }
    EXPECT_GT(got, 0);
    EXPECT_EQ(static_cast<uint64_t>(got), port.frames_out());
    EXPECT_EQ(port.frames_out() + port.send_dropped(), static_cast<uint64_t>(kFrames));
}

TEST_F(LinePortSocket, FramingErrorDropsThePeerAndANewOneMayConnect) {
    {
        Peer peer(path);
        ASSERT_TRUE(wait_for([&] { return up; }));
        peer.send_raw({0x00, 0x00});
        EXPECT_TRUE(peer.closed_by_board());
        ASSERT_TRUE(wait_for([&] { return !up; }));
    }
    Peer again(path);
    ASSERT_TRUE(wait_for([&] { return up; }));
    again.send(cas(0, 13));
    ASSERT_TRUE(wait_for([&] { return received.size() == 1; }));
}

TEST_F(LinePortSocket, StaleSocketReplacedLiveOneAndPlainFileRefused) {
    Port other;
    std::string err;
    EXPECT_FALSE(other.start(path, &err));  // in use
    EXPECT_NE(err.find("in use"), std::string::npos) << err;
    std::string file = ::testing::TempDir() + "not-a-socket-" + std::to_string(::getpid());
    FILE* fp = std::fopen(file.c_str(), "w");
    ASSERT_TRUE(fp);
    std::fclose(fp);
    EXPECT_FALSE(other.start(file, &err));
    EXPECT_EQ(::access(file.c_str(), F_OK), 0);  // left alone
    ::unlink(file.c_str());
    port.stop();
    EXPECT_NE(::access(path.c_str(), F_OK), 0);  // removed on stop
}

}  // namespace
