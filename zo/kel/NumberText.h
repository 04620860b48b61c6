/*
 * Integers as digit text and back, in any base from 2 to 36, with the digit
 * table "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ".
 *
 * IntegerToString(out, value, base) writes the digits of `value`, most
 * significant first: no sign, no leading zeros, "0" for 0. The 8-, 16- and
 * 32-bit forms and the unsigned 64-bit form write the unsigned bit pattern
 * (an int32_t of -1 in base 16 is "FFFFFFFF"); the signed 64-bit form works
 * with the sign, so a negative value throws UnableToConvert. A base of 0,
 * 1 or above 36 throws UnableToConvert. `out` is assigned only on success.
 *
 * StringToInteger<T>(text, length, base, &negative) reads [text,
 * text + length): leading blanks (unless skipBlanks is false), one "-" (sets
 * *negative) or "+", for base 16 a "0x"/"0X" prefix when more than two
 * characters remain, then digits of the base in either letter case up to
 * the end. No digits, any character that is not a digit of the base, or a
 * value beyond the type throws UnableToConvert. Signed types in base 10
 * take the sign (the result must have the sign that was written); in other
 * bases the digits are the bit pattern ("FF" as int8_t is -1) and "-" only
 * sets the flag. Unsigned types never negate. Defined for the eight types
 * int8_t .. uint64_t.
 */
#ifndef ZO_KEL_NUMBERTEXT_H
#define ZO_KEL_NUMBERTEXT_H

#include <stddef.h>
#include <stdint.h>

#include "zo/kel/StringBase.h"

namespace zo {
namespace kel {

// Character of `digit` in `base`; throws UnableToConvert unless the base is
// 2 to 36 and the digit is below it.
char16_t ConvertDigitToCharacter(uint32_t digit, uint32_t base);

void IntegerToString(String &out, int8_t value, uint32_t base);
void IntegerToString(String &out, uint8_t value, uint32_t base);
void IntegerToString(String &out, int16_t value, uint32_t base);
void IntegerToString(String &out, uint16_t value, uint32_t base);
void IntegerToString(String &out, int32_t value, uint32_t base);
void IntegerToString(String &out, uint32_t value, uint32_t base);
void IntegerToString(String &out, int64_t value, uint32_t base);
void IntegerToString(String &out, uint64_t value, uint32_t base);

template <typename T>
T StringToInteger(const char *text, size_t length, uint32_t base, bool *negative = nullptr,
                  bool skipBlanks = true);

extern template int8_t StringToInteger<int8_t>(const char *, size_t, uint32_t, bool *, bool);
extern template uint8_t StringToInteger<uint8_t>(const char *, size_t, uint32_t, bool *, bool);
extern template int16_t StringToInteger<int16_t>(const char *, size_t, uint32_t, bool *, bool);
extern template uint16_t StringToInteger<uint16_t>(const char *, size_t, uint32_t, bool *, bool);
extern template int32_t StringToInteger<int32_t>(const char *, size_t, uint32_t, bool *, bool);
extern template uint32_t StringToInteger<uint32_t>(const char *, size_t, uint32_t, bool *, bool);
extern template int64_t StringToInteger<int64_t>(const char *, size_t, uint32_t, bool *, bool);
extern template uint64_t StringToInteger<uint64_t>(const char *, size_t, uint32_t, bool *, bool);

} // namespace kel
} // namespace zo

#endif
