/*
 * The canonical text of a GUID as a new block from vexAlloc, the building
 * block of vexGuidToString.
 */
#ifndef VEXUTILS_COMMON_VEXTYPETOSTRING2_H
#define VEXUTILS_COMMON_VEXTYPETOSTRING2_H

#include <stddef.h>

#include <string>

#include "vexutils/vexdefs.h"

// The canonical text of *guid in *out (free it with vexFree): S_OK;
// E_POINTER for a null guid or out; E_OUTOFMEMORY, with the fatal
// out-of-memory report, when the block cannot be allocated (*out is then
// null) or the test point simulates that (*out is then not written).
HRESULT vexStringFromCLSID(const GUID *guid, vexchar **out);

namespace vex {
// What vexGuidFromString gives for the same text in 8 bits (ASCII), without
// a 16-bit copy: GUID_NULL for text that is no GUID.
GUID GuidFromText(const std::string &text);
// The same for `length` units of text, 8 or 16 bits, without a copy.
GUID GuidFromText(const char *text, size_t length);
GUID GuidFromText(const char16_t *text, size_t length);
} // namespace vex

#endif
