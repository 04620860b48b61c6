/*
 * The library's own building blocks for strings handed to callers, and the
 * fatal out-of-memory report every allocating function makes.
 */
#ifndef VEXUTILS_COMMON_VEXFRAME_H
#define VEXUTILS_COMMON_VEXFRAME_H

#include <stddef.h>

#include "vexutils/vexframe.h"

// A copy of `source` from vexAlloc in *out: S_OK, E_POINTER, E_OUTOFMEMORY.
HRESULT vexDuplicateString2(const vexchar *source, vexchar **out);

// Appends `tail` to the caller's appendable string (*string, with room for
// *capacity code units, terminator included), growing it in steps of 360.
HRESULT vexAppendString2(vexchar **string, const vexchar *tail, size_t *capacity);

// Number of code units before the terminator; 0 for null.
size_t vexStringLength(const vexchar *text);

namespace vex {

// The fatal out-of-memory report: raises the lockdown signal and writes
// "Fatal error: Out of memory" with `signature` to the real-time log. The
// caller then returns E_OUTOFMEMORY (or what it has built, if it returns no
// result code).
void ReportFatalOutOfMemory(const char *signature);

} // namespace vex

#endif
