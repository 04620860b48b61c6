// File and directory operations on a simulated target root, with failures
// injected through the target layer.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "osdep_support.h"
#include "support/target_root.h"
#include "vexplatform/simulator.h"
#include "zo/kel/osdep/path.h"

using namespace zo::kel;
using namespace zo::kel::osdep;
using osdeptest::CatchPosixError;
using osdeptest::W;

namespace {

// Every test starts with two files of different contents, so reading a destination back tells
// whether it was overwritten: a b.txt that still says "bravo" was left alone, one that says
// "alpha" received the data of a.txt.
class FileOpsTest : public vextest::TargetRootTest {
protected:
    void SetUp() override {
        vextest::TargetRootTest::SetUp();
        vextest::WriteFile("/c/tmp/a.txt", "alpha");
        vextest::WriteFile("/c/tmp/b.txt", "bravo");
    }
};

// Each path goes through both tests, so a directory must fail FileExists as well as pass
// DirectoryExists. A trailing slash does not stop a directory from being recognised. A path that
// runs through a regular file, like a.txt/x, is simply absent for both and raises nothing.
TEST_F(FileOpsTest, ExistenceTestsTellFilesFromDirectories) {
    struct Case {
        const char *path;
        bool file, directory;
    } cases[] = {
        {"/c/tmp/a.txt", true, false},
        {"/c/tmp", false, true},
        {"/c/tmp/", false, true},
        {"/c/zo-rt/system", false, true},
        {"/c/tmp/missing", false, false},
        {"/c/tmp/a.txt/x", false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.file, FileExists(W(c.path))) << c.path;
        EXPECT_EQ(c.directory, DirectoryExists(W(c.path))) << c.path;
    }
}

// DirectoryExists is the odd one out: it answers false for a relative path, while the other
// functions here throw InvalidArgument. For copy and move, both the source and the destination
// have to be absolute.
TEST_F(FileOpsTest, RelativePathsAreRefusedWhereAbsoluteOnesAreNeeded) {
    const String rel = u"c/tmp/a.txt", abs = u"/c/tmp/a.txt", dst = u"/c/tmp/c.txt";
    EXPECT_THROW(FileExists(rel), exception::InvalidArgument);
    EXPECT_FALSE(DirectoryExists(u"c/tmp"));
    EXPECT_THROW(RemoveFile(rel), exception::InvalidArgument);
    EXPECT_THROW(CopyFile(rel, dst, true), exception::InvalidArgument);
    EXPECT_THROW(CopyFile(abs, u"c.txt", true), exception::InvalidArgument);
    EXPECT_THROW(MoveFile(rel, dst), exception::InvalidArgument);
    // A drive-like prefix does not make a path absolute: "c:tmp/c.txt" has no leading slash and is
    // refused.
    EXPECT_THROW(MoveFile(abs, u"c:tmp/c.txt"), exception::InvalidArgument);
    EXPECT_THROW(MakeDirectory(u"tmp/new"), exception::InvalidArgument);
    EXPECT_THROW(MakeDirectoryPath(u"tmp/new/"), exception::InvalidArgument);
    // The refusals come before any work on the files: the source is unchanged and no destination
    // has appeared after all the calls above.
    EXPECT_EQ("alpha", vextest::ReadFile("/c/tmp/a.txt"));
    EXPECT_FALSE(vextest::Exists("/c/tmp/c.txt"));
}

TEST_F(FileOpsTest, RemoveFileIgnoringErrorsLeavesRelativeNamesAlone) {
    // A relative name depends on the task's current directory: it is
    // never removed.
    vextest::WriteFile("/victim", "keep");
    // The ignore flag also silences the InvalidArgument that the same kind of name raises without
    // it, so the only evidence is the file at the root, where this name would lead if the current
    // directory were the root.
    RemoveFile(u"victim", true);
    EXPECT_EQ("keep", vextest::ReadFile("/victim"));
}

TEST_F(FileOpsTest, RemoveFileReportsFailureUnlessIgnored) {
    RemoveFile(u"/c/tmp/a.txt");
    EXPECT_FALSE(vextest::Exists("/c/tmp/a.txt"));

    // The file is already gone, so the unlink fails. whatcode() carries the plain errno, while
    // getErrorCode() is a number of its own: ENOENT gives 7 here, and EIO gives 42 in
    // FailedMoveKeepsSourceAndDestination.
    PosixError e = CatchPosixError([] { RemoveFile(u"/c/tmp/a.txt"); });
    EXPECT_EQ(ENOENT, e.whatcode());
    EXPECT_EQ(7, e.getErrorCode());
    EXPECT_STREQ("zo/kel/osdep/path", e.file);
    EXPECT_GT(e.line, 0);
    RemoveFile(u"/c/tmp/a.txt", true);

    // The count of -1 keeps the fault active for both calls below, and the last argument limits it
    // to b.txt. The first call throws, the second swallows the same EACCES, and the file is still
    // there afterwards: ignoring an error does not mean the file was removed.
    plat_fault_inject(PLAT_OP_UNLINK, 0, -1, EACCES, "b.txt");
    EXPECT_EQ(EACCES, CatchPosixError([] { RemoveFile(u"/c/tmp/b.txt"); }).whatcode());
    RemoveFile(u"/c/tmp/b.txt", true);
    EXPECT_TRUE(vextest::Exists("/c/tmp/b.txt"));
}

TEST_F(FileOpsTest, CopyFileHonoursOverwriteFlag) {
    CopyFile(u"/c/tmp/a.txt", u"/c/tmp/c.txt", false);
    EXPECT_EQ("alpha", vextest::ReadFile("/c/tmp/c.txt"));

    // The refusal must happen before the destination is opened for writing, or b.txt would lose
    // its contents although the call failed.
    EXPECT_THROW(CopyFile(u"/c/tmp/a.txt", u"/c/tmp/b.txt", false), exception::FileAlreadyExists);
    EXPECT_EQ("bravo", vextest::ReadFile("/c/tmp/b.txt"));

    CopyFile(u"/c/tmp/a.txt", u"/c/tmp/b.txt", true);
    EXPECT_EQ("alpha", vextest::ReadFile("/c/tmp/b.txt"));
    EXPECT_EQ("alpha", vextest::ReadFile("/c/tmp/a.txt"));
}

// The other two spellings name the same file but differ as strings, so comparing the two path
// strings is not enough to notice it. A copy that truncated its destination first would empty the
// source too.
TEST_F(FileOpsTest, CopyFileOntoItselfKeepsTheContents) {
    for (const char16_t *destination : {u"/c/tmp/a.txt", u"/c/tmp/./a.txt", u"/c/tmp//a.txt"}) {
        CopyFile(u"/c/tmp/a.txt", destination, true);
        EXPECT_EQ("alpha", vextest::ReadFile("/c/tmp/a.txt"));
    }
    // Without the overwrite flag the existing destination decides, even when it is the source
    // itself.
    EXPECT_THROW(CopyFile(u"/c/tmp/a.txt", u"/c/tmp/a.txt", false), exception::FileAlreadyExists);
}

TEST_F(FileOpsTest, FailingCopyThrowsPosixError) {
    // A null path makes the fault apply to whichever file is copied.
    plat_fault_inject(PLAT_OP_COPY, 0, -1, EIO, nullptr);
    EXPECT_EQ(EIO, CatchPosixError([] { CopyFile(u"/c/tmp/a.txt", u"/c/tmp/c.txt", false); }).whatcode());
    // The fault has no limit on its count, so it must be cleared, or the next copy would report
    // EIO instead of the ENOENT of its missing source.
    plat_fault_clear();
    EXPECT_EQ(ENOENT, CatchPosixError([] { CopyFile(u"/c/tmp/none", u"/c/tmp/c.txt", false); }).whatcode());
}

// MoveFile has no overwrite flag, unlike CopyFile: an existing destination is replaced without an
// error.
TEST_F(FileOpsTest, MoveFileRenamesAndReplacesDestination) {
    MoveFile(u"/c/tmp/a.txt", u"/c/tmp/c.txt");
    EXPECT_FALSE(vextest::Exists("/c/tmp/a.txt"));
    EXPECT_EQ("alpha", vextest::ReadFile("/c/tmp/c.txt"));

    MoveFile(u"/c/tmp/c.txt", u"/c/tmp/b.txt");
    EXPECT_FALSE(vextest::Exists("/c/tmp/c.txt"));
    EXPECT_EQ("alpha", vextest::ReadFile("/c/tmp/b.txt"));
}

// Clearing the destination before renaming would destroy the only copy here, so a move onto the
// same file has to leave it in place, also when the path is spelled differently.
TEST_F(FileOpsTest, MoveFileOntoItselfKeepsTheFile) {
    for (const char16_t *destination : {u"/c/tmp/a.txt", u"/c/tmp/./a.txt"}) {
        MoveFile(u"/c/tmp/a.txt", destination);
        EXPECT_EQ("alpha", vextest::ReadFile("/c/tmp/a.txt"));
    }
}

// A rename error such as EIO is passed on as it is. The destination must not be removed on the
// way, since the source could then no longer take its place.
TEST_F(FileOpsTest, FailedMoveKeepsSourceAndDestination) {
    plat_fault_inject(PLAT_OP_MOVE, 0, -1, EIO, nullptr);
    PosixError e = CatchPosixError([] { MoveFile(u"/c/tmp/a.txt", u"/c/tmp/b.txt"); });
    EXPECT_EQ(EIO, e.whatcode());
    EXPECT_EQ(42, e.getErrorCode());
    EXPECT_EQ("alpha", vextest::ReadFile("/c/tmp/a.txt"));
    EXPECT_EQ("bravo", vextest::ReadFile("/c/tmp/b.txt"));
}

// EXDEV is what a rename gives across devices. MoveFile answers it by copying the file and then
// unlinking the source, and the result must look like a plain rename, whether or not the
// destination existed.
TEST_F(FileOpsTest, MoveBetweenDevicesCopiesAndRemovesSource) {
    struct Case {
        const char *name;
        bool destinationExists;
    } cases[] = {{"new destination", false}, {"existing destination", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vextest::WriteFile("/c/tmp/a.txt", "alpha");
        // Writing any file below /d brings that directory into being, so that the copy has
        // somewhere to go.
        vextest::WriteFile("/d/other.txt", "");
        if (c.destinationExists)
            vextest::WriteFile("/d/b.txt", "bravo");
        plat_fault_inject(PLAT_OP_MOVE, 0, 1, EXDEV, nullptr);
        MoveFile(u"/c/tmp/a.txt", u"/d/b.txt");
        // Shows that the rename was tried and refused once, so the file arrived by way of the copy
        // and not by a rename that happened to work.
        EXPECT_EQ(1, plat_fault_fired(PLAT_OP_MOVE));
        EXPECT_FALSE(vextest::Exists("/c/tmp/a.txt"));
        EXPECT_EQ("alpha", vextest::ReadFile("/d/b.txt"));
        plat_fault_clear();
        RemoveFile(u"/d/b.txt");
    }
}

// The source may be removed only after a complete copy. When the copy fails, its error is the one
// reported, not the EXDEV that led to it, and a destination it had begun is removed again.
TEST_F(FileOpsTest, FailedCopyBetweenDevicesKeepsSourceAndLeavesNoPartialFile) {
    vextest::WriteFile("/d/other.txt", "");
    // A directory as the source makes the real copy fail with EISDIR once the destination has been
    // created, which an injected fault, refusing the copy outright, cannot bring about.
    MakeDirectory(u"/c/tmp/dir");
    struct Case {
        const char *name;
        const char16_t *source;
        int injectedCopyError; // 0: the copy itself fails part-way
        int expectedError;
    } cases[] = {
        {"copy refused", u"/c/tmp/a.txt", ENOSPC, ENOSPC},
        {"copy fails after creating the destination", u"/c/tmp/dir", 0, EISDIR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        plat_fault_inject(PLAT_OP_MOVE, 0, -1, EXDEV, nullptr);
        if (c.injectedCopyError)
            plat_fault_inject(PLAT_OP_COPY, 0, -1, c.injectedCopyError, nullptr);
        const char16_t *source = c.source;
        EXPECT_EQ(c.expectedError, CatchPosixError([source] { MoveFile(source, u"/d/b.txt"); }).whatcode());
        EXPECT_FALSE(vextest::Exists("/d/b.txt"));
        // Clears both faults, since the second case needs a copy that really runs and must not
        // meet the ENOSPC of the first.
        plat_fault_clear();
    }
    EXPECT_EQ("alpha", vextest::ReadFile("/c/tmp/a.txt"));
    EXPECT_TRUE(DirectoryExists(u"/c/tmp/dir"));
}

// The copy has succeeded by the time the unlink fails, so both files exist and the caller learns
// of it only through the exception, which carries the unlink's EACCES. The fault is tied to a.txt,
// so removing another file would not trip it.
TEST_F(FileOpsTest, FailedSourceRemovalAfterCrossDeviceCopyIsReported) {
    plat_fault_inject(PLAT_OP_MOVE, 0, -1, EXDEV, nullptr);
    plat_fault_inject(PLAT_OP_UNLINK, 0, -1, EACCES, "a.txt");
    EXPECT_EQ(EACCES, CatchPosixError([] { MoveFile(u"/c/tmp/a.txt", u"/c/tmp/c.txt"); }).whatcode());
    EXPECT_EQ("alpha", vextest::ReadFile("/c/tmp/a.txt"));
    EXPECT_EQ("alpha", vextest::ReadFile("/c/tmp/c.txt"));
}

// With a count of 1 only the first rename fails with EEXIST. MoveFile then removes b.txt and
// renames again, and that second attempt reaches the real operation.
TEST_F(FileOpsTest, RenameRefusedForExistingDestinationIsRetriedAfterRemovingIt) {
    plat_fault_inject(PLAT_OP_MOVE, 0, 1, EEXIST, nullptr);
    MoveFile(u"/c/tmp/a.txt", u"/c/tmp/b.txt");
    EXPECT_EQ(1, plat_fault_fired(PLAT_OP_MOVE));
    EXPECT_FALSE(vextest::Exists("/c/tmp/a.txt"));
    EXPECT_EQ("alpha", vextest::ReadFile("/c/tmp/b.txt"));
}

TEST_F(FileOpsTest, MakeDirectoryMapsErrorsToTheirClasses) {
    MakeDirectory(u"/c/tmp/new");
    EXPECT_TRUE(DirectoryExists(u"/c/tmp/new"));

    EXPECT_THROW(MakeDirectory(u"/c/tmp/new"), exception::ObjectAlreadyExists);
    // A regular file in the way gives the same class as a directory, so the exception does not
    // tell which of the two is there.
    EXPECT_THROW(MakeDirectory(u"/c/tmp/a.txt"), exception::ObjectAlreadyExists);

    // A missing parent is reported as AccessDenied with the full path in the message. The try
    // block is there because EXPECT_THROW would check the class alone and not the text and code.
    try {
        MakeDirectory(u"/c/tmp/missing/new");
        ADD_FAILURE() << "no exception";
    } catch (const exception::AccessDenied &e) {
        EXPECT_STREQ("Access denied: /c/tmp/missing/new", e.what());
        // The constant is above the largest int32_t, so the cast turns it into the negative value
        // that getErrorCode() returns.
        EXPECT_EQ(int32_t(0x8ABC7019), e.getErrorCode());
    }

    // Any other failure is reported as an existing object.
    plat_fault_inject(PLAT_OP_MKDIR, 0, -1, EACCES, nullptr);
    EXPECT_THROW(MakeDirectory(u"/c/tmp/other"), exception::ObjectAlreadyExists);
    // EACCES came out as ObjectAlreadyExists although nothing exists at that path: callers cannot
    // take the class as proof that the directory is there.
    EXPECT_FALSE(vextest::Exists("/c/tmp/other"));
}

// Only what stands before the last slash is created. "/c/tmp/one/two/file.txt" makes
// /c/tmp/one/two and leaves file.txt out, and "/c/new" needs nothing beyond /c. Doubled slashes
// count as one.
TEST_F(FileOpsTest, MakeDirectoryPathCreatesEveryMissingDirectory) {
    struct Case {
        const char *path;
        const char *created;  // the deepest directory that must exist after
        const char *notMade;  // must not exist after (null: nothing to check)
    } cases[] = {
        {"/c/tmp/KIV/Logs/", "/c/tmp/KIV/Logs", nullptr},
        {"/c/tmp/one/two/file.txt", "/c/tmp/one/two", "/c/tmp/one/two/file.txt"},
        {"/c/tmp/KIV/Logs/", "/c/tmp/KIV/Logs", nullptr}, // all there already
        {"/c/new", "/c", "/c/new"},
        {"/c//dbl//x/", "/c/dbl/x", nullptr},
    };
    // The cases share one target root and their order matters: the third finds the directories
    // made by the first and must pass without an error.
    for (const Case &c : cases) {
        MakeDirectoryPath(W(c.path));
        EXPECT_TRUE(DirectoryExists(W(c.created))) << c.path;
        if (c.notMade) {
            EXPECT_FALSE(vextest::Exists(c.notMade)) << c.path;
        }
    }
}

TEST_F(FileOpsTest, MakeDirectoryPathReportsFailingMkdir) {
    plat_fault_inject(PLAT_OP_MKDIR, 0, -1, EACCES, "/c/tmp/KIV");
    EXPECT_THROW(MakeDirectoryPath(u"/c/tmp/KIV/Logs/"), exception::ObjectAlreadyExists);
    EXPECT_FALSE(vextest::Exists("/c/tmp/KIV"));

    plat_fault_clear();
    // A regular file in the middle of the path is not accepted as a directory, so the walk stops
    // there instead of going on to sub.
    vextest::WriteFile("/c/tmp/plain", "a file, not a directory");
    EXPECT_THROW(MakeDirectoryPath(u"/c/tmp/plain/sub/"), exception::ObjectAlreadyExists);
}

TEST_F(FileOpsTest, MakeDirectoryPathAcceptsDirectoryCreatedMeanwhile) {
    // Another task creates /c/tmp/KIV between the existence test and the
    // mkdir: the stat says "missing", the mkdir says "exists".
    MakeDirectory(u"/c/tmp/KIV");
    // Only the first stat of the path lies. After the failed mkdir the directory has to be looked
    // at again, and that second stat tells the truth, so the walk goes on to create Logs.
    plat_fault_inject(PLAT_OP_STAT, 0, 1, ENOENT, "/c/tmp/KIV");
    MakeDirectoryPath(u"/c/tmp/KIV/Logs/");
    EXPECT_EQ(1, plat_fault_fired(PLAT_OP_STAT));
    EXPECT_TRUE(DirectoryExists(u"/c/tmp/KIV/Logs"));
}

TEST(SleepTest, SuspendsForTicksOfTheSystemClock) {
    // 1000 ticks at 10000 ticks per second: a tenth of a second.
    int rate = sysClkRateGet();
    ASSERT_EQ(OK, sysClkRateSet(10000));
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    Sleep(1000);
    clock_gettime(CLOCK_MONOTONIC, &end);
    // The tick rate belongs to the whole system, so it is put back before the expectation is
    // checked.
    sysClkRateSet(rate);
    // The nanosecond difference may be negative and still add up: from 1.95 s to 2.05 s it is 1 -
    // 0.9 = 0.1.
    double seconds = double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) / 1e9;
    // Only a lower bound is checked, with one percent of slack, because a busy machine may wake
    // the task later but not sooner.
    EXPECT_GE(seconds, 0.099);
}

} // namespace
