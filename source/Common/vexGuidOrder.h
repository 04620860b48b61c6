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
#include "zo/kel/Guid.h"

namespace vex {

inline int CompareGuids(const GUID &a, const GUID &b) noexcept { return zo::kel::CompareGuidFields(a, b); }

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
