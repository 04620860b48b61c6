/*
 * Conversion between 8-bit text in the system's code page and 16-bit text.
 *
 * The conversion itself belongs to another module of the controller: the
 * functions "MultiByteToWideChar" and "WideCharToMultiByte" are looked up
 * by name in the system symbol table once per process, by the run-time
 * symbol loader at module start. When a direction's
 * function is present it is called with code page 0 (the system's default)
 * and flags 0. When it is missing the text is taken as Latin-1: each byte
 * becomes the unit of the same value, and each unit above 0xFF becomes "?".
 *
 * Ranges are [begin, end). Failures throw (zo/kel/Exceptions.h):
 *   PosixError    - the system function failed, or the output does not fit
 *                   (errno E2BIG without the system function)
 *   InvalidLocale - no system function and a code page other than "" or
 *                   "US-ASCII"
 *   InvalidArgument - an output end before its start, or an input end
 *                   before its begin
 *   OutOfRange    - a size that does not fit the 32-bit arithmetic
 */
#ifndef ZO_KEL_CODEPAGE_H
#define ZO_KEL_CODEPAGE_H

#include <stddef.h>
#include <stdint.h>

#include "zo/kel/osdep/RTSymbolLoader.h"

namespace zo {
namespace kel {

// The system conversion functions, with the signatures the controller's
// code-page module exports (C linkage). Both return the number of units
// written (or needed, when the output size is 0), 0 on failure with errno
// set.
typedef osdep::MultiByteToWideCharFn MultiByteToWideCharFunction;
typedef osdep::WideCharToMultiByteFn WideCharToMultiByteFunction;

struct CodePageFunctions {
    MultiByteToWideCharFunction multiByteToWideChar = nullptr;
    WideCharToMultiByteFunction wideCharToMultiByte = nullptr;
};

// Looks both names up in the system symbol table now; absent ones are null.
CodePageFunctions FindCodePageFunctions();
// The functions of this process, as the run-time symbol loader found them
// once at module start (osdep::RTSymbolLoader).
const CodePageFunctions &SystemCodePageFunctions();

// Whether [begin, end) is ASCII (every byte below 0x80). Such text converts
// to and from the system code page as itself, unit for byte: the
// controller's code-page module (UTF-8) and the fallback (Latin-1) agree on
// it, so a caller may widen or narrow it without a conversion.
inline bool IsAscii(const char *begin, const char *end) {
    for (const char *p = begin; p != end; ++p)
        if ((unsigned char)*p >= 0x80)
            return false;
    return true;
}

// Units needed for the 8-bit text [begin, end).
size_t AnsiToWideSize(const char *begin, const char *end,
                      const CodePageFunctions &functions = SystemCodePageFunctions());
// Converts [begin, end) into [outBegin, outEnd); returns the units written.
// `codePage` (null = "") only matters without the system function.
size_t AnsiToWide(const char *begin, const char *end, const char *codePage, char16_t *outBegin,
                  char16_t *outEnd, const CodePageFunctions &functions = SystemCodePageFunctions());

// Bytes needed for the 16-bit text [begin, end).
size_t WideToAnsiSize(const char16_t *begin, const char16_t *end,
                      const CodePageFunctions &functions = SystemCodePageFunctions());
// Converts [begin, end) into [outBegin, outEnd); returns the bytes written.
size_t WideToAnsi(const char16_t *begin, const char16_t *end, const char *codePage, char *outBegin,
                  char *outEnd, const CodePageFunctions &functions = SystemCodePageFunctions());

} // namespace kel
} // namespace zo

#endif
