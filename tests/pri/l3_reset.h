// Layer 3's per-channel state as at start: every call record, flag, mailbox
// and SETUP store empty. Shared by the unit-test fixtures and the fuzz
// targets, so a new per-channel record is reset in one place for all.
#pragma once

#include "pri/q931/l3.h"

inline void l3_reset_call_records() {
    for (CallRec& rec : G_call_rec) {
        rec.state = 0;
        rec.direction = rec.cr_len = rec.cr_high = rec.cr_low = 0;
    }
    G_relcomp_pending = {};
    G_bch_detecting = {};
    for (CallMailbox& mb : G_call_mailbox) mb = CallMailbox{};
    for (PrimMsg& m : G_t303_setup) m = PrimMsg{};
}
