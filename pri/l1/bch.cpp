// B-channel data mode: the framer's HDLC controller on one port's time slot,
// blocks from the MP to the line (operation 245) and blocks from the line to
// the MP (operation 246, forwarded as BCH_DATA_EVT chunks).
//
// The MP link's commands run on the main thread and a call's release on
// layer3_main: both write the framer's data-mode registers and the transmit
// slot, so one lock keeps each register group and each staged block whole.
#include "pri/l1/bch.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "mplink/mplink.h"
#include "pri/l1/bch_texts.h"
#include "pri/l1/peb2256.h"
#include "pri/queues.h"
#include "runtime/board.h"
#include "runtime/trace.h"
#include "runtime/trace_mask.h"

// Stored under g_mu in this code, but atomic because the receive service on the timer thread loads
// it without taking the lock.
std::atomic<uint8_t> G_bch_data_chan{BCH_NO_PORT};

namespace {

// The trace texts print the tick with %08d, which needs an int argument.
int stamp() {
    return static_cast<int>(sys_tick.load());
}

constexpr uint8_t kSlotMarkerReset = 254;
// The largest staged block ends at 6 + 1535 = 1541, inside the 1544 octets of the slot.
constexpr int kSlotData = 6;  // [0] marker, [2..3] length (little-endian), [4..5] 0, [6..] block

// The mutex is not recursive: helpers named _locked expect the caller to hold it, and a public
// function that takes it must not call another that does.
std::mutex g_mu;
std::array<uint8_t, BCH_TX_SLOT> g_tx_slot{};
std::array<uint8_t, BCH_HEADER_MAX> g_header{};
uint32_t g_header_len = 0;
// Kept apart from the length because a header of zero octets can also be pending.
uint32_t g_header_pending = 0;
std::array<uint8_t, 2 + BCH_DRIVER_BLOCK_MAX> g_tx_record{};

// The timer thread's own.
std::array<uint8_t, BCH_RX_RECORD> g_rx_record{};
// Two buffers, so that the first chunk is still intact for the trace after the second has been
// sent.
std::array<std::array<uint8_t, 1 + BCH_CHUNK>, 2> g_rx_chunk{};

// A pending header survives this reset; it is dropped by the next block sent or by BCH_ResetState.
void reset_tx_locked() {
    g_tx_slot[0] = kSlotMarkerReset;
    g_tx_slot[2] = g_tx_slot[3] = 0;
    g_tx_slot[4] = g_tx_slot[5] = 0;
    PEB_WriteBlock(PEB_OP_BCH_TX_RESET, nullptr);
}

// Apart from TSS2, these are the values the framer set-up table leaves in the same registers. The
// critical section keeps the group together.
void mode_off_locked() {
    const int saved = COM_EnterCritical();
    PEB_WriteReg(PEB_MODE2, 0x00);
    PEB_WriteReg(PEB_CCR3, 0x00);
    PEB_WriteReg(PEB_TSBS2, 0x00);
    PEB_WriteReg(PEB_TSS2, 0x00);
    PEB_WriteReg(PEB_IMR4, 0xFF);
    PEB_WriteReg(PEB_IMR5, 0xFF);
    COM_LeaveCritical(saved);
}

void trace_hex(const char* head, uint8_t port, const uint8_t* bytes, int length) {
    if (length <= 0) {
        trace_cat(TRACE_CAT_BCH, "%s", bchtxt::kEmpty);
        return;
    }
    // Two digits per octet plus the terminator, sized for a full driver block and one octet more:
    // 2 * 1536 + 1 = 3073. A longer input does not fit.
    char hex[2 * (1 + BCH_DRIVER_BLOCK_MAX) + 1];
    COM_HexToStr(bytes, static_cast<size_t>(length), hex, sizeof hex);
    trace_cat(TRACE_CAT_BCH, head, port);
    trace_cat(TRACE_CAT_BCH, "%s", hex);
    trace_cat(TRACE_CAT_BCH, "%s", bchtxt::kClose);
}

// The first octet tells the MP whether another chunk of the same block follows (1) or not (0),
// hence n + 1 octets in the message. With n = 0 the event still goes out, as the flag octet alone.
void send_chunk(uint8_t port, int index, uint8_t more, const uint8_t* data, int n) {
    auto& chunk = g_rx_chunk[static_cast<size_t>(index)];
    chunk[0] = more;
    if (n > 0) std::memcpy(chunk.data() + 1, data, static_cast<size_t>(n));
    nSendPortPri_SUDEX_Msg(port, BCH_DATA_EVT, n + 1, chunk.data());
}

void mode_on_locked(uint8_t time_slot) {
    trace_l1(bchtxt::kDataMode, time_slot);
    const int saved = COM_EnterCritical();
    PEB_WriteReg(PEB_MODE2, 0x88);
    PEB_WriteReg(PEB_CCR3, 0x48);
    PEB_WriteReg(PEB_TSBS2, 0xFF);
    PEB_WriteReg(PEB_TSS2, time_slot);
    // The controller settles before its interrupts are unmasked.
    volatile int turns = 0;
    while (turns < 100) turns = turns + 1;
    // Clear bits are the unmasked interrupts: bits 0 and 5 of IMR4 and bit 7 of IMR5. Switching
    // the mode off writes 0xFF to both.
    PEB_WriteReg(PEB_IMR4, 0xDE);
    PEB_WriteReg(PEB_IMR5, 0x7F);
    COM_LeaveCritical(saved);
}

}  // namespace

