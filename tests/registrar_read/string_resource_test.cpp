// String resources of components read from the registration database.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ini/CveIniMgr.h"
#include "support/target_root.h"
#include "vexplatform/simulator.h"
#include "vexutils/vexframe.h"
#include "vexutils/vexregistrar.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

const char kDatabase[] = "/c/zo-rt/system/vex.ver";
const char kWarningSource[] = "./source/Utilities/../Common/Posix/vexlinuxos";

// Two components of one file name (letter case differs) and one of another.
const char kTwoResources[] = "[KIVComponents]\r\n"
                             "First = \"First\"\r\n"
                             "Other = \"Other\"\r\n"
                             "Second = \"Second\"\r\n"
                             "[First]\r\n"
                             "FileName = \"res.out\"\r\n"
                             "Title = \"A\"\r\n"
                             "[Other]\r\n"
                             "FileName = \"/c/zo-rt/system/other.out\"\r\n"
                             "Title = \"O\"\r\n"
                             "[Second]\r\n"
                             "FileName = \"/x/RES.OUT\"\r\n"
                             "Title = \"B\"\r\n";

struct Answer {
    HRESULT hr;
    std::string text;
};

class StringResourceTest : public vextest::TargetRootTest {
protected:
    Answer Get(const char *separator, const char16_t *path, const char16_t *key, uint32_t size = 1024) {
        char *value = nullptr;
        Answer a;
        a.hr = vexGetStringResource(separator, path, key, &value, size);
        if (a.hr == S_OK && value)
            a.text = value;
        else
            EXPECT_EQ(nullptr, value) << "value written on failure";
        vexFree(value);
        return a;
    }
    // Replaces the database by a move, as every writer does.
    void Replace(const std::string &target, const std::string &text) {
        vextest::WriteFile(target + ".new", text);
        ASSERT_EQ(0, rename(vextest::HostPath(target + ".new").c_str(), vextest::HostPath(target).c_str()));
    }
};

TEST_F(StringResourceTest, JoinsValuesOfMatchingComponentsInListOrder) {
    vextest::WriteFile(kDatabase, kTwoResources);
    struct Case {
        const char *separator;
        const char16_t *path;
        HRESULT hr;
        const char *text;
    } cases[] = {
        {";", u"/c/zo-rt/system/res.out", S_OK, "A;B"},
        {nullptr, u"/c/zo-rt/system/res.out", S_OK, "A"},
        {"--", u"/elsewhere/Res.Out", S_OK, "A--B"},
        {";", u"/c/zo-rt/system/other.out", S_OK, "O"},
        {";", u"/c/zo-rt/system/none.out", E_FAIL, ""},
        // Without a '/' the whole text is the file name.
        {";", u"res.out", S_OK, "A;B"},
        {nullptr, u"RES.OUT", S_OK, "A"},
        // An empty path names no file (and matches no name ending in "/").
        {";", u"", E_FAIL, ""},
    };
    for (const Case &c : cases) {
        Answer a = Get(c.separator, c.path, u"Title");
        EXPECT_EQ(c.hr, a.hr) << c.text;
        EXPECT_EQ(c.text, a.text);
    }
}

TEST_F(StringResourceTest, EmptyFileNameMatchesNoFileNameEndingInASeparator) {
    vextest::WriteFile(kDatabase, "[KIVComponents]\r\nD = \"D\"\r\n[D]\r\nFileName = \"/c/dir/\"\r\nTitle = \"T\"\r\n");
    for (const char16_t *path : {u"", u"/c/other/"})
        EXPECT_EQ(E_FAIL, Get(";", path, u"Title").hr);
}

TEST_F(StringResourceTest, MissingValueFailsAndLeavesTheOutputUntouched) {
    vextest::WriteFile(kDatabase, kTwoResources);
    char sentinel = 0;
    char *value = &sentinel;
    EXPECT_EQ(E_FAIL, vexGetStringResource(";", u"/a/other.out", u"Missing", &value, 64));
    EXPECT_EQ(&sentinel, value);
}

