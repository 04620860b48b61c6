/*
 * Wildcard directory search and case-insensitive comparison.
 *
 * Failures throw the error classes of zo/kel/Exceptions.h with the source
 * "zo/kel/osdep/FindFiles".
 */
#ifndef ZO_KEL_OSDEP_FINDFILES_H
#define ZO_KEL_OSDEP_FINDFILES_H

#include <stdint.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "zo/kel/StringBase.h"
#include "zo/kel/Vector.h"


namespace zo {
namespace kel {
namespace osdep {

// Flags of FindFiles.
enum : uint32_t {
    // Keep names starting with '.' (never "." or "..").
    FindFilesIncludeHidden = 0x1,
    // Keep only directories, returned with a trailing "/".
    FindFilesDirectoriesOnly = 0x2,
    // After the search, append directory + "/." and directory + "/..".
    FindFilesAddDotEntries = 0x8,
};

// Fills `result` (cleared first) with directory + "/" + name for every
// entry of the pattern's directory whose name matches the pattern's last
// component, in directory order. The directory is the text before the last
// '/' or '\'; a pattern without either searches ".", and a pattern ending
// in a separator finds nothing. A directory that cannot be opened throws
// PosixError; with `noThrow` nothing of the library's error tree is thrown and
// such a failure gives an empty result.
Vector<String> &FindFiles(Vector<String> &result, const String &pattern, uint32_t flags, bool noThrow);

// FindFiles without throwing, each match given with its status, as it is
// found, to `visit` (which may take the path's text; nothing is kept for
// the matches). The path is the 8-bit directory + "/" + name; the status is
// plat_stat's, looked up from the listed directory's descriptor (one call a
// match instead of a walk from the root). A match whose status cannot be
// read is left out, and so is every match when the directory cannot be
// listed. FindFilesAddDotEntries is ignored; FindFilesDirectoriesOnly keeps
// directories (without the trailing "/").
typedef std::function<void(std::string &path, const struct stat &status)> FoundFileVisitor;
void VisitFilesWithStatus(const String &pattern, uint32_t flags, const FoundFileVisitor &visit);

// Whole-name match: '*' matches any run (also none), '?' exactly one
// character, every other character itself after toupper in the C locale
// (zo/kel/Letters.h), whatever the process's locale.
bool WildcardMatch(const char *pattern, const char *name);

// Compares after toupper in the C locale (zo/kel/Letters.h) unit by unit,
// whatever the process's locale, and returns the difference of the first
// pair that differs (or of the pair where one string ends). Null counts as
// empty.
int CompareNoCase(const char16_t *a, const char16_t *b);
int CompareNoCase(const char *a, const char *b);
inline int CompareNoCase(const String &a, const String &b) { return CompareNoCase(a.c_str(), b.c_str()); }
inline int CompareNoCase(const String8 &a, const String8 &b) { return CompareNoCase(a.c_str(), b.c_str()); }

} // namespace osdep
} // namespace kel
} // namespace zo

#endif
