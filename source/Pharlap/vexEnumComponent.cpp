// Placeholder bodies so the library links while this unit is written; each
// is replaced by its real implementation.
#include "source/Pharlap/vexPharlapRegistrar.h"
#include "ini/CveIniMgr.h"
using zo::kel::String;

const IID IID_IvexEnumComponent = {0x8DA9A2CA, 0x564A, 0x4B63, {0xB6, 0xFF, 0xA0, 0x4D, 0x8E, 0x22, 0x34, 0xC6}};
HRESULT CvexPharlapRegistrar::EnumComponents(_vexComponentType, IvexEnumComponent **) { return E_FAIL; }
HRESULT CvexPharlapRegistrar::GetComponentsForBindingClass(_vexComponentType, GUID, uint32_t *, GUID **) { return E_FAIL; }
void CvexPharlapRegistrar::AddBindingClasses(const _vexComponent2 *, const CvexBindingClasses &) {}
CvexEnumComponentRegistrar::CvexEnumComponentRegistrar(CvexRegistrar *registrar, _vexComponentType type, zo::kel::Vector<GUID> snapshot)
    : m_refCount(0), m_registrar(registrar), m_type(type), m_snapshot(std::move(snapshot)), m_cursor(0) {}
CvexEnumComponentRegistrar::~CvexEnumComponentRegistrar() {}
HRESULT CvexEnumComponentRegistrar::QueryInterface(const GUID &, void **) { return E_NOTIMPL; }
uint32_t CvexEnumComponentRegistrar::AddRef() { return 0; }
uint32_t CvexEnumComponentRegistrar::Release() { return 0; }
HRESULT CvexEnumComponentRegistrar::Next(uint32_t, _vexComponent2 *, uint32_t *) { return E_NOTIMPL; }
HRESULT CvexEnumComponentRegistrar::Skip(uint32_t) { return E_NOTIMPL; }
HRESULT CvexEnumComponentRegistrar::Reset() { return E_NOTIMPL; }
HRESULT CvexEnumComponentRegistrar::Clone(IvexEnumComponent **) { return E_NOTIMPL; }
