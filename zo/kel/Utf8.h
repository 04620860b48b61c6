/*
 * UTF-8 and 16-bit text.
 *
 * Utf8ToWide accepts the characters of the basic multilingual plane, each
 * as one 16-bit unit: bytes below 0x80; C2..DF plus one continuation byte;
 * E0..EF plus two continuation bytes (after E0 the second byte must be at
 * least A0, so no overlong form passes). Anything else - a stray
 * continuation byte, C0, C1, a lead byte of F0 or more, a missing
 * continuation byte, a sequence cut off by the end of the input - throws
 * InvalidSequence. Three-byte forms of surrogate units (ED A0..BF xx) are
 * accepted, because WideToUtf8 writes every unit, surrogates included, on
 * its own: text with surrogate pairs comes back unchanged.
 *
 * WideToUtf8 writes each unit as 1 byte (up to 0x7F), 2 bytes (up to
 * 0x7FF) or 3 bytes (the rest).
 *
 * Buffer forms: convert from *position up to `end` into [outBegin, outEnd)
 * until the input is used up or the next character does not fit; return
 * the units written and advance *position past what was converted. A null
 * `position` (or *position) converts nothing and returns 0; a null outBegin,
 * an outEnd before outBegin or an `end` before *position throws
 * InvalidArgument. On InvalidSequence *position is left at the start of the
 * bad sequence; what was converted before it stays in the output.
 *
 * Size queries return the units the whole input needs (Utf8ToWideSize
 * throws InvalidSequence for malformed input). Allocating forms return the
 * whole conversion as a string and throw BufferOverflow if it did not use
 * up the input. Every size is checked to fit 32 bits (OutOfRange).
 */
#ifndef ZO_KEL_UTF8_H
#define ZO_KEL_UTF8_H

#include <stddef.h>

#include "zo/kel/StringBase.h"

namespace zo {
namespace kel {

size_t Utf8ToWide(const char **position, const char *end, char16_t *outBegin, char16_t *outEnd);
size_t Utf8ToWideSize(const char *begin, const char *end);
String Utf8ToWide(const char *begin, const char *end);
// Zero-terminated input; null gives an empty string.
String Utf8ToWide(const char *text);

size_t WideToUtf8(const char16_t **position, const char16_t *end, char *outBegin, char *outEnd);
size_t WideToUtf8Size(const char16_t *begin, const char16_t *end);
String8 WideToUtf8(const char16_t *begin, const char16_t *end);
// Zero-terminated input; null gives an empty string.
String8 WideToUtf8(const char16_t *text);

} // namespace kel
} // namespace zo

#endif
