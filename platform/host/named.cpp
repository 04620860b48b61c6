/*
 * Linux pretending to be the controller's named objects: named semaphores
 * and the file locks of the INI manager.
 *
 * On the target a name is system-wide. Here "the system" is one target
 * root: every name is prefixed with a tag derived from the canonical path of
 * $VEX_TARGET_ROOT, so two targets (two tests, two demo runs) never share an
 * object and every spelling of one root shares them all. Semaphores
 * are POSIX named semaphores created with mode 0600 whatever the caller asks
 * (the target ignores the mode; Linux would make a mode-0 semaphore
 * unopenable for every later unprivileged process). File locks are flock(2)
 * locks on files beside the semaphores in /dev/shm (or $TMPDIR where there
 * is no /dev/shm): the kernel releases them when the holder dies.
 *
 * Not reproduced: a process that forks while it holds a file lock shares
 * that lock with its child until both have closed it (flock follows the
 * open file description).
 */
#include "internal.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <new>
#include <string>

namespace {

uint64_t fnv1a(const char *s) {
    uint64_t h = 1469598103934665603ULL;
    for (; *s; ++s) {
        h ^= (unsigned char)*s;
        h *= 1099511628211ULL;
    }
    return h;
}

// The root as the file system sees it: symbolic links, "." and ".."
// resolved, no doubled or trailing separators, so that every spelling of
// one root ("/x/t", "/x/t/", "/x//t", a relative or linked path) gives the
// same namespace. A root that does not exist (yet) is normalised lexically.
std::string canonicalRoot(const char *root, bool &resolvedByFileSystem) {
    resolvedByFileSystem = false;
    if (!root || !root[0])
        return std::string();
    if (char *resolved = realpath(root, nullptr)) {
        std::string out = resolved;
        free(resolved);
        resolvedByFileSystem = true;
        return out;
    }
    std::string absolute;
    if (root[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd))
            absolute = cwd;
    }
    absolute += '/';
    absolute += root;
    std::string out;
    size_t i = 0;
    while (i < absolute.size()) {
        while (i < absolute.size() && absolute[i] == '/')
            ++i;
        size_t start = i;
        while (i < absolute.size() && absolute[i] != '/')
            ++i;
        std::string part = absolute.substr(start, i - start);
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            size_t slash = out.rfind('/');
            out.resize(slash == std::string::npos ? 0 : slash);
            continue;
        }
        out += '/';
        out += part;
    }
    return out.empty() ? "/" : out;
}

// "vex.<16 hex digits of the hash of the canonical root>". The last root
// that the file system resolved is remembered with its tag: locks are
// opened on every INI open.
std::string namespaceTag() {
    static std::mutex cacheLock;
    static std::string cachedRoot, cachedTag;
    const char *env = getenv("VEX_TARGET_ROOT");
    const std::string root = env ? env : "";
    std::lock_guard<std::mutex> guard(cacheLock);
    if (cachedTag.empty() || root != cachedRoot) {
        bool resolved;
        const std::string canonical = canonicalRoot(env, resolved);
        char tag[32];
        snprintf(tag, sizeof tag, "vex.%016llx", (unsigned long long)fnv1a(canonical.c_str()));
        if (!resolved) {
            cachedTag.clear();
            return tag;
        }
        cachedRoot = root;
        cachedTag = tag;
    }
    return cachedTag;
}

// A name made safe for a single host path component. Characters other than
// letters, digits, '-', '_' and '.' become %XX; an over-long result is cut
// and completed with the hash of the whole name, so names stay distinct.
std::string component(const char *name) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char *p = name; *p; ++p) {
        unsigned char c = (unsigned char)*p;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '_' || c == '.') {
            out += (char)c;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    const size_t limit = 160;
    if (out.size() > limit) {
        char suffix[24];
        snprintf(suffix, sizeof suffix, "~%016llx", (unsigned long long)fnv1a(name));
        out = out.substr(0, limit) + suffix;
    }
    return out;
}

std::string semaphoreName(const char *name) { return "/" + namespaceTag() + "." + component(name); }

