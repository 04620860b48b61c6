/*
 * The start-up scan: finding the registration fragments (*.ver) beside the
 * database, merging the new and changed ones, and dropping the components
 * of fragments that are gone.
 *
 * An installer's mistake never stops the scan: a fragment that cannot be
 * read is moved aside by its INI manager (its quarantine name) and never
 * re-created empty; one whose lock is the database's (which this task
 * already holds) is skipped; the database itself is never a fragment. Each
 * is reported on the console and the scan goes on.
 *
 * The work per fragment does not grow with the database: what each
 * fragment brought last time is found through an index of the contents
 * section built once per scan, and the database is written once, at the
 * end of the scan (vexRegistrationScan.h).
 */
#include "source/Pharlap/vexRegistrationScan.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>
#include <unordered_map>

#include "ini/CveIniMgr.h"
#include "source/Pharlap/vexPharlapRegistrar.h"
#include "trace/vexConsoleTrace.h"
#include "vexutils/vexguid.h"
#include "zo/kel/Exceptions.h"
#include "zo/kel/osdep/FindFiles.h"
#include "zo/kel/osdep/path.h"

using zo::kel::AbsTime;
using zo::kel::String;
using zo::kel::String8;
using zo::kel::Vector;
using zo::kel::osdep::CompareNoCase;

namespace {

// Where the registrar's console lines say they come from.
const char kSource[] = "./source/Pharlap/vexPharlapRegistrar";
// Names and values of the database and of fragments are read into buffers
// of this size.
const size_t kBufferSize = 1024;

std::string UpperCase(const std::string &text) {
    std::string upper(text);
    for (char &c : upper)
        c = (char)toupper((unsigned char)c);
    return upper;
}

bool EqualNoCase(const char *a, const char *b) { return CompareNoCase(a, b) == 0; }

bool SameGuid(const GUID &a, const GUID &b) { return vexDceGuidCompare(&a, &b) == 0; }
bool IsNullGuid(const GUID &id) { return SameGuid(id, GUID()); }

// HasDDChanged: a fragment's dictionary with the identifier and version
// the database already holds still counts as changed.
const bool kEqualVersionsCountAsChanged = true;

// A regular file at an absolute path; never throws.
bool IsRegularFile(const String &path) {
    try {
        return zo::kel::osdep::PathIsAbsolute(path) && zo::kel::osdep::FileExists(path);
    } catch (const zo::kel::exception::Exception &) {
        return false;
    }
}

// IsRegularFile and, when it is one, the file's modification time.
bool IsRegularFile(const String &path, AbsTime &modified) {
    try {
        return zo::kel::osdep::PathIsAbsolute(path) && zo::kel::GetRegularFileLastWriteTime(path, modified);
    } catch (const zo::kel::exception::Exception &) {
        return false;
    }
}

bool IsContinuationKey(const std::string &key) {
    return key.size() > 10 && key.compare(key.size() - 8, 4, "Line") == 0;
}

/*
 * The contents section by fragment path (letter case ignored), built once
 * per scan. Entries may be stale (a later merge gave the component to
 * another fragment): every use checks the live value first.
 */
class ContentsIndex {
public:
    explicit ContentsIndex(CveIniMgr &database) {
        for (vex::EntryGroup &group : vex::CollectEntryGroups(database)) {
            std::string path = UpperCase(group.value);
            m_byPath[path].push_back(std::move(group));
        }
    }

    // A merge stored `path` for `component`.
    void Note(const std::string &component, const std::string &path) {
        m_byPath[UpperCase(path)].push_back(vex::EntryGroup{component, path, {component}, -1, -1, false});
    }

