// The line-signal dispatcher, the seven handler tables and the handlers
// every variant shares: the empty handler and INIT.
#include "r2/pcs.h"

#include "mplink/mplink.h"
#include "r2/alarm.h"
#include "r2/cas.h"

R2Variant r2_variant(uint16_t nation) {
    switch (nation) {
        case 0x82FF:
            return R2Variant::Korea;
        case 0x66FF:
            return R2Variant::Thailand;
        case 0x52FF:
            return R2Variant::Mexico;
        case 0x55FF:
            return R2Variant::Brazil;
        case 0x54FF:
            return R2Variant::Argentina;
        case 0x56FF:
            return R2Variant::Chile;
        default:
            return R2Variant::Default;
    }
}

const char* r2_variant_name(R2Variant v) {
    constexpr const char* kNames[R2_VARIANTS] = {"Korea",     "Thailand", "Mexico", "Brazil",
                                                 "Argentina", "Chile",    "default"};
    return kNames[static_cast<int>(v)];
}

void pcs_null_state() {}

// ---------------------------------------------------------------- INIT
// Family A counts only while the line is free of alarms (and leaves a timer
// found at 0 at once); family B counts in any case, a timer at 0 wrapping
// round. Thailand traces the change by name.
namespace {

struct InitRow {
    bool family_b;
    const char* who;  // state-change trace, or nullptr
};

void pcs_init_step(const InitRow& row) {
    const uint8_t c = ckt;
    if (row.family_b) {
        if (--trk_timer[c] != 0) return;
    } else {
        if (alarm_status != 0) return;
        if (trk_timer[c] != 0 && --trk_timer[c] != 0) return;
    }
    if (row.who) trk_state_trace(c, TRK_IDLE, row.who);
    CAS_tx(c, ABCD_IDLE);
    trk_state[c] = TRK_IDLE;
    incoming_flag[c] = IF_NONE;
}

}  // namespace

void pcs_korea_init() {
    pcs_init_step({false, nullptr});
}
void pcs_thai_init() {
    pcs_init_step({false, "pcs_thai_init"});
}
void pcs_mexico_init() {
    pcs_init_step({false, nullptr});
}
void pcs_init() {
    pcs_init_step({false, nullptr});
}
void pcs_brazil_init() {
    pcs_init_step({true, nullptr});
}
void pcs_chile_init() {
    pcs_init_step({true, nullptr});
}
void pcs_argen_init() {
    pcs_init_step({true, nullptr});
}

// ---------------------------------------------------------------- tables
// Every variant ends the monitor's metering pulse (TX_METER) as Brazil does:
// a pulse left running would be a clear-back toward the exchange.
// clang-format off

constexpr PcsTable pcs_korea_table = {
    pcs_korea_idle,          //  0 IDLE
    pcs_korea_ring_active,   //  1 RING_ACT
    pcs_korea_talk,          //  2 TALK
    pcs_korea_pulse_break,   //  3 PULSE_BRK
    pcs_korea_pulse_make,    //  4 PULSE_MKE
    pcs_korea_pulse_idp,     //  5 PULSE_IDP
    pcs_korea_pause,         //  6 PAUSE
    pcs_korea_flash,         //  7 FLASH
    pcs_korea_rx_break,      //  8 RX_BREAK
    pcs_korea_rx_make,       //  9 RX_MAKE
    pcs_korea_eoc,           // 10 EOC
    pcs_korea_ready,         // 11 READY
    pcs_korea_wait_ready,    // 12 WAIT_RDY
    pcs_korea_block,         // 13 BLOCK
    pcs_korea_rls_cntl,      // 14 RLS_CNTL
    pcs_korea_fault,         // 15 FAULT
    pcs_korea_fced_rls,      // 16 FCED_RLS
    pcs_korea_fced_block,    // 17 FCED_BLK
    pcs_korea_alias_answer,  // 18 ALIAS_ANS
    pcs_korea_init,          // 19 INIT
    pcs_null_state,          // 20 RINGING
    pcs_null_state,          // 21 TX_RLS
    pcs_null_state,          // 22 RX_RLS
    pcs_null_state,          // 23 BLOCK_OUT
    pcs_null_state,          // 24 METER
    pcs_null_state,          // 25 RX_PAUSE
    pcs_null_state,          // 26 FALT_TALK
    pcs_null_state,          // 27 BLOCK_IN
    pcs_brazil_tx_meter,     // 28 TX_METER
};

