/*
 * The start-up scan: finding the registration fragments (*.ver) beside the
 * database, merging the new and changed ones, dropping the components of
 * fragments that are gone, and reporting all of it (vexScanReport.h).
 *
 * The same code runs a start-up (on the database's manager) and a dry run
 * (on a copy of the database in memory, fragments read without their
 * locks, nothing written or moved), so a check and the scan after it
 * cannot disagree.
 *
 * What the scan promises:
 * - An installer's mistake never stops it: a fragment that cannot be read
 *   as INI text is moved aside by its INI manager (its quarantine name, the
 *   companion of a same-named file left alone); one that cannot be read for
 *   want of permission, one whose lock is the database's (which this task
 *   already holds), whose companion would be the database's, whose path
 *   cannot be stored as a key that reads back, or that is the database
 *   itself through a link, is skipped with a warning and tried again at the
 *   next start. The database itself is never a fragment.
 * - A fragment's bookkeeping sections ("VERContentsSection",
 *   "Registration") are never merged, nor a section of the built-in
 *   dictionary; its "KIV" section is merged and reported as changing the
 *   database's own settings.
 * - No installed component is lost while a fragment lists it: a component
 *   removed because its fragment is gone, or no longer brings it, comes
 *   back in the same scan from a fragment that still lists it (merged
 *   again); the built-in dictionary is never removed.
 * - Fragment times compare at the stamp's full resolution (100 ns).
 *
 * The work per fragment does not grow with the database: what each
 * fragment brought last time is found through an index of the contents
 * section built once per scan (trusted as it was read while the scan has
 * changed nothing), and the database is written once, at the end of the
 * scan. A start-up reads each fragment once, under its lock, and parses the
 * bytes as the fragment's manager would; the manager itself is asked only
 * for a fragment that could not be read or parsed.
 */
#include "source/Pharlap/vexRegistrationScan.h"

#include <errno.h>
#include <stdarg.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ini/CveIniInspect.h"
#include "ini/CveIniMgr.h"
#include "ini/IniEngine.h"
#include "source/Common/vexTypeToString2.h"
#include "source/Common/vexFlatIndex.h"
#include "source/Pharlap/vexPharlapRegistrar.h"
#include "trace/vexConsoleTrace.h"
#include "vexplatform/target.h"
#include "vexutils/vexguid.h"
#include "zo/kel/Exceptions.h"
#include "zo/kel/Letters.h"
#include "zo/kel/osdep/FindFiles.h"
#include "zo/kel/osdep/path.h"

using zo::kel::AbsTime;
using zo::kel::String;
using zo::kel::String8;
using zo::kel::Vector;
using zo::kel::osdep::CompareNoCase;

namespace {

const char *const kSource = vex::kScanWarningSource;
// Names and values are read whole; reads start with buffers of this size.
const size_t kBufferSize = 1024;

// The text in upper case, into `upper` (its room kept for the next one).
void UpperCaseInto(const char *text, std::string &upper) {
    upper.assign(text);
    for (char &c : upper)
        c = zo::kel::UpperC(c);
}

std::string UpperCase(const std::string &text) {
    std::string upper;
    UpperCaseInto(text.c_str(), upper);
    return upper;
}

bool EqualNoCase(const std::string &a, const std::string &b) { return CompareNoCase(a.c_str(), b.c_str()) == 0; }

std::string Narrow(const String &wide) {
    String8 narrow(wide.c_str(), wide.length());
    return std::string(narrow.c_str(), narrow.length());
}

bool SameGuid(const GUID &a, const GUID &b) { return vexDceGuidCompare(&a, &b) == 0; }
bool IsNullGuid(const GUID &id) { return SameGuid(id, GUID()); }

// HasDDChanged: a fragment's dictionary with the identifier and version
// the database already holds still counts as changed.
const bool kEqualVersionsCountAsChanged = true;

bool IsBookkeepingSection(const std::string &name) {
    return EqualNoCase(name, vex::kContentsSection) || EqualNoCase(name, vex::kRegistrationSection);
}
bool IsBuiltIn(const std::string &name) { return EqualNoCase(name, vex::kBuiltInDictionaryName); }
// The names of the database's own sections, which no component may have.
bool IsReservedName(const std::string &name) {
    return IsBookkeepingSection(name) || EqualNoCase(name, vex::kSettingsSection) ||
           EqualNoCase(name, vex::kComponentsSection);
}

// A regular file at an absolute path; never throws.
bool IsRegularFile(const String &path) {
    try {
        return zo::kel::osdep::PathIsAbsolute(path) && zo::kel::osdep::FileExists(path);
    } catch (const zo::kel::exception::Exception &) {
        return false;
    }
}

// ------------------------------------------------------------------
// Stores
// ------------------------------------------------------------------

class ManagerStore final : public vex::RegistrationStore {
public:
    explicit ManagerStore(CveIniMgr &manager) : m(manager) {}
    HRESULT GetString(const char *s, const char *k, char *b, size_t n) override { return m.GetString(s, k, b, n); }
    HRESULT SetString(const char *s, const char *k, const char *v, bool q) override { return m.SetString(s, k, v, q); }
    HRESULT RemoveKey(const char *s, const char *k) override { return m.RemoveKey(s, k); }
    HRESULT RemoveSection(const char *s) override { return m.RemoveSection(s); }
    HRESULT SectionExists(const char *s) override { return m.SectionExists(s); }
    HRESULT KeyExists(const char *s, const char *k) override { return m.KeyExists(s, k); }
    int GetSectionCount() override { return m.GetSectionCount(); }
    int GetKeyCount(const char *s) override { return m.GetKeyCount(s); }
    HRESULT GetSectionName(int i, char *b, size_t n) override { return m.GetSectionName(i, b, n); }
    HRESULT GetKeyName(const char *s, int i, char *b, size_t n) override { return m.GetKeyName(s, i, b, n); }
    bool Value(const char *s, const char *k, std::string &v) override { return m.ReadString(s, k, v); }
    bool Entries(const char *s, const std::function<void(const char *, const char *)> &visit) override {
        return m.VisitEntries(s, visit);
    }

private:
    CveIniMgr &m;
};

// Copies text with its terminator into buffer[size]: S_OK, or S_FALSE cut.
HRESULT CopyOut(const char *text, char *buffer, size_t size) {
    const size_t n = strlen(text);
    if (n < size) {
        memcpy(buffer, text, n + 1);
        return S_OK;
    }
    memcpy(buffer, text, size - 1);
    buffer[size - 1] = '\0';
    return S_FALSE;
}

// A document of its own, read as a manager reads its file (no escaping).
class MemoryStore final : public vex::RegistrationStore {
public:
    // Takes over a document read elsewhere.
    explicit MemoryStore(IniStructForwardReferenceTag *document) : m_doc(document) {}
    ~MemoryStore() override { IniDispose(m_doc); }
    MemoryStore(const MemoryStore &) = delete;
    MemoryStore &operator=(const MemoryStore &) = delete;

