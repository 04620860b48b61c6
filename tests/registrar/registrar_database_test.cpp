// The registration database: opening against the companion, quarantine,
// saving with a digest, and the settings kept in it.
#include <gtest/gtest.h>

#include <string.h>

#include "registrar/registrar_support.h"
#include "source/Pharlap/vexRegistrarInternal.h"
#include "vexplatform/simulator.h"

namespace {

using namespace registrartest;

// The tests drive a registrar through its database under the target root, then read vex.ver and
// its companion back as raw bytes, so an answer from memory is checked against what reached the
// file. The companion decides how opening goes: a short one or a digest that does not match moves
// the database aside, while a missing one or the placeholder lets it through. A plain
// MakeRegistrar runs the start, which writes the fixed settings; with false the test calls
// OpenDatabase itself. Releaser drops the test's reference at scope end, except where a test
// releases by hand.
class RegistrarDatabaseTest : public vextest::TargetRootTest {
protected:
    // The database's companion matches the database.
    static void ExpectValidated() {
        // The companion is the bare digest of the whole database file, so one changed byte in
        // either file fails here.
        EXPECT_EQ(Md5(vextest::ReadFile(kDatabase)), vextest::ReadFile(kCompanion));
    }
    static std::string Setting(const std::string &key) {
        std::string text = vextest::ReadFile(kDatabase);
        size_t at = text.find(key + " = ");
        if (at == std::string::npos)
            at = text.find(key + "=");
        if (at == std::string::npos)
            return "<none>";
        size_t eq = text.find('=', at);
        size_t end = text.find_first_of("\r\n", eq);
        // On a last line without a line end, end is npos; the length is then huge and substr cuts
        // it to the rest of the text. For "CacheSize = 9" this takes a space and the 9, and the
        // loop below drops the space.
        std::string value = text.substr(eq + 1, end - eq - 1);
        while (!value.empty() && value[0] == ' ')
            value.erase(0, 1);
        return value;
    }
};

TEST_F(RegistrarDatabaseTest, StartUpOnAnEmptyRootWritesTheFixedSettingsWithADigest) {
    CvexPharlapRegistrar *r = MakeRegistrar();
    Releaser release{static_cast<IvexRegistrar2 *>(r)};
    ASSERT_NE(nullptr, r->Database());
    EXPECT_EQ("\"/c/zo-rt/system/config3.vex\"", Setting("ConfigFile"));
    EXPECT_EQ("0", Setting("SchemaVersion"));
    ExpectValidated();
}

// Whether the file holds the document: after the start-up's save (the
// manager's dirty flag stays set once set), not after a change, again after
// the next save; a change that fails changes nothing.
TEST_F(RegistrarDatabaseTest, FileHoldsTheDocumentAfterEachSaveUntilTheNextChange) {
    CvexPharlapRegistrar *r = MakeRegistrar();
    Releaser release{static_cast<IvexRegistrar2 *>(r)};
    CveIniMgr &database = *r->Database();
    // The flag is set even though the start has just saved, so it cannot tell whether the file is
    // current; DatabaseIsTheFile answers that.
    EXPECT_TRUE(database.IsDirty());
    EXPECT_TRUE(r->DatabaseIsTheFile());
    const uint64_t changes = database.Changes();
    // Removing from a section that does not exist must leave the change count alone, or the file
    // would count as out of date with nothing to save.
    EXPECT_EQ(E_FAIL, database.RemoveKey("NoSuchSection", "k"));
    EXPECT_EQ(changes, database.Changes());
    EXPECT_TRUE(r->DatabaseIsTheFile());
    ASSERT_EQ(S_OK, database.SetString("Hand", "k", "v", false));
    EXPECT_EQ(changes + 1, database.Changes());
    EXPECT_FALSE(r->DatabaseIsTheFile());
    ASSERT_EQ(S_OK, r->SaveDatabase());
    EXPECT_TRUE(r->DatabaseIsTheFile());
    ExpectValidated();
    // Removing a section counts as a change just as setting a key does.
    ASSERT_EQ(S_OK, database.RemoveSection("Hand"));
    EXPECT_FALSE(r->DatabaseIsTheFile());
    // A save that fails leaves it so.
    plat_fault_inject(PLAT_OP_SYNC, 0, -1, EIO, "vex.ver");
    // The sync of vex.ver fails with EIO, so the removal of the section is still unsaved.
    EXPECT_NE(S_OK, r->SaveDatabase());
    plat_fault_clear();
    EXPECT_FALSE(r->DatabaseIsTheFile());
}

TEST_F(RegistrarDatabaseTest, NumbersAreDecimalAndEqualValuesAreNotWritten) {
    CvexPharlapRegistrar *r = MakeRegistrar();
    Releaser release{static_cast<IvexRegistrar2 *>(r)};
    // Starts at a value that neither getter should return, so an output left unwritten shows up.
    uint32_t n = 1;
    EXPECT_EQ(S_OK, r->GetStorageServerCacheSize(&n));
    // The cache size without a setting of its own: 32 * 1024 * 1024.
    EXPECT_EQ(33554432u, n);
    EXPECT_EQ(S_OK, r->GetSchemaVersion(&n));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(E_POINTER, r->GetSchemaVersion(nullptr));
    EXPECT_EQ(E_POINTER, r->GetStorageServerCacheSize(nullptr));

    // The same schema version: neither the database nor its companion moves.
    auto before = vextest::Snapshot(vextest::kSystemDir);
    // The stored version is already 0, so the call succeeds without a save.
    EXPECT_EQ(S_OK, r->SetSchemaVersion(0));
    EXPECT_EQ(before, vextest::Snapshot(vextest::kSystemDir));

    // Above 2147483647, so a signed 32-bit conversion on the way to the file or back would change
    // the number.
    EXPECT_EQ(S_OK, r->SetSchemaVersion(4000000000u));
    EXPECT_EQ("4000000000", Setting("SchemaVersion"));
    EXPECT_EQ(S_OK, r->GetSchemaVersion(&n));
    EXPECT_EQ(4000000000u, n);
    ExpectValidated();

    EXPECT_EQ(S_OK, r->SetStorageServerCacheSize(1048576));
    EXPECT_EQ("1048576", Setting("CacheSize"));
    EXPECT_EQ(S_OK, r->GetStorageServerCacheSize(&n));
    EXPECT_EQ(1048576u, n);
    ExpectValidated();
}

// Without a ConfigFile, or with an empty one, the answer is the fixed default in its backslash
// form. A bare name gets /c/zo-rt/system/ put in front with its case kept: on reading only in the
// answer, on setting also in the file. Setting a path that differs from the stored one only in
// case, as /d/other.vex against /D/Other.vex, leaves the stored spelling.
TEST_F(RegistrarDatabaseTest, ConfigurationPathRules) {
    struct Case {
        const char *stored;     // ConfigFile as written in the file, or null
        const vexchar *set;     // value given to SetConfigurationPath, or null
        const char *written;    // ConfigFile afterwards (quoted)
        const char *got;        // GetConfigurationPath's answer
    } cases[] = {
        {nullptr, nullptr, "<none>", "c:\\zo-rt\\system\\config3.vex"},
        {"\"config3.vex\"", nullptr, "\"config3.vex\"", "/c/zo-rt/system/config3.vex"},
        {"\"CONFIG3.VEX\"", nullptr, "\"CONFIG3.VEX\"", "/c/zo-rt/system/CONFIG3.VEX"},
        {"\"\"", nullptr, "\"\"", "c:\\zo-rt\\system\\config3.vex"},
        {nullptr, u"CONFIG3.VEX", "\"/c/zo-rt/system/CONFIG3.VEX\"", "/c/zo-rt/system/CONFIG3.VEX"},
        {nullptr, u"/d/other.vex", "\"/d/other.vex\"", "/d/other.vex"},
        {"\"/D/Other.vex\"", u"/d/other.vex", "\"/D/Other.vex\"", "/D/Other.vex"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.stored ? k.stored : "-") + " / " + Narrow(k.set));
        vextest::WriteFile(kDatabase, k.stored ? std::string("[KIV]\r\nConfigFile = ") + k.stored + "\r\n"
                                               : std::string("[KIV]\r\n"));
        // An earlier round's SetConfigurationPath saved a digest of its own database; left in
        // place, it would not match the text just written and the open would move that text aside.
        if (vextest::Exists(kCompanion))
            plat_unlink(kCompanion);
        CvexPharlapRegistrar *r = MakeRegistrar(false);
        Releaser release{static_cast<IvexRegistrar2 *>(r)};
        ASSERT_EQ(S_OK, r->OpenDatabase());
        if (k.set) {
            EXPECT_EQ(S_OK, r->SetConfigurationPath(k.set));
        }
        EXPECT_EQ(k.written, Setting("ConfigFile"));
        vexchar *path = reinterpret_cast<vexchar *>(1);
        EXPECT_EQ(S_OK, r->GetConfigurationPath(&path));
        EXPECT_EQ(k.got, Narrow(path));
        // The path is a block that the caller owns, so each round frees it.
        vexFree(path);
    }
}

