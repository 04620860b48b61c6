// Placeholder bodies so the library links while this unit is written; each
// is replaced by its real implementation.
#include "source/Pharlap/vexPharlapRegistrar.h"
#include "ini/CveIniMgr.h"
using zo::kel::String;

extern "C" VEXUTILS_API HRESULT vexLoadDataDictionaries(void) { return E_FAIL; }
extern "C" VEXUTILS_API HRESULT vexLoadDataDictionaries2(IvexRegistrar *) { return E_FAIL; }
