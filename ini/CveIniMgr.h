/*
 * The INI manager: one INI document bound to one file, with the file's
 * named lock held from construction to destruction, and the functions of
 * checksum-validated INI files (an INI file beside a companion that holds
 * the MD5 digest of its bytes as last written).
 *
 * Every file shared between tasks or processes (registration database,
 * fragments, jar, settings, test-hook file) is opened through CveIniMgr.
 *
 * The lock: a named file lock of the target layer under a name derived from
 * the path (for "/c/zo-rt/system/vexjar.ini": "CZO-RTSYSTEMVEXJARINI"). It
 * excludes every other manager of the same path, in this process or any
 * other, and the system releases it when its holder dies, so a crashed
 * process never leaves later openers waiting. The lock lives on a lock file
 * of its own, never on the INI file (which is replaced by a move).
 */
#ifndef VEXUTILS_INI_CVEINIMGR_H
#define VEXUTILS_INI_CVEINIMGR_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <functional>
#include <string>

#include "ini/IniEngine.h"
#include "zo/kel/Exceptions.h"
#include "vexutils/vexdefs.h"

struct IniStructForwardReferenceTag;
struct plat_lock;
struct IniValidatedAccount;
struct IniParsedRead;
enum class IniCompanionPolicy;

// Size of an MD5 digest, and of a checksum companion file.
constexpr size_t kIniChecksumSize = 16;
// What a companion holds before the first digest is recorded: sixteen "0".
constexpr uint8_t kIniChecksumPlaceholder[kIniChecksumSize] = {'0', '0', '0', '0', '0', '0', '0', '0',
                                                               '0', '0', '0', '0', '0', '0', '0', '0'};
// How a manager (and an inspection) reads its file: quotes of either kind
// around a value are stripped.
constexpr uint32_t kIniManagerReadFlags = IniReadStripDoubleQuotes | IniReadStripSingleQuotes;

/*
 * What a manager's constructor throws when its file fails validation or
 * cannot be loaded (the file has then been moved to its quarantine name).
 * One of the library's error classes: what() is "Failed to deserialize".
 */
class IniFileRejected : public zo::kel::exception::DeserializationError {
public:
    // The name the file was moved aside to; empty when it was not moved.
    std::string quarantinedAs;
};

/*
 * The named lock of one INI file's path, taken at construction (waiting
 * without time limit) and released at destruction. Not recursive: a task
 * that holds it and takes it again waits for ever.
 *
 * Used by CveIniMgr itself, and by callers that must do something under the
 * file's lock before the manager exists (reading the checksum companion):
 * such a caller hands its held lock to the manager's constructor.
 */
class CveIniFileLock {
public:
    // Throws zo::kel::osdep::PosixError when the lock cannot be opened or
    // taken (for example a path that gives an empty lock name).
    explicit CveIniFileLock(const char *path);
    ~CveIniFileLock();
    CveIniFileLock(const CveIniFileLock &) = delete;
    CveIniFileLock &operator=(const CveIniFileLock &) = delete;

    bool Held() const { return m_lock != nullptr; }
    // Whether this is the held lock of `path`.
    bool HeldFor(const char *path) const { return Held() && LockNameIs(path, m_name); }

    // The lock name of a path: backslashes, slashes, colons and dots
    // removed, the rest upper-cased byte by byte (toupper in the C locale,
    // zo/kel/Letters.h).
    static std::string LockName(const char *path);
    // Whether LockName(path) is `name`, without making it.
    static bool LockNameIs(const char *path, const std::string &name);

private:
    friend class CveIniMgr;
    std::string m_name;
    plat_lock *m_lock;
};

class CveIniMgr {
public:
    /*
     * Takes the path's lock, opens the file and loads it. `expectedDigest`
     * (16 bytes, or null) is checked against the file's MD5 digest. A file
     * that does not match it while its previous version "NAME.prev" does is
     * the trace of an interrupted save: the previous version is moved back
     * over the file (traced under the failure mask) and opened instead;
     * nothing is quarantined. A previous version beside a file that matches
     * is left over from a completed save and removed. A file that does not
     * exist is created empty, its directory too. Throws IniFileRejected when
     * the file fails validation (matching neither) or cannot be loaded; the
     * file has then been quarantined and the lock released. Errors of the
     * lock pass through.
     */
    CveIniMgr(const char *path, const uint8_t *expectedDigest, bool saveOnDestruction, bool escape);
    /*
     * The same with a lock the caller already holds for this path. On
     * success the manager takes the lock over (`heldLock` is left empty);
     * when it throws, the lock stays with the caller, still held. A lock
     * that is not held, or not the lock of this path, throws
     * InvalidArgument: the manager never works on a file it has not locked.
     */
    CveIniMgr(CveIniFileLock &heldLock, const char *path, const uint8_t *expectedDigest,
              bool saveOnDestruction, bool escape);
    /*
     * Opens a checksum-validated file under the caller's held lock: the
     * companion is read here, under the lock, and the file's state decided
     * by IniDecideState (CveIniMgrValidated.h), then acted on: a valid file
     * is opened; one whose companion holds the placeholder (or, with
     * kRequired, has none) is opened without a check, traced, and given its
     * digest at once; an interrupted save is rolled back to "NAME.prev"; a
     * damaged or unreadable file is quarantined and 1 thrown; a file that is
     * not a regular one (or whose companion is not) is left alone and 1
     * thrown. `account`, when given, receives the decision before it is
     * acted on (also when the constructor throws).
     */
    CveIniMgr(CveIniFileLock &heldLock, const char *path, IniCompanionPolicy policy, bool saveOnDestruction,
              bool escape, IniValidatedAccount *account = nullptr);
    // Saves when save-on-destruction was asked for, frees the document and
    // releases the lock.
    virtual ~CveIniMgr();
    CveIniMgr(const CveIniMgr &) = delete;
    CveIniMgr &operator=(const CveIniMgr &) = delete;

