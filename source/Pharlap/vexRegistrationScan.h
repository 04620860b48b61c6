/*
 * Pieces of the start-up scan that are used on their own: the time stamp
 * a merged fragment is recorded with, the entry groups of the contents
 * section, the document the scan works on, and the choice of when the scan
 * saves the database.
 */
#ifndef VEXUTILS_PHARLAP_VEXREGISTRATIONSCAN_H
#define VEXUTILS_PHARLAP_VEXREGISTRATIONSCAN_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "source/Common/vexRegistrationNames.h"
#include "source/Pharlap/vexScanReport.h"
#include "vexutils/vexdefs.h"
#include "zo/kel/AbsTime.h"

class CveIniMgr;
class CvexPharlapRegistrar;
struct IniStructForwardReferenceTag;
struct stat;

namespace vex {

/*
 * A modification time as a signed 64-bit count of 100 ns intervals since
 * 1601-01-01, split into its 32-bit halves: (seconds since 1904 with their
 * fraction + 9561628800) x 10000000, integer part (rounded towards minus
 * infinity), in 128-bit fixed point.
 */
struct FragmentTimeStamp {
    uint32_t high;
    uint32_t low;
    uint64_t Units() const { return (uint64_t(high) << 32) | low; }
};
FragmentTimeStamp MakeFragmentTimeStamp(const zo::kel::AbsTime &time);
// A file's modification time at full resolution (the nanoseconds kept to
// the stamp's 100 ns), the seconds read as the controller's 32-bit clock.
zo::kel::AbsTime FileTimeOf(const struct stat &st);
// The stamp text as recorded ("%lu %lu", high then low).
std::string FragmentTimeStampText(const FragmentTimeStamp &stamp);
/*
 * Whether a recorded stamp text says the fragment is unchanged: it reads
 * as the same two numbers, or it is a stamp of whole seconds (as databases
 * written before stamps kept the fraction hold) equal to the file's whole
 * seconds.
 */
bool RecordedStampMatches(const std::string &recorded, const FragmentTimeStamp &stamp);

/*
 * The document the scan reads and changes: the database through its
 * manager (a start-up), or a copy in memory (a dry run). The operations
 * and results are CveIniMgr's.
 */
class RegistrationStore {
public:
    virtual ~RegistrationStore() = default;
    virtual HRESULT GetString(const char *section, const char *key, char *buffer, size_t bufferSize) = 0;
    virtual HRESULT SetString(const char *section, const char *key, const char *value, bool quoted) = 0;
    virtual HRESULT RemoveKey(const char *section, const char *key) = 0;
    virtual HRESULT RemoveSection(const char *section) = 0;
    virtual HRESULT SectionExists(const char *section) = 0;
    virtual HRESULT KeyExists(const char *section, const char *key) = 0;
    virtual int GetSectionCount() = 0;
    virtual int GetKeyCount(const char *section) = 0;
    virtual HRESULT GetSectionName(int index, char *buffer, size_t bufferSize) = 0;
    virtual HRESULT GetKeyName(const char *section, int index, char *buffer, size_t bufferSize) = 0;
    // The whole value, however long: true when present.
    virtual bool Value(const char *section, const char *key, std::string &value) = 0;
    // Every entry of the section in order, with its whole value (as Value
    // reads it), from one look-up of the section; false when it does not
    // exist. `visit` must not change the store.
    virtual bool Entries(const char *section, const std::function<void(const char *key, const char *value)> &visit) = 0;
};
// The store over a manager (which stays the caller's).
std::unique_ptr<RegistrationStore> StoreOf(CveIniMgr &manager);
/*
 * A document read from bytes in memory, with the manager's read flags; no
 * file, no lock. Null when the bytes do not read as INI text (`result`
 * then holds the engine's result).
 */
std::unique_ptr<RegistrationStore> StoreFromBytes(const std::string &bytes, int &result);

// The bytes of a regular target file, read without a lock and without
// blocking (a fifo is refused, not waited on). False when it cannot be
// read (errno kept; EINVAL for a file that is not regular).
bool ReadRegularFile(const std::string &path, std::string &bytes);
// Everything an open descriptor of a regular file still has to read (room
// made for `expected` bytes first; a read that gives less than it asked for
// has met the end): false on a read error (errno kept).
bool ReadOpenFile(int fd, std::string &bytes, size_t expected);

// The whole value of section/key: true when present.
bool ReadWholeValue(RegistrationStore &store, const char *section, const char *key, std::string &value);
// The whole name of a section / key by 1-based position: true when present.
bool ReadWholeSectionName(RegistrationStore &store, int index, std::string &name);
bool ReadWholeKeyName(RegistrationStore &store, const char *section, int index, std::string &name);

/*
 * One component of the contents section: its name, the fragment path
 * stored for it and the 0-based positions of the keys that hold it. Keys
 * longer than 10 characters whose characters 8 to 5 from the end read
 * "Line" are continuation keys; a run of them with the same leading text
 * (the key without its last 9 characters) is one group whose value is
 * their values joined in key order. Every other key is a group of its own.
 */
struct EntryGroup {
    std::string name;
    std::string value;
    std::vector<std::string> keys;
    int first;
    int last;
    bool continuation;
};
// The groups of the database's contents section, in key order.
std::vector<EntryGroup> CollectEntryGroups(CveIniMgr &database);
std::vector<EntryGroup> CollectEntryGroups(RegistrationStore &database);

/*
 * Only a regular file is opened as the database, and its companion is a
 * regular file or absent. S_OK; E_FAIL with the kind of fault in `opening`
 * and a sentence in `cause`. Opens nothing (a fifo would block).
 */
HRESULT CheckDatabaseFiles(const std::string &path, DatabaseOpening &opening, std::string &cause);
/*
 * The database as an open would find it, read without its lock: its bytes
 * (empty for one the open would rebuild: a short companion, a digest
 * that matches neither the file nor its previous version) and how it
 * would be opened. E_FAIL when CheckDatabaseFiles refuses it.
 */
HRESULT ClassifyDatabase(const std::string &path, std::string &bytes, DatabaseOpening &opening);

/*
 * When the scan writes the database: once at its end (the default), or
 * after every merged fragment. Both leave the same bytes; the one save
 * keeps a first start over many fragments from rewriting a growing file
 * once per fragment.
 */
enum class ScanSaving { AtEnd, PerFragment };
HRESULT UpdateRegistrationFiles(CvexPharlapRegistrar &registrar, ScanSaving saving);

} // namespace vex

#endif
