/*
 * 8-bit text of the system code page and 16-bit text.
 *
 * The controller's code-page module provides MultiByteToWideChar and
 * WideCharToMultiByte; this unit finds them by name in the system symbol
 * table. Without them every byte is taken as Latin-1, and units that
 * Latin-1 cannot hold become "?".
 */
#include "zo/kel/CodePage.h"

#include <errno.h>
#include <string.h>

#include "vexplatform/target.h"
#include "zo/kel/Exceptions.h"
#include "zo/kel/SafeInteger.h"

namespace zo {
namespace kel {

static const char s_source[] = "zo/kel/CodePage";

namespace {

// A failed system call: the module's errno, or EILSEQ if it left none, so
// the error never reads as success (error number 0).
[[noreturn]] void ThrowConversionFailed(int errorNumber) {
    // PosixError's default constructor takes its number and text from errno, so errno has to be
    // set before the throw expression builds the object.
    errno = errorNumber ? errorNumber : EILSEQ;
    ZO_THROW(osdep::PosixError(), s_source);
}

// E2BIG goes through errno as well; the resulting PosixError reports it from whatcode(), while
// getErrorCode() gives 42.
[[noreturn]] void ThrowOutputFull() {
    errno = E2BIG;
    ZO_THROW(osdep::PosixError(), s_source);
}

// Without the system functions only the default code page is known.
void CheckFallbackCodePage(const char *codePage) {
    // Null, "" and "US-ASCII" pass. The comparison is case-sensitive, so "us-ascii" throws
    // InvalidLocale.
    if (codePage && codePage[0] && strcmp(codePage, "US-ASCII") != 0)
        ZO_THROW(exception::InvalidLocale(), s_source);
}

// Two null input pointers pass as an empty range, but the output start must not be null even when
// there is nothing to convert. An output of zero length passes here and is refused later only if
// the input is not empty.
template <typename In, typename Out>
void CheckRanges(const In *begin, const In *end, const Out *outBegin, const Out *outEnd) {
    if ((begin && end < begin) || (!begin && end) || !outBegin || outEnd < outBegin)
        ZO_THROW(exception::InvalidArgument(), s_source);
}

// Gives the length in units, not bytes. Two nulls count as empty; a single null or a reversed
// range throws InvalidArgument.
template <typename In> size_t RangeLength(const In *begin, const In *end) {
    if (!begin && !end)
        return 0;
    if (!begin || end < begin)
        ZO_THROW(exception::InvalidArgument(), s_source);
    return size_t(end - begin);
}

} // namespace

// Searches the symbol table on each call and keeps nothing. The casts cannot check the signature,
// so the exported functions must match the typedefs in the header.
CodePageFunctions FindCodePageFunctions() {
    CodePageFunctions found;
    found.multiByteToWideChar =
        reinterpret_cast<MultiByteToWideCharFunction>(osdep::RTSymbolLoader::FindSymbol("MultiByteToWideChar"));
    found.wideCharToMultiByte =
        reinterpret_cast<WideCharToMultiByteFunction>(osdep::RTSymbolLoader::FindSymbol("WideCharToMultiByte"));
    return found;
}

const CodePageFunctions &SystemCodePageFunctions() {
    // The static is initialised once, under the language's guard against concurrent first calls.
    // It holds copies of the loader's pointers, and later calls return the same object.
    static const CodePageFunctions functions = [] {
        osdep::RTSymbolLoader &loader = osdep::RTSymbolLoader::instance();
        CodePageFunctions f;
        f.multiByteToWideChar = loader.multiByteToWideChar();
        f.wideCharToMultiByte = loader.wideCharToMultiByte();
        return f;
    }();
    return functions;
}

// With the system function this is a measuring call: a null output of size 0 makes it return the
// units needed. Empty input returns before that call, because a result of 0 from the function
// means failure.
size_t AnsiToWideSize(const char *begin, const char *end, const CodePageFunctions &functions) {
    size_t length = RangeLength(begin, end);
    if (length == 0)
        return 0;
    // The range check comes before the fallback test, so a length above 2147483647 throws here
    // even when no system function is present.
    int32_t bytes = SafeCast<int32_t>(length);
    if (!functions.multiByteToWideChar)
        return length;
    // errno is cleared so that a value left by an earlier call is not reported as this one's. If
    // the function fails without setting it, ThrowConversionFailed sees 0 and uses EILSEQ.
    errno = 0;
    int32_t units = functions.multiByteToWideChar(0, 0, begin, bytes, nullptr, 0);
    if (units <= 0)
        ThrowConversionFailed(errno);
    return size_t(units);
}

// The system path measures, compares with the room, then converts; it ignores `codePage`. The
// fallback checks the code page and copies unit for byte. Neither path here adds a terminator of
// its own.
size_t AnsiToWide(const char *begin, const char *end, const char *codePage, char16_t *outBegin,
                  char16_t *outEnd, const CodePageFunctions &functions) {
    CheckRanges(begin, end, outBegin, outEnd);
    size_t length = RangeLength(begin, end);
    if (length == 0)
        return 0;
    if (functions.multiByteToWideChar) {
        int32_t bytes = SafeCast<int32_t>(length);
        int32_t room = SafeCast<int32_t>(outEnd - outBegin);
        errno = 0;
        int32_t needed = functions.multiByteToWideChar(0, 0, begin, bytes, nullptr, 0);
        if (needed <= 0)
            ThrowConversionFailed(errno);
        // Checked before anything is written: 3 units needed with room for 2 throws E2BIG and
        // leaves the output alone. It also guarantees a room of at least 1 for the second call,
        // where 0 would ask for a measurement instead of a conversion.
        if (needed > room)
            ThrowOutputFull();
        errno = 0;
        int32_t written = functions.multiByteToWideChar(0, 0, begin, bytes, outBegin, room);
        if (written <= 0)
            ThrowConversionFailed(errno);
        return size_t(written);
    }
    CheckFallbackCodePage(codePage);
    // Latin-1 gives exactly one unit per byte, so the input length is the size needed.
    if (length > size_t(outEnd - outBegin))
        ThrowOutputFull();
    // Read as unsigned, byte 0xE9 becomes 0x00E9; through a signed char it would be extended to
    // 0xFFE9.
    const unsigned char *in = reinterpret_cast<const unsigned char *>(begin);
    for (size_t i = 0; i < length; ++i)
        outBegin[i] = char16_t(in[i]);
    return length;
}

// The mirror of AnsiToWideSize. Without the system function each 16-bit unit counts as one byte,
// so a surrogate pair counts as two.
size_t WideToAnsiSize(const char16_t *begin, const char16_t *end,
                      const CodePageFunctions &functions) {
    size_t length = RangeLength(begin, end);
    if (length == 0)
        return 0;
    int32_t units = SafeCast<int32_t>(length);
    if (!functions.wideCharToMultiByte)
        return length;
    errno = 0;
    int32_t bytes =
        functions.wideCharToMultiByte(0, 0, begin, units, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        ThrowConversionFailed(errno);
    return size_t(bytes);
}

// Follows the same steps as AnsiToWide in the other direction. The two directions are tested
// separately, so one may use the system function while the other falls back.
size_t WideToAnsi(const char16_t *begin, const char16_t *end, const char *codePage, char *outBegin,
                  char *outEnd, const CodePageFunctions &functions) {
    CheckRanges(begin, end, outBegin, outEnd);
    size_t length = RangeLength(begin, end);
    if (length == 0)
        return 0;
    if (functions.wideCharToMultiByte) {
        int32_t units = SafeCast<int32_t>(length);
        int32_t room = SafeCast<int32_t>(outEnd - outBegin);
        errno = 0;
        int32_t needed =
            functions.wideCharToMultiByte(0, 0, begin, units, nullptr, 0, nullptr, nullptr);
        if (needed <= 0)
            ThrowConversionFailed(errno);
        // As in AnsiToWide, this keeps a room of 0 from reaching the converting call.
        if (needed > room)
            ThrowOutputFull();
        errno = 0;
        int32_t written =
            functions.wideCharToMultiByte(0, 0, begin, units, outBegin, room, nullptr, nullptr);
        if (written <= 0)
            ThrowConversionFailed(errno);
        return size_t(written);
    }
    CheckFallbackCodePage(codePage);
    if (length > size_t(outEnd - outBegin))
        ThrowOutputFull();
    for (size_t i = 0; i < length; ++i)
        outBegin[i] = begin[i] > 0xFF ? '?' : char(begin[i]);
    return length;
}

} // namespace kel
} // namespace zo
