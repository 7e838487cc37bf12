// Packet transport to the MP: reliable datagrams on UDP port 5588 with a
// 14-byte header, a header checksum and a keyed integrity code, ACK/NAK,
// duplicate suppression and retransmission, run by two threads
// (ptPktRxThread, ptPktTxThread). The MP link posts outgoing messages to
// PROT_TX and takes received ones from APP_MAIN.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/byte_order.h"
#include "runtime/msgq.h"
#include "runtime/ptmsg.h"

// --- wire format -----------------------------------------------------------

inline constexpr uint16_t PT_UDP_PORT = 5588;
inline constexpr uint16_t PT_MCAST_PORT = 6254;
inline constexpr uint32_t PT_MCAST_GROUP = 0xEF141332u;  // 239.20.19.50, host order
inline constexpr size_t PT_HDR_LEN = 14;
inline constexpr size_t PT_RX_MAX = 1020;       // largest datagram taken
inline constexpr size_t PT_PAYLOAD_MAX = 1024;  // largest payload a descriptor holds
inline constexpr uint8_t PT_VERSION = 0x12;
inline constexpr uint16_t PT_SEQ_NONE = 0xFFFF;

inline constexpr uint8_t PT_KIND_BOARD = 0x26;
inline constexpr uint8_t PT_KIND_SUB = 0x00;
inline constexpr uint8_t PT_KIND_MP = 0x21;

enum : uint8_t {
    PT_FLAG_ACK = 0x01,
    PT_FLAG_NAK = 0x02,
    PT_FLAG_RELIABLE = 0x04,
    PT_FLAG_GROUP = 0x08,
    PT_FLAG_RELAY = 0x10,
    PT_FLAG_REPORT = 0x20,
    PT_FLAG_MGMT = 0x40,
    PT_FLAG_ALT_SEED = 0x80,
};

// Queue message codes the transport posts to APP_MAIN.
enum : uint8_t {
    PT_CLS_RX_DATA = 4,
    PT_CLS_TX_DATA = 5,
};

// MP message header fields the transport looks at.
inline constexpr uint8_t BUNDLE_CMD = 0x1C;
inline constexpr uint8_t REGISTER_CMD = 0x1F;
inline constexpr size_t PT_MP_HDR_LEN = 9;

// The header as numbers (host order).
struct PT_PKT_HDR {
    uint8_t version;
    uint8_t kind;
    uint8_t type;
    uint8_t flags;
    uint16_t length;
    uint16_t seq;
    uint16_t ack_seq;
    uint16_t checksum;
    uint16_t code;
};

// Big-endian header fields of a raw packet.
void ptHdrWrite(uint8_t* pkt, const PT_PKT_HDR& h);
PT_PKT_HDR ptHdrRead(const uint8_t* pkt);
// A sender kind of class 2, node 1 (bit 7 not looked at).
constexpr bool ptKindIsMp(uint8_t kind) {
    return ((kind >> 4) & 7) == 2 && (kind & 0xF) == 1;
}

// --- checks ----------------------------------------------------------------

// Both take the bytes available; nothing past avail is read even when the
// header's length field claims more.
uint16_t ptHdrChecksum(const uint8_t* pkt, size_t avail);
uint16_t ptPktCheckCode(const uint8_t* pkt, size_t avail, uint32_t seed, bool full);

// Default seed of a node: its address (host order, 10.1.1.1 = 0x0A010101)
// as the word whose lowest byte is the first octet.
constexpr uint32_t ptAddrSeed(uint32_t ip_host) {
    return (ip_host >> 24) | ((ip_host >> 8) & 0xFF00) | ((ip_host << 8) & 0xFF0000) | (ip_host << 24);
}
struct PT_SEED_MODE {
    uint32_t seed;
    bool full;
};
// Seed and coverage of a packet whose sending node has address node_ip
// (host order); receiving adds the connection-detection rule.
PT_SEED_MODE ptSeedMode(const uint8_t* pkt, size_t avail, uint32_t node_ip, bool receiving);

// --- header building ---------------------------------------------------------

uint8_t ptPktKindByte(const PT_MSG* msg);
uint8_t ptPktTypeByte(const PT_MSG* msg);
int ptIsAckMsg(const PT_MSG* msg, uint16_t* payload_len);
uint16_t ptNextSeqNo();
void ptSetSeqNo(uint16_t counter);  // tests: the next number is counter + 1
int ptPktBuildHdr(uint8_t* area, const PT_MSG* msg, uint8_t flags, uint16_t ack_seq);

// --- address blocks ----------------------------------------------------------

// Element 2 (IPv4, host order, least significant byte first), element 7
// (port, LSB first): 10 bytes.
int ptAddrBlockPut(uint8_t* buffer, uint32_t ip_host, uint16_t port);
int ptMcastAddrBlock(uint8_t* buffer);
// A packet to the group on queue q: code 5, word 3, part 1 the group's
// address block, part 2 the data.
int ptMsgSendMcastPacket(PT_MSGQ_ID q, uint8_t src, const void* part2, uint16_t l2);
// Offset of element id in an element list, -1 when absent.
int ptIeFind(const uint8_t* list, size_t len, uint8_t id);

// --- start-up ----------------------------------------------------------------

// Starts the transport's queues, timers and threads as the board with this
// address (host order) and MAC; net.board_addr, when set, takes the place of
// the address (loopback runs). mac may be nullptr (all zero).
int ptDVQProtInitialize(uint32_t argument, uint32_t own_ip_host, const uint8_t* own_mac);
int ptProtExit();
int ptIsStarted();

// The board's own address and MAC as the transport uses them (host order).
uint32_t ptLocalIp();
const uint8_t* ptLocalMac();
uint8_t ptPeerVersion();
void ptSetPeerVersion(uint8_t v);

// The MP link's hook for a destination without a MAC; it may write six bytes
// into mac and return 1. Unset: no MAC.
using PT_REMOTE_ADDR_HOOK = int (*)(uint32_t ip_host, uint8_t* mac);
void ptSetRemoteAddrHook(PT_REMOTE_ADDR_HOOK hook);
