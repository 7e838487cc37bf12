// Header checksum and integrity code. The integrity code is the message
// authenticator of ISO 8731-2 carried over to 16-bit words, keyed per packet
// from header fields and a 32-bit seed; its masks and fixed seeds are
// settings shared with the MP.
#include <algorithm>
#include <atomic>

#include "platform/settings.h"
#include "transport/pt_internal.h"

namespace {

// Settings consumed by the check code. ptPktCheckCode applies the four masks to its multipliers in
// every step, while ptSeedMode picks among the three seeds by packet type.
struct CheckKeys {
    uint16_t or_f, and_f, or_g, and_g;
    uint32_t seed_ack, seed_peer, seed_type4;
};

CheckKeys load_keys() {
    // Each mask keeps only the low 16 bits of its 32-bit setting; the seeds keep all 32.
    return CheckKeys{
        static_cast<uint16_t>(settings::u32("transport.maa_or_f")),
        static_cast<uint16_t>(settings::u32("transport.maa_and_f")),
        static_cast<uint16_t>(settings::u32("transport.maa_or_g")),
        static_cast<uint16_t>(settings::u32("transport.maa_and_g")),
        settings::u32("transport.seed_ack"),
        settings::u32("transport.seed_peer"),
        settings::u32("transport.seed_type4"),
    };
}

// Read once; ptCheckKeysReload picks up changed settings (start-up, tests).
CheckKeys g_keys;
std::atomic<bool> g_keys_loaded{false};

const CheckKeys& keys() {
    // The acquire load pairs with the release store, so a thread that finds the flag set also sees
    // the values stored before it.
    if (!g_keys_loaded.load(std::memory_order_acquire)) {
        g_keys = load_keys();
        g_keys_loaded.store(true, std::memory_order_release);
    }
    return g_keys;
}

uint16_t word_at(const uint8_t* p, size_t i) {
    return be16(p + 2 * i);
}

// Multiplication modulo 2^16 - 1.
uint16_t mul1(uint16_t a, uint16_t b) {
    // 2^16 leaves remainder 1 here, so the high half is simply added to the low half, and the
    // carry of that sum is added once more. 0x8000 * 2 = 0x10000 gives 1 + 0 = 1. A multiple of
    // the modulus comes out as 0xFFFF unless a factor is 0.
    const uint32_t p = uint32_t{a} * b;
    const uint32_t s = (p >> 16) + (p & 0xFFFF);
    return static_cast<uint16_t>((s & 0xFFFF) + (s >> 16));
}

// Multiplication modulo 2^16 - 2.
uint16_t mul2(uint16_t a, uint16_t b) {
    // 2^16 leaves remainder 2 here, so the high half counts double and every carry out of bit 15
    // is worth 2. 0xC000 * 0xC000 = 0x90000000: u = 0x9000 doubles to d = 0x2000 with carry e = 1,
    // so f = 0x2002, and l = 0 leaves 0x2002.
    const uint32_t p = uint32_t{a} * b;
    const uint16_t u = static_cast<uint16_t>(p >> 16);
    const uint16_t l = static_cast<uint16_t>(p);
    const uint16_t d = static_cast<uint16_t>(u << 1);
    const uint16_t e = static_cast<uint16_t>(u >> 15);
    const uint16_t f = static_cast<uint16_t>(d + 2 * e);
    const uint32_t s = uint32_t{f} + l;
    return static_cast<uint16_t>((s & 0xFFFF) + 2 * (s >> 16));
}

struct Byt {
    uint16_t a, b;
    uint8_t pattern;
};

// Zero and all-ones bytes are replaced; the pattern records where.
Byt byt(uint16_t a, uint16_t b) {
    uint8_t x[4] = {static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a), static_cast<uint8_t>(b >> 8),
                    static_cast<uint8_t>(b)};
    unsigned p = 0;
    // The pattern so far is part of each replacement, so equal bytes at different places get
    // different values. The words 0x00FF and 0x1200 become 0x01FC and 0x120D with pattern 1101
    // (13). No 0x00 or 0xFF byte is left in the result, which keeps zero out of the values that
    // start the multiplications.
    for (auto& c : x) {
        p *= 2;
        if (c == 0) {
            c = static_cast<uint8_t>(p + 1);
            ++p;
        } else if (c == 0xFF) {
            c = static_cast<uint8_t>(0xFF - (p + 1));
            ++p;
        }
    }
    return Byt{static_cast<uint16_t>(x[0] << 8 | x[1]), static_cast<uint16_t>(x[2] << 8 | x[3]),
               static_cast<uint8_t>(p & 0xF)};
}

}  // namespace

