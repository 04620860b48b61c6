/*
 * The attribute type vocabulary: translation between the public attribute
 * types, the Neo database's data-type codes and identifiers, and the names
 * of both as text.
 */
#include "vexutils/vextypes.h"

#include "source/Common/vexTextCompare.h"

namespace {

constexpr uint32_t kArrayKindShift = 13;
constexpr uint32_t kArrayKindMask = 0x7u << kArrayKindShift;
constexpr uint32_t kAttributeNumberMask = 0x1FFF;

// One row of the type tables, indexed by the type's value (0 to 14).
struct TypeRow {
    const vexchar *shortName;     // vexAttributeTypeToString
    const vexchar *enumName;      // vexAttributeTypeToString2
    const vexchar *vexTypeName;   // vexAttributeTypeToVexTypeString
    vexNeoDataType internalCode;  // vexAttributeTypeToInternalNeoDataType
    const vexchar *neoDataType;   // vexAttributeTypeToNeoDataTypeString
    const vexchar *neoTypeName;   // vexAttributeTypeToNeoTypeName
    const vexchar *neoTypeString; // vexAttributeTypeToNeoTypeString
    uint32_t internalArrayKind;
    uint32_t externalArrayKind;
};

#define VEX_BLOB_NEO kNeoBlobDataType, u"kNeoBlobDataType", u"kNeoBlobType", u"ENeoBlob"

const TypeRow kTypes[] = {
    {u"unspecified", u"vexUnspecifiedType", u"!!! BAD TYPE", VEX_BLOB_NEO, 0, 0},
    {u"i32", u"vexI32Type", u"i32", kNeoLongDataType, u"kNeoLongDataType", u"kNeoLongType", u"long", 0, 0},
    {u"u32", u"vexU32Type", u"u32", kNeoULongDataType, u"kNeoULongDataType", u"kNeoULongType",
     u"unsigned long", 0, 0},
    {u"f64", u"vexF64Type", u"f64", kNeoDoubleDataType, u"kNeoDoubleDataType", u"kNeoDoubleType", u"double",
     0, 0},
    {u"string", u"vexStringType", u"wstring", kNeoBlobUnicodeDataType, u"kNeoBlobUnicodeDataType",
     u"kNeoBlobUnicodeType", u"ENeoUnicode", 0, 0},
    {u"reference", u"vexReferenceType", u"IvexObject*", kNeoIDSwizzlerDataType, u"kNeoIDSwizzlerDataType",
     u"kNeoIDSwizzlerType", u"TNeoIDSwizzler<CNeoPersist>", 0, 0},
    {u"guid", u"vexGuidType", u"GUID", kNeoGuidDataType, u"kNeoGuidDataType", u"kNeoGuidType", u"ENeoGuid",
     0, 0},
    {u"blob", u"vexBlobType", u"IvexBlob*", VEX_BLOB_NEO, 0, 0},
    {u"i32_array", u"vexI32ArrayType", u"i32[]", VEX_BLOB_NEO, VEX_ARRAY_KIND_I32, VEX_ARRAY_KIND_I32},
    {u"u32_array", u"vexU32ArrayType", u"u32[]", VEX_BLOB_NEO, VEX_ARRAY_KIND_U32, VEX_ARRAY_KIND_U32},
    {u"f64_array", u"vexF64ArrayType", u"f64[]", VEX_BLOB_NEO, VEX_ARRAY_KIND_F64, VEX_ARRAY_KIND_F64},
    {u"string_array", u"vexStringArrayType", u"wstring[]", VEX_BLOB_NEO, VEX_ARRAY_KIND_STRING,
     VEX_ARRAY_KIND_STRING},
    // Externally a reference array has its own data-type code and no array kind.
    {u"reference_array", u"vexReferenceArrayType", u"IvexObject*[]", VEX_BLOB_NEO, VEX_ARRAY_KIND_REFERENCE,
     VEX_ARRAY_KIND_NONE},
    {u"guid_array", u"vexGuidArrayType", u"GUID[]", VEX_BLOB_NEO, VEX_ARRAY_KIND_GUID, VEX_ARRAY_KIND_GUID},
    // A fast reference is stored as a plain signed 32-bit number.
    {u"fast_reference", u"vexFastReferenceType", u"IvexObject*", kNeoLongDataType, u"kNeoLongDataType",
     u"kNeoLongType", u"long", 0, 0},
};

#undef VEX_BLOB_NEO

// The row of a type; values outside the enumeration (negative ones too)
// read as unspecified.
const TypeRow &RowOf(vexAttributeType type) {
    uint32_t value = (uint32_t)type;
    return kTypes[value <= (uint32_t)vexFastReferenceType ? value : 0];
}

// The accepted names of vexAttributeTypeFromString, in the order they are
// tried.
struct TypeName {
    const vexchar *name;
    vexAttributeType type;
};

const TypeName kTypeNames[] = {
    {u"i32", vexI32Type},
    {u"u32", vexU32Type},
    {u"f64", vexF64Type},
    {u"guid", vexGuidType},
    {u"blob", vexBlobType},
    {u"string", vexStringType},
    {u"ref", vexReferenceType},
    {u"reference", vexReferenceType},
    {u"fast_reference", vexFastReferenceType},
    {u"i32_array", vexI32ArrayType},
    {u"i32 array", vexI32ArrayType},
    {u"u32_array", vexU32ArrayType},
    {u"u32 array", vexU32ArrayType},
    {u"f64_array", vexF64ArrayType},
    {u"f64 array", vexF64ArrayType},
    {u"guid_array", vexGuidArrayType},
    {u"guid array", vexGuidArrayType},
    {u"string_array", vexStringArrayType},
    {u"string array", vexStringArrayType},
    // A fast reference array has no type of its own.
    {u"ref_array", vexReferenceArrayType},
    {u"ref array", vexReferenceArrayType},
    {u"fast_reference_array", vexReferenceArrayType},
    {u"fast reference array", vexReferenceArrayType},
    {u"reference_array", vexReferenceArrayType},
    {u"reference array", vexReferenceArrayType},
};

} // namespace