    // Removes the sections, listings and contents keys of every component
    // that the contents section still gives to `path`.
    void RemoveFragment(CveIniMgr &database, const std::string &path) {
        auto found = m_byPath.find(UpperCase(path));
        if (found == m_byPath.end())
            return;
        std::vector<std::string> noted;
        char value[kBufferSize];
        for (const vex::EntryGroup &group : found->second) {
            std::string live;
            bool whole = true;
            for (const std::string &key : group.keys) {
                if (database.GetString(vex::kContentsSection, key.c_str(), value, sizeof value) != S_OK) {
                    whole = false;
                    break;
                }
                live += value;
            }
            if (!whole || !EqualNoCase(live.c_str(), path.c_str()))
                continue;
            database.RemoveSection(group.name.c_str());
            database.RemoveKey(vex::kComponentsSection, group.name.c_str());
            noted.insert(noted.end(), group.keys.begin(), group.keys.end());
        }
        m_byPath.erase(found);
        for (const std::string &key : noted)
            database.RemoveKey(vex::kContentsSection, key.c_str());
    }

private:
    std::unordered_map<std::string, std::vector<vex::EntryGroup> > m_byPath;
};

/*
 * The merge of one fragment. `opened` tells whether the fragment could be
 * read at all; `index`, when given, learns the contents keys written.
 */
HRESULT MergeFragment(CvexPharlapRegistrar &registrar, const String &directory, const char *path,
                      ContentsIndex *index, bool &opened) {
    opened = false;
    CveIniMgr *database = registrar.Database();
    if (!database || !path)
        return E_FAIL;
    // Opening a file whose lock is the database's would wait for ever on
    // the lock this task holds.
    if (CveIniFileLock::LockName(path) == CveIniFileLock::LockName(database->Path().c_str())) {
        vex::ConsoleTraceFormat(vex::kConsoleTraceWarning, kSource, __LINE__,
                                "Warning: Registration file %s skipped: its lock is the registration database's", path);
        return E_FAIL;
    }
    // A fragment that vanished since the search is not re-created empty by
    // its manager.
    String widePath(path);
    if (!IsRegularFile(widePath))
        return E_FAIL;

    std::unique_ptr<CveIniMgr> fragment;
    try {
        fragment.reset(new CveIniMgr(path, nullptr, false, false));
    } catch (int) {
    } catch (const zo::kel::exception::Exception &) {
    }
    if (!fragment) {
        // The manager moves a file it cannot load to its quarantine name;
        // one that could not be moved is left where it is.
        if (IsRegularFile(widePath))
            vex::ConsoleTraceFormat(vex::kConsoleTraceWarning, kSource, __LINE__,
                                    "Warning: Registration file %s cannot be read and was skipped", path);
        else
            vex::ConsoleTraceFormat(vex::kConsoleTraceWarning, kSource, __LINE__,
                                    "Warning: Registration file %s cannot be read and was moved aside", path);
        return E_FAIL;
    }
    opened = true;

    HRESULT result = S_OK;
    char section[kBufferSize];
    char key[kBufferSize];
    char value[kBufferSize];
    const int sections = fragment->GetSectionCount();
    for (int s = 1; s <= sections; ++s) {
        if (fragment->GetSectionName(s, section, sizeof section) != S_OK) {
            vex::ConsoleTraceFormat(vex::kConsoleTraceWarning, kSource, __LINE__,
                                    "Warning: Section %d of %s has a name too long and was skipped", s, path);
            continue;
        }
        bool changed = true;
        result = registrar.HasDDChanged(*fragment, String(section).c_str(), changed);
        const bool schemaPresent = fragment->KeyExists(section, "SchemaVersion") == S_OK;
        const bool components = EqualNoCase(section, vex::kComponentsSection);
        const int keys = fragment->GetKeyCount(section);
        for (int k = 1; k <= keys; ++k) {
            if (fragment->GetKeyName(section, k, key, sizeof key) != S_OK ||
                fragment->GetString(section, key, value, sizeof value) != S_OK) {
                vex::ConsoleTraceFormat(vex::kConsoleTraceWarning, kSource, __LINE__,
                                        "Warning: Entry %d of section %s in %s is too long and was skipped", k,
                                        section, path);
                continue;
            }
            String8 stored(value);
            if (EqualNoCase(key, vex::kFileNameKey)) {
                String fileName(value);
                result = CvexPharlapRegistrar::NormalizeFragmentFileName(schemaPresent, directory, fileName);
                stored = String8(fileName.c_str());
            } else if (EqualNoCase(key, vex::kIdentifierKey)) {
                CvexPharlapRegistrar::StripGuidBraces(value);
                stored = value;
            }
            database->SetString(section, key, stored.c_str(), true);
            if (components) {
                database->SetString(vex::kContentsSection, stored.c_str(), path, true);
                if (index)
                    index->Note(stored.c_str(), path);
            }
        }
        if (schemaPresent)
            database->SetString(section, "FragmentRegistered", changed ? "23" : "0", false);
    }
    return result;
}

bool RecordedStampIs(CveIniMgr &database, const char *path, const vex::FragmentTimeStamp &stamp) {
    char recorded[kBufferSize];
    if (database.GetString(vex::kRegistrationSection, path, recorded, sizeof recorded) != S_OK || !recorded[0])
        return false;
    unsigned long high = 0, low = 0;
    return sscanf(recorded, "%lu %lu", &high, &low) == 2 && high == stamp.high && low == stamp.low;
}

} // namespace

