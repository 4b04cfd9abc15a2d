// CVWX::CLock: the recursive mutex that the logic modules, the data pump and
// player control guard their shared lists and queues with. The thread that
// holds it may lock it again and unlocks it as often as it locked it.
#pragma once

#include <pthread.h>

namespace CVWX {

class CLock {
public:
    CLock();
    ~CLock(); // the lock must not be held any more
    CLock(const CLock &) = delete;
    CLock &operator=(const CLock &) = delete;

    void Lock();
    void Unlock();

    // BasicLockable, for std::lock_guard and std::unique_lock.
    void lock() { Lock(); }
    void unlock() { Unlock(); }

private:
    pthread_mutex_t m_mutex;
};

} // namespace CVWX
