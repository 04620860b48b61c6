// Checksum companions and quarantine of INI files.
#include <gtest/gtest.h>

#include <errno.h>
#include <unistd.h>

#include <string>

#include "inimgr/inimgr_support.h"
#include "trace/veTracer.h"
#include "vexplatform/simulator.h"

namespace {

using namespace inimgrtest;

// Exercises the sixteen-byte digest companion kept beside an INI file and the quarantine that
// moves a bad INI file aside. The tests put a file and its companion under the fixture's target
// root, call the helper under test, then look at the result code and at what is left on disk.
// Failures come from injected platform faults, which stay in force until they are cleared, so each
// test clears them before its next setup.
class CveIniChecksumTest : public vextest::TargetRootTest {};

// The cases run in order on one directory. "absent" has to come first, because later cases leave
// their companion file in place. Fifteen bytes fail, while twenty succeed and yield only the first
// sixteen.
TEST_F(CveIniChecksumTest, ReadChecksumFileTakesExactlySixteenBytes) {
    const std::string sixteen = "0123456789ABCDEF";
    struct Case {
        const char *what;
        bool present;
        std::string bytes;
        HRESULT result;
        std::string digest;
    } cases[] = {
        {"absent", false, "", 1, ""},
        {"empty", true, "", E_FAIL, ""},
        {"short", true, sixteen.substr(0, 15), E_FAIL, ""},
        {"exact", true, sixteen, S_OK, sixteen},
        {"longer", true, sixteen + "tail", S_OK, sixteen},
    };
    for (const Case &c : cases) {
        if (c.present)
            vextest::WriteFile(kCompanion, c.bytes);
        // A non-null start value shows that the call itself sets the pointer to null when it has
        // no digest to give.
        uint8_t *digest = reinterpret_cast<uint8_t *>(1);
        EXPECT_EQ(c.result, ReadChecksumFile(kJarWide, &digest)) << c.what;
        if (c.result == S_OK) {
            ASSERT_NE(nullptr, digest) << c.what;
            EXPECT_EQ(c.digest, Bytes(digest)) << c.what;
        } else {
            EXPECT_EQ(nullptr, digest) << c.what;
        }
        // The caller owns the digest and frees it as an array. After the cases without a digest
        // this deletes null, which does nothing.
        delete[] digest;
        EXPECT_EQ(c.present, ChecksumFileExists(kJarWide)) << c.what;
    }
    EXPECT_EQ(E_POINTER, ReadChecksumFile(kJarWide, nullptr));
}

TEST_F(CveIniChecksumTest, WriteChecksumFileCreatesOrTruncates) {
    // The old content is longer than a digest, so a write that did not truncate would leave a tail
    // and fail the comparison below.
    vextest::WriteFile(kCompanion, "a much longer previous content");
    const std::string digest = Md5("x");
    EXPECT_EQ(S_OK, WriteChecksumFile(kJarWide, reinterpret_cast<const uint8_t *>(digest.data())));
    EXPECT_EQ(digest, vextest::ReadFile(kCompanion));
    EXPECT_EQ(E_POINTER, WriteChecksumFile(kJarWide, nullptr));
}

// A companion counts as written only once it is on the device: a failed
// write, flush or sync is a failure, whether the file is new or not.
TEST_F(CveIniChecksumTest, WriteChecksumFileFailsWhenAnyStepFails) {
    const std::string digest = Md5("x");
    for (bool existing : {false, true}) {
        for (plat_op op : {PLAT_OP_OPEN, PLAT_OP_WRITE, PLAT_OP_FLUSH, PLAT_OP_SYNC}) {
            if (existing) {
                vextest::WriteFile(kCompanion, "old");
            } else if (vextest::Exists(kCompanion)) {
                // Without this removal the companion left by an earlier pass would turn the
                // new-file case into an overwrite.
                ASSERT_EQ(0, unlink(vextest::HostPath(kCompanion).c_str()));
            }
            plat_fault_inject(op, 0, -1, EIO, nullptr);
            EXPECT_EQ(E_FAIL, WriteChecksumFile(kJarWide, reinterpret_cast<const uint8_t *>(digest.data())))
                << "op " << op << " existing " << existing;
            // E_FAIL alone could have another cause; the fired count proves that the injected step
            // was really reached.
            EXPECT_GT(plat_fault_fired(op), 0) << "op " << op << " existing " << existing;
            plat_fault_clear();
        }
    }
}

TEST_F(CveIniChecksumTest, QuarantineMovesTheFileToTheFirstFreeNameAndDeletesTheCompanion) {
    vextest::WriteFile(kJar, "first");
    vextest::WriteFile(kCompanion, Md5("first"));
    EXPECT_EQ(S_OK, QuarantineIniFile(kJarWide));
    EXPECT_FALSE(vextest::Exists(kJar));
    EXPECT_FALSE(vextest::Exists(kCompanion));
    EXPECT_EQ("first", vextest::ReadFile(DatedQuarantineName(kJar)));
    // Later ones the same day take the next free names: no earlier copy is
    // ever replaced, each keeps the bytes it had.
    for (int n = 2; n <= 3; ++n) {
        // The name is worked out from the copies already on disk, so it is checked before this
        // round's quarantine takes it.
        EXPECT_EQ(DatedQuarantineName(kJar, n), IniQuarantineFileName(kJar));
        vextest::WriteFile(kJar, "copy " + std::to_string(n));
        // This digest does not match the file, unlike the first one. Quarantine succeeds either
        // way, since it moves the file without judging its content.
        vextest::WriteFile(kCompanion, Md5("something else"));
        EXPECT_EQ(S_OK, QuarantineIniFile(kJarWide));
        EXPECT_FALSE(vextest::Exists(kCompanion));
    }
    EXPECT_EQ("first", vextest::ReadFile(DatedQuarantineName(kJar)));
    EXPECT_EQ("copy 2", vextest::ReadFile(DatedQuarantineName(kJar, 2)));
    EXPECT_EQ("copy 3", vextest::ReadFile(DatedQuarantineName(kJar, 3)));
    // Nothing there: nothing to do.
    EXPECT_EQ(S_OK, QuarantineIniFile(kJarWide));
    EXPECT_FALSE(vextest::Exists(DatedQuarantineName(kJar, 4)));
}

// The two faults reveal the order of work. A failed move leaves both files, so the companion is
// deleted only after the move; a failed unlink finds the INI file already gone and only the
// companion left.
TEST_F(CveIniChecksumTest, QuarantineReportsFailedFileOperations) {
    struct Case {
        plat_op op;
        bool fileStays;
    } cases[] = {{PLAT_OP_MOVE, true}, {PLAT_OP_UNLINK, false}};
    for (const Case &c : cases) {
        vextest::WriteFile(kJar, "content");
        vextest::WriteFile(kCompanion, Md5("content"));
        plat_fault_inject(c.op, 0, -1, EACCES, nullptr);
        EXPECT_EQ(E_FAIL, QuarantineIniFile(kJarWide)) << c.op;
        plat_fault_clear();
        EXPECT_EQ(c.fileStays, vextest::Exists(kJar)) << c.op;
        EXPECT_TRUE(vextest::Exists(kCompanion)) << c.op;
    }
    // A relative path is refused by the file layer: not an OS failure.
    EXPECT_EQ(E_UNEXPECTED, QuarantineIniFile(u"relative.ini"));
    EXPECT_EQ(E_POINTER, QuarantineIniFile(nullptr));
}

TEST_F(CveIniChecksumTest, QuarantineFailuresAreTracedWhenTheMaskAsks) {
    vextest::WriteFile(kJar, "content");
    for (uint32_t mask : {0x00u, 0x02u}) {
        // The tracer is set up anew for each mask and shut down at the end of the pass, so the
        // second mask does not inherit the first one's state.
        veInitTracer(mask, kTraceTargetStderr, u"", 0);
        testing::internal::CaptureStderr();
        plat_fault_inject(PLAT_OP_MOVE, 0, -1, EACCES, nullptr);
        EXPECT_EQ(E_FAIL, QuarantineIniFile(kJarWide));
        plat_fault_clear();
        EXPECT_EQ(E_UNEXPECTED, QuarantineIniFile(u"relative.ini"));
        const std::string traced = testing::internal::GetCapturedStderr();
        veShutdownTracer();
        // The first line belongs to the EACCES failure and the second to the refused relative
        // path. The whole text is compared, so any further output would fail too, and mask 0 must
        // stay silent.
        EXPECT_EQ(mask ? "  Insufficient privilege to delete cache file\n  Bad error trying to delete cache file\n" : "",
                  traced)
            << mask;
    }
}

} // namespace
