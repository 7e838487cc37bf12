// MP link: the messages between the board and the MP (header and elements),
// announce and registration, keep-alive, status, restart, clock, time-slot
// map, upgrade request, the command dispatch of both personalities and the
// main loop's link jobs.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "runtime/msgq.h"
#include "transport/transport.h"

// ---------------------------------------------------------------- message format

inline constexpr size_t SUDEX_HDR_SIZE = 9;
inline constexpr size_t SUDEX_MSG_MAX = 1024;
inline constexpr uint16_t SUDEX_UDP_PORT = 5588;
inline constexpr uint32_t SUDEX_ANNOUNCE_CALL_ID_BYTE = 0xFE;  // 0xFEFEFEFE in the announce
inline constexpr int N_PORTS = 30;

// SUDEX_MSG_HDR: call id (4 bytes as the MP gave them), link byte, 2, code,
// payload length big-endian.
struct SUDEX_MSG_HDR {
    uint8_t call_id[4];
    uint8_t link;
    uint8_t constant;
    uint8_t code;
    uint8_t len_hi;
    uint8_t len_lo;
};
static_assert(sizeof(SUDEX_MSG_HDR) == SUDEX_HDR_SIZE);

// Command codes (MP to board); BUNDLE_CMD and REGISTER_CMD come with the transport.
enum : uint8_t {
    STATUS_CMD = 0x00,
    RESTART_CMD = 0x01,
    BOARD_STATE_CMD = 0x04,
    SYS_CADENCE_CMD = 0x05,
    SYS_FREQUENCY_CMD = 0x06,
    BOARD_SETTINGS_CMD = 0x07,
    UPGRADE_CMD = 0x08,
    MP_NET_INFO_CMD = 0x0A,
    KEEP_ALIVE_CMD = 0x1D,
    MP_RESTART_CMD = 0x1E,
    TRUNK_PARAM_CMD = 0x46,
    DGT_MSG_CMD = 0x4E,
    DGT_MSG2_CMD = 0x4F,
    HWY_TS_CMD = 0x61,
    PRESEIZE_CMD = 0xBB,
    BCH_DATA_ON_CMD = 0xBE,
    BCH_DATA_OFF_CMD = 0xBF,
    BCH_DATA_CMD = 0xC0,
};

// Event codes (board to MP).
enum : uint8_t {
    STATUS_EVT = 0x00,
    KEEP_ALIVE_EVT = 0x1D,
    REGISTER_EVT = 0x1F,
    LINE_ALARM_EVT = 0x20,
    LINE_ALARM_CLR_EVT = 0x21,
    ALARM_BITS_EVT = 0x2E,
    PRESEIZE_ACK_EVT = 0xBC,
    PRESEIZE_NAK_EVT = 0xBD,
    BCH_DATA_EVT = 0xC0,
};

// Element ids the link builds or reads (the whole vocabulary is 0x01..0x7F;
// the same id can mean different things under different codes).
enum : uint8_t {
    QRS_IE_MAC_ADDR = 0x01,
    QRS_IE_IP_ADDR = 0x02,
    QRS_IE_CALL_ID = 0x03,
    QRS_IE_PRIVATE_NET_MASK = 0x04,
    QRS_IE_DEV_ID = 0x06,
    QRS_IE_SUDEX_PORT = 0x07,
    QRS_IE_NO_OF_PORT = 0x08,
    QRS_IE_FW_VERSION = 0x0C,
    QRS_IE_NATION_CODE = 0x12,
    QRS_IE_SYS_CANDENCE = 0x13,
    QRS_IE_SYS_FREQUENCY = 0x16,
    QRS_IE_GAIN = 0x19,
    QRS_IE_SET_TIME = 0x1D,
    QRS_IE_SETUP_MODE = 0x1E,
    QRS_IE_TEVP_MAC_ADDR = 0x23,
    QRS_IE_TEVP_IP_ADDR = 0x24,
    QRS_IE_TEVP_NET_MASK = 0x26,
    QRS_IE_MULTICAST_RESET_CNT = 0x2B,
    QRS_IE_IDENTIFICATION = 0x2D,
    QRS_IE_TEVP_VERSION = 0x2E,
    QRS_IE_GW_RESET_CAUSE = 0x32,
    QRS_IE_CHANGE_IP_TO_DEFAULT = 0x33,
    QRS_IE_RELEASE_DATE = 0x37,
    QRS_IE_DEV_ROUTER_IP_ADDR = 0x38,
    QRS_IE_SUB_DEV_ID = 0x3F,
    QRS_IE_CPU_TYPE = 0x43,
    QRS_IE_TE_NT_MODE = 0x45,
    QRS_IE_GW_NO = 0x48,
    QRS_IE_EVEN_RESTART = 0x49,
    QRS_IE_NET_PARA = 0x4B,
    QRS_IE_ORBL_EN = 0x57,  // CRC4 in the PRI board settings
    QRS_IE_LINKEDSTN_START = 0x60,
    QRS_IE_TARGET_SYSTEM_ID = 0x70,
    QRS_IE_ORBL_ID = 0x71,
    QRS_IE_ORBL_TBL_IDX = 0x72,
    QRS_IE_ORBL_CM_GW_NO = 0x74,
    QRS_IE_ORBL_SOFT_RESTART = 0x77,
    QRS_IE_SUB_IE = 0x7F,
};

