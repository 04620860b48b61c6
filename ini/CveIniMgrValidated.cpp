/*
 * The protocol of checksum-validated INI files
 * ============================================
 *
 * A validated file NAME (the jar "vexjar.ini", the registration database
 * "vex.ver", a settings file that was given a companion) consists of up to
 * three files side by side:
 *
 *     NAME        the text
 *     STEM.ve5    its companion: absent, the placeholder (sixteen '0') or the
 *                 MD5 digest of NAME's bytes as last saved
 *     NAME.prev   NAME's previous version, while a save is under way
 *
 * Everything below happens under NAME's lock (CveIniFileLock: a lock file
 * of its own, released by the system when its holder dies).
 *
 * Invariants
 *
 *   (1) NAME is only ever replaced by a move of a synced temporary file
 *       (NAME.TMP), the directory synced after: at every moment it holds a
 *       whole text, the old one or the new one.
 *   (2) The companion is written the same way (STEM.ve5.TMP, synced, moved,
 *       the directory synced), never in place: it is only ever absent, the
 *       placeholder or a whole digest, never empty or short, and a hard link
 *       planted in its place is replaced, not written through.
 *   (3) When the companion holds a digest that NAME does not match, NAME.prev
 *       exists and matches it, unless something outside this protocol
 *       changed a file (a hand edit, a disk fault): that is what "damaged"
 *       means.
 *   (4) The placeholder means one thing for every validated file: "a first
 *       save stopped before its digest; no fault damaged the file". Such a
 *       file is opened without a check (traced) and given its digest at that
 *       same open.
 *
 * A save (IniSaveValidated, IniSaveValidatedBytes), step by step, with what
 * a crash right after the step leaves and what the next open then does:
 *
 *   S1. No companion yet: the placeholder is written (by a move).
 *       Crash: companion absent or placeholder, NAME unchanged.
 *       Next open: no digest yet (or no companion) -> opens NAME as it is
 *       and seals it (for a file that must have a companion).
 *   S2. NAME is kept as NAME.prev (a hard link; a synced copy where links
 *       are refused).
 *       Crash: NAME unchanged and matching the companion -> valid, the stale
 *       NAME.prev discarded; or the placeholder -> as S1.
 *   S3. NAME is replaced by the new text (invariant 1).
 *       Crash before the move: as S2. After it: NAME new, the companion
 *       still the old digest, NAME.prev the old text -> interrupted save:
 *       NAME.prev is moved back over NAME (the last completed save; the
 *       interrupted save never returned to its caller). Under the
 *       placeholder: no digest yet -> the new text is opened and sealed.
 *   S4. The new digest replaces the companion (invariant 2).
 *       Crash: NAME new and matching -> valid; NAME.prev discarded.
 *   S5. NAME.prev is removed (not synced: one that survives a crash matches
 *       nothing and the next open removes it).
 *
 * The open (CveIniMgr::Open with a check):
 *
 *   O1. The lock is taken.
 *   O2. The facts are gathered: NAME, read whole if it is a regular file
 *       (a fifo or a device is never opened for reading); the companion;
 *       NAME.prev, only when NAME does not match a digest.
 *   O3. IniDecideState decides, from the facts alone:
 *
 *       NAME          companion             NAME.prev     state             open
 *       ------------  --------------------  ------------  ----------------  ----------------
 *       not regular   any                   -             unreadable        refuses
 *       regular       not regular           -             unreadable        refuses
 *       unreadable    any                   -             unreadable        quarantines
 *       absent        digest                matches it    interrupted save  restores
 *       absent        other                 -             absent            creates (seals*)
 *       regular       short                 -             damaged           quarantines
 *       regular       placeholder           -             no digest yet     opens, seals
 *       regular       absent, required*     -             no digest yet     opens, seals
 *       regular       absent, optional      -             no companion      opens
 *       regular       digest, matches       -             valid             opens
 *       regular       digest, no match      matches it    interrupted save  restores
 *       regular       digest, no match      other         damaged           quarantines
 *
 *       (* the jar and the database must always have a companion)
 *   O4. The manager acts on the decision; the inspection (CveIniInspect)
 *       only reports it, with what the open would do.
 *
 * A quarantine moves NAME to its first free ".bad" name and removes its
 * companion and NAME.prev; an empty file takes its place.
 */
