// LAPD frames: the driver's D-channel records, address screening, parsing
// into a descriptor, building the frames the state machine sends, the
// header-only primitives to layer 3 and the frame traces.
#include <cstdio>
#include <cstring>

#include "mplink/mplink.h"
#include "pri/lapd/lapd.h"
#include "pri/lapd/lapd_texts.h"
#include "pri/pri_threads.h"
#include "pri/queues.h"
#include "runtime/board.h"
#include "runtime/trace.h"
#include "runtime/trace_mask.h"

// Turns the driver's D-channel records into frame events, and the state machine's send requests
// into driver records. On receive, LAPD_RxFrames reads a record into G_l2_work, has
// LAPD_ParseFrame fill a descriptor, screens the address and hands both to LAPD_FrameEvent. On
// send, LAPD_SendFrame builds the octets in g_tx and takes N(S) and N(R) from G_lapd_vs and
// G_lapd_vr as they stand at the call, so a caller must have them right beforehand. The record
// buffers are shared and hold one frame at a time. Both directions are traced through the same
// kind of descriptor.
PrimMsg G_l2_work;

namespace {

// Control octets of the frames sent, by type, P/F clear.
constexpr uint8_t kControl[LAPD_FRAME_TYPES] = {0x00, 0x01, 0x05, 0x09, 0x6F, 0x0F,
                                                0x03, 0x43, 0x63, 0x87, 0xAF, 0xEF};

// The receive record as the driver fills it: [0..1] length (0xFF: none),
// [2] the driver's octet, [3..] the frame.
uint8_t g_rx_record[PEB_DCH_RX_RECORD_MAX];

// The frame being built: its length and its octets (address, control, and
// the information field of an I or UI frame).
struct TxBuild {
    uint16_t length = 0;
    // Two address octets and up to two control octets precede the information field.
    uint8_t octet[4 + PRIM_DATA_MAX] = {};
};
TxBuild g_tx;
// The transmit record: [0] 0, [1] length, [2..] the frame.
uint8_t g_tx_record[2 + LAPD_TX_FRAME_LIMIT];

int stamp() {
    return static_cast<int>(sys_tick.load());
}

bool is_s_frame(uint8_t type) {
    return type == LAPD_RR || type == LAPD_RNR || type == LAPD_REJ;
}

void trace_hex(const uint8_t* octets, size_t n) {
    char hex[2 * (PEB_DCH_RX_RECORD_MAX) + 1];
    COM_HexToStr(octets, n, hex, sizeof hex);
    trace_l2(lapdtxt::kHexLine, hex);
}

// Appends printf-style text to a fixed buffer, never past its end.
struct Text {
    char buf[160] = {};
    size_t n = 0;
    template <typename... A>
    void add(const char* fmt, A... a) {
        // snprintf returns the length the text would have had, so n can pass the end of buf. With
        // n = 150 and 20 more characters, 9 and the terminator are stored, n becomes 170, and this
        // test turns later calls away before the size subtraction could wrap.
        if (n >= sizeof buf) return;
        const int w = std::snprintf(buf + n, sizeof buf - n, fmt, a...);
        if (w > 0) n += static_cast<size_t>(w);
    }
};

void trace_decode(const LapdFrameDesc& d, const char* head, const char* const* names) {
    if (!trace_enabled(TRACE_CAT_L2)) return;
    Text t;
    t.add("%s%s", head,
          d.sapi == LAPD_SAPI_CC   ? lapdtxt::kSapiCc
          : d.sapi == LAPD_SAPI_ME ? lapdtxt::kSapiMe
                                   : lapdtxt::kSapiUnknown);
    t.add(lapdtxt::kTei, d.tei);
    // A type above LAPD_NIF is shown as LAPD_NIF, which keeps the index inside the name table.
    t.add("%s%s%s", d.response ? lapdtxt::kResponse : lapdtxt::kCommand,
          names[d.type < LAPD_NIF ? d.type : uint8_t{LAPD_NIF}],
          !d.pf        ? lapdtxt::kNoPf
          : d.response ? lapdtxt::kFinal
                       : lapdtxt::kPoll);
    if (d.type == LAPD_I || is_s_frame(d.type)) t.add(lapdtxt::kNr, d.nr);
    if (d.type == LAPD_I) t.add(lapdtxt::kNs, d.ns);
    trace_l2(lapdtxt::kDecode, stamp(), t.buf);
}

}  // namespace

