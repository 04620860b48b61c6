// vexctl's registrar commands end to end on a fresh copy of the example
// target: what each prints (as JSON, parsed back), their failures and usage
// errors, a database held by another process, and fragment check against
// what a scan then does.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include "ini/CveIniMgr.h"
#include "support/run_tool.h"
#include "support/target_root.h"
#include "vexctl_settings/example_target_test.h"
#include "vexctl_settings/json_reader.h"

namespace {

using vextest::ToolResult;

// The trailing slash lets a bare file name be appended directly. Being a character array, it has
// to meet a std::string on one side of the plus sign, which is why some uses wrap it first.
const char kSys[] = "/c/zo-rt/system/";
// Several components share this binding class: an object query for it answers ValveExpert and then
// PumpExpert, and a resource query finds TrendDisplay among its two results.
const char kValveClass[] = "{5B0D3C1E-7A44-4C2B-9E61-0F3A2B4C5D60}";
const char kNullGuid[] = "{00000000-0000-0000-0000-000000000000}";


// Runs each command against the example target and re-keys the JSON arrays by name or path, so
// most checks do not depend on the order of the output. Looking up a missing key in the returned
// maps inserts an empty value, so an absent component or fragment shows up as a failed comparison
// and not as a crash.
class VexctlRegistrarTest : public vextest::ExampleTargetTest {
protected:
    // Components by name, from the database as stored (or the registrar).
    std::map<std::string, jsontest::Value> Components(bool scan = false) {
        std::vector<std::string> args = {"components"};
        if (scan)
            args.push_back("--scan");
        std::map<std::string, jsontest::Value> byName;
        // Held in a local so that the parsed document outlives the loop; iterating over a member
        // reached through a temporary could leave the loop reading a destroyed object.
        const jsontest::Value j = Json(args);
        // Two entries with the same name would collapse into the later one, so the size of the
        // returned map counts distinct names.
        for (const jsontest::Value &c : j["components"].items)
            byName[c["name"].text] = c;
        return byName;
    }
    // Fragment outcomes of a scan, by path.
    std::map<std::string, jsontest::Value> Scan(jsontest::Value *whole = nullptr) {
        jsontest::Value j = Json({"scan"});
        // The caller gets the full document of this same run, because a second scan would answer
        // differently: fragments already merged come back as unchanged.
        if (whole)
            *whole = j;
        std::map<std::string, jsontest::Value> byPath;
        for (const jsontest::Value &f : j["fragments"].items)
            byPath[f["path"].text] = f;
        return byPath;
    }
};

// The order of the steps matters: the first scan of the fresh copy does the merging, the queries
// read its result, and reset-flags comes last because it clears the updated flags checked earlier.
TEST_F(VexctlRegistrarTest, ScanComponentsAndQueriesOfTheExampleTarget) {
    jsontest::Value whole;
    auto scan = Scan(&whole);
    EXPECT_EQ("quarantined", scan["/c/zo-rt/system/broken.ver"]["outcome"].text);
    // A result of 0 from rfind with start position 0 means "begins with". Only the prefix is
    // compared because the rest of the quarantine name is not fixed.
    EXPECT_EQ(0u, scan["/c/zo-rt/system/broken.ver"]["quarantined_as"].text.rfind("/c/zo-rt/system/broken.ver_", 0));
    EXPECT_EQ("merged", scan["/c/zo-rt/system/valves.ver"]["outcome"].text);
    EXPECT_EQ(2u, scan["/c/zo-rt/system/valves.ver"]["components"].items.size());
    // These six and the built-in vexdd make the seven components expected below.
    EXPECT_EQ(6u, whole["components"].items.size()); // added; vexdd is no fragment's
    // Nothing was edited between the two scans, so a fragment that was merged a moment ago must
    // now be recognised as already known.
    EXPECT_EQ("unchanged", Scan()["/c/zo-rt/system/valves.ver"]["outcome"].text);

    auto components = Components(true);
    ASSERT_EQ(7u, components.size());
    EXPECT_EQ("dd", components["DemoDictionary"]["type"].text);
    EXPECT_EQ("/c/zo-rt/system/vexdemodict.out", components["DemoDictionary"]["file"].text);
    EXPECT_EQ(3, components["DemoDictionary"]["schema_version"].number);
    EXPECT_EQ("dm", components["DemoDictionary"]["prefix"].text);
    // A component merged from a fragment carries the updated flag until reset-flags clears it;
    // vexdd came from no fragment and never had it set here.
    EXPECT_TRUE(components["DemoDictionary"]["updated"].boolean);
    EXPECT_FALSE(components["vexdd"]["updated"].boolean);
    EXPECT_EQ("display/trend", components["TrendDisplay"]["pnp"].text);
    EXPECT_EQ("{0B7E4A10-3C2D-4F5E-8A9B-C0D1E2F30401}", components["ValveExpert"]["identifier"].text);
    // The database file, read without the registrar, says the same.
    auto stored = Components();
    // The sizes are compared before the loop because indexing stored with a missing name would add
    // an entry. With equal sizes, a name missing from stored still fails below, as its empty
    // identifier differs from the real one.
    ASSERT_EQ(components.size(), stored.size());
    for (auto &c : components) {
        EXPECT_EQ(c.second["identifier"].text, stored[c.first]["identifier"].text) << c.first;
        EXPECT_EQ(c.second["file"].text, stored[c.first]["file"].text) << c.first;
        EXPECT_EQ(c.second["type"].text, stored[c.first]["type"].text) << c.first;
    }
    EXPECT_EQ(2u, Json({"components", "resource"})["components"].items.size());

    // The lower-case spelling is deliberate: names match without regard to case. The GUID lookup a
    // few lines down likewise accepts lower case and no braces.
    jsontest::Value one = Json({"component", "pumpexpert"});
    EXPECT_EQ("/c/zo-rt/system/valves.ver", one["fragment"].text);
    ASSERT_EQ(2u, one["binding_classes"].items.size());
    EXPECT_EQ(kValveClass, one["binding_classes"].items[1].text);
    EXPECT_EQ("Pump expert", one["keys"]["Title"].text);
    EXPECT_EQ("PumpExpert", Json({"component", "0b7e4a10-3c2d-4f5e-8a9b-c0d1e2f30402"})["component"]["name"].text);
    // A component that belongs to no fragment is reported with a JSON null, which a reader can
    // tell apart from an empty path.
    EXPECT_TRUE(Json({"component", "vexdd"})["fragment"].isNull());

    jsontest::Value objects = Json({"binding", "object", kValveClass});
    // Stops the test before the fixed indexes below could run past the end. Here the order of the
    // answer is part of the check, unlike in the lookups by name.
    ASSERT_EQ(2u, objects["components"].items.size());
    EXPECT_EQ("ValveExpert", objects["components"].items[0]["name"].text);
    EXPECT_EQ("PumpExpert", objects["components"].items[1]["name"].text);
    EXPECT_EQ(2u, Json({"binding", "resource", kValveClass})["components"].items.size());

    // Two components share displays.out, so the key has two values, and --separator joins them in
    // order. Without that option, as in the next run, only the first value is printed.
    EXPECT_EQ("Valve faceplate;Trend chart", Json({"resource", "displays.out", "Title", "--separator", ";"})["value"].text);
    // Only the last part of the path is matched, and case is ignored: /x/DISPLAYS.OUT finds the
    // same components as displays.out.
    EXPECT_EQ("Valve faceplate\n", Run({"resource", "/x/DISPLAYS.OUT", "Title"}).out);

    // A dictionary that does not load is reported as such without failing the command: one of
    // three loads, yet the overall result is still S_OK.
    jsontest::Value dictionaries = Json({"dictionaries", "--load"});
    std::map<std::string, bool> loaded;
    for (const jsontest::Value &d : dictionaries["dictionaries"].items)
        loaded[d["name"].text] = d["loaded"].boolean;
    // Comparing the whole map also catches an extra or missing dictionary, which checks of single
    // names would let through.
    EXPECT_EQ((std::map<std::string, bool>{{"vexdd", false}, {"DemoDictionary", true}, {"PlantDictionary", false}}),
              loaded);
    EXPECT_EQ("S_OK", dictionaries["result"].text);

    jsontest::Value reset = Json({"dd", "reset-flags"});
    // Of the three dictionaries, vexdd's flag was already clear, which leaves two to reset. The
    // repeated command below finds none, so it reports only flags it really changed.
    EXPECT_EQ(2u, reset["reset"].items.size());
    EXPECT_FALSE(Components()["DemoDictionary"]["updated"].boolean);
    EXPECT_EQ(0u, Json({"dd", "reset-flags"})["reset"].items.size());
}

TEST_F(VexctlRegistrarTest, SettingsAndPreviousDictionaries) {
    EXPECT_EQ(0, Json({"schema"})["schema_version"].number);
    EXPECT_EQ(33554432, Json({"cache-size"})["cache_size"].number);
    // 67108864 is twice the earlier 33554432 (32 * 1024 * 1024). The value is read back by a
    // separate run of the tool, so it must have been stored and not just echoed.
    EXPECT_EQ(0, Run({"cache-size", "set", "67108864"}).status);
    EXPECT_EQ("67108864\n", Run({"cache-size"}).out);
    EXPECT_EQ("/c/zo-rt/system/config3.vex\n", Run({"config-path"}).out);
    // The set command reports the new path, but unlike the cache size the value does not last
    // until the next run.
    EXPECT_EQ("/c/cfg/other.vex", Json({"config-path", "set", "/c/cfg/other.vex"})["config_path"].text);
    // Every start-up writes the usual configuration path again.
    EXPECT_EQ("/c/zo-rt/system/config3.vex\n", Run({"config-path"}).out);

    // The empty answer before anything is planted shows that the entries found below come from the
    // two files written here.
    EXPECT_EQ(0u, Json({"previous"})["previous"].items.size());
    vextest::WriteFile("/c/zo-rt/system/Last/old.out", "x");
    vextest::WriteFile("/c/zo-rt/system/Last/vex.ver", "[KIVComponents]\n");
    // The list names old.out but leaves out the folder's own vex.ver. Removal likewise reports one
    // file, although both are gone afterwards.
    jsontest::Value previous = Json({"previous", "list"});
    ASSERT_EQ(1u, previous["previous"].items.size());
    EXPECT_EQ("/c/zo-rt/system/Last/old.out", previous["previous"].items[0].text);
    EXPECT_EQ(1u, Json({"previous", "remove"})["removed"].items.size());
    EXPECT_FALSE(vextest::Exists("/c/zo-rt/system/Last/old.out"));
    EXPECT_FALSE(vextest::Exists("/c/zo-rt/system/Last/vex.ver"));
}

// Something other than a folder where the previous installation's folder
// belongs is named in words, and nothing is made in its place.
TEST_F(VexctlRegistrarTest, PreviousNamesWhatStandsInPlaceOfItsFolder) {
    const std::string last = "/c/zo-rt/system/Last";
    // The three obstacles use the same path, so each is planted only when its turn comes and is
    // removed before the next. An ASSERT inside one of these functions ends that function only,
    // not the whole test.
    struct Case {
        const char *what;
        std::function<void()> plant;
        std::string errorPart;
    } cases[] = {
        {"a link out of the root",
         [&] { ASSERT_EQ(0, symlink("/etc", vextest::HostPath(last).c_str())); }, "symbolic link that leads outside"},
        {"a dangling link", [&] { ASSERT_EQ(0, symlink("nowhere", vextest::HostPath(last).c_str())); },
         "symbolic link that leads outside"},
        {"a file", [&] { vextest::WriteFile(last, "x"); }, "is not a folder"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.plant();
        for (const char *sub : {"list", "remove"}) {
            ToolResult r = Run({"previous", sub});
            EXPECT_EQ(1, r.status) << r.err;
            // The space after the folder name makes sure the message names Last itself and not
            // some path below it.
            EXPECT_NE(std::string::npos, r.err.find(last + " ")) << r.err;
            EXPECT_NE(std::string::npos, r.err.find(c.errorPart)) << r.err;
            EXPECT_EQ(std::string::npos, r.err.find("Object already exists")) << r.err;
        }
        // This unlink is also a check: it works on a link or a plain file but fails on a folder,
        // so it would show if the tool had removed the obstacle or made a folder in its place. It
        // removes a link itself, never its target, and frees the path for the next case.
        ASSERT_EQ(0, unlink(vextest::HostPath(last).c_str()));
    }
}

TEST_F(VexctlRegistrarTest, FailuresAndUsageErrors) {
    // Status 2 means the command line was malformed, status 1 that a well-formed command could not
    // be carried out. Some lookups appear with and without --scan because the two routes can word
    // the same failure differently: an unknown GUID gives "no component" from the stored database
    // but E_INVALIDARG from the registrar.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string errorPart;
    } cases[] = {
        {{"components", "experts"}, 2, "dd, object or resource"},
        {{"components", "--bogus"}, 2, "unknown components option"},
        {{"component"}, 2, "one NAME or GUID"},
        {{"binding", "dd", kValveClass}, 2, "object or resource"},
        {{"binding", "object", "not-a-guid"}, 2, "not a GUID"},
        {{"resource", "displays.out"}, 2, "FILE and a KEY"},
        {{"fragment"}, 2, "check FILE"},
        {{"fragment", "chek", "x.ver"}, 2, "did you mean 'check'"},
        {{"schema", "set", "many"}, 2, "set N"},
        {{"previous", "purge"}, 2, "list"},
        {{"dd"}, 2, "reset-flags"},
        {{"scan", "now"}, 2, "no arguments"},
        {{"component", "NoSuchComponent"}, 1, "no component NoSuchComponent"},
        {{"component", "{00000000-0000-0000-0000-0000000000AA}"}, 1, "no component"},
        {{"component", "{00000000-0000-0000-0000-0000000000AA}", "--scan"}, 1, "E_INVALIDARG"},
        {{"binding", "object", "{5B0D3C1E-7A44-4C2B-9E61-0F3A2B4C5D62}", "--scan"},
         1,
         "VEX_E_NO_COMPONENT_FOR_BINDING_CLASS"},
        {{"binding", "object", "{5B0D3C1E-7A44-4C2B-9E61-0F3A2B4C5D62}"}, 1, "VEX_E_NO_COMPONENT_FOR_BINDING_CLASS"},
        {{"resource", "displays.out", "NoSuchKey"}, 1, "E_FAIL"},
        {{"resource", "nothing.out", "Title"}, 1, "no component of file"},
    };
    for (const Case &c : cases) {
        ToolResult r = Run(c.args);
        EXPECT_EQ(c.status, r.status) << testing::PrintToString(c.args) << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.errorPart)) << testing::PrintToString(c.args) << r.err;
    }
    // With --json a failure is the document's error object.
    jsontest::Value j = Json({"component", "NoSuchComponent"}, 1);
    EXPECT_EQ("E_FAIL", j["error"]["result"].text);
    // This is E_FAIL, 0x80004005, read as a signed 32-bit number: 2147500037 - 4294967296 =
    // -2147467259.
    EXPECT_EQ(-2147467259, j["error"]["code"].number);
}

