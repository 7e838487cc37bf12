// PRI start-up, the four thread entries and the timer thread's pass.
#include "pri/pri_threads.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "mplink/mplink.h"
#include "pri/l1/l1.h"
#include "pri/pri.h"
#include "pri/pri_settings.h"
#include "pri/pri_texts.h"
#include "pri/queues.h"
#include "runtime/board.h"
#include "runtime/task_registry.h"
#include "runtime/trace.h"
#include "upgrade/upgrade.h"

std::array<pthread_t, 4> G_pri_threads{};
std::atomic<uint8_t> G_alive_trace_timer{0};

namespace {

struct timespec ns(long n) {
    return {n / 1'000'000'000, n % 1'000'000'000};
}

// The default clock is a function-local static, so the reference stays valid for the whole life of
// the thread.
template <typename Pass>
[[noreturn]] void run_for_ever(Pass pass, const PriClock& clock = pri_real_clock()) {
    for (;;) pass(clock);
}

std::mutex g_dtmf_wake_mu;
std::condition_variable g_dtmf_wake_cv;
// Guarded by g_dtmf_wake_mu. It remembers a wake that arrives while the DTMF thread is still
// inside its pass.
bool g_dtmf_woken = false;

}  // namespace

uint32_t pri_monotonic_cs() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Widened to 64 bits before the cut to 32, so the value wraps cleanly: 12 s and 345,000,000 ns
    // give 1200 + 34 = 1234.
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 100 +
                                 static_cast<uint64_t>(ts.tv_nsec) / 10'000'000);
}

const PriClock& pri_real_clock() {
    static const PriClock clock{
        pri_monotonic_cs,
        [](const struct timespec& ts) { ::nanosleep(&ts, nullptr); },
    };
    return clock;
}

void PRI_WakeDtmfPass() {
    {
        std::lock_guard<std::mutex> l(g_dtmf_wake_mu);
        // Set under the mutex so the wake cannot slip between the sleeper's check of the flag and
        // its wait.
        g_dtmf_woken = true;
    }
    g_dtmf_wake_cv.notify_all();
}

const PriClock& pri_dtmf_clock() {
    static const PriClock clock{
        pri_monotonic_cs,
        [](const struct timespec& ts) {
            const auto d = std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
            std::unique_lock<std::mutex> l(g_dtmf_wake_mu);
            // Returns at once if a wake came before the sleep began; a spurious wake-up goes back
            // to waiting for the rest of d.
            g_dtmf_wake_cv.wait_for(l, d, [] { return g_dtmf_woken; });
            // Consumed under the same lock, so several wakes before one sleep shorten only that
            // sleep.
            g_dtmf_woken = false;
        },
    };
    return clock;
}

uint8_t PRI_IsUserSide() {
    return G_line_if_mode.load() != 0 ? 1 : 0;
}

// ---------------------------------------------------------------- start-up

int PRI_Start() {
    // The ring is set up before any of the four threads exists to use it.
    RBUF_Init(&G_l1_to_l2_queue, pritxt::kRingName);
    return PRI_CreateThreads();
}

int PRI_CreateThreads() {
    // The four queue mutexes exist from the start of the process.
    using Entry = void* (*)(void*);
    constexpr Entry kEntries[] = {lapd_main, layer3_main, KARN_SendDetectedDtmf, time10m_main};
    int result = 0;
    for (size_t i = 0; i < G_pri_threads.size(); ++i) {
        result = ::pthread_create(&G_pri_threads[i], nullptr, kEntries[i], nullptr);
        // Detached only when created, since a failed pthread_create leaves the handle undefined.
        // The loop goes on to the next entry either way.
        if (result == 0) ::pthread_detach(G_pri_threads[i]);
    }
    return result;
}

void* lapd_main(void*) {
    std::printf("%s", pritxt::kStartLayer2);
    set_task_pid_name("lapd_main");
    LAPD_Init();
    run_for_ever(lapd_pass);
}

