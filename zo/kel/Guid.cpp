#include "zo/kel/Guid.h"

#include <stdint.h>
#include <string.h>

#include <type_traits>

#include "zo/kel/Exceptions.h"

namespace zo {
namespace kel {

static const char s_source[] = "zo/kel/Guid";
static const char s_hex[] = "0123456789ABCDEF";
static const size_t kCanonicalLength = 38;

namespace {

[[noreturn]] void ThrowBadGuidString() { ZO_THROW(exception::BadGuidString(), s_source); }

// The value of each hex digit by its code; kNotHex for every other code.
constexpr uint8_t kNotHex = 0xFF;
struct HexDigits {
    uint8_t value[256];
    constexpr HexDigits() : value() {
        for (int c = 0; c < 256; ++c)
            value[c] = kNotHex;
        for (int d = 0; d < 10; ++d)
            value['0' + d] = uint8_t(d);
        for (int d = 0; d < 6; ++d) {
            value['a' + d] = uint8_t(10 + d);
            value['A' + d] = uint8_t(10 + d);
        }
    }
};
constexpr HexDigits kHexDigits;

template <typename Unit> unsigned HexValue(Unit unit) {
    const auto code = static_cast<typename std::make_unsigned<Unit>::type>(unit);
    return code <= 0xFF ? kHexDigits.value[code] : kNotHex;
}

// The 36 units inside the braces (hex digits of either case): the
// separators at their places, two digits for each of the 16 bytes in order.
template <typename Unit> bool ReadDigits(const Unit *text, GUID &g) {
    if (text[8] != Unit('-') || text[13] != Unit('-') || text[18] != Unit('-') || text[23] != Unit('-'))
        return false;
    static const uint8_t kBytesAt[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
    uint8_t bytes[16];
    unsigned faults = 0;
    for (int i = 0; i < 16; ++i) {
        const unsigned high = HexValue(text[kBytesAt[i]]), low = HexValue(text[kBytesAt[i] + 1]);
        faults |= high | low;
        bytes[i] = uint8_t((high << 4) | low);
    }
    if (faults & ~0xFu)
        return false;
    g.Data1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
    g.Data2 = uint16_t((bytes[4] << 8) | bytes[5]);
    g.Data3 = uint16_t((bytes[6] << 8) | bytes[7]);
    memcpy(g.Data4, bytes + 8, 8);
    return true;
}

// Eight hex digits of either case in the bytes of `w` (the first digit in
// the lowest byte) as the number they spell, the first digit the highest;
// false when a byte is not a hex digit. What HexValue decides for each
// byte, for eight at once.
bool HexWord(uint64_t w, uint32_t &value) {
    constexpr uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
    if (w & high)
        return false;
    // With every byte below 0x80, adding 0x80 - lo sets a byte's high bit
    // exactly when it is at least lo, and carries into no other byte.
    auto atLeast = [&](unsigned lo) { return (w + (0x80 - lo) * ones) & high; };
    const uint64_t digit = atLeast('0') & ~atLeast('9' + 1);
    const uint64_t letter = (atLeast('A') & ~atLeast('F' + 1)) | (atLeast('a') & ~atLeast('f' + 1));
    if ((digit | letter) != high)
        return false;
    // '0'-'9' end in their value, 'A'-'F' and 'a'-'f' in it less 9.
    const uint64_t nibbles = (w & 0x0F0F0F0F0F0F0F0Full) + (letter >> 7) * 9;
    // Byte pairs into bytes (the first digit high), then the four bytes
    // from the lowest lane up into one number.
    const uint64_t bytes = ((nibbles & 0x000F000F000F000Full) << 4) | ((nibbles >> 8) & 0x000F000F000F000Full);
    value = uint32_t(((bytes & 0xFF) << 24) | (((bytes >> 16) & 0xFF) << 16) | (((bytes >> 32) & 0xFF) << 8) |
                     ((bytes >> 48) & 0xFF));
    return true;
}

uint64_t Load8(const char *p) {
    uint64_t w;
    memcpy(&w, p, 8);
    return w;
}
uint64_t Load4And4(const char *a, const char *b) {
    uint32_t x, y;
    memcpy(&x, a, 4);
    memcpy(&y, b, 4);
    return uint64_t(x) | (uint64_t(y) << 32);
}

// The 8-bit text read eight digits at a time: the same answer as the
// digit-by-digit reading above.
template <> bool ReadDigits<char>(const char *text, GUID &g) {
    if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        return false;
    uint32_t a, b, c, d;
    if (!HexWord(Load8(text), a) || !HexWord(Load4And4(text + 9, text + 14), b) ||
        !HexWord(Load4And4(text + 19, text + 24), c) || !HexWord(Load8(text + 28), d))
        return false;
    g.Data1 = a;
    g.Data2 = uint16_t(b >> 16);
    g.Data3 = uint16_t(b);
    const uint8_t rest[8] = {uint8_t(c >> 24), uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c),
                             uint8_t(d >> 24), uint8_t(d >> 16), uint8_t(d >> 8), uint8_t(d)};
    memcpy(g.Data4, rest, 8);
    return true;
}

// Reads the canonical form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
template <typename Unit> bool Read(const Unit *text, size_t length, GUID &g) {
    if (!text || length != kCanonicalLength || text[0] != Unit('{') || text[kCanonicalLength - 1] != Unit('}'))
        return false;
    return ReadDigits(text + 1, g);
}

template <typename Unit> GUID Parse(const Unit *text, size_t length) {
    GUID g;
    if (!Read(text, length, g))
        ThrowBadGuidString();
    return g;
}

template <typename Unit> void Format(const GUID &g, Unit *out) {
    Unit *p = out;
    auto put = [&p](uint32_t value, int digits) {
        for (int i = digits - 1; i >= 0; --i)
            *p++ = Unit(s_hex[(value >> (4 * i)) & 0xF]);
    };
    *p++ = Unit('{');
    put(g.Data1, 8);
    *p++ = Unit('-');
    put(g.Data2, 4);
    *p++ = Unit('-');
    put(g.Data3, 4);
    *p++ = Unit('-');
    put(g.Data4[0], 2);
    put(g.Data4[1], 2);
    *p++ = Unit('-');
    for (int i = 2; i < 8; ++i)
        put(g.Data4[i], 2);
    *p++ = Unit('}');
    *p = 0;
}

} // namespace

Guid::Guid() noexcept { memset(&value_, 0, sizeof value_); }
Guid::Guid(const GUID &value) noexcept { memcpy(&value_, &value, sizeof value_); }
Guid::Guid(const String &text) : value_(Parse(text.c_str(), text.length())) {}
Guid::Guid(const char16_t *text)
    : value_(Parse(text, text ? detail::TextLength(text) : size_t(0))) {}
Guid::Guid(const String8 &text) : value_(Parse(text.c_str(), text.length())) {}

namespace {
template <typename Unit> bool ReadInto(const Unit *text, size_t length, GUID &value) {
    GUID g;
    if (!Read(text, length, g))
        return false;
    value = g;
    return true;
}
template <typename Unit> bool ReadBareInto(const Unit *text, size_t length, GUID &value) {
    GUID g;
    if (!text || length != kCanonicalLength - 2 || !ReadDigits(text, g))
        return false;
    value = g;
    return true;
}
} // namespace

bool Guid::Read(const char *text, size_t length, GUID &value) noexcept { return ReadInto(text, length, value); }
bool Guid::Read(const char16_t *text, size_t length, GUID &value) noexcept { return ReadInto(text, length, value); }
bool Guid::ReadBare(const char *text, size_t length, GUID &value) noexcept {
    return ReadBareInto(text, length, value);
}
bool Guid::ReadBare(const char16_t *text, size_t length, GUID &value) noexcept {
    return ReadBareInto(text, length, value);
}

String Guid::toString() const {
    char16_t text[kCanonicalLength + 1];
    Format(value_, text);
    return String(text, String::size_type(kCanonicalLength));
}

String8 Guid::toString8() const {
    char text[kCanonicalLength + 1];
    Format(value_, text);
    return String8(text, String8::size_type(kCanonicalLength));
}

bool Guid::isNull() const noexcept {
    static const GUID zero = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
    return compare(Guid(zero)) == 0;
}

int Guid::compare(const Guid &other) const noexcept { return CompareGuidFields(value_, other.value_); }

} // namespace kel
} // namespace zo
