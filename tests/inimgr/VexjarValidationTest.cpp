// Opening and saving checksum-validated files (the offline-storage jar):
// validation and quarantine, the test points driven through "VEXHooks.ini",
// crashes at the synchronisation points and injected I/O failures.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <string>

#include "inimgr/inimgr_support.h"
#include "source/Common/vexTestPoints.h"
#include "source/Utilities/vexjarvalidation.h"
#include "trace/veTracer.h"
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
    EXPECT_FALSE(vextest::Exists(DatedQuarantineName(kJar)));
}

TEST_F(VexjarValidationTest, ShortCompanionQuarantinesAndStillGivesAUsableManager) {
    const std::string bytes = SaveJar("first");
    vextest::WriteFile(kCompanion, Md5(bytes).substr(0, 10));
    std::unique_ptr<CveIniMgr> jar = Open(E_FAIL);
    ASSERT_NE(nullptr, jar);
    EXPECT_EQ(0, jar->GetSectionCount());
    EXPECT_EQ("", vextest::ReadFile(kJar));
    EXPECT_FALSE(vextest::Exists(kCompanion));
    EXPECT_EQ(bytes, vextest::ReadFile(DatedQuarantineName(kJar)));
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
    EXPECT_EQ(bytes, vextest::ReadFile(DatedQuarantineName(kJar)));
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
        EXPECT_EQ(c.damaged, vextest::Exists(DatedQuarantineName(kJar)));
        // Disarm for the next case: a hook file naming another point.
        ConfigureHook("none", "");
        unlink(vextest::HostPath(DatedQuarantineName(kJar)).c_str());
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
        EXPECT_EQ(c.damaged, vextest::Exists(DatedQuarantineName(kJar)));
        EXPECT_EQ(!c.damaged, vextest::Exists(kCompanion));
        ConfigureHook("none", "");
        unlink(vextest::HostPath(DatedQuarantineName(kJar)).c_str());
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
// another process, finishes promptly and finds the last completed save:
// between the two points the file is new but the companion still describes
// the old one, and the open goes back to the previous version kept by the
// save; after the second point the save is complete. Nothing is quarantined.
TEST_F(VexjarValidationTest, CrashAtSynchronisationPointsLeavesTheLastCompletedSave) {
    struct Case {
        const char *point;
        const char *found;
    } cases[] = {{tp::kJarInvalidChecksumSet, "old"}, {tp::kJarValidChecksumSet, "new"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.point);
        const std::string oldBytes = SaveJar("old");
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
        if (c.found == std::string("old")) {
            // The previous version is there, still the old bytes.
            EXPECT_EQ(oldBytes, vextest::ReadFile(IniPreviousVersionName(kJar)));
        }
        unlink(vextest::HostPath(kHooks).c_str());
        status = vextest::RunInChild([this, c] {
            alarm(20); // a lock left behind would hang here
            std::unique_ptr<CveIniMgr> jar = Open();
            if (!jar)
                return 2;
            return Value(*jar) == c.found ? 0 : 3;
        });
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
        EXPECT_EQ(0, WEXITSTATUS(status));
        EXPECT_FALSE(vextest::Exists(DatedQuarantineName(kJar)));
        EXPECT_FALSE(vextest::Exists(IniPreviousVersionName(kJar)));
        const std::string bytes = vextest::ReadFile(kJar);
        EXPECT_EQ(Md5(bytes), vextest::ReadFile(kCompanion));
        if (c.found == std::string("old")) {
            EXPECT_EQ(oldBytes, bytes);
        }
    }
}

// The state an interrupted save leaves (new file, companion of the old one,
// the old one kept as "NAME.prev"): the open goes back to the previous
// version, quarantines nothing, and says so under the failure mask.
TEST_F(VexjarValidationTest, InterruptedSaveGoesBackToThePreviousVersionAndTracesIt) {
    for (uint32_t mask : {0x00u, 0x02u}) {
        SCOPED_TRACE(mask);
        const std::string oldBytes = SaveJar("old");
        vextest::WriteFile(IniPreviousVersionName(kJar), oldBytes);
        vextest::WriteFile(kJar, "[Jar]\r\nValue = new\r\n");
        veInitTracer(mask, kTraceTargetStderr, u"", 0);
        testing::internal::CaptureStderr();
        std::unique_ptr<CveIniMgr> jar = Open(S_OK);
        const std::string traced = testing::internal::GetCapturedStderr();
        veShutdownTracer();
        ASSERT_NE(nullptr, jar);
        EXPECT_EQ("old", Value(*jar));
        EXPECT_EQ(oldBytes, vextest::ReadFile(kJar));
        EXPECT_EQ(Md5(oldBytes), vextest::ReadFile(kCompanion));
        EXPECT_FALSE(vextest::Exists(IniPreviousVersionName(kJar)));
        EXPECT_FALSE(vextest::Exists(DatedQuarantineName(kJar)));
        EXPECT_EQ(mask != 0, traced.find("Restored /c/zo-rt/system/vexjar.ini") != std::string::npos) << traced;
    }
}

// Real damage is quarantined as before, whether or not a previous version
// lies beside it: the file and what it had are kept under the dated name,
// and the previous version, matching nothing, goes.
TEST_F(VexjarValidationTest, FileMatchingNeitherCompanionNorPreviousVersionIsQuarantined) {
    struct Case {
        const char *what;
        bool changeByte;       // one byte of the file changed
        bool lastCompanionByte; // the companion differs only in its last byte
        bool shortCompanion;
        const char *previous;  // bytes of a NAME.prev, or null
        HRESULT result;
    } cases[] = {
        {"one changed byte", true, false, false, nullptr, S_OK},
        {"one changed byte, previous version matching nothing", true, false, false, "[Jar]\r\nValue = x\r\n", S_OK},
        {"companion differs in its last byte", false, true, false, nullptr, S_OK},
        {"companion differs in its last byte, previous version is the file", false, true, false, "", S_OK},
        {"short companion", false, false, true, nullptr, E_FAIL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string &name : vextest::ListDirectory(vextest::kSystemDir))
            unlink(vextest::HostPath(std::string(vextest::kSystemDir) + "/" + name).c_str());
        std::string bytes = SaveJar("first");
        std::string companion = Md5(bytes);
        if (c.changeByte) {
            bytes[bytes.size() / 2] ^= 0x01;
            vextest::WriteFile(kJar, bytes);
        }
        if (c.lastCompanionByte)
            companion[15] ^= 0x01;
        if (c.shortCompanion)
            companion.resize(15);
        vextest::WriteFile(kCompanion, companion);
        if (c.previous)
            vextest::WriteFile(IniPreviousVersionName(kJar), *c.previous ? c.previous : bytes);
        std::unique_ptr<CveIniMgr> jar = Open(c.result);
        ASSERT_NE(nullptr, jar);
        EXPECT_EQ(0, jar->GetSectionCount());
        EXPECT_EQ("", vextest::ReadFile(kJar));
        EXPECT_FALSE(vextest::Exists(kCompanion));
        EXPECT_FALSE(vextest::Exists(IniPreviousVersionName(kJar)));
        EXPECT_EQ(bytes, vextest::ReadFile(DatedQuarantineName(kJar)));
    }
}

TEST_F(VexjarValidationTest, PreviousVersionBesideAMatchingFileIsRemoved) {
    const std::string bytes = SaveJar("current");
    vextest::WriteFile(IniPreviousVersionName(kJar), "[Jar]\r\nValue = older\r\n");
    std::unique_ptr<CveIniMgr> jar = Open();
    ASSERT_NE(nullptr, jar);
    EXPECT_EQ("current", Value(*jar));
    EXPECT_FALSE(vextest::Exists(IniPreviousVersionName(kJar)));
    EXPECT_EQ(bytes, vextest::ReadFile(kJar));
}

// While the new digest is not yet in the companion, the old file is kept
// as "NAME.prev": the file's own inode (a hard link), or a copy where the
// file system refuses links; a stale one is replaced. A completed save
// leaves none.
TEST_F(VexjarValidationTest, SaveKeepsThePreviousVersionUntilTheCompanionHoldsTheDigest) {
    for (bool linksRefused : {false, true}) {
        SCOPED_TRACE(linksRefused ? "copy" : "link");
        const std::string oldBytes = SaveJar("old");
        EXPECT_FALSE(vextest::Exists(IniPreviousVersionName(kJar)));
        vextest::WriteFile(IniPreviousVersionName(kJar), "stale");
        struct stat before;
        ASSERT_EQ(0, stat(vextest::HostPath(kJar).c_str(), &before));
        ConfigureHook(tp::kJarInvalidChecksumSet, "Crash = true\r\n");
        int status = vextest::RunInChild([this, linksRefused] {
            if (linksRefused)
                plat_fault_inject(PLAT_OP_LINK, 0, -1, EPERM, nullptr);
            std::unique_ptr<CveIniMgr> jar = Open();
            jar->SetString("Jar", "Value", "new", false);
            SaveIniWithChecksum(kJarWide, jar.get());
            return 9;
        });
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(0, WEXITSTATUS(status));
        ConfigureHook("none", "");
        EXPECT_EQ(oldBytes, vextest::ReadFile(IniPreviousVersionName(kJar)));
        EXPECT_NE(oldBytes, vextest::ReadFile(kJar));
        struct stat previous;
        ASSERT_EQ(0, stat(vextest::HostPath(IniPreviousVersionName(kJar)).c_str(), &previous));
        EXPECT_EQ(!linksRefused, previous.st_ino == before.st_ino);
        EXPECT_EQ("old", Value(*Open()));
    }
}

TEST_F(VexjarValidationTest, SaveThatCannotKeepThePreviousVersionFailsAndLeavesTheFile) {
    const std::string oldBytes = SaveJar("old");
    std::unique_ptr<CveIniMgr> jar = Open();
    ASSERT_NE(nullptr, jar);
    ASSERT_EQ(S_OK, jar->SetString("Jar", "Value", "new", false));
    plat_fault_inject(PLAT_OP_LINK, 0, -1, EPERM, nullptr);
    plat_fault_inject(PLAT_OP_WRITE, 0, -1, ENOSPC, ".prev");
    EXPECT_EQ(E_FAIL, SaveIniWithChecksum(kJarWide, jar.get()));
    plat_fault_clear();
    jar.reset();
    EXPECT_EQ(oldBytes, vextest::ReadFile(kJar));
    EXPECT_EQ(Md5(oldBytes), vextest::ReadFile(kCompanion));
    EXPECT_FALSE(vextest::Exists(IniPreviousVersionName(kJar)));
}

// A failed save says under the failure mask which step failed, on which
// path and with which error, and still returns the result it always did.
TEST_F(VexjarValidationTest, FailedSaveTracesItsStepErrorAndPath) {
    struct Case {
        plat_op op;
        int skip;
        const char *pathPart;
        std::string expected;
    } cases[] = {
        {PLAT_OP_MOVE, 0, nullptr,
         "Saving /c/zo-rt/system/vexjar.ini failed: moving the temporary file onto the file (errno 28: "},
        {PLAT_OP_OPEN, 0, ".TMP", "Saving /c/zo-rt/system/vexjar.ini failed: creating the temporary file (errno 28: "},
        {PLAT_OP_SYNC, 0, ".TMP", "Saving /c/zo-rt/system/vexjar.ini failed: syncing the temporary file (errno 28: "},
        {PLAT_OP_SYNC, 0, ".ve5",
         "Writing the checksum file /c/zo-rt/system/vexjar.ve5 failed: syncing the temporary file (errno 28: "},
    };
    for (const Case &c : cases) {
        for (uint32_t mask : {0x00u, 0x02u}) {
            SCOPED_TRACE(c.expected + " mask " + std::to_string(mask));
            SaveJar("old");
            std::unique_ptr<CveIniMgr> jar = Open();
            ASSERT_NE(nullptr, jar);
            ASSERT_EQ(S_OK, jar->SetString("Jar", "Value", "new", false));
            veInitTracer(mask, kTraceTargetStderr, u"", 0);
            testing::internal::CaptureStderr();
            plat_fault_inject(c.op, c.skip, -1, ENOSPC, c.pathPart);
            EXPECT_EQ(E_FAIL, SaveIniWithChecksum(kJarWide, jar.get()));
            plat_fault_clear();
            const std::string traced = testing::internal::GetCapturedStderr();
            veShutdownTracer();
            if (mask)
                EXPECT_NE(std::string::npos, traced.find(c.expected)) << traced;
            else
                EXPECT_EQ("", traced);
        }
    }
}

TEST_F(VexjarValidationTest, DiscardPreviousVersion) {
    EXPECT_EQ(E_POINTER, IniDiscardPreviousVersion(nullptr));
    EXPECT_EQ(S_OK, IniDiscardPreviousVersion(kJarWide)); // none there
    vextest::WriteFile(IniPreviousVersionName(kJar), "old");
    plat_fault_inject(PLAT_OP_UNLINK, 0, -1, EACCES, nullptr);
    EXPECT_EQ(E_FAIL, IniDiscardPreviousVersion(kJarWide));
    plat_fault_clear();
    EXPECT_TRUE(vextest::Exists(IniPreviousVersionName(kJar)));
    EXPECT_EQ(S_OK, IniDiscardPreviousVersion(kJarWide));
    EXPECT_FALSE(vextest::Exists(IniPreviousVersionName(kJar)));
    EXPECT_EQ("/c/zo-rt/system/vex.ver.prev", IniPreviousVersionName("/c/zo-rt/system/vex.ver"));
}

// A child killed with SIGKILL before each file-system call of a save, one
// after the other until a save runs to its end: every time, the next open
// finds the jar as it was before the save or as the save made it, never a
// quarantine, and the lock is free.
TEST_F(VexjarValidationTest, KillAtEveryStepOfASaveLeavesTheStateBeforeOrAfterIt) {
    int kills = 0;
    for (int step = 1;; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const std::string oldBytes = SaveJar("old");
        int status = vextest::RunInChild([this, step] {
            std::unique_ptr<CveIniMgr> jar = Open();
            if (!jar || jar->SetString("Jar", "Value", "new", false) != S_OK)
                return 2;
            plat_kill_at_call(step);
            HRESULT hr = SaveIniWithChecksum(kJarWide, jar.get());
            plat_kill_at_call(0);
            return hr == S_OK ? 0 : 3;
        });
        const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
        ASSERT_TRUE(LockIsFree(kJar));
        std::unique_ptr<CveIniMgr> jar = Open(S_OK);
        ASSERT_NE(nullptr, jar);
        const std::string value = Value(*jar);
        EXPECT_TRUE(value == "old" || value == "new") << value;
        if (!killed) {
            EXPECT_EQ("new", value);
        }
        EXPECT_FALSE(vextest::Exists(DatedQuarantineName(kJar)));
        EXPECT_FALSE(vextest::Exists(IniPreviousVersionName(kJar)));
        jar.reset();
        if (!killed)
            break;
        ++kills;
        ASSERT_LT(step, 200) << "the save never completed";
    }
    EXPECT_GT(kills, 5);
}

// SQLite-style: fail the 1st, 2nd, 3rd ... call of each file operation
// during a save (once, or from then on) until a run passes with no fault
// fired. After every run the jar holds its old or its new bytes, and the
// next open accepts it because the companion matches, goes back to the
// previous version because that matches, or quarantines it; a mismatching
// companion is never accepted.
TEST_F(VexjarValidationTest, InjectedIoFailuresNeverLeaveAnAcceptedMismatch) {
    const plat_op ops[] = {PLAT_OP_OPEN,  PLAT_OP_READ, PLAT_OP_WRITE, PLAT_OP_FLUSH,  PLAT_OP_SYNC,
                           PLAT_OP_CLOSE, PLAT_OP_MOVE, PLAT_OP_STAT,  PLAT_OP_UNLINK, PLAT_OP_LINK};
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
                const std::string companion = vextest::Exists(kCompanion) ? vextest::ReadFile(kCompanion) : "";
                const bool matches = companion == Md5(bytes);
                // A failed save that replaced the file but not its digest
                // leaves the previous version, which the open goes back to.
                const bool previousMatches = vextest::Exists(IniPreviousVersionName(kJar)) &&
                                             companion == Md5(vextest::ReadFile(IniPreviousVersionName(kJar)));
                std::unique_ptr<CveIniMgr> reopened(nullptr);
                CveIniMgr *manager = nullptr;
                VexjarOpenIniWithValidation(kJarWide, &manager);
                reopened.reset(manager);
                ASSERT_NE(nullptr, reopened);
                if (matches || previousMatches) {
                    EXPECT_EQ(matches && !isOld ? "new" : "old", Value(*reopened));
                    EXPECT_FALSE(vextest::Exists(DatedQuarantineName(kJar)));
                } else {
                    EXPECT_EQ(0, reopened->GetSectionCount());
                    EXPECT_EQ(bytes, vextest::ReadFile(DatedQuarantineName(kJar)));
                }
                EXPECT_FALSE(vextest::Exists(IniPreviousVersionName(kJar)));
                if (fired == 0)
                    break;
            }
        }
    }
    EXPECT_GT(runs, 20);
}

} // namespace
