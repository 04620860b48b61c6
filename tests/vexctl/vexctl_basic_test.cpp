// vexctl end to end: global options, exit statuses, help, and the
// identity and type commands.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/run_tool.h"
#include "support/target_root.h"

namespace {

// Runs vexctl with one argument list after another and judges the exit status, the output and the
// error text of each run. The example target is installed after the base fixture's own set-up, so
// the tests start from the same files and add only what they need. Status 2 means wrong usage, 1 a
// request that could not be met, and 0 success. Most texts are searched for in part, so the
// wording around them may change, but one type's JSON is compared whole, where even a new field
// order fails.
class VexctlTest : public vextest::TargetRootTest {
protected:
    void SetUp() override {
        vextest::TargetRootTest::SetUp();
        vextest::InstallExampleTarget();
    }
};

TEST_F(VexctlTest, UsageErrorsExitWithTwo) {
    struct Case {
        std::vector<std::string> args;
        std::string errorPart;
    } cases[] = {
        {{}, "usage"},
        {{"no-such-command"}, "unknown command"},
        {{"--bogus", "version"}, "unknown option"},
        {{"--root"}, "--root needs"},
        {{"version", "extra"}, "no arguments"},
        {{"type"}, "needs one"},
        {{"type", "a", "b"}, "needs one"},
    };
    for (const Case &c : cases) {
        vextest::ToolResult r = vextest::RunVexctl(c.args);
        EXPECT_EQ(2, r.status) << testing::PrintToString(c.args);
        EXPECT_NE(std::string::npos, r.err.find(c.errorPart)) << r.err;
        // A usage error must leave stdout empty, so that a script reading it never takes an error
        // for a result. Only the run without any arguments is let off.
        EXPECT_TRUE(c.args.empty() || r.out.empty()) << r.out;
    }
}

TEST_F(VexctlTest, HelpForTheToolAndEveryCommand) {
    // Every command listed in the tool's help has help of its own.
    std::vector<std::string> names = vextest::VexctlCommandNames();
    // With no names the loop below would run zero times and the test would pass without checking
    // anything.
    ASSERT_FALSE(names.empty());
    // If the document cannot be opened, the text stays empty and each search in it fails, so a
    // missing file does not go unnoticed.
    std::ifstream docFile(vextest::SourcePath("docs/vexctl.md"));
    std::stringstream doc;
    doc << docFile.rdbuf();
    for (const std::string &name : names) {
        // The line feed in front ties the match to a heading at the start of a line, not to a
        // mention inside a sentence.
        EXPECT_NE(std::string::npos, doc.str().find("\n### " + name)) << name << " is not in docs/vexctl.md";
        vextest::ToolResult r = vextest::RunVexctl({name, "--help"});
        EXPECT_EQ(0, r.status) << name;
        EXPECT_NE(std::string::npos, r.out.find("usage: vexctl " + name)) << name << ": " << r.out;
        EXPECT_NE(std::string::npos, r.out.find("example")) << name << " help has no example";
    }
}

// version tells the controller's own module file, never vexctl's built-in
// copy of the library: its strings when it loads, "not a loadable module"
// when it does not, "absent" without one; vexctl's own version apart.
TEST_F(VexctlTest, VersionReadsTheControllersModuleFile) {
    const std::string module = std::string(vextest::kSystemDir) + "/vexutils.out";
    // A controller without the module is a valid state, so the status is 0 and the output says
    // "absent".
    vextest::ToolResult absent = vextest::RunVexctl({"version"});
    EXPECT_EQ(0, absent.status) << absent.err;
    EXPECT_NE(std::string::npos, absent.out.find("vexutils.out: absent")) << absent.out;
    EXPECT_EQ(std::string::npos, absent.out.find("nZOVersion_ProductName")) << absent.out;
    EXPECT_NE(std::string::npos, absent.out.find("(the tool's own copy of the library)")) << absent.out;

    // A file that is there but does not load is a failure, unlike a missing one: both version and
    // status then end with 1, still printing what they found.
    vextest::WriteFile(module, "not a module\n");
    vextest::ToolResult text = vextest::RunVexctl({"version"});
    EXPECT_EQ(1, text.status);
    EXPECT_NE(std::string::npos, text.out.find("not a loadable module")) << text.out;
    EXPECT_EQ(std::string::npos, text.out.find("nZOVersion_ProductName")) << text.out;
    vextest::ToolResult status = vextest::RunVexctl({"status"});
    EXPECT_EQ(1, status.status);
    EXPECT_NE(std::string::npos, status.out.find("not a loadable module")) << status.out;

    // The library built with the tests is copied byte for byte over the text file, so the same
    // path now holds a module that loads. Binary mode keeps the bytes unchanged.
    std::ifstream built(vextest::ModuleDirectory() + "/vexutils.out", std::ios::binary);
    ASSERT_TRUE(built.good());
    std::stringstream bytes;
    bytes << built.rdbuf();
    vextest::WriteFile(module, bytes.str());
    vextest::ToolResult r = vextest::RunVexctl({"version"});
    ASSERT_EQ(0, r.status) << r.err;
    // The line feed belongs to the match, so the value must end there and a longer one would fail.
    EXPECT_NE(std::string::npos, r.out.find("nZOVersion_ProductName=QNT_VEX_UTILS\n"));
    EXPECT_NE(std::string::npos, r.out.find("nZOVersion_OriginalFilename=vexutils.out\n"));
    EXPECT_NE(std::string::npos, r.out.find("nZOVersion_ProductVersion=18.5.0f0\n"));
    vextest::ToolResult j = vextest::RunVexctl({"--json", "version"});
    ASSERT_EQ(0, j.status);
    EXPECT_NE(std::string::npos, j.out.find("{\"name\":\"nZOVersion_InternalName\",\"value\":\"QNT_VEX_UTILS 18.5.0f0\"}"));
    EXPECT_NE(std::string::npos, j.out.find("\"use_zorpc\":true"));
    EXPECT_NE(std::string::npos, j.out.find("\"loadable\":true"));
}

TEST_F(VexctlTest, TypeByNameAndNumber) {
    // The argument may be a name or a number, decimal or with 0x. "wstring" is refused although
    // the JSON below shows it as the vex_type of "string": it is not a name to look up by.
    struct Case {
        std::string arg;
        int status;
        std::string outPart;
    } cases[] = {
        {"reference array", 0, "vexReferenceArrayType"},
        {"REF_ARRAY", 0, "vexReferenceArrayType"},
        {"12", 0, "0xEEC0"},
        {"0x3", 0, "vexF64Type"},
        {"GUID", 0, "vexGuidType"},
        {"wstring", 1, ""},
        {"15", 1, ""},
    };
    for (const Case &c : cases) {
        vextest::ToolResult r = vextest::RunVexctl({"type", c.arg});
        EXPECT_EQ(c.status, r.status) << c.arg << ": " << r.err;
        // An empty outPart is found in any text, so for the refused arguments only the status and
        // the error text count.
        EXPECT_NE(std::string::npos, r.out.find(c.outPart)) << c.arg << ": " << r.out;
        if (c.status != 0) {
            EXPECT_FALSE(r.err.empty());
        }
    }
    // The option stands after the command here and before it in the version test, so both places
    // must work.
    vextest::ToolResult j = vextest::RunVexctl({"type", "--json", "string"});
    ASSERT_EQ(0, j.status);
    // The whole document is compared, with its closing line feed. The codes are decimal because
    // JSON has no hexadecimal numbers: 47296 is 0xB8C0.
    EXPECT_EQ("{\"value\":4,\"name\":\"string\",\"enumerator\":\"vexStringType\",\"vex_type\":\"wstring\","
              "\"neo_internal_code\":47296,\"neo_external_code\":47296,\"neo_data_type\":\"kNeoBlobUnicodeDataType\","
              "\"neo_type_name\":\"kNeoBlobUnicodeType\",\"neo_type_string\":\"ENeoUnicode\",\"warnings\":[]}\n",
              j.out);
}

TEST_F(VexctlTest, TypesListsEveryType) {
    vextest::ToolResult r = vextest::RunVexctl({"types"});
    ASSERT_EQ(0, r.status);
    // A sample of names stands for the list, and the message tells which one is missing.
    for (const char *n : {"vexUnspecifiedType", "vexI32Type", "vexGuidArrayType", "vexFastReferenceType", "Programmatic",
                          "static"})
        EXPECT_NE(std::string::npos, r.out.find(n)) << n;
}

} // namespace