// ---------------------------------------------------------------- receive

std::atomic<uint32_t> G_lapd_short_records{0};

int LAPD_ReadFrame(uint8_t, PrimMsg* rec) {
    // Marks the record as empty before the read. Without it, a read that stores nothing would
    // leave the previous frame's length octets to be taken for a new frame.
    g_rx_record[0] = 0xFF;
    const int32_t got = PEB_ReadBlock(PEB_OP_DCH_FRAME, g_rx_record);
    if (g_rx_record[0] == 0xFF || got <= 0) return 0;
    if (got < 3) {  // the head came short: its length octets are not this read's
        G_lapd_short_records.fetch_add(1);
        trace_l2(lapdtxt::kShortHead, stamp(), static_cast<int>(got));
        return -1;
    }
    // High octet first: 0x01 0x08 is a frame of 264 octets.
    const uint16_t length = static_cast<uint16_t>(g_rx_record[0] << 8 | g_rx_record[1]);
    if (length == 0) return 0;
    // The record's octets after the first three are the ones this read
    // delivered: a frame that names more would be filled from an earlier one.
    const int32_t delivered = got - 3;
    // A read of 10 octets delivers 7 of the frame, so a length of 7 passes and 8 is dropped.
    if (length > delivered) {
        G_lapd_short_records.fetch_add(1);
        trace_l2(lapdtxt::kShortRecord, stamp(), length, static_cast<int>(delivered));
        return -1;
    }
    rec->primitive = g_rx_record[2];
    rec->length = length;  // the full length: the pass tests it for 'O'
    // Only the first 264 octets are stored, so rec->length can be larger than the number of valid
    // octets in rec->data.
    const size_t copy = length < LAPD_RX_FRAME_MAX ? length : LAPD_RX_FRAME_MAX;
    std::memcpy(rec->data, g_rx_record + 3, copy);
    return 1;
}

// Drains the driver until LAPD_ReadFrame returns 0. A dropped record returns -1 instead, so it
// does not hold up the frames behind it.
void LAPD_RxFrames() {
    for (;;) {
        const int read = LAPD_ReadFrame(0, &G_l2_work);
        if (read == 0) return;
        if (read < 0) continue;
        LapdFrameDesc d;
        // Decided before parsing, because only the start of such a frame is in the record. The
        // descriptor carries just the type and the letter; its address and sequence numbers stay
        // 0.
        if (G_l2_work.length > LAPD_RX_FRAME_MAX) {
            d.type = LAPD_NIF;
            d.error = 'O';
            LAPD_FrameEvent(0, &G_l2_work, d);
            return;  // the rest wait for the next pass
        }
        if (T_PX_Act_flag != 1) {
            trace_l2(lapdtxt::kActOff);
            continue;
        }
        // Too short for its own header: no address and control to act on.
        const uint16_t len = G_l2_work.length;
        if (len < 3 || ((G_l2_work.data[2] & 0x01) == 0 && len < 4)) {
            trace_l2(lapdtxt::kShortFrame, stamp(), len);
            continue;
        }
        LAPD_ParseFrame(0, &G_l2_work, &d);
        if (d.sapi != LAPD_SAPI_CC && d.sapi != LAPD_SAPI_ME) return;
        // The group TEI is accepted for UI frames only. A UI frame marked as a response is already
        // LAPD_NIF here, so it does not pass on the group TEI.
        if ((d.tei == LAPD_TEI_GROUP && d.type == LAPD_UI) || d.tei == G_lapd_tei)
            LAPD_FrameEvent(0, &G_l2_work, d);
    }
}

