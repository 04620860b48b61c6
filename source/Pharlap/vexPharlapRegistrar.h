/*
 * The component registrar's classes.
 *
 *   CvexRegistrar         reference count, the in-memory component table and
 *                         its lock; abstract (Scan).
 *   CvexPharlapRegistrar  the registrar over the registration database and
 *                         its fragments: settings, start-up scan, fragment
 *                         merge, data dictionaries, enumeration, binding
 *                         classes, previous dictionaries.
 *   CvexLinuxRegistrar    the class the entry points create: reads the
 *                         components into the table and registers experts.
 *   CvexComponent         one entry of the table: a record owning its strings.
 *   CvexEnumComponentRegistrar  the enumerator handed out by EnumComponents.
 *
 * The virtual operations keep a fixed order (interface operations, the
 * destructor, Scan, then those of CvexPharlapRegistrar) so that a derived
 * class overrides the operations it needs and nothing else moves.
 *
 * Every task of a process may use its one registrar at once. One lock, the
 * registrar lock (CvexRegistrar::m_lock, described there), guards all of a
 * registrar's shared state and is held by every operation of every
 * interface for its whole duration: operations interleave, never tear.
 */
#ifndef VEXUTILS_PHARLAP_VEXPHARLAPREGISTRAR_H
#define VEXUTILS_PHARLAP_VEXPHARLAPREGISTRAR_H

#include <stdint.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "source/Common/vexBindingClasses.h"
#include "source/Common/vexCallBarrier.h"
#include "source/Common/vexFlatIndex.h"
#include "source/Common/vexGuidOrder.h"
#include "source/Pharlap/vexRegistrarLock.h"
#include "source/Pharlap/vexScanReport.h"
#include "vexutils/vexregistrar.h"
#include "zo/kel/AbsTime.h"
#include "zo/kel/StringBase.h"
#include "zo/kel/Vector.h"

class CveIniMgr;

// A copy of `source` from vexAlloc ((length + 1) * 2 bytes) in *copy. S_OK;
// E_POINTER for a null source or out-pointer; E_OUTOFMEMORY.
HRESULT verDuplicateString(const vexchar *source, vexchar **copy);

// The identifier of the built-in data dictionary "vexdd".
extern const GUID KivDictionaryID;

// ------------------------------------------------------------------
// One component of the table.
// ------------------------------------------------------------------
class CvexComponent : public _vexComponent2 {
public:
    // Empty: every member zero, id GUID_NULL, size = sizeof the record,
    // typeVersion -1.
    CvexComponent();
    // Releases the strings (ReleaseRecordStrings).
    virtual ~CvexComponent();
    CvexComponent(const CvexComponent &) = delete;
    CvexComponent &operator=(const CvexComponent &) = delete;

    /*
     * Releases name, fileName and, for type 2, dictText1, prefix and
     * dictText2, for type 5 pnp; then clears type, name, id, fileName,
     * extra64 and extra32. The name and PnP text of a component whose name
     * contains both "Motion" and "Expert" belong to their other owner and
     * are not released.
     */
    void ReleaseRecordStrings();
};

namespace vex {
class StringResourceIndex;
/*
 * Fills `record` (an empty component) with the built-in data dictionary
 * that every start-up registers: "vexdd", KivDictionaryID, file
 * "/c/zo-rt/system/vexdd.out", prefix "ve", schema version 0, not
 * registered by a fragment, last installed version 0. The strings are the
 * record's own (the component releases them). S_OK, or the failure of a
 * string copy.
 */
HRESULT MakeBuiltInDictionaryRecord(CvexComponent &record);
} // namespace vex

// ------------------------------------------------------------------
// The table and the reference count.
// ------------------------------------------------------------------
class CvexRegistrar : public IvexRegistrar2 {
public:
    CvexRegistrar();

    HRESULT QueryInterface(const GUID &iid, void **object) override;
    uint32_t AddRef() override;
    uint32_t Release() override;

    HRESULT GetConfigurationPath(vexchar **path) override;
    HRESULT SetConfigurationPath(const vexchar *path) override;
    HRESULT GetSDKPath(vexchar **path) override;
    HRESULT SetSDKPath(const vexchar *path) override;
    HRESULT GetSchemaVersion(uint32_t *version) override;
    HRESULT SetSchemaVersion(uint32_t version) override;
    HRESULT RegisterComponent(_vexComponent2 *record) override;
    HRESULT UnregisterComponent(GUID id) override;
    HRESULT GetComponent(GUID id, _vexComponent2 *record) override;
    HRESULT EnumComponents(_vexComponentType type, IvexEnumComponent **enumerator) override;
    HRESULT GetStorageServerCacheSize(uint32_t *bytes) override;
    HRESULT SetStorageServerCacheSize(uint32_t bytes) override;
    HRESULT GetStorageClientCacheSize(uint32_t *bytes) override;
    HRESULT SetStorageClientCacheSize(uint32_t bytes) override;
    HRESULT GetSnapshotPath(vexchar **path) override = 0;
    HRESULT SetSnapshotPath(const vexchar *path) override = 0;

