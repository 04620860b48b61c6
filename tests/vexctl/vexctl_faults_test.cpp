// vexctl's framework and looks, end to end on a copy of the example target:
// options from the command table, failures and warnings in the JSON, what
// changed found without reading files, looks that never spend or destroy,
// and the state of a validated file told as the library's open decides it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "ini/CveIniInspect.h"
#include "ini/CveIniMgr.h"
#include "source/Utilities/vexjarvalidation.h"
#include "source/Utilities/vexsettingsinternal.h"
#include "support/run_tool.h"
#include "support/target_root.h"
#include "vexctl_settings/example_target_test.h"
#include "vexctl_settings/json_reader.h"
#include "vexplatform/simulator.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VEXTEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VEXTEST_SANITIZED 1
#endif

namespace {

using vextest::ToolResult;

std::string Sys(const std::string &name) { return std::string(vextest::kSystemDir) + "/" + name; }

// The system directory's regular files and their bytes.
std::string Listing() {
    std::string all;
    for (const std::string &name : vextest::ListDirectory(vextest::kSystemDir)) {
        struct stat st;
        if (stat(vextest::HostPath(Sys(name)).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            all += name + "=" + vextest::ReadFile(Sys(name)) + "\n";
        else
            all += name + " (not regular)\n";
    }
    return all;
}

class VexctlFaultsTest : public vextest::ExampleTargetTest {};

TEST_F(VexctlFaultsTest, ValuesStartingWithADashReachTheCommand) {
    const struct {
        std::vector<std::string> args;
        std::string stored;
    } cases[] = {
        {{"ini", "set", "kiv.ini", "STORAGE", "K", "-5"}, "-5"},
        {{"ini", "set", "kiv.ini", "STORAGE", "K", "--", "-6"}, "-6"},
        {{"ini", "set", "kiv.ini", "STORAGE", "K", "--", "--quoted"}, "--quoted"},
        {{"ini", "set", "kiv.ini", "--", "STORAGE", "K", "-x"}, "-x"},
    };
    for (const auto &c : cases) {
        ToolResult set = Run(c.args);
        EXPECT_EQ(0, set.status) << testing::PrintToString(c.args) << set.err;
        ToolResult get = Run({"ini", "get", "kiv.ini", "STORAGE", "K"});
        EXPECT_EQ(c.stored + "\n", get.out) << testing::PrintToString(c.args);
    }
    // An option that takes a value takes the next word, whatever it is.
    ToolResult storage = Run({"settings", "cache", "--offline", "--storage", "-dash", "--create"});
    EXPECT_EQ(0, storage.status) << storage.err;
    EXPECT_TRUE(vextest::Exists(Sys("-dash.ini")));
    // An unknown option is still named as such.
    ToolResult typo = Run({"ini", "show", "kiv.ini", "--qoted"});
    EXPECT_EQ(2, typo.status);
    EXPECT_NE(std::string::npos, typo.err.find("unknown ini option '--qoted' (did you mean '--quoted'?)")) << typo.err;
}

TEST_F(VexctlFaultsTest, VersionWithJsonIsADocument) {
    jsontest::Value v = Json({"--version"});
    EXPECT_FALSE(v["vexctl_version"].text.empty());
    EXPECT_TRUE(v.has("warnings"));
}

// The lock of the jar made unusable (a folder in the lock file's place):
// the failure is the document's error, naming the file and the errno.
TEST_F(VexctlFaultsTest, AnUnusableLockIsAnErrorNamingTheFile) {
    std::string lockFile;
    {
        CveIniFileLock lock(Sys("vexjar.ini").c_str());
        // The lock's own descriptor tells where its file lies.
        if (DIR *d = opendir("/proc/self/fd")) {
            while (struct dirent *e = readdir(d)) {
                char target[PATH_MAX];
                const std::string link = std::string("/proc/self/fd/") + e->d_name;
                ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
                if (n <= 0)
                    continue;
                target[n] = 0;
                const std::string t = target;
                if (t.find(".lock.") != std::string::npos && t.find("VEXJARINI") != std::string::npos)
                    lockFile = t;
            }
            closedir(d);
        }
    }
    ASSERT_FALSE(lockFile.empty());
    unlink(lockFile.c_str());
    ASSERT_EQ(0, mkdir(lockFile.c_str(), 0700));
    ToolResult r = Run({"--json", "jar", "identity"});
    rmdir(lockFile.c_str());
    EXPECT_EQ(1, r.status) << r.err;
    jsontest::Value doc = jsontest::Parse(r.out);
    ASSERT_TRUE(doc["error"].has("path")) << r.out << r.err;
    ASSERT_TRUE(doc.has("error"));
    EXPECT_EQ(Sys("vexjar.ini"), doc["error"]["path"].text);
    EXPECT_EQ(EISDIR, doc["error"]["errno"].number);
    EXPECT_NE(std::string::npos, doc["error"]["message"].text.find("vexjar.ini")) << doc["error"]["message"].text;
}

// What a command changed is found without reading a file: a 3 GB file in
// the system directory (sparse: it takes no space) costs nothing, even
// with the tool's memory held to 1 GB.
TEST_F(VexctlFaultsTest, AHugeFileBesideTheJarIsNeverRead) {
#if defined(VEXTEST_SANITIZED)
    GTEST_SKIP() << "address-space limits do not work under sanitizers";
#else
    ASSERT_EQ(0, truncate(vextest::HostPath(Sys("core")).c_str(), 0) == 0 || errno == ENOENT ? 0 : -1);
    FILE *f = fopen(vextest::HostPath(Sys("core")).c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fclose(f);
    ASSERT_EQ(0, truncate(vextest::HostPath(Sys("core")).c_str(), 3LL << 30));
    const std::string cmd = "ulimit -v 1000000; '" + vextest::VexctlPath() + "' --root '" + rootHostPath() +
                            "' --json jar endpoint a 2>&1";
    int status = -1;
    const std::string out = vextest::RunShell(cmd, status);
    ASSERT_NE(-1, status) << "the shell did not start";
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(0, WEXITSTATUS(status)) << out;
    EXPECT_NE(std::string::npos, out.find("\"endpoint\":\"61901\"")) << out;
    EXPECT_NE(std::string::npos, out.find("{\"file\":\"/c/zo-rt/system/vexjar.ini\",\"change\":\"created\"}")) << out;
#endif
}

// Folders of the system directory and their files count: a removal inside
// "Last" is reported.
TEST_F(VexctlFaultsTest, ChangesInsideTheSystemDirectorysFoldersAreReported) {
    vextest::WriteFile(Sys("Last/old.out"), "module");
    vextest::WriteFile(Sys("Last/vex.ver"), "[KIV]\r\n");
    jsontest::Value doc = Json({"previous", "remove"});
    std::string removed;
    for (const jsontest::Value &c : doc["changes"].items)
        if (c["change"].text == "removed")
            removed += c["file"].text + " ";
    EXPECT_NE(std::string::npos, removed.find(Sys("Last/old.out"))) << removed;
    EXPECT_NE(std::string::npos, removed.find(Sys("Last/vex.ver"))) << removed;
}

TEST_F(VexctlFaultsTest, StorageNamesThatWouldNotReadBackAreRefusedBeforeAnythingIsSpent) {
    const std::string before = Listing();
    for (const char *name : {"", " a", "a ", "a=b", "[x]", "x]", "a\nb"}) {
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"jar", "endpoint", name}, std::vector<std::string>{"jar", "add-pid", name, "5"},
              std::vector<std::string>{"settings", "client", "--offline", "--storage", name, "--allocate"}}) {
            ToolResult r = Run(args);
            EXPECT_EQ(2, r.status) << testing::PrintToString(args) << r.err;
            EXPECT_NE(std::string::npos, r.err.find("would not read back from the jar")) << r.err;
        }
    }
    EXPECT_EQ(before, Listing());
}

// A hand-edited jar: every look reports it as damaged and what the next
// open does, tells what the next call would really hand out, and changes
// nothing (the cookie, the identity and the process numbers stay).
TEST_F(VexctlFaultsTest, LooksAtAHandEditedJarNeitherSpendNorDestroy) {
    WriteValidJar("[OfflineStorageSection]\r\nNextEndpt = 61905\r\n[CookieSection]\r\nLastServerCookie = 7\r\n");
    vextest::WriteFile(Sys("vexjar.ini"), vextest::ReadFile(Sys("vexjar.ini")) + "NextEndpt = 61999\r\n");
    const std::string before = Listing();
    jsontest::Value list = Json({"jar", "list"}, 1);
    EXPECT_EQ("damaged", list["checksum"].text);
    EXPECT_EQ("quarantine", list["next_open"].text);
    EXPECT_EQ("61901", list["next_allocation"].text);
    jsontest::Value peek = Json({"jar", "endpoint", "s", "--peek"}, 1);
    EXPECT_EQ("61901", peek["endpoint"].text);
    ToolResult cookie = Run({"jar", "cookie"});
    EXPECT_EQ(1, cookie.status);
    EXPECT_NE(std::string::npos, cookie.err.find("damaged")) << cookie.err;
    EXPECT_EQ(1, Run({"jar", "identity"}).status);
    jsontest::Value show = Json({"jar", "show"}, 1);
    EXPECT_EQ(7, show["last_server_cookie"].number); // its own contents, as they stand
    EXPECT_FALSE(show["warnings"].items.empty());
    EXPECT_EQ(before, Listing());
    // The next real call does what the looks said.
    EXPECT_EQ("61901\n", Run({"jar", "endpoint", "s"}).out);
}

// A save interrupted after the jar was replaced: nothing is damaged, the
// looks show the last completed save, and the next open restores it.
TEST_F(VexctlFaultsTest, AnInterruptedSaveIsToldAndShowsTheLastCompletedSave) {
    const std::string completed = "[CookieSection]\r\nLastServerCookie = 5\r\n";
    WriteValidJar(completed);
    vextest::WriteFile(Sys("vexjar.ini.prev"), completed);
    vextest::WriteFile(Sys("vexjar.ini"), "[CookieSection]\r\nLastServerCookie = 6\r\n");
    const std::string before = Listing();
    ToolResult verify = Run({"ini", "verify", "vexjar.ini"});
    EXPECT_EQ(0, verify.status) << verify.out << verify.err;
    EXPECT_NE(std::string::npos, verify.out.find("vexjar.ini: interrupted_save\n")) << verify.out;
    EXPECT_NE(std::string::npos, verify.out.find("restores the last completed save")) << verify.out;
    EXPECT_EQ(5, Json({"jar", "show"})["last_server_cookie"].number);
    EXPECT_EQ("5\n", Run({"jar", "cookie"}).out);
    EXPECT_EQ("5\n", Run({"ini", "get", "vexjar.ini", "CookieSection", "LastServerCookie"}).out);
    EXPECT_EQ(before, Listing());
    Run({"jar", "cookie", "set", "9"}); // the library's open restores, then the save
    EXPECT_EQ("9\n", Run({"jar", "cookie"}).out);
    EXPECT_TRUE(IniQuarantinedCopies(Sys("vexjar.ini")).empty());
}

// A kill before every file-system call of a jar's save, then the looks:
// ini verify never reports damage, and jar show's next endpoint is what
// the next allocation hands out.
TEST_F(VexctlFaultsTest, KillAtEveryStepOfASaveThenTheLooksTellWhatTheNextOpenDoes) {
    int kills = 0;
    for (int step = 1;; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        WriteValidJar("[OfflineStorageSection]\r\nNextEndpt = 61950\r\n");
        unlink(vextest::HostPath(Sys("vexjar.ini.prev")).c_str());
        int status = vextest::RunInChild([step] {
            plat_kill_at_call(step);
            zo::kel::String endpoint;
            HRESULT hr = GetOfflineStorageEndpoint(u"s", endpoint);
            plat_kill_at_call(0);
            return hr == S_OK ? 0 : 3;
        });
        const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
        jsontest::Value verify = Json({"ini", "verify", "vexjar.ini"});
        EXPECT_FALSE(verify["needs_attention"].boolean) << verify["checksum"].text;
        const std::string told = Json({"jar", "show"})["next_endpoint"].text;
        zo::kel::String endpoint;
        ASSERT_EQ(S_OK, GetOfflineStorageEndpoint(u"t", endpoint));
        EXPECT_EQ(std::to_string(std::stoi(told)), std::string(zo::kel::String8(endpoint.c_str()).c_str()));
        EXPECT_TRUE(told == "61950" || told == "61951") << told;
        EXPECT_TRUE(IniQuarantinedCopies(Sys("vexjar.ini")).empty());
        if (!killed)
            break;
        ++kills;
        ASSERT_LT(step, 200);
    }
    EXPECT_GT(kills, 5);
}

// A fifo (or a device) in place of an INI file is never read: the look
// ends at once and says what it is.
TEST_F(VexctlFaultsTest, AFifoInPlaceOfAnIniFileIsNotRead) {
    ASSERT_EQ(0, mkfifo(vextest::HostPath(Sys("fifo.ini")).c_str(), 0600));
    const std::string root = rootHostPath();
    int result = vextest::RunWithDeadline(
        [&] {
            ToolResult r = vextest::RunVexctl({"--root", root, "ini", "show", "fifo.ini"});
            return r.status == 1 && r.err.find("not a regular file") != std::string::npos ? 0 : 1;
        },
        20);
    EXPECT_EQ(0, result);
}

TEST_F(VexctlFaultsTest, ANewKeyInALastSectionWithoutAFinalLineEndKeepsEveryOtherByte) {
    vextest::WriteFile(Sys("plain.ini"), "[A]\r\nx = 1\r\n[B]\r\ny = 2");
    ToolResult r = Run({"ini", "set", "plain.ini", "B", "z", "3"});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ("[A]\r\nx = 1\r\n[B]\r\ny = 2\r\nz = 3\r\n", vextest::ReadFile(Sys("plain.ini")));
}

TEST_F(VexctlFaultsTest, RemovingWhatIsNotThereSaysNothingWasRemoved) {
    ToolResult r = Run({"ini", "unset", "kiv.ini", "STORAGE", "NoSuchKey"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(std::string::npos, r.err.find("removed)")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("nothing changed")) << r.err;
}

} // namespace

namespace {

TEST_F(VexctlFaultsTest, AComponentIsFoundInAnyLetterCaseWithoutTheScan) {
    ASSERT_EQ(0, Run({"scan"}).status);
    for (const char *name : {"ValveExpert", "valveexpert", "VALVEEXPERT"}) {
        ToolResult r = Run({"component", name, "--no-scan"});
        EXPECT_EQ(0, r.status) << name << r.err;
        EXPECT_NE(std::string::npos, r.out.find("ValveExpert")) << name << r.out;
    }
}

} // namespace

namespace {

// A setting that the next start-up writes back says so when it is set.
TEST_F(VexctlFaultsTest, SettingsThatTheNextStartUpRewritesSaySo) {
    ToolResult schema = Run({"schema", "set", "5"});
    EXPECT_EQ(0, schema.status) << schema.err;
    EXPECT_NE(std::string::npos, schema.err.find("every start-up writes 0 back")) << schema.err;
    jsontest::Value path = Json({"config-path", "set", "/c/x.vex"});
    ASSERT_EQ(1u, path["warnings"].items.size());
    EXPECT_NE(std::string::npos, path["warnings"].items[0]["text"].text.find("config3.vex back"));
    ToolResult cache = Run({"cache-size", "set", "-1"});
    EXPECT_EQ(2, cache.status);
    EXPECT_NE(std::string::npos, cache.err.find("'-1' is negative")) << cache.err;
    EXPECT_EQ(std::string::npos, cache.err.find("option")) << cache.err;
}

} // namespace

namespace {

// What is missing is said in words: a module that does not load names why,
// a schema version never recorded is not shown as 4294967295.
TEST_F(VexctlFaultsTest, WhatIsMissingIsSaidInWords) {
    ASSERT_EQ(0, Run({"scan"}).status);
    ToolResult load = Run({"dictionaries", "--load"});
    EXPECT_EQ(std::string::npos, load.out.find("NOT LOADED")) << load.out;
    EXPECT_NE(std::string::npos, load.out.find("not loaded: its FileName /c/zo-rt/system/plantdict.out does not exist"))
        << load.out;
    ToolResult component = Run({"component", "PlantDictionary"});
    EXPECT_EQ(std::string::npos, component.out.find("4294967295")) << component.out;
    EXPECT_NE(std::string::npos, component.out.find("last installed schema version: (none recorded)"))
        << component.out;
    EXPECT_TRUE(Json({"component", "PlantDictionary"})["component"].has("type"));
}

} // namespace
