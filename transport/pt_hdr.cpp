// Packet header, sender kind and type bytes, sequence numbers, address blocks
// and the element format of the management payloads.
#include <cstring>

#include "platform/byte_order.h"
#include "transport/pt_internal.h"

// Translates between structures and the bytes on the wire, and derives a packet's header from the
// message that carries it. ptPktBuildHdr parses the message, takes the length, kind and type from
// it, draws a number from the shared counter g_seq and has the 14 header bytes written. Management
// payloads are lists of id, length and value: ptElemPut and ptElemFind handle single elements, and
// the group functions build on the same form. Header fields are big-endian, while address blocks
// are little-endian.
void ptHdrWrite(uint8_t* p, const PT_PKT_HDR& h) {
    p[0] = h.version;
    p[1] = h.kind;
    p[2] = h.type;
    p[3] = h.flags;
    put_be16(p + 4, h.length);
    put_be16(p + 6, h.seq);
    put_be16(p + 8, h.ack_seq);
    put_be16(p + 10, h.checksum);
    put_be16(p + 12, h.code);
}

// No length is checked: p has to point to 14 readable bytes.
PT_PKT_HDR ptHdrRead(const uint8_t* p) {
    return PT_PKT_HDR{p[0],        p[1],        p[2],         p[3],        be16(p + 4),
                      be16(p + 6), be16(p + 8), be16(p + 10), be16(p + 12)};
}

uint8_t ptPktKindByte(const PT_MSG* msg) {
    if (!msg) return PT_KIND_BOARD;
    return (msg->src >= PT_MSGQ_OBJ_APP_SUB1 && msg->src <= PT_MSGQ_OBJ_APP_SUB3) ? PT_KIND_SUB
                                                                                  : PT_KIND_BOARD;
}

// Type nibble from the code, the first word and the source module; subtype
// from the code. A nibble of 0 marks a request that gets no packet.
uint8_t ptPktTypeByte(const PT_MSG* msg) {
    if (!msg) return 0;
    // No branch below accepts word 0, so a message without a usable word gets type 0 and thus no
    // packet.
    uint32_t w = 0;
    ptMsgGetWord(msg, &w);
    const unsigned code = msg->code, src = msg->src;
    // Codes 0 to 3 and 4 to 7 both map to subtypes 1 to 4, and higher codes to 0. Code 2 with word
    // 24 from source 0 gives subtype 3 and type 5, together 0x53.
    const unsigned sub = code <= 3 ? code + 1 : (code <= 7 ? code - 3 : 0);
    unsigned type = 0;
    const bool ctl_src = src == PT_MSGQ_OBJ_PROT_TX || src == PT_MSGQ_OBJ_PROT_RX;
    // Codes 5 to 7 get type 2 from any source; the others, except 4, get type 1 only from the two
    // protocol modules.
    if (w == 1 || w == 3) {
        if (code >= 5 && code <= 7)
            type = 2;
        else if (code != 4 && ctl_src)
            type = 1;
    } else if (code == 1 && w >= 14 && w <= 17) {
        type = 1;
    } else if ((code == 0 && (w == 10 || w == 12)) || (code == 1 && (w == 19 || w == 21)) ||
               (code == 2 && (w == 27 || w == 29)) || (code == 3 && (w == 35 || w == 37))) {
        type = 3;
    } else if (code == 2 &&
               (((w == 23 || w == 24) && src == 0) || ((w == 25 || w == 26) && (src == 0 || src == 5)))) {
        type = 5;
    } else if (code == 3 &&
               (((w == 31 || w == 32) && src == 5) || ((w == 33 || w == 34) && (src == 0 || src == 5)))) {
        type = 5;
    }
    return static_cast<uint8_t>(type << 4 | sub);
}

