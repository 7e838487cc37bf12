// DTMF detector service against the simulated detector DSP behind the switch:
// commands per circuit, the poll of all circuits, debouncing and the report.
#include "runtime/dtmf.h"

#include <chrono>
#include <vector>

#include "runtime/tdm.h"
#include "sim/dtmf_model.h"
#include "sim_fixture.h"

namespace {

struct Sent {
    uint8_t port, code;
    std::vector<uint8_t> data;
};
std::vector<Sent> g_sent;
void sink(uint8_t port, uint8_t code, int n, const uint8_t* data) {
    g_sent.push_back({port, code, {data, data + n}});
}

class Dtmf : public SimBoardTest {
protected:
    void SetUp() override {
        SimBoardTest::SetUp();
        g_sent.clear();
        ACT2DSP_SetDigitSink(sink);
        ACT2DSP_DtmfClearAll();
        ACT2DSP_DtmfCmdInit();
        ACT2DSP_DtmfScan();  // take any restart left by an earlier case
        dtmf_cur = dtmf_last = dtmf_count = dtmf_held = {};
        saved_pri_ = brd_pri_flag;
        brd_pri_flag = 0;  // the R2 board unless a case says otherwise
    }
    void TearDown() override {
        ACT2DSP_SetDigitSink(nullptr);
        brd_pri_flag = saved_pri_;
        SimBoardTest::TearDown();
    }
    // A call on circuit c: the detector hears the line and detection starts.
    static void start_call(uint8_t c) {
        TDM_Connect(TDM_DtmfCh(c), TDM_LineCh(c), TDM_GAIN_UNITY, TDM_SILENCE, 0);
        ACT2DSP_DtmfDetect(c, DTMF_ACT_START);
    }
    // One 5 ms pass of the poll thread for the circuits in a call.
    static void pass(std::initializer_list<uint8_t> calls) {
        ACT2DSP_DtmfScan();
        for (uint8_t c : calls) ACT2DSP_DtmfReport(c);
    }
    static void passes(int n, std::initializer_list<uint8_t> calls) {
        for (int i = 0; i < n; ++i) pass(calls);
    }
    static void key(uint8_t line, char digit) { sim::dtmf_dsp().press(line, *sim::DtmfDsp::key_code(digit)); }
    uint8_t saved_pri_ = 0;
};

TEST_F(Dtmf, StartAndStopPerCircuit) {
    ACT2DSP_DtmfDetect(3, DTMF_ACT_START);
    ACT2DSP_DtmfDetect(3, DTMF_ACT_START);  // already detecting: no second command
    ACT2DSP_DtmfDetect(7, DTMF_ACT_START);
    EXPECT_TRUE(sim::dtmf_dsp().commands().empty());  // commands wait for the scan
    ACT2DSP_DtmfScan();
    auto cmds = sim::dtmf_dsp().commands();
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_EQ(cmds[0].circuit, 3u);
    EXPECT_EQ(cmds[0].word, DTMF_CMD_START);
    EXPECT_EQ(cmds[1].circuit, 7u);
    EXPECT_TRUE(sim::dtmf_dsp().detecting(3));
    EXPECT_FALSE(sim::dtmf_dsp().detecting(4));

    ACT2DSP_DtmfDetect(3, DTMF_ACT_STOP);
    ACT2DSP_DtmfDetect(3, DTMF_ACT_STOP);
    EXPECT_EQ(dtmf_detector[3].on.load(), 0);
    ACT2DSP_DtmfScan();
    cmds = sim::dtmf_dsp().commands();
    ASSERT_EQ(cmds.size(), 3u);
    EXPECT_EQ(cmds[2].circuit, 3u);
    EXPECT_EQ(cmds[2].word, DTMF_CMD_STOP);
    EXPECT_FALSE(sim::dtmf_dsp().detecting(3));
    EXPECT_TRUE(sim::dtmf_dsp().detecting(7));
    EXPECT_EQ(dtmf_command[3].mode.load(), 0);
    EXPECT_EQ(dtmf_command[3].pending.load(), 0);
    EXPECT_EQ(dtmf_command[3].status, 0);

    EXPECT_EQ(ACT2DSP_DtmfDetect(30, DTMF_ACT_START), -1);
    EXPECT_EQ(ACT2DSP_DtmfDetect(255, DTMF_ACT_STOP), -1);
    EXPECT_EQ(ACT2DSP_DtmfDetect(4, 'x'), -1);
    ACT2DSP_DtmfDisable(200);
    ACT2DSP_DtmfReport(200);
    ACT2DSP_DtmfScan();
    EXPECT_EQ(sim::dtmf_dsp().commands().size(), 3u);
}

TEST_F(Dtmf, StartWhileAStopIsWrittenIsKept) {
    // The stop of circuit 5 is taken by the scan; a start for 5 and one for 6
    // come in before the scan clears the stop: both must still go out.
    ACT2DSP_DtmfDetect(5, DTMF_ACT_START);
    ACT2DSP_DtmfScan();
    ACT2DSP_DtmfDetect(5, DTMF_ACT_STOP);
    ACT2DSP_DtmfScan();
    ACT2DSP_DtmfDetect(5, DTMF_ACT_START);
    ACT2DSP_DtmfDetect(6, DTMF_ACT_START);
    ACT2DSP_DtmfScan();
    EXPECT_TRUE(sim::dtmf_dsp().detecting(5));
    EXPECT_TRUE(sim::dtmf_dsp().detecting(6));
}

TEST_F(Dtmf, DigitReportedOnceOnRelease) {
    start_call(4);
    pass({4});  // the start command
    key(4, '5');
    passes(1, {4});
    EXPECT_TRUE(g_sent.empty());
    passes(150, {4});  // held: nothing, and the count stays at 100
    EXPECT_TRUE(g_sent.empty());
    EXPECT_EQ(dtmf_count[4], 100);
    sim::dtmf_dsp().release(4);
    pass({4});
    EXPECT_TRUE(g_sent.empty());  // one no-key report is not a release yet
    pass({4});
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].port, 4);
    EXPECT_EQ(g_sent[0].code, DTMF_DGT_EVT_R2);
    EXPECT_EQ(g_sent[0].data, std::vector<uint8_t>{5});
    passes(10, {4});
    EXPECT_EQ(g_sent.size(), 1u);
}

