// The read-only inspection of INI files: every state is reported, and no
// state makes it create, change or quarantine anything.
#include <gtest/gtest.h>

#include <errno.h>
#include <unistd.h>

#include "ini/CveIniInspect.h"
#include "ini/IniEngine.h"
#include "inimgr_support.h"
#include "vexplatform/simulator.h"

namespace {

using inimgrtest::kCompanion;
using inimgrtest::kJar;
using inimgrtest::Md5;

// Checks that inspecting an INI file reports its state, parse result and stored digest without
// altering the directory. A test takes the file's lock, builds an inspection under it and queries
// that view; the fixture's snapshot, taken before and after, exposes any change to the file, its
// companion or the number of quarantined copies. The remaining tests cover how quarantined copies
// are listed and how their names map back to the original file.
class CveIniInspectTest : public vextest::TargetRootTest {
protected:
    // The directory's files and their contents, to show nothing changed.
    std::string Snapshot() {
        // An empty directory gives "vexjar.ini:-", "vexjar.ve5:-" and "0" on three lines. The
        // count at the end catches a copy moved aside even if the file were put back.
        std::string all;
        for (const char *name : {"vexjar.ini", "vexjar.ve5"}) {
            std::string p = std::string(vextest::kSystemDir) + "/" + name;
            all += name + std::string(vextest::Exists(p) ? ":" + vextest::ReadFile(p) : ":-") + "\n";
        }
        return all + std::to_string(IniQuarantinedCopies(kJar).size());
    }
};

// State and parse result are independent: a damaged file still parses with 0 and offers its
// document. A companion that is too short makes the file damaged, yet no stored digest is reported
// for it.
TEST_F(CveIniInspectTest, ReportsEveryStateAndChangesNothing) {
    const std::string good = "[S]\r\nk = v\r\n";
    struct Case {
        const char *name;
        std::string file, companion; // "-": absent
        IniFileState state;
        int parse;
        bool stored;
    } cases[] = {
        {"valid", good, Md5(good), IniFileState::kValid, 0, true},
        {"damaged", good + "x=1\r\n", Md5(good), IniFileState::kDamaged, 0, true},
        {"placeholder", good, "0000000000000000", IniFileState::kNoDigestYet, 0, true},
        {"no companion", good, "-", IniFileState::kNoCompanion, 0, false},
        {"short companion", good, "short", IniFileState::kDamaged, 0, false},
        {"UTF-16 text", std::string("\xFF\xFE[\0S\0]\0", 8), "-", IniFileState::kNoCompanion, IniResultWideEncoding,
         false},
        {"absent", "-", "-", IniFileState::kAbsent, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from neither file. The results are ignored because a file may not have
        // existed in the case before.
        unlink(vextest::HostPath(kJar).c_str());
        unlink(vextest::HostPath(kCompanion).c_str());
        if (c.file != "-")
            vextest::WriteFile(kJar, c.file);
        if (c.companion != "-")
            vextest::WriteFile(kCompanion, c.companion);
        const std::string before = Snapshot();
        {
            // The inner scope ends the inspection and the lock before the second snapshot, so
            // anything their destructors did would show as well.
            CveIniFileLock lock(kJar);
            CveIniInspection view(lock, kJar);
            EXPECT_EQ(c.state, view.State());
            EXPECT_EQ(c.parse, view.ParseResult());
            EXPECT_EQ(c.file != "-", view.Exists());
            // Only a parse result of 0 promises a document; the wide-encoded and absent cases must
            // not be dereferenced.
            if (c.parse == 0) {
                ASSERT_NE(nullptr, view.Document());
                const char *v = nullptr;
                EXPECT_EQ(1, IniGetRawString(view.Document(), "S", "k", &v));
            }
            EXPECT_EQ(c.stored, view.HasStored());
        }
        EXPECT_EQ(before, Snapshot());
    }
}

TEST_F(CveIniInspectTest, AFileThatCannotBeReadIsReportedNotQuarantined) {
    const std::string good = "[S]\r\nk = v\r\n";
    vextest::WriteFile(kJar, good);
    vextest::WriteFile(kCompanion, Md5(good));
    // The lock is taken before the fault is injected, so the failing open can only be met by the
    // inspection.
    CveIniFileLock lock(kJar);
    plat_fault_inject(PLAT_OP_OPEN, 0, 1, EACCES, "vexjar.ini");
    CveIniInspection view(lock, kJar);
    // Cleared before the checks, which read the same file again and need its real content.
    plat_fault_clear();
    EXPECT_EQ(IniFileState::kUnreadable, view.State());
    EXPECT_EQ(EACCES, view.ReadError());
    EXPECT_EQ(good, vextest::ReadFile(kJar));
    EXPECT_TRUE(vextest::Exists(kCompanion));
}

// A held lock is not enough: this one is held, but for kiv.ini, and the constructor throws.
TEST_F(CveIniInspectTest, NeedsTheHeldLockOfItsPath) {
    vextest::WriteFile(kJar, "[S]\r\n");
    CveIniFileLock other("/c/zo-rt/system/kiv.ini");
    EXPECT_ANY_THROW(CveIniInspection(other, kJar));
}

TEST_F(CveIniInspectTest, ListsEveryQuarantinedCopyOfTheFile) {
    // A copy's name is the file name, an underscore, eight digits, optionally an underscore and a
    // number, then ".bad". The rejected names have seven digits, an empty number, a letter as
    // number, or another file's name.
    const char *const names[] = {"vexjar.ini_12312018.bad", "vexjar.ini_12312018_2.bad", "vexjar.ini_01012019_13.bad",
                                 // not copies of this file:
                                 "vexjar.ini_1231201.bad", "vexjar.ini_12312018_.bad", "vexjar.ini_12312018_x.bad",
                                 "vexjar.inix_12312018.bad", "kiv.ini_12312018.bad"};
    for (const char *n : names)
        vextest::WriteFile(std::string(vextest::kSystemDir) + "/" + n, "x");
    // The result is ordered by path text, not by age: 01012019 comes before 12312018 although it
    // is the later date.
    std::vector<std::string> expected = {"/c/zo-rt/system/vexjar.ini_01012019_13.bad",
                                         "/c/zo-rt/system/vexjar.ini_12312018.bad",
                                         "/c/zo-rt/system/vexjar.ini_12312018_2.bad"};
    EXPECT_EQ(expected, IniQuarantinedCopies(kJar));
}

} // namespace

namespace {

// The inverse of the quarantine name: every name IniQuarantinedCopies
// finds maps back to its file, and nothing else maps anywhere.
TEST(IniQuarantinedOriginalTest, MapsQuarantineNamesBackAndNothingElse) {
    // An empty original means the name is not a quarantine name. The suffix counts only at the end
    // of the last path component, and something must stand before it, so "_12312018.bad" maps to
    // nothing. In the longest case only the last of 100000 underscores is the separator, which
    // leaves 99999.
    struct Case {
        std::string bad, original;
    } cases[] = {
        {"/c/zo-rt/system/vexjar.ini_12312018.bad", "/c/zo-rt/system/vexjar.ini"},
        {"/c/zo-rt/system/vexjar.ini_12312018_2.bad", "/c/zo-rt/system/vexjar.ini"},
        {"/c/zo-rt/system/broken.ver_01012019_13.bad", "/c/zo-rt/system/broken.ver"},
        {"a_b.ver_01012019.bad", "a_b.ver"},
        {"/c/zo-rt/system/_12312018.bad", ""},
        {"/c/zo-rt/system/x_1231201.bad", ""},
        {"/c/zo-rt/system/x_1231201a.bad", ""},
        {"/c/zo-rt/system/x_12312018_.bad", ""},
        {"/c/zo-rt/system/x_12312018_2a.bad", ""},
        {"/c/zo-rt/system/x_12312018.bak", ""},
        {"/c/zo-rt/system/x.bad", ""},
        {"/c/zo-rt/dir_12312018.bad/x", ""},
        {"", ""},
        {std::string(100000, 'x'), ""},
        {std::string(100000, '_') + "12312018.bad", std::string(99999, '_')},
    };
    // Only the first 60 characters are printed, since two inputs are about 100000 characters long.
    for (const Case &c : cases)
        EXPECT_EQ(c.original, IniQuarantinedOriginal(c.bad)) << c.bad.substr(0, 60);
}

} // namespace