void ptCheckKeysReload() {
    g_keys = load_keys();
    g_keys_loaded.store(true, std::memory_order_release);
}

// Exposes the byte replacement outside this unit; either output pointer may be null when only the
// pattern is wanted.
uint8_t ptMaaByt(uint16_t a, uint16_t b, uint16_t* ra, uint16_t* rb) {
    const Byt r = byt(a, b);
    if (ra) *ra = r.a;
    if (rb) *rb = r.b;
    return r.pattern;
}

uint16_t ptHdrChecksum(const uint8_t* pkt, size_t avail) {
    if (!pkt || avail < PT_HDR_LEN) return 0;
    // The length field sets the range, but never beyond the bytes actually present.
    const size_t n = std::min(PT_HDR_LEN + be16(pkt + 4), avail);
    uint32_t sum = 0;
    // An odd last byte is the low byte of a word.
    if (n & 1) sum += pkt[n - 1];
    for (size_t i = n / 2; i-- > 0;) {
        // Words 5 and 6 (bytes 10 to 13) don't count, so the result is the same before and after
        // they are filled in.
        if (i == 5 || i == 6) continue;
        sum += word_at(pkt, i);
    }
    // Two folds bring the carries back into the low 16 bits: 0x2FFFE becomes 0x10000, then
    // 0x10001, whose low word 1 is complemented to 0xFFFE.
    sum = (sum >> 16) + (sum & 0xFFFF);
    sum += sum >> 16;
    return static_cast<uint16_t>(~sum);
}

// Computes the 16-bit code over header and payload, or over at most the first 9 payload bytes when
// full is false. Word 5 enters both the key and the message, so it must have its final value
// before this runs; word 6 enters neither. A null or too short packet yields 0.
uint16_t ptPktCheckCode(const uint8_t* pkt, size_t avail, uint32_t seed, bool full) {
    if (!pkt || avail < PT_HDR_LEN) return 0;
    const CheckKeys& k = keys();
    size_t m = be16(pkt + 4);
    if (!full) m = std::min<size_t>(m, 9);
    const size_t n = std::min(PT_HDR_LEN + m, avail);

    // Key from the header and the seed.
    const uint16_t c = word_at(pkt, 5);
    const uint8_t s0 = static_cast<uint8_t>(seed), s1 = static_cast<uint8_t>(seed >> 8);
    const uint8_t s2 = static_cast<uint8_t>(seed >> 16), s3 = static_cast<uint8_t>(seed >> 24);
    const uint16_t jk = static_cast<uint16_t>(((s0 ^ s3) << 8) | (pkt[0] | pkt[2]));
    const uint16_t kk = static_cast<uint16_t>(((s1 ^ s2) << 8) | (pkt[1] | pkt[3]));
    // The length word used here is the one in the header, not the capped m, so it influences the
    // key even when the payload is cut to 9 bytes.
    const uint16_t J = static_cast<uint16_t>(jk ^ (word_at(pkt, 2) & word_at(pkt, 3)) ^ c);
    const uint16_t K = static_cast<uint16_t>(kk ^ (word_at(pkt, 2) & word_at(pkt, 4)) ^ c);

    // Prelude.
    const Byt jkb = byt(J, K);
    const uint16_t J1 = jkb.a, K1 = jkb.b;
    // The pattern is at most 15, so Q lies between 1 and 256; pattern 13 gives 14 * 14 = 196.
    const uint16_t Q = static_cast<uint16_t>((1 + jkb.pattern) * (1 + jkb.pattern));
    // Powers 4, 6 and 8 of J1 and 5, 7 and 9 of K1 are built under both moduli, and the two
    // versions of each are XORed into H4 to H9. Only the fifth power is also multiplied by Q.
    const uint16_t J12 = mul1(J1, J1), J22 = mul2(J1, J1);
    const uint16_t J14 = mul1(J12, J12), J24 = mul2(J22, J22);
    const uint16_t J16 = mul1(J12, J14), J26 = mul2(J22, J24);
    const uint16_t J18 = mul1(J12, J16), J28 = mul2(J22, J26);
    const uint16_t K12 = mul1(K1, K1), K22 = mul2(K1, K1);
    const uint16_t K14 = mul1(K12, K12), K24 = mul2(K22, K22);
    const uint16_t K15 = mul1(K1, K14), K25 = mul2(K1, K24);
    const uint16_t K17 = mul1(K12, K15), K27 = mul2(K22, K25);
    const uint16_t K19 = mul1(K12, K17), K29 = mul2(K22, K27);
    const uint16_t H4 = J14 ^ J24, H6 = J16 ^ J26, H8 = J18 ^ J28;
    const uint16_t H0 = K15 ^ K25, H5 = mul2(H0, Q), H7 = K17 ^ K27, H9 = K19 ^ K29;
    // X and Y are the running halves of the code, V and W drive the multipliers, and st is held
    // back for the two closing steps.
    const Byt xy = byt(H4, H5), vw = byt(H6, H7), st = byt(H8, H9);
    uint16_t X = xy.a, Y = xy.b, V = vw.a, W = vw.b;

    auto step = [&](uint16_t M) {
        // V stays rotated from one step to the next, so the same word has a different effect at
        // another position and the order of the steps is part of the result.
        V = static_cast<uint16_t>(V << 1 | V >> 15);
        const uint16_t E = V ^ W;
        X ^= M;
        Y ^= M;
        // F takes Y and G takes X, both after M is mixed in and before either product is stored;
        // updating X first would change G. The OR comes before the AND, so a bit clear in the AND
        // mask ends up 0 whatever the OR mask holds.
        const uint16_t F = static_cast<uint16_t>((static_cast<uint16_t>(E + Y) | k.or_f) & k.and_f);
        const uint16_t G = static_cast<uint16_t>((static_cast<uint16_t>(E + X) | k.or_g) & k.and_g);
        X = mul1(X, F);
        Y = mul2(Y, G);
    };

    // Words run from the end of the packet to its start, with an odd last byte first as a low
    // byte. For n = 23 that is byte 22, words 10 to 7, words 5 to 0, then the two closing words:
    // 13 steps.
    if (n & 1) step(pkt[n - 1]);
    for (size_t i = n / 2; i-- > 7;) step(word_at(pkt, i));
    for (size_t i = 6; i-- > 0;) step(word_at(pkt, i));
    step(st.a);
    step(st.b);
    return X ^ Y;
}

