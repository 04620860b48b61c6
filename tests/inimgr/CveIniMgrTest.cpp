// The INI manager: opening, the lock's name, bounded reads, edits, saving
// and validation against a digest.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>

#include "inimgr/inimgr_support.h"
#include "vexplatform/simulator.h"
#include "zo/kel/Exceptions.h"

namespace {

using namespace inimgrtest;

// Covers the INI manager from opening to saving, together with the names it derives for locks,
// companions and quarantined files. A manager takes the path's lock, optionally checks the file
// against an expected digest, loads it into a document, and works on that document until it is
// saved. Most tests write a file, act through a manager and compare the exact bytes on disk, often
// after a scope has ended so that the lock is free and the destructor has run. Rejected files
// surface as exceptions, while failed operations on an open manager return result codes.
class CveIniMgrTest : public vextest::TargetRootTest {};

// Slashes, backslashes, colons and dots vanish and letters are upper-cased, while the hyphen
// stays: "c:\Data\a.b.c" becomes "CDATAABC". Paths that differ only in case or in those characters
// therefore share one lock.
TEST(CveIniFileLockNameTest, DropsSeparatorsAndDotsAndUpperCases) {
    struct Case {
        const char *path;
        const char *name;
    } cases[] = {
        {"/c/zo-rt/system/vexjar.ini", "CZO-RTSYSTEMVEXJARINI"},
        {"/c/zo-rt/system/kiv.ini", "CZO-RTSYSTEMKIVINI"},
        {"c:\\Data\\a.b.c", "CDATAABC"},
        {"/c/zo-rt/system/VEXHooks.ini", "CZO-RTSYSTEMVEXHOOKSINI"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.name, CveIniFileLock::LockName(c.path)) << c.path;
        EXPECT_TRUE(CveIniFileLock::LockNameIs(c.path, c.name)) << c.path;
    }
}

// The test of a name against a path's lock name answers as comparing with
// the name made: equal, one longer or shorter, one letter off, case only.
TEST(CveIniFileLockNameTest, NameTestAgreesWithTheNameMade) {
    // The empty path and "..." both give an empty lock name, so the empty string among the names
    // has to match both of them.
    const char *paths[] = {"/c/zo-rt/system/vex.ver", "c:\\Data\\a.b.c", "", "...", "/a", "x.Y:z/w\\v"};
    const char *names[] = {"CZO-RTSYSTEMVEXVER", "CZO-RTSYSTEMVEXVE", "CZO-RTSYSTEMVEXVERX", "CZO-RTSYSTEMVEXVEr",
                           "CDATAABC", "", "A", "a", "XYZWV", "XYZW"};
    for (const char *path : paths)
        for (const char *name : names)
            EXPECT_EQ(CveIniFileLock::LockName(path) == name, CveIniFileLock::LockNameIs(path, name))
                << path << " / " << name;
}

TEST(CveIniChecksumNameTest, CompanionReplacesTheLastExtension) {
    struct Case {
        const char *path;
        const char *companion;
    } cases[] = {
        {"/c/zo-rt/system/vexjar.ini", "/c/zo-rt/system/vexjar.ve5"},
        {"/c/zo-rt/system/vex.ver", "/c/zo-rt/system/vex.ve5"},
        {"/c/zo-rt/system/a.b.ini", "/c/zo-rt/system/a.b.ve5"},
        {"/c/zo-rt/system/noext", "/c/zo-rt/system/noext.ve5"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.companion, IniChecksumFileName(c.path)) << c.path;
        EXPECT_TRUE(IniChecksumFileNameIs(c.path, c.companion)) << c.path;
    }
    // The test against other names answers as comparing with the name made.
    const char *paths[] = {"/c/zo-rt/system/vex.ver", "/c/a.b.ini", "noext", "", ".", "/c/x."};
    // These names include near misses: one character short, one too many, another case, and the
    // extension added twice. The file name test must be as strict about case as plain string
    // comparison.
    const char *names[] = {"/c/zo-rt/system/vex.ve5", "/c/zo-rt/system/vex.ve",  "/c/zo-rt/system/vex.ve5x",
                           "/c/zo-rt/system/VEX.ve5", "/c/a.b.ve5", "/c/a.ve5", "noext.ve5", "noext.ve5.ve5",
                           ".ve5", "", "/c/x.ve5", "/c/x..ve5"};
    for (const char *path : paths)
        for (const char *name : names)
            EXPECT_EQ(IniChecksumFileName(path) == name, IniChecksumFileNameIs(path, name)) << path << " / " << name;
}

TEST(CveIniChecksumNameTest, QuarantineNameCarriesTodaysDate) {
    time_t now = time(nullptr);
    // The stamp uses local time, as month, day and four-digit year: 31 December 2018 gives
    // 12312018. Its eight characters and the terminator fit the 16-byte buffer.
    struct tm local;
    localtime_r(&now, &local);
    char stamp[16];
    strftime(stamp, sizeof stamp, "%m%d%Y", &local);
    EXPECT_EQ(std::string(kJar) + "_" + stamp + ".bad", IniQuarantineFileName(kJar));
}

TEST_F(CveIniMgrTest, OpeningMissingFileCreatesItAndItsDirectory) {
    // Two directory levels are missing here, so creating only the last one would not be enough.
    const char *path = "/c/zo-rt/system/new/deeper/file.ini";
    {
        // The arguments after the path are the expected digest or null, whether the destructor
        // saves, and whether values are escaped.
        CveIniMgr manager(path, nullptr, false, false);
        EXPECT_TRUE(vextest::Exists(path));
        EXPECT_EQ("", vextest::ReadFile(path));
        EXPECT_TRUE(manager.IsDirty()); // a created file counts as changed
        EXPECT_EQ(0, manager.GetSectionCount());
        EXPECT_EQ(S_OK, manager.SetString("S", "k", "v", false));
        EXPECT_EQ(S_OK, manager.Save());
    }
    // A section added through the manager is followed by a blank line, unlike one loaded from a
    // file that has none.
    EXPECT_EQ("[S]\r\nk = v\r\n\r\n", vextest::ReadFile(path));
}

TEST_F(CveIniMgrTest, UnchangedManagerDoesNotRewriteTheFile) {
    // The bare line feeds and "x=1" would come out as CR LF and "x = 1" if the file were
    // rewritten, so even a save with equal meaning would be noticed.
    const std::string original = "; comment survives\n[A]\nx=1\n";
    vextest::WriteFile(kJar, original);
    // Saving on destruction is switched on, but the comparison below runs before the destructor
    // and so judges only the explicit Save.
    CveIniMgr manager(kJar, nullptr, true, false);
    EXPECT_FALSE(manager.IsDirty());
    EXPECT_EQ(S_OK, manager.Save());
    EXPECT_EQ(original, vextest::ReadFile(kJar));
}

TEST_F(CveIniMgrTest, DirtyStaysSetSoEverySaveRewrites) {
    vextest::WriteFile(kJar, "[A]\nx=1\n");
    CveIniMgr manager(kJar, nullptr, false, false);
    ASSERT_EQ(S_OK, manager.SetString("A", "x", "2", false));
    ASSERT_EQ(S_OK, manager.Save());
    EXPECT_EQ("[A]\r\nx = 2\r\n", vextest::ReadFile(kJar));
    // The second Save must write the document from memory over this text. It neither rereads the
    // file nor skips the write because an earlier save succeeded.
    vextest::WriteFile(kJar, "garbage written behind the manager's back");
    EXPECT_TRUE(manager.IsDirty());
    ASSERT_EQ(S_OK, manager.Save());
    EXPECT_EQ("[A]\r\nx = 2\r\n", vextest::ReadFile(kJar));
}

TEST_F(CveIniMgrTest, DestructorSavesOnlyWhenAsked) {
    for (bool save : {false, true}) {
        vextest::WriteFile(kJar, "[A]\r\nx = 1\r\n");
        {
            // The third argument alone decides whether the edit reaches the disk, since nothing
            // here calls Save. The scope must end before the file is read, because the destructor
            // does the writing.
            CveIniMgr manager(kJar, nullptr, save, false);
            ASSERT_EQ(S_OK, manager.SetString("A", "x", "2", false));
        }
        EXPECT_EQ(save ? "[A]\r\nx = 2\r\n" : "[A]\r\nx = 1\r\n", vextest::ReadFile(kJar)) << save;
    }
}

TEST_F(CveIniMgrTest, EscapedValueKeepsControlCharactersOnOneLine) {
    // Holds each kind of character that the escaping changes: line feed, tab, double quote,
    // backslash and carriage return.
    const std::string value = "line1\nline2\ttab \"quoted\" back\\slash\rcr";
    {
        CveIniMgr manager(kJar, nullptr, false, true);
        ASSERT_EQ(S_OK, manager.SetString("S", "k", value.c_str(), false));
        ASSERT_EQ(S_OK, manager.Save());
    }
    // Line feed and tab become \n and \t, quotes and backslashes gain a backslash, and the
    // carriage return is written as \x0d. A raw line feed would have split the value over two
    // lines.
    EXPECT_EQ("[S]\r\nk = line1\\nline2\\ttab \\\"quoted\\\" back\\\\slash\\x0dcr\r\n\r\n",
              vextest::ReadFile(kJar));
    char buffer[128];
    {
        // Escaping works in both directions: the same flag that encoded the value on writing
        // decodes it on reading.
        CveIniMgr escaped(kJar, nullptr, false, true);
        ASSERT_EQ(S_OK, escaped.GetString("S", "k", buffer, sizeof buffer));
        EXPECT_EQ(value, buffer);
    }
    // Without the flag the stored text comes back as it stands in the file, so a value written
    // with escaping has to be read with it too.
    CveIniMgr raw(kJar, nullptr, false, false);
    ASSERT_EQ(S_OK, raw.GetString("S", "k", buffer, sizeof buffer));
    EXPECT_STREQ("line1\\nline2\\ttab \\\"quoted\\\" back\\\\slash\\x0dcr", buffer);
}

// One matching pair of either quote kind is removed on reading, even with escaping off.
TEST_F(CveIniMgrTest, QuotedValuesReadBackWithoutTheirQuotes) {
    vextest::WriteFile(kJar, "[S]\r\nd = \"double\"\r\ns = 'single'\r\n");
    CveIniMgr manager(kJar, nullptr, false, false);
    char buffer[32];
    ASSERT_EQ(S_OK, manager.GetString("S", "d", buffer, sizeof buffer));
    EXPECT_STREQ("double", buffer);
    ASSERT_EQ(S_OK, manager.GetString("S", "s", buffer, sizeof buffer));
    EXPECT_STREQ("single", buffer);
}

// Every read into a caller's buffer stays inside the size it is given: a
// longer text is cut (S_FALSE), the rest of the buffer is never touched.
TEST_F(CveIniMgrTest, ReadsNeverWritePastTheCallersBuffer) {
    // Section, key and value all have the same text, so one table of sizes and results serves all
    // three readers.
    vextest::WriteFile(kJar, "[abcdef]\r\nabcdef = abcdef\r\n");
    CveIniMgr manager(kJar, nullptr, false, false);
    // The size includes the terminator. "abcdef" needs 7 bytes: with 6 only "abcde" fits and the
    // result is S_FALSE, and with 1 there is room for the terminator alone.
    struct Case {
        size_t size;
        HRESULT result;
        const char *text;
    } cases[] = {
        {1, S_FALSE, ""}, {2, S_FALSE, "a"}, {6, S_FALSE, "abcde"}, {7, S_OK, "abcdef"}, {40, S_OK, "abcdef"},
    };
    using Read = std::function<HRESULT(char *, size_t)>;
    const struct {
        const char *what;
        Read read;
    } reads[] = {
        {"GetString", [&](char *b, size_t n) { return manager.GetString("abcdef", "abcdef", b, n); }},
        {"GetSectionName", [&](char *b, size_t n) { return manager.GetSectionName(1, b, n); }},
        {"GetKeyName", [&](char *b, size_t n) { return manager.GetKeyName("abcdef", 1, b, n); }},
    };
    for (const auto &r : reads) {
        for (const Case &c : cases) {
            char buffer[64];
            // The fill value makes any write past the given size visible in the loop below.
            memset(buffer, 0x7F, sizeof buffer);
            EXPECT_EQ(c.result, r.read(buffer, c.size)) << r.what << " size " << c.size;
            EXPECT_STREQ(c.text, buffer) << r.what << " size " << c.size;
            for (size_t i = c.size; i < sizeof buffer; ++i)
                ASSERT_EQ(0x7F, buffer[i]) << r.what << " size " << c.size << " wrote byte " << i;
        }
        // With size 0 there is no room even for a terminator, so the call is refused and must not
        // write at all.
        char untouched = 0x7F;
        EXPECT_EQ(E_INVALIDARG, r.read(&untouched, 0)) << r.what;
        EXPECT_EQ(0x7F, untouched) << r.what;
    }
}

TEST_F(CveIniMgrTest, MethodsRejectNullPointers) {
    CveIniMgr manager(kJar, nullptr, false, false);
    char buffer[8];
    EXPECT_EQ(E_POINTER, manager.GetString(nullptr, "k", buffer, sizeof buffer));
    EXPECT_EQ(E_POINTER, manager.GetString("s", nullptr, buffer, sizeof buffer));
    // The size is not zero here, so the null buffer is the only reason for the refusal.
    EXPECT_EQ(E_POINTER, manager.GetString("s", "k", nullptr, 8));
    EXPECT_EQ(E_POINTER, manager.SetString(nullptr, "k", "v", false));
    EXPECT_EQ(E_POINTER, manager.SetString("s", nullptr, "v", false));
    EXPECT_EQ(E_POINTER, manager.SetString("s", "k", nullptr, false));
    EXPECT_EQ(E_POINTER, manager.RemoveKey(nullptr, "k"));
    EXPECT_EQ(E_POINTER, manager.RemoveKey("s", nullptr));
    EXPECT_EQ(E_POINTER, manager.RemoveSection(nullptr));
    EXPECT_EQ(E_POINTER, manager.SectionExists(nullptr));
    EXPECT_EQ(E_POINTER, manager.KeyExists(nullptr, "k"));
    EXPECT_EQ(E_POINTER, manager.GetSectionName(1, nullptr, 8));
    EXPECT_EQ(E_POINTER, manager.GetKeyName(nullptr, 1, buffer, sizeof buffer));
    EXPECT_EQ(E_POINTER, manager.SaveWithChecksum(nullptr));
    // This method returns a count, not a result code, so a null section simply has no keys. A
    // caller cannot tell it from a missing or empty section.
    EXPECT_EQ(0, manager.GetKeyCount(nullptr));
}

// Sections and keys are found regardless of case and are numbered from 1, so with two sections the
// indexes 0 and 3 both fail.
TEST_F(CveIniMgrTest, QueriesEnumerationAndRemovals) {
    vextest::WriteFile(kJar, "[One]\r\na = 1\r\nb = 2\r\n[Two]\r\nc = 3\r\n");
    CveIniMgr manager(kJar, nullptr, false, false);
    EXPECT_FALSE(manager.IsDirty());
    EXPECT_EQ(2, manager.GetSectionCount());
    EXPECT_EQ(2, manager.GetKeyCount("one"));
    EXPECT_EQ(0, manager.GetKeyCount("missing"));
    EXPECT_EQ(S_OK, manager.SectionExists("TWO"));
    EXPECT_EQ(E_FAIL, manager.SectionExists("Three"));
    EXPECT_EQ(S_OK, manager.KeyExists("One", "B"));
    EXPECT_EQ(E_FAIL, manager.KeyExists("One", "c"));
    char name[16];
    EXPECT_EQ(S_OK, manager.GetSectionName(2, name, sizeof name));
    EXPECT_STREQ("Two", name);
    EXPECT_EQ(E_FAIL, manager.GetSectionName(0, name, sizeof name));
    EXPECT_EQ(E_FAIL, manager.GetSectionName(3, name, sizeof name));
    EXPECT_EQ(S_OK, manager.GetKeyName("One", 2, name, sizeof name));
    EXPECT_STREQ("b", name);
    EXPECT_EQ(E_FAIL, manager.GetKeyName("One", 3, name, sizeof name));
    EXPECT_EQ(E_FAIL, manager.GetString("One", "zz", name, sizeof name));
    // The buffer held "b" after the last successful read. A failed read leaves an empty string, so
    // a caller that ignores the result does not pick up old text.
    EXPECT_STREQ("", name);

    // Removing something that is not there fails without marking the document as changed, so a
    // later Save has no reason to rewrite the file.
    EXPECT_EQ(E_FAIL, manager.RemoveKey("One", "zz"));
    EXPECT_EQ(E_FAIL, manager.RemoveSection("Three"));
    EXPECT_FALSE(manager.IsDirty());
    EXPECT_EQ(S_OK, manager.RemoveKey("One", "a"));
    EXPECT_TRUE(manager.IsDirty());
    EXPECT_EQ(S_OK, manager.RemoveSection("Two"));
    EXPECT_EQ(1, manager.GetSectionCount());
    // An empty section name is not a null pointer, hence E_FAIL and not E_POINTER. The saved text
    // below shows that nothing was added.
    EXPECT_EQ(E_FAIL, manager.SetString("", "k", "v", false)); // empty section name
    ASSERT_EQ(S_OK, manager.Save());
    EXPECT_EQ("[One]\r\nb = 2\r\n", vextest::ReadFile(kJar));
}

TEST_F(CveIniMgrTest, MatchingDigestOpensTheFile) {
    const std::string text = "[A]\r\nx = 1\r\n";
    vextest::WriteFile(kJar, text);
    // The digest is taken over the file's raw bytes, so a change of line ending or spacing would
    // already count as a mismatch.
    const std::string digest = Md5(text);
    CveIniMgr manager(kJar, reinterpret_cast<const uint8_t *>(digest.data()), false, false);
    EXPECT_EQ(S_OK, manager.KeyExists("A", "x"));
}

TEST_F(CveIniMgrTest, DigestMismatchThrowsRejectedQuarantinesAndReleasesTheLock) {
    const std::string text = "[A]\r\nx = 1\r\n";
    vextest::WriteFile(kJar, text);
    vextest::WriteFile(kCompanion, Md5(text));
    // The companion on disk is correct and only the digest passed in is wrong. The file is still
    // rejected, so the constructor goes by its argument and not by the companion.
    const std::string wrong = Md5("something else");
    EXPECT_THROW({ CveIniMgr manager(kJar, reinterpret_cast<const uint8_t *>(wrong.data()), false, false); },
                 IniFileRejected);
    EXPECT_FALSE(vextest::Exists(kJar));
    EXPECT_FALSE(vextest::Exists(kCompanion));
    EXPECT_EQ(text, vextest::ReadFile(DatedQuarantineName(kJar)));
    // After the throw there is no manager whose end could free the lock, so the failing
    // constructor has to release it; otherwise later opens of this path would wait.
    EXPECT_TRUE(LockIsFree(kJar));
}

TEST_F(CveIniMgrTest, UnloadableFileThrowsRejectedAndIsQuarantined) {
    // A UTF-16 text cannot be read by the engine.
    const std::string text("\xFF\xFE[\0A\0]\0", 8);
    vextest::WriteFile(kJar, text);
    // No digest is given, so this rejection comes from loading alone. It ends like a mismatch: the
    // file is moved aside with its bytes intact and the lock is freed.
    EXPECT_THROW({ CveIniMgr manager(kJar, nullptr, false, false); }, IniFileRejected);
    EXPECT_EQ(text, vextest::ReadFile(DatedQuarantineName(kJar)));
    EXPECT_TRUE(LockIsFree(kJar));
}

// An existing file that fails to open is never replaced by an empty one.
TEST_F(CveIniMgrTest, FileThatFailsToOpenIsNeverTruncated) {
    const std::string text = "[A]\r\nx = 1\r\n";
    const std::string digest = Md5(text);
    for (bool withDigest : {false, true}) {
        // Written anew for each pass, and the second pass moves it into quarantine.
        vextest::WriteFile(kJar, text);
        plat_fault_inject(PLAT_OP_OPEN, 0, 1, EACCES, "vexjar.ini");
        const uint8_t *expected = withDigest ? reinterpret_cast<const uint8_t *>(digest.data()) : nullptr;
        // Both outcomes are pinned to the digest: the expectation inside each branch fails if the
        // wrong one is reached.
        try {
            CveIniMgr manager(kJar, expected, false, false);
            // Without a digest the file is simply loaded.
            EXPECT_FALSE(withDigest);
            EXPECT_EQ(S_OK, manager.KeyExists("A", "x"));
            EXPECT_EQ(text, vextest::ReadFile(kJar));
        } catch (const IniFileRejected &) {
            // With one it cannot be verified: it is moved aside, whole.
            EXPECT_TRUE(withDigest);
            EXPECT_EQ(text, vextest::ReadFile(DatedQuarantineName(kJar)));
        }
        plat_fault_clear();
    }
}

TEST_F(CveIniMgrTest, SaveWithChecksumGivesTheDigestOfTheFileAsWritten) {
    CveIniMgr manager(kJar, nullptr, false, false);
    ASSERT_EQ(S_OK, manager.SetString("Jar", "Storage", "alpha", true));
    uint8_t *digest = nullptr;
    // The caller receives a newly allocated digest and must free it with delete[].
    ASSERT_EQ(S_OK, manager.SaveWithChecksum(&digest));
    ASSERT_NE(nullptr, digest);
    // Comparing with the bytes on disk matters because saving sets its own spacing and line
    // endings; a digest of anything else would make the next validated open fail.
    EXPECT_EQ(Md5(vextest::ReadFile(kJar)), Bytes(digest));
    delete[] digest;
    // The document was read back from the file and is still usable.
    char value[16];
    EXPECT_EQ(S_OK, manager.GetString("Jar", "Storage", value, sizeof value));
    EXPECT_STREQ("alpha", value);
}

// A failed write leaves the old file and no digest; the document stays.
TEST_F(CveIniMgrTest, FailedSaveKeepsTheOldFile) {
    const std::string original = "[A]\r\nx = 1\r\n";
    // The four steps end with the move. Since a fault there still leaves the old text, the file
    // itself cannot have been touched by the steps before it.
    for (plat_op op : {PLAT_OP_WRITE, PLAT_OP_FLUSH, PLAT_OP_SYNC, PLAT_OP_MOVE}) {
        vextest::WriteFile(kJar, original);
        // Destruction does not save here, so the only writes are the explicit calls, and the file
        // is judged by them alone.
        CveIniMgr manager(kJar, nullptr, false, false);
        ASSERT_EQ(S_OK, manager.SetString("A", "x", "2", false));
        plat_fault_inject(op, 0, -1, EIO, nullptr);
        // Starting from a non-null pointer shows that a failed save clears it, so the caller is
        // not left with a pointer it might free.
        uint8_t *digest = reinterpret_cast<uint8_t *>(1);
        EXPECT_EQ(E_FAIL, manager.SaveWithChecksum(&digest)) << op;
        EXPECT_EQ(nullptr, digest);
        EXPECT_EQ(E_FAIL, manager.Save()) << op;
        plat_fault_clear();
        EXPECT_EQ(original, vextest::ReadFile(kJar)) << op;
        // The edit is not repeated: the failed saves kept both the changed document and its dirty
        // mark, so a retry is enough once the fault is gone.
        ASSERT_EQ(S_OK, manager.Save()) << op;
        EXPECT_EQ("[A]\r\nx = 2\r\n", vextest::ReadFile(kJar)) << op;
    }
}

// A manager handed a lock works under it and takes it over; a lock that is
// not held, or belongs to another path, is refused.
TEST_F(CveIniMgrTest, HandedLockMustBeTheHeldLockOfThePath) {
    {
        CveIniFileLock lock(kJar);
        EXPECT_FALSE(LockIsFree(kJar));
        // The manager takes the lock out of the caller's object, which reports it as no longer
        // held. From here the lock lives as long as the manager.
        CveIniMgr manager(lock, kJar, nullptr, false, false);
        EXPECT_FALSE(lock.Held());
        // The emptied lock object cannot be used a second time. Misuse of a lock raises
        // InvalidArgument, which keeps it apart from IniFileRejected for a bad file.
        EXPECT_THROW({ CveIniMgr second(lock, kJar, nullptr, false, false); }, zo::kel::exception::InvalidArgument);
        EXPECT_FALSE(LockIsFree(kJar)); // still the first manager's
    }
    // Leaving the scope destroyed the manager, and with it the lock it had taken over.
    EXPECT_TRUE(LockIsFree(kJar));
    CveIniFileLock other("/c/zo-rt/system/kiv.ini");
    EXPECT_THROW({ CveIniMgr manager(other, kJar, nullptr, false, false); }, zo::kel::exception::InvalidArgument);
    // A refusal must not consume the lock: the caller still holds it and stays responsible for it.
    EXPECT_TRUE(other.Held());
}

} // namespace
