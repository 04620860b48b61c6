// vexctl end to end on a copy of the example target: GUIDs, INI files and
// their checksum companions, trace flags and test hooks.
#include <gtest/gtest.h>

#include <regex>

#include "support/run_tool.h"
#include "support/target_root.h"

namespace {

using vextest::RunVexctl;
using vextest::ToolResult;

// Runs vexctl as a whole command through RunVexctl and checks its exit status, standard output and
// standard error for the guid, ini, trace and hook commands. SetUp gives each test its own
// installed example target; the test then plants or edits files there under Sys paths, runs the
// tool and reads the files back. Status 0 is success, 1 a command that failed on its data, 2 a
// command line that was refused. Steps inside one test build on the files the earlier steps left,
// so their order matters.
class VexctlFilesTest : public vextest::TargetRootTest {
protected:
    void SetUp() override {
        // Overriding SetUp replaces the base version, so it has to be called by hand, and before
        // the example files are installed into the target.
        vextest::TargetRootTest::SetUp();
        vextest::InstallExampleTarget();
    }
    static std::string Sys(const std::string &name) { return std::string(vextest::kSystemDir) + "/" + name; }
};

TEST_F(VexctlFilesTest, GuidCommands) {
    ToolResult fresh = RunVexctl({"guid", "new"});
    ASSERT_EQ(0, fresh.status) << fresh.err;
    // The third group must start with 4 and the fourth with 8, 9, A or B, the version and variant
    // marks of a random GUID. regex_match has to cover the whole output, so lower-case digits, a
    // missing newline or extra text would fail.
    EXPECT_TRUE(std::regex_match(fresh.out, std::regex("\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}\n")))
        << fresh.out;

    // A value that is no GUID gives status 1, while a missing operand or an unknown subcommand
    // gives 2. The output is compared whole, so a failing command must leave standard output
    // empty.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {{"guid", "parse", "6b29fc40-ca47-1067-b31d-00dd010662da"}, 0, "{6B29FC40-CA47-1067-B31D-00DD010662DA}\n"},
        {{"guid", "parse", "{00000000-0000-0000-0000-000000000000}"}, 0, "{00000000-0000-0000-0000-000000000000}\n"},
        {{"guid", "struct", "{6B29FC40-CA47-1067-B31D-00DD010662DA}"}, 0,
         "{0x6b29fc40,0xca47,0x1067,{0xb3,0x1d,0,0xdd,0x1,0x6,0x62,0xda}}\n"},
        {{"guid", "compare", "{00000001-0000-0000-0000-000000000000}", "{00000000-FFFF-0000-0000-000000000000}"}, 0,
         "1\n"},
        {{"guid", "compare", "{00000000-0000-0000-0000-0000000000FF}", "{00000000-0000-0000-0000-0000000000FF}"}, 0,
         "0\n"},
        {{"guid", "parse", "not-a-guid"}, 1, ""},
        {{"guid", "compare", "{00000000-0000-0000-0000-000000000000}"}, 2, ""},
        {{"guid", "frobnicate"}, 2, ""},
    };
    for (const Case &c : cases) {
        ToolResult r = RunVexctl(c.args);
        EXPECT_EQ(c.status, r.status) << testing::PrintToString(c.args) << r.err;
        EXPECT_EQ(c.out, r.out) << testing::PrintToString(c.args);
    }
    // JSON gives the fields as decimal numbers: 0x6B29FC40 is 1797913664, 0xCA47 is 51783 and
    // 0x1067 is 4199, and the last eight bytes follow in the order they are written, 0xB3 as 179
    // first.
    ToolResult j = RunVexctl({"--json", "guid", "parse", "{6B29FC40-CA47-1067-B31D-00DD010662DA}"});
    EXPECT_NE(std::string::npos, j.out.find("\"data1\":1797913664,\"data2\":51783,\"data3\":4199,"
                                            "\"data4\":[179,29,0,221,1,6,98,218]"))
        << j.out;
}

