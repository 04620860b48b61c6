// Checksum companions and quarantine of INI files, and the helpers the
// manager shares with them.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <new>

#include "ini/Cmd5vex.h"
#include "ini/CveIniMgr.h"
#include "ini/CveIniMgrPrivate.h"
#include "ini/IniModel.h"
#include "trace/veTracer.h"
#include "vexplatform/target.h"
#include "vexutils/vextrace.h"
#include "zo/kel/Exceptions.h"
#include "zo/kel/AbsTime.h"
#include "zo/kel/StringBase.h"
#include "zo/kel/osdep/AbsTimeToString.h"
#include "zo/kel/osdep/path.h"

using zo::kel::String;
using zo::kel::String8;

namespace vexini {

static const char s_source[] = "ini/CveIniMgr";

void ThrowLockError(int err) {
    errno = err;
    ZO_THROW(zo::kel::osdep::PosixError(), s_source);
}

void MakeParentDirectories(const std::string &path) {
    try {
        zo::kel::osdep::MakeDirectoryPath(String(path.c_str()));
    } catch (const zo::kel::exception::Exception &) {
        // Left for the creation of the file to report.
    }
}

HRESULT DigestOfStream(FILE *file, uint8_t digest[16]) {
    if (fseek(file, 0, SEEK_END) != 0)
        return E_FAIL;
    long size = ftell(file);
    if (size < 0 || fseek(file, 0, SEEK_SET) != 0)
        return E_FAIL;
    uint8_t *bytes = new (std::nothrow) uint8_t[size > 0 ? (size_t)size : 1];
    if (!bytes)
        return E_OUTOFMEMORY;
    HRESULT hr = S_OK;
    if (size > 0 && plat_fread(bytes, 1, (size_t)size, file) != (size_t)size)
        hr = E_FAIL;
    else
        Cmd5vex::Digest(bytes, (size_t)size, digest);
    delete[] bytes;
    return hr;
}

std::string QuarantinePath(const std::string &path, bool withCompanion) {
    const String file(path.c_str());
    const String companion(IniChecksumFileName(path).c_str());
    const String previous(IniPreviousVersionName(path).c_str());
    std::string movedTo;
    if (zo::kel::osdep::FileExists(file)) {
        // The first free name: earlier copies of the day are kept.
        movedTo = IniQuarantineFileName(path);
        zo::kel::osdep::MoveFile(file, String(movedTo.c_str()));
    }
    if (withCompanion && zo::kel::osdep::FileExists(companion))
        zo::kel::osdep::RemoveFile(companion);
    if (zo::kel::osdep::FileExists(previous))
        zo::kel::osdep::RemoveFile(previous);
    return movedTo;
}

int SyncDirectoryOf(const std::string &path) { return plat_fsync_dir(IniDirectoryOf(path).c_str()); }

namespace {

// Copies `from` to `to` (created or truncated) and syncs the copy.
bool CopySynced(const std::string &from, const std::string &to) {
    FILE *in = plat_fopen(from.c_str(), "rb");
    if (!in)
        return false;
    FILE *out = plat_fopen(to.c_str(), "wbx");
    if (!out) {
        plat_fclose(in);
        return false;
    }
    bool ok = true;
    char buffer[8192];
    for (;;) {
        size_t got = plat_fread(buffer, 1, sizeof buffer, in);
        if (got > 0 && plat_fwrite(buffer, 1, got, out) != got) {
            ok = false;
            break;
        }
        if (got < sizeof buffer) {
            ok = !ferror(in);
            break;
        }
    }
    ok = ok && plat_fsync_file(out) == 0;
    ok = plat_fclose(out) == 0 && ok;
    plat_fclose(in);
    return ok;
}

} // namespace

HRESULT KeepPreviousVersion(const std::string &path) {
    const std::string previous = IniPreviousVersionName(path);
    int linked = plat_link(path.c_str(), previous.c_str());
    if (linked != 0 && errno == EEXIST) {
        // A stale one, left by a save that failed or a removal that did not
        // happen: replaced.
        if (plat_unlink(previous.c_str()) != 0 && errno != ENOENT)
            return E_FAIL;
        linked = plat_link(path.c_str(), previous.c_str());
    }
    if (linked != 0) {
        if (errno == ENOENT)
            return S_OK; // no file yet: nothing to go back to
        // No hard links here: a copy that has reached the device, made as a
        // new file (one left in its place, perhaps a link to another file,
        // is removed first, never written through).
        if ((plat_unlink(previous.c_str()) != 0 && errno != ENOENT) || !CopySynced(path, previous)) {
            plat_unlink(previous.c_str());
            return E_FAIL;
        }
    }
    // No directory sync of its own: the new name is made durable by the
    // sync of the directory that follows the move of the save, in one
    // journal commit with it (a journalling file system commits names in
    // the order they were made, and the sync of the temporary file commits
    // the link before the move is even made). Were the link ever lost while
    // the move survived, the next open would quarantine the file as before
    // this step existed: never accept a file its companion does not
    // describe. A sync here would cost a third of the cycle's time.
    return S_OK;
}

HRESULT DiscardPreviousVersion(const std::string &path) {
    const std::string previous = IniPreviousVersionName(path);
    if (plat_unlink(previous.c_str()) != 0)
        return errno == ENOENT ? S_OK : E_FAIL;
    // Not synced here: the companion already holds the new digest (synced),
    // so a removal lost in a crash leaves a previous version that matches
    // nothing, which the next open removes; the next save's directory sync
    // makes the removal durable anyway.
    return S_OK;
}

HRESULT CopyBounded(const char *text, char *buffer, size_t size) {
    size_t length = strlen(text);
    if (length < size) {
        memcpy(buffer, text, length + 1);
        return S_OK;
    }
    memcpy(buffer, text, size - 1);
    buffer[size - 1] = '\0';
    return S_FALSE;
}

// A failure worth reporting, traced when the mask asks for failures.
void TraceFailure(const char *text) {
    if (veTracer::gs_traceMask & kTraceMaskFailure)
        veTracer::TraceOutput(' ', text, false);
}

namespace {

std::string CompanionOf(const vexchar *path) { return IniChecksumFileName(IniPathToAnsi(path)); }

} // namespace
} // namespace vexini

