// vexctl as an operator meets it, end to end on a copy of the example target:
// every command's --json document against the documented schema, status,
// jar list and --peek, --wait on a held file, suggestions for misspellings,
// the generated man page and bash completion, and the faults a new user ran
// into (each a row that failed before the tool was mended).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>

#include "ini/Cmd5vex.h"
#include "ini/CveIniMgr.h"
#include "support/run_tool.h"
#include "support/target_root.h"
#include "vexctl_settings/example_target_test.h"
#include "vexctl_settings/json_reader.h"

namespace {

using vextest::RunVexctl;
using vextest::ToolResult;

// Checks vexctl as a whole program, mostly through its --json output: the fixture's Json runs a
// command, CheckDocument checks its status and one-line form and parses it, CheckSchema walks the
// parsed tree, and the test then looks at single members. Other tests read the plain text, or
// compare snapshots of the system directory to prove that a command changed nothing. Commands in
// one test share one target directory, so what a command writes is seen by the next unless the
// target is installed again. Tests that change the environment or a file's mode put it back
// themselves.
std::string Sys(const std::string &name) { return std::string(vextest::kSystemDir) + "/" + name; }

// Whether `s` is well-formed UTF-8 (no overlong forms, surrogates or code
// points above U+10FFFF).
bool ValidUtf8(const std::string &s) {
    // Plain char may be signed, and a byte such as 0xC3 would then be negative and fail every
    // range test below.
    const unsigned char *b = reinterpret_cast<const unsigned char *>(s.data());
    for (size_t i = 0, n = s.size(); i < n;) {
        unsigned char c = b[i];
        // The lead byte gives the length of the sequence, so 0xE2 means three bytes. Zero marks a
        // byte that cannot start one: 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1 could
        // only begin overlong forms, and those from 0xF5 up lie beyond U+10FFFF.
        size_t len = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        // This must come before the bytes after the lead are read, since a sequence cut off at the
        // end of the string would otherwise be read past its end.
        if (len == 0 || i + len > n)
            return false;
        for (size_t k = 1; k < len; ++k)
            if ((b[i + k] & 0xC0) != 0x80)
                return false;
        // Four lead bytes allow only part of the range for their second byte. After 0xE0 or 0xF0 a
        // low one is an overlong form, after 0xED a high one is a surrogate (ED A0 80 would be
        // U+D800), and after 0xF4 a high one passes U+10FFFF. The lead byte is tested first, so a
        // one-byte character never looks at a second byte.
        if ((c == 0xE0 && b[i + 1] < 0xA0) || (c == 0xED && b[i + 1] >= 0xA0) || (c == 0xF0 && b[i + 1] < 0x90) ||
            (c == 0xF4 && b[i + 1] >= 0x90))
            return false;
        i += len;
    }
    return true;
}

// The rules every document follows (docs/vexctl.md, "JSON"): snake_case keys
// everywhere, states and change kinds as single words, "changes" entries
// with a target path and a known kind, and "error" exactly when the status
// is not 0, with a result word, a numeric code (null only for a usage
// error) and a message.
void CheckSchema(const jsontest::Value &v, const std::string &where) {
    // Static, because the function calls itself for each nested value and building a regex is
    // slow.
    static const std::regex snake("[a-z][a-z0-9_]*");
    static const std::regex word("[a-z][a-z0-9_]*");
    static const char *const stateKeys[] = {"checksum", "change", "role"};
    // The elements of an array are checked one by one under the same label; an array then leaves
    // at the next test, as strings, numbers, booleans and null do.
    if (v.kind == jsontest::Value::kArray)
        for (const jsontest::Value &item : v.items)
            CheckSchema(item, where);
    if (v.kind != jsontest::Value::kObject)
        return;
    for (const auto &m : v.members) {
        EXPECT_TRUE(std::regex_match(m.first, snake)) << where << ": key '" << m.first << "'";
        // These keys are held to a single word only when they hold a string, so "no_companion"
        // passes, "no companion" would not, and a null is let through.
        for (const char *k : stateKeys) {
            if (m.first == k && m.second.kind == jsontest::Value::kString) {
                EXPECT_TRUE(std::regex_match(m.second.text, word)) << where << ": " << k << " '" << m.second.text << "'";
            }
        }
        CheckSchema(m.second, where);
    }
}

// The result goes out through a reference because gtest's ASSERT and FAIL can only be used in a
// function returning void. They leave this function but not its caller, so after a fatal failure
// the caller goes on with whatever doc holds by then.
void CheckDocument(const ToolResult &r, int status, const std::string &where, jsontest::Value &doc) {
    EXPECT_EQ(status, r.status) << where << ": " << r.err;
    EXPECT_TRUE(ValidUtf8(r.out)) << where;
    // back() on an empty string is undefined, so empty output is turned into 0, which fails the
    // comparison cleanly.
    ASSERT_EQ('\n', r.out.empty() ? 0 : r.out.back()) << where << ": " << r.out;
    // The first newline must also be the last character, which allows exactly one line.
    EXPECT_EQ(r.out.size() - 1, r.out.find('\n')) << where << ": more than one line: " << r.out;
    try {
        doc = jsontest::Parse(r.out);
    } catch (const std::exception &e) {
        FAIL() << where << ": " << e.what();
    }
    ASSERT_EQ(jsontest::Value::kObject, doc.kind) << where;
    CheckSchema(doc, where);
    if (doc.has("changes")) {
        const jsontest::Value &changes = doc["changes"];
        ASSERT_EQ(jsontest::Value::kArray, changes.kind) << where;
        for (const jsontest::Value &c : changes.items) {
            // rfind with position 0 looks only at the start of the text, so this asks for a target
            // path and not a path on the host.
            EXPECT_EQ(0u, c["file"].text.rfind("/c/", 0)) << where;
            static const std::regex kinds("created|changed|removed|recreated|quarantined");
            EXPECT_TRUE(std::regex_match(c["change"].text, kinds)) << where << ": " << c["change"].text;
            // Both directions are checked: a quarantined file must say where it went, and no other
            // kind of change may carry that member.
            EXPECT_EQ(c["change"].text == "quarantined", c.has("quarantined_as")) << where;
        }
    }
    // An error member must be there on failure and must not be there on success.
    EXPECT_EQ(status != 0, doc.has("error")) << where << ": " << r.out;
    if (doc.has("error")) {
        const jsontest::Value &e = doc["error"];
        EXPECT_TRUE(std::regex_match(e["result"].text, std::regex("usage|[A-Z][A-Z_]*"))) << where;
        // A usage error goes with status 2 and a null code; any other error carries an upper-case
        // result word and a negative number.
        if (e["result"].text == "usage") {
            EXPECT_EQ(2, status) << where;
            EXPECT_TRUE(e["code"].isNull()) << where;
        } else {
            EXPECT_EQ(jsontest::Value::kNumber, e["code"].kind) << where;
            EXPECT_LT(e["code"].number, 0) << where; // a failure code
        }
        EXPECT_FALSE(e["message"].text.empty()) << where;
    }
}

class VexctlOperatorTest : public vextest::ExampleTargetTest {
protected:
    // Every document also checked against the schema.
    jsontest::Value Json(std::vector<std::string> args, int status = 0) {
        // args is a copy, so putting --json in front does not alter the caller's table.
        args.insert(args.begin(), "--json");
        jsontest::Value doc;
        CheckDocument(RunVexctl(args), status, testing::PrintToString(args), doc);
        return doc;
    }
};

// Every command, succeeding and failing: its members with their kinds.
// Kinds: s string, n number, b boolean, a array, o object; upper case means
// "or null".
TEST_F(VexctlOperatorTest, EveryCommandsJsonFollowsTheSchema) {
    WriteValidJar("[OfflineStorageSection]\r\nNextEndpt = 61990\r\nstore9 = 62050\r\n"
                  "[ServerProcessIDs]\r\nstore9 = 77\r\n[CookieSection]\r\nLastServerCookie = 5\r\n");
    // The rows run in order on one target, so a row sees what earlier ones wrote: the --peek row
    // stands before the row that really asks for an endpoint. Only the members named in a row are
    // looked up; others in the document are not reported. A failing command may still carry its
    // normal members, as "settings client --set 2" does next to its error.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string members; // "key:kind ..."
    } cases[] = {
        {{"version"}, 0, "version_strings:a"},
        {{"types"}, 0, "types:a"},
        {{"type", "i32"}, 0, "value:n name:s enumerator:s vex_type:s neo_internal_code:n neo_external_code:n"},
        {{"type", "bogus"}, 1, "error:o"},
        {{"guid", "new"}, 0, "guid:s struct:s data1:n data2:n data3:n data4:a"},
        {{"guid", "parse", "6b29fc40-ca47-1067-b31d-00dd010662da"}, 0, "guid:s data1:n data4:a"},
        {{"guid", "parse", "{{00000000000000000000000000000000}}"}, 1, "error:o"},
        {{"guid", "struct", "{6B29FC40-CA47-1067-B31D-00DD010662DA}"}, 0, "struct:s"},
        {{"guid", "compare", "{00000001-0000-0000-0000-000000000000}", "{00000000-FFFF-0000-0000-000000000000}"}, 0,
         "order:n"},
        {{"ini", "show", "kiv.ini"}, 0, "file:s checksum:s sections:a changes:a"},
        {{"ini", "show", "nofile.ini"}, 1, "error:o changes:a"},
        {{"ini", "get", "kiv.ini", "STORAGE", "BootstrapEndpoint3"}, 0, "file:s section:s key:s value:s changes:a"},
        {{"ini", "get", "kiv.ini", "STORAGE", "nokey"}, 1, "error:o changes:a"},
        {{"ini", "set", "vediag.ini", "vex", "Severity", "2"}, 0, "changes:a"},
        {{"ini", "set", "vediag.ini", "vex", "K=2", "2"}, 2, "error:o changes:a"},
        {{"ini", "unset", "vediag.ini", "vex", "Severity"}, 0, "changes:a"},
        {{"ini", "unset", "vediag.ini", "nosection"}, 1, "error:o changes:a"},
        {{"ini", "verify", "vexjar.ini"}, 0,
         "file:s companion:s checksum:s next_open:s valid:b needs_attention:b reason:s stored:S actual:S "
         "quarantined:a warnings:a"},
        {{"ini", "verify", "--all"}, 0, "files:a valid:b changes:a"},
        {{"ini", "verify", "vexjar.ve5"}, 2, "error:o"},
        {{"jar", "show"}, 0,
         "path:s exists:b checksum:s next_open:s valid:b next_endpoint:S storages:a server_processes:a "
         "last_server_cookie:N server_identity:S changes:a warnings:a"},
        {{"jar", "list"}, 0, "storages:a next_allocation:s changes:a"},
        {{"jar", "endpoint", "fresh", "--peek"}, 0, "storage:s endpoint:s listed:b allocates:b changes:a"},
        {{"jar", "endpoint", "fresh"}, 0, "storage:s endpoint:s changes:a"},
        {{"jar", "add-pid", "store9", "78"}, 0, "changes:a"},
        {{"jar", "add-pid", "x]\n[y", "5"}, 2, "error:o"},
        {{"jar", "cookie"}, 0, "last_server_cookie:n changes:a"},
        {{"jar", "cookie", "set", "7"}, 0, "changes:a"},
        {{"jar", "identity"}, 0, "server_identity:s changes:a"},
        {{"jar", "bogus"}, 2, "error:o"},
        {{"settings", "client"}, 0, "set:n remote:b bootstrap_endpoint:S protocol:S endpoint:S result:s code:n"},
        {{"settings", "client", "--set", "2"}, 1, "result:s code:n endpoint:S error:o"},
        {{"settings", "cache"}, 0, "client_object_cache_limit:N garbage_collector_interval:N result:s code:n"},
        {{"settings", "cache", "--offline", "--storage", "vexjar"}, 1, "client_object_cache_limit:N error:o"},
        {{"settings", "client", "--offline", "--storage", "typo"}, 1, "error:o"},
        {{"settings", "server"}, 0, "remote_server_enabled:b local_server_endpoint:S last_server_cookie:N result:s"},
        {{"url"}, 0, "url:s result:s code:n"},
        {{"status"}, 0, "files:a modules:a needs_attention:b changes:a"},
        {{"trace", "flags"}, 0, "file:s present:b flags:n console_level:n client_flags:n changes:a"},
        {{"hook", "show"}, 0, "file:s present:b name:S crash:b hang:b hang_time:n"},
        {{"hook", "refresh"}, 0, "file:s present:b"},
        {{"no-such-command"}, 2, "error:o"},
    };
    for (const Case &c : cases) {
        jsontest::Value doc = Json(c.args, c.status);
        std::istringstream members(c.members);
        std::string m;
        // Each word splits at the colon: "stored:S" gives the key "stored" and the kind 'S', a
        // string or null.
        while (members >> m) {
            std::string key = m.substr(0, m.find(':'));
            char kind = m.back();
            std::string where = testing::PrintToString(c.args) + " " + key;
            // A missing member is recorded and skipped, so the rest of the row is still checked.
            if (!doc.has(key)) {
                ADD_FAILURE() << where << " is missing";
                continue;
            }
            const jsontest::Value &v = doc[key];
            // Null is accepted only for an upper-case kind; for a lower-case one it goes on to the
            // comparison below and fails there. The cast is needed because isupper is undefined
            // for negative values.
            if (isupper((unsigned char)kind) && v.isNull())
                continue;
            static const std::map<char, jsontest::Value::Kind> kinds = {
                {'s', jsontest::Value::kString}, {'n', jsontest::Value::kNumber}, {'b', jsontest::Value::kBool},
                {'a', jsontest::Value::kArray},  {'o', jsontest::Value::kObject}};
            // Lower-casing lets 's' and 'S' share one entry, and at() throws if a row uses a
            // letter the map does not have.
            EXPECT_EQ(kinds.at((char)tolower((unsigned char)kind)), v.kind) << where;
        }
    }
}

