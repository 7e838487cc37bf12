// TDM switch model: decodes the mixer entries and slot maps the program wrote
// into the switch's word memory, so tests and the line port can ask what a
// destination channel hears.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace sim {

struct MixerEntry {
    bool connected;  // written by a connect (bit 15 of the first word), not parked
    uint16_t src1;
    uint16_t gain1;  // linear factor, 2048 = unity
    uint16_t src2;
    uint16_t gain2;
};

struct Feed {
    uint16_t src;
    uint16_t gain;
};

// The entry of destination d (0-895) as the switch holds it.
MixerEntry tdm_entry(uint16_t dest);
// The sources destination d hears: each source with a nonzero gain that is
// not silence (1152-1247), in entry order. Empty for a parked entry.
std::vector<Feed> tdm_hears(uint16_t dest);
// True when dest hears src with a nonzero gain.
bool tdm_hears_from(uint16_t dest, uint16_t src);
// The first source dest hears in the range [first, first + count), if any.
std::optional<uint16_t> tdm_source_in(uint16_t dest, uint16_t first, uint16_t count);

// Slot maps: entry i of the four maps (0x3400, 0x3480, 0x3500, 0x3580 blocks).
uint16_t tdm_slot_map(uint16_t block, unsigned i);

}  // namespace sim
