// The line-signal dispatcher and the seven handler tables (29 slots each,
// indexed by trk_state), one per country variant. A handler takes no
// argument and returns nothing: it works on the circuit in ckt and does all
// its work in the one call.
#pragma once

#include <array>
#include <cstdint>

#include "r2/trunk.h"

using PcsHandler = void (*)();
using PcsTable = std::array<PcsHandler, TRK_STATES>;

// The country variants (nation_code).
enum class R2Variant : uint8_t { Korea, Thailand, Mexico, Brazil, Argentina, Chile, Default };
inline constexpr int R2_VARIANTS = 7;
R2Variant r2_variant(uint16_t nation);
const char* r2_variant_name(R2Variant v);
// Family A: Korea, Thailand, Mexico, default; family B: Brazil, Chile, Argentina.
constexpr bool r2_family_b(R2Variant v) {
    return v == R2Variant::Brazil || v == R2Variant::Chile || v == R2Variant::Argentina;
}

extern const PcsTable pcs_korea_table;
extern const PcsTable pcs_thai_table;
extern const PcsTable pcs_mexico_table;
extern const PcsTable pcs_default_table;
extern const PcsTable pcs_brazil_table;
extern const PcsTable pcs_chile_table;
extern const PcsTable pcs_argen_table;
// The table of a nation code (any unknown code: the default table).
const PcsTable& pcs_table(uint16_t nation);

// The states each family's handler of a state may enter by name, as a bit
// mask over trk_state (bit s = state s), beside the tables. Every handler
// may also return to prv_trk, or to IDLE through go_to_idle_process.
extern const std::array<uint32_t, TRK_STATES> pcs_next_a;
extern const std::array<uint32_t, TRK_STATES> pcs_next_b;
// Transitions outside those masks since the last reset (tests of the handlers).
extern uint32_t pcs_stray_transitions;

// The line-signal scan of all circuits.
void pcs_dispatch();

// ---- handlers
void pcs_null_state();

// Korea.
void pcs_korea_idle();
void pcs_korea_ring_active();
void pcs_korea_talk();
void pcs_korea_pulse_break();
void pcs_korea_pulse_make();
void pcs_korea_pulse_idp();
void pcs_korea_pause();
void pcs_korea_flash();
void pcs_korea_rx_break();
void pcs_korea_rx_make();
void pcs_korea_eoc();
void pcs_korea_ready();
void pcs_korea_wait_ready();
void pcs_korea_block();
void pcs_korea_rls_cntl();
void pcs_korea_fault();
void pcs_korea_fced_rls();
void pcs_korea_fced_block();
void pcs_korea_alias_answer();
void pcs_korea_init();
// Thailand.
void pcs_thai_idle();
void pcs_thai_ring_active();
void pcs_thai_talk();
void pcs_thai_pulse_break();
void pcs_thai_pulse_make();
void pcs_thai_pulse_idp();
void pcs_thai_pause();
void pcs_thai_flash();
void pcs_thai_rx_break();
void pcs_thai_rx_make();
void pcs_thai_eoc();
void pcs_thai_ready();
void pcs_thai_wait_ready();
void pcs_thai_block();
void pcs_thai_rls_cntl();
void pcs_thai_fault();
void pcs_thai_fced_rls();
void pcs_thai_fced_block();
void pcs_thai_alias_answer();
void pcs_thai_init();
// Mexico.
void pcs_mexico_idle();
void pcs_mexico_ring_active();
void pcs_mexico_talk();
void pcs_mexico_pulse_break();
void pcs_mexico_pulse_make();
void pcs_mexico_pulse_idp();
void pcs_mexico_pause();
void pcs_mexico_flash();
void pcs_mexico_rx_break();
void pcs_mexico_rx_make();
void pcs_mexico_eoc();
void pcs_mexico_ready();
void pcs_mexico_wait_ready();
void pcs_mexico_block();
void pcs_mexico_rls_cntl();
void pcs_mexico_fault();
void pcs_mexico_fced_rls();
void pcs_mexico_fced_block();
void pcs_mexico_alias_answer();
void pcs_mexico_init();
// Default variant.
void pcs_idle();
void pcs_ring_active();
void pcs_talk();
void pcs_pulse_break();
void pcs_pulse_make();
void pcs_pulse_idp();
void pcs_pause();
void pcs_flash();
void pcs_rx_break();
void pcs_rx_make();
void pcs_eoc();
void pcs_ready();
void pcs_wait_ready();
void pcs_block();
void pcs_rls_cntl();
void pcs_fault();
void pcs_fced_rls();
void pcs_fced_block();
void pcs_alias_answer();
void pcs_init();
// Brazil.
void pcs_at_idle();
void pcs_brazil_ring_active();
void pcs_brazil_talk();
void pcs_brazil_pulse_break();
void pcs_brazil_pulse_make();
void pcs_brazil_pulse_idp();
void pcs_brazil_pause();
void pcs_brazil_flash();
void pcs_brazil_rx_break();
void pcs_brazil_rx_make();
void pcs_brazil_ready();
void pcs_brazil_wait_ready();
void pcs_brazil_rls_cntl();
void pcs_brazil_init();
void pcs_brazil_ringing();
void pcs_brazil_tx_rls();
void pcs_brazil_rx_rls();
void pcs_brazil_meter();
void pcs_brazil_block_in();
// Ends the monitor's metering pulse (ABCD 5, back to prv_trk after trk_timer
// scans); it reads nothing of the variant, so any table may hold it.
void pcs_brazil_tx_meter();
// Sub-handlers of TALK (by incoming_flag) and TX_RLS.
void pcs_brazil_talk_og();
void pcs_brazil_talk_ic();
void pcs_brazil_talk_ic_answer1();
void pcs_brazil_talk_ic_answer2();
void pcs_brazil_tx_rls_og();
void pcs_brazil_tx_rls_ic();
// Chile.
void pcs_chile_idle();
void pcs_chile_ring_active();
void pcs_chile_talk();
void pcs_chile_pulse_break();
void pcs_chile_pulse_make();
void pcs_chile_pulse_idp();
void pcs_chile_pause();
void pcs_chile_flash();
void pcs_chile_rx_break();
void pcs_chile_rx_make();
void pcs_chile_ready();
void pcs_chile_wait_ready();
void pcs_chile_rls_cntl();
void pcs_chile_init();
void pcs_chile_ringing();
void pcs_chile_tx_rls();
void pcs_chile_rx_rls();
void pcs_chile_meter();
void pcs_chile_block_in();
void pcs_chile_tx_meter();
void pcs_chile_talk_og();
void pcs_chile_talk_ic();
void pcs_chile_tx_rls_og();
void pcs_chile_tx_rls_ic();
// Argentina.
void pcs_argen_idle();
void pcs_argen_ring_active();
void pcs_argen_talk();
void pcs_argen_pulse_break();
void pcs_argen_pulse_make();
void pcs_argen_pulse_idp();
void pcs_argen_pause();
void pcs_argen_flash();
void pcs_argen_rx_break();
void pcs_argen_rx_make();
void pcs_argen_ready();
void pcs_argen_wait_ready();
void pcs_argen_rls_cntl();
void pcs_argen_init();
void pcs_argen_ringing();
void pcs_argen_tx_rls();
void pcs_argen_meter();
void pcs_argen_block_in();
void pcs_argen_talk_og();
void pcs_argen_talk_ic();
void pcs_argen_tx_rls_og();
void pcs_argen_tx_rls_ic();
