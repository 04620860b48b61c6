/*
 * Loading of the data dictionaries: the module of every data dictionary the
 * registrar knows is loaded and unloaded again, in the registrar's order,
 * so that a process has seen all of them at hand. A module that does not
 * load is traced and skipped. Exceptions of the module loader and of text
 * conversion pass to the caller; the enumerator and the record's strings
 * are released on the way out all the same.
 */
#include <stdio.h>
#include <string.h>

#include "trace/veTracer.h"
#include "source/Common/vexCallBarrier.h"
#include "vexutils/vexframe.h"
#include "vexutils/vexregistrar.h"
#include "vexutils/vextrace.h"
#include "zo/kel/StringBase.h"
#include "zo/kel/osdep/SharedLibrary.h"

namespace {

const uint32_t kTraceMaskFailure = 0x02;

void TraceFailure(const char *text) {
    if (veTracer::gs_traceMask & kTraceMaskFailure)
        veTracer::TraceOutput(' ', text, false);
}

// Releases an interface at the end of a scope.
template <class Interface> class Held {
public:
    explicit Held(Interface *object) : m_object(object) {}
    ~Held() {
        if (m_object)
            m_object->Release();
    }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;

private:
    Interface *m_object;
};

// A record whose strings are released at the end of each pass.
class RecordStrings {
public:
    RecordStrings() { memset(&record, 0, sizeof record); }
    ~RecordStrings() { Release(); }
    RecordStrings(const RecordStrings &) = delete;
    RecordStrings &operator=(const RecordStrings &) = delete;
    void Release() {
        vexutilsFreeComponent2(&record);
        memset(&record, 0, sizeof record);
    }
    _vexComponent2 record;
};

// Loads the dictionary's module and unloads it again.
void LoadAndUnload(const vexchar *fileName) {
    const zo::kel::String path(fileName);
    zo::kel::osdep::SharedLibrary library(path, true);
    if (!library.isLoaded()) {
        const zo::kel::String8 narrow(fileName);
        char text[1024];
        snprintf(text, sizeof text, "failed to load dictionary \"%s\"", narrow.c_str());
        TraceFailure(text);
    }
}

} // namespace

extern "C" VEXUTILS_API HRESULT vexLoadDataDictionaries(void) {
    return vex::CallBarrier("vexLoadDataDictionaries", [&]() -> HRESULT {
        IvexRegistrar *registrar = nullptr;
        HRESULT hr = vexGetRegistrar(&registrar);
        if (FAILED(hr)) {
            TraceFailure("failed to get registrar");
            return hr;
        }
        Held<IvexRegistrar> hold(registrar);
        return vexLoadDataDictionaries2(registrar);
    });
}

extern "C" VEXUTILS_API HRESULT vexLoadDataDictionaries2(IvexRegistrar *registrar) {
    return vex::CallBarrier("vexLoadDataDictionaries2", [&]() -> HRESULT {
        if (!registrar)
            return E_POINTER;
        IvexEnumComponent *enumerator = nullptr;
        const HRESULT hr = registrar->EnumComponents(vexComponentDataDictionary, &enumerator);
        Held<IvexEnumComponent> hold(enumerator);
        if (FAILED(hr) || !enumerator)
            return hr;
        RecordStrings fetched;
        for (;;) {
            uint32_t count = 0;
            if (enumerator->Next(1, &fetched.record, &count) != S_OK)
                break;
            if (!fetched.record.fileName)
                TraceFailure("invalid dictionary registration, missing file path");
            else
                LoadAndUnload(fetched.record.fileName);
            // Released by the record's type, so that a record of another type
            // never has its other members freed as strings.
            fetched.Release();
        }
        return hr;
    });
}
