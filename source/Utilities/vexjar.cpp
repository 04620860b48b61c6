/*
 * The offline-storage jar "/c/zo-rt/system/vexjar.ini": offline storages'
 * endpoints and server process numbers, the last server cookie and the
 * server identity.
 *
 * Every function opens the jar once through VexjarOpenIniWithValidation,
 * which takes the jar's named lock and validates the file against its
 * companion; the lock is held over the whole read-modify-save sequence and
 * released when the manager is destroyed. Nothing here takes it twice.
 */
#include <stdio.h>

#include <memory>

#include "ini/CveIniMgr.h"
#include "source/Common/vexCallBarrier.h"
#include "ini/IniEngine.h"
#include "source/Utilities/vexjarvalidation.h"
#include "source/Utilities/vexsettingsinternal.h"
#include "vexutils/vexframe.h"
#include "vexutils/vexguid.h"
#include "vexutils/vexsettings.h"

namespace {

// Values of the jar are read into buffers of this size; a longer value is
// cut to 63 characters.
constexpr size_t kJarValueSize = 64;

// The jar, open for one call: destroying it releases the jar's lock
// without saving.
class OpenJar : public ValidatedIniFile {
public:
    // The jar always has a companion: one opened without (a first save that
    // never began, a companion lost) gets its digest at that open.
    OpenJar() : ValidatedIniFile(std::unique_ptr<vexchar[]>(GetJarPath()).get(), IniCompanionPolicy::kRequired) {}
};

} // namespace

HRESULT GetOfflineStorageEndpoint(const vexchar *storageName, zo::kel::String &endpoint) {
    if (!storageName)
        return E_POINTER;
    if (FAILED(vex::CheckEndpointStorageName(storageName)))
        return E_INVALIDARG;
    zo::kel::String8 key(storageName);
    zo::kel::String8 found;
    HRESULT hr;
    {
        OpenJar jar;
        if (!jar)
            return jar.openResult();
        char value[kJarValueSize];
        if (SUCCEEDED(jar->GetString(vex::kJarOfflineSection, key.c_str(), value, sizeof value))) {
            found = value;
        } else {
            // Hand out "NextEndpt" as it stands and advance it. The storage
            // itself is not recorded: asking again allocates again.
            if (FAILED(jar->GetString(vex::kJarOfflineSection, vex::kJarNextEndpointKey, value, sizeof value)))
                snprintf(value, sizeof value, "%d", int(vex::kFirstOfflineEndpoint));
            char next[16];
            snprintf(next, sizeof next, "%d", int(vex::NextOfflineEndpoint(value)));
            jar->SetString(vex::kJarOfflineSection, vex::kJarNextEndpointKey, next, false);
            found = value;
        }
        hr = jar.save();
    }
    endpoint = zo::kel::String(found.c_str());
    return hr;
}

HRESULT GetLastServerCookie(int32_t *cookie) {
    if (!cookie)
        return E_POINTER;
    OpenJar jar;
    if (!jar)
        return jar.openResult();
    char value[kJarValueSize];
    if (SUCCEEDED(jar->GetString(vex::kJarCookieSection, vex::kJarCookieKey, value, sizeof value))) {
        *cookie = vex::TargetStrtol(value);
        return jar.openResult();
    }
    *cookie = 0;
    jar->SetString(vex::kJarCookieSection, vex::kJarCookieKey, "0", false);
    return jar.save();
}

extern "C" VEXUTILS_API HRESULT vexSetServerCookie(int32_t cookie) {
    return vex::CallBarrier("vexSetServerCookie", [&]() -> HRESULT {
        char text[16];
        snprintf(text, sizeof text, "%d", int(cookie));
        OpenJar jar;
        if (!jar)
            return jar.openResult();
        jar->SetString(vex::kJarCookieSection, vex::kJarCookieKey, text, false);
        return jar.save();
    });
}

extern "C" VEXUTILS_API HRESULT vexGetServerIdentity(GUID *identity) {
    return vex::CallBarrier("vexGetServerIdentity", [&]() -> HRESULT {
        if (!identity)
            return E_POINTER;
        OpenJar jar;
        if (!jar)
            return jar.openResult();
        char value[kJarValueSize];
        if (SUCCEEDED(jar->GetString(vex::kJarServerSection, vex::kJarIdentityKey, value, sizeof value))) {
            zo::kel::String text(value);
            *identity = vexGuidFromString(text.c_str());
            return S_OK;
        }
        // First use: a new identity, kept only once it is stored.
        GUID created;
        if (FAILED(vexCreateGuid(&created)))
            return E_FAIL;
        vexchar *text = vexGuidToString(created);
        if (!text)
            return E_OUTOFMEMORY;
        zo::kel::String8 text8;
        try {
            text8 = zo::kel::String8(text);
        } catch (...) {
            vexFree(text);
            throw;
        }
        vexFree(text);
        jar->SetString(vex::kJarServerSection, vex::kJarIdentityKey, text8.c_str(), false);
        HRESULT hr = jar.save();
        *identity = created;
        return hr;
    });
}

extern "C" VEXUTILS_API HRESULT vexAddSvrProcessIDToJar(const vexchar *storageName, int32_t processId) {
    return vex::CallBarrier("vexAddSvrProcessIDToJar", [&]() -> HRESULT {
        if (!storageName)
            return E_POINTER;
        zo::kel::String8 section(storageName);
        // Nor may it be one of the jar's own sections: the process number would
        // land among the storages' endpoints (a listed storage "ServerProcessID"),
        // the cookie or the identity.
        // The name must stand as a section header "[name]" of the jar: a line
        // break would end the header and let the rest of the name add sections
        // and keys of its own (another storage's endpoint, the cookie, the
        // identity), and a "]" would end it early and file the entry under
        // another storage's section.
        if (IniNameReadsBack(section.c_str(), 0) != 1 || FAILED(vex::CheckJarSectionStorageName(storageName)))
            return E_INVALIDARG;
        char number[16];
        snprintf(number, sizeof number, "%ld", long(processId));
        OpenJar jar;
        if (!jar)
            return jar.openResult();
        jar->SetString(section.c_str(), vex::kJarProcessIdKey, number, false);
        return jar.save();
    });
}

extern "C" VEXUTILS_API HRESULT vexRemoveOfflineStorageFromJar(const vexchar *storageName) {
    return vex::CallBarrier("vexRemoveOfflineStorageFromJar", [&]() -> HRESULT {
        if (!storageName)
            return E_POINTER;
        zo::kel::String8 key(storageName);
        OpenJar jar;
        if (!jar)
            return jar.openResult();
        // Listed or not, there is no removal on this target; the jar is left
        // exactly as it is (no save).
        jar->KeyExists(vex::kJarOfflineSection, key.c_str());
        return E_FAIL;
    });
}
