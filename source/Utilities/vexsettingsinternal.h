/*
 * The settings readers' and the jar's own building blocks: the paths of the
 * settings file and the jar, the check of offline storage names, the number
 * text of the settings, the endpoint cycle, and the internal jar functions.
 */
#ifndef VEXUTILS_UTILITIES_VEXSETTINGSINTERNAL_H
#define VEXUTILS_UTILITIES_VEXSETTINGSINTERNAL_H

#include <stdint.h>

#include "vexutils/vexdefs.h"
#include "zo/kel/StringBase.h"

// The jar's path "/c/zo-rt/system/vexjar.ini" as a new string; free it with
// delete[].
vexchar *GetJarPath();

// The endpoint of an offline storage: its value in "OfflineStorageSection"
// when the storage is listed there, else the next endpoint of the cycle
// (which advances "NextEndpt"). The whole look-up or allocation happens
// under one acquisition of the jar's lock. The result of the jar's save (or
// of its open when no manager resulted; `endpoint` is then unchanged);
// E_POINTER for a null name.
HRESULT GetOfflineStorageEndpoint(const vexchar *storageName, zo::kel::String &endpoint);

// The last server cookie from the jar; a jar without one gets 0 stored.
// The result of the jar's open, or of its save when 0 was stored.
HRESULT GetLastServerCookie(int32_t *cookie);

namespace vex {

// Sections and keys of the jar.
constexpr const char kJarOfflineSection[] = "OfflineStorageSection";
constexpr const char kJarNextEndpointKey[] = "NextEndpt";
constexpr const char kJarProcessIdKey[] = "ServerProcessID";
constexpr const char kJarCookieSection[] = "CookieSection";
constexpr const char kJarCookieKey[] = "LastServerCookie";
constexpr const char kJarServerSection[] = "ServerSection";
constexpr const char kJarIdentityKey[] = "ServerIdentity";

// The endpoints the allocation hands out, in a cycle.
constexpr int32_t kFirstOfflineEndpoint = 61901;
constexpr int32_t kLastOfflineEndpoint = 62100;

// The value stored as "NextEndpt" after `current` was handed out: its
// leading decimal integer (as atoi reads it) plus one, back to 61901 past
// 62100.
int32_t NextOfflineEndpoint(const char *current);

// The C library's number readers as they behave on the controller, whose
// long is 32 bits: out-of-range values saturate at the 32-bit limits (and
// strtoul negates a negative number modulo 2^32). Null reads as 0.
int32_t TargetStrtol(const char *text);
uint32_t TargetStrtoul(const char *text);

// E_INVALIDARG for an offline storage name that cannot name a settings file
// of its own in the system directory: one holding "/" or "\" (in its wide
// or its 8-bit form), one whose settings file would have the jar's lock
// name, so that looking up its endpoint would wait for the lock the same
// call holds, or one whose settings file would share its checksum companion
// with the registration database ("vex" in any letter case: "vex.ini" and
// "vex.ver" both have "vex.ve5"), so that reading its settings would check
// the file against the database's digest and quarantine it. S_OK for every
// other name.
HRESULT CheckOfflineStorageName(const vexchar *storageName);

// E_INVALIDARG for a storage name that the jar's look-up would take for
// "NextEndpt" (letter case and surrounding blanks ignored, as keys are
// compared): it would be handed the next endpoint without advancing it.
HRESULT CheckEndpointStorageName(const vexchar *storageName);

// E_INVALIDARG for a storage name that the jar would take for one of its
// own sections ("OfflineStorageSection", "CookieSection", "ServerSection").
HRESULT CheckJarSectionStorageName(const vexchar *storageName);

// The settings file: "/c/zo-rt/system/" + storage name + ".ini" for an
// offline storage (both `offline` and `storageName` given), else
// "/c/zo-rt/system/kiv.ini". E_INVALIDARG (path untouched) for a refused
// storage name.
HRESULT SettingsFilePath(BOOL offline, const vexchar *storageName, zo::kel::String &path);

} // namespace vex

#endif
