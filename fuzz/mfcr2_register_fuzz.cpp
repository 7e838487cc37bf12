// The MFC-R2 registers driven directly: the incoming and outgoing register
// steps of every variant (the larger host) and the relay steps with the
// relay reports (relay mode), on one circuit armed as the line signals and
// the MP's ready-signal or seize leave it, or further on, in the
// calling-number phase. Then the far register's tones scan by scan and the
// MP's digit, calling-number and end-of-dialling commands. After every step
// the registers and the relay have changed state only as their tables
// declare; every MP message is run from a buffer of its own size.
//
// Input: a control byte (bits 0-2 the variant, 0..6 in R2Variant's order,
// 7 as 0; bit 3 the larger host, else relay mode; bits 4-5 the start:
// larger host 0 incoming, 1 outgoing, 2 incoming in the calling-number
// phase, 3 outgoing asked for the category and the calling number; relay
// 0 and 2 backward (incoming), 1 and 3 forward), a settings byte (bits 0-3
// the address digits the incoming register counts, bit 4 the calling
// number asked for, bit 5 the outgoing call has a calling number to send,
// bits 6-7 short register timers), a byte with the first digit (its value
// % 10 + 1 from bits 0-3; bits 4-6 the exchange variety, px_variety; bit 7
// the calling-number phase's first signal taken), then records, each an
// op byte (bits 7-5 the kind, bits 4-0 p):
//   0  one step on this scan's tone byte (one byte; relay: sender state
//      and tone byte, the DSP's event word)
//   1  one step on the far register's steady signal p (p = 0: silence)
//   2  p + 1 steps on the far tone ceased
//   3  p + 1 steps with nothing received
//   4  an MP message to the circuit: n, then n bytes from the code octet on
//   5  the MP's next digit p (DGT_MSG_CMD; relay: the signal, DGT_MSG2_CMD)
//   6  the MP's calling-number digit p: one byte more, the count byte
//   7  p + 1 main-loop passes of the MP link's R2 job (the relay reports)
#include "r2_board.h"