// Words 14 to 17 with a payload of exactly two bytes count. payload_len is written only on a
// match, so ptPktBuildHdr can preset it with the real length and have it replaced by 0.
int ptIsAckMsg(const PT_MSG* msg, uint16_t* payload_len) {
    uint32_t w = 0;
    uint16_t l2 = 0;
    if (ptMsgParsePacket(msg, &w, nullptr, nullptr, nullptr, &l2) != 0) return 0;
    if (w < 14 || w > 17 || l2 != 2) return 0;
    if (payload_len) *payload_len = 0;
    return 1;
}

namespace {
uint16_t g_seq = 0;  // under the send semaphore
}

// The counter steps before it is returned, and 0 takes the place of PT_SEQ_NONE, which marks the
// absence of a number.
uint16_t ptNextSeqNo() {
    ++g_seq;
    if (g_seq == PT_SEQ_NONE) g_seq = 0;
    return g_seq;
}

// Sets the last number used, not the next one: after 99 the next packet gets 100, unless that is
// PT_SEQ_NONE.
void ptSetSeqNo(uint16_t counter) {
    g_seq = counter;
}

int ptPktBuildHdr(uint8_t* area, const PT_MSG* msg, uint8_t flags, uint16_t ack_seq) {
    if (!area || !msg) return -1;
    uint32_t w = 0;
    uint16_t l2 = 0;
    if (ptMsgParsePacket(msg, &w, nullptr, nullptr, nullptr, &l2) != 0) return -1;
    uint16_t len = l2;
    ptIsAckMsg(msg, &len);
    // The checksum and code fields stay 0 in the header written here.
    PT_PKT_HDR h{};
    h.version = PT_VERSION;
    h.kind = ptPktKindByte(msg);
    h.type = ptPktTypeByte(msg);
    h.flags = flags;
    h.length = len;
    // The number is taken even for a refused type: the gap shows in the numbering.
    h.seq = ptNextSeqNo();
    h.ack_seq = ack_seq;
    ptHdrWrite(area, h);
    // Either nibble being zero refuses the packet: 0x03 has no type and 0x10 no subtype. The
    // header bytes have been written by then, so the caller must go by the return value.
    if (h.type <= 0x0F || (h.type & 0x0F) == 0) return -1;
    return 0;
}

// --- address blocks and elements ---------------------------------------------

int ptAddrBlockPut(uint8_t* b, uint32_t ip_host, uint16_t port) {
    if (!b) return 0;
    b[0] = 2;
    b[1] = 4;
    for (int i = 0; i < 4; ++i) b[2 + i] = static_cast<uint8_t>(ip_host >> (8 * i));
    b[6] = 7;
    b[7] = 2;
    b[8] = static_cast<uint8_t>(port);
    b[9] = static_cast<uint8_t>(port >> 8);
    return 10;
}

int ptMcastAddrBlock(uint8_t* buffer) {
    return ptAddrBlockPut(buffer, PT_MCAST_GROUP, PT_MCAST_PORT);
}

int ptMsgSendMcastPacket(PT_MSGQ_ID q, uint8_t src, const void* part2, uint16_t l2) {
    uint8_t block[16];
    const int l1 = ptMcastAddrBlock(block);
    // Code 5 with word 3 gives type byte 0x22 in ptPktTypeByte.
    return ptMsgSendPacket(q, src, 5, 3, block, static_cast<uint16_t>(l1), part2, l2);
}

// Returns the offset of the first matching element's id byte, or -1. In 17 1 1 33 1 0, id 33 is
// found at 3. A match whose value runs past the end counts as missing, and the search does not go
// on behind it.
int ptElemFind(const uint8_t* buf, int len, uint8_t id) {
    if (!buf || len < 0) return -1;
    int off = 0;
    while (off + 2 <= len) {
        const int elen = buf[off + 1];
        if (buf[off] == id) return off + 2 + elen <= len ? off : -1;
        if (len - off < 3) return -1;
        off += 2 + elen;
    }
    return -1;
}

int ptIeFind(const uint8_t* list, size_t len, uint8_t id) {
    // The limit keeps the length positive when it becomes an int.
    return ptElemFind(list, static_cast<int>(len > 0xFFFF ? 0xFFFF : len), id);
}

