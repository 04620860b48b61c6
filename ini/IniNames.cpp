/*
 * The INI engine's names: the hash the indexes use and the comparison that
 * decides every look-up (see IniNames.h).
 */
#include "ini/IniNames.h"

namespace ini {

// Trims both ends before hashing, so " Key " and "Key" get the same hash, as MakeQuery's trimming
// also ensures; a blank name hashes as zero bytes.
uint32_t NameHash(const char *name, size_t length) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(name);
    const unsigned char *end = p + length;
    while (p < end && IsSpace(*p))
        ++p;
    while (end > p && IsSpace(end[-1]))
        --end;
    return TrimmedHash(p, (size_t)(end - p));
}

uint32_t NameHash(const char *name) { return NameHash(name, strlen(name)); }

namespace {

bool OnlySpace(const unsigned char *p) {
    while (IsSpace(*p))
        ++p;
    return *p == 0;
}

} // namespace

// Only the given name may be null here; the stored one is read unchecked, so the C wrappers below
// replace null first.
int CompareNames(const char *given, const char *stored) {
    const unsigned char *g = reinterpret_cast<const unsigned char *>(given ? given : "");
    const unsigned char *s = reinterpret_cast<const unsigned char *>(stored);
    while (IsSpace(*g))
        ++g;
    while (IsSpace(*s))
        ++s;
    for (;; ++g, ++s) {
        // Stored "Key" against given "Key  " yields 0, against "Key 2" yields 1.
        if (*s == 0)
            return OnlySpace(g) ? 0 : 1;
        if (*g == 0)
            return OnlySpace(s) ? 0 : -1;
        // Unsigned bytes make characters above 0x7F sort after ASCII.
        unsigned char a = Upper(*g), b = Upper(*s);
        if (a != b)
            return a < b ? -1 : 1;
    }
}

} // namespace ini

using namespace ini;

// A null section counts as an empty name, so a blank or null name yields 0 and others 1.
extern "C" int IniCompareISectionToName(const char *name, const IniSection *section) {
    return CompareNames(name, section ? section->name() : "");
}

extern "C" int IniCompareIEntryToName(const char *key, const IniEntry *entry) {
    return CompareNames(key, entry ? entry->key() : "");
}

extern "C" int IniCompareNames(const char *given, const char *stored) {
    return CompareNames(given, stored ? stored : "");
}
