/*
 * The storage's object interfaces, as this library calls them, and the
 * attribute values of storage objects as text.
 *
 * IvexObject (a storage object), IvexClass (its class) and
 * IvexAttributeDescription (the description of one attribute of a class)
 * are implemented by the storage, outside this library. Each begins with
 * the three IUnknown operations; the operations that follow are listed in
 * slot order. C++ callers see abstract classes; C callers see the same
 * layout as a pointer to a table of functions (lpVtbl).
 *
 * Ownership: a string returned by GetStringValue or as an element of
 * GetStringArray is freed by the caller with vexFree; an object returned by
 * GetReferenceValue or as a non-null element of GetReferenceArray, and an
 * interface returned by GetClass or GetAttributeDescription, is released by
 * the caller.
 *
 * The array getters: with capacity 0 and a null buffer they store the
 * number of elements in *count; otherwise they fill at most `capacity`
 * elements and store the number written.
 */
#ifndef VEXUTILS_VEXOBJECT_H
#define VEXUTILS_VEXOBJECT_H

#include "vexutils/vexdefs.h"
#include "vexutils/vextypes.h"
#include "vexutils/vexunknown.h"

#ifdef __cplusplus

struct IvexObject;

struct IvexAttributeDescription : public IUnknown {
    virtual HRESULT GetAttributeType(vexAttributeType *type) = 0;
};

struct IvexClass : public IUnknown {
    virtual HRESULT GetAttributeDescription(vexAttributeID id, IvexAttributeDescription **description) = 0;
};

struct IvexObject : public IUnknown {
    virtual HRESULT GetIdentity(GUID *identity) = 0;
    virtual HRESULT GetClass(IvexClass **objectClass) = 0;
    virtual HRESULT SetI32Value(vexAttributeID id, int32_t value) = 0;
    virtual HRESULT SetU32Value(vexAttributeID id, uint32_t value) = 0;
    virtual HRESULT SetF64Value(vexAttributeID id, double value) = 0;
    virtual HRESULT SetGuidValue(vexAttributeID id, const GUID *value) = 0;
    virtual HRESULT SetStringValue(vexAttributeID id, const vexchar *value) = 0;
    virtual HRESULT GetI32Value(vexAttributeID id, int32_t *value) = 0;
    virtual HRESULT GetU32Value(vexAttributeID id, uint32_t *value) = 0;
    virtual HRESULT GetF64Value(vexAttributeID id, double *value) = 0;
    virtual HRESULT GetGuidValue(vexAttributeID id, GUID *value) = 0;
    virtual HRESULT GetStringValue(vexAttributeID id, vexchar **value) = 0;
    virtual HRESULT GetReferenceValue(vexAttributeID id, IvexObject **value) = 0;
    virtual HRESULT GetI32Array(vexAttributeID id, uint32_t capacity, int32_t *buffer, uint32_t *count) = 0;
    virtual HRESULT GetU32Array(vexAttributeID id, uint32_t capacity, uint32_t *buffer, uint32_t *count) = 0;
    virtual HRESULT GetF64Array(vexAttributeID id, uint32_t capacity, double *buffer, uint32_t *count) = 0;
    virtual HRESULT GetGuidArray(vexAttributeID id, uint32_t capacity, GUID *buffer, uint32_t *count) = 0;
    virtual HRESULT GetStringArray(vexAttributeID id, uint32_t capacity, vexchar **buffer, uint32_t *count) = 0;
    virtual HRESULT GetReferenceArray(vexAttributeID id, uint32_t capacity, IvexObject **buffer,
                                      uint32_t *count) = 0;
};

#else /* C */

typedef struct IvexObject IvexObject;
typedef struct IvexClass IvexClass;
typedef struct IvexAttributeDescription IvexAttributeDescription;

typedef struct IvexAttributeDescriptionVtbl {
    HRESULT (*QueryInterface)(IvexAttributeDescription *self, const GUID *iid, void **object);
    uint32_t (*AddRef)(IvexAttributeDescription *self);
    uint32_t (*Release)(IvexAttributeDescription *self);
    HRESULT (*GetAttributeType)(IvexAttributeDescription *self, vexAttributeType *type);
} IvexAttributeDescriptionVtbl;
struct IvexAttributeDescription {
    const IvexAttributeDescriptionVtbl *lpVtbl;
};

