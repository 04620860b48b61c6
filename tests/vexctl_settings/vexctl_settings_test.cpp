// vexctl settings, url and jar end to end: the built tool on a copy of the
// example target, its output, JSON and exit statuses.
#include <gtest/gtest.h>

#include <map>

#include "ini/Cmd5vex.h"
#include "support/run_tool.h"
#include "support/target_root.h"
#include "vexctl_settings/example_target_test.h"
#include "vexctl_settings/json_reader.h"

namespace {

using vextest::ToolResult;

// Each test runs the tool with one argument list after another and checks its exit status,
// standard output and standard error, or the parsed reply that Json returns. Within a test the
// runs share the target's files, so a jar written by one command is the input of the next, and the
// order of the calls is part of what is tested. Commands that must leave the target alone are
// bracketed by two snapshots, which Changes compares. Exit status 1 goes with a failed call or a
// jar that is not valid, 2 with arguments the tool refuses.
const char kJar[] = "/c/zo-rt/system/vexjar.ini";

// The paths whose presence or contents differ between two snapshots, apart
// from the trace logs that every run of the tool may start (the example
// target's trace configuration asks for log files).
std::string Changes(const std::map<std::string, std::string> &before, const std::map<std::string, std::string> &after) {
    // The result is one string, so that a caller can compare it with "" and a failing test prints
    // the paths concerned. With before {a:1, b:2} and after {b:3, c:4} it is " removed:a changed:b
    // added:c".
    std::string out;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. Snapshot keys carry no leading slash, unlike the paths given to WriteFile.
    auto isLog = [](const std::string &path) { return path.rfind("c/tmp/KIV/", 0) == 0; };
    for (const auto &b : before) {
        // Skipped here and again in the second loop, so a log may appear, grow or vanish without
        // counting as a change.
        if (isLog(b.first))
            continue;
        auto a = after.find(b.first);
        if (a == after.end())
            out += " removed:" + b.first;
        else if (a->second != b.second)
            out += " changed:" + b.first;
    }
    // The first loop walks only the old paths and cannot see new ones. This one reports nothing
    // but paths missing from the old snapshot, so no path is named twice.
    for (const auto &a : after)
        if (!before.count(a.first) && !isLog(a.first))
            out += " added:" + a.first;
    return out;
}

// Adds no members to the shared fixture; it gives these tests a suite name of their own.
class VexctlSettingsTest : public vextest::ExampleTargetTest {};

TEST_F(VexctlSettingsTest, CacheAndClientSettingsOfTheExampleTarget) {
    ToolResult cache = Run({"settings", "cache"});
    ASSERT_EQ(0, cache.status) << cache.err;
    // The newline belongs to the searched text: without it a value such as 2000001 would match as
    // well.
    EXPECT_NE(std::string::npos, cache.out.find("ClientObjectCacheLimit=200000\n"));
    EXPECT_NE(std::string::npos, cache.out.find("ClientMissingClassLimit=1000\n")); // default
    EXPECT_NE(std::string::npos, cache.out.find("GarbageCollectorInterval=30000\n"));
    jsontest::Value c = Json({"settings", "cache"});
    EXPECT_EQ(16777216, c["client_buffer_cache_limit"].number);
    EXPECT_EQ("S_OK", c["result"].text);

    // The whole output is compared here, so the order of the lines counts and so does a missing
    // one: eventPort belongs to the remote output alone. The last row shows that naming set 3
    // gives the same text as naming no set with --remote.
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {{"settings", "client"}, "bootstrapEndpoint=62610\nprotocol=ncalrpc\nendpoint=61950\neventNameAppend=\n"},
        {{"settings", "client", "--remote"},
         "bootstrapEndpoint=62610\nprotocol=ncacn_ip_tcp\nendpoint=51710\neventPort=57620\neventNameAppend=\n"},
        {{"settings", "client", "--set=3", "--remote"},
         "bootstrapEndpoint=62610\nprotocol=ncacn_ip_tcp\nendpoint=51710\neventPort=57620\neventNameAppend=\n"},
    };
    for (const Case &k : cases) {
        ToolResult r = Run(k.args);
        // An EXPECT rather than an ASSERT, so that one failing row does not hide the results of
        // the others.
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ(k.expected, r.out);
    }
}