// Sets the framer only; G_bch_data_chan stays as it is, and while it holds BCH_NO_PORT the receive
// service drops what arrives.
void BCH_DataModeOn(uint8_t time_slot) {
    std::lock_guard<std::mutex> lock(g_mu);
    mode_on_locked(time_slot);
}

void BCH_StartDataChannel(uint8_t port, uint8_t time_slot) {
    std::lock_guard<std::mutex> lock(g_mu);
    // The port is stored before the mode goes on, because the receive service does not wait for
    // the lock and would discard a first block that had no port.
    G_bch_data_chan = port;
    reset_tx_locked();
    mode_on_locked(time_slot);
}

// Unlike BCH_ReleaseDataChannel, this ends data mode whichever port is in it.
void BCH_StopDataChannel() {
    std::lock_guard<std::mutex> lock(g_mu);
    reset_tx_locked();
    mode_off_locked();
    G_bch_data_chan = BCH_NO_PORT;
}

void BCH_DataModeOff() {
    std::lock_guard<std::mutex> lock(g_mu);
    mode_off_locked();
}

void BCH_ResetTxQueue() {
    std::lock_guard<std::mutex> lock(g_mu);
    reset_tx_locked();
}

// The length counts one octet more than the header: 5 means 4 octets, 1 an empty header, and 0
// gives -1 and is refused. A second header set before a block is sent replaces the first.
void BCH_SetTxHeader(uint16_t length, const uint8_t* bytes) {
    const int n = length - 1;
    if (n < 0 || n > BCH_HEADER_MAX) {
        // Narrowed to 16 bits first, so that -1 is traced as ffff.
        trace_l1(bchtxt::kLenExceed, static_cast<unsigned>(static_cast<uint16_t>(n)));
        return;
    }
    std::lock_guard<std::mutex> lock(g_mu);
    if (n > 0) std::memcpy(g_header.data(), bytes, static_cast<size_t>(n));
    g_header_len = static_cast<uint32_t>(n);
    g_header_pending = 1;
}

void BCH_TxMessageToL1(uint8_t port, uint8_t hi, uint8_t lo, const uint8_t* bytes) {
    // The length counts the command's type octet: L = 0 gives 0xFFFF.
    const uint16_t n = static_cast<uint16_t>(hi * 256 + lo - 1);
    if (n > BCH_TX_MAX) {
        trace_l1(bchtxt::kLenExceed, static_cast<unsigned>(n));
        return;
    }
    std::lock_guard<std::mutex> lock(g_mu);
    const uint32_t header = g_header_pending ? g_header_len : 0;
    const uint32_t total = header + n;
    // The driver takes at most 0x5FF octets: the header waits for a shorter block.
    if (total > BCH_DRIVER_BLOCK_MAX) {
        trace_l1(bchtxt::kLenExceed, static_cast<unsigned>(total));
        // Nothing has been staged or cleared yet. With a 40-octet header pending, a block of 1500
        // makes 1540 and is refused; a following block of 100 goes out as 140 with the header in
        // front.
        return;
    }
    uint8_t* staged = g_tx_slot.data() + kSlotData;
    std::memcpy(staged, g_header.data(), header);
    if (n > 0) std::memcpy(staged + header, bytes, n);
    // The slot holds the length low octet first, the driver record high octet first: a total of
    // 260 (0x0104) is 04 01 here and 01 04 there.
    g_tx_slot[2] = static_cast<uint8_t>(total & 0xFF);
    g_tx_slot[3] = static_cast<uint8_t>(total >> 8);
    g_header_pending = 0;
    g_header_len = 0;
    g_tx_record[0] = static_cast<uint8_t>(total >> 8);
    g_tx_record[1] = static_cast<uint8_t>(total & 0xFF);
    std::memcpy(g_tx_record.data() + 2, staged, total);
    PEB_WriteBlock(PEB_OP_BCH_TX, g_tx_record.data());
    // Traced with the lock still held, because staged points into the shared slot.
    if (trace_enabled(TRACE_CAT_BCH)) {
        trace_l1(bchtxt::kTxMessage, port, static_cast<int>(total));
        BCH_TraceOg(port, staged, static_cast<int>(total));
    }
}