// ---------------------------------------------------------------- elements

// Pointer to the first element with that id, or nullptr. An id with bit 7 set
// is one byte; any other element is length + 2 bytes.
const uint8_t* pFindIE(const uint8_t* list, uint8_t id, uint16_t len);

// One element as found in a list, its value bounded by the element's length
// and the end of the list.
struct SudexIe {
    uint8_t id = 0;
    uint8_t len = 0;     // the length the element gives
    uint16_t avail = 0;  // value bytes really present (<= len)
    const uint8_t* value = nullptr;
    bool present = false;
    bool found() const { return present; }
    bool truncated() const { return avail < len; }
};

// pFindIE with the value bounded; not found: found() is false.
SudexIe ie_find(const uint8_t* list, uint16_t len, uint8_t id);
// Copies the first `size` value bytes into dst. A value shorter than the
// field (or cut by the end of the list) is refused with a trace: false.
bool ie_take(const SudexIe& ie, void* dst, size_t size);
// Walks id, length, value (length + 2 bytes a step, whatever the id). The
// walk ends with a trace at an element that runs past the list.
template <typename Fn>
void ie_walk(const uint8_t* list, uint16_t len, Fn&& fn);
void ie_walk_truncated(uint8_t id, uint16_t offset, uint16_t len);

// ---------------------------------------------------------------- sending state

// Call id of each port, the four bytes as the registration reply gave them
// (memory order). Written on the main thread, read by every sender.
extern std::array<std::atomic<uint32_t>, N_PORTS> g_adwCallID;
extern std::atomic<uint8_t> g_bMsgLinkByte;
extern std::atomic<uint8_t> g_bOrblEnabled;
extern std::atomic<uint16_t> g_wOrblGwNo;     // the two value bytes, memory order
extern std::atomic<uint16_t> g_wOrblTblIdx;   // the two value bytes, memory order
extern std::atomic<uint32_t> g_dwGwNoFromMp;  // first two bytes the element's, then 0
extern std::atomic<uint8_t> g_bEchoCallId;
extern std::atomic<uint8_t> GW_NO;

// The MP's address, published as one value (network order in memory) so no
// thread reads it half-written; its dotted text is derived from it.
extern std::atomic<uint32_t> g_dwTEVPIpAddr;
struct IpText {
    char s[20];
};
IpText TEVPIpAddrText();
IpText ip_text(uint32_t net_order_addr);
// The MP's MAC: text (main thread) and the bytes, published as one value.
extern char g_szTEVPMacAddr[13];
extern std::atomic<uint64_t> g_qwTEVPMacAddr;
extern std::atomic<bool> g_bTEVPMacKnown;  // the text is not empty (senders on any thread read this)
void TEVPMacBytes(uint8_t out[6]);
void set_TEVP_mac_text(const char* text12);

// The board's own addresses (network order in memory) and MAC.
extern uint8_t g_abLocalMac[7];
extern std::atomic<uint32_t> g_dwLocalIpAddr;
extern std::atomic<uint32_t> g_dwRouterIpAddr;
extern std::atomic<uint32_t> g_dwLocalNetMask;

// ---------------------------------------------------------------- link state

extern int32_t g_nAnnounceCnt;
extern uint8_t g_bRegistered;
extern uint8_t g_bMpSetupDone;
extern uint8_t g_bResetCause;
extern uint8_t g_abMpVersion[5];
extern uint8_t g_abNewMpMac[6];
extern char g_szMcastResetCnt[5];
extern std::atomic<uint16_t> nation_code;
extern std::atomic<uint8_t> target_system;
extern std::atomic<uint8_t> n_ckt;
extern std::atomic<uint8_t> px_variety;

extern uint32_t g_wKeepAliveCnt;
extern std::atomic<uint8_t> no1d;

extern uint8_t g_bSoftRestart;
extern uint8_t g_bSetupTblCnt;
extern uint8_t g_bLineParamSet;
extern uint8_t g_bBoardSetDone;
extern std::atomic<uint8_t> G_mp_ready;
extern std::atomic<uint8_t> alarm_report_on;
// Board settings both personalities store: the line side (1, any non-zero:
// user side, TE; 0 network side, NT) and the clock role toward the MP (1 the
// board gives the MP its clock, "Master(External Mode)"; 0 "Slave(Internal
// Mode)").
extern std::atomic<uint8_t> G_line_if_mode;
extern std::atomic<uint8_t> G_clock_mode;
extern std::array<std::atomic<uint8_t>, N_PORTS> mp_slot;

extern std::array<PT_MSGQ_ID, PT_MSGQ_OBJ_MAX> g_atAppMainMsgQIDs;
extern uint8_t g_abMpRxBuf[SUDEX_MSG_MAX];

