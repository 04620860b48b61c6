/*
 * Read-only inspection of an INI file and its checksum companion: the file
 * is read once, its MD5 digest compared with the companion's, and its bytes
 * parsed with the INI manager's read flags. Nothing is created, changed or
 * quarantined, whatever state the file is in (damaged, UTF-16, unreadable):
 * the inspection only reports it. Tools that look at a controller's files
 * use it instead of a manager, which would quarantine a damaged file.
 *
 * The caller holds the file's lock (CveIniFileLock) for as long as it relies
 * on what was read, so no save of another task or process falls between the
 * read of the file and the read of its companion.
 */
#ifndef VEXUTILS_INI_CVEINIINSPECT_H
#define VEXUTILS_INI_CVEINIINSPECT_H

#include <stdint.h>

#include <string>
#include <vector>

#include "ini/CveIniMgr.h"

struct IniStructForwardReferenceTag;

class CveIniInspection {
public:
    enum Checksum {
        kValid,          // the companion holds the file's digest
        kMismatch,       // the companion holds another digest (or the placeholder)
        kNoCompanion,    // no companion: nothing to compare with
        kShortCompanion, // the companion is there but holds fewer than 16 bytes
        kUnreadable,     // the file itself could not be read
        kAbsent          // there is no such file
    };

    // Inspects `path`; `heldLock` must be the held lock of that path
    // (InvalidArgument is thrown otherwise, as by the manager).
    CveIniInspection(const CveIniFileLock &heldLock, const char *path);
    ~CveIniInspection();
    CveIniInspection(const CveIniInspection &) = delete;
    CveIniInspection &operator=(const CveIniInspection &) = delete;

    const std::string &Path() const { return m_path; }
    bool Exists() const { return m_exists; }
    Checksum State() const { return m_state; }
    // errno of a failed read (kUnreadable), else 0.
    int ReadError() const { return m_readError; }
    // The bytes read (empty when none could be).
    const std::string &Bytes() const { return m_bytes; }
    bool HasDigest() const { return m_hasDigest; }
    const uint8_t *Digest() const { return m_digest; }
    bool HasStored() const { return m_hasStored; }
    const uint8_t *Stored() const { return m_stored; }
    // The companion holds sixteen '0' characters (written before the first digest).
    bool StoredIsPlaceholder() const;

    // The INI engine's result of parsing the bytes: 0, -3 for a UTF-16 or
    // UTF-32 text, -12 without memory; 1 when the file could not be read.
    int ParseResult() const { return m_parseResult; }
    // The parsed document (owned by the inspection), or null when parsing
    // failed or the file could not be read.
    IniStructForwardReferenceTag *Document() const { return m_document; }

    // "valid", "mismatch", "no_companion", "short_companion", "unreadable", "absent".
    static const char *StateName(Checksum state);

private:
    std::string m_path;
    bool m_exists = false;
    Checksum m_state = kAbsent;
    int m_readError = 0;
    std::string m_bytes;
    bool m_hasDigest = false;
    uint8_t m_digest[kIniChecksumSize] = {};
    bool m_hasStored = false;
    uint8_t m_stored[kIniChecksumSize] = {};
    int m_parseResult = 1;
    IniStructForwardReferenceTag *m_document = nullptr;
};

/*
 * Parses INI text held in memory exactly as a manager reads a file (the
 * encoding marks, the manager's read flags) into a new document that the
 * caller frees with IniDispose. Returns the engine's result (0, -3, -12);
 * *doc is null unless it is 0.
 */
int IniParseBytes(const std::string &bytes, IniStructForwardReferenceTag **doc);

/*
 * The quarantined copies of the file at `path` beside it: the first of a
 * day "NAME_MMDDYYYY.bad", later ones that day "NAME_MMDDYYYY_N.bad",
 * sorted by name. Target paths.
 */
std::vector<std::string> IniQuarantinedCopies(const std::string &path);

/*
 * The file a quarantined copy was made of: "DIR/NAME" for
 * "DIR/NAME_MMDDYYYY.bad" or "DIR/NAME_MMDDYYYY_N.bad"; "" when the name is
 * not a quarantine name. Reads nothing; linear in the length of the name.
 */
std::string IniQuarantinedOriginal(const std::string &path);

// 32 lower-case hex digits of a digest.
std::string IniDigestHex(const uint8_t *digest);

#endif