// Any command named with a wrong argument still gives one document, with a
// usage error: new commands are held to it without a row of their own.
TEST_F(VexctlOperatorTest, EveryCommandGivesAJsonUsageError) {
    std::vector<std::string> names = vextest::VexctlCommandNames();
    // An empty or nearly empty list would let the loop below pass without testing anything.
    ASSERT_GT(names.size(), 5u);
    for (const std::string &name : names)
        if (name != "help")
            Json({name, "--no-such-option", "a", "b", "c", "d", "e"}, 2);
}

TEST_F(VexctlOperatorTest, StatusNamesWhatNeedsAttentionAndChangesNothing) {
    jsontest::Value ok = Json({"status"});
    EXPECT_FALSE(ok["needs_attention"].boolean);
    std::map<std::string, std::string> roles;
    for (const jsontest::Value &f : ok["files"].items)
        roles[f["file"].text] = f["role"].text;
    // Looking up a file that was not listed yields an empty string, so these lines also prove that
    // both files are in the report.
    EXPECT_EQ("settings", roles[Sys("kiv.ini")]);
    EXPECT_EQ("jar", roles[Sys("vexjar.ini")]);
    bool guidModule = false;
    // The module may stand anywhere in the list, so the loop gathers one answer over all of it.
    for (const jsontest::Value &m : ok["modules"].items)
        guidModule = guidModule || (m["file"].text == Sys("zorpcs.out") && m["present"].boolean);
    EXPECT_TRUE(guidModule);

    // A jar that no longer matches its companion, and an older quarantined
    // copy of the settings: both need attention, neither is touched.
    WriteValidJar("[CookieSection]\r\nLastServerCookie = 5\r\n");
    vextest::WriteFile(Sys("vexjar.ini"), "[CookieSection]\r\nLastServerCookie = 6\r\n");
    vextest::WriteFile(Sys("kiv.ini_01022025.bad"), "old");
    // Taken after the files above are planted and compared at the very end, so it covers both the
    // JSON run and the text run.
    auto before = vextest::Snapshot(vextest::kSystemDir);
    jsontest::Value bad = Json({"status"}, 1);
    EXPECT_TRUE(bad["needs_attention"].boolean);
    for (const jsontest::Value &f : bad["files"].items) {
        if (f["file"].text == Sys("vexjar.ini")) {
            EXPECT_EQ("damaged", f["checksum"].text);
            EXPECT_EQ("quarantine", f["next_open"].text);
            EXPECT_TRUE(f["needs_attention"].boolean);
        } else if (f["file"].text == Sys("kiv.ini")) {
            // Fatal on purpose: the next line reads the first element, which must exist.
            ASSERT_EQ(1u, f["quarantined"].items.size());
            EXPECT_EQ(Sys("kiv.ini_01022025.bad"), f["quarantined"].items[0].text);
            EXPECT_TRUE(f["needs_attention"].boolean);
        } else if (f["file"].text == Sys("vex.ver")) {
            // An expected file that does not exist is still listed, as not present and with the
            // checksum state "absent".
            EXPECT_FALSE(f["present"].boolean);
            EXPECT_EQ("absent", f["checksum"].text);
        }
    }
    ToolResult text = RunVexctl({"status"});
    EXPECT_EQ(1, text.status);
    EXPECT_NE(std::string::npos, text.out.find("quarantined copy: " + Sys("kiv.ini_01022025.bad"))) << text.out;
    EXPECT_EQ(before, vextest::Snapshot(vextest::kSystemDir));
}