TEST_F(Dtmf, EventCodeFollowsThePersonality) {
    brd_pri_flag = 1;
    start_call(0);
    pass({0});
    key(0, '#');
    passes(3, {0});
    sim::dtmf_dsp().release(0);
    passes(3, {0});
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].code, DTMF_DGT_EVT_PRI);
    EXPECT_EQ(g_sent[0].data, std::vector<uint8_t>{12});
}

TEST_F(Dtmf, KeyValues) {
    struct Case {
        uint8_t code, value;
    };
    for (const Case& k :
         {Case{0x00, 1}, Case{0x02, 3}, Case{0x11, 5}, Case{0x22, 9}, Case{0x30, 11}, Case{0x31, 10},
          Case{0x32, 12}, Case{0x03, 0}, Case{0x13, 0}, Case{0x33, 0}, Case{0x40, 0}, Case{0xFF, 0}})
        EXPECT_EQ(ACT2DSP_DtmfValue(k.code), k.value) << int(k.code);
}

TEST_F(Dtmf, ASingleReportIsNoKey) {
    start_call(9);
    pass({9});
    key(9, '7');
    pass({9});
    sim::dtmf_dsp().release(9);
    passes(5, {9});
    EXPECT_TRUE(g_sent.empty());
}

TEST_F(Dtmf, PollWithoutAFreshReportIsIgnored) {
    start_call(2);
    pass({2});
    key(2, '1');
    passes(3, {2});
    ASSERT_EQ(dtmf_held[2], 1);
    // The DSP leaves no fresh report (bit 11 clear): present drops and the
    // report step leaves the circuit alone, so the key is not taken as released.
    sim::dtmf_dsp().set_reporting(false);
    sim::dtmf_dsp().release(2);
    passes(5, {2});
    EXPECT_EQ(dtmf_detector[2].present, 0);
    EXPECT_TRUE(g_sent.empty());
    sim::dtmf_dsp().set_reporting(true);
    passes(2, {2});
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].data, std::vector<uint8_t>{1});
}