// Chooses the seed for ptPktCheckCode. The default comes from node_ip, and the first matching
// branch replaces only the seed; the second member depends solely on PT_FLAG_ALT_SEED being clear.
// Bytes 2 and 3 are read before avail is consulted, so the caller must supply at least those.
PT_SEED_MODE ptSeedMode(const uint8_t* pkt, size_t avail, uint32_t node_ip, bool receiving) {
    const CheckKeys& k = keys();
    const uint8_t type = pkt[2] >> 4, flags = pkt[3];
    PT_SEED_MODE r{ptAddrSeed(node_ip), !(flags & PT_FLAG_ALT_SEED)};
    // An acknowledgement without PT_FLAG_ALT_SEED keeps the address seed; types 3 and 4 switch
    // whatever their flags.
    if (type == 1 && (flags & (PT_FLAG_ACK | PT_FLAG_NAK)) && (flags & PT_FLAG_ALT_SEED)) {
        r.seed = k.seed_ack;
    } else if (type == 3) {
        r.seed = k.seed_peer;
    } else if (type == 4) {
        r.seed = k.seed_type4;
    } else if (receiving && type == 5 && (flags & PT_FLAG_MGMT) && avail > PT_HDR_LEN + 1 &&
               pkt[PT_HDR_LEN] == 1) {
        // Connection detection: the sender's own address from its element 1.
        const size_t n = std::min(PT_HDR_LEN + be16(pkt + 4), avail);
        const uint8_t* list = pkt + PT_HDR_LEN + 2;
        const int off = ptElemFind(list, static_cast<int>(n - PT_HDR_LEN - 2), 1);
        // The element is two leading bytes, the second being its length, and 8 value bytes; the
        // seed is the last four of these, low byte first. If it isn't found or has another length,
        // the node_ip seed stays.
        if (off >= 0 && static_cast<size_t>(off) + 10 <= n - PT_HDR_LEN - 2 && list[off + 1] == 8) {
            r.seed = le32(list + off + 6);
        }
    }
    return r;
}
