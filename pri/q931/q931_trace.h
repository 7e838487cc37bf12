// Decoded traces of the MP call messages: a header line with the MP call
// code, the Q.931 message type and the code's name, then every IE by name
// with its fields in words and its octets in hexadecimal. Only trace text;
// nothing is changed. An IE is read only as far as it lies inside the
// message.
#pragma once

#include <array>
#include <cstdint>

// Header form 1: the code is followed by the two length octets (the MP's
// messages); form 0: by the length and a four-octet element (the board's own).
inline constexpr int TRACE_FORM_BOARD = 0;
inline constexpr int TRACE_FORM_MP = 1;

// m from the code octet, n octets from there to the end of the message.
int TRACE_CallMsg(const uint8_t* m, int n, int form);
// The name of an MP call code; "UNKNOWN MSG" when the table has none.
const char* TRACE_CallMsgName(uint8_t code);
// One IE from its id octet, of which avail octets lie inside the message:
// the octets it occupies, or 0 for an id the table does not know.
int TRACE_Ie(const uint8_t* ie, int avail);

using IePrinter = void (*)(const uint8_t* content, int len);
struct IeNameRow {
    uint32_t id;
    const char* name;
    IePrinter print;  // nullptr: nothing beyond the name
};
inline constexpr uint32_t IE_TABLE_END = 0xFE;
extern const std::array<IeNameRow, 29> IeNameTable;
