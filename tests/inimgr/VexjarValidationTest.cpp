// Opening and saving checksum-validated files (the offline-storage jar):
// validation and quarantine, the test points driven through "VEXHooks.ini",
// crashes at the synchronisation points and injected I/O failures.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <string>

#include "inimgr/inimgr_support.h"
#include "source/Utilities/vexTestPoints.h"
#include "source/Utilities/vexjarvalidation.h"
#include "vexplatform/simulator.h"

namespace {

using namespace inimgrtest;
namespace tp = vex::testpoints;

const char kSignature[] = "HRESULT VexjarOpenIniWithValidation(const wchar_t*, CveIniMgr**)";

class VexjarValidationTest : public vextest::TargetRootTest {
protected:
    // Opens the jar; fails the test unless the result is `expected`.
    std::unique_ptr<CveIniMgr> Open(HRESULT expected = S_OK) {
        CveIniMgr *manager = reinterpret_cast<CveIniMgr *>(1);
        EXPECT_EQ(expected, VexjarOpenIniWithValidation(kJarWide, &manager));
        return std::unique_ptr<CveIniMgr>(manager);
    }

    // A validated jar holding Jar/Value = `value`; returns the file's bytes.
    std::string SaveJar(const char *value) {
        std::unique_ptr<CveIniMgr> jar = Open();
        EXPECT_NE(nullptr, jar);
        if (!jar)
            return std::string();
        EXPECT_EQ(S_OK, jar->SetString("Jar", "Value", value, false));
        EXPECT_EQ(S_OK, SaveIniWithChecksum(kJarWide, jar.get()));
        return vextest::ReadFile(kJar);
    }

    static std::string Value(CveIniMgr &jar) {
        char value[64];
        return jar.GetString("Jar", "Value", value, sizeof value) == S_OK ? value : "<none>";
    }

