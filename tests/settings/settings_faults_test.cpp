// Failed allocations at the test points of the settings file's and the
// jar's open and of the returned strings: every call reports
// E_OUTOFMEMORY, hands out nothing half-built and leaves the files alone.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "settings/settings_helpers.h"
#include "source/Common/vexTestPoints.h"
#include "support/hooks.h"
#include "support/target_root.h"
#include "source/Utilities/vexsettingsinternal.h"
#include "vexutils/vexsettings.h"

namespace {

using namespace settingstest;

// Makes allocations fail at a named test point, runs the settings and jar calls, and checks the
// error code, the outputs and the system directory. SetUp writes a settings file and a valid jar
// while allocation still works; the tests arm the test point afterwards. Calls() supplies the
// calls as a table of closures that preset their outputs, make the call and tell whether the
// presets survived. The other tests make their calls directly, to look at a retry after a failure
// and at failing string copies.
class SettingsFaultTest : public vextest::TargetRootTest {
protected:
    void SetUp() override {
        vextest::TargetRootTest::SetUp();
        // The values here differ from the built-in or fresh ones (61950 against 61900, 61910
        // against 61901, cookie 9 against 0), so a result made from defaults cannot pass for one
        // read from these files.
        vextest::WriteFile(kKivIni, "[STORAGE]\r\nLocalServerEndpoint3 = 61950\r\n");
        WriteValidJar("[OfflineStorageSection]\r\nNextEndpt = 61910\r\n[CookieSection]\r\nLastServerCookie = 9\r\n");
    }
    static void FailAllocationsAt(const char *testPoint) { vextest::FailAllocationAt(testPoint); }
};

// One row of the table; `what` names the call in failure messages. `run` has to set `untouched`
// itself, as the caller starts it at false and expects true.
struct Call {
    const char *what;
    // Runs the call; sets `untouched` when its outputs kept their values.
    std::function<HRESULT(bool &untouched)> run;
};

// Rows whose call has no output set `untouched` to true outright; for them the error code and the
// directory snapshot are the whole check.
std::vector<Call> Calls() {
    return {
        {"cache",
         [](bool &untouched) {
             uint32_t v = 0xDEADBEEF;
             // The same variable serves as first and eighth output, so a write through either one
             // shows.
             HRESULT hr = vexGetClientCacheSettings(&v, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &v,
                                                    FALSE, nullptr);
             untouched = v == 0xDEADBEEF;
             return hr;
         }},
        {"client",
         [](bool &untouched) {
             LibString bootstrap, protocol, endpoint, suffix;
             HRESULT hr = vexGetClientSettings(3, FALSE, FALSE, nullptr, bootstrap.out(), protocol.out(),
                                               endpoint.out(), nullptr, suffix.out());
             untouched = bootstrap.untouched() && protocol.untouched() && endpoint.untouched() && suffix.untouched();
             return hr;
         }},
        {"server",
         [](bool &untouched) {
             LibString local;
             // -1 cannot come from the settings, since a negative count is read as 0.
             int32_t checkpoints = -1;
             HRESULT hr = vexGetServerSettings(3, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, local.out(),
                                               nullptr, nullptr, nullptr, FALSE, nullptr, nullptr, nullptr,
                                               &checkpoints, nullptr);
             untouched = local.untouched() && checkpoints == -1;
             return hr;
         }},
        {"endpoint",
         [](bool &untouched) {
             zo::kel::String endpoint(u"kept");
             HRESULT hr = GetOfflineStorageEndpoint(u"store1", endpoint);
             untouched = std::u16string(endpoint.c_str()) == u"kept";
             return hr;
         }},
        {"cookie read",
         [](bool &untouched) {
             int32_t cookie = -1;
             HRESULT hr = GetLastServerCookie(&cookie);
             untouched = cookie == -1;
             return hr;
         }},
        {"cookie set", [](bool &untouched) { untouched = true; return vexSetServerCookie(5); }},
        {"identity",
         [](bool &untouched) {
             GUID g{};
             // Data1 stands for the whole GUID: 77 must still be there after the failed call.
             g.Data1 = 77;
             HRESULT hr = vexGetServerIdentity(&g);
             untouched = g.Data1 == 77;
             return hr;
         }},
        {"process id", [](bool &untouched) { untouched = true; return vexAddSvrProcessIDToJar(u"store1", 3); }},
        {"remove", [](bool &untouched) { untouched = true; return vexRemoveOfflineStorageFromJar(u"store1"); }},
        {"url",
         [](bool &untouched) {
             LibString url;
             HRESULT hr = vexGetLocalConfigurationURL(url.out());
             untouched = url.untouched();
             return hr;
         }},
    };
}

TEST_F(SettingsFaultTest, FailedOpenOfTheManagerFailsEveryCallAndChangesNothing) {
    FailAllocationsAt(vex::testpoints::kJarOpenManager);
    // Taken before the first call and compared after the last, so a file created, changed or
    // removed by any row in between shows up.
    auto before = vextest::Snapshot(vextest::kSystemDir);
    for (const Call &c : Calls()) {
        bool untouched = false;
        EXPECT_EQ(E_OUTOFMEMORY, c.run(untouched)) << c.what;
        EXPECT_TRUE(untouched) << c.what;
    }
    EXPECT_EQ(before, vextest::Snapshot(vextest::kSystemDir));
}

// The URL is kept after the first success, so a failed first call must leave nothing behind. A
// half-built URL stored then would be returned for the rest of the process.
TEST_F(SettingsFaultTest, UrlIsFilledByTheFirstCallThatCanOpenTheSettings) {
    FailAllocationsAt(vex::testpoints::kJarOpenManager);
    LibString failed;
    EXPECT_EQ(E_OUTOFMEMORY, vexGetLocalConfigurationURL(failed.out()));
    EXPECT_TRUE(failed.untouched());
    // The second call runs in the same process with allocation working again, and has to read the
    // settings file afresh.
    vextest::DisarmTestPoints();
    LibString url;
    EXPECT_EQ(S_OK, vexGetLocalConfigurationURL(url.out()));
    EXPECT_EQ("127.0.0.1:61950", url.str()); // a complete URL, not "127.0.0.1:"
}

// Here the files open normally and the copying of result strings fails, so the calls get further
// than with the failed open. A call that has already found its values must still report
// E_OUTOFMEMORY and leave the string outputs alone.
TEST_F(SettingsFaultTest, FailedStringCopiesFailTheCallWithoutHandingOutHalves) {
    FailAllocationsAt(vex::testpoints::kDuplicateString2);
    LibString bootstrap, protocol, endpoint, suffix;
    EXPECT_EQ(E_OUTOFMEMORY, vexGetClientSettings(3, FALSE, FALSE, nullptr, bootstrap.out(), protocol.out(),
                                                  endpoint.out(), nullptr, suffix.out()));
    EXPECT_TRUE(bootstrap.untouched() && protocol.untouched() && endpoint.untouched() && suffix.untouched());
    LibString local;
    int32_t checkpoints = -1;
    EXPECT_EQ(E_OUTOFMEMORY, vexGetServerSettings(3, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, local.out(),
                                                  nullptr, nullptr, nullptr, FALSE, nullptr, nullptr, nullptr,
                                                  &checkpoints, nullptr));
    EXPECT_TRUE(local.untouched());
    // 5 is the built-in count, as the settings file from SetUp does not name one.
    EXPECT_EQ(5, checkpoints); // the values that need no copy are still delivered
    LibString url;
    EXPECT_EQ(E_OUTOFMEMORY, vexGetLocalConfigurationURL(url.out()));
    EXPECT_TRUE(url.untouched());
}

} // namespace