constexpr PcsTable pcs_thai_table = {
    pcs_thai_idle,          //  0 IDLE
    pcs_thai_ring_active,   //  1 RING_ACT
    pcs_thai_talk,          //  2 TALK
    pcs_thai_pulse_break,   //  3 PULSE_BRK
    pcs_thai_pulse_make,    //  4 PULSE_MKE
    pcs_thai_pulse_idp,     //  5 PULSE_IDP
    pcs_thai_pause,         //  6 PAUSE
    pcs_thai_flash,         //  7 FLASH
    pcs_thai_rx_break,      //  8 RX_BREAK
    pcs_thai_rx_make,       //  9 RX_MAKE
    pcs_thai_eoc,           // 10 EOC
    pcs_thai_ready,         // 11 READY
    pcs_thai_wait_ready,    // 12 WAIT_RDY
    pcs_thai_block,         // 13 BLOCK
    pcs_thai_rls_cntl,      // 14 RLS_CNTL
    pcs_thai_fault,         // 15 FAULT
    pcs_thai_fced_rls,      // 16 FCED_RLS
    pcs_thai_fced_block,    // 17 FCED_BLK
    pcs_thai_alias_answer,  // 18 ALIAS_ANS
    pcs_thai_init,          // 19 INIT
    pcs_null_state,         // 20 RINGING
    pcs_null_state,         // 21 TX_RLS
    pcs_null_state,         // 22 RX_RLS
    pcs_null_state,         // 23 BLOCK_OUT
    pcs_null_state,         // 24 METER
    pcs_null_state,         // 25 RX_PAUSE
    pcs_null_state,         // 26 FALT_TALK
    pcs_null_state,         // 27 BLOCK_IN
    pcs_brazil_tx_meter,    // 28 TX_METER
};

constexpr PcsTable pcs_mexico_table = {
    pcs_mexico_idle,          //  0 IDLE
    pcs_mexico_ring_active,   //  1 RING_ACT
    pcs_mexico_talk,          //  2 TALK
    pcs_mexico_pulse_break,   //  3 PULSE_BRK
    pcs_mexico_pulse_make,    //  4 PULSE_MKE
    pcs_mexico_pulse_idp,     //  5 PULSE_IDP
    pcs_mexico_pause,         //  6 PAUSE
    pcs_mexico_flash,         //  7 FLASH
    pcs_mexico_rx_break,      //  8 RX_BREAK
    pcs_mexico_rx_make,       //  9 RX_MAKE
    pcs_mexico_eoc,           // 10 EOC
    pcs_mexico_ready,         // 11 READY
    pcs_mexico_wait_ready,    // 12 WAIT_RDY
    pcs_mexico_block,         // 13 BLOCK
    pcs_mexico_rls_cntl,      // 14 RLS_CNTL
    pcs_mexico_fault,         // 15 FAULT
    pcs_mexico_fced_rls,      // 16 FCED_RLS
    pcs_mexico_fced_block,    // 17 FCED_BLK
    pcs_mexico_alias_answer,  // 18 ALIAS_ANS
    pcs_mexico_init,          // 19 INIT
    pcs_null_state,           // 20 RINGING
    pcs_null_state,           // 21 TX_RLS
    pcs_null_state,           // 22 RX_RLS
    pcs_null_state,           // 23 BLOCK_OUT
    pcs_null_state,           // 24 METER
    pcs_null_state,           // 25 RX_PAUSE
    pcs_null_state,           // 26 FALT_TALK
    pcs_null_state,           // 27 BLOCK_IN
    pcs_brazil_tx_meter,      // 28 TX_METER
};

