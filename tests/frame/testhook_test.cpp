// vexTestHook: which name fires and what it does there.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <new>

#include "source/Common/vexTestPoints.h"
#include "source/Utilities/vexhooks.h"
#include "support/hooks.h"
#include "support/target_root.h"
#include "vexplatform/target.h"

namespace {

using vextest::ConfigureHooks;

// The hook state is set the way a tester sets it: through VEXHooks.ini.
class TestHookTest : public vextest::TargetRootTest {};

TEST_F(TestHookTest, FreshStateFiresForNoNamedPoint) {
    for (const char *name : vex::testpoints::kAll)
        EXPECT_EQ(0, vexTestHook(name)) << name;
    // The configured name is empty, so only an empty name matches it.
    EXPECT_EQ(1, vexTestHook(""));
}

TEST_F(TestHookTest, OnlyTheExactConfiguredNameFires) {
    ConfigureHooks({{"Name", vex::testpoints::kDuplicateString2}});
    const std::string configured = vex::testpoints::kDuplicateString2;
    struct Case {
        std::string name;
        int expected;
    } cases[] = {
        {configured, 1},
        {configured.substr(0, configured.size() - 1), 0}, // prefix
        {configured + "0", 0},                            // longer
        {vex::testpoints::kAppendString2, 0},             // same source, other line
        {"", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, vexTestHook(c.name.c_str())) << c.name;
}

TEST_F(TestHookTest, SimulatedFailureReturnsOne) {
    ConfigureHooks({{"Name", "point"}, {"SimulateMemoryAllocationFailure", "true"}});
    EXPECT_EQ(1, vexTestHook("point"));
    EXPECT_EQ(0, vexTestHook("other"));
}

TEST_F(TestHookTest, ThrowVariantThrowsBadAlloc) {
    ConfigureHooks({{"Name", "point"}, {"SimulateMemoryAllocationFailureAndThrow", "True"}});
    EXPECT_THROW(vexTestHook("point"), std::bad_alloc);
    EXPECT_EQ(0, vexTestHook("other"));
}

TEST_F(TestHookTest, HangWinsOverCrashAndWaitsTheConfiguredTicks) {
    sysClkRateSet(1000); // a tick is 1 ms
    ConfigureHooks({{"Name", "point"}, {"Crash", "true"}, {"Hang", "true"}, {"HangTime", "100"}});
    struct timespec a, b;
    clock_gettime(CLOCK_MONOTONIC, &a);
    EXPECT_EQ(1, vexTestHook("point")); // still running: no crash
    clock_gettime(CLOCK_MONOTONIC, &b);
    double ms = (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6;
    EXPECT_GE(ms, 95.0);
}

TEST_F(TestHookTest, CrashEndsTheProcessWithStatusZero) {
    int status = vextest::RunInChild([] {
        ConfigureHooks({{"Name", "point"}, {"Crash", "TRUE"}});
        vexTestHook("point");
        return 7; // not reached
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST_F(TestHookTest, ExhaustMemoryTakesTheHeapUntilItRefuses) {
    // In a child under an address-space limit, so the heap runs out fast
    // and nothing else suffers.
    int status = vextest::RunInChild([] {
        struct rlimit lim = {256u << 20, 256u << 20};
        if (setrlimit(RLIMIT_AS, &lim) != 0)
            return 3;
        ConfigureHooks({{"Name", "point"}, {"MemoryAllocationFailure", "true"}});
        if (vexTestHook("point") != 1)
            return 4;
        // The blocks are kept: most of the 256 MiB is now taken.
        struct mallinfo2 m = mallinfo2();
        return m.hblkhd + m.arena >= (160u << 20) ? 0 : 5;
    });
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    (void)status; // sanitizers reserve address space: the limit cannot apply
    GTEST_SKIP() << "address-space limits do not work under sanitizers";
#else
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
#endif
}

} // namespace