void* layer3_main(void*) {
    std::printf("%s", pritxt::kStartLayer3);
    set_task_pid_name("layer3_main");
    LAYER3_Init();
    LAYER3_InitMpQueue();
    WDT_Kick();
    run_for_ever(layer3_pass);
}

void* KARN_SendDetectedDtmf(void*) {
    std::printf("%s", pritxt::kStartDtmf);
    set_task_pid_name("KARN_SendDetectedDtmf");
    run_for_ever(dtmf_report_pass, pri_dtmf_clock());
}

void* time10m_main(void*) {
    std::printf("%s", pritxt::kStartTimer);
    set_task_pid_name("time10m_main");
    // Lives on this thread's stack; the loop below never returns, so the captured reference stays
    // valid.
    Time10mState st;
    run_for_ever([&st](const PriClock& clock) { time10m_pass(st, clock); });
}

// ---------------------------------------------------------------- timer pass

void time10m_pass(Time10mState& st, const PriClock& clock) {
    // During an upgrade neither timer ageing nor line polling runs, only the upgrade blink and the
    // sleep below.
    if (!upgrade_in_progress.load()) {
        // Sampled once per pass, so LAPD and layer-3 timers age by the same amount.
        const uint32_t e = PRI_ElapsedTicks(st.elapsed, clock.now_cs());
        PRI_TimerTick(G_lapd_timer, e);
        for (auto& row : G_l3_timers)
            for (auto& slot : row) PRI_TimerTick(slot, e);
        L1_LineMonitor();
        L1_PollPrimitive();
        // The 8-bit counter wraps at 256, a multiple of 4, so the rhythm survives the wrap.
        if (++st.pass % 4 == 0) KARN_L2RxBCHDataService();
        if (upgrade_led_mode.load() == 0) {
            ++st.indicator_pass;
            if (st.indicator_pass % kPriBlinkPasses == 0) PRI_BlinkIndicator();
            if (st.indicator_pass % kPriLinkIndicatorPasses == 0) PRI_LinkIndicator();
        }
        // The count advances only while the switch is 1; 66 passes of 7 ms are about 462 ms.
        if (G_alive_trace_timer.load() == 1 && ++st.alive % kPriTimerAlivePasses == 0) {
            st.alive = 0;
            trace_timer(pritxt::kTimerAlive, static_cast<int>(sys_tick.load()));
        }
    }
    const uint8_t led_mode = upgrade_led_mode.load();
    if (led_mode != 0) {
        // 33 passes of 7 ms turn the phase about every 231 ms. It advances in any non-zero mode,
        // but only mode 2 drives the indicators.
        if (++st.blink == kPriUpgradeBlinkPasses) {
            st.blink_phase = !st.blink_phase;
            st.blink = 0;
        }
        if (led_mode == 2) L1_SetIndicator(L1_IND_ALL, st.blink_phase ? 0 : 1);
    }
    // Outside both conditions, so the loop is paced during an upgrade too. The sleep is relative:
    // the period is 7 ms plus the work.
    clock.sleep(ns(kTime10mPassNs));
}

void PRI_LinkIndicator() {
    const bool link_down = G_line_est_state.load() != LINE_EST_STATE_UP;
    // A set bit in off_low means the indicator is dark.
    const bool shown_off = (G_indicator_state.off_low.load() & L1_IND_LINK_DOWN) != 0;
    if (link_down && shown_off)
        L1_SetIndicator(L1_IND_LINK_DOWN, 1);
    else if (!link_down && !shown_off)
        L1_SetIndicator(L1_IND_LINK_DOWN, 0);
}

void PRI_BlinkIndicator() {
    // off_high holds this indicator's bit shifted down by four, and set again means dark.
    const bool off = (G_indicator_state.off_high.load() & (L1_IND_BLINK >> 4)) != 0;
    L1_SetIndicator(L1_IND_BLINK, off ? 1 : 0);
}