TEST_F(RegistrarDatabaseTest, ConfigurationPathRefusesBadArguments) {
    CvexPharlapRegistrar *r = MakeRegistrar();
    Releaser release{static_cast<IvexRegistrar2 *>(r)};
    EXPECT_EQ(E_POINTER, r->SetConfigurationPath(nullptr));
    EXPECT_EQ(E_POINTER, r->GetConfigurationPath(nullptr));
    auto before = vextest::Snapshot(vextest::kSystemDir);
    // The line breaks would end the ConfigFile line and add a [KIVComponents] section with a key
    // of its own, so the path is refused before anything is written.
    EXPECT_EQ(E_INVALIDARG, r->SetConfigurationPath(u"/a.vex\r\n[KIVComponents]\r\nx = \"x\""));
    EXPECT_EQ(before, vextest::Snapshot(vextest::kSystemDir));
}

TEST_F(RegistrarDatabaseTest, UnsupportedOperationsFailWithoutTouchingArguments) {
    CvexPharlapRegistrar *r = MakeRegistrar();
    Releaser release{static_cast<IvexRegistrar2 *>(r)};
    // The pointer 1 and the number 77 are markers: the failing getters must leave both as they
    // are, which the last two checks confirm.
    vexchar *path = reinterpret_cast<vexchar *>(1);
    uint32_t n = 77;
    EXPECT_EQ(E_FAIL, r->GetSDKPath(&path));
    EXPECT_EQ(E_FAIL, r->SetSDKPath(u"x"));
    EXPECT_EQ(E_FAIL, r->GetSnapshotPath(&path));
    EXPECT_EQ(E_FAIL, r->SetSnapshotPath(u"x"));
    EXPECT_EQ(E_FAIL, r->GetStorageClientCacheSize(&n));
    EXPECT_EQ(E_FAIL, r->SetStorageClientCacheSize(1));
    EXPECT_EQ(E_FAIL, r->UnregisterComponent(kIdA));
    EXPECT_EQ(reinterpret_cast<vexchar *>(1), path);
    EXPECT_EQ(77u, n);
}

