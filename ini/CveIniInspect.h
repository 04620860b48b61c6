/*
 * Read-only inspection of an INI file and its checksum companion: the state
 * of the file is decided by the one function the manager's open uses
 * (IniDecideState, CveIniMgrValidated.h), and reported with what the next
 * open will do about it and the contents that open will produce. Nothing is
 * created, changed or quarantined, whatever state the file is in (damaged,
 * UTF-16, unreadable, a fifo or a device in its place): the inspection only
 * tells. Only regular files are opened, and at most kIniInspectionReadLimit
 * bytes of each are read. Tools that look at a controller's files use it
 * instead of a manager, which would act.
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
#include "ini/CveIniMgrValidated.h"

struct IniStructForwardReferenceTag;

class CveIniInspection {
public:
    // Inspects `path`; `heldLock` must be the held lock of that path
    // (InvalidArgument is thrown otherwise, as by the manager). `policy` is
    // that of the file's opener in the library (kRequired for the jar and
    // the registration database).
    CveIniInspection(const CveIniFileLock &heldLock, const char *path,
                     IniCompanionPolicy policy = IniCompanionPolicy::kOptional);
    ~CveIniInspection();
    CveIniInspection(const CveIniInspection &) = delete;
    CveIniInspection &operator=(const CveIniInspection &) = delete;

    const std::string &Path() const { return m_path; }
    const IniValidatedAccount &Account() const { return m_account; }
    // Something is there by the file's name (a regular file or not).
    bool Exists() const { return m_account.facts.file.kind != IniFileKind::kAbsent; }
    IniFileState State() const { return m_account.state; }
    // What the next open does: the decision, and then what reading the
    // text it loads decides (a text the reader refuses is quarantined).
    IniOpenAction Action() const { return m_action; }
    std::string ActionText() const;
    const char *Reason() const { return m_account.reason; }
    // errno of a failed read (state unreadable), else 0.
    int ReadError() const { return m_account.facts.file.error; }
    // The file's bytes as they are (empty when they could not be read).
    const std::string &Bytes() const { return m_account.facts.file.bytes; }
    bool HasDigest() const { return m_account.facts.file.kind == IniFileKind::kRegular; }
    const uint8_t *Digest() const { return m_account.facts.file.digest; }
    bool HasStored() const {
        return m_account.facts.companion == IniCompanionKind::kDigest ||
               m_account.facts.companion == IniCompanionKind::kPlaceholder;
    }
    const uint8_t *Stored() const { return m_account.facts.stored; }
    // The companion holds sixteen '0' characters (written before the first digest).
    bool StoredIsPlaceholder() const { return m_account.facts.companion == IniCompanionKind::kPlaceholder; }

    // The INI engine's result of parsing the file's bytes: 0, -3 for a
    // UTF-16 or UTF-32 text, -12 without memory; 1 when the file could not
    // be read.
    int ParseResult() const { return m_parseResult; }
    // The file's document as it is (owned by the inspection), or null.
    IniStructForwardReferenceTag *Document() const { return m_document; }

    // What the next open produces: the last completed save for an
    // interrupted one, an empty file after a quarantine or a creation, the
    // file itself otherwise. Null when the open would refuse the file or
    // cannot be told.
    IniStructForwardReferenceTag *OpenedDocument() const { return m_opened; }

    // "valid", "no_digest_yet", "no_companion", "interrupted_save", "damaged", "unreadable", "absent".
    static const char *StateName(IniFileState state) { return IniFileStateName(state); }

private:
    std::string m_path;
    IniValidatedAccount m_account;
    IniOpenAction m_action = IniOpenAction::kCreate;
    int m_parseResult = 1;
    IniStructForwardReferenceTag *m_document = nullptr;
    IniStructForwardReferenceTag *m_opened = nullptr; // may be m_document
};

/*
 * Parses INI text held in memory exactly as a manager reads a file (the
 * encoding marks, the manager's read flags) into a new document that the
 * caller frees with IniDispose. Returns the engine's result (0, -3, -12);
 * *doc is null unless it is 0.
 */
int IniParseBytes(const std::string &bytes, IniStructForwardReferenceTag **doc);

// The same parse of what `read` delivers from `source`, its encoding mark
// (ini::EncodingMarkLength) already tested and skipped by the caller.
int IniParseManaged(void *source, LineFileBlockReadFunction read, IniStructForwardReferenceTag **doc);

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
