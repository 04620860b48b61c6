/*
 * Converts GUIDs to and from their canonical text and compares them. Templates serve 8-bit and
 * 16-bit text alike: Read checks length and braces, then ReadDigits decodes what lies between. The
 * constructors go through Parse, which throws on bad text, while the static readers use the same
 * decoding but answer with a bool. Format does the reverse for both string types, and equality,
 * ordering and the null test all rest on compare().
 */
#include "zo/kel/Guid.h"

#include <stdint.h>
#include <string.h>

#include <type_traits>

#include "zo/kel/Exceptions.h"

namespace zo {
namespace kel {

static const char s_source[] = "zo/kel/Guid";
static const char s_hex[] = "0123456789ABCDEF";
// 32 hex digits, 4 hyphens and 2 braces; a terminator is not counted.
static const size_t kCanonicalLength = 38;

namespace {

[[noreturn]] void ThrowBadGuidString() { ZO_THROW(exception::BadGuidString(), s_source); }

// The value of each hex digit by its code; kNotHex for every other code.
constexpr uint8_t kNotHex = 0xFF;
struct HexDigits {
    uint8_t value[256];
    constexpr HexDigits() : value() {
        // Every entry is marked as not hex first, then the 22 valid codes are overwritten; the
        // other order would erase them. The table is built at compile time.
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

// The unit is made unsigned before it is used as an index, since a negative char would point
// before the table. 16-bit units above 0xFF are answered without a lookup, as the table has only
// 256 entries.
template <typename Unit> unsigned HexValue(Unit unit) {
    const auto code = static_cast<typename std::make_unsigned<Unit>::type>(unit);
    return code <= 0xFF ? kHexDigits.value[code] : kNotHex;
}

// The 36 units inside the braces (hex digits of either case): the
// separators at their places, two digits for each of the 16 bytes in order.
template <typename Unit> bool ReadDigits(const Unit *text, GUID &g) {
    if (text[8] != Unit('-') || text[13] != Unit('-') || text[18] != Unit('-') || text[23] != Unit('-'))
        return false;
    // Where the first digit of each byte stands, stepping over the hyphens: byte 3 is at 6, the
    // hyphen at 8, byte 4 at 9.
    static const uint8_t kBytesAt[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
    uint8_t bytes[16];
    unsigned faults = 0;
    for (int i = 0; i < 16; ++i) {
        const unsigned high = HexValue(text[kBytesAt[i]]), low = HexValue(text[kBytesAt[i] + 1]);
        // A valid digit uses only the low four bits, while kNotHex sets the upper ones too.
        // Collecting them all lets one test after the loop find a bad digit anywhere; the bytes
        // built from it are then discarded.
        faults |= high | low;
        bytes[i] = uint8_t((high << 4) | low);
    }
    if (faults & ~0xFu)
        return false;
    // Shifts make the fields independent of the machine's byte order: "12345678" gives Data1
    // 0x12345678. Data4 is a byte array and is copied in text order.
    g.Data1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
    g.Data2 = uint16_t((bytes[4] << 8) | bytes[5]);
    g.Data3 = uint16_t((bytes[6] << 8) | bytes[7]);
    memcpy(g.Data4, bytes + 8, 8);
    return true;
}

// Reads the canonical form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
template <typename Unit> bool Read(const Unit *text, size_t length, GUID &g) {
    // The null and length tests come first, so the brace tests and ReadDigits stay inside the
    // text.
    if (!text || length != kCanonicalLength || text[0] != Unit('{') || text[kCanonicalLength - 1] != Unit('}'))
        return false;
    return ReadDigits(text + 1, g);
}

// `g` has no value when Read fails; ThrowBadGuidString does not return, so it is never handed out.
template <typename Unit> GUID Parse(const Unit *text, size_t length) {
    GUID g;
    if (!Read(text, length, g))
        ThrowBadGuidString();
    return g;
}

// `out` needs room for 39 units: the 38 of the text and the terminating zero.
template <typename Unit> void Format(const GUID &g, Unit *out) {
    Unit *p = out;
    // Writes the highest digit first and keeps leading zeros: the value 0x1F with 4 digits gives
    // "001F".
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
// The length is taken only of a non-null text; a null reaches Read with length 0 and is refused
// there.
Guid::Guid(const char16_t *text)
    : value_(Parse(text, text ? detail::TextLength(text) : size_t(0))) {}
Guid::Guid(const String8 &text) : value_(Parse(text.c_str(), text.length())) {}

namespace {
// Inside the class, the name Read finds the static members, so they call this helper, from which
// Read means the template above. `value` is assigned only after success.
template <typename Unit> bool ReadInto(const Unit *text, size_t length, GUID &value) {
    GUID g;
    if (!Read(text, length, g))
        return false;
    value = g;
    return true;
}
// Takes exactly 36 units, so text that still has its braces fails on length.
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
    // One unit more than the text, for the zero that Format writes; the string is built with 38,
    // leaving that zero out of its length.
    char16_t text[kCanonicalLength + 1];
    Format(value_, text);
    return String(text, String::size_type(kCanonicalLength));
}

String8 Guid::toString8() const {
    char text[kCanonicalLength + 1];
    Format(value_, text);
    return String8(text, String8::size_type(kCanonicalLength));
}

// Compares field by field with an all-zero GUID, so a default-constructed Guid is null.
bool Guid::isNull() const noexcept {
    static const GUID zero = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
    return compare(Guid(zero)) == 0;
}

int Guid::compare(const Guid &other) const noexcept { return CompareGuidFields(value_, other.value_); }

} // namespace kel
} // namespace zo
