// Placeholder bodies so the library links while this unit is written; each
// is replaced by its real implementation.
#include "source/Pharlap/vexPharlapRegistrar.h"
#include "ini/CveIniMgr.h"
using zo::kel::String;

HRESULT CvexPharlapRegistrar::OpenDatabase() { return E_FAIL; }
HRESULT CvexPharlapRegistrar::ReadDatabaseChecksum(uint8_t **) { return E_FAIL; }
HRESULT CvexPharlapRegistrar::WriteDatabaseChecksum(const uint8_t *) { return E_FAIL; }
void CvexPharlapRegistrar::QuarantineDatabase() {}
HRESULT CvexPharlapRegistrar::SaveDatabase() { return E_FAIL; }
HRESULT CvexPharlapRegistrar::GetConfigurationPath(vexchar **) { return E_FAIL; }
HRESULT CvexPharlapRegistrar::SetConfigurationPath(const vexchar *) { return E_FAIL; }
HRESULT CvexPharlapRegistrar::GetSchemaVersion(uint32_t *) { return E_FAIL; }
HRESULT CvexPharlapRegistrar::SetSchemaVersion(uint32_t) { return E_FAIL; }
HRESULT CvexPharlapRegistrar::GetStorageServerCacheSize(uint32_t *) { return E_FAIL; }
HRESULT CvexPharlapRegistrar::SetStorageServerCacheSize(uint32_t) { return E_FAIL; }
