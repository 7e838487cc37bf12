// Thread creation of the two transport threads: scheduling priority value 8
// and a 256 KiB stack; where the system refuses the priority for the default
// policy the thread starts anyway, and one trace line a process says so.
#pragma once

#include <pthread.h>

inline constexpr int PT_THREAD_PRIORITY = 8;
inline constexpr size_t PT_THREAD_STACK = 256 * 1024;

int ptStartThread(pthread_t* thread, void* (*entry)(void*));
