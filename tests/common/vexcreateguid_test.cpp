// GUID creation through the module zorpcs.out of the target's system
// directory. Every test runs in a fresh process, so the function that
// vexCreateGuid remembers is looked up anew in each.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/text_helpers.h"
#include "support/target_root.h"
#include "vexutils/vexguid.h"

namespace {

using vextest::CanonicalText;
using vextest::SameGuid;

// Checks GUID creation end to end: each test decides which file, if any, sits at kModuleTarget in
// the target root, calls vexCreateGuid, and checks the status code together with what happened to
// the output GUID. What is installed before the first call matters, because a function once found
// is kept for the process, while a failed load is tried again. The last test lets several threads
// make that first call together.
const char kModuleTarget[] = "/c/zo-rt/system/zorpcs.out";

std::string ReadHostFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void. An unreadable
    // file is recorded as a failure and the test goes on with whatever was read.
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Puts a built module into the target root under the name zorpcs.out.
void InstallModule(const char *builtName) {
    vextest::WriteFile(kModuleTarget, ReadHostFile(vextest::ModuleDirectory() + "/" + builtName));
}

// Non-zero in every field, so a failing call that writes anything, even GUID_NULL, is noticed. It
// is also no version 4 GUID: 0x2222 >> 12 is 2, so a call that reports S_OK without writing is
// noticed too.
const GUID kUntouched = {0xDEADBEEF, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};

class CreateGuidTest : public vextest::TargetRootTest {};

TEST_F(CreateGuidTest, GivesDistinctVersion4GuidsFromTheModule) {
    InstallModule("zorpcs.out");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        GUID g = kUntouched;
        ASSERT_EQ(vexCreateGuid(&g), S_OK);
        // The top four bits of Data3 carry the version, so 0x4A7B >> 12 gives 4. The top two bits
        // of Data4[0] carry the variant, binary 10, which allows 0x80 to 0xBF.
        EXPECT_EQ(g.Data3 >> 12, 4) << CanonicalText(g);
        EXPECT_EQ(g.Data4[0] & 0xC0, 0x80) << CanonicalText(g);
        EXPECT_TRUE(seen.insert(CanonicalText(g)).second) << "repeated " << CanonicalText(g);
    }
}

TEST_F(CreateGuidTest, KeepsTheFunctionOnceFound) {
    InstallModule("zorpcs.out");
    GUID g = kUntouched;
    ASSERT_EQ(vexCreateGuid(&g), S_OK);
    // The module stays loaded: removing its file changes nothing.
    ASSERT_EQ(unlink(vextest::HostPath(kModuleTarget).c_str()), 0);
    GUID h = kUntouched;
    EXPECT_EQ(vexCreateGuid(&h), S_OK);
    // A different value shows that the second call made a new GUID instead of handing out the
    // first again.
    EXPECT_FALSE(SameGuid(g, h));
}

TEST_F(CreateGuidTest, MissingModuleFailsAndIsRetriedOnTheNextCall) {
    GUID g = kUntouched;
    EXPECT_EQ(vexCreateGuid(&g), VEX_E_GUID_MODULE_LOAD_FAILED);
    EXPECT_TRUE(SameGuid(g, kUntouched));
    // The second failure comes before the module is installed, so the success below shows that
    // even repeated failures leave nothing behind that blocks a later load in the same process.
    EXPECT_EQ(vexCreateGuid(&g), VEX_E_GUID_MODULE_LOAD_FAILED);
    InstallModule("zorpcs.out");
    EXPECT_EQ(vexCreateGuid(&g), S_OK);
    EXPECT_FALSE(SameGuid(g, kUntouched));
}

TEST_F(CreateGuidTest, ModuleWithoutUuidCreateFails) {
    InstallModule("zorpcs_without_uuidcreate.out");
    GUID g = kUntouched;
    EXPECT_EQ(vexCreateGuid(&g), VEX_E_GUID_MODULE_NO_UUIDCREATE);
    EXPECT_TRUE(SameGuid(g, kUntouched));
    EXPECT_EQ(vexCreateGuid(&g), VEX_E_GUID_MODULE_NO_UUIDCREATE);
}

TEST_F(CreateGuidTest, FileThatIsNoModuleFailsToLoad) {
    vextest::WriteFile(kModuleTarget, "not an object file");
    GUID g = kUntouched;
    // The file exists here, yet the code is the same as for a missing module.
    EXPECT_EQ(vexCreateGuid(&g), VEX_E_GUID_MODULE_LOAD_FAILED);
    EXPECT_TRUE(SameGuid(g, kUntouched));
}

TEST_F(CreateGuidTest, NullOutputGivesEPointer) {
    InstallModule("zorpcs.out");
    EXPECT_EQ(vexCreateGuid(nullptr), E_POINTER);
}

class CreateGuidConcurrencyTest : public vextest::TargetRootTest {};

TEST_F(CreateGuidConcurrencyTest, ThreadsRacingOnTheFirstCallAllSucceed) {
    InstallModule("zorpcs.out");
    constexpr int kThreads = 8;
    constexpr int kPerThread = 200;
    std::vector<std::vector<GUID>> made(kThreads);
    std::vector<std::thread> threads;
    // Both vectors get one slot per thread before a thread starts and are not resized afterwards,
    // so each thread touches only its own slot and needs no lock.
    std::vector<int> failures(kThreads, 0);
    // t is captured by copy because the loop advances it while threads already run.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                GUID g;
                if (vexCreateGuid(&g) != S_OK)
                    ++failures[t];
                else
                    made[t].push_back(g);
            }
        });
    // The results may be read only after this loop, when no thread can still be writing them.
    for (std::thread &th : threads)
        th.join();
    std::set<std::string> seen;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], 0);
        for (const GUID &g : made[t])
            EXPECT_TRUE(seen.insert(CanonicalText(g)).second);
    }
    // 8 threads with 200 GUIDs each make 1600. A repeated or failed one would leave the set
    // smaller.
    EXPECT_EQ(seen.size(), (size_t)(kThreads * kPerThread));
}

} // namespace
