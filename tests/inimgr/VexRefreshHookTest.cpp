// vexRefreshHook: the test-hook file read into the hook state.
#include <gtest/gtest.h>

#include <string>

#include "inimgr/inimgr_support.h"
#include "source/Utilities/vexhooks.h"

namespace {

using namespace inimgrtest;

// Each test writes a hook file, runs vexRefreshHook and checks the result through
// vex::hookState(). That state outlives a refresh, so tests that refresh more than once check what
// a later file overwrites, resets or leaves alone. The tests also count on default state at their
// start: no name, no flags and the longest hang time.
class VexRefreshHookTest : public vextest::TargetRootTest {
protected:
    // Replaces the whole file but not the hook state, so a second call in one test shows what
    // carries over.
    static void Refresh(const std::string &text) {
        vextest::WriteFile(kHooks, text);
        vexRefreshHook();
    }
};

TEST_F(VexRefreshHookTest, WithoutTheFileNothingChanges) {
    vexRefreshHook();
    const vex::HookState &s = vex::hookState();
    EXPECT_EQ("", s.currentHookName);
    EXPECT_FALSE(s.causeCrash || s.causeHang || s.simulateMemoryAllocationFailure ||
                 s.simulateMemoryAllocationFailureAndThrow || s.causeMemoryAllocationFailure);
    EXPECT_EQ(0x7FFFFFFF, s.hangTimeInMSecs);
    EXPECT_FALSE(vextest::Exists(kHooks)); // not created by the refresh
}

TEST_F(VexRefreshHookTest, ReadsEveryKeyOfTheHookSection) {
    // The four spellings of true show that the comparison ignores case, and the bare \n line ends
    // are accepted like the \r\n used in the other tests.
    const std::string text = "[Hook]\nName=point\nCrash = True\nHang = true\nHangTime = 250\n"
                             "SimulateMemoryAllocationFailure = TRUE\n"
                             "SimulateMemoryAllocationFailureAndThrow = true\nMemoryAllocationFailure = tRuE\n";
    Refresh(text);
    const vex::HookState &s = vex::hookState();
    EXPECT_EQ("point", s.currentHookName);
    EXPECT_TRUE(s.causeCrash);
    EXPECT_TRUE(s.causeHang);
    EXPECT_EQ(250, s.hangTimeInMSecs);
    EXPECT_TRUE(s.simulateMemoryAllocationFailure);
    EXPECT_TRUE(s.simulateMemoryAllocationFailureAndThrow);
    EXPECT_TRUE(s.causeMemoryAllocationFailure);
    EXPECT_EQ(text, vextest::ReadFile(kHooks)); // only read, never rewritten
}

TEST_F(VexRefreshHookTest, HangWithoutHangTimeWaitsTheLongestTime) {
    Refresh("[Hook]\r\nName = p\r\nHangTime = 5\r\n");
    EXPECT_FALSE(vex::hookState().causeHang);
    EXPECT_EQ(0x7FFFFFFF, vex::hookState().hangTimeInMSecs); // not read without Hang
    Refresh("[Hook]\r\nName = p\r\nHang = TRUE\r\nHangTime = 5\r\n");
    EXPECT_EQ(5, vex::hookState().hangTimeInMSecs);
    // The 5 from the previous refresh must not survive: with Hang set and no HangTime, the time
    // goes back to the maximum.
    Refresh("[Hook]\r\nName = p\r\nHang = TRUE\r\n");
    EXPECT_TRUE(vex::hookState().causeHang);
    EXPECT_EQ(2147483647, vex::hookState().hangTimeInMSecs);
}

TEST_F(VexRefreshHookTest, RefreshOnlySetsFlags) {
    Refresh("[Hook]\r\nName = first\r\nCrash = true\r\n");
    // Crash = false does not clear the flag set by the first file, and "yes" does not count as
    // true, so Hang stays off. Only the name is replaced.
    Refresh("[Hook]\r\nName = second\r\nCrash = false\r\nHang = yes\r\n");
    EXPECT_EQ("second", vex::hookState().currentHookName);
    EXPECT_TRUE(vex::hookState().causeCrash);
    EXPECT_FALSE(vex::hookState().causeHang);
}

TEST_F(VexRefreshHookTest, HookWithoutNameLeavesEverythingAsItWas) {
    Refresh("[Hook]\r\nName = first\r\n");
    // Without a Name the flags in [Hook] are ignored, and a Name in another section does not stand
    // in for it.
    Refresh("[Hook]\r\nCrash = true\r\nSimulateMemoryAllocationFailure = true\r\n");
    Refresh("[Other]\r\nName = other\r\n");
    EXPECT_EQ("first", vex::hookState().currentHookName);
    EXPECT_FALSE(vex::hookState().causeCrash);
    EXPECT_FALSE(vex::hookState().simulateMemoryAllocationFailure);
}

// Values longer than their fixed buffers are cut to fit, never overflow.
TEST_F(VexRefreshHookTest, LongValuesAreCutToTheirBuffers) {
    const std::string longName(3000, 'n');
    // The final x keeps the 200 spaces from being trailing blanks of the line. The cut value is
    // then "true" followed by spaces, which must not be taken for true.
    Refresh("[Hook]\r\nName = " + longName + "\r\nHang = true\r\nHangTime = 12" + std::string(100, '3') +
            "\r\nSimulateMemoryAllocationFailure = true" + std::string(200, ' ') + "x\r\n");
    // 1023 characters are what a 1024-byte buffer holds beside its terminating null.
    EXPECT_EQ(longName.substr(0, 1023), vex::hookState().currentHookName);
    EXPECT_TRUE(vex::hookState().causeHang);
    EXPECT_FALSE(vex::hookState().simulateMemoryAllocationFailure);
}

TEST_F(VexRefreshHookTest, UnreadableFileIsSwallowed) {
    // A UTF-16 file cannot be read; the refresh returns and changes nothing.
    vextest::WriteFile(kHooks, std::string("\xFF\xFE[\0H\0", 6));
    // An exception escaping from here would fail the test, so returning at all is part of the
    // check.
    vexRefreshHook();
    EXPECT_EQ("", vex::hookState().currentHookName);
}

} // namespace
