/*
 * The registry behind the named Mutex: one per process image of the module.
 * Internal to the OS layer (tests reach it to check its lifetime).
 */
#ifndef ZO_KEL_OSDEP_MUTEXREGISTRY_H
#define ZO_KEL_OSDEP_MUTEXREGISTRY_H

#include <stdint.h>

#include <map>

#include "zo/kel/StringBase.h"
#include "zo/kel/osdep/CriticalSection.h"
#include "zo/kel/osdep/RefCounted.h"

namespace zo {
namespace kel {
namespace osdep {

struct MutexRegistryEntry {
    uint32_t registrations = 0;        // live Mutex objects of this name
    CriticalSection *semaphore = nullptr; // exists while registrations > 0
};

// Counted references: one held by the process-exit cleanup, one per live
// named Mutex. Destroyed when the last one is released.
class MutexGlobalStatics : public RefCountedThreadSafePolicy {
public:
    MutexGlobalStatics() : RefCountedThreadSafePolicy(0) {}
    ~MutexGlobalStatics() override;

    CriticalSection lock;                         // guards entries
    std::map<String, MutexRegistryEntry> entries; // by name, ordinary comparison
};

// The registry once it has been created (null before the first Mutex).
extern MutexGlobalStatics *g_GlobalStaticsPtr;

} // namespace osdep
} // namespace kel
} // namespace zo

#endif
