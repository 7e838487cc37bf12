// B-channel data mode on the simulated framer: the register groups of data
// mode on and off, the transmit limits and the header, the chunks of a
// received block for the MP, and the hexadecimal traces.
#include "callctl_fixture.h"
#include "pri/l1/peb2256.h"

namespace pritest {
namespace {

// The defaulted comparison lets whole write sequences be compared as vectors and single writes be
// counted.
struct RegWrite {
    uint8_t reg, value;
    bool operator==(const RegWrite&) const = default;
};

class Bch : public CallTest {
protected:
    // The MP's data command as the link hands it over: L counts the type octet.
    static void data_cmd(uint8_t port, const Bytes& block) {
        // A block of 1504 octets gives L = 1505, which is 0x05E1 and is passed as 0x05 and 0xE1.
        const uint16_t l = static_cast<uint16_t>(block.size() + 1);
        BCH_TxMessageToL1(port, static_cast<uint8_t>(l >> 8), static_cast<uint8_t>(l), block.data());
    }
    // Takes the sent blocks away, so a second call returns just what was sent since.
    static std::vector<Bytes> blocks() {
        std::vector<Bytes> out;
        for (const auto& b : sim::framer().take_bch_tx()) out.push_back(b);
        return out;
    }
    // Empties the log after copying it. A bare writes() therefore discards earlier writes, so that
    // the next call shows one step alone.
    static std::vector<RegWrite> writes() {
        std::vector<RegWrite> out;
        for (const auto& w : sim::framer().write_log()) out.push_back({w.reg, w.value});
        sim::framer().clear_write_log();
        return out;
    }
};

// Comparing the whole vectors fixes the order of the writes as well as their values. Off goes
// through the same six registers in the same order as on.
TEST_F(Bch, DataModeOnAndOffWriteTheirRegisterGroups) {
    EXPECT_EQ(BCH_PortToSlot(0), 1);
    // Ports 0 to 14 map to port + 1 and ports from 15 on to port + 2, since slot 16 is left out.
    EXPECT_EQ(BCH_PortToSlot(14), 15);
    EXPECT_EQ(BCH_PortToSlot(15), 17);
    EXPECT_EQ(BCH_PortToSlot(29), 31);
    writes();
    traces();
    BCH_DataModeOn(17);
    EXPECT_EQ(writes(), (std::vector<RegWrite>{{PEB_MODE2, 0x88},
                                               {PEB_CCR3, 0x48},
                                               {PEB_TSBS2, 0xFF},
                                               {PEB_TSS2, 17},
                                               {PEB_IMR4, 0xDE},
                                               {PEB_IMR5, 0x7F}}));
    EXPECT_EQ(traces(), " data mode 17\r\n");
    BCH_DataModeOff();
    EXPECT_EQ(writes(), (std::vector<RegWrite>{{PEB_MODE2, 0x00},
                                               {PEB_CCR3, 0x00},
                                               {PEB_TSBS2, 0x00},
                                               {PEB_TSS2, 0x00},
                                               {PEB_IMR4, 0xFF},
                                               {PEB_IMR5, 0xFF}}));
}

TEST_F(Bch, TransmitLimits) {
    trace_mask_reset();
    // The length messages checked at the end depend on this trace being on.
    trace_mask.l1 = 1;
    data_cmd(3, Bytes(1504, 0x5A));
    // One octet too many: 1505 is the 5e1 in the trace, and nothing is sent.
    data_cmd(3, Bytes(1505, 0x5A));
    data_cmd(3, {});                      // L = 1: an empty block
    BCH_TxMessageToL1(3, 0, 0, nullptr);  // L = 0: 0xFFFF octets
    const auto b = blocks();
    // The full-size and the empty block went out; both refused ones left no trace in the queue.
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0].size(), 1504u);
    EXPECT_TRUE(b[1].empty());
    EXPECT_EQ(traces(), "len exceed (5e1)\r\nlen exceed (ffff)\r\n");
}

TEST_F(Bch, HeaderGoesOnceInFrontOfTheNextBlock) {
    // The length counts one octet more than the header has, as with data blocks: 4 stands for
    // three octets.
    BCH_SetTxHeader(4, hexb("7E 01 02").data());  // L - 1 octets
    data_cmd(3, Bytes(10, 0xAA));
    data_cmd(3, Bytes(2, 0xBB));
    auto b = blocks();
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(hexs(b[0]), "7E 01 02 " + hexs(Bytes(10, 0xAA)));
    EXPECT_EQ(hexs(b[1]), "BB BB");
    // A header that would make the driver's record too long waits for a
    // shorter block.
    traces();
    trace_mask_reset();
    trace_mask.l1 = 1;
    // A header of 100 octets. With the 1504 of the next block it makes 1604, the 644 in the trace,
    // and the block is dropped while the header stays.
    BCH_SetTxHeader(101, Bytes(100, 0x11).data());
    data_cmd(3, Bytes(1504, 0x22));
    EXPECT_TRUE(blocks().empty());
    EXPECT_EQ(traces(), "len exceed (644)\r\n");
    data_cmd(3, Bytes(1, 0x33));
    b = blocks();
    ASSERT_EQ(b.size(), 1u);
    // The kept header of 100 octets and the one octet of data.
    EXPECT_EQ(b[0].size(), 101u);
}