constexpr PcsTable pcs_default_table = {
    pcs_idle,          //  0 IDLE
    pcs_ring_active,   //  1 RING_ACT
    pcs_talk,          //  2 TALK
    pcs_pulse_break,   //  3 PULSE_BRK
    pcs_pulse_make,    //  4 PULSE_MKE
    pcs_pulse_idp,     //  5 PULSE_IDP
    pcs_pause,         //  6 PAUSE
    pcs_flash,         //  7 FLASH
    pcs_rx_break,      //  8 RX_BREAK
    pcs_rx_make,       //  9 RX_MAKE
    pcs_eoc,           // 10 EOC
    pcs_ready,         // 11 READY
    pcs_wait_ready,    // 12 WAIT_RDY
    pcs_block,         // 13 BLOCK
    pcs_rls_cntl,      // 14 RLS_CNTL
    pcs_fault,         // 15 FAULT
    pcs_fced_rls,      // 16 FCED_RLS
    pcs_fced_block,    // 17 FCED_BLK
    pcs_alias_answer,  // 18 ALIAS_ANS
    pcs_init,          // 19 INIT
    pcs_null_state,    // 20 RINGING
    pcs_null_state,    // 21 TX_RLS
    pcs_null_state,    // 22 RX_RLS
    pcs_null_state,    // 23 BLOCK_OUT
    pcs_null_state,    // 24 METER
    pcs_null_state,    // 25 RX_PAUSE
    pcs_null_state,    // 26 FALT_TALK
    pcs_null_state,    // 27 BLOCK_IN
    pcs_brazil_tx_meter,  // 28 TX_METER
};

constexpr PcsTable pcs_brazil_table = {
    pcs_at_idle,             //  0 IDLE
    pcs_brazil_ring_active,  //  1 RING_ACT
    pcs_brazil_talk,         //  2 TALK
    pcs_brazil_pulse_break,  //  3 PULSE_BRK
    pcs_brazil_pulse_make,   //  4 PULSE_MKE
    pcs_brazil_pulse_idp,    //  5 PULSE_IDP
    pcs_brazil_pause,        //  6 PAUSE
    pcs_brazil_flash,        //  7 FLASH
    pcs_brazil_rx_break,     //  8 RX_BREAK
    pcs_brazil_rx_make,      //  9 RX_MAKE
    pcs_null_state,          // 10 EOC
    pcs_brazil_ready,        // 11 READY
    pcs_brazil_wait_ready,   // 12 WAIT_RDY
    pcs_null_state,          // 13 BLOCK
    pcs_brazil_rls_cntl,     // 14 RLS_CNTL
    pcs_null_state,          // 15 FAULT
    pcs_null_state,          // 16 FCED_RLS
    pcs_null_state,          // 17 FCED_BLK
    pcs_null_state,          // 18 ALIAS_ANS
    pcs_brazil_init,         // 19 INIT
    pcs_brazil_ringing,      // 20 RINGING
    pcs_brazil_tx_rls,       // 21 TX_RLS
    pcs_brazil_rx_rls,       // 22 RX_RLS
    pcs_null_state,          // 23 BLOCK_OUT
    pcs_brazil_meter,        // 24 METER
    pcs_null_state,          // 25 RX_PAUSE
    pcs_null_state,          // 26 FALT_TALK
    pcs_brazil_block_in,     // 27 BLOCK_IN
    pcs_brazil_tx_meter,     // 28 TX_METER
};

constexpr PcsTable pcs_chile_table = {
    pcs_chile_idle,         //  0 IDLE
    pcs_chile_ring_active,  //  1 RING_ACT
    pcs_chile_talk,         //  2 TALK
    pcs_chile_pulse_break,  //  3 PULSE_BRK
    pcs_chile_pulse_make,   //  4 PULSE_MKE
    pcs_chile_pulse_idp,    //  5 PULSE_IDP
    pcs_chile_pause,        //  6 PAUSE
    pcs_chile_flash,        //  7 FLASH
    pcs_chile_rx_break,     //  8 RX_BREAK
    pcs_chile_rx_make,      //  9 RX_MAKE
    pcs_null_state,         // 10 EOC
    pcs_chile_ready,        // 11 READY
    pcs_chile_wait_ready,   // 12 WAIT_RDY
    pcs_null_state,         // 13 BLOCK
    pcs_chile_rls_cntl,     // 14 RLS_CNTL
    pcs_null_state,         // 15 FAULT
    pcs_null_state,         // 16 FCED_RLS
    pcs_null_state,         // 17 FCED_BLK
    pcs_null_state,         // 18 ALIAS_ANS
    pcs_chile_init,         // 19 INIT
    pcs_chile_ringing,      // 20 RINGING
    pcs_chile_tx_rls,       // 21 TX_RLS
    pcs_chile_rx_rls,       // 22 RX_RLS
    pcs_null_state,         // 23 BLOCK_OUT
    pcs_chile_meter,        // 24 METER
    pcs_null_state,         // 25 RX_PAUSE
    pcs_null_state,         // 26 FALT_TALK
    pcs_chile_block_in,     // 27 BLOCK_IN
    pcs_chile_tx_meter,     // 28 TX_METER
};

