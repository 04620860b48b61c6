#include "ini/CveIniMgr.h"

#include <ctype.h>
#include <errno.h>
#include <string.h>

#include <memory>
#include <new>

#include "ini/Cmd5vex.h"
#include "ini/IniEngine.h"
#include "ini/IniModel.h"
#include "zo/kel/Letters.h"
#include "ini/CveIniMgrPrivate.h"
#include "ini/CveIniInspect.h"
#include "ini/CveIniMgrValidated.h"
#include "zo/kel/StringBase.h"
#include "vexplatform/target.h"
#include "zo/kel/Exceptions.h"

static const char s_source[] = "ini/CveIniMgr";

// ------------------------------------------------------------------
// The file lock
// ------------------------------------------------------------------

namespace {

// The characters of a path's lock name, in order, each given to `take`
// (which returns false to stop); false when `take` stopped.
template <class Take> bool EachLockNameChar(const char *path, Take take) {
    for (const char *p = path ? path : ""; *p; ++p) {
        if (*p == '\\' || *p == '/' || *p == ':' || *p == '.')
            continue;
        if (!take(zo::kel::UpperC(*p)))
            return false;
    }
    return true;
}

} // namespace

std::string CveIniFileLock::LockName(const char *path) {
    std::string name;
    name.reserve(path ? strlen(path) : 0);
    EachLockNameChar(path, [&](char c) {
        name += c;
        return true;
    });
    return name;
}

bool CveIniFileLock::LockNameIs(const char *path, const std::string &name) {
    size_t at = 0;
    return EachLockNameChar(path, [&](char c) { return at < name.size() && name[at++] == c; }) && at == name.size();
}

CveIniFileLock::CveIniFileLock(const char *path) : m_name(LockName(path)), m_lock(nullptr) {
    plat_lock *lock = plat_lock_open(m_name.c_str());
    if (!lock)
        vexini::ThrowLockError(errno);
    if (plat_lock_acquire(lock, WAIT_FOREVER) != 0) {
        int err = errno;
        plat_lock_close(lock);
        vexini::ThrowLockError(err);
    }
    m_lock = lock;
}

CveIniFileLock::~CveIniFileLock() {
    if (m_lock)
        plat_lock_close(m_lock);
}

// ------------------------------------------------------------------
// The manager
// ------------------------------------------------------------------

CveIniMgr::CveIniMgr(const char *path, const uint8_t *expectedDigest, bool saveOnDestruction, bool escape)
    : m_path(path ? path : ""), m_hasExpected(expectedDigest != nullptr),
      m_saveOnDestruction(saveOnDestruction), m_escape(escape) {
    if (expectedDigest)
        memcpy(m_expected, expectedDigest, kIniChecksumSize);
    Open(nullptr, nullptr);
}

CveIniMgr::CveIniMgr(CveIniFileLock &heldLock, const char *path, const uint8_t *expectedDigest,
                     bool saveOnDestruction, bool escape)
    : m_path(path ? path : ""), m_hasExpected(expectedDigest != nullptr),
      m_saveOnDestruction(saveOnDestruction), m_escape(escape) {
    if (expectedDigest)
        memcpy(m_expected, expectedDigest, kIniChecksumSize);
    Open(&heldLock, nullptr);
}

CveIniMgr::CveIniMgr(CveIniFileLock &heldLock, const char *path, IniCompanionPolicy policy,
                     bool saveOnDestruction, bool escape, IniValidatedAccount *account)
    : m_path(path ? path : ""), m_hasExpected(false), m_readCompanion(true), m_policy(policy),
      m_saveOnDestruction(saveOnDestruction), m_escape(escape) {
    Open(&heldLock, account);
}

CveIniMgr::~CveIniMgr() {
    if (m_document) {
        if (m_saveOnDestruction)
            Save();
        IniDispose(m_document);
        m_document = nullptr;
    }
    if (m_lock)
        plat_lock_close(m_lock);
}

/*
 * Takes the lock (or uses the caller's), decides the file's state and acts
 * on it (CveIniMgrValidated.cpp). A file that fails is quarantined while
 * the lock is still held, then IniFileRejected is thrown.
 */