    HRESULT GetString(const char *s, const char *k, char *b, size_t n) override {
        if (!s || !k || !b)
            return E_POINTER;
        if (n == 0)
            return E_INVALIDARG;
        b[0] = '\0';
        const char *value = nullptr;
        if (IniGetRawString(m_doc, s, k, &value) != 1 || !value)
            return E_FAIL;
        return CopyOut(value, b, n);
    }
    HRESULT SetString(const char *s, const char *k, const char *v, bool q) override {
        if (!s || !k || !v)
            return E_POINTER;
        return IniSetString(m_doc, s, k, v, q ? 1 : 0, 0) == 1 ? S_OK : E_FAIL;
    }
    HRESULT RemoveKey(const char *s, const char *k) override {
        if (!s || !k)
            return E_POINTER;
        return IniRemoveEntry(m_doc, s, k) == 1 ? S_OK : E_FAIL;
    }
    HRESULT RemoveSection(const char *s) override {
        if (!s)
            return E_POINTER;
        return IniRemoveSection(m_doc, s) == 1 ? S_OK : E_FAIL;
    }
    HRESULT SectionExists(const char *s) override {
        if (!s)
            return E_POINTER;
        return IniSectionExists(m_doc, s) == 1 ? S_OK : E_FAIL;
    }
    HRESULT KeyExists(const char *s, const char *k) override {
        if (!s || !k)
            return E_POINTER;
        return IniEntryExists(m_doc, s, k) == 1 ? S_OK : E_FAIL;
    }
    int GetSectionCount() override { return IniGetNumSections(m_doc); }
    int GetKeyCount(const char *s) override { return s ? IniGetNumEntries(m_doc, s) : 0; }
    HRESULT GetSectionName(int i, char *b, size_t n) override {
        if (!b)
            return E_POINTER;
        if (n == 0)
            return E_INVALIDARG;
        b[0] = '\0';
        const char *name = nullptr;
        if (IniGetSectionName(m_doc, i, &name) != 1 || !name)
            return E_FAIL;
        return CopyOut(name, b, n);
    }
    HRESULT GetKeyName(const char *s, int i, char *b, size_t n) override {
        if (!s || !b)
            return E_POINTER;
        if (n == 0)
            return E_INVALIDARG;
        b[0] = '\0';
        const char *name = nullptr;
        if (IniGetEntryName(m_doc, s, i, &name) != 1 || !name)
            return E_FAIL;
        return CopyOut(name, b, n);
    }
    bool Value(const char *s, const char *k, std::string &v) override {
        v.clear();
        const char *value = nullptr;
        if (!s || !k || IniGetRawString(m_doc, s, k, &value) != 1 || !value)
            return false;
        v.assign(value);
        return true;
    }
    bool Entries(const char *s, const std::function<void(const char *, const char *)> &visit) override {
        return IniVisitEntries(m_doc, s, [&](const char *key, const char *value) {
            if (value)
                visit(key, value);
        });
    }

private:
    IniStructForwardReferenceTag *m_doc;
};

// Reads a value through growing buffers until it fits.
template <class Read> bool ReadWhole(Read read, std::string &value) {
    value.clear();
    // Most texts fit the first buffer, which costs no heap block.
    char first[kBufferSize];
    HRESULT hr = read(first, sizeof first);
    if (hr == S_OK) {
        value.assign(first);
        return true;
    }
    if (hr != S_FALSE)
        return false;
    std::string buffer(kBufferSize * 4, '\0');
    for (;;) {
        HRESULT hr = read(&buffer[0], buffer.size());
        if (hr == S_OK) {
            value.assign(buffer.c_str());
            return true;
        }
        if (hr != S_FALSE || buffer.size() >= (size_t(1) << 28))
            return false;
        buffer.assign(buffer.size() * 4, '\0');
    }
}

/*
 * The scan's view of the database: the store with every change counted
 * (every set or removal asked for, whatever its result), so that what the
 * scan read from it can be known to be still what the store holds.
 */
class CountingStore final : public vex::RegistrationStore {
public:
    explicit CountingStore(vex::RegistrationStore &store) : m(store) {}
    uint64_t Changes() const { return m_changes; }

    HRESULT GetString(const char *s, const char *k, char *b, size_t n) override { return m.GetString(s, k, b, n); }
    HRESULT SetString(const char *s, const char *k, const char *v, bool q) override {
        ++m_changes;
        return m.SetString(s, k, v, q);
    }
    HRESULT RemoveKey(const char *s, const char *k) override {
        ++m_changes;
        return m.RemoveKey(s, k);
    }
    HRESULT RemoveSection(const char *s) override {
        ++m_changes;
        return m.RemoveSection(s);
    }
    HRESULT SectionExists(const char *s) override { return m.SectionExists(s); }
    HRESULT KeyExists(const char *s, const char *k) override { return m.KeyExists(s, k); }
    int GetSectionCount() override { return m.GetSectionCount(); }
    int GetKeyCount(const char *s) override { return m.GetKeyCount(s); }
    HRESULT GetSectionName(int i, char *b, size_t n) override { return m.GetSectionName(i, b, n); }
    HRESULT GetKeyName(const char *s, int i, char *b, size_t n) override { return m.GetKeyName(s, i, b, n); }
    bool Value(const char *s, const char *k, std::string &v) override { return m.Value(s, k, v); }
    bool Entries(const char *s, const std::function<void(const char *, const char *)> &visit) override {
        return m.Entries(s, visit);
    }

private:
    vex::RegistrationStore &m;
    uint64_t m_changes = 0;
};

// ------------------------------------------------------------------
// The contents section by fragment
// ------------------------------------------------------------------

/*
 * The contents section by fragment path (letter case ignored), built once
 * per scan. Entries may be stale (a later merge gave the component to
 * another fragment): every use checks the live value first, unless the
 * store has not changed since the index was built (a scan that finds every
 * fragment unchanged reads the section once).
 */
class ContentsIndex {
public:
    explicit ContentsIndex(CountingStore &database) : m_database(database), m_builtAt(database.Changes()) {
        std::vector<vex::EntryGroup> groups = vex::CollectEntryGroups(database);
        m_next.reserve(groups.size());
        m_byPath.Reserve(groups.size());
        for (vex::EntryGroup &group : groups) {
            m_groups.push_back(std::move(group));
            File(uint32_t(m_groups.size() - 1));
        }
    }

    // The section's groups in key order; null when the store has changed
    // since the index was built.
    const std::deque<vex::EntryGroup> *Groups() const { return Fresh() ? &m_groups : nullptr; }

    // A merge stored `path` for `component`.
    void Note(const std::string &component, const std::string &path) {
        m_groups.push_back(vex::EntryGroup{component, path, {component}, -1, -1, false});
        File(uint32_t(m_groups.size() - 1));
    }

    // The components the contents section still gives to `path` (letter
    // case ignored), in order.
    std::vector<std::string> ComponentsOf(const std::string &path) {
        std::vector<std::string> names;
        VisitLiveGroups(path, [&](const vex::EntryGroup &group) {
            if (std::find(names.begin(), names.end(), group.name) == names.end())
                names.push_back(group.name);
        });
        return names;
    }

    // Removes the sections, listings and contents keys of every component
    // that the contents section still gives to `path`; the names removed.
    std::vector<std::string> RemoveFragment(const std::string &path) {
        std::vector<std::string> removed;
        std::vector<std::string> noted;
        for (const vex::EntryGroup *group : LiveGroups(path)) {
            // The built-in dictionary and the database's own sections stay,
            // whatever a fragment once said.
            if (!IsBuiltIn(group->name) && !IsReservedName(group->name)) {
                m_database.RemoveSection(group->name.c_str());
                m_database.RemoveKey(vex::kComponentsSection, group->name.c_str());
                if (std::find(removed.begin(), removed.end(), group->name) == removed.end())
                    removed.push_back(group->name);
            }
            noted.insert(noted.end(), group->keys.begin(), group->keys.end());
        }
        m_byPath.Erase(path);
        for (const std::string &key : noted)
            m_database.RemoveKey(vex::kContentsSection, key.c_str());
        return removed;
    }

private:
    bool Fresh() const { return m_database.Changes() == m_builtAt; }

    std::vector<const vex::EntryGroup *> LiveGroups(const std::string &path) {
        std::vector<const vex::EntryGroup *> live;
        VisitLiveGroups(path, [&](const vex::EntryGroup &group) { live.push_back(&group); });
        return live;
    }

    // Calls `visit` for each group filed under `path` (letter case ignored)
    // that the contents section still gives to `path`, in order. `visit`
    // changes nothing.
    template <class Visit> void VisitLiveGroups(const std::string &path, Visit visit) {
        const Chain *found = m_byPath.Find(path);
        if (!found)
            return;
        const bool fresh = Fresh();
        for (uint32_t index = found->first; index != kNone; index = m_next[index]) {
            const vex::EntryGroup &group = m_groups[index];
            // Unchanged since read: the group's value is the live one, and
            // it is `path` without regard to case (the key it is filed under).
            if (fresh) {
                visit(group);
                continue;
            }
            std::string value, piece;
            bool whole = true;
            for (const std::string &key : group.keys) {
                if (!vex::ReadWholeValue(m_database, vex::kContentsSection, key.c_str(), piece)) {
                    whole = false;
                    break;
                }
                value += piece;
            }
            if (whole && EqualNoCase(value, path))
                visit(group);
        }
    }

    // Files group `index` under its path, after the groups already filed
    // there.
    void File(uint32_t index) {
        m_next.push_back(kNone);
        auto filed = m_byPath.Insert(std::string_view(m_groups[index].value), Chain{index, index});
        if (!filed.second) {
            m_next[filed.first->last] = index;
            filed.first->last = index;
        }
    }

