/*
 * Letter case as the C locale has it, whatever locale the process has set:
 * only 'a'-'z' and 'A'-'Z' change (toupper and tolower in the C locale).
 *
 * Every rule that compares names or paths without regard to case uses it
 * (lock names, fragment paths, the INI engine's names), so two processes
 * agree on them whatever their locales, and the rule costs no call.
 */
#ifndef ZO_KEL_LETTERS_H
#define ZO_KEL_LETTERS_H

#include <stddef.h>
#include <string.h>

namespace zo {
namespace kel {

// `unit` upper-cased: a unit of 8-bit or 16-bit text.
constexpr unsigned UpperC(unsigned unit) { return unit - 'a' < 26u ? unit - 32u : unit; }
inline char UpperC(char c) { return char(UpperC(unsigned((unsigned char)c))); }

// UpperC of each of the eight bytes of `w` at once.
constexpr unsigned long long UpperC8(unsigned long long w) {
    const unsigned long long ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
    const unsigned long long seven = w & ~high;
    const unsigned long long atLeastA = seven + (0x80 - 'a') * ones;  // high bit: byte >= 'a'
    const unsigned long long aboveZ = seven + (0x80 - 'z' - 1) * ones; // high bit: byte > 'z'
    const unsigned long long lower = atLeastA & ~aboveZ & ~w & high;
    return w - (lower >> 2); // 0x80 >> 2 is the 0x20 between the cases
}

// Texts compared and hashed without regard to case, eight bytes at a time:
// one rule for the INI engine's names and the start-up's indexes of paths.
// Reads never go past a text (the loads may overlap; texts of one length
// are read alike), so equal texts give equal words.
namespace letters {
inline unsigned long long Load8(const unsigned char *p) {
    unsigned long long w;
    memcpy(&w, p, 8);
    return w;
}
inline unsigned long long Load4(const unsigned char *p) {
    unsigned int w;
    memcpy(&w, p, 4);
    return w;
}
// The last n bytes (0 to 8) of a text as one word.
inline unsigned long long Tail(const unsigned char *p, size_t n) {
    if (n >= 4)
        return Load4(p) | (Load4(p + n - 4) << 32);
    if (n > 0)
        return (unsigned long long)p[0] | ((unsigned long long)p[n / 2] << 8) | ((unsigned long long)p[n - 1] << 16);
    return 0;
}
inline unsigned long long Mix(unsigned long long h) {
    h *= 0xD6E8FEB86659FD93ull;
    return h ^ (h >> 29);
}
} // namespace letters

// A 64-bit hash of the n bytes at `p` with their letters upper-cased
// (UpperC): texts equal but for case hash alike. Words of eight while more
// than eight bytes are left, then the last 0 to 8 as one (letters::Tail).
inline unsigned long long UpperHash(const unsigned char *p, size_t n) {
    unsigned long long h = 0x9E3779B97F4A7C15ull ^ n;
    for (; n > 8; n -= 8, p += 8)
        h = letters::Mix(h ^ UpperC8(letters::Load8(p)));
    return letters::Mix(h ^ UpperC8(letters::Tail(p, n)));
}

// Whether a[0..n) and b[0..n) are equal with their letters upper-cased,
// read as UpperHash reads them.
inline bool SameUpper(const unsigned char *a, const unsigned char *b, size_t n) {
    for (; n > 8; n -= 8, a += 8, b += 8)
        if (UpperC8(letters::Load8(a)) != UpperC8(letters::Load8(b)))
            return false;
    return UpperC8(letters::Tail(a, n)) == UpperC8(letters::Tail(b, n));
}

} // namespace kel
} // namespace zo

#endif