TEST_F(Dtmf, HeldKeyIsNotCarriedIntoTheNextCall) {
    start_call(6);
    pass({6});
    key(6, '9');
    passes(3, {6});
    ASSERT_EQ(dtmf_held[6], 9);
    // The call ends with the key still down; released between the calls.
    ACT2DSP_DtmfDetect(6, DTMF_ACT_STOP);
    pass({});
    sim::dtmf_dsp().release(6);
    passes(3, {});
    start_call(6);
    passes(5, {6});
    EXPECT_TRUE(g_sent.empty());
    EXPECT_EQ(dtmf_held[6], 0);
    // A key of the new call is reported as usual.
    key(6, '0');
    passes(2, {6});
    sim::dtmf_dsp().release(6);
    passes(2, {6});
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].data, std::vector<uint8_t>{10});
}

TEST_F(Dtmf, ScanOfAllCircuits) {
    const std::vector<uint8_t> calls = {0, 14, 15, 29};
    for (uint8_t c : calls) start_call(c);
    pass({});
    // Only detecting circuits cost switch accesses: three per poll and three
    // more to take a fresh report.
    sim::tdm().clear_write_log();
    sim::board().clear_ops();
    sim::board().record_ops(true);
    pass({});
    sim::board().record_ops(false);
    EXPECT_EQ(sim::board().ops().size(), calls.size() * 6);
    const char digits[] = {'1', '*', '8', '3'};
    for (size_t i = 0; i < calls.size(); ++i) key(calls[i], digits[i]);
    key(20, '4');  // no call on 20: nobody listens
    passes(3, {0, 14, 15, 29});
    for (uint8_t c = 0; c < 30; ++c) sim::dtmf_dsp().release(c);
    passes(3, {0, 14, 15, 29});
    ASSERT_EQ(g_sent.size(), 4u);
    const uint8_t want[] = {1, 11, 8, 3};
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(g_sent[i].port, calls[i]);
        EXPECT_EQ(g_sent[i].data, std::vector<uint8_t>{want[i]});
    }
}

TEST_F(Dtmf, DetectorHearsOnlyWhatTheSwitchFeedsIt) {
    ACT2DSP_DtmfDetect(8, DTMF_ACT_START);  // detector input left on its start-up feed
    TDM_Connect(TDM_DtmfCh(8), 144 + 8, TDM_GAIN_UNITY, TDM_SILENCE, 0);
    pass({8});
    key(8, '2');
    passes(3, {8});
    sim::dtmf_dsp().release(8);
    passes(3, {8});
    EXPECT_TRUE(g_sent.empty());
}

TEST_F(Dtmf, SecondReportWordIsTakenAndCleared) {
    ACT2DSP_DtmfDetect(1, DTMF_ACT_START);
    pass({});
    sim::dtmf_dsp().set_word(0x8232, 0x1C11);  // fresh, valid, second word follows, key 5
    sim::dtmf_dsp().set_word(0x8233, 0x0042);
    ACT2DSP_DtmfScan();
    EXPECT_EQ(dtmf_command[1].status, 0x31);
    EXPECT_EQ(dtmf_command[1].code, 0x11);
    EXPECT_EQ(dtmf_command[1].code2, 0x42);
    EXPECT_EQ(dtmf_detector[1].code, 0x11);
    EXPECT_EQ(sim::dtmf_dsp().word(0x8233), 0);
}

TEST_F(Dtmf, VersionRead) {
    sim::dtmf_dsp().set_version(0x21, 0x6A15, 3);
    uint16_t ver = 0, date = 0;
    EXPECT_EQ(ACT2DSP_ReadDspVersion(&ver, &date), 0);
    EXPECT_EQ(ver, 0x21);
    EXPECT_EQ(date, 0x6A15);
    EXPECT_EQ(sim::dtmf_dsp().word(0x0200), 0x8200);
    EXPECT_EQ(sim::dtmf_dsp().word(0x0202), 0x0221);  // acknowledged: bit 15 cleared

    sim::dtmf_dsp().set_version(0x21, 0x6A15, -1);  // never answers
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ACT2DSP_ReadDspVersion(&ver, &date), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_EQ(ver, 0);
    EXPECT_EQ(date, 0);
}

}  // namespace
