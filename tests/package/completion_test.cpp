// vexctl's bash completion and manual page as an installed tree ships them:
// the completion run by bash over the example controller, the manual page
// formatted by groff.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "support/run_tool.h"
#include "support/target_root.h"

namespace {

class VexctlCompletionTest : public vextest::TargetRootTest {
protected:
    void SetUp() override {
        TargetRootTest::SetUp();
        vextest::InstallExampleTarget();
        vextest::ToolResult r = vextest::RunVexctl({"help", "--bash-completion"});
        ASSERT_EQ(0, r.status) << r.err;
        vextest::WriteFile("/c/tmp/vexctl.bash", r.out);
        // The database the component names come from, and a jar that lists
        // one offline storage.
        ASSERT_EQ(0, vextest::RunVexctl({"scan"}).status);
        vextest::ToolResult jar =
            vextest::RunVexctl({"ini", "set", "vexjar.ini", "OfflineStorageSection", "store1", "61901", "--create"});
        ASSERT_EQ(0, jar.status) << jar.err;
        script_ = vextest::HostPath("/c/tmp/vexctl.bash");
        reply_ = vextest::HostPath("/c/tmp/reply");
    }
    std::string script_, reply_;

    // The completions bash offers for the command line `words` (its last
    // word is the one completed; "" for a new word), sorted.
    std::vector<std::string> Complete(const std::string &words) {
        std::string script = "source '" + script_ + "' && COMP_WORDS=(" + words +
                             ") && COMP_CWORD=$((${#COMP_WORDS[@]}-1)) && _vexctl && "
                             "for w in \"${COMPREPLY[@]}\"; do printf '%s\\n' \"$w\"; done";
        std::string command = "bash -c \"$0\" > '" + reply_ + "' 2>&1";
        pid_t pid = fork();
        if (pid == 0) {
            // The tool the completion runs is the built one.
            setenv("PATH", (vextest::ModuleDirectory() + "/../bin:" + getenv("PATH")).c_str(), 1);
            execl("/bin/bash", "bash", "-c", command.c_str(), script.c_str(), (char *)nullptr);
            _exit(127);
        }
        int ws = 0;
        waitpid(pid, &ws, 0);
        std::ifstream in(reply_);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << words << ": " << text.str();
        std::vector<std::string> out;
        std::istringstream lines(text.str());
        std::string line;
        while (std::getline(lines, line))
            out.push_back(line);
        std::sort(out.begin(), out.end());
        return out;
    }
};

using Words = std::vector<std::string>;

TEST_F(VexctlCompletionTest, CompletesSubcommandsOnceThenTheirArguments) {
    std::string root = rootHostPath();
    struct Case {
        std::string words;
        Words expected;
    } cases[] = {
        // The subcommand, once: after it come its arguments, not the
        // subcommands again.
        {"vexctl guid ''", {"compare", "new", "parse", "struct"}},
        {"vexctl fragment ch", {"check"}},
        {"vexctl guid parse ''", {}},
        {"vexctl hook show ''", {}},
        {"vexctl jar list ''", {}},
        // File names of the system directory, and target paths.
        {"vexctl ini show vex.v", {"vex.ve5", "vex.ver"}},
        {"vexctl ini show pla", {"plantdict.ver"}},
        {"vexctl ini get ki", {"kiv.ini"}},
        {"vexctl fragment check di", {"displays.ver"}},
        {"vexctl fragment check valves.ver di", {"displays.ver"}},
        {"vexctl resource vedi", {"vediag.ini"}},
        {"vexctl ini show /c/zo-rt/system/kiv", {"/c/zo-rt/system/kiv.ini"}},
        {"vexctl --root '" + root + "' ini show VEX", {"VEXHooks.ini"}},
        // The argument after the file is not a file.
        {"vexctl ini get kiv.ini ''", {}},
        // Component names from the database.
        {"vexctl component Valve", {"ValveDisplay", "ValveExpert"}},
        {"vexctl --json component Pu", {"PumpExpert"}},
        // Offline storages from the jar, as an argument and as a value.
        {"vexctl jar endpoint st", {"store1"}},
        {"vexctl jar add-pid store1 ''", {}},
        {"vexctl settings client --offline --storage ''", {"store1"}},
        // Options and their values.
        {"vexctl ini verify --a", {"--all"}},
        {"vexctl --wait ''", {}},
        {"vexctl settings client --set ''", {}},
        {"vexctl resource kiv.ini Title --separator ''", {}},
        {"vexctl --wait 3 ja", {"jar"}},
        {"vexctl --lo", {"--log"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, Complete(c.words)) << c.words;
}

TEST_F(VexctlCompletionTest, RootComesFromTheCommandLineOrTheEnvironment) {
    // --root DIR completes directories.
    std::string parent = rootHostPath() + "/c/zo-rt/sys";
    EXPECT_EQ(Words{rootHostPath() + "/c/zo-rt/system"}, Complete("vexctl --root '" + parent + "'"));
    // A --root on the line wins over VEX_TARGET_ROOT; without either there
    // are no files to offer.
    std::string saved = getenv("VEX_TARGET_ROOT");
    setenv("VEX_TARGET_ROOT", "/nonexistent-root", 1);
    EXPECT_EQ(Words{"kiv.ini"}, Complete("vexctl --root='" + saved + "' ini show kiv"));
    EXPECT_EQ(Words{}, Complete("vexctl ini show kiv"));
    EXPECT_EQ(Words{}, Complete("vexctl component Valve"));
    setenv("VEX_TARGET_ROOT", saved.c_str(), 1);
}

// The manual page has the sections a manual page has, formats without a
// warning, and lists every command's examples.
class VexctlManualTest : public vextest::TargetRootTest {};

TEST_F(VexctlManualTest, HasTheSectionsOfAManualPageAndFormatsCleanly) {
    vextest::ToolResult man = vextest::RunVexctl({"help", "--man"});
    ASSERT_EQ(0, man.status);
    std::vector<std::string> order;
    std::istringstream lines(man.out);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind(".SH ", 0) == 0)
            order.push_back(line.substr(4));
    EXPECT_EQ((Words{"NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS", "EXIT STATUS", "ENVIRONMENT", "FILES",
                     "EXAMPLES", "SEE ALSO"}),
              order);
    for (const char *text : {"VEX_TARGET_ROOT", "VEX_PROCESS_LOG", "/c/zo\\-rt/system/vex.ver",
                             "share/doc/vexutils/json\\-schema.md", "vexctl ini verify \\-\\-all"})
        EXPECT_NE(std::string::npos, man.out.find(text)) << text;

    if (system("command -v groff >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no groff to format the page";
    vextest::WriteFile("/c/tmp/vexctl.1", man.out);
    std::string page = vextest::HostPath("/c/tmp/vexctl.1");
    std::string cmd = "groff -man -Tutf8 -ww -z '" + page + "' 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(nullptr, p);
    std::string warnings;
    char buf[512];
    while (fgets(buf, sizeof buf, p))
        warnings += buf;
    EXPECT_EQ(0, pclose(p));
    EXPECT_EQ("", warnings);
}

} // namespace
