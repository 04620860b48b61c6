// Placeholder bodies so the library links while this unit is written; each
// is replaced by its real implementation.
#include "source/Pharlap/vexPharlapRegistrar.h"
#include "ini/CveIniMgr.h"
using zo::kel::String;

const IID IID_IvexRegistrar = {0x368282C0, 0xB424, 0x4C63, {0x98, 0x71, 0x37, 0x48, 0xC5, 0x13, 0x06, 0x7B}};
const IID IID_IvexRegistrar2 = {0x40D13B94, 0x360B, 0x4729, {0xAC, 0x16, 0x9E, 0x1B, 0x66, 0xB5, 0x8E, 0xEA}};
const IID IID_IvexPharlapRegistrarEx = {0x13A6C419, 0x745C, 0x4906, {0xA9, 0x5E, 0x70, 0x18, 0x19, 0xD9, 0xB4, 0xD3}};
const IID IID_IvexDynamicRegistrar = {0x9DD89D25, 0x8542, 0x480D, {0x82, 0x4D, 0x8D, 0x35, 0xCC, 0x01, 0xB0, 0xDD}};
const IID IID_IvexDowngradeRegistrar = {0x69DFC910, 0xA3A2, 0x48D3, {0xB5, 0x9A, 0xC9, 0x80, 0x19, 0x27, 0x38, 0x9A}};
extern "C" VEXUTILS_API HRESULT vexGetRegistrar(IvexRegistrar **) { return E_FAIL; }
extern "C" VEXUTILS_API HRESULT vexGetRegistrar2(const vexchar *, const vexchar *, IvexRegistrar **) { return E_FAIL; }
extern "C" VEXUTILS_API HRESULT vexGetNamedRegistrar2(const vexchar *, IvexRegistrar **, void *) { return E_FAIL; }
extern "C" VEXUTILS_API HRESULT vexGetNamedRegistrar(const vexchar *, IvexRegistrar **) { return E_FAIL; }
extern "C" VEXUTILS_API HRESULT vexGetOldRegistrar(IvexRegistrar **) { return E_NOTIMPL; }
