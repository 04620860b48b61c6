/*
 * Keeps typed attributes in memory and answers the storage interface from them. Declared types sit
 * in one map and values in a second, so an attribute can be declared without having a value. Typed
 * setters and getters go through Lookup, which checks for an injected fault, then the declaration,
 * then the type, and creates a default value on the first successful access. A type query runs
 * from GetClass through GetAttributeDescription to GetAttributeType; the first two hand out a new
 * object whose single reference the caller must release. Constructors and destructors of all three
 * classes move one shared counter, which Live() reports.
 */
#include "common/storage_object.h"

#include <string.h>

#include "vexutils/vexframe.h"

namespace vextest {
namespace {

// Nothing resets this counter, so a test has to compare against a value read before it creates its
// objects.
std::atomic<int> s_live{0};

// Result of the storage for an attribute its class does not have.
constexpr HRESULT kNoSuchAttribute = E_INVALIDARG;
// Result of the storage for an access of an attribute as another type.
constexpr HRESULT kTypeMismatch = VEX_HRESULT(0x80020005u);

class StorageDescription final : public IvexAttributeDescription {
public:
    // The type result is copied here, so a later FailGetType does not reach a description that was
    // already handed out.
    StorageDescription(vexAttributeType type, HRESULT typeResult) : type_(type), typeResult_(typeResult) {
        ++s_live;
    }
    // No interface is supported, not even IUnknown. The output is nulled because COM requires that
    // on E_NOINTERFACE.
    HRESULT QueryInterface(const GUID &, void **object) override {
        if (object)
            *object = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return ++refs_; }
    uint32_t Release() override {
        // The new count is kept in a local because `delete this` destroys refs_, and the return
        // below must not read it afterwards.
        uint32_t left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT GetAttributeType(vexAttributeType *type) override {
        if (!type)
            return E_POINTER;
        // The output stays unwritten on failure, so a caller cannot take a type from it.
        if (FAILED(typeResult_))
            return typeResult_;
        *type = type_;
        return S_OK;
    }

private:
    // Private, so an instance can only die through Release and cannot live on the stack.
    ~StorageDescription() { --s_live; }
    std::atomic<uint32_t> refs_{1};
    vexAttributeType type_;
    HRESULT typeResult_;
};

class StorageClass final : public IvexClass {
public:
    // The declarations are shared, not copied: attributes declared after GetClass are visible
    // here, and the map outlives the storage object if the class is released later. The results
    // and the null switch are a snapshot from the moment of GetClass.
    StorageClass(std::shared_ptr<std::map<vexAttributeID, vexAttributeType>> declared, HRESULT result,
                 bool givesNull, HRESULT typeResult)
        : declared_(std::move(declared)), result_(result), givesNull_(givesNull), typeResult_(typeResult) {
        ++s_live;
    }
    HRESULT QueryInterface(const GUID &, void **object) override {
        if (object)
            *object = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return ++refs_; }
    uint32_t Release() override {
        uint32_t left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT GetAttributeDescription(vexAttributeID id, IvexAttributeDescription **description) override {
        if (!description)
            return E_POINTER;
        // The injected failure wins over the null switch, and both come before the search, so they
        // apply to undeclared attributes too.
        if (FAILED(result_))
            return result_;
        if (givesNull_) {
            *description = nullptr;
            return S_OK;
        }
        // Searching with find keeps the query from declaring the attribute, which operator[] would
        // do.
        auto it = declared_->find(id);
        if (it == declared_->end())
            return kNoSuchAttribute;
        *description = new StorageDescription(it->second, typeResult_);
        return S_OK;
    }

private:
    ~StorageClass() { --s_live; }
    std::atomic<uint32_t> refs_{1};
    std::shared_ptr<std::map<vexAttributeID, vexAttributeType>> declared_;
    HRESULT result_;
    bool givesNull_;
    HRESULT typeResult_;
};

// Copies the terminator as well: u"a,b" takes 4 units. Gives null when vexAlloc does. The block
// belongs to the caller, who frees it with vexFree.
vexchar *AllocCopy(const std::u16string &s) {
    vexchar *copy = static_cast<vexchar *>(vexAlloc((int32_t)((s.size() + 1) * sizeof(vexchar))));
    if (copy)
        memcpy(copy, s.c_str(), (s.size() + 1) * sizeof(vexchar));
    return copy;
}

// The array protocol: capacity 0 with no buffer asks for the count;
// otherwise at most `capacity` elements are written and counted.
template <typename T, typename Out, typename Copy>
HRESULT FillArray(const std::vector<T> &elements, uint32_t capacity, Out *buffer, uint32_t *count, Copy copy) {
    if (!count)
        return E_POINTER;
    // This call must not touch the elements: for strings and references `copy` creates ownership
    // that nobody would receive.
    if (capacity == 0 && !buffer) {
        *count = (uint32_t)elements.size();
        return S_OK;
    }
    if (!buffer)
        return E_POINTER;
    // With 3 elements, capacity 2 writes and reports 2, and capacity 10 writes and reports 3.
    // Capacity 0 with a buffer does not count as a question: it writes nothing and reports 0.
    uint32_t n = capacity < elements.size() ? capacity : (uint32_t)elements.size();
    for (uint32_t i = 0; i < n; ++i)
        buffer[i] = copy(elements[i]);
    *count = n;
    return S_OK;
}

} // namespace

StorageObject *StorageObject::Create(const GUID &identity) { return new StorageObject(identity); }

int StorageObject::Live() { return s_live.load(); }

// The map is created up front, so declared_ is not null in any method and can be handed to each
// class object.
StorageObject::StorageObject(const GUID &identity)
    : identity_(identity), declared_(std::make_shared<std::map<vexAttributeID, vexAttributeType>>()) {
    ++s_live;
}

// Gives back the references taken by SetReference and SetReferenceArray, which may destroy the
// targets in turn. Two objects that refer to each other keep each other alive until one of the
// links is replaced.
StorageObject::~StorageObject() {
    for (auto &entry : values_) {
        if (entry.second.reference)
            entry.second.reference->Release();
        for (StorageObject *o : entry.second.references)
            if (o)
                o->Release();
    }
    --s_live;
}

// Declaring again replaces the type but keeps the stored value; Value and Lookup refresh the
// value's own type field.
void StorageObject::Declare(vexAttributeID id, vexAttributeType type) { (*declared_)[id] = type; }

// An existing declaration wins over `type`. The returned reference stays valid while the object
// lives, because std::map does not move its nodes and nothing erases them. Reference fields should
// be changed through SetReference or SetReferenceArray, which keep the counts right.
AttributeValue &StorageObject::Value(vexAttributeID id, vexAttributeType type) {
    if (!declared_->count(id))
        Declare(id, type);
    AttributeValue &v = values_[id];
    v.type = (*declared_)[id];
    return v;
}

// Null for an attribute that is declared but was not yet filled or successfully accessed.
const AttributeValue *StorageObject::Find(vexAttributeID id) const {
    auto it = values_.find(id);
    return it == values_.end() ? nullptr : &it->second;
}

void StorageObject::SetReference(vexAttributeID id, StorageObject *target) {
    AttributeValue &v = Value(id, vexReferenceType);
    // The new target is referenced before the old one is released. If both are the same object
    // with a count of 1, it goes 1, 2, 1; the other order would destroy it at 0.
    if (target)
        target->AddRef();
    if (v.reference)
        v.reference->Release();
    v.reference = target;
}

void StorageObject::SetReferenceArray(vexAttributeID id, const std::vector<StorageObject *> &targets) {
    AttributeValue &v = Value(id, vexReferenceArrayType);
    // Same order as in SetReference, for the whole array. An object listed twice takes two
    // references.
    for (StorageObject *o : targets)
        if (o)
            o->AddRef();
    for (StorageObject *o : v.references)
        if (o)
            o->Release();
    v.references = targets;
}

// A fault stays until the object dies; a second one for the same place replaces the code. For Get
// and Set the code must be a failure, because Lookup returns it without setting the value pointer
// that its callers use on success. OverCount ignores the code.
void StorageObject::InjectFault(vexAttributeID id, Fault where, HRESULT code) { faults_[{id, where}] = code; }

HRESULT StorageObject::Lookup(vexAttributeID id, vexAttributeType type, Fault where, AttributeValue **value) {
    // Faults come first, so they also hide a missing declaration or a wrong type.
    auto fault = faults_.find({id, where});
    if (fault != faults_.end())
        return fault->second;
    auto declared = declared_->find(id);
    if (declared == declared_->end())
        return kNoSuchAttribute;
    // The storage refuses to read or write an attribute as another type.
    if (declared->second != type)
        return kTypeMismatch;
    *value = &values_[id];
    (*value)->type = type;
    // Can be another success code such as S_FALSE, so callers test with FAILED and return it as it
    // is.
    return successCode_;
}

HRESULT StorageObject::QueryInterface(const GUID &, void **object) {
    if (object)
        *object = nullptr;
    return E_NOINTERFACE;
}

uint32_t StorageObject::AddRef() { return ++refs_; }

uint32_t StorageObject::Release() {
    uint32_t left = --refs_;
    if (left == 0)
        delete this;
    return left;
}

HRESULT StorageObject::GetIdentity(GUID *identity) {
    if (!identity)
        return E_POINTER;
    *identity = identity_;
    return S_OK;
}

HRESULT StorageObject::GetClass(IvexClass **objectClass) {
    if (!objectClass)
        return E_POINTER;
    if (FAILED(getClassResult_))
        return getClassResult_;
    // Reports success with a null class, a combination the code under test has to cope with.
    if (getClassGivesNull_) {
        *objectClass = nullptr;
        return S_OK;
    }
    *objectClass = new StorageClass(declared_, descriptionResult_, descriptionGivesNull_, typeResult_);
    return S_OK;
}

// The call is counted before Lookup, so refused calls count too. A count of 0 therefore proves
// that no setter was even tried.
#define VEX_SETTER(Name, Type, Field, TypeCode)                                                              \
    HRESULT StorageObject::Name(vexAttributeID id, Type value) {                                             \
        ++setterCalls_;                                                                                      \
        AttributeValue *v = nullptr;                                                                         \
        HRESULT hr = Lookup(id, TypeCode, Fault::Set, &v);                                                   \
        if (FAILED(hr))                                                                                      \
            return hr;                                                                                       \
        v->Field = value;                                                                                    \
        return hr;                                                                                           \
    }
VEX_SETTER(SetI32Value, int32_t, i32, vexI32Type)
VEX_SETTER(SetU32Value, uint32_t, u32, vexU32Type)
VEX_SETTER(SetF64Value, double, f64, vexF64Type)
#undef VEX_SETTER

HRESULT StorageObject::SetGuidValue(vexAttributeID id, const GUID *value) {
    ++setterCalls_;
    if (!value)
        return E_POINTER;
    AttributeValue *v = nullptr;
    HRESULT hr = Lookup(id, vexGuidType, Fault::Set, &v);
    if (FAILED(hr))
        return hr;
    v->guid = *value;
    return hr;
}

HRESULT StorageObject::SetStringValue(vexAttributeID id, const vexchar *value) {
    ++setterCalls_;
    if (!value)
        return E_POINTER;
    AttributeValue *v = nullptr;
    HRESULT hr = Lookup(id, vexStringType, Fault::Set, &v);
    if (FAILED(hr))
        return hr;
    // Set even for empty text, which then reads back as an empty string and not as null.
    v->hasString = true;
    v->string = value;
    return hr;
}

// The null check comes before Lookup, so E_POINTER wins over an injected fault. On failure the
// output is not written.
#define VEX_GETTER(Name, Type, Field, TypeCode)                                                              \
    HRESULT StorageObject::Name(vexAttributeID id, Type *value) {                                            \
        if (!value)                                                                                          \
            return E_POINTER;                                                                                \
        AttributeValue *v = nullptr;                                                                         \
        HRESULT hr = Lookup(id, TypeCode, Fault::Get, &v);                                                   \
        if (FAILED(hr))                                                                                      \
            return hr;                                                                                       \
        *value = v->Field;                                                                                   \
        return hr;                                                                                           \
    }
VEX_GETTER(GetI32Value, int32_t, i32, vexI32Type)
VEX_GETTER(GetU32Value, uint32_t, u32, vexU32Type)
VEX_GETTER(GetF64Value, double, f64, vexF64Type)
VEX_GETTER(GetGuidValue, GUID, guid, vexGuidType)
#undef VEX_GETTER

HRESULT StorageObject::GetStringValue(vexAttributeID id, vexchar **value) {
    // Each call hands out a block of its own, so a later set does not change text the caller
    // already holds.
    if (!value)
        return E_POINTER;
    AttributeValue *v = nullptr;
    HRESULT hr = Lookup(id, vexStringType, Fault::Get, &v);
    if (FAILED(hr))
        return hr;
    *value = v->hasString ? AllocCopy(v->string) : nullptr;
    return hr;
}

HRESULT StorageObject::GetReferenceValue(vexAttributeID id, IvexObject **value) {
    if (!value)
        return E_POINTER;
    AttributeValue *v = nullptr;
    HRESULT hr = Lookup(id, vexReferenceType, Fault::Get, &v);
    if (FAILED(hr))
        return hr;
    // The caller gets a reference of its own, separate from the one the attribute holds.
    if (v->reference)
        v->reference->AddRef();
    *value = v->reference;
    return hr;
}

// `filling` is the exact opposite of the counting condition in FillArray. ArrayFill is looked up
// only if Get did not already fail. OverCount changes only the reported number: capacity 3 gives
// 1003, while at most 3 elements are written. A failure of FillArray wins; otherwise hr is
// returned, so that a code like S_FALSE survives.
#define VEX_ARRAY_GETTER(Name, Elem, Field, TypeCode, Copy)                                                  \
    HRESULT StorageObject::Name(vexAttributeID id, uint32_t capacity, Elem *buffer, uint32_t *count) {       \
        AttributeValue *v = nullptr;                                                                         \
        bool filling = capacity != 0 || buffer;                                                              \
        HRESULT hr = Lookup(id, TypeCode, Fault::Get, &v);                                                   \
        if (SUCCEEDED(hr) && filling) {                                                                      \
            auto fault = faults_.find({id, Fault::ArrayFill});                                               \
            if (fault != faults_.end())                                                                      \
                hr = fault->second;                                                                          \
        }                                                                                                    \
        if (FAILED(hr))                                                                                      \
            return hr;                                                                                       \
        HRESULT filled = FillArray(v->Field, capacity, buffer, count, Copy);                                 \
        if (SUCCEEDED(filled) && filling && faults_.count({id, Fault::OverCount}))                           \
            *count = capacity + 1000;                                                                        \
        return FAILED(filled) ? filled : hr;                                                                 \
    }

VEX_ARRAY_GETTER(GetI32Array, int32_t, i32s, vexI32ArrayType, [](int32_t e) { return e; })
VEX_ARRAY_GETTER(GetU32Array, uint32_t, u32s, vexU32ArrayType, [](uint32_t e) { return e; })
VEX_ARRAY_GETTER(GetF64Array, double, f64s, vexF64ArrayType, [](double e) { return e; })
VEX_ARRAY_GETTER(GetGuidArray, GUID, guids, vexGuidArrayType, [](const GUID &e) { return e; })
VEX_ARRAY_GETTER(GetStringArray, vexchar *, strings, vexStringArrayType,
                 [](const std::u16string &e) { return AllocCopy(e); })
VEX_ARRAY_GETTER(GetReferenceArray, IvexObject *, references, vexReferenceArrayType,
                 [](StorageObject *e) -> IvexObject * {
                     // Each non-null element handed out carries a reference that the caller must
                     // release.
                     if (e)
                         e->AddRef();
                     return e;
                 })
#undef VEX_ARRAY_GETTER

} // namespace vextest
