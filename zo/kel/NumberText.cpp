/*
 * Integers as digit text and back (rules in NumberText.h).
 */
#include "zo/kel/NumberText.h"

#include <ctype.h>

#include <limits>
#include <type_traits>

#include "zo/kel/Exceptions.h"

namespace zo {
namespace kel {

static const char s_source[] = "zo/kel/NumberText";
static const char16_t s_digits[] = u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

namespace {

[[noreturn]] void ThrowUnableToConvert() { ZO_THROW(exception::UnableToConvert(), s_source); }

// Digits of `value` from the least significant end. The buffer holds the
// 64 binary digits of the widest type (a 33-unit buffer would be overrun by
// a 64-bit value in a base below 4).
template <typename T> void WriteDigits(String &out, T value, uint32_t base) {
    if (base == 0)
        ThrowUnableToConvert();
    char16_t buffer[65];
    char16_t *p = buffer + 64;
    *p = 0;
    const T divisor = T(base);
    do {
        T remainder = value % divisor;
        // A signed value divides with its sign: a negative value gives a
        // negative remainder, which is no digit.
        *--p = ConvertDigitToCharacter(uint32_t(remainder), base);
        value = T(value / divisor);
    } while (value != 0);
    out.assign(p, String::size_type(buffer + 64 - p));
}

} // namespace

char16_t ConvertDigitToCharacter(uint32_t digit, uint32_t base) {
    if (base < 2 || base > 36 || digit >= base)
        ThrowUnableToConvert();
    return s_digits[digit];
}

// The 8-, 16- and 32-bit forms and the unsigned 64-bit form write the bit
// pattern; the signed 64-bit form keeps its sign.
void IntegerToString(String &out, int8_t value, uint32_t base) {
    WriteDigits<uint32_t>(out, uint8_t(value), base);
}
void IntegerToString(String &out, uint8_t value, uint32_t base) {
    WriteDigits<uint32_t>(out, value, base);
}
void IntegerToString(String &out, int16_t value, uint32_t base) {
    WriteDigits<uint32_t>(out, uint16_t(value), base);
}
void IntegerToString(String &out, uint16_t value, uint32_t base) {
    WriteDigits<uint32_t>(out, value, base);
}
void IntegerToString(String &out, int32_t value, uint32_t base) {
    WriteDigits<uint32_t>(out, uint32_t(value), base);
}
void IntegerToString(String &out, uint32_t value, uint32_t base) {
    WriteDigits<uint32_t>(out, value, base);
}
void IntegerToString(String &out, int64_t value, uint32_t base) {
    WriteDigits<int64_t>(out, value, base);
}
void IntegerToString(String &out, uint64_t value, uint32_t base) {
    WriteDigits<uint64_t>(out, value, base);
}

template <typename T>
T StringToInteger(const char *text, size_t length, uint32_t base, bool *negative, bool skipBlanks) {
    typedef typename std::make_unsigned<T>::type U;
    if (base < 2 || base > 36)
        ThrowUnableToConvert();
    if (negative)
        *negative = false;
    if (!text)
        length = 0;
    const char *p = text;
    const char *end = text + length;
    if (skipBlanks)
        while (p < end && isspace((unsigned char)*p))
            ++p;
    bool minus = false;
    if (p < end && (*p == '-' || *p == '+')) {
        minus = *p == '-';
        ++p;
    }
    if (base == 16 && end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        p += 2;
    if (p == end)
        ThrowUnableToConvert();
    U value = 0;
    const U limit = std::numeric_limits<U>::max();
    for (; p < end; ++p) {
        unsigned char c = (unsigned char)*p;
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'z')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'Z')
            digit = c - 'A' + 10;
        else
            ThrowUnableToConvert();
        if (digit >= base)
            ThrowUnableToConvert();
        if (value > (limit - digit) / base)
            ThrowUnableToConvert();
        value = U(value * base + digit);
    }
    if (negative)
        *negative = minus;
    if (std::is_signed<T>::value && base == 10) {
        if (minus)
            value = U(U(0) - value); // two's complement negation, no signed overflow
        T result = T(value);
        // The sign written and the sign of the result must agree (0 goes
        // with either).
        if (result != 0 && (result < 0) != minus)
            ThrowUnableToConvert();
        return result;
    }
    return T(value);
}

template int8_t StringToInteger<int8_t>(const char *, size_t, uint32_t, bool *, bool);
template uint8_t StringToInteger<uint8_t>(const char *, size_t, uint32_t, bool *, bool);
template int16_t StringToInteger<int16_t>(const char *, size_t, uint32_t, bool *, bool);
template uint16_t StringToInteger<uint16_t>(const char *, size_t, uint32_t, bool *, bool);
template int32_t StringToInteger<int32_t>(const char *, size_t, uint32_t, bool *, bool);
template uint32_t StringToInteger<uint32_t>(const char *, size_t, uint32_t, bool *, bool);
template int64_t StringToInteger<int64_t>(const char *, size_t, uint32_t, bool *, bool);
template uint64_t StringToInteger<uint64_t>(const char *, size_t, uint32_t, bool *, bool);

} // namespace kel
} // namespace zo
