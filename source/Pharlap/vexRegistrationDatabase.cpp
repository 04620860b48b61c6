/*
 * The registration database: opening it against its checksum companion,
 * saving it with a new digest, quarantining a damaged one, and the
 * registrar's settings kept in its section "KIV".
 *
 * The database is a checksum-validated INI file like the jar. Its companion
 * is read, and a quarantine decided, while the database's lock is held, so
 * that another process's save cannot slip in between and make a good
 * database look damaged. A save keeps the previous version until the
 * companion holds the new digest, so an interrupted save is rolled back at
 * the next open instead of costing the database.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <memory>
#include <string>

#include "ini/CveIniMgr.h"
#include "ini/CveIniMgrValidated.h"
#include "source/Common/vexframe.h"
#include "source/Pharlap/vexPharlapRegistrar.h"
#include "source/Pharlap/vexRegistrarInternal.h"
#include "source/Pharlap/vexRegistrationScan.h"
#include "trace/vexConsoleTrace.h"
#include "ini/Cmd5vex.h"
#include "vexplatform/target.h"
#include "zo/kel/osdep/path.h"

using zo::kel::String;
using zo::kel::String8;

namespace {

std::string Ansi(const String &wide) { return IniPathToAnsi(wide.c_str()); }

// The whole value of a setting: true when present (and not cut).
bool ReadSetting(CveIniMgr *database, const char *key, std::string &value) {
    value.clear();
    return database && vex::ReadWholeValue(*database, vex::kSettingsSection, key, value);
}

// A stored number, read by the vocabulary's one rule (vex::ReadDecimal32).
bool ReadNumber(CveIniMgr *database, const char *key, uint32_t &number) {
    std::string text;
    if (!ReadSetting(database, key, text) || text.empty())
        return false;
    number = vex::Decimal32(text);
    return true;
}

// What a path holds, without opening it (a fifo would block the open).
enum class FileKind { Absent, Regular, Other, DanglingLink, Unknown };
FileKind KindOfStatus(const struct stat &st) { return S_ISREG(st.st_mode) ? FileKind::Regular : FileKind::Other; }
FileKind KindOf(const std::string &path) {
    struct stat st;
    if (plat_stat(path.c_str(), &st) == 0)
        return KindOfStatus(st);
    if (errno != ENOENT)
        return FileKind::Unknown;
    // Nothing to follow: a link that leads nowhere, or nothing at all. The
    // name is looked at without the file's lock, so another process may
    // have made it since (its first start creates the database): what the
    // name holds now decides, and only a link still leading nowhere is one.
    const int fd = plat_open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return FileKind::Absent;
    const int looked = fstat(fd, &st);
    const int lookError = errno;
    plat_close(fd);
    if (looked != 0) {
        errno = lookError;
        return FileKind::Unknown;
    }
    if (!S_ISLNK(st.st_mode))
        return KindOfStatus(st);
    if (plat_stat(path.c_str(), &st) == 0)
        return KindOfStatus(st);
    return errno == ENOENT ? FileKind::DanglingLink : FileKind::Unknown;
}

// How the scan's report names what the open of the database decided
// (IniDecideState, the one decision of the checksum protocol).
vex::DatabaseOpening OpeningOf(const IniValidatedAccount &a) {
    using O = vex::DatabaseOpening;
    if (a.action == IniOpenAction::kRefuse)
        return a.facts.file.kind == IniFileKind::kNotRegular ? O::NotARegularFile : O::CompanionNotARegularFile;
    if (a.action == IniOpenAction::kQuarantine) {
        if (a.facts.companion == IniCompanionKind::kShort)
            return O::ShortCompanion;
        return a.state == IniFileState::kDamaged ? O::DigestMismatch : O::Unreadable;
    }
    switch (a.state) {
    case IniFileState::kAbsent: return O::Created;
    case IniFileState::kNoDigestYet:
    case IniFileState::kNoCompanion:
        return a.facts.companion == IniCompanionKind::kPlaceholder ? O::Placeholder : O::WithoutDigest;
    default: return O::Verified; // valid, or an interrupted save rolled back
    }
}

} // namespace

bool vex::ReadWholeValue(CveIniMgr &database, const char *section, const char *key, std::string &value) {
    return database.ReadString(section, key, value);
}

/*
 * Only a regular file is opened as the database, and only a regular file
 * (or nothing) is its companion: a fifo would block the open for ever, a
 * directory or device cannot be read, a link that leads nowhere cannot be
 * created through. S_OK, or E_FAIL with the cause in `opening`.
 */