std::string lockDirectory() {
    struct stat st;
    if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0)
        return "/dev/shm";
    const char *tmp = getenv("TMPDIR");
    return tmp && tmp[0] ? tmp : "/tmp";
}

std::string lockPath(const char *name) {
    return lockDirectory() + "/" + namespaceTag() + ".lock." + component(name);
}

} // namespace

extern "C" sem_t *plat_sem_open(const char *name, int oflag, unsigned mode, unsigned value) {
    (void)mode;
    if (!name) {
        errno = EINVAL;
        return SEM_FAILED;
    }
    if (plat_fault_fires_named(PLAT_OP_SEM, name))
        return SEM_FAILED;
    std::string host = semaphoreName(name);
    return sem_open(host.c_str(), oflag, (mode_t)0600, value);
}

extern "C" int plat_sem_close(sem_t *sem) { return sem_close(sem); }
extern "C" int plat_sem_post(sem_t *sem) { return sem_post(sem); }
extern "C" int plat_sem_wait(sem_t *sem) {
    int rc;
    while ((rc = sem_wait(sem)) != 0 && errno == EINTR) {
    }
    return rc;
}
extern "C" int plat_sem_trywait(sem_t *sem) { return sem_trywait(sem); }
extern "C" int plat_sem_getvalue(sem_t *sem, int *value) { return sem_getvalue(sem, value); }
extern "C" int plat_sem_unlink(const char *name) {
    if (!name) {
        errno = EINVAL;
        return -1;
    }
    return sem_unlink(semaphoreName(name).c_str());
}

struct plat_lock {
    int fd;
    bool held;
};

extern "C" plat_lock *plat_lock_open(const char *name) {
    if (!name || !name[0]) {
        errno = EINVAL;
        return nullptr;
    }
    if (plat_fault_fires_named(PLAT_OP_LOCK, name))
        return nullptr;
    std::string path = lockPath(name);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    plat_lock *lock = new (std::nothrow) plat_lock{fd, false};
    if (!lock) {
        close(fd);
        errno = ENOMEM;
    }
    return lock;
}

extern "C" int plat_lock_acquire(plat_lock *lock, int timeoutTicks) {
    if (!lock) {
        errno = EINVAL;
        return -1;
    }
    if (timeoutTicks == WAIT_FOREVER) {
        int rc;
        while ((rc = flock(lock->fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (rc != 0)
            return -1;
        lock->held = true;
        return 0;
    }
    // Poll: flock has no time-out of its own.
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    long long limitNs = (long long)(timeoutTicks < 0 ? 0 : timeoutTicks) * 1000000000LL / sysClkRateGet();
    for (;;) {
        if (flock(lock->fd, LOCK_EX | LOCK_NB) == 0) {
            lock->held = true;
            return 0;
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            return -1;
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long spent = (now.tv_sec - start.tv_sec) * 1000000000LL + (now.tv_nsec - start.tv_nsec);
        if (spent >= limitNs) {
            errno = ETIMEDOUT;
            return -1;
        }
        struct timespec pause = {0, 1000000}; // 1 ms
        nanosleep(&pause, nullptr);
    }
}

extern "C" int plat_lock_release(plat_lock *lock) {
    if (!lock || !lock->held) {
        errno = EINVAL;
        return -1;
    }
    lock->held = false;
    return flock(lock->fd, LOCK_UN);
}

extern "C" void plat_lock_close(plat_lock *lock) {
    if (!lock)
        return;
    if (lock->held)
        flock(lock->fd, LOCK_UN);
    close(lock->fd);
    delete lock;
}

extern "C" void plat_remove_named_objects(void) {
    std::string tag = namespaceTag();
    std::string semPrefix = "sem." + tag + ".";
    std::string lockPrefix = tag + ".lock.";
    const std::string dirs[] = {"/dev/shm", lockDirectory()};
    for (const std::string &dir : dirs) {
        DIR *d = opendir(dir.c_str());
        if (!d)
            continue;
        while (struct dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n.compare(0, semPrefix.size(), semPrefix) == 0 ||
                n.compare(0, lockPrefix.size(), lockPrefix) == 0)
                unlink((dir + "/" + n).c_str());
        }
        closedir(d);
    }
}
