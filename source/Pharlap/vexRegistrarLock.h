/*
 * The kind of lock the registrar lock is (CvexRegistrar::m_lock): a
 * reader/writer lock whose exclusive side is recursive for its holder.
 *
 *   Lock/Unlock          exclusive; the holder may take it again (and must
 *                        give it as often). Every operation that changes
 *                        anything, or reads through something that is not
 *                        safe to read from two threads at once (the INI
 *                        document refreshes look-up hints as it reads),
 *                        holds this side.
 *   LockShared/UnlockShared
 *                        shared, for operations that only read the
 *                        component table and the binding-class maps: they
 *                        run side by side. Taken by the holder of the
 *                        exclusive side it is part of that hold (and
 *                        LockShared says so by returning false).
 *
 * Rules that keep it free of deadlock: a shared section takes this lock
 * again in no way (not shared: a waiting writer goes first, so a second
 * shared request could wait for ever; not exclusive: it would wait for
 * itself). Writers are preferred, so a stream of readers never starves a
 * registration.
 *
 * On the controller this is a mutual-exclusion semaphore with priority
 * inheritance; the host's reader/writer lock has no priority inheritance
 * (task priorities are not simulated, platform/host/kernel.cpp).
 */
#ifndef VEXUTILS_PHARLAP_VEXREGISTRARLOCK_H
#define VEXUTILS_PHARLAP_VEXREGISTRARLOCK_H

#include <pthread.h>

#include <atomic>
#include <new>
#include <thread>

namespace vex {

class RegistrarMutex {
public:
    RegistrarMutex() {
        pthread_rwlockattr_t attr;
        pthread_rwlockattr_init(&attr);
        pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
        const int rc = pthread_rwlock_init(&m_rw, &attr);
        pthread_rwlockattr_destroy(&attr);
        if (rc != 0)
            throw std::bad_alloc();
    }
    ~RegistrarMutex() { pthread_rwlock_destroy(&m_rw); }
    RegistrarMutex(const RegistrarMutex &) = delete;
    RegistrarMutex &operator=(const RegistrarMutex &) = delete;

    void Lock() {
        const std::thread::id me = std::this_thread::get_id();
        // Only this thread ever stores its own id here, so the relaxed
        // read sees it exactly when this thread holds the lock.
        if (m_owner.load(std::memory_order_relaxed) == me) {
            ++m_depth;
            return;
        }
        pthread_rwlock_wrlock(&m_rw);
        m_owner.store(me, std::memory_order_relaxed);
        m_depth = 1;
    }
    void Unlock() {
        if (--m_depth != 0)
            return;
        m_owner.store(std::thread::id(), std::memory_order_relaxed);
        pthread_rwlock_unlock(&m_rw);
    }
    // True when the shared side was taken (give it back with
    // UnlockShared); false when this thread holds the exclusive side.
    bool LockShared() {
        if (m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id())
            return false;
        pthread_rwlock_rdlock(&m_rw);
        return true;
    }
    void UnlockShared() { pthread_rwlock_unlock(&m_rw); }

private:
    pthread_rwlock_t m_rw;
    std::atomic<std::thread::id> m_owner{std::thread::id()};
    int m_depth = 0; // touched only by the holder of the exclusive side
};

} // namespace vex

#endif
