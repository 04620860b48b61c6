// Critical sections, named mutexes and their registry, with real threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "zo/kel/osdep/CriticalSection.h"
#include "zo/kel/osdep/CzoSyncObject.h"
#include "zo/kel/osdep/Mutex.h"
#include "zo/kel/osdep/MutexRegistry.h"

using namespace zo::kel;
using namespace zo::kel::osdep;

namespace {

// Waits for `flag` a little while; true when it became set.
bool Eventually(const std::atomic<bool> &flag, int ms = 5000) {
    // Checks about once a millisecond and stops as soon as the flag is set, so the full limit of
    // roughly five seconds is spent only when a test is about to fail.
    for (int i = 0; i < ms && !flag.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return flag.load();
}

// Long enough for a thread that is not blocked to get through.
void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

// Releases all waiting threads at once.
class StartGate {
public:
    // The gate works once, for exactly this many threads. With fewer arrivals everyone waits
    // forever, and one arrival too many takes the count to -1 and waits for a zero that does not
    // come back.
    explicit StartGate(int parties) : m_waiting(parties) {}
    void arriveAndWait() {
        std::unique_lock<std::mutex> lock(m_lock);
        // The last thread to arrive brings the count to 0 and wakes the rest. The others wait on
        // the count itself, so a spurious wake-up does not let them through early.
        if (--m_waiting == 0)
            m_open.notify_all();
        else
            m_open.wait(lock, [this] { return m_waiting == 0; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_open;
    int m_waiting;
};

// Runs `threads` workers that each enter the region `rounds` times through
// `enter`/`leave`; returns how often two workers were inside at once.
template <typename Enter, typename Leave>
int CountOverlaps(int threads, int rounds, Enter enter, Leave leave) {
    // These two are atomic so that the measurement stays valid even if the lock under test fails.
    std::atomic<int> inside{0}, overlaps{0};
    long plain = 0; // changed only inside the region: a data race without exclusion
    // The common start makes the workers compete from the first round, instead of the early ones
    // finishing before the later ones exist.
    StartGate gate(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            gate.arriveAndWait();
            for (int r = 0; r < rounds; ++r) {
                enter(t);
                // fetch_add returns the value before the addition, so anything but 0 means another
                // worker was already inside.
                if (inside.fetch_add(1) != 0)
                    overlaps.fetch_add(1);
                ++plain;
                // Giving up the processor inside the region widens the window in which a second
                // worker could slip in.
                std::this_thread::yield();
                // Has to come before leave(): otherwise the next worker could enter while this one
                // is still counted and be taken for an overlap.
                inside.fetch_sub(1);
                leave(t);
            }
        });
    for (std::thread &w : workers)
        w.join();
    // Unguarded increments can overwrite each other and leave the sum short. With 4 threads and
    // 2000 rounds it must be exactly 8000.
    EXPECT_EQ(long(threads) * rounds, plain);
    return overlaps.load();
}

TEST(CriticalSectionConcurrencyTest, ExcludesOtherThreads) {
    CriticalSection cs;
    EXPECT_EQ(0, CountOverlaps(4, 2000, [&](int) { cs.Lock(); }, [&](int) { cs.Unlock(); }));
}

TEST(CriticalSectionConcurrencyTest, RecursiveLockNeedsAsManyUnlocks) {
    CriticalSection cs;
    cs.Lock();
    cs.Lock();
    std::atomic<bool> taken{false};
    std::thread other([&] {
        cs.Lock();
        taken = true;
        cs.Unlock();
    });
    // Two locks were taken, so this takes the depth from 2 to 1 and the other thread has to stay
    // blocked.
    cs.Unlock();
    // That something does not happen can only be checked by waiting a while: a thread that was
    // wrongly let in has this long to show it.
    Pause();
    EXPECT_FALSE(taken.load()) << "taken while the first thread still held one level";
    cs.Unlock();
    EXPECT_TRUE(Eventually(taken));
    other.join();
}

// The timeout argument does not shorten the wait: Lock(0) blocks like Lock(-1) while another
// thread holds the object, and then returns true. Setting message pumping changes nothing about
// that.
TEST(CzoCSConcurrencyTest, LockWaitsWhateverTheTimeout) {
    Bramwell::CzoCS cs;
    Bramwell::CzoSyncObject &sync = cs;
    sync.SetPumpMsgs(true);
    ASSERT_TRUE(sync.Lock(-1));
    ASSERT_TRUE(sync.Lock(0)); // recursive for the holder
    std::atomic<bool> taken{false};
    std::atomic<bool> result{false};
    std::thread other([&] {
        result = sync.Lock(0);
        taken = true;
        sync.Unlock();
    });
    Pause();
    EXPECT_FALSE(taken.load()) << "Lock(0) returned while the lock was held";
    // The holder locked twice, with -1 and with 0, so the first unlock still leaves one level.
    sync.Unlock();
    Pause();
    EXPECT_FALSE(taken.load());
    sync.Unlock();
    EXPECT_TRUE(Eventually(taken));
    other.join();
    EXPECT_TRUE(result.load());
    EXPECT_EQ(0, CountOverlaps(3, 1000, [&](int) { sync.Lock(-1); }, [&](int) { sync.Unlock(); }));
}

// Each worker locks an object of its own, so whatever keeps them apart must be shared through the
// name and not stored in the Mutex.
TEST(MutexConcurrencyTest, SameNameObjectsExcludeEachOther) {
    const int threads = 4;
    std::vector<std::unique_ptr<Mutex>> mutexes;
    for (int t = 0; t < threads; ++t)
        mutexes.emplace_back(new Mutex(u"trace lock"));
    EXPECT_EQ(0, CountOverlaps(threads, 2000, [&](int t) { mutexes[t]->Lock(); },
                               [&](int t) { mutexes[t]->Unlock(); }));
}

TEST(MutexConcurrencyTest, HolderBlocksSecondObjectOfSameName) {
    Mutex first(u"shared"), second(u"shared");
    first.Lock();
    std::atomic<bool> taken{false};
    std::thread other([&] {
        second.Lock();
        taken = true;
        second.Unlock();
    });
    Pause();
    EXPECT_FALSE(taken.load());
    first.Unlock();
    EXPECT_TRUE(Eventually(taken));
    other.join();
}

// The depth belongs to the shared semaphore and not to the object. Three locks through two objects
// make a depth of 3; one unlock through each leaves 1, and only the last lets the other thread in.
TEST(MutexConcurrencyTest, RecursiveForHolderAcrossSameNameObjects) {
    Mutex first(u"recursive"), second(u"recursive");
    first.Lock();
    second.Lock(); // the same semaphore, already held by this thread
    first.Lock();
    std::atomic<bool> taken{false};
    std::thread other([&] {
        Mutex mine(u"recursive");
        mine.Lock();
        taken = true;
        mine.Unlock();
    });
    first.Unlock();
    second.Unlock();
    Pause();
    EXPECT_FALSE(taken.load());
    first.Unlock();
    EXPECT_TRUE(Eventually(taken));
    other.join();
}

// Waiting for one name must not hold the lock that protects the registry. If it did, every
// construction, destruction and lock of other names would stall behind the waiter.
TEST(MutexConcurrencyTest, WaiterBlocksNeitherOtherNamesNorRegistration) {
    Mutex held(u"busy");
    held.Lock();
    std::atomic<bool> waiterTaken{false};
    std::thread waiter([&] {
        Mutex mine(u"busy");
        mine.Lock(); // blocks until the main thread lets go
        waiterTaken = true;
        mine.Unlock();
    });
    Pause();
    std::atomic<bool> otherDone{false};
    std::thread other([&] {
        // Each round registers and drops both names while "busy" is held and waited for, so the
        // registry is entered and left many times during the wait.
        for (int i = 0; i < 100; ++i) {
            Mutex free(u"free");
            free.Lock();
            free.Unlock();
            Mutex busy(u"busy"); // registering the busy name does not wait either
        }
        otherDone = true;
    });
    EXPECT_TRUE(Eventually(otherDone)) << "another name waited for the busy one";
    // The other thread got through while the waiter was still blocked, so it was not simply the
    // release of the lock that helped it.
    EXPECT_FALSE(waiterTaken.load());
    held.Unlock();
    EXPECT_TRUE(Eventually(waiterTaken));
    other.join();
    waiter.join();
}

TEST(MutexConcurrencyTest, ConcurrentFirstConstructionsCreateOneRegistry) {
    // Each test runs in its own process, so these are the first Mutex
    // objects of the process.
    const int threads = 8;
    StartGate gate(threads);
    // The vector has its full size from the start: each worker fills its own slot and nothing is
    // reallocated while they run.
    std::vector<std::unique_ptr<Mutex>> mutexes(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            gate.arriveAndWait();
            mutexes[t].reset(new Mutex(u"first"));
        });
    for (std::thread &w : workers)
        w.join();
    ASSERT_NE(nullptr, g_GlobalStaticsPtr);
    // One reference per live Mutex plus the process-exit cleanup's: a second
    // registry would have taken some of them.
    EXPECT_EQ(uint32_t(threads + 1), g_GlobalStaticsPtr->RefCount());
    ASSERT_EQ(1u, g_GlobalStaticsPtr->entries.count(u"first"));
    // All eight constructions must have met in a single entry; a lost race would show as a lower
    // count here.
    EXPECT_EQ(uint32_t(threads), g_GlobalStaticsPtr->entries.at(u"first").registrations);
    EXPECT_EQ(0, CountOverlaps(threads, 500, [&](int t) { mutexes[t]->Lock(); },
                               [&](int t) { mutexes[t]->Unlock(); }));
}

TEST(MutexRegistryTest, EntryLivesWhileAnyMutexOfItsNameLives) {
    std::unique_ptr<Mutex> first(new Mutex(u"name"));
    ASSERT_NE(nullptr, g_GlobalStaticsPtr);
    // The reference stays usable after both objects below are gone, because the cleanup at process
    // exit holds a reference to the registry as well.
    MutexGlobalStatics &registry = *g_GlobalStaticsPtr;
    // Taken while first is alive. With no other Mutex in the process this is 2, one for first and
    // one for the cleanup; it becomes 3 with second and 1 after both are destroyed.
    uint32_t baseRefs = registry.RefCount();
    std::unique_ptr<Mutex> second(new Mutex(u"name"));
    EXPECT_EQ(baseRefs + 1, registry.RefCount());
    CriticalSection *semaphore = registry.entries.at(u"name").semaphore;
    EXPECT_EQ(2u, registry.entries.at(u"name").registrations);

    first.reset();
    EXPECT_EQ(1u, registry.entries.at(u"name").registrations);
    // Destroying the object that created the entry must not replace the semaphore, since second
    // still relies on it.
    EXPECT_EQ(semaphore, registry.entries.at(u"name").semaphore);
    second->Lock(); // still usable
    second->Unlock();

    second.reset();
    EXPECT_EQ(0u, registry.entries.count(u"name"));
    EXPECT_EQ(baseRefs - 1, registry.RefCount());

    // The name was dropped completely, so it is registered from the beginning, with a count of 1
    // and a semaphore that works.
    Mutex again(u"name");
    EXPECT_EQ(1u, registry.entries.at(u"name").registrations);
    EXPECT_NE(nullptr, registry.entries.at(u"name").semaphore);
    again.Lock();
    again.Unlock();
}

// Names that differ only in case are separate mutexes, unlike file masks, which ignore case.
TEST(MutexRegistryTest, NamesAreComparedExactly) {
    Mutex lower(u"trace"), upper(u"TRACE");
    ASSERT_NE(nullptr, g_GlobalStaticsPtr);
    EXPECT_EQ(1u, g_GlobalStaticsPtr->entries.at(u"trace").registrations);
    EXPECT_EQ(1u, g_GlobalStaticsPtr->entries.at(u"TRACE").registrations);
    // Different names, different semaphores: holding one does not block the
    // other in another thread.
    lower.Lock();
    std::atomic<bool> taken{false};
    std::thread other([&] {
        upper.Lock();
        taken = true;
        upper.Unlock();
    });
    EXPECT_TRUE(Eventually(taken));
    other.join();
    lower.Unlock();
}

} // namespace
