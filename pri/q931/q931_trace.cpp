// The Q.931 trace decoders: TRACE_CallMsg, the name lookups, the IE table
// and one printer per IE. Header line in the MP-link category, everything
// else in the IE category.
#include "pri/q931/q931_trace.h"

#include <algorithm>

#include "mplink/mplink.h"
#include "pri/callctl/callctl.h"
#include "pri/q931/q931_trace_texts.h"
#include "runtime/trace.h"
#include "runtime/trace_mask.h"

namespace {

using q931txt::ValueText;

// The text goes in as an argument, not as the format, so a percent sign in a table text would
// print as it stands.
void out(const char* text) {
    trace_cat(TRACE_CAT_IE, "%s", text);
}

// Prints the text of the first row whose value equals the given one. Callers mask the octet but do
// not shift it, so the tables hold values in place: 0xA1 & 0x70 is 0x20, the row for a national
// number. A null other prints nothing when no row matches; callers pass it where the table lists
// every value the mask allows.
template <size_t N>
void out_value(const ValueText (&table)[N], uint8_t value, const char* other) {
    for (const ValueText& v : table) {
        if (v.value == value) {
            out(v.text);
            return;
        }
    }
    if (other) out(other);
}

// "  HEX\r\n" of n octets (none: nothing).
void out_hex_field(const uint8_t* p, int n) {
    // Also stops a negative count, which the cast to size_t below would turn into a huge one.
    // print_calling passes -1 when the contents end after a first octet that announces a second.
    if (n <= 0) return;
    // An element has at most 257 octets (id, length and 255 contents), so its 514 digits and the
    // terminator fit.
    char hex[2 * 257 + 1];
    COM_HexToStr(p, static_cast<size_t>(n), hex, sizeof hex);
    trace_cat(TRACE_CAT_IE, q931txt::kHexField, hex);
}

// Only bits 0x60 decide: 0x80 prints the CCITT line, while 0xA0 leaves 0x20 and prints the other
// one.
void out_coding(uint8_t octet) {
    out((octet & 0x60) == 0 ? q931txt::kCcittCoding : q931txt::kNonCcittCoding);
}

// ---------------------------------------------------------------- printers
// Each gets the contents octets that lie inside the message (len of them).

void print_hex(const uint8_t* c, int len) {
    out_hex_field(c, len);
}

void print_call_state(const uint8_t* c, int len) {
    if (len < 1) return;
    trace_cat(TRACE_CAT_IE, q931txt::kCallState, c[0]);
}

void print_segment(const uint8_t* c, int len) {
    if (len < 1) return;
    // The top bit marks the first segment: 0x82 prints the first-segment line, 0x01 the subsequent
    // one.
    out(c[0] < 0x80 ? q931txt::kSegmentSubsequent : q931txt::kSegmentFirst);
}

void print_restart(const uint8_t* c, int len) {
    if (len < 1) return;
    out_value(q931txt::kRestartClass, c[0] & 0x07, q931txt::kRestartClassOther);
}

void print_notification(const uint8_t* c, int len) {
    if (len < 1) return;
    out_value(q931txt::kNotification, c[0] & 0x03, nullptr);
}

void print_signal(const uint8_t* c, int len) {
    if (len < 1) return;
    out_value(q931txt::kSignal, c[0], q931txt::kSignalOther);
}

void print_user_user(const uint8_t* c, int len) {
    if (len < 1) return;
    out_value(q931txt::kUserProtocol, c[0], q931txt::kUserProtocolOther);
    out_hex_field(c + 1, len - 1);
}

void print_transit(const uint8_t* c, int len) {
    if (len < 1) return;
    // One octet gives two lines: 0xA1 has 0x20 for a national network and 1 for a carrier code.
    out_value(q931txt::kNetworkType, c[0] & 0x70, q931txt::kNetworkTypeOther);
    out_value(q931txt::kNetworkId, c[0] & 0x0F, q931txt::kNetworkIdOther);
    out_hex_field(c + 1, len - 1);
}

void print_type_and_plan(uint8_t octet) {
    out_value(q931txt::kNumberType, octet & 0x70, q931txt::kNumberTypeOther);
    out_value(q931txt::kNumberingPlan, octet & 0x0F, q931txt::kNumberingPlanOther);
}

void print_called(const uint8_t* c, int len) {
    if (len < 1) return;
    print_type_and_plan(c[0]);
    out_hex_field(c + 1, len - 1);
}

// Serves both calling and connected numbers. With contents 21 83 35 35 the top bit of 0x21 is
// clear, so 0x83 is read as octet 3a (presentation allowed, network provided) and the digits start
// at index 2. With 0xA1 first there is no octet 3a and they start at index 1.
void print_calling(const uint8_t* c, int len) {
    if (len < 1) return;
    print_type_and_plan(c[0]);
    int digits = 1;
    if (!(c[0] & 0x80)) {  // octet 3a: presentation and screening
        digits = 2;
        if (len >= 2) {
            out_value(q931txt::kPresentation, c[1] & 0x60, nullptr);
            out_value(q931txt::kScreening, c[1] & 0x03, nullptr);
        }
    }
    out_hex_field(c + digits, len - digits);
}

// Contents 80 90 A3 print CCITT coding, speech, circuit mode, 64kbits and, from 0xA3 & 0x1F = 3,
// the G.711 A-law line. Fewer than three octets stop after the transfer capability.
void print_bearer(const uint8_t* c, int len) {
    if (len < 1) return;
    out_coding(c[0]);
    out_value(q931txt::kTransferCap, c[0] & 0x1F, q931txt::kTransferCapOther);
    if (len < 3) return;
    out_value(q931txt::kTransferMode, c[1] & 0x60, q931txt::kTransferModeOther);
    out_value(q931txt::kTransferRate, c[1] & 0x1F, q931txt::kTransferRateOther);
    // The layer-1 protocol octet: octet 5 with a rate multiplier and its
    // extension, octet 3 without.
    const int at = len == 3 ? 2 : len == 5 ? 4 : -1;
    // Lengths other than 3 and 5 leave the index at -1 and print no layer-1 line.
    if (at >= 0) out_value(q931txt::kLayer1, c[at] & 0x1F, q931txt::kLayer1Other);
}

// Walks the contents with an index because the interface octet is optional. For A9 83 81 the first
// octet lacks 0x40, so 0x83 is taken next (by number, B channel units) and 0x81 is printed as the
// channel number.
void print_channel(const uint8_t* c, int len) {
    if (len < 1) return;
    const uint8_t o1 = c[0];
    out(o1 & 0x40 ? q931txt::kExplicit : q931txt::kImplicit);
    out(o1 & 0x20 ? q931txt::kOtherInterface : q931txt::kBasic);
    out(o1 & 0x08 ? q931txt::kExclusive : q931txt::kPreferred);
    out(o1 & 0x04 ? q931txt::kDChannel : q931txt::kNotDChannel);
    out(q931txt::kSelection[o1 & 0x03]);
    int i = 1;
    if (o1 & 0x40) {
        if (i >= len) return;
        trace_cat(TRACE_CAT_IE, q931txt::kInterfaceId, c[i++]);
    }
    // Only selection value 1 goes on to the channel type and number octets; the other three values
    // end the printout here.
    if ((o1 & 0x03) != 0x01 || i >= len) return;
    const uint8_t o32 = c[i++];
    out_value(q931txt::kChannelCoding, o32 & 0x60, nullptr);
    out(o32 & 0x10 ? q931txt::kBySlotMap : q931txt::kByNumber);
    out_value(q931txt::kChannelType, o32 & 0x0F, q931txt::kChannelTypeOther);
    if (i < len) trace_cat(TRACE_CAT_IE, q931txt::kChannelNumber, c[i]);
}

void print_progress(const uint8_t* c, int len) {
    if (len < 1) return;
    out_value(q931txt::kProgressCoding, c[0] & 0x60, nullptr);
    out_value(q931txt::kProgressLocation, c[0] & 0x0F, q931txt::kLocationOther);
    if (len < 2) return;
    out_value(q931txt::kProgressDescription, c[1] & 0x0F, q931txt::kProgressDescriptionOther);
}

// Looks up class and number separately, and the masks drop the top bit. 0x91 is class 0x10, number
// 1, and prints the user busy line; 0x94 has no row for number 4 and prints the class line; 0xFF
// prints both its number line and its class line.
void print_cause_value(uint8_t value) {
    const uint8_t cls = value & 0x70;
    const uint8_t number = value & 0x0F;
    const char* class_text = nullptr;
    const char* number_text = nullptr;
    for (const q931txt::CauseText& t : q931txt::kCauses) {
        if (t.cause_class != cls) continue;
        if (t.number == q931txt::kClassText)
            class_text = t.text;
        else if (t.number == number)
            number_text = t.text;
    }
    if (number_text) out(number_text);
    // Interworking prints its class line after its one number's own.
    if (!number_text || cls == 0x70) out(class_text);
}

void print_cause(const uint8_t* c, int len) {
    if (len < 1) return;
    out_coding(c[0]);
    out_value(q931txt::kCauseLocation, c[0] & 0x0F, q931txt::kLocationOther);
    // With exactly four octets the second is the recommendation.
    const int at = len == 4 ? 2 : 1;
    // The index test covers contents of one octet, which give coding and location but no cause
    // line.
    if (at < len) print_cause_value(c[at]);
}

}  // namespace

