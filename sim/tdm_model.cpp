/*
 * Decodes the switch's word memory on each call and keeps no state of its own. An entry is
 * unpacked first, then reduced to its audible sources, and the two source queries search that
 * list.
 */
#include "sim/tdm_model.h"

#include "sim/devices.h"

namespace sim {
namespace {

constexpr uint16_t kSilenceFirst = 1152, kSilenceLast = 1247;

bool is_silence(uint16_t src) {
    return src >= kSilenceFirst && src <= kSilenceLast;
}

}  // namespace

MixerEntry tdm_entry(uint16_t dest) {
    // Four words, two addresses apart: destination 3 uses 24, 26, 28 and 30.
    const auto base = static_cast<uint16_t>(8 * dest);
    TdmSwitch& sw = tdm();
    const uint16_t w0 = sw.word(base), w1 = sw.word(static_cast<uint16_t>(base + 2));
    const uint16_t w2 = sw.word(static_cast<uint16_t>(base + 4)),
                   w3 = sw.word(static_cast<uint16_t>(base + 6));
    // Bit 15 must be set and bit 14 clear: 0x8800 is connected with gain1 2048, 0xC800 is not.
    return MixerEntry{(w0 & 0xC000) == 0x8000, static_cast<uint16_t>(w1 & 0x1FFF),
                      static_cast<uint16_t>(w0 & 0x3FFF), static_cast<uint16_t>(w3 & 0x1FFF), w2};
}

std::vector<Feed> tdm_hears(uint16_t dest) {
    std::vector<Feed> feeds;
    const MixerEntry e = tdm_entry(dest);
    if (!e.connected) return feeds;
    if (e.gain1 && !is_silence(e.src1)) feeds.push_back({e.src1, e.gain1});
    if (e.gain2 && !is_silence(e.src2)) feeds.push_back({e.src2, e.gain2});
    return feeds;
}

bool tdm_hears_from(uint16_t dest, uint16_t src) {
    for (const Feed& f : tdm_hears(dest))
        if (f.src == src) return true;
    return false;
}

std::optional<uint16_t> tdm_source_in(uint16_t dest, uint16_t first, uint16_t count) {
    // first + count is computed as int, so it cannot wrap at 65536.
    for (const Feed& f : tdm_hears(dest))
        if (f.src >= first && f.src < first + count) return f.src;
    return std::nullopt;
}

uint16_t tdm_slot_map(uint16_t block, unsigned i) {
    // Index 64 of block 0x3400 already reads 0x3480, the next map.
    return tdm().word(static_cast<uint16_t>(block + 2 * i));
}

}  // namespace sim
