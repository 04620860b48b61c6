// vexctl ini edit and ini accept end to end: the built tool on a copy of the
// example target, with editors that are small scripts written by the test.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "ini/Cmd5vex.h"
#include "support/run_tool.h"
#include "support/target_root.h"
#include "vexctl_settings/example_target_test.h"
#include "vexctl_settings/json_reader.h"

namespace {

using vextest::ToolResult;

// Runs the tool's ini edit and ini accept commands against a small jar file and checks what is on
// disk afterwards. Each test first writes the jar with a matching companion, then either names a
// script as the editor through the environment or changes the jar behind the companion's back.
// After the run it compares the jar's bytes, the companion's digest, and the copies, previous
// saves and .bad files left over. Those leftovers matter as much as the exit status, since they
// tell a refusal from a save or a quarantine.
const char kJar[] = "/c/zo-rt/system/vexjar.ini";
const char kCompanion[] = "/c/zo-rt/system/vexjar.ve5";
const char kPrevious[] = "/c/zo-rt/system/vexjar.ini.prev";
const char kJarText[] = "[OfflineStorageSection]\r\nNextEndpt = 61905\r\n\r\n[CookieSection]\r\nLastServerCookie = 42\r\n";

// The raw digest bytes, not hex text, which is the form WriteValidJar gives the companion.
std::string Digest(const std::string &bytes) {
    uint8_t d[Cmd5vex::kDigestSize];
    Cmd5vex::Digest(bytes.data(), bytes.size(), d);
    return std::string(reinterpret_cast<char *>(d), sizeof d);
}

// Files of the system directory whose names hold `part`.
std::vector<std::string> Named(const std::string &part) {
    std::vector<std::string> out;
    for (const std::string &name : vextest::ListDirectory(vextest::kSystemDir))
        if (name.find(part) != std::string::npos)
            out.push_back(name);
    return out;
}

class VexctlIniEditTest : public vextest::ExampleTargetTest {
protected:
    void SetUp() override {
        ExampleTargetTest::SetUp();
        // Copies to edit go to a folder of this test, where it can see them.
        copies_ = rootHostPath() + "/host-tmp";
        // A failure here is fatal, so the test body does not run without the folder.
        ASSERT_EQ(0, mkdir(copies_.c_str(), 0700));
        setenv("TMPDIR", copies_.c_str(), 1);
        // An editor set in the developer's own environment must not decide which script runs.
        unsetenv("VISUAL");
        unsetenv("EDITOR");
    }
    // An editor: a shell script that gets the copy's path as $1.
    std::string Editor(const std::string &name, const std::string &body) {
        // Kept outside host-tmp, or Copies would count the script as a leftover copy.
        std::string path = rootHostPath() + "/" + name;
        FILE *f = fopen(path.c_str(), "w");
        EXPECT_NE(nullptr, f);
        fprintf(f, "#!/bin/sh\n%s\n", body.c_str());
        fclose(f);
        // The execute bit is needed where the script itself is the command; "sh " plus its path
        // would work without it.
        chmod(path.c_str(), 0755);
        return path;
    }
    // The copies left in the temporary folder.
    std::vector<std::string> Copies() {
        // The same folder as copies_, named here from the target's root instead of the host's.
        std::vector<std::string> out;
        for (const std::string &name : vextest::ListDirectory("/host-tmp"))
            out.push_back(name);
        return out;
    }
    std::string copies_;
};

TEST_F(VexctlIniEditTest, EditSavesAGoodEditAndRefusesWhatTheReaderWouldMisread) {
    const std::string good = Editor("good.sh", "sed -i 's/LastServerCookie = 42/LastServerCookie = 43/' \"$1\"");
    const std::string misread =
        Editor("misread.sh", "printf 'NextEndpt =\\r\\nStray line\\r\\nLastServerCookie = 44\\r\\n' >> \"$1\"");
    const std::string same = Editor("same.sh", "exit 0");
    // Changes the copy before failing, so there is an edit worth keeping although nothing may be
    // saved.
    const std::string failing = Editor("failing.sh", "echo 'LastServerCookie = 45' >> \"$1\"; exit 3");
    // The first "42" in the text is the cookie's value, so this is exactly what good.sh produces,
    // CRLF line ends included.
    const std::string edited = std::string(kJarText).replace(std::string(kJarText).find("42"), 2, "43");
    // The cases are built to tell paths apart. With VISUAL set to the good script and EDITOR to
    // the failing one, status 0 proves that VISUAL won. An editor that ran and failed leaves its
    // copy, while one that never started leaves none.
    struct Case {
        const char *what;
        std::string visual, editor;
        int status;
        std::string jarAfter;  // the jar's bytes afterwards
        bool copyKept;         // the edited copy stays in the temporary folder
        std::string said;      // in standard output or error
    } cases[] = {
        {"a good edit", "", good, 0, edited, false, "+LastServerCookie = 43"},
        {"EDITOR in words, no shell", "", "sh " + good, 0, edited, false, "-LastServerCookie = 42"},
        {"VISUAL before EDITOR", good, failing, 0, edited, false, "+LastServerCookie = 43"},
        {"a key set twice, an empty value, a stray line", "", misread, 1, kJarText, true,
         "line 5: [CookieSection] LastServerCookie = 42: the reader keeps '44'"},
        {"an unchanged file", "", same, 0, kJarText, false, "no change"},
        {"an editor that fails", "", failing, 1, kJarText, true, "failed (exit status 3): nothing saved"},
        {"an editor that cannot be run", "", rootHostPath() + "/no-such-editor", 1, kJarText, false,
         "could not be run"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The first three cases save 43, so the jar and its companion must be reset before every
        // case.
        WriteValidJar(kJarText);
        // Copies kept by an earlier case would otherwise upset the count below.
        for (const std::string &name : Copies())
            unlink((copies_ + "/" + name).c_str());
        // An empty string in the table means unset, not set to nothing.
        c.visual.empty() ? unsetenv("VISUAL") : setenv("VISUAL", c.visual.c_str(), 1);
        setenv("EDITOR", c.editor.c_str(), 1);
        ToolResult r = Run({"ini", "edit", "vexjar.ini"});
        EXPECT_EQ(c.status, r.status) << r.out << r.err;
        EXPECT_NE(std::string::npos, (r.out + r.err).find(c.said)) << r.out << r.err;
        EXPECT_EQ(c.jarAfter, vextest::ReadFile(kJar));
        // Computed from the expected bytes, so it holds for a saved edit and for a refused one
        // alike.
        EXPECT_EQ(Digest(c.jarAfter), vextest::ReadFile(kCompanion)) << "the companion matches";
        EXPECT_FALSE(vextest::Exists(kPrevious));
        EXPECT_TRUE(Named(".bad").empty());
        std::vector<std::string> copies = Copies();
        // Fatal on a mismatch, because copies[0] is read next.
        ASSERT_EQ(c.copyKept ? 1u : 0u, copies.size());
        if (c.copyKept) {
            EXPECT_NE(std::string::npos, r.err.find("kept at " + copies_ + "/" + copies[0])) << r.err;
            EXPECT_NE(kJarText, vextest::ReadFile("/host-tmp/" + copies[0])) << "the copy holds the edit";
        }
    }
}

TEST_F(VexctlIniEditTest, EditRefusalIsAnErrorObjectWithTheLinesAndTheCopy) {
    WriteValidJar(kJarText);
    setenv("EDITOR", Editor("misread.sh", "printf 'Stray line\\r\\n' >> \"$1\"").c_str(), 1);
    jsontest::Value j = Json({"ini", "edit", "vexjar.ini"}, 1);
    EXPECT_EQ("refused", j["outcome"].text);
    ASSERT_EQ(1u, j["problems"].items.size());
    EXPECT_EQ(6, j["problems"].items[0]["line"].number);
    EXPECT_EQ("E_INVALIDARG", j["error"]["result"].text);
    EXPECT_NE(std::string::npos, j["error"]["message"].text.find(j["copy"].text));
    // A refused edit lists no changed files.
    EXPECT_TRUE(j["changes"].items.empty());
    EXPECT_EQ(kJarText, vextest::ReadFile(kJar));
}

// Rewriting the jar alone leaves the companion with the digest of the old text. The script would
// succeed and add "; seen", so status 1 has to come from the tool, and the unchanged bytes show
// that the edit did not reach the jar.
TEST_F(VexctlIniEditTest, EditLeavesADamagedFileToAccept) {
    WriteValidJar(kJarText);
    vextest::WriteFile(kJar, std::string(kJarText) + "NextEndpt = 61999\r\n");
    setenv("EDITOR", Editor("good.sh", "echo '; seen' >> \"$1\"").c_str(), 1);
    ToolResult r = Run({"ini", "edit", "vexjar.ini"});
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("'vexctl ini accept' seals a hand edit")) << r.err;
    EXPECT_EQ(std::string(kJarText) + "NextEndpt = 61999\r\n", vextest::ReadFile(kJar));
    EXPECT_TRUE(Copies().empty());
}

// Three endpoint values keep the sources apart: 61905 in the sealed jar, 61950 in the quarantined
// copy and 61999 in the hand edit. Whichever turns up later shows which file was used.
TEST_F(VexctlIniEditTest, AcceptSealsAHandEditedJarWithoutQuarantine) {
    WriteValidJar(kJarText);
    // An earlier quarantine's copy, which the hand edit is shown against.
    const std::string quarantined = "/c/zo-rt/system/vexjar.ini_01012026.bad";
    vextest::WriteFile(quarantined, "[OfflineStorageSection]\r\nNextEndpt = 61950\r\n");
    std::string hand = kJarText;
    hand.replace(hand.find("61905"), 5, "61999");
    vextest::WriteFile(kJar, hand);

    // Without --yes and without a terminal: refused, nothing changed.
    const auto before = vextest::Snapshot(vextest::kSystemDir);
    ToolResult refused = Run({"ini", "accept", "vexjar.ini"});
    EXPECT_EQ(1, refused.status);
    EXPECT_NE(std::string::npos, refused.err.find("not accepted (no terminal to confirm on, and no --yes); nothing changed")) << refused.err;
    EXPECT_NE(std::string::npos, refused.out.find("+NextEndpt = 61999")) << refused.out;
    // Covers the whole system directory, so the companion and the .bad file are held to be
    // unchanged too.
    EXPECT_EQ(before, vextest::Snapshot(vextest::kSystemDir));

    jsontest::Value j = Json({"ini", "accept", "vexjar.ini", "--yes"});
    EXPECT_TRUE(j["accepted"].boolean);
    // Describes the state found before accepting, not the one left behind.
    EXPECT_EQ("damaged", j["checksum"].text);
    EXPECT_EQ(quarantined, j["compared_with"].text);
    // Looks through all changes, so the test does not depend on their order.
    bool companionReported = false;
    for (const jsontest::Value &c : j["changes"].items)
        companionReported = companionReported || c["file"].text == kCompanion;
    EXPECT_TRUE(companionReported);
    EXPECT_EQ(hand, vextest::ReadFile(kJar));
    EXPECT_EQ(Digest(hand), vextest::ReadFile(kCompanion));
    // Comparing the full list shows that the only .bad file is the one written above.
    EXPECT_EQ(std::vector<std::string>{"vexjar.ini_01012026.bad"}, Named(".bad")) << "nothing quarantined";
    EXPECT_EQ("[OfflineStorageSection]\r\nNextEndpt = 61950\r\n", vextest::ReadFile(quarantined));
    // The library's own open takes the accepted jar as it stands.
    ToolResult next = Run({"jar", "endpoint", "fresh"});
    EXPECT_EQ(0, next.status) << next.err;
    // The hand-edited value, neither the original 61905 nor the quarantined 61950.
    EXPECT_EQ("61999\n", next.out);
    EXPECT_TRUE(Named(".bad").size() == 1);

    // No --yes this time: with the companion matching, there is nothing to confirm, so the command
    // succeeds where the first attempt was refused.
    ToolResult again = Run({"ini", "accept", "vexjar.ini"});
    EXPECT_EQ(0, again.status);
    EXPECT_NE(std::string::npos, again.out.find("nothing to accept")) << again.out;
}

// The jar and companion disagree as in the test before, but a .prev file is also present, and that
// turns the reported state from "damaged" into "interrupted_save". The companion still matches the
// .prev text, which makes that text the last completed save.
TEST_F(VexctlIniEditTest, AcceptOverAnInterruptedSaveKeepsTheLastCompletedSave) {
    WriteValidJar(kJarText);
    vextest::WriteFile(kPrevious, kJarText);
    const std::string hand = std::string(kJarText) + "\r\n[ServerSection]\r\nServerIdentity = {00000000-0000-0000-0000-000000000001}\r\n";
    vextest::WriteFile(kJar, hand);
    jsontest::Value j = Json({"ini", "accept", "vexjar.ini", "--yes"});
    EXPECT_EQ("interrupted_save", j["checksum"].text);
    EXPECT_EQ(kPrevious, j["compared_with"].text);
    EXPECT_EQ("/c/zo-rt/system/vexjar.ini.kept", j["kept"].text);
    EXPECT_EQ(hand, vextest::ReadFile(kJar));
    EXPECT_EQ(Digest(hand), vextest::ReadFile(kCompanion));
    // The .prev bytes live on under the .kept name while .prev itself is gone, so accepting the
    // hand edit does not lose the older save.
    EXPECT_EQ(kJarText, vextest::ReadFile("/c/zo-rt/system/vexjar.ini.kept")) << "the last completed save";
    EXPECT_FALSE(vextest::Exists(kPrevious));
    EXPECT_TRUE(Named(".bad").empty());
    // A separate run confirms that the new companion fits the jar, independently of the digest
    // computed here.
    ToolResult verify = Run({"ini", "verify", "vexjar.ini"});
    EXPECT_EQ(0, verify.status);
    EXPECT_NE(std::string::npos, verify.out.find("vexjar.ini: valid")) << verify.out;
}

} // namespace
