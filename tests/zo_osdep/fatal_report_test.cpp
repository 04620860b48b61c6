// The lockdown signal of the fatal out-of-memory report.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

#include <thread>
#include <vector>

#include "osdep_support.h"
#include "source/Common/vexframe.h"
#include "source/Common/vexTestPoints.h"
#include "support/hooks.h"
#include "support/target_root.h"
#include "vexplatform/simulator.h"
#include "zo/kel/osdep/NamedEvent.h"

using osdeptest::CatchPosixError;

namespace {

// Checks that a fatal out-of-memory report raises a named semaphore and then writes one log entry.
// The tests read the semaphore's count to tell a missing event from an unsignalled one and to
// count the signals. When signalling fails, the PosixError leaves the report before anything is
// logged, and it also passes through the API function that made the report.
const char kSignature[] = "HRESULT vexDuplicateString2(const wchar_t*, wchar_t**)";

// The semaphore is opened without a create flag, so looking at it cannot bring it into being. A
// missing one gives -1, while 0 means it exists unsignalled.
int LockdownCount() {
    sem_t *sem = plat_sem_open("LockdownVEXEvent", 0, 0, 0);
    if (sem == SEM_FAILED)
        return -1;
    int value = -1;
    plat_sem_getvalue(sem, &value);
    plat_sem_close(sem);
    return value;
}

class FatalReportTest : public vextest::TargetRootTest {
protected:
    void SetUp() override {
        vextest::TargetRootTest::SetUp();
        // The tests expect exact entry counts, so entries from earlier tests must be gone.
        plat_rtlog_clear();
    }
};

TEST_F(FatalReportTest, TwoReportsLeaveLockdownCountAtThree) {
    ASSERT_EQ(-1, LockdownCount());
    vex::ReportFatalOutOfMemory(kSignature);
    EXPECT_EQ(2, LockdownCount()); // created signalled, then set
    vex::ReportFatalOutOfMemory(kSignature);
    EXPECT_EQ(3, LockdownCount());
}

TEST_F(FatalReportTest, ExistingUnsignalledEventIsRaisedByOne) {
    { zo::kel::osdep::NamedEvent other(u"LockdownVEXEvent", true, false); }
    // The event outlives the object that created it, with count 0. The report therefore finds it
    // and only adds its own set, giving 1 instead of 2.
    ASSERT_EQ(0, LockdownCount());
    vex::ReportFatalOutOfMemory(kSignature);
    EXPECT_EQ(1, LockdownCount());
}

TEST_F(FatalReportTest, WritesOneLogEntryWithTheSignature) {
    vex::ReportFatalOutOfMemory(kSignature);
    ASSERT_EQ(1, plat_rtlog_count());
    plat_rtlog_entry e;
    ASSERT_EQ(0, plat_rtlog_get(0, &e));
    EXPECT_EQ(0, e.facility);
    EXPECT_EQ(int32_t(0x8007000E), e.code);
    EXPECT_EQ(0, e.flags);
    EXPECT_STREQ("Fatal error: Out of memory", e.message);
    EXPECT_STREQ(kSignature, e.detail);
}

TEST_F(FatalReportTest, FailingSignalLeavesTheReportAsPosixError) {
    plat_fault_inject(PLAT_OP_SEM, 0, -1, EMFILE, "LockdownVEXEvent");
    zo::kel::osdep::PosixError e = CatchPosixError([] { vex::ReportFatalOutOfMemory(kSignature); });
    EXPECT_EQ(EMFILE, e.whatcode());
    EXPECT_STREQ("zo/kel/osdep/NamedEvent", e.file);
    EXPECT_EQ(0, plat_rtlog_count());
    EXPECT_EQ(-1, LockdownCount());
}

TEST_F(FatalReportTest, FailingSignalPassesThroughTheReportingFunction) {
    // The forced allocation failure is what leads vexDuplicateString2 into the report.
    vextest::FailAllocationAt(vex::testpoints::kDuplicateString2);
    plat_fault_inject(PLAT_OP_SEM, 0, -1, EMFILE, "LockdownVEXEvent");
    vexchar *out = nullptr;
    EXPECT_THROW(vexDuplicateString2(u"text", &out), zo::kel::osdep::PosixError);
    EXPECT_EQ(nullptr, out);

    plat_fault_clear();
    // Clearing the platform fault leaves the allocation failure in place. The report now succeeds,
    // so the function returns its error code instead of throwing.
    EXPECT_EQ(E_OUTOFMEMORY, vexDuplicateString2(u"text", &out));
    EXPECT_EQ(nullptr, out);
    // One creation and one set make 2, so the failed first attempt left no count behind.
    EXPECT_EQ(2, LockdownCount());
}

class FatalReportConcurrencyTest : public FatalReportTest {};

TEST_F(FatalReportConcurrencyTest, ConcurrentReportsEachRaiseTheSignal) {
    // The lambda reads reports without capturing it, which works only while it is a const int with
    // a constant initializer.
    const int threads = 8, reports = 25;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([] {
            for (int r = 0; r < reports; ++r)
                vex::ReportFatalOutOfMemory(kSignature);
        });
    for (std::thread &w : workers)
        w.join();
    // Created at 1 by whichever report came first, then one set per report.
    EXPECT_EQ(1 + threads * reports, LockdownCount());
    // 8 threads with 25 reports make 200 entries, one fewer than the semaphore count of 201,
    // because creating the event logs nothing.
    EXPECT_EQ(threads * reports, plat_rtlog_count());
}

} // namespace