TEST_F(StringResourceTest, NullArgumentsAreRefused) {
    char *value = nullptr;
    EXPECT_EQ(E_POINTER, vexGetStringResource(";", nullptr, u"Title", &value, 16));
    EXPECT_EQ(E_POINTER, vexGetStringResource(";", u"/a/res.out", nullptr, &value, 16));
    EXPECT_EQ(E_POINTER, vexGetStringResource(";", u"/a/res.out", u"Title", nullptr, 16));
}

TEST_F(StringResourceTest, ValueIsCutToTheBuffer) {
    vextest::WriteFile(kDatabase, "[KIVComponents]\r\nC = \"C\"\r\n[C]\r\nFileName = \"/a/c.out\"\r\n"
                                  "Long = \"0123456789\"\r\n");
    struct Case {
        uint32_t size;
        HRESULT hr;
        const char *text;
    } cases[] = {
        {64, S_OK, "0123456789"}, {11, S_OK, "0123456789"}, {10, S_OK, "012345678"},
        {2, S_OK, "0"},           {1, E_FAIL, ""},          {0, E_FAIL, ""},
    };
    for (const Case &c : cases) {
        Answer a = Get(";", u"/a/c.out", u"Long", c.size);
        EXPECT_EQ(c.hr, a.hr) << c.size;
        EXPECT_EQ(c.text, a.text) << c.size;
    }
}

TEST_F(StringResourceTest, FileNamesAreComparedWhole) {
    // A FileName longer than 259 characters: cut there, the first would
    // seem to end in "res.out" and the second would not.
    std::string dir = "/" + std::string(300, 'd');
    std::string misleading = std::string(251, 'x') + "/res.out"; // 259 characters
    misleading += "/other.out";
    vextest::WriteFile(kDatabase, "[KIVComponents]\r\nM = \"M\"\r\nL = \"L\"\r\n"
                                  "[M]\r\nFileName = \"" + misleading + "\"\r\nTitle = \"M\"\r\n"
                                  "[L]\r\nFileName = \"" + dir + "/res.out\"\r\nTitle = \"L\"\r\n");
    EXPECT_EQ("L", Get(";", u"/c/zo-rt/system/res.out", u"Title").text);
    EXPECT_EQ("M", Get(";", u"/c/zo-rt/system/other.out", u"Title").text);
}

TEST_F(StringResourceTest, PathInALastFolderReadsThatFoldersDatabase) {
    vextest::WriteFile(kDatabase, kTwoResources);
    vextest::WriteFile("/c/zo-rt/system/Last/vex.ver",
                       "[KIVComponents]\r\nOld = \"Old\"\r\n[Old]\r\nFileName = \"/c/zo-rt/system/Last/res.out\"\r\n"
                       "Title = \"previous\"\r\n");
    EXPECT_EQ("previous", Get(";", u"/c/zo-rt/system/Last/res.out", u"Title").text);
    EXPECT_EQ("A;B", Get(";", u"/c/zo-rt/system/res.out", u"Title").text);
}

TEST_F(StringResourceTest, BinaryResourcesDoNothing) {
    EXPECT_EQ(S_OK, vexGetBinaryResource(nullptr, nullptr, nullptr, nullptr));
    void *value = reinterpret_cast<void *>(&value);
    uint32_t size = 5;
    EXPECT_EQ(S_OK, vexGetBinaryResource(u"/a/b.out", u"Key", &value, &size));
    EXPECT_EQ(5u, size);
}

