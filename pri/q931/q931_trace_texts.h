// Texts of the Q.931 trace decoders, byte-exact, in one place: the header
// and IE lines, and the words of every field printer by value.
#pragma once

#include <cstdint>

namespace q931txt {

// One row of a lookup table: a field value and the complete line printed for it. The printer's
// mask and its table belong together, so a change to one needs the same change in the other.
struct ValueText {
    // The field as it sits in the octet, not shifted down: a national number is 0x20 here, and a
    // row with 2 would never match under the mask 0x70.
    uint8_t value;
    // Carries its own line end, because out() adds none.
    const char* text;
};

// Takes the call code, the message type and the code's name, in that order. Code 0 with type 0x05
// gives [00(05) UNKNOWN MSG].
inline constexpr const char* kHeader = "[%02X(%02X) %s]\r\n";
// Closes every traced message once the loop over the elements is done, even when there were none.
inline constexpr const char* kRule = "---------------------------------------------------------\r\n";
// Ends the raw hex of a whole element, which is printed without a line end of its own.
inline constexpr const char* kLineEnd = "\r\n";
// Has no line end because it is returned as a name and placed inside kHeader.
inline constexpr const char* kUnknownMsg = "UNKNOWN MSG";
// One leading space sets the element name off from the field lines below it, which mostly start at
// the margin.
inline constexpr const char* kIeName = " %s\r\n";
// A finished line with the name written out, since TRACE_Ie prints it without reading IeNameTable.
// Renaming the table row alone would not change the trace.
inline constexpr const char* kMoreData = " IE_MORE_DATA\r\n";
// Also printed without a table lookup, so it too repeats the name held in IeNameTable.
inline constexpr const char* kSendingComplete = " IE_SENDING_COMPLETE\r\n";
// Takes the id octet: 0x55 has no row and prints 55 here. The raw hex of the element still
// follows, and decoding goes on behind it.
inline constexpr const char* kUndeclared = " Analysis Control Msg Failed: %02X MSG Undeclared\r\n";
// Takes digits already converted to text. It shows contents or a part of them, such as the digits
// of a number, while the later raw line also has the id and the length.
inline constexpr const char* kHexField = "  %s\r\n";

// Stands for bits 0x60 both clear, in the bearer and cause printers.
inline constexpr const char* kCcittCoding = "CCITT standard coding\r\n";
// Covers 0x20, 0x40 and 0x60 alike; the channel and progress printers have tables that tell these
// apart.
inline constexpr const char* kNonCcittCoding = "NON-CCITT standard coding\r\n";

// call state, segmented message
inline constexpr const char* kCallState = " U%d\r\n";
// Chosen when the first octet is below 0x80.
inline constexpr const char* kSegmentSubsequent = "subsequent segment to first\r\n";
inline constexpr const char* kSegmentFirst = "first segment of message\r\n";

// restart indicator (class, & 0x07)
inline constexpr ValueText kRestartClass[] = {
    {0, "indicated channels\r\n"}, {6, "single interface\r\n"}, {7, "all interfaces\r\n"}};
// Printed for classes 1 to 5, the values of the three-bit field without a row.
inline constexpr const char* kRestartClassOther = "[class] reserved\r\n";

// notification indicator (& 0x03)
inline constexpr ValueText kNotification[] = {{0, "user suspended\r\n"},
                                              {1, "use rresumed\r\n"},
                                              {2, "bearer service change\r\n"},
                                              {3, "[notification] reserved\r\n"}};

// signal
inline constexpr ValueText kSignal[] = {
    {0x00, "dial tone on\r\n"},
    {0x01, "ring back tone on\r\n"},
    {0x02, "intercept tone on\r\n"},
    {0x03, "network congestion tone on\r\n"},
    {0x04, "busy tone on\r\n"},
    {0x05, "confirm tone on\r\n"},
    {0x06, "answer tone on\r\n"},
    {0x07, "call waiting tone on\r\n"},
    {0x08, "off-hook warning tone on\r\n"},
    {0x3F, "tones off\r\n"},
    {0x40, "alerting on - pattern 0\r\n"},
    {0x41, "alerting on - pattern 1\r\n"},
    {0x42, "alerting on - pattern 2\r\n"},
    {0x43, "alerting on - pattern 3\r\n"},
    {0x44, "alerting on - pattern 4\r\n"},
    {0x45, "alerting on - pattern 5\r\n"},
    {0x46, "alerting on - pattern 6\r\n"},
    {0x47, "alerting on - pattern 7\r\n"},
    {0x4F, "alerting off\r\n"},
};
// The signal octet is looked up unmasked, so this covers every gap in the table, for example 0x09
// to 0x3E and 0x48 to 0x4E.
inline constexpr const char* kSignalOther = "[signal value] reserved\r\n";

// user-user protocol discriminator
inline constexpr ValueText kUserProtocol[] = {
    {0, "User-specific protocol\r\n"},
    {1, "OSI high layer protocol\r\n"},
    {2, "X.244\r\n"},
    {3, "Reserved for system management convergence function\r\n"},
    {4, "IA5 characters\r\n"},
    {7, "CCITT Recommendation V.120 rate adaption\r\n"},
    {8, "Q.931 (I.451) user-network call control messages\r\n"},
};
// Reached by 5, 6 and everything from 9 up, as the whole octet is compared.
inline constexpr const char* kUserProtocolOther = "[protocol discriminator] reserved\r\n";

// transit network selection (& 0x70, & 0x0F)
inline constexpr ValueText kNetworkType[] = {
    {0x00, "user specified\r\n"}, {0x20, "national network\r\n"}, {0x30, "international network\r\n"}};
// Left for 0x10 and for 0x40 to 0x70 once the mask is applied.
inline constexpr const char* kNetworkTypeOther = "[network type] reserved\r\n";
// Matched against the low four bits of the octet whose bits 0x70 pick the network type.
inline constexpr ValueText kNetworkId[] = {
    {0, "unkown\r\n"}, {1, "carrier code\r\n"}, {3, "data network code\r\n"}};
// Covers 2 and 4 to 15.
inline constexpr const char* kNetworkIdOther = "[network identification] reserved\r\n";

// numbers (& 0x70, & 0x0F, octet 3a)
inline constexpr ValueText kNumberType[] = {
    {0x00, "unkown\r\n"},
    {0x10, "international number\r\n"},
    {0x20, "national number\r\n"},
    {0x30, "network specific number\r\n"},
    {0x40, "subscriber number\r\n"},
    {0x60, "abbreviated number\r\n"},
};
// Only 0x50 and 0x70 have no row and end up here.
inline constexpr const char* kNumberTypeOther = "[number type] reserved\r\n";
// Uses the low half of the number type octet: 0x81 gives type 0x00 and plan 1, the ISDN numbering
// plan.
inline constexpr ValueText kNumberingPlan[] = {
    {0, "unkown\r\n"},
    {1, "ISDN numbering plan\r\n"},
    {3, "data numbering plan\r\n"},
    {4, "telex numbering plan\r\n"},
    {8, "national standard numbering plan\r\n"},
    {9, "private numbering plan\r\n"},
};
// Covers 2, 5 to 7 and 10 to 15.
inline constexpr const char* kNumberingPlanOther = "[numbering plan] reserved\r\n";
// Lists all four values of the mask 0x60. print_calling passes no fallback, so a row taken out
// would leave its value without a line.
inline constexpr ValueText kPresentation[] = {{0x00, "presentation allowed\r\n"},
                                              {0x20, "presentation restricted\r\n"},
                                              {0x40, "number not available\r\n"},
                                              {0x60, "[present indicator] reserved\r\n"}};
// Complete for the mask 0x03, again with no fallback: 0x83 leaves 3, network provided.
inline constexpr ValueText kScreening[] = {{0, "not screened\r\n"},
                                           {1, "verified & passed\r\n"},
                                           {2, "verified & failed\r\n"},
                                           {3, "network provided\r\n"}};

// bearer capability
inline constexpr ValueText kTransferCap[] = {
    {0x00, "speech\r\n"},
    {0x08, "unrestricted digital info\r\n"},
    {0x09, "restricted digital info\r\n"},
    {0x10, "3.1kHz audio\r\n"},
    {0x11, "7kHz audio\r\n"},
    {0x18, "video\r\n"},
};
// Covers the five-bit values without a row, such as 0x01 or 0x1F.
inline constexpr const char* kTransferCapOther = "[transfer capability] reserved\r\n";
// Two of the four values of the mask 0x60 have rows; 0x20 and 0x60 print kTransferModeOther.
inline constexpr ValueText kTransferMode[] = {{0x00, "circuit mode\r\n"}, {0x40, "packet mode\r\n"}};
inline constexpr const char* kTransferModeOther = "transfer mode\r\n";
// Keyed by the low five bits of the octet that also holds the transfer mode: 0x90 gives circuit
// mode and 0x10, 64kbits.
inline constexpr ValueText kTransferRate[] = {
    {0x00, "packet mode calls\r\n"}, {0x10, "64kbits\r\n"},   {0x11, "64*2kbits\r\n"},
    {0x13, "384kbits\r\n"},          {0x15, "1536kbits\r\n"}, {0x17, "1920kbits\r\n"},
};
// Printed for rates such as 0x12 or 0x18 that have no row.
inline constexpr const char* kTransferRateOther = "[transfer rate] reserved\r\n";
// Keyed by the low five bits, so 0xA2 and 0xA3 give 2 and 3, the two G.711 laws. Values 7, 8 and 9
// share one text; only the raw hex line tells them apart.
inline constexpr ValueText kLayer1[] = {
    {1, "CCITT standarde rate adapt V.110/X.30\r\n"},
    {2, "recommandation G.711 u-law\r\n"},
    {3, "recommandation G.711 A-law\r\n"},
    {4, "recommandation G.712 32kbits\r\n"},
    {5, "recommandation G.722&G.725 7kHz audio\r\n"},
    {6, "recommandation G.7XX 384kbits video\r\n"},
    {7, "NON-CCITT standard rate adaption\r\n"},
    {8, "NON-CCITT standard rate adaption\r\n"},
    {9, "NON-CCITT standard rate adaption\r\n"},
};
// Covers 0 and 10 to 31.
inline constexpr const char* kLayer1Other = "[layer 1 protocol] reserved\r\n";

// channel identification
inline constexpr const char* kImplicit = "interface implicitly identified\r\n";
// Goes with bit 0x40, which also tells print_channel that an interface octet comes before the
// channel octets.
inline constexpr const char* kExplicit = "interface explicitly identified\r\n";
inline constexpr const char* kBasic = "basic interface\r\n";
// Goes with bit 0x20; when it is clear, kBasic is printed.
inline constexpr const char* kOtherInterface = "other inferface\r\n";
inline constexpr const char* kPreferred = "indicated channel preferred\r\n";
// Goes with bit 0x08; when it is clear, the channel is only preferred.
inline constexpr const char* kExclusive = "exclusive\r\n";
inline constexpr const char* kNotDChannel = "is not D-channel\r\n";
// Goes with bit 0x04, independent of the selection in the low two bits.
inline constexpr const char* kDChannel = "D-channel\r\n";
// Indexed directly by the low two bits, with no search and no fallback, so it must keep four
// entries in the order 0 to 3.
inline constexpr const char* kSelection[] = {"no channel\r\n", "B1 channel\r\n", "B2 channel\r\n",
                                             "any channel\r\n"};
// Has no line end, so the next text printed continues on the same line.
inline constexpr const char* kInterfaceId = " %02x";
// Holds every value of the mask 0x60, because print_channel gives no fallback.
inline constexpr ValueText kChannelCoding[] = {{0x00, "CCITT standard coding\r\n"},
                                               {0x20, "resered for other international\r\n"},
                                               {0x40, "national standard\r\n"},
                                               {0x60, "standard defined for network\r\n"}};
inline constexpr const char* kByNumber = "indicated by num in following octet\r\n";
// Goes with bit 0x10. The octet after it is printed through kChannelNumber in either case, as
// plain hex.
inline constexpr const char* kBySlotMap = "indicated by slot map in following octet\r\n";
// Keyed by the low four bits of the same octet: 0x83 leaves 3, B channel units.
inline constexpr ValueText kChannelType[] = {{3, "B channel units\r\n"},
                                             {6, "H0 channel units\r\n"},
                                             {8, "H11 channel units\r\n"},
                                             {9, "H12 channel units\r\n"}};
// Covers the twelve values of the four-bit field other than 3, 6, 8 and 9.
inline constexpr const char* kChannelTypeOther = "[channel type] reserved\r\n";
// Shows the octet unmasked and in lower case, so channel 1 sent as 0x81 prints as 81.
inline constexpr const char* kChannelNumber = " %02x\r\n";

// progress indicator
inline constexpr ValueText kProgressCoding[] = {{0x00, "CCITT standard coding\r\n"},
                                                {0x20, "reserved\r\n"},
                                                {0x40, "national standard\r\n"},
                                                {0x60, "stnadard to identified location\r\n"}};
// Not interchangeable with kCauseLocation: the wording differs and there is no row for 3, which
// prints kLocationOther here but the transit network line there.
inline constexpr ValueText kProgressLocation[] = {
    {0, "user\r\n"},
    {1, "private net serving local user\r\n"},
    {2, "public net serving local user\r\n"},
    {4, "public net serving remote user\r\n"},
    {5, "private net serving remote user\r\n"},
    {7, "international network\r\n"},
    {10, "network beyond interworking point\r\n"},
};
// Keyed by the low four bits of the second octet: 0x88 leaves 8, the in-band line.
inline constexpr ValueText kProgressDescription[] = {
    {1, "call is not end-to-end ISDN\r\n"},       {2, "destination address is none-ISND\r\n"},
    {3, "origination address is none-ISND\r\n"},  {4, "call has returned to the ISDN\r\n"},
    {8, "In-band/appropriate pattern avail\r\n"},
};
// Covers 0, 5 to 7 and 9 to 15.
inline constexpr const char* kProgressDescriptionOther = "[progress description] reserved\r\n";
// Shared by the progress and cause printers, so a change of wording shows up in both.
inline constexpr const char* kLocationOther = "[location] reserved\r\n";

// cause
inline constexpr ValueText kCauseLocation[] = {
    {0, "user\r\n"},
    {1, "private network serving local user\r\n"},
    {2, "public network serving local user\r\n"},
    {3, "transit network\r\n"},
    {4, "public network serving remote user\r\n"},
    {5, "private network serving remote user\r\n"},
    {7, "international network\r\n"},
    {10, "network beyond interworking point\r\n"},
};

// Cause texts by class (value & 0x70) and number (value & 0x0F); a number
// not listed prints its class's last text (the number 0xFF in the table).
inline constexpr uint8_t kClassText = 0xFF;
// A cause needs two keys, so it has its own row type and its own search in print_cause_value.
struct CauseText {
    // The class in place, 0x00 to 0x70 in steps of 0x10.
    uint8_t cause_class;
    // 0 to 15, or kClassText for the class line. A masked number is at most 0x0F and so cannot be
    // mistaken for 0xFF.
    uint8_t number;
    const char* text;
};
// Each of the eight classes must keep its kClassText row, because print_cause_value prints that
// text whenever a number has no row. The search runs through the whole table and the last match
// wins, so a second row with the same class and number would replace the first.
inline constexpr CauseText kCauses[] = {
    {0x00, 1, "unallocated number\r\n"},
    {0x00, 2, "no route to specified transit network\r\n"},
    {0x00, 3, "no route dest channel unacceptable\r\n"},
    {0x00, 6, "channel unacceptable\r\n"},
    {0x00, 7, "call awared & delivered in an channel\r\n"},
    {0x00, kClassText, "normal event class 0\r\n"},
    {0x10, 0, "normal call clearing\r\n"},
    {0x10, 1, "user busy\r\n"},
    {0x10, 2, "no user responding\r\n"},
    {0x10, 3, "no answer from user\r\n"},
    {0x10, 5, "call rejected\r\n"},
    {0x10, 6, "number changed\r\n"},
    {0x10, 10, "non-selected user clearing\r\n"},
    {0x10, 11, "dest out of order\r\n"},
    {0x10, 12, "invalid number format\r\n"},
    {0x10, 13, "facility rejected\r\n"},
    {0x10, 14, "response to status enquiry\r\n"},
    {0x10, 15, "normal event, unspecified\r\n"},
    {0x10, kClassText, "normal event class 1\r\n"},
    {0x20, 2, "no circuit channel available\r\n"},
    {0x20, 6, "network out of order\r\n"},
    {0x20, 9, "temporary failure\r\n"},
    {0x20, 10, "switching equipment congestion\r\n"},
    {0x20, 11, "access information discarded\r\n"},
    {0x20, 12, "request not available\r\n"},
    {0x20, 15, "resource unavailable, unspecified\r\n"},
    {0x20, kClassText, "resource unavailable class\r\n"},
    {0x30, 1, "quality service unavailable\r\n"},
    {0x30, 2, "requested facility not subscried\r\n"},
    {0x30, 9, "bearer capability not authorized\r\n"},
    {0x30, 10, "bearer capability not pesently available\r\n"},
    {0x30, 15, "service or option not available, unspecified\r\n"},
    {0x30, kClassText, "service or option not available class\r\n"},
    {0x40, 1, "bearer capability not inplemented\r\n"},
    {0x40, 2, "channel type not inplemented\r\n"},
    {0x40, 5, "requested facility not inplemented\r\n"},
    {0x40, 6, "only restricted digit info available\r\n"},
    {0x40, 15, "service or option not implemented, unspecified\r\n"},
    {0x40, kClassText, "service or option not implemented class\r\n"},
    {0x50, 1, "invalid call reference value\r\n"},
    {0x50, 2, "identified channel not exist\r\n"},
    {0x50, 3, "suspend call exist, but identity does not\r\n"},
    {0x50, 4, "call identity in use\r\n"},
    {0x50, 5, "no call suspend\r\n"},
    {0x50, 6, "call having requested call identity has been cleared\r\n"},
    {0x50, 8, "incompatible destination\r\n"},
    {0x50, 11, "invalid transit network selection\r\n"},
    {0x50, 15, "invalid message, unspecified\r\n"},
    {0x50, kClassText, "invalid message class\r\n"},
    {0x60, 0, "mendatory information element is missing\r\n"},
    {0x60, 1, "message type non existent or not implemented\r\n"},
    {0x60, 2, "message not compatible with call state\r\n"},
    {0x60, 3, "information element non existent or not implementedr\r\n"},
    {0x60, 4, "invalid information element contents\r\n"},
    {0x60, 5, "message not compatible with call state\r\n"},
    {0x60, 6, "recovery on timer expiry\r\n"},
    {0x60, 15, "protocol error, unspecified\r\n"},
    {0x60, kClassText, "protocol error class\r\n"},
    {0x70, 15, "interworking, unspecified\r\n"},
    {0x70, kClassText, "interworking class\r\n"},
};

}  // namespace q931txt
