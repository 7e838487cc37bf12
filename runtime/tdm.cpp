/*
 * Programs the TDM switch by 16-bit register writes. Every voice path is one four-word entry per
 * destination, built by write_entry from two source channels and two gain indexes. TDM_Connect and
 * TDM_Park both end there and differ in bit 15 of the first word, which only TDM_Connect sets, and
 * in tracing. At start-up the control registers and parked entries come first, then the slot and
 * port maps, and last the DSP tone table and DSP inputs.
 */
#include "runtime/tdm.h"

#include "runtime/board.h"
#include "runtime/dtmf.h"
#include "runtime/trace.h"
#include "runtime/trace_mask.h"

// Read when an entry is written, so a new value affects later connections and leaves existing
// entries as they are.
uint8_t tdm_gain_idx = TDM_GAIN_UNITY;

// 2048 x 10^(dB/20): -42..-11 dB for 1-11, -10..+10 dB in half decibels for
// 12-52, +11..+20 dB for 53-62; 0 and 63 mute; 64-68 the switch's own values.
const std::array<uint16_t, TDM_GAIN_STEPS> tdm_gain_table = {
    0,     16,    32,    65,    129,   183,   258,   364,  409,  458,  514,  577,  648,  686,
    727,   770,   815,   864,   915,   969,   1026,  1087, 1152, 1220, 1292, 1369, 1450, 1536,
    1627,  1723,  1825,  1933,  2048,  2169,  2298,  2434, 2578, 2731, 2893, 3064, 3246, 3438,
    3642,  3858,  4086,  4328,  4585,  4857,  5144,  5449, 5772, 6114, 6476, 7267, 8153, 9148,
    10264, 11517, 12922, 14499, 16268, 18253, 20480, 0,    884,  854,  834,  825,  205,
};

namespace {

// Trace texts of this module.
constexpr const char* kRxChannelError = "rx_channel error:%02X\r\n";
constexpr const char* kTx1ChannelError = "tx1_channel error:%02X\r\n";
constexpr const char* kTx2ChannelError = "tx2_channel error:%02X\r\n";
constexpr const char* kTraceRx = "TDM RX :%4d (%s) \r\n";
constexpr const char* kTraceTx1 = "TDM TX1:%4d (%s) \r\n";

constexpr const char* kNameMpDest = "START_TX_B1_CHANNEL_48";
constexpr const char* kNameMpSrc = "START_B1_CHANNEL_48";
constexpr const char* kNameLine = "START_TX_B9_CHANNEL_432";
constexpr const char* kNameDtmf = "DTMF:START_TX_DSP1_CHANNEL_832";
constexpr const char* kNameR2Rx = "R2:START_TX_DSP2_CHANNEL_864";
constexpr const char* kNameSilence = "NULL_CHANNEL_1152";
constexpr const char* kNameR2Tx = "R2:START_DSP2_CHANNEL_1248";

// Tone frequencies (Hz) of the DSP table, as phase steps at 8 kHz.
constexpr std::array<uint32_t, 31> kToneHz = {0,   350, 400,  425,  440,  480,  525,  620,  800,  820,  890,
                                              910, 950, 1000, 1020, 1260, 1280, 1400, 1800, 2280, 2280, 2500,
                                              697, 770, 852,  941,  1209, 1336, 1477, 1633, 500};
// Phase step per 8 kHz sample, where 65536 is a full turn. Adding 4000, half the divisor, rounds
// to nearest: 350 Hz gives 22941600 / 8000 = 2867, or 0x0B33. The largest table value, 2500 Hz,
// stays well inside 32 bits before the division.
constexpr uint16_t tone_step(uint32_t hz) {
    return static_cast<uint16_t>((hz * 65536u + 4000u) / 8000u);
}
static_assert(tone_step(350) == 0x0B33 && tone_step(1000) == 0x2000);

// E1 traffic time slots in switch order, then six unused entries.
constexpr std::array<uint16_t, 36> kSlotList = {1,  2,  3,  4,  5,  6,  7,   8,   9,   10,  11,  12,
                                                13, 14, 15, 17, 18, 19, 20,  21,  22,  23,  24,  25,
                                                26, 27, 28, 29, 30, 31, 255, 255, 255, 255, 255, 255};

// Word 0 holds the first gain with the connect bit, word 1 the first source, word 2 the second
// gain and word 3 the second source. Destination 432 uses addresses 0x0D80, 0x0D82, 0x0D84 and
// 0x0D86. Keep word 3 last: the simulated board takes that write as the end of a line circuit's
// entry. The masks on the sources change nothing for channels up to 1279.
void write_entry(uint16_t dest, uint16_t w0, uint16_t src1, uint8_t gain2, uint16_t src2) {
    ACT_WriteReg(TDM_EntryAddr(dest, 0), w0);
    ACT_WriteReg(TDM_EntryAddr(dest, 1), static_cast<uint16_t>(src1 & 0x1FFF));
    ACT_WriteReg(TDM_EntryAddr(dest, 2), TDM_GainValue(gain2));
    ACT_WriteReg(TDM_EntryAddr(dest, 3), static_cast<uint16_t>(src2 & ~0x2000));
}

// Upper limits are enough because the channel numbers are unsigned.
bool channels_ok(uint16_t dest, uint16_t src1, uint16_t src2) {
    return dest <= TDM_DEST_MAX && src1 <= TDM_SRC_MAX && src2 <= TDM_SRC_MAX;
}

// Registers are two addresses apart, so 12 words from 0x1F10 end at 0x1F26.
void fill(uint16_t first, unsigned words, uint16_t value) {
    for (unsigned i = 0; i < words; ++i) ACT_WriteReg(static_cast<uint16_t>(first + 2 * i), value);
}

}  // namespace

