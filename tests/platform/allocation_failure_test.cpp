// The target layer is called from C: no C++ exception may leave it. Every
// call is made with each of its allocations failing in turn (this program
// replaces operator new so that a chosen one throws std::bad_alloc); the
// call either copes or fails with ENOMEM, never throws. Both ways of
// confining paths are tried, since the walk allocates more.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "support/target_root.h"
#include "vexplatform/simulator.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// With 0 the counter below has no effect on allocations, so the test skips itself.
#define VEXTEST_OWN_OPERATOR_NEW 0 // the sanitizers keep theirs
#else
#define VEXTEST_OWN_OPERATOR_NEW 1
#endif

namespace {

// The file name the platform library is loaded by (its soname,
// libvexplatform.so.MAJOR).
std::string PlatformFileName() {
    // Asks the dynamic linker which loaded object holds moduleFindByName, so the name follows the
    // library actually loaded and no version is written here.
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void *>(&moduleFindByName), &info) || !info.dli_fname)
        return "";
    const char *slash = strrchr(info.dli_fname, '/');
    return slash ? slash + 1 : info.dli_fname;
}
// Made before any allocation is armed to fail.
const std::string s_platformFileName = PlatformFileName();
// The allocation that fails, counted from 1 after arming; 0: none.
std::atomic<long> s_allocationsToFailure{0};
} // namespace

