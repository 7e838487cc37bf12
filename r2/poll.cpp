// The R2 poll thread.
#include "r2/poll.h"

#include <pthread.h>

#include <cstdio>

#include "mfcr2/mfcr2.h"
#include "mplink/mplink.h"
#include "r2/cas.h"
#include "r2/pcs.h"
#include "r2/texts.h"
#include "r2/trunk.h"
#include "runtime/dtmf.h"
#include "runtime/task_registry.h"

// The thread body repeats actpoll_pass, and poll_phase, advanced under trunk_lock, decides which
// work a pass adds to the DTMF job. From 0 it runs 1, 2, 3, then 4, which does the scan and
// returns it to 0.
uint8_t poll_phase = 0;

namespace {
pthread_t g_actpoll_thread;
}

void actpoll_dtmf_job() {
    ACT2DSP_DtmfScan();
    const uint8_t n = n_ckt.load() < N_CKT ? n_ckt.load() : N_CKT;
    for (uint8_t c = 0; c < n; ++c)
        if (trk_state[c] == TRK_TALK || trk_state[c] == TRK_READY) ACT2DSP_DtmfReport(c);
}

// DSP events are taken before the states are dispatched; the indicators come last.
void actpoll_line_job() {
    r2_evt_poll();
    pcs_dispatch();
    r2_led_refresh();
}

void actpoll_pass() {
    std::lock_guard<std::mutex> lock(trunk_lock);
    actpoll_dtmf_job();
    ++poll_phase;
    if (poll_phase > 3) {
        e1_alarm_poll();
        CAS_rx_scan();
        actpoll_line_job();
        poll_phase = 0;
    } else if (poll_phase == 2) {
        CAS_tx_update();
    }
}

// Starting from phase 2 this makes two passes, from 0 a full four.
void actpoll_scan() {
    do actpoll_pass();
    while (poll_phase != 0);
}

void thread_actpoll_loop(const R2ThreadClock& clock, const std::atomic<bool>* stop) {
    constexpr struct timespec kPeriod { 0, 5'000'000 };
    // The lock is released before the sleep; a stop takes effect only between passes.
    while (!stop || !stop->load()) {
        actpoll_pass();
        clock.sleep(kPeriod);
    }
}

void* thread_actpoll_func(void*) {
    set_task_pid_name(r2txt::kActpollName);
    thread_actpoll_loop(r2_real_clock(), nullptr);
    return nullptr;
}

int thread_actpoll_start() {
    const int rc = pthread_create(&g_actpoll_thread, nullptr, thread_actpoll_func, nullptr);
    std::printf("%s", r2txt::kActpollStart);
    return rc;
}
