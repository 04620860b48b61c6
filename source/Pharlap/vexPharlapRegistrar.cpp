// Placeholder bodies so the library links while this unit is written; each
// is replaced by its real implementation.
#include "source/Pharlap/vexPharlapRegistrar.h"
#include "ini/CveIniMgr.h"
using zo::kel::String;

CvexPharlapRegistrar::CvexPharlapRegistrar(const String &registrationFile, const String &installPath, bool)
    : m_installPath(installPath), m_registrationFile(registrationFile) {}
CvexPharlapRegistrar::~CvexPharlapRegistrar() {}
HRESULT CvexPharlapRegistrar::QueryInterface(const GUID &, void **) { return E_NOTIMPL; }
uint32_t CvexPharlapRegistrar::AddRef() { return 0; }
uint32_t CvexPharlapRegistrar::Release() { return 0; }
HRESULT CvexPharlapRegistrar::GetSDKPath(vexchar **) { return E_FAIL; }
HRESULT CvexPharlapRegistrar::SetSDKPath(const vexchar *) { return E_FAIL; }
HRESULT CvexPharlapRegistrar::RegisterComponent(_vexComponent2 *) { return E_FAIL; }
HRESULT CvexPharlapRegistrar::UnregisterComponent(GUID) { return E_FAIL; }
HRESULT CvexPharlapRegistrar::GetComponent(GUID, _vexComponent2 *) { return E_FAIL; }
HRESULT CvexPharlapRegistrar::GetStorageClientCacheSize(uint32_t *) { return E_FAIL; }
HRESULT CvexPharlapRegistrar::SetStorageClientCacheSize(uint32_t) { return E_FAIL; }
HRESULT CvexPharlapRegistrar::GetSnapshotPath(vexchar **) { return E_FAIL; }
HRESULT CvexPharlapRegistrar::SetSnapshotPath(const vexchar *) { return E_FAIL; }
HRESULT CvexPharlapRegistrar::Scan() { return S_OK; }
void CvexPharlapRegistrar::StartUp() {}
HRESULT CvexPharlapRegistrar::Duplicate(_vexComponent2 *, const _vexComponent2 *) { return E_FAIL; }
HRESULT CvexPharlapRegistrar::RegisterResourceExpert(_vexComponent2 *) { return S_OK; }
HRESULT CvexPharlapRegistrar::RegisterObjectExpert(_vexComponent2 *) { return S_OK; }
HRESULT CvexPharlapRegistrar::ReadComponent(const vexchar *) { return S_OK; }
HRESULT CvexPharlapRegistrar::PopulateBindingClasses(_vexComponent2 *) { return S_OK; }
