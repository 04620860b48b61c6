/*
 * The order of GUIDs in the registrar's component table and binding-class
 * maps: Data1 as unsigned 32-bit, then Data2, then Data3 as unsigned 16-bit,
 * then the eight bytes of Data4 one by one as unsigned bytes; the first
 * difference decides. Made from the field values, never from the bytes of
 * the structure in memory.
 */
#ifndef VEXUTILS_COMMON_VEXGUIDORDER_H
#define VEXUTILS_COMMON_VEXGUIDORDER_H

#include <string.h>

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

struct GuidEqual {
    bool operator()(const GUID &a, const GUID &b) const noexcept { return GuidsEqual(a, b); }
};

// A hash for GUIDs that GuidsEqual calls equal, made from the field values
// as the order is.
struct GuidHash {
    size_t operator()(const GUID &g) const noexcept {
        // Data4's eight byte values as one word (an array of bytes: no
        // padding, no order of its own).
        uint64_t low;
        memcpy(&low, g.Data4, sizeof low);
        const uint64_t high = (uint64_t(g.Data1) << 32) | (uint64_t(g.Data2) << 16) | g.Data3;
        // Two multiply-and-fold rounds mix both halves into every bit.
        uint64_t h = (high ^ (low * 0x9E3779B97F4A7C15ull)) * 0xC2B2AE3D27D4EB4Full;
        return size_t(h ^ (h >> 29));
    }
};

} // namespace vex

#endif
