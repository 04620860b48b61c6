/*
 * Inside the INI engine: names as the look-ups see them. Two names compare
 * equal when they are equal after skipping surrounding whitespace and
 * upper-casing ASCII letters; the hash below hashes exactly that form, and
 * names of known length are confirmed eight bytes at a time. Included by
 * the engine's own files only (after IniModel.h).
 */
#ifndef VEXUTILS_INI_ININAMES_H
#define VEXUTILS_INI_ININAMES_H

#include "ini/IniModel.h"

#include <string.h>

namespace ini {

// The hash of a name already without surrounding whitespace (NameHash):
// the case-blind hash of zo/kel/Letters.h, folded to 32 bits.
inline uint32_t TrimmedHash(const unsigned char *p, size_t n) {
    const uint64_t h = zo::kel::UpperHash(p, n);
    return (uint32_t)(h ^ (h >> 32));
}

// The comparison of both look-ups: leading whitespace skipped, letters
// compared upper-cased, whitespace left over at the end of either name
// ignored. The sign tells which name sorts first. A null given name is empty.
int CompareNames(const char *given, const char *stored);

// A name to look up: as given (for the byte-wise comparison), without its
// surrounding whitespace, and its hash.
struct Query {
    const char *given;
    const unsigned char *text;
    size_t length;
    uint32_t hash;
};

inline Query MakeQuery(const char *name) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(name);
    while (IsSpace(*p))
        ++p;
    size_t n = strlen(reinterpret_cast<const char *>(p));
    while (n > 0 && IsSpace(p[n - 1]))
        --n;
    return Query{name, p, n, TrimmedHash(p, n)};
}

// A name already without surrounding whitespace and zero-terminated at its end.
inline Query TrimmedQuery(const char *name, size_t length, uint32_t hash) {
    return Query{name, reinterpret_cast<const unsigned char *>(name), length, hash};
}

// What a stored name keeps for the word-wise confirmation: its length when
// it has no whitespace at either end (then two names compare equal exactly
// when they are as long and equal byte for byte after upper-casing).
inline uint16_t FastLength(const char *name, size_t length) {
    if (length == 0 || length >= kIniSlowName || IsSpace((unsigned char)name[0]) ||
        IsSpace((unsigned char)name[length - 1]))
        return kIniSlowName;
    return (uint16_t)length;
}

// a[0..n) and b[0..n) equal after upper-casing ASCII letters.
using zo::kel::SameUpper;

} // namespace ini

#endif