    /*
     * Copies the value (decoded when escaping is on) with its terminator
     * into `buffer` of `bufferSize` bytes. S_OK; E_FAIL when not found (the
     * buffer then holds the empty string); E_POINTER for a null argument;
     * E_INVALIDARG for a size of 0. A value that does not fit is cut to
     * bufferSize - 1 bytes, still terminated, and the result is S_FALSE: a
     * caller that needs the whole value tests for S_OK, one that may use a
     * cut value tests SUCCEEDED. Nothing is ever written past the buffer.
     */
    HRESULT GetString(const char *section, const char *key, char *buffer, size_t bufferSize);
    // Sets the value (escaped when escaping is on; between double quotes
    // in the file when `quoted`). S_OK and dirty, or E_FAIL / E_POINTER.
    HRESULT SetString(const char *section, const char *key, const char *value, bool quoted);
    // S_OK and dirty when something was removed; E_FAIL when nothing was.
    HRESULT RemoveKey(const char *section, const char *key);
    HRESULT RemoveSection(const char *section);
    // S_OK when present, E_FAIL otherwise; E_POINTER for null.
    HRESULT SectionExists(const char *section);
    HRESULT KeyExists(const char *section, const char *key);
    int GetSectionCount();
    // 0 for a null or missing section.
    int GetKeyCount(const char *section);
    // 1-based index. Same buffer rules and results as GetString, with
    // E_FAIL for an index out of range.
    HRESULT GetSectionName(int index, char *buffer, size_t bufferSize);
    HRESULT GetKeyName(const char *section, int index, char *buffer, size_t bufferSize);
    // The whole value, however long, as GetString gives it with a buffer
    // large enough: true when found (`value` is then empty otherwise).
    bool ReadString(const char *section, const char *key, std::string &value);
    // Calls `visit(key, value)` for every entry of the section in file
    // order, each value as ReadString gives it, with one look-up of the
    // section for the whole walk. False (nothing visited) when the section
    // does not exist. `visit` must not change the document.
    bool VisitEntries(const char *section, const std::function<void(const char *key, const char *value)> &visit);

    // Writes the document to the file when it was changed (durably, through
    // a temporary file); S_OK, or E_FAIL when the write failed (the file
    // then keeps its old contents). An unchanged manager does not touch it.
    HRESULT Save();
    /*
     * Save, then read the file back and compute its MD5 digest into a new
     * 16-byte array for the caller (free it with delete[]); the document is
     * reloaded from the file. S_OK; E_POINTER; E_FAIL; E_OUTOFMEMORY. On
     * failure *digest is null.
     *
     * Before a changed document replaces an existing file, the file is kept
     * as its previous version "NAME.prev" (a hard link where the file system
     * has them, a synced copy otherwise; an earlier one is replaced), so
     * that an open that finds the new file without its digest in the
     * companion can go back to it. The caller writes the digest to the
     * companion, then discards the previous version
     * (IniDiscardPreviousVersion). When the previous version cannot be kept
     * the save fails with E_FAIL and the file is left as it was.
     */
    HRESULT SaveWithChecksum(uint8_t **digest);

    bool IsDirty() const { return m_dirty; }
    // How many changes (sets and removals) the document has had since the
    // open. Dirty stays set once set; a caller that saved can tell from
    // this whether anything changed since.
    uint64_t Changes() const { return m_changes; }
    // The document itself, for a caller that reads it with the engine
    // while it holds the manager (and keeps every other user off it).
    IniStructForwardReferenceTag *Document() { return m_document; }
    const std::string &Path() const { return m_path; }
    // Whether the companion held the digest of the file as opened (checked,
    // restored or sealed at the open): a save of an unchanged document would
    // write the same bytes and digest again.
    bool CompanionCurrent() const { return m_companionCurrent; }

private:
    friend HRESULT IniSaveValidated(CveIniMgr &, void (*)(), void (*)());
    void Open(CveIniFileLock *heldLock, IniValidatedAccount *account);
    bool OpenLocked(IniValidatedAccount &account);
    // Moves "NAME.prev" back over the file; true when it did.
    bool RestorePreviousVersion();
    // Reads the document from `stream` (rewound first), or from the path
    // when it is null.
    int Load(FILE *stream);
    // Parses the document from bytes read before.
    int LoadBytes(const std::string &bytes);
    // The same with a document parsed as the file was read (its result).
    int LoadParsed(IniParsedRead &parsed);
    // Whether the text loaded; a refused one turns the decision into a
    // quarantine (IniActionAfterReading).
    bool Loaded(IniValidatedAccount &account, int parseResult);
    // Records the digest in the companion, traced.
    void Seal(const uint8_t *digest, const char *reason);
    void DisposeDocument();
    // Moves the file aside: the name it got, or empty.
    std::string QuarantineFile();

