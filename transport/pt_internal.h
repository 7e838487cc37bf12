// Inside the packet transport: descriptors, buffer store, duplicate cache,
// elements, receive slot and the operations the two threads share. Tests
// include it to drive one step at a time.
#pragma once

#include <netinet/in.h>
#include <semaphore.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "runtime/pttimer.h"
#include "transport/transport.h"

// --- packet descriptor (a packet being sent or waiting for its ACK) --------

inline constexpr uint16_t PT_BUF_STATE_FREE = 0xFFFF;

struct PT_PKT_DESC {
    uint16_t state;     // PT_BUF_STATE_FREE, or the sequence while in flight
    uint16_t size;      // bytes the entry takes
    uint16_t retries;   // retransmissions still allowed
    uint16_t interval;  // ms of the next wait
    PT_PKT_DESC* prev;
    PT_PKT_DESC* next;
    int32_t sock;
    uint32_t dest_ip;    // host order
    uint16_t dest_port;  // host order
    uint8_t dest_mac[6];
    uint16_t dest_flags;
    uint16_t pkt_len;
    // The packet (header and payload) follows the record in the same block.
    uint8_t* pkt() { return reinterpret_cast<uint8_t*>(this) + sizeof(PT_PKT_DESC); }
    const uint8_t* pkt() const { return reinterpret_cast<const uint8_t*>(this) + sizeof(PT_PKT_DESC); }
};
inline constexpr uint16_t PT_DEST_MAC_KNOWN = 0x01;
inline constexpr uint16_t PT_DEST_GROUP = 0x02;
inline constexpr uint16_t PT_DEST_SENT = 0x04;  // has left at least once (not only held back)

inline constexpr size_t PT_DESC_ALIGN = alignof(PT_PKT_DESC);
inline constexpr size_t PT_DESC_FIXED = sizeof(PT_PKT_DESC) + PT_HDR_LEN;
constexpr size_t ptDescSize(size_t payload) {
    return (payload + PT_DESC_FIXED + PT_DESC_ALIGN - 1) / PT_DESC_ALIGN * PT_DESC_ALIGN;
}
inline constexpr size_t PT_DESC_MIN = ptDescSize(0);
inline constexpr size_t PT_DESC_MAX = ptDescSize(PT_PAYLOAD_MAX);
inline constexpr uint16_t PT_RETRY_INTERVAL_MIN = 150;
inline constexpr uint16_t PT_RETRY_INTERVAL_MAX = 200;

// --- checks ---------------------------------------------------------------

// Re-reads the integrity code's masks and seeds from the settings.
void ptCheckKeysReload();
// The integrity code's byte conditioning: returns the pattern (worked examples).
uint8_t ptMaaByt(uint16_t a, uint16_t b, uint16_t* ra, uint16_t* rb);

// --- buffer store ------------------------------------------------------------

inline constexpr size_t PT_RING_ARENA = 20480;
// Reliable packets in flight or held back, ring and heap together; beyond it
// a send is refused (the ring alone holds about 300 small ones).
inline constexpr int PT_INFLIGHT_MAX = 256;
inline constexpr const char* PT_TXT_STORE_FULL =
    "ptPktSend: %d reliable packets in flight, %u sends refused\r\n";

void ptBufStoreInit();
void ptBufStoreExit();
PT_PKT_DESC* ptBufAlloc(size_t payload_len);
void ptBufFree(PT_PKT_DESC* e);
void ptBufKeep(PT_PKT_DESC* e);
PT_PKT_DESC* ptBufCopy(PT_PKT_DESC* e);
void ptBufRemove(PT_PKT_DESC* e);
void ptPktAcked(PT_PKT_DESC* e);

// Accounting (tests, displays).
struct PT_BUF_STATS {
    size_t read_pos, write_pos, end_pos;  // offsets from the arena start
    int ring_inflight, heap_inflight;
    int heap_live;  // heap blocks allocated and not yet freed
    int resets;
};
PT_BUF_STATS ptBufStats();
bool ptBufInRing(const PT_PKT_DESC* e);
// The in-flight entry with this sequence: its destination address and
// whether it has been sent yet.
bool ptBufFindSeq(uint16_t seq, uint32_t* dest_ip, bool* sent);

// --- duplicate cache ------------------------------------------------------

