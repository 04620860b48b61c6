// Operations that loop over several steps: their result in each case of a
// table (nothing to do, the first step fails, the last step fails, every
// step succeeds). The first failure is the result, a later success never
// hides it, the steps after a failed one still run, and a loop with nothing
// to do is S_OK.
#include <gtest/gtest.h>

#include <errno.h>

#include <string>
#include <vector>

#include "registrar/registrar_support.h"
#include "vexplatform/simulator.h"

namespace {

using namespace registrartest;

class RegistrarLoopTest : public vextest::TargetRootTest {};

enum class Failing { Nothing, First, Last };

struct LoopCase {
    const char *name;
    int steps;       // 0: nothing to do
    Failing failing; // which step is made to fail
    HRESULT expected;
};

const LoopCase kCases[] = {
    {"nothing to do", 0, Failing::Nothing, S_OK},
    {"first step fails", 2, Failing::First, E_FAIL},
    {"last step fails", 2, Failing::Last, E_FAIL},
    {"every step succeeds", 2, Failing::Nothing, S_OK},
};

// RemovePreviousDictionaries: one step per ".out" file of the "Last"
// folder (a removal), then the previous database.
TEST_F(RegistrarLoopTest, RemovePreviousDictionariesReportsTheFirstFailure) {
    for (const LoopCase &c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string last = "/c/zo-rt/system/Last/";
        for (const std::string &name : vextest::ListDirectory("/c/zo-rt/system/Last"))
            unlink(vextest::HostPath(last + name).c_str());
        std::vector<std::string> files;
        for (int i = 0; i < c.steps; ++i) {
            files.push_back(last + "d" + std::to_string(i) + ".out");
            vextest::WriteFile(files.back(), "module");
        }
        vextest::WriteFile(last + "vex.ver", "[KIV]\r\n");
        CvexPharlapRegistrar *r = MakeRegistrar(false);
        Releaser release{static_cast<IvexRegistrar2 *>(r)};
        if (c.failing != Failing::Nothing)
            plat_fault_inject(PLAT_OP_UNLINK, c.failing == Failing::First ? 0 : c.steps - 1, 1, EIO, ".out");
        EXPECT_EQ(c.expected, r->RemovePreviousDictionaries(nullptr));
        plat_fault_clear();
        // Every other file is removed (the steps go in the folder's listing
        // order); the previous database goes only when every dictionary went.
        int left = 0;
        for (const std::string &file : files)
            left += vextest::Exists(file) ? 1 : 0;
        EXPECT_EQ(c.failing == Failing::Nothing ? 0 : 1, left);
        EXPECT_EQ(c.steps == 0 || c.failing != Failing::Nothing, vextest::Exists(last + "vex.ver"));
    }
}

// ResetDDUpdatedFlags: one step per dictionary section whose flag is set,
// then one save. A database with nothing to reset is S_OK and not saved.
TEST_F(RegistrarLoopTest, ResetDDUpdatedFlagsReportsTheFirstFailure) {
    struct Case {
        const char *name;
        int flagged;     // dictionaries with FragmentRegistered set
        bool saveFails;  // the save (the last step) fails
        HRESULT expected;
    } cases[] = {
        {"nothing to do", 0, false, S_OK},
        {"the save fails", 2, true, E_FAIL},
        {"every step succeeds", 2, false, S_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = "[KIVComponents]\r\nPlain = \"Plain\"\r\n[Plain]\r\nSchemaVersion = 1\r\n"
                           "FragmentRegistered = 0\r\n[Expert]\r\nFileName = \"x.out\"\r\n";
        for (int i = 0; i < c.flagged; ++i)
            text += "[Dict" + std::to_string(i) + "]\r\nSchemaVersion = 1\r\nFragmentRegistered = 23\r\n";
        // Last: a dictionary without the flag (its read fails: no failure).
        text += "[Unflagged]\r\nSchemaVersion = 1\r\n";
        vextest::WriteFile(kDatabase, text);
        unlink(vextest::HostPath(kCompanion).c_str());
        CvexPharlapRegistrar *r = MakeRegistrar(false);
        Releaser release{static_cast<IvexRegistrar2 *>(r)};
        ASSERT_EQ(S_OK, r->OpenDatabase());
        const std::string before = vextest::ReadFile(kDatabase);
        if (c.saveFails)
            plat_fault_inject(PLAT_OP_MOVE, 0, -1, EIO, "vex.ver");
        EXPECT_EQ(c.expected, r->ResetDDUpdatedFlags());
        plat_fault_clear();
        const std::string after = vextest::ReadFile(kDatabase);
        if (c.flagged == 0 || c.saveFails)
            EXPECT_EQ(before, after);
        else
            EXPECT_EQ(std::string::npos, after.find("= 23"));
    }
}

} // namespace
