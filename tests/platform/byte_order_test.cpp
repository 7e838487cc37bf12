// The byte-order helper: each width and order at an odd address, and reads
// of bytes with the high bit set (no sign extension).
#include "platform/byte_order.h"

#include <gtest/gtest.h>

#include <array>

namespace {

static_assert(be16(std::array<uint8_t, 2>{0x12, 0x34}.data()) == 0x1234);
static_assert(le32(std::array<uint8_t, 4>{0x78, 0x56, 0x34, 0x12}.data()) == 0x12345678);

TEST(ByteOrder, ReadsAndWritesEachWidthAndOrderAtAnyAlignment) {
    uint8_t buf[9] = {};
    uint8_t* p = buf + 1;
    put_be16(p, 0xF1E2);
    EXPECT_EQ(p[0], 0xF1);
    EXPECT_EQ(p[1], 0xE2);
    EXPECT_EQ(be16(p), 0xF1E2);
    EXPECT_EQ(le16(p), 0xE2F1);
    put_le16(p, 0xF1E2);
    EXPECT_EQ(p[0], 0xE2);
    EXPECT_EQ(le16(p), 0xF1E2);
    put_be32(p, 0xFEDCBA98u);
    EXPECT_EQ((std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]}),
              (std::array<uint8_t, 4>{0xFE, 0xDC, 0xBA, 0x98}));
    EXPECT_EQ(be32(p), 0xFEDCBA98u);
    EXPECT_EQ(le32(p), 0x98BADCFEu);
    put_le32(p, 0xFEDCBA98u);
    EXPECT_EQ(p[0], 0x98);
    EXPECT_EQ(le32(p), 0xFEDCBA98u);
    EXPECT_EQ(buf[0], 0);  // nothing written outside the field
    EXPECT_EQ(buf[5], 0);
}

}  // namespace
