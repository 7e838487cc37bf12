// B-channel data mode: the framer's HDLC controller carries data blocks
// between the MP and one B-channel's time slot. The MP link switches it on
// and off and sends blocks (main thread), call control ends it when the
// call on that channel is cleared (layer3_main), and the timer thread
// forwards the blocks received on the slot to the MP in chunks of at most
// 800 octets (BCH_DATA_EVT).
#pragma once

#include <atomic>
#include <cstdint>

// The port (0..29) in data mode; 255 none.
extern std::atomic<uint8_t> G_bch_data_chan;

inline constexpr uint8_t BCH_NO_PORT = 255;
inline constexpr int BCH_TX_SLOT = 1544;            // marker, length, two zero octets, the block
inline constexpr int BCH_TX_MAX = 1504;             // the largest block the MP may send
inline constexpr int BCH_DRIVER_BLOCK_MAX = 0x5FF;  // operation 245: length high octet at most 5
inline constexpr int BCH_HEADER_MAX = BCH_DRIVER_BLOCK_MAX;
inline constexpr int BCH_CHUNK = 800;                  // data octets of one event to the MP
inline constexpr int BCH_RX_MAX = 2 * BCH_CHUNK - 96;  // octets of a received block forwarded (1504)
inline constexpr int BCH_RX_RECORD = 3 + 2048;         // operation 246 read: length, one octet, the block

// Time slot of a port: 1..15 for ports 0..14, 17..31 for ports 15..29.
constexpr uint8_t BCH_PortToSlot(uint8_t port) {
    return static_cast<uint8_t>(port < 15 ? port + 1 : port + 2);
}

void BCH_DataModeOn(uint8_t time_slot);
void BCH_DataModeOff();
// Empties the transmit slot and the driver's transmit queue (operation 244).
void BCH_ResetTxQueue();
// A header of length - 1 octets for the next block.
void BCH_SetTxHeader(uint16_t length, const uint8_t* bytes);
// One block of hi * 256 + lo - 1 octets (the length counts the command's type octet).
void BCH_TxMessageToL1(uint8_t port, uint8_t hi, uint8_t lo, const uint8_t* bytes);
// The MP's commands: the port's data mode on (the port, an emptied transmit
// queue and the mode in one step under the lock, so a release between them
// cannot leave the mode on without its port), and off.
void BCH_StartDataChannel(uint8_t port, uint8_t time_slot);
void BCH_StopDataChannel();
// Leaves data mode when this port is the one in it.
void BCH_ReleaseDataChannel(uint8_t port);
// Forwards at most one received block: 1 when one went to the MP.
int KARN_L2RxBCHDataService();
// Hexadecimal traces of a staged block and of a received chunk.
void BCH_TraceOg(uint8_t port, const uint8_t* slot, int length);
void BCH_TraceIc(uint8_t port, const uint8_t* chunk, int length);

// Tests: data mode off, nothing staged or pending.
void BCH_ResetState();
