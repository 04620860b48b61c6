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

} // namespace kel
} // namespace zo

#endif
