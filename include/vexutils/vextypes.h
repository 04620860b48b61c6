/*
 * The attribute type vocabulary: the storage's public attribute types, the
 * Neo database's data-type codes, attribute identifiers in their internal
 * and external forms, and the names of all of these as text. Also the
 * attribute storage class and the client kind.
 *
 * Every function is pure and stateless. Text results point to constant
 * wide text owned by the library; callers never free them.
 */
#ifndef VEXUTILS_VEXTYPES_H
#define VEXUTILS_VEXTYPES_H

#include "vexutils/vexdefs.h"

/* The enumerations below are 32-bit values that may hold numbers outside
 * their enumerators (callers pass such values, and the functions treat
 * them as documented); C++ gives them a fixed 32-bit type so that such
 * values are well defined. */
#ifdef __cplusplus
#define VEX_ENUM32(tag) enum tag : int32_t
#else
#define VEX_ENUM32(tag) enum tag
#endif

/* The public attribute types. Values above 14 are not types; the functions
 * below treat them like vexUnspecifiedType. */
typedef VEX_ENUM32(_vexAttributeType) {
    vexUnspecifiedType = 0,
    vexI32Type = 1,
    vexU32Type = 2,
    vexF64Type = 3,
    vexStringType = 4,
    vexReferenceType = 5,
    vexGuidType = 6,
    vexBlobType = 7,
    vexI32ArrayType = 8,
    vexU32ArrayType = 9,
    vexF64ArrayType = 10,
    vexStringArrayType = 11,
    vexReferenceArrayType = 12,
    vexGuidArrayType = 13,
    vexFastReferenceType = 14
} vexAttributeType;

/*
 * An attribute identifier: bits 31..16 the Neo data-type code, bits 15..13
 * the array kind, bits 12..0 the attribute number. The internal form (as
 * the database stores it) and the external form (as callers see it) differ
 * only for reference arrays: internally 0xE2C0 with array kind 6,
 * externally 0xEEC0 with array kind 0.
 */
typedef uint32_t vexAttributeID;

/* A Neo data-type code (16 bits). */
typedef uint16_t vexNeoDataType;

#define kNeoLongDataType ((vexNeoDataType)0x5AC0)
#define kNeoULongDataType ((vexNeoDataType)0x58C0)
#define kNeoDoubleDataType ((vexNeoDataType)0x68C0)
#define kNeoBlobUnicodeDataType ((vexNeoDataType)0xB8C0)
#define kNeoIDSwizzlerDataType ((vexNeoDataType)0x20C0)
#define kNeoGuidDataType ((vexNeoDataType)0xE0C1)
#define kNeoBlobDataType ((vexNeoDataType)0xE2C0)
/* The external data-type code of reference arrays; it has no Neo name. */
#define VEX_EXTERNAL_REFERENCE_ARRAY_DATA_TYPE ((vexNeoDataType)0xEEC0)

/* Array kinds, in bits 15..13 of an identifier. */
#define VEX_ARRAY_KIND_NONE 0
#define VEX_ARRAY_KIND_I32 1
#define VEX_ARRAY_KIND_U32 2
#define VEX_ARRAY_KIND_F64 3
#define VEX_ARRAY_KIND_STRING 4
#define VEX_ARRAY_KIND_GUID 5
#define VEX_ARRAY_KIND_REFERENCE 6

/* The attribute storage class. */
typedef VEX_ENUM32(_vexAttributeStorage) {
    vexDynamicStorage = 0,
    vexStaticStorage = 1
} vexAttributeStorage;

/* The client kind. */
typedef VEX_ENUM32(_vexClient) {
    vexUnknownClient = 0,
    vexProgrammaticClient = 1,
    vexSpecificationClient = 2
} vexClient;

VEX_BEGIN_C

/* (code << 16) | tag. */
VEXUTILS_API uint32_t vexNeoMakeTypedTag(uint32_t neoDataType, uint32_t tag);
/* True for the two blob codes 0xB8C0 and 0xE2C0. */
VEXUTILS_API bool vexIsNeoBlob(uint32_t neoDataType);

/* id OR (the type's internal / external array kind << 13); every other bit
 * of id is kept. */
VEXUTILS_API vexAttributeID vexMakeInternalAttributeID(vexAttributeID id, vexAttributeType type);
VEXUTILS_API vexAttributeID vexMakeExternalAttributeID(vexAttributeID id, vexAttributeType type);

/* The Neo data-type code of a type; the external code differs only for
 * reference arrays (0xEEC0). */
VEXUTILS_API vexNeoDataType vexAttributeTypeToInternalNeoDataType(vexAttributeType type);
VEXUTILS_API vexNeoDataType vexAttributeTypeToExternalNeoDataType(vexAttributeType type);

/* Converts an identifier between its external and internal forms; any
 * identifier that is not a reference array is returned unchanged. */
VEXUTILS_API vexAttributeID vexAttributeIDExternalToInternal(vexAttributeID id);
VEXUTILS_API vexAttributeID vexAttributeIDInternalToExternal(vexAttributeID id);

/* Names of a type: the Neo data-type constant ("kNeoLongDataType"), the Neo
 * type constant ("kNeoLongType"), the value type as the database declares
 * it ("long"), the value type as generated code declares it ("i32"), the
 * short name used in text files ("i32") and the enumerator ("vexI32Type"). */
VEXUTILS_API const vexchar *vexAttributeTypeToNeoDataTypeString(vexAttributeType type);
VEXUTILS_API const vexchar *vexAttributeTypeToNeoTypeName(vexAttributeType type);
VEXUTILS_API const vexchar *vexAttributeTypeToNeoTypeString(vexAttributeType type);
VEXUTILS_API const vexchar *vexAttributeTypeToVexTypeString(vexAttributeType type);
VEXUTILS_API const vexchar *vexAttributeTypeToString(vexAttributeType type);
VEXUTILS_API const vexchar *vexAttributeTypeToString2(vexAttributeType type);

/* The type named by a short name (any ASCII letter case); 0 for any other
 * text, a null text included. */
VEXUTILS_API vexAttributeType vexAttributeTypeFromString(const vexchar *text);

/* "static" for 1, "dynamic" otherwise; and back (0 for unknown text). */
VEXUTILS_API const vexchar *vexAttributeStorageToString(vexAttributeStorage storage);
VEXUTILS_API vexAttributeStorage vexAttributeStorageFromString(const vexchar *text);

/* "Programmatic", "Specification" or "Unknown"; back from "kiv",
 * "programmatic", "spec" or "specification" (0 for any other text). */
VEXUTILS_API const vexchar *vexClientToString(vexClient client);
VEXUTILS_API vexClient vexClientFromString(const vexchar *text);

VEX_END_C

#endif