// Holds the registration database's lock as another process's registrar
// does for its whole life: the listings read the database as stored and
// answer at once, changing no file; the commands that need the registrar
// give up after --wait and point at the listings.
TEST_F(VexctlRegistrarTest, ListingsAnswerAtOnceWhileTheRegistrarIsHeldAndChangeNothing) {
    // The scan has to come before the lock is taken, since it needs the registrar itself, and it
    // fills the database that the listings then read.
    ASSERT_EQ(0, Run({"scan"}).status);
    // Held through a pointer so that the lock can be released in the middle of the test, for the
    // final check.
    std::unique_ptr<CveIniFileLock> held(new CveIniFileLock("/c/zo-rt/system/vex.ver"));
    // Both snapshots are taken while the lock is held, so nothing that taking or releasing it does
    // to the tree can count as a change made by a listing.
    const auto before = vextest::Snapshot("/");
    struct Listing {
        std::vector<std::string> args;
        std::string shows;
    } listings[] = {
        {{"components"}, "ValveExpert"},
        {{"components", "resource"}, "TrendDisplay"},
        {{"component", "PumpExpert"}, "fragment: /c/zo-rt/system/valves.ver"},
        {{"binding", "object", kValveClass}, "PumpExpert"},
        {{"binding", "resource", kValveClass}, "TrendDisplay"},
        {{"resource", "displays.out", "Title", "--separator", ";"}, "Valve faceplate;Trend chart"},
        {{"dictionaries"}, "DemoDictionary"},
        {{"components", "--no-scan"}, "ValveExpert"},
    };
    for (const Listing &l : listings) {
        // A listing that waited would take the whole --wait.
        std::vector<std::string> args = {"--wait", "30"};
        args.insert(args.end(), l.args.begin(), l.args.end());
        auto start = std::chrono::steady_clock::now();
        ToolResult r = Run(args);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(0, r.status) << testing::PrintToString(l.args) << r.err;
        EXPECT_NE(std::string::npos, r.out.find(l.shows)) << testing::PrintToString(l.args) << r.out;
        // Ten seconds leaves room for a slow machine, yet stays well below the 30 that a waiting
        // listing would need.
        EXPECT_LT(seconds, 10.0) << testing::PrintToString(l.args);
    }
    const auto after = vextest::Snapshot("/");
    EXPECT_TRUE(before == after) << vextest::SnapshotDifferences(before, after);

    // The element type is spelled out because nested braces alone give the loop no type to deduce.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"components", "--scan"},
                                                 std::vector<std::string>{"scan"},
                                                 std::vector<std::string>{"dd", "reset-flags"}}) {
        // Each of these commands sits out its full wait, so one second keeps the test short. The
        // option goes before the command name, as in the listings above.
        std::vector<std::string> withWait = {"--wait", "1"};
        withWait.insert(withWait.end(), args.begin(), args.end());
        ToolResult r = Run(withWait);
        EXPECT_EQ(1, r.status) << testing::PrintToString(args) << r.out;
        EXPECT_NE(std::string::npos, r.err.find("vex.ver is held by another process")) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("read the database as stored without waiting")) << r.err;
        // The refusal must leave standard output empty, so that a caller reading it never takes
        // part of a listing for an answer.
        EXPECT_EQ("", r.out);
    }
    held.reset();
    // A command that was just refused now succeeds with the same short wait, which shows that the
    // lock alone stood in its way.
    EXPECT_EQ(0, Run({"--wait", "1", "components", "--scan"}).status);
}

