/*
 * The registrar entry points: the one registrar of the process, created by
 * the first request (its construction runs the start-up scan) and kept for
 * the life of the module by a reference that is never released.
 */
#include <string.h>

#include <new>

#include "source/Common/vexCallBarrier.h"
#include "source/Common/vexframe.h"
#include "source/Pharlap/vexPharlapRegistrar.h"
#include "source/Common/vexTestPoints.h"
#include "source/Utilities/vexutils.h"
#include "trace/veTracer.h"
#include "vexutils/vexhooks.h"
#include "vexutils/vexsettings.h"
#include "vexutils/vextrace.h"
#include "zo/kel/osdep/CriticalSection.h"
#include "zo/kel/osdep/path.h"

using zo::kel::String;

const IID IID_IvexRegistrar = {0x368282C0, 0xB424, 0x4C63, {0x98, 0x71, 0x37, 0x48, 0xC5, 0x13, 0x06, 0x7B}};
const IID IID_IvexRegistrar2 = {0x40D13B94, 0x360B, 0x4729, {0xAC, 0x16, 0x9E, 0x1B, 0x66, 0xB5, 0x8E, 0xEA}};
const IID IID_IvexPharlapRegistrarEx = {0x13A6C419, 0x745C, 0x4906, {0xA9, 0x5E, 0x70, 0x18, 0x19, 0xD9, 0xB4, 0xD3}};
const IID IID_IvexDynamicRegistrar = {0x9DD89D25, 0x8542, 0x480D, {0x82, 0x4D, 0x8D, 0x35, 0xCC, 0x01, 0xB0, 0xDD}};
const IID IID_IvexDowngradeRegistrar = {0x69DFC910, 0xA3A2, 0x48D3, {0xB5, 0x9A, 0xC9, 0x80, 0x19, 0x27, 0x38, 0x9A}};

namespace vex {

/*
 * g_RegistrarGuard: serialises the creation of the one registrar (and its
 * start-up scan). A function-local static, so it exists, made exactly once,
 * whichever thread asks first and whether or not the module's start ran
 * (the start only asks for it early). Taken before the registrar lock.
 */
zo::kel::osdep::CriticalSection &RegistrarGuard() {
    static zo::kel::osdep::CriticalSection guard;
    return guard;
}

} // namespace vex

namespace {

// The one registrar; read and written only under g_RegistrarGuard.
IvexRegistrar *s_LinuxRegistrar = nullptr;

const char kCreateSignature[] = "HRESULT vexGetRegistrar2(const TCHAR*, const TCHAR*, IvexRegistrar**)";

// Holds g_RegistrarGuard for its lifetime; an exception passing through
// releases it too.
class HoldCreationGuard {
public:
    HoldCreationGuard() : m_lock(vex::RegistrarGuard()) { m_lock.Lock(); }
    ~HoldCreationGuard() { m_lock.Unlock(); }
    HoldCreationGuard(const HoldCreationGuard &) = delete;
    HoldCreationGuard &operator=(const HoldCreationGuard &) = delete;

private:
    zo::kel::osdep::CriticalSection &m_lock;
};

void TraceFailure(const char *text) {
    if (veTracer::gs_traceMask & kTraceMaskFailure)
        veTracer::TraceOutput(' ', text, false);
}

// The install (and data) path into a 128-byte buffer; false when empty.
bool GetPath(char (&buffer)[128]) {
    const char *path = vex::GetInstallPathAnsi();
    if (!path || !path[0] || strlen(path) >= sizeof buffer)
        return false;
    strcpy(buffer, path);
    return true;
}

} // namespace

extern "C" VEXUTILS_API HRESULT vexGetRegistrar(IvexRegistrar **registrar) {
    return vex::CallBarrier("vexGetRegistrar", [&]() -> HRESULT {
        HoldCreationGuard hold;
        char installPath[128];
        if (!GetPath(installPath)) {
            TraceFailure("Could not get the VEX install path in vexGetRegistrar");
            return E_FAIL;
        }
        char dataPath[128];
        if (!GetPath(dataPath)) {
            TraceFailure("Could not get the VEX data path in vexGetRegistrar");
            return E_FAIL;
        }
        String database(dataPath);
        zo::kel::osdep::AppendSeparator(database);
        database += u"vex.ver";
        const String install(installPath);
        return vexGetRegistrar2(database.c_str(), install.c_str(), registrar);
    });
}

extern "C" VEXUTILS_API HRESULT vexGetRegistrar2(const vexchar *path, const vexchar *installPath,
                                                IvexRegistrar **registrar) {
    if (!path)
        return vexGetRegistrar(registrar);
    if (!registrar)
        return E_POINTER;
    *registrar = nullptr;
    return vex::CallBarrier("vexGetRegistrar2", [&]() -> HRESULT {
        // Taken here as well (it is recursive): two threads that call with a
        // path before any registrar exists must not create two.
        HoldCreationGuard hold;
        if (!s_LinuxRegistrar) {
            CvexLinuxRegistrar *created = nullptr;
            if (!vexTestHook(vex::testpoints::kGetRegistrar2))
                created = new (std::nothrow)
                    CvexLinuxRegistrar(String(path), installPath ? String(installPath) : String());
            if (!created) {
                vex::ReportFatalOutOfMemory(kCreateSignature);
                return E_OUTOFMEMORY;
            }
            IvexRegistrar *primary = nullptr;
            // Always S_OK: the registrar answers IID_IvexRegistrar.
            (void)created->QueryInterface(IID_IvexRegistrar, reinterpret_cast<void **>(&primary));
            s_LinuxRegistrar = primary;
        }
        s_LinuxRegistrar->AddRef();
        *registrar = s_LinuxRegistrar;
        return S_OK;
    });
}

extern "C" VEXUTILS_API HRESULT vexGetNamedRegistrar2(const vexchar *storage, IvexRegistrar **registrar, void *) {
    if (!registrar)
        return E_POINTER;
    if (!storage)
        return vexGetRegistrar(registrar);
    return vex::CallBarrier("vexGetNamedRegistrar2", [&]() -> HRESULT {
        if (vexIsDefaultStorage(storage))
            return vexGetRegistrar(registrar);
        return E_FAIL;
    });
}

extern "C" VEXUTILS_API HRESULT vexGetNamedRegistrar(const vexchar *storage, IvexRegistrar **registrar) {
    return vexGetNamedRegistrar2(storage, registrar, nullptr);
}

extern "C" VEXUTILS_API HRESULT vexGetOldRegistrar(IvexRegistrar **registrar) {
    if (!registrar)
        return E_POINTER;
    *registrar = nullptr;
    return E_NOTIMPL;
}