#include "ini/CveIniMgrValidated.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>

#include "ini/Cmd5vex.h"
#include "ini/CveIniInspect.h"
#include "ini/CveIniMgrPrivate.h"
#include "ini/IniModel.h"
#include "ini/IniTextEdit.h"
#include "vexplatform/target.h"
#include "zo/kel/StringBase.h"

namespace {

// Opens `path` for reading if it is a regular file of at most `limit`
// bytes: the descriptor, with r.kind kRegular and r.size the size found;
// or -1, with r.kind (and r.error) saying why not.
int OpenRegularFile(const std::string &path, uint64_t limit, IniFileRead &r) {
    struct stat st;
    if (plat_stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            r.kind = IniFileKind::kAbsent;
        } else {
            r.kind = IniFileKind::kUnreadable;
            r.error = errno;
        }
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        r.kind = IniFileKind::kNotRegular;
        return -1;
    }
    // Non-blocking, and checked again on the descriptor: a fifo put in the
    // file's place after the stat is not waited on, nor read.
    int fd = plat_open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        r.kind = errno == ENOENT ? IniFileKind::kAbsent : IniFileKind::kUnreadable;
        r.error = r.kind == IniFileKind::kUnreadable ? errno : 0;
        return -1;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        r.kind = IniFileKind::kNotRegular;
        plat_close(fd);
        return -1;
    }
    r.size = (uint64_t)st.st_size;
    if (r.size > limit) {
        r.kind = IniFileKind::kTooLarge;
        plat_close(fd);
        return -1;
    }
    r.kind = IniFileKind::kRegular;
    return fd;
}

// Reads from `fd` until `size` bytes are in or the file ends: how many,
// or -1 with errno set.
ssize_t ReadUpTo(int fd, char *to, size_t size) {
    size_t filled = 0;
    while (filled < size) {
        const ssize_t got = plat_read(fd, to + filled, size - filled);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (got == 0)
            break;
        filled += (size_t)got;
    }
    return (ssize_t)filled;
}

// What the parser is handed at a time is taken from a chunk of this size.
constexpr size_t kParseChunk = 64u << 10;

// An open file handed to the parser as it is read: each chunk is added to
// the digest when it is read, and the parser's blocks are cut from it as
// IniParseBytes cuts them from the whole (full blocks, after the encoding
// mark), so that the document is the one the bytes would give.
struct DigestingSource {
    DigestingSource(int file, uint64_t most, char *room) : fd(file), limit(most), chunk(room) {}

    int fd;
    uint64_t limit;
    char *chunk;
    size_t at = 0, held = 0; // the chunk's unread part is [at, held)
    uint64_t filled = 0;     // bytes read (and digested)
    Cmd5vex md5;
    int error = 0;           // errno of a failed read
    bool tooLarge = false;   // grew past the limit while it was read
    bool ended = false;      // the end of the file was read
    bool started = false;    // the first chunk was read (its mark tested)

    // Reads the next chunk: false at the end of the file or a failure.
    bool Refill() {
        at = held = 0;
        if (ended || error || tooLarge)
            return false;
        const ssize_t got = ReadUpTo(fd, chunk, kParseChunk);
        if (got < 0) {
            error = errno ? errno : EIO;
            return false;
        }
        if (got == 0) {
            ended = true;
            return false;
        }
        if (filled + (uint64_t)got > limit) {
            tooLarge = true;
            return false;
        }
        md5.Update(chunk, (size_t)got);
        filled += (uint64_t)got;
        held = (size_t)got;
        return true;
    }
};

