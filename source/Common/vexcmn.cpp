/*
 * The attribute type vocabulary: translation between the public attribute
 * types, the Neo database's data-type codes and identifiers, and the names
 * of both as text. Then the attribute values of storage objects as text.
 */
#include "vexutils/vextypes.h"
#include "source/Common/vexCallBarrier.h"

#include <stdint.h>
#include <string.h>

#include <new>

#include "source/Common/vexTextCompare.h"
#include "source/Common/vexcmn.h"
#include "source/Common/vexframe.h"
#include "source/Common/vexTestPoints.h"
#include "vexutils/vexguid.h"
#include "vexutils/vexhooks.h"
#include "vexutils/vexobject.h"

namespace {

// An attribute id packs three parts: the data-type code in the upper 16 bits, the array kind in
// bits 13 to 15, and the attribute number in the low 13 bits.
constexpr uint32_t kArrayKindShift = 13;
// 0x7 << 13 is 0xE000. With kAttributeNumberMask (0x1FFF, numbers up to 8191) it covers the low 16
// bits without overlap, so a change to the shift must change both masks.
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

// Fills four neighbouring fields of a row, internalCode to neoTypeString, in the order TypeRow
// declares them. Reordering those fields means reordering this list too.
#define VEX_BLOB_NEO kNeoBlobDataType, u"kNeoBlobDataType", u"kNeoBlobType", u"ENeoBlob"

// RowOf picks a row by position, so the rows must follow the numeric order of vexAttributeType. A
// new type needs its row at the index of its value, and the upper bound in RowOf must move with
// it.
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
    // The unsigned cast lets one comparison catch both ends: -1 becomes 0xFFFFFFFF, exceeds the
    // last type and takes row 0.
    uint32_t value = (uint32_t)type;
    return kTypes[value <= (uint32_t)vexFastReferenceType ? value : 0];
}

// The accepted names of vexAttributeTypeFromString, in the order they are
// tried.
struct TypeName {
    const vexchar *name;
    vexAttributeType type;
};

// Each short name in kTypes reads back to its own type through this list, "unspecified" by
// matching nothing. Arrays are also accepted with a space in place of the underscore.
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

// The tag is not masked, so it must fit in 16 bits or it changes the data type. For example, data
// type 3 with tag 0x2001 gives 0x00032001.
extern "C" VEXUTILS_API uint32_t vexNeoMakeTypedTag(uint32_t neoDataType, uint32_t tag) {
    return (neoDataType << 16) | tag;
}

extern "C" VEXUTILS_API bool vexIsNeoBlob(uint32_t neoDataType) {
    return neoDataType == kNeoBlobUnicodeDataType || neoDataType == kNeoBlobDataType;
}

// Only the array kind is added; the data-type half of the id stays as passed. The kind is ORed in,
// so bits 13 to 15 must be clear beforehand: a kind of 2 turns id 5 into 0x4005, but would mix
// with a kind already there.
extern "C" VEXUTILS_API vexAttributeID vexMakeInternalAttributeID(vexAttributeID id, vexAttributeType type) {
    return id | (RowOf(type).internalArrayKind << kArrayKindShift);
}

// Differs from the internal form for reference arrays alone, whose row has different internal and
// external kinds.
extern "C" VEXUTILS_API vexAttributeID vexMakeExternalAttributeID(vexAttributeID id, vexAttributeType type) {
    return id | (RowOf(type).externalArrayKind << kArrayKindShift);
}

extern "C" VEXUTILS_API vexNeoDataType vexAttributeTypeToInternalNeoDataType(vexAttributeType type) {
    return RowOf(type).internalCode;
}

extern "C" VEXUTILS_API vexNeoDataType vexAttributeTypeToExternalNeoDataType(vexAttributeType type) {
    // Internally a reference array is a blob marked by its array kind; externally the data-type
    // code itself identifies it, so the table's blob code must not be returned here.
    if (type == vexReferenceArrayType)
        return VEX_EXTERNAL_REFERENCE_ARRAY_DATA_TYPE;
    return RowOf(type).internalCode;
}

extern "C" VEXUTILS_API vexAttributeID vexAttributeIDExternalToInternal(vexAttributeID id) {
    // The external code alone identifies a reference array, so bits 13 to 15 are dropped and
    // rebuilt. Number 7 becomes the blob code in the upper half and the reference kind in bits 13
    // to 15, with 7 below. Other ids have the same form on both sides.
    if ((id >> 16) == VEX_EXTERNAL_REFERENCE_ARRAY_DATA_TYPE)
        return ((uint32_t)kNeoBlobDataType << 16) | ((uint32_t)VEX_ARRAY_KIND_REFERENCE << kArrayKindShift) |
               (id & kAttributeNumberMask);
    return id;
}

