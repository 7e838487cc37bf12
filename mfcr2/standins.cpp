// Stand-ins of the register signalling the MFC-R2 issues build: each records
// its call and does nothing else (the event poll only counts, as it runs on
// every scan).
#include "runtime/standin.h"

#include <atomic>

#include "mfcr2/mfcr2.h"
#include "r2/trunk.h"

namespace {
std::atomic<unsigned long> g_evt_polls{0};
}

void SVC_R2_TX(uint8_t ch, uint8_t rx_command, uint8_t tx_command, uint8_t tone) {
    standin_record("SVC_R2_TX", {ch, rx_command, tx_command, tone});
}
void r2_evt_poll() {
    ++g_evt_polls;
}
unsigned long mfcr2_standin_evt_polls() {
    return g_evt_polls.load();
}
void r2_idle_process(uint8_t ch) {
    standin_record("r2_idle_process", {ch});
}
void r2_final_step(uint8_t ch) {
    standin_record("r2_final_step", {ch});
}
void r2_next_digit_req() {
    standin_record("r2_next_digit_req", {ckt});
}
void ProcessRelayReports() {}
void r2_relay_process() {
    standin_record("r2_relay_process", {ckt});
}

#define STEP_STANDIN(fn)            \
    void fn() {                     \
        standin_record(#fn, {ckt}); \
    }
STEP_STANDIN(korea_incoming_r2_process)
STEP_STANDIN(thai_incoming_r2_process)
STEP_STANDIN(mexico_incoming_r2_process)
STEP_STANDIN(brazil_incoming_r2_process)
STEP_STANDIN(argen_incoming_r2_process)
STEP_STANDIN(chile_incoming_r2_process)
STEP_STANDIN(default_incoming_r2_process)
STEP_STANDIN(korea_outgoing_r2_process)
STEP_STANDIN(thai_outgoing_r2_process)
STEP_STANDIN(mexico_outgoing_r2_process)
STEP_STANDIN(brazil_outgoing_r2_process)
STEP_STANDIN(argen_outgoing_r2_process)
STEP_STANDIN(chile_outgoing_r2_process)
STEP_STANDIN(default_outgoing_r2_process)
