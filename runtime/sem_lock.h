// A counting semaphore of value 1 used as a lock, held for a scope; unlock()
// and lock() let a holder step out for a callback.
#pragma once

#include <semaphore.h>

#include <cerrno>

class SemLock {
public:
    explicit SemLock(sem_t& sem) : sem_(sem) { lock(); }
    ~SemLock() {
        if (held_) sem_post(&sem_);
    }
    SemLock(const SemLock&) = delete;
    SemLock& operator=(const SemLock&) = delete;

    void lock() {
        while (sem_wait(&sem_) != 0 && errno == EINTR) {
        }
        held_ = true;
    }
    void unlock() {
        held_ = false;
        sem_post(&sem_);
    }

private:
    sem_t& sem_;
    bool held_ = false;
};