TEST_F(VexctlOperatorTest, JarListAndPeekChangeNothing) {
    WriteValidJar("[OfflineStorageSection]\r\nNextEndpt = 62100\r\nstore9 = 62050\r\nstore2 = 61950\r\n");
    auto before = vextest::Snapshot(vextest::kSystemDir);
    jsontest::Value list = Json({"jar", "list"});
    // The count is checked on its own because the map below would merge two entries of the same
    // name. Comparing maps leaves the order of the list open.
    ASSERT_EQ(2u, list["storages"].items.size());
    std::map<std::string, std::string> listed;
    for (const jsontest::Value &s : list["storages"].items)
        listed[s["name"].text] = s["endpoint"].text;
    EXPECT_EQ((std::map<std::string, std::string>{{"store2", "61950"}, {"store9", "62050"}}), listed);
    EXPECT_EQ("62100", list["next_allocation"].text);
    ToolResult text = RunVexctl({"jar", "list"});
    EXPECT_NE(std::string::npos, text.out.find("store9 = 62050\n")) << text.out;
    EXPECT_NE(std::string::npos, text.out.find("next allocation: 62100\n")) << text.out;

    jsontest::Value peekListed = Json({"jar", "endpoint", "store9", "--peek"});
    EXPECT_EQ("62050", peekListed["endpoint"].text);
    EXPECT_TRUE(peekListed["listed"].boolean);
    EXPECT_FALSE(peekListed["allocates"].boolean);
    // "fresh" has no entry in the jar, so the answer comes from NextEndpt, 62100, and not from a
    // stored endpoint as for store9.
    jsontest::Value peek = Json({"jar", "endpoint", "fresh", "--peek"});
    EXPECT_EQ("62100", peek["endpoint"].text);
    EXPECT_TRUE(peek["allocates"].boolean);
    EXPECT_TRUE(peek["changes"].items.empty());
    EXPECT_EQ(before, vextest::Snapshot(vextest::kSystemDir));

    // What --peek showed is what the call hands out; the cycle then wraps.
    ToolResult real = RunVexctl({"jar", "endpoint", "fresh"});
    EXPECT_EQ("62100\n", real.out);
    EXPECT_NE(std::string::npos, real.err.find("vexctl: changed " + Sys("vexjar.ini"))) << real.err;
    // After 62100 the next number is 61901, so 62100 is the end of the cycle. This also shows that
    // the call above did not list "fresh" in the jar, or --peek would give back its 62100.
    EXPECT_EQ("61901", Json({"jar", "endpoint", "fresh", "--peek"})["endpoint"].text);
}

