#include "zo/kel/osdep/CriticalSection.h"

#include <new>

#include "vexplatform/target.h"

namespace zo {
namespace kel {
namespace osdep {

struct CriticalSection::Impl {
    SEM_ID semaphore;
};

CriticalSection::CriticalSection() : m_impl(new Impl) {
    m_impl->semaphore = semMCreate(kLockSemaphoreOptions);
    if (!m_impl->semaphore) {
        // The kernel only refuses a semaphore when its memory is gone. A lock
        // without a semaphore would let every caller in, so the object is
        // not built at all.
        delete m_impl;
        throw std::bad_alloc();
    }
}

CriticalSection::~CriticalSection() {
    semDelete(m_impl->semaphore);
    delete m_impl;
}

void CriticalSection::Lock() { semTake(m_impl->semaphore, WAIT_FOREVER); }

void CriticalSection::Unlock() { semGive(m_impl->semaphore); }

} // namespace osdep
} // namespace kel
} // namespace zo
