// Data dictionaries: registration, the built-in record, the reset of the
// fragment-registered flags, and the dictionaries of the previous
// installation in the "Last" folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include <vector>

#include "registrar_scan/scan_support.h"
#include "source/Common/vexframe.h"
#include "vexutils/vexframe.h"

namespace {

using namespace scantest;

// Exercises the registrar's data-dictionary calls on records built by hand and on files in the
// target root. A record is registered or copied into the component table, then looked at in two
// places: as values of its database section and as the record GetComponent returns. Registering a
// dictionary does not add it to the table, so tests that need an entry there call AddComponent
// first. The later tests list and remove the .out files of the Last folder, and the last one runs
// in a child process to capture a console line.
const GUID kDictId = {0x0A1B2C3D, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};

// A null pointer gives an empty string, so a missing text fails a comparison instead of crashing
// the test. Each unit is cast to one char, so only ASCII text comes through unchanged.
std::string Narrow(const vexchar *text) {
    std::string out;
    for (; text && *text; ++text)
        out += (char)*text;
    return out;
}

// The three strings are duplicates owned by the record, so each caller frees it with
// vexutilsFreeComponent2. The identifier is the same in every record made here, which lets a
// second record with another name address the entry of the first.
_vexComponent2 Dictionary(const vexchar *name, const vexchar *file, const vexchar *prefix, uint32_t version) {
    _vexComponent2 r = {};
    r.size = sizeof r;
    r.typeVersion = 2;
    r.type = vexComponentDataDictionary;
    r.id = kDictId;
    vexDuplicateString2(name, &r.name);
    vexDuplicateString2(file, &r.fileName);
    vexDuplicateString2(prefix, &r.u.dictionary.prefix);
    r.u.dictionary.schemaVersion = version;
    // This number and the next lie above 2147483647, so code that handled them as signed 32-bit
    // values would write negative text; the first test expects 4000000000 and 4294967295 in the
    // section.
    r.u.dictionary.fragmentRegistered = 4000000000u;
    r.u.dictionary.lastInstalledSchemaVersion = 0xFFFFFFFFu;
    return r;
}

class DictionaryTest : public vextest::TargetRootTest {};

TEST_F(DictionaryTest, RegisterWritesTheSectionAndUpdatesOnlyAStoredDictionary) {
    Registrar r;
    _vexComponent2 first = Dictionary(u"Dict", u"/c/d/dict.out", u"dp", 3);
    EXPECT_EQ(S_OK, r->RegisterDataDictionary(&first));
    struct Case {
        const char *key, *value;
    } cases[] = {
        {"Identifier", "0A1B2C3D-1111-2222-3333-444455556666"}, {"FileName", "/c/d/dict.out"},
        {"SchemaVersion", "3"}, {"FragmentRegistered", "4000000000"},
        {"LastInstalledSchemaVersion", "4294967295"}, {"Prefix", "dp"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.value, Value(*r, "Dict", c.key)) << c.key;
    EXPECT_EQ("Dict", Value(*r, "KIVComponents", "Dict"));
    // A new identifier is not added to the table.
    _vexComponent2 out = {};
    EXPECT_EQ(E_INVALIDARG, r->GetComponent(kDictId, &out));

    // One in the table takes the new strings and numbers.
    auto stored = std::unique_ptr<CvexComponent>(new CvexComponent);
    // The table takes over the stored record, while first stays with the test and is freed below,
    // so the two must not share strings.
    CvexRegistrar::CopyComponentRecord(stored.get(), &first);
    r->AddComponent(std::move(stored));
    // Name, file, prefix and version all differ from the stored entry; only the identifier
    // matches, and that is enough for the update to find it.
    _vexComponent2 second = Dictionary(u"Dict2", u"/c/d/dict2.out", u"p2", 9);
    // Zero has to replace the stored 4000000000 like any other number, not be taken as a value
    // left out.
    second.u.dictionary.fragmentRegistered = 0;
    EXPECT_EQ(S_OK, r->RegisterDataDictionary(&second));
    ASSERT_EQ(S_OK, r->GetComponent(kDictId, &out));
    EXPECT_EQ("Dict2", Narrow(out.name));
    EXPECT_EQ("/c/d/dict2.out", Narrow(out.fileName));
    EXPECT_EQ("p2", Narrow(out.u.dictionary.prefix));
    EXPECT_EQ(9u, out.u.dictionary.schemaVersion);
    EXPECT_EQ(0u, out.u.dictionary.fragmentRegistered);
    // The record GetComponent filled in belongs to the caller and is freed separately from the two
    // passed in.
    vexutilsFreeComponent2(&out);
    vexutilsFreeComponent2(&first);
    vexutilsFreeComponent2(&second);
    EXPECT_EQ(E_POINTER, r->RegisterDataDictionary(nullptr));
}

TEST_F(DictionaryTest, BuiltInRecordIsTheVexddDictionary) {
    CvexComponent record;
    ASSERT_EQ(S_OK, vex::MakeBuiltInDictionaryRecord(record));
    // The size field gives the size of _vexComponent2, even though a CvexComponent is being
    // filled.
    EXPECT_EQ(sizeof(_vexComponent2), record.size);
    EXPECT_EQ(2, record.typeVersion);
    EXPECT_EQ(vexComponentDataDictionary, record.type);
    EXPECT_EQ("vexdd", Narrow(record.name));
    EXPECT_EQ("/c/zo-rt/system/vexdd.out", Narrow(record.fileName));
    EXPECT_EQ("ve", Narrow(record.u.dictionary.prefix));
    EXPECT_EQ(0, memcmp(&KivDictionaryID, &record.id, sizeof(GUID)));
    EXPECT_EQ(0u, record.u.dictionary.schemaVersion + record.u.dictionary.fragmentRegistered +
                      record.u.dictionary.lastInstalledSchemaVersion);
}

TEST_F(DictionaryTest, ResetClearsMergedFlagsAndSavesOnlyWhenOneWasSet) {
    // The fragment has to be in place before the registrar starts, because the start merges it.
    // Its text has no FragmentRegistered key, so the 23 read next was put there by the merge.
    WriteFragment("/c/zo-rt/system/d.ver", "[KIVComponents]\r\nD=D\r\n[D]\r\nIdentifier=\"x\"\r\nSchemaVersion=1\r\n");
    Registrar r;
    ASSERT_EQ("23", Value(*r, "D", "FragmentRegistered"));
    // The flag is kept both in the section and in the table's record. A record with the same name
    // and flag is added by hand so that the test can see the reset clear both.
    auto stored = std::unique_ptr<CvexComponent>(new CvexComponent);
    _vexComponent2 d = Dictionary(u"D", u"/c/d.out", u"d", 1);
    d.u.dictionary.fragmentRegistered = 23;
    CvexRegistrar::CopyComponentRecord(stored.get(), &d);
    r->AddComponent(std::move(stored));
    EXPECT_EQ(S_OK, r->ResetDDUpdatedFlags());
    EXPECT_EQ("0", Value(*r, "D", "FragmentRegistered"));
    // The text of the file is searched, not the registrar's values in memory, which shows that the
    // reset was saved. Spacing around the equals sign is left open.
    EXPECT_TRUE(Contains(DatabaseText(), "FragmentRegistered = 0") ||
                Contains(DatabaseText(), "FragmentRegistered=0"));
    _vexComponent2 out = {};
    ASSERT_EQ(S_OK, r->GetComponent(kDictId, &out));
    EXPECT_EQ(0u, out.u.dictionary.fragmentRegistered);
    vexutilsFreeComponent2(&out);
    vexutilsFreeComponent2(&d);

    // Every flag is 0 by now, so a second reset has nothing to save and must leave the system
    // directory as it was.
    auto before = vextest::Snapshot(vextest::kSystemDir);
    r->ResetDDUpdatedFlags();
    EXPECT_EQ(before, vextest::Snapshot(vextest::kSystemDir));
}

TEST_F(DictionaryTest, PreviousDictionariesAreListedAndRemoved) {
    Registrar r;
    uint32_t count = 7;
    // A marker that is never dereferenced: it is still there after the empty listing, which shows
    // that only the count is written in that case.
    vexchar **paths = reinterpret_cast<vexchar **>(1);
    // No out-pointers: nothing is looked at, not even the folder.
    EXPECT_EQ(S_OK, r->GetPreviousDictionaries(nullptr, nullptr, &paths));
    EXPECT_FALSE(vextest::Exists("/c/zo-rt/system/Last"));
    // Empty: S_FALSE, count 0, the folder made.
    EXPECT_EQ(S_FALSE, r->GetPreviousDictionaries(nullptr, &count, &paths));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(reinterpret_cast<vexchar **>(1), paths);
    struct stat st;
    EXPECT_EQ(0, stat(vextest::HostPath("/c/zo-rt/system/Last").c_str(), &st));

    // Without ".out" files a previous database stays; nothing to remove is
    // no failure and no partial result: S_OK.
    vextest::WriteFile("/c/zo-rt/system/Last/vex.ver", "[KIV]\r\n");
    EXPECT_EQ(S_OK, r->RemovePreviousDictionaries(nullptr));
    EXPECT_TRUE(vextest::Exists("/c/zo-rt/system/Last/vex.ver"));

    vextest::WriteFile("/c/zo-rt/system/Last/a.out", "a");
    vextest::WriteFile("/c/zo-rt/system/Last/b.out", "b");
    vextest::WriteFile("/c/zo-rt/system/Last/keep.txt", "k");
    ASSERT_EQ(S_OK, r->GetPreviousDictionaries(nullptr, &count, &paths));
    ASSERT_EQ(2u, count);
    // A set makes the comparison independent of the order in which the folder is read.
    std::set<std::string> listed;
    for (uint32_t i = 0; i < count; ++i) {
        listed.insert(Narrow(paths[i]));
        // The caller owns each path as well as the array, so the paths are freed first, while the
        // array can still be read.
        vexFree(paths[i]);
    }
    vexFree(paths);
    EXPECT_EQ((std::set<std::string>{"/c/zo-rt/system/Last/a.out", "/c/zo-rt/system/Last/b.out"}), listed);

    // Port-configuration options: an error line and nothing deleted.
    _vexStartupOptions options = {0, VEX_STARTUP_PORTCFG_OPTIONS};
    EXPECT_EQ(E_FAIL, r->RemovePreviousDictionaries(&options));
    EXPECT_TRUE(vextest::Exists("/c/zo-rt/system/Last/a.out"));

    // The same options record is accepted with other flags, so the refusal above came from the
    // port-configuration value and not from passing options at all.
    options.flags = 0x7F;
    EXPECT_EQ(S_OK, r->RemovePreviousDictionaries(&options));
    // The previous database goes together with the dictionaries: of a.out, b.out, vex.ver and
    // keep.txt only the last remains, whereas vex.ver stayed earlier when there was no .out file.
    EXPECT_EQ((std::vector<std::string>{"keep.txt"}), vextest::ListDirectory("/c/zo-rt/system/Last"));
    // A folder without a database once the dictionaries are gone: not a failure.
    vextest::WriteFile("/c/zo-rt/system/Last/c.out", "c");
    EXPECT_EQ(S_OK, r->RemovePreviousDictionaries(nullptr));
    EXPECT_EQ((std::vector<std::string>{"keep.txt"}), vextest::ListDirectory("/c/zo-rt/system/Last"));
}

// Through the module loaded in a child, so that the console trace level
// is read from this target root.
TEST_F(DictionaryTest, PortConfigurationErrorIsPrintedAtTraceLevelOne) {
    // Written before the child loads the module, so that the trace level is already there when the
    // module looks for it.
    vextest::WriteFile("/c/zo-rt/system/vextrace.txt", "1 0");
    const std::string out = vextest::HostPath("/c/tmp/out.txt");
    int status = RunWithDeadline(
        [&] {
            // Each step has its own exit code, 9 to 12, so the status printed on failure tells how
            // far the child came.
            if (!freopen(out.c_str(), "w", stdout))
                return 9;
            std::string path = vextest::ModuleDirectory() + "/vexutils.out";
            void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            auto get = module ? reinterpret_cast<HRESULT (*)(IvexRegistrar **)>(dlsym(module, "vexGetRegistrar"))
                              : nullptr;
            IvexRegistrar *registrar = nullptr;
            if (!get || get(&registrar) != S_OK)
                return 10;
            IvexDowngradeRegistrar *downgrade = nullptr;
            // The interface identifier is looked up in the loaded module too; dlsym gives its
            // address, which is checked for null before it is dereferenced.
            const IID *iid = static_cast<const IID *>(dlsym(module, "IID_IvexDowngradeRegistrar"));
            if (!iid || registrar->QueryInterface(*iid, reinterpret_cast<void **>(&downgrade)) != S_OK)
                return 11;
            _vexStartupOptions options = {0, VEX_STARTUP_PORTCFG_OPTIONS};
            HRESULT hr = downgrade->RemovePreviousDictionaries(&options);
            // Output to a file is fully buffered, so the line is flushed here and does not depend
            // on how the child ends.
            fflush(stdout);
            return hr == E_FAIL ? 0 : 12;
        },
        20);
    ASSERT_TRUE(status >= 0 && WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
    std::string text = vextest::ReadFile("/c/tmp/out.txt");
    // The line is checked in two pieces because the thread number between them differs from run to
    // run.
    EXPECT_TRUE(Contains(text, "./source/Pharlap/vexPharlapRegistrar(2210) : trace 0 ")) << text;
    EXPECT_TRUE(Contains(text, ": Error: Portcfg options specified for pharlap registrar remove previous dictionaries.\n"))
        << text;
}

} // namespace
