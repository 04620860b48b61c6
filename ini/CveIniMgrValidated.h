/*
 * The one account of a checksum-validated INI file: the states a file can
 * be in (judged from the file, its companion "NAME.ve5" and its previous
 * version "NAME.prev"), the one function that decides them, and the save
 * that moves a file from one state to the next. The manager's open acts on
 * the state (restores, opens, seals, quarantines); the read-only inspection
 * only tells it. The protocol's steps and invariants are written down at the
 * top of CveIniMgrValidated.cpp.
 */
#ifndef VEXUTILS_INI_CVEINIMGRVALIDATED_H
#define VEXUTILS_INI_CVEINIMGRVALIDATED_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "ini/CveIniMgr.h"
#include "vexutils/vexdefs.h"

// What a validated file is, as the open finds it.
enum class IniFileState {
    kValid,           // the companion holds the file's digest
    kNoDigestYet,     // the companion holds the placeholder (a first save stopped before
                      // its digest), or is missing for a file that always has one
    kNoCompanion,     // no companion, and none is expected: nothing to check
    kInterruptedSave, // the file does not match the companion, its previous version does
    kDamaged,         // matches neither, or the companion is short
    kUnreadable,      // the file (or its companion) cannot be read, or is no regular file
    kAbsent           // no file
};

// What the open does about it.
enum class IniOpenAction {
    kLoad,            // opens the file as it is
    kLoadAndSeal,     // opens it without a check and records its digest at once
    kRestorePrevious, // moves "NAME.prev" back over the file and opens that
    kQuarantine,      // moves the file aside under its ".bad" name and starts empty
    kCreate,          // creates an empty file (and its directory)
    kRefuse,          // opens nothing and changes nothing (not a regular file)
    kNotKnown         // an inspection that did not read the file whole cannot tell
};

// One file as it was found.
enum class IniFileKind {
    kAbsent,     // no such file
    kRegular,    // a regular file, read whole (bytes and digest)
    kNotRegular, // a directory, fifo, device, socket
    kUnreadable, // a regular file that could not be opened or read (error says why)
    kTooLarge    // a regular file larger than the reader was allowed to read
};

enum class IniCompanionKind {
    kAbsent,      // no companion (or one that cannot be opened)
    kDigest,      // 16 bytes (the first 16 of a longer file)
    kPlaceholder, // sixteen '0'
    kShort,       // fewer than 16 bytes
    kNotRegular   // a directory, fifo, device in its place
};

// Whether the opener of a file expects it always to have a companion: the
// jar and the registration database do (one without is sealed at its open),
// a settings file need not (one without is a plain, unprotected file).
enum class IniCompanionPolicy { kOptional, kRequired };

struct IniFileRead {
    IniFileKind kind = IniFileKind::kAbsent;
    int error = 0;      // errno of kUnreadable
    uint64_t size = 0;  // of a regular file
    std::string bytes;  // kRegular: the whole file
    uint8_t digest[kIniChecksumSize] = {};
};

// The facts the state is decided from.
struct IniValidatedFacts {
    IniFileRead file;
    IniCompanionKind companion = IniCompanionKind::kAbsent;
    uint8_t stored[kIniChecksumSize] = {};
    IniFileRead previous; // read only when the file does not match a digest
    IniCompanionPolicy policy = IniCompanionPolicy::kOptional;
};

struct IniValidatedAccount {
    IniValidatedFacts facts;
    IniFileState state = IniFileState::kAbsent;
    IniOpenAction action = IniOpenAction::kCreate;
    const char *reason = ""; // one phrase: why this state
};

// The largest file an inspection reads; a larger one is reported, not read.
constexpr uint64_t kIniInspectionReadLimit = 64u << 20;

/*
 * Reads a file only if it is a regular one (a fifo or a device is never
 * read, and opening never blocks), at most `limit` bytes: a larger file is
 * kTooLarge with its size. Takes no lock.
 */
IniFileRead IniReadRegularFile(const std::string &path, uint64_t limit);