    static constexpr uint32_t kNone = UINT32_MAX;
    // The groups of one path: the first and the last, linked through m_next.
    struct Chain {
        uint32_t first, last;
    };
    CountingStore &m_database;
    const uint64_t m_builtAt;
    std::deque<vex::EntryGroup> m_groups; // never moved once added: the keys below view their paths
    std::vector<uint32_t> m_next;         // the next group of the same path, or kNone
    vex::NoCaseViewIndex<Chain> m_byPath;
};

// ------------------------------------------------------------------
// One scan
// ------------------------------------------------------------------

// A fragment the scan looks at.
struct Candidate {
    std::string path;   // as recorded (8-bit, full path in the install directory)
    std::string source;    // the file read when it is not the path itself (a checked file)
    bool readsPath = true; // the bytes are the path's own (source unused)
    vex::FragmentTimeStamp stamp;
    vex::SkipReason skip = vex::SkipReason::None; // decided by the search
    bool merged = false;      // merged (or found unchanged) by this scan: it exists and reads
    bool quarantined = false; // moved aside by this scan (or, in a dry run, would be)
};

// The file a candidate's bytes are read from.
const std::string &SourceOf(const Candidate &candidate) {
    return candidate.readsPath ? candidate.path : candidate.source;
}

enum class Opened { Yes, Skipped, Quarantined };

// Why a fragment is processed: the scan (merged when its stamp differs),
// a give-back (merged again although unchanged), or a merge asked for by
// itself (MergeRegistrationFile: merged whatever its stamp).
enum class Pass { Scan, GiveBack, Forced };

// A fragment opened for the merge: its manager (a start-up) and the store.
struct OpenFragment {
    std::unique_ptr<CveIniFileLock> lock; // held until the merge is done
    std::unique_ptr<CveIniMgr> manager;
    std::unique_ptr<vex::RegistrationStore> store;
};

class ScanRun {
public:
    ScanRun(vex::RegistrationStore &db, const std::string &databasePath, const String &installPath,
            vex::ScanReport &report, bool dryRun)
        : m_db(db), m_databasePath(databasePath), m_databaseLockName(CveIniFileLock::LockName(databasePath.c_str())),
          m_databaseCompanion(IniChecksumFileName(databasePath)), m_report(report), m_dryRun(dryRun) {
        String directory = installPath;
        zo::kel::osdep::AppendSeparator(directory);
        m_directory = directory;
    }

    // After every merged fragment (a start-up saving per fragment).
    std::function<void()> afterFragment;
    // Set when something changed that needs saving.
    bool changed = false;

    void Run(std::vector<Candidate> &candidates) {
        m_index.reset(new ContentsIndex(m_db));
        m_report.fragments.reserve(m_report.fragments.size() + candidates.size());
        for (Candidate &candidate : candidates) {
            m_report.fragments.push_back(vex::FragmentReport());
            m_report.fragments.back().path = candidate.path;
            Process(candidate, m_report.fragments.back(), Pass::Scan);
        }
        RemoveDeleted(candidates);
        GiveBack(candidates);
        CollectTableDrops();
    }

    // The merge of one fragment on its own: no removals, no give-back.
    void RunOne(Candidate &candidate) {
        m_index.reset(new ContentsIndex(m_db));
        m_report.fragments.push_back(vex::FragmentReport());
        m_report.fragments.back().path = candidate.path;
        Process(candidate, m_report.fragments.back(), Pass::Forced);
    }

    // HasDDChanged over stores; warnings name the fragment.
    HRESULT DictionaryChanged(vex::RegistrationStore &fragment, const std::string &fragmentPath,
                              const std::string &name, bool &changedFlag);

private:
    void Warn(long line, const std::string &fragment, const std::string &section, const char *format, ...)
        __attribute__((format(printf, 5, 6)));
    void Report(const std::string &fragment, const std::string &section, const std::string &text) {
        m_report.warnings.push_back(vex::ScanWarning{fragment, section, text});
    }

    bool PreChecks(Candidate &candidate, vex::FragmentReport &report);
    Opened Open(Candidate &candidate, vex::FragmentReport &report, OpenFragment &open);
    void Process(Candidate &candidate, vex::FragmentReport &report, Pass pass);
    void Merge(vex::RegistrationStore &fragment, const std::string &path, vex::FragmentReport &report);
    void RemoveDeleted(std::vector<Candidate> &candidates);
    void GiveBack(std::vector<Candidate> &candidates);
    void CollectTableDrops();
    std::string OwnerOf(const std::string &component) {
        std::string owner;
        vex::ReadWholeValue(m_db, vex::kContentsSection, component.c_str(), owner);
        return owner;
    }