TEST_F(RegistrarDatabaseTest, ShortCompanionQuarantinesTheDatabaseAndTheSameStartRebuildsIt) {
    const std::string old = "[KIV]\r\nSchemaVersion = 5\r\n[KIVComponents]\r\nA = \"A\"\r\n";
    for (const char *companion : {"0123456789", ""}) {
        SCOPED_TRACE(std::string("companion of ") + std::to_string(strlen(companion)) + " bytes");
        vextest::WriteFile(kDatabase, old);
        vextest::WriteFile(kCompanion, companion);
        vextest::WriteFile("/c/zo-rt/system/a.ver", "[KIVComponents]\r\nA=A\r\n[A]\r\n"
                                                    "Identifier=0A1B2C3D-1111-2222-3333-444455556666\r\n");
        // Asked for before the start, while the name is free; once the copy exists, the name would
        // be taken and the answer could differ.
        const std::string bad = IniQuarantineFileName(kDatabase); // the dated name
        EXPECT_NE(std::string::npos, bad.find("vex.ver_"));
        CvexPharlapRegistrar *r = MakeRegistrar(true);
        Releaser release{static_cast<IvexRegistrar2 *>(r)};
        ASSERT_NE(nullptr, r->Database());
        // The copy holds the old bytes unchanged, so the settings in it can still be recovered.
        EXPECT_EQ(old, vextest::ReadFile(bad));
        // The start went on: settings, built-in dictionary, the fragment's
        // component, a database with its digest.
        EXPECT_EQ(S_OK, r->Database()->SectionExists("vexdd"));
        EXPECT_EQ(S_OK, r->Database()->SectionExists("A"));
        EXPECT_EQ(S_OK, r->Database()->KeyExists("KIVComponents", "A"));
        EXPECT_EQ(vex::DatabaseOpening::ShortCompanion, r->StartUpReport().database.opening);
        EXPECT_EQ(bad, r->StartUpReport().database.quarantinedAs);
        EXPECT_EQ(16u, vextest::ReadFile(kCompanion).size());
        // Frees the dated name, so that the next round's copy gets the name the test expects.
        unlink(vextest::HostPath(bad).c_str());
    }
}