void BCH_ReleaseDataChannel(uint8_t port) {
    std::lock_guard<std::mutex> lock(g_mu);
    const uint8_t chan = G_bch_data_chan.load();
    // Compared under the lock, so that another port cannot enter data mode between this check and
    // the switch-off below.
    if (chan == BCH_NO_PORT || chan != port) return;
    reset_tx_locked();
    mode_off_locked();
    G_bch_data_chan = BCH_NO_PORT;
}

int KARN_L2RxBCHDataService() {
    auto& rec = g_rx_record;
    rec[0] = rec[1] = 0xFF;  // a failed read is nothing waiting
    const int32_t got = PEB_ReadBlock(PEB_OP_BCH_RX, rec.data(), rec.size());
    if (rec[0] == 0xFF && rec[1] == 0xFF) return 0;
    const int length = rec[0] << 8 | rec[1];
    const uint8_t port = G_bch_data_chan.load();
    if (length == 0 || port == BCH_NO_PORT) {
        // The read has already fetched the record, so a block that arrives with no port set is
        // dropped here, and the return value is 0 as for an empty queue.
        trace_cat(TRACE_CAT_BCH, bchtxt::kRxInvalid, stamp());
        return 0;
    }
    trace_cat(TRACE_CAT_BCH, bchtxt::kRxDequeue, stamp(), rec[0], rec[1]);
    // The block as far as the read delivered it, cut to what the MP takes.
    const int delivered = std::clamp<int>(got - 3, 0, static_cast<int>(rec.size()) - 3);
    // The length field counts the octet in front of the data, hence the - 1. For length 1001 and
    // got 1003, n is min(1000, 1000, 1504) = 1000, sent as 800 octets with flag 1 and then 200
    // with flag 0.
    const int n = std::min({length - 1, delivered, BCH_RX_MAX});
    const uint8_t* data = rec.data() + 3;
    int sent[2] = {0, 0};
    // A block of exactly 800 takes the other branch: a full chunk with flag 1, then an event with
    // the flag octet alone to end it. As n is at most 1504, the second chunk holds at most 704
    // octets.
    if (n < BCH_CHUNK) {
        send_chunk(port, 0, 0, data, n);
        sent[0] = n + 1;
    } else {
        send_chunk(port, 0, 1, data, BCH_CHUNK);
        send_chunk(port, 1, 0, data + BCH_CHUNK, n - BCH_CHUNK);
        sent[0] = BCH_CHUNK + 1;
        sent[1] = n - BCH_CHUNK + 1;
    }
    if (trace_enabled(TRACE_CAT_BCH))
        for (int i = 0; i < 2 && sent[i] > 0; ++i)
            BCH_TraceIc(port, g_rx_chunk[static_cast<size_t>(i)].data(), sent[i]);
    return 1;
}

void BCH_TraceOg(uint8_t port, const uint8_t* slot, int length) {
    trace_hex(bchtxt::kTraceOg, port, slot, length);
}

void BCH_TraceIc(uint8_t port, const uint8_t* chunk, int length) {
    trace_hex(bchtxt::kTraceIc, port, chunk, length);
}

// Resets the variables only; no framer register or driver queue is touched.
void BCH_ResetState() {
    std::lock_guard<std::mutex> lock(g_mu);
    G_bch_data_chan = BCH_NO_PORT;
    g_tx_slot.fill(0);
    g_header_len = 0;
    g_header_pending = 0;
}
