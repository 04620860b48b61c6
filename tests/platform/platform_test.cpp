// The simulated target: path mapping, fault injection, named objects,
// symbols and the kernel's semaphores.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "support/target_root.h"
#include "vexplatform/simulator.h"

namespace {

// Drives the simulated target's calls directly and checks each result through a second view: the
// mapped host path, the file's contents, another handle, thread or process. The cases on this
// fixture resolve target paths and named objects through VEX_TARGET_ROOT, so those that point it
// elsewhere set it back before they finish. The KernelTest cases touch no target path and use no
// fixture. Injected faults and the free-space figure also outlast the call that sets them, so the
// order of set, use and reset matters within a test.
class PlatformTest : public vextest::TargetRootTest {};

TEST_F(PlatformTest, PathsMapUnderTheRoot) {
    char buf[4096];
    ASSERT_GT(plat_host_path("/c/zo-rt/system/kiv.ini", buf, sizeof buf), 0);
    EXPECT_EQ(rootHostPath() + "/c/zo-rt/system/kiv.ini", buf);
    ASSERT_GT(plat_host_path("rel/x", buf, sizeof buf), 0);
    EXPECT_EQ(rootHostPath() + "/rel/x", buf); // the target's current directory is its root
    // Eight bytes cannot hold the mapped path: the call must fail with ENAMETOOLONG instead of
    // handing back a cut path that names another file.
    char tiny[8];
    EXPECT_EQ(-1, plat_host_path("/c/zo-rt/system/kiv.ini", tiny, sizeof tiny));
    EXPECT_EQ(ENAMETOOLONG, errno);
}

TEST_F(PlatformTest, NoTargetPathReachesOutsideTheRoot) {
    const std::string root = rootHostPath();
    // Each ".." removes one component and stops at the root. In "/c/../../../../etc/passwd" the
    // first removes "c", the other three find nothing left, and the result is root +
    // "/etc/passwd". A device prefix is a floor too: "dev:/x/../../y" loses "x" but keeps "dev:".
    struct Case {
        const char *target;
        std::string host;
    } cases[] = {
        {"/c/zo-rt/system/../../tmp/x", root + "/c/tmp/x"},
        {"/c/../../../../etc/passwd", root + "/etc/passwd"},
        {"/..", root + "/"},
        {"/", root + "/"},
        {"//c///tmp/./a", root + "/c/tmp/a"},
        {"/c/zo-rt/system/", root + "/c/zo-rt/system/"},
        {"dev:/x/../../y", root + "/dev:/y"},
        {"c:x", root + "/c:/x"},
        {"kiv.ini", root + "/kiv.ini"},
        {"./a/../../../b", root + "/b"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.host, vextest::HostPath(c.target)) << c.target;
}

TEST_F(PlatformTest, RootIsReadAtEveryCall) {
    std::string first = vextest::HostPath("/x");
    // The trailing slash must not be doubled when the path is joined on.
    setenv("VEX_TARGET_ROOT", "/elsewhere/", 1);
    EXPECT_EQ("/elsewhere/x", vextest::HostPath("/x"));
    unsetenv("VEX_TARGET_ROOT");
    EXPECT_EQ("/x", vextest::HostPath("/x"));
    EXPECT_EQ("rel/../x", vextest::HostPath("rel/../x")); // no root: as on the controller
    setenv("VEX_TARGET_ROOT", rootHostPath().c_str(), 1);
    EXPECT_EQ(first, vextest::HostPath("/x"));
}

TEST_F(PlatformTest, StreamsAndRequestsWorkOnTargetPaths) {
    FILE *f = plat_fopen("/c/tmp/a.txt", "wb");
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(5u, plat_fwrite("hello", 1, 5, f));
    EXPECT_EQ(0, plat_fsync_file(f));
    EXPECT_EQ(0, plat_fclose(f));
    EXPECT_EQ("hello", vextest::ReadFile("/c/tmp/a.txt"));

    int fd = plat_open("/c/tmp/a.txt", O_RDONLY);
    ASSERT_GE(fd, 0);
    // The new name is a target path as well, so the file lands under the root. The move works on a
    // descriptor opened read-only, which stays usable for the requests that follow.
    EXPECT_EQ(0, plat_ioctl(fd, FIOMOVE, (intptr_t) "/c/zo-rt/system/b.txt"));
    uint64_t freeBytes = 0;
    EXPECT_EQ(0, plat_ioctl(fd, FIONFREE64, (intptr_t)&freeBytes));
    EXPECT_GT(freeBytes, 0u);
    // The host's real figure can only be checked as above zero; a set figure is reported exactly.
    plat_set_free_space(12345);
    EXPECT_EQ(0, plat_ioctl(fd, FIONFREE64, (intptr_t)&freeBytes));
    EXPECT_EQ(12345u, freeBytes);
    plat_set_free_space(-1);
    EXPECT_EQ(0, plat_close(fd));
    EXPECT_FALSE(vextest::Exists("/c/tmp/a.txt"));
    EXPECT_EQ("hello", vextest::ReadFile("/c/zo-rt/system/b.txt"));

    EXPECT_EQ(OK, copy("/c/zo-rt/system/b.txt", "/c/tmp/c.txt"));
    EXPECT_EQ("hello", vextest::ReadFile("/c/tmp/c.txt"));
    EXPECT_EQ(ERROR, copy("/c/tmp/missing", "/c/tmp/d.txt"));
}

TEST_F(PlatformTest, InjectedFaultsSkipCountAndFilterByPath) {
    vextest::WriteFile("/c/tmp/keep", "x");
    // Skip one matching call, then fail one with EIO. "keep" does not match and so does not use up
    // the skip; victim1 uses it, victim2 fails, and the second try on victim2 succeeds.
    plat_fault_inject(PLAT_OP_UNLINK, 1, 1, EIO, "victim");
    vextest::WriteFile("/c/tmp/victim1", "1");
    vextest::WriteFile("/c/tmp/victim2", "2");
    EXPECT_EQ(0, plat_unlink("/c/tmp/keep"));     // path does not match
    EXPECT_EQ(0, plat_unlink("/c/tmp/victim1"));  // skipped
    EXPECT_EQ(-1, plat_unlink("/c/tmp/victim2")); // fails
    EXPECT_EQ(EIO, errno);
    EXPECT_TRUE(vextest::Exists("/c/tmp/victim2"));
    EXPECT_EQ(0, plat_unlink("/c/tmp/victim2")); // count used up
    EXPECT_EQ(1, plat_fault_fired(PLAT_OP_UNLINK));

    // Writes on an open stream are matched by the path it was opened with.
    plat_fault_inject(PLAT_OP_WRITE, 0, -1, ENOSPC, "full");
    FILE *ok = plat_fopen("/c/tmp/fine", "wb");
    FILE *bad = plat_fopen("/c/tmp/full", "wb");
    EXPECT_EQ(1u, plat_fwrite("a", 1, 1, ok));
    // A count of -1 does not run out, so both this write and the fputs after it fail, while the
    // stream opened on "fine" is untouched.
    EXPECT_EQ(0u, plat_fwrite("a", 1, 1, bad));
    EXPECT_EQ(EOF, plat_fputs("a", bad));
    plat_fclose(ok);
    plat_fclose(bad);

    // A null path filter matches any path, and a rename counts as a move.
    plat_fault_inject(PLAT_OP_MOVE, 0, 1, EXDEV, nullptr);
    EXPECT_EQ(-1, plat_rename("/c/tmp/fine", "/c/tmp/moved"));
    EXPECT_EQ(EXDEV, errno);
    // The unlimited write fault is still armed until this call.
    plat_fault_clear();
    EXPECT_EQ(0, plat_rename("/c/tmp/fine", "/c/tmp/moved"));
}

TEST_F(PlatformTest, FailedFlushOnCloseLosesTheBufferedBytes) {
    plat_fault_inject(PLAT_OP_FLUSH, 0, 1, EIO, "f.txt");
    FILE *f = plat_fopen("/c/tmp/f.txt", "wb");
    ASSERT_NE(nullptr, f);
    // The four bytes only reach the stream's buffer here, so the error first shows at plat_fclose
    // and the file stays empty.
    plat_fputs("data", f);
    EXPECT_EQ(EOF, plat_fclose(f));
    EXPECT_EQ("", vextest::ReadFile("/c/tmp/f.txt"));
}

TEST_F(PlatformTest, NamedSemaphoresAreSeparatedByTargetRoot) {
    sem_t *a = plat_sem_open("Shared/Name", O_CREAT, 0, 1);
    ASSERT_NE(SEM_FAILED, a);
    std::string mine = rootHostPath();
    setenv("VEX_TARGET_ROOT", (mine + "-other").c_str(), 1);
    // The starting counts differ, 1 and 0, so a semaphore shared between the roots would show up
    // as equal values.
    sem_t *b = plat_sem_open("Shared/Name", O_CREAT, 0, 0);
    ASSERT_NE(SEM_FAILED, b);
    int va = -1, vb = -1;
    plat_sem_getvalue(a, &va);
    plat_sem_getvalue(b, &vb);
    EXPECT_EQ(1, va);
    EXPECT_EQ(0, vb);
    plat_sem_close(b);
    // Runs while the variable names the other root, so it must leave the first root's semaphore
    // alone.
    plat_remove_named_objects();
    setenv("VEX_TARGET_ROOT", mine.c_str(), 1);
    // Reopening in the same root finds the same semaphore and its count.
    sem_t *again = plat_sem_open("Shared/Name", O_CREAT, 0, 0);
    int v = -1;
    plat_sem_getvalue(again, &v);
    // O_CREAT with a count of 0 would give 0 on a new semaphore; 1 shows that the existing one was
    // found and its count kept.
    EXPECT_EQ(1, v);
    plat_sem_close(again);
    plat_sem_close(a);
}

TEST_F(PlatformTest, FileLockExcludesAndTimesOut) {
    // At 1000 ticks a second a wait of 20 ticks lasts 20 ms.
    sysClkRateSet(1000);
    plat_lock *first = plat_lock_open("CZO-RTSYSTEMVEXJARINI");
    // A second handle in the same process is still shut out: the lock belongs to the handle that
    // took it, not to the process.
    plat_lock *second = plat_lock_open("CZO-RTSYSTEMVEXJARINI");
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    ASSERT_EQ(0, plat_lock_acquire(first, WAIT_FOREVER));
    EXPECT_EQ(-1, plat_lock_acquire(second, 20));
    EXPECT_EQ(0, plat_lock_release(first));
    EXPECT_EQ(0, plat_lock_acquire(second, 20));
    plat_lock_close(second); // releases
    // With a time-out of 0 this succeeds only if closing the other handle has already released the
    // lock.
    EXPECT_EQ(0, plat_lock_acquire(first, 0));
    plat_lock_close(first);
}

TEST_F(PlatformTest, FileLockIsReleasedWhenItsHolderIsKilled) {
    sysClkRateSet(1000);
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    pid_t child = fork();
    if (child == 0) {
        plat_lock *l = plat_lock_open("held");
        plat_lock_acquire(l, WAIT_FOREVER);
        char c = 1;
        (void)!write(ready[1], &c, 1);
        // The child stays here holding the lock until it is killed, and never returns into the
        // test runner.
        pause();
        _exit(0);
    }
    char c;
    // The child writes its byte only after taking the lock, so the attempt below cannot come too
    // early.
    ASSERT_EQ(1, read(ready[0], &c, 1));
    plat_lock *mine = plat_lock_open("held");
    EXPECT_EQ(-1, plat_lock_acquire(mine, 10));
    kill(child, SIGKILL);
    // Waiting for the child first makes sure it has really ended. SIGKILL lets it run no cleanup,
    // so the release has to come from the host.
    waitpid(child, nullptr, 0);
    EXPECT_EQ(0, plat_lock_acquire(mine, 2000));
    plat_lock_close(mine);
    close(ready[0]);
    close(ready[1]);
}

TEST(KernelTest, MutexSemaphoreIsRecursiveAndExcludesOtherTasks) {
    SEM_ID sem = semMCreate(SEM_Q_PRIORITY | SEM_DELETE_SAFE | SEM_INVERSION_SAFE);
    ASSERT_NE(nullptr, sem);
    ASSERT_EQ(OK, semTake(sem, WAIT_FOREVER));
    ASSERT_EQ(OK, semTake(sem, WAIT_FOREVER));
    // -2 is neither OK nor ERROR, so a thread that stored no result would be noticed.
    std::atomic<int> got{-2};
    // The attempt needs another thread, because the owner's own take would succeed again.
    std::thread other([&] { got = semTake(sem, NO_WAIT); });
    other.join();
    EXPECT_EQ(ERROR, got.load());
    semGive(sem);
    std::thread still([&] { got = semTake(sem, NO_WAIT); });
    still.join();
    EXPECT_EQ(ERROR, got.load()); // given once of twice: still held
    semGive(sem);
    // Two takes and two gives bring the count to zero. This thread becomes the owner, so it must
    // give the semaphore back itself before the delete.
    std::thread free([&] {
        got = semTake(sem, NO_WAIT);
        if (got == OK)
            semGive(sem);
    });
    free.join();
    EXPECT_EQ(OK, got.load());
    EXPECT_EQ(OK, semDelete(sem));
}

TEST(KernelTest, SymbolTableHoldsAddedNamesAndTheLoaderFunctions) {
    char *value = nullptr;
    SYM_TYPE type = 0;
    EXPECT_EQ(ERROR, symFindByName(sysSymTbl, "vex_no_such_symbol", &value, &type));
    static int target;
    ASSERT_EQ(OK, symAdd(sysSymTbl, "vex_added", reinterpret_cast<char *>(&target), SYM_DATA, 7));
    ASSERT_EQ(OK, symFindByName(sysSymTbl, "vex_added", &value, &type));
    EXPECT_EQ(reinterpret_cast<char *>(&target), value);
    EXPECT_EQ(SYM_DATA, type);
    EXPECT_EQ(OK, symFindByName(sysSymTbl, "VxLoadLibraryFromPath", &value, &type));
    EXPECT_NE(nullptr, value);
    EXPECT_EQ(OK, symFindByName(sysSymTbl, "VxFreeLibrary", &value, &type));
    EXPECT_NE(nullptr, value);
    // The table is shared by the whole process, so the added name is taken out again.
    EXPECT_EQ(OK, symRemove(sysSymTbl, "vex_added", SYM_DATA));
    EXPECT_EQ(ERROR, symFindByName(sysSymTbl, "vex_added", &value, &type));
}

TEST_F(PlatformTest, LoaderLoadsModulesFromTheTargetAndFindsTheirSymbols) {
    // The loader is given target paths, so the built modules must first be copied under the root.
    vextest::CopyTreeIn(vextest::ModuleDirectory(), "/c/zo-rt/system");
    char *value = nullptr;
    ASSERT_EQ(OK, symFindByName(sysSymTbl, "VxLoadLibraryFromPath", &value, nullptr));
    // The table holds plain char pointers; the cast gives back the function type needed for the
    // call.
    auto load = reinterpret_cast<VxLoadLibraryFromPathFn>(value);
    ASSERT_EQ(OK, symFindByName(sysSymTbl, "VxFreeLibrary", &value, nullptr));
    auto unload = reinterpret_cast<VxFreeLibraryFn>(value);
    EXPECT_EQ(nullptr, load("/c/zo-rt/system/missing.out", 0));
    void *h = load("/c/zo-rt/system/vexutils.out", 0);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(OK, symFindByName(sysSymTbl, "vexAlloc", &value, nullptr));
    // The module is looked up by its file name alone, without the directory it was loaded from.
    MODULE_ID m = moduleFindByName("vexutils.out");
    ASSERT_NE(nullptr, m);
    EXPECT_STREQ("vexutils.out", m->name);
    EXPECT_NE(0, m->group);
    EXPECT_EQ(OK, unload(h, 0));
    EXPECT_EQ(nullptr, moduleFindByName("no-such-module.out"));
}

} // namespace
