/*
 * String resources of components: named text values that the registration
 * database keeps in a component's section, looked up by the file name of
 * the component.
 *
 * The database is read with the INI engine directly: no lock is taken and
 * no checksum verified; a reader sees the file as it is on disk at the
 * moment of the read.
 *
 * A parse is kept for later calls, but only while the file on disk is
 * provably the one that was parsed: every writer of the database replaces
 * it by a move, so the same device, inode, size and modification and
 * change times (with nanoseconds) mean the same file. The parsed file is
 * kept open, so its inode cannot be reused by a later replacement while
 * the parse is kept. A failed stat, or a file that changed while it was
 * read, means a fresh read that is not kept. Every answer equals that of a
 * fresh read, console warnings included.
 *
 * With the kept parse, a look-up costs one stat and the sections of the
 * matching components, not a read of the whole database: the start-up of
 * the registrar asks once per expert, so a fresh read per call would make
 * the start-up quadratic in the number of experts.
 *
 * Threads: the kept parses are one process-wide cache (a function-local
 * static, made on first use) under one lock, held for the whole of a
 * look-up that uses or replaces a kept parse: a parse is never freed while
 * another thread reads it, and reads of one INI document (which refresh
 * its look-up hints) never overlap. The stat that decides whether a kept
 * parse is still the file runs before the lock is taken.
 */
#include <ctype.h>
#include <string.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "source/Common/Posix/vexlinuxos.h"
#include "source/Common/vexCallBarrier.h"
#include "source/Common/vexRegistrationNames.h"
#include "source/Common/vexFlatIndex.h"

#include "ini/IniEngine.h"
#include "trace/vexConsoleTrace.h"
#include "vexplatform/target.h"
#include "vexutils/vexframe.h"
#include "vexutils/vexregistrar.h"
#include "zo/kel/Letters.h"
#include "zo/kel/StringBase.h"
#include "zo/kel/osdep/CriticalSection.h"

namespace {

// The source location the console warnings of this unit name.
constexpr const char *kWarningSource = vex::kResourceWarningSource;
constexpr long kLineNoValue = vex::kLineNoResourceValue;
constexpr long kLineNoFileName = vex::kLineNoResourceFileName;
constexpr long kLineNoSection = vex::kLineNoResourceSection;
constexpr long kLineNoComponentList = vex::kLineNoResourceComponentList;
constexpr long kLineNoDatabase = vex::kLineNoResourceDatabase;

constexpr const char kSystemDatabase[] = "/c/zo-rt/system/vex.ver";
constexpr const char kLastFolderMark[] = "/Last/";
constexpr const char *kDatabaseName = vex::kDatabaseFileName;

// Parses kept at once: the system database and a few "Last" folders.
constexpr size_t kKeptParses = 4;

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified = {0, 0};
    struct timespec changed = {0, 0};

    bool operator==(const FileIdentity &o) const {
        return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
               changed.tv_nsec == o.changed.tv_nsec;
    }
    bool operator!=(const FileIdentity &o) const { return !(*this == o); }
};

bool IdentityOf(const char *path, FileIdentity &identity) {
    struct stat st;
    if (plat_stat(path, &st) != 0)
        return false;
    identity.device = st.st_dev;
    identity.inode = st.st_ino;
    identity.size = st.st_size;
    identity.modified = st.st_mtim;
    identity.changed = st.st_ctim;
    return true;
}

// The file name of a path (the vocabulary's rule), upper case.
std::string UpperFilePart(const char *path) {
    std::string part(vex::FileNamePart(path));
    for (char &c : part)
        c = zo::kel::UpperC(c);
    return part;
}

constexpr uint32_t kNoComponent = UINT32_MAX;

// What the database says about one entry of its component list.
struct ListedComponent {
    enum State { kNoSection, kNoFileName, kFileNameUnreadable, kFileNamed };
    std::string name;
    State state = kNoSection;
    int fileNameResult = 0; // IniGetString's result when unreadable
    std::string upperFilePart;
    uint32_t nextSamePart = kNoComponent; // the next listed component of the same file part
    // Taken while indexing, for an index made over a document of the
    // caller's (StringResourceIndex): whether the resource key has a value,
    // and that value.
    bool hasValue = false;
    std::string value;
};

