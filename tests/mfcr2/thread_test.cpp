// The poll thread's event polls beside the main thread's relay job and relay
// commands on the one DSP host port: no sequence of one thread may fall into
// a sequence of the other (also run under ThreadSanitizer).
#include <thread>

#include "tests/mfcr2/mfcr2_fixture.h"

namespace mfcr2test {
namespace {

class Threads : public Mfcr2 {};

TEST_F(Threads, RelayJobAndCommandsBesideTheEventPolls) {
    boot();
    trace_mask.r2 = 0;
    std::atomic<bool> stop{false};
    std::atomic<unsigned> poll_sleeps{0};
    // The poll thread without its sleep: passes back to back, so that a
    // missing lock shows.
    R2ThreadClock clock{[&](const struct timespec&) {
        ++poll_sleeps;
        std::this_thread::yield();
    }};
    for (uint8_t c = 0; c < N_CKT; ++c) relay(c, c % 2 ? R2_DIR_FWD : R2_DIR_BCK);
    std::thread poll([&] { thread_actpoll_loop(clock, &stop); });

    const unsigned commands = sim::c5402().commands(), polls = sim::c5402().event_polls();
    unsigned ended = 0;
    // Rounds until the poll thread has polled the DSP a thousand times (a
    // missing lock on either side shows in every run).
    for (int round = 0; round < 60 || sim::c5402().event_polls() < polls + 1000; ++round) {
        const uint8_t c = static_cast<uint8_t>(round % N_CKT);
        far(c, round % 3 ? 0x18 : 0);
        {
            // A forward relay whose group B signal was reported: the job's end.
            std::lock_guard<std::mutex> lock(trunk_lock);
            if (r2_direction_type[c] == R2_DIR_FWD) {
                R2_BGroupInf[c] = RELAY_GRP_B_REPORTED;
                relay_end_cnt[c] = RELAY_END_TONE_OFF + 1;
            }
        }
        for (int p = 0; p < 8; ++p) pass();
        mp_signal(c, 1);
        command(c, R2_RELEASE_CMD);
        ++ended;
        relay(c, c % 2 ? R2_DIR_FWD : R2_DIR_BCK);
        drain();
        std::this_thread::yield();
    }
    const unsigned seen = poll_sleeps.load();
    while (poll_sleeps.load() < seen + 8) std::this_thread::yield();
    stop = true;
    poll.join();

    EXPECT_GT(sim::c5402().event_polls(), polls + 1);
    EXPECT_GE(sim::c5402().commands(), commands + 2 * ended);
    EXPECT_EQ(sim::c5402().interleaved_sequences(), 0u);
}

}  // namespace
}  // namespace mfcr2test