// A holder that never lets go (as one stopped with SIGSTOP): every command
// that needs the file gives up after --wait and names it.
TEST_F(VexctlOperatorTest, WaitGivesUpOnAHeldFileAndNamesIt) {
    WriteValidJar("[CookieSection]\r\nLastServerCookie = 5\r\n");
    // The lock belongs to this process and lasts to the end of the test, while each command runs
    // in a forked child and so meets a file held by another process. Without the check that it is
    // held, the cases would prove nothing.
    CveIniFileLock held(Sys("vexjar.ini").c_str());
    ASSERT_TRUE(held.Held());
    // Commands that only read the jar are here along with those that write it, since both have to
    // wait for the lock.
    const std::vector<std::string> cases[] = {
        {"jar", "cookie", "set", "3"},
        {"jar", "show"},
        {"jar", "endpoint", "x"},
        {"ini", "get", "vexjar.ini", "CookieSection", "LastServerCookie"},
        {"settings", "client", "--offline", "--storage", "store1", "--create"},
    };
    for (const std::vector<std::string> &args : cases) {
        std::vector<std::string> full = {"--wait", "1", "--json"};
        full.insert(full.end(), args.begin(), args.end());
        // In a child with a deadline, so that a tool that waits for ever
        // fails the test instead of hanging it.
        int pipeFd[2];
        ASSERT_EQ(0, pipe(pipeFd));
        // The monotonic clock is not moved when the system time is set. Seconds and nanoseconds
        // are subtracted apart and then added: from 10.9 s to 12.0 s gives 2 - 0.9 = 1.1.
        struct timespec started, ended;
        clock_gettime(CLOCK_MONOTONIC, &started);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(pipeFd[0]);
            // If the command is still waiting after 20 seconds, SIGALRM ends the child, and the
            // parent sees a process that was killed instead of one that exited.
            alarm(20);
            ToolResult r = RunVexctl(full);
            // The result has to cross a process boundary, so it is packed into one string: the
            // status, a newline, standard error, the byte 0x01, standard output. Standard error
            // may hold newlines, hence the different second mark.
            std::string report = std::to_string(r.status) + "\n" + r.err + "\x01" + r.out;
            ssize_t ignored = write(pipeFd[1], report.data(), report.size());
            (void)ignored;
            // Leaves at once, so the child neither goes on with the tests nor runs the exit
            // handlers it inherited from the parent.
            _exit(0);
        }
        // The parent must drop its own write end, or read would never report the end of the data.
        close(pipeFd[1]);
        std::string report;
        char buf[4096];
        ssize_t n;
        // The pipe is emptied before waitpid, because a child whose report did not fit in the pipe
        // would block in write while the parent waited for it.
        while ((n = read(pipeFd[0], buf, sizeof buf)) > 0)
            report.append(buf, (size_t)n);
        close(pipeFd[0]);
        int ws = 0;
        waitpid(pid, &ws, 0);
        clock_gettime(CLOCK_MONOTONIC, &ended);
        ASSERT_TRUE(WIFEXITED(ws)) << testing::PrintToString(args) << " did not give up";
        // It waited the second it was given before it gave up.
        EXPECT_GE((ended.tv_sec - started.tv_sec) + (ended.tv_nsec - started.tv_nsec) / 1e9, 1.0)
            << testing::PrintToString(args);
        ToolResult r;
        r.status = std::stoi(report.substr(0, report.find('\n')));
        // The text between the two marks: in "1\nmsg" followed by 0x01 the marks stand at 1 and 5,
        // so the length is 5 - 1 - 1 = 3.
        r.err = report.substr(report.find('\n') + 1, report.find('\x01') - report.find('\n') - 1);
        r.out = report.substr(report.find('\x01') + 1);
        jsontest::Value doc;
        CheckDocument(r, 1, testing::PrintToString(args), doc);
        EXPECT_NE(std::string::npos, r.err.find(Sys("vexjar.ini") + " is held by another process")) << r.err;
        if (doc.has("error")) {
            EXPECT_NE(std::string::npos, doc["error"]["message"].text.find("vexjar.ini"));
        }
    }
}

