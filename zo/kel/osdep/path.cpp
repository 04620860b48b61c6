#include "zo/kel/osdep/path.h"

#include <errno.h>
#include <limits.h>

#include "vexplatform/target.h"
#include "zo/kel/Exceptions.h"

namespace zo {
namespace kel {
namespace osdep {

namespace {

const char s_source[] = "zo/kel/osdep/path";

using exception::AccessDenied;
using exception::FileAlreadyExists;
using exception::InvalidArgument;
using exception::ObjectAlreadyExists;

template <typename Unit>
bool IsAbsolute(const Unit *path) {
    if (!path)
        return false;
    for (const Unit *p = path; *p; ++p)
        if (*p == Unit(':'))
            return p[1] == Unit('/');
    return path[0] == Unit('/');
}

template <typename StringType>
StringType Join(const StringType &base, const StringType &tail) {
    typedef typename StringType::value_type Unit;
    if (IsAbsolute(tail.c_str()) || base.empty())
        return tail;
    if (base.endsWith(Unit('/')))
        return base + tail;
    StringType joined(base);
    joined.append(1, Unit('/'));
    joined.append(tail);
    return joined;
}

String8 Narrow(const String &path) { return String8(path.c_str(), path.length()); }

void RequireAbsolute(const String &path) {
    if (!PathIsAbsolute(path))
        ZO_THROW(InvalidArgument(), s_source);
}

bool StatPath(const String8 &path, struct stat *st) { return plat_stat(path.c_str(), st) == 0; }

bool IsRegularFile(const String8 &path) {
    struct stat st;
    return StatPath(path, &st) && S_ISREG(st.st_mode);
}

// True when both names lead to one existing file (aliases such as
// "/c/tmp/a" and "/c/tmp/./a" included): copying such a file onto itself
// would truncate it, and removing the "destination" of such a move would
// remove the source.
bool SameFile(const String8 &a, const String8 &b) {
    if (a == b)
        return true;
    struct stat sa, sb;
    return StatPath(a, &sa) && StatPath(b, &sb) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void Copy(const String8 &source, const String8 &destination) {
    if (copy(source.c_str(), destination.c_str()) != OK)
        ZO_THROW(PosixError(), s_source);
}

void Unlink(const String8 &path) {
    if (plat_unlink(path.c_str()) != 0)
        ZO_THROW(PosixError(), s_source);
}

// Moving between devices: the destination is replaced by a copy and the
// source removed. A copy that fails part-way is removed again, so no
// truncated file is left under the destination's name.
void MoveByCopying(const String8 &source, const String8 &destination) {
    if (IsRegularFile(destination))
        Unlink(destination);
    if (copy(source.c_str(), destination.c_str()) != OK) {
        int err = errno;
        if (IsRegularFile(destination))
            plat_unlink(destination.c_str());
        errno = err;
        ZO_THROW(PosixError(), s_source);
    }
    Unlink(source);
}

} // namespace

String GetTempDirectory() { return String(u"/c/tmp/"); }

String GetSystemDirectory() { return String(u"/c/zo-rt/system"); }

bool PathIsAbsolute(const char16_t *path) { return IsAbsolute(path); }
bool PathIsAbsolute(const char *path) { return IsAbsolute(path); }

String JoinPath(const String &base, const String &tail) { return Join(base, tail); }
String8 JoinPath(const String8 &base, const String8 &tail) { return Join(base, tail); }

void AppendSeparator(String &path) {
    if (path.empty())
        ZO_THROW(InvalidArgument(), s_source);
    if (!path.endsWith(u'/'))
        path.append(1, u'/');
}

String ParentPath(const String &path) {
    String::size_type length = path.length();
    String::size_type start = 0;
    while (start < length && path[start] == u'/')
        ++start;
    if (start == length)
        return path;
    // The last separator after the leading ones; the leading run itself is
    // kept, so the parent of "/c" is "/".
    String::size_type end = length;
    while (end > start && path[end - 1] != u'/')
        --end;
    if (end == start)
        return path.substr(0, start);
    --end; // the separator itself
    while (end > start && path[end - 1] == u'/')
        --end;
    return path.substr(0, end);
}

String FileNamePart(const String &path) {
    String::size_type slash = path.rfind(u'/');
    if (slash == String::npos)
        return path;
    return path.substr(slash + 1);
}

bool FileExists(const String &path) {
    RequireAbsolute(path);
    return IsRegularFile(Narrow(path));
}

bool DirectoryExists(const String &path) {
    try {
        if (!PathIsAbsolute(path))
            return false;
        struct stat st;
        return StatPath(Narrow(path), &st) && S_ISDIR(st.st_mode);
    } catch (...) {
        // A name that cannot even be converted names no directory.
        return false;
    }
}

void RemoveFile(const String &path, bool ignoreErrors) {
    if (!PathIsAbsolute(path)) {
        // A relative name would reach outside the target's file system;
        // with errors ignored it is simply left alone.
        if (ignoreErrors)
            return;
        ZO_THROW(InvalidArgument(), s_source);
    }
    String8 name = Narrow(path);
    if (plat_unlink(name.c_str()) != 0 && !ignoreErrors)
        ZO_THROW(PosixError(), s_source);
}

void CopyFile(const String &source, const String &destination, bool overwrite) {
    RequireAbsolute(source);
    RequireAbsolute(destination);
    String8 from = Narrow(source), to = Narrow(destination);
    if (!overwrite && IsRegularFile(to))
        ZO_THROW(FileAlreadyExists(), s_source);
    if (SameFile(from, to))
        return;
    Copy(from, to);
}

void MoveFile(const String &source, const String &destination) {
    RequireAbsolute(source);
    RequireAbsolute(destination);
    String8 from = Narrow(source), to = Narrow(destination);
    if (SameFile(from, to))
        return;
    // The rename replaces an existing destination in one step, so a move
    // that fails leaves both files as they were. Only a file system that
    // refuses to rename onto an existing file gets the destination removed
    // first.
    if (plat_rename(from.c_str(), to.c_str()) == 0)
        return;
    int err = errno;
    if (err == EEXIST && IsRegularFile(to)) {
        Unlink(to);
        if (plat_rename(from.c_str(), to.c_str()) == 0)
            return;
        err = errno;
    }
    if (err == EXDEV) {
        MoveByCopying(from, to);
        return;
    }
    errno = err;
    ZO_THROW(PosixError(), s_source);
}

void MakeDirectory(const String &path) {
    RequireAbsolute(path);
    String8 name = Narrow(path);
    if (plat_mkdir(name.c_str(), 0777) == 0)
        return;
    if (errno == ENOENT) {
        String8 message("Access denied: ");
        message.append(name);
        ZO_THROW(AccessDenied(message), s_source);
    }
    ZO_THROW(ObjectAlreadyExists(), s_source);
}

void MakeDirectoryPath(const String &path) {
    RequireAbsolute(path);
    String::size_type last = path.rfind(u'/');
    if (last == String::npos)
        ZO_THROW(InvalidArgument(), s_source);
    String directory = path.substr(0, last + 1);
    if (directory.empty())
        ZO_THROW(InvalidArgument(), s_source);
    for (String::size_type slash = directory.find(u'/'); slash != String::npos;) {
        String::size_type next = directory.find(u'/', slash + 1);
        String prefix = next == String::npos ? directory : directory.substr(0, next);
        if (!DirectoryExists(prefix)) {
            try {
                MakeDirectory(prefix);
            } catch (const ObjectAlreadyExists &) {
                // Another task may have created it since the test above.
                if (!DirectoryExists(prefix))
                    throw;
            }
        }
        slash = next;
    }
}

void Sleep(uint32_t ticks) { taskDelay(ticks > uint32_t(INT_MAX) ? INT_MAX : int(ticks)); }

} // namespace osdep
} // namespace kel
} // namespace zo