    static bool LastLogIsOutOfMemoryReport() {
        int count = plat_rtlog_count();
        plat_rtlog_entry e;
        if (count < 1 || plat_rtlog_get(count - 1, &e) != 0)
            return false;
        // No allocation here: this also runs on an exhausted heap.
        return e.code == (int32_t)0x8007000E && strcmp(e.message, "Fatal error: Out of memory") == 0 &&
               strcmp(e.detail, kSignature) == 0;
    }
};

TEST_F(VexjarValidationTest, MissingFileIsCreatedEmptyWithoutCompanion) {
    std::unique_ptr<CveIniMgr> jar = Open();
    ASSERT_NE(nullptr, jar);
    EXPECT_EQ("", vextest::ReadFile(kJar));
    EXPECT_FALSE(vextest::Exists(kCompanion));
    EXPECT_EQ(0, jar->GetSectionCount());
}

TEST_F(VexjarValidationTest, SavedJarReopensWithItsContentAndMatchingCompanion) {
    const std::string bytes = SaveJar("first");
    EXPECT_EQ(Md5(bytes), vextest::ReadFile(kCompanion));
    std::unique_ptr<CveIniMgr> jar = Open();
    ASSERT_NE(nullptr, jar);
    EXPECT_EQ("first", Value(*jar));
    EXPECT_FALSE(vextest::Exists(IniQuarantineFileName(kJar)));
}

TEST_F(VexjarValidationTest, ShortCompanionQuarantinesAndStillGivesAUsableManager) {
    const std::string bytes = SaveJar("first");
    vextest::WriteFile(kCompanion, Md5(bytes).substr(0, 10));
    std::unique_ptr<CveIniMgr> jar = Open(E_FAIL);
    ASSERT_NE(nullptr, jar);
    EXPECT_EQ(0, jar->GetSectionCount());
    EXPECT_EQ("", vextest::ReadFile(kJar));
    EXPECT_FALSE(vextest::Exists(kCompanion));
    EXPECT_EQ(bytes, vextest::ReadFile(IniQuarantineFileName(kJar)));
    EXPECT_EQ(S_OK, jar->SetString("Jar", "Value", "again", false));
    EXPECT_EQ(S_OK, SaveIniWithChecksum(kJarWide, jar.get()));
}

TEST_F(VexjarValidationTest, OneChangedByteQuarantinesUnderTheDatedName) {
    std::string bytes = SaveJar("first");
    bytes[bytes.size() / 2] ^= 0x01;
    vextest::WriteFile(kJar, bytes);
    std::unique_ptr<CveIniMgr> jar = Open(S_OK);
    ASSERT_NE(nullptr, jar);
    EXPECT_EQ(0, jar->GetSectionCount());
    EXPECT_EQ("", vextest::ReadFile(kJar));
    EXPECT_FALSE(vextest::Exists(kCompanion));
    EXPECT_EQ(bytes, vextest::ReadFile(IniQuarantineFileName(kJar)));
}

TEST_F(VexjarValidationTest, FirstSaveWritesPlaceholderBeforeTheDigest) {
    // The process ends between file and digest: the placeholder is left.
    ConfigureHook(tp::kJarInvalidChecksumSet, "Crash = true\r\n");
    int status = vextest::RunInChild([this] {
        std::unique_ptr<CveIniMgr> jar = Open();
        jar->SetString("Jar", "Value", "first", false);
        SaveIniWithChecksum(kJarWide, jar.get());
        return 9; // not reached
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ("0000000000000000", vextest::ReadFile(kCompanion));
}

TEST_F(VexjarValidationTest, NullArgumentsAreRefused) {
    CveIniMgr *manager = reinterpret_cast<CveIniMgr *>(1);
    EXPECT_EQ(E_POINTER, VexjarOpenIniWithValidation(nullptr, &manager));
    EXPECT_EQ(nullptr, manager);
    EXPECT_EQ(E_POINTER, VexjarOpenIniWithValidation(kJarWide, nullptr));
    EXPECT_EQ(E_POINTER, SaveIniWithChecksum(kJarWide, nullptr));
}

// Each allocation point of the open, fired through the test-hook file,
// ends in the fatal report and E_OUTOFMEMORY, with the lock given back.
TEST_F(VexjarValidationTest, AllocationTestPointsReportOutOfMemory) {
    struct Case {
        const char *point;
        bool damaged; // the retry runs only after a failed validation
    } cases[] = {{tp::kJarOpenManager, false}, {tp::kJarOpenManagerRetry, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.point);
        std::string bytes = SaveJar("first");
        if (c.damaged) {
            bytes[0] ^= 0x20;
            vextest::WriteFile(kJar, bytes);
        }
        ConfigureHook(c.point, "SimulateMemoryAllocationFailure = true\r\n");
        plat_rtlog_clear();
        CveIniMgr *manager = reinterpret_cast<CveIniMgr *>(1);
        EXPECT_EQ(E_OUTOFMEMORY, VexjarOpenIniWithValidation(kJarWide, &manager));
        EXPECT_EQ(nullptr, manager);
        EXPECT_TRUE(LastLogIsOutOfMemoryReport());
        EXPECT_TRUE(LockIsFree(kJar));
        EXPECT_EQ(c.damaged, vextest::Exists(IniQuarantineFileName(kJar)));
        // Disarm for the next case: a hook file naming another point.
        ConfigureHook("none", "");
        unlink(vextest::HostPath(IniQuarantineFileName(kJar)).c_str());
    }
}

// The throwing form at either point reaches the caller as std::bad_alloc,
// with the lock given back.
TEST_F(VexjarValidationTest, ThrowingTestPointsPassBadAllocAndReleaseTheLock) {
    struct Case {
        const char *point;
        bool damaged;
    } cases[] = {{tp::kJarOpenManager, false}, {tp::kJarOpenManagerRetry, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.point);
        std::string bytes = SaveJar("first");
        if (c.damaged) {
            bytes[0] ^= 0x20;
            vextest::WriteFile(kJar, bytes);
        }
        ConfigureHook(c.point, "SimulateMemoryAllocationFailureAndThrow = true\r\n");
        CveIniMgr *manager = nullptr;
        EXPECT_THROW(VexjarOpenIniWithValidation(kJarWide, &manager), std::bad_alloc);
        EXPECT_EQ(nullptr, manager);
        EXPECT_TRUE(LockIsFree(kJar));
        // Only a damaged file was quarantined (by the first attempt).
        EXPECT_EQ(c.damaged, vextest::Exists(IniQuarantineFileName(kJar)));
        EXPECT_EQ(!c.damaged, vextest::Exists(kCompanion));
        ConfigureHook("none", "");
        unlink(vextest::HostPath(IniQuarantineFileName(kJar)).c_str());
    }
}

TEST_F(VexjarValidationTest, HangAtTestPointDelaysThenCountsAsFired) {
    sysClkRateSet(1000); // a tick is 1 ms
    SaveJar("first");
    ConfigureHook(tp::kJarValidChecksumSet, "Hang = TRUE\r\nHangTime = 150\r\n");
    std::unique_ptr<CveIniMgr> jar = Open();
    ASSERT_NE(nullptr, jar);
    ASSERT_EQ(S_OK, jar->SetString("Jar", "Value", "second", false));
    struct timespec a, b;
    clock_gettime(CLOCK_MONOTONIC, &a);
    EXPECT_EQ(S_OK, SaveIniWithChecksum(kJarWide, jar.get()));
    clock_gettime(CLOCK_MONOTONIC, &b);
    EXPECT_GE((b.tv_sec - a.tv_sec) * 1000.0 + (b.tv_nsec - a.tv_nsec) / 1e6, 140.0);
    jar.reset();
    EXPECT_EQ("second", Value(*Open()));

    // At an allocation point a hang that returns counts as a failed allocation.
    ConfigureHook(tp::kJarOpenManager, "");
    CveIniMgr *manager = nullptr;
    EXPECT_EQ(E_OUTOFMEMORY, VexjarOpenIniWithValidation(kJarWide, &manager));
}

TEST_F(VexjarValidationTest, RealHeapExhaustionInAChildEndsInTheReport) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "address-space limits do not work under sanitizers";
#else
    SaveJar("first");
    ConfigureHook(tp::kJarOpenManager, "MemoryAllocationFailure = true\r\n");
    int status = vextest::RunInChild([] {
        struct rlimit lim = {512u << 20, 512u << 20};
        if (setrlimit(RLIMIT_AS, &lim) != 0)
            return 3;
        CveIniMgr *manager = nullptr;
        if (VexjarOpenIniWithValidation(kJarWide, &manager) != E_OUTOFMEMORY || manager)
            return 4;
        return LastLogIsOutOfMemoryReport() ? 0 : 5;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_TRUE(LockIsFree(kJar));
#endif
}

// A process that ends at a synchronisation point: the next open, by
// another process, finishes promptly; between the two points the file
// and its companion disagree and the jar is quarantined.
TEST_F(VexjarValidationTest, CrashAtSynchronisationPointsIsRecoveredByTheNextOpener) {
    struct Case {
        const char *point;
        bool quarantined;
    } cases[] = {{tp::kJarInvalidChecksumSet, true}, {tp::kJarValidChecksumSet, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.point);
        SaveJar("old");
        vextest::WriteFile(kHooks, "[Hook]\r\nName = " + std::string(c.point) + "\r\nCrash = true\r\n");
        int status = vextest::RunInChild([this] {
            vexRefreshHook();
            std::unique_ptr<CveIniMgr> jar = Open();
            jar->SetString("Jar", "Value", "new", false);
            SaveIniWithChecksum(kJarWide, jar.get());
            return 9; // not reached: the test point ends the process
        });
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(0, WEXITSTATUS(status));
        const std::string written = vextest::ReadFile(kJar);
        status = vextest::RunInChild([this, c] {
            alarm(20); // a lock left behind would hang here
            std::unique_ptr<CveIniMgr> jar = Open();
            if (!jar)
                return 2;
            std::string value = Value(*jar);
            return value == (c.quarantined ? "<none>" : "new") ? 0 : 3;
        });
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
        EXPECT_EQ(0, WEXITSTATUS(status));
        EXPECT_EQ(c.quarantined, vextest::Exists(IniQuarantineFileName(kJar)));
        if (c.quarantined) {
            EXPECT_EQ(written, vextest::ReadFile(IniQuarantineFileName(kJar)));
        }
        unlink(vextest::HostPath(IniQuarantineFileName(kJar)).c_str());
        unlink(vextest::HostPath(kHooks).c_str());
    }
}

// SQLite-style: fail the 1st, 2nd, 3rd ... call of each file operation
// during a save (once, or from then on) until a run passes with no fault
// fired. After every run the jar holds its old or its new bytes, and the
// next open either accepts it because the companion matches, or quarantines
// it; a mismatching companion is never accepted.
TEST_F(VexjarValidationTest, InjectedIoFailuresNeverLeaveAnAcceptedMismatch) {
    const plat_op ops[] = {PLAT_OP_OPEN, PLAT_OP_READ, PLAT_OP_WRITE, PLAT_OP_FLUSH,
                           PLAT_OP_SYNC, PLAT_OP_CLOSE, PLAT_OP_MOVE, PLAT_OP_STAT};
    int runs = 0;
    for (plat_op op : ops) {
        for (int count : {1, -1}) {
            for (int skip = 0;; ++skip) {
                SCOPED_TRACE("op " + std::to_string(op) + " skip " + std::to_string(skip) + " count " +
                             std::to_string(count));
                for (const std::string &name : vextest::ListDirectory(vextest::kSystemDir))
                    unlink(vextest::HostPath(std::string(vextest::kSystemDir) + "/" + name).c_str());
                const std::string oldBytes = SaveJar("old");
                std::unique_ptr<CveIniMgr> jar = Open();
                ASSERT_NE(nullptr, jar);
                ASSERT_EQ(S_OK, jar->SetString("Jar", "Value", "new", false));
                plat_fault_inject(op, skip, count, EIO, nullptr);
                HRESULT hr = SaveIniWithChecksum(kJarWide, jar.get());
                const int fired = plat_fault_fired(op);
                plat_fault_clear();
                jar.reset();
                ++runs;

                ASSERT_TRUE(vextest::Exists(kJar));
                const std::string bytes = vextest::ReadFile(kJar);
                const bool isOld = bytes == oldBytes;
                ASSERT_TRUE(isOld || bytes.find("Value = new") != std::string::npos) << bytes;
                if (fired == 0) {
                    EXPECT_EQ(S_OK, hr);
                }
                const bool matches =
                    vextest::Exists(kCompanion) && vextest::ReadFile(kCompanion) == Md5(bytes);
                std::unique_ptr<CveIniMgr> reopened(nullptr);
                CveIniMgr *manager = nullptr;
                VexjarOpenIniWithValidation(kJarWide, &manager);
                reopened.reset(manager);
                ASSERT_NE(nullptr, reopened);
                if (matches) {
                    EXPECT_EQ(isOld ? "old" : "new", Value(*reopened));
                    EXPECT_FALSE(vextest::Exists(IniQuarantineFileName(kJar)));
                } else {
                    EXPECT_EQ(0, reopened->GetSectionCount());
                    EXPECT_EQ(bytes, vextest::ReadFile(IniQuarantineFileName(kJar)));
                }
                if (fired == 0)
                    break;
            }
        }
    }
    EXPECT_GT(runs, 20);
}

} // namespace