void CveIniMgr::Open(CveIniFileLock *heldLock, IniValidatedAccount *account) {
    std::unique_ptr<CveIniFileLock> own;
    CveIniFileLock *lock = heldLock;
    if (lock && (!lock->Held() || lock->m_name != CveIniFileLock::LockName(m_path.c_str())))
        ZO_THROW(zo::kel::exception::InvalidArgument(), s_source);
    if (!lock) {
        // Taken first: everything below happens under the file's lock.
        own.reset(new CveIniFileLock(m_path.c_str()));
        lock = own.get();
    }
    IniValidatedAccount local;
    IniValidatedAccount &decided = account ? *account : local;
    bool opened;
    try {
        opened = OpenLocked(decided);
    } catch (...) {
        DisposeDocument();
        throw;
    }
    if (!opened) {
        DisposeDocument();
        IniFileRejected rejected;
        if (!m_refused)
            rejected.quarantinedAs = QuarantineFile();
        // `own`, if any, releases the lock on the way out.
        ZO_THROW(rejected, s_source);
    }
    m_lock = lock->m_lock;
    lock->m_lock = nullptr;
}

bool CveIniMgr::OpenLocked(IniValidatedAccount &account) {
    if (m_path.empty())
        return false;
    // The whole file is read once: its digest is checked and its document
    // parsed from the same bytes, block by block as they are read. The
    // document is kept only when the decision loads the file.
    IniParsedRead parsed;
    account = IniAccountOf(m_path, m_readCompanion, m_hasExpected ? m_expected : nullptr, m_policy, UINT64_MAX,
                           parsed);
    const IniValidatedFacts &facts = account.facts;
    switch (account.action) {
    case IniOpenAction::kRefuse:
    case IniOpenAction::kNotKnown: {
        m_refused = true;
        std::string text = "Not opening " + m_path + ": " + account.reason;
        vexini::TraceFailure(text.c_str());
        return false;
    }
    case IniOpenAction::kQuarantine:
        // A file opened without a check that failed to be read is read once
        // more by the engine before it is given up.
        if (account.state == IniFileState::kUnreadable && account.facts.companion == IniCompanionKind::kAbsent &&
            m_policy == IniCompanionPolicy::kOptional)
            return Load(nullptr) == 0;
        return false;
    case IniOpenAction::kRestorePrevious:
        if (!RestorePreviousVersion())
            return false;
        m_companionCurrent = true;
        return Loaded(account, LoadBytes(facts.previous.bytes));
    case IniOpenAction::kLoad:
        // A previous version beside a matching file is left over from a save
        // that completed (or failed before the replacement).
        if (account.state == IniFileState::kValid) {
            vexini::DiscardPreviousVersion(m_path);
            m_companionCurrent = true;
        }
        return Loaded(account, LoadParsed(parsed));
    case IniOpenAction::kLoadAndSeal:
        if (!Loaded(account, LoadParsed(parsed)))
            return false;
        Seal(facts.file.digest, account.reason);
        return true;
    case IniOpenAction::kCreate: break;
    }
    vexini::MakeParentDirectories(m_path);
    // Created only when it does not exist: a file that exists but did not
    // open is never truncated; it fails (and is moved aside with its bytes).
    FILE *file = plat_fopen(m_path.c_str(), "w+x");
    if (!file)
        return false;
    m_dirty = true;
    plat_fclose(file);
    if (LoadBytes(std::string()) != 0)
        return false;
    if (m_policy == IniCompanionPolicy::kRequired && facts.companion == IniCompanionKind::kAbsent) {
        uint8_t empty[kIniChecksumSize];
        Cmd5vex::Digest("", 0, empty);
        Seal(empty, "it was created");
    }
    return true;
}

bool CveIniMgr::Loaded(IniValidatedAccount &account, int parseResult) {
    account.action = IniActionAfterReading(account.action, parseResult);
    return account.action != IniOpenAction::kQuarantine;
}

void CveIniMgr::Seal(const uint8_t *digest, const char *reason) {
    std::string text = "Opened " + m_path + " without a check (" + reason + "); its digest is recorded now";
    vexini::TraceFailure(text.c_str());
    const zo::kel::String wide(m_path.c_str());
    if (WriteChecksumFile(wide.c_str(), digest) == S_OK) {
        m_companionCurrent = true;
        vexini::DiscardPreviousVersion(m_path);
    }
}

void CveIniMgr::DisposeDocument() {
    if (m_document) {
        IniDispose(m_document);
        m_document = nullptr;
    }
}

bool CveIniMgr::RestorePreviousVersion() {
    const std::string previous = IniPreviousVersionName(m_path);
    if (plat_rename(previous.c_str(), m_path.c_str()) != 0)
        return false;
    // Durable before anything is changed on top of it. The move is done
    // either way: the file now is the one the companion describes.
    vexini::SyncDirectoryOf(m_path);
    std::string text = "Restored " + m_path + " from " + previous + ": its last save was interrupted";
    vexini::TraceFailure(text.c_str());
    return true;
}