namespace vex {

FragmentTimeStamp MakeFragmentTimeStamp(const AbsTime &time) {
    // Seconds from 1601-01-01 to 1904-01-01 (110667 days).
    const __int128 kBias = (__int128)9561628800LL;
    const __int128 kUnitsPerSecond = 10000000;
    const __int128 seconds = (__int128)time.Seconds() + kBias;
    // The fraction's share, rounded down like the integer part of the whole.
    const unsigned __int128 fraction = ((unsigned __int128)time.Fraction() * (unsigned __int128)kUnitsPerSecond) >> 64;
    const __int128 units = seconds * kUnitsPerSecond + (__int128)fraction;
    const uint64_t count = (uint64_t)(int64_t)units;
    return FragmentTimeStamp{uint32_t(count >> 32), uint32_t(count)};
}

std::vector<EntryGroup> CollectEntryGroups(CveIniMgr &database) {
    std::vector<EntryGroup> groups;
    char key[kBufferSize];
    char value[kBufferSize];
    const int count = database.GetKeyCount(kContentsSection);
    for (int position = 1; position <= count; ++position) {
        if (database.GetKeyName(kContentsSection, position, key, sizeof key) != S_OK ||
            database.GetString(kContentsSection, key, value, sizeof value) != S_OK)
            continue;
        const int at = position - 1;
        std::string name(key);
        if (IsContinuationKey(name)) {
            std::string leading = name.substr(0, name.size() - 9);
            if (!groups.empty() && groups.back().continuation && groups.back().last == at - 1 &&
                groups.back().name == leading) {
                EntryGroup &run = groups.back();
                run.value += value;
                run.keys.push_back(name);
                run.last = at;
                continue;
            }
            groups.push_back(EntryGroup{leading, value, {name}, at, at, true});
        } else {
            groups.push_back(EntryGroup{name, value, {name}, at, at, false});
        }
    }
    return groups;
}

HRESULT UpdateRegistrationFiles(CvexPharlapRegistrar &registrar, ScanSaving saving) {
    CveIniMgr *database = registrar.Database();
    if (!database)
        return E_FAIL;
    String directory = registrar.InstallPath();
    zo::kel::osdep::AppendSeparator(directory);

    Vector<std::pair<String, AbsTime> > files;
    registrar.FindRegistrationFiles(files);

    std::unique_ptr<ContentsIndex> index; // built at the first changed fragment
    bool unsaved = false;
    for (Vector<std::pair<String, AbsTime> >::size_type i = 0; i < files.size(); ++i) {
        const FragmentTimeStamp stamp = MakeFragmentTimeStamp(files[i].second);
        const String8 path(files[i].first.c_str());
        if (RecordedStampIs(*database, path.c_str(), stamp)) {
            // Found as a regular file by the search and left alone since.
            registrar.m_unchangedFragments.insert(std::u16string(files[i].first.c_str(), files[i].first.length()));
            continue;
        }
        if (!index)
            index.reset(new ContentsIndex(*database));
        // A changed fragment first loses everything it brought last time.
        index->RemoveFragment(*database, path.c_str());
        bool opened = false;
        MergeFragment(registrar, directory, path.c_str(), index.get(), opened);
        // A fragment that could not be read is not recorded: it is tried
        // again once it is back.
        if (opened) {
            char text[64];
            snprintf(text, sizeof text, "%lu %lu", (unsigned long)stamp.high, (unsigned long)stamp.low);
            database->SetString(kRegistrationSection, path.c_str(), text, true);
        }
        unsaved = true;
        if (saving == ScanSaving::PerFragment) {
            registrar.SaveDatabase();
            unsaved = false;
        }
    }

    const int contentsBefore = database->GetKeyCount(kContentsSection);
    HRESULT result = registrar.RemoveDeletedComponents();
    registrar.m_unchangedFragments.clear();
    if (database->GetKeyCount(kContentsSection) != contentsBefore)
        unsaved = true;
    if (unsaved) {
        HRESULT saved = registrar.SaveDatabase();
        if (FAILED(saved) && SUCCEEDED(result))
            result = saved;
    }
    return result;
}

} // namespace vex