    /*
     * The table operations (the caller holds the registrar lock, or they
     * take it). FindComponent: S_OK with the stored object in *component,
     * E_INVALIDARG (nothing stored) when the identifier is not in the
     * table; the pointer is valid only while the registrar lock is held.
     */
    HRESULT FindComponent(const GUID &id, CvexComponent **component);
    // The enumerator's look-up: first runs Scan (its failure is the
    // result), then finds `id` as FindComponent does, over a walk of
    // identifiers in table order (an enumeration's snapshot): each look-up
    // tries the entry after the one found last before it searches the
    // table. Used within one hold of the registrar lock; a change of the
    // table since the last look-up makes the next one search.
    struct TableWalk;
    HRESULT FindComponentWalking(const GUID &id, TableWalk &walk, CvexComponent **component);
    // Takes the component over; replaces (destroys) an entry of the same id.
    HRESULT AddComponent(std::unique_ptr<CvexComponent> component);
    // The caller holds the registrar lock. S_OK, or S_FALSE when not in the table.
    HRESULT RemoveComponent(CvexComponent *component);
    // Deep copy, member by member, of the record; see the class comment.
    static HRESULT CopyComponentRecord(_vexComponent2 *target, const _vexComponent2 *source);

    /*
     * Looks the identifier up and runs copy(stored component) while still
     * holding the registrar lock, so the strings copied cannot be freed in
     * between. E_INVALIDARG when the identifier is not in the table;
     * otherwise the result of `copy`.
     */
    template <class Copy> HRESULT CopyOut(const GUID &id, Copy &&copy) {
        RegistrarLock hold(*this);
        auto found = m_components.find(id);
        if (found == m_components.end() || !found->second)
            return E_INVALIDARG;
        return copy(*found->second);
    }

    // Holds the registrar lock's exclusive side (recursive) for its lifetime.
    class RegistrarLock {
    public:
        explicit RegistrarLock(CvexRegistrar &registrar) : m_held(registrar.m_lock) { m_held.Lock(); }
        ~RegistrarLock() { m_held.Unlock(); }
        RegistrarLock(const RegistrarLock &) = delete;
        RegistrarLock &operator=(const RegistrarLock &) = delete;

    private:
        vex::RegistrarMutex &m_held;
    };

    // Holds the registrar lock's shared side for its lifetime (nothing
    // when the thread holds the exclusive side already).
    class SharedRegistrarLock {
    public:
        explicit SharedRegistrarLock(CvexRegistrar &registrar)
            : m_held(registrar.m_lock), m_taken(m_held.LockShared()) {}
        ~SharedRegistrarLock() {
            if (m_taken)
                m_held.UnlockShared();
        }
        SharedRegistrarLock(const SharedRegistrarLock &) = delete;
        SharedRegistrarLock &operator=(const SharedRegistrarLock &) = delete;

    private:
        vex::RegistrarMutex &m_held;
        const bool m_taken;
    };

    /*
     * One public operation: body() run with the registrar lock held, its
     * result returned; a C++ exception becomes the operation's failure
     * result (vex::CallBarrier) and the lock is released on every way out.
     */
    template <class Body> HRESULT Operation(const char *name, Body &&body) noexcept {
        return vex::CallBarrier(name, [&]() -> HRESULT {
            RegistrarLock hold(*this);
            return body();
        });
    }

    /*
     * One public operation that only reads the component table and the
     * binding-class maps (never the database document): body() run with
     * the registrar lock's shared side held, so such operations run side by
     * side. The body takes the registrar lock in no way (see
     * vexRegistrarLock.h); otherwise as Operation().
     */
    template <class Body> HRESULT ReadOperation(const char *name, Body &&body) noexcept {
        return vex::CallBarrier(name, [&]() -> HRESULT {
            SharedRegistrarLock hold(*this);
            return body();
        });
    }

    // The identifiers of the table in GUID order (under the registrar lock).
    zo::kel::Vector<GUID> SnapshotIdentifiers();

protected:
    virtual ~CvexRegistrar();
    virtual HRESULT Scan() = 0;

