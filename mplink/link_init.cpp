// Link start-up, the board's and the MP's addresses, and the hex-text helpers.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "mplink/mplink.h"
#include "mplink/mplink_internal.h"
#include "mplink/texts.h"
#include "netutil/netutil.h"
#include "platform/byte_order.h"
#include "platform/host.h"
#include "platform/settings.h"
#include "runtime/board.h"
#include "runtime/bootenv.h"
#include "transport/transport.h"
#include "upgrade/upgrade.h"

namespace {

// Sets up the board's and the MP's addresses and opens the link's queues. E1TRKM_InitVal must come
// before Init_SUDEX_Link, which hands the local IP and MAC found there to the transport;
// Cmd_MpNetInfo may later replace the MP's addresses. IP addresses are kept in network byte order
// and turned to host order at the calls that need it. The MP's MAC is held as text and as a
// number, so it is changed through set_TEVP_mac_text, which keeps the two in step.
constexpr char kDefaultMpIp[] = "10.1.1.1";
constexpr char kDefaultMpIpTypeB[] = "172.31.1.1";
constexpr char kDefaultMpMac[] = "024A7C2963AA";

uint32_t le32_of(uint32_t net_order) {
    uint8_t b[4];
    std::memcpy(b, &net_order, 4);
    return le32(b);
}

int hex_nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int route_add(int ifno, uint32_t dst, uint32_t mask) {
    // An adder installed by the platform layer replaces the real route call.
    if (const platform::HostRouteFn fn = platform::host_route_adder()) return fn(ifno, dst, mask);
    return net_route_add(ifno, dst, mask);
}

}  // namespace

std::atomic<uint32_t> g_dwTEVPIpAddr{net_addr(10, 1, 1, 1)};
char g_szTEVPMacAddr[13] = "024A7C2963AA";
std::atomic<uint64_t> g_qwTEVPMacAddr{0x024A7C2963AAull};
std::atomic<bool> g_bTEVPMacKnown{true};
uint8_t g_abLocalMac[7] = {};
std::atomic<uint32_t> g_dwLocalIpAddr{net_addr(10, 1, 1, 19)};
std::atomic<uint32_t> g_dwRouterIpAddr{0};
std::atomic<uint32_t> g_dwLocalNetMask{0};
// -1 marks a queue that is not open.
std::array<PT_MSGQ_ID, PT_MSGQ_OBJ_MAX> g_atAppMainMsgQIDs = {-1, -1, -1, -1, -1, -1, -1};
uint8_t g_abMpRxBuf[SUDEX_MSG_MAX] = {};

IpText TEVPIpAddrText() {
    return ip_text(g_dwTEVPIpAddr.load());
}

void TEVPMacBytes(uint8_t out[6]) {
    const uint64_t v = g_qwTEVPMacAddr.load();
    // The first byte comes from the top of the 48 bits: 0x024A7C2963AA gives 02 first and AA last.
    // The value is loaded once, so the six bytes belong to one address even if it changes
    // meanwhile.
    for (int i = 0; i < 6; ++i) out[i] = static_cast<uint8_t>(v >> (8 * (5 - i)));
}

void set_TEVP_mac_text(const char* text12) {
    std::memcpy(g_szTEVPMacAddr, text12, 12);
    g_szTEVPMacAddr[12] = '\0';
    uint8_t b[6];
    MacTextToBytes(b, g_szTEVPMacAddr);
    uint64_t v = 0;
    for (int i = 0; i < 6; ++i) v = (v << 8) | b[i];
    // Stored in one step after all six bytes are joined, so a reader never sees half of a new
    // address.
    g_qwTEVPMacAddr.store(v);
    g_bTEVPMacKnown.store(g_szTEVPMacAddr[0] != '\0');
}

