// Queue messages: a 4-byte header (source module, code, big-endian payload
// length) and a payload of at most 1020 bytes, with builders, readers and
// typed senders. Words and part lengths are in host byte order. Every reader
// checks the part lengths against the payload length and refuses (-1) a
// message whose parts do not add up.
#pragma once

#include <cstddef>
#include <cstdint>

using PT_MSGQ_ID = int32_t;

inline constexpr size_t PT_MSG_MAX = 1024;
inline constexpr size_t PT_MSG_HDR_SIZE = 4;
inline constexpr uint16_t PT_MSG_PAYLOAD_MAX = 1020;
inline constexpr uint8_t PT_MSG_SRC_MAX = 6;

struct PT_MSG {
    uint8_t src;
    uint8_t code;
    uint8_t len_hi;
    uint8_t len_lo;
    uint8_t payload[PT_MSG_PAYLOAD_MAX];
};
static_assert(sizeof(PT_MSG) == PT_MSG_MAX);

// Payload offsets within the message.
inline constexpr uint16_t PT_MSG_PACKET_HDR = 12;  // word + two part headers
inline constexpr uint16_t PT_MSG_WORDS3_LEN = 12;

// Header.
int ptMsgSetHdr(PT_MSG* msg, uint8_t src, uint8_t code, uint16_t payload_len);
int ptMsgSetSrc(PT_MSG* msg, uint8_t src);
int ptMsgSetCode(PT_MSG* msg, uint8_t code);
int ptMsgSetLen(PT_MSG* msg, uint16_t payload_len);
constexpr int ptMsgHdrSize() { return 4; }
int ptMsgGetSrc(const PT_MSG* msg, uint8_t* src);
int ptMsgGetCode(const PT_MSG* msg, uint8_t* code);
int ptMsgGetLen(const PT_MSG* msg, uint16_t* payload_len);
int ptMsgGetWord(const PT_MSG* msg, uint32_t* word);
int ptMsgGetHdr(const PT_MSG* msg, uint8_t* src, uint8_t* code, uint16_t* payload_len);

// Payload writers: each returns the end offset written, 0 when refused
// (no message, a null part with a nonzero length, or past 1024 bytes).
int ptMsgPutBytes(PT_MSG* msg, uint16_t offset, const void* bytes, uint16_t len);
int ptMsgPutData(PT_MSG* msg, const void* bytes, uint16_t len);
int ptMsgPutWordData(PT_MSG* msg, uint32_t word, const void* bytes, uint16_t len);
int ptMsgPutWords3(PT_MSG* msg, uint32_t w1, uint32_t w2, uint32_t w3);
int ptMsgPutPacket(PT_MSG* msg, uint32_t word, const void* part1, uint16_t l1, const void* part2, uint16_t l2);
int ptMsgPutWord2Data(PT_MSG* msg, uint32_t w1, uint32_t w2, const void* bytes, uint16_t len);

// Payload readers: 0, or -1 without a message or when malformed; every
// output is optional. Copying readers take the capacity of each buffer and
// refuse a part that does not fit.
int ptMsgGetWords3(const PT_MSG* msg, uint32_t* w1, uint32_t* w2, uint32_t* w3);
int ptMsgGetPacket(const PT_MSG* msg, uint32_t* word, void* part1, size_t part1_cap, uint16_t* l1,
                   void* part2, size_t part2_cap, uint16_t* l2);
int ptMsgParsePacket(const PT_MSG* msg, uint32_t* word, const uint8_t** part1, uint16_t* l1,
                     const uint8_t** part2, uint16_t* l2);
int ptMsgGetData(const PT_MSG* msg, void* bytes, size_t cap, uint16_t* len);
int ptMsgGetWordData(const PT_MSG* msg, uint32_t* word, void* bytes, size_t cap, uint16_t* len);
int ptMsgGetWord2Data(const PT_MSG* msg, uint32_t* w1, uint32_t* w2, void* bytes, size_t cap, uint16_t* len);
const uint8_t* ptMsgGetDataPtr(const PT_MSG* msg);
int ptMsgGetWordDataPtr(const PT_MSG* msg, uint32_t* word, const uint8_t** data);
int ptMsgParseWord2Data(const PT_MSG* msg, uint32_t* w1, uint32_t* w2, uint16_t* len, const uint8_t** data);

// Typed senders: build in a local 1024-byte buffer, post with priority 16.
int ptMsgSendWords3(PT_MSGQ_ID q, uint8_t src, uint8_t code, uint32_t w1, uint32_t w2, uint32_t w3);
int ptMsgSendPacket(PT_MSGQ_ID q, uint8_t src, uint8_t code, uint32_t word, const void* part1, uint16_t l1,
                    const void* part2, uint16_t l2);
int ptMsgSendData(PT_MSGQ_ID q, uint8_t src, uint8_t code, const void* bytes, uint16_t len);
int ptMsgSendWordData(PT_MSGQ_ID q, uint8_t src, uint8_t code, uint32_t word, const void* bytes, uint16_t len);
int ptMsgSendWord2Data(PT_MSGQ_ID q, uint8_t src, uint8_t code, uint32_t w1, uint32_t w2, const void* bytes,
                       uint16_t len);
