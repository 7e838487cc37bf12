// Queue messages: header, payload forms, readers and typed senders.
#include "runtime/ptmsg.h"

#include <cerrno>
#include <cstring>

#include "runtime/msgq.h"

namespace {

// Builds, reads and sends the messages that the module queues carry. A message has a short header
// with source, code and payload length, then a payload: plain bytes, one word and bytes, two words
// and a counted part, three words, or one word and two counted parts. The Put functions fill the
// payload and leave the header alone, so each typed sender sets the header with the matching
// length, then the payload, then calls ptMsgQSend. Readers of a payload check the header's length
// before they touch it.
constexpr uint16_t kOffWord = 4;
constexpr uint16_t kOffP1Len = 10;
constexpr uint16_t kOffP1 = 12;

// Copied byte by byte because the position may be unaligned: after a first part of odd length, the
// second part's length field lies at an odd offset.
uint16_t load_u16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
uint32_t load_u32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
void store_u16(uint8_t* p, uint16_t v) {
    std::memcpy(p, &v, sizeof v);
}
void store_u32(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, sizeof v);
}

const uint8_t* raw(const PT_MSG* m) {
    return reinterpret_cast<const uint8_t*>(m);
}
uint8_t* raw(PT_MSG* m) {
    return reinterpret_cast<uint8_t*>(m);
}

// The header length is stored high byte first, unlike the words and part lengths, which are in
// host order. Bytes 0x01 and 0x2C give 300.
uint16_t payload_len(const PT_MSG* m) {
    return static_cast<uint16_t>(m->len_hi << 8 | m->len_lo);
}

// Header length that a reader may trust: within the message.
bool len_ok(const PT_MSG* m) {
    return payload_len(m) <= PT_MSG_PAYLOAD_MAX;
}

int refuse() {
    errno = EINVAL;
    return -1;
}

// A part header: two zero bytes, then the length in host order.
void put_part(uint8_t* at, const void* part, uint16_t len) {
    at[0] = 0;
    at[1] = 0;
    store_u16(at + 2, len);
    // An empty part may come with a null pointer, which memcpy must not be given.
    if (len > 0) std::memcpy(at + 4, part, len);
}

// Where the packet's parts lie, checked against the payload length.
struct PacketView {
    uint32_t word;
    // Points into the message itself and is null when the part is empty; p2 follows the same rule.
    const uint8_t* p1;
    uint16_t l1;
    const uint8_t* p2;
    uint16_t l2;
};

bool view_packet(const PT_MSG* m, PacketView& v) {
    if (!m || !len_ok(m)) return false;
    const uint16_t plen = payload_len(m);
    if (plen < PT_MSG_PACKET_HDR) return false;
    const uint8_t* b = raw(m);
    v.word = load_u32(b + kOffWord);
    v.l1 = load_u16(b + kOffP1Len);
    // l1 is bounded before it is used to find the second part's header, or a bad value would lead
    // the next read outside the message.
    if (v.l1 > plen - PT_MSG_PACKET_HDR) return false;
    // With l1 = 5 and l2 = 3, this field lies at byte 19 and the second part's data at bytes 21 to
    // 23.
    v.l2 = load_u16(b + kOffP1 + v.l1 + 2);
    // The parts must fill the payload exactly; spare bytes are refused as well as missing ones.
    if (PT_MSG_PACKET_HDR + v.l1 + v.l2 != plen) return false;
    v.p1 = v.l1 ? b + kOffP1 : nullptr;
    v.p2 = v.l2 ? b + kOffP1 + v.l1 + 4 : nullptr;
    return true;
}

bool copy_out(void* dst, size_t cap, const uint8_t* src, uint16_t len) {
    // A null target means that the caller does not want this part, so its length does not matter.
    if (!dst) return true;
    if (len > cap) return false;
    if (len) std::memcpy(dst, src, len);
    return true;
}

}  // namespace

int ptMsgSetHdr(PT_MSG* msg, uint8_t src, uint8_t code, uint16_t payload_len_) {
    // All checks come before the first store, so a refused call leaves the header as it was.
    if (!msg || src > PT_MSG_SRC_MAX || payload_len_ > PT_MSG_PAYLOAD_MAX) return -1;
    msg->src = src;
    msg->code = code;
    msg->len_hi = static_cast<uint8_t>(payload_len_ >> 8);
    msg->len_lo = static_cast<uint8_t>(payload_len_ & 0xFF);
    return 0;
}