TEST_F(VexctlOperatorTest, MisspellingsAreNamedWithTheNearestValidWord) {
    // The expected text is looked for anywhere in standard error. The last row includes the
    // newline straight after the quoted word, which proves that no suggestion was added.
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {{"jr", "show"}, "unknown command 'jr' (did you mean 'jar'?)"},
        {{"staus"}, "unknown command 'staus' (did you mean 'status'?)"},
        {{"help", "setings"}, "unknown command 'setings' (did you mean 'settings'?)"},
        {{"--jsn", "status"}, "unknown option '--jsn' (did you mean '--json'?)"},
        {{"--verbos", "status"}, "unknown option '--verbos' (did you mean '--verbose'?)"},
        {{"jar", "shwo"}, "unknown jar subcommand 'shwo' (did you mean 'show'?)"},
        {{"ini", "verfy", "kiv.ini"}, "(did you mean 'verify'?)"},
        {{"jar", "endpoint", "x", "--peak"}, "(did you mean '--peek'?)"},
        {{"settings", "client", "--remot"}, "(did you mean '--remote'?)"},
        {{"xyzzyplugh"}, "unknown command 'xyzzyplugh'\n"}, // nothing near: no suggestion
    };
    for (const Case &c : cases) {
        ToolResult r = RunVexctl(c.args);
        EXPECT_EQ(2, r.status) << testing::PrintToString(c.args);
        EXPECT_EQ("", r.out);
        EXPECT_NE(std::string::npos, r.err.find(c.expected)) << testing::PrintToString(c.args) << ": " << r.err;
    }
}