inline constexpr int PT_DUP_HOLD_MS = 3000;
// Senders remembered at once; a further one takes the place of the oldest.
inline constexpr int PT_DUP_SENDERS = 64;
void ptDupInit();
void ptDupExit();
int ptDupCheck(uint32_t src_ip, uint16_t src_port, uint16_t seq, uint16_t fingerprint);
int ptDupHeapLive();  // records taken from the heap and not freed (tests)

// --- elements ---------------------------------------------------------------

int ptElemPut(uint8_t* buf, uint8_t id, uint8_t len, const void* value);
int ptElemFind(const uint8_t* buf, int len, uint8_t id);
// Copies at most cap value bytes; -1 when absent or when the value is longer than cap.
int ptElemGet(const uint8_t* buf, uint16_t len, uint8_t id, uint8_t* out_len, void* value, size_t cap);

// Group payload header (elements 49-55), values in host order when converted.
struct PT_GROUP_HDR {
    uint16_t claim;     // 49
    uint16_t group_id;  // 50
    uint8_t mac[6];     // 51
    uint32_t ip;        // 52
    uint16_t owner;     // 53
    uint8_t tag[6];     // 54
    uint32_t owner_ip;  // 55
    uint8_t seen;       // bit n: element 49 + n present
};
// Reads consecutive elements 49..55 (at most seven) of list[0..len); returns
// the offset behind the last one read.
int ptGroupHdrGet(const uint8_t* list, size_t len, PT_GROUP_HDR* out);

enum : uint8_t {
    PT_GRP_QUERY = 17,
    PT_GRP_CLAIM = 33,
    PT_GRP_RELEASE = 34,
    PT_GRP_SET = 65,
    PT_GRP_GET = 66,
    PT_GRP_130 = 130,
};
constexpr uint8_t ptGroupAnswerCode(uint8_t req) {
    return static_cast<uint8_t>((req & 0xF0) | ((req & 0x0F) << 2));
}
// Group payload: protocol 2, code, elements 49-55 and 17/33.
int ptGroupBuild(uint8_t* buf, uint8_t code, const PT_GROUP_HDR& h, bool request_flag, bool granted);

// --- state -------------------------------------------------------------------

inline constexpr uint16_t PT_GROUP_ID = 0x0526;
constexpr uint16_t ptGroupIdWord() {
    return ((1u & 7) << 2 | (1u & 3)) << 8 | 0x26;
}
static_assert(ptGroupIdWord() == PT_GROUP_ID);

struct PT_STATE {
    uint8_t started;
    uint8_t nat_mode;
    uint32_t own_ip;  // host order
    uint8_t own_mac[6];
    std::atomic<uint8_t> peer_version;  // written by the receive thread, read by both
    // group management
    uint8_t group_mac[6];
    uint8_t delegation;
    uint16_t claim;
    uint16_t claim_counter;
    uint16_t owner;
    uint8_t owner_tag[6];
    uint32_t owner_ip;
    // connection detection
    uint8_t det_mode;
    uint8_t det_step;
    std::array<uint32_t, 5> step_result;
    uint32_t det_state;
    uint32_t public_ip;
    uint16_t public_port;
    uint32_t reported_ip;  // the board's address as the peer reports it
    uint8_t reporting;
};
extern PT_STATE g_ptState;

void ptStateInit();
void ptStateExit();
void ptGroupReset();
uint16_t ptClaimNext();
void ptOwnerSet(uint16_t owner, const uint8_t* tag, uint32_t owner_ip);
void ptClaimSet(uint16_t claim);
int ptRegisterStart(uint8_t mode, uint32_t server_ip, uint16_t server_port);

// --- connection detection (NAT mode only) --------------------------------

struct PT_RX_SLOT;

struct PT_CONN_ADDR {
    uint32_t ip;  // host order
    uint16_t port;
};
struct PT_CONN_STATE {
    PT_CONN_ADDR server;          // detection server
    PT_CONN_ADDR requester;       // element 1 of the last request
    PT_CONN_ADDR requester_src;   // where that request came from
    PT_CONN_ADDR reported_board;  // element 2 of the last request: the board as its sender sees it
    PT_CONN_ADDR replier, replier_board, replier_src;
    uint16_t last_error;
    int32_t timer;
};
PT_CONN_STATE& ptConnState();
void ptDetectReset();
int ptAddrElemPut(uint8_t* buf, uint8_t id, uint8_t kind, uint16_t port, uint32_t ip);
int ptModeElemPut(uint8_t* buf, uint16_t mode);
int ptErrElemPut(uint8_t* buf, uint16_t value);
int ptConnReqBuild(uint8_t* buf, PT_CONN_ADDR dest, PT_CONN_ADDR target, uint16_t mode);
int ptConnReplyBuild(uint8_t* buf, PT_CONN_ADDR dest, PT_CONN_ADDR a129, PT_CONN_ADDR a130,
                     PT_CONN_ADDR a131);
