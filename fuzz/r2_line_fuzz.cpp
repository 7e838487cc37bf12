// The R2 line: MP messages (the R2 settings, the trunk configuration, digit
// messages, trunk commands), ABCD codes per circuit, the line's alarm bits
// and the R2 DSP's tone events, stepped pass by pass of the poll thread, in
// every variant on both hosts. After every step the line signals, the
// registers and the relay have changed state only as their tables declare;
// every MP message is run from a buffer of its own size.
//
// Input: a control byte (bits 0-2 the variant, 0..6 in R2Variant's order,
// 7 as 0; bit 3 the larger host, the board runs the registers, else relay
// mode; bit 4 start with every circuit IDLE on a clean line, else as from
// power-up), then records, each an op byte (bits 7-5 the kind, bits 4-0 p):
//   0  MP message to port p % 30: n, then n bytes from the code octet on
//   1  ABCD code of circuit p % 30: one byte (low nibble)
//   2  the line's alarm bits: one byte
//   3  the event word of DSP channel p % 30: sender state, received tone
//   4  p + 1 passes of the poll thread (four make a scan of 20 ms)
//   5  p + 1 scans
//   6  (p + 1) * 16 scans
//   7  p + 1 main-loop passes (the MP link's R2 job: the relay reports, the
//      keep-alive watch) and as many passes of the 50 ms line report
// An input runs kScanBudget scans at most.
#include "r2_board.h"

namespace {

// The MP messages of the R2 line; the others belong to mp_dispatch_fuzz.
bool r2_line_message(uint8_t code) {
    return code == BOARD_SETTINGS_CMD || code == TRUNK_PARAM_CMD || code == DGT_MSG_CMD || code == DGT_MSG2_CMD ||
           (code >= SEIZE_CMD && code <= R2_RELEASE_CMD);
}

void passes(int n) {
    for (int i = 0; i < n; ++i) actpoll_pass();
}

// Scans an input may run (about 40 s of line time): enough for the longest
// timers, few enough that no input takes long.
constexpr int kScanBudget = 2048;
int g_scans_left = 0;

void scans(int n) {
    for (int i = 0; i < n && g_scans_left > 0; ++i, --g_scans_left) actpoll_scan();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    r2fuzz::init("r2_line");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t control = data[0];
    r2fuzz::reset(static_cast<uint8_t>(control & 7), (control & 8) ? 1 : 0, (control & 16) != 0);
    g_scans_left = kScanBudget;
    size_t i = 1;
    while (i < size) {
        const uint8_t op = data[i++];
        const uint8_t p = op & 31;
        const char* what = "";
        switch (op >> 5) {
            case 0: {
                if (i >= size) return 0;
                const size_t want = data[i++];
                const size_t n = std::min(want, size - i);
                if (n >= 1 && r2_line_message(data[i])) r2fuzz::mp_message(p % N_CKT, data + i, n);
                i += n;
                what = "an MP message";
                break;
            }
            case 1:
                if (i >= size) return 0;
                r2_far_rx(p % N_CKT, data[i++]);
                what = "an ABCD code";
                break;
            case 2:
                if (i >= size) return 0;
                r2_far_line(data[i++] & 0x7F);
                what = "alarm bits";
                break;
            case 3:
                if (i + 1 >= size) return 0;
                r2fuzz::event_word(p % N_CKT, data[i], data[i + 1]);
                i += 2;
                what = "a DSP event";
                break;
            case 4:
                passes(p + 1);
                what = "poll passes";
                break;
            case 5:
                scans(p + 1);
                what = "scans";
                break;
            case 6:
                scans((p + 1) * 16);
                what = "scans";
                break;
            case 7:
                for (int k = 0; k <= p; ++k) {
                    r2fuzz::main_loop_pass();
                    e1qd50m_pass();
                }
                what = "main-loop passes";
                break;
        }
        sys_tick += 20;
        r2fuzz::check(what);
        r2fuzz::show(op, 5);
        r2fuzz::drain();
    }
    return 0;
}