TEST_F(VexctlOperatorTest, ManPageAndBashCompletionComeFromTheHelp) {
    std::vector<std::string> names = vextest::VexctlCommandNames();
    ASSERT_GT(names.size(), 5u);
    std::string line;

    ToolResult man = RunVexctl({"help", "--man"});
    ASSERT_EQ(0, man.status);
    // The title request has to be the very first thing in the output, not merely somewhere in it.
    EXPECT_EQ(0u, man.out.rfind(".TH VEXCTL 1 ", 0)) << man.out.substr(0, 80);
    for (const char *section : {"\n.SH NAME\n", "\n.SH SYNOPSIS\n", "\n.SH OPTIONS\n", "\n.SH COMMANDS\n"})
        EXPECT_NE(std::string::npos, man.out.find(section)) << section;
    for (const std::string &name : names) {
        // roff writes a hyphen as "\-" ("cache\-size").
        std::string roff;
        for (char c : name)
            roff += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_NE(std::string::npos, man.out.find("\n.SS " + roff)) << name << " has no man page section";
    }
    // Every line that starts with a dot is a request the page means.
    std::istringstream manLines(man.out);
    // roff takes a line starting with a dot as a request, so help text that happened to begin with
    // one would vanish from the page. Only the requests listed here are accepted.
    while (std::getline(manLines, line)) {
        if (!line.empty() && line[0] == '.') {
            EXPECT_TRUE(std::regex_match(line, std::regex("\\.(TH|SH|SS|PP|nf|fi)( .*)?"))) << line;
        }
    }

    ToolResult completion = RunVexctl({"help", "--bash-completion"});
    ASSERT_EQ(0, completion.status);
    // The same file under two names: the host path is for bash, the target path below is for
    // WriteFile.
    std::string script = vextest::HostPath("/c/tmp/vexctl.bash");
    vextest::WriteFile("/c/tmp/vexctl.bash", completion.out);
    // The row with --root checks that the option's value, /tmp, is not mistaken for the command
    // when the words after it are completed.
    struct Case {
        std::string words; // the command line so far; the last word is completed
        std::string expected;
    } cases[] = {
        {"vexctl ja", "jar"},
        {"vexctl --json st", "status"},
        {"vexctl ini ver", "verify"},
        {"vexctl jar endpoint x --pe", "--peek"},
        {"vexctl --root /tmp jar li", "list"},
        {"vexctl help se", "settings"},
    };
    for (const Case &c : cases) {
        // Sets by hand what bash prepares before it calls a completion function: for "vexctl ja"
        // there are two words and COMP_CWORD is 1, the index of the last. The replies are joined
        // with spaces, so a second candidate would break the exact comparison below.
        std::string cmd = "source '" + script + "' && COMP_WORDS=(" + c.words + ") && COMP_CWORD=$((${#COMP_WORDS[@]}-1)) && _vexctl && echo \"${COMPREPLY[*]}\"";
        // The outer bash gets the command text as its $0 and passes it on to an inner bash, which
        // avoids quoting it a second time. Errors go into the same file, so they show up in the
        // comparison.
        std::string shell = "bash -c \"$0\" > '" + vextest::HostPath("/c/tmp/reply") + "' 2>&1";
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            execl("/bin/bash", "bash", "-c", shell.c_str(), cmd.c_str(), (char *)nullptr);
            // Reached only if execl fails; the status then makes the parent's check fail.
            _exit(127);
        }
        int ws = 0;
        waitpid(pid, &ws, 0);
        EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << c.words;
        EXPECT_EQ(c.expected + "\n", vextest::ReadFile("/c/tmp/reply")) << c.words;
    }
    for (const std::string &name : names)
        EXPECT_NE(std::string::npos, completion.out.find("    " + name + ") ")) << name << " is not completed";
}

