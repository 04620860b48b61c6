#include "zo/kel/osdep/FindFiles.h"

#include <ctype.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include "vexplatform/target.h"
#include "zo/kel/Exceptions.h"
#include "zo/kel/Letters.h"
#include "zo/kel/osdep/path.h"

namespace zo {
namespace kel {
namespace osdep {

namespace {

const char s_source[] = "zo/kel/osdep/FindFiles";

int Upper(unsigned unit) { return int(UpperC(unit)); }

template <typename Unit>
int Compare(const Unit *a, const Unit *b) {
    typedef typename std::make_unsigned<Unit>::type U;
    static const Unit empty[1] = {0};
    if (!a)
        a = empty;
    if (!b)
        b = empty;
    for (;; ++a, ++b) {
        int ua = Upper(U(*a)), ub = Upper(U(*b));
        if (ua != ub || *a == 0 || *b == 0)
            return ua - ub;
    }
}

bool SameLetter(char a, char b) { return UpperC(a) == UpperC(b); }

} // namespace

bool WildcardMatch(const char *pattern, const char *name) {
    if (!pattern)
        pattern = "";
    if (!name)
        name = "";
    // Greedy match with one backtracking point: the last '*' seen and the
    // name position it was tried at. Linear in practice, never exponential.
    const char *star = nullptr;
    const char *resume = nullptr;
    while (*name) {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' || (*pattern && SameLetter(*pattern, *name))) {
            ++pattern;
            ++name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*')
        ++pattern;
    return *pattern == 0;
}

int CompareNoCase(const char16_t *a, const char16_t *b) { return Compare(a, b); }
int CompareNoCase(const char *a, const char *b) { return Compare(a, b); }

namespace {

// The directory and the mask of a pattern: the text before and after the
// last '/' or '\'; false for a pattern ending in a separator.
bool SplitPattern(const String &pattern, String &directory, String &mask) {
    String::size_type slash = pattern.rfind(u'/');
    String::size_type backslash = pattern.rfind(u'\\');
    String::size_type separator = slash;
    if (separator == String::npos || (backslash != String::npos && backslash > separator))
        separator = backslash;
    if (separator == String::npos) {
        directory = u".";
        mask = pattern;
        return true;
    }
    if (separator + 1 == pattern.length())
        return false;
    directory = pattern.substr(0, separator);
    mask = pattern.substr(separator + 1);
    return true;
}

bool Hidden(const char *name, uint32_t flags) {
    return strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || (!(flags & FindFilesIncludeHidden) && name[0] == '.');
}

// The directory of a pattern, opened for a search, with the mask in 8 bits.
struct OpenedSearch {
    String directory;
    String8 mask8;
    DIR *dir = nullptr;
    ~OpenedSearch() {
        if (dir)
            plat_closedir(dir);
    }
};

// False when there is nothing to search (a pattern ending in a separator);
// otherwise true, with search.dir null (errno set) when the directory
// cannot be opened.
bool OpenSearch(const String &pattern, OpenedSearch &search) {
    String mask;
    if (!SplitPattern(pattern, search.directory, mask))
        return false;
    search.mask8 = String8(mask.c_str(), mask.length());
    search.dir = plat_opendir(String8(search.directory.c_str(), search.directory.length()).c_str());
    return true;
}

Vector<String> &Search(Vector<String> &result, const String &pattern, uint32_t flags, bool noThrow) {
    result.clear();
    OpenedSearch search;
    if (!OpenSearch(pattern, search))
        return result;
    if (!search.dir) {
        if (noThrow)
            return result;
        ZO_THROW(PosixError(), s_source);
    }
    String prefix = search.directory + u'/';
    while (struct dirent *entry = plat_readdir(search.dir)) {
        const char *name = entry->d_name;
        if (!WildcardMatch(search.mask8.c_str(), name))
            continue;
        String full = prefix + String(name);
        if (flags & FindFilesDirectoriesOnly) {
            if (!DirectoryExists(full))
                continue;
            full.append(1, u'/');
        }
        if (Hidden(name, flags))
            continue;
        result.push_back(full);
    }
    if (flags & FindFilesAddDotEntries) {
        result.push_back(search.directory + u"/.");
        result.push_back(search.directory + u"/..");
    }
    return result;
}

void SearchWithStatus(const String &pattern, uint32_t flags, const FoundFileVisitor &visit) {
    OpenedSearch search;
    if (!OpenSearch(pattern, search) || !search.dir)
        return;
    const String8 directory8(search.directory.c_str(), search.directory.length());
    const std::string prefix = std::string(directory8.c_str(), directory8.length()) + '/';
    std::string path;
    struct stat status;
    while (struct dirent *entry = plat_readdir(search.dir)) {
        const char *name = entry->d_name;
        if (!WildcardMatch(search.mask8.c_str(), name) || Hidden(name, flags))
            continue;
        path.assign(prefix).append(name);
        if (plat_stat_entry(search.dir, path.c_str(), &status) != 0)
            continue;
        if ((flags & FindFilesDirectoriesOnly) && !S_ISDIR(status.st_mode))
            continue;
        visit(path, status);
    }
}

} // namespace

Vector<String> &FindFiles(Vector<String> &result, const String &pattern, uint32_t flags, bool noThrow) {
    if (!noThrow)
        return Search(result, pattern, flags, false);
    try {
        return Search(result, pattern, flags, true);
    } catch (const exception::Exception &) {
        // A name that cannot be converted: nothing found.
        result.clear();
        return result;
    }
}

void VisitFilesWithStatus(const String &pattern, uint32_t flags, const FoundFileVisitor &visit) {
    try {
        SearchWithStatus(pattern, flags, visit);
    } catch (const exception::Exception &) {
        // A name that cannot be converted (the pattern's, before any
        // entry is read): nothing found.
    }
}

} // namespace osdep
} // namespace kel
} // namespace zo