TEST_F(Bch, ASecondOnMovesThePathAReleaseElsewhereLeavesItAlone) {
    // The owning port is a global that the test sets itself; BCH_DataModeOn() is given just the
    // slot.
    G_bch_data_chan = 3;
    BCH_DataModeOn(BCH_PortToSlot(3));
    writes();
    G_bch_data_chan = 20;
    BCH_DataModeOn(BCH_PortToSlot(20));
    auto w = writes();
    // A zero in this register is the off sequence, so its absence shows that the path moved
    // straight to slot 22 without being switched off.
    EXPECT_EQ(std::count(w.begin(), w.end(), RegWrite{PEB_MODE2, 0x00}), 0);
    EXPECT_EQ(sim::framer().written_reg(PEB_TSS2), 22);
    // Port 3 no longer owns the path, so its release must touch neither the registers nor the
    // transmitter that port 20 is using.
    BCH_ReleaseDataChannel(3);
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(sim::framer().bch_tx_resets(), 0u);
    EXPECT_EQ(G_bch_data_chan, 20);
    BCH_ReleaseDataChannel(20);
    EXPECT_EQ(sim::framer().bch_tx_resets(), 1u);
    EXPECT_EQ(sim::framer().written_reg(PEB_MODE2), 0x00);
    // 255 stands for no port in data mode.
    EXPECT_EQ(G_bch_data_chan, 255);
}

TEST_F(Bch, ReceivedBlocksGoToTheMpInChunksOfAtMost800) {
    struct C {
        size_t data;
        std::vector<size_t> events;  // content lengths (flag octet and data)
        std::vector<uint8_t> flags;
    };
    G_bch_data_chan = 6;
    // A flag of 1 says that more follows and 0 marks the last chunk. Exactly 800 octets still give
    // a second event with nothing but its flag, so 801 and 1; 1504 splits into 800 and 704, each
    // with its flag octet. Of 1600 octets the part beyond 1504 is cut.
    for (const C& c : std::vector<C>{
             {0, {1}, {0}},
             {799, {800}, {0}},
             {800, {801, 1}, {1, 0}},
             {1504, {801, 705}, {1, 0}},
             {1600, {801, 705}, {1, 0}},
         }) {
        Bytes block(c.data);
        // The pattern repeats every 256 octets and 800 is no multiple of that, so a chunk taken
        // from the wrong place shows.
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i);
        ASSERT_TRUE(sim::framer().push_bch_rx(block, 0x99));
        EXPECT_EQ(KARN_L2RxBCHDataService(), 1);
        const auto sent = mp_sent();
        ASSERT_EQ(sent.size(), c.events.size()) << c.data;
        Bytes joined;
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].port, 6);
            EXPECT_EQ(sent[i].code, BCH_DATA_EVT);
            ASSERT_EQ(sent[i].payload.size(), c.events[i]) << c.data;
            EXPECT_EQ(sent[i].payload[0], c.flags[i]);
            // Skips the flag octet so that the joined data can be compared with the block.
            joined.insert(joined.end(), sent[i].payload.begin() + 1, sent[i].payload.end());
        }
        // The first 1504 octets, in order; the driver's own octet is not forwarded.
        EXPECT_EQ(joined, Bytes(block.begin(), block.begin() + std::min<size_t>(block.size(), 1504)))
            << c.data;
    }
    EXPECT_EQ(KARN_L2RxBCHDataService(), 0);  // nothing waiting
}

TEST_F(Bch, ReceivedBlockWithoutDataModeIsDroppedWithItsTrace) {
    ASSERT_TRUE(sim::framer().push_bch_rx({0x01, 0x02}));
    traces();
    // Returns 0 as if nothing had been waiting, yet the block is taken off the queue, so it cannot
    // turn up once data mode starts.
    EXPECT_EQ(KARN_L2RxBCHDataService(), 0);
    EXPECT_EQ(sim::framer().bch_rx_waiting(), 0u);
    EXPECT_EQ(traces(), "[00000100]Invalid KARN_L2RxBCHDataService \r\n");
    EXPECT_TRUE(mp_sent().empty());
}

TEST_F(Bch, HexTracesWhileTheChannelTraceIsOn) {
    G_bch_data_chan = 2;
    trace_mask_reset();
    // With the traces reset, the block is sent without a word.
    data_cmd(2, {0xDE, 0xAD});
    EXPECT_EQ(traces(), "");
    trace_mask.bch = 1;
    trace_mask.l1 = 1;
    data_cmd(2, {0xDE, 0xAD});
    data_cmd(2, {});
    EXPECT_EQ(trace_lines(),
              (std::vector<std::string>{"BCH_TxMessageToL1 2, 2\r\n", "{BCH-OG(#2)->", "DEAD", "}\n\r",
                                        "BCH_TxMessageToL1 2, 0\r\n", "{BCH-MB EMT}\n\r"}));
    ASSERT_TRUE(sim::framer().push_bch_rx({0x42}));
    EXPECT_EQ(KARN_L2RxBCHDataService(), 1);
    const auto lines = trace_lines();
    // The first line and the last three are looked at separately, so they must not overlap.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "[00000100]L2_DequeueBCHPEBRxQueue 0, 2\r\n");
    // The hex shows the event's content: the flag octet 00 of a last chunk, then the data octet
    // 42.
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
              (std::vector<std::string>{"{BCH-IC(#2)->", "0042", "}\n\r"}));
}

}  // namespace
}  // namespace pritest