TEST_F(VexctlFilesTest, GuidNewWithoutTheModuleNamesTheResultCode) {
    // Replacing the module with plain text makes it impossible to load, so the command must fail
    // with status 1 and put the code in its message.
    vextest::WriteFile(Sys("zorpcs.out"), "not a module");
    ToolResult r = RunVexctl({"guid", "new"});
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("(0x80040325)")) << r.err;
}

TEST_F(VexctlFilesTest, IniShowGetSetOnAPlainFile) {
    ToolResult show = RunVexctl({"ini", "show", "kiv.ini"});
    ASSERT_EQ(0, show.status) << show.err;
    EXPECT_NE(std::string::npos, show.out.find("[STORAGE]\nClientObjectCacheLimit=200000\n"));
    // A bare name and a full target path reach the same file, and section and key are found
    // whatever their case: "storage" here is the [STORAGE] shown above.
    ToolResult get = RunVexctl({"ini", "get", "/c/zo-rt/system/kiv.ini", "storage", "bootstrapendpoint3"});
    EXPECT_EQ(0, get.status);
    EXPECT_EQ("62610\n", get.out);

    // Changing commands print nothing unless asked to.
    ToolResult set = RunVexctl({"ini", "set", "kiv.ini", "STORAGE", "Note", "line\nbreak", "--escape"});
    EXPECT_EQ(0, set.status) << set.err;
    EXPECT_EQ("", set.out);
    EXPECT_FALSE(vextest::Exists(Sys("kiv.ve5"))); // a plain file stays plain
    EXPECT_NE(std::string::npos, vextest::ReadFile(Sys("kiv.ini")).find("line\\nbreak"));
    // With --escape the newline is stored as a backslash and an n, which keeps the entry on one
    // line; reading with the same option turns it back into a newline. The last newline is the one
    // get prints after a value.
    EXPECT_EQ("line\nbreak\n", RunVexctl({"ini", "get", "kiv.ini", "STORAGE", "Note", "--escape"}).out);

    ToolResult missing = RunVexctl({"ini", "get", "kiv.ini", "STORAGE", "NoSuchKey"});
    EXPECT_EQ(1, missing.status);
    EXPECT_NE(std::string::npos, missing.err.find("no such key 'NoSuchKey' in [STORAGE]")) << missing.err;
    ToolResult noSection = RunVexctl({"ini", "get", "kiv.ini", "NoSuchSection", "k"});
    EXPECT_EQ(1, noSection.status);
    EXPECT_NE(std::string::npos, noSection.err.find("no such section [NoSuchSection]")) << noSection.err;
    ToolResult noFile = RunVexctl({"ini", "show", "absent.ini"});
    EXPECT_EQ(1, noFile.status);
    EXPECT_FALSE(vextest::Exists(Sys("absent.ini"))); // reading never creates
    EXPECT_EQ(2, RunVexctl({"ini", "get", "kiv.ini", "STORAGE"}).status);

    // Text that would start new lines in the file is refused, file untouched.
    const std::string kiv = vextest::ReadFile(Sys("kiv.ini"));
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"ini", "set", "kiv.ini", "STORAGE", "k", "v\n[Evil]\nx=1"},
          std::vector<std::string>{"ini", "set", "kiv.ini", "STORAGE\n[Evil", "k", "v"},
          std::vector<std::string>{"ini", "set", "kiv.ini", "STORAGE]x", "k", "v"},
          std::vector<std::string>{"ini", "set", "kiv.ini", "STORAGE", "k\r\nx", "v"}}) {
        EXPECT_EQ(2, RunVexctl(args).status) << testing::PrintToString(args);
    }
    // One comparison after the loop covers all four refusals. The copy was taken after Note was
    // set, so it is the edited file that must stay as it is.
    EXPECT_EQ(kiv, vextest::ReadFile(Sys("kiv.ini")));

    ToolResult json = RunVexctl({"--json", "ini", "show", "vediag.ini"});
    ASSERT_EQ(0, json.status);
    // The whole document is compared, so the order of the members is fixed too, and INI values
    // stay strings even when they look like numbers.
    EXPECT_EQ("{\"file\":\"/c/zo-rt/system/vediag.ini\",\"checksum\":\"no_companion\",\"next_open\":\"load\",\"sections\":[{\"name\":\"AllComponents\",\"entries\":["
              "{\"key\":\"Severity\",\"value\":\"2\"},{\"key\":\"Target\",\"value\":\"1\"}]},{\"name\":\"vex\","
              "\"entries\":[{\"key\":\"Severity\",\"value\":\"34\"}]}],\"changes\":[],\"warnings\":[]}\n",
              json.out);
}