constexpr PcsTable pcs_argen_table = {
    pcs_argen_idle,         //  0 IDLE
    pcs_argen_ring_active,  //  1 RING_ACT
    pcs_argen_talk,         //  2 TALK
    pcs_argen_pulse_break,  //  3 PULSE_BRK
    pcs_argen_pulse_make,   //  4 PULSE_MKE
    pcs_argen_pulse_idp,    //  5 PULSE_IDP
    pcs_argen_pause,        //  6 PAUSE
    pcs_argen_flash,        //  7 FLASH
    pcs_argen_rx_break,     //  8 RX_BREAK
    pcs_argen_rx_make,      //  9 RX_MAKE
    pcs_null_state,         // 10 EOC
    pcs_argen_ready,        // 11 READY
    pcs_argen_wait_ready,   // 12 WAIT_RDY
    pcs_null_state,         // 13 BLOCK
    pcs_argen_rls_cntl,     // 14 RLS_CNTL
    pcs_null_state,         // 15 FAULT
    pcs_null_state,         // 16 FCED_RLS
    pcs_null_state,         // 17 FCED_BLK
    pcs_null_state,         // 18 ALIAS_ANS
    pcs_argen_init,         // 19 INIT
    pcs_argen_ringing,      // 20 RINGING
    pcs_argen_tx_rls,       // 21 TX_RLS
    pcs_null_state,         // 22 RX_RLS
    pcs_null_state,         // 23 BLOCK_OUT
    pcs_argen_meter,        // 24 METER
    pcs_null_state,         // 25 RX_PAUSE
    pcs_null_state,         // 26 FALT_TALK
    pcs_argen_block_in,     // 27 BLOCK_IN
    pcs_brazil_tx_meter,    // 28 TX_METER
};

// clang-format on

namespace {

// The order in which the dispatcher tests the nation code.
struct TableRow {
    uint16_t nation;
    const PcsTable* table;
};
constexpr TableRow kTableChoice[] = {
    {0x55FF, &pcs_brazil_table}, {0x52FF, &pcs_mexico_table}, {0x54FF, &pcs_argen_table},
    {0x56FF, &pcs_chile_table},  {0x82FF, &pcs_korea_table},  {0x66FF, &pcs_thai_table},
};

constexpr uint32_t bits(std::initializer_list<uint8_t> states) {
    uint32_t m = 0;
    for (uint8_t s : states) m |= uint32_t{1} << s;
    return m;
}

}  // namespace

const PcsTable& pcs_table(uint16_t nation) {
    for (const TableRow& row : kTableChoice)
        if (row.nation == nation) return *row.table;
    return pcs_default_table;
}

// clang-format off
// Named entries of each state's handlers (the returns to prv_trk and the ends
// through go_to_idle_process come on top).
constexpr std::array<uint32_t, TRK_STATES> pcs_next_a = {
    bits({TRK_READY, TRK_RING_ACT, TRK_BLOCK}),               // IDLE
    bits({TRK_RLS_CNTL, TRK_READY}),                          // RING_ACT
    bits({TRK_EOC, TRK_RX_BREAK, TRK_PULSE_BRK, TRK_PAUSE}),  // TALK
    bits({TRK_PULSE_MKE}),                                    // PULSE_BRK
    bits({TRK_PULSE_BRK, TRK_PULSE_IDP}),                     // PULSE_MKE
    bits({TRK_PULSE_BRK, TRK_PAUSE, TRK_TALK}),               // PULSE_IDP
    bits({TRK_PULSE_IDP, TRK_PULSE_BRK}),                     // PAUSE
    0,                                                        // FLASH
    bits({TRK_RX_MAKE, TRK_RLS_CNTL}),                        // RX_BREAK
    bits({TRK_RX_BREAK}),                                     // RX_MAKE
    bits({TRK_RLS_CNTL, TRK_EOC, TRK_BLOCK}),                 // EOC
    bits({TRK_TALK, TRK_RX_BREAK, TRK_ALIAS_ANS}),            // READY
    bits({TRK_TALK, TRK_EOC}),                                // WAIT_RDY
    bits({TRK_BLOCK}),                                        // BLOCK
    bits({TRK_FCED_RLS}),                                     // RLS_CNTL
    0,                                                        // FAULT
    bits({TRK_FCED_BLK}),                                     // FCED_RLS
    bits({TRK_RLS_CNTL}),                                     // FCED_BLK
    bits({TRK_EOC}),                                          // ALIAS_ANS
    0,                                                        // INIT
    0,                                                        // RINGING
    0,                                                        // TX_RLS
    0,                                                        // RX_RLS
    0,                                                        // BLOCK_OUT
    0,                                                        // METER
    0,                                                        // RX_PAUSE
    0,                                                        // FALT_TALK
    0,                                                        // BLOCK_IN
    0,                                                        // TX_METER
};

