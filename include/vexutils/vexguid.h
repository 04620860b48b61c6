/*
 * Scalar and GUID text: the conversions between text and booleans, 32-bit
 * integers, 64-bit floating-point values and GUIDs, the order of GUIDs, and
 * the creation of new GUIDs.
 *
 * Text arguments are zero-terminated wide strings; a null text counts as
 * empty. Parsing never fails: text that is not a number reads as 0 (or
 * what the C library's strtol/strtoul/strtod make of it), text that is
 * not a GUID as GUID_NULL. Strings returned by the "ToString" functions
 * are new blocks from vexAlloc (free them with vexFree), or null when the
 * allocation failed; vexBoolToString returns constant text.
 */
#ifndef VEXUTILS_VEXGUID_H
#define VEXUTILS_VEXGUID_H

#include "vexutils/vexdefs.h"

VEX_BEGIN_C

/* 1 for "true", "t", "yes" or "y" in any ASCII letter case, else 0. */
VEXUTILS_API BOOL vexBoolFromString(const vexchar *text);
/* Constant "True" for a non-zero value, "False" for 0. */
VEXUTILS_API const vexchar *vexBoolToString(BOOL value);

/* Decimal text read as by strtol / strtoul (base 10) / strtod, with the
 * limits of 32-bit integers for values out of range. */
VEXUTILS_API int32_t vexI32FromString(const vexchar *text);
VEXUTILS_API uint32_t vexU32FromString(const vexchar *text);
VEXUTILS_API double vexF64FromString(const vexchar *text);

/* "%ld", "%lu" and "%.15g" texts of a value. */
VEXUTILS_API vexchar *vexI32ToString(int32_t value);
VEXUTILS_API vexchar *vexU32ToString(uint32_t value);
VEXUTILS_API vexchar *vexF64ToString(double value);

/* The GUID of canonical text, with or without its braces, digits in either
 * case; GUID_NULL for any other text. */
VEXUTILS_API GUID vexGuidFromString(const vexchar *text);
/* Canonical text: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case. */
VEXUTILS_API vexchar *vexGuidToString(GUID guid);
/* Structure text, as the C initialiser of the GUID:
 * "{0x12ab,0x1,0,{0,0,0,0,0,0,0,0xf}}". */
VEXUTILS_API vexchar *vexGuidToStructString(GUID guid);
/* -1, 0 or 1 by Data1, Data2, Data3, then Data4[0..7], each unsigned. A null
 * pointer compares like GUID_NULL. */
VEXUTILS_API int32_t vexDceGuidCompare(const GUID *a, const GUID *b);

/* A new GUID from UuidCreate of the module "/c/zo-rt/system/zorpcs.out".
 * S_OK; E_POINTER for a null output; E_FAIL when UuidCreate fails;
 * VEX_E_GUID_MODULE_LOAD_FAILED when the module does not load;
 * VEX_E_GUID_MODULE_NO_UUIDCREATE when it has no UuidCreate. */
VEXUTILS_API HRESULT vexCreateGuid(GUID *guid);

VEX_END_C

#endif