    CountingStore m_db;
    std::string m_databasePath;
    // What each fragment's lock and companion names are checked against.
    std::string m_databaseLockName, m_databaseCompanion;
    String m_directory;
    vex::ScanReport &m_report;
    bool m_dryRun;
    std::unique_ptr<ContentsIndex> m_index;
    std::string m_recorded; // a fragment's record, as Process reads it
    // Components removed by this scan, for the give-back: name -> the
    // fragment that had brought them.
    std::vector<std::pair<std::string, std::string> > m_lost;
};

void ScanRun::Warn(long line, const std::string &fragment, const std::string &section, const char *format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (!m_dryRun)
        vex::ConsoleTraceFormat(vex::kConsoleTraceWarning, kSource, line, "Warning: %s", text);
    Report(fragment, section, text);
}

bool ScanRun::PreChecks(Candidate &candidate, vex::FragmentReport &report) {
    const std::string &path = candidate.path;
    vex::SkipReason skip = candidate.skip;
    // Its path is a key of the records and the value of its components'
    // contents entries: both must read back, or it is merged at every start.
    if (skip == vex::SkipReason::None &&
        (IniNameReadsBack(path.c_str(), 1) != 1 || IniValueReadsBack(path.c_str(), 1, 0, kIniManagerReadFlags) != 1))
        skip = vex::SkipReason::NameNotStorable;
    // Opening a file whose lock is the database's would wait for ever on
    // the lock this task holds.
    if (skip == vex::SkipReason::None && CveIniFileLock::LockNameIs(path.c_str(), m_databaseLockName))
        skip = vex::SkipReason::DatabaseLock;
    // Its quarantine would take the database's companion with it.
    if (skip == vex::SkipReason::None && IniChecksumFileNameIs(path, m_databaseCompanion))
        skip = vex::SkipReason::DatabaseCompanion;
    if (skip == vex::SkipReason::None)
        return true;
    report.outcome = vex::FragmentOutcome::Skipped;
    report.skipped = skip;
    switch (skip) {
    case vex::SkipReason::NameNotStorable:
        Warn(__LINE__, path, "", "Registration file %s skipped: its name cannot be stored as a key of [%s]",
             path.c_str(), vex::kRegistrationSection);
        break;
    case vex::SkipReason::DatabaseLock:
        Warn(__LINE__, path, "", "Registration file %s skipped: its lock is the registration database's",
             path.c_str());
        break;
    case vex::SkipReason::DatabaseCompanion:
        Warn(__LINE__, path, "", "Registration file %s skipped: its checksum file would be the registration "
                                 "database's",
             path.c_str());
        break;
    case vex::SkipReason::IsTheDatabase:
        Warn(__LINE__, path, "", "Registration file %s skipped: it is the registration database itself",
             path.c_str());
        break;
    default:
        break;
    }
    return false;
}

Opened ScanRun::Open(Candidate &candidate, vex::FragmentReport &report, OpenFragment &open) {
    const std::string &path = candidate.path;
    // A start-up reads the fragment under its lock (an installer writing it
    // holds it); a dry run reads without it.
    std::unique_ptr<CveIniFileLock> lock;
    if (!m_dryRun) {
        try {
            lock.reset(new CveIniFileLock(path.c_str()));
        } catch (const zo::kel::exception::Exception &) {
            // The manager below meets the same failure and decides.
        }
    }
    // Readable at all? A file that cannot be read for want of permission is
    // left in place and tried again at the next start. The same open reads
    // the bytes once.
    const int fd = plat_open(SourceOf(candidate).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    const int openError = fd < 0 ? errno : 0;
    const bool regular = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    std::string bytes;
    const bool bytesRead = regular && (lock || m_dryRun) && vex::ReadOpenFile(fd, bytes, size_t(st.st_size));
    if (fd >= 0)
        plat_close(fd);
    if (fd < 0 && (openError == EACCES || openError == EPERM)) {
        report.outcome = vex::FragmentOutcome::Skipped;
        report.skipped = vex::SkipReason::NoPermission;
        Warn(__LINE__, path, "", "Registration file %s skipped: it cannot be read (permission denied)", path.c_str());
        return Opened::Skipped;
    }
    if (!regular) {
        report.outcome = vex::FragmentOutcome::Skipped;
        report.skipped = vex::SkipReason::Vanished;
        Warn(__LINE__, path, "", "Registration file %s skipped: it is gone or no longer a regular file", path.c_str());
        return Opened::Skipped;
    }

    // Moved aside (or, in a dry run, it would be): to `movedTo`, or to the
    // name a quarantine would give it now (a look for a free name: only
    // asked for when it is reported).
    auto quarantined = [&](const std::string &movedTo) {
        report.outcome = vex::FragmentOutcome::Quarantined;
        report.quarantinedAs = movedTo.empty() ? IniQuarantineFileName(path) : movedTo;
        Warn(__LINE__, path, "", "Registration file %s cannot be read as INI text; it is moved aside to %s", path.c_str(),
             report.quarantinedAs.c_str());
        return Opened::Quarantined;
    };
    // Parsed as its manager parses what it reads; a start-up keeps it under
    // the lock for the merge.
    int result = 0;
    if (bytesRead)
        open.store = vex::StoreFromBytes(bytes, result);
    if (m_dryRun)
        return open.store ? Opened::Yes : quarantined(std::string());
    if (open.store) {
        open.lock = std::move(lock);
        return Opened::Yes;
    }
    // Not read or not parsed: the manager decides, as for any file it opens
    // (it reads again, and moves a text it cannot load aside).
    std::string movedTo;
    try {
        if (lock)
            open.manager.reset(new CveIniMgr(*lock, path.c_str(), nullptr, false, false));
        else
            open.manager.reset(new CveIniMgr(path.c_str(), nullptr, false, false));
    } catch (const IniFileRejected &rejected) {
        movedTo = rejected.quarantinedAs;
    } catch (const zo::kel::exception::Exception &) {
    }
    lock.reset();
    if (!open.manager) {
        // The manager moves a file it cannot load to its quarantine name;
        // one that could not be moved is left where it is.
        if (IsRegularFile(String(path.c_str()))) {
            report.outcome = vex::FragmentOutcome::Skipped;
            report.skipped = vex::SkipReason::Unmovable;
            Warn(__LINE__, path, "", "Registration file %s cannot be read and was skipped", path.c_str());
            return Opened::Skipped;
        }
        return quarantined(movedTo);
    }
    open.store = vex::StoreOf(*open.manager);
    return Opened::Yes;
}

void ScanRun::Process(Candidate &candidate, vex::FragmentReport &report, Pass pass) {
    const std::string &path = candidate.path;
    const bool givingBack = pass == Pass::GiveBack;
    if (!PreChecks(candidate, report))
        return;
    // Read into room kept from fragment to fragment.
    std::string &recorded = m_recorded;
    const bool hasRecord = vex::ReadWholeValue(m_db, vex::kRegistrationSection, path.c_str(), recorded) &&
                           !recorded.empty();
    if (pass == Pass::Scan && hasRecord && vex::RecordedStampMatches(recorded, candidate.stamp)) {
        // Found as a regular file by the search and left alone since.
        report.outcome = vex::FragmentOutcome::Unchanged;
        report.components = m_index->ComponentsOf(path);
        candidate.merged = true;
        return;
    }
    OpenFragment open;
    if (Opened result = Open(candidate, report, open); result != Opened::Yes) {
        candidate.quarantined = result == Opened::Quarantined;
        return;
    }
    candidate.merged = true;

    // A changed fragment first loses everything it brought last time.
    const std::vector<std::string> before = m_index->RemoveFragment(path);
    // Who brought what this fragment lists, before the merge changes it.
    std::map<std::string, std::pair<std::string, bool> > owners; // upper name -> (owner, section existed)
    {
        const int keys = open.store->GetKeyCount(vex::kComponentsSection);
        std::string key, value;
        for (int k = 1; k <= keys; ++k) {
            if (!vex::ReadWholeKeyName(*open.store, vex::kComponentsSection, k, key) ||
                !vex::ReadWholeValue(*open.store, vex::kComponentsSection, key.c_str(), value))
                continue;
            owners[UpperCase(value)] = std::make_pair(OwnerOf(value), m_db.SectionExists(value.c_str()) == S_OK);
        }
    }
    Merge(*open.store, path, report);
    // The scan records when it merged the fragment; a merge asked for on
    // its own (MergeRegistrationFile) leaves that to its caller.
    if (pass != Pass::Forced)
        m_db.SetString(vex::kRegistrationSection, path.c_str(), vex::FragmentTimeStampText(candidate.stamp).c_str(),
                       true);
    changed = true;

    report.outcome = hasRecord || givingBack ? vex::FragmentOutcome::MergedAgain : vex::FragmentOutcome::Merged;
    if (report.outcome == vex::FragmentOutcome::MergedAgain)
        report.mergedAgain = givingBack ? vex::MergedAgainReason::GivesBack : vex::MergedAgainReason::StampChanged;

    for (const std::string &name : report.components) {
        vex::ComponentEvent event;
        event.name = name;
        event.fragment = path;
        const bool hadIt = std::any_of(before.begin(), before.end(),
                                       [&](const std::string &b) { return EqualNoCase(b, name); });
        auto owner = owners.find(UpperCase(name));
        const std::string previous = owner == owners.end() ? std::string() : owner->second.first;
        const bool existed = owner != owners.end() && owner->second.second;
        auto lost = std::find_if(m_lost.begin(), m_lost.end(),
                                 [&](const std::pair<std::string, std::string> &l) { return EqualNoCase(l.first, name); });
        if (hadIt) {
            event.change = vex::ComponentChange::Replaced;
        } else if (givingBack && lost != m_lost.end()) {
            event.change = vex::ComponentChange::GivenBack;
            event.previousFragment = lost->second;
        } else if (!previous.empty() && !EqualNoCase(previous, path)) {
            event.change = vex::ComponentChange::TakenOver;
            event.previousFragment = previous;
            Report(path, name,
                   "Component " + name + " brought by " + previous + " is taken over by " + path);
        } else {
            event.change = existed ? vex::ComponentChange::Replaced : vex::ComponentChange::Added;
        }
        if (lost != m_lost.end() && m_db.SectionExists(name.c_str()) == S_OK)
            m_lost.erase(lost);
        m_report.components.push_back(event);
    }
    for (const std::string &name : before) {
        const bool listed = std::any_of(report.components.begin(), report.components.end(),
                                        [&](const std::string &c) { return EqualNoCase(c, name); });
        if (listed)
            continue;
        vex::ComponentEvent event;
        event.name = name;
        event.change = vex::ComponentChange::Removed;
        event.fragment = path;
        event.removal = vex::RemovalReason::NoLongerListed;
        m_report.components.push_back(event);
        m_lost.emplace_back(name, path);
    }
    if (afterFragment)
        afterFragment();
}

void ScanRun::Merge(vex::RegistrationStore &fragment, const std::string &path, vex::FragmentReport &report) {
    std::string section, key, value;
    const int sections = fragment.GetSectionCount();
    for (int s = 1; s <= sections; ++s) {
        if (!ReadWholeSectionName(fragment, s, section))
            continue;
        if (IsBookkeepingSection(section)) {
            report.refusedSections.push_back(section);
            Warn(__LINE__, path, section, "Registration file %s: section [%s] is the registrar's own and was not merged",
                 path.c_str(), section.c_str());
            continue;
        }
        if (IsBuiltIn(section)) {
            report.builtInConflicts.push_back(section);
            Warn(__LINE__, path, section,
                 "Registration file %s: section [%s] defines the built-in dictionary and was not merged", path.c_str(),
                 section.c_str());
            continue;
        }
        bool changedFlag = true;
        DictionaryChanged(fragment, path, section, changedFlag);
        const bool schemaPresent = fragment.KeyExists(section.c_str(), vex::kSchemaVersionKey) == S_OK;
        const bool components = EqualNoCase(section, vex::kComponentsSection);
        const bool settings = EqualNoCase(section, vex::kSettingsSection);
        const int keys = fragment.GetKeyCount(section.c_str());
        for (int k = 1; k <= keys; ++k) {
            if (!ReadWholeKeyName(fragment, section.c_str(), k, key) ||
                !ReadWholeValue(fragment, section.c_str(), key.c_str(), value))
                continue;
            std::string stored = value;
            if (EqualNoCase(key, vex::kFileNameKey)) {
                String fileName(value.c_str());
                CvexPharlapRegistrar::NormalizeFragmentFileName(schemaPresent, m_directory, fileName);
                stored = Narrow(fileName);
            } else if (EqualNoCase(key, vex::kIdentifierKey)) {
                std::vector<char> text(value.begin(), value.end());
                text.push_back('\0');
                CvexPharlapRegistrar::StripGuidBraces(text.data());
                stored = text.data();
            }
            // A component named like one of the database's own sections
            // would take that section with it when it is removed.
            if (components && (IsReservedName(key) || IsReservedName(stored))) {
                report.refusedSections.push_back(section + "/" + key);
                Warn(__LINE__, path, section,
                     "Registration file %s: [%s] lists %s, a name of the registration database's own sections; "
                     "not merged",
                     path.c_str(), section.c_str(), key.c_str());
                continue;
            }
            if (components && (IsBuiltIn(key) || IsBuiltIn(stored))) {
                report.builtInConflicts.push_back(section + "/" + key);
                Warn(__LINE__, path, section,
                     "Registration file %s: [%s] lists the built-in dictionary as %s; not merged", path.c_str(),
                     section.c_str(), key.c_str());
                continue;
            }
            if (settings) {
                vex::SettingChange change;
                change.key = key;
                change.existed = ReadWholeValue(m_db, section.c_str(), key.c_str(), change.before);
                change.after = stored;
                if (!change.existed || change.before != change.after) {
                    Warn(__LINE__, path, section,
                         "Registration file %s changes the registration database's own setting [%s] %s to \"%s\"",
                         path.c_str(), section.c_str(), key.c_str(), stored.c_str());
                    report.settingsChanged.push_back(change);
                }
            }
            m_db.SetString(section.c_str(), key.c_str(), stored.c_str(), true);
            if (components) {
                m_db.SetString(vex::kContentsSection, stored.c_str(), path.c_str(), true);
                m_index->Note(stored, path);
                if (std::none_of(report.components.begin(), report.components.end(),
                                 [&](const std::string &c) { return EqualNoCase(c, stored); }))
                    report.components.push_back(stored);
            }
        }
        if (schemaPresent)
            m_db.SetString(section.c_str(), vex::kFragmentRegisteredKey,
                           vex::DecimalText(changedFlag ? vex::kFragmentRegisteredByFragment
                                                        : vex::kFragmentRegisteredTakenUp)
                               .c_str(),
                           false);
    }
}

HRESULT ScanRun::DictionaryChanged(vex::RegistrationStore &fragment, const std::string &fragmentPath,
                                   const std::string &name, bool &changedFlag) {
    changedFlag = true;
    const char *s = name.c_str();
    if (fragment.KeyExists(s, vex::kSchemaVersionKey) != S_OK) {
        changedFlag = false;
        return S_OK;
    }
    if (m_db.SectionExists(s) != S_OK)
        return S_OK;

    std::string value;
    GUID databaseId = GUID();
    HRESULT result = ReadWholeValue(m_db, s, vex::kIdentifierKey, value) ? S_OK : E_FAIL;
    if (SUCCEEDED(result) && !value.empty())
        databaseId = vex::GuidFromText(value);
    else
        Warn(vex::kLineNoDatabaseIdentifier, fragmentPath, name,
             "Could not read id from section %s, result = %ld", s, (long)result);
    result = ReadWholeValue(m_db, s, vex::kFileNameKey, value) ? S_OK : E_FAIL;
    if (FAILED(result))
        Warn(vex::kLineNoDatabaseFileName, fragmentPath, name,
             "Could not read file name from section %s, result = %ld", s, (long)result);
    uint32_t databaseVersion = 0;
    result = ReadWholeValue(m_db, s, vex::kSchemaVersionKey, value) ? S_OK : E_FAIL;
    if (SUCCEEDED(result) && !value.empty())
        databaseVersion = vex::Decimal32(value);
    else
        Warn(vex::kLineNoDatabaseSchemaVersion, fragmentPath, name,
             "Could not read schema version from section %s, result = %ld", s, (long)result);

    GUID fragmentId = GUID();
    result = ReadWholeValue(fragment, s, vex::kIdentifierKey, value) ? S_OK : E_FAIL;
    if (SUCCEEDED(result) && !value.empty())
        fragmentId = vex::GuidFromText(value);
    else
        Warn(vex::kLineNoFragmentIdentifier, fragmentPath, name,
             "Could not read id from section %s in product ver, result = %ld", s, (long)result);

    if (IsNullGuid(fragmentId) || !SameGuid(fragmentId, databaseId))
        return result;
    // The same dictionary. A different version is a change; an equal one
    // is reported as a change too, so that every merged dictionary section
    // is marked as brought by a fragment and its users take it up again.
    result = ReadWholeValue(fragment, s, vex::kSchemaVersionKey, value) ? S_OK : E_FAIL;
    const uint32_t fragmentVersion = SUCCEEDED(result) && !value.empty() ? vex::Decimal32(value) : 0;
    changedFlag = fragmentVersion != databaseVersion || kEqualVersionsCountAsChanged;
    return result;
}

void ScanRun::RemoveDeleted(std::vector<Candidate> &candidates) {
    // Fragments this scan met as regular files exist, unless it moved them
    // aside; others are looked at once each.
    // Keyed by paths (letter case ignored) that live as long as this pass:
    // the candidates', the groups', or one kept in `looked`.
    vex::NoCaseViewIndex<bool> present(candidates.size());
    std::deque<std::string> looked;
    auto lookAt = [&](const char *path) {
        looked.emplace_back(path);
        return present.Insert(looked.back(), IsRegularFile(String(path))).first;
    };
    // A path met twice (names equal but for case) counts as its last.
    for (Candidate &c : candidates)
        *present.Insert(c.path, false).first = !c.quarantined;
    std::vector<std::string> keys;
    auto removeIfGone = [&](const vex::EntryGroup &group) {
        const bool *known = present.Find(group.value);
        if (!known)
            known = lookAt(group.value.c_str());
        if (*known)
            return;
        if (!IsBuiltIn(group.name) && !IsReservedName(group.name)) {
            m_db.RemoveSection(group.name.c_str());
            m_db.RemoveKey(vex::kComponentsSection, group.name.c_str());
            vex::ComponentEvent event;
            event.name = group.name;
            event.change = vex::ComponentChange::Removed;
            event.fragment = group.value;
            event.removal = vex::RemovalReason::FragmentGone;
            m_report.components.push_back(event);
            m_lost.emplace_back(group.name, group.value);
        }
        m_db.RemoveKey(vex::kRegistrationSection, vex::FileNamePart(group.value).c_str());
        m_db.RemoveKey(vex::kRegistrationSection, group.value.c_str());
        keys.insert(keys.end(), group.keys.begin(), group.keys.end());
    };
    // The groups as the index read them when nothing has changed since;
    // read again otherwise.
    if (const std::deque<vex::EntryGroup> *indexed = m_index ? m_index->Groups() : nullptr) {
        for (const vex::EntryGroup &group : *indexed)
            removeIfGone(group);
    } else {
        const std::vector<vex::EntryGroup> collected = vex::CollectEntryGroups(m_db);
        for (const vex::EntryGroup &group : collected)
            removeIfGone(group);
    }
    for (const std::string &key : keys)
        m_db.RemoveKey(vex::kContentsSection, key.c_str());
    if (!keys.empty())
        changed = true;

    // The record of a fragment that is gone (one that brought nothing, or
    // was moved aside) goes too: a file put back later with the same time
    // (a copy that keeps times) would otherwise count as merged already.
    std::vector<std::string> stale;
    m_db.Entries(vex::kRegistrationSection, [&](const char *key, const char *) {
        if (key[0] != '/')
            return;
        const bool *known = present.Find(key);
        if (!known)
            known = lookAt(key);
        if (!*known)
            stale.push_back(key);
    });
    for (const std::string &record : stale)
        m_db.RemoveKey(vex::kRegistrationSection, record.c_str());
    if (!stale.empty())
        changed = true;
}

void ScanRun::GiveBack(std::vector<Candidate> &candidates) {
    // Only components still missing: a fragment merged later in this scan
    // may have brought one already.
    m_lost.erase(std::remove_if(m_lost.begin(), m_lost.end(),
                                [&](const std::pair<std::string, std::string> &l) {
                                    return m_db.KeyExists(vex::kComponentsSection, l.first.c_str()) == S_OK;
                                }),
                 m_lost.end());
    if (m_lost.empty())
        return;
    // The fragments that still list a lost component in their own
    // component list, in scan order (the last one merged wins, as in any
    // scan). Read without their locks: only the list is looked at here.
    std::vector<Candidate *> listers;
    for (Candidate &candidate : candidates) {
        if (!candidate.merged)
            continue;
        std::string bytes;
        int result = 0;
        if (!vex::ReadRegularFile(SourceOf(candidate), bytes))
            continue;
        std::unique_ptr<vex::RegistrationStore> store = vex::StoreFromBytes(bytes, result);
        if (!store)
            continue;
        const int keys = store->GetKeyCount(vex::kComponentsSection);
        std::string key, value;
        bool lists = false;
        for (int k = 1; k <= keys && !lists; ++k) {
            if (!vex::ReadWholeKeyName(*store, vex::kComponentsSection, k, key) ||
                !vex::ReadWholeValue(*store, vex::kComponentsSection, key.c_str(), value))
                continue;
            for (const auto &lost : m_lost)
                if (EqualNoCase(lost.first, value) && !EqualNoCase(lost.second, candidate.path))
                    lists = true;
        }
        if (lists)
            listers.push_back(&candidate);
    }
    const std::vector<std::pair<std::string, std::string> > lostBefore = m_lost;
    for (Candidate *candidate : listers) {
        auto report = std::find_if(m_report.fragments.begin(), m_report.fragments.end(),
                                   [&](const vex::FragmentReport &f) { return f.path == candidate->path; });
        vex::FragmentReport again;
        again.path = candidate->path;
        Process(*candidate, again, Pass::GiveBack);
        if (again.outcome == vex::FragmentOutcome::MergedAgain) {
            for (const std::string &name : again.components)
                for (const auto &lost : lostBefore)
                    if (EqualNoCase(lost.first, name))
                        again.givesBack.push_back(name);
            if (report != m_report.fragments.end())
                *report = again;
        }
    }
}

void ScanRun::CollectTableDrops() {
    // The table is keyed by identifier, and a later component replaces an
    // earlier one of the same identifier (the components are read in list
    // order): the kept one of each identifier is its last in the list.
    struct Listed {
        std::string name;
        GUID id;
    };
    std::vector<Listed> listed;
    listed.reserve(size_t(std::max(0, m_db.GetKeyCount(vex::kComponentsSection))));
    m_db.Entries(vex::kComponentsSection, [&](const char *key, const char *) {
        if (*key)
            listed.push_back(Listed{key, GUID()});
    });
    std::string text;
    for (Listed &entry : listed)
        if (ReadWholeValue(m_db, entry.name.c_str(), vex::kIdentifierKey, text) && !text.empty())
            entry.id = vex::GuidFromText(text);
    // The last position of each identifier.
    vex::FlatIndex<GUID, uint32_t, vex::GuidHash, vex::GuidEqual> lastOf(listed.size());
    for (uint32_t i = 0; i < listed.size(); ++i)
        *lastOf.Insert(listed[i].id, i).first = i;
    for (size_t i = 0; i < listed.size(); ++i) {
        const size_t kept = *lastOf.Find(listed[i].id);
        const bool noIdentifier = IsNullGuid(listed[i].id);
        if (kept == i) {
            if (noIdentifier)
                Report(OwnerOf(listed[i].name), listed[i].name,
                       "Component " + listed[i].name + " has no identifier that reads as a GUID; the table holds it "
                       "under the null identifier");
            continue;
        }
        vex::TableDrop drop;
        drop.name = listed[i].name;
        drop.fragment = OwnerOf(listed[i].name);
        drop.reason = noIdentifier ? vex::TableDropReason::NoIdentifier : vex::TableDropReason::DuplicateIdentifier;
        drop.keptName = listed[kept].name;
        // The identifier's text as stored (read again: drops are rare).
        if (ReadWholeValue(m_db, drop.name.c_str(), vex::kIdentifierKey, text))
            drop.identifier = text;
        m_report.tableDrops.push_back(drop);
        Report(drop.fragment, drop.name,
               "Component " + drop.name + (noIdentifier ? " has no identifier" : " has the identifier " + drop.identifier) +
                   " of component " + drop.keptName + ", which the table keeps; " + drop.name + " is not in the table");
    }
}

// The fragments of the install directory, sorted by path (the search's
// own order is the directory's, which differs between file systems).
// Room is made at once for `expected` of them (the caller's estimate, such
// as the fragments the database recorded) and a few more (fragments added
// since), so that a large directory is not gathered through ever larger
// copies.
std::vector<Candidate> FindCandidates(const String &installPath, const String &registrationFile,
                                      size_t expected = 0) {
    const std::string usual = Narrow(zo::kel::osdep::JoinPath(installPath, String(u"vex.ver")));
    const std::string database = Narrow(registrationFile);
    struct stat dbStat;
    const bool dbKnown = plat_stat(database.c_str(), &dbStat) == 0;
    // Paths are compared without regard to case; names of another length
    // never compare equal.
    auto same = [](const std::string &a, const std::string &b) { return a.size() == b.size() && EqualNoCase(a, b); };
    // Each match becomes a candidate as the search finds it (no list of
    // the search's own is kept).
    std::vector<Candidate> candidates;
    try {
        candidates.reserve(expected ? expected + expected / 16 + 16 : 0);
    } catch (const std::bad_alloc &) {
        // An estimate is no reason to fail: the list then grows as it goes.
    }
    zo::kel::osdep::VisitFilesWithStatus(
        zo::kel::osdep::JoinPath(installPath, String(u"*.ver")), zo::kel::osdep::FindFilesIncludeHidden,
        [&](std::string &path, const struct stat &status) {
            // The database is never a fragment, wherever it lies; only
            // regular files are fragments (a directory named x.ver is not).
            if (!S_ISREG(status.st_mode))
                return;
            Candidate candidate;
            candidate.path = zo::kel::osdep::PathIsAbsolute(path.c_str())
                                 ? std::move(path)
                                 : Narrow(zo::kel::osdep::JoinPath(installPath, String(path.c_str())));
            if (same(candidate.path, usual) || same(candidate.path, database))
                return;
            candidate.stamp = vex::MakeFragmentTimeStamp(vex::FileTimeOf(status));
            // The database itself under another name (a link).
            if (dbKnown && status.st_dev == dbStat.st_dev && status.st_ino == dbStat.st_ino)
                candidate.skip = vex::SkipReason::IsTheDatabase;
            candidates.push_back(std::move(candidate));
        });
    // Sorted through an order of positions (the candidates themselves are
    // moved once, where they are) in the paths' byte order. The paths share
    // their directory: the eight bytes after their common start, read as one
    // big-endian number, order most pairs by one comparison; the paths
    // decide between equal ones.
    size_t common = candidates.empty() ? 0 : candidates[0].path.size();
    for (const Candidate &c : candidates) {
        const std::string &first = candidates[0].path;
        size_t shared = 0;
        const size_t most = std::min(common, c.path.size());
        while (shared < most && first[shared] == c.path[shared])
            ++shared;
        common = shared;
    }
    struct Order {
        uint64_t head;
        uint32_t index;
    };
    std::vector<Order> order(candidates.size());
    for (uint32_t i = 0; i < order.size(); ++i) {
        const std::string &path = candidates[i].path;
        uint64_t head = 0;
        for (size_t k = 0; k < 8; ++k)
            head = (head << 8) | (common + k < path.size() ? (unsigned char)path[common + k] : 0u);
        order[i] = Order{head, i};
    }
    std::sort(order.begin(), order.end(), [&](const Order &a, const Order &b) {
        if (a.head != b.head)
            return a.head < b.head;
        return candidates[a.index].path < candidates[b.index].path;
    });
    // Position i takes the candidate at order[i].index: each cycle of that
    // permutation is followed once from its lowest position, whose own
    // candidate waits aside until the cycle comes back to it. A position
    // filled points at itself, as one already in its place does.
    for (size_t start = 0; start < order.size(); ++start) {
        if (order[start].index == start)
            continue;
        Candidate first = std::move(candidates[start]);
        for (size_t i = start;;) {
            const size_t from = order[i].index;
            order[i].index = uint32_t(i);
            if (from == start) {
                candidates[i] = std::move(first);
                break;
            }
            candidates[i] = std::move(candidates[from]);
            i = from;
        }
    }
    return candidates;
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

AbsTime FileTimeOf(const struct stat &st) {
    AbsTime time(int64_t(uint32_t(st.st_mtim.tv_sec)));
    time += zo::kel::k_1970_TO_1904_BIAS;
    // The nanoseconds as a binary fraction, rounded up, so that the stamp's
    // rounding down gives back every whole 100 ns.
    const unsigned __int128 nanoseconds = (unsigned __int128)(uint64_t)st.st_mtim.tv_nsec;
    const unsigned __int128 scaled = (nanoseconds << 64) + 999999999u;
    const uint64_t fraction = uint64_t(scaled / 1000000000u);
    return AbsTime::FromParts(time.Seconds(), fraction);
}

namespace {

// Room for a stamp's text: two 32-bit numbers in decimal and the space.
constexpr size_t kStampTextRoom = 2 * 10 + 1;

// The stamp's text, "<high> <low>" in decimal (what "%lu %lu" writes), into
// `text`; its length.
size_t WriteStampText(const FragmentTimeStamp &stamp, char (&text)[kStampTextRoom]) {
    char *const end = text + kStampTextRoom;
    // Ten digits at most each: room for both and the space between. Written
    // so that a number that did not fit could never write past the room.
    const std::to_chars_result high = std::to_chars(text, end - 1, stamp.high);
    if (high.ec != std::errc())
        return 0;
    *high.ptr = ' ';
    const std::to_chars_result low = std::to_chars(high.ptr + 1, end, stamp.low);
    return low.ec == std::errc() ? size_t(low.ptr - text) : 0;
}

} // namespace

std::string FragmentTimeStampText(const FragmentTimeStamp &stamp) {
    char text[kStampTextRoom];
    return std::string(text, WriteStampText(stamp, text));
}

bool RecordedStampMatches(const std::string &recorded, const FragmentTimeStamp &stamp) {
    // The text the scan writes for this stamp reads back as it.
    char written[kStampTextRoom];
    const size_t length = WriteStampText(stamp, written);
    if (recorded.size() == length && memcmp(recorded.data(), written, length) == 0)
        return true;
    // Any other: two numbers as "%lu %lu" reads them (strtoul is how it
    // converts).
    const char *text = recorded.c_str();
    char *end = nullptr;
    const unsigned long high = strtoul(text, &end, 10);
    if (end == text)
        return false;
    text = end;
    const unsigned long low = strtoul(text, &end, 10);
    if (end == text)
        return false;
    if (high == stamp.high && low == stamp.low)
        return true;
    const uint64_t units = (uint64_t(uint32_t(high)) << 32) | uint32_t(low);
    const uint64_t kUnitsPerSecond = 10000000;
    return units % kUnitsPerSecond == 0 && units == stamp.Units() - stamp.Units() % kUnitsPerSecond;
}

std::unique_ptr<RegistrationStore> StoreOf(CveIniMgr &manager) {
    return std::unique_ptr<RegistrationStore>(new ManagerStore(manager));
}

std::unique_ptr<RegistrationStore> StoreFromBytes(const std::string &bytes, int &result) {
    // The manager's own parse of bytes it has read (its read flags, the
    // same encoding marks refused).
    IniStructForwardReferenceTag *document = nullptr;
    result = IniParseBytes(bytes, &document);
    if (result != 0 || !document)
        return nullptr;
    return std::unique_ptr<RegistrationStore>(new MemoryStore(document));
}

bool ReadOpenFile(int fd, std::string &bytes, size_t expected) {
    // Read in place, into room for one byte more than expected: a read of
    // a regular file gives what it asked for unless it meets the file's
    // end, so a file of the expected size ends with its first read.
    size_t have = 0;
    bytes.assign(expected < 63 ? 64 : expected + 1, '\0');
    for (;;) {
        const ssize_t n = plat_read(fd, &bytes[have], bytes.size() - have);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            bytes.clear();
            return false;
        }
        have += size_t(n);
        if (n == 0 || have < bytes.size()) {
            bytes.resize(have);
            return true;
        }
        bytes.resize(bytes.size() * 2);
    }
}

bool ReadRegularFile(const std::string &path, std::string &bytes) {
    bytes.clear();
    const int fd = plat_open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        plat_close(fd);
        errno = EINVAL;
        return false;
    }
    const bool read = ReadOpenFile(fd, bytes, size_t(st.st_size));
    const int error = errno;
    plat_close(fd);
    errno = error;
    return read;
}

bool ReadWholeValue(RegistrationStore &store, const char *section, const char *key, std::string &value) {
    return store.Value(section, key, value);
}
bool ReadWholeSectionName(RegistrationStore &store, int index, std::string &name) {
    return ReadWhole([&](char *b, size_t n) { return store.GetSectionName(index, b, n); }, name);
}
bool ReadWholeKeyName(RegistrationStore &store, const char *section, int index, std::string &name) {
    return ReadWhole([&](char *b, size_t n) { return store.GetKeyName(section, index, b, n); }, name);
}

std::vector<EntryGroup> CollectEntryGroups(CveIniMgr &database) {
    ManagerStore store(database);
    return CollectEntryGroups(store);
}

std::vector<EntryGroup> CollectEntryGroups(RegistrationStore &database) {
    std::vector<EntryGroup> groups;
    // At most one group per entry: sized once.
    groups.reserve(size_t(std::max(0, database.GetKeyCount(kContentsSection))));
    int position = 0;
    database.Entries(kContentsSection, [&](const char *key, const char *text) {
        const int at = position++;
        std::string name(key);
        if (IsContinuationKey(name)) {
            std::string leading = name.substr(0, name.size() - 9);
            if (!groups.empty() && groups.back().continuation && groups.back().last == at - 1 &&
                groups.back().name == leading) {
                EntryGroup &run = groups.back();
                run.value += text;
                run.keys.push_back(std::move(name));
                run.last = at;
                return;
            }
            groups.push_back(EntryGroup{std::move(leading), text, {}, at, at, true});
        } else {
            groups.push_back(EntryGroup{name, text, {}, at, at, false});
        }
        groups.back().keys.push_back(std::move(name));
    });
    return groups;
}

HRESULT UpdateRegistrationFiles(CvexPharlapRegistrar &registrar, ScanSaving saving) {
    CveIniMgr *database = registrar.Database();
    if (!database)
        return E_FAIL;
    ScanReport &report = registrar.StartUpReportForScan();
    ManagerStore store(*database);
    const int recorded = store.GetKeyCount(vex::kRegistrationSection);
    std::vector<Candidate> candidates = FindCandidates(registrar.InstallPath(), registrar.RegistrationFile(),
                                                       recorded > 0 ? size_t(recorded) : 0);
    ScanRun run(store, Narrow(registrar.RegistrationFile()), registrar.InstallPath(), report, false);
    if (saving == ScanSaving::PerFragment)
        run.afterFragment = [&registrar] { registrar.SaveDatabase(); };
    run.Run(candidates);
    HRESULT result = S_OK;
    // Saved when the scan changed anything, and whenever the database has
    // no digest yet (opened without one): it gets one at this open.
    if (database->IsDirty() || !registrar.CompanionCurrent()) {
        result = registrar.SaveDatabase();
        if (SUCCEEDED(result))
            report.database.saved = true;
    }
    const DatabaseOpening opening = report.database.opening;
    report.database.gotDigest = opening != DatabaseOpening::Verified && registrar.CompanionCurrent();
    return result;
}

HRESULT CheckFragments(const vexchar *registrationFile, const vexchar *installPath,
                       const std::vector<FragmentToCheck> &files, ScanReport *report) {
    if (!report)
        return E_POINTER;
    *report = ScanReport();
    report->dryRun = true;
    const String databasePath(registrationFile ? registrationFile : u"/c/zo-rt/system/vex.ver");
    const String install(installPath ? installPath : u"/c/zo-rt/system");
    const std::string database = Narrow(databasePath);
    report->database.path = database;

    // The database as an open would find it.
    std::string bytes;
    DatabaseOpening opening = DatabaseOpening::Verified;
    HRESULT hr = vex::ClassifyDatabase(database, bytes, opening);
    report->database.opening = opening;
    report->database.result = hr;
    if (FAILED(hr))
        return E_FAIL;
    if (opening == DatabaseOpening::DigestMismatch || opening == DatabaseOpening::ShortCompanion ||
        opening == DatabaseOpening::Unreadable)
        report->database.quarantinedAs = IniQuarantineFileName(database);
    int result = 0;
    std::unique_ptr<RegistrationStore> store = StoreFromBytes(bytes, result);
    if (!store) {
        report->database.opening = DatabaseOpening::Unreadable;
        report->database.quarantinedAs = IniQuarantineFileName(database);
        store = StoreFromBytes(std::string(), result);
        if (!store)
            return E_OUTOFMEMORY;
    }

    std::vector<Candidate> candidates = FindCandidates(install, databasePath);
    for (const FragmentToCheck &file : files) {
        Candidate candidate;
        candidate.source = file.file;
        candidate.readsPath = false;
        if (!file.installedAs.empty()) {
            candidate.path = file.installedAs;
        } else {
            String joined = zo::kel::osdep::JoinPath(install, String(FileNamePart(file.file).c_str()));
            candidate.path = Narrow(joined);
        }
        struct stat st;
        if (plat_stat(file.file.c_str(), &st) == 0)
            candidate.stamp = MakeFragmentTimeStamp(FileTimeOf(st));
        else
            candidate.stamp = FragmentTimeStamp{0, 0};
        auto same = std::find_if(candidates.begin(), candidates.end(),
                                 [&](const Candidate &c) { return EqualNoCase(c.path, candidate.path); });
        if (same != candidates.end()) {
            candidate.skip = same->skip;
            *same = candidate;
        } else {
            candidates.push_back(candidate);
        }
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate &a, const Candidate &b) { return a.path < b.path; });
    ScanRun run(*store, database, install, *report, true);
    run.Run(candidates);
    return S_OK;
}

