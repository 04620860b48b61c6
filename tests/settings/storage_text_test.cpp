// The classifiers of default and offline storages, the endpoint cycle, the
// number text of the settings, and the check of offline storage names.
#include <gtest/gtest.h>

#include "settings/settings_helpers.h"
#include "source/Utilities/vexsettingsinternal.h"
#include "vexutils/vexsettings.h"

namespace {

using settingstest::LibString;
using settingstest::W;

// The expected results look only at the part after the last '/', ignore letter case and need that
// part to match whole: "/c/data/Config.Vex" counts, while "xconfig.vex" and "config.vex.bak" do
// not.
TEST(DefaultStorageTest, NamesConfigAndConfig3InAnyCase) {
    struct Case {
        const char *path;
        BOOL expected;
    } cases[] = {
        {"/c/zo-rt/system/CONFIG3.VEX", TRUE},
        {"config.vex", TRUE},
        {"/c/data/Config.Vex", TRUE},
        {"/c/zo-rt/system/other.vex", FALSE},
        {"/c/zo-rt/system/config.vex.bak", FALSE},
        {"/c/zo-rt/system/xconfig.vex", FALSE},
        {"/c/zo-rt/system/config.vex/", FALSE}, // the file-name part is empty
        {"config3.ve", FALSE},
        {"", FALSE},
    };
    for (const Case &c : cases) {
        std::u16string path = W(c.path);
        EXPECT_EQ(c.expected, vexIsDefaultStorage(path.c_str())) << c.path;
    }
    // A null path counts as the default storage, unlike the empty string in the table above.
    EXPECT_EQ(TRUE, vexIsDefaultStorage(nullptr));
}

// The marker is matched with its exact letter case, needs its '=' and may stand anywhere in the
// text. The name runs from the '=' to the next colon or the end, so "VEXVEXOFFLINESTORAGE=a:b:c"
// gives "a". An empty name still makes the storage offline.
TEST(OfflineStorageMarkerTest, FindsTheMarkerAndTheNameUpToTheColon) {
    struct Case {
        const char *text;
        BOOL offline;
        const char *name; // expected name when offline
    } cases[] = {
        {"VEXOFFLINESTORAGE=store1:more", TRUE, "store1"},
        {"xVEXOFFLINESTORAGE=", TRUE, ""},
        {"vexofflinestorage=a", FALSE, nullptr},
        {"path;VEXOFFLINESTORAGE=s2", TRUE, "s2"},
        {"VEXOFFLINESTORAGE=:x", TRUE, ""},
        {"VEXOFFLINESTORAGE", FALSE, nullptr},
        {"VEXVEXOFFLINESTORAGE=a:b:c", TRUE, "a"},
        {"", FALSE, nullptr},
    };
    for (const Case &c : cases) {
        std::u16string text = W(c.text);
        // 7 is neither TRUE nor FALSE, so a call that leaves the flag unwritten fails the
        // comparison.
        BOOL offline = 7;
        LibString name;
        EXPECT_EQ(S_OK, vexIsOfflineStorage(text.c_str(), &offline, name.out())) << c.text;
        EXPECT_EQ(c.offline, offline) << c.text;
        if (c.offline)
            EXPECT_EQ(c.name, name.str()) << c.text;
        else
            EXPECT_TRUE(name.untouched()) << c.text;
        // Without a name to fill, only the flag is reported.
        offline = 7;
        EXPECT_EQ(S_OK, vexIsOfflineStorage(text.c_str(), &offline, nullptr));
        EXPECT_EQ(c.offline, offline);
    }
}

// Null text is an ordinary "not offline" answer with S_OK. A null flag is an error, and the name
// then stays unfilled even though the text holds a marker.
TEST(OfflineStorageMarkerTest, NullTextIsNotOfflineAndNullFlagIsRefused) {
    BOOL offline = 7;
    EXPECT_EQ(S_OK, vexIsOfflineStorage(nullptr, &offline, nullptr));
    EXPECT_EQ(FALSE, offline);
    std::u16string text = W("VEXOFFLINESTORAGE=a");
    LibString name;
    EXPECT_EQ(E_POINTER, vexIsOfflineStorage(text.c_str(), nullptr, name.out()));
    EXPECT_TRUE(name.untouched());
}

// The leading number is read and one is added; a result above 62100 goes back to 61901. Nothing is
// enforced at the lower end: "abc" reads as 0 and gives 1, and "-5" gives -4. Text below the
// 32-bit range is held at INT32_MIN before the addition.
TEST(OfflineEndpointCycleTest, NextValueWrapsPast62100) {
    struct Case {
        const char *current;
        int32_t next;
    } cases[] = {
        {"61901", 61902}, {"62099", 62100}, {"62100", 61901}, {"70000", 61901},
        {"abc", 1},       {"", 1},          {"12abc", 13},    {"-5", -4},
        {" 61950", 61951}, {"2147483647", 61901}, {"99999999999", 61901}, // saturates, then wraps
        {"-99999999999", INT32_MIN + 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.next, vex::NextOfflineEndpoint(c.current)) << c.current;
}

// The limits are those of a 32-bit long, whatever the width of long on the host. Signed results
// stop at INT32_MIN and INT32_MAX. Unsigned results stop at 4294967295, but a minus sign negates
// modulo 2^32, so "-3" gives 4294967293 and "-2147483649" gives 2147483647. Digits are decimal, so
// "0x10" ends at the 'x' and reads as 0.
TEST(SettingsNumberTextTest, ReadsAsThe32BitCLibraryDoes) {
    struct Case {
        const char *text;
        int32_t asLong;
        uint32_t asUnsigned;
    } cases[] = {
        {"12abc", 12, 12},
        {"abc", 0, 0},
        {"", 0, 0},
        {"  42", 42, 42},
        {"+7", 7, 7},
        {"-3", -3, 4294967293u},
        {"4294967295", INT32_MAX, 4294967295u},
        {"4294967296", INT32_MAX, 4294967295u},
        {"-2147483648", INT32_MIN, 2147483648u},
        {"-2147483649", INT32_MIN, 2147483647u},
        {"2147483648", INT32_MAX, 2147483648u},
        {"0x10", 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.asLong, vex::TargetStrtol(c.text)) << c.text;
        EXPECT_EQ(c.asUnsigned, vex::TargetStrtoul(c.text)) << c.text;
    }
    // Null text reads as zero, the same as text without digits.
    EXPECT_EQ(0, vex::TargetStrtol(nullptr));
    EXPECT_EQ(0u, vex::TargetStrtoul(nullptr));
}

// For the comparison with "vexjar", dots and colons count for nothing and letter case is ignored,
// so "v:e.x:j.a:r" is refused. Spaces do count, which lets "vex jar" through, and so do extra
// letters, as in "xvexjar".
TEST(OfflineStorageNameTest, RefusesSeparatorsAndNamesOnTheJarsLockOrTheDatabasesCompanion) {
    struct Case {
        const char *name;
        HRESULT expected;
    } cases[] = {
        {"../kiv", E_INVALIDARG},   {"a/b", E_INVALIDARG},      {"a\\b", E_INVALIDARG},
        {"/c/tmp/x", E_INVALIDARG}, {"vexjar", E_INVALIDARG},   {"VEXJAR", E_INVALIDARG},
        {"VexJar", E_INVALIDARG},   {"vex.jar", E_INVALIDARG},  {".vexjar", E_INVALIDARG},
        {"vexjar.", E_INVALIDARG},  {"v:e.x:j.a:r", E_INVALIDARG}, {"vex::jar", E_INVALIDARG},
        {"store1", S_OK},           {"vexjar2", S_OK},          {"vex jar", S_OK},
        {"..", S_OK},               {"", S_OK},                 {"kiv", S_OK},
        {"vexja", S_OK},            {"store:1.v2", S_OK},       {"xvexjar", S_OK},
        // "vex.ini" would share "vex.ve5" with the registration database.
        {"vex", E_INVALIDARG},      {"VEX", E_INVALIDARG},      {"vEx", E_INVALIDARG},
        {"vex2", S_OK},             {"vex.x", S_OK},            {"vexx", S_OK},
    };
    for (const Case &c : cases) {
        std::u16string name = W(c.name);
        EXPECT_EQ(c.expected, vex::CheckOfflineStorageName(name.c_str())) << c.name;
    }
    const char16_t wideSlash[] = {u'a', 0x2215, u'b', 0}; // DIVISION SLASH is not a separator
    EXPECT_EQ(S_OK, vex::CheckOfflineStorageName(wideSlash));
}

// The name decides the file only when the flag is TRUE and the name is not null; otherwise the
// path is that of kiv.ini. An empty name is still a name and gives ".ini".
TEST(SettingsFilePathTest, OfflineStorageHasAFileOfItsOwn) {
    struct Case {
        BOOL offline;
        const char16_t *name;
        const char *path;
    } cases[] = {
        {FALSE, nullptr, "/c/zo-rt/system/kiv.ini"},
        {TRUE, nullptr, "/c/zo-rt/system/kiv.ini"},
        {FALSE, u"store1", "/c/zo-rt/system/kiv.ini"},
        {FALSE, u"vexjar", "/c/zo-rt/system/kiv.ini"}, // not turned into a file name
        {TRUE, u"store1", "/c/zo-rt/system/store1.ini"},
        {TRUE, u"", "/c/zo-rt/system/.ini"},
    };
    for (const Case &c : cases) {
        zo::kel::String path;
        ASSERT_EQ(S_OK, vex::SettingsFilePath(c.offline, c.name, path)) << c.path;
        EXPECT_EQ(W(c.path), std::u16string(path.c_str())) << c.path;
    }
    // A refused name must leave the caller's string alone; the preset text would show an
    // overwrite.
    zo::kel::String untouched(u"before");
    EXPECT_EQ(E_INVALIDARG, vex::SettingsFilePath(TRUE, u"vex.jar", untouched));
    EXPECT_EQ(u"before", std::u16string(untouched.c_str()));
}

TEST(JarPathTest, IsVexjarIniInTheSystemDirectory) {
    // The caller owns the returned array and has to free it with delete[].
    vexchar *path = GetJarPath();
    EXPECT_EQ(u"/c/zo-rt/system/vexjar.ini", std::u16string(path));
    delete[] path;
}

} // namespace
