/*
 * The storage client's and server's settings, from the section "STORAGE"
 * of the settings file ("kiv.ini", or an offline storage's own file) with
 * built-in defaults.
 *
 * The settings file is opened through VexjarOpenIniWithValidation and held
 * (with its named lock) for the whole call; it is never written. Where the
 * jar is needed as well (an offline storage's endpoint, the server cookie)
 * the jar's lock is taken inside, always in that order: settings file
 * first, jar second. The storage-name check guarantees they are two
 * different locks.
 */
#include <stdio.h>

#include "ini/CveIniMgr.h"
#include "source/Common/vexCallBarrier.h"
#include "source/Common/vexframe.h"
#include "source/Utilities/vexjarvalidation.h"
#include "source/Utilities/vexsettingsinternal.h"
#include "vexutils/vexsettings.h"

namespace {

constexpr const char kStorageSection[] = "STORAGE";

// Read buffers: a longer value is cut to one byte less than these.
constexpr size_t kCacheValueSize = 64;
constexpr size_t kConnectionValueSize = 256;
constexpr size_t kServerValueSize = 240;

// The configuration set whose keys have built-in defaults.
constexpr uint32_t kDefaultSet = 3;

// The settings file of one call, open; a path that cannot be formed is the
// call's result.
ValidatedIniFile OpenSettings(BOOL offline, const vexchar *storageName) {
    zo::kel::String path;
    HRESULT hr = vex::SettingsFilePath(offline, storageName, path);
    if (FAILED(hr))
        return ValidatedIniFile::NotOpened(hr);
    return ValidatedIniFile(path.c_str());
}

// A failure replaces the call's result; a later success never hides an
// earlier failure (the out-parameter of the failed value stays untouched,
// so the caller must not be told that everything was delivered).
inline void NoteResult(HRESULT &result, HRESULT hr) {
    if (FAILED(hr))
        result = hr;
}

// Hands a copy of `text` to the caller; a failed copy (already reported
// as fatal out of memory) fails the call.
void Deliver(const char16_t *text, vexchar **out, HRESULT &result) {
    NoteResult(result, vexDuplicateString2(text, out));
}

// The key of a connection value of configuration set `set`.
std::string SetKey(const char *name, uint32_t set) {
    char key[96];
    snprintf(key, sizeof key, "%s%lu", name, (unsigned long)set);
    return key;
}

// One text value of the connection settings: the file's value, else the
// default of set 3 (or of every set, for `everySet`), else E_FAIL with the
// out-parameter untouched.
void ConnectionValue(CveIniMgr *ini, const char *name, uint32_t set, const char16_t *set3Default, bool everySet,
                     vexchar **out, HRESULT &result) {
    if (!out)
        return;
    char value[kConnectionValueSize];
    if (SUCCEEDED(ini->GetString(kStorageSection, SetKey(name, set).c_str(), value, sizeof value))) {
        zo::kel::String text(value);
        Deliver(text.c_str(), out, result);
    } else if (everySet || set == kDefaultSet) {
        Deliver(set3Default, out, result);
    } else {
        NoteResult(result, E_FAIL);
    }
}

// A value of the server settings, or null when the key is missing.
const char *ServerValue(CveIniMgr *ini, const char *key, char (&buffer)[kServerValueSize]) {
    return SUCCEEDED(ini->GetString(kStorageSection, key, buffer, sizeof buffer)) ? buffer : nullptr;
}

} // namespace

extern "C" VEXUTILS_API HRESULT vexGetClientCacheSettings(uint32_t *objectCacheLimit,
                                                          uint32_t *objectCacheFlushPercentage,
                                                          uint32_t *missingObjectLimit, uint32_t *missingClassLimit,
                                                          uint32_t *bufferCacheLimit,
                                                          uint32_t *bufferCacheMinimumLimit,
                                                          uint32_t *bufferCacheFlushPercentage,
                                                          uint32_t *garbageCollectorInterval, BOOL offline,
                                                          const vexchar *storageName) {
    return vex::CallBarrier("vexGetClientCacheSettings", [&]() -> HRESULT {
        struct Setting {
            const char *key;
            uint32_t defaultValue;
            uint32_t *out;
        } settings[] = {
            {"ClientObjectCacheLimit", 150000, objectCacheLimit},
            {"ClientObjectCacheFlushPercentage", 20, objectCacheFlushPercentage},
            {"ClientMissingObjectLimit", 20000, missingObjectLimit},
            {"ClientMissingClassLimit", 1000, missingClassLimit},
            {"ClientBufferCacheLimit", 0x2000000, bufferCacheLimit},
            {"ClientBufferCacheMinimumLimit", 0x200000, bufferCacheMinimumLimit},
            {"ClientBufferCacheFlushPercentage", 20, bufferCacheFlushPercentage},
            {"GarbageCollectorInterval", 20000, garbageCollectorInterval},
        };
        ValidatedIniFile file = OpenSettings(offline, storageName);
        CveIniMgr *ini = file.manager();
        if (!ini)
            return file.openResult();
        for (const Setting &s : settings) {
            if (!s.out)
                continue;
            char value[kCacheValueSize];
            if (SUCCEEDED(ini->GetString(kStorageSection, s.key, value, sizeof value))) {
                // The value passes through wide text, as every setting does.
                zo::kel::String wide(value);
                zo::kel::String8 narrow(wide.c_str());
                *s.out = vex::TargetStrtoul(narrow.c_str());
            } else {
                *s.out = s.defaultValue;
            }
        }
        return file.openResult();
    });
}