// One read of a database: the document and its component list in order,
// with an index from the upper-case file name part to the components that
// have it.
class DatabaseParse {
public:
    DatabaseParse() = default;
    ~DatabaseParse() {
        if (ownsDocument)
            IniDispose(document);
        if (file)
            plat_fclose(file);
    }
    DatabaseParse(const DatabaseParse &) = delete;
    DatabaseParse &operator=(const DatabaseParse &) = delete;

    IniStructForwardReferenceTag *document = nullptr;
    bool ownsDocument = true;
    // The key whose values the index took (ListedComponent::value), or
    // null: values are looked up in the document at each call.
    const char *takenKey = nullptr;
    FILE *file = nullptr; // the file parsed, kept open while the parse is kept
    FileIdentity identity;
    uint64_t serial = 0; // tells kept parses apart for the batches
    bool hasComponentList = false;
    bool hasEntryWarnings = false; // some entry warns whenever the list is walked
    // Never grows once indexed: the keys below view its upper-case names.
    std::vector<ListedComponent> components;
    // The first and last listed component of each file part, linked in
    // list order through nextSamePart.
    struct Chain {
        uint32_t first, last;
    };
    vex::ViewIndex<Chain> byFilePart;
};

/*
 * Whether the string-resource reading of the database file (read flags of
 * IniNew: double quotes stripped only) gives this entry the value it has in
 * a document read with single quotes stripped as well: a value of one line
 * not in single quotes (or no entry at all). A value joined from numbered
 * lines keeps the quote of its first line only, so such an entry is never
 * taken as equal.
 */
bool ReadsAlike(const IniEntry *entry) {
    char quote = 0;
    int numbered = 0;
    return !IniEntryForm(entry, &quote, &numbered) || (quote != '\'' && !numbered);
}

/*
 * Indexes the component list of a document just read: each listed
 * component's section found once. With parse.takenKey (an index over a
 * document of the caller's), each component's value of that key is taken
 * too; false when an entry the look-ups use would read otherwise from the
 * file (ReadsAlike) or memory ran out: the look-ups must then read the
 * file themselves.
 */
bool IndexComponents(DatabaseParse &parse) {
    IniStructForwardReferenceTag *doc = parse.document;
    const IniSection *list = IniFindSection(doc, vex::kComponentsSection);
    parse.hasComponentList = list != nullptr;
    if (!list)
        return true;
    const int32_t count = IniSectionEntryCount(list);
    parse.components.reserve(size_t(count > 0 ? count : 0));
    parse.byFilePart.Reserve(size_t(count > 0 ? count : 0));
    for (int32_t i = 1; i <= count; ++i) {
        const char *key = nullptr;
        ListedComponent entry;
        if (IniGetEntryAt(list, i, &key, nullptr) == 1 && key)
            entry.name = key;
        IniSection *section = IniFindSection(doc, entry.name.c_str());
        const IniEntry *fileName = section ? IniFindEntry(section, vex::kFileNameKey) : nullptr;
        if (!section) {
            entry.state = ListedComponent::kNoSection;
            parse.hasEntryWarnings = true;
        } else if (!fileName) {
            entry.state = ListedComponent::kNoFileName;
        } else {
            // The whole value: file names are compared whole, never cut to
            // a fixed buffer.
            const char *name = nullptr;
            int rc = IniGetEntryString(doc, fileName, &name);
            if (rc <= 0 || !name) {
                entry.state = ListedComponent::kFileNameUnreadable;
                entry.fileNameResult = rc;
                parse.hasEntryWarnings = true;
            } else {
                entry.state = ListedComponent::kFileNamed;
                entry.upperFilePart = UpperFilePart(name);
            }
        }
        if (parse.takenKey && section) {
            const IniEntry *taken = IniFindEntry(section, parse.takenKey);
            if (!ReadsAlike(fileName) || !ReadsAlike(taken))
                return false;
            if (entry.state == ListedComponent::kFileNamed) {
                const char *value = nullptr;
                const int rc = IniGetEntryString(doc, taken, &value);
                if (rc < 0)
                    return false; // out of memory
                entry.hasValue = rc == 1 && value;
                if (entry.hasValue)
                    entry.value.assign(value);
            }
        }
        parse.components.push_back(std::move(entry));
        const uint32_t index = uint32_t(parse.components.size() - 1);
        const ListedComponent &filed = parse.components.back();
        if (filed.state != ListedComponent::kFileNamed)
            continue;
        auto chain = parse.byFilePart.Insert(std::string_view(filed.upperFilePart), DatabaseParse::Chain{index, index});
        if (!chain.second) {
            parse.components[chain.first->last].nextSamePart = index;
            chain.first->last = index;
        }
    }
    return true;
}

