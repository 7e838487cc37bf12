/*
 * Builds a pair of network namespaces joined by a veth link by running the ip tool, and gives
 * tests two ways to act inside them: a short-lived thread, used mostly to open a socket there, and
 * a forked child that runs a test body. A socket keeps the namespace it was made in, so a child in
 * the board namespace can also hold sockets of the peer. Capture reads and writes whole Ethernet
 * frames on such a socket once it is bound. Responder runs a Capture on its own thread and sends
 * back what a handler returns.
 */
#include "netns.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

extern char** environ;

namespace nstest {

bool ip(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string prog = "ip";
    argv.push_back(prog.data());
    // posix_spawnp wants pointers to non-const char, so argv points into this copy, which has to
    // outlive the spawn call.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Discards the tool's stdout; its stderr is inherited, so error messages still reach the test
    // log.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, "ip", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal counts as failure, just like a non-zero exit.
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

static bool join_ns(const std::string& ns) {
    int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // setns moves the calling thread alone, which is why callers use a throwaway thread or a
    // forked child. The descriptor can be closed afterwards, as the thread itself now keeps the
    // namespace in use.
    int r = ::setns(fd, CLONE_NEWNET);
    ::close(fd);
    return r == 0;
}

// Returns false without calling fn when the namespace cannot be joined. The thread is joined
// before returning, so fn may write to the caller's locals by reference and the caller can read
// them without a lock.
bool in_ns_thread(const std::string& ns, const std::function<void()>& fn) {
    bool joined = false;
    std::thread t([&] {
        joined = join_ns(ns);
        if (joined) fn();
    });
    t.join();
    return joined;
}

int socket_in(const std::string& ns, int domain, int type, int proto) {
    int fd = -1;
    if (!in_ns_thread(ns, [&] { fd = ::socket(domain, type, proto); })) return -1;
    return fd;
}

// ---------------------------------------------------------------- capture

Capture::Capture(int fd) : fd_(fd) {}

Capture::~Capture() {
    if (fd_ >= 0) ::close(fd_);
}

// Fails on a negative descriptor, so a failed socket() or socket_in() can be passed to the
// constructor and shows up here. The interface name is looked up in the socket's namespace, not
// the caller's.
bool Capture::bind(const char* ifname) {
    if (fd_ < 0) return false;
    ifreq r{};
    std::strncpy(r.ifr_name, ifname, IFNAMSIZ - 1);
    if (::ioctl(fd_, SIOCGIFINDEX, &r) < 0) return false;
    ifindex_ = r.ifr_ifindex;
    sockaddr_ll a{};
    a.sll_family = AF_PACKET;
    // The sockets handed in are made with protocol 0 and receive nothing until this bind names
    // ETH_P_ALL, so no frame of another interface is queued beforehand. The non-blocking flag set
    // below is what lets next() see an empty queue and go on to poll.
    a.sll_protocol = htons(ETH_P_ALL);
    a.sll_ifindex = ifindex_;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) return false;
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    return true;
}

// Frames of the other direction, and those pred refuses, are consumed and lost to later calls. The
// deadline is looked at when the queue is empty, so frames already waiting are examined even with
// a timeout of 0.
Frame Capture::next(bool outgoing, const std::function<bool(const Frame&)>& pred, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        uint8_t buf[2048];
        sockaddr_ll from{};
        socklen_t fl = sizeof from;
        ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n >= 0) {
            if ((from.sll_pkttype == PACKET_OUTGOING) != outgoing) continue;
            Frame f(buf, buf + n);
            if (pred(f)) return f;
            continue;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // The cast drops fractions, so less than one millisecond left counts as time over.
        if (left.count() <= 0) return {};
        pollfd p{fd_, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left.count()));
    }
}

void Capture::drain() {
    uint8_t buf[2048];
    // MSG_DONTWAIT makes recv return -1 on an empty queue, which ends the loop.
    while (::recv(fd_, buf, sizeof buf, MSG_DONTWAIT) >= 0) {
    }
}

