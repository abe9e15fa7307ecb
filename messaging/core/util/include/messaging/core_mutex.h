// Lock types of the messaging core: an abstract lock, a non-recursive mutex and a scoped guard.
#pragma once

#include <pthread.h>

namespace Corvane {

class IMutex {
public:
    virtual ~IMutex() = default;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
};

// One non-recursive operating-system mutex with default attributes.
class Mutex : public IMutex {
public:
    Mutex() { ::pthread_mutex_init(&mutex_, nullptr); }
    ~Mutex() override { ::pthread_mutex_destroy(&mutex_); }
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    void Lock() override { ::pthread_mutex_lock(&mutex_); }
    void Unlock() override { ::pthread_mutex_unlock(&mutex_); }

private:
    pthread_mutex_t mutex_;
};

// Locks on construction, unlocks on destruction.
class ScopedLock {
public:
    explicit ScopedLock(IMutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
    ~ScopedLock() { mutex_.Unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    IMutex& mutex_;
};

}  // namespace Corvane
