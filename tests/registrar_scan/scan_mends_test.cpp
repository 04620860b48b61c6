// Installed components are never lost or silently wrong: each fault an
// installer's or an operator's files could cause, from target roots laid
// out here, started through the exported module in a child with a deadline
// (the files afterwards) and in this process (the start-up's report).
#include <gtest/gtest.h>

#include <algorithm>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "registrar_scan/scan_support.h"
#include "source/Pharlap/vexScanReport.h"
#include "vexplatform/simulator.h"

namespace {

using namespace scantest;

const char kValves[] = "/c/zo-rt/system/valves.ver";
const char kValvesText[] =
    "[KIVComponents]\r\nValveExpert=ValveExpert\r\nPumpExpert=PumpExpert\r\n"
    "[ValveExpert]\r\nIdentifier={0B7E4A10-3C2D-4F5E-8A9B-C0D1E2F30401}\r\nFileName=valves.out\r\nTitle=Valve\r\n"
    "[PumpExpert]\r\nIdentifier={0B7E4A10-3C2D-4F5E-8A9B-C0D1E2F30402}\r\nFileName=valves.out\r\nTitle=Pump\r\n";

const vex::ComponentEvent *Event(const vex::ScanReport &report, const std::string &name, vex::ComponentChange change) {
    for (const vex::ComponentEvent &e : report.components)
        if (e.name == name && e.change == change)
            return &e;
    return nullptr;
}

class ScanMendsTest : public vextest::TargetRootTest {};

// A fragment quarantined for damaged text takes no companion with it: the
// jar's, the settings file's, a storage's settings file's.
TEST_F(ScanMendsTest, QuarantinedFragmentLeavesTheSameNamedCompanionAlone) {
    const std::string digest = "0123456789abcdef";
    for (const char *stem : {"vexjar", "kiv", "plant"}) {
        const std::string base = std::string(kSystem) + stem;
        vextest::WriteFile(base + ".ini", "[A]\r\nx=1\r\n");
        vextest::WriteFile(base + ".ve5", digest);
        WriteFragment(base + ".ver", std::string("\xff\xfe[\x00K\x00]\x00", 8));
    }
    ExpectModuleStarts();
    for (const char *stem : {"vexjar", "kiv", "plant"}) {
        const std::string base = std::string(kSystem) + stem;
        EXPECT_FALSE(vextest::Exists(base + ".ver")) << stem;
        ASSERT_TRUE(vextest::Exists(base + ".ve5")) << stem;
        EXPECT_EQ(digest, vextest::ReadFile(base + ".ve5")) << stem;
    }
}

// [VERContentsSection] and [Registration] of a fragment are not merged;
// its [KIV] is, and is reported as changing the database's settings.
TEST_F(ScanMendsTest, FragmentCannotRewriteTheRegistrarsBookkeeping) {
    WriteFragment(kValves, kValvesText, 1500000000);
    ExpectModuleStarts();
    const std::string evil = "/c/zo-rt/system/evil.ver";
    WriteFragment(evil,
                  "[KIV]\r\nCacheSize = \"1\"\r\n"
                  "[VERContentsSection]\r\nPumpExpert = \"/c/zo-rt/system/evil.ver\"\r\n"
                  "[Registration]\r\n/c/zo-rt/system/valves.ver = \"1 1\"\r\n",
                  1500000100);
    {
        Registrar r;
        EXPECT_EQ(kValves, Value(*r, "VERContentsSection", "PumpExpert"));
        EXPECT_NE("1 1", Value(*r, "Registration", kValves));
        EXPECT_EQ("1", Value(*r, "KIV", "CacheSize"));
        const vex::FragmentReport *f = r->StartUpReport().Fragment(evil);
        ASSERT_NE(nullptr, f);
        EXPECT_EQ(vex::FragmentOutcome::Merged, f->outcome);
        EXPECT_EQ((std::vector<std::string>{"VERContentsSection", "Registration"}), f->refusedSections);
        ASSERT_EQ(1u, f->settingsChanged.size());
        EXPECT_EQ("CacheSize", f->settingsChanged[0].key);
        EXPECT_EQ("1", f->settingsChanged[0].after);
    }
    ASSERT_EQ(0, unlink(vextest::HostPath(evil).c_str()));
    ExpectModuleStarts();
    const std::string text = DatabaseText();
    EXPECT_TRUE(Contains(text, "[PumpExpert]")) << text;
    EXPECT_TRUE(Contains(text, "[ValveExpert]")) << text;
}

// A component taken over by a second fragment comes back from the first
// when the second goes, in the same start, with the first one's values.
TEST_F(ScanMendsTest, TakenOverComponentComesBackWhenTheTakerIsDeleted) {
    WriteFragment(kValves, kValvesText, 1500000000);
    ExpectModuleStarts();
    const std::string dup = "/c/zo-rt/system/dupname.ver";
    WriteFragment(dup,
                  "[KIVComponents]\r\nPumpExpert=PumpExpert\r\n[PumpExpert]\r\n"
                  "Identifier={0B7E4A10-3C2D-4F5E-8A9B-C0D1E2F30402}\r\nFileName=other.out\r\nTitle=Other\r\n",
                  1500000100);
    {
        Registrar r;
        const vex::ComponentEvent *taken = Event(r->StartUpReport(), "PumpExpert", vex::ComponentChange::TakenOver);
        ASSERT_NE(nullptr, taken);
        EXPECT_EQ(dup, taken->fragment);
        EXPECT_EQ(kValves, taken->previousFragment);
        EXPECT_EQ("Other", Value(*r, "PumpExpert", "Title"));
    }
    ASSERT_EQ(0, unlink(vextest::HostPath(dup).c_str()));
    {
        Registrar r;
        const vex::ScanReport &report = r->StartUpReport();
        const vex::ComponentEvent *removed = Event(report, "PumpExpert", vex::ComponentChange::Removed);
        ASSERT_NE(nullptr, removed);
        EXPECT_EQ(vex::RemovalReason::FragmentGone, removed->removal);
        const vex::ComponentEvent *back = Event(report, "PumpExpert", vex::ComponentChange::GivenBack);
        ASSERT_NE(nullptr, back);
        EXPECT_EQ(kValves, back->fragment);
        EXPECT_EQ(dup, back->previousFragment);
        const vex::FragmentReport *valves = report.Fragment(kValves);
        ASSERT_NE(nullptr, valves);
        EXPECT_EQ(vex::FragmentOutcome::MergedAgain, valves->outcome);
        EXPECT_EQ(vex::MergedAgainReason::GivesBack, valves->mergedAgain);
        EXPECT_EQ(std::vector<std::string>{"PumpExpert"}, valves->givesBack);
        EXPECT_EQ("Pump", Value(*r, "PumpExpert", "Title"));
        EXPECT_EQ(kValves, Value(*r, "VERContentsSection", "PumpExpert"));
    }
    // Through the module too, and stable: the next start changes nothing.
    ExpectModuleStarts();
    const std::string text = DatabaseText();
    EXPECT_TRUE(Contains(text, "Title = \"Pump\"") || Contains(text, "Title=\"Pump\"")) << text;
    auto before = vextest::Snapshot(vextest::kSystemDir);
    ExpectModuleStarts();
    EXPECT_EQ(before, vextest::Snapshot(vextest::kSystemDir));
}

// A fragment defining the built-in dictionary is a conflict, not merged;
// deleting it never removes the built-in dictionary.
TEST_F(ScanMendsTest, BuiltInDictionaryIsNeitherMergedNorRemoved) {
    const std::string dd = "/c/zo-rt/system/mydd.ver";
    WriteFragment(dd, "[KIVComponents]\r\nvexdd=vexdd\r\n[vexdd]\r\nIdentifier=11111111-2222-3333-4444-555555555555\r\n"
                      "FileName=fake\r\nSchemaVersion=9\r\nPrefix=xx\r\n");
    {
        Registrar r;
        const vex::FragmentReport *f = r->StartUpReport().Fragment(dd);
        ASSERT_NE(nullptr, f);
        EXPECT_EQ(2u, f->builtInConflicts.size());
        EXPECT_TRUE(f->components.empty());
        EXPECT_EQ("ve", Value(*r, "vexdd", "Prefix"));
        EXPECT_EQ("<none>", Value(*r, "VERContentsSection", "vexdd"));
    }
    // A database from before, which recorded the built-in dictionary as the
    // fragment's, loses nothing either when the fragment goes.
    {
        Registrar r;
        r->Database()->SetString("VERContentsSection", "vexdd", dd.c_str(), true);
        r->SaveDatabase();
    }
    ASSERT_EQ(0, unlink(vextest::HostPath(dd).c_str()));
    Registrar r;
    EXPECT_TRUE(HasSection(*r, "vexdd"));
    EXPECT_EQ("vexdd", Value(*r, "KIVComponents", "vexdd"));
    EXPECT_EQ(nullptr, Event(r->StartUpReport(), "vexdd", vex::ComponentChange::Removed));
}

// A companion cut short by a full disk or a power loss: the start that
// quarantines the database rebuilds it from every fragment.
TEST_F(ScanMendsTest, ShortOrEmptyCompanionIsRebuiltByTheSameStart) {
    WriteFragment(kValves, kValvesText);
    for (const std::string &companion : {std::string(), std::string("01234")}) {
        SCOPED_TRACE(companion.size());
        ExpectModuleStarts();
        vextest::WriteFile(kCompanion, companion);
        ExpectModuleStarts();
        const std::string text = DatabaseText();
        EXPECT_TRUE(Contains(text, "[PumpExpert]")) << text;
        EXPECT_TRUE(Contains(text, "[vexdd]")) << text;
        EXPECT_EQ(16u, vextest::ReadFile(kCompanion).size());
    }
}

// A fragment rewritten within the second of the last scan is merged again;
// a stamp of whole seconds from an older database counts as unchanged.
TEST_F(ScanMendsTest, FragmentTimesCompareAtTheStampsFullResolution) {
    auto setTime = [](const char *path, time_t seconds, long nanoseconds) {
        struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
        ASSERT_EQ(0, utimensat(AT_FDCWD, vextest::HostPath(path).c_str(), times, 0));
    };
    WriteFragment(kValves, kValvesText);
    setTime(kValves, 1500000000, 100000000);
    ExpectModuleStarts();
    vextest::WriteFile(kValves, std::string(kValvesText) + "[Late]\r\nx=1\r\n");
    setTime(kValves, 1500000000, 900000000);
    {
        Registrar r;
        EXPECT_TRUE(HasSection(*r, "Late"));
        const vex::FragmentReport *f = r->StartUpReport().Fragment(kValves);
        ASSERT_NE(nullptr, f);
        EXPECT_EQ(vex::FragmentOutcome::MergedAgain, f->outcome);
        // As an older database recorded it: whole seconds.
        const uint64_t units = (uint64_t(1500000000) + 11644473600ull) * 10000000ull;
        r->Database()->SetString("Registration", kValves,
                                 (std::to_string(units >> 32) + " " + std::to_string(uint32_t(units))).c_str(), true);
        r->SaveDatabase();
    }
    Registrar r;
    const vex::FragmentReport *f = r->StartUpReport().Fragment(kValves);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(vex::FragmentOutcome::Unchanged, f->outcome);
    EXPECT_FALSE(r->Database()->IsDirty());
}

// Touched one second after a scan (not 10^8 s): merged again.
TEST_F(ScanMendsTest, FragmentTouchedOneSecondAfterTheScanIsMergedAgain) {
    WriteFragment(kValves, kValvesText, 1500000000);
    ExpectModuleStarts();
    {
        Registrar r;
        r->Database()->SetString("PumpExpert", "Stale", "1", true);
        r->SaveDatabase();
    }
    SetModified(kValves, 1500000001);
    ExpectModuleStarts();
    EXPECT_FALSE(Contains(DatabaseText(), "Stale"));
}

// Unreadable for want of permission: skipped with a warning, left in
// place, merged once it can be read.
TEST_F(ScanMendsTest, FragmentWithoutReadPermissionIsSkippedNotQuarantined) {
    WriteFragment(kValves, kValvesText);
    plat_fault_inject(PLAT_OP_OPEN, 0, -1, EACCES, "valves.ver");
    {
        Registrar r;
        const vex::FragmentReport *f = r->StartUpReport().Fragment(kValves);
        ASSERT_NE(nullptr, f);
        EXPECT_EQ(vex::FragmentOutcome::Skipped, f->outcome);
        EXPECT_EQ(vex::SkipReason::NoPermission, f->skipped);
        EXPECT_FALSE(HasSection(*r, "PumpExpert"));
    }
    plat_fault_clear();
    EXPECT_TRUE(vextest::Exists(kValves));
    for (const std::string &name : vextest::ListDirectory(vextest::kSystemDir))
        EXPECT_EQ(std::string::npos, name.find(".bad")) << name;
    Registrar r;
    EXPECT_TRUE(HasSection(*r, "PumpExpert"));
}

// A fragment whose read fails once is read again by its manager, which
// loads it: it is merged, not moved aside.
TEST_F(ScanMendsTest, FragmentWhoseFirstReadFailsIsReadAgainAndMerged) {
    WriteFragment(kValves, kValvesText);
    plat_fault_inject(PLAT_OP_READ, 0, 1, EIO, "valves.ver");
    Registrar r;
    EXPECT_EQ(1, plat_fault_fired(PLAT_OP_READ));
    plat_fault_clear();
    const vex::FragmentReport *f = r->StartUpReport().Fragment(kValves);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(vex::FragmentOutcome::Merged, f->outcome);
    EXPECT_TRUE(HasSection(*r, "PumpExpert"));
    EXPECT_TRUE(vextest::Exists(kValves));
}

// Only a regular file is the database: a fifo (which would block every
// open), a directory or a dangling link in its place, or a companion that
// is a directory, fail the start at once, with the cause, and quarantine
// nothing.
TEST_F(ScanMendsTest, DatabaseThatIsNotARegularFileFailsTheStartAtOnce) {
    WriteFragment(kValves, kValvesText);
    struct Case {
        const char *what;
        std::function<void()> lay;
        vex::DatabaseOpening opening;
    } cases[] = {
        {"fifo", [] { ASSERT_EQ(0, mkfifo(vextest::HostPath(kDatabase).c_str(), 0644)); },
         vex::DatabaseOpening::NotARegularFile},
        {"directory", [] { ASSERT_EQ(0, mkdir(vextest::HostPath(kDatabase).c_str(), 0755)); },
         vex::DatabaseOpening::NotARegularFile},
        {"dangling link", [] { ASSERT_EQ(0, symlink("nowhere.ver", vextest::HostPath(kDatabase).c_str())); },
         vex::DatabaseOpening::NotARegularFile},
        {"companion directory", [] { ASSERT_EQ(0, mkdir(vextest::HostPath(kCompanion).c_str(), 0755)); },
         vex::DatabaseOpening::CompanionNotARegularFile},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.lay();
        for (int start = 0; start < 2; ++start)
            ExpectModuleStarts();
        {
            Registrar r;
            EXPECT_EQ(nullptr, r->Database());
            EXPECT_EQ(c.opening, r->StartUpReport().database.opening);
            EXPECT_EQ(E_FAIL, r->StartUpReport().database.result);
            ASSERT_FALSE(r->StartUpReport().warnings.empty());
            EXPECT_NE(std::string::npos, r->StartUpReport().warnings[0].text.find(kDatabase));
        }
        for (const std::string &name : vextest::ListDirectory(vextest::kSystemDir))
            EXPECT_EQ(std::string::npos, name.find(".bad")) << name;
        for (const char *f : {kDatabase, kCompanion}) {
            unlink(vextest::HostPath(f).c_str());
            rmdir(vextest::HostPath(f).c_str());
        }
    }
}

// The start looks at the database's name before it takes the lock: another
// process may make the database between that look's two calls (its first
// start). A name that was absent at the stat and holds the database at the
// look that follows no link (the stat's answer is made absent here) is the
// database, opened as usual, never a link that leads nowhere; so is a link
// whose target appeared in between.
TEST_F(ScanMendsTest, DatabaseMadeWhileTheStartLooksIsOpened) {
    WriteFragment(kValves, kValvesText);
    ExpectModuleStarts();
    struct Case {
        const char *what;
        std::function<void()> lay;
    } cases[] = {
        {"file", [] {}},
        {"link to the file",
         [] {
             ASSERT_EQ(0, mkdir(vextest::HostPath("/c/data").c_str(), 0755));
             ASSERT_EQ(0, rename(vextest::HostPath(kDatabase).c_str(), vextest::HostPath("/c/data/vex.ver").c_str()));
             ASSERT_EQ(0, symlink("../../data/vex.ver", vextest::HostPath(kDatabase).c_str()));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.lay();
        plat_fault_inject(PLAT_OP_STAT, 0, 1, ENOENT, "system/vex.ver");
        {
            Registrar r;
            EXPECT_EQ(1, plat_fault_fired(PLAT_OP_STAT));
            plat_fault_clear();
            ASSERT_NE(nullptr, r->Database());
            EXPECT_EQ(vex::DatabaseOpening::Verified, r->StartUpReport().database.opening);
            EXPECT_EQ(S_OK, r->StartUpReport().database.result);
            EXPECT_TRUE(HasSection(*r, "PumpExpert"));
        }
        for (const std::string &name : vextest::ListDirectory(vextest::kSystemDir))
            EXPECT_EQ(std::string::npos, name.find(".bad")) << name;
    }
}

// A link to the database, or a database reached through a link: the link
// is not a fragment, the linked database works.
TEST_F(ScanMendsTest, LinksToTheDatabaseAreNeverFragments) {
    WriteFragment(kValves, kValvesText);
    ExpectModuleStarts();
    const std::string link = "/c/zo-rt/system/self.ver";
    ASSERT_EQ(0, symlink("vex.ver", vextest::HostPath(link).c_str()));
    {
        Registrar r;
        const vex::FragmentReport *f = r->StartUpReport().Fragment(link);
        ASSERT_NE(nullptr, f);
        EXPECT_EQ(vex::SkipReason::IsTheDatabase, f->skipped);
        EXPECT_EQ("<none>", Value(*r, "Registration", link.c_str()));
    }
    const std::string text = DatabaseText();
    ExpectModuleStarts();
    EXPECT_EQ(text, DatabaseText());
    // The database itself a link to a file elsewhere in the root.
    unlink(vextest::HostPath(link).c_str());
    vextest::WriteFile("/c/data/vex.ver", text);
    ASSERT_EQ(0, rename(vextest::HostPath(kDatabase).c_str(), vextest::HostPath("/c/data/vex.ver").c_str()));
    ASSERT_EQ(0, symlink("../../data/vex.ver", vextest::HostPath(kDatabase).c_str()));
    ExpectModuleStarts();
    EXPECT_TRUE(Contains(vextest::ReadFile("/c/data/vex.ver"), "[PumpExpert]"));
}

// Names that cannot be stored as a key that reads back are skipped, so the
// database is not rewritten at every start; a fragment whose companion is
// the database's is skipped like a lock-name twin.
TEST_F(ScanMendsTest, FragmentsWhoseNamesCannotBeRecordedAreSkipped) {
    WriteFragment(kValves, kValvesText);
    WriteFragment("/c/zo-rt/system/a=b.ver", "[KIVComponents]\r\nAB=AB\r\n[AB]\r\nIdentifier=x\r\n");
    {
        Registrar r;
        const vex::FragmentReport *f = r->StartUpReport().Fragment("/c/zo-rt/system/a=b.ver");
        ASSERT_NE(nullptr, f);
        EXPECT_EQ(vex::SkipReason::NameNotStorable, f->skipped);
        EXPECT_FALSE(HasSection(*r, "AB"));
    }
    auto before = vextest::Snapshot(vextest::kSystemDir);
    ExpectModuleStarts();
    EXPECT_EQ(before, vextest::Snapshot(vextest::kSystemDir));

    // A database without an extension beside a broken fragment of its stem.
    WriteFragment("/c/inst/reg.ver", std::string("\xff\xfe[\x00", 4));
    WriteFragment("/c/inst/good.ver", "[KIVComponents]\r\nG=G\r\n[G]\r\nIdentifier=x\r\n");
    ExpectModuleStarts(u"/c/inst/reg", u"/c/inst");
    ASSERT_TRUE(vextest::Exists("/c/inst/reg.ve5"));
    EXPECT_EQ(16u, vextest::ReadFile("/c/inst/reg.ve5").size());
    EXPECT_TRUE(vextest::Exists("/c/inst/reg.ver"));
    EXPECT_TRUE(Contains(vextest::ReadFile("/c/inst/reg"), "[G]"));
    Registrar r(u"/c/inst/reg", u"/c/inst");
    const vex::FragmentReport *f = r->StartUpReport().Fragment("/c/inst/reg.ver");
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(vex::SkipReason::DatabaseCompanion, f->skipped);
}

// Equal identifiers, or none: the report says what the table keeps and
// what it drops. Of components sharing an identifier the table keeps the
// last listed, however far apart they are listed.
TEST_F(ScanMendsTest, ComponentsTheTableCannotHoldAsListedAreReported) {
    WriteFragment("/c/zo-rt/system/twins.ver",
                  "[KIVComponents]\r\nFirst=First\r\nSecond=Second\r\nNoId=NoId\r\nAlsoNoId=AlsoNoId\r\n"
                  "One=One\r\nOther=Other\r\nTwo=Two\r\nThree=Three\r\n"
                  "[First]\r\nIdentifier=0A1B2C3D-1111-2222-3333-444455556666\r\nFileName=f.out\r\n"
                  "[Second]\r\nIdentifier={0A1B2C3D-1111-2222-3333-444455556666}\r\nFileName=s.out\r\n"
                  "[NoId]\r\nFileName=n.out\r\n[AlsoNoId]\r\nIdentifier=garbage\r\nFileName=a.out\r\n"
                  "[One]\r\nIdentifier=5A1B2C3D-1111-2222-3333-444455556666\r\nFileName=o.out\r\n"
                  "[Other]\r\nIdentifier=6A1B2C3D-1111-2222-3333-444455556666\r\nFileName=x.out\r\n"
                  "[Two]\r\nIdentifier={5a1b2c3d-1111-2222-3333-444455556666}\r\nFileName=t.out\r\n"
                  "[Three]\r\nIdentifier=5A1B2C3D-1111-2222-3333-444455556666\r\nFileName=h.out\r\n");
    struct Drop {
        const char *name, *kept;
        vex::TableDropReason reason;
        const char *identifier; // as stored (braces taken away by the merge)
    } expected[] = {
        {"First", "Second", vex::TableDropReason::DuplicateIdentifier, "0A1B2C3D-1111-2222-3333-444455556666"},
        {"NoId", "AlsoNoId", vex::TableDropReason::NoIdentifier, ""},
        {"One", "Three", vex::TableDropReason::DuplicateIdentifier, "5A1B2C3D-1111-2222-3333-444455556666"},
        {"Two", "Three", vex::TableDropReason::DuplicateIdentifier, "5a1b2c3d-1111-2222-3333-444455556666"},
    };
    Registrar r;
    const std::vector<vex::TableDrop> &drops = r->StartUpReport().tableDrops;
    ASSERT_EQ(sizeof expected / sizeof expected[0], drops.size());
    for (size_t i = 0; i < drops.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(expected[i].name, drops[i].name);
        EXPECT_EQ(expected[i].kept, drops[i].keptName);
        EXPECT_EQ(expected[i].reason, drops[i].reason);
        EXPECT_EQ(expected[i].identifier, drops[i].identifier);
        EXPECT_EQ("/c/zo-rt/system/twins.ver", drops[i].fragment);
    }
}


class ScanReportTest : public vextest::TargetRootTest {};

// Fragments are taken in the byte order of their paths, whatever order the
// directory lists them in: names alike in their first eight bytes after
// the directory and apart later, names that begin others, upper case
// before lower, bytes above 0x7F last.
TEST_F(ScanReportTest, FragmentsAreTakenInTheByteOrderOfTheirPaths) {
    const std::vector<std::string> names = {
        "A.ver",         "Zz.ver",           "a.ver",          "abcdefgh.ver",      "abcdefgh1.ver",
        "abcdefgh2.ver", "abcdefghij_a.ver", "abcdefghij.ver", "abcdefgh\xc3\xa9.ver", "b.ver",
        "ab.ver",        "abc.ver",          "\xc3\xa9.ver",     "~.ver",             "abcdefg.ver"};
    std::vector<std::string> paths;
    for (const std::string &name : names) {
        paths.push_back("/c/zo-rt/system/" + name);
        WriteFragment(paths.back(), "[KIVComponents]\r\n");
    }
    std::vector<std::string> expected = paths;
    std::sort(expected.begin(), expected.end());
    Registrar r;
    std::vector<std::string> taken;
    for (const vex::FragmentReport &fragment : r->StartUpReport().fragments)
        taken.push_back(fragment.path);
    EXPECT_EQ(expected, taken);
}

// The report after each path of the start-up: the first scan, nothing
// changed, a damaged database, a lock-name twin.
TEST_F(ScanReportTest, ReportSaysWhatEachPathOfTheStartUpDid) {
    WriteFragment(kValves, kValvesText, 1500000000);
    {
        Registrar r;
        const vex::ScanReport &report = r->StartUpReport();
        EXPECT_EQ(vex::DatabaseOpening::Created, report.database.opening);
        EXPECT_TRUE(report.database.saved);
        EXPECT_EQ(vex::FragmentOutcome::Merged, report.Fragment(kValves)->outcome);
        EXPECT_NE(nullptr, Event(report, "PumpExpert", vex::ComponentChange::Added));
        EXPECT_NE(nullptr, Event(report, "ValveExpert", vex::ComponentChange::Added));
    }
    {
        Registrar r;
        const vex::ScanReport &report = r->StartUpReport();
        EXPECT_EQ(vex::DatabaseOpening::Verified, report.database.opening);
        EXPECT_FALSE(report.database.saved);
        EXPECT_EQ(vex::FragmentOutcome::Unchanged, report.Fragment(kValves)->outcome);
        EXPECT_EQ((std::vector<std::string>{"ValveExpert", "PumpExpert"}), report.Fragment(kValves)->components);
        EXPECT_TRUE(report.components.empty());
    }
    vextest::WriteFile(kDatabase, DatabaseText() + "[Hand]\r\n");
    WriteFragment("/c/zo-rt/system/vex..ver", "[KIVComponents]\r\nTwin=Twin\r\n");
    {
        Registrar r;
        const vex::ScanReport &report = r->StartUpReport();
        EXPECT_EQ(vex::DatabaseOpening::DigestMismatch, report.database.opening);
        EXPECT_TRUE(vextest::Exists(report.database.quarantinedAs)) << report.database.quarantinedAs;
        EXPECT_EQ(vex::FragmentOutcome::Merged, report.Fragment(kValves)->outcome);
        const vex::FragmentReport *twin = report.Fragment("/c/zo-rt/system/vex..ver");
        ASSERT_NE(nullptr, twin);
        EXPECT_EQ(vex::SkipReason::DatabaseLock, twin->skipped);
        bool named = false;
        for (const vex::ScanWarning &w : report.warnings)
            named = named || (w.fragment == "/c/zo-rt/system/vex..ver" &&
                              w.text.find("/c/zo-rt/system/vex..ver") != std::string::npos);
        EXPECT_TRUE(named);
    }
}


// A fragment renamed to another letter case (its time kept) is the same
// fragment: its record and its contents entries are found under the new
// name, it is unchanged, and its components stay.
TEST_F(ScanReportTest, FragmentRenamedInLetterCaseKeepsItsComponents) {
    WriteFragment(kValves, kValvesText, 1500000000);
    { Registrar r; }
    const std::string renamed = "/c/zo-rt/system/VALVES.ver";
    ASSERT_EQ(0, rename(vextest::HostPath(kValves).c_str(), vextest::HostPath(renamed).c_str()));
    Registrar r;
    const vex::ScanReport &report = r->StartUpReport();
    const vex::FragmentReport *f = report.Fragment(renamed);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(vex::FragmentOutcome::Unchanged, f->outcome);
    EXPECT_EQ((std::vector<std::string>{"ValveExpert", "PumpExpert"}), f->components);
    EXPECT_TRUE(report.components.empty());
    EXPECT_TRUE(HasSection(*r, "PumpExpert"));
    EXPECT_TRUE(HasSection(*r, "ValveExpert"));
    EXPECT_FALSE(r->Database()->IsDirty());
}

class ScanDigestTest : public vextest::TargetRootTest {};

// Opened without a digest (no companion, or the placeholder) and changed by
// nothing: the start still gives it its digest.
TEST_F(ScanDigestTest, DatabaseOpenedWithoutADigestGetsOneAtThatStart) {
    WriteFragment(kValves, kValvesText, 1500000000);
    ExpectModuleStarts();
    const std::string text = DatabaseText();
    uint8_t digest[16];
    Cmd5vex::Digest(text.data(), text.size(), digest);
    for (const char *companion : {"", "0000000000000000"}) {
        SCOPED_TRACE(companion);
        unlink(vextest::HostPath(kCompanion).c_str());
        if (companion[0])
            vextest::WriteFile(kCompanion, companion);
        {
            Registrar r;
            EXPECT_TRUE(r->StartUpReport().database.gotDigest);
        }
        EXPECT_EQ(text, DatabaseText());
        EXPECT_EQ(std::string((const char *)digest, 16), vextest::ReadFile(kCompanion));
    }
}


class ScanReservedNameTest : public vextest::TargetRootTest {};

// A component named like one of the database's own sections is not merged
// (its removal would take the section with it), and an old database that
// recorded one loses no section when the fragment goes.
TEST_F(ScanReservedNameTest, ComponentsNamedLikeTheDatabasesSectionsAreRefused) {
    WriteFragment(kValves, kValvesText, 1500000000);
    const std::string odd = "/c/zo-rt/system/odd.ver";
    WriteFragment(odd, "[KIVComponents]\r\nKIVComponents=KIVComponents\r\nRegistration=Registration\r\nKIV=KIV\r\n",
                  1500000100);
    {
        Registrar r;
        const vex::FragmentReport *f = r->StartUpReport().Fragment(odd);
        ASSERT_NE(nullptr, f);
        EXPECT_EQ(3u, f->refusedSections.size());
        EXPECT_TRUE(f->components.empty());
        // A database from before, which recorded them as the fragment's.
        for (const char *name : {"KIVComponents", "Registration", "KIV"})
            r->Database()->SetString("VERContentsSection", name, odd.c_str(), true);
        r->SaveDatabase();
    }
    ASSERT_EQ(0, unlink(vextest::HostPath(odd).c_str()));
    Registrar r;
    EXPECT_EQ("ValveExpert", Value(*r, "KIVComponents", "ValveExpert"));
    EXPECT_NE("<none>", Value(*r, "Registration", kValves));
    EXPECT_EQ("0", Value(*r, "KIV", "SchemaVersion"));
    EXPECT_EQ(vex::FragmentOutcome::Unchanged, r->StartUpReport().Fragment(kValves)->outcome);
}

} // namespace