extern "C" VEXUTILS_API vexAttributeID vexAttributeIDInternalToExternal(vexAttributeID id) {
    // Both tests are needed: a blob may be plain or hold another kind of array, and the kind bits
    // mark a reference array only together with the blob code. The kind is then dropped, which
    // vexAttributeIDExternalToInternal puts back.
    if ((id >> 16) == kNeoBlobDataType &&
        (id & kArrayKindMask) == ((uint32_t)VEX_ARRAY_KIND_REFERENCE << kArrayKindShift))
        return ((uint32_t)VEX_EXTERNAL_REFERENCE_ARRAY_DATA_TYPE << 16) | (id & kAttributeNumberMask);
    return id;
}

// The result points at a literal in kTypes, as with the five name functions that follow: it stays
// valid after the call and must not be passed to vexFree.
extern "C" VEXUTILS_API const vexchar *vexAttributeTypeToNeoDataTypeString(vexAttributeType type) {
    return RowOf(type).neoDataType;
}

extern "C" VEXUTILS_API const vexchar *vexAttributeTypeToNeoTypeName(vexAttributeType type) {
    return RowOf(type).neoTypeName;
}

extern "C" VEXUTILS_API const vexchar *vexAttributeTypeToNeoTypeString(vexAttributeType type) {
    return RowOf(type).neoTypeString;
}

// The text does not identify the type uniquely: references and fast references both give
// "IvexObject*". Type 0 and values out of range give "!!! BAD TYPE".
extern "C" VEXUTILS_API const vexchar *vexAttributeTypeToVexTypeString(vexAttributeType type) {
    return RowOf(type).vexTypeName;
}

extern "C" VEXUTILS_API const vexchar *vexAttributeTypeToString(vexAttributeType type) {
    return RowOf(type).shortName;
}

extern "C" VEXUTILS_API const vexchar *vexAttributeTypeToString2(vexAttributeType type) {
    return RowOf(type).enumName;
}

// Text that matches no entry gives vexUnspecifiedType, so a caller cannot tell an unknown name
// from "unspecified".
extern "C" VEXUTILS_API vexAttributeType vexAttributeTypeFromString(const vexchar *text) {
    for (const TypeName &entry : kTypeNames)
        if (vex::EqualsIgnoringAsciiCase(text, entry.name))
            return entry.type;
    return vexUnspecifiedType;
}

// There is no error text: a value other than vexStaticStorage reads as "dynamic", matching the
// fallback of vexAttributeStorageFromString.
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

// Besides the names vexClientToString gives, the short forms "kiv" and "spec" are accepted.
// "Unknown" comes back as vexUnknownClient by matching neither group.
extern "C" VEXUTILS_API vexClient vexClientFromString(const vexchar *text) {
    if (vex::EqualsIgnoringAsciiCase(text, u"kiv") || vex::EqualsIgnoringAsciiCase(text, u"programmatic"))
        return vexProgrammaticClient;
    if (vex::EqualsIgnoringAsciiCase(text, u"spec") || vex::EqualsIgnoringAsciiCase(text, u"specification"))
        return vexSpecificationClient;
    return vexUnknownClient;
}

// ---------------------------------------------------------------------------
// Attribute values of storage objects as text
// ---------------------------------------------------------------------------

