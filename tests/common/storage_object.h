/*
 * A small in-memory storage object for tests: an IvexObject with typed
 * attributes (scalars, strings, GUIDs, references and every array type),
 * its class and attribute descriptions, all reference counted for real.
 *
 * Every object, class and description made here is counted while it
 * lives (Live()), so a test sees each reference the code under test failed
 * to release; strings handed out come from vexAlloc, so a string the code
 * under test failed to vexFree is a leak under AddressSanitizer.
 *
 * Faults: any getter or setter of an attribute, the second (filling) call
 * of an array getter, the class query, the description query and the type
 * query can be made to fail with a chosen code, and the class and
 * description queries can report success while handing out nothing.
 */
#ifndef VEXTEST_STORAGE_OBJECT_H
#define VEXTEST_STORAGE_OBJECT_H

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vexutils/vexobject.h"

namespace vextest {

class StorageObject;

// What one attribute holds.
struct AttributeValue {
    vexAttributeType type = vexUnspecifiedType;
    int32_t i32 = 0;
    uint32_t u32 = 0;
    double f64 = 0;
    GUID guid{};
    bool hasString = false; // false: the string getter hands out null
    std::u16string string;
    StorageObject *reference = nullptr; // holds one reference
    std::vector<int32_t> i32s;
    std::vector<uint32_t> u32s;
    std::vector<double> f64s;
    std::vector<GUID> guids;
    std::vector<std::u16string> strings;
    std::vector<StorageObject *> references; // null elements allowed; each non-null holds one reference
};

// Where a fault can be injected.
enum class Fault {
    Get,       // every getter of the attribute (the counting call of an array getter too)
    ArrayFill, // only the second call of an array getter, the one with a buffer
    Set,       // every setter of the attribute
    OverCount, // the filling call of an array getter reports more elements than it was given room for
};

class StorageObject final : public IvexObject {
public:
    // A new object with one reference, owned by the caller.
    static StorageObject *Create(const GUID &identity);

    // Objects, classes and descriptions alive now, in the whole process.
    static int Live();

    // Declares an attribute of the object's class.
    void Declare(vexAttributeID id, vexAttributeType type);
    // The attribute's value, for the test to fill or inspect (declares it
    // as `type` if it is not declared yet).
    AttributeValue &Value(vexAttributeID id, vexAttributeType type);
    const AttributeValue *Find(vexAttributeID id) const;
    // Stores `target` as a reference (taking a reference of its own).
    void SetReference(vexAttributeID id, StorageObject *target);
    void SetReferenceArray(vexAttributeID id, const std::vector<StorageObject *> &targets);

    void InjectFault(vexAttributeID id, Fault where, HRESULT code);
    void FailGetClass(HRESULT code) { getClassResult_ = code; }
    void GetClassHandsOutNothing() { getClassGivesNull_ = true; }
    void FailGetDescription(HRESULT code) { descriptionResult_ = code; }
    void GetDescriptionHandsOutNothing() { descriptionGivesNull_ = true; }
    void FailGetType(HRESULT code) { typeResult_ = code; }
    // Makes getters that succeed report `code` (a success code such as
    // S_FALSE), so a test sees that the code is passed through.
    void SetSuccessCode(HRESULT code) { successCode_ = code; }

    uint32_t References() const { return refs_.load(); }
    int SetterCalls() const { return setterCalls_; }

    // IUnknown
    HRESULT QueryInterface(const GUID &iid, void **object) override;
    uint32_t AddRef() override;
    uint32_t Release() override;
    // IvexObject
    HRESULT GetIdentity(GUID *identity) override;
    HRESULT GetClass(IvexClass **objectClass) override;
    HRESULT SetI32Value(vexAttributeID id, int32_t value) override;
    HRESULT SetU32Value(vexAttributeID id, uint32_t value) override;
    HRESULT SetF64Value(vexAttributeID id, double value) override;
    HRESULT SetGuidValue(vexAttributeID id, const GUID *value) override;
    HRESULT SetStringValue(vexAttributeID id, const vexchar *value) override;
    HRESULT GetI32Value(vexAttributeID id, int32_t *value) override;
    HRESULT GetU32Value(vexAttributeID id, uint32_t *value) override;
    HRESULT GetF64Value(vexAttributeID id, double *value) override;
    HRESULT GetGuidValue(vexAttributeID id, GUID *value) override;
    HRESULT GetStringValue(vexAttributeID id, vexchar **value) override;
    HRESULT GetReferenceValue(vexAttributeID id, IvexObject **value) override;
    HRESULT GetI32Array(vexAttributeID id, uint32_t capacity, int32_t *buffer, uint32_t *count) override;
    HRESULT GetU32Array(vexAttributeID id, uint32_t capacity, uint32_t *buffer, uint32_t *count) override;
    HRESULT GetF64Array(vexAttributeID id, uint32_t capacity, double *buffer, uint32_t *count) override;
    HRESULT GetGuidArray(vexAttributeID id, uint32_t capacity, GUID *buffer, uint32_t *count) override;
    HRESULT GetStringArray(vexAttributeID id, uint32_t capacity, vexchar **buffer, uint32_t *count) override;
    HRESULT GetReferenceArray(vexAttributeID id, uint32_t capacity, IvexObject **buffer,
                              uint32_t *count) override;

private:
    explicit StorageObject(const GUID &identity);
    ~StorageObject();
    StorageObject(const StorageObject &) = delete;
    StorageObject &operator=(const StorageObject &) = delete;

    // The attribute of `id` with type `type`, or the failure to report.
    HRESULT Lookup(vexAttributeID id, vexAttributeType type, Fault where, AttributeValue **value);

    std::atomic<uint32_t> refs_{1};
    GUID identity_;
    std::shared_ptr<std::map<vexAttributeID, vexAttributeType>> declared_;
    std::map<vexAttributeID, AttributeValue> values_;
    std::map<std::pair<vexAttributeID, Fault>, HRESULT> faults_;
    HRESULT getClassResult_ = S_OK;
    bool getClassGivesNull_ = false;
    HRESULT descriptionResult_ = S_OK;
    bool descriptionGivesNull_ = false;
    HRESULT typeResult_ = S_OK;
    HRESULT successCode_ = S_OK;
    int setterCalls_ = 0;
};

// Releases the one reference it holds when it goes out of scope.
struct ObjectRef {
    StorageObject *object;
    explicit ObjectRef(StorageObject *o) : object(o) {}
    ~ObjectRef() {
        if (object)
            object->Release();
    }
    ObjectRef(const ObjectRef &) = delete;
    ObjectRef &operator=(const ObjectRef &) = delete;
    StorageObject *operator->() const { return object; }
    StorageObject *get() const { return object; }
};

} // namespace vextest

#endif
