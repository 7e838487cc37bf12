// Least stand-ins until call control and the B-channel data path are built:
// the MP link's entry points record what they were given. Each is replaced,
// under its own name, by the issue that builds it.
#include <array>
#include <atomic>

#include "pri/pri.h"
#include "runtime/board.h"
#include "runtime/standin.h"
#include "runtime/trace.h"
#include "upgrade/upgrade.h"

namespace {
std::atomic<int> g_link_up{0};
std::atomic<unsigned> g_bch_rx_calls{0};
}  // namespace

uint8_t G_bch_data_chan = 255;

// ---------------------------------------------------------------- layer 3

int LAYER3_IsLinkUp(uint8_t port) {
    standin_record("LAYER3_IsLinkUp", {port});
    return g_link_up.load();
}
void LAYER3_PutMpCmd(uint8_t port, uint16_t n, const uint8_t* m) {
    standin_record("LAYER3_PutMpCmd", {port, n}, m, 3u + n);
}
void LAYER3_MpCmdStub(uint8_t port, uint16_t n, const uint8_t* m) {
    standin_record("LAYER3_MpCmdStub", {port, n}, m, 3u + n);
}
void TRACE_CallMsg(const uint8_t*, int, int) {}

// ---------------------------------------------------------------- B-channel data

void BCH_ResetTxQueue() {
    standin_record("BCH_ResetTxQueue", {});
}
void BCH_DataModeOn(uint8_t time_slot) {
    standin_record("BCH_DataModeOn", {time_slot});
}
void BCH_DataModeOff() {
    standin_record("BCH_DataModeOff", {});
}
void BCH_SetTxHeader(uint16_t length, const uint8_t* bytes) {
    standin_record("BCH_SetTxHeader", {length}, bytes, length > 0 ? length - 1u : 0u);
}
void BCH_TxMessageToL1(uint8_t port, uint8_t hi, uint8_t lo, const uint8_t* bytes) {
    const unsigned len = (unsigned{hi} << 8 | lo);
    standin_record("BCH_TxMessageToL1", {port, static_cast<long>(len)}, bytes, len > 0 ? len - 1u : 0u);
}
void KARN_L2RxBCHDataService() {
    ++g_bch_rx_calls;
}

// ---------------------------------------------------------------- test hooks

void pri_standin_set_link_up(int up) {
    g_link_up = up;
}
unsigned pri_standin_bch_rx_calls() {
    return g_bch_rx_calls.load();
}
void pri_standin_reset() {
    g_link_up = 0;
    g_bch_rx_calls = 0;
}
