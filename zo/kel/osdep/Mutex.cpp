#include "zo/kel/osdep/Mutex.h"

#include <pthread.h>

#include <new>

#include "zo/kel/osdep/MutexRegistry.h"

namespace zo {
namespace kel {
namespace osdep {

MutexGlobalStatics *g_GlobalStaticsPtr = nullptr;

MutexGlobalStatics::~MutexGlobalStatics() {
    // Only reached once no Mutex is left, so every entry has already lost
    // its semaphore; delete any that remain all the same.
    for (auto &entry : entries)
        delete entry.second.semaphore;
    if (g_GlobalStaticsPtr == this)
        g_GlobalStaticsPtr = nullptr;
}

namespace {

pthread_once_t s_onceControl = PTHREAD_ONCE_INIT;

// Runs once per process (pthread_once). The function-local counted pointer
// holds the registry until process exit; its destructor is the exit
// cleanup. An allocation failure leaves g_GlobalStaticsPtr null, and every
// Mutex construction then fails with std::bad_alloc.
void InitializeGlobalStaticsPointer() {
    static RefPtr<MutexGlobalStatics> s_statics;
    try {
        MutexGlobalStatics *statics = new MutexGlobalStatics;
        g_GlobalStaticsPtr = statics;
        s_statics = RefPtr<MutexGlobalStatics>(statics);
    } catch (...) {
        g_GlobalStaticsPtr = nullptr;
    }
}

MutexGlobalStatics &Registry() {
    pthread_once(&s_onceControl, InitializeGlobalStaticsPointer);
    if (!g_GlobalStaticsPtr)
        throw std::bad_alloc();
    return *g_GlobalStaticsPtr;
}

} // namespace

struct Mutex::Impl {
    explicit Impl(const String &mutexName) : name(mutexName) {}
    String name;
    RefPtr<MutexGlobalStatics> statics;

    CriticalSection &semaphore() {
        LockGuard<CriticalSection> guard(statics->lock);
        return *statics->entries.find(name)->second.semaphore;
    }
};

Mutex::Mutex(const String &name) : m_impl(new Impl(name)) {
    try {
        m_impl->statics = RefPtr<MutexGlobalStatics>(&Registry());
        MutexGlobalStatics &statics = *m_impl->statics;
        LockGuard<CriticalSection> guard(statics.lock);
        auto inserted = statics.entries.emplace(name, MutexRegistryEntry());
        MutexRegistryEntry &entry = inserted.first->second;
        if (entry.registrations == 0) {
            try {
                entry.semaphore = new CriticalSection;
            } catch (...) {
                statics.entries.erase(inserted.first);
                throw;
            }
        }
        ++entry.registrations;
    } catch (...) {
        delete m_impl;
        throw;
    }
}

Mutex::~Mutex() {
    {
        MutexGlobalStatics &statics = *m_impl->statics;
        LockGuard<CriticalSection> guard(statics.lock);
        auto found = statics.entries.find(m_impl->name);
        if (found != statics.entries.end() && --found->second.registrations == 0) {
            delete found->second.semaphore;
            statics.entries.erase(found);
        }
    }
    delete m_impl; // releases the registry reference
}

void Mutex::Lock() { m_impl->semaphore().Lock(); }

void Mutex::Unlock() { m_impl->semaphore().Unlock(); }

} // namespace osdep
} // namespace kel
} // namespace zo
