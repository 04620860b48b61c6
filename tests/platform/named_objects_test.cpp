// Named objects belong to the target root as a directory: every path that
// reaches it shares them (a link, a bind mount in another mount namespace),
// a root made again gets new ones, and a lock's file lasts only while the
// lock is held or wanted, so nothing of a root outlives it, without ever
// letting two holders in at once.
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "source/Utilities/vexsettingsinternal.h"
#include "support/run_tool.h"
#include "support/target_root.h"
#include "vexplatform/simulator.h"
#include "zo/kel/StringBase.h"

namespace {

constexpr char kJarLock[] = "CZO-RTSYSTEMVEXJARINI";

class NamedObjectsTest : public vextest::TargetRootTest {
protected:
    void SetUp() override {
        vextest::TargetRootTest::SetUp();
        sysClkRateSet(1000);
    }
};

// Forks a child that runs `body`; returns its pid. The child ends with
// _exit(body()) unless `normalEnd`, then with exit(), as a program returning
// from main does.
pid_t Fork(const std::function<int()> &body, bool normalEnd = false) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int rc = body();
        if (normalEnd)
            exit(rc);
        _exit(rc);
    }
    return pid;
}

int Wait(pid_t pid) {
    int status = -1;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A child that takes the lock `name`, says so on a pipe and waits to be
// killed.
pid_t StartHolder(const char *name) {
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    pid_t pid = Fork([&] {
        plat_lock *l = plat_lock_open(name);
        if (!l || plat_lock_acquire(l, WAIT_FOREVER) != 0)
            return 1;
        char c = 1;
        (void)!write(ready[1], &c, 1);
        for (;;)
            pause();
    });
    char c = 0;
    bool up = read(ready[0], &c, 1) == 1;
    close(ready[0]);
    close(ready[1]);
    return up ? pid : -1;
}

void Kill(pid_t pid) {
    kill(pid, SIGKILL);
    Wait(pid);
}

// True when the lock `name` of the current root can be taken at once.
bool Free(const char *name) {
    plat_lock *l = plat_lock_open(name);
    bool taken = vextest::TakeLockIfFree(l) == 0;
    plat_lock_close(l);
    return taken;
}

TEST_F(NamedObjectsTest, ALinkToTheRootSharesItsObjectsAndARootMadeAgainGetsNewOnes) {
    const std::string root = rootHostPath();
    const std::string link = root + "-link";
    ASSERT_EQ(0, symlink(root.c_str(), link.c_str()));
    sem_t *sem = plat_sem_open("Event", O_CREAT, 0, 1);
    ASSERT_NE(SEM_FAILED, sem);
    plat_lock *mine = plat_lock_open(kJarLock);
    ASSERT_EQ(0, plat_lock_acquire(mine, WAIT_FOREVER));

    setenv("VEX_TARGET_ROOT", link.c_str(), 1);
    EXPECT_FALSE(Free(kJarLock));
    sem_t *linked = plat_sem_open("Event", 0, 0, 0);
    ASSERT_NE(SEM_FAILED, linked);
    int value = -1;
    plat_sem_getvalue(linked, &value);
    EXPECT_EQ(1, value);
    plat_sem_close(linked);
    plat_lock_close(mine);
    unlink(link.c_str());

    // The same name, another directory: nothing of the first is shared.
    const std::string old = root + "-old";
    ASSERT_EQ(0, rename(root.c_str(), old.c_str()));
    ASSERT_EQ(0, mkdir(root.c_str(), 0777));
    setenv("VEX_TARGET_ROOT", root.c_str(), 1);
    sem_t *fresh = plat_sem_open("Event", O_CREAT, 0, 0);
    ASSERT_NE(SEM_FAILED, fresh);
    plat_sem_getvalue(fresh, &value);
    EXPECT_EQ(0, value);
    plat_sem_close(fresh);
    plat_sem_close(sem);
    setenv("VEX_TARGET_ROOT", old.c_str(), 1);
    plat_remove_named_objects();
    EXPECT_EQ(0, plat_named_objects_left());
    std::string cmd = "rm -rf '" + old + "'";
    EXPECT_EQ(0, system(cmd.c_str()));
}

// Enters a mount namespace of its own whose mounts are private; false with
// the reason when this host does not allow it.
bool EnterPrivateMountNamespace(std::string &why) {
    if (unshare(CLONE_NEWNS) != 0) {
        // Unprivileged: a user namespace of our own owns the new one.
        const uid_t uid = getuid();
        const gid_t gid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            why = std::string("unshare: ") + strerror(errno);
            return false;
        }
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
        std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why = std::string("making the mounts private: ") + strerror(errno);
        return false;
    }
    return true;
}