// The registrar's answers and the stored database's agree.
TEST_F(VexctlRegistrarTest, ListingsReadFromTheDatabaseAgreeWithTheRegistrar) {
    // Without this scan the two sides could differ for a good reason: --scan would merge the
    // pending fragments first, while the plain listing would still show the database without them.
    ASSERT_EQ(0, Run({"scan"}).status);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"components"}, std::vector<std::string>{"components", "dd"},
          std::vector<std::string>{"component", "TrendDisplay"}, std::vector<std::string>{"binding", "object", kValveClass},
          std::vector<std::string>{"binding", "resource", "{5B0D3C1E-7A44-4C2B-9E61-0F3A2B4C5D61}"},
          std::vector<std::string>{"dictionaries"}, std::vector<std::string>{"resource", "valves.out", "Title"}}) {
        ToolResult stored = Run(args);
        std::vector<std::string> scanned = args;
        scanned.push_back("--scan");
        ToolResult registrar = Run(scanned);
        EXPECT_EQ(0, stored.status) << testing::PrintToString(args) << stored.err;
        // Standard output must match to the byte, so a change to how one route formats or orders
        // its results has to be made in the other as well.
        EXPECT_EQ(registrar.out, stored.out) << testing::PrintToString(args);
    }
}

// A listing says when the installation moved on since the last scan, as
// the library's dry run finds it, and changes nothing itself.
TEST_F(VexctlRegistrarTest, ListingsSayWhatChangedSinceTheLastScan) {
    // On a fresh copy no scan has recorded any fragment yet, so all five pending ones count as
    // changed. The notice goes to standard error and leaves the listing itself untouched.
    ToolResult before = Run({"components"});
    EXPECT_NE(std::string::npos, before.err.find("5 fragments changed since the last scan")) << before.err;
    ASSERT_EQ(0, Run({"scan"}).status);
    ToolResult clean = Run({"components"});
    EXPECT_EQ(std::string::npos, clean.err.find("since the last scan")) << clean.err;
    EXPECT_EQ(0, Json({"components"})["changed_since_last_scan"]["fragments"].number);

    // One added newline alters the file but none of its entries, so the change is noticed from the
    // file as a whole and not from the components it describes.
    vextest::WriteFile(kSys + std::string("valves.ver"), vextest::ReadFile(kSys + std::string("valves.ver")) + "\n");
    // A deleted fragment is counted by the component it leaves behind, not as a changed fragment,
    // which is why the message below says 1 and 1 and not 2 changed.
    unlink(vextest::HostPath(kSys + std::string("plantdict.ver")).c_str());
    // Taken after the two edits above, so that only what the listings do could make a difference.
    const auto tree = vextest::Snapshot("/");
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"components"}, std::vector<std::string>{"component", "ValveExpert"},
          std::vector<std::string>{"binding", "object", kValveClass},
          std::vector<std::string>{"resource", "valves.out", "Title"}, std::vector<std::string>{"dictionaries"}}) {
        ToolResult r = Run(args);
        EXPECT_EQ(0, r.status) << testing::PrintToString(args) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("1 fragment changed since the last scan, and 1 component's fragment "
                                                "is gone; 'vexctl scan' merges them"))
            << testing::PrintToString(args) << r.err;
    }
    jsontest::Value j = Json({"components"});
    EXPECT_EQ(1, j["changed_since_last_scan"]["fragments"].number);
    EXPECT_EQ(1, j["changed_since_last_scan"]["components_gone"].number);
    const auto after = vextest::Snapshot("/");
    EXPECT_TRUE(tree == after) << vextest::SnapshotDifferences(tree, after);
    // --scan merges first: nothing is left to say.
    ToolResult scanned = Run({"components", "--scan"});
    EXPECT_EQ(std::string::npos, scanned.err.find("since the last scan")) << scanned.err;
}