// Decodes address and control into a local descriptor and copies it out at the end. A failed check
// replaces the type with LAPD_NIF but keeps the address, P/F and sequence numbers read so far.
// When several checks fail, the last one sets the letter. The caller must ensure at least three
// octets.
void LAPD_ParseFrame(uint8_t, const PrimMsg* rec, LapdFrameDesc* desc) {
    const uint8_t* f = rec->data;
    const uint16_t len = rec->length;
    LapdFrameDesc d;
    d.sapi = f[0] >> 2;
    d.tei = f[1] >> 1;
    const bool cr = (f[0] & 0x02) != 0;
    const bool user = PRI_IsUserSide() != 0;
    // The meaning of C/R depends on the sender's side. On the user side a received 1 is a command
    // from the network; on the network side a received 1 is a response from the user.
    d.response = (cr ? !user : user) ? 1 : 0;
    const uint8_t c1 = f[2];
    const uint8_t c2 = len >= 4 ? f[3] : 0;
    auto fail = [&](char letter) {
        d.type = LAPD_NIF;
        d.error = static_cast<uint8_t>(letter);
    };
    if ((c1 & 0x03) == 0x01) {  // S frame
        d.nr = c2 >> 1;
        d.pf = c2 & 0x01;
        // The whole octet is compared, so an S frame with any of the upper four bits set, such as
        // 0x11, ends as 'L'.
        switch (c1) {
            case 0x01:
                d.type = LAPD_RR;
                break;
            case 0x05:
                d.type = LAPD_RNR;
                break;
            case 0x09:
                d.type = LAPD_REJ;
                break;
            default:
                fail('L');
        }
        // Runs after the type check, so a wrong length gives 'N' even when the control octet was
        // unknown as well.
        if (len != 4) fail('N');
    } else if ((c1 & 0x03) == 0x03) {  // U frame
        d.pf = (c1 >> 4) & 0x01;
        const bool header_only = len == 3;
        // The P/F bit is masked out before comparing: 0x7F is 0x6F with P set, a SABME that asks
        // for an answer.
        switch (c1 & ~0x10) {
            case 0x63:  // UA
            case 0x0F:  // DM
                d.type = (c1 & ~0x10) == 0x63 ? LAPD_UA : LAPD_DM;
                if (!header_only) fail('M');
                // Comes after the length check, so a UA or DM that is both too long and a command
                // is reported as 'L', not 'M'.
                if (!d.response) fail('L');
                break;
            case 0x03:
                d.type = LAPD_UI;
                if (d.response) fail('L');
                break;
            case 0x43:  // DISC
            case 0x6F:  // SABME
                d.type = (c1 & ~0x10) == 0x43 ? LAPD_DISC : LAPD_SABME;
                if (!header_only) fail('M');
                if (d.response) fail('L');
                break;
            case 0x87:
                d.type = LAPD_FRMR;
                if (!d.response) fail('L');
                break;
            case 0xAF:
                d.type = LAPD_XID;
                break;
            default:
                fail('L');
        }
    } else {  // I frame
        d.type = LAPD_I;
        d.ns = c1 >> 1;
        d.nr = c2 >> 1;
        d.pf = c2 & 0x01;
        if (d.response) fail('L');
    }
    *desc = d;
    trace_l2(lapdtxt::kRx, stamp());
    WDT_Kick();
    trace_hex(f, len < LAPD_RX_FRAME_MAX ? len : LAPD_RX_FRAME_MAX);
    LAPD_TraceFrame(d);
}

// Tells whether N(R) lies between V(A) and V(S) inclusive, counting modulo 128. With V(A) = 126
// and V(S) = 2, the values 126, 127, 0, 1 and 2 are valid and 50 is not. With V(A) = V(S), only
// that one value is.
int LAPD_NrValid(uint8_t va, uint8_t nr, uint8_t vs) {
    if (va <= vs) return va <= nr && nr <= vs;
    return nr >= va || nr <= vs;  // the window spans 127 -> 0
}

// ---------------------------------------------------------------- send

namespace {

void LAPD_WriteFrame(const TxBuild& b) {
    // The record has a single length octet, so 255 is the longest frame it can describe. A longer
    // one is traced and not written.
    if (b.length >= LAPD_TX_FRAME_LIMIT) {
        trace_l2(lapdtxt::kNotWritten, stamp(), b.length);
        return;
    }
    g_tx_record[0] = 0;
    g_tx_record[1] = static_cast<uint8_t>(b.length);
    std::memcpy(g_tx_record + 2, b.octet, b.length);
    PEB_WriteBlock(PEB_OP_DCH_FRAME, g_tx_record);
}

}  // namespace

