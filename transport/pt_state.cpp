// Transport start-up and shared state: the board's own address and MAC, the
// group identity and ownership record, connection-detection state, the
// peer's version byte.
#include <arpa/inet.h>

#include <cstring>

#include "platform/settings.h"
#include "transport/pt_internal.h"

// Only peer_version is atomic, as both threads use it while running; start-up sets the own address
// and MAC before either thread exists.
PT_STATE g_ptState{};

namespace {

PT_REMOTE_ADDR_HOOK g_remote_hook = nullptr;

// The board's address as given, or net.board_addr on loopback runs.
uint32_t own_address(uint32_t given) {
    const std::string& over = settings::str("net.board_addr");
    in_addr a{};
    // An override that does not parse as an IPv4 address is ignored and the given one is used.
    if (!over.empty() && inet_pton(AF_INET, over.c_str(), &a) == 1) return ntohl(a.s_addr);
    return given;
}

}  // namespace

void ptSetRemoteAddrHook(PT_REMOTE_ADDR_HOOK hook) {
    g_remote_hook = hook;
}
int ptRemoteAddrMac(uint32_t ip_host, uint8_t* mac) {
    return g_remote_hook ? g_remote_hook(ip_host, mac) : 0;
}

void ptGroupReset() {
    std::memcpy(g_ptState.group_mac, g_ptState.own_mac, 6);
    g_ptState.delegation = 0;
    g_ptState.claim = 0;
    // ptClaimNext adds before it returns, so the first claim drawn after a reset is 2.
    g_ptState.claim_counter = 1;
    g_ptState.owner = 0;
    std::memset(g_ptState.owner_tag, 0, 6);
    g_ptState.owner_ip = 0;
}

void ptStateInit() {
    g_ptState.peer_version = 0;
    ptCheckKeysReload();
    ptDetectReset();
    ptGroupReset();
}

void ptStateExit() {}

void ptStateSetIdentity(uint32_t ip_host, const uint8_t* mac) {
    g_ptState.own_ip = ip_host;
    // A null MAC keeps the earlier one; group_mac is rewritten in either case.
    if (mac) std::memcpy(g_ptState.own_mac, mac, 6);
    std::memcpy(g_ptState.group_mac, g_ptState.own_mac, 6);
}

uint16_t ptClaimNext() {
    // Claims run from 1 to 65520: after 65519 comes 65520, then 1. Zero is never drawn; it is the
    // claim ptGroupReset leaves.
    g_ptState.claim_counter =
        g_ptState.claim_counter < 65520 ? static_cast<uint16_t>(g_ptState.claim_counter + 1) : 1;
    g_ptState.claim = g_ptState.claim_counter;
    return g_ptState.claim;
}

void ptOwnerSet(uint16_t owner, const uint8_t* tag, uint32_t owner_ip) {
    g_ptState.owner = owner;
    if (tag)
        std::memcpy(g_ptState.owner_tag, tag, 6);
    else
        std::memset(g_ptState.owner_tag, 0, 6);
    g_ptState.owner_ip = owner_ip;
}

void ptClaimSet(uint16_t claim) {
    // The counter is untouched, so the next ptClaimNext goes on from the last number drawn.
    g_ptState.claim = claim;
}

uint32_t ptLocalIp() {
    return g_ptState.own_ip;
}
const uint8_t* ptLocalMac() {
    return g_ptState.own_mac;
}
uint8_t ptPeerVersion() {
    return g_ptState.peer_version;
}
void ptSetPeerVersion(uint8_t v) {
    g_ptState.peer_version = v;
}
int ptIsStarted() {
    return g_ptState.started;
}

int ptDVQProtInitialize(uint32_t argument, uint32_t own_ip_host, const uint8_t* own_mac) {
    if (g_ptState.started) return 0;
    g_ptState.nat_mode = argument & 1;
    static constexpr uint8_t kNoMac[6] = {};
    // Zeros replace a missing MAC, because ptStateSetIdentity would otherwise keep the one of an
    // earlier run. The identity must be set before ptStateInit, whose ptGroupReset copies it.
    ptStateSetIdentity(own_address(own_ip_host), own_mac ? own_mac : kNoMac);
    ptMsgQInit();
    ptTimerInit();
    ptStateInit();
    if (ptPktRxStart(argument) == 0) {
        if (ptPktTxStart(argument) == 0) {
            g_ptState.started = 1;
            return 0;
        }
        ptPktRxStop();
    }
    ptStateExit();
    ptTimerExit();
    ptMsgQExit();
    return -1;
}

int ptProtExit() {
    if (!g_ptState.started) return 0;
    g_ptState.started = 0;
    // The transmit side stops first: ptPktRxStop closes the UDP socket that the send path uses.
    ptPktTxStop();
    ptPktRxStop();
    ptStateExit();
    ptTimerExit();
    ptMsgQExit();
    return 0;
}
