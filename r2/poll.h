// The R2 poll thread: every 5 ms the DTMF service; on the second pass of four
// the transmit of all ABCD codes; on the fourth the alarm poll, the receive
// scan, the DSP event poll, the line-signal dispatch and the indicator
// refresh (one scan per 20 ms).
#pragma once

#include <atomic>
#include <cstdint>

#include "r2/alarm.h"

extern uint8_t poll_phase;

// One pass, under trunk_lock (the thread sleeps 5 ms between passes).
void actpoll_pass();
// Passes until the next scan has run (tests: one scan of 20 ms).
void actpoll_scan();
void actpoll_dtmf_job();
void actpoll_line_job();
// The thread body: passes until *stop is true (nullptr: for ever).
void thread_actpoll_loop(const R2ThreadClock& clock, const std::atomic<bool>* stop);
void* thread_actpoll_func(void* arg);