// The faults a new user met, each a row: the command, what it must print
// and exit with, and that it leaves the system directory as it was.
TEST_F(VexctlOperatorTest, FaultsANewUserMet) {
    struct Case {
        std::string what;
        std::function<void()> setup;
        std::vector<std::string> args;
        int status;
        // An empty part matches any output, because find of an empty string returns 0; such a row
        // checks only the status and, where asked, the directory.
        std::string outPart, errPart;
        bool unchanged;
    } cases[] = {
        {"setting the value a key has writes nothing", [] {}, {"ini", "set", "vediag.ini", "vex", "Severity", "34"}, 0,
         "", "", true},
        {"a misspelled file is not created", [] {}, {"ini", "set", "kiv.inii", "STORAGE", "K", "1"}, 1, "",
         "no such file (--create makes it)", true},
        {"a key holding '=' is refused", [] {}, {"ini", "set", "kiv.ini", "STORAGE", "K=2", "1"}, 2, "",
         "a key cannot hold '='", true},
        {"an empty value is refused", [] {}, {"ini", "set", "kiv.ini", "STORAGE", "K", ""}, 2, "",
         "an empty value would not read back", true},
        {"a section holding ']' is refused", [] {}, {"ini", "set", "kiv.ini", "S]", "K", "1"}, 2, "",
         "cannot be empty or hold ']'", true},
        {"a key read back as a comment is refused", [] {}, {"ini", "set", "kiv.ini", "STORAGE", ";K", "1"}, 2, "",
         "start with ';' or '['", true},
        {"a value whose quotes the reader strips is refused", [] {},
         {"ini", "set", "kiv.ini", "STORAGE", "K", "'1'"}, 2, "", "use --quoted", true},
        {"a look at an offline storage creates no settings file", [] {},
         {"settings", "cache", "--offline", "--storage", "typo"}, 1, "", "typo.ini: absent", true},
        {"a UTF-16 file is reported, not quarantined",
         [] { vextest::WriteFile(Sys("kiv.ini"), std::string("\xFF\xFE[\0S\0]\0\n\0", 10)); },
         {"ini", "show", "kiv.ini"}, 1, "", "UTF-16 or UTF-32", true},
        {"an unreadable file is reported, not quarantined",
         [] { ASSERT_EQ(0, chmod(vextest::HostPath(Sys("kiv.ini")).c_str(), 0)); },
         {"ini", "show", "kiv.ini"}, geteuid() == 0 ? 0 : 1, "", "", true},
        {"an empty --root is a usage error", [] {}, {"--root", "", "jar", "show"}, 2, "", "--root needs a directory",
         true},
        {"a missing --root directory is a usage error", [] {}, {"--root", "/nonexistent/vexctl", "jar", "show"}, 2, "",
         "no such directory", true},
        {"decimal numbers: 010 is ten", [] {}, {"jar", "cookie", "set", "010"}, 0, "", "", false},
        {"doubled braces are no GUID", [] {}, {"guid", "parse", "{{00000000000000000000000000000000}}"}, 1, "",
         "is not a GUID", true},
        {"32 bare zeros are no GUID", [] {}, {"guid", "parse", "00000000000000000000000000000000"}, 1, "",
         "is not a GUID", true},
        {"a missing key is named", [] {}, {"ini", "get", "kiv.ini", "STORAGE", "Nope"}, 1, "", "no such key 'Nope'",
         true},
        {"a missing section is named", [] {}, {"ini", "get", "kiv.ini", "NOPE", "K"}, 1, "", "no such section [NOPE]",
         true},
        {"--offline without --storage is a usage error", [] {}, {"settings", "client", "--offline"}, 2, "",
         "--storage", true},
        {"a companion is not verified against itself", [] {}, {"ini", "verify", "vexjar.ve5"}, 2, "", "", true},
        {"an absent trace file is reported", [] { unlink(vextest::HostPath(Sys("vextrace.txt")).c_str()); },
         {"trace", "flags"}, 0, "", "absent", true},
        {"an absent hook file is reported and not created",
         [] { unlink(vextest::HostPath(Sys("VEXHooks.ini")).c_str()); }, {"hook", "show"}, 0, "", "absent", true},
        {"a missing argument is a usage error", [] {}, {"ini", "get", "kiv.ini"}, 2, "", "", true},
        {"-- ends the options", [] {}, {"guid", "parse", "--", "-1"}, 1, "", "'-1' is not a GUID", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.setup();
        // Taken after setup has run, so what a row plants or removes beforehand does not count as
        // a change made by the command.
        auto before = vextest::Snapshot(vextest::kSystemDir);
        ToolResult r = RunVexctl(c.args);
        EXPECT_EQ(c.status, r.status) << r.err;
        EXPECT_NE(std::string::npos, r.out.find(c.outPart)) << r.out;
        EXPECT_NE(std::string::npos, r.err.find(c.errPart)) << r.err;
        if (c.unchanged) {
            EXPECT_EQ(before, vextest::Snapshot(vextest::kSystemDir));
        }
        // One row takes away all rights to kiv.ini, so they are given back before the target is
        // installed again. The new install keeps the changes of one row from reaching the next.
        chmod(vextest::HostPath(Sys("kiv.ini")).c_str(), 0644);
        vextest::InstallExampleTarget();
    }
    // The row above proves only that 010 is accepted, and its result went with the new install.
    // Setting it again and reading it shows ten; an octal reading would give 8.
    RunVexctl({"jar", "cookie", "set", "010"});
    EXPECT_EQ("10\n", RunVexctl({"jar", "cookie"}).out);
}

TEST_F(VexctlOperatorTest, RootMustBeNamedAndHoldASystemDirectory) {
    // Neither --root nor VEX_TARGET_ROOT: the host's own root is not taken.
    std::string saved = getenv("VEX_TARGET_ROOT") ? getenv("VEX_TARGET_ROOT") : "";
    unsetenv("VEX_TARGET_ROOT");
    ToolResult none = RunVexctl({"jar", "show"});
    // Put back straight after the run, because later commands in this process find their target
    // through it.
    setenv("VEX_TARGET_ROOT", saved.c_str(), 1);
    EXPECT_EQ(2, none.status);
    EXPECT_NE(std::string::npos, none.err.find("no target root")) << none.err;

    // An existing directory without a controller tree: nothing is made.
    std::string empty = vextest::HostPath("/c/tmp/empty");
    // mkdir fails if the directory is already there, so success also proves that it starts empty.
    ASSERT_EQ(0, mkdir(empty.c_str(), 0755));
    ToolResult endpoint = RunVexctl({"--root", empty, "jar", "endpoint", "x"});
    EXPECT_EQ(1, endpoint.status);
    EXPECT_NE(std::string::npos, endpoint.err.find("no system directory")) << endpoint.err;
    // Asking for an endpoint normally writes the jar, so an empty directory shows that the command
    // stopped before it created anything.
    EXPECT_TRUE(vextest::ListDirectory("/c/tmp/empty").empty());
}

// With --json the document is all of standard output, whatever the tracer
// is told and whatever bytes a file holds.
TEST_F(VexctlOperatorTest, JsonStaysOneValidDocument) {
    vextest::WriteFile(Sys("vediag.ini"), "[AllComponents]\nSeverity=0xFFFFFFFF\nTarget=2\n");
    // The bytes break UTF-8 in different ways: 0xFF never occurs in it, C0 AF is an overlong form,
    // ED A0 80 is a surrogate and 0xF5 is no valid lead byte. Json runs ValidUtf8 over the output,
    // so each must have been replaced.
    vextest::WriteFile(Sys("raw.ini"), "[S\xFF]\nk\xC0\xAF=v\xED\xA0\x80\xF5x\n");
    jsontest::Value doc = Json({"ini", "show", "raw.ini"});
    ASSERT_EQ(1u, doc["sections"].items.size());
    // EF BF BD is U+FFFD, the replacement character, which stands here for the single byte 0xFF.
    EXPECT_EQ("S\xEF\xBF\xBD", doc["sections"].items[0]["name"].text);
    Json({"jar", "endpoint", "x"});
    Json({"settings", "client", "--set", "2"}, 1);
}

} // namespace

