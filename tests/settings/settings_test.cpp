// Client cache and connection settings, server settings and the local
// configuration URL, from the settings file with their defaults.
#include <gtest/gtest.h>

#include <unistd.h>

#include "settings/settings_helpers.h"
#include "vexutils/vexsettings.h"

namespace {

using namespace settingstest;

// Writes settings files below the target root, calls the getters and compares what they deliver
// with literal values. Outputs are preset to marks that differ from the expected results, so a
// value that was left alone can be told from one that was set. ReadCache and ServerValues do this
// for the two calls with many outputs, while LibString brings its own mark. A file must be in
// place before the call that should see it; for the local URL that means before the first
// successful call, because the result is kept.
class SettingsTest : public vextest::TargetRootTest {
protected:
    // Entries need their own line ends. The text replaces what the file held before, which the
    // loops over cases rely on to get defaults back.
    void WriteStorage(const std::string &file, const std::string &entries) {
        vextest::WriteFile(file, "[STORAGE]\r\n" + entries);
    }
};

// The index follows the order of the output parameters: v[0] is ClientObjectCacheLimit, v[3]
// ClientMissingClassLimit, v[4] ClientBufferCacheLimit and v[7] GarbageCollectorInterval.
struct CacheValues {
    uint32_t v[8];
};

// Presets all eight values first, so an output the call skips shows up as 3735928559 and not as a
// leftover from an earlier read.
HRESULT ReadCache(CacheValues &c, BOOL offline = FALSE, const vexchar *name = nullptr) {
    for (uint32_t &x : c.v)
        x = 0xDEADBEEF;
    return vexGetClientCacheSettings(&c.v[0], &c.v[1], &c.v[2], &c.v[3], &c.v[4], &c.v[5], &c.v[6], &c.v[7], offline,
                                     name);
}

TEST_F(SettingsTest, CacheDefaultsWithoutSettingsFileWhichIsCreatedEmpty) {
    CacheValues c;
    ASSERT_EQ(S_OK, ReadCache(c));
    // 20 and 20000 both occur twice, at 1 and 6 and at 2 and 7, so a mix-up inside one of these
    // pairs would not be noticed here.
    const uint32_t expected[8] = {150000, 20, 20000, 1000, 33554432, 2097152, 20, 20000};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(expected[i], c.v[i]) << i;
    // Reading alone creates the file, and it stays empty: the defaults are not written into it.
    ASSERT_TRUE(vextest::Exists(kKivIni));
    EXPECT_EQ("", vextest::ReadFile(kKivIni));
}

TEST_F(SettingsTest, CacheValueTextIsReadLikeStrtoul) {
    struct Case {
        const char *text;
        // Digits count up to the first other character, so "12abc" gives 12 and "abc" gives 0.
        // 99999999999 must stop at the 32-bit maximum; cutting off the high bits would give
        // 1215752191 instead. "-1" wraps round to the same maximum.
        uint32_t expected;
    } cases[] = {{"12abc", 12}, {"abc", 0}, {"4294967295", 4294967295u}, {"99999999999", 4294967295u}, {"-1", 4294967295u}};
    for (const Case &c : cases) {
        // The second entry has no spaces around its equals sign, so both ways of writing an entry
        // are covered. The 20 expected for v[1] shows that a key missing from an existing file
        // still gets its default.
        WriteStorage(kKivIni, std::string("ClientObjectCacheLimit = ") + c.text + "\r\nGarbageCollectorInterval=7\r\n");
        CacheValues v;
        ASSERT_EQ(S_OK, ReadCache(v));
        EXPECT_EQ(c.expected, v.v[0]) << c.text;
        EXPECT_EQ(20u, v.v[1]);
        EXPECT_EQ(7u, v.v[7]);
    }
}

TEST_F(SettingsTest, NullCacheOutputsAreSkipped) {
    WriteStorage(kKivIni, "ClientBufferCacheLimit = 5\r\n");
    uint32_t buffer = 0;
    EXPECT_EQ(S_OK, vexGetClientCacheSettings(nullptr, nullptr, nullptr, nullptr, &buffer, nullptr, nullptr, nullptr,
                                              FALSE, nullptr));
    EXPECT_EQ(5u, buffer);
}

TEST_F(SettingsTest, ClientConnectionDefaultsOfSetThree) {
    struct Case {
        BOOL remote;
        const char *protocol, *endpoint, *eventPort;
    } cases[] = {
        {FALSE, "ncalrpc", "61900", "<untouched>"},
        {TRUE, "ncacn_ip_tcp", "51700", "57616"},
    };
    for (const Case &c : cases) {
        LibString bootstrap, protocol, endpoint, eventPort, suffix;
        ASSERT_EQ(S_OK, vexGetClientSettings(3, c.remote, FALSE, nullptr, bootstrap.out(), protocol.out(),
                                             endpoint.out(), eventPort.out(), suffix.out()));
        EXPECT_EQ("62602", bootstrap.str());
        EXPECT_EQ(c.protocol, protocol.str());
        EXPECT_EQ(c.endpoint, endpoint.str());
        EXPECT_EQ(c.eventPort, eventPort.str());
        EXPECT_EQ("", suffix.str());
    }
}

// Built-in connection values exist for set 3 and not for set 2, so an empty file makes the call
// fail. The suffix is the exception: without an entry it is delivered as an empty string, even
// when the call returns E_FAIL.
TEST_F(SettingsTest, MissingKeysOfOtherSetsFailAndLeaveOutputsUntouched) {
    for (BOOL remote : {FALSE, TRUE}) {
        LibString bootstrap, protocol, endpoint, eventPort, suffix;
        EXPECT_EQ(E_FAIL, vexGetClientSettings(2, remote, FALSE, nullptr, bootstrap.out(), protocol.out(),
                                               endpoint.out(), eventPort.out(), suffix.out()));
        EXPECT_EQ("", suffix.str());
        EXPECT_TRUE(bootstrap.untouched());
        EXPECT_TRUE(protocol.untouched());
        EXPECT_TRUE(endpoint.untouched());
        EXPECT_TRUE(eventPort.untouched());
    }
}

TEST_F(SettingsTest, FileValuesOfTheAskedSetWin) {
    // The set number is part of the key, so entries for sets 2 and 3 live side by side in one
    // section. Local and remote connections have separate keys for protocol and endpoint, while
    // the bootstrap endpoint and the suffix have one per set.
    WriteStorage(kKivIni, "LocalServerEndpoint3 = 7000\r\nLocalServerProtocol2 = p2\r\nLocalServerEndpoint2=2000\r\n"
                          "BootstrapEndpoint2 = 2602\r\nEventNameAppend2 = _two\r\nRemoteServerProtocol3 = tcp3\r\n");
    LibString endpoint3;
    ASSERT_EQ(S_OK, vexGetClientSettings(3, FALSE, FALSE, nullptr, nullptr, nullptr, endpoint3.out(), nullptr, nullptr));
    EXPECT_EQ("7000", endpoint3.str());
    LibString bootstrap, protocol, endpoint, suffix;
    ASSERT_EQ(S_OK, vexGetClientSettings(2, FALSE, FALSE, nullptr, bootstrap.out(), protocol.out(), endpoint.out(),
                                         nullptr, suffix.out()));
    EXPECT_EQ("2602", bootstrap.str());
    EXPECT_EQ("p2", protocol.str());
    EXPECT_EQ("2000", endpoint.str());
    EXPECT_EQ("_two", suffix.str());
    LibString remoteProtocol, remoteEndpoint;
    ASSERT_EQ(S_OK, vexGetClientSettings(3, TRUE, FALSE, nullptr, nullptr, remoteProtocol.out(), remoteEndpoint.out(),
                                         nullptr, nullptr));
    EXPECT_EQ("tcp3", remoteProtocol.str());
    // Defaults apply key by key: the protocol comes from the file while the missing endpoint falls
    // back to the built-in one.
    EXPECT_EQ("51700", remoteEndpoint.str());
}

TEST_F(SettingsTest, OfflineStorageReadsItsOwnFileAndTakesItsEndpointFromTheJar) {
    // Both files name a protocol, so "lrpc1" proves which one was read. The endpoint 1111 is there
    // to be ignored, as an offline storage gets its endpoint from the jar.
    WriteStorage("/c/zo-rt/system/store1.ini", "LocalServerProtocol3 = lrpc1\r\nLocalServerEndpoint3 = 1111\r\n");
    WriteStorage(kKivIni, "LocalServerProtocol3 = wrong\r\n");
    LibString protocol, endpoint;
    ASSERT_EQ(S_OK, vexGetClientSettings(3, FALSE, TRUE, u"store1", nullptr, protocol.out(), endpoint.out(), nullptr,
                                         nullptr));
    EXPECT_EQ("lrpc1", protocol.str());
    EXPECT_EQ("61901", endpoint.str()); // from a fresh jar, not from the file
    EXPECT_TRUE(JarMatchesCompanion());
    // A missing offline settings file is created empty.
    LibString endpoint2;
    ASSERT_EQ(S_OK, vexGetClientSettings(3, FALSE, TRUE, u"store2", nullptr, nullptr, endpoint2.out(), nullptr, nullptr));
    // The jar's counter moved on with the call for store1, so the next storage gets the following
    // number.
    EXPECT_EQ("61902", endpoint2.str());
    EXPECT_TRUE(vextest::Exists("/c/zo-rt/system/store2.ini"));
    // The cache settings of an offline storage come from its file too.
    WriteStorage("/c/zo-rt/system/store1.ini", "ClientMissingClassLimit = 99\r\n");
    CacheValues c;
    ASSERT_EQ(S_OK, ReadCache(c, TRUE, u"store1"));
    EXPECT_EQ(99u, c.v[3]);
}

TEST_F(SettingsTest, OfflineEndpointDoesNotHideAFailureOfAnotherSet) {
    // Set 2 has no bootstrap or protocol: those stay untouched, so the call
    // must not report success even though the jar delivered an endpoint.
    LibString bootstrap, protocol, endpoint;
    EXPECT_EQ(E_FAIL, vexGetClientSettings(2, FALSE, TRUE, u"store1", bootstrap.out(), protocol.out(), endpoint.out(),
                                           nullptr, nullptr));
    EXPECT_TRUE(bootstrap.untouched());
    EXPECT_TRUE(protocol.untouched());
    // An output that can be delivered is delivered even when the call as a whole returns E_FAIL,
    // so callers cannot take a set output as a sign of success.
    EXPECT_EQ("61901", endpoint.str());
}

TEST_F(SettingsTest, OverlongConnectionValueIsCutToTheReadBuffer) {
    WriteStorage(kKivIni, "LocalServerProtocol3 = " + std::string(1000, 'p') + "\r\n");
    LibString protocol;
    ASSERT_EQ(S_OK, vexGetClientSettings(3, FALSE, FALSE, nullptr, nullptr, protocol.out(), nullptr, nullptr, nullptr));
    // The first 255 of the 1000 characters arrive and the call still succeeds; cutting is not
    // reported as an error.
    EXPECT_EQ(std::string(255, 'p'), protocol.str());
}

// Holds all outputs of one server call. -1 is neither TRUE nor FALSE and none of the expected
// numbers, so an unset field fails its comparison. Use a fresh object for each Read: a second one
// would overwrite the string pointers without freeing the first strings.
struct ServerValues {
    BOOL remoteEnabled = -1, journaling = -1, validate = -1, createCheckpoints = -1;
    int32_t cookie = -1, backup = -1, checkpoints = -1;
    LibString bootstrap, remoteProtocol, remoteEndpoint, remoteEventPort, localProtocol, localEndpoint, suffix;
    HRESULT Read(uint32_t set, BOOL offline = FALSE, const vexchar *name = nullptr) {
        // The argument order is not the member order: the cookie stands between the local endpoint
        // and the suffix, and the backup value follows the suffix.
        return vexGetServerSettings(set, &remoteEnabled, bootstrap.out(), remoteProtocol.out(), remoteEndpoint.out(),
                                    remoteEventPort.out(), localProtocol.out(), localEndpoint.out(), &cookie,
                                    suffix.out(), &backup, offline, name, &journaling, &validate, &checkpoints,
                                    &createCheckpoints);
    }
};

TEST_F(SettingsTest, ServerDefaultsOfSetThree) {
    vextest::WriteFile(kKivIni, "");
    ServerValues s;
    ASSERT_EQ(S_OK, s.Read(3));
    EXPECT_EQ(TRUE, s.remoteEnabled);
    EXPECT_EQ("62602", s.bootstrap.str());
    EXPECT_EQ("ncacn_ip_tcp", s.remoteProtocol.str());
    EXPECT_EQ("51700", s.remoteEndpoint.str());
    EXPECT_EQ("57616", s.remoteEventPort.str());
    EXPECT_EQ("ncalrpc", s.localProtocol.str());
    EXPECT_EQ("61900", s.localEndpoint.str());
    EXPECT_EQ("", s.suffix.str());
    EXPECT_EQ(TRUE, s.journaling);
    EXPECT_EQ(86400, s.backup);
    EXPECT_EQ(TRUE, s.validate);
    EXPECT_EQ(5, s.checkpoints);
    EXPECT_EQ(TRUE, s.createCheckpoints);
    EXPECT_EQ(0, s.cookie); // a fresh jar stores 0
    // Asking for the cookie is enough to create the jar, with the 0 already stored in it.
    EXPECT_NE(std::string::npos, vextest::ReadFile(kJar).find("LastServerCookie = 0"));
}

TEST_F(SettingsTest, ServerConnectionValuesOfOtherSetsStayUntouched) {
    ServerValues s;
    // Set 1 has no built-in connection values, so the six strings below stay untouched and the
    // call fails. The options and the cookie do not depend on the set and arrive all the same.
    EXPECT_EQ(E_FAIL, s.Read(1));
    for (LibString *p : {&s.bootstrap, &s.remoteProtocol, &s.remoteEndpoint, &s.remoteEventPort, &s.localProtocol,
                         &s.localEndpoint})
        EXPECT_TRUE(p->untouched());
    EXPECT_EQ(TRUE, s.journaling); // the file-based values are still read
    EXPECT_EQ(5, s.checkpoints);
    EXPECT_EQ(0, s.cookie);
    // Asking for no connection value is no failure.
    int32_t backup = 0;
    // The same set succeeds here, because missing connection values count as a failure only when
    // their outputs were asked for.
    EXPECT_EQ(S_OK, vexGetServerSettings(1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, &backup, FALSE, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(86400, backup);
}

TEST_F(SettingsTest, ServerOptionTextIsReadAsNumbers) {
    struct Case {
        const char *entries;
        BOOL journaling;
        int32_t checkpoints;
        int32_t backup;
        BOOL create;
    } cases[] = {
        {"NumCheckpoints = -3\r\n", TRUE, 0, 86400, TRUE},
        {"NumCheckpoints = 12\r\n", TRUE, 12, 86400, TRUE},
        {"JournalingOptions = 0\r\n", FALSE, 5, 86400, TRUE},
        {"JournalingOptions = true\r\nCreateCheckpoints = yes\r\n", FALSE, 5, 86400, FALSE},
        {"JournalingOptions = 1\r\nMaxBackupFrequency = 3600x\r\nCreateCheckpoints = 2\r\n", TRUE, 5, 3600, TRUE},
        {"MaxBackupFrequency = 99999999999\r\n", TRUE, 5, INT32_MAX, TRUE},
    };
    for (const Case &c : cases) {
        WriteStorage(kKivIni, c.entries);
        ServerValues s;
        ASSERT_EQ(S_OK, s.Read(3)) << c.entries;
        EXPECT_EQ(c.journaling, s.journaling) << c.entries;
        EXPECT_EQ(c.checkpoints, s.checkpoints) << c.entries;
        EXPECT_EQ(c.backup, s.backup) << c.entries;
        EXPECT_EQ(c.create, s.createCheckpoints) << c.entries;
    }
}

// Two calls answer differently for the same entry: the server settings keep the built-in 61900,
// while the URL uses the 61950 from the file. Reading both from one place would change what one of
// them returns.
TEST_F(SettingsTest, ServerLocalEndpointIsBuiltInButTheUrlReadsTheFile) {
    WriteStorage(kKivIni, "LocalServerEndpoint3 = 61950\r\n");
    ServerValues s;
    ASSERT_EQ(S_OK, s.Read(3));
    EXPECT_EQ("61900", s.localEndpoint.str());
    LibString url;
    ASSERT_EQ(S_OK, vexGetLocalConfigurationURL(url.out()));
    EXPECT_EQ("127.0.0.1:61950", url.str());
}

TEST_F(SettingsTest, ServerCookieComesFromTheJar) {
    // No jar exists yet, so setting the cookie also has to create one. The 42 cannot be mistaken
    // for the 0 of a fresh jar.
    ASSERT_EQ(S_OK, vexSetServerCookie(42));
    ServerValues s;
    ASSERT_EQ(S_OK, s.Read(3));
    EXPECT_EQ(42, s.cookie);
}

TEST_F(SettingsTest, UrlIsReadOnceAndKept) {
    LibString first;
    ASSERT_EQ(S_OK, vexGetLocalConfigurationURL(first.out()));
    EXPECT_EQ("127.0.0.1:61900", first.str());
    // Changed after the first URL was built, so the second call must still give 61900; reading the
    // file again would give 61950.
    WriteStorage(kKivIni, "LocalServerEndpoint3 = 61950\r\n");
    LibString second;
    ASSERT_EQ(S_OK, vexGetLocalConfigurationURL(second.out()));
    EXPECT_EQ("127.0.0.1:61900", second.str());
    // A null output is an error even though the URL is already known.
    EXPECT_EQ(E_FAIL, vexGetLocalConfigurationURL(nullptr));
}

TEST_F(SettingsTest, UrlReadsTheSystemSettingsFileNotOneInTheCurrentDirectory) {
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    std::string hostKiv = std::string(cwd) + "/kiv.ini";
    // A kiv.ini that was already in the current directory says nothing about this call, so its
    // presence is noted first and the last check is skipped in that case.
    bool existedBefore = access(hostKiv.c_str(), F_OK) == 0;
    LibString url;
    ASSERT_EQ(S_OK, vexGetLocalConfigurationURL(url.out()));
    EXPECT_EQ("127.0.0.1:61900", url.str());
    // Shows that the call did open a settings file, and that it was the one in the system
    // directory.
    EXPECT_TRUE(vextest::Exists(kKivIni));
    if (!existedBefore) {
        EXPECT_NE(0, access(hostKiv.c_str(), F_OK)) << "a kiv.ini was created in " << cwd;
    }
}

} // namespace