// How many entries a host directory has, "." and ".." aside.
int HostEntries(const std::string &dir) {
    int n = 0;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            n += strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0;
        closedir(d);
    }
    return n;
}

void Say(int fd, const std::string &line) { (void)!write(fd, (line + "\n").data(), line.size() + 1); }

// Runs `body` in a child with a deadline (RunWithDeadlineTelling), in a
// private mount namespace of its own; where none can be made the child says
// "skip WHY" and ends with 0.
int RunInPrivateMountNamespace(const std::function<int(int out)> &body, double seconds, std::string &said) {
    return vextest::RunWithDeadlineTelling(
        [&](int out) {
            std::string why;
            if (!EnterPrivateMountNamespace(why)) {
                Say(out, "skip " + why);
                return 0;
            }
            return body(out);
        },
        seconds, said);
}

// The one controller tree under two mount paths, as two containers or
// chroots of one controller see it: one lock, one semaphore, and processes
// on both paths hand out every endpoint of the jar once.
TEST_F(NamedObjectsTest, TwoMountPathsOfOneRootShareItsLocksAndHandOutEveryEndpointOnce) {
    const std::string root = rootHostPath();
    const std::string alias = root + "-mount";
    ASSERT_EQ(0, mkdir(alias.c_str(), 0777));
    constexpr int kProcesses = 4, kEach = 25; // 100: half of the jar's cycle
    std::string said;
    int status = RunInPrivateMountNamespace(
        [&](int out) {
            if (mount(root.c_str(), alias.c_str(), nullptr, MS_BIND, nullptr) != 0) {
                Say(out, std::string("skip bind mount: ") + strerror(errno));
                return 0;
            }
            const std::string paths[] = {root, alias};
            setenv("VEX_TARGET_ROOT", paths[0].c_str(), 1);
            plat_lock *first = plat_lock_open(kJarLock);
            sem_t *sem = plat_sem_open("Event", O_CREAT, 0, 0);
            setenv("VEX_TARGET_ROOT", paths[1].c_str(), 1);
            plat_lock *second = plat_lock_open(kJarLock);
            if (!first || !second || sem == SEM_FAILED || plat_lock_acquire(first, WAIT_FOREVER) != 0)
                return 2;
            if (plat_lock_acquire(second, 20) == 0)
                Say(out, "fail the lock was taken under the second path while held under the first");
            plat_lock_release(first);
            if (plat_lock_acquire(second, 2000) != 0)
                Say(out, "fail the lock was not free under the second path once released");
            plat_lock_close(second);
            plat_lock_close(first);
            plat_sem_post(sem);
            sem_t *other = plat_sem_open("Event", 0, 0, 0);
            int value = -1;
            if (other == SEM_FAILED || plat_sem_getvalue(other, &value) != 0 || value != 1)
                Say(out, "fail the semaphore under the second path is another one");
            if (other != SEM_FAILED)
                plat_sem_close(other);
            plat_sem_close(sem);

            std::vector<pid_t> children;
            for (int p = 0; p < kProcesses; ++p)
                children.push_back(Fork([&, p] {
                    setenv("VEX_TARGET_ROOT", paths[p % 2].c_str(), 1);
                    std::u16string name = u"store" + std::u16string(1, char16_t(u'0' + p));
                    for (int i = 0; i < kEach; ++i) {
                        zo::kel::String endpoint;
                        if (GetOfflineStorageEndpoint(name.c_str(), endpoint) != S_OK)
                            return 1;
                        Say(out, std::string("endpoint ") + zo::kel::String8(endpoint.c_str()).c_str());
                    }
                    return 0;
                }));
            int failed = 0;
            for (pid_t pid : children)
                failed += Wait(pid) != 0;
            return failed ? 3 : 0;
        },
        60, said);
    rmdir(alias.c_str());
    if (said.compare(0, 5, "skip ") == 0)
        GTEST_SKIP() << "no private mount namespace here (" << said.substr(5, said.size() - 6) << ")";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << said;

    std::map<std::string, int> handedOut;
    std::istringstream lines(said);
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, 9, "endpoint ") == 0)
            ++handedOut[line.substr(9)];
        else
            ADD_FAILURE() << line;
    }
    EXPECT_EQ(size_t(kProcesses * kEach), handedOut.size()) << "an endpoint was handed out twice";
    for (const auto &e : handedOut)
        EXPECT_EQ(1, e.second) << e.first;
    for (const std::string &name : vextest::ListDirectory(vextest::kSystemDir))
        EXPECT_EQ(std::string::npos, name.find(".bad")) << "quarantined: " << name;
}

