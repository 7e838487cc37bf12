// Least stand-ins until the PRI personality is built; the MP link's entry
// points record what they were given.
#include <array>
#include <atomic>

#include "pri/pri.h"
#include "runtime/board.h"
#include "runtime/standin.h"

namespace {
std::array<std::atomic<uint8_t>, 31> g_call_state{};
std::atomic<int> g_link_up{0};
}  // namespace

COM_Queue G_to_mp_queue;
uint8_t G_bch_data_chan = 255;

void L1_SetIndicator(uint8_t code, uint8_t value) {
    const uint8_t rec[2] = {code, value};
    PEB_WriteBlock(PEB_OP_INDICATOR, rec);
}
int PRI_Start() {
    return 0;
}

int COM_AddQ(COM_Queue* queue, const PrimMsg* rec, uint16_t length) {
    PrimMsg copy = *rec;
    copy.length = length;
    std::lock_guard<std::mutex> lock(queue->mu);
    queue->q.push_back(copy);
    return 1;
}
int COM_GetQ(COM_Queue* queue, PrimMsg* out) {
    std::lock_guard<std::mutex> lock(queue->mu);
    if (queue->q.empty()) return 0;
    *out = queue->q.front();
    queue->q.pop_front();
    return out->length <= PRIM_DATA_MAX ? 1 : 0;
}
bool COM_QNotEmpty(COM_Queue* queue) {
    std::lock_guard<std::mutex> lock(queue->mu);
    return !queue->q.empty();
}

uint8_t LAYER3_GetCallState(uint8_t channel) {
    return channel <= 30 ? g_call_state[channel].load() : 0;
}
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
void L1_InitFramer() {
    standin_record("L1_InitFramer", {});
}
void L1_UpgradeReset() {
    standin_record("L1_UpgradeReset", {});
}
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
    standin_record("BCH_TxMessageToL1", {port, len}, bytes, len > 0 ? len - 1u : 0u);
}
void TRACE_CallMsg(const uint8_t*, int, int) {}
// The settings handler gets the message from its code byte: the code, the two
// length bytes and the n payload bytes.
void Cmd_SettingsPri(uint16_t n, const uint8_t* m) {
    standin_record("Cmd_SettingsPri", {n}, m, 3u + n);
}

void pri_standin_set_call_state(uint8_t channel, uint8_t state) {
    if (channel <= 30) g_call_state[channel] = state;
}
void pri_standin_set_link_up(int up) {
    g_link_up = up;
}