TEST_F(VexctlSettingsTest, SetWithoutDefaultsFailsAndShowsOnlyWhatWasDelivered) {
    ToolResult r = Run({"settings", "client", "--set", "2"});
    EXPECT_EQ(1, r.status);
    // The call fails, yet the one value it delivered is still printed; the error itself goes to
    // standard error.
    EXPECT_EQ("eventNameAppend=\n", r.out);
    EXPECT_NE(std::string::npos, r.err.find("vexGetClientSettings: E_FAIL (0x80004005)")) << r.err;
    jsontest::Value j = Json({"settings", "client", "--set", "2"}, 1);
    EXPECT_EQ("E_FAIL", j["result"].text);
    // The same code as above read as a signed 32-bit number: 0x80004005 is 2147500037, and less
    // 4294967296 that is -2147467259.
    EXPECT_EQ(-2147467259, j["code"].number);
    // In JSON a value that was not delivered is null, while a delivered empty text stays "". A
    // reader can tell the two apart, as event_name_append shows below.
    EXPECT_TRUE(j["bootstrap_endpoint"].isNull());
    EXPECT_TRUE(j["endpoint"].isNull());
    EXPECT_EQ("", j["event_name_append"].text);

    // The server settings follow the same rule: the missing endpoint is null and fails the call,
    // but the number of checkpoints still comes through.
    jsontest::Value s = Json({"settings", "server", "--set", "1"}, 1);
    EXPECT_EQ("E_FAIL", s["result"].text);
    EXPECT_TRUE(s["local_server_endpoint"].isNull());
    EXPECT_EQ(5, s["num_checkpoints"].number);
}

TEST_F(VexctlSettingsTest, ServerSettingsAndTheUrl) {
    jsontest::Value s = Json({"settings", "server"});
    EXPECT_EQ("S_OK", s["result"].text);
    EXPECT_TRUE(s["remote_server_enabled"].boolean);
    EXPECT_EQ("61900", s["local_server_endpoint"].text); // built in, not from kiv.ini
    EXPECT_EQ("ncacn_ip_tcp", s["remote_server_protocol"].text);
    EXPECT_EQ(0, s["last_server_cookie"].number);
    EXPECT_EQ(86400, s["maximum_backup_frequency"].number);
    EXPECT_TRUE(s["journaling_options"].boolean);

    // The URL reads LocalServerEndpoint3 of the target's kiv.ini.
    ToolResult url = Run({"url"});
    ASSERT_EQ(0, url.status) << url.err;
    // The plain output ends in a newline; the JSON text below holds the URL without it.
    EXPECT_EQ("127.0.0.1:61950\n", url.out);
    EXPECT_EQ("127.0.0.1:61950", Json({"url"})["url"].text);
}