// A quarantined fragment is never invisible: the scan's message names the
// command that explains it, status lists it and fails while it is there,
// ini verify --all covers it, and fragment check reads the copy.
TEST_F(VexctlRegistrarTest, QuarantinedFragmentsAreListedWithTheCommandThatExplainsThem) {
    ToolResult scan = Run({"scan"});
    // Setting a broken fragment aside does not fail the scan; it is the later status command that
    // exits with 1.
    ASSERT_EQ(0, scan.status) << scan.err;
    const std::vector<std::string> names = vextest::ListDirectory(vextest::kSystemDir);
    std::string copy;
    // The end of the quarantine name is not known beforehand, so the copy is found by its prefix.
    // If none is found the name stays empty and the ASSERT below stops the test.
    for (const std::string &n : names)
        if (n.rfind("broken.ver_", 0) == 0)
            copy = n;
    ASSERT_NE("", copy);
    EXPECT_NE(std::string::npos, scan.err.find("see 'vexctl fragment check " + copy + "'")) << scan.err;

    jsontest::Value status = Json({"status"}, 1);
    ASSERT_EQ(1u, status["quarantined"].items.size());
    const jsontest::Value &q = status["quarantined"].items[0];
    EXPECT_EQ(kSys + copy, q["copy"].text);
    EXPECT_EQ(std::string(kSys) + "broken.ver", q["file"].text);
    EXPECT_TRUE(q["fragment"].boolean);
    EXPECT_EQ("vexctl fragment check " + copy, q["explained_by"].text);
    EXPECT_TRUE(status["needs_attention"].boolean);

    jsontest::Value all = Json({"ini", "verify", "--all"}, 1);
    // The checks inside the loop run only if broken.ver is listed. Without this flag, a list that
    // left it out would pass unnoticed.
    bool covered = false;
    for (const jsontest::Value &f : all["files"].items)
        if (f["file"].text == std::string(kSys) + "broken.ver") {
            covered = true;
            EXPECT_EQ("absent", f["checksum"].text);
            ASSERT_EQ(1u, f["quarantined"].items.size());
            EXPECT_EQ(kSys + copy, f["quarantined"].items[0].text);
        }
    EXPECT_TRUE(covered);

    // The bare name of the copy is enough, with no folder given. The check works back from it to
    // the path the fragment was installed under, dropping the quarantine suffix.
    jsontest::Value check = Json({"fragment", "check", copy}, 1);
    EXPECT_EQ(std::string(kSys) + "broken.ver", check["fragments"].items[0]["installed_as"].text);
    EXPECT_EQ("quarantined", check["fragments"].items[0]["outcome"].text);

    // Once the copy is dealt with (removed), nothing needs attention.
    unlink(vextest::HostPath(kSys + copy).c_str());
    EXPECT_EQ(0, Run({"status"}).status);
}

} // namespace
