// The DSP's tone interface: the command word's four writes, the event poll's
// access pattern and its trace, and the relay events it derives from pairs of
// event words.
#include "tests/mfcr2/mfcr2_fixture.h"

namespace mfcr2test {
namespace {

using Access = sim::DspHostPort::Access;

// Drives the R2 tone code against a simulated DSP and checks three results: the host-port
// accesses, the trace text and the per-circuit state. SVC_R2_TX turns its arguments into one
// command word per channel. In the other direction, evt_poll reads one event word per channel,
// splits it into r2rx1 (high byte) and r2rx2 (low byte), and for a relaying circuit raises the
// relay flags. A poll acts on the difference from the poll before it, so the tests set a word,
// poll, and drain the traces before the next step.
class Tone : public Mfcr2 {};

// The high byte holds the low four bits of channel + 1 above rx, the low byte holds tone with tx
// in its low bits. Channel 20 with rx 0, tx 1 and tone 0x40: 21 leaves 5, so 0x50, then 0x40 | 1 =
// 0x41. The traced dgt is the upper half of tone, here 4.
TEST_F(Tone, CommandWordWrites) {
    struct Row {
        uint8_t ch, rx, tx, tone;
        uint8_t high, low;
        const char* trace;
    };
    const Row rows[] = {
        {3, 1, 0, 0, 0x41, 0x00, "[00001234] [E1R2]#03 SVC_R2_TX, r2_state=0 (41, 00) dgt=0\r\n"},
        {20, 0, 1, 0x40, 0x50, 0x41, "[00001234] [E1R2]#20 SVC_R2_TX, r2_state=8 (50, 41) dgt=4\r\n"},
        {14, 0, 2, 0, 0xF0, 0x02, nullptr},     // channel 14: 15 in the high nibble
        {15, 2, 2, 0, 0x02, 0x02, nullptr},     // channel 15: 16 keeps 0 there
        {29, 1, 1, 0xF8, 0xE1, 0xF9, nullptr},  // channel 29: 30 keeps 14
    };
    // Only the trace of the channel 20 row shows this value, as r2_state=8; it does not enter the
    // command word.
    r2_state[20] = 8;
    sim::dsp().log_accesses(true);
    for (const Row& r : rows) {
        SCOPED_TRACE(int(r.ch));
        // Emptied for each row, so that the comparison below sees the four writes of this one
        // command.
        sim::dsp().clear_access_log();
        {
            std::lock_guard<std::mutex> lock(trunk_lock);
            SVC_R2_TX(r.ch, r.rx, r.tx, r.tone);
        }
        EXPECT_EQ(sim::dsp().access_log(),
                  (std::vector<Access>{
                      {0x20, true, 0x28}, {0x21, true, r.ch}, {0x30, true, r.high}, {0x31, true, r.low}}));
        EXPECT_EQ(command_word(r.ch), r.high << 8 | r.low);
        const auto lines = trace_lines();
        // Each row must trace exactly one line. A null trace in the table means only that its text
        // is not compared.
        ASSERT_EQ(lines.size(), 1u);
        if (r.trace) {
            EXPECT_EQ(lines[0], r.trace);
        }
    }
    // The control register is not written by a command.
    EXPECT_EQ(sim::dsp().hpic(), 0);
}

// The word address is written once, ahead of the loop, so the 30 reads rely on the port stepping
// to the next word by itself. Each word is read high byte first, and the whole scan lies between
// the writes of 2 and of 8 to registers 0x00 and 0x01.
TEST_F(Tone, EventPollReadsAllChannelsAndTracesAChangeOnly) {
    set_event_word(5, 0x0219);
    set_event_word(29, 0x0130);
    sim::dsp().log_accesses(true);
    evt_poll();
    std::vector<Access> want = {{0x00, true, 2}, {0x01, true, 2}, {0x20, true, 0x28}, {0x21, true, 0x20}};
    for (uint8_t ch = 0; ch < 30; ++ch) {
        // The expected bytes come from the simulator's own memory, so channels without a set word
        // are compared too.
        const uint16_t w = sim::dsp().word(static_cast<uint16_t>(R2_EVT_WORDS + ch));
        want.push_back({0x10, false, static_cast<uint8_t>(w >> 8)});
        want.push_back({0x11, false, static_cast<uint8_t>(w)});
    }
    want.insert(want.end(), {{0x00, true, 8}, {0x01, true, 8}});
    EXPECT_EQ(sim::dsp().access_log(), want);
    EXPECT_EQ(r2rx1[5], 0x02);
    EXPECT_EQ(r2rx2[5], 0x19);
    EXPECT_EQ(r2rx2[29], 0x30);
    EXPECT_EQ(trace_lines(), (std::vector<std::string>{"[00001234] [E1R2]#05 r2_EVT=02,19\r\n",
                                                       "[00001234] [E1R2]#29 r2_EVT=01,30\r\n"}));
    // The same words again, and a change of the high byte alone: no trace.
    evt_poll();
    // 0x0219 becomes 0x0019: r2rx1 goes from 02 to 00, but the low byte stays 19, and that is the
    // byte whose change is traced.
    set_event_word(5, 0x0019);
    evt_poll();
    EXPECT_TRUE(trace_lines().empty());
    EXPECT_EQ(r2rx1[5], 0x00);
    // The smaller host traces no change of a circuit that does not relay.
    target_system = 0;
    // The low byte does change here, from 19 to 01. It is still stored in r2rx2; just the trace
    // and the relay flags stay away.
    set_event_word(5, 0x0001);
    evt_poll();
    EXPECT_TRUE(trace_lines().empty());
    EXPECT_EQ(r2rx2[5], 0x01);
    EXPECT_FALSE(relay_evt_flag[5] || relay_stop_flag[5]);
}

// A low byte such as 0x19 starts a relay event, and 0x01 ends it. The end raises relay_stop_flag
// only if the high byte fits the direction: 01 for direction 2 (the B traces), 02 for direction 1
// (the F traces). Otherwise a B3 or F3 line is traced and the flag stays 0.
TEST_F(Tone, RelayEventsFromEventWordPairs) {
    // Relay outputs of circuit 6 after a poll. Nothing in the test consumes an event, so evt_flag
    // and evt_code of the first word still stand after the second.
    struct After {
        uint8_t evt_flag, evt_code, rcvsts, stop_flag;
    };
    struct Row {
        const char* name;
        uint8_t target, sig, direction;
        uint16_t first, second;
        After after1, after2;
        const char* trace1;  // nullptr: no trace line
        const char* trace2;
    };
    // First row traced: 0x0019 gives r2rx1=00 and r2rx2=19, so the event flag rises with code
    // 0x19. Then 0x0101 has the end code 01 with high byte 01, which fits direction 2, and the
    // stop flag rises. In the status 0 row both words are equal, so the second poll sees no change
    // and traces nothing.
    const Row rows[] = {
        {"BCK: forward I-1, then its end while sending backward",
         0,
         1,
         2,
         0x0019,
         0x0101,
         {1, 0x19, 1, 0},
         {1, 0x19, 1, 1},
         "[00001234] r2_EVT-B1, dsp_no=06, 00 19\r\n",
         "[00001234] r2_EVT-B2, dsp_no=06, 01 01\r\n"},
        {"BCK: the end while the high byte says forward",
         0,
         1,
         2,
         0x0019,
         0x0201,
         {1, 0x19, 1, 0},
         {1, 0x19, 1, 0},
         "[00001234] r2_EVT-B1, dsp_no=06, 00 19\r\n",
         "[00001234] r2_EVT-B3, dsp_no=06, 02 01\r\n"},
        {"BCK: the end with the sender never used",
         0,
         1,
         2,
         0x0019,
         0x0001,
         {1, 0x19, 1, 0},
         {1, 0x19, 1, 0},
         "[00001234] r2_EVT-B1, dsp_no=06, 00 19\r\n",
         "[00001234] r2_EVT-B3, dsp_no=06, 00 01\r\n"},
        {"FWD: backward A-1, then its end after a forward tone",
         0,
         1,
         1,
         0x0211,
         0x0201,
         {1, 0x11, 1, 0},
         {1, 0x11, 1, 1},
         "[00001234] r2_EVT-F1, ch=6, r2rx1=02 r2rx2=11, dgt=1\r\n",
         "[00001234] r2_EVT-F2, ch=6, r2rx1=02 r2rx2=01\r\n"},
        {"FWD: the end while the high byte says backward",
         0,
         1,
         1,
         0x0061,
         0x0101,
         {1, 0x61, 1, 0},
         {1, 0x61, 1, 0},
         "[00001234] r2_EVT-F1, ch=6, r2rx1=00 r2rx2=61, dgt=6\r\n",
         "[00001234] r2_EVT-F3, ch=6, r2rx1=01 r2rx2=01\r\n"},
        {"FWD: a code with status 0 is no signal",
         0,
         1,
         1,
         0x0260,
         0x0260,
         {0, 0, 0, 0},
         {0, 0, 0, 0},
         "[00001234] r2_EVT-F3, ch=6, r2rx1=02 r2rx2=60\r\n",
         nullptr},
        {"larger host: no relay event",
         1,
         1,
         2,
         0x0019,
         0x0101,
         {0, 0, 0, 0},
         {0, 0, 0, 0},
         "[00001234] [E1R2]#06 r2_EVT=00,19\r\n",
         "[00001234] [E1R2]#06 r2_EVT=01,01\r\n"},
        {"relay off on the circuit", 0, 0, 2, 0x0019, 0x0101, {0, 0, 0, 0}, {0, 0, 0, 0}, nullptr, nullptr},
        {"no direction", 0, 1, 0, 0x0019, 0x0101, {0, 0, 0, 0}, {0, 0, 0, 0}, nullptr, nullptr},
    };
    auto check = [](const After& a) {
        EXPECT_EQ(relay_evt_flag[6], a.evt_flag);
        EXPECT_EQ(relay_evt_code[6], a.evt_code);
        EXPECT_EQ(Digit_Rcvsts[6], a.rcvsts);
        EXPECT_EQ(relay_stop_flag[6], a.stop_flag);
    };
    auto lines = [&](const char* want) {
        const auto got = trace_lines();
        if (!want) {
            EXPECT_TRUE(got.empty());
            return;
        }
        // Protects got[0] below. A failure leaves just this lambda, so the remaining polls and
        // rows still run.
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], want);
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        target_system = r.target;
        r2_sig[6] = r.sig;
        r2_direction_type[6] = r.direction;
        relay_evt_flag[6] = relay_evt_code[6] = Digit_Rcvsts[6] = relay_stop_flag[6] = 0;
        // A poll of word 0 gives each row the same starting point. Without it, a first word whose
        // low byte matched the end of the row before would count as unchanged and raise no event.
        // The flags are cleared before this poll, so a stop flag wrongly raised by the drop to 0
        // would show in the first check.
        set_event_word(6, 0);
        evt_poll();
        // Discards whatever the return to 0 traced, so that the next line count covers the first
        // word alone.
        traces();
        set_event_word(6, r.first);
        evt_poll();
        check(r.after1);
        lines(r.trace1);
        set_event_word(6, r.second);
        evt_poll();
        check(r.after2);
        lines(r.trace2);
        // The word unchanged on the next scan: nothing more.
        relay_stop_flag[6] = r.after2.stop_flag;
        evt_poll();
        check(r.after2);
        EXPECT_TRUE(trace_lines().empty());
    }
    EXPECT_TRUE(events().empty());  // the event poll sends nothing itself
}

}  // namespace
}  // namespace mfcr2test
