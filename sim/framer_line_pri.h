// The PRI line side of the framer model: what the far end's line-state
// frames (type 0x03) make the framer report to the PRI layer 1, and the front
// panel's status indicators printed on standard output. The mapping is the
// one sim/LINE_PORT.md gives.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

// What the framer reports for one line state.
struct PriLineView {
    uint8_t frs0;        // register 0x4C of the read bank
    uint8_t alarm_bits;  // operation 248 read
    uint8_t status;      // operation 247 read (bit 2: line not clean)
    uint8_t fstate;      // operation 243 read
    bool active;         // layer 1 activated
};
PriLineView pri_line_view(uint8_t alarm_bits, uint8_t l1_state);

// Hooks the line side into the framer model and the line port (before the
// port starts): line-state frames, the peer going away (loss of signal,
// layer 1 down), the indicator printout, and the D-channel: frames from the
// peer (type 0x01) queue for operation 241 read, frames written with
// operation 241 go to the peer as type 0x01, and B-channel data in data mode
// (below). The line starts as with no peer.
void install_framer_line_pri();
// One line state as a frame gives it: the framer's registers and records
// follow, and a change of layer 1 queues one PH-AI or PH-DI (operation 242).
void pri_line_state(uint8_t alarm_bits, uint8_t l1_state);

// D-channel frames dropped since the install: written while no peer was
// connected (or the peer did not take them), and received while the
// program's queue was full.
uint64_t pri_dch_tx_dropped();
uint64_t pri_dch_rx_dropped();

// B-channel data: while the program has the HDLC controller in data mode
// (MODE2 not 0, TSS2 a traffic time slot), the blocks it writes with
// operation 245 go to the peer as type 0x06 on that slot, and the peer's
// blocks on that slot wait for its operation 246 read. Everything else is
// dropped and counted: blocks written outside data mode, empty, or not
// taken by the peer; blocks from the peer on another slot, outside data
// mode, or finding the program's queue full.
uint8_t pri_bch_data_slot();  // 0 outside data mode
uint64_t pri_bch_tx_dropped();
uint64_t pri_bch_rx_dropped();

// Text of the indicator printout ("sim: indicator 2 (loss of signal) off\n");
// nullptr for codes that print nothing (16, the blinking 64, all at once).
const char* pri_indicator_name(uint8_t code);

}  // namespace sim
