/*
 * Linux pretending to be the controller's named objects: named semaphores
 * and the file locks of the INI manager.
 *
 * On the target a name is system-wide. Here "the system" is one target
 * root, taken as a file-system object: every name is prefixed with a tag
 * made of the device, inode and birth time of the directory that
 * $VEX_TARGET_ROOT names (RootTag). Every path that reaches that directory
 * (a spelling with "." or "//", a symbolic link, a bind mount of it, a
 * chroot or container that sees it under another name) gives the same tag,
 * and two roots never share one: a root removed and made again, even on the
 * same inode, was born at another time. A root that does not exist has no
 * identity; its objects are tagged by its canonical path text.
 *
 * Semaphores are POSIX named semaphores (in /dev/shm), created with mode
 * 0600 whatever the caller asks (the target ignores the mode; Linux would
 * make a mode-0 semaphore unopenable for every later unprivileged process).
 * They keep their count until they are removed, as on the target.
 *
 * File locks are flock(2) locks on files in /dev/shm (or $TMPDIR where
 * there is no /dev/shm): the kernel releases them when the holder dies. A
 * lock file exists only while its lock is held or wanted. The protocol that
 * lets a lock file be removed while others wait on it:
 *   acquire: open (creating) the file of the name, flock it, then compare
 *            the inode locked with the inode the name leads to now; if they
 *            differ (the holder before us removed the name while we waited)
 *            close and start again with the name's new file;
 *   release: remove the name while still holding the lock, then close.
 * Taking and releasing a lock costs one statx of the root's name (its tag)
 * and the open, flock, fstat, lstat, unlink and close of the protocol: the
 * lock directory and the process's id are kept (lockDirectory, selfPid).
 * A name is only ever removed by the one process that holds the lock on the
 * file the name leads to and has checked that it does, so a waiter on a
 * removed file never takes it for the lock, and two holders never disagree.
 * Removing the objects of a root (plat_remove_named_objects) follows the
 * same rule: a lock file is removed only once it could be locked, never
 * under a live holder. A holder that ends normally removes the names it
 * still holds (the registrar holds its database's lock for the whole life
 * of its process); one that is killed leaves its file, which the next
 * holder of that name takes over and removes, and which a sweep of the
 * files nobody holds (plat_remove_unheld_lock_files, run by the tests'
 * fixture) removes whatever root it was of.
 *
 * Not reproduced: a process that forks while it holds a file lock shares
 * that lock with its child until both have closed it (flock follows the
 * open file description); only the process that took it removes its name.
 */
#include "internal.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <memory>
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

