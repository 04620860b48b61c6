/*
 * The registrar's base: component records and their copies, the component
 * table under the registrar lock, and the reference count shared by every
 * interface of a registrar object.
 */
#include <string.h>

#include <iterator>
#include <new>

#include "source/Common/vexframe.h"
#include "source/Pharlap/vexPharlapRegistrar.h"
#include "source/Pharlap/vexRegistrarInternal.h"

// The standard COM identifier of IUnknown. CvexRegistrar::QueryInterface answers it with the same
// IvexRegistrar2 pointer it gives for the registrar's own identifiers.
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

namespace vex {

// verDuplicateString takes its blocks through this pointer. A replacement must hand out blocks
// that vexFree can release, because that is how component strings are freed.
void *(*g_RegistrarStringAlloc)(int32_t size) = vexAlloc;

} // namespace vex

HRESULT verDuplicateString(const vexchar *source, vexchar **copy) {
    if (!source || !copy)
        return E_POINTER;
    const size_t count = vexStringLength(source);
    // vexAlloc takes a signed 32-bit size: a longer string cannot be copied.
    if (count >= (size_t)INT32_MAX / sizeof(vexchar) - 1)
        return E_OUTOFMEMORY;
    // The largest count that gets here is 1073741821, which asks for 2147483644 bytes, so the cast
    // to int32_t cannot overflow.
    vexchar *block = static_cast<vexchar *>(vex::g_RegistrarStringAlloc((int32_t)((count + 1) * sizeof(vexchar))));
    if (!block)
        return E_OUTOFMEMORY;
    // The extra character carries the terminator along with the text.
    memcpy(block, source, (count + 1) * sizeof(vexchar));
    *copy = block;
    return S_OK;
}

namespace {

// A fresh copy of `source` into *target; a null source gives null. On
// failure *target is null, never a stale pointer.
HRESULT CopyString(vexchar **target, const vexchar *source) {
    *target = nullptr;
    // An absent string counts as success here, whereas verDuplicateString would answer E_POINTER,
    // so records with optional strings left null can still be copied.
    if (!source)
        return S_OK;
    return verDuplicateString(source, target);
}

// Does `text` contain `part` (case-sensitive)?
bool Contains(const vexchar *text, const char16_t *part) {
    if (!text)
        return false;
    const size_t partLength = vexStringLength(part);
    for (; *text; ++text) {
        size_t i = 0;
        // The terminator of text differs from every character of part, so the comparison stops
        // there and does not read past the end of text.
        while (i < partLength && text[i] == part[i])
            ++i;
        if (i == partLength)
            return true;
    }
    return false;
}

} // namespace

// ------------------------------------------------------------------
// CvexComponent
// ------------------------------------------------------------------

CvexComponent::CvexComponent() : _vexComponent2() {
    // The base initialiser has already zeroed the record. The size is that of the plain record,
    // not of this class.
    size = sizeof(_vexComponent2);
    typeVersion = -1;
}

CvexComponent::~CvexComponent() { ReleaseRecordStrings(); }

// Whether the name is foreign is worked out first, since the test reads the name that is freed
// next. Type must also stay intact until the union's strings are released, because it selects
// which of them exist.
void CvexComponent::ReleaseRecordStrings() {
    // The name and PnP text of the motion experts are owned elsewhere.
    const bool foreign = Contains(name, u"Motion") && Contains(name, u"Expert");
    if (!foreign)
        vexFree(name);
    vexFree(fileName);
    if (type == vexComponentDataDictionary) {
        vexFree(u.dictionary.dictText1);
        vexFree(u.dictionary.prefix);
        vexFree(u.dictionary.dictText2);
        u.dictionary.dictText1 = u.dictionary.prefix = u.dictionary.dictText2 = nullptr;
    } else if (type == vexComponentResourceExpert) {
        if (!foreign)
            vexFree(u.resourceExpert.pnp);
        u.resourceExpert.pnp = nullptr;
    }
    // With type 0 and null pointers, a second release, such as the destructor after an explicit
    // call, skips the union and finds no string to free twice.
    type = 0;
    name = nullptr;
    id = GUID();
    fileName = nullptr;
    extra64 = 0;
    extra32 = 0;
}

