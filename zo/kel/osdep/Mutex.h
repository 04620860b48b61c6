/*
 * A mutex identified by a wide-string name: all Mutex objects of one name
 * in this process share one recursive semaphore.
 *
 * The names live in a process-wide registry, created once on the first
 * construction and kept alive by every Mutex (and by process-exit cleanup).
 * The registry's own lock is held only for its map operations and never
 * while waiting for a named semaphore, so it is always the innermost lock.
 */
#ifndef ZO_KEL_OSDEP_MUTEX_H
#define ZO_KEL_OSDEP_MUTEX_H

#include "zo/kel/StringBase.h"

namespace zo {
namespace kel {
namespace osdep {

class Mutex {
public:
    // Registers the name; throws std::bad_alloc (leaving nothing
    // registered) when memory is short.
    explicit Mutex(const String &name);
    // Unregisters the name; the last Mutex of a name removes its semaphore.
    ~Mutex();

    Mutex(const Mutex &) = delete;
    Mutex &operator=(const Mutex &) = delete;

    // Takes the name's semaphore, waiting without limit. Recursive for the
    // holding task.
    void Lock();
    void Unlock();

private:
    struct Impl;
    Impl *m_impl;
};

} // namespace osdep
} // namespace kel
} // namespace zo

#endif
