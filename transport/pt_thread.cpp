/*
 * Starts a transport thread with a set stack size and asks for a set priority; a refusal, by the
 * attributes or at creation, is traced once per process and the thread is started without it.
 */
#include "transport/pt_thread.h"

#include <atomic>
#include <cstring>

#include "runtime/trace.h"

namespace {
constexpr const char* kPrioRefused =
    "transport threads: scheduling priority %d refused (%s), default priority used\r\n";
std::atomic<bool> g_prio_told{false};  // the process says it once

void tell_refused(int err) {
    if (!g_prio_told.exchange(true)) trace_print(kPrioRefused, PT_THREAD_PRIORITY, std::strerror(err));
}
}  // namespace

int ptStartThread(pthread_t* thread, void* (*entry)(void*)) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, PT_THREAD_STACK);
    sched_param sp{};
    sp.sched_priority = PT_THREAD_PRIORITY;
    const int pr = pthread_attr_setschedparam(&attr, &sp);
    if (pr != 0) tell_refused(pr);
    int r = pthread_create(thread, &attr, entry, nullptr);
    // When the attributes already refused the priority, a second attempt would be the same as the
    // first, so its error is returned.
    if (r != 0 && pr == 0) {
        // Accepted by the attributes but refused at creation: start without it.
        tell_refused(r);
        sched_param none{};
        pthread_attr_setschedparam(&attr, &none);
        r = pthread_create(thread, &attr, entry, nullptr);
    }
    pthread_attr_destroy(&attr);
    return r;
}
