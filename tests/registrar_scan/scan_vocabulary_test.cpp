// One vocabulary of the registration database: a stored number reads the
// same through the registrar and through vexctl (one overflow rule), and
// the file name of a path is one rule for everyone.
#include <gtest/gtest.h>

#include "registrar_scan/scan_support.h"
#include "source/Common/vexRegistrationNames.h"
#include "support/run_tool.h"

namespace {

using namespace scantest;

TEST(RegistrationVocabularyTest, DecimalTextReadsAsTheControllersStrtoul) {
    struct Case {
        const char *text;
        bool digits;
        uint32_t value;
    } cases[] = {
        {"0", true, 0},
        {"4294967295", true, 4294967295u},
        // Above 32 bits: the largest value, however far above.
        {"4294967296", true, 4294967295u},
        {"4294967297", true, 4294967295u},
        {"99999999999999999999999", true, 4294967295u},
        {"  +12abc", true, 12},
        {"-1", true, 4294967295u},
        {"-2", true, 4294967294u},
        {"abc", false, 0},
        {"", false, 0},
    };
    for (const Case &c : cases) {
        uint32_t value = 7;
        EXPECT_EQ(c.digits, vex::ReadDecimal32(c.text, value)) << c.text;
        EXPECT_EQ(c.value, value) << c.text;
    }
    EXPECT_TRUE(vex::IsPlainDecimal32("4294967295"));
    for (const char *text : {"4294967296", "abc", "", " 1", "1 ", "-1", "12345678901"})
        EXPECT_FALSE(vex::IsPlainDecimal32(text)) << text;
    EXPECT_EQ("4294967295", vex::DecimalText(4294967295u));
}

TEST(RegistrationVocabularyTest, FileNameOfAPathIsAfterTheLastSeparatorOfEitherKind) {
    struct Case {
        const char *path, *name;
    } cases[] = {
        {"/c/zo-rt/system/displays.out", "displays.out"},
        {"displays.out", "displays.out"},
        {"c:\\zo-rt\\system\\x.out", "x.out"},
        {"a\\b/c.out", "c.out"},
        {"a/b\\c.out", "c.out"},
        {"/c/dir/", ""},
        {"", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.name, vex::FileNamePart(std::string(c.path))) << c.path;
        EXPECT_STREQ(c.name, vex::FileNamePart(c.path)) << c.path;
    }
}

class VocabularyToolTest : public vextest::TargetRootTest {};

// One stored number, one reading: the registrar's and vexctl's, with and
// without the start-up.
TEST_F(VocabularyToolTest, StoredNumbersReadTheSameThroughTheRegistrarAndVexctl) {
    vextest::WriteFile(kDatabase, "[KIV]\r\nCacheSize = 4294967297\r\n[KIVComponents]\r\nD = \"D\"\r\n"
                                  "[D]\r\nIdentifier = \"0A1B2C3D-1111-2222-3333-444455556666\"\r\n"
                                  "SchemaVersion = 4294967297\r\nFileName = \"/c/zo-rt/system/d.out\"\r\n");
    vextest::ToolResult listed = vextest::RunVexctl({"components", "--no-scan", "--json"});
    ASSERT_EQ(0, listed.status) << listed.err;
    EXPECT_NE(std::string::npos, listed.out.find("\"schema_version\":4294967295")) << listed.out;
    vextest::ToolResult cache = vextest::RunVexctl({"cache-size"});
    ASSERT_EQ(0, cache.status) << cache.err;
    EXPECT_EQ("4294967295\n", cache.out);
    Registrar r;
    uint32_t bytes = 0;
    EXPECT_EQ(S_OK, r->GetStorageServerCacheSize(&bytes));
    EXPECT_EQ(4294967295u, bytes);
}

} // namespace
