/*
 * The local configuration URL: "127.0.0.1:" followed by the local server
 * endpoint of configuration set 3, read once per module lifetime and kept
 * in g_LocalServerEndpoint.
 *
 * g_ModulePath and the URL cache are module state used only here. The
 * settings file is "kiv.ini" in the module's directory; g_ModulePath holds
 * the module's name without a directory, so the directory is the one the
 * module is installed in, the system directory "/c/zo-rt/system" (a bare
 * "kiv.ini" would be a file relative to whatever the current directory of
 * the calling process is, outside the controller's system directory).
 */

#include "ini/CveIniMgr.h"
#include "source/Common/vexCallBarrier.h"
#include "source/Common/vexframe.h"
#include "source/Utilities/vexjarvalidation.h"
#include "vexutils/vexsettings.h"
#include "zo/kel/osdep/CriticalSection.h"
#include "zo/kel/osdep/path.h"

namespace {

constexpr size_t kModulePathUnits = 260;
constexpr size_t kUrlCacheUnits = 128;
// The endpoint is read into a buffer of this size (cut to 63 characters).
constexpr size_t kEndpointValueSize = 64;

vexchar g_ModulePath[kModulePathUnits] = u"vexutils";
// Empty until the first successful fill; then one complete URL for ever.
vexchar g_LocalServerEndpoint[kUrlCacheUnits];

// Serialises the fill of the cache: concurrent first calls see either an
// empty cache (and the first of them fills it) or the complete URL.
zo::kel::osdep::CriticalSection &UrlCacheLock() {
    static zo::kel::osdep::CriticalSection lock;
    return lock;
}

zo::kel::String SettingsFileOfModule() {
    zo::kel::String directory = zo::kel::osdep::ParentPath(zo::kel::String(g_ModulePath));
    if (directory.empty())
        directory = zo::kel::osdep::GetSystemDirectory();
    return zo::kel::osdep::JoinPath(directory, zo::kel::String(u"kiv.ini"));
}

// Fills the cache; the caller holds the cache's lock. Returns the open's
// result. Without a manager the cache stays empty, so a later call tries
// again instead of keeping a URL without a port.
HRESULT FillUrlCache() {
    zo::kel::String url(u"127.0.0.1:");
    zo::kel::String path = SettingsFileOfModule();
    HRESULT hr;
    {
        ValidatedIniFile ini(path.c_str());
        hr = ini.openResult();
        if (!ini)
            return hr;
        char endpoint[kEndpointValueSize];
        if (SUCCEEDED(ini->GetString("STORAGE", "LocalServerEndpoint3", endpoint, sizeof endpoint)))
            url.append(zo::kel::String(endpoint));
        else
            url.append(u"61900");
    }
    size_t units = url.length() < kUrlCacheUnits - 1 ? url.length() : kUrlCacheUnits - 1;
    for (size_t i = 0; i < units; ++i)
        g_LocalServerEndpoint[i] = url[zo::kel::String::size_type(i)];
    g_LocalServerEndpoint[units] = 0;
    return hr;
}

} // namespace

extern "C" VEXUTILS_API HRESULT vexGetLocalConfigurationURL(vexchar **url) {
    return vex::CallBarrier("vexGetLocalConfigurationURL", [&]() -> HRESULT {
        if (!url)
            return E_FAIL;
        HRESULT hr = S_OK;
        zo::kel::String copy;
        {
            zo::kel::osdep::LockGuard<zo::kel::osdep::CriticalSection> guard(UrlCacheLock());
            if (!g_LocalServerEndpoint[0]) {
                hr = FillUrlCache();
                if (!g_LocalServerEndpoint[0])
                    return FAILED(hr) ? hr : E_FAIL;
            }
            copy = zo::kel::String(g_LocalServerEndpoint);
        }
        HRESULT copied = vexDuplicateString2(copy.c_str(), url);
        return FAILED(copied) ? copied : hr;
    });
}