HRESULT vex::CheckDatabaseFiles(const std::string &path, DatabaseOpening &opening, std::string &cause) {
    switch (KindOf(path)) {
    case FileKind::Regular:
    case FileKind::Absent:
        break;
    case FileKind::DanglingLink:
        opening = DatabaseOpening::NotARegularFile;
        cause = "it is a symbolic link that leads nowhere";
        return E_FAIL;
    case FileKind::Other:
        opening = DatabaseOpening::NotARegularFile;
        cause = "it is not a regular file (a directory, fifo or device)";
        return E_FAIL;
    case FileKind::Unknown:
        opening = DatabaseOpening::NotARegularFile;
        cause = std::string("it cannot be looked at (") + strerror(errno) + ")";
        return E_FAIL;
    }
    switch (KindOf(IniChecksumFileName(path))) {
    case FileKind::Regular:
    case FileKind::Absent:
        return S_OK;
    default:
        opening = DatabaseOpening::CompanionNotARegularFile;
        cause = "its checksum file " + IniChecksumFileName(path) + " is not a regular file";
        return E_FAIL;
    }
}

HRESULT vex::ClassifyDatabase(const std::string &path, std::string &bytes, DatabaseOpening &opening) {
    bytes.clear();
    std::string cause;
    if (FAILED(CheckDatabaseFiles(path, opening, cause)))
        return E_FAIL;
    // The open's own decision (CveIniMgrValidated.h), and the text it loads.
    const IniValidatedAccount account = IniAccountOf(path, true, nullptr, IniCompanionPolicy::kRequired, UINT64_MAX);
    opening = OpeningOf(account);
    switch (account.action) {
    case IniOpenAction::kLoad:
    case IniOpenAction::kLoadAndSeal: bytes = account.facts.file.bytes; break;
    case IniOpenAction::kRestorePrevious: bytes = account.facts.previous.bytes; break;
    default: break;
    }
    return S_OK;
}

// ------------------------------------------------------------------
// The database file
// ------------------------------------------------------------------

HRESULT CvexPharlapRegistrar::OpenDatabase() {
    m_database.reset();
    const std::string path = Ansi(m_registrationFile);
    vex::DatabaseReport &report = m_startUpReport.database;
    report = vex::DatabaseReport();
    report.path = path;

    // Looked at before anything opens it: a fifo would block the open.
    std::string cause;
    if (FAILED(vex::CheckDatabaseFiles(path, report.opening, cause))) {
        report.result = E_FAIL;
        vex::ConsoleTraceFormat(vex::kConsoleTraceError, vex::kScanWarningSource, __LINE__,
                                "Error: Registration database %s not opened: %s", path.c_str(), cause.c_str());
        m_startUpReport.warnings.push_back(
            vex::ScanWarning{std::string(), std::string(), "Registration database " + path + " not opened: " + cause});
        return E_FAIL;
    }

    // Everything below happens under the database's lock: the companion
    // read, the decision of the file's state and what the open does about
    // it (CveIniMgrValidated.h). The database always has a companion: one
    // opened without a digest gets it at this open.
    CveIniFileLock lock(path.c_str());

    // The manager never saves by itself: every save goes through
    // SaveDatabase, which records the digest.
    HRESULT hr = S_OK;
    std::unique_ptr<CveIniMgr> database;
    IniValidatedAccount account;
    try {
        database.reset(new CveIniMgr(lock, path.c_str(), IniCompanionPolicy::kRequired, false, false, &account));
    } catch (...) {
        // The file failed validation and was moved aside, or could not be
        // read: start again from an empty database. What this throws passes.
        // Not a regular file (or companion): nothing was changed, and
        // nothing is opened in its place.
        report.opening = OpeningOf(account);
        if (account.action == IniOpenAction::kRefuse)
            throw;
        // The name the manager moved the file to; the name a move would
        // take when it moved nothing.
        std::string movedTo;
        try {
            throw;
        } catch (const IniFileRejected &rejected) {
            movedTo = rejected.quarantinedAs;
        } catch (...) {
        }
        report.quarantinedAs = movedTo.empty() ? IniQuarantineFileName(path) : movedTo;
        if (account.facts.companion == IniCompanionKind::kShort)
            hr = E_FAIL; // this very start rebuilds it from the fragments
        database.reset(new CveIniMgr(lock, path.c_str(), nullptr, false, false));
    }
    m_companionCurrent = database->CompanionCurrent();
    if (report.quarantinedAs.empty())
        report.opening = OpeningOf(account);
    if (report.opening == vex::DatabaseOpening::ShortCompanion || report.opening == vex::DatabaseOpening::DigestMismatch ||
        report.opening == vex::DatabaseOpening::Unreadable)
        m_startUpReport.warnings.push_back(vex::ScanWarning{
            std::string(), std::string(),
            "Registration database " + path + " was damaged (" + vex::DatabaseOpeningText(report.opening) +
                ")" + (report.quarantinedAs.empty() ? std::string() : ", moved aside to " + report.quarantinedAs) +
                ", and is rebuilt from the fragments"});
    m_database = std::move(database);
    m_databaseSaved = false;
    report.result = hr;
    return hr;
}

HRESULT CvexPharlapRegistrar::ReadDatabaseChecksum(uint8_t **digest) {
    if (!digest)
        return E_POINTER;
    HRESULT hr = ReadChecksumFile(m_registrationFile.c_str(), digest);
    if (hr == 1)
        return S_FALSE;
    return hr == S_OK ? S_OK : E_FAIL;
}