TEST_F(NamedObjectsTest, AReleasedLockOrAHolderThatEndsLeavesNothingBehind) {
    plat_lock *l = plat_lock_open(kJarLock);
    ASSERT_EQ(0, plat_lock_acquire(l, WAIT_FOREVER));
    EXPECT_EQ(0, plat_named_objects_left()); // held here: it goes with its holder
    ASSERT_EQ(0, plat_lock_release(l));
    EXPECT_EQ(0, plat_named_objects_left());
    ASSERT_EQ(0, plat_lock_acquire(l, WAIT_FOREVER)); // the handle takes it again
    EXPECT_FALSE(Free(kJarLock));
    plat_lock_close(l);
    EXPECT_TRUE(Free(kJarLock));
    EXPECT_EQ(0, plat_named_objects_left());

    // A process that ends while it holds a lock (as every process that has
    // a registrar does) takes the lock's name with it.
    EXPECT_EQ(0, Wait(Fork(
                     [] {
                         plat_lock *held = plat_lock_open("ends-holding");
                         return held && plat_lock_acquire(held, WAIT_FOREVER) == 0 ? 0 : 1;
                     },
                     true)));
    EXPECT_EQ(0, plat_named_objects_left());
    vextest::InstallExampleTarget();
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"jar", "endpoint", "store1"}, std::vector<std::string>{"components"}}) {
        vextest::ToolResult r = vextest::RunVexctl(args);
        EXPECT_EQ(0, r.status) << args[0] << "\n" << r.err;
        EXPECT_EQ(0, plat_named_objects_left()) << args[0];
    }

    // One that is killed leaves its file (unless a sweep of another test
    // running at the same time took it already); the next holder takes it
    // over and removes it.
    pid_t holder = StartHolder(kJarLock);
    ASSERT_GT(holder, 0);
    Kill(holder);
    EXPECT_LE(plat_named_objects_left(), 1);
    EXPECT_TRUE(Free(kJarLock));
    EXPECT_EQ(0, plat_named_objects_left());

    // What a killed holder of another root left goes with the next sweep.
    const std::string other = rootHostPath() + "-other";
    ASSERT_EQ(0, mkdir(other.c_str(), 0777));
    setenv("VEX_TARGET_ROOT", other.c_str(), 1);
    holder = StartHolder(kJarLock);
    ASSERT_GT(holder, 0);
    Kill(holder);
    EXPECT_LE(plat_named_objects_left(), 1);
    setenv("VEX_TARGET_ROOT", rootHostPath().c_str(), 1);
    EXPECT_GE(plat_remove_unheld_lock_files(), 0);
    setenv("VEX_TARGET_ROOT", other.c_str(), 1);
    EXPECT_EQ(0, plat_named_objects_left());
    setenv("VEX_TARGET_ROOT", rootHostPath().c_str(), 1);
    rmdir(other.c_str());
}