// ------------------------------------------------------------------
// CvexRegistrar: reference count
// ------------------------------------------------------------------

CvexRegistrar::CvexRegistrar() : m_refCount(0) {}

CvexRegistrar::~CvexRegistrar() {
    // m_lock is declared after m_components and is therefore destroyed before it. Emptying the
    // table here destroys the components while the lock still exists and is held.
    RegistrarLock hold(*this);
    m_components.clear();
}

HRESULT CvexRegistrar::QueryInterface(const GUID &iid, void **object) {
    if (!object)
        return E_POINTER;
    if (vex::GuidsEqual(iid, IID_IUnknown) || vex::GuidsEqual(iid, IID_IvexRegistrar2) ||
        vex::GuidsEqual(iid, IID_IvexRegistrar)) {
        // The reference is taken on behalf of the caller, who owes one Release for each successful
        // query.
        AddRef();
        *object = static_cast<IvexRegistrar2 *>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

// The count starts at 0, so the first AddRef returns 1. Relaxed order is enough, because taking a
// reference publishes no other data.
uint32_t CvexRegistrar::AddRef() { return (uint32_t)(m_refCount.fetch_add(1, std::memory_order_relaxed) + 1); }

uint32_t CvexRegistrar::Release() {
    // fetch_sub returns the old value, hence the subtraction: 2 gives 1 and the object stays, 1
    // gives 0 and it is deleted. The acquire-release order makes the other threads' earlier writes
    // visible to the one that deletes.
    const int32_t count = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count != 0)
        return (uint32_t)count;
    delete this;
    return 0;
}

// ------------------------------------------------------------------
// CvexRegistrar: operations without an implementation in the base
// ------------------------------------------------------------------

HRESULT CvexRegistrar::GetConfigurationPath(vexchar **) { return E_NOTIMPL; }
HRESULT CvexRegistrar::SetConfigurationPath(const vexchar *) { return E_NOTIMPL; }
// The getters of this group leave their out-parameter unwritten, so a caller must check the result
// before reading it.
HRESULT CvexRegistrar::GetSDKPath(vexchar **) { return E_NOTIMPL; }
HRESULT CvexRegistrar::SetSDKPath(const vexchar *) { return E_NOTIMPL; }
HRESULT CvexRegistrar::GetSchemaVersion(uint32_t *) { return E_NOTIMPL; }
HRESULT CvexRegistrar::SetSchemaVersion(uint32_t) { return E_NOTIMPL; }
HRESULT CvexRegistrar::GetStorageServerCacheSize(uint32_t *) { return E_NOTIMPL; }
HRESULT CvexRegistrar::SetStorageServerCacheSize(uint32_t) { return E_NOTIMPL; }
HRESULT CvexRegistrar::GetStorageClientCacheSize(uint32_t *) { return E_NOTIMPL; }
HRESULT CvexRegistrar::SetStorageClientCacheSize(uint32_t) { return E_NOTIMPL; }

// ------------------------------------------------------------------
// CvexRegistrar: the component table
// ------------------------------------------------------------------

HRESULT CvexRegistrar::RegisterComponent(_vexComponent2 *record) {
    // A null identifier is refused with E_POINTER just like a missing string, before the lock is
    // taken or Scan runs.
    if (!record || !record->name || !record->fileName || vex::GuidIsNull(record->id))
        return E_POINTER;
    return Operation("CvexRegistrar::RegisterComponent", [&]() -> HRESULT {
        // Scan is supplied by the derived class and runs with the registrar lock already held. If
        // it fails, the operation ends before this function changes the table.
        HRESULT hr = Scan();
        if (FAILED(hr))
            return hr;
        // The table gets a deep copy, so the caller keeps ownership of its own record. The
        // unique_ptr frees a partly filled component on every early return.
        std::unique_ptr<CvexComponent> component(new CvexComponent);
        hr = CopyComponentRecord(component.get(), record);
        // A component whose copy failed is not stored: its own strings go with it.
        if (FAILED(hr))
            return hr;
        return AddComponent(std::move(component));
    });
}

HRESULT CvexRegistrar::UnregisterComponent(GUID id) {
    return Operation("CvexRegistrar::UnregisterComponent", [&]() -> HRESULT {
        HRESULT hr = Scan();
        if (FAILED(hr))
            return hr;
        // An identifier that is not in the table is no error: the result is then the success code
        // of Scan.
        auto found = m_components.find(id);
        if (found != m_components.end())
            hr = RemoveComponent(found->second.get());
        return hr;
    });
}

HRESULT CvexRegistrar::GetComponent(GUID id, _vexComponent2 *record) {
    if (!record)
        return E_POINTER;
    return Operation("CvexRegistrar::GetComponent", [&]() -> HRESULT {
        HRESULT hr = Scan();
        if (FAILED(hr))
            return hr;
        // The copy is made inside CopyOut, under the lock, so the stored strings cannot be freed
        // midway. The strings placed in the record are fresh blocks.
        return CopyOut(id, [record](const CvexComponent &stored) { return CopyComponentRecord(record, &stored); });
    });
}

HRESULT CvexRegistrar::EnumComponents(_vexComponentType type, IvexEnumComponent **enumerator) {
    return Operation("CvexRegistrar::EnumComponents", [&]() -> HRESULT {
        HRESULT hr = Scan();
        if (FAILED(hr))
            return hr;
        if (!enumerator)
            return E_POINTER;
        // The enumerator receives identifiers, not component pointers, so later removals cannot
        // leave it with dangling ones. The snapshot covers components of every type; the requested
        // type is only passed along.
        CvexEnumComponentRegistrar *made =
            new (std::nothrow) CvexEnumComponentRegistrar(this, type, SnapshotIdentifiers());
        if (!made)
            return E_OUTOFMEMORY;
        return made->QueryInterface(IID_IvexEnumComponent, reinterpret_cast<void **>(enumerator));
    });
}

HRESULT CvexRegistrar::FindComponent(const GUID &id, CvexComponent **component) {
    RegistrarLock hold(*this);
    auto found = m_components.find(id);
    if (found == m_components.end())
        return E_INVALIDARG;
    // A null out-pointer turns the call into a plain test for presence.
    if (component)
        *component = found->second.get();
    return S_OK;
}

HRESULT CvexRegistrar::FindComponentWalking(const GUID &id, TableWalk &walk, CvexComponent **component) {
    // Scan comes before the walk is examined, so any table change it makes is already counted when
    // the counts are compared.
    HRESULT hr = Scan();
    if (FAILED(hr))
        return hr;
    RegistrarLock hold(*this);
    auto found = m_components.cend();
    // The count must be compared first: walk.last is unset in a new walk and may point to an
    // erased entry after a removal. For a table A, B, C asked in that order, A is searched for,
    // then B and C are each found one step further on.
    if (walk.changes == m_tableChanges && walk.last != m_components.cend()) {
        auto next = std::next(walk.last);
        if (next != m_components.cend() && vex::GuidsEqual(next->first, id))
            found = next;
    }
    // Reached on the first look-up, after a table change, or when identifiers were skipped. A miss
    // leaves the walk as it was, so the next look-up can still continue from the last entry found.
    if (found == m_components.cend())
        found = m_components.find(id);
    if (found == m_components.cend())
        return E_INVALIDARG;
    walk.last = found;
    walk.changes = m_tableChanges;
    if (component)
        *component = found->second.get();
    return S_OK;
}

HRESULT CvexRegistrar::AddComponent(std::unique_ptr<CvexComponent> component) {
    if (!component)
        return E_POINTER;
    RegistrarLock hold(*this);
    // One walk of the table: a component of the same identifier is
    // destroyed and its entry takes the new one.
    const GUID id = component->id;
    // lower_bound yields either the entry with this identifier or the place where it belongs, so
    // one search serves both branches.
    auto at = m_components.lower_bound(id);
    if (at != m_components.end() && vex::GuidsEqual(at->first, id)) {
        // The map entry itself stays, so a walk's iterator remains valid and the change count is
        // left alone. Pointers to the replaced component become invalid.
        at->second = std::move(component);
    } else {
        // The key is the copy made earlier, because component is moved from in this same call.
        m_components.emplace_hint(at, id, std::move(component));
        ++m_tableChanges;
    }
    return S_OK;
}

HRESULT CvexRegistrar::RemoveComponent(CvexComponent *component) {
    if (!component)
        return S_FALSE;
    // The entry is matched by identifier, not by address. When the component passed in is the
    // stored one, the caller's pointer is dead after this call.
    auto found = m_components.find(component->id);
    if (found == m_components.end())
        return S_FALSE;
    // Destroys the component (the entry owns it), then drops the entry.
    found->second.reset();
    m_components.erase(found);
    // Without this count, FindComponentWalking could step on from the iterator just erased.
    ++m_tableChanges;
    return S_OK;
}

// The map is walked in key order, which is what lets FindComponentWalking guess that the next
// identifier is the next entry.
zo::kel::Vector<GUID> CvexRegistrar::SnapshotIdentifiers() {
    RegistrarLock hold(*this);
    zo::kel::Vector<GUID> ids;
    ids.reserve(m_components.size());
    for (const auto &entry : m_components)
        ids.push_back(entry.first);
    return ids;
}

/*
 * Member by member: size and typeVersion, name, fileName, the common
 * numbers, then the members of the record's type. Each string is a fresh
 * block; a null source string stays null. A failed string copy leaves the
 * target's member null (never pointing at a block it does not own) and
 * its failure is the result, even where later members are still copied.
 */
HRESULT CvexRegistrar::CopyComponentRecord(_vexComponent2 *target, const _vexComponent2 *source) {
    // The target's previous string pointers are overwritten without being released, so the target
    // must not own any strings on entry.
    if (!target || !source)
        return E_POINTER;
    target->size = source->size;
    target->typeVersion = source->typeVersion;
    HRESULT hr = CopyString(&target->name, source->name);
    if (FAILED(hr))
        return hr;
    hr = CopyString(&target->fileName, source->fileName);
    if (FAILED(hr)) {
        // Giving the name back means that a failure up to this point leaves the target owning no
        // string.
        vexFree(target->name);
        target->name = nullptr;
        return hr;
    }
    // Type is set only after both common strings are copied. If one of them fails, a new component
    // still has type 0 and its destructor leaves the union alone.
    target->type = source->type;
    target->id = source->id;
    target->extra64 = source->extra64;
    target->extra32 = source->extra32;
    switch (source->type) {
    case vexComponentDataDictionary: {
        auto &to = target->u.dictionary;
        const auto &from = source->u.dictionary;
        to.schemaVersion = from.schemaVersion;
        to.fragmentRegistered = from.fragmentRegistered;
        // All three copies are attempted even if one fails, so each member ends up either null or
        // owning its block, and the destructor can release them uniformly.
        HRESULT first = CopyString(&to.dictText1, from.dictText1);
        HRESULT second = CopyString(&to.prefix, from.prefix);
        HRESULT third = CopyString(&to.dictText2, from.dictText2);
        to.lastInstalledSchemaVersion = from.lastInstalledSchemaVersion;
        // The earliest failure is reported. If only the prefix fails, its code is returned while
        // the target still owns the other two texts.
        hr = FAILED(first) ? first : FAILED(second) ? second : third;
        break;
    }
    case vexComponentObjectExpert:
    // Type 6 uses the same two plain values as the object experts, so nothing here can fail or
    // needs freeing.
    case 6:
        target->u.expert.expertValue1 = source->u.expert.expertValue1;
        target->u.expert.expertValue2 = source->u.expert.expertValue2;
        break;
    case vexComponentResourceExpert:
        hr = CopyString(&target->u.resourceExpert.pnp, source->u.resourceExpert.pnp);
        break;
    // Other types carry only the common members; the target's union is left as it was.
    default:
        break;
    }
    return FAILED(hr) ? hr : S_OK;
}
