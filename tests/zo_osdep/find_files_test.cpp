// Wildcard matching, case-insensitive comparison and the directory search.
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "osdep_support.h"
#include "support/target_root.h"
#include "vexplatform/simulator.h"
#include "zo/kel/osdep/FindFiles.h"

using namespace zo::kel;
using namespace zo::kel::osdep;
using osdeptest::CatchPosixError;
using osdeptest::Strings;
using osdeptest::W;
using Names = std::vector<std::string>;

namespace {

// The pattern has to cover the whole name, ignoring case. A question mark takes exactly one
// character and a star takes any number, including none, so "?*?" needs at least two: "ab" matches
// with an empty star, "a" does not.
TEST(WildcardMatchTest, MatchesWholeNames) {
    struct Case {
        const char *pattern, *name;
        bool match;
    } cases[] = {
        {"a?c", "ABC", true},      {"?", "", false},          {"", "", true},
        {"", "a", false},          {"*", "", true},           {"*", "anything", true},
        {"*.ini", "kiv.ini", true}, {"*.ini", "kiv.INI", true}, {"*.ini", "kiv.ini.bak", false},
        {"*.ver", ".ver", true},   {"a*b*c", "aXbYc", true},  {"a*b*c", "aXbY", false},
        {"a*", "b", false},        {"vex?ve5", "vex.ve5", true}, {"**", "x", true},
        {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
        {"?*?", "ab", true},       {"?*?", "a", false},       {"abc", "ab", false},
        {"ab", "abc", false},      {"*c", "abcbc", true},
    };
    // The long run of a's holds no b, so the answer is false only after the stars have been ruled
    // out. A matcher that retried every split for every star would do far more work on that row
    // than one that goes back to the latest star only.
    for (const Case &c : cases)
        EXPECT_EQ(c.match, WildcardMatch(c.pattern, c.name)) << c.pattern << " ~ " << c.name;
}

TEST(CompareNoCaseTest, ComparesAfterUpperCasing) {
    struct Case {
        const char *a, *b;
        int sign;
    } cases[] = {
        {"abc", "ABC", 0}, {"abc", "abd", -1}, {"b", "A", 1},  {"", "", 0},
        {"ab", "abc", -1}, {"abc", "ab", 1},   {"Kiv.INI", "kiv.ini", 0},
    };
    // The table fixes only the direction of the result; its size depends on the characters, as
    // checked further down.
    auto sign = [](int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
    for (const Case &c : cases) {
        EXPECT_EQ(c.sign, sign(CompareNoCase(c.a, c.b))) << c.a << " / " << c.b;
        // The same rows go through the char16_t overload, which must order plain text just as the
        // byte version does.
        EXPECT_EQ(c.sign, sign(CompareNoCase(W(c.a).c_str(), W(c.b).c_str()))) << c.a << " / " << c.b;
    }
    // The difference of the first pair that differs.
    EXPECT_EQ('A' - 'C', CompareNoCase("xa", "XC"));
    // A string that ends first is compared as if a zero followed: A and B are equal, then 'C' - 0
    // is left, which is 'C'.
    EXPECT_EQ('C', CompareNoCase("abc", "AB"));
    // Null is empty.
    EXPECT_EQ(0, CompareNoCase(static_cast<const char *>(nullptr), ""));
    // The cast picks the overload, since a bare nullptr would fit both the char and the char16_t
    // version.
    EXPECT_GT(CompareNoCase("a", static_cast<const char *>(nullptr)), 0);
    EXPECT_EQ(0, CompareNoCase(static_cast<const char16_t *>(nullptr), static_cast<const char16_t *>(nullptr)));
    // Units above 0xFF are compared as they are; bytes above 0x7F count as
    // unsigned.
    EXPECT_EQ(0, CompareNoCase(u"\u4e2dx", u"\u4e2dX"));
    EXPECT_LT(CompareNoCase(u"\u4e2d", u"\u4e2e"), 0);
    // 0xE9 counts as 233, above the 65 of 'A'. Read as a signed char it would be -23 and the order
    // would turn round.
    EXPECT_GT(CompareNoCase("\xe9", "a"), 0);
}

// The tree holds mixed-case extensions, a hidden file, a hidden directory and a matching file
// inside sub. The last must not turn up in results, because the search does not descend into
// directories.
class FindFilesTest : public vextest::TargetRootTest {
protected:
    void SetUp() override {
        vextest::TargetRootTest::SetUp();
        for (const char *f : {"a.ini", "b.INI", ".hidden.ini", "c.txt", "sub/inner.ini", ".hdir/x"})
            vextest::WriteFile(std::string("/c/tmp/find/") + f, "x");
    }
    static Names Find(const char *pattern, uint32_t flags, bool noThrow = false) {
        Vector<String> result;
        // The vector starts with an entry that matches nothing, so each comparison also shows that
        // FindFiles empties the result before filling it.
        result.push_back(u"left over");
        FindFiles(result, W(pattern), flags, noThrow);
        return Strings(result);
    }
    // The order in which a directory lists its entries is not fixed, so results are sorted before
    // they are compared.
    static Names Sorted(Names names) {
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(FindFilesTest, MatchesMaskAndFiltersHiddenNames) {
    struct Case {
        const char *pattern;
        uint32_t flags;
        Names expected;
    } cases[] = {
        {"/c/tmp/find/*.ini", 0, {"/c/tmp/find/a.ini", "/c/tmp/find/b.INI"}},
        {"/c/tmp/find/*.ini", FindFilesIncludeHidden,
         {"/c/tmp/find/.hidden.ini", "/c/tmp/find/a.ini", "/c/tmp/find/b.INI"}},
        {"/c/tmp/find/*", 0, {"/c/tmp/find/a.ini", "/c/tmp/find/b.INI", "/c/tmp/find/c.txt", "/c/tmp/find/sub"}},
        {"/c/tmp/find/*", FindFilesDirectoriesOnly, {"/c/tmp/find/sub/"}},
        {"/c/tmp/find/*", FindFilesDirectoriesOnly | FindFilesIncludeHidden,
         {"/c/tmp/find/.hdir/", "/c/tmp/find/sub/"}},
        {"/c/tmp/find\\?.txt", 0, {"/c/tmp/find/c.txt"}},
        {"/c/tmp/find/none*", 0, {}},
        {"/c/tmp/find/", 0, {}},
        {"/c/tmp/find\\", 0, {}},
    };
    // Names beginning with a dot need the hidden flag. With the directories-only flag sub comes
    // back as "sub/", without it as plain "sub". A backslash works as the last separator and is
    // returned as a slash. A pattern that ends in a separator has an empty mask and finds nothing.
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, Sorted(Find(c.pattern, c.flags))) << c.pattern << " flags " << c.flags;
}

// The matches the search with status gives, collected.
struct FoundFile {
    std::string path;
    struct stat status;
};
// Both the path and the status are copied inside the callback, so the collected matches do not
// depend on what the search does with its references afterwards.
std::vector<FoundFile> FindWithStatus(const char *pattern, uint32_t flags) {
    std::vector<FoundFile> found;
    VisitFilesWithStatus(W(pattern), flags, [&](std::string &path, const struct stat &status) {
        found.push_back(FoundFile{path, status});
    });
    return found;
}

TEST_F(FindFilesTest, WithStatusFindsWhatFindFilesFindsWithEachStatus) {
    // The links are made on the host, hence HostPath. Their targets are relative and resolve
    // beside the link: a.ini exists there, gone.ini does not.
    ASSERT_EQ(0, symlink("a.ini", vextest::HostPath("/c/tmp/find/link.ini").c_str()));
    ASSERT_EQ(0, symlink("gone.ini", vextest::HostPath("/c/tmp/find/dangling.ini").c_str()));
    for (const char *pattern : {"/c/tmp/find/*.ini", "/c/tmp/find/*", "/c/tmp/find\\?.txt", "/c/tmp/find/"}) {
        for (uint32_t flags : {0u, uint32_t(FindFilesIncludeHidden)}) {
            SCOPED_TRACE(std::string(pattern) + " flags " + std::to_string(flags));
            // What FindFiles lists, less what plat_stat cannot reach.
            Names expected;
            // FindFiles lists the dangling link by its name, while the search with status cannot
            // give it a status. Filtering through plat_stat takes out exactly that difference.
            for (const std::string &name : Find(pattern, flags)) {
                struct stat st;
                if (plat_stat(name.c_str(), &st) == 0)
                    expected.push_back(name);
            }
            const std::vector<FoundFile> found = FindWithStatus(pattern, flags);
            Names names;
            for (const FoundFile &f : found) {
                names.push_back(f.path);
                struct stat st;
                ASSERT_EQ(0, plat_stat(f.path.c_str(), &st)) << f.path;
                // The inode ties the status to this very file; mode and time alone could agree for
                // two different files.
                EXPECT_EQ(st.st_ino, f.status.st_ino) << f.path;
                EXPECT_EQ(st.st_mode, f.status.st_mode) << f.path;
                EXPECT_EQ(st.st_mtim.tv_nsec, f.status.st_mtim.tv_nsec) << f.path;
            }
            EXPECT_EQ(Sorted(expected), Sorted(names));
        }
    }
    // A link is followed (its target's status); a dangling one is left out.
    std::vector<FoundFile> found = FindWithStatus("/c/tmp/find/*.ini", 0);
    // Without this flag the loop would also pass if the link were missing from the results
    // altogether.
    bool sawLink = false;
    for (const FoundFile &f : found) {
        EXPECT_NE("/c/tmp/find/dangling.ini", f.path);
        if (f.path == "/c/tmp/find/link.ini") {
            sawLink = true;
            EXPECT_TRUE(S_ISREG(f.status.st_mode));
        }
    }
    EXPECT_TRUE(sawLink);
    // A directory that cannot be listed, or a stat fault, finds nothing.
    EXPECT_TRUE(FindWithStatus("/c/tmp/missing/*", 0).empty());
    plat_fault_inject(PLAT_OP_STAT, 0, -1, EIO, "/c/tmp/find/a.ini");
    found = FindWithStatus("/c/tmp/find/a.ini", 0);
    plat_fault_clear();
    EXPECT_TRUE(found.empty());
}

TEST_F(FindFilesTest, NeverReturnsDotEntriesUnlessAskedToAppendThem) {
    // The raw values 0 to 3 run through all combinations of the two lowest flag bits.
    for (uint32_t flags : {0u, 1u, 2u, 3u}) {
        Names found = Find("/c/tmp/find/*", flags);
        for (const std::string &name : found) {
            EXPECT_NE("/c/tmp/find/.", name);
            EXPECT_NE("/c/tmp/find/..", name);
            EXPECT_NE("/c/tmp/find/./", name);
            EXPECT_NE("/c/tmp/find/../", name);
        }
    }
    // The two entries do not match "*.txt" and are added all the same, after the real matches and
    // without a trailing slash. This comparison is left unsorted, so it fixes that order too.
    Names found = Find("/c/tmp/find/*.txt", FindFilesAddDotEntries);
    EXPECT_EQ((Names{"/c/tmp/find/c.txt", "/c/tmp/find/.", "/c/tmp/find/.."}), found);
}

TEST_F(FindFilesTest, PatternWithoutSeparatorSearchesCurrentDirectory) {
    // The target's current directory is its root.
    vextest::WriteFile("/a.ini", "");
    vextest::WriteFile("/b.INI", "");
    vextest::WriteFile("/c.txt", "");
    // Results of such a search carry a "./" prefix, so they still contain a separator and can be
    // used as paths from the same current directory.
    Names found = Sorted(Find("*.ini", 0));
    EXPECT_EQ((Names{"./a.ini", "./b.INI"}), found);
}

TEST_F(FindFilesTest, UnopenableDirectoryThrowsUnlessNoThrow) {
    PosixError e = CatchPosixError([] { Find("/c/tmp/missing/*", 0); });
    EXPECT_EQ(ENOENT, e.whatcode());
    EXPECT_STREQ("zo/kel/osdep/FindFiles", e.file);
    // An empty result also shows that the old entry was dropped although the search failed: the
    // vector is cleared before the directory is opened, or at least not left as it was.
    EXPECT_TRUE(Find("/c/tmp/missing/*", FindFilesIncludeHidden, true).empty());

    // This directory exists and only opening it fails. The fault stays active for both calls, so
    // the same error is thrown once and suppressed once.
    plat_fault_inject(PLAT_OP_OPENDIR, 0, -1, EACCES, "/c/tmp/find");
    EXPECT_EQ(EACCES, CatchPosixError([] { Find("/c/tmp/find/*", 0); }).whatcode());
    EXPECT_TRUE(Find("/c/tmp/find/*", 0, true).empty());
}

} // namespace