// No document could be made for a read.
constexpr int kNoDocument = 1;

// Reads `path` as IniReadFile does, keeping the stream open. 0 and the
// parse, kNoDocument, or IniReadFile's failure result.
int ReadDatabase(const char *path, std::unique_ptr<DatabaseParse> &out, bool &keepable) {
    keepable = false;
    std::unique_ptr<DatabaseParse> parse(new DatabaseParse);
    parse->document = IniNew();
    if (!parse->document)
        return kNoDocument;
    FileIdentity before;
    const bool statted = IdentityOf(path, before);
    parse->file = plat_fopen(path, "rb");
    if (!parse->file) {
        struct stat st;
        return (path[0] && plat_stat(path, &st) == 0) ? IniResultOpenFailed : IniResultNoFile;
    }
    setvbuf(parse->file, nullptr, _IOFBF, 64 * 1024);
    int rc = IniReadStream(parse->document, parse->file);
    if (rc != 0)
        return rc;
    (void)IndexComponents(*parse); // without a taken key it always succeeds
    FileIdentity after;
    if (statted && IdentityOf(path, after) && after == before) {
        parse->identity = before;
        keepable = true;
    } else {
        plat_fclose(parse->file);
        parse->file = nullptr;
    }
    out = std::move(parse);
    return 0;
}

// The kept parses, by database path.
struct ParseCache {
    zo::kel::osdep::CriticalSection lock;
    std::map<std::string, std::unique_ptr<DatabaseParse>> parses;
    uint64_t lastSerial = 0;
};

// The batch of this thread: how deeply nested, and the kept parses already
// checked against their files in it.
struct Batch {
    int depth = 0;
    std::vector<uint64_t> checked;
    bool Checked(uint64_t serial) const {
        for (uint64_t s : checked)
            if (s == serial)
                return true;
        return false;
    }
};
thread_local Batch t_batch;

ParseCache &Cache() {
    static ParseCache cache;
    return cache;
}

// Appends the value of `key` in the section of `entry` (cut to `cut`
// bytes), or warns that it has none.
void TakeValue(DatabaseParse &parse, const ListedComponent &entry, const char *key, const char *separator,
               size_t cut, std::string &result) {
    const char *value = nullptr;
    size_t n = 0;
    bool found;
    if (parse.takenKey) {
        found = entry.hasValue;
        value = entry.value.data();
        n = entry.value.size();
    } else {
        found = IniGetString(parse.document, entry.name.c_str(), key, &value) == 1 && value;
        if (found)
            n = strlen(value);
    }
    if (found) {
        if (!result.empty() && separator)
            result += separator;
        result.append(value, n < cut ? n : cut);
    } else {
        vex::ConsoleTraceFormat(vex::kConsoleTraceWarning, kWarningSource, kLineNoValue,
                                "Warning: Could not get string resource %s from section %s, result = %d", key,
                                entry.name.c_str(), 0);
    }
}

// The values of `key` of the components whose file name part is
// `target`, in list order, joined with `separator` (null: the first
// matching component only).
void CollectValues(DatabaseParse &parse, const std::string &target, const char *key, const char *separator,
                   size_t cut, std::string &result) {
    if (parse.hasEntryWarnings && vex::ConsoleTraceEnabled(vex::kConsoleTraceWarning)) {
        // The whole list in order, so that the warnings come as they would
        // from a walk of a fresh read.
        for (const ListedComponent &entry : parse.components) {
            if (entry.state == ListedComponent::kNoSection) {
                vex::ConsoleTraceFormat(
                    vex::kConsoleTraceWarning, kWarningSource, kLineNoSection,
                    "Warning: %s section has component %s but no section for this component in vex.ver file",
                    vex::kComponentsSection, entry.name.c_str());
                continue;
            }
            if (entry.state == ListedComponent::kNoFileName)
                continue;
            if (entry.state == ListedComponent::kFileNameUnreadable) {
                vex::ConsoleTraceFormat(vex::kConsoleTraceWarning, kWarningSource, kLineNoFileName,
                                        "Warning: Could not read file name from section %s, result = %d",
                                        entry.name.c_str(), entry.fileNameResult);
                continue;
            }
            if (entry.upperFilePart != target)
                continue;
            TakeValue(parse, entry, key, separator, cut, result);
            if (!separator)
                break;
        }
        return;
    }
    const DatabaseParse::Chain *found = parse.byFilePart.Find(std::string_view(target));
    if (!found)
        return;
    for (uint32_t index = found->first; index != kNoComponent; index = parse.components[index].nextSamePart) {
        TakeValue(parse, parse.components[index], key, separator, cut, result);
        if (!separator)
            break;
    }
}

