// The README's main job: the walk-through of the example target, run on a
// fresh copy of it exactly as scripts/demo.sh runs it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <string>

#include "support/run_tool.h"
#include "support/target_root.h"

namespace {

class WalkthroughTest : public vextest::TargetRootTest {};

TEST_F(WalkthroughTest, EveryStepBehavesAsExpected) {
    vextest::InstallExampleTarget();
    std::string cmd = "'" + vextest::SourcePath("scripts/walkthrough.sh") + "' '" + vextest::VexctlPath() + "' '" +
                      rootHostPath() + "' 2>&1";
    int status = -1;
    const std::string out = vextest::RunShell(cmd, status);
    ASSERT_NE(-1, status) << "the shell did not start";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << out;
    // The settings of the example's kiv.ini, not the defaults.
    EXPECT_NE(std::string::npos, out.find("ClientObjectCacheLimit=200000")) << out;
    EXPECT_NE(std::string::npos, out.find("127.0.0.1:61950"));
    // The endpoint cycle, the checksum before and after the hand edit, and
    // the quarantine the next open made.
    EXPECT_NE(std::string::npos, out.find("$ vexctl jar endpoint store1\n61901\n"));
    EXPECT_NE(std::string::npos, out.find("checksum: valid"));
    EXPECT_NE(std::string::npos, out.find("vexjar.ini: damaged"));
    EXPECT_NE(std::string::npos, out.find("quarantined copy: /c/zo-rt/system/vexjar.ini_"));
    // The hand edit that is meant, accepted: the next call uses it.
    EXPECT_NE(std::string::npos, out.find("$ vexctl ini accept vexjar.ini --yes\n")) << out;
    EXPECT_NE(std::string::npos, out.find("$ vexctl jar endpoint store9\n62050\n")) << out;
    // The registrar: the broken fragment set aside, a deleted fragment's
    // component removed, the hand-edited database rebuilt, the fragments
    // checked before their install, a take-over reported.
    EXPECT_NE(std::string::npos, out.find("quarantined   /c/zo-rt/system/broken.ver: "));
    EXPECT_NE(std::string::npos, out.find("removed       PlantDictionary"));
    EXPECT_NE(std::string::npos, out.find("digest mismatch; the damaged file is /c/zo-rt/system/vex.ver_"));
    EXPECT_NE(std::string::npos, out.find("schema-not-a-number.ver: 1 error: it would not merge as meant"));
    EXPECT_NE(std::string::npos, out.find("taken over    ValveExpert: /c/zo-rt/system/takes-over.ver takes it over"));
    EXPECT_NE(std::string::npos, out.find("walk-through: every step behaved as expected"));
}

} // namespace