int ptMsgSetSrc(PT_MSG* msg, uint8_t src) {
    if (!msg || src > PT_MSG_SRC_MAX) return -1;
    msg->src = src;
    return 0;
}

int ptMsgSetCode(PT_MSG* msg, uint8_t code) {
    if (!msg) return -1;
    msg->code = code;
    return 0;
}

int ptMsgSetLen(PT_MSG* msg, uint16_t len) {
    if (!msg || len > PT_MSG_PAYLOAD_MAX) return -1;
    msg->len_hi = static_cast<uint8_t>(len >> 8);
    msg->len_lo = static_cast<uint8_t>(len & 0xFF);
    return 0;
}

int ptMsgGetSrc(const PT_MSG* msg, uint8_t* src) {
    if (!msg) return -1;
    if (src) *src = msg->src;
    return 0;
}

int ptMsgGetCode(const PT_MSG* msg, uint8_t* code) {
    if (!msg) return -1;
    if (code) *code = msg->code;
    return 0;
}

int ptMsgGetLen(const PT_MSG* msg, uint16_t* len) {
    if (!msg) return -1;
    // Reports the stored value unchecked, so it can exceed PT_MSG_PAYLOAD_MAX; callers that rely
    // on it have to test it.
    if (len) *len = payload_len(msg);
    return 0;
}

// The word is read only when the message holds it: bytes 4..7 of a shorter
// one are what an earlier message left in the buffer.
int ptMsgGetWord(const PT_MSG* msg, uint32_t* word) {
    if (!msg || !len_ok(msg) || payload_len(msg) < sizeof(uint32_t)) return refuse();
    if (word) *word = load_u32(raw(msg) + kOffWord);
    return 0;
}

int ptMsgGetHdr(const PT_MSG* msg, uint8_t* src, uint8_t* code, uint16_t* len) {
    if (!msg) return -1;
    if (src) *src = msg->src;
    if (code) *code = msg->code;
    if (len) *len = payload_len(msg);
    // Success is the header size here, not 0 as in the getters for single fields.
    return ptMsgHdrSize();
}

// offset counts from the start of the message, header included. The result is the offset after the
// copied bytes, so calls can be chained: 6 bytes at offset 8 return 14. Refusal returns 0, and the
// header's length is not updated.
int ptMsgPutBytes(PT_MSG* msg, uint16_t offset, const void* bytes, uint16_t len) {
    if (!msg || !bytes || offset < PT_MSG_HDR_SIZE) return 0;
    if (static_cast<size_t>(offset) + len > PT_MSG_MAX) return 0;
    std::memcpy(raw(msg) + offset, bytes, len);
    return offset + len;
}

int ptMsgPutData(PT_MSG* msg, const void* bytes, uint16_t len) {
    if (!msg || (!bytes && len) || len > PT_MSG_PAYLOAD_MAX) return 0;
    if (len) std::memcpy(raw(msg) + 4, bytes, len);
    // Counts the 4 header bytes too, so an empty payload gives 4 and cannot be mistaken for the 0
    // of a refusal.
    return 4 + len;
}

int ptMsgPutWordData(PT_MSG* msg, uint32_t word, const void* bytes, uint16_t len) {
    if (!msg || (!bytes && len) || len > PT_MSG_PAYLOAD_MAX - 4) return 0;
    store_u32(raw(msg) + 4, word);
    if (len) std::memcpy(raw(msg) + 8, bytes, len);
    // The size of the whole message: a word and 6 bytes give 14, while the header's length for
    // them is 10.
    return 8 + len;
}

int ptMsgPutWords3(PT_MSG* msg, uint32_t w1, uint32_t w2, uint32_t w3) {
    if (!msg) return 0;
    store_u32(raw(msg) + 4, w1);
    store_u32(raw(msg) + 8, w2);
    store_u32(raw(msg) + 12, w3);
    return 16;
}

int ptMsgPutPacket(PT_MSG* msg, uint32_t word, const void* part1, uint16_t l1, const void* part2,
                   uint16_t l2) {
    if (!msg || (!part1 && l1) || (!part2 && l2)) return 0;
    // Summed as unsigned, so two large 16-bit lengths cannot wrap and slip past the limit. Parts
    // of 5 and 3 bytes give 20: the word, two 4-byte part headers and 8 bytes of data.
    const unsigned total = PT_MSG_PACKET_HDR + unsigned{l1} + l2;
    if (total > PT_MSG_PAYLOAD_MAX) return 0;
    uint8_t* b = raw(msg);
    store_u32(b + kOffWord, word);
    put_part(b + 8, part1, l1);
    put_part(b + kOffP1 + l1, part2, l2);
    // This is the payload length without the message header, unlike the result of ptMsgPutData.
    return static_cast<int>(total);
}

