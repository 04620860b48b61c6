// The offline-storage jar: endpoint allocation, listed storages, server
// process numbers, removal, the server cookie and identity.
#include <gtest/gtest.h>

#include "settings/settings_helpers.h"
#include "source/Utilities/vexsettingsinternal.h"
#include "vexutils/vexguid.h"
#include "vexutils/vexsettings.h"

namespace {

using namespace settingstest;

// The two helpers look at the jar from opposite sides. Endpoint goes through the library call and
// returns what the caller is given, while NextEndpt reads the file's text directly, so a test can
// tell a value handed out from the value saved for the next request.
class JarTest : public vextest::TargetRootTest {
protected:
    // One endpoint request; fails the test unless the jar's save succeeded.
    std::string Endpoint(const char16_t *name) {
        // The preset text exposes a call that reports success without filling in its output.
        zo::kel::String endpoint(u"unset");
        EXPECT_EQ(S_OK, GetOfflineStorageEndpoint(name, endpoint));
        zo::kel::String8 narrow(endpoint.c_str());
        return narrow.c_str();
    }
    // The value of NextEndpt as the jar file holds it.
    std::string NextEndpt() {
        std::string jar = vextest::ReadFile(kJar);
        // The search depends on the exact spacing in which the jar is written. A key without those
        // spaces around the equals sign would count as missing.
        size_t at = jar.find("NextEndpt = ");
        if (at == std::string::npos)
            return "<none>";
        // Twelve is the length of the searched text: nine letters, two spaces and the equals sign.
        at += 12;
        // When no line end follows, find gives npos and the oversized length makes substr stop at
        // the end of the file.
        return jar.substr(at, jar.find("\r\n", at) - at);
    }
};

TEST_F(JarTest, AllocationCyclesThroughTheTwoHundredEndpoints) {
    EXPECT_EQ("61901", Endpoint(u"store1"));
    EXPECT_EQ("61902", NextEndpt());
    EXPECT_TRUE(JarMatchesCompanion());
    // The same name gets a new number on each pass, because an allocation is not listed under the
    // storage's name. With the call above, this uses up 61901 to 62099.
    for (int i = 2; i < 200; ++i)
        ASSERT_EQ(std::to_string(61900 + i), Endpoint(u"store1"));
    EXPECT_EQ("62100", Endpoint(u"other")); // the 200th
    EXPECT_EQ("61901", NextEndpt());
    EXPECT_EQ("61901", Endpoint(u"store1")); // the 201st starts again
    EXPECT_EQ("61902", NextEndpt());
    EXPECT_TRUE(JarMatchesCompanion());
}

TEST_F(JarTest, AllocationHandsOutNextEndptAsItStands) {
    // The stored text is returned unchecked, and only the successor is computed as a number. A
    // successor past 62100 goes back to 61901, as for 70000. There is no lower limit: abc counts
    // as 0, so 1 is stored.
    struct Case {
        const char *stored;
        const char *handedOut;
        const char *storedAfter;
    } cases[] = {
        {"70000", "70000", "61901"},
        {"abc", "abc", "1"},
        {"62100", "62100", "61901"},
        {"61950", "61950", "61951"},
    };
    for (const Case &c : cases) {
        WriteValidJar(std::string("[OfflineStorageSection]\r\nNextEndpt = ") + c.stored + "\r\n");
        EXPECT_EQ(c.handedOut, Endpoint(u"store1")) << c.stored;
        EXPECT_EQ(c.storedAfter, NextEndpt()) << c.stored;
        EXPECT_TRUE(JarMatchesCompanion());
    }
}

TEST_F(JarTest, ListedStorageGetsItsValueAndLeavesTheCycleAlone) {
    WriteValidJar("[OfflineStorageSection]\r\nNextEndpt = 61990\r\nstore1 = 62050\r\n");
    EXPECT_EQ("62050", Endpoint(u"store1"));
    EXPECT_EQ("62050", Endpoint(u"STORE1")); // keys are found without regard to case
    EXPECT_EQ("61990", NextEndpt());
    EXPECT_EQ("61990", Endpoint(u"store2")); // not listed: allocated
    EXPECT_EQ("61991", NextEndpt());
}

TEST_F(JarTest, DamagedJarIsReplacedAndTheCycleStartsAgain) {
    WriteValidJar("[OfflineStorageSection]\r\nNextEndpt = 62000\r\n");
    vextest::WriteFile(kJar, "[OfflineStorageSection]\r\nNextEndpt = 62001\r\n"); // digest no longer matches
    // Getting 61901 instead of 62000 or 62001 shows that neither the earlier nor the altered
    // content was used.
    EXPECT_EQ("61901", Endpoint(u"store1"));
    EXPECT_EQ("61902", NextEndpt());
    EXPECT_TRUE(JarMatchesCompanion());
    bool quarantined = false;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The part between the prefix and .bad is left open.
    for (const std::string &name : vextest::ListDirectory(vextest::kSystemDir))
        quarantined |= name.rfind("vexjar.ini_", 0) == 0 && name.size() > 4 &&
                       name.compare(name.size() - 4, 4, ".bad") == 0;
    EXPECT_TRUE(quarantined);
}

TEST_F(JarTest, EndpointOfNullNameIsRefused) {
    // A refused request must leave the caller's string alone and must not create the jar either.
    zo::kel::String endpoint(u"kept");
    EXPECT_EQ(E_POINTER, GetOfflineStorageEndpoint(nullptr, endpoint));
    EXPECT_EQ(u"kept", std::u16string(endpoint.c_str()));
    EXPECT_FALSE(vextest::Exists(kJar));
}

TEST_F(JarTest, ServerProcessIdGetsASectionOfItsStorage) {
    ASSERT_EQ(S_OK, vexAddSvrProcessIDToJar(u"store1", 1234));
    std::string jar = vextest::ReadFile(kJar);
    EXPECT_NE(std::string::npos, jar.find("[store1]\r\nServerProcessID = 1234\r\n")) << jar;
    EXPECT_TRUE(JarMatchesCompanion());
    // A second number for the same storage replaces the first, and the sign is kept.
    ASSERT_EQ(S_OK, vexAddSvrProcessIDToJar(u"store1", -17));
    jar = vextest::ReadFile(kJar);
    EXPECT_NE(std::string::npos, jar.find("ServerProcessID = -17\r\n")) << jar;
    EXPECT_EQ(std::string::npos, jar.find("1234")) << jar;
    EXPECT_EQ(E_POINTER, vexAddSvrProcessIDToJar(nullptr, 1));
}

TEST_F(JarTest, ProcessIdOfANameThatWouldRewriteTheJarIsRefused) {
    WriteValidJar("[CookieSection]\r\nLastServerCookie = 7\r\n[store1]\r\nServerProcessID = 11\r\n");
    // The snapshot is compared after all four names, so a refusal that still wrote something would
    // fail the test.
    auto before = vextest::Snapshot();
    const char16_t *names[] = {
        u"x]\r\n[CookieSection]\r\nLastServerCookie = 99\r\n[y", // would set the cookie
        u"a\nb",
        u"a\rb",
        u"store1]other", // would be filed under [store1]
    };
    for (const char16_t *name : names)
        EXPECT_EQ(E_INVALIDARG, vexAddSvrProcessIDToJar(name, 5));
    EXPECT_EQ(before, vextest::Snapshot());
    // Brackets elsewhere and other odd characters are fine.
    EXPECT_EQ(S_OK, vexAddSvrProcessIDToJar(u"[odd name;=", 6));
    EXPECT_NE(std::string::npos, vextest::ReadFile(kJar).find("ServerProcessID = 6"));
}

TEST_F(JarTest, RemovalFailsAndLeavesTheJarAsItWas) {
    WriteValidJar("[OfflineStorageSection]\r\nNextEndpt = 61905\r\nstore1 = 62050\r\n");
    // The snapshot also proves that the store1 line and NextEndpt survive both calls.
    auto before = vextest::Snapshot();
    EXPECT_EQ(E_FAIL, vexRemoveOfflineStorageFromJar(u"store1"));
    EXPECT_EQ(E_FAIL, vexRemoveOfflineStorageFromJar(u"unlisted"));
    EXPECT_EQ(before, vextest::Snapshot());
    EXPECT_EQ(E_POINTER, vexRemoveOfflineStorageFromJar(nullptr));
}

TEST_F(JarTest, FirstCookieReadStoresZeroThenTheSetCookieIsRead) {
    // Starting from -1 makes the zero below something the call must have written.
    int32_t cookie = -1;
    EXPECT_EQ(S_OK, GetLastServerCookie(&cookie));
    EXPECT_EQ(0, cookie);
    EXPECT_NE(std::string::npos, vextest::ReadFile(kJar).find("[CookieSection]\r\nLastServerCookie = 0\r\n"));
    EXPECT_TRUE(JarMatchesCompanion());
    ASSERT_EQ(S_OK, vexSetServerCookie(42));
    EXPECT_EQ(S_OK, GetLastServerCookie(&cookie));
    EXPECT_EQ(42, cookie);
    // The smallest 32-bit value is spelt as a subtraction because 2147483648 does not fit an int,
    // so negating it would involve a wider type.
    ASSERT_EQ(S_OK, vexSetServerCookie(-2147483647 - 1));
    EXPECT_EQ(S_OK, GetLastServerCookie(&cookie));
    EXPECT_EQ(INT32_MIN, cookie);
    EXPECT_EQ(E_POINTER, GetLastServerCookie(nullptr));
}

TEST_F(JarTest, CookieOfAQuarantinedJarStartsAgainAtZero) {
    ASSERT_EQ(S_OK, vexSetServerCookie(42));
    vextest::WriteFile(kJarCompanion, "short"); // unreadable companion
    int32_t cookie = -1;
    // Only the cookie is checked here, not the result code.
    GetLastServerCookie(&cookie);
    EXPECT_EQ(0, cookie);
}

TEST_F(JarTest, IdentityIsStableUntilTheJarIsQuarantined) {
    // The module has to be in place before the first identity is requested, since making one
    // depends on it.
    InstallGuidModule();
    GUID first{}, second{}, third{};
    ASSERT_EQ(S_OK, vexGetServerIdentity(&first));
    const GUID null{};
    // Zero from the comparison means equal, so this rules out a success that returns an all-zero
    // identity.
    EXPECT_NE(0, vexDceGuidCompare(&first, &null));
    ASSERT_EQ(S_OK, vexGetServerIdentity(&second));
    EXPECT_EQ(0, vexDceGuidCompare(&first, &second));
    // The caller owns the returned text and frees it with vexFree. The narrow string is made first
    // because the search below still needs it.
    vexchar *text = vexGuidToString(first);
    zo::kel::String8 text8(text);
    vexFree(text);
    EXPECT_NE(std::string::npos,
              vextest::ReadFile(kJar).find(std::string("[ServerSection]\r\nServerIdentity = ") + text8.c_str() + "\r\n"));
    EXPECT_TRUE(JarMatchesCompanion());

    // A damaged jar is quarantined: a new identity is made.
    std::string jar = vextest::ReadFile(kJar);
    // The identity line is still intact in the file. The added line alone breaks the match with
    // the companion, and that is enough to discard the identity.
    vextest::WriteFile(kJar, jar + "; changed\r\n");
    ASSERT_EQ(S_OK, vexGetServerIdentity(&third));
    EXPECT_NE(0, vexDceGuidCompare(&first, &third));
    EXPECT_EQ(E_POINTER, vexGetServerIdentity(nullptr));
}

TEST_F(JarTest, IdentityIsNotStoredWhenNoGuidCanBeMade) {
    InstallGuidModule("zorpcs_without_uuidcreate.out");
    GUID identity{};
    // This marker shows that a failed call leaves the caller's structure untouched.
    identity.Data1 = 0x1234;
    EXPECT_EQ(E_FAIL, vexGetServerIdentity(&identity));
    EXPECT_EQ(0x1234u, identity.Data1);
    EXPECT_EQ(std::string::npos, vextest::ReadFile(kJar).find("ServerIdentity"));
}

TEST_F(JarTest, StoredIdentityTextIsRead) {
    // No GUID module is installed here, as a stored identity is parsed and not made. The first
    // eight digits become Data1 and the last pair, FF, becomes Data4[7].
    WriteValidJar("[ServerSection]\r\nServerIdentity = {00112233-4455-6677-8899-AABBCCDDEEFF}\r\n");
    GUID identity{};
    ASSERT_EQ(S_OK, vexGetServerIdentity(&identity));
    EXPECT_EQ(0x00112233u, identity.Data1);
    EXPECT_EQ(0x4455, identity.Data2);
    EXPECT_EQ(0xFF, identity.Data4[7]);
}

TEST_F(JarTest, OverlongJarValueIsCutNotOverrun) {
    std::string longValue(300, '7');
    WriteValidJar("[OfflineStorageSection]\r\nNextEndpt = " + longValue + "\r\nstore1 = " + longValue + "\r\n");
    // The listed value and the allocated one take different paths, and both cut 300 characters to
    // 63.
    EXPECT_EQ(std::string(63, '7'), Endpoint(u"store1"));
    EXPECT_EQ(std::string(63, '7'), Endpoint(u"store2"));
    EXPECT_EQ("61901", NextEndpt()); // the cut value saturates and wraps
}

} // namespace
