// Named events on the target's named semaphores: counts, waits, failures,
// and an automatic-reset event used as a lock by several processes.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "osdep_support.h"
#include "support/target_root.h"
#include "vexplatform/simulator.h"
#include "zo/kel/osdep/NamedEvent.h"

using namespace zo::kel;
using namespace zo::kel::osdep;
using osdeptest::CatchPosixError;

namespace {

// The count of the semaphore `name`, or -1 when it does not exist.
int Count(const char *name) {
    // Opening without the create flag keeps the check from making the semaphore it asks about, so
    // a missing one is reported as -1 and not as 0.
    sem_t *sem = plat_sem_open(name, 0, 0, 0);
    if (sem == SEM_FAILED)
        return -1;
    int value = -1;
    plat_sem_getvalue(sem, &value);
    plat_sem_close(sem);
    return value;
}

// The monotonic clock is used so that a change of the wall-clock time cannot distort a measured
// wait.
double Now() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Some tests change the tick rate, which the whole system shares. The old rate is kept here and
// put back in TearDown, which runs even when an ASSERT leaves a test early.
class NamedEventTest : public vextest::TargetRootTest {
protected:
    void SetUp() override {
        vextest::TargetRootTest::SetUp();
        m_rate = sysClkRateGet();
    }
    void TearDown() override {
        sysClkRateSet(m_rate);
        vextest::TargetRootTest::TearDown();
    }
    // Seconds of `ticks` at the current clock rate.
    static double Seconds(uint32_t ticks) { return double(ticks) / sysClkRateGet(); }

private:
    int m_rate = 60;
};

TEST_F(NamedEventTest, InitialStateAppliesOnlyWhenCreated) {
    struct Case {
        const char *name;
        bool firstSignalled, secondSignalled;
        int count;
    } cases[] = {
        {"ev-on-off", true, false, 1},
        {"ev-off-on", false, true, 0},
        {"ev-on-on", true, true, 1},
    };
    for (const Case &c : cases) {
        for (bool manual : {false, true}) {
            // Each combination gets a name of its own, because a semaphore outlives its objects
            // and would carry its count into the next round.
            String name(c.name);
            name.append(manual ? u"-m" : u"-a");
            String8 name8(name.c_str());
            {
                NamedEvent first(name, manual, c.firstSignalled);
                // The name exists by now, so the state asked for here is ignored: "ev-on-off"
                // stays at 1 and "ev-off-on" stays at 0.
                NamedEvent second(name, manual, c.secondSignalled);
                EXPECT_EQ(c.count, Count(name8.c_str())) << name8.c_str();
                EXPECT_EQ(c.count > 0, second.isSet());
            }
            // Closing does not remove it: it keeps its count.
            EXPECT_EQ(c.count, Count(name8.c_str())) << name8.c_str();
            // Asks for the opposite state with no object left open, which still changes nothing.
            NamedEvent third(name, manual, !c.firstSignalled);
            EXPECT_EQ(c.count, Count(name8.c_str())) << name8.c_str();
        }
    }
}

// Signals add up instead of merging: a second set() on an event that is already set takes the
// count to 2, so two automatic waits could succeed.
TEST_F(NamedEventTest, SetRaisesTheCountByOne) {
    NamedEvent event(u"ev-set", true, false);
    EXPECT_FALSE(event.isSet());
    event.set();
    EXPECT_EQ(1, Count("ev-set"));
    EXPECT_TRUE(event.isSet());
    event.set();
    EXPECT_EQ(2, Count("ev-set"));
}

TEST_F(NamedEventTest, AutomaticResetWaitsTakeOneUnit) {
    NamedEvent event(u"ev-auto", false, false);
    EXPECT_FALSE(event.tryWait());
    EXPECT_EQ(0, Count("ev-auto"));
    EXPECT_FALSE(event.wait(0));

    event.set();
    EXPECT_TRUE(event.tryWait());
    EXPECT_EQ(0, Count("ev-auto"));

    // Two signals give a count of 2. The wait without a timeout takes one and leaves 1, the timed
    // one takes the last.
    event.set();
    event.set();
    EXPECT_TRUE(event.wait(0));
    EXPECT_EQ(1, Count("ev-auto"));
    EXPECT_TRUE(event.wait(100));
    EXPECT_EQ(0, Count("ev-auto"));
    // The signal must come first: wait() has no limit and would hang this single thread on a count
    // of 0.
    event.set();
    EXPECT_TRUE(event.wait());
    EXPECT_EQ(0, Count("ev-auto"));
}

// A manual-reset wait only looks at the count. After two signals four waits succeed and the count
// is still 2, so the event remains set for everyone.
TEST_F(NamedEventTest, ManualResetWaitsNeverChangeTheCount) {
    NamedEvent event(u"ev-manual", true, false);
    EXPECT_FALSE(event.tryWait());
    EXPECT_FALSE(event.wait(0));
    EXPECT_EQ(0, Count("ev-manual"));
    event.set();
    event.set();
    EXPECT_TRUE(event.tryWait());
    EXPECT_TRUE(event.wait(0));
    EXPECT_TRUE(event.wait(120));
    EXPECT_TRUE(event.wait());
    EXPECT_TRUE(event.isSet());
    EXPECT_EQ(2, Count("ev-manual"));
}

TEST_F(NamedEventTest, TimedWaitOnUnsetEventGivesUpAfterTheTimeout) {
    // At 1000 ticks per second the 120 ticks last 0.12 s, and the check allows one percent less.
    ASSERT_EQ(OK, sysClkRateSet(1000));
    for (bool manual : {false, true}) {
        NamedEvent event(manual ? u"ev-timeout-m" : u"ev-timeout-a", manual, false);
        double start = Now();
        EXPECT_FALSE(event.wait(120));
        EXPECT_GE(Now() - start, Seconds(120) * 0.99) << (manual ? "manual" : "automatic");
    }
}

TEST_F(NamedEventTest, TimedWaitNoticesSetOnlyAtItsNextPoll) {
    // Tries at 0, 50, 100 and 120 ticks: a set at tick 60 is seen at 100.
    ASSERT_EQ(OK, sysClkRateSet(200));
    // At 200 ticks per second a tick is 5 ms: the signal comes at 0.3 s, the poll at 0.25 s has
    // missed it, and the one at 0.5 s sees it. Automatic and manual events poll alike when the
    // wait has a limit.
    for (bool manual : {false, true}) {
        SCOPED_TRACE(manual ? "manual" : "automatic");
        const char16_t *name = manual ? u"ev-poll-m" : u"ev-poll-a";
        NamedEvent event(name, manual, false);
        double start = Now();
        std::thread setter([name, manual] {
            std::this_thread::sleep_for(std::chrono::duration<double>(Seconds(60)));
            // Opens the same semaphore through a second object; its initial state has no effect,
            // as the name already exists.
            NamedEvent other(name, manual, false);
            other.set();
        });
        EXPECT_TRUE(event.wait(120));
        double waited = Now() - start;
        setter.join();
        EXPECT_GE(waited, Seconds(100) * 0.99);
        // The successful wait has taken the unit of the automatic event, so 0 is left, while the
        // manual one keeps its 1.
        EXPECT_EQ(manual ? 1 : 0, Count(manual ? "ev-poll-m" : "ev-poll-a"));
    }
}

TEST_F(NamedEventTest, UnlimitedWaitBlocksOrPollsUntilSet) {
    // An automatic-reset event blocks in the semaphore and wakes at once;
    // a manual-reset event polls every 50 ticks.
    ASSERT_EQ(OK, sysClkRateSet(200));
    // The signal is given at tick 10, which is 50 ms at this rate. The automatic wait may return
    // right then; the manual one sleeps on until its next poll at tick 50, or 250 ms.
    struct Case {
        bool manual;
        double atLeastTicks;
    } cases[] = {{false, 10}, {true, 50}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.manual ? "manual" : "automatic");
        const char16_t *name = c.manual ? u"ev-forever-m" : u"ev-forever-a";
        NamedEvent event(name, c.manual, false);
        std::atomic<bool> done{false};
        double start = Now(), waited = 0;
        std::thread waiter([&] {
            EXPECT_TRUE(event.wait());
            // Stored in a plain double, which is sound because the main thread reads it only after
            // the join. The done flag is read while the thread runs and so has to be atomic.
            waited = Now() - start;
            done = true;
        });
        std::this_thread::sleep_for(std::chrono::duration<double>(Seconds(10)));
        EXPECT_FALSE(done.load());
        NamedEvent other(name, c.manual, false);
        other.set();
        waiter.join();
        EXPECT_GE(waited, Seconds(uint32_t(c.atLeastTicks)) * 0.99);
    }
}

