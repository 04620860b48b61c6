/*
 * UTF-8 <-> 16-bit text (rules in Utf8.h).
 *
 * Both directions copy runs of ASCII eight bytes (four units) at a time and
 * fall back to one character at a time only where a wider character
 * starts; nothing is allocated per character.
 */
#include "zo/kel/Utf8.h"

#include <stdint.h>
#include <string.h>

#include "zo/kel/Exceptions.h"
#include "zo/kel/SafeInteger.h"

namespace zo {
namespace kel {

static const char s_source[] = "zo/kel/Utf8";

namespace {

[[noreturn]] void ThrowInvalidSequence() { ZO_THROW(exception::InvalidSequence(), s_source); }
[[noreturn]] void ThrowInvalidArgument() { ZO_THROW(exception::InvalidArgument(), s_source); }

// The arguments of a conversion of the text at *position to `end` into the
// buffer from outBegin to outEnd: throws InvalidArgument for a missing or
// reversed buffer or a text ending before it starts; false when there is no
// text at all (nothing is converted).
template <class In, class Out>
bool HasTextToConvert(const In *const *position, const In *end, const Out *outBegin, const Out *outEnd) {
    if (!outBegin || outEnd < outBegin)
        ThrowInvalidArgument();
    if (!position || !*position)
        return false;
    if (end < *position)
        ThrowInvalidArgument();
    return true;
}
[[noreturn]] void ThrowBufferOverflow() { ZO_THROW(exception::BufferOverflow(), s_source); }

inline bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

inline uint64_t Load8(const unsigned char *p) {
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

// Decodes the character at `in` (before `end`) into *unit; returns its
// length in bytes, or 0 for a malformed or cut-off sequence.
inline size_t DecodeOne(const unsigned char *in, const unsigned char *end, char16_t *unit) {
    unsigned char lead = in[0];
    if (lead < 0x80) {
        *unit = lead;
        return 1;
    }
    size_t left = size_t(end - in);
    if (lead >= 0xC2 && lead <= 0xDF) {
        if (left < 2 || !IsContinuation(in[1]))
            return 0;
        *unit = char16_t(((lead & 0x1F) << 6) | (in[1] & 0x3F));
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (left < 3 || !IsContinuation(in[1]) || !IsContinuation(in[2]))
            return 0;
        if (lead == 0xE0 && in[1] < 0xA0) // overlong form of a unit below 0x800
            return 0;
        *unit = char16_t(((lead & 0x0F) << 12) | ((in[1] & 0x3F) << 6) | (in[2] & 0x3F));
        return 3;
    }
    return 0; // continuation byte, C0, C1, F0 and above
}

} // namespace

size_t Utf8ToWide(const char **position, const char *end, char16_t *outBegin, char16_t *outEnd) {
    if (!HasTextToConvert(position, end, outBegin, outEnd))
        return 0;
    const unsigned char *in = reinterpret_cast<const unsigned char *>(*position);
    const unsigned char *inEnd = reinterpret_cast<const unsigned char *>(end);
    char16_t *out = outBegin;
    while (in < inEnd && out < outEnd) {
        if (*in < 0x80) {
            // Runs of ASCII, eight at a time.
            while (inEnd - in >= 8 && outEnd - out >= 8) {
                uint64_t v = Load8(in);
                if (v & 0x8080808080808080ull)
                    break;
                for (int i = 0; i < 8; ++i)
                    out[i] = in[i];
                in += 8;
                out += 8;
            }
            if (in == inEnd || out == outEnd)
                break;
            if (*in < 0x80) {
                *out++ = *in++;
                continue;
            }
        }
        size_t used = DecodeOne(in, inEnd, out);
        if (!used) {
            *position = reinterpret_cast<const char *>(in);
            ThrowInvalidSequence();
        }
        in += used;
        ++out;
    }
    *position = reinterpret_cast<const char *>(in);
    return size_t(out - outBegin);
}

size_t Utf8ToWideSize(const char *begin, const char *end) {
    if (!begin)
        return 0;
    if (end < begin)
        ThrowInvalidArgument();
    const unsigned char *in = reinterpret_cast<const unsigned char *>(begin);
    const unsigned char *inEnd = reinterpret_cast<const unsigned char *>(end);
    size_t units = 0;
    char16_t scratch;
    while (in < inEnd) {
        if (*in < 0x80) {
            while (inEnd - in >= 8 && !(Load8(in) & 0x8080808080808080ull)) {
                in += 8;
                units += 8;
            }
            if (in == inEnd)
                break;
            if (*in < 0x80) {
                ++in;
                ++units;
                continue;
            }
        }
        size_t used = DecodeOne(in, inEnd, &scratch);
        if (!used)
            ThrowInvalidSequence();
        in += used;
        ++units;
    }
    return SafeCast<uint32_t>(units);
}

namespace {

// Units that well-formed input [begin, end) decodes to: one per byte that
// is not a continuation byte. On malformed input the conversion itself
// throws, and never runs out of this room before it reaches the bad byte:
// every unit it writes uses one such byte.
size_t CountLeadBytes(const unsigned char *in, const unsigned char *end) {
    size_t leads = 0;
    for (; end - in >= 8; in += 8) {
        uint64_t v = Load8(in);
        // A continuation byte is 10xxxxxx: bit 7 set, bit 6 clear.
        uint64_t continuation = v & ~(v << 1) & 0x8080808080808080ull;
        leads += 8 - size_t(__builtin_popcountll(continuation));
    }
    for (; in < end; ++in)
        leads += !IsContinuation(*in);
    return leads;
}

} // namespace

String Utf8ToWide(const char *begin, const char *end) {
    if (!begin)
        return String();
    if (end < begin)
        ThrowInvalidArgument();
    String::size_type units = SafeCast<String::size_type>(
        CountLeadBytes(reinterpret_cast<const unsigned char *>(begin),
                       reinterpret_cast<const unsigned char *>(end)));
    String result;
    if (units == 0 && begin == end)
        return result;
    char16_t *out = result.appendUninitialized(units);
    const char *position = begin;
    size_t written = Utf8ToWide(&position, end, out, out + units);
    if (position != end) {
        // Only malformed input is left over (continuation bytes after the
        // last lead byte): report it as such.
        Utf8ToWideSize(position, end);
        ThrowBufferOverflow();
    }
    result.resize(String::size_type(written));
    return result;
}

String Utf8ToWide(const char *text) {
    return text ? Utf8ToWide(text, text + strlen(text)) : String();
}

size_t WideToUtf8(const char16_t **position, const char16_t *end, char *outBegin, char *outEnd) {
    if (!HasTextToConvert(position, end, outBegin, outEnd))
        return 0;
    const char16_t *in = *position;
    unsigned char *out = reinterpret_cast<unsigned char *>(outBegin);
    unsigned char *limit = reinterpret_cast<unsigned char *>(outEnd);
    while (in < end) {
        // Runs of ASCII, four units at a time.
        while (*in < 0x80 && end - in >= 4 && limit - out >= 4) {
            uint64_t v;
            memcpy(&v, in, sizeof v);
            if (v & 0xFF80FF80FF80FF80ull)
                break;
            out[0] = (unsigned char)in[0];
            out[1] = (unsigned char)in[1];
            out[2] = (unsigned char)in[2];
            out[3] = (unsigned char)in[3];
            in += 4;
            out += 4;
        }
        if (in == end)
            break;
        char16_t unit = *in;
        size_t room = size_t(limit - out);
        if (unit < 0x80) {
            if (room < 1)
                break;
            *out++ = (unsigned char)unit;
        } else if (unit < 0x800) {
            if (room < 2)
                break;
            *out++ = (unsigned char)(0xC0 | (unit >> 6));
            *out++ = (unsigned char)(0x80 | (unit & 0x3F));
        } else {
            if (room < 3)
                break;
            *out++ = (unsigned char)(0xE0 | (unit >> 12));
            *out++ = (unsigned char)(0x80 | ((unit >> 6) & 0x3F));
            *out++ = (unsigned char)(0x80 | (unit & 0x3F));
        }
        ++in;
    }
    *position = in;
    return size_t(out - reinterpret_cast<unsigned char *>(outBegin));
}

size_t WideToUtf8Size(const char16_t *begin, const char16_t *end) {
    if (!begin)
        return 0;
    if (end < begin)
        ThrowInvalidArgument();
    size_t bytes = 0;
    for (const char16_t *in = begin; in < end; ++in)
        bytes += 1 + size_t(*in >= 0x80) + size_t(*in >= 0x800);
    return SafeCast<uint32_t>(bytes);
}

String8 WideToUtf8(const char16_t *begin, const char16_t *end) {
    String8::size_type bytes = SafeCast<String8::size_type>(WideToUtf8Size(begin, end));
    String8 result;
    if (bytes == 0)
        return result;
    char *out = result.appendUninitialized(bytes);
    const char16_t *position = begin;
    size_t written = WideToUtf8(&position, end, out, out + bytes);
    if (position != end)
        ThrowBufferOverflow();
    result.resize(String8::size_type(written));
    return result;
}

String8 WideToUtf8(const char16_t *text) {
    if (!text)
        return String8();
    const char16_t *end = text;
    while (*end)
        ++end;
    return WideToUtf8(text, end);
}

} // namespace kel
} // namespace zo