// clang-format off
const std::array<IeNameRow, 29> IeNameTable = {{
    {0x00, "IE_SEGMENT_MSG", print_segment},
    {0x04, "IE_BEARER_CAPABILITY", print_bearer},
    {0x08, "IE_CAUSE", print_cause},
    {0x10, "IE_CALL_IDENTITY", print_hex},
    {0x14, "IE_CALL_STATUS", print_call_state},
    {0x18, "IE_CHANNEL_INFO", print_channel},
    {0x1A, "IE_AOC", print_hex},
    {0x1C, "IE_FACILITY", print_hex},
    {0x1E, "IE_PROG_INDICATION", print_progress},
    {0x20, "IE_NET_SPECIFIC_FACILITY", print_hex},
    {0x27, "IE_NOTIFY_INDICATION", print_notification},
    {0x28, "IE_DISPLAY", print_hex},
    {0x29, "IE_DATE_TIME", print_hex},
    {0x2C, "IE_KEYPAD_FACILITY", print_hex},
    {0x34, "IE_SIGNAL", print_signal},
    {0x4C, "IE_CONNECTED_NO", print_calling},
    {0x4D, "IE_CONNECTED_SUBADDR", print_hex},
    {0x6C, "IE_CALLING_NO", print_calling},
    {0x6D, "IE_CALLING_SUBADDR", print_hex},
    {0x70, "IE_CALLED_NO", print_called},
    {0x71, "IE_CALLED_SUBADDR", print_hex},
    {0x78, "IE_TRANSIT_NET_SELECT", print_transit},
    {0x79, "IE_RESTART_INDICATOR", print_restart},
    {0x7C, "IE_LOW_LAYER_COMPATIBLE", print_hex},
    {0x7D, "IE_HIGH_LAYER_COMPATIBLE", print_hex},
    {0x7E, "IE_USER_USER", print_user_user},
    {0xA0, "IE_MORE_DATA", nullptr},
    {0xA1, "IE_SENDING_COMPLETE", nullptr},
    {IE_TABLE_END, "UNKNOWN ELEMENTS", nullptr},
}};
// clang-format on

