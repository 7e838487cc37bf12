// Builds the C5402 program image at compile time.
#include "platform/dsp_image.h"

namespace {

static_assert(c5402_sections[3].offset + c5402_sections[3].words == C5402_IMAGE_WORDS);
static_assert(C5402_IMAGE_WORDS * sizeof(uint16_t) == 8080);

constexpr std::array<uint16_t, C5402_IMAGE_WORDS> make_image() {
    std::array<uint16_t, C5402_IMAGE_WORDS> img{};
    // Code and table sections: a fixed pseudo-random fill (xorshift), so that a
    // word lost or misplaced in the load changes the section's CRC.
    uint32_t x = 0xC5402u;
    for (size_t i = 0; i < c5402_sections[3].offset; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        img[i] = static_cast<uint16_t>(x >> 8);
    }
    uint16_t* d = img.data() + c5402_sections[3].offset;
    d[C5402_DESC_MAGIC0] = C5402_MAGIC0;
    d[C5402_DESC_MAGIC1] = C5402_MAGIC1;
    d[C5402_DESC_VERSION] = C5402_PROGRAM_VERSION;
    d[C5402_DESC_ENTRY] = C5402_ENTRY;
    d[C5402_DESC_READY] = C5402_READY_WORD;
    d[C5402_DESC_ANSWER] = C5402_ANSWER_WORD;
    for (int s = 0; s < 3; ++s)
        d[C5402_DESC_CRC + s] = c5402_crc16(img.data() + c5402_sections[s].offset, c5402_sections[s].words);
    d[C5402_DESC_SELF_CRC] = c5402_crc16(d, C5402_DESC_SELF_CRC);
    return img;
}

}  // namespace

constinit const std::array<uint16_t, C5402_IMAGE_WORDS> c5402_image = make_image();
