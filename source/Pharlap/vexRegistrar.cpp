// Placeholder bodies so the library links while this unit is written; each
// is replaced by its real implementation.
#include "source/Pharlap/vexPharlapRegistrar.h"
#include "ini/CveIniMgr.h"
using zo::kel::String;

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
HRESULT verDuplicateString(const vexchar *, vexchar **) { return E_NOTIMPL; }
CvexComponent::CvexComponent() : _vexComponent2() {}
CvexComponent::~CvexComponent() {}
void CvexComponent::ReleaseRecordStrings() {}
CvexRegistrar::CvexRegistrar() : m_refCount(0) {}
CvexRegistrar::~CvexRegistrar() {}
HRESULT CvexRegistrar::QueryInterface(const GUID &, void **) { return E_NOTIMPL; }
uint32_t CvexRegistrar::AddRef() { return 0; }
uint32_t CvexRegistrar::Release() { return 0; }
HRESULT CvexRegistrar::GetConfigurationPath(vexchar **) { return E_NOTIMPL; }
HRESULT CvexRegistrar::SetConfigurationPath(const vexchar *) { return E_NOTIMPL; }
HRESULT CvexRegistrar::GetSDKPath(vexchar **) { return E_NOTIMPL; }
HRESULT CvexRegistrar::SetSDKPath(const vexchar *) { return E_NOTIMPL; }
HRESULT CvexRegistrar::GetSchemaVersion(uint32_t *) { return E_NOTIMPL; }
HRESULT CvexRegistrar::SetSchemaVersion(uint32_t) { return E_NOTIMPL; }
HRESULT CvexRegistrar::RegisterComponent(_vexComponent2 *) { return E_NOTIMPL; }
HRESULT CvexRegistrar::UnregisterComponent(GUID) { return E_NOTIMPL; }
HRESULT CvexRegistrar::GetComponent(GUID, _vexComponent2 *) { return E_NOTIMPL; }
HRESULT CvexRegistrar::EnumComponents(_vexComponentType, IvexEnumComponent **) { return E_NOTIMPL; }
HRESULT CvexRegistrar::GetStorageServerCacheSize(uint32_t *) { return E_NOTIMPL; }
HRESULT CvexRegistrar::SetStorageServerCacheSize(uint32_t) { return E_NOTIMPL; }
HRESULT CvexRegistrar::GetStorageClientCacheSize(uint32_t *) { return E_NOTIMPL; }
HRESULT CvexRegistrar::SetStorageClientCacheSize(uint32_t) { return E_NOTIMPL; }
HRESULT CvexRegistrar::FindComponent(const GUID &, CvexComponent **) { return E_NOTIMPL; }
HRESULT CvexRegistrar::FindComponentScanning(const GUID &, CvexComponent **) { return E_NOTIMPL; }
HRESULT CvexRegistrar::AddComponent(std::unique_ptr<CvexComponent>) { return E_NOTIMPL; }
HRESULT CvexRegistrar::RemoveComponent(CvexComponent *) { return E_NOTIMPL; }
HRESULT CvexRegistrar::CopyComponentRecord(_vexComponent2 *, const _vexComponent2 *) { return E_NOTIMPL; }
zo::kel::Vector<GUID> CvexRegistrar::SnapshotIdentifiers() { return {}; }
