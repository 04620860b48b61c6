/*
 * Linux pretending to be the controller's kernel: semaphores, tasks, the
 * system clock and the real-time log.
 *
 * What this simulation does NOT reproduce (read before trusting a test):
 * - Task priorities. Every task is a host thread of equal standing; the
 *   semaphore options ask for priority queuing and inheritance, and we give
 *   priority inheritance (PTHREAD_PRIO_INHERIT) where the host allows it, but
 *   the host scheduler decides who runs. Deletion safety has no meaning here:
 *   host threads cannot be deleted by another thread.
 * - Task identifiers are host thread ids (gettid), not kernel TCB addresses.
 * - taskDelay sleeps for ticks of a simulated clock whose rate tests may
 *   raise (sysClkRateSet) so that long waits become short; the target's
 *   clock rate is 60 ticks per second.
 * - The real-time log is kept in memory, per process, and echoed to standard
 *   error when VEX_RTLOG_ECHO is set; the target keeps it in a system buffer.
 * - The target has one address space; here each process is its own "system",
 *   sharing only the file system and the named objects of its target root.
 */
#include "internal.h"

#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <new>
#include <vector>

struct vx_semaphore {
    pthread_mutex_t mutex;
};

extern "C" SEM_ID semMCreate(int options) {
    SEM_ID sem = new (std::nothrow) vx_semaphore;
    if (!sem) {
        errno = ENOMEM;
        return nullptr;
    }
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    if (options & SEM_INVERSION_SAFE)
        pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
    int rc = pthread_mutex_init(&sem->mutex, &attr);
    if (rc != 0 && (options & SEM_INVERSION_SAFE)) {
        // Some hosts refuse priority inheritance: fall back to a plain
        // recursive mutex rather than failing the creation.
        pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_NONE);
        rc = pthread_mutex_init(&sem->mutex, &attr);
    }
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) {
        delete sem;
        errno = rc;
        return nullptr;
    }
    return sem;
}

// ERROR with errno set to `error`.
static STATUS failedWith(int error) {
    errno = error;
    return ERROR;
}

// The status of a pthread call's result: OK for 0, otherwise ERROR with
// errno set to the result.
static STATUS statusOf(int rc) { return rc == 0 ? OK : failedWith(rc); }

static void ticksFromNow(int ticks, struct timespec *deadline) {
    clock_gettime(CLOCK_REALTIME, deadline);
    long long ns = (long long)ticks * 1000000000LL / sysClkRateGet();
    deadline->tv_sec += ns / 1000000000LL;
    deadline->tv_nsec += ns % 1000000000LL;
    if (deadline->tv_nsec >= 1000000000L) {
        deadline->tv_sec += 1;
        deadline->tv_nsec -= 1000000000L;
    }
}

extern "C" STATUS semTake(SEM_ID sem, int timeout) {
    if (!sem)
        return failedWith(EINVAL);
    int rc;
    if (timeout == WAIT_FOREVER) {
        rc = pthread_mutex_lock(&sem->mutex);
    } else if (timeout == NO_WAIT) {
        rc = pthread_mutex_trylock(&sem->mutex);
    } else {
        struct timespec deadline;
        ticksFromNow(timeout, &deadline);
        rc = pthread_mutex_timedlock(&sem->mutex, &deadline);
    }
    return statusOf(rc);
}

extern "C" STATUS semGive(SEM_ID sem) {
    if (!sem)
        return failedWith(EINVAL);
    return statusOf(pthread_mutex_unlock(&sem->mutex));
}

extern "C" STATUS semDelete(SEM_ID sem) {
    if (!sem)
        return failedWith(EINVAL);
    pthread_mutex_destroy(&sem->mutex);
    delete sem;
    return OK;
}

extern "C" int taskIdSelf(void) { return (int)syscall(SYS_gettid); }

// Ticks a second: an atomic, no lock.
static std::atomic<int> s_clockRate{60};

extern "C" int sysClkRateGet(void) { return s_clockRate.load(); }

extern "C" STATUS sysClkRateSet(int ticksPerSecond) {
    if (ticksPerSecond <= 0)
        return failedWith(EINVAL);
    s_clockRate.store(ticksPerSecond);
    return OK;
}

extern "C" STATUS taskDelay(int ticks) {
    if (ticks <= 0) {
        sched_yield();
        return OK;
    }
    long long ns = (long long)ticks * 1000000000LL / sysClkRateGet();
    struct timespec req = {(time_t)(ns / 1000000000LL), (long)(ns % 1000000000LL)};
    while (nanosleep(&req, &req) != 0 && errno == EINTR) {
    }
    return OK;
}

/* ------------------------------------------------------------------ */
/* Real-time log                                                       */
/* ------------------------------------------------------------------ */

// The log's entries: made, read and changed under s_logLock.
static std::mutex s_logLock;
static std::vector<plat_rtlog_entry> *s_log;

extern "C" int RtLog_listLog(int facility, int32_t code, int flags, const char *message,
                             const char *detail) {
    return plat_guarded(ERROR, [&]() -> int {
        plat_rtlog_entry e;
        memset(&e, 0, sizeof e);
        e.facility = facility;
        e.code = code;
        e.flags = flags;
        if (message)
            strncpy(e.message, message, sizeof e.message - 1);
        if (detail)
            strncpy(e.detail, detail, sizeof e.detail - 1);
        if (getenv("VEX_RTLOG_ECHO"))
            fprintf(stderr, "rtlog: %d 0x%08X %d %s %s\n", facility, (unsigned)code, flags, e.message,
                    e.detail);
        // The log is where out-of-memory is reported: an entry that finds no
        // memory is lost, and the caller gets ERROR with ENOMEM (from
        // plat_guarded), never an exception.
        std::lock_guard<std::mutex> guard(s_logLock);
        if (!s_log)
            s_log = new std::vector<plat_rtlog_entry>;
        s_log->push_back(e);
        return OK;
    });
}

extern "C" int plat_rtlog_count(void) {
    return plat_guarded(0, [&]() -> int {
        std::lock_guard<std::mutex> guard(s_logLock);
        return s_log ? (int)s_log->size() : 0;
    });
}

extern "C" int plat_rtlog_get(int index, plat_rtlog_entry *entry) {
    return plat_guarded(-1, [&]() -> int {
        std::lock_guard<std::mutex> guard(s_logLock);
        if (!s_log || index < 0 || (size_t)index >= s_log->size() || !entry)
            return -1;
        *entry = (*s_log)[index];
        return 0;
    });
}

extern "C" void plat_rtlog_clear(void) {
    plat_guarded_void([&] {
        std::lock_guard<std::mutex> guard(s_logLock);
        if (s_log)
            s_log->clear();
    });
}
