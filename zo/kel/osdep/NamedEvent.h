/*
 * An event that every task of the system reaches by its name, on a named
 * semaphore whose count is the event's state (above 0 = signalled).
 *
 * Manual-reset events are only read by waiting; automatic-reset events take
 * one unit of the count with every successful wait, so an automatic-reset
 * event created signalled is a lock across tasks and processes: a wait takes
 * it, set() gives it back.
 *
 * The semaphore outlives the object: it is never unlinked, so a later event
 * of the same name finds it again with the count it was left at, and the
 * initial state only applies when the construction creates it.
 *
 * Every failing semaphore call throws PosixError (source
 * "zo/kel/osdep/NamedEvent"); nothing is retried. An event object belongs to
 * the task that constructed it.
 */
#ifndef ZO_KEL_OSDEP_NAMEDEVENT_H
#define ZO_KEL_OSDEP_NAMEDEVENT_H

#include <stdint.h>

#include "zo/kel/StringBase.h"

namespace zo {
namespace kel {
namespace osdep {

class NamedEvent {
public:
    // Wait time-out meaning "no limit".
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

    // Opens the semaphore `name` (8-bit in the system code page, no prefix
    // added), creating it with a count of 1 if `initiallySignalled`, else 0.
    NamedEvent(const String &name, bool manualReset, bool initiallySignalled);
    // Closes the semaphore. A failing close throws PosixError (unless the
    // event is destroyed while another exception is on its way).
    ~NamedEvent() noexcept(false);

    NamedEvent(const NamedEvent &) = delete;
    NamedEvent &operator=(const NamedEvent &) = delete;

    // Raises the count by one.
    void set();
    // True when the count is above 0.
    bool isSet();
    // Signalled now? An automatic-reset event takes one unit when it is.
    bool tryWait();
    // Signalled within `timeoutTicks` system clock ticks (kInfinite: no
    // limit)? Waits with a time-out poll every 50 ticks.
    bool wait(uint32_t timeoutTicks);
    bool wait() { return wait(kInfinite); }

private:
    struct State;
    State *m_state;
    int m_uncaughtAtConstruction;
};

} // namespace osdep
} // namespace kel
} // namespace zo

#endif
