/*
 * Comparison of wide text with a fixed name, without regard to the case of
 * ASCII letters. A null text compares like an empty one. Used by the
 * readers of type names, storage classes, client kinds and booleans.
 */
#ifndef VEXUTILS_COMMON_VEXTEXTCOMPARE_H
#define VEXUTILS_COMMON_VEXTEXTCOMPARE_H

#include "vexutils/vexdefs.h"

namespace vex {

inline vexchar AsciiLower(vexchar c) { return (c >= u'A' && c <= u'Z') ? (vexchar)(c - u'A' + u'a') : c; }

// True when `text` equals `name` with ASCII letters compared case-blind.
inline bool EqualsIgnoringAsciiCase(const vexchar *text, const vexchar *name) {
    if (!text)
        text = u"";
    for (;; ++text, ++name) {
        if (AsciiLower(*text) != AsciiLower(*name))
            return false;
        if (*text == 0)
            return true;
    }
}

} // namespace vex

#endif