namespace {

// Passed to the out-of-memory report by each ArrayText instance, so the report names the same
// function for all element types.
constexpr const char kArraySignature[] =
    "HRESULT vexGetArrayValueAsString(IvexObject*, vexAttributeID, vexAttributeType, zo::kel::String&)";

const GUID kGuidNull = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// Holds one reference to an interface and releases it when it goes.
template <typename I> class Held {
public:
    Held() = default;
    ~Held() {
        if (p_)
            p_->Release();
    }
    // A copy would release the same reference a second time.
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    // For getters that hand out a reference through a pointer argument; that reference is taken
    // over without an AddRef. Use it on an empty holder only, since a second fill would overwrite
    // the first pointer without releasing it.
    I **out() { return &p_; }
    I *operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    I *p_ = nullptr;
};

// A block from vexAlloc, freed when it goes.
class OwnedText {
public:
    // Takes ownership of the block, so the caller must not free it or keep using it after this
    // object ends.
    explicit OwnedText(vexchar *text) : text_(text) {}
    ~OwnedText() { vexFree(text_); }
    OwnedText(const OwnedText &) = delete;
    OwnedText &operator=(const OwnedText &) = delete;
    const vexchar *get() const { return text_; }

private:
    vexchar *text_;
};

// The attribute type of `id`: object -> class -> description -> type. A
// step that reports success but hands out no interface fails with E_FAIL.
HRESULT QueryAttributeType(IvexObject *object, vexAttributeID id, vexAttributeType *type) {
    // Both holders release their interfaces on each return path, the description before the class.
    Held<IvexClass> objectClass;
    HRESULT hr = object->GetClass(objectClass.out());
    if (FAILED(hr))
        return hr;
    if (!objectClass)
        return E_FAIL;
    Held<IvexAttributeDescription> description;
    hr = objectClass->GetAttributeDescription(id, description.out());
    if (FAILED(hr))
        return hr;
    if (!description)
        return E_FAIL;
    // A local takes the answer so that *type is written only once every step has succeeded.
    vexAttributeType found = vexUnspecifiedType;
    hr = description->GetAttributeType(&found);
    if (FAILED(hr))
        return hr;
    *type = found;
    // This is the code of GetAttributeType, so a success code other than S_OK reaches the caller
    // unchanged.
    return hr;
}

// A vexAlloc copy of a wide text; null for a null text or a failed
// allocation.
vexchar *AllocCopy(const vexchar *text) {
    if (!text)
        return nullptr;
    // The terminator is counted: "abc" needs 4 units, 8 bytes.
    size_t bytes = (vexStringLength(text) + 1) * sizeof(vexchar);
    // vexAlloc takes a signed 32-bit size; without this test a longer text would be cast to a
    // wrong or negative size.
    if (bytes > (size_t)INT32_MAX)
        return nullptr;
    vexchar *copy = static_cast<vexchar *>(vexAlloc((int32_t)bytes));
    if (copy)
        memcpy(copy, text, bytes);
    return copy;
}

void AppendOwned(zo::kel::String &text, vexchar *owned) {
    // Ownership is taken before the append, so the block is freed even if the append throws.
    OwnedText element(owned);
    text.append(element.get());
}

// Gives up what an element owns (strings are freed, objects released).
template <typename T> void Dispose(T &) {}
// Overload resolution prefers this and the object version to the empty template, which serves the
// number and GUID elements that own nothing.
void Dispose(vexchar *&element) {
    vexFree(element);
    element = nullptr;
}
void Dispose(IvexObject *&element) {
    if (element)
        element->Release();
    // Clearing the pointer matters when AppendElement throws after its Dispose: ElementBuffer
    // still counts that element as owned and disposes of it again, which must not release the
    // object twice.
    element = nullptr;
}

// Appends the text of one element and gives up what it owns.
void AppendElement(zo::kel::String &text, int32_t &e) { AppendOwned(text, vexI32ToString(e)); }
void AppendElement(zo::kel::String &text, uint32_t &e) { AppendOwned(text, vexU32ToString(e)); }
void AppendElement(zo::kel::String &text, double &e) { AppendOwned(text, vexF64ToString(e)); }
void AppendElement(zo::kel::String &text, GUID &e) { AppendOwned(text, vexGuidToString(e)); }
// Array text cannot be split back reliably: the two strings "a,b" and "c" give {a,b,c}, just as
// three strings would. If the append throws, the element has not been given up yet and
// ElementBuffer frees it.
void AppendElement(zo::kel::String &text, vexchar *&e) {
    // The element text as it is: no quoting, no escaping.
    text.append(e);
    Dispose(e);
}
void AppendElement(zo::kel::String &text, IvexObject *&e) {
    // An empty slot reads "NULL", while an object whose identity cannot be read gives the text of
    // GUID_NULL. A single reference attribute makes no such distinction.
    if (!e) {
        text.append(u"NULL");
        return;
    }
    GUID identity = kGuidNull;
    e->GetIdentity(&identity); // its result is not used: GUID_NULL stays
    // The identity has been copied out by now, so the object is no longer needed for the text.
    Dispose(e);
    AppendOwned(text, vexGuidToString(identity));
}

// The element buffer of one array read. Elements from `next` up to `filled`
// are still owned here and are given up if the read ends early.
template <typename T> struct ElementBuffer {
    T *elements = nullptr;
    uint32_t next = 0;
    // Stays 0 until the getter has succeeded; after a failed read the array is deleted but no
    // element is disposed of.
    uint32_t filled = 0;
    ~ElementBuffer() {
        for (uint32_t i = next; i < filled; ++i)
            Dispose(elements[i]);
        delete[] elements;
    }
};

template <typename T>
using ArrayGetter = HRESULT (IvexObject::*)(vexAttributeID, uint32_t, T *, uint32_t *);

// Reads in two calls to the same getter: one without a buffer to learn the count, one to fill a
// buffer of that size. `get` and `T` must belong together, and `testPoint` names the allocation
// test for that element type.
template <typename T>
HRESULT ArrayText(IvexObject *object, vexAttributeID id, ArrayGetter<T> get, const char *testPoint,
                  zo::kel::String &text) {
    // Assigns, so earlier content of `text` is lost even when the read fails later.
    text = u"{";
    uint32_t count = 0;
    HRESULT hr = (object->*get)(id, 0, nullptr, &count);
    if (SUCCEEDED(hr) && count != 0) {
        ElementBuffer<T> buffer;
        // When the test point fires, no allocation is made and the null pointer takes the same
        // path as a real failure.
        if (!vexTestHook(testPoint))
            buffer.elements = new (std::nothrow) T[count]();
        // The trailing () sets the elements to zero or null, so a slot the getter counts but does
        // not fill holds no stray pointer for AppendElement or Dispose. With std::nothrow a failed
        // allocation shows as null.
        if (!buffer.elements) {
            vex::ReportFatalOutOfMemory(kArraySignature);
            return E_OUTOFMEMORY;
        }
        uint32_t written = 0;
        hr = (object->*get)(id, count, buffer.elements, &written);
        // `text` is left as a lone "{" here, so it is meaningful only when the call succeeds.
        if (FAILED(hr))
            return hr;
        // Never read past the buffer, whatever count the object reports.
        buffer.filled = written < count ? written : count;
        // `next` moves on only after AppendElement returns, so an element interrupted midway still
        // belongs to the buffer. With a count of 3, a report of 5 written gives three elements and
        // a report of 2 gives two.
        for (; buffer.next < buffer.filled; ++buffer.next) {
            if (buffer.next != 0)
                text.append(u",");
            AppendElement(text, buffer.elements[buffer.next]);
        }
    }
    text.append(u"}");
    // The code of the filling call, or of the counting call when that failed or found nothing.
    return hr;
}

// Must list the same types as the switch in vexGetArrayValueAsString: a type missing here is
// refused by vexGetAttributeValueAsString before its array is read.
bool IsArrayType(vexAttributeType type) {
    switch (type) {
    case vexI32ArrayType:
    case vexU32ArrayType:
    case vexF64ArrayType:
    case vexStringArrayType:
    case vexReferenceArrayType:
    case vexGuidArrayType:
        return true;
    default:
        return false;
    }
}

} // namespace

