/*
 * Component enumeration and the binding-class operations of the registrar.
 *
 * An enumerator works on a snapshot of the table's identifiers taken when
 * it was made (GUID order) and looks each one up again when it gets there:
 * components that have left the table, components of other types and
 * components whose copy failed are passed over. It holds a reference to
 * its registrar for its whole life. Its own count is not atomic: one
 * enumerator is used by one thread at a time.
 */
#include <string.h>

#include <new>

#include "source/Pharlap/vexPharlapRegistrar.h"
#include "vexutils/vexframe.h"

const IID IID_IvexEnumComponent = {0x8DA9A2CA, 0x564A, 0x4B63, {0xB6, 0xFF, 0xA0, 0x4D, 0x8E, 0x22, 0x34, 0xC6}};

// ------------------------------------------------------------------
// CvexPharlapRegistrar
// ------------------------------------------------------------------

HRESULT CvexPharlapRegistrar::EnumComponents(_vexComponentType type, IvexEnumComponent **enumerator) {
    if (!enumerator)
        return E_POINTER;
    return Operation("CvexPharlapRegistrar::EnumComponents", [&]() -> HRESULT {
        CvexEnumComponentRegistrar *made =
            new (std::nothrow) CvexEnumComponentRegistrar(this, type, SnapshotIdentifiers());
        if (!made)
            return E_OUTOFMEMORY;
        return made->QueryInterface(IID_IvexEnumComponent, reinterpret_cast<void **>(enumerator));
    });
}

HRESULT CvexPharlapRegistrar::GetComponentsForBindingClass(_vexComponentType type, GUID bindingClass,
                                                           uint32_t *count, GUID **components) {
    if (!count || !components)
        return E_POINTER;
    *count = 0;
    *components = nullptr;
    // Only reads the maps: the registrar lock's shared side.
    return ReadOperation("CvexPharlapRegistrar::GetComponentsForBindingClass", [&]() -> HRESULT {
        const vexBindingClassMap *map;
        if (type == vexComponentResourceExpert)
            map = &m_resourceExpertClasses;
        else if (type == vexComponentObjectExpert)
            map = &m_objectExpertClasses;
        else
            return VEX_E_TYPE_HAS_NO_BINDING_CLASSES;
        return vexGetComponentsForBindingClass(bindingClass, count, *map, components);
    });
}

void CvexPharlapRegistrar::AddBindingClasses(const _vexComponent2 *record, const CvexBindingClasses &classes) {
    if (!record)
        return;
    if (record->type == vexComponentResourceExpert)
        vexAddBindingClasses(record, classes, m_resourceExpertClasses);
    else if (record->type == vexComponentObjectExpert)
        vexAddBindingClasses(record, classes, m_objectExpertClasses);
}

// ------------------------------------------------------------------
// CvexEnumComponentRegistrar
// ------------------------------------------------------------------

CvexEnumComponentRegistrar::CvexEnumComponentRegistrar(CvexRegistrar *registrar, _vexComponentType type,
                                                       zo::kel::Vector<GUID> snapshot)
    : m_refCount(0), m_registrar(registrar), m_type(type), m_snapshot(std::move(snapshot)), m_cursor(0) {
    if (m_registrar)
        m_registrar->AddRef();
}

CvexEnumComponentRegistrar::~CvexEnumComponentRegistrar() {
    if (m_registrar)
        m_registrar->Release();
}

HRESULT CvexEnumComponentRegistrar::QueryInterface(const GUID &iid, void **object) {
    if (!object)
        return E_POINTER;
    if (vex::GuidsEqual(iid, IID_IUnknown) || vex::GuidsEqual(iid, IID_IvexEnumComponent)) {
        *object = static_cast<IvexEnumComponent *>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

uint32_t CvexEnumComponentRegistrar::AddRef() { return ++m_refCount; }

uint32_t CvexEnumComponentRegistrar::Release() {
    if (m_refCount <= 1) {
        m_refCount = 0;
        delete this;
        return 0;
    }
    return --m_refCount;
}

HRESULT CvexEnumComponentRegistrar::Next(uint32_t count, _vexComponent2 *records, uint32_t *fetched) {
    if (!records || !fetched)
        return E_POINTER;
    if (count == 0)
        return E_INVALIDARG;
    // The look-ups and copies of one call are one operation of the
    // registrar: no string being copied can be freed meanwhile.
    return m_registrar->Operation("CvexEnumComponentRegistrar::Next", [&]() -> HRESULT {
        // The snapshot is in table order: each identifier is most often the
        // entry after the one before it.
        CvexRegistrar::TableWalk walk;
        for (uint32_t i = 0; i < count; ++i) {
            _vexComponent2 *target = &records[i];
            bool copied = false;
            while (!copied) {
                if (m_cursor >= m_snapshot.size())
                    return S_FALSE;
                const GUID id = m_snapshot[uint32_t(m_cursor)];
                ++m_cursor;
                CvexComponent *component = nullptr;
                if (FAILED(m_registrar->FindComponentWalking(id, walk, &component)) || !component ||
                    component->type != m_type)
                    continue;
                // Every string member starts null, so that a copy that fails
                // part-way can release exactly what it placed before the next
                // match is copied over it.
                memset(target, 0, sizeof *target);
                if (SUCCEEDED(CvexRegistrar::CopyComponentRecord(target, component))) {
                    copied = true;
                } else {
                    vexutilsFreeComponent2(target);
                    memset(target, 0, sizeof *target);
                }
            }
            ++*fetched;
        }
        return S_OK;
    });
}

HRESULT CvexEnumComponentRegistrar::Skip(uint32_t) { return E_NOTIMPL; }

HRESULT CvexEnumComponentRegistrar::Reset() {
    m_cursor = 0;
    return S_OK;
}

HRESULT CvexEnumComponentRegistrar::Clone(IvexEnumComponent **) { return E_NOTIMPL; }
