/*
 * Data dictionaries: their registration in the database, the built-in
 * dictionary, the reset of the fragment-registered flags, and the
 * dictionaries of the previous installation kept in the "Last" folder.
 *
 * Stored components are changed only under the registrar lock, new strings
 * made before the old ones are released, so that a reader copying a
 * component out never sees a freed string.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "ini/CveIniMgr.h"
#include "source/Common/vexframe.h"
#include "source/Common/vexRegistrationNames.h"
#include "source/Pharlap/vexPharlapRegistrar.h"
#include "source/Pharlap/vexRegistrarInternal.h"
#include "trace/vexConsoleTrace.h"
#include "vexutils/vexframe.h"
#include "vexutils/vexguid.h"
#include "zo/kel/Exceptions.h"
#include "zo/kel/osdep/FindFiles.h"
#include "zo/kel/osdep/path.h"

using zo::kel::String;
using zo::kel::String8;
using zo::kel::Vector;

const GUID KivDictionaryID = {0x7C5C89AB, 0x761C, 0x4654, {0x9D, 0xA6, 0x06, 0x38, 0x6F, 0x3B, 0xAC, 0x08}};

namespace {

const char kSource[] = "./source/Pharlap/vexPharlapRegistrar";
const size_t kBufferSize = 1024;

// A copy of `source` (null stays null) in *copy.
HRESULT CopyOrNull(const vexchar *source, vexchar **copy) {
    *copy = nullptr;
    return source ? verDuplicateString(source, copy) : S_OK;
}

/*
 * Writes the value unless the database already holds exactly this text: a
 * dictionary registered again with the values it has (the built-in one at
 * every start) leaves the database unchanged, so the start-up does not
 * rewrite an up-to-date database.
 */
void SetIfChanged(CveIniMgr &database, const char *section, const char *key, const char *value, bool quoted) {
    std::string stored(strlen(value) + 2, '\0');
    if (database.GetString(section, key, &stored[0], stored.size()) == S_OK && strcmp(stored.c_str(), value) == 0)
        return;
    database.SetString(section, key, value, quoted);
}

void WriteNumber(CveIniMgr &database, const char *section, const char *key, uint32_t number) {
    SetIfChanged(database, section, key, vex::DecimalText(number).c_str(), false);
}

// "/c/zo-rt/system/Last/", created when missing.
String PreviousDictionaryFolder() {
    String folder = zo::kel::osdep::JoinPath(zo::kel::osdep::GetSystemDirectory(), String(vex::kPreviousFolderName));
    zo::kel::osdep::AppendSeparator(folder);
    if (!zo::kel::osdep::DirectoryExists(folder))
        zo::kel::osdep::MakeDirectory(folder);
    return folder;
}

} // namespace

HRESULT vex::MakeBuiltInDictionaryRecord(CvexComponent &record) {
    record.size = sizeof(_vexComponent2);
    record.typeVersion = 2;
    record.type = vexComponentDataDictionary;
    record.id = KivDictionaryID;
    record.u.dictionary.schemaVersion = 0;
    record.u.dictionary.fragmentRegistered = 0;
    record.u.dictionary.lastInstalledSchemaVersion = 0;
    HRESULT hr = verDuplicateString(String(vex::kBuiltInDictionaryName).c_str(), &record.name);
    if (SUCCEEDED(hr))
        hr = verDuplicateString(u"/c/zo-rt/system/vexdd.out", &record.fileName);
    if (SUCCEEDED(hr))
        hr = verDuplicateString(u"ve", &record.u.dictionary.prefix);
    return hr;
}

