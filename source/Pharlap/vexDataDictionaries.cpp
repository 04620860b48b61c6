// Placeholder bodies so the library links while this unit is written; each
// is replaced by its real implementation.
#include "source/Pharlap/vexPharlapRegistrar.h"
#include "ini/CveIniMgr.h"
using zo::kel::String;

const GUID KivDictionaryID = {0x7C5C89AB, 0x761C, 0x4654, {0x9D, 0xA6, 0x06, 0x38, 0x6F, 0x3B, 0xAC, 0x08}};
HRESULT CvexPharlapRegistrar::RegisterDataDictionary(_vexComponent2 *) { return E_FAIL; }
HRESULT CvexPharlapRegistrar::ResetDDUpdatedFlags() { return E_FAIL; }
HRESULT CvexPharlapRegistrar::GetPrevDictsLastFolder(zo::kel::Vector<String> &) { return S_FALSE; }
HRESULT CvexPharlapRegistrar::GetPreviousDictionaries(const _vexStartupOptions *, uint32_t *, vexchar ***) { return E_FAIL; }
HRESULT CvexPharlapRegistrar::RemovePreviousDictionaries(const _vexStartupOptions *) { return E_FAIL; }
HRESULT vex::MakeBuiltInDictionaryRecord(CvexComponent &) { return E_FAIL; }
