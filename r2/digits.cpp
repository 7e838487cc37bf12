// Digit messages (DGT_MSG_CMD 0x4E, DGT_MSG2_CMD 0x4F): the MP's next digit of
// an outgoing call, stored in tx_dgt for the circuit's sender. One engine,
// one row per country copy.
#include "mplink/mplink.h"
#include "r2/commands.h"
#include "r2/ie_walk.h"
#include "r2/texts.h"
#include "runtime/trace.h"

namespace {

enum : uint8_t { IE_DIGIT = 0x1C, IE_DIGIT_INDEX = 0x49 };

enum class DgtTraces : uint8_t { All, DigitOnly, None };

struct DigitRow {
    bool ringing;    // RINGING is accepted too
    bool send_only;  // the relay rule's MFC-R2 test looks at the send nibble only
    DgtTraces traces;
};

constexpr uint32_t kAcceptedStates = 1u << TRK_RING_ACT | 1u << TRK_TALK | 1u << TRK_PULSE_BRK |
                                     1u << TRK_PULSE_MKE | 1u << TRK_PULSE_IDP | 1u << TRK_PAUSE |
                                     1u << TRK_READY | 1u << TRK_WAIT_RDY;

constexpr DigitRow kKorea{false, false, DgtTraces::All};
constexpr DigitRow kMexico{false, false, DgtTraces::All};
constexpr DigitRow kThai{false, true, DgtTraces::All};
constexpr DigitRow kDefault{false, false, DgtTraces::None};
constexpr DigitRow kBrazil{true, false, DgtTraces::DigitOnly};
constexpr DigitRow kArgen{true, false, DgtTraces::DigitOnly};
constexpr DigitRow kChile{true, false, DgtTraces::All};

void digit_message(const DigitRow& row, uint8_t n, const uint8_t* msg) {
    const uint8_t c = cur_ckt;
    if (c >= N_CKT) return;
    const uint8_t s = cur_trk_state;
    const bool accepted = (s < 32 && (kAcceptedStates >> s & 1)) || (row.ringing && s == TRK_RINGING);
    if (!accepted) return;
    // An empty payload counts as one whose first byte is 0.
    if (n == 0 || msg[3] == 0) {
        nSendPort_SUDEX_Msg(c, DGT_REQ_EVT, 0, nullptr);
        return;
    }
    if (tx_dgt[c] != 0) return;
    const uint8_t d = digits_type[c];
    const bool mfc_r2 = row.send_only ? sends_r2(d) : (sends_r2(d) || rx_nibble(d) == 2);
    auto reads = [](uint8_t id, unsigned) { return id == IE_DIGIT || id == IE_DIGIT_INDEX ? 1u : 0u; };
    r2_ie_walk(msg + 3, n, reads, [&](uint8_t id, unsigned, const uint8_t* v) {
        if ((id != IE_DIGIT && id != IE_DIGIT_INDEX) || (v[0] & 0x7F) == 0) return;
        const uint8_t low = v[0] & 0x0F;
        if (id == IE_DIGIT) {
            if (row.traces != DgtTraces::None) trace_r2(r2txt::kDgt, low);
            // Relay mode sends a digit only in the direction the circuit relays.
            if (mfc_r2 && target_system.load() == 0) {
                const uint8_t dir = r2_direction_type[c];
                if (dir != 1 && dir != 2) return;
                if (row.traces == DgtTraces::All) trace_r2("%s", dir == 1 ? r2txt::kFwd : r2txt::kBwd);
            }
            tx_dgt[c] = low;
        } else if (id == IE_DIGIT_INDEX && sends_r2(d)) {
            dgt_index[c] = low;
        }
    });
}

}  // namespace

void korea_dgt_msg_process(uint8_t n, const uint8_t* m) {
    digit_message(kKorea, n, m);
}
void thai_dgt_msg_process(uint8_t n, const uint8_t* m) {
    digit_message(kThai, n, m);
}
void mexico_dgt_msg_process(uint8_t n, const uint8_t* m) {
    digit_message(kMexico, n, m);
}
void dgt_msg_process(uint8_t n, const uint8_t* m) {
    digit_message(kDefault, n, m);
}
void brazil_dgt_msg_process(uint8_t n, const uint8_t* m) {
    digit_message(kBrazil, n, m);
}
void argen_dgt_msg_process(uint8_t n, const uint8_t* m) {
    digit_message(kArgen, n, m);
}
void chile_dgt_msg_process(uint8_t n, const uint8_t* m) {
    digit_message(kChile, n, m);
}
