// Two network namespaces made by each test: "board" holds eth0, "peer" holds
// peer0, joined by a veth pair; the peer's kernel answers ARP and ping. Test
// bodies run in a child process that has joined the board namespace, so that
// nothing the library does can reach this machine's own interfaces.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace nstest {

using Frame = std::vector<uint8_t>;

constexpr uint32_t kBoardIp = 0x0A010106;  // 10.1.1.6
constexpr uint32_t kPeerIp = 0x0A010101;   // 10.1.1.1
constexpr uint8_t kBoardMac[6] = {0x02, 0xE1, 0x00, 0x00, 0x00, 0x06};
constexpr uint8_t kPeerMac[6] = {0x02, 0xE1, 0x00, 0x00, 0x00, 0x01};

// Runs `ip` with the arguments; true when it exits 0.
bool ip(const std::vector<std::string>& args);

// Runs fn on a thread that has joined the namespace (sockets it makes stay there).
bool in_ns_thread(const std::string& ns, const std::function<void()>& fn);
// A socket of the namespace; -1 on failure.
int socket_in(const std::string& ns, int domain, int type, int proto);

// Packet socket on an interface seeing every frame; frames this side sent
// are marked outgoing.
class Capture {
public:
    explicit Capture(int fd);  // an unbound AF_PACKET socket; bound to ifname by bind()
    ~Capture();
    bool bind(const char* ifname);
    // The next frame (outgoing or incoming as asked) that pred accepts, or an
    // empty frame after timeout_ms.
    Frame next(bool outgoing, const std::function<bool(const Frame&)>& pred, int timeout_ms);
    void drain();
    int fd() const { return fd_; }
    int ifindex() const { return ifindex_; }
    void send(const Frame& f);

private:
    int fd_;
    int ifindex_ = 0;
};

// Answers frames on the peer's interface with frames of the test's making.
class Responder {
public:
    using Handler = std::function<std::vector<Frame>(const Frame& in)>;
    Responder(const std::string& peer_ns, const char* ifname, Handler h);
    ~Responder();
    bool ok() const { return ok_; }

private:
    Capture cap_;
    Handler handler_;
    std::atomic<bool> stop_{false};
    bool ok_ = false;
    std::thread thread_;
};

// Frame helpers.
void put_ip(uint8_t* p, uint32_t host_order);
Frame arp_reply(const uint8_t eth_src[6], const uint8_t eth_dst[6], const uint8_t sender_mac[6], uint32_t sender_ip,
                const uint8_t target_mac[6], uint32_t target_ip);
bool is_arp_request_for(const Frame& f, uint32_t ip);
bool is_echo_request_to(const Frame& f, uint32_t ip);
uint16_t cksum(const uint8_t* p, size_t n);

class NetnsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // fn runs in a child process inside the board namespace; its failures fail the test.
    void in_board(const std::function<void()>& fn);

    std::string board_;
    std::string peer_;

private:
    bool made_board_ = false;
    bool made_peer_ = false;
};

}  // namespace nstest
