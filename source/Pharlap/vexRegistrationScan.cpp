// Placeholder bodies so the library links while this unit is written; each
// is replaced by its real implementation.
#include "source/Pharlap/vexPharlapRegistrar.h"
#include "ini/CveIniMgr.h"
using zo::kel::String;

HRESULT CvexPharlapRegistrar::FindRegistrationFiles(zo::kel::Vector<std::pair<String, zo::kel::AbsTime> > &) { return S_OK; }
HRESULT CvexPharlapRegistrar::MergeRegistrationFile(const String &, const char *) { return E_FAIL; }
HRESULT CvexPharlapRegistrar::UpdateRegistrationFile() { return S_OK; }
HRESULT CvexPharlapRegistrar::HasDDChanged(CveIniMgr &, const vexchar *, bool &) { return S_OK; }
HRESULT CvexPharlapRegistrar::RemoveDeletedComponents() { return S_OK; }
void CvexPharlapRegistrar::RemoveComponentsIfFileDoesNotExist(char *, char *, zo::kel::Vector<String> &, int, int) {}
HRESULT CvexPharlapRegistrar::NormalizeFragmentFileName(bool, const String &, String &) { return S_OK; }
HRESULT CvexPharlapRegistrar::StripGuidBraces(char *) { return S_FALSE; }
