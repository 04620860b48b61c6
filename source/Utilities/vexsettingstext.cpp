/*
 * Number text of the settings and the settings file of a storage, with the
 * check that keeps an offline storage's settings file inside the system
 * directory and off the jar's lock.
 */
#include <stdint.h>
#include <strings.h>

#include <initializer_list>

#include <memory>
#include <string>

#include "ini/CveIniMgr.h"
#include "ini/IniEngine.h"
#include "source/Utilities/vexsettingsinternal.h"
#include "zo/kel/osdep/path.h"

namespace {

// The registration database, whose companion no settings file may share.
constexpr char16_t kRegistrationDatabaseName[] = u"vex.ver";

inline bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Sign and magnitude of the leading decimal number of `text` as strtol
// reads it; the magnitude saturates just above 2^32.
void ReadDecimal(const char *text, bool &negative, uint64_t &magnitude) {
    negative = false;
    magnitude = 0;
    if (!text)
        return;
    while (IsSpace(*text))
        ++text;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    for (; *text >= '0' && *text <= '9'; ++text) {
        magnitude = magnitude * 10 + uint64_t(*text - '0');
        if (magnitude > 0x100000000ull)
            magnitude = 0x100000001ull;
    }
}

bool HoldsSeparator(const char16_t *text) {
    for (; *text; ++text)
        if (*text == u'/' || *text == u'\\')
            return true;
    return false;
}

bool HoldsSeparator(const char *text) {
    for (; *text; ++text)
        if (*text == '/' || *text == '\\')
            return true;
    return false;
}

zo::kel::String SystemDirectoryWithSeparator() {
    zo::kel::String dir = zo::kel::osdep::GetSystemDirectory();
    zo::kel::osdep::AppendSeparator(dir);
    return dir;
}

} // namespace

namespace vex {

int32_t TargetStrtol(const char *text) {
    bool negative;
    uint64_t magnitude;
    ReadDecimal(text, negative, magnitude);
    if (negative)
        return magnitude >= 0x80000000ull ? INT32_MIN : -int32_t(magnitude);
    return magnitude > 0x7FFFFFFFull ? INT32_MAX : int32_t(magnitude);
}

uint32_t TargetStrtoul(const char *text) {
    bool negative;
    uint64_t magnitude;
    ReadDecimal(text, negative, magnitude);
    if (magnitude > 0xFFFFFFFFull)
        return UINT32_MAX;
    return negative ? uint32_t(0u - uint32_t(magnitude)) : uint32_t(magnitude);
}

HRESULT CheckOfflineStorageName(const vexchar *storageName) {
    if (!storageName)
        return S_OK;
    if (HoldsSeparator(storageName))
        return E_INVALIDARG;
    // The file name is made from the 8-bit form: check that too, whatever
    // the code page makes of the name.
    zo::kel::String8 name8(storageName);
    if (HoldsSeparator(name8.c_str()))
        return E_INVALIDARG;
    // The lock names as the INI manager forms them from the 8-bit paths.
    zo::kel::String settingsFile = SystemDirectoryWithSeparator();
    settingsFile.append(storageName);
    settingsFile.append(u".ini");
    std::unique_ptr<vexchar[]> jarFile(GetJarPath());
    const std::string jarLock = CveIniFileLock::LockName(IniPathToAnsi(jarFile.get()).c_str());
    const std::string settingsFile8 = IniPathToAnsi(settingsFile.c_str());
    if (CveIniFileLock::LockName(settingsFile8.c_str()) == jarLock)
        return E_INVALIDARG;
    // The target's file system ignores letter case.
    zo::kel::String database = SystemDirectoryWithSeparator();
    database.append(kRegistrationDatabaseName);
    if (strcasecmp(IniChecksumFileName(settingsFile8).c_str(),
                   IniChecksumFileName(IniPathToAnsi(database.c_str())).c_str()) == 0)
        return E_INVALIDARG;
    return S_OK;
}

namespace {

// Whether the jar's look-ups take the 8-bit form of `storageName` for one
// of `names`.
bool IsOneOfTheJarsNames(const vexchar *storageName, std::initializer_list<const char *> names) {
    if (!storageName)
        return false;
    const zo::kel::String8 name8(storageName);
    for (const char *name : names)
        if (IniCompareNames(name8.c_str(), name) == 0)
            return true;
    return false;
}

} // namespace

HRESULT CheckEndpointStorageName(const vexchar *storageName) {
    return IsOneOfTheJarsNames(storageName, {kJarNextEndpointKey}) ? E_INVALIDARG : S_OK;
}

HRESULT CheckJarSectionStorageName(const vexchar *storageName) {
    return IsOneOfTheJarsNames(storageName, {kJarOfflineSection, kJarCookieSection, kJarServerSection})
               ? E_INVALIDARG
               : S_OK;
}

HRESULT SettingsFilePath(BOOL offline, const vexchar *storageName, zo::kel::String &path) {
    zo::kel::String file = SystemDirectoryWithSeparator();
    if (offline && storageName) {
        HRESULT hr = CheckOfflineStorageName(storageName);
        if (FAILED(hr))
            return hr;
        file.append(storageName);
        file.append(u".ini");
    } else {
        file.append(u"kiv.ini");
    }
    path.swap(file);
    return S_OK;
}

} // namespace vex