    typedef std::map<GUID, std::unique_ptr<CvexComponent>, vex::GuidLess> ComponentTable;

    /*
     * The registrar lock
     * ------------------
     * m_lock (vex::RegistrarMutex: a reader/writer lock whose exclusive
     * side is recursive, vexRegistrarLock.h) guards every member of the
     * registrar object that changes after its construction:
     *
     *   CvexRegistrar         m_components, m_tableChanges and every
     *                         member of every stored component (strings
     *                         included);
     *   CvexPharlapRegistrar  m_database (the manager and its in-memory
     *                         document), m_companionCurrent, m_databaseSaved
     *                         and m_databaseSavedAt, m_savesHeld, the binding-class
     *                         maps m_resourceExpertClasses and
     *                         m_objectExpertClasses, m_bindingClassStore
     *                         and its index m_bindingClassCache,
     *                         m_startUpResources,
     *                         the scan's state (m_startUpReport, written
     *                         by the start-up only, and what the scan keeps
     *                         while it runs);
     *   CvexLinuxRegistrar    m_startingUp, m_fileNamesCompleted, the
     *                         reading room m_readValues and m_classesText.
     *
     * Not guarded: m_refCount (atomic read-modify-write), m_installPath and
     * m_registrationFile (set by the constructor, only read afterwards), and
     * an enumerator's own cursor and count (one enumerator, one thread).
     *
     * Who takes it: every operation of every interface the registrar hands
     * out (IvexRegistrar2, IvexPharlapRegistrarEx, IvexDynamicRegistrar,
     * IvexDowngradeRegistrar, and IvexEnumComponent::Next for its look-ups),
     * through Operation(), for the whole of the operation: the read, the
     * change of the document and the table, the save. The start-up sequence
     * holds it too. QueryInterface, AddRef and Release do not take it.
     * Exclusive for every operation but the two that only read the table
     * and the binding-class maps (CvexPharlapRegistrar::GetComponent and
     * GetComponentsForBindingClass), which take the shared side
     * (ReadOperation) and so run side by side; the table and the maps
     * change only under the exclusive side.
     * Internal helpers (FindComponent, AddComponent, CopyOut, ...) take it
     * again, which the recursion allows, or expect it held (RemoveComponent).
     *
     * Order: the entry points' creation guard (vexGetRegistrar) is taken
     * before it; under it, and only under it, may be taken: the INI
     * managers' file locks (a fragment's during the scan; the database's own
     * is held for the registrar's whole life, taken at its construction),
     * the string-resource look-up's parse-cache lock, the install-path lock,
     * the named-mutex registry and the trace lock. None of those is ever
     * held while this one is taken, so no cycle can form.
     *
     * Held while calling: the library's own units only (INI engine and
     * manager, the target layer, string resources, the tracer, test points).
     * Never while calling back into the caller: nothing here runs a caller's
     * code, loads a module or releases an object a caller owns; dictionary
     * modules are loaded by vexLoadDataDictionaries between two Next calls,
     * with the lock free.
     */
    std::atomic<int32_t> m_refCount;
    ComponentTable m_components;
    // Counts the table's entries added and removed (a TableWalk's check).
    uint64_t m_tableChanges = 0;

public:
    struct TableWalk {
        ComponentTable::const_iterator last;
        uint64_t changes = UINT64_MAX; // the table's count at `last`; none yet
    };

protected:
    vex::RegistrarMutex m_lock;
};

