// vexctl at its limits: arguments of 100,000 characters for every command
// and subcommand, and the tool's own deadline, which names the step it
// ended and still writes the JSON document.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <memory>
#include <sstream>

#include "ini/CveIniMgr.h"
#include "support/run_tool.h"
#include "support/target_root.h"
#include "vexctl_settings/example_target_test.h"
#include "vexctl_settings/json_reader.h"

namespace {

using vextest::ToolResult;

class VexctlLimitsTest : public vextest::ExampleTargetTest {
protected:
    void TearDown() override {
        unsetenv("VEXCTL_DEADLINE");
        vextest::ExampleTargetTest::TearDown();
    }
    // Each command's subcommands and options, as its bash completion
    // offers them (generated from the command table).
    std::map<std::string, std::vector<std::string> > Words() {
        std::map<std::string, std::vector<std::string> > words;
        ToolResult completion = vextest::RunVexctl({"help", "--bash-completion"});
        std::istringstream lines(completion.out);
        std::string line;
        while (std::getline(lines, line)) {
            size_t paren = line.find(") COMPREPLY=($(compgen -W \"");
            if (paren == std::string::npos || line.find("    ") != 0)
                continue;
            std::string name = line.substr(4, paren - 4);
            size_t from = paren + 27;
            std::istringstream list(line.substr(from, line.find('"', from) - from));
            std::string w;
            while (list >> w)
                if (w != "--help")
                    words[name].push_back(w);
        }
        return words;
    }
};

// Nothing in the tool parses its arguments in time or stack that grows
// faster than their length: every command, and every subcommand and
// option of it, given arguments of 100,000 characters, ends with a status
// of its own (0, 1 or 2, saying why when not 0), never a signal.
TEST_F(VexctlLimitsTest, EveryCommandTakesArgumentsOf100000Characters) {
    setenv("VEXCTL_DEADLINE", "60", 1);
    const std::string plain(100000, 'x');
    std::string path;
    while (path.size() < 100000)
        path += "ab/";
    const std::string quarantine = std::string(100000 - 13, 'x') + "_12252026.bad";
    const std::vector<std::string> commands = vextest::VexctlCommandNames();
    ASSERT_GT(commands.size(), 10u);
    auto words = Words();
    std::vector<std::vector<std::string> > runs;
    for (const std::string &command : commands) {
        for (const std::string &arg : {plain, path, quarantine})
            runs.push_back({command, arg});
        runs.push_back({command, plain, plain, plain, plain});
        runs.push_back({command, "--" + plain});
        for (const std::string &word : words[command]) {
            runs.push_back({command, word, plain});
            runs.push_back({command, word, plain, plain, plain});
        }
    }
    for (const std::vector<std::string> &args : runs) {
        ToolResult r = Run(args);
        std::string shown = args[0] + (args.size() > 2 ? " " + args[1].substr(0, 20) : "") + " (" +
                            std::to_string(args.size() - 1) + " arguments)";
        EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 2) << shown << ": status " << r.status;
        if (r.status != 0) {
            EXPECT_NE("", r.err + r.out) << shown; // a failure, or a check that says what it found
        }
        EXPECT_EQ(std::string::npos, r.err.find("gave up after")) << shown;
    }
}

// The deadline says which step the command was in and, with --json, still
// writes one document: here a wait for the registrar's lock that --wait
// would let run longer than the deadline.
TEST_F(VexctlLimitsTest, DeadlineNamesTheStepAndWritesTheDocument) {
    std::unique_ptr<CveIniFileLock> held(new CveIniFileLock("/c/zo-rt/system/vex.ver"));
    setenv("VEXCTL_DEADLINE", "1", 1);
    ToolResult r = Run({"--json", "--wait", "60", "scan"});
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos,
              r.err.find("gave up after 1 s: still waiting for the lock of /c/zo-rt/system/vex.ver"))
        << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("a file is held by another process")) << r.err;
    jsontest::Value j = jsontest::Parse(r.out);
    EXPECT_EQ("deadline", j["error"]["result"].text);
    EXPECT_NE(std::string::npos, j["error"]["message"].text.find("still waiting for the lock")) << r.out;
}

} // namespace
