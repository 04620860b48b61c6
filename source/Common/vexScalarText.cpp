/*
 * Scalar text: booleans, 32-bit integers and 64-bit floating-point values
 * to and from wide text, the structure text of a GUID and the order of
 * GUIDs.
 *
 * Numbers are read and written by the C library (strtol, strtoul, strtod,
 * sprintf) on 8-bit text converted through the system code page, so the
 * texts are those the C library gives. The controller's `long` is 32 bits
 * and this host's is 64: values out of the 32-bit range are given the
 * limit values a 32-bit strtol/strtoul returns, and every other result is
 * the one the 32-bit functions give.
 */
#include "vexutils/vexguid.h"
#include "source/Common/vexCallBarrier.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "source/Common/vexTextCompare.h"
#include "vexutils/vexframe.h"
#include "zo/kel/StringBase.h"

namespace {

// A new vexAlloc block holding `text` as wide text; null if the allocation
// fails. No out-of-memory report: the conversions' callers get null.
vexchar *NewWideFromNarrow(const char *text) {
    zo::kel::String wide(text);
    size_t bytes = ((size_t)wide.length() + 1) * sizeof(vexchar);
    vexchar *block = static_cast<vexchar *>(vexAlloc((int32_t)bytes));
    if (block)
        memcpy(block, wide.c_str(), bytes);
    return block;
}

// The 8-bit form of a wide text; a null text is empty.
zo::kel::String8 Narrow(const vexchar *text) { return zo::kel::String8(text); }

const char *SkipSpace(const char *p) {
    while (isspace((unsigned char)*p))
        ++p;
    return p;
}

int Compare(uint32_t a, uint32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

} // namespace

extern "C" VEXUTILS_API BOOL vexBoolFromString(const vexchar *text) {
    return vex::CallBarrierOr<BOOL>("vexBoolFromString", FALSE, [&]() -> BOOL {
        static const vexchar *const kTrue[] = {u"true", u"t", u"yes", u"y"};
        for (const vexchar *name : kTrue)
            if (vex::EqualsIgnoringAsciiCase(text, name))
                return 1;
        return 0;
    });
}

extern "C" VEXUTILS_API const vexchar *vexBoolToString(BOOL value) { return value ? u"True" : u"False"; }

extern "C" VEXUTILS_API int32_t vexI32FromString(const vexchar *text) {
    return vex::CallBarrierOr<int32_t>("vexI32FromString", 0, [&]() -> int32_t {
        zo::kel::String8 narrow = Narrow(text);
        long value = strtol(narrow.c_str(), nullptr, 10);
        // A 32-bit strtol stops at its own limits.
        if (value > INT32_MAX)
            return INT32_MAX;
        if (value < INT32_MIN)
            return INT32_MIN;
        return (int32_t)value;
    });
}

extern "C" VEXUTILS_API uint32_t vexU32FromString(const vexchar *text) {
    return vex::CallBarrierOr<uint32_t>("vexU32FromString", 0u, [&]() -> uint32_t {
        zo::kel::String8 narrow = Narrow(text);
        const char *start = SkipSpace(narrow.c_str());
        bool negative = *start == '-';
        errno = 0;
        unsigned long value = strtoul(start, nullptr, 10);
        if (errno == ERANGE)
            return UINT32_MAX;
        // strtoul negates the magnitude it read; a 32-bit strtoul gives its
        // limit when that magnitude does not fit 32 bits, and otherwise the
        // magnitude negated in 32 bits.
        unsigned long magnitude = negative ? 0ul - value : value;
        if (magnitude > UINT32_MAX)
            return UINT32_MAX;
        return negative ? 0u - (uint32_t)magnitude : (uint32_t)magnitude;
    });
}

extern "C" VEXUTILS_API double vexF64FromString(const vexchar *text) {
    return vex::CallBarrierOr<double>("vexF64FromString", 0.0, [&]() -> double {
        zo::kel::String8 narrow = Narrow(text);
        return strtod(narrow.c_str(), nullptr);
    });
}

extern "C" VEXUTILS_API vexchar *vexI32ToString(int32_t value) {
    return vex::CallBarrierOr<vexchar *>("vexI32ToString", nullptr, [&]() -> vexchar * {
        char buffer[32];
        snprintf(buffer, sizeof buffer, "%ld", (long)value);
        return NewWideFromNarrow(buffer);
    });
}

extern "C" VEXUTILS_API vexchar *vexU32ToString(uint32_t value) {
    return vex::CallBarrierOr<vexchar *>("vexU32ToString", nullptr, [&]() -> vexchar * {
        char buffer[32];
        snprintf(buffer, sizeof buffer, "%lu", (unsigned long)value);
        return NewWideFromNarrow(buffer);
    });
}

extern "C" VEXUTILS_API vexchar *vexF64ToString(double value) {
    return vex::CallBarrierOr<vexchar *>("vexF64ToString", nullptr, [&]() -> vexchar * {
        // "%.15g" needs at most 23 bytes ("-1.23456789012346e-308").
        char buffer[64];
        snprintf(buffer, sizeof buffer, "%.15g", value);
        return NewWideFromNarrow(buffer);
    });
}

extern "C" VEXUTILS_API vexchar *vexGuidToStructString(GUID guid) {
    return vex::CallBarrierOr<vexchar *>("vexGuidToStructString", nullptr, [&]() -> vexchar * {
        char buffer[128];
        snprintf(buffer, sizeof buffer, "{%#lx,%#hx,%#hx,{%#hx,%#hx,%#hx,%#hx,%#hx,%#hx,%#hx,%#hx}}",
                 (unsigned long)guid.Data1, (unsigned short)guid.Data2, (unsigned short)guid.Data3,
                 (unsigned short)guid.Data4[0], (unsigned short)guid.Data4[1], (unsigned short)guid.Data4[2],
                 (unsigned short)guid.Data4[3], (unsigned short)guid.Data4[4], (unsigned short)guid.Data4[5],
                 (unsigned short)guid.Data4[6], (unsigned short)guid.Data4[7]);
        return NewWideFromNarrow(buffer);
    });
}

extern "C" VEXUTILS_API int32_t vexDceGuidCompare(const GUID *a, const GUID *b) {
    static const GUID kNull = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
    if (!a)
        a = &kNull;
    if (!b)
        b = &kNull;
    // The numeric order of the fields, never the bytes in memory.
    if (int c = Compare(a->Data1, b->Data1))
        return c;
    if (int c = Compare(a->Data2, b->Data2))
        return c;
    if (int c = Compare(a->Data3, b->Data3))
        return c;
    for (int i = 0; i < 8; ++i)
        if (int c = Compare(a->Data4[i], b->Data4[i]))
            return c;
    return 0;
}
