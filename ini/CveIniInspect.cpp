// Read-only inspection of INI files and their checksum companions.
#include "ini/CveIniInspect.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>

#include "ini/Cmd5vex.h"
#include "ini/IniEngine.h"
#include "vexplatform/target.h"
#include "zo/kel/Exceptions.h"

namespace {

const char s_source[] = "ini/CveIniInspect";

struct MemorySource {
    const char *data;
    size_t left;
};

int ReadMemory(void *source, void *buffer, size_t size, size_t *bytesRead) {
    MemorySource *m = static_cast<MemorySource *>(source);
    size_t n = std::min(size, m->left);
    memcpy(buffer, m->data, n);
    m->data += n;
    m->left -= n;
    *bytesRead = n;
    return 0;
}

} // namespace

int IniParseBytes(const std::string &bytes, IniStructForwardReferenceTag **doc) {
    *doc = nullptr;
    const unsigned char *b = reinterpret_cast<const unsigned char *>(bytes.data());
    size_t n = bytes.size();
    // The encoding marks, as IniReadStream tests them.
    if (n >= 4 && ((b[0] == 0xFF && b[1] == 0xFE && b[2] == 0 && b[3] == 0) ||
                   (b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF)))
        return IniResultWideEncoding;
    size_t start = n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF ? 3 : 0;
    if (start == 0 && n >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF)))
        return IniResultWideEncoding;
    IniStructForwardReferenceTag *d = IniNew();
    if (!d)
        return IniResultNoMemory;
    IniSetReadFlags(d, kIniManagerReadFlags);
    MemorySource source{bytes.data() + start, n - start};
    LineFile *lines = LineFileCreate(&source, ReadMemory);
    int rc = lines ? IniParse(d, IniLineFileInputFunction, lines) : IniResultNoMemory;
    LineFileDispose(lines);
    if (rc != 0) {
        IniDispose(d);
        return rc;
    }
    *doc = d;
    return 0;
}

CveIniInspection::CveIniInspection(const CveIniFileLock &heldLock, const char *path) : m_path(path ? path : "") {
    if (!path || !heldLock.HeldFor(path))
        ZO_THROW(zo::kel::exception::InvalidArgument(), s_source);
    struct stat st;
    m_exists = plat_stat(path, &st) == 0;
    if (!m_exists) {
        m_state = kAbsent;
        return;
    }
    FILE *f = plat_fopen(path, "rb");
    bool readable = f != nullptr;
    if (!f) {
        m_readError = errno;
    } else {
        char buf[65536];
        size_t got;
        while ((got = plat_fread(buf, 1, sizeof buf, f)) > 0)
            m_bytes.append(buf, got);
        if (ferror(f)) {
            readable = false;
            m_readError = errno ? errno : EIO;
            m_bytes.clear();
        }
        plat_fclose(f);
    }
    if (readable) {
        Cmd5vex::Digest(m_bytes.data(), m_bytes.size(), m_digest);
        m_hasDigest = true;
        m_parseResult = IniParseBytes(m_bytes, &m_document);
    }

    // The companion, read as ReadChecksumFile reads it: one that cannot be
    // opened counts as absent, fewer than 16 bytes as short.
    bool companion = false;
    if (FILE *c = plat_fopen(IniChecksumFileName(m_path).c_str(), "rb")) {
        companion = true;
        m_hasStored = plat_fread(m_stored, 1, sizeof m_stored, c) == sizeof m_stored;
        plat_fclose(c);
    }
    if (!readable)
        m_state = kUnreadable;
    else if (!companion)
        m_state = kNoCompanion;
    else if (!m_hasStored)
        m_state = kShortCompanion;
    else
        m_state = memcmp(m_stored, m_digest, sizeof m_digest) == 0 ? kValid : kMismatch;
}

CveIniInspection::~CveIniInspection() { IniDispose(m_document); }

bool CveIniInspection::StoredIsPlaceholder() const {
    return m_hasStored && memcmp(m_stored, kIniChecksumPlaceholder, kIniChecksumSize) == 0;
}

const char *CveIniInspection::StateName(Checksum state) {
    switch (state) {
    case kValid: return "valid";
    case kMismatch: return "mismatch";
    case kNoCompanion: return "no_companion";
    case kShortCompanion: return "short_companion";
    case kUnreadable: return "unreadable";
    default: return "absent";
    }
}

namespace {

bool Digits(const std::string &s, size_t from, size_t count) {
    if (from + count > s.size())
        return false;
    for (size_t i = from; i < from + count; ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

} // namespace

std::vector<std::string> IniQuarantinedCopies(const std::string &path) {
    std::vector<std::string> found;
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "/" : path.substr(0, slash == 0 ? 1 : slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    auto digits = Digits;
    if (DIR *d = plat_opendir(dir.c_str())) {
        while (struct dirent *e = plat_readdir(d)) {
            const std::string n = e->d_name;
            // NAME _ MMDDYYYY [_N] .bad
            size_t at = name.size();
            if (n.size() < at + 13 || n.compare(0, at, name) != 0 || n[at] != '_' || !digits(n, at + 1, 8) ||
                n.compare(n.size() - 4, 4, ".bad") != 0)
                continue;
            size_t rest = at + 9; // after the date
            size_t end = n.size() - 4;
            if (rest != end) {
                // "_N": a later quarantine of the same day.
                if (n[rest] != '_' || end - rest < 2 || !digits(n, rest + 1, end - rest - 1))
                    continue;
            }
            found.push_back(dir + (dir == "/" ? "" : "/") + n);
        }
        plat_closedir(d);
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::string IniQuarantinedOriginal(const std::string &path) {
    // NAME _ MMDDYYYY [_N] .bad, NAME not empty.
    const size_t nameStart = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
    if (path.size() < nameStart + 14 || path.compare(path.size() - 4, 4, ".bad") != 0)
        return "";
    size_t end = path.size() - 4; // one past the date, or past "_N"
    size_t lastUnderscore = path.rfind('_', end - 1);
    if (lastUnderscore == std::string::npos || lastUnderscore < nameStart)
        return "";
    if (end - lastUnderscore - 1 != 8 || !Digits(path, lastUnderscore + 1, 8)) {
        // "_N" after the date.
        if (end - lastUnderscore < 2 || !Digits(path, lastUnderscore + 1, end - lastUnderscore - 1))
            return "";
        end = lastUnderscore;
        if (end < nameStart + 10)
            return "";
        lastUnderscore = end - 9;
        if (path[lastUnderscore] != '_' || !Digits(path, lastUnderscore + 1, 8))
            return "";
    }
    if (lastUnderscore <= nameStart)
        return "";
    return path.substr(0, lastUnderscore);
}

std::string IniDigestHex(const uint8_t *digest) {
    static const char hex[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < kIniChecksumSize; ++i) {
        s += hex[digest[i] >> 4];
        s += hex[digest[i] & 15];
    }
    return s;
}