HRESULT CvexPharlapRegistrar::FindRegistrationFiles(Vector<std::pair<String, AbsTime> > &files) {
    Vector<String> found;
    zo::kel::osdep::FindFiles(found, zo::kel::osdep::JoinPath(m_installPath, String(u"*.ver")),
                              zo::kel::osdep::FindFilesIncludeHidden, true);
    const String usual = zo::kel::osdep::JoinPath(m_installPath, String(u"vex.ver"));
    for (Vector<String>::size_type i = 0; i < found.size(); ++i) {
        String path = zo::kel::osdep::PathIsAbsolute(found[i]) ? found[i]
                                                                : zo::kel::osdep::JoinPath(m_installPath, found[i]);
        // The database is never a fragment, wherever it lies; only regular
        // files are fragments (a directory named x.ver is not).
        if (CompareNoCase(path, usual) == 0 || CompareNoCase(path, m_registrationFile) == 0)
            continue;
        AbsTime modified;
        if (!IsRegularFile(path, modified))
            continue;
        files.push_back(std::make_pair(std::move(path), modified));
    }
    return S_OK;
}

HRESULT CvexPharlapRegistrar::MergeRegistrationFile(const String &directory, const char *path) {
    bool opened = false;
    return MergeFragment(*this, directory, path, nullptr, opened);
}

HRESULT CvexPharlapRegistrar::UpdateRegistrationFile() {
    return vex::UpdateRegistrationFiles(*this, vex::ScanSaving::AtEnd);
}

HRESULT CvexPharlapRegistrar::HasDDChanged(CveIniMgr &fragment, const vexchar *section, bool &changed) {
    changed = true;
    const String8 name(section);
    if (fragment.KeyExists(name.c_str(), "SchemaVersion") != S_OK) {
        changed = false;
        return S_OK;
    }
    CveIniMgr *database = m_database.get();
    if (!database || database->SectionExists(name.c_str()) != S_OK)
        return S_OK;

    char value[kBufferSize];
    GUID databaseId = GUID();
    HRESULT result = database->GetString(name.c_str(), vex::kIdentifierKey, value, sizeof value);
    if (SUCCEEDED(result) && value[0])
        databaseId = vexGuidFromString(String(value).c_str());
    else
        vex::ConsoleTraceFormat(vex::kConsoleTraceWarning, kSource, 1858,
                                "Warning: Could not read id from section %s, result = %ld", name.c_str(), (long)result);
    result = database->GetString(name.c_str(), vex::kFileNameKey, value, sizeof value);
    if (FAILED(result))
        vex::ConsoleTraceFormat(vex::kConsoleTraceWarning, kSource, 1871,
                                "Warning: Could not read file name from section %s, result = %ld", name.c_str(),
                                (long)result);
    unsigned long databaseVersion = 0;
    result = database->GetString(name.c_str(), "SchemaVersion", value, sizeof value);
    if (SUCCEEDED(result) && value[0])
        databaseVersion = strtoul(value, nullptr, 10);
    else
        vex::ConsoleTraceFormat(vex::kConsoleTraceWarning, kSource, 1883,
                                "Warning: Could not read schema version from section %s, result = %ld", name.c_str(),
                                (long)result);

    GUID fragmentId = GUID();
    result = fragment.GetString(name.c_str(), vex::kIdentifierKey, value, sizeof value);
    if (SUCCEEDED(result) && value[0])
        fragmentId = vexGuidFromString(String(value).c_str());
    else
        vex::ConsoleTraceFormat(vex::kConsoleTraceWarning, kSource, 1903,
                                "Warning: Could not read id from section %s in product ver, result = %ld",
                                name.c_str(), (long)result);

    if (IsNullGuid(fragmentId) || !SameGuid(fragmentId, databaseId))
        return result;
    // The same dictionary. A different version is a change; an equal one
    // is reported as a change too, so that every merged dictionary section
    // is marked as brought by a fragment and its users take it up again.
    result = fragment.GetString(name.c_str(), "SchemaVersion", value, sizeof value);
    const unsigned long fragmentVersion = SUCCEEDED(result) && value[0] ? strtoul(value, nullptr, 10) : 0;
    changed = fragmentVersion != databaseVersion || kEqualVersionsCountAsChanged;
    return result;
}