TEST_F(RegistrarDatabaseTest, ReportNamesTheCopyTheDamagedDatabaseWasMovedTo) {
    const std::string old = "[KIV]\r\nSchemaVersion = 5\r\n";
    vextest::WriteFile(kDatabase, old);
    vextest::WriteFile(kCompanion, "0123456789");
    // An earlier copy of the day holds the first dated name.
    const std::string earlier = IniQuarantineFileName(kDatabase);
    vextest::WriteFile(earlier, "earlier");
    CvexPharlapRegistrar *r = MakeRegistrar(true);
    Releaser release{static_cast<IvexRegistrar2 *>(r)};
    // The name comes from the report, because the one worked out beforehand is taken and the copy
    // has to go elsewhere without overwriting the earlier file.
    const std::string named = r->StartUpReport().database.quarantinedAs;
    EXPECT_NE(earlier, named);
    EXPECT_EQ(old, vextest::ReadFile(named));
    EXPECT_EQ("earlier", vextest::ReadFile(earlier));
}

TEST_F(RegistrarDatabaseTest, OpenAfterAShortCompanionReportsTheFailure) {
    vextest::WriteFile(kDatabase, "[KIV]\r\n");
    vextest::WriteFile(kCompanion, "0123456789");
    CvexPharlapRegistrar *r = MakeRegistrar(false);
    Releaser release{static_cast<IvexRegistrar2 *>(r)};
    // A short companion makes a bare open fail, yet a database object is still there afterwards,
    // which lets a start carry on. A full digest that does not match gives S_OK instead, as the
    // next test shows.
    EXPECT_EQ(E_FAIL, r->OpenDatabase());
    EXPECT_NE(nullptr, r->Database());
}

TEST_F(RegistrarDatabaseTest, DamagedDatabaseIsMovedAsideAndReopenedEmpty) {
    {
        // This start leaves a matching pair of files; the registrar is released before the
        // database is edited behind its back.
        CvexPharlapRegistrar *r = MakeRegistrar();
        r->Release();
    }
    // The companion keeps its full length but now belongs to the shorter text, so this is a
    // mismatch and not a short companion.
    vextest::WriteFile(kDatabase, vextest::ReadFile(kDatabase) + "[Extra]\r\n");
    const std::string bad = IniQuarantineFileName(kDatabase);
    CvexPharlapRegistrar *r = MakeRegistrar(false);
    Releaser release{static_cast<IvexRegistrar2 *>(r)};
    EXPECT_EQ(S_OK, r->OpenDatabase());
    EXPECT_TRUE(vextest::Exists(bad));
    // The file had a KIV section, so its absence shows that the database in use is a new, empty
    // one.
    EXPECT_EQ(E_FAIL, r->Database()->SectionExists("KIV"));
}