uint16_t TDM_GainValue(uint8_t index) {
    return tdm_gain_table[index < TDM_GAIN_STEPS ? index : TDM_GAIN_UNITY];
}

// The tests run upwards, so each upper bound relies on the ones before it: 863 is still a DTMF
// input and 864 the first R2 receiver input.
const char* TDM_DestName(uint16_t ch) {
    if (ch < 48) return "";
    if (ch < 432) return kNameMpDest;
    if (ch < 832) return kNameLine;
    if (ch < 864) return kNameDtmf;
    if (ch < 896) return kNameR2Rx;
    return "";
}

const char* TDM_SrcName(uint16_t ch) {
    if (ch < 48) return "";
    if (ch < 432) return kNameMpSrc;
    if (ch < 1152) return kNameLine;
    if (ch < 1248) return kNameSilence;
    if (ch < 1280) return kNameR2Tx;
    return "";
}

// The first channel out of range is traced and ends the call before anything is written, so the
// old entry stays whole.
int32_t TDM_Connect(uint16_t dest, uint16_t src1, uint8_t gain1, uint16_t src2, uint8_t gain2) {
    if (dest > TDM_DEST_MAX) {
        trace_print(kRxChannelError, dest);
        return -1;
    }
    if (src1 > TDM_SRC_MAX) {
        trace_print(kTx1ChannelError, src1);
        return -1;
    }
    if (src2 > TDM_SRC_MAX) {
        trace_print(kTx2ChannelError, src2);
        return -1;
    }
    // trace_print itself tests no category, so the TDM mask has to be tested here. Only the
    // destination and the first source are traced.
    if (trace_enabled(TRACE_CAT_TDM)) {
        trace_print(kTraceRx, dest, TDM_DestName(dest));
        trace_print(kTraceTx1, src1, TDM_SrcName(src1));
    }
    // Bit 15 marks the entry as connected. With unity gain 2048 (0x0800) word 0 becomes 0x8800;
    // TDM_Park would write 0x0800.
    write_entry(dest, static_cast<uint16_t>((TDM_GainValue(gain1) & 0x3FFF) | 0x8000), src1, gain2, src2);
    return 0;
}

