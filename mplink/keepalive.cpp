// Keep-alive watch, the probe and the poll answer, status and board state.
#include <cstring>

#include "mplink/mplink.h"
#include "mplink/mplink_internal.h"
#include "mplink/texts.h"
#include "runtime/board.h"
#include "runtime/trace.h"

// Watches for silence from the MP by counting main-loop passes, and builds the keep-alive and
// status messages sent to it. A count of 0 means the watch is off; a keep-alive message sets it to
// 1 and every pass then adds one. At each multiple of KEEP_ALIVE_COMPLAIN_PASSES the step sends a
// probe or, from KEEP_ALIVE_RESET_PASSES on, resets the board.
uint32_t g_wKeepAliveCnt = 0;
std::atomic<uint8_t> no1d{0};

namespace {

constexpr uint8_t kProbe[3] = {0xAA, 0x01, 0x01};

// One step of the watch; the busy test and the channel numbering differ
// between the boards.
void keep_alive_step(bool pri) {
    if (g_wKeepAliveCnt == 0) return;
    ++g_wKeepAliveCnt;
    if (g_wKeepAliveCnt % KEEP_ALIVE_COMPLAIN_PASSES != 0) return;
    trace_cat(TRACE_CAT_SUDEX1, "%s", mptxt::kKa20s);
    if (g_wKeepAliveCnt < KEEP_ALIVE_RESET_PASSES) {
        trace_cat(TRACE_CAT_SUDEX1, "%s", mptxt::kKaProbe);
        SendKeepAliveProbe();
        return;
    }
    trace_cat(TRACE_CAT_SUDEX1, "%s", mptxt::kKa2m20);
    for (uint8_t port = 0; port < N_PORTS; ++port) {
        // One busy channel puts the reset off. The count runs on, so the test comes again at the
        // next multiple.
        if (channel_busy(port)) {
            trace_cat(TRACE_CAT_SUDEX1, mptxt::kKaBusy, pri ? port + 1 : port);
            return;
        }
    }
    WatchdogReset();
}

}  // namespace

void CheckKeepAlive() {
    keep_alive_step(true);
}
void CheckKeepAliveR2() {
    keep_alive_step(false);
}

void SendKeepAliveProbe() {
    nSendPort_SUDEX_Msg(0, KEEP_ALIVE_EVT, sizeof kProbe, kProbe);
}

void SendKeepAliveReply(uint8_t port) {
    nSendPort_SUDEX_Msg(port, KEEP_ALIVE_EVT, 0, nullptr);
}

void Cmd_KeepAlive(uint8_t port, const uint8_t* p, uint16_t n) {
    // With no1d set the count is left alone: a watch that is off stays off, and a running one is
    // not set back.
    if (!no1d.load()) g_wKeepAliveCnt = 1;
    // AA: the MP's answer to our probe.
    if (n >= 1 && p[0] == 0xAA) return;
    // An empty payload also gets here and is answered.
    SendKeepAliveReply(port);
}

// Writes 52 bytes without a bound of its own, so out must have that room; an element added here
// must still fit the caller's 64.
size_t Status_SUDEX_Payload(uint8_t* out) {
    size_t i = 0;
    auto put = [&](std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) out[i++] = b;
    };
    auto put_text = [&](const char* s, size_t len) {
        std::memcpy(out + i, s, len);
        i += len;
    };
    put({QRS_IE_DEV_ID, 2, static_cast<uint8_t>(brd_pri_flag == 1 ? 0x29 : 0x2C), 0x01});
    put({QRS_IE_MAC_ADDR, 6});
    put_text(reinterpret_cast<const char*>(g_abLocalMac), 6);
    put({QRS_IE_IP_ADDR, 4});
    const uint32_t ip = g_dwLocalIpAddr.load();
    std::memcpy(out + i, &ip, 4);
    i += 4;
    put({QRS_IE_SUDEX_PORT, 2, 0x15, 0xD4});
    put({QRS_IE_NO_OF_PORT, 1, n_ckt.load()});
    put({QRS_IE_FW_VERSION, 4});
    put_text("20Ru", 4);
    put({QRS_IE_RELEASE_DATE, 11});
    put_text("May 10 2017", 11);
    put({QRS_IE_CPU_TYPE, 1, 0x0F});
    put({QRS_IE_SUB_IE, 3, 0x03, 1, 1});
    return i;
}

void Status_SUDEX_Msg() {
    trace_print("%s", mptxt::kStatus);
    uint8_t payload[64];
    const size_t n = Status_SUDEX_Payload(payload);
    nSendPort_SUDEX_Msg(0, STATUS_EVT, static_cast<int>(n), payload);
}
