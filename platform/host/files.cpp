/*
 * Linux pretending to be the controller's file system.
 *
 * Target paths ("/c/zo-rt/system/kiv.ini") are mapped onto the host under
 * $VEX_TARGET_ROOT, read at every call. The mapping is lexical: "." and ".."
 * are resolved within the target, so no target path, however it is written,
 * names a host file outside the target root. Symbolic links inside the
 * target are resolved inside it too: every call opens its file, or the
 * directory of the name it changes, with openat2(RESOLVE_IN_ROOT) below the
 * root, so a link (absolute or with "..") that points out of the target is
 * taken as pointing into it, as the controller's own file system would. Device paths ("dev:/x") live in
 * a folder of the root named after the device. A relative path is taken
 * from the target's current directory, its root "/": a relative name never
 * reaches the host's working directory. Every wrapper passes through the
 * fault table first, so a test can make any one call fail with the errno of
 * its choice (simulator.h).
 *
 * The root's directory is kept open while VEX_TARGET_ROOT keeps its value
 * (RootFor below). A root removed and made again is found again at once; one
 * whose name comes to lead elsewhere while the old directory lives on (the
 * root renamed away, a link to it re-pointed) is taken up at the first name
 * not found below the old one, or at once when a named object of the root
 * is opened (plat_root_now), so the objects and the files that follow them
 * belong to one root.
 *
 * Not reproduced: the target's dosFs has case-insensitive names and no
 * permissions; the host file system keeps case and permissions. FIOMOVE is
 * a rename(2) of the path the descriptor was opened with. Free space comes
 * from statvfs of the mapped directory unless a test has set a figure.
 */
#include "internal.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <stdio_ext.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

/* ------------------------------------------------------------------ */
/* Path mapping                                                        */
/* ------------------------------------------------------------------ */

namespace {

// A device path ("dev:/x", "c:x"): a name of letters, digits, '-' or '_'
// followed by ':' before any '/'.
bool IsDevicePath(const char *path) {
    const char *p = path;
    while ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '-' ||
           *p == '_')
        ++p;
    return p != path && *p == ':';
}

// Appends `path` to `out` with "." and empty components dropped and ".."
// taking away the component before it, but never the target's own root: as
// on the controller, "/.." is "/". So no target path reaches outside the
// target root.
void AppendNormalised(std::string &out, const char *path) {
    size_t base = out.size();
    const char *p = path;
    while (*p) {
        while (*p == '/')
            ++p;
        const char *start = p;
        while (*p && *p != '/')
            ++p;
        size_t len = (size_t)(p - start);
        if (len == 0 || (len == 1 && start[0] == '.'))
            continue;
        if (len == 2 && start[0] == '.' && start[1] == '.') {
            size_t slash = out.rfind('/');
            if (slash != std::string::npos && slash >= base)
                out.resize(slash);
            continue;
        }
        out += '/';
        out.append(start, len);
    }
    size_t plen = strlen(path);
    if (plen > 0 && path[plen - 1] == '/')
        out += '/';
    if (out.size() == base)
        out += '/';
}

} // namespace

extern "C" int plat_host_path(const char *path, char *buf, size_t size) {
    return plat_guarded(-1, [&]() -> int {
        if (!path || !buf || size == 0) {
            errno = EINVAL;
            return -1;
        }
        const char *root = getenv("VEX_TARGET_ROOT");
        std::string host;
        if (root && root[0] && path[0]) { // an empty path names nothing, here as there
            size_t rootLen = strlen(root);
            while (rootLen > 1 && root[rootLen - 1] == '/')
                --rootLen; // "/tmp/x/" + "/c" must not give "//c"
            host.assign(root, rootLen);
            if (host == "/")
                host.clear();
            if (IsDevicePath(path)) {
                // "dev:rest" lives in the root's folder "dev:".
                const char *colon = strchr(path, ':');
                host += '/';
                host.append(path, (size_t)(colon - path + 1));
                AppendNormalised(host, colon + 1);
            } else {
                // Absolute, or relative to the task's current directory, which
                // on the simulated target is always its root "/".
                AppendNormalised(host, path);
            }
        } else {
            host = path;
        }
        if (host.size() + 1 > size) {
            errno = ENAMETOOLONG;
            return -1;
        }
        memcpy(buf, host.c_str(), host.size() + 1);
        return (int)host.size();
    });
}


/* ------------------------------------------------------------------ */
/* Calls confined to the target root                                   */
/* ------------------------------------------------------------------ */

