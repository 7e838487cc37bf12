// The personality hook table and its idle defaults.
#include "mplink/personality.h"

#include "mplink/mplink.h"

namespace {

std::mutex g_default_trunk_lock;

void no_command(uint16_t, const uint8_t*) {}
void no_port_command(uint8_t, uint16_t, const uint8_t*) {}
void no_digit(uint8_t, const uint8_t*) {}
void nothing() {}
int no_cas_init() {
    return 0;
}
void no_circuit_command(uint8_t, const uint8_t*) {}
MpTrunkState idle_trunk(uint8_t) {
    return {};
}
bool not_busy(uint8_t) {
    return false;
}
void no_circuit(uint8_t) {}
int link_down(uint8_t) {
    return 0;
}
uint8_t idle_call(uint8_t) {
    return 0;
}
void no_bch_on(uint8_t, uint8_t) {}
void no_header(uint16_t, const uint8_t*) {}
void no_tx(uint8_t, uint8_t, uint8_t, const uint8_t*) {}
void no_call_trace(const uint8_t*, int, int) {}

// Entries follow the member order of MpR2Hooks and MpPriHooks; many neighbours share a type, so a
// swapped pair still compiles. The digit report is the one default that acts: it sends to the MP
// directly.
constexpr MpPersonality kIdle{
    {no_command, no_cas_init, nothing, &g_default_trunk_lock, no_port_command, no_circuit_command, no_digit,
     no_digit, no_digit, no_digit, no_digit, no_digit, no_digit, idle_trunk, not_busy, no_circuit, nothing},
    {no_command, nothing, nothing, no_port_command, no_port_command, link_down, idle_call, no_bch_on,
     nothing, no_header, no_tx, no_call_trace, nothing,
     nSendPortPri_SUDEX_Msg, nothing},
};

MpPersonality g_personality = kIdle;

}  // namespace

MpPersonality& mp_personality() {
    return g_personality;
}

void mp_personality_reset() {
    g_personality = kIdle;
}
