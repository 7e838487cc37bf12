// The element walk of the R2 messages (settings, trunk configuration, digit
// messages): id, length L, value; every element steps L + 2 bytes, ids with
// bit 7 set included. An element is applied only when its id, its length and
// every value byte it reads lie inside the payload, whatever L says; the walk
// ends, with a trace, at an element that runs past the end.
#pragma once

#include <cstdint>

#include "mplink/mplink.h"

// reads(id, L): the value bytes the element's rule reads. apply(id, L, value).
template <typename Reads, typename Apply>
void r2_ie_walk(const uint8_t* list, unsigned len, Reads&& reads, Apply&& apply) {
    unsigned o = 0;
    while (o + 1 < len) {
        const uint8_t id = list[o];
        const unsigned l = list[o + 1];
        const unsigned need = reads(id, l);
        const bool runs_past = o + 2 + l > len;
        if (o + 2 + need <= len) apply(id, l, list + o + 2);
        if (runs_past || o + 2 + need > len) {
            ie_walk_truncated(id, static_cast<uint16_t>(o), static_cast<uint16_t>(len));
            return;
        }
        o += l + 2;
    }
}