TEST_F(VexctlFilesTest, ValueLongerThanAnyFixedBufferIsShownWhole) {
    std::string longValue(100000, 'x');
    vextest::WriteFile(Sys("big.ini"), "[S]\nk=" + longValue + "\n");
    ToolResult r = RunVexctl({"ini", "get", "big.ini", "S", "k"});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(longValue + "\n", r.out);
}

TEST_F(VexctlFilesTest, VerifyReportsEachStateAndNeverQuarantines) {
    // The steps below take one jar through its states in turn, and each relies on the file and
    // companion the step before it left.
    vextest::WriteFile(Sys("vexjar.ini"), "[S]\nk=v\n");
    // No companion yet: the jar always has one, so its next open records
    // the digest; nothing is damaged.
    ToolResult none = RunVexctl({"ini", "verify", "vexjar.ini"});
    EXPECT_EQ(0, none.status);
    EXPECT_NE(std::string::npos, none.out.find(": no_digest_yet\n")) << none.out;

    // The placeholder means the same (a first save stopped before its
    // digest): a set edits the file and records its digest.
    vextest::WriteFile(Sys("vexjar.ve5"), "0000000000000000");
    ToolResult placeholder = RunVexctl({"ini", "set", "vexjar.ini", "S", "k", "w"});
    EXPECT_EQ(0, placeholder.status) << placeholder.err;
    EXPECT_EQ("[S]\nk=w\n", vextest::ReadFile(Sys("vexjar.ini")));
    EXPECT_EQ(0, RunVexctl({"ini", "verify", "vexjar.ini"}).status);
    // The old text goes back without its companion being updated, and the companion then gets
    // sixteen bytes that are not this file's digest, so verify must fail and report the digest it
    // worked out.
    vextest::WriteFile(Sys("vexjar.ini"), "[S]\nk=v\n");
    vextest::WriteFile(Sys("vexjar.ve5"), std::string("\x9a\x19\x2c\x6d\x9c\x57\x69\x0e\x6c\x6b\x3e\x64\x26\x09\x63\xd6", 16));
    ToolResult status = RunVexctl({"--json", "ini", "verify", "vexjar.ini"});
    // (the digest written above is not this file's: the JSON tells both)
    ASSERT_EQ(1, status.status);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(status.out, m, std::regex("\"actual\":\"([0-9a-f]{32})\"")));
    std::string actual = m[1];
    std::string bytes;
    // Two hex digits make one byte, so "b3" becomes 0xB3 and the 32 digits become the 16 raw bytes
    // a companion holds. Taking them from the tool's own report spares the test an MD5 of its own.
    for (size_t i = 0; i < 32; i += 2)
        bytes += (char)std::stoi(actual.substr(i, 2), nullptr, 16);
    vextest::WriteFile(Sys("vexjar.ve5"), bytes);
    EXPECT_EQ(0, RunVexctl({"ini", "verify", "vexjar.ini"}).status);
    ToolResult set = RunVexctl({"--verbose", "ini", "set", "vexjar.ini", "S", "k", "w"});
    EXPECT_EQ(0, set.status) << set.err;
    EXPECT_NE(std::string::npos, set.err.find("checksum companion updated"));
    ToolResult valid = RunVexctl({"ini", "verify", "vexjar.ini"});
    EXPECT_EQ(0, valid.status);
    EXPECT_NE(std::string::npos, valid.out.find(": valid\n")) << valid.out;

    // ...a hand edit is reported as damage, and the file stays where it is.
    std::string edited = vextest::ReadFile(Sys("vexjar.ini")) + "; hand edit\n";
    // Only the INI file is written here; the companion keeps the digest of the text before the
    // edit, which is what makes the pair disagree.
    vextest::WriteFile(Sys("vexjar.ini"), edited);
    ToolResult mismatch = RunVexctl({"ini", "verify", "vexjar.ini"});
    EXPECT_EQ(1, mismatch.status);
    EXPECT_NE(std::string::npos, mismatch.out.find(": damaged\n"));
    EXPECT_EQ(edited, vextest::ReadFile(Sys("vexjar.ini")));
    EXPECT_TRUE(vextest::Exists(Sys("vexjar.ve5")));

    // A companion of five bytes cannot hold a digest. It counts as damage, unlike a missing
    // companion, which is reported as no_digest_yet.
    vextest::WriteFile(Sys("vexjar.ve5"), "short");
    ToolResult shortCompanion = RunVexctl({"ini", "verify", "vexjar.ini"});
    EXPECT_EQ(1, shortCompanion.status);
    EXPECT_NE(std::string::npos, shortCompanion.out.find(": damaged\n"));

    vextest::WriteFile(Sys("vexjar.ini_12312018.bad"), "old");
    vextest::WriteFile(Sys("vexjar.ini_12312018_2.bad"), "older"); // a second one that day
    // The part after the date may only be a number, so "_2" is listed and "_x" is not. The closing
    // bracket in the expected text proves that nothing follows the second name.
    vextest::WriteFile(Sys("vexjar.ini_12312018_x.bad"), "not a quarantined copy");
    ToolResult listed = RunVexctl({"--json", "ini", "verify", "vexjar.ini"});
    EXPECT_NE(std::string::npos, listed.out.find("\"quarantined\":[\"/c/zo-rt/system/vexjar.ini_12312018.bad\","
                                                 "\"/c/zo-rt/system/vexjar.ini_12312018_2.bad\"]"))
        << listed.out;
}