TEST_F(RegistrarDatabaseTest, MissingCompanionOnlyDisablesTheCheck) {
    {
        CvexPharlapRegistrar *r = MakeRegistrar();
        EXPECT_EQ(S_OK, r->SetStorageServerCacheSize(5));
        r->Release();
    }
    plat_unlink(kCompanion);
    // The same edit that gets a database moved aside when a companion is present; here it must be
    // kept, along with the cache size of 5.
    vextest::WriteFile(kDatabase, vextest::ReadFile(kDatabase) + "[Extra]\r\n");
    CvexPharlapRegistrar *r = MakeRegistrar();
    Releaser release{static_cast<IvexRegistrar2 *>(r)};
    uint32_t n = 0;
    EXPECT_EQ(S_OK, r->GetStorageServerCacheSize(&n));
    EXPECT_EQ(5u, n);
    EXPECT_EQ(S_OK, r->Database()->SectionExists("Extra"));
    EXPECT_FALSE(vextest::Exists(IniQuarantineFileName(kDatabase)));
}

TEST_F(RegistrarDatabaseTest, PlaceholderCompanionIsNoDigestYet) {
    // A first save that stopped after the placeholder: the database is the
    // one that was being saved, and it is kept.
    vextest::WriteFile(kDatabase, "[KIV]\r\nCacheSize = 9\r\n");
    // Sixteen characters make it as long as a digest, so the length check passes it; it must not
    // be compared as a digest either, or the database would be moved aside.
    vextest::WriteFile(kCompanion, std::string(16, '0'));
    CvexPharlapRegistrar *r = MakeRegistrar();
    Releaser release{static_cast<IvexRegistrar2 *>(r)};
    uint32_t n = 0;
    EXPECT_EQ(S_OK, r->GetStorageServerCacheSize(&n));
    EXPECT_EQ(9u, n);
    EXPECT_FALSE(vextest::Exists(IniQuarantineFileName(kDatabase)));
    // The start's own save has replaced the placeholder with the real digest.
    ExpectValidated();
}

TEST_F(RegistrarDatabaseTest, FailedCompanionWriteIsReportedAndKeepsTheOldCompanion) {
    CvexPharlapRegistrar *r = MakeRegistrar();
    Releaser release{static_cast<IvexRegistrar2 *>(r)};
    const std::string companion = vextest::ReadFile(kCompanion);
    // The fault names only the companion, so the error reported by the setter comes from writing
    // that file. The old companion must survive and no temporary file may stay behind.
    plat_fault_inject(PLAT_OP_SYNC, 0, -1, EIO, "vex.ve5");
    EXPECT_EQ(E_FAIL, r->SetStorageServerCacheSize(7));
    plat_fault_clear();
    EXPECT_EQ(companion, vextest::ReadFile(kCompanion));
    EXPECT_FALSE(vextest::Exists("/c/zo-rt/system/vex.ve5.TMP"));
}

