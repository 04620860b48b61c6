// The pure pieces of the start-up scan: braces of identifiers, completion
// of component file names, fragment time stamps and the entry groups of
// the contents section.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>

#include "registrar_scan/scan_support.h"
#include "source/Pharlap/vexRegistrationScan.h"
#include "vexplatform/target.h"

namespace {

using zo::kel::String;

std::string Narrow(const String &text) { return std::string(zo::kel::String8(text.c_str()).c_str()); }

TEST(ScanHelperTest, StripGuidBracesOnlyFromThirtyEightCharacterBracedText) {
    struct Case {
        const char *text;
        HRESULT result;
        const char *after;
    } cases[] = {
        {"{7C5C89AB-761C-4654-9DA6-06386F3BAC08}", S_OK, "7C5C89AB-761C-4654-9DA6-06386F3BAC08"},
        {"7C5C89AB-761C-4654-9DA6-06386F3BAC08", S_FALSE, "7C5C89AB-761C-4654-9DA6-06386F3BAC08"},
        {"{7C5C89AB-761C-4654-9DA6-06386F3BAC08", S_FALSE, "{7C5C89AB-761C-4654-9DA6-06386F3BAC08"},
        {"(7C5C89AB-761C-4654-9DA6-06386F3BAC08)", E_FAIL, "(7C5C89AB-761C-4654-9DA6-06386F3BAC08)"},
        {"{7C5C89AB-761C-4654-9DA6-06386F3BAC08x", E_FAIL, "{7C5C89AB-761C-4654-9DA6-06386F3BAC08x"},
        {"{}", S_FALSE, "{}"},
        {"", S_FALSE, ""},
    };
    for (const Case &c : cases) {
        char text[64];
        strcpy(text, c.text);
        EXPECT_EQ(c.result, CvexPharlapRegistrar::StripGuidBraces(text)) << c.text;
        EXPECT_STREQ(c.after, text) << c.text;
    }
    EXPECT_EQ(E_POINTER, CvexPharlapRegistrar::StripGuidBraces(nullptr));
}

TEST(ScanHelperTest, NormalizeFragmentFileNameCompletesExtensionAndDirectory) {
    struct Case {
        bool schema;
        const char16_t *name;
        const char *expected;
    } cases[] = {
        {true, u"mydict", "/c/zo-rt/system/mydict.out"},
        {false, u"myexpert", "/c/zo-rt/system/myexpert.vee"},
        {true, u"mydict.dll", "/c/zo-rt/system/mydict.dll"},
        // A directory part: the extension, but no directory prefix.
        {true, u"sub/mydict", "sub/mydict.out"},
        {false, u"sub\\myexpert", "sub\\myexpert.vee"},
        {true, u"/c/other/mydict", "/c/other/mydict.out"},
        {false, u"/c/other/x.y/expert.vee", "/c/other/x.y/expert.vee"},
        // Only the file name part is looked at for a dot.
        {false, u"/c/other/x.y/expert", "/c/other/x.y/expert.vee"},
    };
    for (const Case &c : cases) {
        String name(c.name);
        EXPECT_EQ(S_OK, CvexPharlapRegistrar::NormalizeFragmentFileName(c.schema, String(u"/c/zo-rt/system/"), name));
        EXPECT_EQ(c.expected, Narrow(name)) << c.expected;
    }
}

TEST(ScanHelperTest, FragmentTimeStampCountsHundredNanosecondsSince1601) {
    using zo::kel::AbsTime;
    struct Case {
        AbsTime time;
        uint64_t expected;
    } cases[] = {
        // The 1904 epoch itself: 9561628800 s after 1601.
        {AbsTime(int64_t(0)), 95616288000000000ull},
        // 1970-01-01: the well-known 116444736000000000.
        {AbsTime(int64_t(2082844800)), 116444736000000000ull},
        // Half a second more: 5000000 units.
        {AbsTime::FromParts(2082844800, 0x8000000000000000ull), 116444736005000000ull},
        // A fraction below one unit is dropped.
        {AbsTime::FromParts(2082844800, 1), 116444736000000000ull},
        // 1601 itself, and a second before it (negative counts wrap into
        // the halves as their two's complement).
        {AbsTime(int64_t(-9561628800LL)), 0},
        {AbsTime(int64_t(-9561628801LL)), uint64_t(-10000000LL)},
    };
    for (const Case &c : cases) {
        vex::FragmentTimeStamp stamp = vex::MakeFragmentTimeStamp(c.time);
        EXPECT_EQ(uint32_t(c.expected >> 32), stamp.high) << c.expected;
        EXPECT_EQ(uint32_t(c.expected), stamp.low) << c.expected;
    }
    // A file whose time cannot be read still gives a stamp (no trap).
    vex::MakeFragmentTimeStamp(AbsTime::min);
}

// The stamp's text is its two numbers in decimal with one space, the
// longest as well.
TEST(ScanHelperTest, StampTextIsTheTwoNumbers) {
    const vex::FragmentTimeStamp stamps[] = {{0u, 0u}, {1u, 23u}, {4294967295u, 4294967295u}};
    for (const vex::FragmentTimeStamp &stamp : stamps) {
        const std::string text = vex::FragmentTimeStampText(stamp);
        EXPECT_EQ(std::to_string(stamp.high) + " " + std::to_string(stamp.low), text);
        EXPECT_TRUE(vex::RecordedStampMatches(text, stamp)) << text;
    }
}

TEST(ScanHelperTest, RecordedStampReadsAsTwoNumbers) {
    const vex::FragmentTimeStamp stamp{27089407u, 3221225473u}; // not whole seconds
    const uint64_t units = stamp.Units(), whole = units - units % 10000000u;
    const std::string wholeText = std::to_string(whole >> 32) + " " + std::to_string(uint32_t(whole));
    struct Case {
        std::string recorded;
        bool matches;
    } cases[] = {
        {vex::FragmentTimeStampText(stamp), true},
        {"27089407 3221225473", true},
        {"  27089407\t3221225473", true},   // whitespace before either number
        {"27089407 3221225473 later", true}, // what follows the two numbers is not read
        {"+27089407 3221225473", true},
        {"027089407 03221225473", true}, // not the text written, the same numbers
        {"27089407 3221225474", false},
        {"27089407", false},
        {"27089407 ", false},
        {"", false},
        {"x 27089407 3221225473", false},
        {"27089407 x3221225473", false},
        // A record of whole seconds matches the file's whole seconds.
        {wholeText, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.matches, vex::RecordedStampMatches(c.recorded, stamp)) << "\"" << c.recorded << "\"";
}

class ReadOpenFileTest : public vextest::TargetRootTest {};

// A file is read whole whatever size was expected: smaller (the room
// grows), its own, larger (the first read meets the end), none.
TEST_F(ReadOpenFileTest, ReadsTheWholeFileWhateverSizeWasExpected) {
    std::string text;
    for (int i = 0; text.size() < 70000; ++i)
        text += "line " + std::to_string(i) + "\r\n";
    vextest::WriteFile("/c/zo-rt/system/whole.ver", text);
    for (size_t expected : {size_t(0), size_t(1), size_t(4096), text.size() - 1, text.size(), text.size() + 1,
                            text.size() * 3}) {
        const int fd = plat_open("/c/zo-rt/system/whole.ver", O_RDONLY);
        ASSERT_GE(fd, 0);
        std::string bytes = "left over";
        EXPECT_TRUE(vex::ReadOpenFile(fd, bytes, expected)) << expected;
        EXPECT_TRUE(bytes == text) << expected << ": " << bytes.size() << " bytes";
        plat_close(fd);
    }
    vextest::WriteFile("/c/zo-rt/system/empty.ver", "");
    const int fd = plat_open("/c/zo-rt/system/empty.ver", O_RDONLY);
    ASSERT_GE(fd, 0);
    std::string bytes = "left over";
    EXPECT_TRUE(vex::ReadOpenFile(fd, bytes, 0));
    EXPECT_EQ("", bytes);
    plat_close(fd);
}

class EntryGroupTest : public vextest::TargetRootTest {};

TEST_F(EntryGroupTest, ContinuationKeysOfOneLeadingTextFormOneGroup) {
    vextest::WriteFile("/c/zo-rt/system/groups.ini",
                       "[VERContentsSection]\r\n"
                       "Alpha=\"/c/zo-rt/system/a.ver\"\r\n"
                       "Beta Line0002=\"/c/zo-rt/sys\"\r\n"
                       "Beta Line0003=\"tem/b.ver\"\r\n"
                       "Gamma Line0002=\"/c/g1\"\r\n"
                       "Delta=\"/c/d.ver\"\r\n"
                       "Gamma Line0003=\"/c/g2\"\r\n"
                       "Short Line22=\"/c/s.ver\"\r\n"
                       "Beta Line0004=\"x\"\r\n"
                       "Epsilon LINE0002=\"/c/e.ver\"\r\n");
    CveIniMgr ini("/c/zo-rt/system/groups.ini", nullptr, false, false);
    std::vector<vex::EntryGroup> groups = vex::CollectEntryGroups(ini);
    struct Expected {
        const char *name;
        const char *value;
        int first;
        int last;
    } expected[] = {
        {"Alpha", "/c/zo-rt/system/a.ver", 0, 0},
        {"Beta", "/c/zo-rt/system/b.ver", 1, 2},
        {"Gamma", "/c/g1", 3, 3},
        {"Delta", "/c/d.ver", 4, 4},
        // Not next to the first run: a group of its own.
        {"Gamma", "/c/g2", 5, 5},
        // Not "Line" and four characters: an ordinary key.
        {"Short Line22", "/c/s.ver", 6, 6},
        {"Beta", "x", 7, 7},
        {"Epsilon LINE0002", "/c/e.ver", 8, 8},
    };
    ASSERT_EQ(sizeof expected / sizeof expected[0], groups.size());
    for (size_t i = 0; i < groups.size(); ++i) {
        EXPECT_EQ(expected[i].name, groups[i].name) << i;
        EXPECT_EQ(expected[i].value, groups[i].value) << i;
        EXPECT_EQ(expected[i].first, groups[i].first) << i;
        EXPECT_EQ(expected[i].last, groups[i].last) << i;
    }
}

} // namespace
