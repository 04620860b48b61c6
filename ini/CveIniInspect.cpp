// Read-only inspection of INI files and their checksum companions.
#include "ini/CveIniInspect.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>

#include "ini/Cmd5vex.h"
#include "ini/IniEngine.h"
#include "ini/IniModel.h"
#include "vexplatform/target.h"
#include "zo/kel/Exceptions.h"

namespace {

// Works out which action an open of an INI file would take and which document it would end with.
// The inspection's constructor gathers the facts and a decision through IniAccountOf, parses the
// file's bytes, then follows the decision to a second document, which may be the same pointer as
// the first. Both parses run through IniParseBytes, which skips the encoding mark and feeds the
// rest to IniParseManaged from memory. The quarantine helpers work on names alone, one from
// original to copies and the other back.
const char s_source[] = "ini/CveIniInspect";

struct MemorySource {
    const char *data;
    size_t left;
};

// Once the data is used up, it still returns 0 and reports 0 bytes.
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
    const size_t n = bytes.size();
    const int start = ini::EncodingMarkLength(reinterpret_cast<const unsigned char *>(bytes.data()), n);
    if (start < 0)
        return IniResultWideEncoding;
    MemorySource source{bytes.data() + start, n - size_t(start)};
    return IniParseManaged(&source, ReadMemory, doc);
}

int IniParseManaged(void *source, LineFileBlockReadFunction read, IniStructForwardReferenceTag **doc) {
    *doc = nullptr;
    IniStructForwardReferenceTag *d = IniNew();
    if (!d)
        return IniResultNoMemory;
    IniSetReadFlags(d, kIniManagerReadFlags);
    int rc = ini::ReadDocument(d, source, read);
    if (rc != 0) {
        // The half-read document is freed here, and the caller's pointer stays null from the top
        // of the function.
        IniDispose(d);
        return rc;
    }
    *doc = d;
    return 0;
}

CveIniInspection::CveIniInspection(const CveIniFileLock &heldLock, const char *path, IniCompanionPolicy policy)
    : m_path(path ? path : "") {
    if (!path || !heldLock.HeldFor(path))
        ZO_THROW(zo::kel::exception::InvalidArgument(), s_source);
    m_account = IniAccountOf(m_path, true, nullptr, policy, kIniInspectionReadLimit);
    const IniValidatedFacts &f = m_account.facts;
    // Parsed whatever the decision was, so a damaged file still has a document to show. For
    // anything but a regular file the result stays 1.
    if (f.file.kind == IniFileKind::kRegular)
        m_parseResult = IniParseBytes(f.file.bytes, &m_document);
    m_action = m_account.action;
    int loaded = 0;
    switch (m_action) {
    case IniOpenAction::kLoad:
    case IniOpenAction::kLoadAndSeal:
        loaded = m_parseResult;
        // Shares the pointer instead of parsing twice, so every later dispose must first compare
        // the two.
        m_opened = m_document;
        break;
    case IniOpenAction::kRestorePrevious:
        loaded = IniParseBytes(f.previous.bytes, &m_opened);
        break;
    case IniOpenAction::kQuarantine:
    case IniOpenAction::kCreate: IniParseBytes(std::string(), &m_opened); break;
    case IniOpenAction::kRefuse:
    case IniOpenAction::kNotKnown: break;
    }
    // The open loads what it decided on; a text the reader refuses is then
    // quarantined in its turn, and the open starts empty.
    IniOpenAction after = IniActionAfterReading(m_action, loaded);
    if (after != m_action) {
        if (m_opened && m_opened != m_document)
            IniDispose(m_opened);
        m_opened = nullptr;
        IniParseBytes(std::string(), &m_opened);
        m_action = after;
    }
}

CveIniInspection::~CveIniInspection() {
    if (m_opened != m_document)
        IniDispose(m_opened);
    IniDispose(m_document);
}

std::string CveIniInspection::ActionText() const {
    // The text is made from a copy carrying the final action, so m_account keeps the decision made
    // before the text was parsed.
    IniValidatedAccount a = m_account;
    a.action = m_action;
    return IniOpenActionText(a);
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
    // "/c/a.ini" gives "/c", while "/a.ini" and a bare "a.ini" both give "/".
    std::string dir = slash == std::string::npos ? "/" : path.substr(0, slash == 0 ? 1 : slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    auto digits = Digits;
    if (DIR *d = plat_opendir(dir.c_str())) {
        while (struct dirent *e = plat_readdir(d)) {
            const std::string n = e->d_name;
            // NAME _ MMDDYYYY [_N] .bad
            size_t at = name.size();
            // The 13 is an underscore, eight digits and ".bad": a 10-character name needs an entry
            // of at least 23. This length test comes first because the later ones index into the
            // entry.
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
    // Byte order, not age: the month leads the date, and "_10" sorts before "_2".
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
    // Exactly eight digits after the last underscore are taken as the date; any other count must
    // be the "_N" part. For "a.ini_MMDDYYYY_2.bad", end moves from 16 to 14 and the date's
    // underscore is found at 5, giving "a.ini".
    if (end - lastUnderscore - 1 != 8 || !Digits(path, lastUnderscore + 1, 8)) {
        // "_N" after the date.
        if (end - lastUnderscore < 2 || !Digits(path, lastUnderscore + 1, end - lastUnderscore - 1))
            return "";
        end = lastUnderscore;
        // Keeps the step back of 9 inside the file name, with at least one character left before
        // the date.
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
        // High half first, so the byte 0xA3 becomes "a3".
        s += hex[digest[i] >> 4];
        s += hex[digest[i] & 15];
    }
    return s;
}