// Every answer equals a fresh read of the file as it is now, however soon
// and however it was changed after the previous call.
TEST_F(StringResourceTest, SeesEveryChangeOfTheFile) {
    auto db = [](const char *title) {
        return std::string("[KIVComponents]\r\nC = \"C\"\r\n[C]\r\nFileName = \"/a/c.out\"\r\nTitle = \"") + title +
               "\"\r\n";
    };
    vextest::WriteFile(kDatabase, db("one"));
    EXPECT_EQ("one", Get(";", u"/a/c.out", u"Title").text);
    // Unchanged, the file is not read again: an open would fail now.
    plat_fault_inject(PLAT_OP_OPEN, 0, -1, EACCES, "vex.ver");
    EXPECT_EQ("one", Get(";", u"/a/c.out", u"Title").text);
    plat_fault_clear();

    // Replaced by a move with the same size and the same modification time.
    struct stat before;
    ASSERT_EQ(0, stat(vextest::HostPath(kDatabase).c_str(), &before));
    Replace(kDatabase, db("two"));
    struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(0, utimensat(AT_FDCWD, vextest::HostPath(kDatabase).c_str(), times, 0));
    EXPECT_EQ("two", Get(";", u"/a/c.out", u"Title").text);

    // Written in place, same size.
    {
        FILE *f = fopen(vextest::HostPath(kDatabase).c_str(), "r+b");
        ASSERT_NE(nullptr, f);
        std::string text = db("six");
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
    EXPECT_EQ("six", Get(";", u"/a/c.out", u"Title").text);

    // Removed, then back.
    unlink(vextest::HostPath(kDatabase).c_str());
    EXPECT_EQ(E_FAIL, Get(";", u"/a/c.out", u"Title").hr);
    vextest::WriteFile(kDatabase, db("ten"));
    EXPECT_EQ("ten", Get(";", u"/a/c.out", u"Title").text);

    // A failed stat means a fresh read, which here fails as well.
    plat_fault_inject(PLAT_OP_OPEN, 0, -1, EACCES, "vex.ver");
    plat_fault_inject(PLAT_OP_STAT, 0, -1, EACCES, "vex.ver");
    EXPECT_EQ(E_FAIL, Get(";", u"/a/c.out", u"Title").hr);
    plat_fault_clear();
    EXPECT_EQ("ten", Get(";", u"/a/c.out", u"Title").text);
}

TEST_F(StringResourceTest, ReadsWhileAnotherProcessHoldsTheDatabase) {
    vextest::WriteFile(kDatabase, kTwoResources);
    int ready[2], release[2];
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(release));
    pid_t holder = fork();
    if (holder == 0) {
        CveIniMgr manager(kDatabase, nullptr, false, true);
        char c = 1;
        (void)!write(ready[1], &c, 1);
        (void)!read(release[0], &c, 1);
        _exit(0);
    }
    char c;
    ASSERT_EQ(1, read(ready[0], &c, 1));
    // The look-up takes no lock; a child with a deadline shows it does not wait.
    int status = vextest::RunInChild([] {
        alarm(20);
        char *value = nullptr;
        HRESULT hr = vexGetStringResource(";", u"/c/zo-rt/system/res.out", u"Title", &value, 64);
        int ok = hr == S_OK && value && std::string(value) == "A;B";
        vexFree(value);
        return ok ? 0 : 1;
    });
    (void)!write(release[1], &c, 1);
    waitpid(holder, nullptr, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The console warnings: source, line and text as fixed for this look-up,
// printed at trace level 2.
TEST_F(StringResourceTest, WarnsOnTheConsole) {
    vextest::WriteFile("/c/zo-rt/system/vextrace.txt", "2 0");
    struct Case {
        const char *database; // null: no file
        const char16_t *key;
        long line;
        std::string message;
    } cases[] = {
        {nullptr, u"Title", 174, "Warning: Could not read vex.ver file, result = -22"},
        {"[Other]\r\nA = 1\r\n", u"Title", 167, "Warning: There should always be KIVComponents"},
        {"[KIVComponents]\r\nGone = \"Gone\"\r\n", u"Title", 142,
         "Warning: KIVComponents section has component Gone but no section for this component in vex.ver file"},
        {"[KIVComponents]\r\nC = \"C\"\r\n[C]\r\nFileName = \"/a/c.out\"\r\n", u"Title", 119,
         "Warning: Could not get string resource Title from section C, result = 0"},
    };
    for (const Case &c : cases) {
        if (c.database)
            vextest::WriteFile(kDatabase, c.database);
        else
            unlink(vextest::HostPath(kDatabase).c_str());
        for (int call = 0; call < 2; ++call) { // a fresh read, then the kept one
            CaptureStdout();
            EXPECT_EQ(E_FAIL, Get(";", u"/a/c.out", c.key).hr);
            std::string out = GetCapturedStdout();
            std::string expected = std::string(kWarningSource) + "(" + std::to_string(c.line) + ") : trace 0 " +
                                   std::to_string((long)pthread_self()) + ": " + c.message + "\n";
            EXPECT_EQ(expected, out) << c.message << " call " << call;
        }
    }
}

TEST_F(StringResourceTest, KeptParseWarnsForListEntriesBeforeTheMatch) {
    vextest::WriteFile("/c/zo-rt/system/vextrace.txt", "2 0");
    vextest::WriteFile(kDatabase, "[KIVComponents]\r\nGone = \"Gone\"\r\nC = \"C\"\r\nLate = \"Late\"\r\n"
                                  "[C]\r\nFileName = \"/a/c.out\"\r\nTitle = \"T\"\r\n");
    for (int call = 0; call < 2; ++call) {
        CaptureStdout();
        EXPECT_EQ("T", Get(nullptr, u"/a/c.out", u"Title").text);
        std::string out = GetCapturedStdout();
        // With a null separator the walk stops at the first match: "Late"
        // is never reached.
        EXPECT_NE(std::string::npos, out.find("component Gone but")) << out;
        EXPECT_EQ(std::string::npos, out.find("component Late but")) << out;
    }
}

// Look-ups from several threads over six databases (more than the parses
// kept at once, so parses are dropped and read again all the time) while
// another thread replaces each database by a move with a new version:
// every answer is that of one complete version of its file (its three
// values carry one version number), never older than an answer the same
// thread had before, and nothing crashes (run under ThreadSanitizer).
class StringResourceConcurrencyTest : public StringResourceTest {};

std::string VersionedDatabase(int database, int version) {
    std::string text = "[KIVComponents]\r\n";
    for (int j = 0; j < 3; ++j)
        text += "C" + std::to_string(j) + " = \"C" + std::to_string(j) + "\"\r\n";
    for (int j = 0; j < 3; ++j)
        text += "[C" + std::to_string(j) + "]\r\nFileName = \"comp.out\"\r\nTitle = \"" + std::to_string(version) +
                "/" + std::to_string(database) + "/" + std::to_string(j) + "\"\r\n";
    return text;
}

// The version of an answer of `database`, or -1 when the answer is not
// the three values of one version.
int VersionOf(const std::string &answer, int database) {
    const size_t slash = answer.find('/');
    if (slash == std::string::npos)
        return -1;
    const std::string version = answer.substr(0, slash);
    std::string expected;
    for (int j = 0; j < 3; ++j)
        expected += (j ? ";" : "") + version + "/" + std::to_string(database) + "/" + std::to_string(j);
    return answer == expected ? atoi(version.c_str()) : -1;
}

TEST_F(StringResourceConcurrencyTest, EveryAnswerIsOneCompleteVersionOfItsFile) {
    constexpr int kDatabases = 6, kReaders = 6, kLookUps = 400, kVersions = 150;
    auto folder = [](int d) { return "/c/v" + std::to_string(d) + "/Last/"; };
    for (int d = 0; d < kDatabases; ++d)
        vextest::WriteFile(folder(d) + "vex.ver", VersionedDatabase(d, 0));
    std::atomic<int> bad{0}, started{0};
    std::atomic<bool> done{false};
    std::thread writer([&] {
        while (started.load() < kReaders)
            std::this_thread::yield();
        for (int v = 1; v <= kVersions; ++v)
            for (int d = 0; d < kDatabases; ++d)
                Replace(folder(d) + "vex.ver", VersionedDatabase(d, v));
        done = true;
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r)
        readers.emplace_back([&, r] {
            ++started;
            int seen[kDatabases] = {0};
            // Until the writer is through, and at least kLookUps times.
            for (int i = 0; i < kLookUps || !done.load(); ++i) {
                const int d = (r + i) % kDatabases;
                const std::string path = folder(d) + "comp.out";
                const std::u16string wide(path.begin(), path.end());
                char *value = nullptr;
                const HRESULT hr = vexGetStringResource(";", wide.c_str(), u"Title", &value, 1024);
                const int version = hr == S_OK && value ? VersionOf(value, d) : -1;
                if (version < seen[d]) {
                    ADD_FAILURE() << "database " << d << " answered " << (value ? value : "(none)") << " after version "
                                  << seen[d];
                    ++bad;
                } else {
                    seen[d] = version;
                }
                vexFree(value);
            }
        });
    writer.join();
    for (std::thread &t : readers)
        t.join();
    EXPECT_EQ(0, bad.load());
}

} // namespace