// The database a component path reads: the "vex.ver" of its own folder for
// a path in a "Last" folder, otherwise the system's.
bool InLastFolder(const std::string &componentPath) {
    return memmem(componentPath.data(), componentPath.size(), kLastFolderMark, sizeof kLastFolderMark - 1) != nullptr;
}

std::string DatabaseFor(const std::string &componentPath) {
    if (!InLastFolder(componentPath))
        return kSystemDatabase;
    return componentPath.substr(0, componentPath.rfind('/') + 1) + kDatabaseName;
}

// Whether `componentPath` reads `database` (DatabaseFor's answer, without
// building the system database's name for every path outside a "Last" folder).
bool ReadsDatabase(const std::string &componentPath, const std::string &database) {
    if (!InLastFolder(componentPath))
        return database == kSystemDatabase;
    return DatabaseFor(componentPath) == database;
}

// The values for `componentPath`, each cut to `cut` bytes, joined. S_OK,
// or E_FAIL when there is no component list or no value.
HRESULT LookUp(DatabaseParse &parse, const std::string &componentPath, const char *key, const char *separator,
               size_t cut, std::string &result) {
    if (!parse.hasComponentList) {
        vex::ConsoleTraceFormat(vex::kConsoleTraceWarning, kWarningSource, kLineNoComponentList,
                                "Warning: There should always be %s", vex::kComponentsSection);
        return E_FAIL;
    }
    // The target is the file name of the path: the whole text when it has
    // no separator (a bare "displays.out" names that file).
    const std::string target = UpperFilePart(componentPath.c_str());
    // An empty name is no file (nor the name of a FileName ending in "/").
    if (target.empty())
        return E_FAIL;
    CollectValues(parse, target, key, separator, cut, result);
    return result.empty() ? E_FAIL : S_OK;
}

// The look-up of `key` for `component` in the database it reads, each value
// cut to `cut` bytes.
HRESULT Resource(const char *separator, const std::string &component, const char *key, size_t cut,
                 std::string &result) {
    const std::string database = DatabaseFor(component);

    // The file as it is now, looked at before the cache's lock is taken (a
    // stat is the slow part of a look-up that finds its parse kept). The
    // answer is then that of the file as it was at this moment, which a
    // later replacement does not change.
    // (In a batch the file is looked at only when its parse is first
    // checked, below.)
    FileIdentity now;
    bool statted = t_batch.depth == 0 && IdentityOf(database.c_str(), now);

    ParseCache &cache = Cache();
    zo::kel::osdep::LockGuard<zo::kel::osdep::CriticalSection> hold(cache.lock);
    auto kept = cache.parses.find(database);
    if (kept != cache.parses.end()) {
        if (t_batch.depth > 0 && t_batch.Checked(kept->second->serial))
            return LookUp(*kept->second, component, key, separator, cut, result);
        if (t_batch.depth > 0)
            statted = IdentityOf(database.c_str(), now);
        if (statted && now == kept->second->identity) {
            if (t_batch.depth > 0)
                t_batch.checked.push_back(kept->second->serial);
            return LookUp(*kept->second, component, key, separator, cut, result);
        }
        cache.parses.erase(kept);
    }

    std::unique_ptr<DatabaseParse> parse;
    bool keepable = false;
    const int rc = ReadDatabase(database.c_str(), parse, keepable);
    if (rc == kNoDocument)
        return E_FAIL;
    if (rc != 0) {
        vex::ConsoleTraceFormat(vex::kConsoleTraceWarning, kWarningSource, kLineNoDatabase,
                                "Warning: Could not read vex.ver file, result = %d", rc);
        return E_FAIL;
    }
    const HRESULT hr = LookUp(*parse, component, key, separator, cut, result);
    if (keepable) {
        if (cache.parses.size() >= kKeptParses)
            cache.parses.erase(cache.parses.begin());
        parse->serial = ++cache.lastSerial;
        // Just read and found unchanged while it was read.
        if (t_batch.depth > 0)
            t_batch.checked.push_back(parse->serial);
        cache.parses[database] = std::move(parse);
    }
    return hr;
}

