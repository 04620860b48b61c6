// The attribute type vocabulary: the name tables, the Neo codes and the two
// forms of attribute identifiers.
#include <gtest/gtest.h>

#include <string>

#include "vexutils/vextypes.h"

namespace {

// Checks the mappings between attribute types, their names, their Neo codes and the bits of
// attribute identifiers, and then the names of storage and client kinds. Each table row gives one
// input and its exact results, and most loops name the row in the failure trace. Texts pass
// through Narrow before they are compared or traced: a null pointer becomes "<null>" and a
// non-ASCII unit becomes "?", so neither can pass for an expected name.
std::string Narrow(const vexchar *text) {
    std::string out;
    if (!text)
        return "<null>";
    for (; *text; ++text)
        out += *text < 0x80 ? (char)*text : '?';
    return out;
}

// Holds what the conversion functions must return for one type value. The value is a plain int so
// that rows can also hold numbers outside the enumeration.
struct TypeRowCase {
    int value;
    const char *shortName;
    const char *enumName;
    const char *vexTypeName;
    uint16_t internalCode;
    uint16_t externalCode;
    const char *neoDataType;
    const char *neoTypeName;
    const char *neoTypeString;
};

// Expands to three strings separated by commas, so one use fills neoDataType, neoTypeName and
// neoTypeString of a row.
#define BLOB_NEO "kNeoBlobDataType", "kNeoBlobType", "ENeoBlob"

// Internal and external code differ only for reference_array, 0xE2C0 against 0xEEC0. Names are not
// unique: reference and fast_reference share "IvexObject*", although fast_reference has the code
// and Neo names of i32. That column therefore cannot be turned back into a type.
const TypeRowCase kTypeRows[] = {
    {0, "unspecified", "vexUnspecifiedType", "!!! BAD TYPE", 0xE2C0, 0xE2C0, BLOB_NEO},
    {1, "i32", "vexI32Type", "i32", 0x5AC0, 0x5AC0, "kNeoLongDataType", "kNeoLongType", "long"},
    {2, "u32", "vexU32Type", "u32", 0x58C0, 0x58C0, "kNeoULongDataType", "kNeoULongType", "unsigned long"},
    {3, "f64", "vexF64Type", "f64", 0x68C0, 0x68C0, "kNeoDoubleDataType", "kNeoDoubleType", "double"},
    {4, "string", "vexStringType", "wstring", 0xB8C0, 0xB8C0, "kNeoBlobUnicodeDataType", "kNeoBlobUnicodeType",
     "ENeoUnicode"},
    {5, "reference", "vexReferenceType", "IvexObject*", 0x20C0, 0x20C0, "kNeoIDSwizzlerDataType",
     "kNeoIDSwizzlerType", "TNeoIDSwizzler<CNeoPersist>"},
    {6, "guid", "vexGuidType", "GUID", 0xE0C1, 0xE0C1, "kNeoGuidDataType", "kNeoGuidType", "ENeoGuid"},
    {7, "blob", "vexBlobType", "IvexBlob*", 0xE2C0, 0xE2C0, BLOB_NEO},
    {8, "i32_array", "vexI32ArrayType", "i32[]", 0xE2C0, 0xE2C0, BLOB_NEO},
    {9, "u32_array", "vexU32ArrayType", "u32[]", 0xE2C0, 0xE2C0, BLOB_NEO},
    {10, "f64_array", "vexF64ArrayType", "f64[]", 0xE2C0, 0xE2C0, BLOB_NEO},
    {11, "string_array", "vexStringArrayType", "wstring[]", 0xE2C0, 0xE2C0, BLOB_NEO},
    {12, "reference_array", "vexReferenceArrayType", "IvexObject*[]", 0xE2C0, 0xEEC0, BLOB_NEO},
    {13, "guid_array", "vexGuidArrayType", "GUID[]", 0xE2C0, 0xE2C0, BLOB_NEO},
    {14, "fast_reference", "vexFastReferenceType", "IvexObject*", 0x5AC0, 0x5AC0, "kNeoLongDataType",
     "kNeoLongType", "long"},
    // Values outside the enumeration read like 0.
    {15, "unspecified", "vexUnspecifiedType", "!!! BAD TYPE", 0xE2C0, 0xE2C0, BLOB_NEO},
    {99, "unspecified", "vexUnspecifiedType", "!!! BAD TYPE", 0xE2C0, 0xE2C0, BLOB_NEO},
    {-1, "unspecified", "vexUnspecifiedType", "!!! BAD TYPE", 0xE2C0, 0xE2C0, BLOB_NEO},
};

TEST(AttributeTypeVocabulary, EveryTypeHasTheNamesAndCodesOfItsRow) {
    for (const TypeRowCase &c : kTypeRows) {
        SCOPED_TRACE("type " + std::to_string(c.value));
        // The cast lets 15, 99 and -1 through to the functions. A lookup by index therefore needs
        // a check at both ends of its table.
        vexAttributeType t = (vexAttributeType)c.value;
        EXPECT_EQ(Narrow(vexAttributeTypeToString(t)), c.shortName);
        EXPECT_EQ(Narrow(vexAttributeTypeToString2(t)), c.enumName);
        EXPECT_EQ(Narrow(vexAttributeTypeToVexTypeString(t)), c.vexTypeName);
        EXPECT_EQ(vexAttributeTypeToInternalNeoDataType(t), c.internalCode);
        EXPECT_EQ(vexAttributeTypeToExternalNeoDataType(t), c.externalCode);
        EXPECT_EQ(Narrow(vexAttributeTypeToNeoDataTypeString(t)), c.neoDataType);
        EXPECT_EQ(Narrow(vexAttributeTypeToNeoTypeName(t)), c.neoTypeName);
        EXPECT_EQ(Narrow(vexAttributeTypeToNeoTypeString(t)), c.neoTypeString);
    }
}

// The expected value is a plain int so that the same struct serves attribute types, storage kinds
// and clients.
struct FromStringCase {
    const vexchar *text;
    int expected;
};

TEST(AttributeTypeVocabulary, TypeFromStringAcceptsOnlyTheListedNamesInAnyCase) {
    // Array names are accepted with an underscore or a space, but "fast reference" with a space is
    // not. Every spelling of a reference array, including the fast_reference ones, gives 12,
    // because there is no separate type for arrays of fast references.
    const FromStringCase cases[] = {
        {u"i32", 1}, {u"I32", 1}, {u"u32", 2}, {u"f64", 3}, {u"F64", 3}, {u"guid", 6}, {u"GUID", 6},
        {u"blob", 7}, {u"string", 4}, {u"String", 4}, {u"ref", 5}, {u"reference", 5}, {u"REFERENCE", 5},
        {u"fast_reference", 14}, {u"i32_array", 8}, {u"i32 array", 8}, {u"u32_array", 9}, {u"u32 array", 9},
        {u"f64_array", 10}, {u"f64 array", 10}, {u"guid_array", 13}, {u"guid array", 13},
        {u"string_array", 11}, {u"string array", 11}, {u"ref_array", 12}, {u"ref array", 12},
        {u"fast_reference_array", 12}, {u"fast reference array", 12}, {u"reference_array", 12},
        {u"reference array", 12}, {u"REFERENCE ARRAY", 12}, {u"Reference Array", 12},
        // Names of the other tables, near misses and nothing at all read as 0.
        {u"unspecified", 0}, {u"vexI32Type", 0}, {u"wstring", 0}, {u"i32[]", 0}, {u"long", 0},
        {u"i32 ", 0}, {u" i32", 0}, {u"i3", 0}, {u"i32_arrays", 0}, {u"fast reference", 0},
        {u"", 0}, {nullptr, 0},
        // Only ASCII letters fold: a non-ASCII letter is not a Latin one.
        {u"\u0130" u"32", 0},
    };
    for (const FromStringCase &c : cases) {
        SCOPED_TRACE(Narrow(c.text));
        EXPECT_EQ((int)vexAttributeTypeFromString(c.text), c.expected);
    }
}

TEST(AttributeTypeVocabulary, EveryShortNameButUnspecifiedReadsBackAsItsType) {
    // Type 0 comes back as 0 as well, but so does any unknown name, so for that value the loop
    // cannot tell a match from the default.
    for (int t = 0; t <= 14; ++t) {
        SCOPED_TRACE(t);
        int expected = t == 0 ? 0 : t;
        EXPECT_EQ((int)vexAttributeTypeFromString(vexAttributeTypeToString((vexAttributeType)t)), expected);
    }
}

// The function under test is part of the row, so one table covers both the internal and the
// external variant. The type is an int so that the invalid value 99 can be listed.
struct IdCase {
    const char *what;
    vexAttributeID (*fn)(vexAttributeID, vexAttributeType);
    vexAttributeID id;
    int type;
    vexAttributeID expected;
};

TEST(AttributeIdentifiers, MakeInternalAndExternalOrTheArrayKindIntoBits13To15) {
    // The kind is shifted left by 13: i32 is 1 and gives 0x2000, u32 is 2, f64 is 3, string is 4,
    // guid is 5 and reference is 6, which gives 0xC000. These numbers do not simply follow the
    // enumeration: type minus 7 fits types 8 to 11, but reference arrays (12) have kind 6 and guid
    // arrays (13) kind 5. In external form a reference array gets no kind bits.
    const IdCase cases[] = {
        {"internal ref array", vexMakeInternalAttributeID, 5, vexReferenceArrayType, 0xC005},
        {"external ref array", vexMakeExternalAttributeID, 5, vexReferenceArrayType, 5},
        {"internal i32 array", vexMakeInternalAttributeID, 5, vexI32ArrayType, 0x2005},
        {"external i32 array", vexMakeExternalAttributeID, 5, vexI32ArrayType, 0x2005},
        {"internal u32 array", vexMakeInternalAttributeID, 5, vexU32ArrayType, 0x4005},
        {"internal f64 array", vexMakeInternalAttributeID, 5, vexF64ArrayType, 0x6005},
        {"internal string array", vexMakeInternalAttributeID, 5, vexStringArrayType, 0x8005},
        {"internal guid array", vexMakeInternalAttributeID, 5, vexGuidArrayType, 0xA005},
        {"external guid array", vexMakeExternalAttributeID, 5, vexGuidArrayType, 0xA005},
        {"scalar keeps id", vexMakeInternalAttributeID, 0x5AC00007, vexI32Type, 0x5AC00007},
        {"blob keeps id", vexMakeInternalAttributeID, 7, vexBlobType, 7},
        {"bad type keeps id", vexMakeInternalAttributeID, 7, 99, 7},
        // Bits already set are kept: the kind is ORed in, not replaced.
        {"kind bits kept", vexMakeInternalAttributeID, 0xE2C02005, vexU32ArrayType, 0xE2C06005},
        {"high bits kept", vexMakeExternalAttributeID, 0xFFFF0001, vexF64ArrayType, 0xFFFF6001},
    };
    for (const IdCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Because of the OR, an identifier that already has a kind can end up with a third one:
        // 0x2005 | 0x4000 is 0x6005, which carries the kind of an f64 array.
        EXPECT_EQ(c.fn(c.id, (vexAttributeType)c.type), c.expected);
    }
}

TEST(AttributeIdentifiers, OnlyReferenceArraysChangeBetweenInternalAndExternalForm) {
    // The upper 16 bits hold the Neo code, the next three the kind and the lower 13 the number.
    // For 0xEEC00005 the code becomes 0xE2C0 and kind 6 is added as 0xC000, giving 0xE2C0C005. The
    // largest number, 0x1FFF, gives 0xDFFF in the lower half.
    struct Case {
        vexAttributeID external;
        vexAttributeID internal;
    };
    // Pairs that convert into each other.
    const Case pairs[] = {
        {0xEEC00005, 0xE2C0C005},
        {0xEEC01FFF, 0xE2C0DFFF},
        {0xEEC00000, 0xE2C0C000},
    };
    // Converting each pair in both directions shows that no part of the number is lost on the way.
    for (const Case &c : pairs) {
        EXPECT_EQ(vexAttributeIDExternalToInternal(c.external), c.internal);
        EXPECT_EQ(vexAttributeIDInternalToExternal(c.internal), c.external);
    }
    // An external reference array with stray kind bits still maps to kind 6.
    EXPECT_EQ(vexAttributeIDExternalToInternal(0xEEC02005), 0xE2C0C005u);
    // Identifiers that are not reference arrays pass unchanged both ways.
    const vexAttributeID unchanged[] = {0xE2C02005, 0xE2C0A005, 0xE2C00005, 0x5AC00001,
                                        0xB8C00003, 0x00000000, 0xEEC1C005, 0xE2C1C005};
    // 0xE2C0A005 has kind 5, so looking only at the top kind bit would mistake it for a reference
    // array. 0xEEC1C005 and 0xE2C1C005 are one bit away from the real codes, so all 16 bits of the
    // code have to be compared.
    for (vexAttributeID id : unchanged) {
        SCOPED_TRACE(id);
        EXPECT_EQ(vexAttributeIDInternalToExternal(id), id);
        EXPECT_EQ(vexAttributeIDExternalToInternal(id), id);
    }
}

TEST(NeoCodes, TypedTagShiftsTheCodeAndOnlyTheTwoBlobCodesAreBlobs) {
    // The code moves to the upper half and the second argument is added below it: 0x5AC0 << 16
    // with 0x0007 gives 0x5AC00007.
    EXPECT_EQ(vexNeoMakeTypedTag(0x5AC0, 0x0007), 0x5AC00007u);
    EXPECT_EQ(vexNeoMakeTypedTag(0xE2C0, 0xC005), 0xE2C0C005u);
    // The second argument is not cut to 16 bits, so one larger than 0xFFFF reaches into the half
    // that holds the code.
    EXPECT_EQ(vexNeoMakeTypedTag(0, 0x12345678), 0x12345678u);
    // 0xEEC0, the external code of reference arrays, does not count as a blob, although their
    // internal code 0xE2C0 does. 0x1E2C0 has the same lower 16 bits as a blob code, so the value
    // must be compared without being shortened.
    const struct {
        uint32_t code;
        bool blob;
    } cases[] = {{0xB8C0, true}, {0xE2C0, true}, {0xEEC0, false}, {0x5AC0, false},
                 {0xE0C1, false}, {0, false}, {0x1E2C0, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(vexIsNeoBlob(c.code), c.blob);
    }
}

TEST(StorageAndClientNames, ConvertBothWaysWithDefaultsForUnknownValues) {
    EXPECT_EQ(Narrow(vexAttributeStorageToString(vexStaticStorage)), "static");
    EXPECT_EQ(Narrow(vexAttributeStorageToString(vexDynamicStorage)), "dynamic");
    // A value outside the enumeration falls back to the name "dynamic" here, and to "Unknown" for
    // clients below.
    EXPECT_EQ(Narrow(vexAttributeStorageToString((vexAttributeStorage)7)), "dynamic");
    EXPECT_EQ(Narrow(vexClientToString(vexUnknownClient)), "Unknown");
    EXPECT_EQ(Narrow(vexClientToString(vexProgrammaticClient)), "Programmatic");
    EXPECT_EQ(Narrow(vexClientToString(vexSpecificationClient)), "Specification");
    EXPECT_EQ(Narrow(vexClientToString((vexClient)3)), "Unknown");

    // Text that is not recognised reads as 0, the same as "dynamic", so a caller cannot tell a
    // misspelled name from a valid one.
    const FromStringCase storage[] = {{u"static", 1}, {u"STATIC", 1}, {u"Static", 1}, {u"dynamic", 0},
                                      {u"DYNAMIC", 0}, {u"stat", 0}, {u"", 0}, {nullptr, 0}};
    for (const FromStringCase &c : storage) {
        SCOPED_TRACE(Narrow(c.text));
        EXPECT_EQ((int)vexAttributeStorageFromString(c.text), c.expected);
    }
    // Two names lead to each known client, but vexClientToString writes only the long one, so
    // "kiv" would come back as "Programmatic". "specs" shows that a matching beginning is not
    // enough.
    const FromStringCase clients[] = {{u"kiv", 1}, {u"KIV", 1}, {u"Kiv", 1}, {u"programmatic", 1},
                                      {u"PROGRAMMATIC", 1}, {u"spec", 2}, {u"SPEC", 2},
                                      {u"specification", 2}, {u"Specification", 2}, {u"unknown", 0},
                                      {u"specs", 0}, {u"", 0}, {nullptr, 0}};
    for (const FromStringCase &c : clients) {
        SCOPED_TRACE(Narrow(c.text));
        EXPECT_EQ((int)vexClientFromString(c.text), c.expected);
    }
}

} // namespace