int ReadDigesting(void *source, void *buffer, size_t size, size_t *bytesRead) {
    DigestingSource &s = *static_cast<DigestingSource *>(source);
    char *to = static_cast<char *>(buffer);
    *bytesRead = 0;
    while (*bytesRead < size) {
        if (s.at == s.held) {
            if (!s.Refill())
                return s.error || s.tooLarge ? IniResultReadFailed : 0;
            if (!s.started) {
                s.started = true;
                // A chunk holds the file's first 4 bytes when it has them.
                const int mark = ini::EncodingMarkLength(reinterpret_cast<const unsigned char *>(s.chunk), s.held);
                if (mark < 0)
                    return IniResultWideEncoding;
                s.at = (size_t)mark;
                continue;
            }
        }
        const size_t n = std::min(size - *bytesRead, s.held - s.at);
        memcpy(to + *bytesRead, s.chunk + s.at, n);
        s.at += n;
        *bytesRead += n;
    }
    return 0;
}

} // namespace

IniFileRead IniReadRegularFile(const std::string &path, uint64_t limit) {
    IniFileRead r;
    const int fd = OpenRegularFile(path, limit, r);
    if (fd < 0)
        return r;
    try {
        // Read straight into the string, sized as the file was at the
        // fstat; then on until the end, in case it grew meanwhile.
        r.bytes.resize((size_t)r.size);
        ssize_t got = ReadUpTo(fd, &r.bytes[0], r.bytes.size());
        if (got >= 0 && (size_t)got < r.bytes.size()) {
            // Shrank while it was read: what was there.
            r.bytes.resize((size_t)got);
        } else if (got >= 0) {
            char more[4096];
            while ((got = ReadUpTo(fd, more, sizeof more)) > 0) {
                if (r.bytes.size() + (size_t)got > limit) {
                    // Grew while it was read: still no more than the limit.
                    r.kind = IniFileKind::kTooLarge;
                    break;
                }
                r.bytes.append(more, (size_t)got);
                if ((size_t)got < sizeof more)
                    break;
            }
        }
        if (got < 0) {
            r.kind = IniFileKind::kUnreadable;
            r.error = errno ? errno : EIO;
        }
    } catch (const std::bad_alloc &) {
        r.kind = IniFileKind::kUnreadable;
        r.error = ENOMEM;
    }
    plat_close(fd);
    if (r.kind != IniFileKind::kRegular) {
        r.bytes.clear();
        r.bytes.shrink_to_fit();
        return r;
    }
    r.size = r.bytes.size();
    Cmd5vex::Digest(r.bytes.data(), r.bytes.size(), r.digest);
    return r;
}

IniParsedRead::~IniParsedRead() {
    if (document)
        IniDispose(document);
}

IniFileRead IniReadRegularFile(const std::string &path, uint64_t limit, IniParsedRead &parsed) {
    if (parsed.document)
        IniDispose(parsed.Take());
    parsed.result = IniResultNoFile;
    IniFileRead r;
    const int fd = OpenRegularFile(path, limit, r);
    if (fd < 0)
        return r;
    std::unique_ptr<char[]> chunk(new (std::nothrow) char[kParseChunk]);
    if (!chunk) {
        plat_close(fd);
        r.kind = IniFileKind::kUnreadable;
        r.error = ENOMEM;
        return r;
    }
    DigestingSource source(fd, limit, chunk.get());
    IniStructForwardReferenceTag *document = nullptr;
    const int rc = IniParseManaged(&source, ReadDigesting, &document);
    // A parse that stopped early (a wide text, no memory) leaves the rest
    // of the file to the digest.
    while (source.Refill()) {
    }
    plat_close(fd);
    if (source.error) {
        r.kind = IniFileKind::kUnreadable;
        r.error = source.error;
    } else if (source.tooLarge) {
        r.kind = IniFileKind::kTooLarge;
    }
    if (r.kind != IniFileKind::kRegular) {
        if (document)
            IniDispose(document);
        return r;
    }
    r.size = source.filled;
    source.md5.Final(r.digest);
    parsed.document = document;
    parsed.result = rc;
    return r;
}

