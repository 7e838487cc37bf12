// Stand-ins of the line-signal handlers the country issues build: each
// counts its calls per circuit and does nothing else, so a circuit in their
// states keeps its state, timers and code.
#include <cstring>
#include <vector>

#include "r2/pcs.h"

namespace {

// Each PCS_STANDIN use defines a handler and its counter, and enlists the counter during static
// initialisation, so no set-up call is needed. The handler counts under the global ckt;
// pcs_standin_calls finds a count by handler name, and pcs_standin_clear zeroes them all. The
// registry holds plain pointers to static objects, so nothing is freed.
struct StandinCounter {
    const char* name;
    PerCkt<uint32_t> calls{};
};

// Built on first call, so the list exists before the first enlist needs it.
std::vector<StandinCounter*>& registry() {
    static std::vector<StandinCounter*> r;
    return r;
}

bool enlist(StandinCounter* c) {
    registry().push_back(c);
    return true;
}

}  // namespace

// An unknown name gives 0, just like a handler never called.
uint32_t pcs_standin_calls(const char* name, uint8_t c) {
    if (c >= N_CKT) return 0;
    for (const StandinCounter* s : registry())
        if (std::strcmp(s->name, name) == 0) return s->calls[c];
    return 0;
}

void pcs_standin_clear() {
    for (StandinCounter* s : registry()) s->calls.fill(0);
}

// The counter stands before the flag because enlist runs in definition order. An out-of-range ckt
// is counted under circuit 0, which keeps the index in bounds.
#define PCS_STANDIN(fn)                                            \
    namespace {                                                    \
    StandinCounter fn##_calls{#fn};                                \
    [[maybe_unused]] const bool fn##_listed = enlist(&fn##_calls); \
    }                                                              \
    void fn() {                                                    \
        ++fn##_calls.calls[ckt < N_CKT ? ckt : 0];                 \
    }

// The prefix is joined before the name becomes a string, so the lookup key is the full
// pcs_brazil_talk.
#define PCS_STANDINS_B(p)                                                                                 \
    PCS_STANDIN(p##ring_active)                                                                           \
    PCS_STANDIN(p##talk) PCS_STANDIN(p##pulse_break) PCS_STANDIN(p##pulse_make) PCS_STANDIN(p##pulse_idp) \
        PCS_STANDIN(p##pause) PCS_STANDIN(p##flash) PCS_STANDIN(p##rx_break) PCS_STANDIN(p##rx_make)      \
            PCS_STANDIN(p##ready) PCS_STANDIN(p##wait_ready) PCS_STANDIN(p##rls_cntl)                     \
                PCS_STANDIN(p##ringing) PCS_STANDIN(p##tx_rls) PCS_STANDIN(p##meter)                      \
                    PCS_STANDIN(p##block_in)

PCS_STANDIN(pcs_at_idle)
PCS_STANDINS_B(pcs_brazil_)
PCS_STANDIN(pcs_brazil_rx_rls)
PCS_STANDIN(pcs_brazil_tx_meter)
PCS_STANDIN(pcs_chile_idle)
PCS_STANDINS_B(pcs_chile_)
PCS_STANDIN(pcs_chile_rx_rls)
PCS_STANDIN(pcs_chile_tx_meter)
PCS_STANDIN(pcs_argen_idle)
PCS_STANDINS_B(pcs_argen_)