#if VEXTEST_OWN_OPERATOR_NEW
// Counts down the armed allocations and throws at the chosen one. Armed with 3, the first two
// calls see 3 and 2 and succeed, the third sees 1 and throws, and the counter rests at 0, so later
// allocations succeed again.
void *operator new(size_t size) {
    // Read before subtracting, so that allocations made while nothing is armed leave the counter
    // at 0.
    long left = s_allocationsToFailure.load(std::memory_order_relaxed);
    // fetch_sub returns the value before the subtraction, hence the comparison with 1.
    if (left > 0 && s_allocationsToFailure.fetch_sub(1, std::memory_order_relaxed) == 1)
        throw std::bad_alloc();
    // malloc(0) may return null, which would look like a failure, so a zero size asks for one
    // byte.
    if (void *p = malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
// Goes through the single-object form so that arrays are counted by the same counter.
void *operator new[](size_t size) { return operator new(size); }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// The memory came from malloc, so each form of delete has to give it back with free.
void operator delete(void *p) noexcept { free(p); }
void operator delete[](void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }
void operator delete[](void *p, size_t) noexcept { free(p); }
#pragma GCC diagnostic pop
#endif

namespace {

class AllocationFailureTest : public vextest::TargetRootTest {};

// One call under test. It is run many times over, so a run that succeeds must leave things as the
// next one needs them.
struct Call {
    const char *name;
    std::function<bool()> run; // true when the call did its work
    // Needed where a run has two halves: if the first works and the second fails, the next run
    // would fail for a reason other than ENOMEM.
    std::function<void()> reset = [] {}; // undoes what a run cut short left
};

TEST_F(AllocationFailureTest, EveryCallFailsWithENOMEMInsteadOfThrowing) {
    // An ordinary condition, not an #if, so the test is still compiled under the sanitizers.
    if (!VEXTEST_OWN_OPERATOR_NEW)
        GTEST_SKIP() << "allocation failures are not injected under the sanitizers";
    vextest::WriteFile("/c/zo-rt/system/a.ini", "[S]\r\n");
    // Several calls go through this link, so that the allocations made in following one are failed
    // as well.
    ASSERT_EQ(0, symlink("a.ini", vextest::HostPath("/c/zo-rt/system/link.ini").c_str()));
    char buf[4096];
    const std::vector<Call> calls = {
        {"plat_host_path", [&] { return plat_host_path("/c/zo-rt/system/a.ini", buf, sizeof buf) > 0; }},
        {"plat_resolved_host_path",
         [&] { return plat_resolved_host_path("/c/zo-rt/system/link.ini", buf, sizeof buf) > 0; }},
        {"plat_stat",
         [] {
             struct stat st;
             return plat_stat("/c/zo-rt/system/link.ini", &st) == 0;
         }},
        {"plat_fopen",
         [] {
             FILE *f = plat_fopen("/c/zo-rt/system/link.ini", "rb");
             return f && plat_fclose(f) == 0;
         }},
        {"plat_open",
         [] {
             int fd = plat_open("/c/zo-rt/system/a.ini", O_RDONLY);
             return fd >= 0 && plat_close(fd) == 0;
         }},
        {"plat_mkdir", [] { return plat_mkdir("/c/tmp/d", 0777) == 0 && plat_rmdir("/c/tmp/d") == 0; },
         [] { rmdir(vextest::HostPath("/c/tmp/d").c_str()); }},
        {"plat_rename",
         [] {
             // Renames there and back, so that a.ini is in place for the next run and for the
             // other calls that use it.
             return plat_rename("/c/zo-rt/system/a.ini", "/c/zo-rt/system/b.ini") == 0 &&
                    plat_rename("/c/zo-rt/system/b.ini", "/c/zo-rt/system/a.ini") == 0;
         },
         [] {
             // Uses the host's rename directly. If a.ini never moved, there is no b.ini and this
             // does nothing.
             rename(vextest::HostPath("/c/zo-rt/system/b.ini").c_str(),
                    vextest::HostPath("/c/zo-rt/system/a.ini").c_str());
         }},
        {"plat_opendir",
         [] {
             DIR *d = plat_opendir("/c/zo-rt/system");
             return d && plat_closedir(d) == 0;
         }},
        {"copy", [] { return copy("/c/zo-rt/system/a.ini", "/c/tmp/copy.ini") == OK; }},
        {"FIOMOVE",
         [] {
             // O_CREAT provides the source file again after an earlier run has moved it away.
             int fd = plat_open("/c/tmp/m", O_WRONLY | O_CREAT, 0666);
             bool moved = fd >= 0 && plat_ioctl(fd, FIOMOVE, (intptr_t) "/c/tmp/moved") == 0;
             if (fd >= 0)
                 plat_close(fd);
             return moved;
         }},
        {"plat_lock",
         [] {
             plat_lock *l = plat_lock_open("CZO-RTSYSTEMAINI");
             bool taken = l && plat_lock_acquire(l, WAIT_FOREVER) == 0;
             plat_lock_close(l);
             return taken;
         }},
        {"plat_sem_open",
         [] {
             sem_t *s = plat_sem_open("Event", O_CREAT, 0, 0);
             return s != SEM_FAILED && plat_sem_close(s) == 0;
         }},
        {"plat_named_objects",
         [] {
             plat_remove_named_objects();
             return plat_named_objects_left() >= 0;
         }},
        {"plat_fault_inject",
         [] {
             // Returns true whatever happens, so this entry shows only that nothing is thrown.
             plat_fault_inject(PLAT_OP_STAT, 0, 0, EIO, "nothing");
             plat_fault_clear();
             return true;
         }},
        {"symbols",
         [] {
             char *value = nullptr;
             return symAdd(sysSymTbl, "vextest_symbol", (char *)&value, SYM_DATA, 0) == OK &&
                    symFindByName(sysSymTbl, "vextest_symbol", &value, nullptr) == OK &&
                    symRemove(sysSymTbl, "vextest_symbol", SYM_DATA) == OK;
         }},
        {"moduleFindByName", [] { return moduleFindByName(s_platformFileName.c_str()) != nullptr; }},
        {"RtLog_listLog", [] { return RtLog_listLog(1, 2, 0, "message", "detail") == OK; }},
    };
    for (const char *walk : {"0", "1"}) {
        setenv("VEX_PLAT_NO_OPENAT2", walk, 1);
        // The choice is made again after the variable changes, so that each pass runs under its
        // own setting.
        plat_choose_confinement_again();
        for (const Call &call : calls) {
            // An uninjected run first: if the call cannot work here at all, the failures below
            // would say nothing about allocation.
            ASSERT_TRUE(call.run()) << call.name << " fails without an injected failure";
            // Fails allocation 1, then 2, and so on, until the call finishes before reaching n. A
            // call with 3 allocations fails at n = 1, 2 and 3; at n = 4 the counter stops at 1,
            // reached is false and the loop ends.
            for (long n = 1;; ++n) {
                bool threw = false, done = false;
                // Cleared so that an ENOMEM left by the previous round cannot pass for this one's.
                errno = 0;
                s_allocationsToFailure.store(n);
                try {
                    done = call.run();
                } catch (...) {
                    threw = true;
                }
                // Saved at once, since the reset and the test's own messages may change errno.
                const int err = errno;
                // Reads the counter and disarms it in one step, before reset and the checks
                // allocate anything themselves.
                const bool reached = s_allocationsToFailure.exchange(0) == 0;
                call.reset();
                EXPECT_FALSE(threw) << call.name << " let an exception out at allocation " << n;
                // Done counts as a pass even when the allocation failed: the call coped without
                // it.
                EXPECT_TRUE(done || err == ENOMEM) << call.name << " at allocation " << n << ": " << strerror(err);
                // The limit ends the loop for a call that still reaches its nth allocation past
                // 200.
                if (!reached || n > 200)
                    break; // the call made fewer than n allocations
            }
        }
    }
    unsetenv("VEX_PLAT_NO_OPENAT2");
}

} // namespace
