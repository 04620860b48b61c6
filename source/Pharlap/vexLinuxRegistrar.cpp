// Placeholder bodies so the library links while this unit is written; each
// is replaced by its real implementation.
#include "source/Pharlap/vexPharlapRegistrar.h"
#include "ini/CveIniMgr.h"
using zo::kel::String;

CvexLinuxRegistrar::CvexLinuxRegistrar(const String &registrationFile, const String &installPath)
    : CvexPharlapRegistrar(registrationFile, installPath, false) {}
CvexLinuxRegistrar::~CvexLinuxRegistrar() {}
HRESULT CvexLinuxRegistrar::RegisterResourceExpert(_vexComponent2 *) { return E_FAIL; }
HRESULT CvexLinuxRegistrar::RegisterObjectExpert(_vexComponent2 *) { return E_FAIL; }
HRESULT CvexLinuxRegistrar::ReadComponent(const vexchar *) { return E_FAIL; }
HRESULT CvexLinuxRegistrar::PopulateBindingClasses(_vexComponent2 *) { return E_FAIL; }
