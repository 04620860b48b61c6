#include "zo/kel/Guid.h"

#include <string.h>

#include "zo/kel/Exceptions.h"

namespace zo {
namespace kel {

static const char s_source[] = "zo/kel/Guid";
static const char s_hex[] = "0123456789ABCDEF";
static const size_t kCanonicalLength = 38;

namespace {

[[noreturn]] void ThrowBadGuidString() { ZO_THROW(exception::BadGuidString(), s_source); }

// Reads the canonical form; a fault leaves ok() false (nothing throws, so
// that the non-throwing Guid::Read shares the one grammar).
template <typename Unit> class GuidReader {
public:
    GuidReader(const Unit *text, size_t length) : p_(text), end_(text + length) {}

    bool ok() const { return ok_; }
    void expect(char c) {
        if (!ok_ || p_ == end_ || *p_ != Unit(c)) {
            ok_ = false;
            return;
        }
        ++p_;
    }
    uint32_t hex(int digits) {
        uint32_t value = 0;
        for (int i = 0; i < digits && ok_; ++i) {
            if (p_ == end_) {
                ok_ = false;
                break;
            }
            uint32_t c = uint32_t(*p_);
            uint32_t d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else {
                ok_ = false;
                break;
            }
            value = (value << 4) | d;
            ++p_;
        }
        return value;
    }

private:
    const Unit *p_;
    const Unit *end_;
    bool ok_ = true;
};

template <typename Unit> bool Read(const Unit *text, size_t length, GUID &g) {
    if (!text || length != kCanonicalLength)
        return false;
    GuidReader<Unit> r(text, length);
    r.expect('{');
    g.Data1 = r.hex(8);
    r.expect('-');
    g.Data2 = uint16_t(r.hex(4));
    r.expect('-');
    g.Data3 = uint16_t(r.hex(4));
    r.expect('-');
    g.Data4[0] = uint8_t(r.hex(2));
    g.Data4[1] = uint8_t(r.hex(2));
    r.expect('-');
    for (int i = 2; i < 8; ++i)
        g.Data4[i] = uint8_t(r.hex(2));
    r.expect('}');
    return r.ok();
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
} // namespace

bool Guid::Read(const char *text, size_t length, GUID &value) noexcept { return ReadInto(text, length, value); }
bool Guid::Read(const char16_t *text, size_t length, GUID &value) noexcept { return ReadInto(text, length, value); }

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