int ptMsgPutWord2Data(PT_MSG* msg, uint32_t w1, uint32_t w2, const void* bytes, uint16_t len) {
    if (!msg || (!bytes && len) || len > PT_MSG_PAYLOAD_MAX - 12) return 0;
    uint8_t* b = raw(msg);
    store_u32(b + 4, w1);
    store_u32(b + 8, w2);
    // The part's length goes to byte 14 and its data starts at byte 16, where ptMsgParseWord2Data
    // looks for them.
    put_part(b + 12, bytes, len);
    return 12 + len;
}

int ptMsgGetWords3(const PT_MSG* msg, uint32_t* w1, uint32_t* w2, uint32_t* w3) {
    // A longer payload is accepted and its remaining bytes are ignored.
    if (!msg || !len_ok(msg) || payload_len(msg) < PT_MSG_WORDS3_LEN) return -1;
    const uint8_t* b = raw(msg);
    if (w1) *w1 = load_u32(b + 4);
    if (w2) *w2 = load_u32(b + 8);
    if (w3) *w3 = load_u32(b + 12);
    return 0;
}

int ptMsgParsePacket(const PT_MSG* msg, uint32_t* word, const uint8_t** part1, uint16_t* l1,
                     const uint8_t** part2, uint16_t* l2) {
    PacketView v{};
    if (!view_packet(msg, v)) return refuse();
    if (word) *word = v.word;
    // The part pointers lead into msg, so they hold only as long as the message is neither changed
    // nor freed. On refusal no output is written.
    if (part1) *part1 = v.p1;
    if (l1) *l1 = v.l1;
    if (part2) *part2 = v.p2;
    if (l2) *l2 = v.l2;
    return 0;
}

int ptMsgGetPacket(const PT_MSG* msg, uint32_t* word, void* part1, size_t part1_cap, uint16_t* l1,
                   void* part2, size_t part2_cap, uint16_t* l2) {
    PacketView v{};
    if (!view_packet(msg, v)) return refuse();
    // If the second part does not fit, the first has already been copied, but the word and the
    // lengths are still untouched.
    if (!copy_out(part1, part1_cap, v.p1, v.l1) || !copy_out(part2, part2_cap, v.p2, v.l2)) return refuse();
    if (word) *word = v.word;
    if (l1) *l1 = v.l1;
    if (l2) *l2 = v.l2;
    return 0;
}

int ptMsgGetData(const PT_MSG* msg, void* bytes, size_t cap, uint16_t* len) {
    if (!msg || !len_ok(msg)) return refuse();
    const uint16_t n = payload_len(msg);
    if (!copy_out(bytes, cap, raw(msg) + 4, n)) return refuse();
    if (len) *len = n;
    return 0;
}

int ptMsgGetWordData(const PT_MSG* msg, uint32_t* word, void* bytes, size_t cap, uint16_t* len) {
    if (!msg || !len_ok(msg) || payload_len(msg) < 4) return refuse();
    // The rest after the word; the check above keeps this from going below zero.
    const uint16_t n = static_cast<uint16_t>(payload_len(msg) - 4);
    if (!copy_out(bytes, cap, raw(msg) + 8, n)) return refuse();
    if (word) *word = load_u32(raw(msg) + 4);
    if (len) *len = n;
    return 0;
}

int ptMsgParseWord2Data(const PT_MSG* msg, uint32_t* w1, uint32_t* w2, uint16_t* len, const uint8_t** data) {
    if (!msg || !len_ok(msg) || payload_len(msg) < 12) return refuse();
    const uint8_t* b = raw(msg);
    const uint16_t n = load_u16(b + 14);
    // Two words and a part header take 12 bytes, so a part of 6 bytes needs a payload length of
    // exactly 18.
    if (12u + n != payload_len(msg)) return refuse();
    if (w1) *w1 = load_u32(b + 4);
    if (w2) *w2 = load_u32(b + 8);
    if (len) *len = n;
    if (data) *data = n ? b + 16 : nullptr;
    return 0;
}

