/*
 * Gathers what the tool shows about registrations: INI text parsed into an IniView, component
 * records derived from its sections, the experts that serve a binding class, and the quarantined
 * copies in the system directory. IniView owns one parsed document, and its lookups answer as
 * empty while there is none. The component functions build on those lookups: the listed names lead
 * to sections, the sections to ComponentViews, and these to the files whose binding classes are
 * read. GUIDs are compared as text in one canonical spelling, which is what lets results be
 * matched back to names.
 */
#include "tools/vexctl/registrar_files.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "ini/CveIniInspect.h"
#include "ini/CveIniMgr.h"
#include "ini/IniEngine.h"
#include "source/Common/Posix/vexlinuxos.h"
#include "source/Common/vexBindingClasses.h"
#include "source/Pharlap/vexPharlapRegistrar.h"
#include "source/Pharlap/vexRegistrarInternal.h"
#include "source/Pharlap/vexRegistrationScan.h"
#include "tools/vexctl/vexctl.h"
#include "vexplatform/target.h"
#include "vexutils/vexframe.h"
#include "vexutils/vexguid.h"
#include "vexutils/vexregistrar.h"
#include "zo/kel/AbsTime.h"
#include "zo/kel/Exceptions.h"
#include "zo/kel/osdep/FindFiles.h"
#include "zo/kel/osdep/path.h"

using zo::kel::String;