    IniStructForwardReferenceTag *m_document = nullptr;
    std::string m_path;
    uint8_t m_expected[kIniChecksumSize];
    bool m_hasExpected;
    bool m_readCompanion = false; // the companion is read at the open, under the lock
    IniCompanionPolicy m_policy{}; // kOptional
    bool m_companionCurrent = false;
    bool m_refused = false; // the open changed nothing (not a regular file)
    bool m_dirty = false;
    uint64_t m_changes = 0;
    bool m_saveOnDestruction;
    bool m_escape;
    plat_lock *m_lock = nullptr;
};

// ------------------------------------------------------------------
// Checksum-validated INI files. Paths are those of the INI file; these
// functions take no lock (callers hold the file's manager or lock).
// ------------------------------------------------------------------

// Calls `visit(key, value)` for every entry of the section of `doc` in file
// order, each with its stored value (as IniGetEntryAt gives it, possibly
// null), from one look-up of the section. False (nothing visited) when the
// section does not exist. `visit` must not change the document.
bool IniVisitEntries(IniStructForwardReferenceTag *doc, const char *section,
                     const std::function<void(const char *key, const char *value)> &visit);

// The companion of P: P up to its last '.' (all of P if it has none)
// followed by ".ve5".
std::string IniChecksumFileName(const std::string &iniPath);
// Whether IniChecksumFileName(iniPath) is `name`, without making it.
bool IniChecksumFileNameIs(const std::string &iniPath, const std::string &name);
// The first free quarantine name of P today (local time): P + "_" +
// MMDDYYYY + ".bad", or, when that exists already, P + "_MMDDYYYY_2.bad",
// "_3", ...: an earlier quarantined copy is never replaced.
std::string IniQuarantineFileName(const std::string &iniPath);
// The previous version of P kept while P is being saved: P + ".prev".
std::string IniPreviousVersionName(const std::string &iniPath);

// The directory holding the file `path`, by the rule the INI engine syncs
// after a move ("/" or "\\" separate; "." when there is none).
std::string IniDirectoryOf(const std::string &path);

/*
 * Removes the previous version "NAME.prev" of the INI file, when it exists.
 * Called by a save once the companion holds the new digest (synced): the
 * removal needs no directory sync of its own, since a previous version that
 * survives a crash matches nothing and the next open removes it; the next
 * save's directory sync makes the removal durable. S_OK (also when there
 * was none); E_FAIL when it cannot be removed; E_POINTER for null.
 */
HRESULT IniDiscardPreviousVersion(const vexchar *path);

/*
 * Traces a failed step of a change to a file when the trace mask asks for
 * failures: "<what> <path> failed: <step> (errno <n>: <text>)", the error
 * left out when it is 0. Returns `result` unchanged, so that a caller can
 * return it: the step is traced, the result stays the one specified.
 */
HRESULT IniTraceStepFailure(HRESULT result, const char *what, const std::string &path, const char *step, int error);

/*
 * Replaces the file `path` with `size` bytes as the engine replaces a file
 * it writes: through a temporary file beside it, synced, moved onto the
 * file, the directory synced. S_OK; E_FAIL with the failing step traced as
 * IniTraceStepFailure does ("<what> <path> failed: ..."), the file as it
 * was (except after a failed directory sync) and the temporary file gone.
 */
HRESULT IniReplaceFileTraced(const char *what, const std::string &path, const void *bytes, size_t size);

/*
 * Reads the 16 bytes of the companion into a new array in *digest (free
 * it with delete[]): S_OK. 1 with *digest null when the companion cannot
 * be opened (absent); E_FAIL with *digest null when fewer than 16 bytes
 * can be read or anything else fails; E_POINTER for null arguments.
 */
HRESULT ReadChecksumFile(const vexchar *path, uint8_t **digest);
bool ChecksumFileExists(const vexchar *path);
/*
 * Replaces the companion with the 16 bytes: written to a temporary file
 * beside it, synced, moved over it, the directory synced (never written in
 * place, so it is never empty or short and a hard link in its place is
 * replaced, not written through). S_OK; E_FAIL when a step failed (the
 * companion as it was); E_UNEXPECTED for any other error.
 */
HRESULT WriteChecksumFile(const vexchar *path, const uint8_t *bytes);
/*
 * Renames the INI file to its first free quarantine name (if it exists),
 * deletes its companion (if it exists) and its previous version (if it
 * exists: it matched nothing either). S_OK, E_FAIL (a file operation
 * failed) or E_UNEXPECTED.
 */
HRESULT QuarantineIniFile(const vexchar *path);

// The 8-bit form of a wide path, as every file call takes it.
std::string IniPathToAnsi(const vexchar *path);

#endif