// The frame goes out as given, its first six octets serving as the link address too, so f must
// hold at least those. Needs the ifindex_ that bind() stored.
void Capture::send(const Frame& f) {
    sockaddr_ll a{};
    a.sll_family = AF_PACKET;
    a.sll_ifindex = ifindex_;
    a.sll_halen = 6;
    std::memcpy(a.sll_addr, f.data(), 6);
    ::sendto(fd_, f.data(), f.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

// ---------------------------------------------------------------- responder

Responder::Responder(const std::string& peer_ns, const char* ifname, Handler h)
    : cap_(socket_in(peer_ns, AF_PACKET, SOCK_RAW, 0)), handler_(std::move(h)) {
    ok_ = cap_.bind(ifname);
    if (!ok_) return;
    thread_ = std::thread([this] {
        while (!stop_) {
            // The 20 ms limit bounds how long the loop can go without looking at stop_. Asking for
            // incoming frames keeps the handler from seeing what the peer's own kernel sends.
            Frame in = cap_.next(false, [](const Frame&) { return true; }, 20);
            if (in.empty()) continue;
            for (const Frame& out : handler_(in)) cap_.send(out);
        }
    });
}

Responder::~Responder() {
    stop_ = true;
    // The thread uses cap_ and handler_, so it must have ended before they are destroyed. It was
    // never started if bind failed, hence the joinable test.
    if (thread_.joinable()) thread_.join();
}

// ---------------------------------------------------------------- frames

void put_ip(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

static uint32_t get_ip(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

Frame arp_reply(const uint8_t eth_src[6], const uint8_t eth_dst[6], const uint8_t sender_mac[6], uint32_t sender_ip,
                const uint8_t target_mac[6], uint32_t target_ip) {
    // 60 octets is the smallest Ethernet frame without its check sequence; ARP uses 14 + 28 = 42
    // of them and the other 18 stay zero.
    Frame f(60, 0);
    std::memcpy(&f[0], eth_dst, 6);
    std::memcpy(&f[6], eth_src, 6);
    // EtherType 0x0806, hardware type 1 (Ethernet), protocol 0x0800 (IPv4), address lengths 6 and
    // 4, operation 2 (reply).
    f[12] = 0x08, f[13] = 0x06, f[14] = 0, f[15] = 1, f[16] = 0x08, f[17] = 0, f[18] = 6, f[19] = 4, f[20] = 0, f[21] = 2;
    std::memcpy(&f[22], sender_mac, 6);
    put_ip(&f[28], sender_ip);
    std::memcpy(&f[32], target_mac, 6);
    put_ip(&f[38], target_ip);
    return f;
}

bool is_arp_request_for(const Frame& f, uint32_t ip_addr) {
    return f.size() >= 42 && f[12] == 0x08 && f[13] == 0x06 && f[20] == 0 && f[21] == 1 && get_ip(&f[38]) == ip_addr;
}

bool is_echo_request_to(const Frame& f, uint32_t ip_addr) {
    return f.size() >= 42 && f[12] == 0x08 && f[13] == 0x00 && f[23] == 1 && get_ip(&f[30]) == ip_addr &&
           f[14 + (f[14] & 0x0F) * 4] == 8;
}

// Internet checksum over big-endian words, an odd last octet being the high half of its word. The
// carries are folded back in before the complement: 01 02 03 gives 0x0102 + 0x0300 = 0x0402, so
// 0xFBFD. Run over data that already holds its right checksum, it gives 0.
uint16_t cksum(const uint8_t* p, size_t n) {
    uint32_t s = 0;
    for (; n > 1; p += 2, n -= 2) s += static_cast<uint32_t>(p[0] << 8 | p[1]);
    if (n) s += static_cast<uint32_t>(p[0] << 8);
    while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
    return static_cast<uint16_t>(~s);
}

// ---------------------------------------------------------------- fixture

// A device takes frames only once the kernel's link watch has activated its
// queue, which it does together with setting it running; that may lag the
// "up" under load.
static bool wait_running(const std::string& ns, const char* ifname) {
    bool running = false;
    in_ns_thread(ns, [&] {
        int s = ::socket(AF_INET, SOCK_DGRAM, 0);
        // Up to 500 tries 10 ms apart, so about five seconds before giving up.
        for (int i = 0; i < 500 && !running; ++i) {
            ifreq r{};
            std::strncpy(r.ifr_name, ifname, IFNAMSIZ - 1);
            running = ::ioctl(s, SIOCGIFFLAGS, &r) == 0 && (r.ifr_flags & IFF_RUNNING);
            if (!running) ::usleep(10000);
        }
        ::close(s);
    });
    if (running) ::usleep(20000);
    return running;
}

void NetnsTest::SetUp() {
    if (::geteuid() != 0) GTEST_SKIP() << "network namespace tests need root (ip netns, veth)";
    static int serial = 0;
    // The process id keeps parallel test runs apart, and the serial keeps the tests of one run
    // apart.
    const std::string base = "e1nu" + std::to_string(::getpid()) + "_" + std::to_string(serial++);
    board_ = base + "b";
    peer_ = base + "p";
    // These flags record what TearDown has to delete; it runs after a skip in SetUp as well.
    made_board_ = ip({"netns", "add", board_});
    made_peer_ = made_board_ && ip({"netns", "add", peer_});
    if (!made_peer_) GTEST_SKIP() << "cannot make network namespaces (ip netns add failed)";
    auto mac = [](const uint8_t* m) {
        char s[18];
        std::snprintf(s, sizeof s, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
        return std::string(s);
    };
    // Everything is made inside the two namespaces; nothing on this machine's own.
    bool ok = ip({"-n", board_, "link", "set", "lo", "up"}) && ip({"-n", peer_, "link", "set", "lo", "up"}) &&
              ip({"-n", board_, "link", "add", "eth0", "type", "veth", "peer", "name", "peer0", "netns", peer_}) &&
              ip({"-n", board_, "link", "set", "eth0", "address", mac(kBoardMac)}) &&
              ip({"-n", peer_, "link", "set", "peer0", "address", mac(kPeerMac)}) &&
              ip({"-n", board_, "addr", "add", "10.1.1.6/24", "brd", "+", "dev", "eth0"}) &&
              ip({"-n", peer_, "addr", "add", "10.1.1.1/24", "brd", "+", "dev", "peer0"}) &&
              ip({"-n", board_, "link", "set", "eth0", "up"}) && ip({"-n", peer_, "link", "set", "peer0", "up"});
    if (!ok) GTEST_SKIP() << "cannot build the veth pair between the test's namespaces";
    ASSERT_TRUE(wait_running(board_, "eth0") && wait_running(peer_, "peer0")) << "the veth pair did not come up";
}

void NetnsTest::TearDown() {
    if (made_peer_) ip({"netns", "del", peer_});
    if (made_board_) ip({"netns", "del", board_});
}

void NetnsTest::in_board(const std::function<void()>& fn) {
    // Text still buffered at the fork would be printed twice, once by each process.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The alarm ends a hung child by signal, which the parent reports as a failure. Being a copy,
    // the child keeps its changes to globals to itself, so a counter moved in one test does not
    // carry over into the next.
    if (pid == 0) {
        ::alarm(60);
        if (!join_ns(board_)) {
            std::fprintf(stderr, "cannot join namespace %s\n", board_.c_str());
            std::fflush(stderr);
            ::_exit(3);
        }
        fn();
        // An ASSERT inside fn just returns from fn, so the outcome is read here and passed on as
        // the exit code. _exit leaves out the exit handlers and static destructors copied from the
        // parent.
        bool failed = ::testing::Test::HasFailure();
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(failed ? 1 : 0);
    }
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0)
        << "the part of the test inside the board namespace failed (status " << st << "), see above";
}

}  // namespace nstest
