/*
 * Module identity, flags and install paths.
 */
#include "source/Utilities/vexutils.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <string>

#include "vexplatform/target.h"
#include "vexutils/vexversion.h"

#ifndef VEX_BUILD_STAMP_TAIL
#define VEX_BUILD_STAMP_TAIL "vexutils/Linux/x86_64/gcc/RelWithDebInfo"
#endif

namespace {

// "yyyy/mm/dd hh:mm:ss" from the compiler's __DATE__ ("Mmm dd yyyy") and
// __TIME__.
std::string MakeBuildStampEntry() {
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const char *date = __DATE__;
    int month = (int)((strstr(months, std::string(date, 3).c_str()) - months) / 3) + 1;
    int day = (date[4] == ' ' ? 0 : date[4] - '0') * 10 + (date[5] - '0');
    char entry[160];
    snprintf(entry, sizeof entry, "nZOVersion_Comments=%.4s/%02d/%02d %s, %s", date + 7, month, day, __TIME__,
             VEX_BUILD_STAMP_TAIL);
    return entry;
}

// The version strings, made once by the first caller (a function-local
// static: concurrent first callers wait for the one array).
struct VersionStrings {
    VersionStrings() : stamp(MakeBuildStampEntry()) {
        entries[0] = "nZOVersion_CompanyName=The vexutils developers";
        entries[1] = "nZOVersion_LegalCopyright=Copyright (c) the vexutils developers";
        entries[2] = "nZOVersion_ProductName=QNT_VEX_UTILS";
        entries[3] = "nZOVersion_OriginalFilename=vexutils.out";
        entries[4] = "nZOVersion_FileDescription=VEX storage utility functions";
        entries[5] = "nZOVersion_ProductVersion=18.5.0f0";
        entries[6] = "nZOVersion_FileVersion=18.5.0f0";
        entries[7] = "nZOVersion_InternalName=QNT_VEX_UTILS 18.5.0f0";
        entries[8] = stamp.c_str();
        entries[9] = nullptr;
    }
    std::string stamp;
    const char *entries[10];
};

bool g_UsingZORPC = true;
bool g_StandAlone = true;

std::atomic<SEM_ID> g_KivInitCS{nullptr};
int g_KivInitRecursion = 0;
bool g_PathInitialized = false;
char g_KivCurrentPathAnsi[1024];
char g_VexCurrentPathAnsi[1024];

} // namespace

extern "C" VEXUTILS_API const char *const *nZOVersion_QNT_VEX_UTILS_getVersionStringArray(void) {
    static const VersionStrings strings;
    return strings.entries;
}

extern "C" VEXUTILS_API const char *vexutilsVersion(void) { return VEXUTILS_VERSION_STRING; }

extern "C" VEXUTILS_API bool vexUseZORPC(void) { return g_UsingZORPC; }

extern "C" VEXUTILS_API bool vexStandAlone(void) { return g_StandAlone; }

extern "C" VEXUTILS_API HRESULT vexSetFileSecurity(const vexchar *) { return S_OK; }

namespace vex {

namespace {
SEM_ID KivInitLock() {
    // Made once, also without the module start: of two tasks that both find
    // no lock, the first to publish its semaphore wins and the other deletes
    // its own.
    SEM_ID sem = g_KivInitCS.load(std::memory_order_acquire);
    if (sem)
        return sem;
    SEM_ID made = semMCreate(SEM_Q_PRIORITY | SEM_DELETE_SAFE | SEM_INVERSION_SAFE);
    if (g_KivInitCS.compare_exchange_strong(sem, made, std::memory_order_acq_rel, std::memory_order_acquire))
        return made;
    if (made)
        semDelete(made);
    return sem;
}
} // namespace

// The path unit's start: the lock of the one-time path set-up.
void PathUnitStart() {
    KivInitLock();
    g_KivInitRecursion = 0;
}

void PathUnitStop() {
    if (SEM_ID sem = g_KivInitCS.exchange(nullptr))
        semDelete(sem);
}

void KivInitialize() {
    // The module's start makes the lock before any caller can race; a
    // program that uses the library's objects without it still gets one.
    SEM_ID lock = KivInitLock();
    semTake(lock, WAIT_FOREVER);
    ++g_KivInitRecursion;
    if (!g_PathInitialized) {
        g_PathInitialized = true;
        char path[128];
        strncpy(path, "/c/zo-rt/system", sizeof path - 1);
        path[sizeof path - 1] = 0;
        strncpy(g_KivCurrentPathAnsi, path, sizeof g_KivCurrentPathAnsi - 1);
        strncpy(g_VexCurrentPathAnsi, path, sizeof g_VexCurrentPathAnsi - 1);
    }
    --g_KivInitRecursion;
    semGive(lock);
}

const char *GetInstallPathAnsi() {
    KivInitialize();
    return g_VexCurrentPathAnsi[0] ? g_VexCurrentPathAnsi : nullptr;
}

} // namespace vex