void IniReadCompanion(const std::string &iniPath, IniValidatedFacts &facts) {
    // A companion is 16 bytes; a longer one counts by its first 16.
    IniFileRead c = IniReadRegularFile(IniChecksumFileName(iniPath), 4096);
    memset(facts.stored, 0, sizeof facts.stored);
    switch (c.kind) {
    case IniFileKind::kNotRegular: facts.companion = IniCompanionKind::kNotRegular; return;
    case IniFileKind::kAbsent:
    case IniFileKind::kUnreadable: // one that cannot be opened counts as absent
        facts.companion = IniCompanionKind::kAbsent;
        return;
    case IniFileKind::kTooLarge: // far more than 16 bytes: its first 16 would be read
    case IniFileKind::kRegular: break;
    }
    if (c.kind == IniFileKind::kTooLarge) {
        FILE *f = plat_fopen(IniChecksumFileName(iniPath).c_str(), "rb");
        size_t got = f ? plat_fread(facts.stored, 1, kIniChecksumSize, f) : 0;
        if (f)
            plat_fclose(f);
        facts.companion = got == kIniChecksumSize ? IniCompanionKind::kDigest : IniCompanionKind::kShort;
    } else if (c.bytes.size() < kIniChecksumSize) {
        facts.companion = IniCompanionKind::kShort;
        return;
    } else {
        memcpy(facts.stored, c.bytes.data(), kIniChecksumSize);
        facts.companion = IniCompanionKind::kDigest;
    }
    if (facts.companion == IniCompanionKind::kDigest &&
        memcmp(facts.stored, kIniChecksumPlaceholder, kIniChecksumSize) == 0)
        facts.companion = IniCompanionKind::kPlaceholder;
}

namespace {

void Decide(IniValidatedAccount &a, IniFileState state, IniOpenAction action, const char *reason) {
    a.state = state;
    a.action = action;
    a.reason = reason;
}

bool PreviousMatches(const IniValidatedFacts &f) {
    return f.companion == IniCompanionKind::kDigest && f.previous.kind == IniFileKind::kRegular &&
           memcmp(f.previous.digest, f.stored, kIniChecksumSize) == 0;
}

} // namespace

void IniDecideState(IniValidatedAccount &a) {
    const IniValidatedFacts &f = a.facts;
    const bool required = f.policy == IniCompanionPolicy::kRequired;
    switch (f.file.kind) {
    case IniFileKind::kNotRegular:
        return Decide(a, IniFileState::kUnreadable, IniOpenAction::kRefuse, "it is not a regular file");
    case IniFileKind::kUnreadable:
        return Decide(a, IniFileState::kUnreadable, IniOpenAction::kQuarantine, "it cannot be read");
    case IniFileKind::kTooLarge:
        return Decide(a, IniFileState::kUnreadable, IniOpenAction::kNotKnown,
                      "it is larger than an inspection reads");
    case IniFileKind::kAbsent:
        if (PreviousMatches(f))
            return Decide(a, IniFileState::kInterruptedSave, IniOpenAction::kRestorePrevious,
                          "it is missing and its previous version matches the companion");
        return Decide(a, IniFileState::kAbsent, IniOpenAction::kCreate, "there is no such file");
    case IniFileKind::kRegular: break;
    }
    switch (f.companion) {
    case IniCompanionKind::kNotRegular:
        return Decide(a, IniFileState::kUnreadable, IniOpenAction::kRefuse, "its companion is not a regular file");
    case IniCompanionKind::kShort:
        return Decide(a, IniFileState::kDamaged, IniOpenAction::kQuarantine,
                      "its companion holds fewer than 16 bytes");
    case IniCompanionKind::kPlaceholder:
        return Decide(a, IniFileState::kNoDigestYet, IniOpenAction::kLoadAndSeal,
                      "its companion holds the placeholder: a first save stopped before its digest");
    case IniCompanionKind::kAbsent:
        if (required)
            return Decide(a, IniFileState::kNoDigestYet, IniOpenAction::kLoadAndSeal, "it has no companion yet");
        return Decide(a, IniFileState::kNoCompanion, IniOpenAction::kLoad, "it has no companion: nothing to check");
    case IniCompanionKind::kDigest: break;
    }
    if (memcmp(f.file.digest, f.stored, kIniChecksumSize) == 0)
        return Decide(a, IniFileState::kValid, IniOpenAction::kLoad, "its companion holds its digest");
    if (PreviousMatches(f))
        return Decide(a, IniFileState::kInterruptedSave, IniOpenAction::kRestorePrevious,
                      "a save was interrupted: the companion holds the digest of its previous version");
    return Decide(a, IniFileState::kDamaged, IniOpenAction::kQuarantine,
                  "it matches neither its companion nor a previous version");
}