TEST_F(VexctlFilesTest, TraceFlagsAndHooks) {
    // The two numbers come back apart and also packed into one: 3 * 16 + 2 is the 50 expected in
    // "flags".
    vextest::WriteFile(Sys("vextrace.txt"), "2 3\n");
    ToolResult flags = RunVexctl({"--json", "trace", "flags"});
    ASSERT_EQ(0, flags.status);
    EXPECT_EQ("{\"file\":\"/c/zo-rt/system/vextrace.txt\",\"present\":true,\"flags\":50,\"console_level\":2,"
              "\"client_flags\":3,\"changes\":[],\"warnings\":[]}\n",
              flags.out);

    ToolResult empty = RunVexctl({"hook", "show"});
    ASSERT_EQ(0, empty.status);
    EXPECT_NE(std::string::npos, empty.out.find("Name=vexjarValidChecksumSet\nCrash=false\nHang=false\nHangTime=2147483647\n")) << empty.out;
    // HangTime is left out on purpose: the report must still give 2147483647, the largest signed
    // 32-bit number. TRUE in capitals must read as true.
    vextest::WriteFile(Sys("VEXHooks.ini"), "[Hook]\nName=vexjarValidChecksumSet\nHang=TRUE\nCrash=false\n");
    ToolResult hook = RunVexctl({"--json", "hook", "refresh"});
    ASSERT_EQ(0, hook.status);
    EXPECT_NE(std::string::npos, hook.out.find("\"present\":true,\"name\":\"vexjarValidChecksumSet\",\"crash\":false,"
                                               "\"hang\":true,\"hang_time\":2147483647"))
        << hook.out;
    EXPECT_EQ(2, RunVexctl({"hook"}).status);
    EXPECT_EQ(2, RunVexctl({"trace", "mask"}).status);
}

} // namespace