std::string IniPathToAnsi(const vexchar *path) {
    // The 8-bit conversion of the system code page.
    const String8 narrow(path);
    return std::string(narrow.c_str(), narrow.length());
}

namespace {

constexpr char kChecksumSuffix[] = ".ve5";

// How much of P its companion keeps: up to its last '.', or all of it.
size_t ChecksumStem(const std::string &iniPath) {
    const size_t dot = iniPath.rfind('.');
    return dot == std::string::npos ? iniPath.size() : dot;
}

} // namespace

std::string IniChecksumFileName(const std::string &iniPath) {
    return iniPath.substr(0, ChecksumStem(iniPath)) + kChecksumSuffix;
}

bool IniChecksumFileNameIs(const std::string &iniPath, const std::string &name) {
    const size_t stem = ChecksumStem(iniPath);
    return name.size() == stem + sizeof kChecksumSuffix - 1 && name.compare(0, stem, iniPath, 0, stem) == 0 &&
           name.compare(stem, std::string::npos, kChecksumSuffix) == 0;
}

std::string IniQuarantineFileName(const std::string &iniPath) {
    String stamp;
    zo::kel::osdep::AbsTimeToString(stamp, zo::kel::CurrentSystemTime(), u"_%m%d%Y", u"", 0,
                                    zo::kel::osdep::kZoneLocal, false, nullptr,
                                    zo::kel::osdep::kDecimalSeparatorLocale);
    const String8 narrow(stamp.c_str());
    const std::string dated = iniPath + narrow.c_str();
    std::string name = dated + ".bad";
    struct stat st;
    for (unsigned long n = 2; plat_stat(name.c_str(), &st) == 0; ++n)
        name = dated + "_" + std::to_string(n) + ".bad";
    return name;
}

std::string IniPreviousVersionName(const std::string &iniPath) { return iniPath + ".prev"; }

std::string IniDirectoryOf(const std::string &path) {
    char *dir = ini::DirectoryOf(path.c_str());
    if (!dir)
        throw std::bad_alloc();
    std::string result = dir;
    ini::Release(dir);
    return result;
}

HRESULT IniDiscardPreviousVersion(const vexchar *path) {
    if (!path)
        return E_POINTER;
    try {
        return vexini::DiscardPreviousVersion(IniPathToAnsi(path));
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT ReadChecksumFile(const vexchar *path, uint8_t **digest) {
    if (!digest)
        return E_POINTER;
    *digest = nullptr;
    if (!path)
        return E_POINTER;
    try {
        const std::string companion = vexini::CompanionOf(path);
        FILE *file = plat_fopen(companion.c_str(), "rb");
        if (!file)
            return 1;
        uint8_t *bytes = new (std::nothrow) uint8_t[kIniChecksumSize];
        size_t got = bytes ? plat_fread(bytes, 1, kIniChecksumSize, file) : 0;
        plat_fclose(file);
        if (got != kIniChecksumSize) {
            delete[] bytes;
            return E_FAIL;
        }
        *digest = bytes;
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

bool ChecksumFileExists(const vexchar *path) {
    if (!path)
        return false;
    try {
        return zo::kel::osdep::FileExists(String(vexini::CompanionOf(path).c_str()));
    } catch (...) {
        return false;
    }
}

HRESULT WriteChecksumFile(const vexchar *path, const uint8_t *bytes) {
    if (!path || !bytes)
        return E_POINTER;
    try {
        return IniReplaceFileTraced("Writing the checksum file", vexini::CompanionOf(path), bytes, kIniChecksumSize);
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT QuarantineIniFile(const vexchar *path) {
    if (!path)
        return E_POINTER;
    try {
        vexini::QuarantinePath(IniPathToAnsi(path));
        return S_OK;
    } catch (const zo::kel::osdep::OSException &) {
        vexini::TraceFailure("Insufficient privilege to delete cache file");
        return E_FAIL;
    } catch (...) {
        vexini::TraceFailure("Bad error trying to delete cache file");
        return E_UNEXPECTED;
    }
}

HRESULT IniTraceStepFailure(HRESULT result, const char *what, const std::string &path, const char *step, int error) {
    if (!(veTracer::gs_traceMask & kTraceMaskFailure))
        return result;
    std::string text = std::string(what) + " " + path + " failed: " + step;
    if (error != 0)
        text += " (errno " + std::to_string(error) + ": " + strerror(error) + ")";
    veTracer::TraceOutput(' ', text.c_str(), false);
    return result;
}