/*
 * A file's document parsed while its bytes are read: the same document and
 * result IniParseBytes gives for the bytes read (the manager's read flags).
 * Owns the document until taken; a document not taken is freed with it.
 */
struct IniParsedRead {
    IniParsedRead() = default;
    ~IniParsedRead();
    IniParsedRead(const IniParsedRead &) = delete;
    IniParsedRead &operator=(const IniParsedRead &) = delete;

    // The document (null unless `result` is 0), now the caller's.
    IniStructForwardReferenceTag *Take() {
        IniStructForwardReferenceTag *d = document;
        document = nullptr;
        return d;
    }

    IniStructForwardReferenceTag *document = nullptr;
    int result = IniResultNoFile; // IniParseBytes's result; meaningful for a kRegular read only
};

/*
 * IniReadRegularFile that keeps the document instead of the bytes: each
 * block read is added to the digest and handed to the parser, so that the
 * whole file is never held twice (bytes and document). `bytes` stays empty;
 * the kind, size, error and digest are what IniReadRegularFile gives.
 */
IniFileRead IniReadRegularFile(const std::string &path, uint64_t limit, IniParsedRead &parsed);

// Reads the companion of the INI file `iniPath` into `facts`.
void IniReadCompanion(const std::string &iniPath, IniValidatedFacts &facts);

/*
 * THE decision: the state of a file and what its open does, from the facts
 * alone. Pure; `facts.previous` counts only when the file does not match.
 */
void IniDecideState(IniValidatedAccount &account);

/*
 * Gathers the facts of `path` (the file, its companion, its previous version
 * when it matters) and decides. `expected` replaces the companion read from
 * disk when the caller has its digest already (an explicit check); with
 * `readCompanion` false and no `expected`, nothing is checked. The caller
 * holds the file's lock.
 */
IniValidatedAccount IniAccountOf(const std::string &path, bool readCompanion, const uint8_t *expected,
                                 IniCompanionPolicy policy, uint64_t limit);
// The same, the file parsed while it is read (IniReadRegularFile above):
// `facts.file.bytes` stays empty and the document is in `parsed`.
IniValidatedAccount IniAccountOf(const std::string &path, bool readCompanion, const uint8_t *expected,
                                 IniCompanionPolicy policy, uint64_t limit, IniParsedRead &parsed);

/*
 * What the open does once it has read the text its decision loads: a text
 * the INI reader refuses (UTF-16, no memory: `parseResult` not 0) is
 * quarantined; anything else keeps the decision.
 */
IniOpenAction IniActionAfterReading(IniOpenAction decided, int parseResult);

// "valid", "no_digest_yet", "no_companion", "interrupted_save", "damaged", "unreadable", "absent".
const char *IniFileStateName(IniFileState state);
// "load", "load_and_seal", "restore_previous", "quarantine", "create", "refuse", "not_known".
const char *IniOpenActionName(IniOpenAction action);
// What the next open does, in words ("restores the last completed save from NAME.prev").
std::string IniOpenActionText(const IniValidatedAccount &account);

/*
 * Saves a manager of a validated file by the protocol (see the notes in
 * CveIniMgrValidated.cpp): the placeholder when there is no companion yet,
 * the file replaced with its previous version kept, the digest recorded,
 * the previous version discarded. `afterFile` runs between the file's
 * replacement and the digest, `afterDigest` after it (the jar's test
 * points). S_OK, or the first failure: the file then reads (at its next
 * open) as its last completed save or as the new one, never as damaged.
 */
HRESULT IniSaveValidated(CveIniMgr &manager, void (*afterFile)() = nullptr, void (*afterDigest)() = nullptr);

/*
 * Saves `bytes` as the new text of a validated file by the same protocol
 * (what a hand edit through the tool writes). The caller holds the file's
 * lock. S_OK, or E_FAIL when a step failed (then as IniSaveValidated).
 */
HRESULT IniSaveValidatedBytes(const char *path, const std::string &bytes);

#endif
