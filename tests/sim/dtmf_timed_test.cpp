// Timed DTMF keys replayed by the board's own detector polls: a key lasts as
// many polls as the far end held it however late or bunched its edges come.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../runtime/sim_fixture.h"
#include "runtime/dtmf.h"
#include "runtime/tdm.h"
#include "sim/dtmf_model.h"

namespace {

using sim::DtmfDsp;
constexpr uint32_t kMs = 1000;
constexpr uint8_t kLine = 6;

std::string g_digits;
void sink(uint8_t, uint8_t, int, const uint8_t* data) {
    g_digits += "?1234567890*#"[data[0] <= 12 ? data[0] : 0];
}

class DtmfTimed : public SimBoardTest {
protected:
    void SetUp() override {
        SimBoardTest::SetUp();
        g_digits.clear();
        ACT2DSP_SetDigitSink(sink);
        ACT2DSP_DtmfClearAll();
        ACT2DSP_DtmfCmdInit();
        ACT2DSP_DtmfScan();
        dtmf_cur = dtmf_last = dtmf_count = dtmf_held = {};
        TDM_Connect(TDM_DtmfCh(kLine), TDM_LineCh(kLine), TDM_GAIN_UNITY, TDM_SILENCE, 0);
        ACT2DSP_DtmfDetect(kLine, DTMF_ACT_START);
        ACT2DSP_DtmfScan();  // the start command
    }
    void TearDown() override {
        ACT2DSP_SetDigitSink(nullptr);
        SimBoardTest::TearDown();
    }
    static void edge(char key, bool pressed, uint32_t sent_us) {
        sim::dtmf_dsp().timed_key(kLine, pressed ? *DtmfDsp::key_code(key) : DtmfDsp::kNoKey, sent_us);
    }
    // One pass of the board's DTMF work: the detector's heard key ('-' none).
    static char poll() {
        ACT2DSP_DtmfScan();
        ACT2DSP_DtmfReport(kLine);
        const uint8_t code = dtmf_command[kLine].code;
        for (char k : std::string("0123456789*#ABCD"))
            if (DtmfDsp::key_code(k) == code) return k;
        return '-';
    }
    // What n polls hear, one character each.
    static std::string polls(int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += poll();
        return s;
    }
    static std::string held(char k, int n) { return std::string(static_cast<size_t>(n), k); }
};

TEST_F(DtmfTimed, KeyLastsItsPollsBunchedOrLate) {
    // "1#" with 80 ms keys and 80 ms gaps, all four edges at once: each key is
    // 16 polls, starting the replay delay after arrival.
    edge('1', true, 1000 * kMs);
    edge('1', false, 1080 * kMs);
    edge('#', true, 1160 * kMs);
    edge('#', false, 1240 * kMs);
    const int d = static_cast<int>(DtmfDsp::kReplayDelay);
    EXPECT_EQ(polls(d - 1 + 16 + 16 + 16 + 4), held('-', d - 1) + held('1', 16) + held('-', 16) + held('#', 16) + "----");
    EXPECT_EQ(g_digits, "1#");

    // The release late by less than the delay: the key still lasts 16 polls.
    // A wrapping clock is no matter.
    g_digits.clear();
    polls(100);  // the line was steady: a new run
    edge('5', true, 0xFFFFFFFFu - 40 * kMs);
    std::string heard = polls(d - 1 + 12);
    edge('5', false, 0xFFFFFFFFu - 40 * kMs + 80 * kMs);
    heard += polls(10);
    EXPECT_EQ(heard, held('-', d - 1) + held('5', 16) + held('-', 6));
    EXPECT_EQ(g_digits, "5");
}

TEST_F(DtmfTimed, ReleaseBeforeItsPressLeavesNoKeyHeld) {
    // A release stamped before its press comes right after it: the key is
    // never heard and the line is not left pressed.
    edge('7', true, 500 * kMs);
    edge('7', false, 400 * kMs);
    EXPECT_EQ(polls(60), held('-', 60));
    // A release with nothing pressed is no key either.
    edge('8', false, 900 * kMs);
    EXPECT_EQ(polls(40), held('-', 40));
    EXPECT_EQ(g_digits, "");
}

TEST_F(DtmfTimed, QueueIsBoundedAndPlainEdgesAndPeerLossDropWhatWaits) {
    for (uint32_t i = 0; i < DtmfDsp::kMaxPending + 3; ++i) edge('2', i % 2 == 0, i * 10 * kMs);
    EXPECT_EQ(sim::dtmf_dsp().timed_dropped(), 3u);
    const std::string heard = polls(static_cast<int>(DtmfDsp::kReplayDelay + DtmfDsp::kMaxPending * 2 + 4));
    EXPECT_EQ(g_digits, std::string(DtmfDsp::kMaxPending / 2, '2'));  // the ones kept all replay
    EXPECT_EQ(heard.back(), '-');

    // A plain press drops the timed edges waiting: only the plain key is heard.
    g_digits.clear();
    polls(100);
    edge('3', true, 5000 * kMs);
    edge('3', false, 5100 * kMs);
    sim::dtmf_dsp().press(kLine, *DtmfDsp::key_code('4'));
    EXPECT_EQ(polls(60), held('4', 60));
    sim::dtmf_dsp().release(kLine);
    polls(5);
    EXPECT_EQ(g_digits, "4");

    // The peer going away drops them too.
    g_digits.clear();
    polls(100);
    edge('9', true, 8000 * kMs);
    edge('9', false, 8100 * kMs);
    sim::dtmf_dsp().drop_timed();
    EXPECT_EQ(polls(60), held('-', 60));
    EXPECT_EQ(g_digits, "");
}

}  // namespace