int ptConnErrBuild(uint8_t* buf, PT_CONN_ADDR dest, uint16_t value);
int ptConnRequest(PT_CONN_ADDR server, PT_CONN_ADDR requester, uint16_t mode, int option);
int ptConnReply(PT_CONN_ADDR dest, PT_CONN_ADDR requester, PT_CONN_ADDR server, PT_CONN_ADDR target,
                int option);
int ptConnReject(PT_CONN_ADDR dest, uint16_t problems, int option);
int ptConnDispatch(const PT_RX_SLOT* slot);
void ptConnTimeoutCb(int32_t id, uint32_t tag, uintptr_t);
void ptConnRequestLost();
void ptConnStopTimer();
// Sets the identity without starting threads (tests).
void ptStateSetIdentity(uint32_t ip_host, const uint8_t* mac);

// --- receive side ---------------------------------------------------------

struct PT_RX_SLOT {
    int sock;
    sockaddr_in from;
    socklen_t from_len;
    std::array<uint8_t, PT_RX_MAX> pkt;
    int32_t len;  // -1: free
};

int ptPktRxStart(uint32_t argument);
int ptPktRxStop();
int ptPktRxProcess(PT_RX_SLOT* slot);
int ptPktValidate(const PT_RX_SLOT* slot);
int ptPktSendAck(const PT_RX_SLOT* slot, bool valid);
int ptGroupFilter(const PT_RX_SLOT* slot);
int ptReplyAddrBlock(uint8_t* buf, const PT_RX_SLOT* slot);
int ptPktRxDispatch(PT_RX_SLOT* slot);
void ptRxPass();  // one pass of ptPktRxThread: wait, control queue, timers
int ptRxSocket();
uint32_t ptSlotSrcIp(const PT_RX_SLOT* slot);    // host order
uint16_t ptSlotSrcPort(const PT_RX_SLOT* slot);  // host order
// Queue handles of the receive side (APP_MAIN and PROT_TX for sending).
PT_MSGQ_ID ptRxAppMainQ();
PT_MSGQ_ID ptRxProtTxQ();
// Sets the multicast interface of a socket to the board's own address, so
// group traffic never leaves on another interface; false when refused.
bool ptMcastSetIf(int fd);
int ptUdpOpen(uint16_t port);
void ptUdpClose();
int ptMcastOpen();
void ptMcastClose();
// Test set-up: the receive side's queues and cache on a given socket, no thread.
void ptRxTestInit(int udp_fd);
// Closes and forgets the queues the receive side opened (its stop and tests).
void ptRxTestExit();
// Pause of the bundle splitter; tests replace it.
extern int (*ptRxSleepMs)(uint32_t ms);

// Group management.
int ptGroupDispatch(const PT_RX_SLOT* slot);
int ptGroupMatch(const PT_GROUP_HDR& h, bool exact);
int ptGroupSend(const uint8_t* payload, uint16_t len, uint32_t dest_ip, uint16_t dest_port, int option);

// --- transmit side ----------------------------------------------------------

int ptPktTxStart(uint32_t argument);
int ptPktTxStop();
int ptPktTxDispatch(const PT_MSG* msg, int len);
bool ptTxPass();  // one pass of ptPktTxThread; false when the stop message came
uint16_t ptTxLocalPort();

int ptPktSend(const PT_MSG* msg, uint8_t flags, int option);
void ptPktRetransmitCb(int32_t id, uint32_t tag, uintptr_t desc);
// Sockets the send path uses (tests may install their own).
void ptTxSetSockets(int unicast, int group);
// Send semaphore and send-path set-up without the thread (tests).
void ptSendInit();
void ptSendExit();
// Destination of the in-flight packet with this sequence; false when none
// or when it is still held back behind an earlier packet (never sent).
bool ptPktSeqDest(uint16_t seq, uint32_t* dest_ip);
int ptRemoteAddrMac(uint32_t ip_host, uint8_t* mac);
void ptTxTestInit();
void ptTxTestExit();
// Counts datagrams handed to sendto (tests).
uint32_t ptTxDatagrams();
