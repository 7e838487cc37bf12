// The C5402 DSP program the R2 board loads at start-up: four sections of
// 16-bit words, one after another. The last section is the program's
// descriptor: the handshake words it expects and writes, and a CRC of each
// code section, which the DSP checks before it answers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct C5402Section {
    uint16_t start;  // DSP word address
    uint16_t words;
    uint16_t offset;  // first word in the image
};

inline constexpr std::array<C5402Section, 4> c5402_sections = {{
    {0x1000, 3052, 0},
    {0x1F80, 119, 3052},
    {0x2000, 833, 3171},
    {0x2400, 36, 4004},
}};
inline constexpr size_t C5402_IMAGE_WORDS = 4040;

// Handshake words in DSP memory.
inline constexpr uint16_t C5402_ENTRY = 0x1000;
inline constexpr uint16_t C5402_ENTRY_ADDR = 0x007F;
inline constexpr uint16_t C5402_HANDSHAKE_ADDR = 0x2850;
inline constexpr uint16_t C5402_ACK_ADDR = 0x2845;
inline constexpr uint16_t C5402_ACK_WORD = 0x0030;
// Fixed by the loaded program: the host's ready word and the program's answer.
inline constexpr uint16_t C5402_READY_WORD = 0x55AA;
inline constexpr uint16_t C5402_ANSWER_WORD = 0xA55A;

// Descriptor (section 4) layout, word offsets.
enum : uint16_t {
    C5402_DESC_MAGIC0 = 0,  // 0x4531
    C5402_DESC_MAGIC1 = 1,  // 0x5232
    C5402_DESC_VERSION = 2,
    C5402_DESC_ENTRY = 3,
    C5402_DESC_READY = 4,
    C5402_DESC_ANSWER = 5,
    C5402_DESC_CRC = 6,        // three words: CRC of sections 1-3
    C5402_DESC_SELF_CRC = 35,  // CRC of descriptor words 0-34
};
inline constexpr uint16_t C5402_MAGIC0 = 0x4531;
inline constexpr uint16_t C5402_MAGIC1 = 0x5232;
inline constexpr uint16_t C5402_PROGRAM_VERSION = 0x0103;

// CRC-16/CCITT (0x1021, initial 0xFFFF) over words, high byte first.
constexpr uint16_t c5402_crc16(const uint16_t* words, size_t n) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        for (int shift : {8, 0}) {
            crc = static_cast<uint16_t>(crc ^ (((words[i] >> shift) & 0xFF) << 8));
            for (int b = 0; b < 8; ++b)
                crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        }
    }
    return crc;
}

extern const std::array<uint16_t, C5402_IMAGE_WORDS> c5402_image;
