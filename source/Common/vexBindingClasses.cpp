// Placeholder bodies so the library links while this unit is written; each
// is replaced by its real implementation.
#include "source/Pharlap/vexPharlapRegistrar.h"
#include "ini/CveIniMgr.h"
using zo::kel::String;

CvexBindingClasses::CvexBindingClasses(const String &) {}
zo::kel::Vector<GUID> CvexBindingClasses::GetComponentVector() const { return {}; }
void CvexBindingClasses::Find(const GUID &, zo::kel::Vector<GUID> &) const {}
void vexAddBindingClasses(const _vexComponent2 *, const CvexBindingClasses &, vexBindingClassMap &) {}
HRESULT vexGetComponentsForBindingClass(const GUID &, uint32_t *, const vexBindingClassMap &, GUID **) { return E_FAIL; }