extern "C" VEXUTILS_API uint32_t vexNeoMakeTypedTag(uint32_t neoDataType, uint32_t tag) {
    return (neoDataType << 16) | tag;
}

extern "C" VEXUTILS_API bool vexIsNeoBlob(uint32_t neoDataType) {
    return neoDataType == kNeoBlobUnicodeDataType || neoDataType == kNeoBlobDataType;
}

extern "C" VEXUTILS_API vexAttributeID vexMakeInternalAttributeID(vexAttributeID id, vexAttributeType type) {
    return id | (RowOf(type).internalArrayKind << kArrayKindShift);
}

extern "C" VEXUTILS_API vexAttributeID vexMakeExternalAttributeID(vexAttributeID id, vexAttributeType type) {
    return id | (RowOf(type).externalArrayKind << kArrayKindShift);
}

extern "C" VEXUTILS_API vexNeoDataType vexAttributeTypeToInternalNeoDataType(vexAttributeType type) {
    return RowOf(type).internalCode;
}

extern "C" VEXUTILS_API vexNeoDataType vexAttributeTypeToExternalNeoDataType(vexAttributeType type) {
    if (type == vexReferenceArrayType)
        return VEX_EXTERNAL_REFERENCE_ARRAY_DATA_TYPE;
    return RowOf(type).internalCode;
}

extern "C" VEXUTILS_API vexAttributeID vexAttributeIDExternalToInternal(vexAttributeID id) {
    if ((id >> 16) == VEX_EXTERNAL_REFERENCE_ARRAY_DATA_TYPE)
        return ((uint32_t)kNeoBlobDataType << 16) | ((uint32_t)VEX_ARRAY_KIND_REFERENCE << kArrayKindShift) |
               (id & kAttributeNumberMask);
    return id;
}

extern "C" VEXUTILS_API vexAttributeID vexAttributeIDInternalToExternal(vexAttributeID id) {
    if ((id >> 16) == kNeoBlobDataType &&
        (id & kArrayKindMask) == ((uint32_t)VEX_ARRAY_KIND_REFERENCE << kArrayKindShift))
        return ((uint32_t)VEX_EXTERNAL_REFERENCE_ARRAY_DATA_TYPE << 16) | (id & kAttributeNumberMask);
    return id;
}

extern "C" VEXUTILS_API const vexchar *vexAttributeTypeToNeoDataTypeString(vexAttributeType type) {
    return RowOf(type).neoDataType;
}

extern "C" VEXUTILS_API const vexchar *vexAttributeTypeToNeoTypeName(vexAttributeType type) {
    return RowOf(type).neoTypeName;
}

extern "C" VEXUTILS_API const vexchar *vexAttributeTypeToNeoTypeString(vexAttributeType type) {
    return RowOf(type).neoTypeString;
}

extern "C" VEXUTILS_API const vexchar *vexAttributeTypeToVexTypeString(vexAttributeType type) {
    return RowOf(type).vexTypeName;
}

extern "C" VEXUTILS_API const vexchar *vexAttributeTypeToString(vexAttributeType type) {
    return RowOf(type).shortName;
}

extern "C" VEXUTILS_API const vexchar *vexAttributeTypeToString2(vexAttributeType type) {
    return RowOf(type).enumName;
}

extern "C" VEXUTILS_API vexAttributeType vexAttributeTypeFromString(const vexchar *text) {
    for (const TypeName &entry : kTypeNames)
        if (vex::EqualsIgnoringAsciiCase(text, entry.name))
            return entry.type;
    return vexUnspecifiedType;
}

extern "C" VEXUTILS_API const vexchar *vexAttributeStorageToString(vexAttributeStorage storage) {
    return storage == vexStaticStorage ? u"static" : u"dynamic";
}

extern "C" VEXUTILS_API vexAttributeStorage vexAttributeStorageFromString(const vexchar *text) {
    if (vex::EqualsIgnoringAsciiCase(text, u"static"))
        return vexStaticStorage;
    return vexDynamicStorage;
}

extern "C" VEXUTILS_API const vexchar *vexClientToString(vexClient client) {
    switch (client) {
    case vexProgrammaticClient:
        return u"Programmatic";
    case vexSpecificationClient:
        return u"Specification";
    default:
        return u"Unknown";
    }
}

extern "C" VEXUTILS_API vexClient vexClientFromString(const vexchar *text) {
    if (vex::EqualsIgnoringAsciiCase(text, u"kiv") || vex::EqualsIgnoringAsciiCase(text, u"programmatic"))
        return vexProgrammaticClient;
    if (vex::EqualsIgnoringAsciiCase(text, u"spec") || vex::EqualsIgnoringAsciiCase(text, u"specification"))
        return vexSpecificationClient;
    return vexUnknownClient;
}
