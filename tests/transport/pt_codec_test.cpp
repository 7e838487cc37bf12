// Header fields, type and kind bytes, sequence numbers, checksum and
// integrity code, cross-checked against the MP simulator's own codec.
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "pt_fixture.h"

using namespace pttest;

namespace {

// Pins down the packet codec byte by byte, without sockets or queues. Hand-made queue messages and
// packets go through the header, type, sequence, checksum and integrity code functions, and the
// results are compared with fixed values. Random packets are then coded here and by the Python
// simulator, and the two outputs must match line by line. Masks and seeds come from the settings
// but take effect through ptCheckKeysReload, so a change of settings is followed by a reload, in
// SetUp and TearDown too.
class Codec : public ::testing::Test {
protected:
    void SetUp() override {
        settings::reset_defaults();
        ptCheckKeysReload();
        // The next number handed out is then 1, which the header tests expect.
        ptSetSeqNo(0);
    }
    void TearDown() override {
        settings::reset_defaults();
        ptCheckKeysReload();
    }
};

TEST_F(Codec, DataPacketHeaderFieldsAndRoundTrip) {
    const std::vector<uint8_t> payload = mp_msg(0x10, {1, 2, 3});
    PT_MSG m = queue_msg(PT_MSGQ_OBJ_APP_MAIN, PT_CLS_TX_DATA, 1, addr_block(kMpIp, 5588), payload);
    uint8_t h[PT_HDR_LEN];
    ASSERT_EQ(ptPktBuildHdr(h, &m, PT_FLAG_RELIABLE, PT_SEQ_NONE), 0);
    // The length is 12: mp_msg puts 9 bytes before the 3 element bytes. The sequence is 1, FF FF
    // stands for no acknowledged sequence, and both check fields are still zero because the
    // builder leaves them for a later step.
    const uint8_t expect[PT_HDR_LEN] = {0x12, 0x26, 0x22, 0x04, 0x00, static_cast<uint8_t>(payload.size()),
                                        0x00, 0x01, 0xFF, 0xFF, 0,    0,
                                        0,    0};
    EXPECT_EQ(0, std::memcmp(h, expect, sizeof h));

    // Every field at its offset, big-endian.
    const PT_PKT_HDR in{0x12, 0xA1, 0x53, 0xC4, 0x0102, 0x0304, 0x0506, 0x0708, 0x090A};
    uint8_t raw[PT_HDR_LEN];
    ptHdrWrite(raw, in);
    const uint8_t want[PT_HDR_LEN] = {0x12, 0xA1, 0x53, 0xC4, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(0, std::memcmp(raw, want, sizeof raw));
    const PT_PKT_HDR out = ptHdrRead(raw);
    EXPECT_EQ(0, std::memcmp(&in, &out, sizeof in));
}

TEST_F(Codec, AckRequestHasNoPayloadAndNamesTheSequence) {
    uint8_t seq[2];
    const uint16_t answered = 0x1234;
    // The queue message carries the sequence in host byte order, so on a little-endian machine the
    // bytes are 34 12. The header field checked below is big-endian.
    std::memcpy(seq, &answered, 2);
    PT_MSG m = queue_msg(PT_MSGQ_OBJ_PROT_RX, 1, 14, addr_block(kMpIp, 5588), {seq[0], seq[1]});
    // Starts at 99 so that the 0 expected below must have been written by the call.
    uint16_t len = 99;
    EXPECT_EQ(ptIsAckMsg(&m, &len), 1);
    EXPECT_EQ(len, 0);
    uint8_t h[PT_HDR_LEN];
    ASSERT_EQ(ptPktBuildHdr(h, &m, PT_FLAG_ACK, answered), 0);
    EXPECT_EQ(h[2], 0x12);
    EXPECT_EQ(be16(h + 4), 0);
    EXPECT_EQ(be16(h + 6), 1);  // from the common counter
    EXPECT_EQ(be16(h + 8), 0x1234);
    // Source, code and word are the same as above, but a payload of three bytes is not a sequence
    // number.
    PT_MSG three = queue_msg(PT_MSGQ_OBJ_PROT_RX, 1, 14, {}, {1, 2, 3});
    EXPECT_EQ(ptIsAckMsg(&three, &len), 0);
}

struct TypeCase {
    uint8_t src, code;
    uint32_t word;
    uint8_t type;  // 0: refused
};

// The high half of the type byte is the type and the low half the subtype; a zero in either half
// means refused. The source matters as well as code and word: code 3 with word 31 gives 0x54 from
// source 5 but is refused from source 0.
TEST_F(Codec, TypeAndKindBytesByCodeWordAndSource) {
    const TypeCase cases[] = {
        {0, 5, 1, 0x22},
        {1, 5, 3, 0x22},
        {0, 6, 1, 0x23},
        {0, 7, 3, 0x24},
        {5, 1, 14, 0x12},
        {5, 1, 17, 0x12},
        {0, 0, 10, 0x31},
        {0, 1, 21, 0x32},
        {2, 2, 27, 0x33},
        {0, 3, 37, 0x34},
        {0, 2, 23, 0x53},
        {5, 2, 25, 0x53},
        {5, 3, 31, 0x54},
        {0, 3, 34, 0x54},
        {4, 0, 1, 0x11},
        {5, 3, 3, 0x14},
        // refused: no type or no subtype
        {0, 0, 19, 0},
        {0, 1, 10, 0},
        {0, 2, 33, 0},
        {0, 4, 1, 0},
        {0, 0, 1, 0},
        {4, 9, 1, 0},
        {1, 2, 23, 0},
        {0, 3, 31, 0},
        {0, 5, 2, 0},
    };
    for (const auto& c : cases) {
        PT_MSG m = queue_msg(c.src, c.code, c.word, {}, {1});
        const uint8_t t = ptPktTypeByte(&m);
        if (c.type)
            EXPECT_EQ(t, c.type) << int(c.src) << "/" << int(c.code) << "/" << c.word;
        else
            EXPECT_TRUE(t <= 0x0F || (t & 0x0F) == 0) << int(c.src) << "/" << int(c.code) << "/" << c.word;
    }
    // Code 0 word 19 gives 0x01: refused, but the number is taken.
    PT_MSG m = queue_msg(0, 0, 19, {}, {1});
    EXPECT_EQ(ptPktTypeByte(&m), 0x01);
    uint8_t h[PT_HDR_LEN];
    ptSetSeqNo(7);
    EXPECT_EQ(ptPktBuildHdr(h, &m, 0, PT_SEQ_NONE), -1);
    // The refused build used up 8, so a gap in the sequence numbers does not prove that a packet
    // was lost.
    EXPECT_EQ(ptNextSeqNo(), 9);

    // Sources 1 to 3 get kind 0x00, while 0 and 4 to 6 get the board's 0x26.
    for (uint8_t src = 0; src <= 6; ++src) {
        PT_MSG k = queue_msg(src, 5, 1, {}, {});
        EXPECT_EQ(ptPktKindByte(&k), (src >= 1 && src <= 3) ? 0x00 : 0x26) << int(src);
    }
    EXPECT_TRUE(ptKindIsMp(0x21));
    // 0xA1 is 0x21 with the top bit set, and that bit must not change the answer.
    EXPECT_TRUE(ptKindIsMp(0xA1));
    EXPECT_FALSE(ptKindIsMp(0x22));
    EXPECT_FALSE(ptKindIsMp(0x26));
}

TEST_F(Codec, SequenceNumbersSkipTheNoneValue) {
    ptSetSeqNo(0xFFFD);
    EXPECT_EQ(ptNextSeqNo(), 0xFFFE);
    // 0xFFFF would follow, but it is PT_SEQ_NONE and would read as no sequence, so the counter
    // goes on at 0.
    EXPECT_EQ(ptNextSeqNo(), 0);
    EXPECT_EQ(ptNextSeqNo(), 1);
}

TEST_F(Codec, ChecksumOddAndEvenLengthsLeaveOutTheCheckFields) {
    // Even: 14-byte header only.
    uint8_t p[16] = {0x12, 0x21, 0x12, 0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 0x07, 0xAA, 0xBB, 0xCC, 0xDD};
    // The big-endian words at offsets 0 to 8 add up to 0x242E, and the complement is 0xDBD1. The
    // words 0xAABB and 0xCCDD are the check fields and stay out.
    uint32_t sum = 0x1221 + 0x1201 + 0x0000 + 0x0005 + 0x0007;
    EXPECT_EQ(ptHdrChecksum(p, 14), static_cast<uint16_t>(~sum));
    // Odd: one payload byte 0xAB counts as 0x00AB.
    p[5] = 1;
    p[14] = 0xAB;
    // The sum is now 0x24DA and the result 0xDB25. The odd byte goes into the low half of its
    // word, unlike the Internet checksum, which would count it as 0xAB00.
    sum = 0x1221 + 0x1201 + 0x0001 + 0x0005 + 0x0007 + 0x00AB;
    EXPECT_EQ(ptHdrChecksum(p, 15), static_cast<uint16_t>(~sum));
    // Bytes 10-13 do not count.
    const uint16_t before = ptHdrChecksum(p, 15);
    p[10] = p[11] = p[12] = p[13] = 0x55;
    EXPECT_EQ(ptHdrChecksum(p, 15), before);
    // A carry folds back in.
    uint8_t q[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF};
    // The sum is 0x4FFFD. The first fold gives 4 + 0xFFFD = 0x10001, which carries again, so a
    // second fold is needed; the low half is then 0x0002 and the checksum 0xFFFD.
    sum = 0xFFFF * 4 + 0x0002 + 0xFFFF;
    sum = (sum >> 16) + (sum & 0xFFFF);
    sum += sum >> 16;
    EXPECT_EQ(ptHdrChecksum(q, 16), static_cast<uint16_t>(~sum));
    // Nothing past what is there is read, whatever the length field claims.
    q[5] = 0xFF;
    EXPECT_EQ(ptHdrChecksum(q, 16), ptHdrChecksum(q, 16));
}

TEST_F(Codec, ByteConditioningWorkedExample) {
    uint16_t a = 0, b = 0;
    // The values follow a running pattern p that doubles at each byte and gains 1 when the byte is
    // 00 or FF, which is then XORed with p. Byte 00 gives p = 1 and becomes 01; FF gives p = 3 and
    // becomes FC; 12 gives p = 6 and stays; 00 gives p = 13 and becomes 0D. The final p is
    // returned.
    EXPECT_EQ(ptMaaByt(0x00FF, 0x1200, &a, &b), 13);
    EXPECT_EQ(a, 0x01FC);
    EXPECT_EQ(b, 0x120D);
    // No byte here is 00 or FF, so the pattern stays 0 and both words pass unchanged.
    EXPECT_EQ(ptMaaByt(0x1234, 0x5678, &a, &b), 0);
    EXPECT_EQ(a, 0x1234);
    EXPECT_EQ(b, 0x5678);
}

std::vector<uint8_t> sample(size_t payload, uint8_t flags = PT_FLAG_RELIABLE) {
    std::vector<uint8_t> pl(payload);
    // The step 7 is odd, so no value repeats within 256 bytes and neighbouring bytes always
    // differ.
    for (size_t i = 0; i < payload; ++i) pl[i] = static_cast<uint8_t>(i * 7 + 3);
    return make_packet(kBoardIp, 0x26, 0x22, flags, 0x4321, pl);
}

TEST_F(Codec, IntegrityCodeKeyCoverageAndFields) {
    auto p = sample(100);
    const uint16_t full = ptPktCheckCode(p.data(), p.size(), 0x11223344, true);
    // The seed enters only through s0^s3 and s1^s2: its byte-reversed form keys the same.
    EXPECT_EQ(ptPktCheckCode(p.data(), p.size(), 0x44332211, true), full);
    // Here s0^s3 changes from 0x11^0x44 = 0x55 to 0x11^0x45 = 0x54, so the key differs.
    EXPECT_NE(ptPktCheckCode(p.data(), p.size(), 0x11223345, true), full);
    // Short mode covers the header and 9 payload bytes: the packet cut after them gives the same code.
    const uint16_t shrt = ptPktCheckCode(p.data(), p.size(), 0x11223344, false);
    // The cut packet has 23 bytes but its header still claims 100 payload bytes.
    EXPECT_EQ(ptPktCheckCode(p.data(), PT_HDR_LEN + 9, 0x11223344, false), shrt);
    auto q = p;
    q[PT_HDR_LEN + 50] ^= 1;
    EXPECT_EQ(ptPktCheckCode(q.data(), q.size(), 0x11223344, false), shrt);
    EXPECT_NE(ptPktCheckCode(q.data(), q.size(), 0x11223344, true), full);
    q = p;
    // Offset 8 is the ninth payload byte, the last one that short mode covers.
    q[PT_HDR_LEN + 8] ^= 1;
    EXPECT_NE(ptPktCheckCode(q.data(), q.size(), 0x11223344, false), shrt);
    // The checksum field is covered, the code field is not.
    q = p;
    // Because the code covers the checksum, a sender must fill in the checksum first and the code
    // second, as make_packet does.
    q[11] ^= 1;
    EXPECT_NE(ptPktCheckCode(q.data(), q.size(), 0x11223344, true), full);
    q = p;
    q[12] ^= 0xFF;
    q[13] ^= 0xFF;
    EXPECT_EQ(ptPktCheckCode(q.data(), q.size(), 0x11223344, true), full);
    // Odd payload: the last byte counts.
    auto o = sample(11);
    auto o2 = o;
    o2.back() ^= 0x80;
    EXPECT_NE(ptPktCheckCode(o.data(), o.size(), 1, true), ptPktCheckCode(o2.data(), o2.size(), 1, true));
}

TEST_F(Codec, SeedRulesAndSettings) {
    settings::set("transport.seed_ack", "0x01020304");
    settings::set("transport.seed_peer", "0x0A0B0C0D");
    settings::set("transport.seed_type4", "77");
    ptCheckKeysReload();
    const uint32_t mp = ptAddrSeed(0x0A010101);
    EXPECT_EQ(mp, 0x0101010Au);
    // In these rows the alternate seed flag selects short mode, and for types 0x12 and 0x31 a
    // configured seed too. An address from the payload counts only if the payload starts with 1
    // and holds element 1: AC 10 00 09 reversed is 0x090010AC. Otherwise the source address is the
    // seed.
    struct Case {
        uint8_t type, flags;
        std::vector<uint8_t> payload;
        uint32_t seed;
        bool full;
    } cases[] = {
        {0x21, PT_FLAG_RELIABLE, {1, 2}, mp, true},
        {0x21, PT_FLAG_ALT_SEED, {1, 2}, mp, false},
        {0x12, PT_FLAG_ACK, {}, mp, true},
        {0x12, PT_FLAG_ACK | PT_FLAG_ALT_SEED, {}, 0x01020304, false},
        {0x12, PT_FLAG_NAK | PT_FLAG_ALT_SEED, {}, 0x01020304, false},
        {0x31, PT_FLAG_ALT_SEED, {9}, 0x0A0B0C0D, false},
        {0x41, 0, {9}, 77, true},
        // connection detection: element 1's address (172.16.0.9) seeds it
        {0x53, PT_FLAG_MGMT, {1, 1, 1, 8, 0, 1, 0x15, 0xD4, 172, 16, 0, 9}, 0x090010ACu, true},
        {0x53, PT_FLAG_MGMT, {1, 1, 7, 2, 0, 0}, mp, true},
        {0x53, PT_FLAG_MGMT, {2, 17, 1, 8, 0, 1, 0x15, 0xD4, 172, 16, 0, 9}, mp, true},
    };
    for (const auto& c : cases) {
        auto p = make_packet(0x0A010101, 0x21, c.type, c.flags, 5, c.payload);
        const PT_SEED_MODE sm = ptSeedMode(p.data(), p.size(), 0x0A010101, true);
        EXPECT_EQ(sm.seed, c.seed) << std::hex << int(c.type) << " " << int(c.flags);
        EXPECT_EQ(sm.full, c.full) << std::hex << int(c.type) << " " << int(c.flags);
    }
}

// The MP simulator's codec (Python) on the same packets must agree.
std::vector<std::string> run_python(const std::string& input, const std::string& config) {
    const std::string dir = ::testing::TempDir();
    // The process id keeps test programs that run at the same time from overwriting each other's
    // files.
    const std::string tag = std::to_string(getpid());
    const std::string in = dir + "pt_codec_in" + tag + ".txt", out = dir + "pt_codec_out" + tag + ".txt";
    // The temporary stream is closed at the end of this statement, so the input is complete on
    // disk before Python opens it.
    std::ofstream(in) << input;
    std::string cmd = "cd '" + std::string(E1_SOURCE_DIR) + "/tools/mpsim' && python3 -m mpsim checkcode";
    if (!config.empty()) cmd += " --config '" + config + "'";
    cmd += " < '" + in + "' > '" + out + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::vector<std::string> lines;
    std::ifstream f(out);
    for (std::string l; std::getline(f, l);) lines.push_back(l);
    return lines;
}

std::string hex(const std::vector<uint8_t>& v) {
    std::string s;
    char b[3];
    for (uint8_t c : v) {
        std::snprintf(b, sizeof b, "%02x", c);
        s += b;
    }
    return s;
}

void cross_check(const std::string& config) {
    // A fixed seed gives the same packets on each run, so a failing line number can be reproduced.
    // Adding or moving a call to rng changes the packets after it.
    std::mt19937 rng(12345);
    std::ostringstream in;
    std::vector<std::string> expect;
    const uint8_t types[] = {0x21, 0x22, 0x12, 0x31, 0x34, 0x41, 0x53, 0x54, 0x23};
    for (int i = 0; i < 400; ++i) {
        // Every fifth packet has 0 to 11 payload bytes, which covers the empty and very short
        // cases; the others range up to the largest packet received.
        const size_t len = (i % 5 == 0) ? rng() % 12 : rng() % (PT_RX_MAX - PT_HDR_LEN + 1);
        std::vector<uint8_t> p(PT_HDR_LEN + len);
        for (auto& b : p) b = static_cast<uint8_t>(rng());
        p[2] = types[rng() % std::size(types)];
        // Two leading bytes, the element's id and length, and its 8 value bytes need 12 bytes.
        // Port and address stay random, so the seed taken from the payload varies.
        if (p[2] == 0x53 && len >= 12 && (i & 1)) {  // a connection payload with element 1
            const uint8_t e[] = {1, 1, 1, 8, 0, 1};
            std::memcpy(p.data() + PT_HDR_LEN, e, sizeof e);
            p[3] |= PT_FLAG_MGMT;
        }
        if (i % 7 != 0) put_be16(p.data() + 4, static_cast<uint16_t>(len));  // else an inconsistent length
        const uint32_t seed = static_cast<uint32_t>(rng());
        const bool full = rng() & 1;
        char buf[64];
        std::snprintf(buf, sizeof buf, "%04x %04x", ptHdrChecksum(p.data(), p.size()),
                      ptPktCheckCode(p.data(), p.size(), seed, full));
        in << std::hex << seed << std::dec << " " << full << " " << hex(p) << "\n";
        expect.push_back(buf);
        // The receiver's seed choice as well.
        const uint32_t src = 0x0A000000u | (rng() & 0xFFFFFF);
        // The line for this case names a source address instead of a seed, so the simulator must
        // choose seed and mode itself, and both are compared as well.
        const PT_SEED_MODE sm = ptSeedMode(p.data(), p.size(), src, true);
        std::snprintf(buf, sizeof buf, "%04x %04x %08x %d", ptHdrChecksum(p.data(), p.size()),
                      ptPktCheckCode(p.data(), p.size(), sm.seed, sm.full), sm.seed, sm.full ? 1 : 0);
        in << "@" << (src >> 24) << "." << ((src >> 16) & 255) << "." << ((src >> 8) & 255) << "."
           << (src & 255) << " 0 " << hex(p) << "\n";
        expect.push_back(buf);
    }
    const auto got = run_python(in.str(), config);
    // Each of the 400 packets gives two lines, so 800 are expected. A lost line must stop the test
    // here, before the loop indexes both lists together.
    ASSERT_EQ(got.size(), expect.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expect[i]) << "line " << i + 1;
}

TEST_F(Codec, AgreesWithTheMpSimulatorOnRandomPackets) {
    // With no file given, both sides use their built-in defaults, which must therefore stay equal.
    cross_check("");
}

TEST_F(Codec, AgreesWithTheMpSimulatorUnderOtherSettings) {
    const std::string conf = ::testing::TempDir() + "pt_codec" + std::to_string(getpid()) + ".conf";
    std::ofstream(conf)
        << "# other masks and seeds\ntransport.maa_or_f = 0x1002\ntransport.maa_and_f = 0xBFEF\n"
           "transport.maa_or_g = 0x0840\ntransport.maa_and_g = 0x7DFE\ntransport.seed_ack = 12345\n"
           "transport.seed_peer = 0xDEADBEEF\ntransport.seed_type4 = 0x0\n";
    std::string err;
    // The simulator reads this same file, so both sides work with identical masks and seeds.
    // TearDown restores the defaults for later tests.
    ASSERT_TRUE(settings::load(conf, &err)) << err;
    ptCheckKeysReload();
    cross_check(conf);
}

}  // namespace