const FragmentReport *ScanReport::Fragment(const std::string &path) const {
    for (const FragmentReport &fragment : fragments)
        if (EqualNoCase(fragment.path, path))
            return &fragment;
    return nullptr;
}

HRESULT GetStartUpReport(IvexRegistrar *registrar, ScanReport *report) {
    if (!registrar || !report)
        return E_POINTER;
    CvexPharlapRegistrar *own = dynamic_cast<CvexPharlapRegistrar *>(registrar);
    if (!own)
        return E_INVALIDARG;
    return own->Operation("vex::GetStartUpReport", [&]() -> HRESULT {
        *report = own->StartUpReport();
        return S_OK;
    });
}

const char *DatabaseOpeningText(DatabaseOpening opening) {
    switch (opening) {
    case DatabaseOpening::Verified: return "verified";
    case DatabaseOpening::WithoutDigest: return "opened without a checksum file";
    case DatabaseOpening::Placeholder: return "opened without a digest (placeholder checksum)";
    case DatabaseOpening::Created: return "created";
    case DatabaseOpening::DigestMismatch: return "digest mismatch";
    case DatabaseOpening::ShortCompanion: return "short checksum file";
    case DatabaseOpening::Unreadable: return "unreadable";
    case DatabaseOpening::NotARegularFile: return "not a regular file";
    case DatabaseOpening::CompanionNotARegularFile: return "checksum file not a regular file";
    case DatabaseOpening::LockFailed: return "lock failed";
    }
    return "?";
}

