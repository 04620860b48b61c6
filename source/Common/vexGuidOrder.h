/*
 * The order of GUIDs in the registrar's component table and binding-class
 * maps: Data1 as unsigned 32-bit, then Data2, then Data3 as unsigned 16-bit,
 * then the eight bytes of Data4 one by one as unsigned bytes; the first
 * difference decides. Made from the field values, never from the bytes of
 * the structure in memory.
 */
#ifndef VEXUTILS_COMMON_VEXGUIDORDER_H
#define VEXUTILS_COMMON_VEXGUIDORDER_H

#include "vexutils/vexdefs.h"

namespace vex {

inline int CompareGuids(const GUID &a, const GUID &b) noexcept {
    if (a.Data1 != b.Data1)
        return a.Data1 < b.Data1 ? -1 : 1;
    if (a.Data2 != b.Data2)
        return a.Data2 < b.Data2 ? -1 : 1;
    if (a.Data3 != b.Data3)
        return a.Data3 < b.Data3 ? -1 : 1;
    for (int i = 0; i < 8; ++i) {
        if (a.Data4[i] != b.Data4[i])
            return a.Data4[i] < b.Data4[i] ? -1 : 1;
    }
    return 0;
}

inline bool GuidsEqual(const GUID &a, const GUID &b) noexcept { return CompareGuids(a, b) == 0; }

inline bool GuidIsNull(const GUID &g) noexcept {
    static const GUID null = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
    return CompareGuids(g, null) == 0;
}

struct GuidLess {
    bool operator()(const GUID &a, const GUID &b) const noexcept { return CompareGuids(a, b) < 0; }
};

} // namespace vex

#endif
