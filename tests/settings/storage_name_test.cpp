// Offline storage names that cannot name a settings file of their own are
// refused before any file is touched; other names, however odd, work.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "settings/settings_helpers.h"
#include "source/Utilities/vexsettingsinternal.h"
#include "vexutils/vexsettings.h"

namespace {

using namespace settingstest;

class StorageNameTest : public vextest::TargetRootTest {
protected:
    void SetUp() override {
        vextest::TargetRootTest::SetUp();
        vextest::WriteFile(kKivIni, "[STORAGE]\r\nLocalServerEndpoint3 = 61950\r\n");
        WriteValidJar("[OfflineStorageSection]\r\nNextEndpt = 61910\r\n");
        vextest::WriteFile("/c/tmp/x.ini", "[STORAGE]\r\n");
    }
};

// Every function that turns a storage name into a settings file name.
struct Reader {
    const char *what;
    std::function<HRESULT(const vexchar *)> call;
};

std::vector<Reader> Readers() {
    return {
        {"cache",
         [](const vexchar *name) {
             uint32_t v = 0xDEADBEEF;
             HRESULT hr = vexGetClientCacheSettings(&v, &v, &v, &v, &v, &v, &v, &v, TRUE, name);
             return FAILED(hr) && v != 0xDEADBEEF ? E_UNEXPECTED : hr;
         }},
        {"client local",
         [](const vexchar *name) {
             LibString bootstrap, protocol, endpoint, suffix;
             HRESULT hr = vexGetClientSettings(3, FALSE, TRUE, name, bootstrap.out(), protocol.out(), endpoint.out(),
                                               nullptr, suffix.out());
             bool touched = !bootstrap.untouched() || !protocol.untouched() || !endpoint.untouched() ||
                            !suffix.untouched();
             return FAILED(hr) && touched ? E_UNEXPECTED : hr;
         }},
        {"client remote",
         [](const vexchar *name) {
             LibString protocol, endpoint, eventPort;
             HRESULT hr = vexGetClientSettings(3, TRUE, TRUE, name, nullptr, protocol.out(), endpoint.out(),
                                               eventPort.out(), nullptr);
             return FAILED(hr) && !protocol.untouched() ? E_UNEXPECTED : hr;
         }},
        {"server",
         [](const vexchar *name) {
             int32_t cookie = -1;
             LibString local;
             HRESULT hr = vexGetServerSettings(3, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, local.out(),
                                               &cookie, nullptr, nullptr, TRUE, name, nullptr, nullptr, nullptr,
                                               nullptr);
             return FAILED(hr) && (cookie != -1 || !local.untouched()) ? E_UNEXPECTED : hr;
         }},
    };
}

TEST_F(StorageNameTest, RefusedNamesLeaveTheFileTreeAsItWas) {
    const char *refused[] = {"../kiv", "../../tmp/x", "a/b", "a\\b", "\\c\\tmp\\x", "/c/tmp/x",
                             "vexjar", "VEXJAR", "vex.jar", ".vexjar", "VeX:jAr", "v.e.x.j.a.r."};
    auto before = vextest::Snapshot();
    for (const Reader &r : Readers()) {
        for (const char *name : refused) {
            std::u16string wide = W(name);
            EXPECT_EQ(E_INVALIDARG, r.call(wide.c_str())) << r.what << " " << name;
        }
    }
    EXPECT_EQ(before, vextest::Snapshot());
}

// "vex" (any letter case) would have the settings file "vex.ini", whose
// companion "vex.ve5" is the registration database's: every reader refuses
// it and leaves the tree as it was, the database's companion included.
TEST_F(StorageNameTest, NameSharingTheDatabasesCompanionIsRefused) {
    vextest::WriteFile("/c/zo-rt/system/vex.ver", "[Components]\r\n");
    vextest::WriteFile("/c/zo-rt/system/vex.ve5", "0123456789abcdef");
    auto before = vextest::Snapshot();
    for (const Reader &r : Readers()) {
        for (const char *name : {"vex", "VEX", "Vex", "vEx"}) {
            std::u16string wide = W(name);
            EXPECT_EQ(E_INVALIDARG, r.call(wide.c_str())) << r.what << " " << name;
        }
    }
    EXPECT_EQ(before, vextest::Snapshot());
}

// A storage taken for the jar's "NextEndpt" key would be handed the next
// endpoint without advancing it: refused by the allocation (and by the
// client settings that would allocate) before any file is opened.
TEST_F(StorageNameTest, NameTakenForNextEndptIsRefusedByTheAllocation) {
    auto before = vextest::Snapshot();
    for (const char *name : {"NextEndpt", "nextendpt", "NEXTENDPT", " NextEndpt", "NextEndpt \t"}) {
        std::u16string wide = W(name);
        zo::kel::String endpoint(u"unset");
        EXPECT_EQ(E_INVALIDARG, GetOfflineStorageEndpoint(wide.c_str(), endpoint)) << name;
        EXPECT_TRUE(endpoint == zo::kel::String(u"unset")) << name;
        LibString out;
        EXPECT_EQ(E_INVALIDARG,
                  vexGetClientSettings(3, FALSE, TRUE, wide.c_str(), nullptr, nullptr, out.out(), nullptr, nullptr))
            << name;
        EXPECT_TRUE(out.untouched()) << name;
    }
    EXPECT_EQ(before, vextest::Snapshot());
    // Names that only look alike are storages like any other.
    for (const char *name : {"NextEndpt2", "Next Endpt", "xNextEndpt"}) {
        std::u16string wide = W(name);
        zo::kel::String endpoint;
        EXPECT_EQ(S_OK, GetOfflineStorageEndpoint(wide.c_str(), endpoint)) << name;
    }
    EXPECT_NE(std::string::npos, vextest::ReadFile(kJar).find("NextEndpt = 61913"));
}

// A process number recorded under one of the jar's own sections would make
// a listed storage "ServerProcessID" (or land beside the cookie or the
// identity): refused, the jar untouched.
TEST_F(StorageNameTest, JarSectionNamesAreRefusedForProcessNumbers) {
    auto before = vextest::Snapshot();
    for (const char *name : {"OfflineStorageSection", "offlinestoragesection", " CookieSection ", "SERVERSECTION"}) {
        std::u16string wide = W(name);
        EXPECT_EQ(E_INVALIDARG, vexAddSvrProcessIDToJar(wide.c_str(), 61901)) << name;
    }
    EXPECT_EQ(before, vextest::Snapshot());
    EXPECT_EQ(S_OK, vexAddSvrProcessIDToJar(u"OfflineStorage", 7));
    EXPECT_EQ(S_OK, vexAddSvrProcessIDToJar(u"vex", 8)); // a section of the jar, no settings file
    EXPECT_TRUE(JarMatchesCompanion());
}

TEST_F(StorageNameTest, OddNamesStillNameAFileInTheSystemDirectory) {
    struct Case {
        const char *name;
        const char *file;
    } cases[] = {
        {"vex jar", "/c/zo-rt/system/vex jar.ini"}, {"..", "/c/zo-rt/system/...ini"},
        {"", "/c/zo-rt/system/.ini"},               {"vexjar2", "/c/zo-rt/system/vexjar2.ini"},
        {"vexja", "/c/zo-rt/system/vexja.ini"},     {"kiv", "/c/zo-rt/system/kiv.ini"},
        {"vex2", "/c/zo-rt/system/vex2.ini"},       {"vex.x", "/c/zo-rt/system/vex.x.ini"},
    };
    for (const Reader &r : Readers()) {
        for (const Case &c : cases) {
            std::u16string wide = W(c.name);
            EXPECT_EQ(S_OK, r.call(wide.c_str())) << r.what << " '" << c.name << "'";
            EXPECT_TRUE(vextest::Exists(c.file)) << c.file;
        }
    }
    EXPECT_TRUE(JarMatchesCompanion());
}

TEST_F(StorageNameTest, NameIsOnlyCheckedWhereItBecomesAFileName) {
    // Without the offline flag the name is not used for a file: kiv.ini is read.
    LibString endpoint;
    ASSERT_EQ(S_OK, vexGetClientSettings(3, FALSE, FALSE, u"vexjar", nullptr, nullptr, endpoint.out(), nullptr,
                                         nullptr));
    EXPECT_EQ("61950", endpoint.str());
    // The jar's own functions take any name as a key or section.
    EXPECT_EQ(S_OK, vexAddSvrProcessIDToJar(u"vex.jar", 5));
    EXPECT_NE(std::string::npos, vextest::ReadFile(kJar).find("[vex.jar]"));
}

} // namespace