// A root that does not exist, normalised lexically ("." and ".." resolved,
// no doubled or trailing separators), so that its spellings agree.
std::string lexicalRoot(const char *root) {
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

// What every tag starts with, and what stands between a lock file's tag and
// its name (lockFilePrefix, isLockFileName).
const char kTagLead[] = "vex.";
const char kLockInfix[] = ".lock.";

/*
 * The namespace of the current target root: "vex.<device>.<inode>.<birth>"
 * in hexadecimal for an existing root, "vex.p<hash of the path>" for one
 * that does not exist, "vex.host" while VEX_TARGET_ROOT is unset (paths are
 * the host's own then). Worked out at every call, by one statx of the
 * root's name: the variable may change, and a root removed and made again
 * under the same name is another root. The file calls then follow the
 * directory the tag was taken from (plat_root_now), so a lock and the files
 * it guards never belong to two roots.
 */
std::string namespaceTag() {
    const char *root = getenv("VEX_TARGET_ROOT");
    if (!root || !root[0])
        return std::string(kTagLead) + "host";
    char tag[80];
    struct statx sx;
    if (plat_root_now(root, &sx)) {
        unsigned long long device = ((unsigned long long)sx.stx_dev_major << 32) | sx.stx_dev_minor;
        unsigned long long born = 0;
        if (sx.stx_mask & STATX_BTIME)
            born = ((unsigned long long)sx.stx_btime.tv_sec << 30) ^ sx.stx_btime.tv_nsec;
        snprintf(tag, sizeof tag, "%s%llx.%llx.%llx", kTagLead, device, (unsigned long long)sx.stx_ino, born);
        return tag;
    }
    snprintf(tag, sizeof tag, "%sp%016llx", kTagLead, (unsigned long long)fnv1a(lexicalRoot(root).c_str()));
    return tag;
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

// The one rule for the host names of a root's objects: the semaphore
// "/TAG.NAME" (the file sem.TAG.NAME in /dev/shm) and the lock file
// TAG.lock.NAME in the lock directory.
std::string semaphoreName(const std::string &tag, const char *name) { return "/" + tag + "." + component(name); }
std::string semaphoreFilePrefix(const std::string &tag) { return "sem." + tag + "."; }
std::string lockFilePrefix(const std::string &tag) { return tag + kLockInfix; }

const char kSemaphoreDirectory[] = "/dev/shm";

// True once /dev/shm was found to be a directory this process may write:
// taken on trust from then on, until a lock file cannot be made there
// (relocated below), so that a lock costs no look at the directory. An
// atomic, no lock: threads that race on it at worst look again.
std::atomic<bool> s_shmUsable{false};

// The directory of the lock files: /dev/shm when it is usable, else
// $TMPDIR, else /tmp.
std::string lockDirectory() {
    if (s_shmUsable.load(std::memory_order_relaxed))
        return kSemaphoreDirectory;
    struct stat st;
    if (stat(kSemaphoreDirectory, &st) == 0 && S_ISDIR(st.st_mode) && access(kSemaphoreDirectory, W_OK) == 0) {
        s_shmUsable.store(true, std::memory_order_relaxed);
        return kSemaphoreDirectory;
    }
    const char *tmp = getenv("TMPDIR");
    return tmp && tmp[0] ? tmp : "/tmp";
}

/*
 * This process's id, kept: getpid is a system call, and every lock taken
 * and released asks for it. A forked child forgets its parent's at once
 * (pthread_atfork, registered while the library is loaded), so it never
 * takes itself for the holder of a lock it inherited. An atomic, no lock:
 * threads that race to fill it store the same id.
 */
std::atomic<pid_t> s_pid{0};

void forgetPidInChild() { s_pid.store(0, std::memory_order_relaxed); }
[[maybe_unused]] const int s_pidForgottenInChild = pthread_atfork(nullptr, nullptr, forgetPidInChild);

pid_t selfPid() {
    pid_t pid = s_pid.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = getpid();
        s_pid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

/* ------------------------------------------------------------------ */
/* Lock files                                                          */
/* ------------------------------------------------------------------ */

// 1 when `fd` is the file that `path` leads to now, 0 when the name leads
// to another file or none, -1 with errno when that cannot be told.
int isCurrent(int fd, const char *path) {
    struct stat held, named;
    if (fstat(fd, &held) != 0)
        return -1;
    if (lstat(path, &named) != 0)
        return errno == ENOENT ? 0 : -1;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino ? 1 : 0;
}

// Removes the lock file `fd` was opened on when its lock can be taken at
// once and the name still leads to it: nobody holds it, so nobody loses it.
// Closes `fd`; true when the name was removed.
bool dropIfUnheld(int fd, const char *path) {
    int saved = errno;
    bool dropped = flock(fd, LOCK_EX | LOCK_NB) == 0 && isCurrent(fd, path) == 1 && unlink(path) == 0;
    close(fd);
    errno = saved;
    return dropped;
}

// The same for a lock file found by its name (a sweep, not a handle).
bool dropFileIfUnheld(const char *path) {
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    return fd >= 0 && dropIfUnheld(fd, path);
}

} // namespace

struct plat_lock {
    std::string leaf; // the file's name in the lock directory
    std::string path;
    int fd = -1;
    bool held = false;
    pid_t holder = 0;
    plat_lock *prev = nullptr, *next = nullptr; // in the list of held locks
};

namespace {

// The locks this process holds, so that its end removes their names. Never
// destroyed: the list is read while the process ends.
struct HeldLocks {
    // Guards first and the prev and next of the listed locks; a lock's held
    // and holder are changed under it too (its own handle's calls read them
    // without it).
    std::mutex lock;
    plat_lock *first = nullptr;
};
HeldLocks &held() {
    static HeldLocks *list = new HeldLocks;
    return *list;
}

void markHeld(plat_lock *l) {
    HeldLocks &h = held();
    std::lock_guard<std::mutex> guard(h.lock);
    l->held = true;
    l->holder = selfPid();
    l->prev = nullptr;
    l->next = h.first;
    if (h.first)
        h.first->prev = l;
    h.first = l;
}

void markReleased(plat_lock *l) {
    HeldLocks &h = held();
    std::lock_guard<std::mutex> guard(h.lock);
    if (l->prev)
        l->prev->next = l->next;
    else if (h.first == l)
        h.first = l->next;
    if (l->next)
        l->next->prev = l->prev;
    l->prev = l->next = nullptr;
    l->held = false;
}

/*
 * The end of the process: the names of the locks it still holds are
 * removed (it is their holder, and none of the process's code runs under
 * them any more; the kernel drops the locks themselves). Runs after the
 * destructors of the modules that use this layer. A forked child that
 * inherited a held lock leaves it to the process that took it.
 */
__attribute__((destructor)) void removeHeldNamesAtExit() {
    HeldLocks &h = held();
    if (!h.lock.try_lock())
        return; // a thread ended the process inside the list: leave the names
    const pid_t self = getpid(); // asked of the system: once, and whatever forked this process
    for (plat_lock *l = h.first; l; l = l->next)
        if (l->holder == self) {
            unlink(l->path.c_str());
            l->holder = 0; // a release after this removes no name
        }
    h.lock.unlock();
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
    return plat_guarded(SEM_FAILED, [&] {
        std::string host = semaphoreName(namespaceTag(), name);
        return sem_open(host.c_str(), oflag, (mode_t)0600, value);
    });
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
    return plat_guarded(-1, [&] { return sem_unlink(semaphoreName(namespaceTag(), name).c_str()); });
}

extern "C" plat_lock *plat_lock_open(const char *name) {
    if (!name || !name[0]) {
        errno = EINVAL;
        return nullptr;
    }
    if (plat_fault_fires_named(PLAT_OP_LOCK, name))
        return nullptr;
    return plat_guarded((plat_lock *)nullptr, [&] {
        std::unique_ptr<plat_lock> lock(new plat_lock);
        lock->leaf = lockFilePrefix(namespaceTag()) + component(name);
        lock->path = lockDirectory() + "/" + lock->leaf;
        return lock.release();
    });
}

namespace {

// After the lock file of `lock` could not be made: /dev/shm is looked at
// again, and when the lock directory is another one now the handle moves
// there (true). False with the open's errno when it stays where it was.
bool relocated(plat_lock *lock) {
    int saved = errno;
    s_shmUsable.store(false, std::memory_order_relaxed);
    bool moved = plat_guarded(false, [&] {
        std::string path = lockDirectory() + "/" + lock->leaf;
        if (path == lock->path)
            return false;
        lock->path.swap(path);
        return true;
    });
    if (!moved)
        errno = saved;
    return moved;
}

} // namespace

extern "C" int plat_lock_acquire(plat_lock *lock, int timeoutTicks) {
    if (!lock || lock->held) {
        errno = EINVAL;
        return -1;
    }
    const bool forever = timeoutTicks == WAIT_FOREVER;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    long long limitNs = forever ? 0 : (long long)(timeoutTicks < 0 ? 0 : timeoutTicks) * 1000000000LL / sysClkRateGet();
    bool movedOnce = false;
    for (;;) {
        if (lock->fd < 0) {
            lock->fd = open(lock->path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (lock->fd < 0) {
                if (!movedOnce && relocated(lock)) {
                    movedOnce = true;
                    continue;
                }
                return -1;
            }
        }
        int rc;
        while ((rc = flock(lock->fd, forever ? LOCK_EX : LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
        }
        if (rc == 0) {
            int current = isCurrent(lock->fd, lock->path.c_str());
            if (current == 1) {
                markHeld(lock);
                return 0;
            }
            // Released and removed while we waited: the name leads to
            // another file now (or none); take that one.
            int saved = errno;
            close(lock->fd);
            lock->fd = -1;
            if (current < 0) {
                errno = saved;
                return -1;
            }
            continue;
        }
        if (errno != EWOULDBLOCK)
            break;
        // Poll: flock has no time-out of its own.
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long spent = (now.tv_sec - start.tv_sec) * 1000000000LL + (now.tv_nsec - start.tv_nsec);
        if (spent >= limitNs) {
            errno = ETIMEDOUT;
            break;
        }
        struct timespec pause = {0, 1000000}; // 1 ms
        nanosleep(&pause, nullptr);
    }
    // Not taken: a file this call made and nobody holds goes again.
    dropIfUnheld(lock->fd, lock->path.c_str());
    lock->fd = -1;
    return -1;
}

extern "C" int plat_lock_release(plat_lock *lock) {
    if (!lock || !lock->held) {
        errno = EINVAL;
        return -1;
    }
    markReleased(lock);
    // The name goes while the lock is still ours: a waiter that takes the
    // file after us sees that it is no longer the lock and starts again.
    if (lock->holder == selfPid())
        unlink(lock->path.c_str());
    int rc = close(lock->fd);
    lock->fd = -1;
    return rc;
}

extern "C" void plat_lock_close(plat_lock *lock) {
    if (!lock)
        return;
    if (lock->held)
        plat_lock_release(lock);
    else if (lock->fd >= 0)
        dropIfUnheld(lock->fd, lock->path.c_str());
    delete lock;
}

namespace {

// Calls `visit(directory, name)` for every host object of the current
// root: its semaphores and its lock files.
template <class F>
void forEachNamedObject(F &&visit) {
    const std::string tag = namespaceTag();
    const std::string semPrefix = semaphoreFilePrefix(tag);
    const std::string lockPrefix = lockFilePrefix(tag);
    const std::string lockDir = lockDirectory();
    const std::string dirs[] = {kSemaphoreDirectory, lockDir};
    for (size_t i = 0; i < 2; ++i) {
        if (i == 1 && dirs[1] == dirs[0])
            break;
        DIR *d = opendir(dirs[i].c_str());
        if (!d)
            continue;
        while (struct dirent *e = readdir(d)) {
            const char *n = e->d_name;
            bool isSemaphore = i == 0 && strncmp(n, semPrefix.c_str(), semPrefix.size()) == 0;
            bool isLock = dirs[i] == lockDir && strncmp(n, lockPrefix.c_str(), lockPrefix.size()) == 0;
            if (isSemaphore || isLock)
                visit(dirs[i] + "/" + n, isLock);
        }
        closedir(d);
    }
}

// True when a lock handle of this process holds the file `path` leads to.
bool heldHere(const std::string &path) {
    struct stat named;
    if (lstat(path.c_str(), &named) != 0)
        return false;
    HeldLocks &h = held();
    std::lock_guard<std::mutex> guard(h.lock);
    for (plat_lock *l = h.first; l; l = l->next) {
        struct stat st;
        if (l->holder == selfPid() && fstat(l->fd, &st) == 0 && st.st_dev == named.st_dev && st.st_ino == named.st_ino)
            return true;
    }
    return false;
}

} // namespace

extern "C" void plat_remove_named_objects(void) {
    int saved = errno;
    plat_guarded_void([] {
        forEachNamedObject([](const std::string &path, bool isLock) {
            if (!isLock) {
                // Handles open on a removed semaphore keep working on it.
                unlink(path.c_str());
                return;
            }
            dropFileIfUnheld(path.c_str()); // never under a live holder
        });
    });
    errno = saved;
}

namespace {

// True for a lock file name of this layer's rule: "vex." and a tag (three
// hexadecimal fields, "p" and the path's hash, or "host"), then ".lock.".
bool isLockFileName(const char *n) {
    const size_t lead = sizeof kTagLead - 1;
    if (strncmp(n, kTagLead, lead) != 0)
        return false;
    const char *lock = strstr(n + lead, kLockInfix);
    if (!lock)
        return false;
    std::string tag(n + lead, (size_t)(lock - n - lead));
    if (tag == "host")
        return true;
    if (tag.size() > 1 && tag[0] == 'p')
        return tag.find_first_not_of("0123456789abcdef", 1) == std::string::npos;
    int fields = 1;
    for (char c : tag) {
        if (c == '.')
            ++fields;
        else if (!isxdigit((unsigned char)c))
            return false;
    }
    return fields == 3;
}

} // namespace

extern "C" int plat_remove_unheld_lock_files(void) {
    int saved = errno;
    int removed = plat_guarded(-1, [] {
        int count = 0;
        const std::string dir = lockDirectory();
        DIR *d = opendir(dir.c_str());
        if (!d)
            return 0;
        while (struct dirent *e = readdir(d)) {
            if (!isLockFileName(e->d_name))
                continue;
            if (dropFileIfUnheld((dir + "/" + e->d_name).c_str()))
                ++count;
        }
        closedir(d);
        return count;
    });
    errno = saved;
    return removed;
}

extern "C" int plat_named_objects_left(void) {
    return plat_guarded(-1, [] {
        int left = 0;
        forEachNamedObject([&](const std::string &path, bool isLock) {
            if (!isLock || !heldHere(path))
                ++left;
        });
        return left;
    });
}