HRESULT CvexPharlapRegistrar::RegisterDataDictionary(_vexComponent2 *record) {
    if (!record || !record->name)
        return E_POINTER;
    CveIniMgr *database = m_database.get();
    if (!database)
        return E_FAIL;
    const String8 section(record->name);
    vexchar *idText = vexGuidToString(record->id);
    if (!idText)
        return E_OUTOFMEMORY;
    String8 identifier(idText);
    vexFree(idText);
    // The dictionary's identifier is stored without its braces.
    if (identifier.length() == 38 && identifier[0] == '{' && identifier[37] == '}')
        identifier = String8(identifier.c_str() + 1, 36);

    SetIfChanged(*database, vex::kComponentsSection, section.c_str(), section.c_str(), true);
    SetIfChanged(*database, section.c_str(), vex::kIdentifierKey, identifier.c_str(), true);
    SetIfChanged(*database, section.c_str(), vex::kFileNameKey, String8(record->fileName).c_str(), true);
    WriteNumber(*database, section.c_str(), vex::kSchemaVersionKey, record->u.dictionary.schemaVersion);
    WriteNumber(*database, section.c_str(), vex::kFragmentRegisteredKey, record->u.dictionary.fragmentRegistered);
    WriteNumber(*database, section.c_str(), vex::kLastInstalledSchemaVersionKey,
                record->u.dictionary.lastInstalledSchemaVersion);
    SetIfChanged(*database, section.c_str(), vex::kPrefixKey, String8(record->u.dictionary.prefix).c_str(), true);
    const HRESULT saved = SaveDatabase();

    // A dictionary already in the table takes the new values; a new one
    // enters the table at the next start-up.
    vexchar *name = nullptr, *fileName = nullptr, *prefix = nullptr;
    if (FAILED(CopyOrNull(record->name, &name)) || FAILED(CopyOrNull(record->fileName, &fileName)) ||
        FAILED(CopyOrNull(record->u.dictionary.prefix, &prefix))) {
        vexFree(name);
        vexFree(fileName);
        vexFree(prefix);
        return saved;
    }
    {
        RegistrarLock hold(*this);
        auto found = m_components.find(record->id);
        // Only a stored dictionary has these members; a component of another
        // kind under the same identifier is left as it is.
        if (found != m_components.end() && found->second && found->second->type == vexComponentDataDictionary) {
            CvexComponent &stored = *found->second;
            std::swap(stored.name, name);
            std::swap(stored.fileName, fileName);
            std::swap(stored.u.dictionary.prefix, prefix);
            stored.u.dictionary.schemaVersion = record->u.dictionary.schemaVersion;
            stored.u.dictionary.fragmentRegistered = record->u.dictionary.fragmentRegistered;
            stored.u.dictionary.lastInstalledSchemaVersion = record->u.dictionary.lastInstalledSchemaVersion;
        }
    }
    // The old strings, or the unused copies.
    vexFree(name);
    vexFree(fileName);
    vexFree(prefix);
    return saved;
}

/*
 * Every dictionary section whose FragmentRegistered is set (present, not
 * empty, not 0) gets "0"; then one save, and the stored dictionaries take 0.
 * The result is the first failure of a step (an unreadable section name, a
 * write, the save); sections that need nothing are no failure, and a
 * database with nothing to reset gives S_OK without a save.
 */
HRESULT CvexPharlapRegistrar::ResetDDUpdatedFlags() {
    return Operation("CvexPharlapRegistrar::ResetDDUpdatedFlags", [&]() -> HRESULT {
        CveIniMgr *database = m_database.get();
        if (!database)
            return E_FAIL;
        HRESULT result = S_OK;
        bool changed = false;
        char section[kBufferSize];
        std::string value;
        const int sections = database->GetSectionCount();
        for (int s = 1; s <= sections; ++s) {
            const HRESULT named = database->GetSectionName(s, section, sizeof section);
            if (FAILED(named)) {
                vex::NoteFirstFailure(result, named);
                continue;
            }
            // A name longer than the buffer is no section a merge or a
            // registration writes (both refuse such names).
            if (named != S_OK || database->KeyExists(section, vex::kSchemaVersionKey) != S_OK)
                continue;
            if (!vex::ReadWholeValue(*database, section, vex::kFragmentRegisteredKey, value) || value.empty() ||
                vex::Decimal32(value) == vex::kFragmentRegisteredTakenUp)
                continue;
            const HRESULT written = database->SetString(section, vex::kFragmentRegisteredKey,
                                                         vex::DecimalText(vex::kFragmentRegisteredTakenUp).c_str(), false);
            vex::NoteFirstFailure(result, written);
            if (SUCCEEDED(written))
                changed = true;
        }
        if (!changed)
            return result;
        vex::NoteFirstFailure(result, SaveDatabase());
        // The document holds the new flags whether or not the save went
        // through (a failed save leaves it changed, for the next save).
        for (auto &entry : m_components)
            if (entry.second && entry.second->type == vexComponentDataDictionary)
                entry.second->u.dictionary.fragmentRegistered = 0;
        return result;
    });
}

