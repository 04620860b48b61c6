/*
 * The registrar over the registration database: its interfaces, the
 * operations it does not support, registration by component type, the
 * copies it hands out and the start-up sequence.
 */
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "ini/CveIniMgr.h"
#include "ini/IniEngine.h"
#include "source/Common/Posix/vexlinuxos.h"
#include "source/Common/vexframe.h"
#include "source/Common/vexRegistrationNames.h"
#include "source/Pharlap/vexPharlapRegistrar.h"
#include "trace/veTracer.h"
#include "zo/kel/CodePage.h"

using zo::kel::String;

namespace {
// Room for a listed component's name, its terminator included.
constexpr size_t kListedNameRoom = 1024;
} // namespace

CvexPharlapRegistrar::CvexPharlapRegistrar(const String &registrationFile, const String &installPath, bool start)
    : m_installPath(installPath), m_registrationFile(registrationFile) {
    if (start)
        StartUp();
}

CvexPharlapRegistrar::~CvexPharlapRegistrar() {
    // Changes not yet saved are saved with their digest: the manager itself
    // would write the file without updating the companion, and the next
    // open would find the two disagreeing.
    if (m_database)
        SaveDatabase();
    m_database.reset();
}

// ------------------------------------------------------------------
// IUnknown, shared by the primary and the three side interfaces
// ------------------------------------------------------------------