// ------------------------------------------------------------------
// The registrar over the registration database.
// ------------------------------------------------------------------
class CvexPharlapRegistrar : public CvexRegistrar,
                             public IvexPharlapRegistrarEx,
                             public IvexDynamicRegistrar,
                             public IvexDowngradeRegistrar {
public:
    // (registration database path, install path, run the start-up now).
    CvexPharlapRegistrar(const zo::kel::String &registrationFile, const zo::kel::String &installPath, bool start);

    HRESULT QueryInterface(const GUID &iid, void **object) override;
    uint32_t AddRef() override;
    uint32_t Release() override;

    HRESULT GetConfigurationPath(vexchar **path) override;
    HRESULT SetConfigurationPath(const vexchar *path) override;
    HRESULT GetSDKPath(vexchar **path) override;
    HRESULT SetSDKPath(const vexchar *path) override;
    HRESULT GetSchemaVersion(uint32_t *version) override;
    HRESULT SetSchemaVersion(uint32_t version) override;
    HRESULT RegisterComponent(_vexComponent2 *record) override;
    HRESULT UnregisterComponent(GUID id) override;
    HRESULT GetComponent(GUID id, _vexComponent2 *record) override;
    HRESULT EnumComponents(_vexComponentType type, IvexEnumComponent **enumerator) override;
    HRESULT GetStorageServerCacheSize(uint32_t *bytes) override;
    HRESULT SetStorageServerCacheSize(uint32_t bytes) override;
    HRESULT GetStorageClientCacheSize(uint32_t *bytes) override;
    HRESULT SetStorageClientCacheSize(uint32_t bytes) override;
    HRESULT GetSnapshotPath(vexchar **path) override;
    HRESULT SetSnapshotPath(const vexchar *path) override;

    // The start-up sequence: open the database, fixed settings, built-in
    // dictionary, fragment merge, component reading (under the registrar lock).
    void StartUp();
    // Traces "Registrar start-up: STEP failed, result = 0x..." under the
    // failure mask.
    static void TraceStartUpFailure(const char *step, HRESULT result);

    // The registration database (the registrar's own operations use it).
    HRESULT OpenDatabase();
    HRESULT ReadDatabaseChecksum(uint8_t **digest);
    HRESULT WriteDatabaseChecksum(const uint8_t *digest);
    void QuarantineDatabase();
    HRESULT SaveDatabase();
    // Stores one value of the registrar's settings section and saves the
    // database: E_FAIL without a database, or the store's or the save's result.
    HRESULT StoreSetting(const char *key, const char *value, bool quoted);
    CveIniMgr *Database() { return m_database.get(); }
    // Whether the companion holds the digest of the database as on disk.
    bool CompanionCurrent() const { return m_companionCurrent; }
    // Whether the database file holds the document as it is now: read and
    // not changed since, or written whole by the last save and not changed
    // since (the manager's dirty flag stays set once set). Asked with the
    // registrar lock held.
    bool DatabaseIsTheFile() const;
    // What the start-up did (vexScanReport.h); filled by the start-up only.
    const vex::ScanReport &StartUpReport() const { return m_startUpReport; }
    vex::ScanReport &StartUpReportForScan() { return m_startUpReport; }

    const zo::kel::String &RegistrationFile() const { return m_registrationFile; }
    const zo::kel::String &InstallPath() const { return m_installPath; }

    // Fragment helpers.
    static HRESULT NormalizeFragmentFileName(bool schemaPresent, const zo::kel::String &directory,
                                             zo::kel::String &fileName);
    static HRESULT StripGuidBraces(char *text);

    // Chooses the multimap by the record's type (5 resource experts, 4
    // object experts, others nothing) and adds the record's classes to it.
    void AddBindingClasses(const _vexComponent2 *record, const CvexBindingClasses &classes);

protected:
    ~CvexPharlapRegistrar() override;
    HRESULT Scan() override;

public:
    // Operations added by this class, in their fixed order.
    virtual HRESULT ResetDDUpdatedFlags() override;
    virtual HRESULT GetComponentsForBindingClass(_vexComponentType type, GUID bindingClass, uint32_t *count,
                                                 GUID **components) override;
    virtual HRESULT GetPreviousDictionaries(const _vexStartupOptions *options, uint32_t *count,
                                            vexchar ***paths) override;
    virtual HRESULT RemovePreviousDictionaries(const _vexStartupOptions *options) override;
    virtual HRESULT Duplicate(_vexComponent2 *target, const _vexComponent2 *source);
    virtual HRESULT RegisterDataDictionary(_vexComponent2 *record);
    virtual HRESULT FindRegistrationFiles(zo::kel::Vector<std::pair<zo::kel::String, zo::kel::AbsTime> > &files);
    virtual HRESULT MergeRegistrationFile(const zo::kel::String &directory, const char *path);
    virtual HRESULT UpdateRegistrationFile();
    virtual HRESULT HasDDChanged(CveIniMgr &fragment, const vexchar *section, bool &changed);
    virtual HRESULT RemoveDeletedComponents();
    virtual void RemoveComponentsIfFileDoesNotExist(char *name, char *path, zo::kel::Vector<zo::kel::String> &keys,
                                                    int first, int last);
    virtual HRESULT GetPrevDictsLastFolder(zo::kel::Vector<zo::kel::String> &files);
    virtual HRESULT RegisterResourceExpert(_vexComponent2 *record);
    virtual HRESULT RegisterObjectExpert(_vexComponent2 *record);
    virtual HRESULT ReadComponent(const vexchar *name);
    virtual HRESULT PopulateBindingClasses(_vexComponent2 *record);

protected:
    // ReadComponent for a listed name the start-up has in both forms:
    // `section` is the 8-bit text that `name` converts to.
    virtual HRESULT ReadListedComponent(const char *section, const vexchar *name);

    vexBindingClassMap m_resourceExpertClasses;
    vexBindingClassMap m_objectExpertClasses;
    zo::kel::String m_installPath;
    zo::kel::String m_registrationFile;
    std::unique_ptr<CveIniMgr> m_database;
    // The companion holds the digest of the database file as it is on disk
    // (verified at the open, or written by the last save).
    bool m_companionCurrent = false;
    // The last save wrote the file and its digest and read the document
    // back from it, after the manager's change count m_databaseSavedAt.
    bool m_databaseSaved = false;
    uint64_t m_databaseSavedAt = 0;
    // Set while the start-up stores its settings and the built-in
    // dictionary: SaveDatabase leaves them to the scan's save that follows.
    bool m_savesHeld = false;
    // The binding classes of each component file read so far, by the file
    // name's text. Looked up once per expert at every start: the entries
    // live in a deque (they never move, so the index keys view their
    // names) and the look-up by name allocates nothing.
    struct CachedClasses {
        CachedClasses(const vexchar *name, const std::string &text) : fileName(name), classes(text) {}
        zo::kel::String fileName;
        CvexBindingClasses classes;
    };
    static std::u16string_view FileNameKey(const vexchar *name) {
        return name ? std::u16string_view(name) : std::u16string_view();
    }
    std::deque<CachedClasses> m_bindingClassStore;
    vex::FlatIndex<std::u16string_view, CachedClasses *, std::hash<std::u16string_view>> m_bindingClassCache;
    // While the start-up reads the listed components: the binding-class
    // texts of every component file, indexed once from m_database's
    // document (unchanged since it was read or saved, so the file as on
    // disk). Null otherwise.
    std::unique_ptr<vex::StringResourceIndex> m_startUpResources;
    // Written by the start-up only, before the registrar is handed out.
    vex::ScanReport m_startUpReport;
};