// ---------------------------------------------------------------- messages out

// Builds the message (header, prefix, payload, suffix) into out; returns its
// size, 0 when it does not fit.
size_t nBuild_SUDEX_Msg(uint32_t call_id, uint8_t code, int n, const uint8_t* data, uint8_t* out, size_t cap);
// Builds one message and posts it to PROT_TX. dest nullptr only for the
// announce, which then goes to the transport's group.
void nSend_SUDEX_Msg(uint32_t call_id, uint8_t code, int n, const uint8_t* data, const char* dest);
// The port's call id to the MP's address; a port outside 0..29 sends nothing.
void nSendPort_SUDEX_Msg(uint8_t port, uint8_t code, int n, const uint8_t* data);
void nSendPortPri_SUDEX_Msg(uint8_t port, uint8_t code, int n, const uint8_t* data);
// PT_ADDR_BLOCK for a message to dest: 10 bytes, 18 with the MP's MAC.
int nMakeDestAddr(uint8_t* block, const char* dest, uint16_t port);
// The DTMF detector's released digits go to the MP from now on.
void mplink_install_digit_report();
// Upper-case hex of n bytes into out, ended by a NUL; at most the first
// (out_size - 1) / 2 bytes when the text has no room for more. Returns the
// bytes written out.
size_t COM_HexToStr(const uint8_t* data, size_t n, char* out, size_t out_size);

// ---------------------------------------------------------------- main loop and dispatch

void ProcessMpLinkR2();
void ProcessMpLinkPri();
// One received queue message (a PT_MSG from the transport).
void nProcess_SUDEX_Msg(const uint8_t* queue_msg, size_t size);
// The dispatch of one MP message (header and payload) of `size` bytes.
void nProcess_SUDEX_Data(const uint8_t* msg, size_t size);
void ProcessE1QD();

// ---------------------------------------------------------------- registration

void CheckAnnounceTimer();
void Register_SUDEX_Msg(uint8_t cause);
// Payload of the announce into out (room for 88 bytes); returns its length.
size_t Register_SUDEX_Payload(uint8_t cause, uint8_t* out);
void Cmd_Register(uint8_t port, uint8_t link, const uint8_t* p, uint16_t n);
void Cmd_RegisterIEs(uint8_t port, uint16_t n, const uint8_t* p);
void TEVP_Restart(uint8_t port, const uint8_t* p, uint16_t n);

// ---------------------------------------------------------------- keep-alive and status

inline constexpr uint32_t KEEP_ALIVE_COMPLAIN_PASSES = 2500;
inline constexpr uint32_t KEEP_ALIVE_RESET_PASSES = 17500;
inline constexpr int32_t ANNOUNCE_PASSES = 625;

void CheckKeepAlive();
void CheckKeepAliveR2();
void SendKeepAliveProbe();
void Cmd_KeepAlive(uint8_t port, const uint8_t* p, uint16_t n);
void SendKeepAliveReply(uint8_t port);
void Status_SUDEX_Msg();
size_t Status_SUDEX_Payload(uint8_t* out);  // 52 bytes

// ---------------------------------------------------------------- start-up and addresses

int E1TRKM_InitVal();
int Init_SUDEX_Link();
int GetLocalNetInfo();
void SUDEX_SetParam();
int Cmd_MpNetInfo(uint8_t port, uint16_t n, const uint8_t* list);
void MacTextToBytes(uint8_t dst[6], const char* text);
int HexTextToBytes(const char* text, uint8_t* dst, int n);

// ---------------------------------------------------------------- restart, clock, upgrade

void Cmd_Restart(uint8_t port, const uint8_t* p, uint16_t n);
void Cmd_Cadence(uint16_t n, const uint8_t* m);
void Cmd_Frequency(uint16_t n, const uint8_t* m);
void Cmd_HwyTimeSlot(uint8_t port, uint16_t n, const uint8_t* p);
int SetSystemClock(const uint8_t b[7]);
void Cmd_Upgrade(const uint8_t* p, uint16_t n);
uint8_t ReadCpldBit(uint8_t which);
int CheckRemoteAddr(const uint32_t* remote_addr, uint8_t* mac);

// Tests and restart: every link global back to its start value.
void mplink_reset_state();

// ---------------------------------------------------------------- template body

template <typename Fn>
void ie_walk(const uint8_t* list, uint16_t len, Fn&& fn) {
    uint16_t off = 0;
    while (off < len) {
        if (len - off < 2) {
            ie_walk_truncated(list[off], off, len);
            return;
        }
        SudexIe ie;
        ie.id = list[off];
        ie.len = list[off + 1];
        ie.value = list + off + 2;
        ie.present = true;
        const uint16_t room = static_cast<uint16_t>(len - off - 2);
        ie.avail = ie.len <= room ? ie.len : room;
        if (ie.truncated()) {
            ie_walk_truncated(ie.id, off, len);
            return;
        }
        fn(ie);
        off = static_cast<uint16_t>(off + 2 + ie.len);
    }
}