TEST_F(VexctlSettingsTest, OfflineStorageSettingsTakeTheEndpointFromTheJar) {
    // The storage file gives a protocol but no endpoint, which leaves the jar as the place an
    // endpoint has to come from.
    vextest::WriteFile("/c/zo-rt/system/store1.ini", "[STORAGE]\r\nLocalServerProtocol3 = lrpc1\r\n");
    // A look spends nothing: an unlisted storage is said to be so, with the
    // endpoint a first allocation would hand out, however often one looks.
    for (int look = 0; look < 3; ++look) {
        ToolResult r = Run({"settings", "client", "--offline", "--storage", "store1"});
        ASSERT_EQ(0, r.status) << r.err;
        EXPECT_NE(std::string::npos, r.out.find("protocol=lrpc1\n")) << r.out;
        // The search is case-sensitive, so a bootstrapEndpoint= line, with its capital E, would
        // not trip this check.
        EXPECT_EQ(std::string::npos, r.out.find("endpoint=")) << r.out;
        EXPECT_NE(std::string::npos, r.err.find("'store1' is not listed in the jar: a first allocation hands out 61901"))
            << r.err;
    }
    jsontest::Value looked = Json({"settings", "client", "--offline", "--storage", "store1"});
    EXPECT_TRUE(looked["endpoint"].isNull());
    EXPECT_FALSE(looked["endpoint_listed"].boolean);
    EXPECT_EQ("61901", looked["first_allocation"].text);
    // Three plain looks and one JSON look have run by now, and none of them may have created the
    // jar.
    EXPECT_FALSE(vextest::Exists(kJar));
    // With --allocate the number that was only announced before is really taken: 61901 is handed
    // out and the jar's next endpoint moves on to 61902.
    ToolResult r = Run({"settings", "client", "--offline", "--storage", "store1", "--allocate"});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("protocol=lrpc1\nendpoint=61901\n")) << r.out;
    jsontest::Value show = Json({"jar", "show"});
    EXPECT_EQ("61902", show["next_endpoint"].text);
    EXPECT_EQ("valid", show["checksum"].text);
    // Asking for store1 again does not give 61901 back; it takes the next number, 61902, and the
    // call for another storage then gets 61903. A storage listed in the jar behaves differently,
    // see ListedStorageIsShownAndKeepsItsEndpoint.
    ToolResult next = Run({"jar", "endpoint", "store1"});
    EXPECT_EQ(0, next.status);
    EXPECT_EQ("61902\n", next.out);
    EXPECT_EQ("61903", Json({"jar", "endpoint", "other"})["endpoint"].text);
}

TEST_F(VexctlSettingsTest, RefusedStorageNamesFailAndTouchNothing) {
    auto before = vextest::Snapshot();
    // The rows cover names that stand for the jar itself, in other spelling and case, and names
    // with path separators of either kind. They are spread over client, cache and server, so each
    // of the three settings commands has to refuse them.
    struct Case {
        std::vector<std::string> args;
    } cases[] = {
        {{"settings", "client", "--offline", "--storage", "vex.jar"}},
        {{"settings", "client", "--offline", "--storage", "VEXJAR", "--remote"}},
        {{"settings", "cache", "--offline", "--storage", "../../tmp/x"}},
        {{"settings", "server", "--offline", "--storage=a\\b"}},
    };
    for (const Case &c : cases) {
        ToolResult r = Run(c.args);
        EXPECT_EQ(1, r.status) << testing::PrintToString(c.args);
        EXPECT_NE(std::string::npos, r.err.find("E_INVALIDARG (0x80070057)")) << r.err;
        EXPECT_EQ("", r.out);
    }
    // Checked once after the loop: a file touched by any of the four runs would show up here.
    EXPECT_EQ("", Changes(before, vextest::Snapshot()));
    jsontest::Value j = Json({"settings", "cache", "--offline", "--storage", "vexjar"}, 1);
    EXPECT_EQ("E_INVALIDARG", j["result"].text);
    EXPECT_TRUE(j["client_object_cache_limit"].isNull());
}