TEST_F(NamedEventTest, OpenFailureThrowsPosixErrorWithItsSource) {
    plat_fault_inject(PLAT_OP_SEM, 0, -1, EACCES, "ev-refused");
    PosixError e = CatchPosixError([] { NamedEvent event(u"ev-refused", false, true); });
    EXPECT_EQ(EACCES, e.whatcode());
    // EACCES has no number of its own here: it gives the same 42 as a failed move with EIO.
    EXPECT_EQ(42, e.getErrorCode());
    EXPECT_STREQ("zo/kel/osdep/NamedEvent", e.file);
    EXPECT_GT(e.line, 0);
    EXPECT_EQ(-1, Count("ev-refused"));
}

// The prefix, the backslash and the spaces all belong to the semaphore's name. The second check
// shows that the part after the backslash is not used as a name by itself.
TEST_F(NamedEventTest, NameIsPassedUnchanged) {
    NamedEvent event(u"Global\\Name With Spaces", false, true);
    EXPECT_EQ(1, Count("Global\\Name With Spaces"));
    EXPECT_EQ(-1, Count("Name With Spaces"));
}

class NamedEventConcurrencyTest : public NamedEventTest {};

// Lies in memory shared by the processes. The atomics record what happened; the plain counter is
// what the event has to protect.
struct SharedCounters {
    std::atomic<int> inside;
    std::atomic<int> overlaps;
    long entries; // changed only while holding the event
};