const char* TRACE_CallMsgName(uint8_t code) {
    for (const CallMsgNameRow& row : CallMsgName) {
        // A zero code ends the search before the comparison, so code 0 itself gets the unknown
        // name.
        if (row.code == 0) break;
        if (row.code == code) return row.name;
    }
    return q931txt::kUnknownMsg;
}

int TRACE_Ie(const uint8_t* ie, int avail) {
    if (avail < 1) return 0;
    const uint8_t id = ie[0];
    // This id and 0xA1 are single octets with no length after them. They must be handled before
    // the table search, which would take the next element's id for a length.
    if (id == 0xA0) {
        out(q931txt::kMoreData);
        return 1;
    }
    if (id == 0xA1) {
        out(q931txt::kSendingComplete);
        return 1;
    }
    for (const IeNameRow& row : IeNameTable) {
        if (row.id == IE_TABLE_END) break;
        if (row.id != id) continue;
        const int declared = avail >= 2 ? ie[1] : 0;
        // Printers see only octets inside the message. For 08 05 80 90 with avail 4, declared is 5
        // but len is 2; with avail 1 the difference is -1 and the clamp makes it 0.
        const int len = std::clamp(avail - 2, 0, declared);
        trace_cat(TRACE_CAT_IE, q931txt::kIeName, row.name);
        if (row.print) row.print(ie + 2, len);
        // Built from the declared length, so it can exceed avail; TRACE_CallMsg cuts it back.
        return declared + 2;
    }
    trace_cat(TRACE_CAT_IE, q931txt::kUndeclared, id);
    return 0;
}

int TRACE_CallMsg(const uint8_t* m, int n, int form) {
    // Either category is enough to go on, since the header and the element lines belong to
    // different ones.
    if (!trace_enabled(TRACE_CAT_SUDEX2) && !trace_enabled(TRACE_CAT_IE)) return 0;
    if (n < 1) return 0;
    const int skip = form == TRACE_FORM_MP ? 2 : 6;
    // c counts the code, the skipped octets and the type.
    int c = skip + 2;
    // The type is the last octet counted by c: m[3] in the MP form, m[7] in the board form. A
    // message too short to hold it shows 00, and the loop below does not run.
    const uint8_t type = c <= n ? m[c - 1] : 0;
    trace_cat(TRACE_CAT_SUDEX2, q931txt::kHeader, m[0], type, TRACE_CallMsgName(m[0]));
    const uint8_t* ie = m + c;
    while (c < n) {
        const int left = n - c;
        int k = TRACE_Ie(ie, left);
        // An id missing from the table is stepped over by its own length octet, so decoding
        // resumes at the next element: a length of 3 gives 5 octets. The result is at least 1 in
        // every case, which keeps the loop moving.
        if (k == 0) k = (left >= 2 ? ie[1] : 0) + 2;
        k = std::min(k, left);  // an IE claiming more than remains ends the message
        c += k;
        char hex[2 * 257 + 1];
        COM_HexToStr(ie, static_cast<size_t>(k), hex, sizeof hex);
        trace_cat(TRACE_CAT_IE, "%s", hex);
        ie += k;
        out(q931txt::kLineEnd);
    }
    out(q931txt::kRule);
    return 0;
}