TEST_F(VexctlSettingsTest, CookieAndProcessNumbersAreKeptInTheJar) {
    // The cookie reads as 0 before anything has set one.
    ToolResult first = Run({"jar", "cookie"});
    ASSERT_EQ(0, first.status) << first.err;
    EXPECT_EQ("0\n", first.out);
    // Commands that only change things print nothing unless asked.
    ToolResult set = Run({"jar", "cookie", "set", "42"});
    EXPECT_EQ(0, set.status);
    EXPECT_EQ("", set.out);
    EXPECT_EQ(42, Json({"jar", "cookie"})["last_server_cookie"].number);
    // A negative number has to be taken as the value to set, not as an option.
    ToolResult verbose = Run({"--verbose", "jar", "cookie", "set", "-7"});
    EXPECT_EQ(0, verbose.status);
    EXPECT_EQ("", verbose.out);
    // Only the first 29 characters, exactly this line with its newline, are compared, because the
    // report of the changed jar follows on the same stream.
    EXPECT_EQ("last server cookie set to -7\n", verbose.err.substr(0, 29)) << verbose.err;
    EXPECT_NE(std::string::npos, verbose.err.find("vexctl: changed /c/zo-rt/system/vexjar.ini\n")) << verbose.err;
    EXPECT_EQ(-7, Json({"jar", "cookie"})["last_server_cookie"].number);

    ToolResult pid = Run({"jar", "add-pid", "store1", "1234"});
    EXPECT_EQ(0, pid.status) << pid.err;
    EXPECT_EQ("", pid.out);
    // The same process number is added a second time here; the jar must still list one entry
    // afterwards. The 32 characters are the length of the expected line.
    EXPECT_EQ("[store1] ServerProcessID = 1234\n", Run({"-v", "jar", "add-pid", "store1", "1234"}).err.substr(0, 32));
    jsontest::Value show = Json({"jar", "show"});
    // An ASSERT, since the checks below index the first item.
    ASSERT_EQ(1u, show["server_processes"].items.size());
    EXPECT_EQ("store1", show["server_processes"].items[0]["storage"].text);
    EXPECT_EQ(1234, show["server_processes"].items[0]["process_id"].number);
    EXPECT_EQ(-7, show["last_server_cookie"].number);
    EXPECT_EQ("valid", show["checksum"].text);
    EXPECT_TRUE(show["valid"].boolean);
    ToolResult text = Run({"jar", "show"});
    EXPECT_NE(std::string::npos, text.out.find("server processes:\n  store1 = 1234\n")) << text.out;

    // Written to the jar as it stands, this name would close its own section header and open a
    // second [CookieSection] with the cookie 99. The tool refuses it as a usage error.
    ToolResult injected = Run({"jar", "add-pid", "x]\n[CookieSection]\nLastServerCookie = 99\n[y", "5"});
    EXPECT_EQ(2, injected.status);
    EXPECT_NE(std::string::npos, injected.err.find("would not read back from the jar")) << injected.err;
    // The cookie set earlier is still -7, so nothing of the refused name reached the jar.
    EXPECT_EQ("-7\n", Run({"jar", "cookie"}).out);
}

TEST_F(VexctlSettingsTest, ListedStorageIsShownAndKeepsItsEndpoint) {
    WriteValidJar("[OfflineStorageSection]\r\nNextEndpt = 61990\r\nstore9 = 62050\r\n");
    jsontest::Value show = Json({"jar", "show"});
    ASSERT_EQ(1u, show["storages"].items.size()); // NextEndpt is no storage
    EXPECT_EQ("store9", show["storages"].items[0]["name"].text);
    EXPECT_EQ("62050", show["storages"].items[0]["endpoint"].text);
    // A listed storage gets its own number, not the next free one, and this spends nothing: the
    // counter still reads 61990 below.
    EXPECT_EQ("62050\n", Run({"jar", "endpoint", "store9"}).out);
    EXPECT_EQ("61990", Json({"jar", "show"})["next_endpoint"].text);
}

TEST_F(VexctlSettingsTest, IdentityIsStableUntilTheJarIsDamaged) {
    ToolResult a = Run({"jar", "identity"});
    ASSERT_EQ(0, a.status) << a.err;
    // A GUID in braces has 32 hexadecimal digits, 4 hyphens and 2 braces, which makes 38
    // characters; the newline is the 39th.
    ASSERT_EQ(39u, a.out.size()) << a.out; // canonical text and a newline
    EXPECT_EQ(a.out, Run({"jar", "identity"}).out);
    EXPECT_EQ(a.out.substr(0, 38), Json({"jar", "identity"})["server_identity"].text);

    // show reports a damaged jar and leaves it as it is...
    vextest::WriteFile(kJar, vextest::ReadFile(kJar) + "; edited by hand\r\n");
    // Taken after the edit, so the comparisons below measure what the tool does to the damaged jar
    // and not the damage itself. Even an added comment line is enough to make the checksum wrong.
    auto damaged = vextest::Snapshot();
    jsontest::Value show = Json({"jar", "show"}, 1);
    EXPECT_EQ("damaged", show["checksum"].text);
    EXPECT_EQ("quarantine", show["next_open"].text);
    EXPECT_FALSE(show["valid"].boolean);
    EXPECT_NE(std::string::npos, show["error"]["message"].text.find("the library's next open quarantines it"));
    EXPECT_EQ("", Changes(damaged, vextest::Snapshot()));
    // ...and so does a look at the identity: it is not read through the
    // library, whose open would quarantine the jar and make a new one.
    ToolResult b = Run({"jar", "identity"});
    EXPECT_EQ(1, b.status) << b.err;
    EXPECT_EQ("", b.out);
    EXPECT_EQ("", Changes(damaged, vextest::Snapshot()));
    // The library's own call quarantines it, which the tool reports, and
    // the identity made then is a new one.
    ToolResult c = Run({"jar", "cookie", "set", "3"});
    // The command succeeds in spite of the damage, because the cookie goes into the recreated jar.
    ASSERT_EQ(0, c.status) << c.err;
    EXPECT_NE(std::string::npos, c.err.find("vexctl: quarantined /c/zo-rt/system/vexjar.ini")) << c.err;
    EXPECT_NE(std::string::npos, c.err.find("vexctl: recreated /c/zo-rt/system/vexjar.ini")) << c.err;
    ToolResult d = Run({"jar", "identity"});
    ASSERT_EQ(0, d.status) << d.err;
    EXPECT_NE(a.out, d.out);
}