int CveIniMgr::LoadBytes(const std::string &bytes) {
    DisposeDocument();
    IniStructForwardReferenceTag *doc = nullptr;
    int rc = IniParseBytes(bytes, &doc);
    m_document = doc;
    return rc;
}

int CveIniMgr::LoadParsed(IniParsedRead &parsed) {
    DisposeDocument();
    m_document = parsed.Take();
    return parsed.result;
}

int CveIniMgr::Load(FILE *stream) {
    DisposeDocument();
    m_document = IniNew();
    if (!m_document)
        return -12;
    IniSetReadFlags(m_document, kIniManagerReadFlags);
    int rc;
    if (!stream)
        rc = IniReadFile(m_document, m_path.c_str());
    else
        rc = fseek(stream, 0, SEEK_SET) == 0 ? IniReadStream(m_document, stream) : -1;
    // A document that did not load is not kept: saving it would replace
    // the file with what little was read.
    if (rc != 0)
        DisposeDocument();
    return rc;
}

std::string CveIniMgr::QuarantineFile() {
    // Failures of the file operations are ignored: the open fails anyway.
    // A file opened without a checksum owns no companion: one of its name
    // belongs to another file and stays.
    try {
        return vexini::QuarantinePath(m_path, m_hasExpected || m_readCompanion);
    } catch (const zo::kel::exception::Exception &) {
        return std::string();
    }
}

HRESULT CveIniMgr::GetString(const char *section, const char *key, char *buffer, size_t bufferSize) {
    if (!section || !key || !buffer)
        return E_POINTER;
    if (bufferSize == 0)
        return E_INVALIDARG;
    buffer[0] = '\0';
    if (!m_document)
        return E_FAIL;
    const char *value = nullptr;
    int rc = m_escape ? IniGetString(m_document, section, key, &value)
                      : IniGetRawString(m_document, section, key, &value);
    if (rc != 1 || !value)
        return E_FAIL;
    return vexini::CopyBounded(value, buffer, bufferSize);
}

HRESULT CveIniMgr::SetString(const char *section, const char *key, const char *value, bool quoted) {
    if (!section || !key || !value)
        return E_POINTER;
    if (!m_document)
        return E_FAIL;
    if (IniSetString(m_document, section, key, value, quoted ? 1 : 0, m_escape ? 1 : 0) != 1)
        return E_FAIL;
    m_dirty = true;
    ++m_changes;
    return S_OK;
}

HRESULT CveIniMgr::RemoveKey(const char *section, const char *key) {
    if (!section || !key)
        return E_POINTER;
    if (!m_document || IniRemoveEntry(m_document, section, key) != 1)
        return E_FAIL;
    m_dirty = true;
    ++m_changes;
    return S_OK;
}

HRESULT CveIniMgr::RemoveSection(const char *section) {
    if (!section)
        return E_POINTER;
    if (!m_document || IniRemoveSection(m_document, section) != 1)
        return E_FAIL;
    m_dirty = true;
    ++m_changes;
    return S_OK;
}

HRESULT CveIniMgr::SectionExists(const char *section) {
    if (!section)
        return E_POINTER;
    return m_document && IniSectionExists(m_document, section) == 1 ? S_OK : E_FAIL;
}

HRESULT CveIniMgr::KeyExists(const char *section, const char *key) {
    if (!section || !key)
        return E_POINTER;
    return m_document && IniEntryExists(m_document, section, key) == 1 ? S_OK : E_FAIL;
}

int CveIniMgr::GetSectionCount() { return m_document ? IniGetNumSections(m_document) : 0; }

int CveIniMgr::GetKeyCount(const char *section) {
    if (!section || !m_document)
        return 0;
    return IniGetNumEntries(m_document, section);
}

HRESULT CveIniMgr::GetSectionName(int index, char *buffer, size_t bufferSize) {
    if (!buffer)
        return E_POINTER;
    if (bufferSize == 0)
        return E_INVALIDARG;
    buffer[0] = '\0';
    const char *name = nullptr;
    if (!m_document || IniGetSectionName(m_document, index, &name) != 1 || !name)
        return E_FAIL;
    return vexini::CopyBounded(name, buffer, bufferSize);
}