const char *FragmentOutcomeText(FragmentOutcome outcome) {
    switch (outcome) {
    case FragmentOutcome::Merged: return "merged";
    case FragmentOutcome::MergedAgain: return "merged again";
    case FragmentOutcome::Unchanged: return "unchanged";
    case FragmentOutcome::Skipped: return "skipped";
    case FragmentOutcome::Quarantined: return "quarantined";
    }
    return "?";
}

const char *SkipReasonText(SkipReason reason) {
    switch (reason) {
    case SkipReason::None: return "";
    case SkipReason::DatabaseLock: return "its lock is the registration database's";
    case SkipReason::DatabaseCompanion: return "its checksum file would be the registration database's";
    case SkipReason::IsTheDatabase: return "it is the registration database itself";
    case SkipReason::NameNotStorable: return "its name cannot be stored as a registration key";
    case SkipReason::NoPermission: return "it cannot be read (permission denied)";
    case SkipReason::Vanished: return "it is gone or no longer a regular file";
    case SkipReason::Unmovable: return "it cannot be read and could not be moved aside";
    }
    return "?";
}

const char *MergedAgainReasonText(MergedAgainReason reason) {
    switch (reason) {
    case MergedAgainReason::None: return "";
    case MergedAgainReason::StampChanged: return "changed since its last merge";
    case MergedAgainReason::GivesBack: return "gives back components";
    }
    return "?";
}

