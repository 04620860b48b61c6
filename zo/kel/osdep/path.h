/*
 * Paths and file operations on the controller's file system.
 *
 * Paths use '/' as separator; a device is named by a leading path such as
 * "/c", or in the device-qualified form "dev:/x". Paths are wide in the
 * interface and go to the OS as 8-bit text in the system code page. Every
 * file-system call goes through the target layer (vexplatform/target.h).
 *
 * Unless said otherwise, file operations need absolute paths and throw
 * zo::kel::exception::InvalidArgument for a relative one; failing OS calls
 * throw the error classes of zo/kel/Exceptions.h (source "zo/kel/osdep/path").
 */
#ifndef ZO_KEL_OSDEP_PATH_H
#define ZO_KEL_OSDEP_PATH_H

#include <stdint.h>

#include "zo/kel/StringBase.h"

namespace zo {
namespace kel {
namespace osdep {

// "/c/tmp/" (with the trailing separator).
String GetTempDirectory();
// "/c/zo-rt/system" (without one).
String GetSystemDirectory();

// Absolute: without a ':' the path starts with '/'; with one, the character
// right after the first ':' is '/' ("dev:/x"). So "/c/a:b" and "c:x" are
// relative. A null path is relative.
bool PathIsAbsolute(const char16_t *path);
bool PathIsAbsolute(const char *path);
inline bool PathIsAbsolute(const String &path) { return PathIsAbsolute(path.c_str()); }
inline bool PathIsAbsolute(const String8 &path) { return PathIsAbsolute(path.c_str()); }

// `tail` when it is absolute or `base` is empty; otherwise base + tail with
// one '/' between them (none added when base already ends with '/').
String JoinPath(const String &base, const String &tail);
String8 JoinPath(const String8 &base, const String8 &tail);

// Appends '/' unless the path ends with one; an empty path throws
// InvalidArgument.
void AppendSeparator(String &path);

// The path without its last component and the separators before it:
// /c/a/b -> /c/a, /c/a/b/ -> /c/a/b, /c -> /, a name without '/' -> "".
// A path of separators only is returned whole.
String ParentPath(const String &path);

// The text after the last '/' ("" when the path ends with '/'; the whole
// path when it has none).
String FileNamePart(const String &path);

// True when the path names a regular file. A relative path throws
// InvalidArgument.
bool FileExists(const String &path);
// True when the path is absolute and names a directory. Never throws.
bool DirectoryExists(const String &path);

// Removes a file. A relative path throws InvalidArgument, a failure
// PosixError; with `ignoreErrors` neither is thrown (and a relative path is
// left alone).
void RemoveFile(const String &path, bool ignoreErrors = false);

// Copies `source` to `destination`. An existing destination file without
// `overwrite` throws FileAlreadyExists; copying a file onto itself does
// nothing; a failing copy throws PosixError.
void CopyFile(const String &source, const String &destination, bool overwrite);

// Moves `source` to `destination`, replacing an existing destination file.
// Between devices the file is copied and the source removed. A failure
// throws PosixError and leaves the source in place.
void MoveFile(const String &source, const String &destination);

// Creates one directory. Already there (or any failure other than a missing
// parent) throws ObjectAlreadyExists; a missing parent throws AccessDenied
// ("Access denied: " + path).
void MakeDirectory(const String &path);

// Creates every missing directory leading to the file path `path`; pass a
// directory with a trailing '/' to create the directory itself.
void MakeDirectoryPath(const String &path);

// Suspends the calling task for that many system clock ticks.
void Sleep(uint32_t ticks);

} // namespace osdep
} // namespace kel
} // namespace zo

#endif