namespace {

// The target root and the path below it, when a root is set.
struct Confined {
    bool rooted = false;
    const char *root = nullptr; // host directory (the variable's value)
    std::string relative;       // below the root, "." for the root itself
    std::string host;           // the whole host path when not rooted
    bool ok = false;
    explicit Confined(const char *target) {
        if (!target)
            return;
        const char *r = getenv("VEX_TARGET_ROOT");
        if (!r || !r[0] || !target[0]) {
            host = target;
            ok = true;
            return;
        }
        rooted = true;
        root = r;
        std::string &rel = relative;
        if (IsDevicePath(target)) {
            const char *colon = strchr(target, ':');
            rel.assign(target, (size_t)(colon - target + 1));
            AppendNormalised(rel, colon + 1);
        } else {
            AppendNormalised(rel, target);
            rel.erase(0, 1); // the leading '/'
        }
        if (rel.empty())
            rel = ".";
        ok = relative.size() < PATH_MAX;
        if (!ok)
            errno = ENAMETOOLONG;
    }
};

/*
 * How paths are confined below the root, chosen once per process at the
 * first call that needs it: openat2(RESOLVE_IN_ROOT) where the kernel has
 * it, else a walk of our own (WalkBelow) with the same results. Kernels
 * before 5.6 refuse openat2 with ENOSYS, container seccomp profiles older
 * than it with EPERM. The test switch VEX_PLAT_NO_OPENAT2 (simulator.h)
 * makes the probe see ENOSYS, as such a kernel would answer.
 */
enum Confinement { kUndecided, kOpenat2, kWalk };
// Decided and reset under s_confinementLock; read without it through the
// atomics (s_walkReason is stored before s_confinement's release store).
std::atomic<int> s_confinement{kUndecided};
std::atomic<int> s_walkReason{0};
std::mutex s_confinementLock;

bool Openat2SwitchedOff() {
    const char *off = getenv("VEX_PLAT_NO_OPENAT2");
    return off && off[0] && strcmp(off, "0") != 0;
}

long Openat2(int dirFd, const char *path, struct open_how *how) {
    return syscall(SYS_openat2, dirFd, path, how, sizeof *how);
}

// The choice, made by the first caller. Only a refusal of the call itself
// chooses the walk: a probe that fails for want of descriptors or memory
// says nothing about openat2.
int ConfinementInUse() {
    int in = s_confinement.load(std::memory_order_acquire);
    if (in != kUndecided)
        return in;
    std::lock_guard<std::mutex> guard(s_confinementLock);
    in = s_confinement.load(std::memory_order_relaxed);
    if (in != kUndecided)
        return in;
    int saved = errno;
    const bool switchedOff = Openat2SwitchedOff();
    int reason = 0;
    if (switchedOff) {
        reason = ENOSYS;
    } else {
        struct open_how how;
        memset(&how, 0, sizeof how);
        how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
        how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
        long fd = Openat2(AT_FDCWD, "/", &how);
        if (fd >= 0)
            close((int)fd);
        else if (errno == ENOSYS || errno == EPERM || errno == EINVAL || errno == E2BIG)
            reason = errno;
    }
    s_walkReason.store(reason, std::memory_order_relaxed);
    in = reason ? kWalk : kOpenat2;
    // Traced once, when the host refused it; the test switch is asked for.
    if (reason && !switchedOff)
        fprintf(stderr,
                "vexplatform: openat2 refused (%s); paths are confined to the target root by the target "
                "layer's own walk\n",
                strerror(reason));
    s_confinement.store(in, std::memory_order_release);
    errno = saved;
    return in;
}

// Symbolic links followed in one resolution before it fails with ELOOP:
// the kernel's own limit, so that both ways give the same answers.
constexpr int kMaxLinks = 40;

// Pushes the components of `path` onto `pending` (the next one last). A
// path that ends with '/' names a directory: "." stands for that.
void PushComponents(std::vector<std::string> &pending, const std::string &path) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/')
            ++i;
        size_t start = i;
        while (i < path.size() && path[i] != '/')
            ++i;
        if (i > start)
            parts.push_back(path.substr(start, i - start));
    }
    if (!parts.empty() && path.back() == '/')
        parts.push_back(".");
    pending.insert(pending.end(), parts.rbegin(), parts.rend());
}

// The directories entered below the root, deepest last; closed with it.
struct WalkedDirs {
    std::vector<int> fds;
    ~WalkedDirs() {
        int saved = errno;
        for (int fd : fds)
            close(fd);
        errno = saved;
    }
    void up() {
        if (!fds.empty()) {
            close(fds.back());
            fds.pop_back();
        }
    }
    void toRoot() {
        while (!fds.empty())
            up();
    }
};

// The text of the symbolic link `name` in `dirFd` ("" with `dirFd` alone:
// the link that descriptor was opened on); false with errno.
bool ReadLink(int dirFd, const char *name, std::string &target) {
    char buf[PATH_MAX];
    ssize_t n = readlinkat(dirFd, name, buf, sizeof buf);
    if (n < 0)
        return false;
    if ((size_t)n >= sizeof buf) {
        errno = ENAMETOOLONG;
        return false;
    }
    if (n == 0) {
        errno = ENOENT;
        return false;
    }
    target.assign(buf, (size_t)n);
    return true;
}

/*
 * open(2) of `relative` below the directory `rootFd` as openat2 with
 * RESOLVE_IN_ROOT does it, one component at a time: every name is opened
 * with O_NOFOLLOW from the directory before it, so a link is never followed
 * by the host; a link is read and its text walked on inside the root (an
 * absolute one from the root itself); ".." goes back to the directory
 * entered before and never above the root (the walk keeps the directories
 * it entered and opens no ".."); more than kMaxLinks links fail with ELOOP.
 * A name changed under the walk cannot lead it out: each step opens one
 * name in a directory already known to be below the root, without
 * following it.
 */
