// Processes sharing one system directory: starts racing another process's
// saves, a holder killed with SIGKILL, and a process killed at every file
// call of a save. None of them may cost a quarantine or the last completed
// save.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "registrar/registrar_support.h"
#include "vexplatform/simulator.h"

namespace {

using namespace registrartest;

class RegistrarProcessTest : public vextest::TargetRootTest {
protected:
    // No quarantined copy of the database exists.
    static void ExpectNoQuarantine() {
        for (const std::string &name : vextest::ListDirectory(vextest::kSystemDir))
            EXPECT_EQ(std::string::npos, name.find(".bad")) << name;
    }
    // The server cache size a fresh start finds (and the start is clean).
    static uint32_t CacheSizeAtNextStart() {
        CvexPharlapRegistrar *r = MakeRegistrar();
        uint32_t n = 0;
        EXPECT_EQ(S_OK, r->GetStorageServerCacheSize(&n));
        r->Release();
        return n;
    }
    // Runs `body` in a child killed by SIGALRM after `seconds`.
    static int WithDeadline(unsigned seconds, const std::function<int()> &body) {
        return vextest::RunInChild([&] {
            alarm(seconds);
            return body();
        });
    }
};

TEST_F(RegistrarProcessTest, StartsRacingSavesNeverQuarantineAGoodDatabase) {
    // Each process starts registrars over and over, each start saving a
    // changed setting while the other process is trying to open.
    auto worker = [](uint32_t base) {
        return [base] {
            alarm(60);
            for (uint32_t i = 0; i < 15; ++i) {
                CvexPharlapRegistrar *r = MakeRegistrar();
                if (r->SetStorageServerCacheSize(base + i) != S_OK)
                    return 1;
                r->Release();
            }
            return 0;
        };
    };
    pid_t children[2];
    for (int i = 0; i < 2; ++i) {
        fflush(nullptr);
        children[i] = fork();
        if (children[i] == 0)
            _exit(worker(1000u * (i + 1))());
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    ExpectNoQuarantine();
    const uint32_t last = CacheSizeAtNextStart();
    EXPECT_TRUE(last == 1014 || last == 2014) << last;
}

TEST_F(RegistrarProcessTest, HolderKilledWithSigkillDoesNotBlockTheNextStart) {
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    fflush(nullptr);
    pid_t holder = fork();
    if (holder == 0) {
        CvexPharlapRegistrar *r = MakeRegistrar();
        r->SetStorageServerCacheSize(4242);
        char c = 1;
        (void)!write(ready[1], &c, 1);
        pause(); // holds the database until killed
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(1, read(ready[0], &c, 1));
    kill(holder, SIGKILL);
    int status = 0;
    waitpid(holder, &status, 0);
    close(ready[0]);
    close(ready[1]);

    status = WithDeadline(20, [] {
        CvexPharlapRegistrar *r = MakeRegistrar();
        uint32_t n = 0;
        r->GetStorageServerCacheSize(&n);
        r->Release();
        return n == 4242 ? 0 : 1;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ExpectNoQuarantine();
}

// Kills a process at its n-th file call of `save` for every n until one
// completes; after every kill the next start finds the last completed save
// (the old value or the new one), never a quarantine.
void KillThroughEverySave(const std::function<void(CvexPharlapRegistrar &)> &prepare,
                          const std::function<HRESULT(CvexPharlapRegistrar &)> &save,
                          const std::function<bool(CvexPharlapRegistrar &, bool &)> &state) {
    for (int n = 1; n < 200; ++n) {
        SCOPED_TRACE(n);
        int status = vextest::RunInChild([&] {
            CvexPharlapRegistrar *r = MakeRegistrar(false);
            prepare(*r);
            plat_kill_at_call(n);
            HRESULT hr = save(*r);
            plat_kill_at_call(0);
            r->Release();
            return hr == S_OK ? 0 : 1;
        });
        const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        if (!killed) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        for (const std::string &name : vextest::ListDirectory(vextest::kSystemDir))
            ASSERT_EQ(std::string::npos, name.find(".bad")) << name;
        CvexPharlapRegistrar *r = MakeRegistrar(false);
        EXPECT_EQ(S_OK, r->OpenDatabase());
        bool saved = false;
        EXPECT_TRUE(state(*r, saved));
        if (!killed) {
            EXPECT_TRUE(saved);
        }
        r->Release();
        if (!killed)
            return;
        // Back to the state before the save for the next step.
        vextest::RunInChild([&] {
            CvexPharlapRegistrar *back = MakeRegistrar(false);
            back->OpenDatabase();
            back->Database()->RemoveSection("KIV");
            back->SaveDatabase();
            back->Release();
            return 0;
        });
    }
    ADD_FAILURE() << "the save never completed";
}

TEST_F(RegistrarProcessTest, KilledAtAnyMomentOfTheFirstStartLeavesNoQuarantine) {
    // A fresh system directory: the first start creates the database, the
    // placeholder companion and then the digest.
    for (int n = 1; n < 400; ++n) {
        SCOPED_TRACE(n);
        int status = vextest::RunInChild([&] {
            plat_kill_at_call(n);
            CvexPharlapRegistrar *r = MakeRegistrar(true);
            plat_kill_at_call(0);
            r->Release();
            return 0;
        });
        const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        CvexPharlapRegistrar *r = MakeRegistrar(true);
        uint32_t version = 1;
        EXPECT_EQ(S_OK, r->GetSchemaVersion(&version));
        EXPECT_EQ(0u, version);
        r->Release();
        for (const std::string &name : vextest::ListDirectory(vextest::kSystemDir))
            ASSERT_EQ(std::string::npos, name.find(".bad")) << name;
        if (!killed)
            return;
        for (const char *f : {kDatabase, kCompanion, "/c/zo-rt/system/vex.ver.prev"})
            plat_unlink(f);
    }
    ADD_FAILURE() << "the start never completed";
}

TEST_F(RegistrarProcessTest, KilledAtAnyMomentOfASettingsSaveLeavesTheLastCompletedSave) {
    CvexPharlapRegistrar *first = MakeRegistrar();
    ASSERT_EQ(S_OK, first->SetStorageServerCacheSize(1));
    first->Release();
    KillThroughEverySave([](CvexPharlapRegistrar &r) { r.OpenDatabase(); },
                         [](CvexPharlapRegistrar &r) {
                             r.Database()->SetString("KIV", "Other", "2", false);
                             return r.SetStorageServerCacheSize(2);
                         },
                         [](CvexPharlapRegistrar &r, bool &saved) {
                             uint32_t n = 0;
                             r.GetStorageServerCacheSize(&n);
                             char other[8];
                             bool hasOther = r.Database()->GetString("KIV", "Other", other, sizeof other) == S_OK;
                             // Both values of one save, or neither.
                             saved = n == 2;
                             return (n == 2 && hasOther) || (n == 33554432 && !hasOther) || (n == 1 && !hasOther);
                         });
}

TEST_F(RegistrarProcessTest, KilledAtAnyMomentOfARegistrationLeavesTheLastCompletedSave) {
    for (int n = 1; n < 300; ++n) {
        SCOPED_TRACE(n);
        int status = vextest::RunInChild([&] {
            CvexLinuxRegistrar *r = MakeLinuxRegistrar();
            _vexComponent2 expert = Record(vexComponentObjectExpert, u"Obj", kIdA, u"/c/o.out");
            plat_kill_at_call(n);
            HRESULT hr = r->RegisterComponent(&expert);
            plat_kill_at_call(0);
            vexutilsFreeComponent2(&expert);
            r->Release();
            return hr == S_OK ? 0 : 1;
        });
        const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        if (!killed) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        for (const std::string &name : vextest::ListDirectory(vextest::kSystemDir))
            ASSERT_EQ(std::string::npos, name.find(".bad")) << name;
        CvexLinuxRegistrar *r = MakeLinuxRegistrar();
        _vexComponent2 got = {};
        HRESULT hr = r->GetComponent(kIdA, &got);
        EXPECT_TRUE(hr == S_OK || (killed && hr == E_INVALIDARG)) << hr;
        if (hr == S_OK) {
            EXPECT_EQ("Obj", Narrow(got.name));
        }
        vexutilsFreeComponent2(&got);
        r->Release();
        if (!killed)
            return;
    }
    ADD_FAILURE() << "the registration never completed";
}

} // namespace
