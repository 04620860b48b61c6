// vexctl scan prints the library's report of the start-up, and fragment
// check is the library's dry run of that same scan: over a table of
// fragments the check changes no file and says what the scan then does.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>

#include "ini/CveIniMgr.h"
#include "support/run_tool.h"
#include "support/target_root.h"
#include "vexctl_settings/example_target_test.h"
#include "vexctl_settings/json_reader.h"

namespace {

using vextest::ToolResult;

const std::string kSys = "/c/zo-rt/system/";
const std::string kInstall = "/c/tmp/install/";


// A report's array as comparable text: each element's members in order.
std::string Flat(const jsontest::Value &v) {
    switch (v.kind) {
    case jsontest::Value::kNull: return "null";
    case jsontest::Value::kBool: return v.boolean ? "true" : "false";
    case jsontest::Value::kNumber: return std::to_string(v.number);
    case jsontest::Value::kString: return "\"" + v.text + "\"";
    case jsontest::Value::kArray: {
        std::string out = "[";
        for (const jsontest::Value &i : v.items)
            out += Flat(i) + ",";
        return out + "]";
    }
    case jsontest::Value::kObject: {
        std::string out = "{";
        for (const auto &m : v.members)
            out += m.first + ":" + Flat(m.second) + ",";
        return out + "}";
    }
    }
    return "";
}

class VexctlScanReportTest : public vextest::ExampleTargetTest {
protected:
    const jsontest::Value *FragmentOf(const jsontest::Value &report, const std::string &path) {
        for (const jsontest::Value &f : report["fragments"].items)
            if (f["path"].text == path)
                return &f;
        return nullptr;
    }
    std::vector<std::string> Changes(const jsontest::Value &report, const std::string &change) {
        std::vector<std::string> names;
        for (const jsontest::Value &c : report["components"].items)
            if (c["change"].text == change)
                names.push_back(c["name"].text);
        return names;
    }
    std::vector<std::string> Kinds(const jsontest::Value &check, const char *level) {
        std::vector<std::string> kinds;
        for (const jsontest::Value &f : check["fragments"].items[0]["findings"].items)
            if (f["level"].text == level)
                kinds.push_back(f["kind"].text);
        return kinds;
    }
};

// Each fragment on its own in the system directory beside the example's:
// fragment check first (nothing on the target changes), then the scan; the
// check's dry run and the scan report the same fragments, component events,
// table drops and warnings. Each kind of finding has its fragment.
TEST_F(VexctlScanReportTest, FragmentCheckThenScanAgreeOverATableOfFragments) {
    ASSERT_EQ(0, Run({"scan"}).status);
    static const char kUtf16[] = "\xFF\xFE[\0K\0]\0";
    static const char kUtf16WithoutMark[] = "[\0K\0I\0V\0C\0o\0m\0p\0o\0n\0e\0n\0t\0s\0]\0\n\0";
    const std::string kExample = "(the example's)"; // already installed, left as it is
    struct Case {
        const char *name;
        std::string text; // "": the example's file of that name in /c/tmp/install
        int status;
        const char *outcome;
        std::vector<std::string> errors, warnings; // kinds that must be among the findings
    } cases[] = {
        {"valves.ver", kExample, 0, "unchanged", {}, {}},
        {"displays.ver", kExample, 0, "unchanged", {}, {}},
        {"demodict.ver", kExample, 0, "unchanged", {}, {}},
        {"mixers.ver", "", 0, "merged", {}, {}},
        {"good.ver",
         "[KIVComponents]\nGoodDict=GoodDict\n[GoodDict]\nIdentifier=11111111-2222-3333-4444-888888888888\n"
         "FileName=vexdemodict\nSchemaVersion=4\nPrefix=gd\n",
         0, "merged", {}, {}},
        {"takes-over.ver", "", 0, "merged", {}, {"takes_over"}},
        {"schema-not-a-number.ver", "", 1, "merged", {"schema_not_a_number"}, {}},
        {"binding-classes-count.ver", "", 0, "merged", {}, {"binding_classes_count"}},
        {"duplicate-section.ver", "", 0, "merged", {}, {"duplicate_section"}},
        {"pnp-on-dictionary.ver", "", 0, "merged", {}, {"key_of_another_type"}},
        {"file-leaves-system.ver", "", 1, "merged", {"file_leaves_system_directory"}, {}},
        {"module-missing.ver", "", 0, "merged", {}, {"module_missing"}},
        {"identifier-missing.ver", "", 1, "merged", {"no_identifier"}, {}},
        {"identifier-not-a-guid.ver", "", 1, "merged", {"identifier_not_a_guid"}, {}},
        {"builtin-dictionary.ver", "", 1, "merged", {"built_in_dictionary"}, {}},
        {"bookkeeping-sections.ver", "", 1, "merged", {"bookkeeping_section"}, {}},
        {"settings-section.ver", "", 0, "merged", {}, {"settings_changed"}},
        {"section-not-listed.ver", "", 0, "merged", {}, {"section_not_listed"}},
        {"empty.ver", "\n", 0, "merged", {}, {"no_sections"}},
        {"binary.ver", std::string("\x00\x01\x02\xFF\xFE\x7F binary\n\x00", 15), 0, "merged", {}, {"not_text"}},
        {"utf16.ver", std::string(kUtf16, sizeof kUtf16 - 1), 1, "quarantined", {"not_readable"}, {}},
        {"utf16bare.ver", std::string(kUtf16WithoutMark, sizeof kUtf16WithoutMark - 1), 0, "merged", {}, {"not_text"}},
        {"vex..ver", "[KIVComponents]\nLock=Lock\n[Lock]\nIdentifier={11111111-2222-3333-4444-555555555555}\n", 1,
         "skipped", {"skipped"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = kSys + c.name;
        if (c.text != kExample)
            vextest::WriteFile(path, c.text.empty() ? vextest::ReadFile(kInstall + c.name) : c.text);
        const auto before = vextest::Snapshot("/");
        jsontest::Value check = Json({"fragment", "check", c.name}, c.status);
        const auto after = vextest::Snapshot("/");
        EXPECT_TRUE(before == after) << "the check changed" << vextest::SnapshotDifferences(before, after);
        ASSERT_EQ(1u, check["fragments"].items.size());
        const jsontest::Value &checked = check["fragments"].items[0];
        EXPECT_EQ(path, checked["installed_as"].text);
        EXPECT_EQ(c.outcome, checked["outcome"].text);
        for (const std::string &k : c.errors) {
            auto kinds = Kinds(check, "error");
            EXPECT_NE(kinds.end(), std::find(kinds.begin(), kinds.end(), k)) << k;
        }
        for (const std::string &k : c.warnings) {
            auto kinds = Kinds(check, "warning");
            EXPECT_NE(kinds.end(), std::find(kinds.begin(), kinds.end(), k)) << k;
        }
        if (c.status == 0) {
            EXPECT_TRUE(Kinds(check, "error").empty()) << Flat(checked["findings"]);
        }

        jsontest::Value scan = Json({"scan"});
        const jsontest::Value &dry = check["scan"];
        EXPECT_TRUE(dry["dry_run"].boolean);
        EXPECT_FALSE(scan["dry_run"].boolean);
        for (const char *part : {"fragments", "components", "table_drops"})
            EXPECT_EQ(Flat(dry[part]), Flat(scan[part])) << part;
        // The same warnings, of the same fragments and sections (a dry run
        // says "would be moved aside" where the scan says "was").
        ASSERT_EQ(dry["warnings"].items.size(), scan["warnings"].items.size());
        for (size_t i = 0; i < dry["warnings"].items.size(); ++i) {
            EXPECT_EQ(Flat(dry["warnings"].items[i]["fragment"]), Flat(scan["warnings"].items[i]["fragment"]));
            EXPECT_EQ(Flat(dry["warnings"].items[i]["section"]), Flat(scan["warnings"].items[i]["section"]));
        }

        // Back to the example's own state for the next fragment.
        if (c.text != kExample) {
            unlink(vextest::HostPath(path).c_str());
            ASSERT_EQ(0, Run({"scan"}).status);
        }
    }
}

// The report after each path of the start-up, as vexctl scan prints it.
TEST_F(VexctlScanReportTest, ReportsEveryPathOfTheStartUp) {
    jsontest::Value first = Json({"scan"});
    EXPECT_EQ("created", first["database"]["opening"].text);
    EXPECT_EQ("merged", (*FragmentOf(first, kSys + "valves.ver"))["outcome"].text);
    EXPECT_EQ("quarantined", (*FragmentOf(first, kSys + "broken.ver"))["outcome"].text);
    EXPECT_EQ(7u - 1u, Changes(first, "added").size()); // vexdd is no fragment's

    jsontest::Value again = Json({"scan"});
    EXPECT_EQ("verified", again["database"]["opening"].text);
    EXPECT_EQ("unchanged", (*FragmentOf(again, kSys + "valves.ver"))["outcome"].text);
    EXPECT_TRUE(again["components"].items.empty());

    // Touched a second later: merged again, its components replaced.
    struct stat st;
    ASSERT_EQ(0, stat(vextest::HostPath(kSys + "valves.ver").c_str(), &st));
    struct timespec times[2] = {{st.st_mtime + 1, 0}, {st.st_mtime + 1, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, vextest::HostPath(kSys + "valves.ver").c_str(), times, 0));
    jsontest::Value touched = Json({"scan"});
    EXPECT_EQ("merged_again", (*FragmentOf(touched, kSys + "valves.ver"))["outcome"].text);
    EXPECT_EQ((std::vector<std::string>{"ValveExpert", "PumpExpert"}), Changes(touched, "replaced"));

    // Taken over, then given back.
    vextest::WriteFile(kSys + "takes-over.ver", vextest::ReadFile(kInstall + "takes-over.ver"));
    jsontest::Value taken = Json({"scan"});
    ASSERT_EQ(1u, Changes(taken, "taken_over").size());
    for (const jsontest::Value &c : taken["components"].items)
        if (c["change"].text == "taken_over") {
            EXPECT_EQ(kSys + "takes-over.ver", c["fragment"].text);
            EXPECT_EQ(kSys + "valves.ver", c["previous_fragment"].text);
        }
    // The fragment it was taken from no longer "merges cleanly".
    jsontest::Value from = Json({"fragment", "check", "valves.ver"});
    auto warnings = Kinds(from, "warning");
    EXPECT_NE(warnings.end(), std::find(warnings.begin(), warnings.end(), "taken_over"));
    unlink(vextest::HostPath(kSys + "takes-over.ver").c_str());
    jsontest::Value back = Json({"scan"});
    EXPECT_EQ((std::vector<std::string>{"ValveExpert"}), Changes(back, "given_back"));

    // Deleted.
    unlink(vextest::HostPath(kSys + "plantdict.ver").c_str());
    jsontest::Value deleted = Json({"scan"});
    EXPECT_EQ((std::vector<std::string>{"PlantDictionary"}), Changes(deleted, "removed"));

    // A lock-name twin of the database is skipped, and skipped again.
    vextest::WriteFile(kSys + "vex..ver", "[KIVComponents]\n");
    for (int i = 0; i < 2; ++i) {
        jsontest::Value twin = Json({"scan"});
        EXPECT_EQ("skipped", (*FragmentOf(twin, kSys + "vex..ver"))["outcome"].text);
    }
    unlink(vextest::HostPath(kSys + "vex..ver").c_str());

    // A fragment that cannot be read for want of permission is skipped, not
    // quarantined (root reads it anyway).
    if (geteuid() != 0) {
        vextest::WriteFile(kSys + "locked.ver", "[KIVComponents]\n");
        ASSERT_EQ(0, chmod(vextest::HostPath(kSys + "locked.ver").c_str(), 0));
        jsontest::Value locked = Json({"scan"});
        EXPECT_EQ("skipped", (*FragmentOf(locked, kSys + "locked.ver"))["outcome"].text);
        EXPECT_TRUE(vextest::Exists(kSys + "locked.ver"));
        chmod(vextest::HostPath(kSys + "locked.ver").c_str(), 0644);
        unlink(vextest::HostPath(kSys + "locked.ver").c_str());
    }

    // A digest mismatch quarantines the database and rebuilds it.
    vextest::WriteFile(kSys + "vex.ver", vextest::ReadFile(kSys + "vex.ver") + "; hand edit\r\n");
    jsontest::Value mismatch = Json({"scan"});
    EXPECT_EQ("digest_mismatch", mismatch["database"]["opening"].text);
    EXPECT_FALSE(mismatch["database"]["quarantined_as"].isNull());
    EXPECT_EQ("merged", (*FragmentOf(mismatch, kSys + "valves.ver"))["outcome"].text);

    // An empty companion: quarantined and rebuilt by the same start.
    vextest::WriteFile(kSys + "vex.ve5", "");
    jsontest::Value empty = Json({"scan"});
    EXPECT_EQ("short_checksum_file", empty["database"]["opening"].text);
    EXPECT_EQ("merged", (*FragmentOf(empty, kSys + "valves.ver"))["outcome"].text);

    // A database that is not a regular file (a fifo would block a reader):
    // the start-up stops and says so, status 1; a listing says so too.
    unlink(vextest::HostPath(kSys + "vex.ver").c_str());
    ASSERT_EQ(0, mkfifo(vextest::HostPath(kSys + "vex.ver").c_str(), 0644));
    jsontest::Value fifo = Json({"scan"}, 1);
    EXPECT_EQ("not_a_regular_file", fifo["database"]["opening"].text);
    ToolResult listing = Run({"components"});
    EXPECT_EQ(1, listing.status);
    EXPECT_NE(std::string::npos, listing.err.find("vex.ver is not a regular file")) << listing.err;
    unlink(vextest::HostPath(kSys + "vex.ver").c_str());
    ASSERT_EQ(0, Run({"scan"}).status);

    // The text report is the same report.
    ToolResult text = Run({"scan"});
    EXPECT_NE(std::string::npos, text.out.find("unchanged     /c/zo-rt/system/valves.ver")) << text.out;
    EXPECT_EQ(std::string::npos, text.out.find("trace")) << text.out;
}

} // namespace