void mac_to_text(const uint8_t mac[6], char out[13]) {
    // Writes lower-case digits, while the default text is upper case; MacTextToBytes takes both.
    std::snprintf(out, 13, "%02x%02x%02x%02x%02x%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

void set_TEVP_ip(uint32_t net_order_addr) {
    g_dwTEVPIpAddr.store(net_order_addr);
}

// Checks nothing: text must hold 12 hex digits.
void MacTextToBytes(uint8_t dst[6], const char* text) {
    for (int k = 0; k < 6; ++k) {
        int nib[2];
        for (int j = 0; j < 2; ++j) {
            const int c = static_cast<unsigned char>(text[2 * k + j]);
            // Maps the three digit ranges by character code: '7' is 55 - 48 = 7, 'A' is 65 - 55 =
            // 10 and 'a' is 97 - 87 = 10. The pair "4A" thus gives 4 * 16 + 10 = 0x4A.
            nib[j] = c >= 'a' ? c - 87 : (c < 'A' ? c - 48 : c - 55);
        }
        dst[k] = static_cast<uint8_t>(nib[0] * 16 + nib[1]);
    }
}

int HexTextToBytes(const char* text, uint8_t* dst, int n) {
    if (!text || !dst || n <= 0) return 0;
    int written = 0;
    int i = 0;
    // With an odd count the first digit makes a byte by itself: "ABC" with n = 3 gives 0A BC. dst
    // needs room for n / 2 bytes, rounded up.
    if (n % 2 == 1) {
        const int v = hex_nibble(text[0]);
        if (v < 0) return 0;
        dst[written++] = static_cast<uint8_t>(v);
        i = 1;
    }
    for (; i + 1 < n; i += 2) {
        const int hi = hex_nibble(text[i]);
        // Tested before the second digit is read, so a text that ends early stops at its
        // terminator. The bytes written so far are kept and counted.
        if (hi < 0) break;
        const int lo = hex_nibble(text[i + 1]);
        if (lo < 0) break;
        dst[written++] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return written;
}

int GetLocalNetInfo() {
    std::memset(g_abLocalMac, 0, sizeof g_abLocalMac);
    // A return of 0 means failure.
    if (get_inner_mac(g_abLocalMac) == 0) {
        std::printf("%s", mptxt::kGetMacFail);
        return -1;
    }
    // All three are read before any is stored, so a failure leaves the earlier IP, gateway and
    // mask in place; the MAC has already been replaced by then.
    uint8_t ip[4], gw[4], mask[4];
    if (!get_inner_ip_env("ipaddr", ip)) {
        std::printf("%s", mptxt::kGetIpFail);
        return -1;
    }
    if (!get_inner_ip_env("gatewayip", gw)) {
        std::printf("%s", mptxt::kGetGwFail);
        return -1;
    }
    if (!get_inner_ip_env("netmask", mask)) {
        std::printf("%s", mptxt::kGetMaskFail);
        return -1;
    }
    uint32_t v;
    std::memcpy(&v, ip, 4);
    g_dwLocalIpAddr.store(v);
    std::memcpy(&v, gw, 4);
    g_dwRouterIpAddr.store(v);
    std::memcpy(&v, mask, 4);
    g_dwLocalNetMask.store(v);
    std::printf(mptxt::kIpAddr, ip[0], ip[1], ip[2], ip[3]);
    std::printf(mptxt::kGateway, gw[0], gw[1], gw[2], gw[3]);
    std::printf(mptxt::kNetmask, mask[0], mask[1], mask[2], mask[3]);
    const uint8_t* m = g_abLocalMac;
    std::printf(mptxt::kLocalMac, m[0], m[1], m[2], m[3], m[4], m[5]);
    std::printf(mptxt::kLocalIp, le32(ip));
    std::printf(mptxt::kLocalMask, le32(mask));
    std::printf(mptxt::kRouterIp, le32(gw));
    return 0;
}

void SUDEX_SetParam() {
    const char* text = get_dualip() == 0xBBBB ? kDefaultMpIpTypeB : kDefaultMpIp;
    // A loopback run names the MP simulator's address instead.
    const std::string& over = settings::str("net.mp_addr");
    uint32_t addr = inet_addr(text);
    in_addr parsed{};
    // A setting that is not a dotted IPv4 address is passed over, and the default stays.
    if (!over.empty() && inet_pton(AF_INET, over.c_str(), &parsed) == 1) addr = parsed.s_addr;
    set_TEVP_ip(addr);
    const IpText t = TEVPIpAddrText();
    std::printf(mptxt::kTevmIpText, t.s);
    std::printf(mptxt::kTevmIpVal, le32_of(addr));
    std::printf(mptxt::kTevmMac, g_szTEVPMacAddr);
    // Derives the number and the known flag again from the text.
    set_TEVP_mac_text(g_szTEVPMacAddr);
}

int E1TRKM_InitVal() {
    wdt_kick_enable = 1;
    upgrade_in_progress = 0;
    g_bRegistered = 0;
    g_bMpSetupDone = 0;
    g_bResetCause = 0;
    g_bMsgLinkByte = 0;
    g_dwGwNoFromMp = 0;
    std::memset(g_abLocalMac, 0, sizeof g_abLocalMac);
    GetLocalNetInfo();
    SUDEX_SetParam();
    std::memset(g_abNewMpMac, 0, sizeof g_abNewMpMac);
    g_nAnnounceCnt = ANNOUNCE_PASSES;
    // This second read decides the result; that of the first is not tested. The MP's address is
    // already set by now, so it is in place even when -1 is returned.
    if (GetLocalNetInfo() != 0) {
        std::printf("%s", mptxt::kNetInfoFail);
        return -1;
    }
    return 0;
}

int Init_SUDEX_Link() {
    ptSetRemoteAddrHook([](uint32_t ip_host, uint8_t* mac) { return CheckRemoteAddr(&ip_host, mac); });
    // The transport takes the address in host order. A failure is printed and start-up goes on.
    if (ptDVQProtInitialize(0, ntohl(g_dwLocalIpAddr.load()), g_abLocalMac) != 0)
        std::printf("%s", mptxt::kProtInitFail);
    g_atAppMainMsgQIDs[PT_MSGQ_OBJ_APP_MAIN] = ptMsgQOpen(PT_MSGQ_OBJ_APP_MAIN, PT_MSGQ_MODE_RECV_NB, 0);
    std::printf(mptxt::kAppMainQ, g_atAppMainMsgQIDs[PT_MSGQ_OBJ_APP_MAIN]);
    // Without this queue no MP message could be received, so the board is reset; a failed open of
    // the send queue is only printed.
    if (g_atAppMainMsgQIDs[PT_MSGQ_OBJ_APP_MAIN] < 0) {
        std::printf("%s", mptxt::kAppMainQFail);
        WatchdogReset();
    }
    g_atAppMainMsgQIDs[PT_MSGQ_OBJ_PROT_TX] = ptMsgQOpen(PT_MSGQ_OBJ_PROT_TX, PT_MSGQ_MODE_SEND, 0);
    std::printf(mptxt::kProtTxQ, g_atAppMainMsgQIDs[PT_MSGQ_OBJ_PROT_TX]);
    std::memset(g_abMpRxBuf, 0, sizeof g_abMpRxBuf);
    return 0;
}

int Cmd_MpNetInfo(uint8_t, uint16_t n, const uint8_t* list) {
    ie_walk(list, n, [](const SudexIe& ie) {
        // While this flag is on, no element of the list changes an address.
        if (g_bOrblEnabled.load()) return;
        if (ie.id == QRS_IE_TEVP_IP_ADDR) {
            uint8_t a[4];
            // An element that does not yield its four bytes is skipped, and the walk goes on with
            // the next.
            if (!ie_take(ie, a, 4)) return;
            uint32_t net;
            std::memcpy(&net, a, 4);
            set_TEVP_ip(net);
            // The all-ones mask makes it a route to this one host. A zero address is stored but
            // gets no route.
            if (net != 0) route_add(NET_IF_ETH0, ntohl(net), 0xFFFFFFFFu);
        } else if (ie.id == QRS_IE_TEVP_MAC_ADDR) {
            uint8_t mac[6];
            if (!ie_take(ie, mac, 6)) return;
            char text[13];
            mac_to_text(mac, text);
            if (std::strcmp(text, g_szTEVPMacAddr) != 0) set_TEVP_mac_text(text);
        }
    });
    return 0;
}

// Returns to the built-in addresses; the type B default and the net.mp_addr setting count only in
// SUDEX_SetParam.
void mplink_reset_addresses() {
    set_TEVP_ip(inet_addr(kDefaultMpIp));
    set_TEVP_mac_text(kDefaultMpMac);
    std::memset(g_abLocalMac, 0, sizeof g_abLocalMac);
    g_dwLocalIpAddr = inet_addr("10.1.1.19");
    g_dwRouterIpAddr = 0;
    g_dwLocalNetMask = 0;
}