const char *ComponentChangeText(ComponentChange change) {
    switch (change) {
    case ComponentChange::Added: return "added";
    case ComponentChange::Replaced: return "replaced";
    case ComponentChange::TakenOver: return "taken over";
    case ComponentChange::GivenBack: return "given back";
    case ComponentChange::Removed: return "removed";
    }
    return "?";
}

const char *RemovalReasonText(RemovalReason reason) {
    switch (reason) {
    case RemovalReason::None: return "";
    case RemovalReason::FragmentGone: return "its fragment is gone";
    case RemovalReason::NoLongerListed: return "its fragment no longer lists it";
    }
    return "?";
}

const char *TableDropReasonText(TableDropReason reason) {
    switch (reason) {
    case TableDropReason::NoIdentifier: return "no identifier";
    case TableDropReason::DuplicateIdentifier: return "duplicate identifier";
    }
    return "?";
}

} // namespace vex

HRESULT CvexPharlapRegistrar::FindRegistrationFiles(Vector<std::pair<String, AbsTime> > &files) {
    for (const Candidate &candidate : FindCandidates(m_installPath, m_registrationFile)) {
        if (candidate.skip != vex::SkipReason::None)
            continue;
        struct stat st;
        if (plat_stat(candidate.path.c_str(), &st) != 0)
            continue;
        files.push_back(std::make_pair(String(candidate.path.c_str()), vex::FileTimeOf(st)));
    }
    return S_OK;
}

