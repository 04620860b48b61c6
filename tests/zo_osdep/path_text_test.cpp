// Path text: absolute-path rule, joining, splitting, fixed directories.
#include <gtest/gtest.h>

#include "osdep_support.h"
#include "zo/kel/osdep/path.h"

using namespace zo::kel;
using namespace zo::kel::osdep;
using osdeptest::N;
using osdeptest::W;

// Each test runs a table of literal cases, turning narrow text into wide strings with W and
// results back with N. One rule links the first two tests: if the text has a colon, the first one
// must be followed by a slash, otherwise the text must begin with a slash. JoinPath applies it to
// the tail and returns an absolute tail in place of the base. Appending and splitting work on the
// text alone.
TEST(PathIsAbsoluteTest, FollowsTheFirstColonRule) {
    struct Case {
        const char *path;
        bool absolute;
    } cases[] = {
        {"/c/x", true},      {"dev:/x", true},  {"/", true},       {"c:x", false},
        {"x", false},        {"/c/a:b", false}, {"", false},       {"a/b", false},
        {"dev:/a:b", true},  {":/x", true},     {"dev:", false},   {"c:\\x", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.absolute, PathIsAbsolute(c.path)) << c.path;
        EXPECT_EQ(c.absolute, PathIsAbsolute(W(c.path))) << c.path;
        EXPECT_EQ(c.absolute, PathIsAbsolute(String8(c.path))) << c.path;
    }
    EXPECT_FALSE(PathIsAbsolute(static_cast<const char *>(nullptr)));
    EXPECT_FALSE(PathIsAbsolute(static_cast<const char16_t *>(nullptr)));
}

// The tail "c:x" is not absolute, since no slash follows its colon, so it is appended to give
// "/c/a/c:x". An empty tail still adds the separator, but an empty base adds none, which keeps a
// relative tail relative.
TEST(JoinPathTest, JoinsWithOneSeparatorUnlessTailIsAbsolute) {
    struct Case {
        const char *base, *tail, *joined;
    } cases[] = {
        {"/c/a/", "b", "/c/a/b"}, {"/c/a", "b", "/c/a/b"},   {"/c/a", "/d", "/d"},
        {"", "x", "x"},           {"/c/a", "dev:/x", "dev:/x"}, {"/c/a", "c:x", "/c/a/c:x"},
        {"/c/a", "", "/c/a/"},    {"", "", ""},               {"/c/a//", "b", "/c/a//b"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.joined, N(JoinPath(W(c.base), W(c.tail)))) << c.base << " + " << c.tail;
        EXPECT_STREQ(c.joined, JoinPath(String8(c.base), String8(c.tail)).c_str()) << c.base << " + " << c.tail;
    }
}

TEST(AppendSeparatorTest, AddsOneSeparatorAndRefusesEmptyPath) {
    struct Case {
        const char *path, *result;
    } cases[] = {{"/c/a", "/c/a/"}, {"/c/a/", "/c/a/"}, {"/", "/"}, {"x", "x/"}};
    for (const Case &c : cases) {
        String path = W(c.path);
        AppendSeparator(path);
        EXPECT_EQ(c.result, N(path)) << c.path;
    }
    // An empty path is refused because adding a separator would turn it into the root. The string
    // must be unchanged after the throw.
    String empty;
    EXPECT_THROW(AppendSeparator(empty), exception::InvalidArgument);
    EXPECT_TRUE(empty.empty());
}

// A run of separators before the name is dropped from the parent, so "/c//b" gives "/c". When
// nothing but separators would remain they are kept, so "//c" gives "//".
TEST(SplitPathTest, ParentAndFileNameParts) {
    struct Case {
        const char *path, *parent, *fileName;
    } cases[] = {
        {"/c/a/b", "/c/a", "b"},  {"/c/a/b/", "/c/a/b", ""}, {"/c", "/", "c"},
        {"name", "", "name"},     {"/", "/", ""},            {"//", "//", ""},
        {"/c//b", "/c", "b"},     {"a/b", "a", "b"},         {"//c", "//", "c"},
        {"", "", ""},             {"dev:/x", "dev:", "x"},   {"/c/a//", "/c/a", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.parent, N(ParentPath(W(c.path)))) << c.path;
        EXPECT_EQ(c.fileName, N(FileNamePart(W(c.path)))) << c.path;
    }
}

TEST(FixedDirectoriesTest, TempHasTrailingSeparatorSystemHasNone) {
    EXPECT_EQ("/c/tmp/", N(GetTempDirectory()));
    EXPECT_EQ("/c/zo-rt/system", N(GetSystemDirectory()));
}