int ptMsgGetWord2Data(const PT_MSG* msg, uint32_t* w1, uint32_t* w2, void* bytes, size_t cap, uint16_t* len) {
    const uint8_t* data = nullptr;
    uint16_t n = 0;
    // Writes w1 and w2 straight to the caller, so they are already set if the copy below is
    // refused for lack of room.
    if (ptMsgParseWord2Data(msg, w1, w2, &n, &data) < 0) return -1;
    if (!copy_out(bytes, cap, data, n)) return refuse();
    if (len) *len = n;
    return 0;
}

const uint8_t* ptMsgGetDataPtr(const PT_MSG* msg) {
    // An empty payload gives null just like an unusable message, so the caller cannot tell them
    // apart by the result.
    if (!msg || !len_ok(msg) || payload_len(msg) == 0) return nullptr;
    return raw(msg) + 4;
}

int ptMsgGetWordDataPtr(const PT_MSG* msg, uint32_t* word, const uint8_t** data) {
    if (!msg || !len_ok(msg) || payload_len(msg) < 4) return refuse();
    if (word) *word = load_u32(raw(msg) + 4);
    // The number of bytes behind data is not returned; it is the header's length minus 4.
    if (data) *data = payload_len(msg) > 4 ? raw(msg) + 8 : nullptr;
    return 0;
}

int ptMsgSendWords3(PT_MSGQ_ID q, uint8_t src, uint8_t code, uint32_t w1, uint32_t w2, uint32_t w3) {
    PT_MSG m;
    if (ptMsgSetHdr(&m, src, code, PT_MSG_WORDS3_LEN) < 0) return refuse();
    // Needs no check, as this can fail only for a null message.
    ptMsgPutWords3(&m, w1, w2, w3);
    return ptMsgQSend(q, &m);
}

int ptMsgSendPacket(PT_MSGQ_ID q, uint8_t src, uint8_t code, uint32_t word, const void* part1, uint16_t l1,
                    const void* part2, uint16_t l2) {
    const unsigned total = PT_MSG_PACKET_HDR + unsigned{l1} + l2;
    // Tested before the cast below: parts of 40000 and 30000 bytes total 70012, which would shrink
    // to 4476 in 16 bits.
    if (total > PT_MSG_PAYLOAD_MAX) return refuse();
    PT_MSG m;
    if (ptMsgSetHdr(&m, src, code, static_cast<uint16_t>(total)) < 0) return refuse();
    if (ptMsgPutPacket(&m, word, part1, l1, part2, l2) == 0) return refuse();
    return ptMsgQSend(q, &m);
}

int ptMsgSendData(PT_MSGQ_ID q, uint8_t src, uint8_t code, const void* bytes, uint16_t len) {
    PT_MSG m;
    // This also bounds len, so no separate test is needed before the payload is filled.
    if (ptMsgSetHdr(&m, src, code, len) < 0) return refuse();
    if (ptMsgPutData(&m, bytes, len) == 0) return refuse();
    return ptMsgQSend(q, &m);
}

int ptMsgSendWordData(PT_MSGQ_ID q, uint8_t src, uint8_t code, uint32_t word, const void* bytes,
                      uint16_t len) {
    // Has to come before 4 + len is cut to 16 bits: a len of 65534 would otherwise turn into a
    // payload length of 2.
    if (len > PT_MSG_PAYLOAD_MAX - 4) return refuse();
    PT_MSG m;
    if (ptMsgSetHdr(&m, src, code, static_cast<uint16_t>(4 + len)) < 0) return refuse();
    if (ptMsgPutWordData(&m, word, bytes, len) == 0) return refuse();
    return ptMsgQSend(q, &m);
}

int ptMsgSendWord2Data(PT_MSGQ_ID q, uint8_t src, uint8_t code, uint32_t w1, uint32_t w2, const void* bytes,
                       uint16_t len) {
    if (len > PT_MSG_PAYLOAD_MAX - 12) return refuse();
    PT_MSG m;
    if (ptMsgSetHdr(&m, src, code, static_cast<uint16_t>(12 + len)) < 0) return refuse();
    // Returns 0 here when bytes is null although len is not 0; the length limit has already been
    // tested above.
    if (ptMsgPutWord2Data(&m, w1, w2, bytes, len) == 0) return refuse();
    return ptMsgQSend(q, &m);
}