// A root moved away and made again under its name while this process holds
// a lock of the old one and keeps the old one open for its file calls: a
// lock taken now is the new root's, and the files made under it land in
// the new root too, not in the old directory the file calls still had.
TEST_F(NamedObjectsTest, ALockOfARootMadeAgainAndTheFilesUnderItBelongToTheNewRoot) {
    const std::string root = rootHostPath();
    struct stat st;
    ASSERT_EQ(0, plat_stat("/c", &st)); // the file calls keep the root open
    plat_lock *old = plat_lock_open(kJarLock);
    ASSERT_EQ(0, plat_lock_acquire(old, WAIT_FOREVER));
    const std::string moved = root + "-old";
    ASSERT_EQ(0, rename(root.c_str(), moved.c_str()));
    ASSERT_EQ(0, mkdir(root.c_str(), 0777));

    plat_lock *fresh = plat_lock_open(kJarLock);
    EXPECT_EQ(0, vextest::TakeLockIfFree(fresh)) << "the new root met the old root's lock";
    int fd = plat_open("/made-under-the-lock", O_CREAT | O_WRONLY, 0644);
    EXPECT_GE(fd, 0);
    plat_close(fd);
    EXPECT_EQ(0, access((root + "/made-under-the-lock").c_str(), F_OK));
    EXPECT_NE(0, access((moved + "/made-under-the-lock").c_str(), F_OK)) << "made in the old root";
    plat_lock_close(fresh);
    plat_lock_close(old);
    EXPECT_EQ(0, plat_named_objects_left());

    std::string cmd = "rm -rf '" + root + "' && mv '" + moved + "' '" + root + "'";
    EXPECT_EQ(0, system(cmd.c_str()));
}

// A child forked while this process holds a lock shares the lock (flock
// follows the open file) but never its name: neither the child's release
// of its copy of the handle nor its normal end removes the name, so nobody
// else gets in while the parent holds. A lock the child takes itself is its
// own: its release removes that name.
TEST_F(NamedObjectsTest, AForkedChildNeverRemovesTheNameOfALockItsParentHolds) {
    plat_lock *mine = plat_lock_open(kJarLock);
    ASSERT_EQ(0, plat_lock_acquire(mine, WAIT_FOREVER));
    for (bool releases : {true, false}) {
        EXPECT_EQ(0, Wait(Fork(
                         [&] {
                             if (releases && plat_lock_release(mine) != 0)
                                 return 1;
                             plat_lock *own = plat_lock_open("the-childs-own");
                             if (vextest::TakeLockIfFree(own) != 0 || plat_lock_release(own) != 0)
                                 return 2;
                             plat_lock_close(own);
                             // The parent's lock, held by another process now.
                             return plat_named_objects_left() == 1 ? 0 : 3;
                         },
                         true)))
            << (releases ? "released" : "ended");
        EXPECT_FALSE(Free(kJarLock)) << "a second holder got in after the child " << (releases ? "released" : "ended");
    }
    plat_lock_close(mine);
    EXPECT_EQ(0, plat_named_objects_left());
}