namespace {

// IniAccountOf once the file is read (`file`).
IniValidatedAccount AccountOf(IniFileRead &&file, const std::string &path, bool readCompanion,
                              const uint8_t *expected, IniCompanionPolicy policy, uint64_t limit) {
    IniValidatedAccount a;
    IniValidatedFacts &f = a.facts;
    f.policy = policy;
    f.file = std::move(file);
    if (expected) {
        memcpy(f.stored, expected, kIniChecksumSize);
        f.companion = memcmp(expected, kIniChecksumPlaceholder, kIniChecksumSize) == 0
                          ? IniCompanionKind::kPlaceholder
                          : IniCompanionKind::kDigest;
    } else if (readCompanion) {
        IniReadCompanion(path, f);
    } else {
        f.companion = IniCompanionKind::kAbsent;
        f.policy = IniCompanionPolicy::kOptional;
    }
    const bool fileMatches =
        f.file.kind == IniFileKind::kRegular && memcmp(f.file.digest, f.stored, kIniChecksumSize) == 0;
    if (f.companion == IniCompanionKind::kDigest && !fileMatches &&
        (f.file.kind == IniFileKind::kRegular || f.file.kind == IniFileKind::kAbsent))
        f.previous = IniReadRegularFile(IniPreviousVersionName(path), limit);
    IniDecideState(a);
    return a;
}

} // namespace

IniValidatedAccount IniAccountOf(const std::string &path, bool readCompanion, const uint8_t *expected,
                                 IniCompanionPolicy policy, uint64_t limit) {
    return AccountOf(IniReadRegularFile(path, limit), path, readCompanion, expected, policy, limit);
}

IniValidatedAccount IniAccountOf(const std::string &path, bool readCompanion, const uint8_t *expected,
                                 IniCompanionPolicy policy, uint64_t limit, IniParsedRead &parsed) {
    return AccountOf(IniReadRegularFile(path, limit, parsed), path, readCompanion, expected, policy, limit);
}

IniOpenAction IniActionAfterReading(IniOpenAction decided, int parseResult) {
    const bool loads = decided == IniOpenAction::kLoad || decided == IniOpenAction::kLoadAndSeal ||
                       decided == IniOpenAction::kRestorePrevious;
    return loads && parseResult != 0 ? IniOpenAction::kQuarantine : decided;
}

const char *IniFileStateName(IniFileState state) {
    switch (state) {
    case IniFileState::kValid: return "valid";
    case IniFileState::kNoDigestYet: return "no_digest_yet";
    case IniFileState::kNoCompanion: return "no_companion";
    case IniFileState::kInterruptedSave: return "interrupted_save";
    case IniFileState::kDamaged: return "damaged";
    case IniFileState::kUnreadable: return "unreadable";
    case IniFileState::kAbsent: break;
    }
    return "absent";
}