// ------------------------------------------------------------------
// The registrar the entry points create.
// ------------------------------------------------------------------
class CvexLinuxRegistrar : public CvexPharlapRegistrar {
public:
    // Runs the start-up sequence itself once constructed, so that its own
    // operations are the ones in effect.
    CvexLinuxRegistrar(const zo::kel::String &registrationFile, const zo::kel::String &installPath);

    HRESULT RegisterResourceExpert(_vexComponent2 *record) override;
    HRESULT RegisterObjectExpert(_vexComponent2 *record) override;
    HRESULT ReadComponent(const vexchar *name) override;
    HRESULT PopulateBindingClasses(_vexComponent2 *record) override;

protected:
    HRESULT ReadListedComponent(const char *section, const vexchar *name) override;
    ~CvexLinuxRegistrar() override;

private:
    // Writes the expert's section, saves, and updates a stored component.
    HRESULT RegisterExpert(_vexComponent2 *record, bool resourceExpert);
    // PopulateBindingClasses, given the record's file name in 8 bits too
    // (the system code page's form of record->fileName) or null.
    HRESULT BindingClassesOf(_vexComponent2 *record, const std::string *fileName8);

    // While the constructor's start-up runs, file names completed by
    // ReadComponent are saved once at its end instead of one save each.
    bool m_startingUp = false;
    bool m_fileNamesCompleted = false;
    // The key values ReadComponent takes from a section, kept from call to
    // call so that their room is reused (under the registrar lock).
    static constexpr int kReadKeys = 7;
    std::string m_readValues[kReadKeys];
    // The binding-class text BindingClassesOf reads (under the registrar lock).
    std::string m_classesText;
};

// ------------------------------------------------------------------
// The enumerator.
// ------------------------------------------------------------------
class CvexEnumComponentRegistrar : public IvexEnumComponent {
public:
    // Holds a reference to `registrar` for its lifetime.
    CvexEnumComponentRegistrar(CvexRegistrar *registrar, _vexComponentType type, zo::kel::Vector<GUID> snapshot);

    HRESULT QueryInterface(const GUID &iid, void **object) override;
    uint32_t AddRef() override;
    uint32_t Release() override;
    HRESULT Next(uint32_t count, _vexComponent2 *records, uint32_t *fetched) override;
    HRESULT Skip(uint32_t count) override;
    HRESULT Reset() override;
    HRESULT Clone(IvexEnumComponent **copy) override;

protected:
    virtual ~CvexEnumComponentRegistrar();

private:
    uint32_t m_refCount;
    CvexRegistrar *m_registrar;
    _vexComponentType m_type;
    zo::kel::Vector<GUID> m_snapshot;
    size_t m_cursor;
};

#endif
