/*
 * The one vocabulary of the registration database: its section and key
 * names, the constants stored files and console lines keep for
 * compatibility (with what they mean), how a stored number is read and
 * written, and what "the file name of a path" is. The registrar, the
 * string-resource look-up and vexctl use these instead of restating them.
 * Names are compared without regard to case by the INI engine.
 */
#ifndef VEXUTILS_COMMON_VEXREGISTRATIONNAMES_H
#define VEXUTILS_COMMON_VEXREGISTRATIONNAMES_H

#include <ctype.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

class CveIniMgr;

namespace vex {

// Sections. The last two are the registrar's own bookkeeping: which
// fragment brought each component, and when each fragment was merged.
constexpr const char kSettingsSection[] = "KIV";
constexpr const char kComponentsSection[] = "KIVComponents";
constexpr const char kContentsSection[] = "VERContentsSection";
constexpr const char kRegistrationSection[] = "Registration";

// Keys of the settings section (kSchemaVersionKey also of a dictionary).
constexpr const char kCacheSizeKey[] = "CacheSize";
constexpr const char kConfigFileKey[] = "ConfigFile";

// Keys of a component's section.
constexpr const char kIdentifierKey[] = "Identifier";
constexpr const char kFileNameKey[] = "FileName";
constexpr const char kSchemaVersionKey[] = "SchemaVersion";
constexpr const char kPrefixKey[] = "Prefix";
constexpr const char kFragmentRegisteredKey[] = "FragmentRegistered";
constexpr const char kLastInstalledSchemaVersionKey[] = "LastInstalledSchemaVersion";
constexpr const char kPnPKey[] = "PnP";
constexpr const char kBindingClassesKey[] = "BINDING_CLASSES";

// Files: the database's usual name, and what the fragments beside it match.
constexpr const char kDatabaseFileName[] = "vex.ver";
constexpr const char kFragmentPattern[] = "*.ver";
// The folder of the system directory that keeps the previous
// installation's dictionaries and database.
constexpr const char kPreviousFolderName[] = "Last";
// The configuration file every start-up names, and the server cache size
// of a database that names none (32 MiB).
constexpr const char kConfigFileName[] = "config3.vex";
constexpr uint32_t kDefaultServerCacheSize = 33554432;
// The built-in data dictionary, registered by every start-up.
constexpr const char kBuiltInDictionaryName[] = "vexdd";

// FragmentRegistered of a dictionary a fragment brought (new or changed)
// whose users have not taken it up yet, and of one taken up (any non-zero
// value reads as "updated").
constexpr uint32_t kFragmentRegisteredByFragment = 23;
constexpr uint32_t kFragmentRegisteredTakenUp = 0;

// Console lines of the merge name this source and these line numbers
// (kept so that tools matching the lines keep working): reading a
// dictionary's identifier, file name and schema version from the
// database, and its identifier from the fragment.
constexpr const char kScanWarningSource[] = "./source/Pharlap/vexPharlapRegistrar";
constexpr long kLineNoDatabaseIdentifier = 1858;
constexpr long kLineNoDatabaseFileName = 1871;
constexpr long kLineNoDatabaseSchemaVersion = 1883;
constexpr long kLineNoFragmentIdentifier = 1903;
// Those of the string-resource look-up: a missing value, an unreadable
// file name, a listed component without a section, no component list, an
// unreadable database.
constexpr const char kResourceWarningSource[] = "./source/Utilities/../Common/Posix/vexlinuxos";
constexpr long kLineNoResourceValue = 119;
constexpr long kLineNoResourceFileName = 133;
constexpr long kLineNoResourceSection = 142;
constexpr long kLineNoResourceComponentList = 167;
constexpr long kLineNoResourceDatabase = 174;

/*
 * A stored number, read as the controller's strtoul reads decimal text into
 * its 32-bit unsigned long: leading white space, an optional sign, digits;
 * a magnitude above 4294967295 gives 4294967295 (the one overflow rule); a
 * minus sign negates modulo 2^32; the first other character ends the
 * number. True when at least one digit was read (`value` is 0 otherwise).
 */
inline bool ReadDecimal32(const char *text, uint32_t &value) {
    value = 0;
    if (!text)
        return false;
    const char *p = text;
    while (isspace((unsigned char)*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    uint64_t magnitude = 0;
    bool digits = false, overflow = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        digits = true;
        if (!overflow) {
            magnitude = magnitude * 10 + uint64_t(*p - '0');
            overflow = magnitude > 0xFFFFFFFFull;
        }
    }
    if (!digits)
        return false;
    value = overflow ? 0xFFFFFFFFu : negative ? uint32_t(0u - uint32_t(magnitude)) : uint32_t(magnitude);
    return true;
}
inline uint32_t Decimal32(const std::string &text) {
    uint32_t value;
    ReadDecimal32(text.c_str(), value);
    return value;
}
// Whether the text is a number as the database's own writers write one:
// digits only, within 32 bits (what a check expects of a stored number).
inline bool IsPlainDecimal32(const std::string &text) {
    if (text.empty() || text.size() > 10)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return std::stoull(text) <= 0xFFFFFFFFull;
}
// A number as the database stores it ("%lu" of the 32-bit value).
inline std::string DecimalText(uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, "%lu", (unsigned long)value);
    return text;
}

/*
 * The file name of a path: the text after its last "/" or "\" (either
 * separates), the whole text when it has neither. Used to match a
 * component's file, to name a fragment's record by its file name, and to
 * store an expert's file.
 */
inline std::string FileNamePart(const std::string &path) {
    const size_t at = path.find_last_of("/\\");
    return at == std::string::npos ? path : path.substr(at + 1);
}
template <class Char> const Char *FileNamePart(const Char *path) {
    // From the end back to the last separator: a file name is short, the
    // directories before it need not be looked at.
    const Char *part = path + std::char_traits<Char>::length(path);
    while (part > path && part[-1] != Char('/') && part[-1] != Char('\\'))
        --part;
    return part;
}

/*
 * A key of the contents section that continues a value: longer than 10
 * characters, with "Line" at characters 8 to 5 from its end (the INI
 * engine's numbered lines); its leading text is the key without its last 9
 * characters.
 */
inline bool IsContinuationKey(const std::string &key) {
    return key.size() > 10 && key.compare(key.size() - 8, 4, "Line") == 0;
}

// The whole value of section/key of the database: true when present. Values
// are read in full whatever their length, so a long value is neither cut nor
// compared by its first bytes only.
bool ReadWholeValue(CveIniMgr &database, const char *section, const char *key, std::string &value);

} // namespace vex

#endif