extern "C" VEXUTILS_API HRESULT vexGetClientSettings(uint32_t configurationSet, BOOL remote, BOOL offline,
                                                     const vexchar *storageName, vexchar **bootstrapEndpoint,
                                                     vexchar **protocol, vexchar **endpoint, vexchar **eventPort,
                                                     vexchar **eventNameAppend) {
    return vex::CallBarrier("vexGetClientSettings", [&]() -> HRESULT {
        // A name the endpoint allocation refuses is refused before the settings
        // file is opened (or created).
        if (offline && !remote && endpoint && FAILED(vex::CheckEndpointStorageName(storageName)))
            return E_INVALIDARG;
        ValidatedIniFile file = OpenSettings(offline, storageName);
        CveIniMgr *ini = file.manager();
        if (!ini)
            return file.openResult();
        HRESULT result = file.openResult();
        const uint32_t set = configurationSet;
        ConnectionValue(ini, "EventNameAppend", set, u"", true, eventNameAppend, result);
        ConnectionValue(ini, "BootstrapEndpoint", set, u"62602", false, bootstrapEndpoint, result);
        if (!remote) {
            ConnectionValue(ini, "LocalServerProtocol", set, u"ncalrpc", false, protocol, result);
            if (endpoint) {
                if (offline) {
                    // Settings file still held: its lock first, the jar's second.
                    zo::kel::String jarEndpoint;
                    HRESULT hr = GetOfflineStorageEndpoint(storageName, jarEndpoint);
                    NoteResult(result, hr);
                    if (SUCCEEDED(hr))
                        Deliver(jarEndpoint.c_str(), endpoint, result);
                } else {
                    ConnectionValue(ini, "LocalServerEndpoint", set, u"61900", false, endpoint, result);
                }
            }
        } else {
            ConnectionValue(ini, "RemoteServerProtocol", set, u"ncacn_ip_tcp", false, protocol, result);
            ConnectionValue(ini, "RemoteServerEndpoint", set, u"51700", false, endpoint, result);
            ConnectionValue(ini, "RemoteEventPort", set, u"57616", false, eventPort, result);
        }
        return result;
    });
}

extern "C" VEXUTILS_API HRESULT vexGetServerSettings(
    uint32_t configurationSet, BOOL *remoteServerEnabled, vexchar **bootstrapEndpoint, vexchar **remoteServerProtocol,
    vexchar **remoteServerEndpoint, vexchar **remoteEventPort, vexchar **localServerProtocol,
    vexchar **localServerEndpoint, int32_t *lastServerCookie, vexchar **eventNameAppend,
    int32_t *maximumBackupFrequency, BOOL offline, const vexchar *storageName, BOOL *journalingOptions,
    BOOL *validateDBStructure, int32_t *numCheckpoints, BOOL *createCheckpoints) {
    return vex::CallBarrier("vexGetServerSettings", [&]() -> HRESULT {
        ValidatedIniFile file = OpenSettings(offline, storageName);
        CveIniMgr *ini = file.manager();
        if (!ini)
            return file.openResult();
        HRESULT result = file.openResult();
        if (remoteServerEnabled)
            *remoteServerEnabled = TRUE;
        if (eventNameAppend) {
            char value[kServerValueSize];
            if (SUCCEEDED(ini->GetString(kStorageSection, SetKey("EventNameAppend", configurationSet).c_str(), value,
                                         sizeof value))) {
                zo::kel::String text(value);
                Deliver(text.c_str(), eventNameAppend, result);
            } else {
                Deliver(u"", eventNameAppend, result);
            }
        }
        char value[kServerValueSize];
        const char *text;
        if (journalingOptions) {
            text = ServerValue(ini, "JournalingOptions", value);
            *journalingOptions = text ? (vex::TargetStrtol(text) != 0) : TRUE;
        }
        if (maximumBackupFrequency) {
            text = ServerValue(ini, "MaxBackupFrequency", value);
            *maximumBackupFrequency = text ? vex::TargetStrtol(text) : 86400;
        }
        if (validateDBStructure) {
            text = ServerValue(ini, "ValidateDBStructure", value);
            *validateDBStructure = text ? (vex::TargetStrtol(text) != 0) : TRUE;
        }
        if (numCheckpoints) {
            text = ServerValue(ini, "NumCheckpoints", value);
            int32_t n = text ? vex::TargetStrtol(text) : 5;
            *numCheckpoints = n < 0 ? 0 : n;
        }
        if (createCheckpoints) {
            text = ServerValue(ini, "CreateCheckpoints", value);
            *createCheckpoints = text ? (vex::TargetStrtol(text) != 0) : TRUE;
        }
        if (lastServerCookie)
            GetLastServerCookie(lastServerCookie); // its result is not the call's
        // The server's connection values are the built-in ones of set 3.
        struct Connection {
            vexchar **out;
            const char16_t *value;
        } connections[] = {
            {bootstrapEndpoint, u"62602"},    {remoteServerProtocol, u"ncacn_ip_tcp"},
            {remoteServerEndpoint, u"51700"}, {remoteEventPort, u"57616"},
            {localServerProtocol, u"ncalrpc"}, {localServerEndpoint, u"61900"},
        };
        for (const Connection &c : connections) {
            if (!c.out)
                continue;
            if (configurationSet == kDefaultSet)
                Deliver(c.value, c.out, result);
            else
                NoteResult(result, E_FAIL);
        }
        return result;
    });
}