namespace vexctl {
namespace {

// A stored number as the registrar reads it; `fallback` when there is none.
uint32_t Decimal(const std::string &text, uint32_t fallback) { return text.empty() ? fallback : vex::Decimal32(text); }

} // namespace

// An empty file is a success with empty `bytes`. After a read error the result is false, yet
// `bytes` keeps what was read before it, so the result has to be checked first.
bool ReadTargetFile(const std::string &path, std::string &bytes) {
    bytes.clear();
    FILE *f = plat_fopen(path.c_str(), "rb");
    if (!f)
        return false;
    char buf[65536];
    size_t n;
    while ((n = plat_fread(buf, 1, sizeof buf, f)) > 0)
        bytes.append(buf, n);
    bool ok = !ferror(f);
    plat_fclose(f);
    return ok;
}

bool IsTargetFile(const std::string &path) {
    struct stat st;
    return plat_stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The cast matters because toupper is undefined for negative char values, which bytes above 127
// can be.
bool SameNoCase(const std::string &a, const std::string &b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (toupper((unsigned char)a[i]) != toupper((unsigned char)b[i]))
            return false;
    return true;
}

// ---- IniView ----

IniView::~IniView() {
    if (m_doc)
        IniDispose(m_doc);
}

int IniView::Parse(const std::string &bytes) {
    if (m_doc)
        IniDispose(m_doc);
    // Reset before parsing, so that a parse that sets no document cannot leave the disposed one to
    // be used or disposed again.
    m_doc = nullptr;
    return IniParseBytes(bytes, &m_doc);
}

std::vector<std::string> IniView::Sections() const {
    std::vector<std::string> names;
    if (!m_doc)
        return names;
    // The engine counts sections from 1, hence the inclusive upper bound; entries below are
    // counted the same way.
    for (int32_t s = 1; s <= IniGetNumSections(m_doc); ++s) {
        const char *name = nullptr;
        if (IniGetSectionName(m_doc, s, &name) == 1 && name)
            names.push_back(name);
    }
    return names;
}

bool IniView::HasSection(const std::string &section) const {
    return m_doc && IniSectionExists(m_doc, section.c_str()) == 1;
}

// Values are looked up by key and not by position, so a key listed twice appears twice with the
// same value. An entry whose value cannot be fetched stays in the list with an empty one.
std::vector<std::pair<std::string, std::string> > IniView::Entries(const std::string &section) const {
    std::vector<std::pair<std::string, std::string> > entries;
    if (!m_doc)
        return entries;
    for (int32_t i = 1; i <= IniGetNumEntries(m_doc, section.c_str()); ++i) {
        const char *key = nullptr;
        if (IniGetEntryName(m_doc, section.c_str(), i, &key) != 1 || !key)
            continue;
        std::string value;
        Get(section, key, value);
        entries.emplace_back(key, value);
    }
    return entries;
}

// On false `value` is left as it was. A key that is present but empty counts as found, so GetOr
// returns "" for it and not the fallback.
bool IniView::Get(const std::string &section, const std::string &key, std::string &value) const {
    const char *v = nullptr;
    if (!m_doc || IniGetRawString(m_doc, section.c_str(), key.c_str(), &v) != 1)
        return false;
    value = v ? v : "";
    return true;
}

std::string IniView::GetOr(const std::string &section, const std::string &key, const std::string &fallback) const {
    std::string value;
    return Get(section, key, value) ? value : fallback;
}

// ---- components ----

const char *TypeWord(int type) {
    switch (type) {
    case 2: return "dd";
    case 5: return "resource";
    default: return "object";
    }
}

// Matches exact lower-case words. 0 means an unknown word and must be tested by the caller, since
// TypeWord would turn 0 into "object".
int TypeOfWord(const std::string &word) {
    if (word == "dd")
        return 2;
    if (word == "object")
        return 4;
    if (word == "resource")
        return 5;
    return 0;
}

// Gives every spelling of a GUID the same text, so that results can be compared as strings. Text
// that parses to the null GUID yields "", the same as empty input, and callers take "" as having
// no identifier.
std::string CanonicalGuid(const std::string &text) {
    if (text.empty())
        return "";
    std::u16string wide = Wide(text);
    GUID id = vexGuidFromString(wide.c_str());
    GUID none = GUID();
    if (vexDceGuidCompare(&id, &none) == 0)
        return "";
    vexchar *canonical = vexGuidToString(id);
    std::string out = Utf8(canonical);
    vexFree(canonical);
    return out;
}

// The type is not read from a field but inferred from the keys: SchemaVersion makes it 2, even if
// PnP is there too; otherwise PnP makes it 5, and a section with neither, or no section at all,
// gives 4.
ComponentView ReadComponentSection(const IniView &db, const std::string &name) {
    ComponentView c;
    c.name = name;
    std::string value;
    if (db.Get(name, "SchemaVersion", value)) {
        c.type = 2;
        c.hasSchema = true;
        c.schemaVersion = Decimal(value, 0);
        c.fragmentRegistered = Decimal(db.GetOr(name, vex::kFragmentRegisteredKey, ""), 0);
        // The fallback differs from the 0 used above, so a missing key can be told from a stored
        // 0.
        c.lastInstalledSchemaVersion = Decimal(db.GetOr(name, vex::kLastInstalledSchemaVersionKey, ""), 0xFFFFFFFFu);
        c.prefix = db.GetOr(name, "Prefix", "");
        c.fileName = db.GetOr(name, "FileName", "");
    } else {
        // Get also fills c.pnp here; the value is kept while its presence decides the type.
        c.type = db.Get(name, "PnP", c.pnp) ? 5 : 4;
        c.fileName = db.GetOr(name, "FileName", "");
        // An expert's bare file name lies in the system directory.
        if (!c.fileName.empty() && c.fileName.find_first_of("/\\") == std::string::npos)
            c.fileName = kSystemDirectory + c.fileName;
        c.bindingClasses = db.GetOr(name, "BINDING_CLASSES", "");
    }
    c.identifierText = db.GetOr(name, "Identifier", "");
    c.identifier = CanonicalGuid(c.identifierText);
    return c;
}

// The keys of the components section are the names; a section that exists without being listed
// there is not returned.
std::vector<std::string> ListedComponents(const IniView &db) {
    std::vector<std::string> names;
    for (const auto &entry : db.Entries(vex::kComponentsSection))
        if (!entry.first.empty())
            names.push_back(entry.first);
    return names;
}

// `component` is a GUID in text form, not a name. The result holds the classes that `text` gives
// for that component, in canonical spelling.
std::vector<std::string> BindingClassesOf(const std::string &text, const std::string &component) {
    std::vector<std::string> classes;
    if (text.empty() || component.empty())
        return classes;
    CvexBindingClasses parsed{String(text.c_str())};
    std::u16string wide = Wide(component);
    zo::kel::Vector<GUID> found;
    parsed.Find(vexGuidFromString(wide.c_str()), found);
    for (size_t i = 0; i < found.size(); ++i) {
        vexchar *t = vexGuidToString(found[i]);
        classes.push_back(Utf8(t));
        vexFree(t);
    }
    return classes;
}

// Rebuilds the class map from the files of the listed components of `type`, then asks the
// registrar's own lookup for `bindingClass`. The pairs keep the order that lookup returns; a
// failed lookup gives an empty list.
std::vector<std::pair<std::string, std::string> > StoredExpertsForBindingClass(const IniView &db, int type,
                                                                             const std::string &bindingClass) {
    std::vector<std::pair<std::string, std::string> > served; // identifier, name
    std::u16string wideClass = Wide(bindingClass);
    const GUID wanted = vexGuidFromString(wideClass.c_str());
    vexBindingClassMap map;
    std::map<std::string, std::string> names; // identifier -> first listed name
    std::map<std::string, std::unique_ptr<CvexBindingClasses> > byFile;
    for (const std::string &name : ListedComponents(db)) {
        ComponentView c = ReadComponentSection(db, name);
        if (c.type != type || c.identifier.empty())
            continue;
        // emplace does not overwrite, so when two listed names share an identifier the first one
        // stands.
        names.emplace(c.identifier, c.name);
        auto cached = byFile.find(c.fileName);
        // Each distinct file name is read once. A failed read is cached as a null pointer, so
        // later components of that file are skipped without another attempt.
        if (cached == byFile.end()) {
            std::string text;
            std::u16string file = Wide(c.fileName);
            std::unique_ptr<CvexBindingClasses> classes;
            // Whole, as the registrar reads them at its start-up.
            if (SUCCEEDED(vex::GetWholeStringResource(vex::kBindingClassSeparator, file.c_str(), u"BINDING_CLASSES",
                                                      text)))
                classes.reset(new CvexBindingClasses(String(text.c_str())));
            cached = byFile.emplace(c.fileName, std::move(classes)).first;
        }
        if (!cached->second)
            continue;
        _vexComponent2 record;
        memset(&record, 0, sizeof record);
        std::u16string id = Wide(c.identifier);
        record.id = vexGuidFromString(id.c_str());
        record.type = (_vexComponentType)type;
        vexAddBindingClasses(&record, *cached->second, map);
    }
    uint32_t count = 0;
    GUID *ids = nullptr;
    if (FAILED(vexGetComponentsForBindingClass(wanted, &count, map, &ids)))
        return served;
    for (uint32_t i = 0; i < count; ++i) {
        vexchar *t = vexGuidToString(ids[i]);
        std::string text = Utf8(t);
        vexFree(t);
        // The lookup works because both this text and the keys of `names` come from
        // vexGuidToString; an identifier not among them would get an empty name.
        served.emplace_back(text, names[text]);
    }
    vexFree(ids);
    return served;
}

std::vector<std::string> QuarantinedFiles() {
    std::vector<std::string> files;
    if (DIR *d = plat_opendir(kSystemDir)) {
        while (struct dirent *e = plat_readdir(d)) {
            std::string n = e->d_name;
            // The length test keeps out a file called just ".bad".
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".bad") == 0)
                files.push_back(kSystemDirectory + n);
        }
        plat_closedir(d);
    }
    // Directory order is unspecified; sorting makes the list repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

// True for a ".ver" file directly in the system directory, apart from the database, which has that
// ending too. After the directory part, "a.ver" passes, while ".ver" is too short and "Last/a.ver"
// holds a further slash. The ending is matched with case, the database path without.
bool IsFragmentPath(const std::string &path) {
    const std::string directory = kSystemDirectory;
    return path.size() > directory.size() + 4 && path.compare(0, directory.size(), directory) == 0 &&
           path.find('/', directory.size()) == std::string::npos &&
           path.compare(path.size() - 4, 4, ".ver") == 0 && !SameNoCase(path, kDatabasePath);
}

// A fragment is named by its copy, because the scan has moved the original away. Other files go by
// their own name, or by the copy's when `file` is empty.
std::string ExplainingCommand(const std::string &file, const std::string &copy) {
    if (IsFragmentPath(file))
        return "vexctl fragment check " + vex::FileNamePart(copy);
    return "vexctl ini verify " + (file.empty() ? vex::FileNamePart(copy) : vex::FileNamePart(file));
}

// Uses the same IsFragmentPath test as ExplainingCommand, so the explanation and the suggested
// command agree; a change to one choice needs the other.
std::string QuarantineMessage(const std::string &file, const std::string &copy) {
    if (IsFragmentPath(file))
        return "quarantined the fragment " + file + ": the INI reader could not read it, so the scan moved it to " +
               copy + " and merged nothing of it (see '" + ExplainingCommand(file, copy) + "')";
    return "quarantined " + file + ": it did not match its checksum companion or could not be read; the damaged "
           "copy is " + copy + " (see '" + ExplainingCommand(file, copy) + "')";
}


} // namespace vexctl