HRESULT CvexPharlapRegistrar::MergeRegistrationFile(const String &directory, const char *path) {
    if (!m_database || !path)
        return E_FAIL;
    ManagerStore store(*m_database);
    vex::ScanReport report;
    ScanRun run(store, Narrow(m_registrationFile), directory, report, false);
    std::vector<Candidate> one(1);
    one[0].path = path;
    struct stat st;
    if (plat_stat(path, &st) != 0)
        return E_FAIL;
    one[0].stamp = vex::MakeFragmentTimeStamp(vex::FileTimeOf(st));
    run.RunOne(one[0]);
    const vex::FragmentOutcome outcome = report.fragments.empty() ? vex::FragmentOutcome::Skipped
                                                                   : report.fragments[0].outcome;
    return outcome == vex::FragmentOutcome::Merged || outcome == vex::FragmentOutcome::MergedAgain ? S_OK : E_FAIL;
}

HRESULT CvexPharlapRegistrar::UpdateRegistrationFile() {
    return vex::UpdateRegistrationFiles(*this, vex::ScanSaving::AtEnd);
}

HRESULT CvexPharlapRegistrar::HasDDChanged(CveIniMgr &fragment, const vexchar *section, bool &changed) {
    if (!m_database) {
        changed = fragment.KeyExists(String8(section).c_str(), vex::kSchemaVersionKey) == S_OK;
        return S_OK;
    }
    ManagerStore store(*m_database), fragmentStore(fragment);
    vex::ScanReport report;
    ScanRun run(store, Narrow(m_registrationFile), m_installPath, report, false);
    return run.DictionaryChanged(fragmentStore, fragment.Path(), Narrow(String(section)), changed);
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
        if (known == present.end())
            known = present.emplace(group.value, IsRegularFile(String(group.value.c_str()))).first;
        if (known->second)
            continue;
        RemoveComponentsIfFileDoesNotExist(&group.name[0], &group.value[0], keys, group.first, group.last);
    }
    // The first key that cannot be removed is the result.
    HRESULT result = S_OK;
    for (Vector<String>::size_type i = 0; i < keys.size(); ++i) {
        const HRESULT removed = database->RemoveKey(vex::kContentsSection, String8(keys[i].c_str()).c_str());
        if (SUCCEEDED(result) && FAILED(removed))
            result = removed;
    }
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
    // The built-in dictionary and the database's own sections stay,
    // whatever a fragment once said of them.
    if (!IsBuiltIn(name) && !IsReservedName(name)) {
        database->RemoveSection(name);
        database->RemoveKey(vex::kComponentsSection, name);
    }
    database->RemoveKey(vex::kRegistrationSection, vex::FileNamePart(std::string(path)).c_str());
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
