// Placeholder bodies so the library links while this unit is written; each
// is replaced by its real implementation.
#include "source/Pharlap/vexPharlapRegistrar.h"
#include "ini/CveIniMgr.h"
using zo::kel::String;

extern "C" VEXUTILS_API HRESULT vexGetStringResource(const char *, const vexchar *, const vexchar *, char **, uint32_t) { return E_FAIL; }
extern "C" VEXUTILS_API HRESULT vexGetBinaryResource(const vexchar *, const vexchar *, void **, uint32_t *) { return S_OK; }