// The lock directory found usable once is taken on trust, but not past a
// failure: when /dev/shm becomes read-only, the next lock is made in $TMPDIR
// as a first look would have chosen, one with no usable directory at all
// fails with the host's error, and /dev/shm usable again is used again.
TEST_F(NamedObjectsTest, ALockDirectoryThatBecomesUnusableIsLeftOrFailsCleanly) {
    const std::string spare = rootHostPath() + "-tmp";
    ASSERT_EQ(0, mkdir(spare.c_str(), 0777));
    std::string said;
    int status = RunInPrivateMountNamespace(
        [&](int out) {
            if (!Free("before")) // /dev/shm is found usable
                Say(out, "fail no lock in /dev/shm");
            if (mount("tmpfs", "/dev/shm", "tmpfs", MS_RDONLY, nullptr) != 0) {
                Say(out, std::string("skip read-only mount: ") + strerror(errno));
                return 0;
            }
            setenv("TMPDIR", spare.c_str(), 1);
            plat_lock *l = plat_lock_open(kJarLock);
            if (!l || plat_lock_acquire(l, NO_WAIT) != 0)
                Say(out, std::string("fail no lock in $TMPDIR: ") + strerror(errno));
            else if (HostEntries(spare) != 1)
                Say(out, "fail the lock's file is not in $TMPDIR");
            plat_lock_close(l);

            setenv("TMPDIR", (spare + "/missing").c_str(), 1);
            l = plat_lock_open(kJarLock);
            if (!l)
                Say(out, "fail the handle was refused");
            else if (plat_lock_acquire(l, NO_WAIT) == 0)
                Say(out, "fail a lock taken with no lock directory");
            else if (errno != ENOENT)
                Say(out, std::string("fail unexpected error: ") + strerror(errno));
            plat_lock_close(l);

            if (umount("/dev/shm") != 0)
                Say(out, std::string("fail unmounting: ") + strerror(errno));
            if (!Free("after"))
                Say(out, "fail no lock in /dev/shm once it is usable again");
            return 0;
        },
        30, said);
    rmdir(spare.c_str());
    if (said.compare(0, 5, "skip ") == 0)
        GTEST_SKIP() << said.substr(5, said.size() - 6);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << said;
    EXPECT_EQ("", said);
}

TEST_F(NamedObjectsTest, RemovingTheRootsObjectsNeverTakesALockFromItsLiveHolder) {
    pid_t holder = StartHolder(kJarLock);
    ASSERT_GT(holder, 0);
    sem_t *sem = plat_sem_open("Event", O_CREAT, 0, 1);
    ASSERT_NE(SEM_FAILED, sem);
    plat_sem_close(sem);
    plat_remove_named_objects();
    plat_remove_unheld_lock_files();
    EXPECT_EQ(1, plat_named_objects_left()); // the held lock, and only it
    EXPECT_FALSE(Free(kJarLock)) << "a second holder got in";
    Kill(holder);
    plat_remove_named_objects();
    EXPECT_EQ(0, plat_named_objects_left());
}

class NamedObjectsConcurrencyTest : public NamedObjectsTest {};

// Processes taking one lock over and over, some waiting without limit and
// some polling with a time-out, while every release removes the lock's
// file under the waiters: the count kept under the lock loses no step.
TEST_F(NamedObjectsConcurrencyTest, HoldersThatRemoveTheNameNeverLetTwoIn) {
    const std::string counter = vextest::HostPath("/c/tmp/counter");
    std::ofstream(counter) << 0;
    constexpr int kProcesses = 4, kRounds = 150;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p)
        children.push_back(Fork([&, p] {
            plat_lock *l = plat_lock_open(kJarLock);
            for (int i = 0; i < kRounds; ++i) {
                if (p % 2 == 0) {
                    if (plat_lock_acquire(l, WAIT_FOREVER) != 0)
                        return 1;
                } else {
                    while (plat_lock_acquire(l, 5) != 0)
                        if (errno != ETIMEDOUT)
                            return 1;
                }
                int value = 0;
                std::ifstream(counter) >> value;
                std::ofstream(counter) << value + 1;
                if (plat_lock_release(l) != 0)
                    return 2;
            }
            plat_lock_close(l);
            return 0;
        }));
    for (pid_t pid : children)
        EXPECT_EQ(0, Wait(pid));
    int value = 0;
    std::ifstream(counter) >> value;
    EXPECT_EQ(kProcesses * kRounds, value);
    EXPECT_EQ(0, plat_named_objects_left());
}

} // namespace