HRESULT GetStringResource(const char *separator, const vexchar *componentPath, const vexchar *resourceKey,
                          char **value, uint32_t bufferSize) {
    const zo::kel::String8 path8(componentPath);
    const zo::kel::String8 key8(resourceKey);
    const std::string component(path8.c_str(), path8.length());
    char *buffer = bufferSize > uint32_t(INT32_MAX) ? nullptr : static_cast<char *>(vexAlloc(int32_t(bufferSize)));
    if (!buffer)
        return E_OUTOFMEMORY;
    // Every value is cut to the room the buffer has for text; a buffer of
    // 0 or 1 bytes has none, and nothing is ever written into it.
    const size_t cut = bufferSize > 0 ? size_t(bufferSize) - 1 : 0;
    std::string result;
    HRESULT hr;
    try {
        hr = Resource(separator, component, key8.c_str(), cut, result);
    } catch (...) {
        vexFree(buffer);
        throw;
    }
    if (hr != S_OK) {
        vexFree(buffer);
        return hr;
    }
    const size_t n = result.size() < cut ? result.size() : cut;
    memcpy(buffer, result.data(), n);
    buffer[n] = 0;
    *value = buffer;
    return S_OK;
}

} // namespace

extern "C" VEXUTILS_API HRESULT vexGetStringResource(const char *separator, const vexchar *componentPath,
                                                     const vexchar *resourceKey, char **value,
                                                     uint32_t bufferSize) {
    if (!componentPath || !resourceKey || !value)
        return E_POINTER;
    return vex::CallBarrier("vexGetStringResource", [&]() -> HRESULT {
        return GetStringResource(separator, componentPath, resourceKey, value, bufferSize);
    });
}

HRESULT vex::GetWholeStringResource(const char *separator, const vexchar *componentPath, const vexchar *resourceKey,
                                    std::string &value) {
    value.clear();
    if (!componentPath || !resourceKey)
        return E_POINTER;
    return vex::CallBarrier("vex::GetWholeStringResource", [&]() -> HRESULT {
        const zo::kel::String8 path8(componentPath);
        const zo::kel::String8 key8(resourceKey);
        return Resource(separator, std::string(path8.c_str(), path8.length()), key8.c_str(), std::string::npos,
                        value);
    });
}

vex::StringResourceBatch::StringResourceBatch() { ++t_batch.depth; }

vex::StringResourceBatch::~StringResourceBatch() {
    if (--t_batch.depth == 0)
        t_batch.checked.clear();
}

struct vex::StringResourceIndex::Parse : DatabaseParse {};

vex::StringResourceIndex::StringResourceIndex(IniStructForwardReferenceTag *document, const char *databasePath,
                                              const char *key)
    : m_parse(new Parse), m_key(key ? key : "") {
    m_database = databasePath ? databasePath : "";
    DatabaseParse &parse = *m_parse;
    parse.document = document;
    parse.ownsDocument = false;
    parse.takenKey = m_key.c_str();
    if (!document || !key)
        return;
    // One pass over the list: each component's value of the key, and
    // whether every entry the look-ups use reads as the file's own reading
    // would read it.
    m_usable = IndexComponents(parse);
}

vex::StringResourceIndex::~StringResourceIndex() = default;

bool vex::StringResourceIndex::Answer(const char *separator, const vexchar *componentPath, std::string &value,
                                      HRESULT &result) {
    value.clear();
    if (!m_usable || !componentPath)
        return false;
    const zo::kel::String8 path8(componentPath);
    return Answer(separator, std::string(path8.c_str(), path8.length()), value, result);
}

bool vex::StringResourceIndex::Answer(const char *separator, const std::string &component, std::string &value,
                                      HRESULT &result) {
    value.clear();
    if (!m_usable || !ReadsDatabase(component, m_database))
        return false;
    result = vex::CallBarrier("vex::StringResourceIndex::Answer", [&]() -> HRESULT {
        return LookUp(*m_parse, component, m_key.c_str(), separator, std::string::npos, value);
    });
    return true;
}

extern "C" VEXUTILS_API HRESULT vexGetBinaryResource(const vexchar *, const vexchar *, void **, uint32_t *) {
    return S_OK;
}