typedef struct IvexClassVtbl {
    HRESULT (*QueryInterface)(IvexClass *self, const GUID *iid, void **object);
    uint32_t (*AddRef)(IvexClass *self);
    uint32_t (*Release)(IvexClass *self);
    HRESULT (*GetAttributeDescription)(IvexClass *self, vexAttributeID id,
                                       IvexAttributeDescription **description);
} IvexClassVtbl;
struct IvexClass {
    const IvexClassVtbl *lpVtbl;
};

typedef struct IvexObjectVtbl {
    HRESULT (*QueryInterface)(IvexObject *self, const GUID *iid, void **object);
    uint32_t (*AddRef)(IvexObject *self);
    uint32_t (*Release)(IvexObject *self);
    HRESULT (*GetIdentity)(IvexObject *self, GUID *identity);
    HRESULT (*GetClass)(IvexObject *self, IvexClass **objectClass);
    HRESULT (*SetI32Value)(IvexObject *self, vexAttributeID id, int32_t value);
    HRESULT (*SetU32Value)(IvexObject *self, vexAttributeID id, uint32_t value);
    HRESULT (*SetF64Value)(IvexObject *self, vexAttributeID id, double value);
    HRESULT (*SetGuidValue)(IvexObject *self, vexAttributeID id, const GUID *value);
    HRESULT (*SetStringValue)(IvexObject *self, vexAttributeID id, const vexchar *value);
    HRESULT (*GetI32Value)(IvexObject *self, vexAttributeID id, int32_t *value);
    HRESULT (*GetU32Value)(IvexObject *self, vexAttributeID id, uint32_t *value);
    HRESULT (*GetF64Value)(IvexObject *self, vexAttributeID id, double *value);
    HRESULT (*GetGuidValue)(IvexObject *self, vexAttributeID id, GUID *value);
    HRESULT (*GetStringValue)(IvexObject *self, vexAttributeID id, vexchar **value);
    HRESULT (*GetReferenceValue)(IvexObject *self, vexAttributeID id, IvexObject **value);
    HRESULT (*GetI32Array)(IvexObject *self, vexAttributeID id, uint32_t capacity, int32_t *buffer,
                           uint32_t *count);
    HRESULT (*GetU32Array)(IvexObject *self, vexAttributeID id, uint32_t capacity, uint32_t *buffer,
                           uint32_t *count);
    HRESULT (*GetF64Array)(IvexObject *self, vexAttributeID id, uint32_t capacity, double *buffer,
                           uint32_t *count);
    HRESULT (*GetGuidArray)(IvexObject *self, vexAttributeID id, uint32_t capacity, GUID *buffer,
                            uint32_t *count);
    HRESULT (*GetStringArray)(IvexObject *self, vexAttributeID id, uint32_t capacity, vexchar **buffer,
                              uint32_t *count);
    HRESULT (*GetReferenceArray)(IvexObject *self, vexAttributeID id, uint32_t capacity, IvexObject **buffer,
                                 uint32_t *count);
} IvexObjectVtbl;
struct IvexObject {
    const IvexObjectVtbl *lpVtbl;
};

#endif /* __cplusplus */

VEX_BEGIN_C

/*
 * The value of attribute `id` of `object` as new text from vexAlloc in
 * *text (the caller frees it with vexFree). Scalars, GUIDs and strings are
 * written as by the scalar and GUID conversions, a reference as the
 * canonical GUID text of the referenced object, an array as "{" with its
 * elements joined by "," and "}". *text is written only on success.
 * Results: the code of the object's getter; E_POINTER for a null object or
 * text pointer; E_FAIL for a type without a text form (blob, fast
 * reference, unspecified) or when the object's class or the attribute's
 * description is reported but not handed out; the code of a failing step
 * of the type query; E_OUTOFMEMORY for a failed array buffer.
 */
VEXUTILS_API HRESULT vexGetAttributeValueAsString(IvexObject *object, vexAttributeID id, vexchar **text);

/*
 * Sets attribute `id` of `object` from text, read as the attribute's type
 * (i32, u32, f64, string, GUID; text that does not parse sets 0 or
 * GUID_NULL). Results: the code of the object's setter; E_POINTER for a
 * null object; E_FAIL for every other type; the code of a failing step of
 * the type query. A null text counts as empty.
 */
VEXUTILS_API HRESULT vexSetAttributeValueFromString(IvexObject *object, vexAttributeID id, const vexchar *text);

VEX_END_C

#endif