// An empty element may have a null value. The caller has to provide 2 + len bytes of room, since
// the size of buf is not known here.
int ptElemPut(uint8_t* buf, uint8_t id, uint8_t len, const void* value) {
    if (!buf || (len != 0 && !value)) return 0;
    buf[0] = id;
    buf[1] = len;
    if (len) std::memcpy(buf + 2, value, len);
    return 2 + len;
}

// Offset 0 is a valid result, so failure has to be tested as less than 0. A value larger than cap
// fails and leaves the outputs alone; a shorter one succeeds, so callers that need an exact size
// must look at out_len.
int ptElemGet(const uint8_t* buf, uint16_t len, uint8_t id, uint8_t* out_len, void* value, size_t cap) {
    const int off = ptElemFind(buf, len, id);
    if (off < 0) return -1;
    const uint8_t elen = buf[off + 1];
    if (elen > cap) return -1;
    if (out_len) *out_len = elen;
    if (value && elen) std::memcpy(value, buf + off + 2, elen);
    return off;
}

namespace {

// Size of each group header element's value, by id 49..55.
constexpr uint8_t kGroupElemLen[7] = {2, 2, 6, 4, 2, 6, 4};

}  // namespace

// Takes up to seven elements in any order and stops at the first foreign id, so the result is the
// offset where the rest of the list begins. Fields that did not come stay zero, and a repeated id
// overwrites the earlier value.
int ptGroupHdrGet(const uint8_t* list, size_t len, PT_GROUP_HDR* out) {
    if (!list || !out) return 0;
    *out = PT_GROUP_HDR{};
    size_t off = 0;
    for (int n = 0; n < 7 && off + 2 <= len; ++n) {
        const uint8_t id = list[off], elen = list[off + 1];
        // This range also keeps the index into kGroupElemLen within 0 to 6.
        if (id < 49 || id > 55) break;
        if (off + 2 + elen > len) break;
        const uint8_t* v = list + off + 2;
        // A value of the wrong size is stepped over but not taken.
        if (elen == kGroupElemLen[id - 49]) {
            switch (id) {
                case 49:
                    out->claim = be16(v);
                    break;
                case 50:
                    out->group_id = be16(v);
                    break;
                case 51:
                    std::memcpy(out->mac, v, 6);
                    break;
                case 52:
                    out->ip = be32(v);
                    break;
                case 53:
                    out->owner = be16(v);
                    break;
                case 54:
                    std::memcpy(out->tag, v, 6);
                    break;
                case 55:
                    out->owner_ip = be32(v);
                    break;
            }
            // One bit for each id taken: 52 sets bit 3, value 8, and all seven give 0x7F.
            out->seen = static_cast<uint8_t>(out->seen | 1u << (id - 49));
        }
        off += 2 + elen;
    }
    return static_cast<int>(off);
}

int ptGroupBuild(uint8_t* buf, uint8_t code, const PT_GROUP_HDR& h, bool request_flag, bool granted) {
    if (!buf) return 0;
    uint8_t v[6];
    int n = 0;
    buf[n++] = 2;
    buf[n++] = code;
    put_be16(v, h.claim);
    n += ptElemPut(buf + n, 49, 2, v);
    put_be16(v, h.group_id);
    n += ptElemPut(buf + n, 50, 2, v);
    n += ptElemPut(buf + n, 51, 6, h.mac);
    put_be32(v, h.ip);
    n += ptElemPut(buf + n, 52, 4, v);
    put_be16(v, h.owner);
    n += ptElemPut(buf + n, 53, 2, v);
    n += ptElemPut(buf + n, 54, 6, h.tag);
    put_be32(v, h.owner_ip);
    n += ptElemPut(buf + n, 55, 4, v);
    // 0 stands for granted in result element 33. In a request the same byte goes into element 17,
    // where ptGroupDispatch reads 1 as the wish for a unicast answer; granted = false therefore
    // asks for one.
    v[0] = granted ? 0 : 1;
    n += ptElemPut(buf + n, request_flag ? 17 : 33, 1, v);
    return n;
}
