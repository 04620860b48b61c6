/*
 * The registrar created on this target: it reads every component the
 * registration database lists into the table at start-up, registers
 * object and resource experts in the database, and fills the binding-class
 * multimaps from the BINDING_CLASSES values of the experts of each
 * component file.
 *
 * A component section's keys decide its type: SchemaVersion makes a data
 * dictionary, otherwise PnP a resource expert, otherwise it is an object
 * expert. Values are read whole, whatever their length.
 *
 * Start-up cost: the binding classes of an expert's file are what
 * vexGetStringResource reads for it. When the start-up finds the document
 * as the file is on disk, they come from one pass over the registrar's own
 * document (vex::StringResourceIndex); otherwise from the look-up, which
 * keeps its parse of the database while the file is unchanged. The file
 * names that reading completes are saved once, after the last component is
 * read, so the database file does not change while the components are read.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "ini/CveIniMgr.h"
#include "source/Common/Posix/vexlinuxos.h"
#include "source/Common/vexframe.h"
#include "source/Common/vexTypeToString2.h"
#include "source/Pharlap/vexPharlapRegistrar.h"
#include "source/Pharlap/vexRegistrarInternal.h"
#include "vexutils/vexguid.h"
#include "zo/kel/CodePage.h"
#include "zo/kel/Guid.h"
#include "zo/kel/Letters.h"

using zo::kel::String;
using zo::kel::String8;

namespace {

using vex::kBindingClassSeparator;
const uint32_t kNoInstalledVersion = 0xFFFFFFFFu;

// A fresh copy of the 8-bit text as a wide string (null on failure),
// converted through the system code page straight into the copy.
vexchar *WideCopy(const std::string &text) {
    const char *begin = text.c_str();
    const char *end = begin + strlen(begin);
    const size_t units = zo::kel::AnsiToWideSize(begin, end);
    // The registrar's strings take a signed 32-bit size.
    if (units >= size_t(INT32_MAX) / sizeof(vexchar) - 1)
        return nullptr;
    vexchar *copy = static_cast<vexchar *>(vex::g_RegistrarStringAlloc(int32_t((units + 1) * sizeof(vexchar))));
    if (!copy)
        return nullptr;
    size_t written = 0;
    try {
        if (units)
            written = zo::kel::AnsiToWide(begin, end, "", copy, copy + units);
    } catch (...) {
        vexFree(copy);
        throw;
    }
    copy[written] = 0;
    return copy;
}

vexchar *Copy(const vexchar *text) {
    vexchar *copy = nullptr;
    if (text)
        verDuplicateString(text, &copy);
    return copy;
}

std::string Ansi(const vexchar *text) {
    String8 narrow(text ? text : u"");
    return std::string(narrow.c_str(), narrow.length());
}

std::string GuidText(const GUID &id) {
    String8 text = zo::kel::Guid(id).toString8();
    return std::string(text.c_str(), text.length());
}

// The BINDING_CLASSES value of one expert: its GUID, ":count", then
// ":class" for each class; no final ':'.
std::string BindingClassesValue(const GUID &id, const zo::kel::Vector<GUID> &classes) {
    std::string value = GuidText(id);
    char count[16];
    snprintf(count, sizeof count, ":%d", int(classes.size()));
    value += count;
    for (const GUID &bindingClass : classes)
        value += ":" + GuidText(bindingClass);
    return value;
}

} // namespace

CvexLinuxRegistrar::CvexLinuxRegistrar(const String &registrationFile, const String &installPath)
    : CvexPharlapRegistrar(registrationFile, installPath, false) {
    RegistrarLock hold(*this);
    m_startingUp = true;
    try {
        StartUp();
    } catch (...) {
        m_startingUp = false;
        throw;
    }
    m_startingUp = false;
    if (m_fileNamesCompleted) {
        const HRESULT saved = SaveDatabase();
        if (FAILED(saved))
            TraceStartUpFailure("saving the completed file names", saved);
    }
}

CvexLinuxRegistrar::~CvexLinuxRegistrar() {}

HRESULT CvexLinuxRegistrar::ReadComponent(const vexchar *name) {
    if (!name)
        return E_POINTER;
    return ReadListedComponent(Ansi(name).c_str(), name);
}

HRESULT CvexLinuxRegistrar::ReadListedComponent(const char *s, const vexchar *name) {
    RegistrarLock hold(*this);
    if (!m_database)
        return E_FAIL;
    CveIniMgr &database = *m_database;

    // The section's keys in one walk: for each name the first entry that
    // a look-up by that name finds, present or not.
    enum Key { kSchemaVersion, kIdentifier, kFileName, kPrefix, kFragmentRegistered, kLastInstalled, kPnP, kKeys };
    static const char *const kNames[kKeys] = {
        vex::kSchemaVersionKey,      vex::kIdentifierKey,
        vex::kFileNameKey,           vex::kPrefixKey,
        vex::kFragmentRegisteredKey, vex::kLastInstalledSchemaVersionKey,
        vex::kPnPKey};
    static_assert(kKeys == kReadKeys, "one kept value per key read");
    bool present[kKeys] = {};
    std::string *const values = m_readValues;
    for (int k = 0; k < kKeys; ++k)
        values[k].clear();
    database.VisitEntries(s, [&](const char *key, const char *value) {
        // Names compare as the engine compares them. The names begin with a
        // letter: a key that begins with another letter is none of them
        // (one that begins otherwise is compared with each).
        const char first = key[0];
        const bool letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
        for (int k = 0; k < kKeys; ++k)
            if (!present[k] && (!letter || zo::kel::UpperC(first) == zo::kel::UpperC(kNames[k][0])) &&
                IniCompareNames(kNames[k], key) == 0) {
                present[k] = true;
                values[k].assign(value);
                break;
            }
    });

    std::unique_ptr<CvexComponent> component(new CvexComponent);
    component->name = Copy(name);
    if (present[kIdentifier] && !values[kIdentifier].empty())
        component->id = vex::GuidFromText(values[kIdentifier]);

    if (present[kSchemaVersion]) {
        component->typeVersion = 2;
        component->type = vexComponentDataDictionary;
        if (present[kFileName])
            component->fileName = WideCopy(values[kFileName]);
        auto &dictionary = component->u.dictionary;
        if (present[kPrefix])
            dictionary.prefix = WideCopy(values[kPrefix]);
        if (!values[kSchemaVersion].empty())
            dictionary.schemaVersion = vex::Decimal32(values[kSchemaVersion]);
        if (!values[kFragmentRegistered].empty())
            dictionary.fragmentRegistered = vex::Decimal32(values[kFragmentRegistered]);
        dictionary.lastInstalledSchemaVersion = kNoInstalledVersion;
        if (!values[kLastInstalled].empty())
            dictionary.lastInstalledSchemaVersion = vex::Decimal32(values[kLastInstalled]);
        return AddComponent(std::move(component));
    }

    const bool resourceExpert = present[kPnP];
    component->typeVersion = 3;
    component->type = resourceExpert ? vexComponentResourceExpert : vexComponentObjectExpert;
    bool completed = false;
    std::string &value = values[kFileName];
    if (!value.empty()) {
        // A bare file name lies in the system directory; the full path is
        // written back.
        if (value.find('/') == std::string::npos && value.find('\\') == std::string::npos) {
            value = vex::kRegistrarSystemDirectory + value;
            // Written back for the next start; the component is read with
            // the full path whether or not the write succeeds.
            completed = SUCCEEDED(database.SetString(s, vex::kFileNameKey, value.c_str(), true));
        }
        component->fileName = WideCopy(value);
    }
    if (resourceExpert)
        component->u.resourceExpert.pnp = WideCopy(values[kPnP]);
    // An expert whose binding classes cannot be read is still added; it
    // then serves no binding class. A file name of ASCII letters is its own
    // 8-bit form (zo::kel::IsAscii): the look-up takes it as it is.
    const bool asciiName = zo::kel::IsAscii(value.data(), value.data() + value.size());
    (void)BindingClassesOf(component.get(), asciiName && component->fileName ? &value : nullptr);
    HRESULT hr = AddComponent(std::move(component));

    if (completed) {
        if (m_startingUp) {
            m_fileNamesCompleted = true;
        } else {
            HRESULT saved = SaveDatabase();
            if (SUCCEEDED(hr) && FAILED(saved))
                hr = saved;
        }
    }
    return hr;
}

HRESULT CvexLinuxRegistrar::RegisterExpert(_vexComponent2 *record, bool resourceExpert) {
    if (!record || !record->name || !record->fileName)
        return E_POINTER;
    RegistrarLock hold(*this);
    if (!m_database)
        return E_FAIL;
    CveIniMgr &database = *m_database;
    const std::string section = Ansi(record->name);
    const char *s = section.c_str();
    const String filePart(vex::FileNamePart(record->fileName));

    // The first write that fails is the result; the save still runs, so
    // that the file and the document do not drift apart.
    HRESULT written = S_OK;
    vex::NoteFirstFailure(written, database.SetString(vex::kComponentsSection, s, s, true));
    vex::NoteFirstFailure(written, database.SetString(s, vex::kIdentifierKey, GuidText(record->id).c_str(), true));
    vex::NoteFirstFailure(written, database.SetString(s, vex::kFileNameKey, Ansi(filePart.c_str()).c_str(), true));
    if (resourceExpert)
        vex::NoteFirstFailure(written,
                              database.SetString(s, vex::kPnPKey, Ansi(record->u.resourceExpert.pnp).c_str(), true));

    CachedClasses *const *cached = m_bindingClassCache.Find(FileNameKey(record->fileName));
    if (cached) {
        const CvexBindingClasses &known = (*cached)->classes;
        const zo::kel::Vector<GUID> components = known.GetComponentVector();
        for (const GUID &component : components) {
            if (!vex::GuidsEqual(component, record->id))
                continue;
            zo::kel::Vector<GUID> classes;
            known.Find(record->id, classes);
            vex::NoteFirstFailure(written, database.SetString(s, vex::kBindingClassesKey,
                                                              BindingClassesValue(record->id, classes).c_str(), true));
            break;
        }
    }

    const HRESULT saved = SaveDatabase();
    const HRESULT hr = FAILED(written) ? written : saved;

    // A component already in the table takes the new texts; one that is
    // not is not added. Changed under the registrar lock, so that no reader
    // copies a string being freed.
    CvexComponent *stored = nullptr;
    if (SUCCEEDED(FindComponent(record->id, &stored)) && stored) {
        vexFree(stored->name);
        stored->name = Copy(record->name);
        vexFree(stored->fileName);
        stored->fileName = Copy(filePart.c_str());
        // Only a stored resource expert has a PnP text: in any other
        // component these bytes are other members.
        if (resourceExpert && stored->type == vexComponentResourceExpert) {
            vexFree(stored->u.resourceExpert.pnp);
            stored->u.resourceExpert.pnp = Copy(record->u.resourceExpert.pnp);
        }
    }
    return hr;
}

HRESULT CvexLinuxRegistrar::RegisterResourceExpert(_vexComponent2 *record) { return RegisterExpert(record, true); }

HRESULT CvexLinuxRegistrar::RegisterObjectExpert(_vexComponent2 *record) { return RegisterExpert(record, false); }

HRESULT CvexLinuxRegistrar::PopulateBindingClasses(_vexComponent2 *record) { return BindingClassesOf(record, nullptr); }

HRESULT CvexLinuxRegistrar::BindingClassesOf(_vexComponent2 *record, const std::string *fileName8) {
    if (!record)
        return E_POINTER;
    RegistrarLock hold(*this);
    const vexchar *const path = record->fileName ? record->fileName : u"";
    CachedClasses *const *cached = m_bindingClassCache.Find(FileNameKey(path));
    if (!cached) {
        // The whole joined text of the file, however many experts it has
        // (read into room kept from call to call).
        std::string &text = m_classesText;
        text.clear();
        HRESULT hr;
        const bool answered =
            m_startUpResources && (fileName8 ? m_startUpResources->Answer(kBindingClassSeparator, *fileName8, text, hr)
                                             : m_startUpResources->Answer(kBindingClassSeparator, path, text, hr));
        if (!answered)
            hr = vex::GetWholeStringResource(kBindingClassSeparator, path, u"BINDING_CLASSES", text);
        if (FAILED(hr))
            return hr;
        m_bindingClassStore.emplace_back(path, text);
        CachedClasses &made = m_bindingClassStore.back();
        try {
            cached = m_bindingClassCache.Insert(FileNameKey(made.fileName.c_str()), &made).first;
        } catch (...) {
            m_bindingClassStore.pop_back();
            throw;
        }
    }
    const CvexBindingClasses &classes = (*cached)->classes;
    if (classes.Has(record->id))
        AddBindingClasses(record, classes);
    return S_OK;
}
