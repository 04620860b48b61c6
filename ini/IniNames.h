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

// ASCII a-z of eight bytes at once to A-Z; other bytes unchanged.
inline uint64_t UpperWord(uint64_t w) { return zo::kel::UpperC8(w); }

inline uint64_t Mix(uint64_t h) {
    h *= 0xD6E8FEB86659FD93ull;
    return h ^ (h >> 29);
}

inline uint64_t Load64(const unsigned char *p) {
    uint64_t w;
    memcpy(&w, p, 8);
    return w;
}

inline uint64_t Load32(const unsigned char *p) {
    uint32_t w;
    memcpy(&w, p, 4);
    return w;
}

// The hash of a name already without surrounding whitespace (NameHash).
inline uint32_t TrimmedHash(const unsigned char *p, size_t n) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    for (; n > 8; n -= 8, p += 8)
        h = Mix(h ^ UpperWord(Load64(p)));
    // The last 1 to 8 bytes, read without going past the name (the two
    // loads may overlap; equal names still give equal words).
    uint64_t w;
    if (n >= 4)
        w = Load32(p) | (Load32(p + n - 4) << 32);
    else if (n > 0)
        w = (uint64_t)p[0] | ((uint64_t)p[n / 2] << 8) | ((uint64_t)p[n - 1] << 16);
    else
        w = 0;
    h = Mix(h ^ UpperWord(w));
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
inline bool SameUpper(const unsigned char *a, const unsigned char *b, size_t n) {
    for (; n > 8; n -= 8, a += 8, b += 8)
        if (UpperWord(Load64(a)) != UpperWord(Load64(b)))
            return false;
    uint64_t x, y;
    if (n == 8) {
        x = Load64(a);
        y = Load64(b);
    } else if (n >= 4) {
        x = Load32(a) | (Load32(a + n - 4) << 32);
        y = Load32(b) | (Load32(b + n - 4) << 32);
    } else if (n > 0) {
        x = (uint64_t)a[0] | ((uint64_t)a[n / 2] << 8) | ((uint64_t)a[n - 1] << 16);
        y = (uint64_t)b[0] | ((uint64_t)b[n / 2] << 8) | ((uint64_t)b[n - 1] << 16);
    } else {
        return true;
    }
    return UpperWord(x) == UpperWord(y);
}

} // namespace ini

#endif