// vexctl runs the library for one command, not as a storage process: no
// command leaves a process log behind unless the operator asks for one with
// --log or VEX_PROCESS_LOG=1.
TEST_F(VexctlOperatorTest, WritesAProcessLogOnlyWhenAsked) {
    const std::string logs = "/c/tmp/KIV/Logs";
    // The controller's own vexutils.out, which version and status load to
    // read: loading it runs its start, which must not log either.
    {
        std::ifstream in(vextest::ModuleDirectory() + "/vexutils.out", std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        // A file that could not be opened also gives an empty string, so this catches a missing
        // module before an empty copy is installed.
        ASSERT_FALSE(bytes.str().empty());
        vextest::WriteFile(Sys("vexutils.out"), bytes.str());
    }
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"guid", "parse", "{12345678-1234-1234-1234-123456789ABC}"}, {"version"}, {"status"}, {"jar", "endpoint", "s1"},
             {"jar", "show"}, {"components"}}) {
        ToolResult r = RunVexctl(args);
        // Status exits with 1 when something needs attention, which is not the point here, so its
        // result is compared with itself and any value passes. The other commands must return 0.
        EXPECT_EQ(args[0] == "status" ? r.status : 0, r.status) << args[0] << ": " << r.err;
        EXPECT_EQ(std::string::npos, r.out.find("not a loadable module")) << r.out;
    }
    // Has to stand before the runs below, which do create the directory.
    EXPECT_FALSE(vextest::Exists(logs)) << "a log directory was made without --log";

    // Two ways to ask: the --log option, or the environment variable set to 1. A null env leaves
    // the variable alone.
    struct Case {
        std::vector<std::string> args;
        const char *env;
    } asked[] = {{{"--log", "version"}, nullptr}, {{"version"}, "1"}};
    for (const Case &c : asked) {
        if (c.env)
            setenv("VEX_PROCESS_LOG", c.env, 1);
        // The directory does not exist before the first run, so the count starts at 0 and must go
        // to 1; the second run must take it from 1 to 2.
        const size_t before = vextest::Exists(logs) ? vextest::ListDirectory(logs).size() : 0;
        ToolResult r = RunVexctl(c.args);
        // Cleared right after the run, so that no later command in this process writes a log
        // unasked.
        unsetenv("VEX_PROCESS_LOG");
        EXPECT_EQ(0, r.status) << r.err;
        ASSERT_TRUE(vextest::Exists(logs));
        std::vector<std::string> files = vextest::ListDirectory(logs);
        ASSERT_EQ(before + 1, files.size()) << "one process log for the asked run";
        bool attach = false;
        for (const std::string &f : files)
            attach = attach || vextest::ReadFile(logs + "/" + f).find("vexutils: Process attach") != std::string::npos;
        EXPECT_TRUE(attach);
    }
}