HRESULT CvexPharlapRegistrar::QueryInterface(const GUID &iid, void **object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (vex::GuidsEqual(iid, IID_IUnknown) || vex::GuidsEqual(iid, IID_IvexRegistrar2) ||
        vex::GuidsEqual(iid, IID_IvexRegistrar))
        *object = static_cast<IvexRegistrar2 *>(this);
    else if (vex::GuidsEqual(iid, IID_IvexPharlapRegistrarEx))
        *object = static_cast<IvexPharlapRegistrarEx *>(this);
    else if (vex::GuidsEqual(iid, IID_IvexDynamicRegistrar))
        *object = static_cast<IvexDynamicRegistrar *>(this);
    else if (vex::GuidsEqual(iid, IID_IvexDowngradeRegistrar))
        *object = static_cast<IvexDowngradeRegistrar *>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

uint32_t CvexPharlapRegistrar::AddRef() { return CvexRegistrar::AddRef(); }
uint32_t CvexPharlapRegistrar::Release() { return CvexRegistrar::Release(); }

// ------------------------------------------------------------------
// Operations this registrar does not support
// ------------------------------------------------------------------

HRESULT CvexPharlapRegistrar::GetSDKPath(vexchar **) { return E_FAIL; }
HRESULT CvexPharlapRegistrar::SetSDKPath(const vexchar *) { return E_FAIL; }
HRESULT CvexPharlapRegistrar::UnregisterComponent(GUID) { return E_FAIL; }
HRESULT CvexPharlapRegistrar::GetStorageClientCacheSize(uint32_t *) { return E_FAIL; }
HRESULT CvexPharlapRegistrar::SetStorageClientCacheSize(uint32_t) { return E_FAIL; }
HRESULT CvexPharlapRegistrar::GetSnapshotPath(vexchar **) { return E_FAIL; }
HRESULT CvexPharlapRegistrar::SetSnapshotPath(const vexchar *) { return E_FAIL; }

HRESULT CvexPharlapRegistrar::Scan() { return S_OK; }

// The expert operations of the database registrar do nothing; the created
// registrar (CvexLinuxRegistrar) has the real ones.
HRESULT CvexPharlapRegistrar::RegisterResourceExpert(_vexComponent2 *) { return S_OK; }
HRESULT CvexPharlapRegistrar::RegisterObjectExpert(_vexComponent2 *) { return S_OK; }
HRESULT CvexPharlapRegistrar::ReadComponent(const vexchar *) { return S_OK; }
HRESULT CvexPharlapRegistrar::ReadListedComponent(const char *, const vexchar *name) { return ReadComponent(name); }
HRESULT CvexPharlapRegistrar::PopulateBindingClasses(_vexComponent2 *) { return S_OK; }

// ------------------------------------------------------------------
// Components
// ------------------------------------------------------------------

HRESULT CvexPharlapRegistrar::RegisterComponent(_vexComponent2 *record) {
    if (!record)
        return E_POINTER;
    return Operation("CvexPharlapRegistrar::RegisterComponent", [&]() -> HRESULT {
        switch (record->type) {
        case vexComponentDataDictionary:
            return RegisterDataDictionary(record);
        case vexComponentObjectExpert:
            return RegisterObjectExpert(record);
        case vexComponentResourceExpert:
            return RegisterResourceExpert(record);
        default:
            return E_FAIL;
        }
    });
}

HRESULT CvexPharlapRegistrar::GetComponent(GUID id, _vexComponent2 *record) {
    if (!record)
        return E_POINTER;
    // Look-up and copy are one step under the registrar lock (its shared
    // side: GetComponent only reads the table).
    return ReadOperation("CvexPharlapRegistrar::GetComponent", [&]() -> HRESULT {
        auto found = m_components.find(id);
        if (found == m_components.end() || !found->second)
            return E_INVALIDARG;
        return Duplicate(record, found->second.get());
    });
}

/*
 * The whole record as one block, then a fresh copy of each string the
 * record owns. When a copy cannot be made, the copies already made are
 * released and every string member of the target is null: the target never
 * shares a block with the source. E_OUTOFMEMORY then.
 */
HRESULT CvexPharlapRegistrar::Duplicate(_vexComponent2 *target, const _vexComponent2 *source) {
    if (!target || !source)
        return E_POINTER;
    memcpy(static_cast<void *>(target), source, sizeof(_vexComponent2));
    // The string members of this record's type, as vexutilsFreeComponent2
    // releases them.
    vexchar **strings[5] = {&target->name, &target->fileName};
    size_t count = 2;
    if (source->type == vexComponentDataDictionary) {
        strings[count++] = &target->u.dictionary.dictText1;
        strings[count++] = &target->u.dictionary.prefix;
        strings[count++] = &target->u.dictionary.dictText2;
    } else if (source->type == vexComponentResourceExpert) {
        strings[count++] = &target->u.resourceExpert.pnp;
    }
    size_t made = 0;
    for (; made < count; ++made) {
        const vexchar *stored = *strings[made];
        *strings[made] = nullptr;
        if (stored && FAILED(verDuplicateString(stored, strings[made])))
            break;
    }
    if (made == count)
        return S_OK;
    for (size_t i = 0; i < count; ++i) {
        if (i < made)
            vexFree(*strings[i]);
        *strings[i] = nullptr;
    }
    return E_OUTOFMEMORY;
}

// ------------------------------------------------------------------
// The start-up sequence
// ------------------------------------------------------------------

/*
 * The start-up never fails the registrar's creation: each step that goes
 * wrong leaves the database as good as it can (the scan reports its own
 * trouble on the console), and the registrar serves what it has. The first
 * failure of a step is traced under the failure mask.
 */
void CvexPharlapRegistrar::StartUp() {
    RegistrarLock hold(*this);
    // A database quarantined for a short companion is open again, empty:
    // this start rebuilds it, as after a digest mismatch. One that could
    // not be opened at all (not a regular file) stops the start here.
    const HRESULT opened = OpenDatabase();
    if (!m_database) {
        TraceStartUpFailure("opening the registration database", FAILED(opened) ? opened : E_FAIL);
        return;
    }
    HRESULT first = S_OK;
    const char *failedStep = nullptr;
    auto note = [&](const char *step, HRESULT hr) {
        if (SUCCEEDED(first) && FAILED(hr)) {
            first = hr;
            failedStep = step;
        }
    };
    {
        // The settings and the built-in dictionary reach the file with the
        // scan's changes, in the one save that ends the scan (a first start
        // otherwise saves, and syncs, the database once for each).
        struct HeldSaves {
            bool &held;
            explicit HeldSaves(bool &flag) : held(flag) { held = true; }
            ~HeldSaves() { held = false; }
        } holding(m_savesHeld);
        note("storing the configuration path", SetConfigurationPath(u"/c/zo-rt/system/config3.vex"));
        note("storing the schema version", SetSchemaVersion(0));
        CvexComponent builtIn;
        HRESULT made = vex::MakeBuiltInDictionaryRecord(builtIn);
        note("registering the built-in dictionary", SUCCEEDED(made) ? RegisterDataDictionary(&builtIn) : made);
    }
    note("merging the registration fragments", UpdateRegistrationFile());

    // The database's lock is held and nothing saves it while the listed
    // components are read. While the document is the file as on disk (read
    // or saved, not changed since), the binding classes of all of them come
    // from one pass over it; otherwise (and for a component whose file the
    // index does not answer for) from one parse of the file, checked
    // against it once.
    vex::StringResourceBatch oneParse;
    struct StartUpResources {
        std::unique_ptr<vex::StringResourceIndex> &held;
        ~StartUpResources() { held.reset(); }
    } indexed{m_startUpResources};
    if (DatabaseIsTheFile()) {
        // Without the room for the index the look-ups read the file.
        try {
            m_startUpResources.reset(new vex::StringResourceIndex(m_database->Document(),
                                                                  m_database->Path().c_str(), vex::kBindingClassesKey));
        } catch (const std::bad_alloc &) {
            m_startUpResources.reset();
        }
    }
    // The listed names, taken in one walk of the list (reading a component
    // does not change the list). A name of 1,024 bytes or more is passed
    // over, as a name that does not fit the list's name buffer always was.
    std::vector<std::string> listed;
    const IniSection *list = IniFindSection(m_database->Document(), vex::kComponentsSection);
    const int32_t count = IniSectionEntryCount(list);
    listed.reserve(size_t(std::max(0, count)));
    for (int32_t i = 1; i <= count; ++i) {
        const char *key = nullptr;
        if (IniGetEntryAt(list, i, &key, nullptr) != 1 || !key)
            continue;
        const size_t length = strlen(key);
        if (length > 0 && length < kListedNameRoom)
            listed.emplace_back(key, length);
    }
    // Most listed components name a file of their own: the cache of their
    // binding classes gets its room at once (or, without the memory for it,
    // grows as it goes).
    try {
        m_bindingClassCache.Reserve(listed.size());
    } catch (const std::bad_alloc &) {
    }
    std::u16string wide;
    for (const std::string &name : listed) {
        // A name of ASCII letters is its own 8-bit form (zo::kel::IsAscii):
        // widened in place. Any other goes through the code page.
        if (zo::kel::IsAscii(name.data(), name.data() + name.size())) {
            // Unit by unit into the room kept from name to name (assign()
            // from 8-bit iterators would build a temporary string each time).
            wide.resize(name.size());
            for (size_t i = 0; i < name.size(); ++i)
                wide[i] = char16_t((unsigned char)name[i]);
            note("reading a component", ReadListedComponent(name.c_str(), wide.c_str()));
        } else {
            note("reading a component", ReadComponent(String(name.c_str()).c_str()));
        }
    }
    if (failedStep)
        TraceStartUpFailure(failedStep, first);
}

void CvexPharlapRegistrar::TraceStartUpFailure(const char *step, HRESULT result) {
    if (!(veTracer::gs_traceMask & kTraceMaskFailure))
        return;
    char line[256];
    snprintf(line, sizeof line, "Registrar start-up: %s failed, result = 0x%08X", step, (unsigned)result);
    veTracer::TraceOutput(' ', line, false);
}
