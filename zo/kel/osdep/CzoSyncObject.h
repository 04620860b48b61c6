/*
 * The polymorphic lock interface of the registrar's component table and its
 * critical-section implementation.
 */
#ifndef ZO_KEL_OSDEP_CZOSYNCOBJECT_H
#define ZO_KEL_OSDEP_CZOSYNCOBJECT_H

#include <stdint.h>

#include "zo/kel/osdep/CriticalSection.h"

namespace Bramwell {

class CzoSyncObject {
public:
    CzoSyncObject() : m_pumpMsgs(false) {}
    virtual ~CzoSyncObject() {}

    // Only stored; nothing on this target pumps messages while waiting.
    virtual void SetPumpMsgs(bool pump) { m_pumpMsgs = pump; }
    // Takes the lock; the time-out is in milliseconds (-1: no limit).
    virtual bool Lock(int32_t timeout) = 0;
    virtual void Unlock() = 0;

protected:
    bool m_pumpMsgs;
};

// A recursive critical section behind the CzoSyncObject interface.
class CzoCS : public CzoSyncObject {
public:
    CzoCS() {}
    ~CzoCS() override {}

    // Waits without limit whatever the time-out (callers pass -1) and
    // returns true.
    bool Lock(int32_t timeout) override;
    void Unlock() override;

private:
    zo::kel::osdep::CriticalSection m_cs;
};

} // namespace Bramwell

#endif
