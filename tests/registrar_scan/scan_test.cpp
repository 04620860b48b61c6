// The start-up scan over target roots laid out by the tests: what a merge
// writes, when a fragment is merged again, what a deleted fragment takes
// with it, and which files are never fragments.
#include <gtest/gtest.h>

#include <stdio.h>

#include "registrar_scan/scan_support.h"
#include "source/Pharlap/vexRegistrationScan.h"

namespace {

using namespace scantest;

const char kDictFragment[] = "/c/zo-rt/system/dict.ver";
const char kDictText[] =
    "[KIVComponents]\r\nMyDict=MyDict\r\n"
    "[MyDict]\r\nIdentifier={0A1B2C3D-1111-2222-3333-444455556666}\r\nFileName=mydict\r\nSchemaVersion=5\r\n";
const char kExpertFragment[] = "/c/zo-rt/system/expert.ver";
const char kExpertText[] =
    "[KIVComponents]\r\nMyExpert=MyExpert\r\nOther=Other\r\n"
    "[MyExpert]\r\nIdentifier=0A1B2C3D-1111-2222-3333-777788889999\r\nFileName=sub/myexpert\r\nPnP=\"x\"\r\n"
    "[Other]\r\nIdentifier=0A1B2C3D-1111-2222-3333-000000000001\r\nFileName=/c/o/other.vee\r\n";

// The stamp of a whole second since 1970 as the database records it.
std::string StampText(time_t seconds) {
    uint64_t units = (uint64_t(seconds) + 11644473600ull) * 10000000ull;
    char text[64];
    snprintf(text, sizeof text, "%lu %lu", (unsigned long)(units >> 32), (unsigned long)(uint32_t)units);
    return text;
}

class ScanTest : public vextest::TargetRootTest {};

TEST_F(ScanTest, MergeCopiesSectionsAndCompletesNamesAndIdentifiers) {
    WriteFragment(kDictFragment, kDictText, 1500000000);
    WriteFragment(kExpertFragment, kExpertText, 1500000100);
    Registrar r;
    struct Case {
        const char *section, *key;
        std::string value;
    } cases[] = {
        {"KIVComponents", "MyDict", "MyDict"},
        {"KIVComponents", "MyExpert", "MyExpert"},
        {"MyDict", "Identifier", "0A1B2C3D-1111-2222-3333-444455556666"},
        {"MyDict", "FileName", "/c/zo-rt/system/mydict.out"},
        {"MyDict", "SchemaVersion", "5"},
        {"MyDict", "FragmentRegistered", "23"},
        {"MyExpert", "Identifier", "0A1B2C3D-1111-2222-3333-777788889999"},
        {"MyExpert", "FileName", "sub/myexpert.vee"},
        {"MyExpert", "FragmentRegistered", "<none>"},
        {"Other", "FileName", "/c/o/other.vee"},
        {"VERContentsSection", "MyDict", kDictFragment},
        {"VERContentsSection", "Other", kExpertFragment},
        {"Registration", kDictFragment, StampText(1500000000)},
        {"Registration", kExpertFragment, StampText(1500000100)},
        // The built-in dictionary.
        {"vexdd", "Identifier", "7C5C89AB-761C-4654-9DA6-06386F3BAC08"},
        {"vexdd", "FileName", "/c/zo-rt/system/vexdd.out"},
        {"vexdd", "Prefix", "ve"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.value, Value(*r, c.section, c.key)) << c.section << "/" << c.key;
    // Values from a fragment are written quoted, numbers included.
    r->SaveDatabase();
    EXPECT_TRUE(Contains(DatabaseText(), "SchemaVersion = \"5\"") || Contains(DatabaseText(), "SchemaVersion=\"5\""))
        << DatabaseText();
}

TEST_F(ScanTest, UpToDateScanSavesNothing) {
    WriteFragment(kDictFragment, kDictText);
    WriteFragment(kExpertFragment, kExpertText);
    { Registrar first; }
    auto before = vextest::Snapshot(vextest::kSystemDir);
    { Registrar second; }
    EXPECT_EQ(before, vextest::Snapshot(vextest::kSystemDir));
}

// Not only the same bytes: an up-to-date start (the built-in dictionary
// registered again with the values it has) writes neither the database nor
// its companion, which every save replaces by a move (a new inode).
TEST_F(ScanTest, UpToDateStartRewritesNeitherTheDatabaseNorItsCompanion) {
    WriteFragment(kDictFragment, kDictText);
    WriteFragment(kExpertFragment, kExpertText);
    { Registrar first; }
    auto identity = [](const char *path) {
        struct stat st;
        EXPECT_EQ(0, stat(vextest::HostPath(path).c_str(), &st)) << path;
        return std::to_string(st.st_ino) + "@" + std::to_string(st.st_mtim.tv_sec) + "." +
               std::to_string(st.st_mtim.tv_nsec);
    };
    const std::string database = identity(kDatabase), companion = identity(kCompanion);
    { Registrar second; }
    EXPECT_EQ(database, identity(kDatabase));
    EXPECT_EQ(companion, identity(kCompanion));
    // A real change is still saved.
    {
        Registrar third;
        EXPECT_EQ(S_OK, third->SetStorageServerCacheSize(4096));
    }
    EXPECT_NE(database, identity(kDatabase));
}

TEST_F(ScanTest, TouchedFragmentLosesWhatItBroughtAndIsMergedAgain) {
    WriteFragment(kDictFragment, kDictText, 1500000000);
    WriteFragment(kExpertFragment, kExpertText, 1500000000);
    {
        Registrar r;
        // What the fragment brought last time, changed by hand since.
        r->Database()->SetString("MyDict", "Stale", "1", false);
        r->Database()->SetString("MyDict", "FragmentRegistered", "0", false);
        r->Database()->SetString("MyExpert", "Kept", "1", false);
        r->SaveDatabase();
    }
    SetModified(kDictFragment, 1600000000);
    Registrar r;
    EXPECT_EQ("<none>", Value(*r, "MyDict", "Stale"));
    EXPECT_EQ("23", Value(*r, "MyDict", "FragmentRegistered"));
    EXPECT_EQ("MyDict", Value(*r, "KIVComponents", "MyDict"));
    EXPECT_EQ(StampText(1600000000), Value(*r, "Registration", kDictFragment));
    // The other fragment's components stay as they are.
    EXPECT_EQ("1", Value(*r, "MyExpert", "Kept"));
}

TEST_F(ScanTest, DeletedFragmentTakesItsComponentsAtTheNextStart) {
    WriteFragment(kDictFragment, kDictText);
    WriteFragment(kExpertFragment, kExpertText);
    {
        Registrar r;
        // An old record under the file name alone goes too.
        r->Database()->SetString("Registration", "expert.ver", "1 2", true);
        r->SaveDatabase();
    }
    ASSERT_EQ(0, unlink(vextest::HostPath(kExpertFragment).c_str()));
    { Registrar r; }
    // Saved by the scan itself, with a digest that matches.
    std::string text = DatabaseText();
    for (const char *gone : {"MyExpert", "Other", "expert.ver"})
        EXPECT_FALSE(Contains(text, gone)) << gone << "\n" << text;
    EXPECT_TRUE(Contains(text, "[MyDict]"));
    uint8_t digest[16];
    Cmd5vex::Digest(text.data(), text.size(), digest);
    EXPECT_EQ(std::string((const char *)digest, 16), vextest::ReadFile(kCompanion));
}

TEST_F(ScanTest, ContinuationKeysNumberedTwoAndThreeAreOneComponent) {
    // Left separate by the engine (no key numbered 1 before them).
    vextest::WriteFile(kDatabase, "[KIVComponents]\r\nGone=\"Gone\"\r\nKept=\"Kept\"\r\n"
                                  "[Gone]\r\nIdentifier=\"x\"\r\n[Kept]\r\nIdentifier=\"y\"\r\n"
                                  "[VERContentsSection]\r\n"
                                  "Gone Line0002=\"/c/zo-rt/system/gone\"\r\n"
                                  "Gone Line0003=\".ver\"\r\n"
                                  "Kept Line0002=\"/c/zo-rt/system/kept\"\r\n"
                                  "Kept Line0003=\".txt\"\r\n");
    vextest::WriteFile("/c/zo-rt/system/kept.txt", "x");
    Registrar r;
    EXPECT_FALSE(HasSection(*r, "Gone"));
    EXPECT_EQ("<none>", Value(*r, "KIVComponents", "Gone"));
    EXPECT_EQ("<none>", Value(*r, "VERContentsSection", "Gone Line0002"));
    EXPECT_EQ("<none>", Value(*r, "VERContentsSection", "Gone Line0003"));
    // The joined path of the other names a file that exists.
    EXPECT_TRUE(HasSection(*r, "Kept"));
    EXPECT_EQ(".txt", Value(*r, "VERContentsSection", "Kept Line0003"));
}

TEST_F(ScanTest, DatabaseIsNeverAFragmentWhateverItsCase) {
    struct Case {
        const char16_t *database, *install;
        const char *databasePath, *onDisk;
    } cases[] = {
        {u"/c/zo-rt/system/vex.ver", u"/c/zo-rt/system", kDatabase, "/c/zo-rt/system/VEX.VER"},
        // Another name inside the install directory, spelt in another case.
        {u"/c/inst/reg.ver", u"/c/inst", "/c/inst/reg.ver", "/c/inst/Reg.Ver"},
        {u"/c/inst/reg.ver", u"/c/inst", "/c/inst/reg.ver", "/c/inst/reg.ver"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.onDisk);
        vextest::WriteFile(c.onDisk, "[KIVComponents]\r\nSelf=\"Self\"\r\n[Self]\r\nIdentifier=\"z\"\r\n");
        {
            Registrar r(c.database, c.install);
            ASSERT_NE(nullptr, r->Database());
            EXPECT_EQ("<none>", Value(*r, "Registration", c.onDisk));
            EXPECT_EQ("<none>", Value(*r, "VERContentsSection", "Self"));
        }
        unlink(vextest::HostPath(c.onDisk).c_str());
        unlink(vextest::HostPath(c.databasePath).c_str());
    }
}

// The database after a scan with each way of saving, from one starting
// state that has new, changed and deleted fragments.
TEST_F(ScanTest, OneSaveAtTheEndLeavesTheSameBytesAsOneSavePerFragment) {
    for (int i = 0; i < 40; ++i) {
        char path[64], text[512];
        snprintf(path, sizeof path, "/c/zo-rt/system/frag%02d.ver", i);
        snprintf(text, sizeof text,
                 "[KIVComponents]\r\nC%02d=C%02d\r\n[C%02d]\r\nIdentifier={0A1B2C3D-1111-2222-3333-0000000000%02d}\r\n"
                 "FileName=c%02d\r\n%s",
                 i, i, i, i, i, i % 3 == 0 ? "SchemaVersion=2\r\n" : "PnP=p\r\n");
        WriteFragment(path, text, 1500000000 + i);
    }
    { Registrar first; }
    for (int i = 0; i < 40; i += 7)
        SetModified("/c/zo-rt/system/frag" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".ver", 1600000000);
    unlink(vextest::HostPath("/c/zo-rt/system/frag05.ver").c_str());
    WriteFragment("/c/zo-rt/system/late.ver", "[KIVComponents]\r\nC03=C03\r\n[C03]\r\nIdentifier=\"moved\"\r\n");
    const std::string database = vextest::ReadFile(kDatabase), companion = vextest::ReadFile(kCompanion);

    std::string result[2];
    const vex::ScanSaving savings[2] = {vex::ScanSaving::PerFragment, vex::ScanSaving::AtEnd};
    for (int k = 0; k < 2; ++k) {
        vextest::WriteFile(kDatabase, database);
        vextest::WriteFile(kCompanion, companion);
        auto *r = new CvexPharlapRegistrar(zo::kel::String(u"/c/zo-rt/system/vex.ver"),
                                           zo::kel::String(u"/c/zo-rt/system"), false);
        r->AddRef();
        ASSERT_EQ(S_OK, r->OpenDatabase());
        vex::UpdateRegistrationFiles(*r, savings[k]);
        static_cast<IvexRegistrar2 *>(r)->Release();
        result[k] = vextest::ReadFile(kDatabase);
        uint8_t digest[16];
        Cmd5vex::Digest(result[k].data(), result[k].size(), digest);
        EXPECT_EQ(std::string((const char *)digest, 16), vextest::ReadFile(kCompanion));
    }
    EXPECT_EQ(result[0], result[1]);
    EXPECT_FALSE(Contains(result[1], "C05"));
    EXPECT_TRUE(Contains(result[1], "moved"));
}

} // namespace

namespace {

// The console lines of a start-up as "location: message", without the
// thread number between them.
std::vector<std::string> ConsoleLines(const std::string &text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        const size_t trace = line.find(" : trace 0 ");
        const size_t message = trace == std::string::npos ? trace : line.find(": ", trace + 11);
        if (message != std::string::npos)
            lines.push_back(line.substr(0, trace) + ": " + line.substr(message + 2));
        at = end + 1;
    }
    return lines;
}

// Through the module loaded in a child, so that the console trace level is
// read from this target root: a dictionary section the database holds
// without its keys, merged from a fragment without an identifier, gives the
// four warnings of the comparison, at trace level 2 and not at level 1.
TEST_F(ScanTest, DictionaryComparisonWarnsOfEveryValueItCannotRead) {
    const std::string failed = std::to_string((long)E_FAIL);
    const std::string where = "./source/Pharlap/vexPharlapRegistrar";
    const std::vector<std::string> warnings = {
        where + "(1858): Warning: Could not read id from section D, result = " + failed,
        where + "(1871): Warning: Could not read file name from section D, result = " + failed,
        where + "(1883): Warning: Could not read schema version from section D, result = " + failed,
        where + "(1903): Warning: Could not read id from section D in product ver, result = " + failed,
    };
    struct Case {
        const char *level;
        bool warned;
    } cases[] = {{"2 0", true}, {"1 0", false}};
    for (const Case &c : cases) {
        vextest::WriteFile(kDatabase, "[KIVComponents]\r\nD = \"D\"\r\n[D]\r\nPrefix = \"x\"\r\n");
        unlink(vextest::HostPath(kCompanion).c_str());
        vextest::WriteFile("/c/zo-rt/system/vextrace.txt", c.level);
        WriteFragment("/c/zo-rt/system/d.ver", "[KIVComponents]\r\nD = \"D\"\r\n[D]\r\nSchemaVersion = 1\r\n");
        const std::string out = vextest::HostPath("/c/tmp/out.txt");
        int status = RunWithDeadline(
            [&] {
                if (!freopen(out.c_str(), "w", stdout))
                    return 9;
                int rc = StartThroughModule();
                fflush(stdout);
                return rc;
            },
            20);
        ASSERT_TRUE(status >= 0 && WIFEXITED(status)) << status;
        EXPECT_EQ(0, WEXITSTATUS(status));
        const std::vector<std::string> lines = ConsoleLines(vextest::ReadFile("/c/tmp/out.txt"));
        EXPECT_EQ(c.warned ? warnings : std::vector<std::string>(), lines) << c.level;
    }
}

} // namespace