void LAPD_SendFrame(uint8_t, uint8_t sapi, uint8_t type, uint8_t response, uint8_t pf, const PrimMsg* msg) {
    // The reverse of the rule in LAPD_ParseFrame: the user side sends responses with C/R 1 and
    // commands with 0, the network side the other way round.
    const uint8_t cr = PRI_IsUserSide() ? response : (response ? 0 : 1);
    TxBuild& b = g_tx;
    b.octet[0] = static_cast<uint8_t>(sapi << 2 | cr << 1);
    // The low bit is the address extension bit: 0 here because another address octet follows, 1 in
    // the next octet because it is the last. The value 0xFF is therefore TEI 127 with that bit
    // set.
    b.octet[1] = (sapi != 0 || type == LAPD_UI) ? 0xFF : static_cast<uint8_t>(G_lapd_tei << 1 | 1);
    size_t n = 2;
    if (type == LAPD_I) {
        b.octet[n++] = static_cast<uint8_t>(G_lapd_vs << 1);
        b.octet[n++] = static_cast<uint8_t>(G_lapd_vr << 1 | (pf ? 1 : 0));
    } else if (is_s_frame(type)) {
        b.octet[n++] = kControl[type];
        b.octet[n++] = static_cast<uint8_t>(G_lapd_vr << 1 | (pf ? 1 : 0));
    } else {
        b.octet[n++] = static_cast<uint8_t>(kControl[type < LAPD_FRAME_TYPES ? type : uint8_t{LAPD_NIF}] |
                                            (pf ? 0x10 : 0));
    }
    if ((type == LAPD_I || type == LAPD_UI) && msg) {
        // The cap keeps the copy inside g_tx.octet, which has room for the header and
        // PRIM_DATA_MAX octets.
        const size_t info = msg->length < PRIM_DATA_MAX ? msg->length : PRIM_DATA_MAX;
        std::memcpy(b.octet + n, msg->data, info);
        n += info;
    }
    b.length = static_cast<uint16_t>(n);
    LAPD_WriteFrame(b);

    if (msg)
        trace_l2(lapdtxt::kTxChan, stamp(), msg->chan);
    else
        trace_l2(lapdtxt::kTx, stamp());
    trace_hex(b.octet, n < LAPD_TX_FRAME_LIMIT ? n : LAPD_TX_FRAME_LIMIT);
    LapdFrameDesc d;
    d.sapi = sapi;
    d.tei = b.octet[1] >> 1;
    d.type = type;
    d.response = response;
    d.pf = pf;
    // For sent frames N(R) is this side's V(R), the same value that went into the octets above.
    if (type == LAPD_I || is_s_frame(type)) d.nr = G_lapd_vr;
    if (type == LAPD_I) d.ns = G_lapd_vs;
    LAPD_TraceFrame(d);
}

// ---------------------------------------------------------------- to layer 3, errors, traces

void LAPD_SendPrimToL3(uint8_t code, uint8_t) {
    // A record of its own: the work record may still hold the frame being handled.
    PrimMsg m;
    m.primitive = code;
    // Length 0 is passed because these primitives are a header without data.
    COM_AddQ(&G_l2_to_l3_queue, &m, 0);
    const char* text = lapdtxt::kUnknownToL3;
    switch (code) {
        case PH_AI:
            text = lapdtxt::kPhAiToL3;
            break;
        case PH_DI:
            text = lapdtxt::kPhDiToL3;
            break;
        case DL_EST_IND:
            text = lapdtxt::kEstIndToL3;
            break;
        case DL_EST_CONF:
            text = lapdtxt::kEstConfToL3;
            break;
        case DL_REL_IND:
            text = lapdtxt::kRelIndToL3;
            break;
        case DL_REL_CONF:
            text = lapdtxt::kRelConfToL3;
            break;
        default:
            break;
    }
    trace_l2("%s", text);
}

void LAPD_MdlError(char letter) {
    trace_l2(lapdtxt::kMdlError, letter);
}

const char* LAPD_StateTag(uint8_t state) {
    static constexpr const char* kTags[LAPD_STATE_COUNT] = {
        "",           "", "", "[EST-WAIT-TEI]", "[TEI_ASS]", "[WAIT-EST]", "[WAIT-REL]", "[MULT-FRAME-EST]",
        "[TIMER-REC]"};
    return state < LAPD_STATE_COUNT ? kTags[state] : "";
}

void LAPD_TraceFrame(const LapdFrameDesc& desc) {
    trace_decode(desc, lapdtxt::kSf, lapdtxt::kTypeName);
}

void LAPD_TraceFrameDesc(const LapdFrameDesc& desc) {
    trace_decode(desc, lapdtxt::kSfd, lapdtxt::kTypeShort);
}
