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

} // namespace kel
} // namespace zo

#endif
