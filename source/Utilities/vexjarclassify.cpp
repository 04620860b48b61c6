/*
 * The jar's path, the classifiers of default and offline storages, and the
 * endpoint cycle of offline storages.
 */
#include <string.h>

#include "source/Common/vexframe.h"
#include "source/Common/vexCallBarrier.h"
#include "source/Utilities/vexsettingsinternal.h"
#include "vexutils/vexframe.h"
#include "vexutils/vexsettings.h"
#include "zo/kel/Letters.h"
#include "zo/kel/osdep/path.h"

namespace {

inline char16_t UpperUnit(char16_t unit) { return char16_t(zo::kel::UpperC(unsigned(unit))); }

// Whether [begin, end) equals `name` without regard to ASCII letter case.
bool EqualsIgnoringCase(const vexchar *begin, const vexchar *end, const char16_t *name) {
    // A null `end` is not needed as a terminator here: the range is bounded by pointers, so a
    // segment inside a longer string can be compared without copying it.
    for (; begin < end; ++begin, ++name) {
        // Testing `*name` first stops at its terminator, so a longer range such as "config.vex2"
        // fails at the "2" and nothing past `name` is read.
        if (!*name || UpperUnit(*begin) != UpperUnit(*name))
            return false;
    }
    // The range may run out first: "config.ve" leaves "x" unmatched and so is not equal.
    return *name == 0;
}

constexpr char16_t kOfflineMarker[] = u"VEXOFFLINESTORAGE=";
// The array holds 19 units with its terminator; taking one off leaves the 18 that must match.
constexpr size_t kOfflineMarkerLength = sizeof kOfflineMarker / sizeof kOfflineMarker[0] - 1;

} // namespace

// The caller owns the returned array and must free it with delete[].
vexchar *GetJarPath() {
    zo::kel::String path = zo::kel::osdep::GetSystemDirectory();
    zo::kel::osdep::AppendSeparator(path);
    path.append(u"vexjar.ini");
    vexchar *copy = new vexchar[path.length() + 1];
    memcpy(copy, path.c_str(), (path.length() + 1) * sizeof(vexchar));
    return copy;
}

extern "C" VEXUTILS_API BOOL vexIsDefaultStorage(const vexchar *path) {
    return vex::CallBarrierOr<BOOL>("vexIsDefaultStorage", FALSE, [&]() -> BOOL {
        if (!path)
            return TRUE;
        const vexchar *end = path + vexStringLength(path);
        const vexchar *name = end;
        // Only '/' separates segments. "/data/Config3.VEX" leaves "Config3.VEX", which matches,
        // while a path ending in '/' leaves an empty name, which does not.
        while (name > path && name[-1] != u'/')
            --name;
        return EqualsIgnoringCase(name, end, u"config.vex") || EqualsIgnoringCase(name, end, u"config3.vex");
    });
}

// Without a marker, `*storageName` is left untouched, so callers must look at `*isOffline` first.
extern "C" VEXUTILS_API HRESULT vexIsOfflineStorage(const vexchar *text, BOOL *isOffline, vexchar **storageName) {
    return vex::CallBarrier("vexIsOfflineStorage", [&]() -> HRESULT {
        if (!isOffline)
            return E_POINTER;
        *isOffline = FALSE;
        if (!text)
            return S_OK;
        const vexchar *marker = nullptr;
        for (const vexchar *p = text; *p && !marker; ++p) {
            size_t i = 0;
            // Case matters here, and the text's terminator never equals a marker unit, so the
            // comparison cannot run past the end.
            while (i < kOfflineMarkerLength && p[i] == kOfflineMarker[i])
                ++i;
            if (i == kOfflineMarkerLength)
                marker = p;
        }
        if (!marker)
            return S_OK;
        *isOffline = TRUE;
        if (!storageName)
            return S_OK;
        *storageName = nullptr;
        const vexchar *begin = marker + kOfflineMarkerLength;
        const vexchar *end = begin;
        // "VEXOFFLINESTORAGE=abc:x" gives "abc"; nothing after '=' gives an empty string.
        while (*end && *end != u':')
            ++end;
        size_t units = size_t(end - begin);
        vexchar *name = static_cast<vexchar *>(vexAlloc(int32_t((units + 1) * sizeof(vexchar))));
        if (name) {
            memcpy(name, begin, units * sizeof(vexchar));
            name[units] = 0;
            *storageName = name;
        }
        return S_OK;
    });
}

namespace vex {

int32_t NextOfflineEndpoint(const char *current) {
    // Computed in 64 bits: the largest value atoi can give still wraps
    // instead of overflowing.
    int64_t next = int64_t(TargetStrtol(current)) + 1;
    // The last endpoint is still handed out; only the step after it returns to the first.
    if (next > kLastOfflineEndpoint)
        next = kFirstOfflineEndpoint;
    return int32_t(next);
}

} // namespace vex
