#include "transport/pt_thread.h"

#include <cstring>

#include "runtime/trace.h"

namespace {
constexpr const char* kPrioRefused = "%s: scheduling priority %d refused (%s), default priority used\r\n";
}

int ptStartThread(pthread_t* thread, void* (*entry)(void*), const char* name) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, PT_THREAD_STACK);
    sched_param sp{};
    sp.sched_priority = PT_THREAD_PRIORITY;
    const int pr = pthread_attr_setschedparam(&attr, &sp);
    if (pr != 0) trace_print(kPrioRefused, name, PT_THREAD_PRIORITY, std::strerror(pr));
    int r = pthread_create(thread, &attr, entry, nullptr);
    if (r != 0 && pr == 0) {
        // Accepted by the attributes but refused at creation: start without it.
        trace_print(kPrioRefused, name, PT_THREAD_PRIORITY, std::strerror(r));
        sched_param none{};
        pthread_attr_setschedparam(&attr, &none);
        r = pthread_create(thread, &attr, entry, nullptr);
    }
    pthread_attr_destroy(&attr);
    return r;
}