HRESULT CvexPharlapRegistrar::GetPrevDictsLastFolder(Vector<String> &files) {
    const String folder = PreviousDictionaryFolder();
    String pattern(folder);
    pattern += u"*.out";
    zo::kel::osdep::FindFiles(files, pattern, zo::kel::osdep::FindFilesIncludeHidden, true);
    return files.empty() ? S_FALSE : S_OK;
}

HRESULT CvexPharlapRegistrar::GetPreviousDictionaries(const _vexStartupOptions *, uint32_t *count, vexchar ***paths) {
    if (!count || !paths)
        return S_OK;
    return Operation("CvexPharlapRegistrar::GetPreviousDictionaries", [&]() -> HRESULT {
        Vector<String> files;
        const HRESULT found = GetPrevDictsLastFolder(files);
        if (FAILED(found))
            return found;
        *count = files.size();
        if (files.empty())
            return found;
        static const char kSignature[] = "HRESULT CvexPharlapRegistrar::GetPreviousDictionaries(const "
                                         "_vexStartupOptions*, unsigned long*, wchar_t***)";
        vexchar **array = static_cast<vexchar **>(vexAlloc(int32_t(files.size() * sizeof(vexchar *))));
        if (!array) {
            vex::ReportFatalOutOfMemory(kSignature);
            return E_OUTOFMEMORY;
        }
        for (Vector<String>::size_type i = 0; i < files.size(); ++i) {
            if (FAILED(verDuplicateString(files[i].c_str(), &array[i]))) {
                // Nothing half-made reaches the caller.
                while (i > 0)
                    vexFree(array[--i]);
                vexFree(array);
                vex::ReportFatalOutOfMemory(kSignature);
                return E_OUTOFMEMORY;
            }
        }
        *paths = array;
        return found;
    });
}

/*
 * Deletes every ".out" file of the "Last" folder, then the previous
 * database there. A file that cannot be deleted makes the result E_FAIL and
 * the others are still deleted; a folder with nothing to delete gives S_OK.
 */
HRESULT CvexPharlapRegistrar::RemovePreviousDictionaries(const _vexStartupOptions *options) {
    if (options && (options->flags & VEX_STARTUP_PORTCFG_OPTIONS)) {
        vex::ConsoleTrace(vex::kConsoleTraceError, kSource, 2210,
                          "Error: Portcfg options specified for pharlap registrar remove previous dictionaries.");
        return E_FAIL;
    }
    return Operation("CvexPharlapRegistrar::RemovePreviousDictionaries", [&]() -> HRESULT {
        Vector<String> files;
        const HRESULT found = GetPrevDictsLastFolder(files);
        if (FAILED(found))
            return found;
        HRESULT result = S_OK;
        for (Vector<String>::size_type i = 0; i < files.size(); ++i) {
            try {
                zo::kel::osdep::RemoveFile(files[i]);
            } catch (const zo::kel::exception::Exception &) {
                vex::NoteFirstFailure(result, E_FAIL);
            }
        }
        if (SUCCEEDED(result) && !files.empty()) {
            // The previous database goes with its dictionaries; a folder that
            // never held one is already as it should be.
            String previousDatabase = PreviousDictionaryFolder();
            previousDatabase += u"vex.ver";
            try {
                if (zo::kel::osdep::FileExists(previousDatabase))
                    zo::kel::osdep::RemoveFile(previousDatabase);
            } catch (const zo::kel::exception::Exception &) {
                vex::NoteFirstFailure(result, E_FAIL);
            }
        }
        return result;
    });
}