/*
 * The companion is replaced as a whole: the 16 bytes go to a temporary file
 * beside it, which is synced and then moved over the companion, and the
 * directory is synced. At every moment the companion holds either its old
 * bytes or the new ones, never a short or mixed file (a short one would get
 * the database quarantined at the next open).
 */
HRESULT CvexPharlapRegistrar::WriteDatabaseChecksum(const uint8_t *digest) {
    if (!digest)
        return E_POINTER;
    return IniReplaceFileTraced("Writing the checksum file", IniChecksumFileName(Ansi(m_registrationFile)), digest,
                                kIniChecksumSize);
}

void CvexPharlapRegistrar::QuarantineDatabase() { QuarantineIniFile(m_registrationFile.c_str()); }

bool CvexPharlapRegistrar::DatabaseIsTheFile() const {
    return m_database &&
           (!m_database->IsDirty() || (m_databaseSaved && m_database->Changes() == m_databaseSavedAt));
}

HRESULT CvexPharlapRegistrar::SaveDatabase() {
    if (!m_database || m_savesHeld)
        return S_OK;
    // Nothing changed since the companion last described the file: the
    // save would write the same bytes and the same digest again.
    if (!m_database->IsDirty() && m_companionCurrent)
        return S_OK;
    HRESULT hr = IniSaveValidated(*m_database);
    m_companionCurrent = m_database->CompanionCurrent();
    m_databaseSaved = hr == S_OK && m_companionCurrent;
    m_databaseSavedAt = m_database->Changes();
    return hr;
}

// ------------------------------------------------------------------
// Settings
// ------------------------------------------------------------------

HRESULT CvexPharlapRegistrar::StoreSetting(const char *key, const char *value, bool quoted) {
    if (!m_database)
        return E_FAIL;
    HRESULT hr = m_database->SetString(vex::kSettingsSection, key, value, quoted);
    if (FAILED(hr))
        return hr;
    return SaveDatabase();
}

HRESULT CvexPharlapRegistrar::GetSchemaVersion(uint32_t *version) {
    if (!version)
        return E_POINTER;
    return Operation("CvexPharlapRegistrar::GetSchemaVersion", [&]() -> HRESULT {
        *version = 0;
        ReadNumber(m_database.get(), vex::kSchemaVersionKey, *version);
        return S_OK;
    });
}

HRESULT CvexPharlapRegistrar::SetSchemaVersion(uint32_t version) {
    return Operation("CvexPharlapRegistrar::SetSchemaVersion", [&]() -> HRESULT {
        uint32_t stored = 0;
        if (ReadNumber(m_database.get(), vex::kSchemaVersionKey, stored) && stored == version)
            return S_OK;
        return StoreSetting(vex::kSchemaVersionKey, vex::DecimalText(version).c_str(), false);
    });
}

HRESULT CvexPharlapRegistrar::GetStorageServerCacheSize(uint32_t *bytes) {
    if (!bytes)
        return E_POINTER;
    return Operation("CvexPharlapRegistrar::GetStorageServerCacheSize", [&]() -> HRESULT {
        *bytes = vex::kDefaultServerCacheSize;
        ReadNumber(m_database.get(), vex::kCacheSizeKey, *bytes);
        return S_OK;
    });
}

HRESULT CvexPharlapRegistrar::SetStorageServerCacheSize(uint32_t bytes) {
    return Operation("CvexPharlapRegistrar::SetStorageServerCacheSize", [&]() -> HRESULT {
        return StoreSetting(vex::kCacheSizeKey, vex::DecimalText(bytes).c_str(), false);
    });
}

HRESULT CvexPharlapRegistrar::GetConfigurationPath(vexchar **path) {
    if (!path)
        return E_POINTER;
    return Operation("CvexPharlapRegistrar::GetConfigurationPath", [&]() -> HRESULT {
        *path = nullptr;
        std::string stored;
        if (!ReadSetting(m_database.get(), vex::kConfigFileKey, stored) || stored.empty())
            return verDuplicateString(u"c:\\zo-rt\\system\\config3.vex", path);
        if (strcasecmp(stored.c_str(), vex::kConfigFileName) == 0)
            stored = vex::kRegistrarSystemDirectory + stored;
        return verDuplicateString(String(stored.c_str()).c_str(), path);
    });
}

HRESULT CvexPharlapRegistrar::SetConfigurationPath(const vexchar *path) {
    if (!path)
        return E_POINTER;
    return Operation("CvexPharlapRegistrar::SetConfigurationPath", [&]() -> HRESULT {
        std::string value = IniPathToAnsi(path);
        // A line end would end the entry and start new lines of the database.
        if (value.find_first_of("\r\n") != std::string::npos)
            return E_INVALIDARG;
        std::string stored;
        if (ReadSetting(m_database.get(), vex::kConfigFileKey, stored) && !stored.empty() &&
            strcasecmp(stored.c_str(), value.c_str()) == 0)
            return S_OK;
        if (strcasecmp(value.c_str(), vex::kConfigFileName) == 0)
            value = vex::kRegistrarSystemDirectory + value;
        return StoreSetting(vex::kConfigFileKey, value.c_str(), true);
    });
}
