// Layer 3's received-message path: screening, the state handlers, RESTART
// and the other messages on the global call reference, as LAPD delivers
// Q.931 messages in DL-DATA indications.
//
// Input: a control byte (bit 0 user side, bit 1 nation code 0x86FF, bit 2
// data link down), the call of channel 5 and of channel 16 (low five bits a
// call state row, bit 7 a call this side began), then messages, each a
// length octet and that many octets.
//
// The record a message travels in is bigger than the message, so a read
// past the message's end stays inside it and no sanitizer sees it. Each
// input therefore runs twice, the rest of every record filled once with 0x00
// and once with 0xFF; what layer 3 and call control do (the records to LAPD
// and to the MP, the call records, the timers, the traces) must not differ.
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

void preset(uint8_t ch, uint8_t bits, uint8_t in_low) {
    CallRec& r = G_call_rec[ch];
    r.state = kStates[(bits & 0x1F) % kStates.size()];
    const bool ours = (bits & 0x80) != 0;
    r.direction = ours ? L3_DIR_OUTGOING : L3_DIR_INCOMING;
    r.cr_len = 2;
    r.cr_high = ours ? 0x7F : 0x01;
    r.cr_low = ours ? ch : in_low;
}

void reset() {
    l3_reset_call_records();
    LAYER3_ClearAllTimers();
    PrimMsg rec;
    while (COM_GetQ(&G_l3_to_l2_queue, &rec)) {
    }
    while (COM_GetQ(&G_to_mp_queue, &rec)) {
    }
    standin_clear();
}

std::string traces() {
    std::string all;
    TERM_MSG m;
    while (term_msg_receive(&m, IPC_NOWAIT) >= 0) all += m.text;
    return all;
}

std::string run(const uint8_t* data, size_t size, uint8_t fill) {
    reset();
    const uint8_t control = data[0];
    G_line_if_mode = control & 1;
    nation_code = (control & 2) ? 0x86FF : 0x82FF;
    G_line_est_state = (control & 4) ? 0 : LINE_EST_STATE_UP;
    preset(5, data[1], 0x23);
    preset(16, data[2], 0x24);
    std::string out;
    size_t at = 3;
    while (at < size) {
        const size_t n = std::min<size_t>(data[at], size - at - 1);
        PrimMsg m;
        std::fill(std::begin(m.data), std::end(m.data), fill);
        std::copy(data + at + 1, data + at + 1 + n, m.data);
        m.primitive = DL_DATA_IND;
        m.length = static_cast<uint16_t>(n);
        L3ServL2msg(m);
        at += 1 + n;
        out += traces();
    }
    PrimMsg rec;
    while (COM_GetQ(&G_l3_to_l2_queue, &rec)) {
        out += std::to_string(rec.primitive) + ":" + std::to_string(rec.chan) + ":";
        out.append(reinterpret_cast<const char*>(rec.data), rec.length);
        out += "|";
    }
    while (COM_GetQ(&G_to_mp_queue, &rec)) {
        out += "MP:";
        out.append(reinterpret_cast<const char*>(rec.data), rec.length);
        out += "|";
    }
    for (const std::string& c : standin_calls()) out += c + "|";
    for (int ch = 0; ch <= L3_CHANNELS; ++ch) {
        const CallRec& r = G_call_rec[ch];
        out += std::to_string(r.state) + "," + std::to_string(r.direction) + "," + std::to_string(r.cr_high) +
               "," + std::to_string(r.cr_low) + "," + std::to_string(G_relcomp_pending[ch]) + ";";
        for (const TimerSlot& s : G_l3_timers[ch])
            if (s.load().running) out += std::to_string(s.load().id) + ",";
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzenv::init_board("q931");
    console_msg_queue_create();
    trace_mask.all = 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    if (run(data, size, 0x00) != run(data, size, 0xFF)) {
        std::fprintf(stderr, "layer 3 read past the end of a message\n");
        std::abort();
    }
    return 0;
}
