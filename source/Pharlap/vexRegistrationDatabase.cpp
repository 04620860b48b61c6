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
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <memory>
#include <string>

#include "ini/CveIniMgr.h"
#include "source/Common/vexframe.h"
#include "source/Pharlap/vexPharlapRegistrar.h"
#include "source/Pharlap/vexRegistrarInternal.h"
#include "vexplatform/target.h"
#include "zo/kel/osdep/path.h"

using zo::kel::String;
using zo::kel::String8;

namespace {

const char kCacheSizeKey[] = "CacheSize";
const char kConfigFileKey[] = "ConfigFile";
const char kConfigFileName[] = "config3.vex";
const uint32_t kDefaultServerCacheSize = 33554432; // 32 MiB

std::string Ansi(const String &wide) { return IniPathToAnsi(wide.c_str()); }

// The whole value of a setting: true when present (and not cut).
bool ReadSetting(CveIniMgr *database, const char *key, std::string &value) {
    value.clear();
    return database && vex::ReadWholeValue(*database, vex::kSettingsSection, key, value);
}

bool ReadNumber(CveIniMgr *database, const char *key, uint32_t &number) {
    std::string text;
    if (!ReadSetting(database, key, text) || text.empty())
        return false;
    number = (uint32_t)strtoul(text.c_str(), nullptr, 10);
    return true;
}

std::string NumberText(uint32_t number) {
    char text[16];
    snprintf(text, sizeof text, "%lu", (unsigned long)number);
    return text;
}

} // namespace

bool vex::ReadWholeValue(CveIniMgr &database, const char *section, const char *key, std::string &value) {
    value.clear();
    std::string buffer(260, '\0');
    for (;;) {
        HRESULT hr = database.GetString(section, key, &buffer[0], buffer.size());
        if (hr == S_OK) {
            value.assign(buffer.c_str());
            return true;
        }
        if (hr != S_FALSE || buffer.size() >= (1u << 24))
            return false;
        buffer.assign(buffer.size() * 4, '\0');
    }
}

// ------------------------------------------------------------------
// The database file
// ------------------------------------------------------------------

HRESULT CvexPharlapRegistrar::OpenDatabase() {
    m_database.reset();
    const std::string path = Ansi(m_registrationFile);

    // Everything below happens under the database's lock: the companion
    // read, the quarantine, the open.
    CveIniFileLock lock(path.c_str());

    uint8_t *digest = nullptr;
    HRESULT hr = ReadDatabaseChecksum(&digest);
    std::unique_ptr<uint8_t[]> digestOwner(digest);
    if (hr == E_FAIL) {
        QuarantineDatabase();
    } else if (hr == S_FALSE) {
        hr = S_OK;
    }
    // The placeholder says that no digest has been recorded yet (the first
    // save stopped before writing it): the file is opened as without one.
    if (digest && memcmp(digest, kIniChecksumPlaceholder, kIniChecksumSize) == 0)
        digest = nullptr;

    // The manager never saves by itself: every save goes through
    // SaveDatabase, which records the digest.
    std::unique_ptr<CveIniMgr> database;
    m_companionCurrent = false;
    try {
        database.reset(new CveIniMgr(lock, path.c_str(), digest, false, false));
        // Opened against the digest: the companion describes the file.
        m_companionCurrent = digest != nullptr;
    } catch (...) {
        // The file failed validation and was moved aside, or could not be
        // read: start again from an empty database. What this throws passes.
        database.reset(new CveIniMgr(lock, path.c_str(), nullptr, false, false));
    }
    m_database = std::move(database);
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

HRESULT CvexPharlapRegistrar::SaveDatabase() {
    if (!m_database)
        return S_OK;
    // Nothing changed since the companion last described the file: the
    // save would write the same bytes and the same digest again.
    if (!m_database->IsDirty() && m_companionCurrent)
        return S_OK;
    if (!ChecksumFileExists(m_registrationFile.c_str()))
        WriteDatabaseChecksum(kIniChecksumPlaceholder);
    uint8_t *digest = nullptr;
    HRESULT hr = m_database->SaveWithChecksum(&digest);
    std::unique_ptr<uint8_t[]> digestOwner(digest);
    if (SUCCEEDED(hr) && digest) {
        hr = WriteDatabaseChecksum(digest);
        // The companion now describes the new file: the previous version
        // kept for an interrupted save is no longer needed. One left behind
        // is discarded by the next open that finds the file valid.
        if (hr == S_OK) {
            m_companionCurrent = true;
            IniDiscardPreviousVersion(m_registrationFile.c_str());
        }
    }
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
        return StoreSetting(vex::kSchemaVersionKey, NumberText(version).c_str(), false);
    });
}

HRESULT CvexPharlapRegistrar::GetStorageServerCacheSize(uint32_t *bytes) {
    if (!bytes)
        return E_POINTER;
    return Operation("CvexPharlapRegistrar::GetStorageServerCacheSize", [&]() -> HRESULT {
        *bytes = kDefaultServerCacheSize;
        ReadNumber(m_database.get(), kCacheSizeKey, *bytes);
        return S_OK;
    });
}

HRESULT CvexPharlapRegistrar::SetStorageServerCacheSize(uint32_t bytes) {
    return Operation("CvexPharlapRegistrar::SetStorageServerCacheSize", [&]() -> HRESULT {
        return StoreSetting(kCacheSizeKey, NumberText(bytes).c_str(), false);
    });
}

HRESULT CvexPharlapRegistrar::GetConfigurationPath(vexchar **path) {
    if (!path)
        return E_POINTER;
    return Operation("CvexPharlapRegistrar::GetConfigurationPath", [&]() -> HRESULT {
        *path = nullptr;
        std::string stored;
        if (!ReadSetting(m_database.get(), kConfigFileKey, stored) || stored.empty())
            return verDuplicateString(u"c:\\zo-rt\\system\\config3.vex", path);
        if (strcasecmp(stored.c_str(), kConfigFileName) == 0)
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
        if (ReadSetting(m_database.get(), kConfigFileKey, stored) && !stored.empty() &&
            strcasecmp(stored.c_str(), value.c_str()) == 0)
            return S_OK;
        if (strcasecmp(value.c_str(), kConfigFileName) == 0)
            value = vex::kRegistrarSystemDirectory + value;
        return StoreSetting(kConfigFileKey, value.c_str(), true);
    });
}