HRESULT CveIniMgr::GetKeyName(const char *section, int index, char *buffer, size_t bufferSize) {
    if (!section || !buffer)
        return E_POINTER;
    if (bufferSize == 0)
        return E_INVALIDARG;
    buffer[0] = '\0';
    const char *name = nullptr;
    if (!m_document || IniGetEntryName(m_document, section, index, &name) != 1 || !name)
        return E_FAIL;
    return vexini::CopyBounded(name, buffer, bufferSize);
}

bool CveIniMgr::ReadString(const char *section, const char *key, std::string &value) {
    value.clear();
    if (!section || !key || !m_document)
        return false;
    const char *found = nullptr;
    const int rc = m_escape ? IniGetString(m_document, section, key, &found)
                            : IniGetRawString(m_document, section, key, &found);
    if (rc != 1 || !found)
        return false;
    value.assign(found);
    return true;
}

bool IniVisitEntries(IniStructForwardReferenceTag *doc, const char *section,
                     const std::function<void(const char *key, const char *value)> &visit) {
    const IniSection *found = doc && section ? IniFindSection(doc, section) : nullptr;
    if (!found)
        return false;
    const int32_t count = IniSectionEntryCount(found);
    for (int32_t i = 1; i <= count; ++i) {
        const char *key = nullptr, *value = nullptr;
        if (IniGetEntryAt(found, i, &key, &value) == 1)
            visit(key, value);
    }
    return true;
}

bool CveIniMgr::VisitEntries(const char *section,
                             const std::function<void(const char *key, const char *value)> &visit) {
    if (!section || !m_document)
        return false;
    // What the per-entry step needs, reached through one pointer: a functor
    // of one pointer is kept inside the std::function, not on the heap.
    struct Step {
        CveIniMgr *manager;
        const char *section;
        const std::function<void(const char *key, const char *value)> *visit;
    } step{this, section, &visit};
    return IniVisitEntries(m_document, section, [s = &step](const char *key, const char *value) {
        // Decoded values come from the document's one result buffer, as
        // GetString's do; the first entry of the key is the one it reads.
        if (s->manager->m_escape && IniGetString(s->manager->m_document, s->section, key, &value) != 1)
            return;
        if (value)
            (*s->visit)(key, value);
    });
}

HRESULT CveIniMgr::Save() {
    if (!m_dirty)
        return S_OK;
    // A manager whose reload failed has no document: writing "nothing"
    // over the file would destroy it.
    if (!m_document)
        return IniTraceStepFailure(E_FAIL, "Saving", m_path, "the file could not be read back after the last save",
                                        0);
    if (IniWriteFile(m_document, m_path.c_str()) != 0) {
        const ini::WriteFailure failure = ini::LastWriteFailure();
        return IniTraceStepFailure(E_FAIL, "Saving", m_path, failure.step ? failure.step : "writing it",
                                        failure.error);
    }
    return S_OK;
}

HRESULT CveIniMgr::SaveWithChecksum(uint8_t **digest) {
    if (!digest)
        return E_POINTER;
    *digest = nullptr;
    // The file about to be replaced stays as the previous version until
    // the caller has the new digest in the companion.
    if (m_dirty && m_document && vexini::KeepPreviousVersion(m_path) != S_OK)
        return IniTraceStepFailure(E_FAIL, "Saving", m_path, "keeping the previous version", errno);
    HRESULT hr = Save();
    if (hr != S_OK)
        return hr;
    DisposeDocument();
    uint8_t *result = new (std::nothrow) uint8_t[kIniChecksumSize];
    if (!result) {
        hr = E_OUTOFMEMORY;
    } else {
        FILE *file = plat_fopen(m_path.c_str(), "rb");
        if (!file) {
            hr = IniTraceStepFailure(E_FAIL, "Saving", m_path, "opening it again for its digest", errno);
        } else {
            hr = vexini::DigestOfStream(file, result);
            if (hr != S_OK)
                IniTraceStepFailure(hr, "Saving", m_path, "reading it back for its digest", errno);
            // Reloaded from the bytes just digested, unless reading failed.
            else if (Load(file) != 0)
                hr = IniTraceStepFailure(E_FAIL, "Saving", m_path, "reading it back in", errno);
            plat_fclose(file);
        }
    }
    if (!m_document && Load(nullptr) != 0 && hr == S_OK)
        hr = IniTraceStepFailure(E_FAIL, "Saving", m_path, "reading it back in", errno);
    if (hr != S_OK) {
        delete[] result;
        return hr;
    }
    *digest = result;
    return S_OK;
}
