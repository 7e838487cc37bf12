// The framer's coefficient pages, one data table indexed by page, group and
// position in the group. Groups marked TO_SUPPLY are the framer maker's
// values, not known here: they are written as zeros until they are filled in
// (and L1_CoefficientKnown says so for each).
#include "pri/l1/peb2256.h"

#define TO_SUPPLY \
    { 0x00, 0x00, 0x00, 0x00, 0x00 }

// clang-format off
const uint8_t L1_Coefficients[L1_COEF_PAGES][L1_COEF_GROUPS][L1_COEF_VALUES] = {
    {   // page 0
        {0x14, 0xEE, 0x0F, 0x00, 0x05},
        {0xF9, 0x27, 0xE8, 0x97, 0x0F},
        TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY,
        TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY,
    },
    {   // page 1
        TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY,
        TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY,
    },
    {   // page 2
        TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY,
        TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY,
    },
    {   // page 3
        TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY,
        TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY,
    },
    {   // page 4
        TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY,
        TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY,
    },
    {   // page 5
        TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY,
        TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY,
    },
    {   // page 6
        TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY,
        TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY,
    },
    {   // page 7
        TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY,
        TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY, TO_SUPPLY,
        {0x7E, 0x74, 0xD5, 0xC1, 0x0E},
    },
};
// clang-format on

#undef TO_SUPPLY

namespace {

struct Known {
    int page, group;
};
constexpr Known kKnown[] = {{0, 0}, {0, 1}, {7, 15}};

}  // namespace

bool L1_CoefficientKnown(int page, int group) {
    for (const Known& k : kKnown)
        if (k.page == page && k.group == group) return true;
    return false;
}