int WalkBelow(int rootFd, const char *relative, int flags, mode_t mode) {
    std::vector<std::string> pending;
    PushComponents(pending, relative);
    if (pending.empty())
        pending.push_back(".");
    WalkedDirs dirs;
    int links = 0;
    auto here = [&] { return dirs.fds.empty() ? rootFd : dirs.fds.back(); };
    // Walks on through the link `target` found where the walk stands.
    auto follow = [&](const std::string &target) {
        if (++links > kMaxLinks) {
            errno = ELOOP;
            return false;
        }
        if (target[0] == '/')
            dirs.toRoot();
        PushComponents(pending, target);
        if (pending.empty())
            pending.push_back(".");
        return true;
    };
    while (!pending.empty()) {
        std::string name = std::move(pending.back());
        pending.pop_back();
        const bool last = pending.empty();
        if (name == "..") {
            dirs.up();
            if (!last)
                continue;
            name = ".";
        }
        if (name == ".") {
            if (last)
                return openat(here(), ".", flags | O_CLOEXEC, mode);
            continue;
        }
        std::string target;
        if (!last) {
            int fd = openat(here(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0)
                return -1;
            struct stat st;
            if (fstat(fd, &st) != 0) {
                int saved = errno;
                close(fd);
                errno = saved;
                return -1;
            }
            if (S_ISDIR(st.st_mode)) {
                try {
                    dirs.fds.push_back(fd);
                } catch (...) {
                    close(fd);
                    throw;
                }
                continue;
            }
            bool isLink = S_ISLNK(st.st_mode);
            bool readIt = isLink && ReadLink(fd, "", target);
            int saved = errno;
            close(fd);
            errno = isLink ? saved : ENOTDIR;
            if (!readIt || !follow(target))
                return -1;
            continue;
        }
        // The last name: opened as asked, except that a link in it is not
        // followed by the host but walked on here.
        if (flags & O_NOFOLLOW)
            return openat(here(), name.c_str(), flags | O_CLOEXEC, mode);
        int fd = openat(here(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
        int saved = errno;
        struct stat st;
        if (fd >= 0) {
            // O_PATH with O_NOFOLLOW opens a link itself.
            if (!(flags & O_PATH) || fstat(fd, &st) != 0 || !S_ISLNK(st.st_mode))
                return fd;
            close(fd);
        } else if ((saved != ELOOP && saved != ENOTDIR) ||
                   fstatat(here(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
            errno = saved;
            return -1;
        }
        if (!ReadLink(here(), name.c_str(), target) || !follow(target))
            return -1;
    }
    errno = ENOENT;
    return -1;
}

int OpenBelow(int rootFd, const char *relative, int flags, mode_t mode) {
    if (ConfinementInUse() == kWalk)
        return WalkBelow(rootFd, relative, flags, mode);
    struct open_how how;
    memset(&how, 0, sizeof how);
    how.flags = (uint64_t)(flags | O_CLOEXEC);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    long fd;
    do
        fd = Openat2(rootFd, relative, &how);
    while (fd < 0 && errno == EAGAIN);
    return (int)fd;
}

/*
 * The root's directory, kept open while VEX_TARGET_ROOT keeps its value:
 * opening it for every call cost two of the five system calls of a stat.
 * A descriptor is handed out with a reference, so a thread that changes the
 * variable never closes one that another thread is still resolving under.
 * A relative root is opened afresh every time (it depends on the working
 * directory). A root replaced under the same name (removed and made again)
 * is noticed when a call finds nothing below the kept one: the name is
 * opened again and, if it is another directory now, the call is retried
 * there. A forked child drops the parent's descriptor and opens its own.
 */
struct RootDescriptor {
    std::string value; // VEX_TARGET_ROOT as it was when opened
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
    ~RootDescriptor() {
        if (fd >= 0) {
            int saved = errno;
            close(fd);
            errno = saved;
        }
    }
};
typedef std::shared_ptr<const RootDescriptor> RootRef;

struct RootCache {
    std::mutex lock; // guards kept (held across fork by the atfork handlers)
    RootRef kept;
};

void LockRootCache();
void UnlockRootCache();
void ForgetRootInChild();

// Never destroyed: calls may come from other modules' static destructors.
RootCache &Roots() {
    static RootCache *cache = [] {
        RootCache *made = new RootCache;
        pthread_atfork(LockRootCache, UnlockRootCache, ForgetRootInChild);
        return made;
    }();
    return *cache;
}

void LockRootCache() { Roots().lock.lock(); }
void UnlockRootCache() { Roots().lock.unlock(); }
void ForgetRootInChild() {
    // Only this thread exists in the child: the lock is ours to release.
    Roots().kept.reset();
    Roots().lock.unlock();
}

// Opens the root directory named `value`; null with errno on failure.
RootRef OpenRoot(const char *value) {
    std::shared_ptr<RootDescriptor> made(new RootDescriptor);
    made->value = value;
    made->fd = open(value, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (made->fd < 0)
        return RootRef();
    struct stat st;
    if (fstat(made->fd, &st) != 0)
        return RootRef();
    made->device = st.st_dev;
    made->inode = st.st_ino;
    return made;
}

// The root directory for `value`: the kept one when it was opened for the
// same value, else a fresh one (kept when the value is absolute).
RootRef RootFor(const char *value) {
    if (value[0] != '/')
        return OpenRoot(value);
    RootCache &cache = Roots();
    {
        std::lock_guard<std::mutex> guard(cache.lock);
        if (cache.kept && cache.kept->value == value)
            return cache.kept;
    }
    RootRef fresh = OpenRoot(value);
    if (fresh) {
        std::lock_guard<std::mutex> guard(cache.lock);
        cache.kept = fresh;
    }
    return fresh;
}

// After a call found nothing below `root`: the directory the root's name
// leads to now, when that is another one than `root` (null otherwise; errno
// kept when it is the same, set by the open when the name leads nowhere).
RootRef ReplacedRoot(const RootRef &root) {
    int saved = errno;
    // The usual answer, the same directory, costs one stat of the name (the
    // kept descriptor holds its inode, so no other directory can have it):
    // only another directory is opened.
    struct stat named;
    if (stat(root->value.c_str(), &named) == 0 && named.st_dev == root->device && named.st_ino == root->inode) {
        errno = saved;
        return RootRef();
    }
    RootRef now = OpenRoot(root->value.c_str());
    if (!now) {
        if (root->value[0] == '/') {
            RootCache &cache = Roots();
            std::lock_guard<std::mutex> guard(cache.lock);
            if (cache.kept == root)
                cache.kept.reset();
        }
        return RootRef();
    }
    if (now->device == root->device && now->inode == root->inode) {
        errno = saved;
        return RootRef();
    }
    if (root->value[0] == '/') {
        RootCache &cache = Roots();
        std::lock_guard<std::mutex> guard(cache.lock);
        if (!cache.kept || cache.kept->value == now->value)
            cache.kept = now;
    }
    return now;
}

// openat2 below the root for `value`, once more under a replaced root.
// The root itself ("."), which a deleted root would still give, is opened
// by its name every time.
int OpenBelowRoot(const char *value, const char *relative, int flags, mode_t mode) {
    RootRef root = strcmp(relative, ".") == 0 ? OpenRoot(value) : RootFor(value);
    if (!root)
        return -1;
    int fd = OpenBelow(root->fd, relative, flags, mode);
    if (fd >= 0 || errno != ENOENT)
        return fd;
    RootRef replaced = ReplacedRoot(root);
    if (!replaced)
        return -1;
    return OpenBelow(replaced->fd, relative, flags, mode);
}

// open(2) of a target path, confined to the root.
int OpenConfined(const char *target, int flags, mode_t mode) {
    Confined c(target);
    if (!c.ok)
        return -1;
    if (!c.rooted)
        return open(c.host.c_str(), flags | O_CLOEXEC, mode);
    return OpenBelowRoot(c.root, c.relative.c_str(), flags, mode);
}

// The directory holding a target name, confined to the root, and the last
// component: for calls that change a name (mkdir, unlink, rename), which
// must not follow a link in that component.
struct ParentDir {
    int fd = -1;
    std::string name;
    bool ok = false;
    bool owned = true;
    std::string key; // root and directory, when rooted
    explicit ParentDir(const char *target) : ParentDir(target, nullptr) {}
    /*
     * A second name of one call (a move, a link): when it lies in the same
     * directory of the same root as `sibling`, the sibling's descriptor is
     * used, so the directory is resolved once for both names.
     */
    ParentDir(const char *target, const ParentDir *sibling) {
        Confined c(target);
        if (!c.ok)
            return;
        if (!c.rooted) {
            fd = AT_FDCWD;
            name = c.host;
            ok = true;
            return;
        }
        std::string rel = c.relative;
        while (rel.size() > 1 && rel.back() == '/')
            rel.pop_back();
        size_t slash = rel.rfind('/');
        std::string dir = slash == std::string::npos ? "." : rel.substr(0, slash);
        name = slash == std::string::npos ? rel : rel.substr(slash + 1);
        if (name == ".") { // the root itself has no name to change
            errno = EBUSY;
            return;
        }
        key = std::string(c.root) + '\0' + dir;
        if (sibling && sibling->ok && sibling->fd >= 0 && sibling->key == key) {
            fd = sibling->fd;
            owned = false;
            ok = true;
            return;
        }
        fd = OpenBelowRoot(c.root, dir.c_str(), O_PATH | O_DIRECTORY, 0);
        ok = fd >= 0;
    }
    ~ParentDir() {
        if (owned && fd >= 0) {
            int saved = errno;
            close(fd);
            errno = saved;
        }
    }
    ParentDir(const ParentDir &) = delete;
    ParentDir &operator=(const ParentDir &) = delete;
};

// fopen's mode as open(2) flags; false for a mode fopen would refuse.
bool OpenFlagsOf(const char *mode, int &flags) {
    bool plus = strchr(mode, '+') != nullptr;
    switch (mode[0]) {
    case 'r': flags = plus ? O_RDWR : O_RDONLY; break;
    case 'w': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    case 'a': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    default: return false;
    }
    if (strchr(mode, 'x'))
        flags |= O_EXCL;
    return true;
}

} // namespace

bool plat_root_now(const char *value, struct statx *sx) {
    if (statx(AT_FDCWD, value, 0, STATX_INO | STATX_BTIME, sx) != 0)
        return false;
    if (!S_ISDIR(sx->stx_mode)) {
        errno = ENOTDIR;
        return false;
    }
    if (value[0] == '/') {
        RootCache &cache = Roots();
        std::lock_guard<std::mutex> guard(cache.lock);
        if (cache.kept && cache.kept->value == value &&
            (cache.kept->device != makedev(sx->stx_dev_major, sx->stx_dev_minor) || cache.kept->inode != sx->stx_ino))
            cache.kept.reset(); // the next file call opens the directory the name leads to now
    }
    return true;
}

extern "C" int plat_path_walk_reason(void) {
    return plat_guarded(-1, [&]() -> int {
        ConfinementInUse();
        return s_walkReason.load(std::memory_order_relaxed);
    });
}

extern "C" void plat_choose_confinement_again(void) {
    plat_guarded_void([&] {
        std::lock_guard<std::mutex> guard(s_confinementLock);
        s_confinement.store(kUndecided, std::memory_order_release);
    });
}

extern "C" int plat_resolved_host_path(const char *path, char *buf, size_t size) {
    return plat_guarded(-1, [&]() -> int {
        if (!path || !buf || size == 0) {
            errno = EINVAL;
            return -1;
        }
        int fd = OpenConfined(path, O_PATH, 0);
        if (fd < 0)
            return -1;
        char link[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t n = readlink(link, buf, size - 1);
        int saved = errno;
        close(fd);
        if (n < 0 || (size_t)n >= size - 1) {
            errno = n < 0 ? saved : ENAMETOOLONG;
            return -1;
        }
        buf[n] = 0;
        return (int)n;
    });
}

namespace {


/* ------------------------------------------------------------------ */
/* Fault table                                                         */
/* ------------------------------------------------------------------ */

struct Fault {
    bool armed = false;
    int skip = 0;
    int count = 0;
    int err = 0;
    std::string pathPart;
    int fired = 0;
};

// The armed faults, one a call kind: read and written under s_faultLock.
// s_anyFault, stored under it, lets a call see without the lock that
// nothing is armed.
std::mutex s_faultLock;
Fault s_faults[PLAT_OP_COUNT];
std::atomic<bool> s_anyFault{false};

// Paths that open descriptors and streams were opened with, so that faults
// filtered by path also reach writes, syncs and moves on them. The map is
// made, read and changed under s_openLock.
std::mutex s_openLock;
std::map<int, std::string> *s_openPaths;

void forgetPath(int fd) noexcept;

// False with errno ENOMEM when the path cannot be kept; the descriptor then
// has no path at all (FIOMOVE refuses it), never a stale one.
bool rememberPath(int fd, const char *target) noexcept {
    if (fd < 0)
        return true;
    bool kept = plat_guarded(false, [&] {
        std::lock_guard<std::mutex> guard(s_openLock);
        if (!s_openPaths)
            s_openPaths = new std::map<int, std::string>;
        (*s_openPaths)[fd] = target ? target : "";
        return true;
    });
    if (!kept)
        forgetPath(fd);
    return kept;
}

// A new descriptor whose path cannot be kept is closed: -1 with ENOMEM.
int keepPathOrClose(int fd, const char *target) noexcept {
    if (rememberPath(fd, target))
        return fd;
    close(fd);
    errno = ENOMEM;
    return -1;
}

void forgetPath(int fd) noexcept {
    plat_guarded_void([&] {
        std::lock_guard<std::mutex> guard(s_openLock);
        if (s_openPaths)
            s_openPaths->erase(fd);
    });
}

std::string pathOf(int fd) {
    std::lock_guard<std::mutex> guard(s_openLock);
    if (!s_openPaths)
        return std::string();
    auto it = s_openPaths->find(fd);
    return it == s_openPaths->end() ? std::string() : it->second;
}

// The armed kill and the calls counted toward it: atomics, no lock.
std::atomic<int> s_killAt{0};
std::atomic<int> s_callsCounted{0};

// Counts a file-system call while a kill is armed, and dies at the chosen one.
void countCall() {
    int at = s_killAt.load(std::memory_order_relaxed);
    if (at <= 0)
        return;
    if (s_callsCounted.fetch_add(1, std::memory_order_relaxed) + 1 >= at)
        kill(getpid(), SIGKILL);
}

// True when the call must fail; errno is then set.
bool faultFires(plat_op op, const char *target) {
    countCall();
    if (!s_anyFault.load(std::memory_order_acquire))
        return false;
    std::lock_guard<std::mutex> guard(s_faultLock);
    Fault &f = s_faults[op];
    if (!f.armed)
        return false;
    if (!f.pathPart.empty() && (!target || !strstr(target, f.pathPart.c_str())))
        return false;
    if (f.skip > 0) {
        --f.skip;
        return false;
    }
    if (f.count == 0)
        return false;
    if (f.count > 0)
        --f.count;
    ++f.fired;
    errno = f.err;
    return true;
}

bool faultFiresFd(plat_op op, int fd) {
    if (!s_anyFault.load(std::memory_order_acquire)) {
        countCall();
        return false;
    }
    std::string p = pathOf(fd);
    return faultFires(op, p.c_str());
}

bool faultFiresFile(plat_op op, FILE *f) { return f && faultFiresFd(op, fileno(f)); }

} // namespace

// Faults of named objects, filtered by the object's name.
bool plat_fault_fires_named(plat_op op, const char *name) { return faultFires(op, name); }

extern "C" void plat_fault_inject(plat_op op, int skip, int count, int err, const char *pathPart) {
    plat_guarded_void([&] {
        if (op < 0 || op >= PLAT_OP_COUNT)
            return;
        std::lock_guard<std::mutex> guard(s_faultLock);
        Fault &f = s_faults[op];
        f.armed = true;
        f.skip = skip < 0 ? 0 : skip;
        f.count = count;
        f.err = err;
        f.pathPart = pathPart ? pathPart : "";
        f.fired = 0;
        s_anyFault.store(true, std::memory_order_release);
    });
}

extern "C" void plat_fault_clear(void) {
    plat_guarded_void([&] {
        std::lock_guard<std::mutex> guard(s_faultLock);
        for (Fault &f : s_faults)
            f = Fault();
        s_anyFault.store(false, std::memory_order_release);
    });
}

extern "C" void plat_kill_at_call(int calls) {
    s_callsCounted.store(0, std::memory_order_relaxed);
    s_killAt.store(calls < 0 ? 0 : calls, std::memory_order_relaxed);
}

extern "C" int plat_calls_counted(void) { return s_callsCounted.load(std::memory_order_relaxed); }

extern "C" int plat_fault_fired(plat_op op) {
    return plat_guarded(0, [&]() -> int {
        if (op < 0 || op >= PLAT_OP_COUNT)
            return 0;
        std::lock_guard<std::mutex> guard(s_faultLock);
        return s_faults[op].fired;
    });
}

/* ------------------------------------------------------------------ */
/* Descriptors                                                         */
/* ------------------------------------------------------------------ */

extern "C" int plat_open(const char *path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = (mode_t)va_arg(ap, int);
        va_end(ap);
    }
    return plat_guarded(-1, [&]() -> int {
        if (faultFires(PLAT_OP_OPEN, path))
            return -1;
        return keepPathOrClose(OpenConfined(path, flags, mode), path);
    });
}

extern "C" int plat_close(int fd) {
    bool fail = plat_guarded(false, [&] { return faultFiresFd(PLAT_OP_CLOSE, fd); });
    forgetPath(fd);
    int saved = errno;
    int rc = close(fd); // the descriptor is gone either way, as with close(2)
    if (fail) {
        errno = saved;
        return -1;
    }
    return rc;
}

extern "C" ssize_t plat_read(int fd, void *buf, size_t n) {
    return plat_guarded(-1, [&]() -> ssize_t {
        if (faultFiresFd(PLAT_OP_READ, fd))
            return -1;
        return read(fd, buf, n);
    });
}

extern "C" ssize_t plat_write(int fd, const void *buf, size_t n) {
    return plat_guarded(-1, [&]() -> ssize_t {
        if (faultFiresFd(PLAT_OP_WRITE, fd))
            return -1;
        return write(fd, buf, n);
    });
}

extern "C" int plat_fsync(int fd) {
    return plat_guarded(-1, [&]() -> int {
        if (faultFiresFd(PLAT_OP_SYNC, fd))
            return -1;
        return fsync(fd);
    });
}

// The free space a test set in place of the device's (-1: none), under
// s_freeSpaceLock.
static int64_t s_freeSpaceOverride = -1;
static std::mutex s_freeSpaceLock;

extern "C" void plat_set_free_space(int64_t bytes) {
    plat_guarded_void([&] {
        std::lock_guard<std::mutex> guard(s_freeSpaceLock);
        s_freeSpaceOverride = bytes;
    });
}

extern "C" int plat_ioctl(int fd, int request, intptr_t arg) {
    return plat_guarded(-1, [&]() -> int {
        switch (request) {
        case FIOMOVE: {
            const char *to = reinterpret_cast<const char *>(arg);
            std::string from = pathOf(fd);
            if (!to || from.empty()) {
                errno = EINVAL;
                return -1;
            }
            if (faultFires(PLAT_OP_MOVE, from.c_str()) || faultFires(PLAT_OP_MOVE, to))
                return -1;
            ParentDir dirFrom(from.c_str()), dirTo(to, &dirFrom);
            if (!dirFrom.ok || !dirTo.ok)
                return -1;
            if (renameat(dirFrom.fd, dirFrom.name.c_str(), dirTo.fd, dirTo.name.c_str()) != 0)
                return -1;
            // Moved either way: a new path that cannot be kept leaves the
            // descriptor none (a later move refuses it), never the old one.
            (void)rememberPath(fd, to);
            return 0;
        }
        case FIONFREE64: {
            uint64_t *out = reinterpret_cast<uint64_t *>(arg);
            if (!out) {
                errno = EINVAL;
                return -1;
            }
            if (faultFiresFd(PLAT_OP_FREESPACE, fd))
                return -1;
            {
                std::lock_guard<std::mutex> guard(s_freeSpaceLock);
                if (s_freeSpaceOverride >= 0) {
                    *out = (uint64_t)s_freeSpaceOverride;
                    return 0;
                }
            }
            struct statvfs sv;
            if (fstatvfs(fd, &sv) != 0)
                return -1;
            *out = (uint64_t)sv.f_bavail * (uint64_t)sv.f_frsize;
            return 0;
        }
        default:
            errno = ENOTTY;
            return -1;
        }
    });
}

/* ------------------------------------------------------------------ */
/* Streams                                                             */
/* ------------------------------------------------------------------ */

extern "C" FILE *plat_fopen(const char *path, const char *mode) {
    return plat_guarded(nullptr, [&]() -> FILE * {
        if (faultFires(PLAT_OP_OPEN, path))
            return nullptr;
        int flags;
        if (!path || !mode || !OpenFlagsOf(mode, flags)) {
            errno = EINVAL;
            return nullptr;
        }
        // Streams never leak into programs the process starts (OpenConfined
        // opens with O_CLOEXEC).
        int fd = keepPathOrClose(OpenConfined(path, flags, 0666), path);
        if (fd < 0)
            return nullptr;
        FILE *f = fdopen(fd, mode);
        if (!f) {
            int saved = errno;
            forgetPath(fd);
            close(fd);
            errno = saved;
            return nullptr;
        }
        return f;
    });
}

extern "C" int plat_fclose(FILE *f) {
    if (!f) {
        errno = EINVAL;
        return EOF;
    }
    int fd = fileno(f);
    bool failFlush = plat_guarded(false, [&] { return faultFiresFd(PLAT_OP_FLUSH, fd); });
    bool failClose = !failFlush && plat_guarded(false, [&] { return faultFiresFd(PLAT_OP_CLOSE, fd); });
    int saved = errno;
    if (failFlush)
        __fpurge(f); // the buffered bytes are lost, as when the device refuses them
    forgetPath(fd);
    int rc = fclose(f);
    if (failFlush || failClose) {
        errno = saved;
        return EOF;
    }
    return rc;
}

extern "C" size_t plat_fread(void *buf, size_t size, size_t count, FILE *f) {
    return plat_guarded(0, [&]() -> size_t {
        if (faultFiresFile(PLAT_OP_READ, f))
            return 0;
        return fread(buf, size, count, f);
    });
}

extern "C" size_t plat_fwrite(const void *buf, size_t size, size_t count, FILE *f) {
    return plat_guarded(0, [&]() -> size_t {
        if (faultFiresFile(PLAT_OP_WRITE, f))
            return 0;
        return fwrite(buf, size, count, f);
    });
}

extern "C" int plat_fputs(const char *s, FILE *f) {
    return plat_guarded(EOF, [&]() -> int {
        if (faultFiresFile(PLAT_OP_WRITE, f))
            return EOF;
        return fputs(s, f);
    });
}

extern "C" int plat_vfprintf(FILE *f, const char *format, va_list args) {
    return plat_guarded(-1, [&]() -> int {
        if (faultFiresFile(PLAT_OP_WRITE, f))
            return -1;
        return vfprintf(f, format, args);
    });
}

extern "C" int plat_fprintf(FILE *f, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int rc = plat_vfprintf(f, format, ap);
    va_end(ap);
    return rc;
}

extern "C" int plat_fflush(FILE *f) {
    return plat_guarded(EOF, [&]() -> int {
        if (f && faultFiresFile(PLAT_OP_FLUSH, f))
            return EOF;
        return fflush(f);
    });
}

extern "C" int plat_fsync_file(FILE *f) {
    if (!f) {
        errno = EINVAL;
        return -1;
    }
    if (plat_fflush(f) != 0)
        return -1;
    return plat_fsync(fileno(f));
}

extern "C" int plat_fsync_dir(const char *path) {
    return plat_guarded(-1, [&]() -> int {
        if (faultFires(PLAT_OP_SYNC, path))
            return -1;
        int fd = OpenConfined(path, O_RDONLY | O_DIRECTORY, 0);
        if (fd < 0)
            return -1;
        int rc = fsync(fd);
        int saved = errno;
        close(fd);
        errno = saved;
        return rc;
    });
}

/* ------------------------------------------------------------------ */
/* Names                                                               */
/* ------------------------------------------------------------------ */

namespace {

// plat_stat's look-up: the path walked from the root, links followed inside it.
int StatConfined(const char *path, struct stat *st) {
    int fd = OpenConfined(path, O_PATH, 0);
    if (fd < 0)
        return -1;
    int rc = fstat(fd, st);
    int saved = errno;
    close(fd);
    errno = saved;
    return rc;
}

} // namespace

extern "C" int plat_stat(const char *path, struct stat *st) {
    return plat_guarded(-1, [&]() -> int {
        if (faultFires(PLAT_OP_STAT, path))
            return -1;
        return StatConfined(path, st);
    });
}

extern "C" int plat_stat_entry(DIR *dir, const char *path, struct stat *st) {
    return plat_guarded(-1, [&]() -> int {
        if (!dir || !path || !st) {
            errno = EINVAL;
            return -1;
        }
        if (faultFires(PLAT_OP_STAT, path))
            return -1;
        // One name looked up in a directory the layer opened inside the
        // root, without following a link, cannot lead outside it. Anything
        // else (a link, a name that is not one plain component) takes the
        // walk from the root, as plat_stat does.
        const char *slash = strrchr(path, '/');
        const char *name = slash ? slash + 1 : path;
        if (*name == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
            return StatConfined(path, st);
        if (fstatat(dirfd(dir), name, st, AT_SYMLINK_NOFOLLOW) != 0)
            return -1;
        if (S_ISLNK(st->st_mode))
            return StatConfined(path, st);
        return 0;
    });
}

namespace {

// A call that changes one name: the fault check of `op`, then
// `change(directory, last component)` in the name's directory below the root.
template <class F>
int ChangeName(plat_op op, const char *path, F &&change) {
    return plat_guarded(-1, [&]() -> int {
        if (faultFires(op, path))
            return -1;
        ParentDir dir(path);
        if (!dir.ok)
            return -1;
        return change(dir.fd, dir.name.c_str());
    });
}

// The same for a call that changes two names (a move, a link).
template <class F>
int ChangeNames(plat_op op, const char *from, const char *to, F &&change) {
    return plat_guarded(-1, [&]() -> int {
        if (faultFires(op, from) || faultFires(op, to))
            return -1;
        ParentDir dirFrom(from), dirTo(to, &dirFrom);
        if (!dirFrom.ok || !dirTo.ok)
            return -1;
        return change(dirFrom.fd, dirFrom.name.c_str(), dirTo.fd, dirTo.name.c_str());
    });
}

} // namespace

extern "C" int plat_mkdir(const char *path, mode_t mode) {
    return ChangeName(PLAT_OP_MKDIR, path, [&](int dir, const char *name) { return mkdirat(dir, name, mode); });
}

extern "C" int plat_rmdir(const char *path) {
    return ChangeName(PLAT_OP_RMDIR, path,
                      [](int dir, const char *name) { return unlinkat(dir, name, AT_REMOVEDIR); });
}

extern "C" int plat_unlink(const char *path) {
    return ChangeName(PLAT_OP_UNLINK, path, [](int dir, const char *name) { return unlinkat(dir, name, 0); });
}

extern "C" int plat_remove(const char *path) {
    return ChangeName(PLAT_OP_UNLINK, path, [](int dir, const char *name) {
        if (unlinkat(dir, name, 0) == 0)
            return 0;
        if (errno != EISDIR)
            return -1;
        return unlinkat(dir, name, AT_REMOVEDIR);
    });
}

extern "C" int plat_rename(const char *from, const char *to) {
    return ChangeNames(PLAT_OP_MOVE, from, to, [](int fromDir, const char *fromName, int toDir, const char *toName) {
        return renameat(fromDir, fromName, toDir, toName);
    });
}

extern "C" int plat_link(const char *from, const char *to) {
    return ChangeNames(PLAT_OP_LINK, from, to, [](int fromDir, const char *fromName, int toDir, const char *toName) {
        return linkat(fromDir, fromName, toDir, toName, 0);
    });
}

extern "C" DIR *plat_opendir(const char *path) {
    return plat_guarded(nullptr, [&]() -> DIR * {
        if (faultFires(PLAT_OP_OPENDIR, path))
            return nullptr;
        int fd = OpenConfined(path, O_RDONLY | O_DIRECTORY, 0);
        if (fd < 0)
            return nullptr;
        DIR *d = fdopendir(fd);
        if (!d) {
            int saved = errno;
            close(fd);
            errno = saved;
        }
        return d;
    });
}

extern "C" struct dirent *plat_readdir(DIR *dir) { return readdir(dir); }

extern "C" int plat_closedir(DIR *dir) { return closedir(dir); }

extern "C" STATUS copy(const char *in, const char *out) {
    return plat_guarded(ERROR, [&]() -> STATUS {
        if (!in || !out) {
            errno = EINVAL;
            return ERROR;
        }
        if (faultFires(PLAT_OP_COPY, in) || faultFires(PLAT_OP_COPY, out))
            return ERROR;
        int src = OpenConfined(in, O_RDONLY, 0);
        if (src < 0)
            return ERROR;
        int dst = OpenConfined(out, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (dst < 0) {
            int saved = errno;
            close(src);
            errno = saved;
            return ERROR;
        }
        char buf[65536];
        STATUS status = OK;
        for (;;) {
            ssize_t n = read(src, buf, sizeof buf);
            if (n == 0)
                break;
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                status = ERROR;
                break;
            }
            for (ssize_t done = 0; done < n;) {
                ssize_t w = write(dst, buf + done, (size_t)(n - done));
                if (w < 0) {
                    if (errno == EINTR)
                        continue;
                    status = ERROR;
                    break;
                }
                done += w;
            }
            if (status != OK)
                break;
        }
        int saved = errno;
        close(src);
        if (close(dst) != 0 && status == OK) {
            saved = errno;
            status = ERROR;
        }
        errno = saved;
        return status;
    });
}
