/*
 * One GUID and its canonical text: 38 characters, "{", Data1 as 8 hex
 * digits, "-", Data2 as 4, "-", Data3 as 4, "-", Data4[0..1] as 4, "-",
 * Data4[2..7] as 12, "}", upper case, with leading zeros.
 *
 * The text is made from the field values, never from the bytes of the
 * structure in memory. Parsing is strict: exactly 38 characters read left to
 * right, hex digits in either case; anything else throws BadGuidString
 * (source "zo/kel/Guid").
 */
#ifndef ZO_KEL_GUID_H
#define ZO_KEL_GUID_H

#include "vexutils/vexdefs.h"
#include "zo/kel/StringBase.h"

namespace zo {
namespace kel {

// The order of two GUIDs by their field values: Data1 as unsigned 32-bit,
// then Data2, then Data3 as unsigned 16-bit, then the eight bytes of Data4
// one by one; the first difference decides. -1, 0 or 1.
inline int CompareGuidFields(const GUID &a, const GUID &b) noexcept {
    if (a.Data1 != b.Data1)
        return a.Data1 < b.Data1 ? -1 : 1;
    if (a.Data2 != b.Data2)
        return a.Data2 < b.Data2 ? -1 : 1;
    if (a.Data3 != b.Data3)
        return a.Data3 < b.Data3 ? -1 : 1;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i])
            return a.Data4[i] < b.Data4[i] ? -1 : 1;
    return 0;
}

class Guid {
public:
    Guid() noexcept;                     // GUID_NULL
    explicit Guid(const GUID &value) noexcept;
    explicit Guid(const String &text);   // throws BadGuidString
    explicit Guid(const char16_t *text); // null counts as empty: BadGuidString
    explicit Guid(const String8 &text);  // throws BadGuidString
    // The canonical text (braces included) of `length` bytes as the
    // constructors read it: true and `value`, or false (`value` untouched).
    static bool Read(const char *text, size_t length, GUID &value) noexcept;
    static bool Read(const char16_t *text, size_t length, GUID &value) noexcept;
    // The same form without its braces: "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"
    // (36 units), read in place.
    static bool ReadBare(const char *text, size_t length, GUID &value) noexcept;
    static bool ReadBare(const char16_t *text, size_t length, GUID &value) noexcept;

    const GUID &get() const noexcept { return value_; }
    String toString() const;
    String8 toString8() const;
    bool isNull() const noexcept;

    // Field order: Data1, Data2, Data3, then Data4 byte by byte.
    int compare(const Guid &other) const noexcept;
    friend bool operator==(const Guid &a, const Guid &b) noexcept { return a.compare(b) == 0; }
    friend bool operator!=(const Guid &a, const Guid &b) noexcept { return a.compare(b) != 0; }
    friend bool operator<(const Guid &a, const Guid &b) noexcept { return a.compare(b) < 0; }

private:
    GUID value_;
};

} // namespace kel
} // namespace zo

#endif