HRESULT vexGetArrayValueAsString(IvexObject *object, vexAttributeID id, vexAttributeType type,
                                 zo::kel::String &text) {
    // On this path and for a type that is no array, `text` is left as it was.
    if (!object)
        return E_POINTER;
    switch (type) {
    case vexI32ArrayType:
        return ArrayText<int32_t>(object, id, &IvexObject::GetI32Array, vex::testpoints::kArrayI32, text);
    case vexU32ArrayType:
        return ArrayText<uint32_t>(object, id, &IvexObject::GetU32Array, vex::testpoints::kArrayU32, text);
    case vexF64ArrayType:
        return ArrayText<double>(object, id, &IvexObject::GetF64Array, vex::testpoints::kArrayF64, text);
    case vexGuidArrayType:
        return ArrayText<GUID>(object, id, &IvexObject::GetGuidArray, vex::testpoints::kArrayGuid, text);
    case vexStringArrayType:
        return ArrayText<vexchar *>(object, id, &IvexObject::GetStringArray, vex::testpoints::kArrayString, text);
    case vexReferenceArrayType:
        return ArrayText<IvexObject *>(object, id, &IvexObject::GetReferenceArray, vex::testpoints::kArrayReference, text);
    default:
        return E_FAIL;
    }
}

// Looks up the attribute's type, reads the value with the getter for that type and turns it into a
// new block the caller frees with vexFree. *text is written only at the end, so a failed lookup or
// getter leaves the caller's pointer as it was.
extern "C" VEXUTILS_API HRESULT vexGetAttributeValueAsString(IvexObject *object, vexAttributeID id,
                                                             vexchar **text) {
    // The returns inside leave the lambda only; their code passes through CallBarrier to the
    // caller.
    return vex::CallBarrier("vexGetAttributeValueAsString", [&]() -> HRESULT {
        if (!object || !text)
            return E_POINTER;
        vexAttributeType type = vexUnspecifiedType;
        HRESULT hr = QueryAttributeType(object, id, &type);
        if (FAILED(hr))
            return hr;

        vexchar *result = nullptr;
        switch (type) {
        case vexI32Type: {
            int32_t value = 0;
            hr = object->GetI32Value(id, &value);
            if (FAILED(hr))
                return hr;
            result = vexI32ToString(value);
            break;
        }
        case vexU32Type: {
            uint32_t value = 0;
            hr = object->GetU32Value(id, &value);
            if (FAILED(hr))
                return hr;
            result = vexU32ToString(value);
            break;
        }
        case vexF64Type: {
            double value = 0;
            hr = object->GetF64Value(id, &value);
            if (FAILED(hr))
                return hr;
            result = vexF64ToString(value);
            break;
        }
        case vexGuidType: {
            GUID value = kGuidNull;
            hr = object->GetGuidValue(id, &value);
            if (FAILED(hr))
                return hr;
            result = vexGuidToString(value);
            break;
        }
        case vexStringType: {
            vexchar *value = nullptr;
            hr = object->GetStringValue(id, &value);
            if (FAILED(hr))
                return hr;
            // The getter's string belongs to this function and is freed at the end of the case, so
            // the caller gets a separate copy. A null string gives a null result, not an empty
            // text.
            OwnedText returned(value);
            result = AllocCopy(returned.get());
            break;
        }
        case vexReferenceType: {
            Held<IvexObject> referenced;
            hr = object->GetReferenceValue(id, referenced.out());
            if (FAILED(hr))
                return hr;
            // Also the answer when the attribute refers to no object: the result is then the text
            // of GUID_NULL, where an array element would read "NULL".
            GUID identity = kGuidNull;
            if (referenced)
                referenced->GetIdentity(&identity); // its result is not used
            result = vexGuidToString(identity);
            break;
        }
        default:
            if (!IsArrayType(type))
                return E_FAIL; // blob, fast reference, unspecified, unknown
            {
                // The String frees its characters at the end of this block, so they are copied to
                // a vexAlloc block first.
                zo::kel::String arrayText;
                hr = vexGetArrayValueAsString(object, id, type, arrayText);
                if (FAILED(hr))
                    return hr;
                result = AllocCopy(arrayText.c_str());
            }
            break;
        }
        *text = result;
        // The code of the last object call is passed on, so a success code other than S_OK
        // survives.
        return hr;
    });
}