int32_t TDM_Park(uint16_t dest, uint16_t src1, uint8_t gain1, uint16_t src2, uint8_t gain2) {
    if (!channels_ok(dest, src1, src2)) return -1;
    write_entry(dest, static_cast<uint16_t>(TDM_GainValue(gain1) & 0x3FFF), src1, gain2, src2);
    return 0;
}

void TDM_InitSwitch() {
    ACT_WriteReg(0x1F00, 0);
    ACT_WriteReg(0x1F02, 0xFFFF);
    ACT_WriteReg(0x1F06, 0);
    ACT_WriteReg(0x1F08, 0x000F);
    ACT_WriteReg(0x1F0A, 0x0055);
    ACT_WriteReg(0x1F0C, 0x00FF);
    ACT_WriteReg(0x1F0E, 1);
    fill(0x1F10, 12, 0);
    fill(0x1F28, 3, 0);
    ACT_WriteReg(0x1F2E, 0x0042);
    fill(0x1F30, 2, 0x00C0);
    fill(0x1F34, 3, 4);
    // Silence is 1152 (0x0480) and the mute gain is 0, so each parked entry reads 0, 0x0480, 0,
    // 0x0480.
    for (uint16_t d = 0; d <= 815; ++d) TDM_Park(d, TDM_SILENCE, TDM_GAIN_MUTE, TDM_SILENCE, TDM_GAIN_MUTE);
    // Each block gets 16 words, such as 0x2C00 to 0x2C1E; the addresses from there to the next
    // block are not written.
    for (uint16_t block : {0x2C00, 0x2C40, 0x2C80, 0x2CC0, 0x2D00}) fill(block, 16, 0);
}

void TDM_InitSlotMaps() {
    // Both maps are filled with 0xFFFF in full before the second loop writes any slot number.
    for (unsigned i = 0; i < kSlotList.size(); ++i) {
        ACT_WriteReg(static_cast<uint16_t>(0x3400 + 2 * i), 0xFFFF);
        ACT_WriteReg(static_cast<uint16_t>(0x3500 + 2 * i), 0xFFFF);
    }
    for (unsigned i = 0; i < kSlotList.size(); ++i) {
        // Position i carries the slot of circuit i, in step with TDM_CircuitSlot: circuit 15 gets
        // slot 17 at 0x349E, as slot 16 is skipped.
        ACT_WriteReg(static_cast<uint16_t>(0x3480 + 2 * i), kSlotList[i]);
        ACT_WriteReg(static_cast<uint16_t>(0x3580 + 2 * i), kSlotList[i]);
    }
}

void TDM_InitPortMaps() {
    // Twelve words span 0x18 addresses, so 0x3800 and 0x3818 form one run of 24 words, and so do
    // 0x3A00 and 0x3A18.
    for (uint16_t block : {0x3800, 0x3A00, 0x3818, 0x3A18}) fill(block, 12, 0xFFFF);
}

// A tone's place in kToneHz is its place in the DSP table, so reordering the list changes which
// tone an index selects. Index 3, 425 Hz, puts 0x0D9A at 0x2E06.
void TDM_InitDspTable() {
    for (unsigned i = 0; i < kToneHz.size(); ++i)
        ACT_WriteReg(static_cast<uint16_t>(0x2E00 + 2 * i), tone_step(kToneHz[i]));
    ACT_WriteReg(0x1F3A, 0x964A);
}

// One run of 64 covers both ranges because they adjoin: i = 31 joins 863 to source 175, and i = 32
// joins 864 to source 176.
void TDM_ConnectDspInputs() {
    // DTMF detector inputs 832-863 and R2 receiver inputs 864-895 from 144-207.
    for (uint16_t i = 0; i < 64; ++i)
        TDM_Connect(static_cast<uint16_t>(TDM_DTMF_BASE + i), static_cast<uint16_t>(144 + i), tdm_gain_idx,
                    TDM_SILENCE, TDM_GAIN_MUTE);
}

// The inputs are connected last, when the detector records are cleared and the tone table is
// loaded.
void TDM_InitDspPaths() {
    ACT2DSP_DtmfClearAll();
    TDM_InitDspTable();
    TDM_ConnectDspInputs();
}