const char *IniOpenActionName(IniOpenAction action) {
    switch (action) {
    case IniOpenAction::kLoad: return "load";
    case IniOpenAction::kLoadAndSeal: return "load_and_seal";
    case IniOpenAction::kRestorePrevious: return "restore_previous";
    case IniOpenAction::kQuarantine: return "quarantine";
    case IniOpenAction::kCreate: return "create";
    case IniOpenAction::kRefuse: return "refuse";
    case IniOpenAction::kNotKnown: break;
    }
    return "not_known";
}

std::string IniOpenActionText(const IniValidatedAccount &a) {
    switch (a.action) {
    case IniOpenAction::kLoad: return "opens it as it is";
    case IniOpenAction::kLoadAndSeal: return "opens it without a check and records its digest";
    case IniOpenAction::kRestorePrevious:
        return "restores the last completed save from its previous version (.prev) and opens that";
    case IniOpenAction::kQuarantine: return "quarantines it (moved aside under a .bad name) and starts an empty file";
    case IniOpenAction::kCreate: return "creates it empty";
    case IniOpenAction::kRefuse: return "refuses to open it and changes nothing";
    case IniOpenAction::kNotKnown: break;
    }
    return "cannot be told without reading it whole";
}

// ------------------------------------------------------------------
// The save
// ------------------------------------------------------------------

namespace {

// S1: a file without a companion gets the placeholder before anything else
// changes, so that a crash from here on never leaves a digest-less file
// that must have one looking damaged. Failures are left to the digest's
// write to report.
void WritePlaceholderIfMissing(const std::string &path) {
    // Only a companion that is not there at all: one that merely failed to
    // be read still holds a digest that must not be lost.
    const zo::kel::String wide(path.c_str());
    if (!ChecksumFileExists(wide.c_str()))
        WriteChecksumFile(wide.c_str(), kIniChecksumPlaceholder);
}

} // namespace

HRESULT IniSaveValidated(CveIniMgr &manager, void (*afterFile)(), void (*afterDigest)()) {
    const std::string path = manager.Path();
    WritePlaceholderIfMissing(path);
    uint8_t *digest = nullptr;
    // S2 and S3: the previous version kept, the file replaced.
    manager.m_companionCurrent = false;
    HRESULT hr = manager.SaveWithChecksum(&digest);
    std::unique_ptr<uint8_t[]> digestOwner(digest);
    if (afterFile)
        afterFile();
    if (SUCCEEDED(hr) && digest) {
        const zo::kel::String wide(path.c_str());
        // S4, then S5 once the companion describes the new file. Kept when
        // the companion could not be written: the next open goes back to it.
        hr = WriteChecksumFile(wide.c_str(), digest);
        if (hr == S_OK) {
            manager.m_companionCurrent = true;
            vexini::DiscardPreviousVersion(path);
        }
        if (afterDigest)
            afterDigest();
    }
    return hr;
}

HRESULT IniSaveValidatedBytes(const char *path, const std::string &bytes) {
    if (!path)
        return E_POINTER;
    WritePlaceholderIfMissing(path);
    if (FAILED(vexini::KeepPreviousVersion(path)))
        return IniTraceStepFailure(E_FAIL, "Saving", path, "keeping the previous version", errno);
    if (IniReplaceFileBytes(path, bytes) != 0)
        return IniTraceStepFailure(E_FAIL, "Saving", path, "replacing it through a temporary file", errno);
    uint8_t digest[Cmd5vex::kDigestSize];
    Cmd5vex::Digest(bytes.data(), bytes.size(), digest);
    const zo::kel::String wide(path);
    if (WriteChecksumFile(wide.c_str(), digest) != S_OK)
        return E_FAIL; // the previous version stays: the next open goes back to it
    // Saved: a previous version that cannot be removed now matches nothing
    // and goes at the next open.
    vexini::DiscardPreviousVersion(path);
    return S_OK;
}
