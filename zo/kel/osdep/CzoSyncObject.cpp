/*
 * Adapts the CzoSyncObject interface to a CriticalSection by plain forwarding.
 */
#include "zo/kel/osdep/CzoSyncObject.h"

namespace Bramwell {

bool CzoCS::Lock(int32_t timeout) {
    (void)timeout;
    m_cs.Lock();
    return true;
}

void CzoCS::Unlock() { m_cs.Unlock(); }

} // namespace Bramwell
