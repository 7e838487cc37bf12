// PRI start-up and its four threads. Each thread's loop body is one pass
// function with the clock injected: the thread calls it for ever with the
// real clock, tests call it once per step with a virtual one. A pass ends
// with its own sleep (clock.sleep), so a test's clock sees every wait.
//
//   lapd_main              lapd_pass              5 ms   LAPD (pri/lapd/lapd.h)
//   layer3_main            layer3_pass            10 ms  layer 3 (pri/q931/l3.h)
//   KARN_SendDetectedDtmf  dtmf_report_pass       5 ms   DTMF reports of the active calls
//   time10m_main           time10m_pass           7 ms   timer ageing, layer-1 supervision, indicators
#pragma once

#include <pthread.h>
#include <time.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

#include "pri/timer.h"

struct PriClock {
    std::function<uint32_t()> now_cs;                   // monotonic centiseconds (wraps at 2^32)
    std::function<void(const struct timespec&)> sleep;  // a relative sleep
};
// CLOCK_MONOTONIC and nanosleep.
const PriClock& pri_real_clock();
uint32_t pri_monotonic_cs();

inline constexpr long kLapdPassNs = 5'000'000;
inline constexpr long kLayer3PassNs = 10'000'000;
inline constexpr long kDtmfPassNs = 5'000'000;
inline constexpr long kTime10mPassNs = 7'000'000;
// While no detector runs the DTMF pass has nothing to poll: it sleeps this
// long, and a detector start wakes it at once (PRI_WakeDtmfPass), so its
// first poll comes as soon as with the 5 ms pass.
inline constexpr time_t kDtmfIdlePassS = 1;
void PRI_WakeDtmfPass();
// The DTMF thread's clock: its sleep ends early on PRI_WakeDtmfPass.
const PriClock& pri_dtmf_clock();

// ---------------------------------------------------------------- start-up

// The layer-1 event ring, then PRI_CreateThreads; the result of the last
// thread creation.
int PRI_Start();
// Creates lapd_main, layer3_main, KARN_SendDetectedDtmf and time10m_main in
// that order (default attributes); the result of the last creation.
int PRI_CreateThreads();
extern std::array<pthread_t, 4> G_pri_threads;

// Thread entries: start line, task name, init, then the pass for ever.
void* lapd_main(void*);
void* layer3_main(void*);
void* KARN_SendDetectedDtmf(void*);
void* time10m_main(void*);

// ---------------------------------------------------------------- the passes

// State of time10m_main, all its own.
struct Time10mState {
    ElapsedTicks elapsed;
    uint8_t pass = 0;             // every 4th: B-channel data receive
    uint32_t indicator_pass = 0;  // every 150th blink, every 15th link indicator
    uint32_t alive = 0;           // every 66th: alive trace while switched on
    uint8_t blink = 0;            // upgrade blink counter
    bool blink_phase = false;
};
inline constexpr uint32_t kPriBlinkPasses = 150;
inline constexpr uint32_t kPriLinkIndicatorPasses = 15;
inline constexpr uint32_t kPriTimerAlivePasses = 66;
inline constexpr uint8_t kPriUpgradeBlinkPasses = 33;

void time10m_pass(Time10mState& st, const PriClock& clock);
void lapd_pass(const PriClock& clock);
void layer3_pass(const PriClock& clock);
void dtmf_report_pass(const PriClock& clock);

// Initial values of LAPD and layer 3, run by their threads before the loop.
void LAPD_Init();
void LAYER3_Init();
void LAYER3_InitMpQueue();

// ---------------------------------------------------------------- indicators, side

// Indicator 1 on while the data link is down, written only on a change.
void PRI_LinkIndicator();
// Indicator 64 flips.
void PRI_BlinkIndicator();
// 1 user side (TE), 0 network side (NT).
uint8_t PRI_IsUserSide();

// Console switches of the alive traces.
extern std::atomic<uint8_t> G_alive_trace_timer;
extern std::atomic<uint8_t> G_alive_trace_l2;
extern std::atomic<uint8_t> G_alive_trace_l3;
// Data-link state ('w' = established), kept by layer 3.
inline constexpr uint8_t LINE_EST_STATE_UP = 'w';
extern std::atomic<uint8_t> G_line_est_state;