TEST_F(VexctlSettingsTest, IdentityFailsWithoutGuidCreation) {
    std::string bare = vextest::ReadFile("/c/zo-rt/system/zorpcs_without_uuidcreate.out");
    // Replaces the target's module before the first run, so that no identity made earlier can be
    // read back from a jar.
    vextest::WriteFile("/c/zo-rt/system/zorpcs.out", bare);
    ToolResult r = Run({"jar", "identity"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_NE(std::string::npos, r.err.find("vexGetServerIdentity: E_FAIL (0x80004005)")) << r.err;
}

TEST_F(VexctlSettingsTest, ShowOfAMissingJarCreatesNothing) {
    // An absent jar is reported as absent, and as nothing to trust (status 1).
    ToolResult r = Run({"jar", "show"});
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("absent (no jar yet)")) << r.err;
    jsontest::Value j = Json({"jar", "show"}, 1);
    EXPECT_FALSE(j["exists"].boolean);
    // Null, not "damaged": without a file there is no checksum to judge.
    EXPECT_TRUE(j["checksum"].isNull());
    EXPECT_EQ("E_FAIL", j["error"]["result"].text);
    EXPECT_FALSE(vextest::Exists(kJar));
}

TEST_F(VexctlSettingsTest, UsageErrorsExitWithTwo) {
    // Besides missing, unknown and surplus words the rows hold options given to the wrong command,
    // such as --remote for cache, and numbers just out of range. 4294967296 is one more than an
    // unsigned 32-bit process number can hold, and 2147483648 one more than a signed 32-bit cookie
    // can.
    std::vector<std::string> cases[] = {
        {"settings"},
        {"settings", "bogus"},
        {"settings", "client", "--set"},
        {"settings", "client", "--set", "x"},
        {"settings", "cache", "--remote"},
        {"settings", "cache", "--set", "3"},
        {"settings", "server", "--remote"},
        {"settings", "client", "--storage"},
        {"settings", "client", "extra"},
        {"jar"},
        {"jar", "bogus"},
        {"jar", "show", "extra"},
        {"jar", "endpoint"},
        {"jar", "endpoint", "a", "b"},
        {"jar", "add-pid", "a"},
        {"jar", "add-pid", "a", "12x"},
        {"jar", "add-pid", "a", "4294967296"},
        {"jar", "cookie", "set"},
        {"jar", "cookie", "set", "2147483648"},
        {"jar", "cookie", "get"},
        {"jar", "identity", "x"},
        {"url", "x"},
    };
    auto before = vextest::Snapshot();
    for (const std::vector<std::string> &args : cases) {
        ToolResult r = Run(args);
        EXPECT_EQ(2, r.status) << testing::PrintToString(args);
        // Standard output stays empty on a usage error, so a caller reading it never takes a
        // message for a value.
        EXPECT_EQ("", r.out) << testing::PrintToString(args);
        EXPECT_NE(std::string::npos, r.err.find("vexctl: ")) << r.err;
    }
    EXPECT_EQ("", Changes(before, vextest::Snapshot()));
}

} // namespace
