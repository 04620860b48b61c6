/*
 * Wide text in tests: readable 8-bit copies of library strings, and
 * freeing of the strings the library hands out.
 */
#ifndef VEXTEST_COMMON_TEXT_HELPERS_H
#define VEXTEST_COMMON_TEXT_HELPERS_H

#include <stdio.h>

#include <string>

#include "vexutils/vexdefs.h"
#include "vexutils/vexframe.h"

namespace vextest {

// ASCII copy of a wide text ("<null>" for null; other units as \uXXXX).
inline std::string Narrow(const vexchar *text) {
    if (!text)
        return "<null>";
    std::string out;
    for (; *text; ++text) {
        if (*text >= 0x20 && *text < 0x7F) {
            out += (char)*text;
        } else {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04X", (unsigned)*text);
            out += buf;
        }
    }
    return out;
}

// Narrow(text), then frees the library's block.
inline std::string Take(vexchar *text) {
    std::string out = Narrow(text);
    vexFree(text);
    return out;
}

inline std::u16string Wide(const std::string &ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// The canonical text of a GUID, written here from the field values.
inline std::string CanonicalText(const GUID &g) {
    char buf[64];
    snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", (unsigned)g.Data1,
             (unsigned)g.Data2, (unsigned)g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
             g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

inline bool SameGuid(const GUID &a, const GUID &b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i])
            return false;
    return true;
}

} // namespace vextest

#endif
