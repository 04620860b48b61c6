// A fresh copy of the example target per test, with vexctl run on it and its
// --json output parsed back.
#ifndef VEXTEST_EXAMPLE_TARGET_TEST_H
#define VEXTEST_EXAMPLE_TARGET_TEST_H

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <vector>

#include "ini/Cmd5vex.h"
#include "support/run_tool.h"
#include "support/target_root.h"
#include "vexctl_settings/json_reader.h"

namespace vextest {

class ExampleTargetTest : public TargetRootTest {
protected:
    void SetUp() override {
        TargetRootTest::SetUp();
        InstallExampleTarget();
    }
    // vexctl with --root on this test's target.
    ToolResult Run(std::vector<std::string> args) {
        args.insert(args.begin(), {"--root", rootHostPath()});
        return RunVexctl(args);
    }
    // The jar with a companion that matches it.
    void WriteValidJar(const std::string &text) {
        WriteFile("/c/zo-rt/system/vexjar.ini", text);
        uint8_t digest[Cmd5vex::kDigestSize];
        Cmd5vex::Digest(text.data(), text.size(), digest);
        WriteFile("/c/zo-rt/system/vexjar.ve5", std::string(reinterpret_cast<char *>(digest), Cmd5vex::kDigestSize));
    }
    // The command with --json: its status checked, its document parsed.
    jsontest::Value Json(std::vector<std::string> args, int expectedStatus = 0) {
        args.insert(args.begin(), "--json");
        ToolResult r = Run(args);
        EXPECT_EQ(expectedStatus, r.status) << testing::PrintToString(args) << r.err;
        try {
            return jsontest::Parse(r.out);
        } catch (const std::exception &e) {
            ADD_FAILURE() << e.what();
            return {};
        }
    }
};

} // namespace vextest

#endif
