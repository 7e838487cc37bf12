// The real poll thread and "_E1qd50m" beside a stream of MP commands on the
// main thread, the line changing under them (also run under ThreadSanitizer).
#include <thread>

#include "tests/r2/r2_fixture.h"

namespace r2test {
namespace {

class Threads : public R2 {};

TEST_F(Threads, PollThreadBesideAStreamOfMpCommands) {
    std::atomic<bool> stop{false};
    std::atomic<unsigned> poll_sleeps{0};
    R2ThreadClock clock{[&](const struct timespec& ts) {
        ++poll_sleeps;
        ::nanosleep(&ts, nullptr);
    }};
    std::thread poll([&] { thread_actpoll_loop(clock, &stop); });
    std::thread e1qd([&] { e1qd50m_loop(r2_real_clock(), &stop); });

    // The MP sets the board up while the thread scans.
    quiet([&] {
        deliver(mp_msg(port_id(0), BOARD_SETTINGS_CMD, {0x03, 1, 20, 0x3E, 1, 0, 0x45, 1, 1, 0x57, 1, 1}));
    });
    for (uint8_t c = 0; c < N_CKT; ++c)
        deliver(mp_msg(port_id(c), TRUNK_PARAM_CMD, {0x07, 1, 2, 0x44, 1, 1}));
    unsigned ab_requests = 0;
    for (int round = 0; round < 40; ++round) {
        const uint8_t c = static_cast<uint8_t>(round % N_CKT);
        rx(c, round % 2 ? ABCD_IDLE : ABCD_BLOCK);
        deliver(mp_msg(port_id(c), BLOCK_SIG_CMD, {}));
        deliver(mp_msg(port_id(c), AB_SIG_REQ_PCO_CMD, {}));
        ++ab_requests;
        deliver(mp_msg(port_id(c), DGT_MSG_CMD, {0x1C, 1, 5}));
        deliver(mp_msg(port_id(c), EOD_BUSY_SIG_CMD, {1}));
        deliver(mp_msg(port_id(c), MAKE_IDLE_SIG_CMD, {}));
        deliver(mp_msg(port_id(c), SEIZE_CMD, {}));
        deliver(mp_msg(port_id(c), RELEASE_CMD, {}));
        std::this_thread::yield();
    }
    for (uint8_t c = 0; c < N_CKT; ++c) rx(c, ABCD_IDLE);
    // Let a few scans pass, then stop both threads.
    const unsigned seen = poll_sleeps.load();
    while (poll_sleeps.load() < seen + 12) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop = true;
    poll.join();
    e1qd.join();

    {
        std::lock_guard<std::mutex> lock(trunk_lock);
        EXPECT_EQ(alarm_sup_on, 1);
        EXPECT_EQ(rls_timer_preset[17], 120u);
        for (uint8_t c = 0; c < N_CKT; ++c) {
            EXPECT_EQ(trunk_type[c], TRUNK_TYPE_R2);
            EXPECT_EQ(digits_type[c], 0x00);
            EXPECT_EQ(tx_line(c), tx_abcd[c]) << int(c);
            EXPECT_EQ(prev_recognized_px_cas[c], ABCD_IDLE);
        }
    }
    size_t ab = 0, nak = 0;
    for (const Evt& e : events()) {
        if (e.code == AB_SIG_EVT) ++ab;
        if (e.code == SEIZE_NAK_EVT) ++nak;  // while the line still counts as alarmed
    }
    EXPECT_EQ(ab, ab_requests);
    EXPECT_LE(nak, 40u);
    // Whatever the interleaving, every seize and release ran to its end: with
    // the exchange idle, stepped scans bring each circuit back to IDLE
    // (release guard 120 scans, INIT 100).
    scan(300);
    for (uint8_t c = 0; c < N_CKT; ++c) {
        EXPECT_EQ(trk_state[c], TRK_IDLE) << int(c);
        EXPECT_EQ(tx_line(c), ABCD_IDLE) << int(c);
    }
}

}  // namespace
}  // namespace r2test