namespace {

constexpr uint8_t kCkt = 7;
constexpr std::array<void (*)(), R2_VARIANTS> kIncoming = {
    korea_incoming_r2_process, thai_incoming_r2_process,  mexico_incoming_r2_process,
    brazil_incoming_r2_process, argen_incoming_r2_process, chile_incoming_r2_process,
    default_incoming_r2_process,
};
constexpr std::array<void (*)(), R2_VARIANTS> kOutgoing = {
    korea_outgoing_r2_process, thai_outgoing_r2_process,  mexico_outgoing_r2_process,
    brazil_outgoing_r2_process, argen_outgoing_r2_process, chile_outgoing_r2_process,
    default_outgoing_r2_process,
};

struct Run {
    uint8_t variant = 0;
    bool larger = true;
    bool incoming = true;
    uint8_t direction = R2_DIR_NONE;  // relay
};
Run g_run;

uint8_t command(uint8_t code, std::initializer_list<uint8_t> data) {
    std::vector<uint8_t> m = {code, 0, static_cast<uint8_t>(data.size())};
    m.insert(m.end(), data.begin(), data.end());
    r2fuzz::mp_message(kCkt, m.data(), m.size());
    return 0;
}

// One scan of the register, or of the relay, on what the DSP reports.
void step(uint8_t rx1, uint8_t rx2) {
    std::lock_guard<std::mutex> lock(trunk_lock);
    if (g_run.larger) {
        r2rx2[r2_dsp_ch[kCkt]] = rx2;
        ckt = kCkt;
        (g_run.incoming ? kIncoming : kOutgoing)[g_run.variant]();
    } else {
        r2fuzz::event_word(kCkt, rx1, rx2);
        r2_evt_poll();
        ckt = kCkt;
        r2_relay_process();
    }
}

// The DSP's sender state as the relay's event word shows it: the direction
// of the last tone sent (the raw tone-byte records give any other).
uint8_t sending() {
    if (g_run.larger) return 0;
    return g_run.direction == R2_DIR_FWD ? R2_TX_SENDING_FWD : R2_TX_SENDING_BCK;
}

// The far register's steady signal: forward toward an incoming register or
// a backward relay, backward otherwise.
uint8_t steady(uint8_t signal) {
    if (signal == 0) return 0;
    const bool forward = g_run.larger ? g_run.incoming : g_run.direction == R2_DIR_BCK;
    return static_cast<uint8_t>((forward ? r2_forward_tone(signal) : r2_backward_tone(signal)) | 1);
}

// The incoming register as the ready-signal command arms it.
void arm_in() {
    std::lock_guard<std::mutex> lock(trunk_lock);
    trunk_type[kCkt] = TRUNK_TYPE_R2;
    digits_type[kCkt] = 0x22;
    trk_state[kCkt] = TRK_READY;
    incoming_flag[kCkt] = r2_family_b(static_cast<R2Variant>(g_run.variant)) ? IF_B_INCOMING : IF_IC_DIALLING;
    r2_sig[kCkt] = 1;
    r2_dsp_ch[kCkt] = kCkt;
    did_dgt_remain[kCkt] = did_dgt_count;
    r2_timer[kCkt] = r2_in_timeout;
    r2_state[kCkt] = R2_ST_IN_START;
    r2rx_group[kCkt] = R2_GRP_I;
    SVC_R2_TX(kCkt, R2_RXCMD_START, R2_TXCMD_NONE, 0);
}

// An outgoing call in TALK, its first digit from the MP in tx_dgt.
void arm_out(uint8_t first_digit) {
    std::lock_guard<std::mutex> lock(trunk_lock);
    trunk_type[kCkt] = TRUNK_TYPE_R2;
    digits_type[kCkt] = 0x22;
    trk_state[kCkt] = TRK_TALK;
    incoming_flag[kCkt] = r2_family_b(static_cast<R2Variant>(g_run.variant)) ? IF_B_OUTGOING : IF_OG_SEIZED;
    r2_sig[kCkt] = 1;
    r2_dsp_ch[kCkt] = kCkt;
    tx_dgt[kCkt] = first_digit;
    dgt_index[kCkt] = 1;
    CAS_tx(kCkt, ABCD_SEIZE);
}

// A relay as the seize (FWD) or the exchange's seizure (BCK) and the
// ready-signal command leave it on an MFC-R2 trunk.
void arm_relay(uint8_t direction) {
    {
        std::lock_guard<std::mutex> lock(trunk_lock);
        trunk_type[kCkt] = TRUNK_TYPE_R2;
        digits_type[kCkt] = 0x22;
        r2_sig[kCkt] = 1;
        r2_direction_type[kCkt] = direction;
        trk_state[kCkt] = direction == R2_DIR_FWD ? TRK_TALK : TRK_RING_ACT;
    }
    command(READY_SIG_CMD, {});
    std::lock_guard<std::mutex> lock(trunk_lock);
    if (direction == R2_DIR_BCK) trk_state[kCkt] = TRK_READY;
    SVC_R2_TX(kCkt, R2_RXCMD_START, R2_TXCMD_NONE, 0);
}

// The variant's backward signal that asks an outgoing register for the
// category and then the calling number.
uint8_t clid_request_signal() {
    const auto v = static_cast<R2Variant>(g_run.variant);
    return v == R2Variant::Thailand || v == R2Variant::Mexico ? 6 : 5;
}

void start(uint8_t control, uint8_t settings, uint8_t first) {
    g_run = {};
    g_run.variant = static_cast<uint8_t>((control & 7) % R2_VARIANTS);
    g_run.larger = (control & 8) != 0;
    const uint8_t kind = (control >> 4) & 3;
    r2fuzz::reset(g_run.variant, g_run.larger ? 1 : 0, true);
    {
        std::lock_guard<std::mutex> lock(trunk_lock);
        did_dgt_count = settings & 15;
        incoming_clid_req = (settings >> 4) & 1;
        restrict_ani[kCkt] = (settings >> 5) & 1;
        px_variety = (first >> 4) & 7;
        if (settings & 0xC0) {
            const uint32_t t = (settings >> 6) * 4u;
            r2_in_timeout = r2_out_timeout = r2_stop_timeout = r2_a1_timeout = t;
            r2_pulse_time = t / 2;
        }
    }
    const uint8_t digit = static_cast<uint8_t>((first & 15) % 10 + 1);
    if (!g_run.larger) {
        g_run.direction = (kind & 1) ? R2_DIR_FWD : R2_DIR_BCK;
        g_run.incoming = g_run.direction == R2_DIR_BCK;
        arm_relay(g_run.direction);
        if (g_run.direction == R2_DIR_FWD) {
            std::lock_guard<std::mutex> lock(trunk_lock);
            tx_dgt[kCkt] = digit;
        }
        return;
    }
    g_run.incoming = (kind & 1) == 0;
    if (g_run.incoming) {
        arm_in();
        if (kind == 2) {
            // What the register leaves once its calling-number request has
            // been answered by the far tone ceasing.
            std::lock_guard<std::mutex> lock(trunk_lock);
            r2rx_group[kCkt] = R2_GRP_CLID;
            r2_timer[kCkt] = r2_a1_timeout;
            if (first & 0x80) r2_flags[kCkt] |= R2F_CLID_FIRST;
        }
        return;
    }
    arm_out(digit);
    if (kind == 3) {
        // The first digit out, then the far register's request.
        step(0, 0);
        step(0, 0);
        step(0, steady(clid_request_signal()));
        step(0, R2_TONE_ENDED);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    r2fuzz::init("mfcr2_register");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    start(data[0], data[1], data[2]);
    r2fuzz::check("the start");
    r2fuzz::drain();
    size_t i = 3;
    while (i < size) {
        const uint8_t op = data[i++];
        const uint8_t p = op & 31;
        const char* what = "";
        switch (op >> 5) {
            case 0:
                if (g_run.larger) {
                    if (i >= size) return 0;
                    step(0, data[i++]);
                } else {
                    if (i + 1 >= size) return 0;
                    step(data[i], data[i + 1]);
                    i += 2;
                }
                what = "a step on a tone byte";
                break;
            case 1:
                step(sending(), steady(static_cast<uint8_t>(p & 15)));
                what = "a step on a steady signal";
                break;
            case 2:
                for (int k = 0; k <= p; ++k) step(sending(), R2_TONE_ENDED);
                what = "steps on the tone ceased";
                break;
            case 3:
                for (int k = 0; k <= p; ++k) step(sending(), 0);
                what = "steps with nothing received";
                break;
            case 4: {
                if (i >= size) return 0;
                const size_t want = data[i++];
                const size_t n = std::min(want, size - i);
                if (n >= 1) r2fuzz::mp_message(kCkt, data + i, n);
                i += n;
                what = "an MP message";
                break;
            }
            case 5: {
                const uint8_t d = g_run.larger ? static_cast<uint8_t>(p % 11) : p;
                command(g_run.larger ? DGT_MSG_CMD : DGT_MSG2_CMD, {0x1C, 1, d});
                what = "a digit message";
                break;
            }
            case 6:
                if (i >= size) return 0;
                command(ANI_DGT_OP_CMD, {static_cast<uint8_t>(p == 31 ? 255 : p % 11), data[i++]});
                what = "a calling-number digit";
                break;
            case 7:
                for (int k = 0; k <= p; ++k) r2fuzz::main_loop_pass();
                what = "relay reports";
                break;
        }
        sys_tick += 20;
        r2fuzz::check(what);
        r2fuzz::show(op, kCkt);
        r2fuzz::drain();
    }
    return 0;
}
