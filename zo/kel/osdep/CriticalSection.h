/*
 * A recursive lock owned by one object, on the kernel's mutual-exclusion
 * semaphore.
 *
 * Every lock of the library is one of these semaphores, created with
 * priority queuing, deletion safety and priority inheritance. The holding
 * task may take it again; it must give it as many times as it took it.
 */
#ifndef ZO_KEL_OSDEP_CRITICALSECTION_H
#define ZO_KEL_OSDEP_CRITICALSECTION_H

namespace zo {
namespace kel {
namespace osdep {

// Options of every lock semaphore: SEM_Q_PRIORITY | SEM_DELETE_SAFE |
// SEM_INVERSION_SAFE.
constexpr int kLockSemaphoreOptions = 0x0D;

class CriticalSection {
public:
    // Creates the semaphore; throws std::bad_alloc when the kernel cannot.
    CriticalSection();
    // Deletes the semaphore.
    ~CriticalSection();

    CriticalSection(const CriticalSection &) = delete;
    CriticalSection &operator=(const CriticalSection &) = delete;

    // Takes the semaphore, waiting without limit. A failing take is not
    // reported: the call returns in any case.
    void Lock();
    // Gives the semaphore once.
    void Unlock();

private:
    struct Impl;
    Impl *m_impl;
};

// Holds a lock for the lifetime of the guard.
template <class LockType>
class LockGuard {
public:
    explicit LockGuard(LockType &lock) : m_lock(lock) { m_lock.Lock(); }
    ~LockGuard() { m_lock.Unlock(); }
    LockGuard(const LockGuard &) = delete;
    LockGuard &operator=(const LockGuard &) = delete;

private:
    LockType &m_lock;
};

} // namespace osdep
} // namespace kel
} // namespace zo

#endif