TEST_F(NamedEventConcurrencyTest, AutomaticResetEventIsALockAcrossProcesses) {
    const int processes = 4, rounds = 200;
    // Mapped shared and before the fork, so all children update the same counters and the parent
    // can read them afterwards.
    void *mem = mmap(nullptr, sizeof(SharedCounters), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, mem);
    SharedCounters *shared = new (mem) SharedCounters();
    { NamedEvent create(u"ev-file-lock", false, true); }

    // Output still in the buffers would be duplicated into each child by the fork.
    fflush(nullptr);
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        pid_t pid = fork();
        if (pid == 0) {
            // The exit code is all a child can report, since a failed expectation would stay in
            // its own memory: 2 means a wait returned false, 3 means an exception.
            int rc = 0;
            try {
                // Each child opens the event for itself. The count of 1 from the creation above is
                // the single unit they compete for; asking for the signalled state again adds
                // none.
                NamedEvent lock(u"ev-file-lock", false, true);
                for (int r = 0; r < rounds; ++r) {
                    if (!lock.wait())
                        rc = 2;
                    if (shared->inside.fetch_add(1) != 0)
                        shared->overlaps.fetch_add(1);
                    // The increment is split on purpose around a yield: two processes inside at
                    // once would read the same value and one of the increments would be lost.
                    long seen = shared->entries;
                    sched_yield();
                    shared->entries = seen + 1;
                    shared->inside.fetch_sub(1);
                    // Gives back the unit taken by wait(), after this process has left the count
                    // of those inside, so the next one is not mistaken for an overlap.
                    lock.set();
                }
            } catch (...) {
                rc = 3;
            }
            // Leaves at once, without running the exit handlers and test reporting that the child
            // inherited from the parent.
            _exit(rc);
        }
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = -1;
        // Waiting for every child also makes the counters final before they are read.
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    EXPECT_EQ(0, shared->overlaps.load());
    EXPECT_EQ(long(processes) * rounds, shared->entries);
    // Each wait was matched by one set, so after 800 rounds the event is back at its single unit.
    EXPECT_EQ(1, Count("ev-file-lock"));
    munmap(mem, sizeof(SharedCounters));
}

TEST_F(NamedEventConcurrencyTest, AutomaticResetEventIsALockAcrossThreads) {
    const int threads = 4, rounds = 500;
    { NamedEvent create(u"ev-thread-lock", false, true); }
    std::atomic<int> inside{0}, overlaps{0};
    long entries = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            // An object per thread on one name, so the exclusion has to come from the semaphore
            // they share.
            NamedEvent lock(u"ev-thread-lock", false, true); // each task its own object
            for (int r = 0; r < rounds; ++r) {
                // In the lambda a failed assertion ends only this worker, and it does so before
                // the worker has entered the region.
                ASSERT_TRUE(lock.wait());
                if (inside.fetch_add(1) != 0)
                    overlaps.fetch_add(1);
                ++entries;
                inside.fetch_sub(1);
                lock.set();
            }
        });
    for (std::thread &w : workers)
        w.join();
    EXPECT_EQ(0, overlaps.load());
    // The plain counter must reach 2000, that is 4 times 500; unguarded increments could overwrite
    // each other and fall short.
    EXPECT_EQ(long(threads) * rounds, entries);
}

} // namespace
