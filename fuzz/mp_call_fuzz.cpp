// The MP's PRI call messages on their way to the line: the decoded trace the
// MP link writes of them, the MP link's queue to layer 3, call control's
// checks and channel patch, and the layer-3 request they become.
//
// Input: a control byte (bit 0 user side, bit 1 data link down, bit 2 the
// channel is the B-channel data channel), the call state row of the
// message's channel (low five bits; bit 7 a call this side began), the port
// (0..31 by its low five bits), then the MP call message from its code
// octet: code, length (big-endian, as the MP sent it) and payload.
//
// The message is traced from a buffer of its own size, so a read past it is
// caught. The records it travels in on the way to layer 3 are bigger than
// the message, so each input runs twice with the rest of those records
// filled once with 0x00 and once with 0xFF; what reaches the line, the MP
// and the traces must not differ.
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_env.h"
#include "mplink/mplink.h"
#include "pri/pri.h"
#include "runtime/console_queue.h"
#include "runtime/standin.h"
#include "runtime/trace_mask.h"
#include "tests/pri/l3_reset.h"

namespace {

constexpr std::array<uint8_t, 17> kStates = {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 15, 17, 19, 22, 25};

std::string traces() {
    std::string all;
    TERM_MSG m;
    while (term_msg_receive(&m, IPC_NOWAIT) >= 0) all += m.text;
    return all;
}

void reset() {
    l3_reset_call_records();
    LAYER3_ClearAllTimers();
    BCH_ResetState();
    PrimMsg rec;
    for (COM_Queue* q : {&G_l3_to_l2_queue, &G_to_mp_queue, &G_mp_to_l3_queue})
        while (COM_GetQ(q, &rec)) {
        }
    standin_clear();
    traces();
}

void drain(COM_Queue* q, const char* tag, std::string& out) {
    PrimMsg rec;
    while (COM_QNotEmpty(q) && COM_GetQ(q, &rec) == 1) {
        out += std::string(tag) + std::to_string(rec.primitive) + ":" + std::to_string(rec.chan) + ":";
        out.append(reinterpret_cast<const char*>(rec.data), rec.length);
        out += "|";
    }
}

std::string run(const uint8_t* data, size_t size, uint8_t fill) {
    reset();
    const uint8_t control = data[0];
    G_line_if_mode = control & 1;
    G_line_est_state = (control & 2) ? 0 : LINE_EST_STATE_UP;
    const uint8_t port = data[2] & 0x1F;
    const uint8_t ch = static_cast<uint8_t>(port + 1);
    if (ch <= L3_CHANNELS) {
        CallRec& r = G_call_rec[ch];
        r.state = kStates[(data[1] & 0x1F) % kStates.size()];
        const bool ours = (data[1] & 0x80) != 0;
        r.direction = ours ? L3_DIR_OUTGOING : L3_DIR_INCOMING;
        r.cr_len = 2;
        r.cr_high = ours ? 0x7F : 0x01;
        r.cr_low = ours ? ch : 0x23;
        if (control & 4) G_bch_data_chan = port;
    }
    // From its code octet, as the MP link hands it over: the length as the
    // MP sent it, bounded by what arrived.
    const std::vector<uint8_t> m(data + 3, data + size);
    if (m.size() < 3) return "";
    const uint16_t n = static_cast<uint16_t>(std::min<size_t>(m[1] << 8 | m[2], m.size() - 3));
    if (m[0] >= 0xA0 && m[0] <= 0xB9) TRACE_CallMsg(m.data(), static_cast<int>(m.size()), TRACE_FORM_MP);
    std::string out = traces();
    LAYER3_PutMpCmd(port, n, m.data());
    std::fill(std::begin(G_l3_rx_buf.data), std::end(G_l3_rx_buf.data), fill);
    std::fill(std::begin(G_req_buf.data), std::end(G_req_buf.data), fill);
    if (COM_QNotEmpty(&G_mp_to_l3_queue) && COM_GetQ(&G_mp_to_l3_queue, &G_l3_rx_buf) == 1)
        CALL_ServMpCmd(G_l3_rx_buf.chan, G_l3_rx_buf);
    out += traces();
    drain(&G_l3_to_l2_queue, "L2:", out);
    drain(&G_to_mp_queue, "MP:", out);
    for (int c = 0; c <= L3_CHANNELS; ++c) {
        const CallRec& r = G_call_rec[c];
        out += std::to_string(r.state) + "," + std::to_string(r.cr_high) + "," + std::to_string(r.cr_low) + ";";
    }
    out += std::to_string(G_bch_data_chan.load());
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzenv::init_board("mp_call");
    console_msg_queue_create();
    trace_mask.all = 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    if (run(data, size, 0x00) != run(data, size, 0xFF)) {
        std::fprintf(stderr, "call control read past the end of an MP call message\n");
        std::abort();
    }
    return 0;
}