// The attribute's own type decides how the text is read; the caller does not name it. Nothing is
// written unless the type lookup succeeds.
extern "C" VEXUTILS_API HRESULT vexSetAttributeValueFromString(IvexObject *object, vexAttributeID id,
                                                               const vexchar *text) {
    return vex::CallBarrier("vexSetAttributeValueFromString", [&]() -> HRESULT {
        if (!object)
            return E_POINTER;
        vexAttributeType type = vexUnspecifiedType;
        HRESULT hr = QueryAttributeType(object, id, &type);
        if (FAILED(hr))
            return hr;
        // The conversions return plain values with no result code, so the code returned from these
        // cases is the setter's alone.
        switch (type) {
        case vexI32Type:
            return object->SetI32Value(id, vexI32FromString(text));
        case vexU32Type:
            return object->SetU32Value(id, vexU32FromString(text));
        case vexF64Type:
            return object->SetF64Value(id, vexF64FromString(text));
        case vexStringType:
            // A null text is set as the empty string.
            return object->SetStringValue(id, text ? text : u"");
        case vexGuidType: {
            // Text that is no GUID becomes GUID_NULL and is stored as such.
            GUID value = vexGuidFromString(text);
            return object->SetGuidValue(id, &value);
        }
        // References, fast references, blobs and arrays cannot be set from text, although
        // vexGetAttributeValueAsString can produce text for references and arrays.
        default:
            return E_FAIL;
        }
    });
}