HRESULT CvexPharlapRegistrar::RemoveDeletedComponents() {
    CveIniMgr *database = m_database.get();
    if (!database)
        return S_OK;
    Vector<String> keys;
    // Many components share one fragment: each path is looked at once.
    std::unordered_map<std::string, bool> present;
    for (vex::EntryGroup &group : vex::CollectEntryGroups(*database)) {
        auto known = present.find(group.value);
        if (known == present.end()) {
            // A fragment the running scan found in place and left alone
            // needs no second look.
            const String path(group.value.c_str());
            const bool unchanged =
                m_unchangedFragments.count(std::u16string(path.c_str(), path.length())) != 0;
            known = present.emplace(group.value, unchanged || IsRegularFile(path)).first;
        }
        if (known->second)
            continue;
        RemoveComponentsIfFileDoesNotExist(&group.name[0], &group.value[0], keys, group.first, group.last);
    }
    HRESULT result = S_OK;
    for (Vector<String>::size_type i = 0; i < keys.size(); ++i)
        result = database->RemoveKey(vex::kContentsSection, String8(keys[i].c_str()).c_str());
    return result;
}

void CvexPharlapRegistrar::RemoveComponentsIfFileDoesNotExist(char *name, char *path, Vector<String> &keys, int first,
                                                              int last) {
    CveIniMgr *database = m_database.get();
    if (!database || !name || !path)
        return;
    // A relative path cannot name a fragment: it counts as gone.
    if (IsRegularFile(String(path)))
        return;
    database->RemoveSection(name);
    database->RemoveKey(vex::kComponentsSection, name);
    const char *fileName = strrchr(path, '\\');
    if (!fileName)
        fileName = strrchr(path, '/');
    fileName = fileName ? fileName + 1 : path;
    database->RemoveKey(vex::kRegistrationSection, fileName);
    database->RemoveKey(vex::kRegistrationSection, path);
    char key[kBufferSize];
    for (int position = first; position <= last; ++position)
        if (database->GetKeyName(vex::kContentsSection, position + 1, key, sizeof key) == S_OK)
            keys.push_back(String(key));
}

HRESULT CvexPharlapRegistrar::NormalizeFragmentFileName(bool schemaPresent, const String &directory, String &fileName) {
    String parent = zo::kel::osdep::ParentPath(fileName);
    String part = zo::kel::osdep::FileNamePart(fileName);
    if (part.find(u'.') == String::npos) {
        part += schemaPresent ? u".out" : u".vee";
        fileName = zo::kel::osdep::JoinPath(parent, part);
    }
    const String8 narrow(fileName.c_str());
    if (!strchr(narrow.c_str(), '\\') && !strchr(narrow.c_str(), '/')) {
        String full(directory);
        full += fileName;
        fileName = std::move(full);
    }
    return S_OK;
}

HRESULT CvexPharlapRegistrar::StripGuidBraces(char *text) {
    if (!text)
        return E_POINTER;
    if (strlen(text) != 38)
        return S_FALSE;
    if (text[0] != '{' || text[37] != '}')
        return E_FAIL;
    memmove(text, text + 1, 36);
    text[36] = '\0';
    return S_OK;
}