// Here count follows the object's references: 1 from MakeRegistrar, plus one per successful
// QueryInterface, so 7 after the six cases. There is no Releaser, because the test itself brings
// the count down to 0.
TEST_F(RegistrarDatabaseTest, QueryInterfaceGivesEachSideInterfaceOneSharedCount) {
    CvexPharlapRegistrar *r = MakeRegistrar();
    IvexRegistrar2 *primary = r;
    struct Case {
        const GUID *iid;
        void *expected;
    } cases[] = {{&IID_IUnknown, primary},
                 {&IID_IvexRegistrar, primary},
                 {&IID_IvexRegistrar2, primary},
                 {&IID_IvexPharlapRegistrarEx, static_cast<IvexPharlapRegistrarEx *>(r)},
                 {&IID_IvexDynamicRegistrar, static_cast<IvexDynamicRegistrar *>(r)},
                 {&IID_IvexDowngradeRegistrar, static_cast<IvexDowngradeRegistrar *>(r)}};
    uint32_t count = 1;
    for (const Case &k : cases) {
        void *p = nullptr;
        ASSERT_EQ(S_OK, primary->QueryInterface(*k.iid, &p));
        EXPECT_EQ(k.expected, p);
        ++count;
        // Through the side interface, the same object's count.
        EXPECT_EQ(count + 1, static_cast<IUnknown *>(p)->AddRef());
        EXPECT_EQ(count, static_cast<IUnknown *>(p)->Release());
    }
    // The side interface has a different address from the primary one, so the expected pointers
    // above need their casts, and comparing them proves that the right part was returned.
    EXPECT_NE(static_cast<void *>(primary), static_cast<void *>(static_cast<IvexDynamicRegistrar *>(r)));
    void *p = reinterpret_cast<void *>(1);
    EXPECT_EQ(E_NOINTERFACE, primary->QueryInterface(IID_IvexEnumComponent, &p));
    // A refused interface sets the output to null; the marker 1 must not survive.
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(E_POINTER, primary->QueryInterface(IID_IUnknown, nullptr));
    // A side interface answers for the primary one too.
    IvexDynamicRegistrar *dynamic = r;
    EXPECT_EQ(S_OK, dynamic->QueryInterface(IID_IvexRegistrar, &p));
    EXPECT_EQ(primary, p);
    ++count;
    // With count at 8 this makes seven releases, answering 7 down to 1, all through the side
    // interface; the last one goes through the primary and ends the object.
    for (; count > 1; --count)
        EXPECT_EQ(count - 1, dynamic->Release());
    EXPECT_EQ(0u, primary->Release());
}

TEST_F(RegistrarDatabaseTest, RegisterComponentGoesByType) {
    CvexPharlapRegistrar *r = MakeRegistrar();
    Releaser release{static_cast<IvexRegistrar2 *>(r)};
    _vexComponent2 record = Record(6, u"Six", kIdA, u"/f");
    EXPECT_EQ(E_FAIL, r->RegisterComponent(&record));
    record.type = vexComponentObjectExpert;
    EXPECT_EQ(S_OK, r->RegisterComponent(&record)); // the database registrar's no-op
    EXPECT_EQ(E_POINTER, r->RegisterComponent(nullptr));
    // Accepted or not, neither registration put anything in the table.
    EXPECT_EQ(0u, r->SnapshotIdentifiers().size());
    // The record gets back the type it was made with, so that it is freed as the same kind it was
    // built as.
    record.type = 6;
    vexutilsFreeComponent2(&record);
}

TEST_F(RegistrarDatabaseTest, GetComponentHandsOutFreshBlocks) {
    CvexPharlapRegistrar *r = MakeRegistrar();
    Releaser release{static_cast<IvexRegistrar2 *>(r)};
    _vexComponent2 source = Record(vexComponentDataDictionary, u"dict", kIdA, u"/c/d.out", u"pre");
    auto stored = std::unique_ptr<CvexComponent>(new CvexComponent);
    ASSERT_EQ(S_OK, CvexRegistrar::CopyComponentRecord(stored.get(), &source));
    // The registrar owns the component after the move; this plain pointer is only for looking at
    // the stored strings and is valid while the registrar keeps the component.
    CvexComponent *kept = stored.get();
    ASSERT_EQ(S_OK, r->AddComponent(std::move(stored)));
    _vexComponent2 got = {};
    ASSERT_EQ(S_OK, r->GetComponent(kIdA, &got));
    EXPECT_NE(kept->name, got.name);
    EXPECT_NE(kept->fileName, got.fileName);
    EXPECT_NE(kept->u.dictionary.prefix, got.u.dictionary.prefix);
    EXPECT_EQ(sizeof(_vexComponent2), got.size);
    // Frees the copy first: the stored name and prefix must still read correctly afterwards, which
    // they could not be relied on to do if the strings were shared.
    vexutilsFreeComponent2(&got);
    EXPECT_EQ("dict", Narrow(kept->name));
    EXPECT_EQ("pre", Narrow(kept->u.dictionary.prefix));
    // An identifier that is not in the table is a bad argument, not an empty success.
    EXPECT_EQ(E_INVALIDARG, r->GetComponent(kIdB, &got));
    EXPECT_EQ(E_POINTER, r->GetComponent(kIdA, nullptr));
    vexutilsFreeComponent2(&source);
}

} // namespace