constexpr std::array<uint32_t, TRK_STATES> pcs_next_b = {
    bits({TRK_BLOCK_IN, TRK_READY, TRK_RING_ACT}),                                   // IDLE
    bits({TRK_READY}),                                                               // RING_ACT
    bits({TRK_METER, TRK_RX_BREAK, TRK_PULSE_BRK, TRK_PAUSE, TRK_TX_RLS, TRK_EOC}),  // TALK
    bits({TRK_PULSE_MKE}),                                                           // PULSE_BRK
    bits({TRK_PULSE_BRK, TRK_PULSE_IDP}),                                            // PULSE_MKE
    bits({TRK_PULSE_BRK, TRK_PAUSE}),                                                // PULSE_IDP
    bits({TRK_PULSE_IDP, TRK_PULSE_BRK}),                                            // PAUSE
    0,                                                                               // FLASH
    bits({TRK_RX_MAKE, TRK_RX_RLS, TRK_RLS_CNTL}),                                   // RX_BREAK
    bits({TRK_RX_BREAK}),                                                            // RX_MAKE
    0,                                                                               // EOC
    bits({TRK_RX_BREAK}),                                                            // READY
    bits({TRK_RINGING, TRK_TX_RLS, TRK_RLS_CNTL}),                                   // WAIT_RDY
    0,                                                                               // BLOCK
    0,                                                                               // RLS_CNTL
    0,                                                                               // FAULT
    0,                                                                               // FCED_RLS
    0,                                                                               // FCED_BLK
    0,                                                                               // ALIAS_ANS
    0,                                                                               // INIT
    bits({TRK_TALK, TRK_PULSE_BRK, TRK_PAUSE, TRK_TX_RLS, TRK_EOC}),                 // RINGING
    bits({TRK_RLS_CNTL}),                                                            // TX_RLS
    bits({TRK_RLS_CNTL}),                                                            // RX_RLS
    0,                                                                               // BLOCK_OUT
    bits({TRK_TALK, TRK_RX_RLS}),                                                    // METER
    0,                                                                               // RX_PAUSE
    0,                                                                               // FALT_TALK
    0,                                                                               // BLOCK_IN
    0,                                                                               // TX_METER
};

// clang-format on

uint32_t pcs_stray_transitions = 0;

void pcs_dispatch() {
    for (uint8_t c = 0; c < N_CKT; ++c) {
        ckt = c;
        scan_trk_state = trk_state[c];
        px_cas_event[c] = 0;
        if (processed_px_cas[c] != prev_recognized_px_cas[c]) {
            CAS_rx();
            processed_px_cas[c] = px_cas_event[c] = prev_recognized_px_cas[c];
        }
        const uint16_t nation = nation_code.load();
        const uint8_t s = scan_trk_state;
        if (s >= TRK_STATES) continue;  // never set; the tables have 29 slots
        pcs_table(nation)[s]();
        const uint8_t now = trk_state[c];
        if (now == s || now == TRK_IDLE || now == prv_trk[c]) continue;
        const auto& next = r2_family_b(r2_variant(nation)) ? pcs_next_b : pcs_next_a;
        if (now >= TRK_STATES || !(next[s] >> now & 1)) ++pcs_stray_transitions;
    }
}
