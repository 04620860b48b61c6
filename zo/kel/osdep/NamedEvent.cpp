#include "zo/kel/osdep/NamedEvent.h"

#include <errno.h>
#include <fcntl.h>

#include <exception>

#include "vexplatform/target.h"
#include "zo/kel/Exceptions.h"
#include "zo/kel/osdep/path.h"

namespace zo {
namespace kel {
namespace osdep {

namespace {
const char s_source[] = "zo/kel/osdep/NamedEvent";
// Ticks between two polls of a waiting event.
constexpr uint32_t kPollTicks = 50;
} // namespace

struct NamedEvent::State {
    sem_t *semaphore;
    bool manualReset;
};

NamedEvent::NamedEvent(const String &name, bool manualReset, bool initiallySignalled)
    : m_state(new State{SEM_FAILED, manualReset}), m_uncaughtAtConstruction(std::uncaught_exceptions()) {
    try {
        String8 name8(name.c_str(), name.length());
        // The target ignores the mode; the target layer creates the
        // semaphore so that every later process can open it.
        m_state->semaphore = plat_sem_open(name8.c_str(), O_CREAT, 0, initiallySignalled ? 1 : 0);
        if (m_state->semaphore == SEM_FAILED)
            ZO_THROW(PosixError(), s_source);
    } catch (...) {
        delete m_state;
        throw;
    }
}

NamedEvent::~NamedEvent() noexcept(false) {
    int rc = plat_sem_close(m_state->semaphore);
    int err = errno;
    // The handle is gone either way; keeping the record would only leak it.
    delete m_state;
    if (rc != 0 && std::uncaught_exceptions() == m_uncaughtAtConstruction) {
        errno = err;
        ZO_THROW(PosixError(), s_source);
    }
}

void NamedEvent::set() {
    if (plat_sem_post(m_state->semaphore) != 0)
        ZO_THROW(PosixError(), s_source);
}

bool NamedEvent::isSet() {
    int value = 0;
    if (plat_sem_getvalue(m_state->semaphore, &value) != 0)
        ZO_THROW(PosixError(), s_source);
    // Some systems count waiting tasks as a negative value: not signalled.
    return value > 0;
}

bool NamedEvent::tryWait() {
    if (m_state->manualReset)
        return isSet();
    if (plat_sem_trywait(m_state->semaphore) == 0)
        return true;
    if (errno == EAGAIN)
        return false;
    ZO_THROW(PosixError(), s_source);
}

bool NamedEvent::wait(uint32_t timeoutTicks) {
    if (timeoutTicks == 0)
        return tryWait();
    if (timeoutTicks == kInfinite) {
        if (!m_state->manualReset) {
            if (plat_sem_wait(m_state->semaphore) != 0)
                ZO_THROW(PosixError(), s_source);
            return true;
        }
        while (!tryWait())
            Sleep(kPollTicks);
        return true;
    }
    for (uint32_t remaining = timeoutTicks;;) {
        if (tryWait())
            return true;
        if (remaining < kPollTicks) {
            Sleep(remaining);
            return tryWait();
        }
        Sleep(kPollTicks);
        remaining -= kPollTicks;
    }
}

} // namespace osdep
} // namespace kel
} // namespace zo
