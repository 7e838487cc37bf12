// TDM switch: channel numbers, gains, connection words and the start-up writes,
// checked on the switch's word memory and through the mixer model.
#include "runtime/tdm.h"

#include <cmath>
#include <vector>

#include "runtime/trace_mask.h"
#include "sim/tdm_model.h"
#include "sim_fixture.h"

namespace {

using Writes = std::vector<sim::TdmSwitch::WordWrite>;

// The gain index and the trace mask are globals that outlive a test, so both are put back to known
// values here.
class Tdm : public SimBoardTest {
protected:
    void SetUp() override {
        SimBoardTest::SetUp();
        tdm_gain_idx = TDM_GAIN_UNITY;
        trace_mask_reset();
    }
    void TearDown() override {
        trace_mask_reset();
        SimBoardTest::TearDown();
    }
    // The four words of destination d as they stand in switch memory: connect bit with first gain,
    // first source, second gain, second source.
    static std::vector<uint16_t> entry_words(uint16_t d) {
        std::vector<uint16_t> w;
        for (unsigned i = 0; i < 4; ++i) w.push_back(sim::tdm().word(TDM_EntryAddr(d, i)));
        return w;
    }
};

TEST_F(Tdm, ChannelNumbersOfACircuit) {
    struct Case {
        unsigned c;
        uint16_t line, dtmf, r2rx, r2tx;
        unsigned slot;
    };
    // The cases sit at both ends of the two halves. Circuits 0 to 14 use slots 1 to 15 and
    // circuits 15 to 29 use 17 to 31, so slot 16 is skipped while the channel numbers run on
    // without a gap.
    for (const Case& k : {Case{0, 432, 832, 864, 1248, 1}, Case{14, 446, 846, 878, 1262, 15},
                          Case{15, 447, 847, 879, 1263, 17}, Case{29, 461, 861, 893, 1277, 31}}) {
        SCOPED_TRACE(k.c);
        EXPECT_EQ(TDM_LineCh(k.c), k.line);
        EXPECT_EQ(TDM_DtmfCh(k.c), k.dtmf);
        EXPECT_EQ(TDM_R2RxCh(k.c), k.r2rx);
        EXPECT_EQ(TDM_R2TxCh(k.c), k.r2tx);
        EXPECT_EQ(TDM_CircuitSlot(k.c), k.slot);
    }
    EXPECT_EQ(TDM_MpCh(117), 165);
    // 1152 is 0x0480, the source word that silent entries show in the tests below.
    EXPECT_EQ(TDM_SILENCE, 1152);
}

TEST_F(Tdm, GainTableFollowsTheDecibelSteps) {
    // Decibels for a table index: uneven steps up to 11, half-decibel steps from -10 at 12 to +10
    // at 52, then whole steps to +20 at 62. Index 32 is thus 0 dB and 34 is +1 dB.
    auto db = [](int i) -> double {
        static const double low[] = {-42, -36, -30, -24, -21, -18, -15, -14, -13, -12, -11};
        if (i <= 11) return low[i - 1];
        if (i <= 52) return -10 + 0.5 * (i - 12);
        return 10 + (i - 52);
    };
    // Unity is 2048 and the result is rounded to the nearest whole: +1 dB gives 2048 * 1.122 =
    // 2298, +20 dB gives 20480, or 0x5000.
    for (int i = 1; i <= 62; ++i)
        EXPECT_EQ(tdm_gain_table[i],
                  static_cast<uint16_t>(std::floor(2048 * std::pow(10.0, db(i) / 20) + 0.5)))
            << "index " << i;
    EXPECT_EQ(tdm_gain_table[0], 0);
    EXPECT_EQ(tdm_gain_table[63], 0);
    EXPECT_EQ(tdm_gain_table[32], 0x800);
    EXPECT_EQ(tdm_gain_table[34], 2298);
    EXPECT_EQ(tdm_gain_table[62], 0x5000);
    const uint16_t tail[] = {884, 854, 834, 825, 205};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(tdm_gain_table[64 + i], tail[i]);
    // 68 is the last index of the table; anything above it falls back to unity.
    EXPECT_EQ(TDM_GainValue(68), 205);
    EXPECT_EQ(TDM_GainValue(69), 0x800);
    EXPECT_EQ(TDM_GainValue(200), 0x800);
}

TEST_F(Tdm, ConnectWritesTheEntryInOrder) {
    TDM_Connect(432, 48, 200, 1152, 0);  // gain index out of the table: unity
    const Writes w = sim::tdm().write_log();
    ASSERT_EQ(w.size(), 4u);
    // An entry takes four 16-bit words, so destination 432 starts at byte address 3456 (0x0D80).
    // Its first word is bit 15 plus unity gain: 0x8000 + 0x0800.
    const uint16_t base = 8 * 432;
    const uint16_t want[4][2] = {
        {base, 0x8800}, {uint16_t(base + 2), 48}, {uint16_t(base + 4), 0}, {uint16_t(base + 6), 1152}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(w[i].address, want[i][0]);
        EXPECT_EQ(w[i].word, want[i][1]);
    }
    const auto feeds = sim::tdm_hears(432);
    ASSERT_EQ(feeds.size(), 1u);
    EXPECT_EQ(feeds[0].src, 48);
    EXPECT_EQ(feeds[0].gain, 0x800);

    TDM_Connect(165, 435, 34, 436, 62);  // +1 dB and a mixed second source at +20 dB
    // Bit 15 goes with the first gain alone; the second gain is written bare.
    EXPECT_EQ(entry_words(165), (std::vector<uint16_t>{0x8000 | 2298, 435, 0x5000, 436}));
    EXPECT_TRUE(sim::tdm_hears_from(165, 435));
    EXPECT_TRUE(sim::tdm_hears_from(165, 436));
}

TEST_F(Tdm, BreakingAPathFeedsSilence) {
    TDM_Connect(440, 1250, tdm_gain_idx, TDM_SILENCE, 0);
    ASSERT_TRUE(sim::tdm_hears_from(440, 1250));
    // A broken path keeps bit 15 set with silence on both sources, unlike a parked entry, where
    // the bit is clear.
    TDM_Connect(440, TDM_SILENCE, 0, TDM_SILENCE, 0);
    EXPECT_EQ(entry_words(440), (std::vector<uint16_t>{0x8000, 0x0480, 0, 0x0480}));
    EXPECT_TRUE(sim::tdm_hears(440).empty());
}

TEST_F(Tdm, ChannelOutOfRangeWritesNothing) {
    struct Case {
        uint16_t d, s1, s2;
        const char* line;
    };
    // One bad channel per case, in each of the three positions; the message shows it in hex, so
    // 896 reads 380 and 1280 reads 500.
    for (const Case& k : {Case{896, 432, 1152, "rx_channel error:380\r\n"},
                          Case{432, 1280, 1152, "tx1_channel error:500\r\n"},
                          Case{432, 48, 0xFFFF, "tx2_channel error:FFFF\r\n"}}) {
        sim::tdm().clear_write_log();
        int32_t r = 0;
        EXPECT_EQ(stdout_of([&] { r = TDM_Connect(k.d, k.s1, 32, k.s2, 0); }), k.line);
        EXPECT_EQ(r, -1);
        EXPECT_TRUE(sim::tdm().write_log().empty());
        // TDM_Park must refuse the same channels, again without touching the switch.
        EXPECT_EQ(TDM_Park(k.d, k.s1, 32, k.s2, 0), -1);
        EXPECT_TRUE(sim::tdm().write_log().empty());
    }
}

TEST_F(Tdm, TraceNamesTheRangesWhenSwitchingIsShown) {
    EXPECT_EQ(stdout_of([] { TDM_Connect(440, 1250, 32, 1152, 0); }), "");
    trace_enable(TRACE_CAT_TDM, 0);
    EXPECT_EQ(stdout_of([] { TDM_Connect(440, 1250, 32, 1152, 0); }),
              "TDM RX : 440 (START_TX_B9_CHANNEL_432) \r\n"
              "TDM TX1:1250 (R2:START_DSP2_CHANNEL_1248) \r\n");
    struct Name {
        uint16_t ch;
        const char* dest;
        const char* src;
    };
    // A name stands for a range and carries its first channel, as 440 above is named after 432.
    // The same number can be named differently as destination and as source.
    for (const Name& n : {Name{47, "", ""}, Name{48, "START_TX_B1_CHANNEL_48", "START_B1_CHANNEL_48"},
                          Name{832, "DTMF:START_TX_DSP1_CHANNEL_832", "START_TX_B9_CHANNEL_432"},
                          Name{864, "R2:START_TX_DSP2_CHANNEL_864", "START_TX_B9_CHANNEL_432"},
                          Name{1152, "", "NULL_CHANNEL_1152"}}) {
        EXPECT_STREQ(TDM_DestName(n.ch), n.dest) << n.ch;
        EXPECT_STREQ(TDM_SrcName(n.ch), n.src) << n.ch;
    }
}

TEST_F(Tdm, StartUpWrites) {
    TDM_InitSwitch();
    Writes w = sim::tdm().write_log();
    const std::vector<std::pair<uint16_t, uint16_t>> head = {
        {0x1F00, 0},      {0x1F02, 0xFFFF}, {0x1F06, 0}, {0x1F08, 0x000F},
        {0x1F0A, 0x0055}, {0x1F0C, 0x00FF}, {0x1F0E, 1}};
    // 28 control registers, four words for each of 816 parked entries, then 80 writes from 0x2C00
    // on: 3372 in all.
    ASSERT_EQ(w.size(), 28u + 816u * 4 + 80u);
    for (size_t i = 0; i < head.size(); ++i) {
        EXPECT_EQ(w[i].address, head[i].first) << i;
        EXPECT_EQ(w[i].word, head[i].second) << i;
    }
    for (size_t i = 0; i < 15; ++i) EXPECT_EQ(w[7 + i].address, 0x1F10 + 2 * i);  // 0x1F10-0x1F2C
    EXPECT_EQ(w[22].address, 0x1F2E);
    EXPECT_EQ(w[22].word, 0x0042);
    EXPECT_EQ(w[27].address, 0x1F38);
    EXPECT_EQ(w[27].word, 4);
    // Parked entries: silence, bit 15 clear, nobody hears anything.
    EXPECT_EQ(w[28].address, 0);
    // First, middle and last of the parked entries; 816 is the first one left alone and still
    // reads zero.
    for (uint16_t d : {0, 431, 815}) {
        EXPECT_EQ(entry_words(d), (std::vector<uint16_t>{0, 0x0480, 0, 0x0480})) << d;
        EXPECT_FALSE(sim::tdm_entry(d).connected);
    }
    EXPECT_EQ(entry_words(816), (std::vector<uint16_t>{0, 0, 0, 0}));
    EXPECT_EQ(w[28 + 816 * 4].address, 0x2C00);
    EXPECT_EQ(w.back().address, 0x2D1E);

    sim::tdm().clear_write_log();
    TDM_InitSlotMaps();
    w = sim::tdm().write_log();
    // Four blocks of 36 entries. The writes alternate between two blocks, 0x3400 with 0x3500, and
    // the second pair begins at write 72.
    ASSERT_EQ(w.size(), 144u);
    EXPECT_EQ(w[0].address, 0x3400);
    EXPECT_EQ(w[1].address, 0x3500);
    EXPECT_EQ(w[72].address, 0x3480);
    EXPECT_EQ(sim::tdm_slot_map(0x3400, 35), 0xFFFF);
    for (uint16_t block : {0x3480, 0x3580}) {
        // The map follows the circuit slots, passing over 16; entries 30 to 35 have no circuit and
        // hold 255.
        EXPECT_EQ(sim::tdm_slot_map(block, 0), 1);
        EXPECT_EQ(sim::tdm_slot_map(block, 14), 15);
        EXPECT_EQ(sim::tdm_slot_map(block, 15), 17);
        EXPECT_EQ(sim::tdm_slot_map(block, 29), 31);
        EXPECT_EQ(sim::tdm_slot_map(block, 30), 255);
        EXPECT_EQ(sim::tdm_slot_map(block, 35), 255);
    }

    sim::tdm().clear_write_log();
    TDM_InitPortMaps();
    w = sim::tdm().write_log();
    // Four runs of 12 words, each 0x18 bytes long: the first halves at 0x3800 and 0x3A00, then the
    // second halves at 0x3818 and 0x3A18.
    ASSERT_EQ(w.size(), 48u);
    EXPECT_EQ(w[0].address, 0x3800);
    EXPECT_EQ(w[12].address, 0x3A00);
    EXPECT_EQ(w[24].address, 0x3818);
    EXPECT_EQ(w[47].address, 0x3A2E);
    for (const auto& x : w) EXPECT_EQ(x.word, 0xFFFF);
}

TEST_F(Tdm, DspPathsAtStartUp) {
    // Set away from unity so that the paths below show they take the current gain index and not a
    // fixed one.
    tdm_gain_idx = 34;
    TDM_InitDspPaths();
    EXPECT_EQ(sim::tdm().word(0x2E00), 0);
    // A tone word is the frequency times 8.192, cut to a whole number: 350 Hz gives 2867, or
    // 0x0B33.
    EXPECT_EQ(sim::tdm().word(0x2E02), 0x0B33);           // 350 Hz
    EXPECT_EQ(sim::tdm().word(0x2E00 + 2 * 13), 0x2000);  // 1000 Hz
    EXPECT_EQ(sim::tdm().word(0x2E00 + 2 * 30), 0x1000);  // 500 Hz
    EXPECT_EQ(sim::tdm().word(0x1F3A), 0x964A);
    // Offsets from both ends of two groups: destination 832 + i hears source 144 + i, up to 895
    // from 207.
    for (uint16_t i : {0, 29, 32, 63}) {
        const auto feeds = sim::tdm_hears(static_cast<uint16_t>(832 + i));
        ASSERT_EQ(feeds.size(), 1u) << i;
        EXPECT_EQ(feeds[0].src, 144 + i);
        EXPECT_EQ(feeds[0].gain, 2298);
    }
}

}  // namespace
