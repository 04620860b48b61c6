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

// The merge reads names and values into buffers of this size: longer ones
// are skipped.
const size_t kMergeBuffer = 1024;

// The database's own sections: a fragment that brings one of them changes
// the database's settings or its record of fragments.
const char *const kReservedSections[] = {vex::kSettingsSection, vex::kComponentsSection, vex::kContentsSection,
                                         vex::kRegistrationSection};

using vex::FileNamePart;

bool EndsWithNoCase(const std::string &text, const std::string &tail) {
    return text.size() >= tail.size() && SameNoCase(text.substr(text.size() - tail.size()), tail);
}

// A stored number as the registrar reads it (the vocabulary's one rule).
uint32_t Decimal(const std::string &text, uint32_t fallback) {
    return text.empty() ? fallback : vex::Decimal32(text);
}

} // namespace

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
    m_doc = nullptr;
    return IniParseBytes(bytes, &m_doc);
}

std::vector<std::string> IniView::Sections() const {
    std::vector<std::string> names;
    if (!m_doc)
        return names;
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

int TypeOfWord(const std::string &word) {
    if (word == "dd")
        return 2;
    if (word == "object")
        return 4;
    if (word == "resource")
        return 5;
    return 0;
}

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

ComponentView ReadComponentSection(const IniView &db, const std::string &name) {
    ComponentView c;
    c.name = name;
    std::string value;
    if (db.Get(name, "SchemaVersion", value)) {
        c.type = 2;
        c.hasSchema = true;
        c.schemaVersion = Decimal(value, 0);
        c.fragmentRegistered = Decimal(db.GetOr(name, "FragmentRegistered", ""), 0);
        c.lastInstalledSchemaVersion = Decimal(db.GetOr(name, "LastInstalledSchemaVersion", ""), 0xFFFFFFFFu);
        c.prefix = db.GetOr(name, "Prefix", "");
        c.fileName = db.GetOr(name, "FileName", "");
    } else {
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

std::vector<std::string> ListedComponents(const IniView &db) {
    std::vector<std::string> names;
    for (const auto &entry : db.Entries(vex::kComponentsSection))
        if (!entry.first.empty())
            names.push_back(entry.first);
    return names;
}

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
        names.emplace(c.identifier, c.name);
        auto cached = byFile.find(c.fileName);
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
        served.emplace_back(text, names[text]);
    }
    vexFree(ids);
    return served;
}

// ---- fragments ----

// The stamp the scan records for the file (full resolution), or "".
std::string FragmentStamp(const std::string &path) {
    struct stat st;
    if (plat_stat(path.c_str(), &st) != 0)
        return "";
    return vex::FragmentTimeStampText(vex::MakeFragmentTimeStamp(vex::FileTimeOf(st)));
}

std::vector<std::pair<std::string, std::string> > FindFragments() {
    std::vector<std::pair<std::string, std::string> > fragments;
    const String system(u"/c/zo-rt/system");
    zo::kel::Vector<String> found;
    zo::kel::osdep::FindFiles(found, zo::kel::osdep::JoinPath(system, String(u"*.ver")),
                              zo::kel::osdep::FindFilesIncludeHidden, true);
    for (size_t i = 0; i < found.size(); ++i) {
        String path = zo::kel::osdep::PathIsAbsolute(found[i]) ? found[i] : zo::kel::osdep::JoinPath(system, found[i]);
        std::string narrow = IniPathToAnsi(path.c_str());
        if (SameNoCase(narrow, kDatabasePath) || !IsTargetFile(narrow))
            continue;
        fragments.emplace_back(narrow, FragmentStamp(narrow));
    }
    return fragments;
}

std::vector<std::string> QuarantinedFiles() {
    std::vector<std::string> files;
    if (DIR *d = plat_opendir("/c/zo-rt/system")) {
        while (struct dirent *e = plat_readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".bad") == 0)
                files.push_back(kSystemDirectory + n);
        }
        plat_closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool IsFragmentPath(const std::string &path) {
    const std::string directory = kSystemDirectory;
    return path.size() > directory.size() + 4 && path.compare(0, directory.size(), directory) == 0 &&
           path.find('/', directory.size()) == std::string::npos &&
           path.compare(path.size() - 4, 4, ".ver") == 0 && !SameNoCase(path, kDatabasePath);
}

std::string ExplainingCommand(const std::string &file, const std::string &copy) {
    if (IsFragmentPath(file))
        return "vexctl fragment check " + FileNamePart(copy);
    return "vexctl ini verify " + (file.empty() ? FileNamePart(copy) : FileNamePart(file));
}

std::string QuarantineMessage(const std::string &file, const std::string &copy) {
    if (IsFragmentPath(file))
        return "quarantined the fragment " + file + ": the INI reader could not read it, so the scan moved it to " +
               copy + " and merged nothing of it (see '" + ExplainingCommand(file, copy) + "')";
    return "quarantined " + file + ": it did not match its checksum companion or could not be read; the damaged "
           "copy is " + copy + " (see '" + ExplainingCommand(file, copy) + "')";
}

const char *OutcomeWord(FragmentCheck::Outcome outcome) {
    switch (outcome) {
    case FragmentCheck::kMerged: return "merged";
    case FragmentCheck::kUnchanged: return "unchanged";
    case FragmentCheck::kSkipped: return "skipped";
    case FragmentCheck::kMovedAside: return "moved_aside";
    default: return "ignored";
    }
}

FragmentCheck CheckFragment(const std::string &path, const IniView &db) {
    FragmentCheck check;
    check.path = path;
    std::string name = FileNamePart(path);
    // A quarantined copy ("NAME_MMDDYYYY.bad", "NAME_MMDDYYYY_2.bad") is
    // judged as the fragment it was.
    const std::string original = IniQuarantinedOriginal(name);
    if (!original.empty()) {
        name = original;
        check.notes.push_back("a quarantined copy of " + name + ", judged as that fragment would be");
    }
    check.installedPath = kSystemDirectory + name;

    // Where a scan finds it, and whether it takes it for a fragment at all.
    if (!EndsWithNoCase(name, ".ver") || name.size() <= 4) {
        check.outcome = FragmentCheck::kIgnored;
        check.reason = "its name does not end in .ver: a scan does not look at it";
        check.problems.push_back(check.reason);
        return check;
    }
    if (name.compare(name.size() - 4, 4, ".ver") != 0)
        check.notes.push_back("a scan looks for names ending in \".ver\" in small letters; this one is found only where "
                              "the file system ignores letter case");
    if (SameNoCase(check.installedPath, kDatabasePath)) {
        check.outcome = FragmentCheck::kIgnored;
        check.reason = "this is the name of the registration database, which a scan never takes for a fragment";
        check.problems.push_back(check.reason);
        return check;
    }
    if (CveIniFileLock::LockName(check.installedPath.c_str()) == CveIniFileLock::LockName(kDatabasePath)) {
        check.outcome = FragmentCheck::kSkipped;
        check.reason = "its lock name (" + CveIniFileLock::LockName(check.installedPath.c_str()) +
                       ") is the registration database's: a scan skips it";
        check.problems.push_back(check.reason);
        return check;
    }

    std::string bytes;
    if (!IsTargetFile(path) || !ReadTargetFile(path, bytes)) {
        check.outcome = FragmentCheck::kSkipped;
        check.reason = "it cannot be read";
        check.problems.push_back(check.reason);
        return check;
    }
    IniView fragment;
    int parsed = fragment.Parse(bytes);
    if (parsed != 0) {
        check.outcome = FragmentCheck::kMovedAside;
        check.reason = parsed == IniResultWideEncoding
                           ? "it is UTF-16 or UTF-32 text, which the INI reader refuses: a scan moves it aside to its "
                             "quarantine name (" + name + "_MMDDYYYY.bad)"
                           : "the INI reader refuses it (result " + std::to_string(parsed) +
                                 "): a scan moves it aside to its quarantine name";
        check.problems.push_back(check.reason);
        return check;
    }
    if (bytes.find('\0') != std::string::npos)
        check.problems.push_back("it holds NUL bytes: it is not text, and what the reader makes of it is not what was "
                                 "meant");

    // Up to date: the database records this very time stamp.
    const std::string stamp = FragmentStamp(check.installedPath);
    if (SameNoCase(path, check.installedPath) && !stamp.empty() &&
        db.GetOr(vex::kRegistrationSection, check.installedPath, "") == stamp) {
        check.outcome = FragmentCheck::kUnchanged;
        check.notes.push_back("the database records its present time stamp: a scan leaves it alone until it changes");
    }

    const std::vector<std::string> sections = fragment.Sections();
    if (sections.empty())
        check.problems.push_back("it has no sections: it brings no component");
    std::string listing;
    for (const std::string &s : sections)
        if (SameNoCase(s, vex::kComponentsSection))
            listing = s;
    if (!sections.empty() && listing.empty())
        check.problems.push_back("it has no [KIVComponents] section: its sections are copied but no component is "
                                 "listed, so none is read");

    // Every listed component, as the database will hold it after the merge.
    std::vector<std::string> listed;
    for (const auto &entry : fragment.Entries(listing)) {
        if (entry.first.size() >= kMergeBuffer || entry.second.size() >= kMergeBuffer) {
            check.problems.push_back("an entry of [KIVComponents] is longer than 1023 characters and is skipped");
            continue;
        }
        listed.push_back(entry.first);
        if (!SameNoCase(entry.first, entry.second))
            check.problems.push_back("[KIVComponents] lists " + entry.first + " as \"" + entry.second +
                                     "\": the registrar reads the name on the left, the record of which fragment "
                                     "brought it uses the one on the right");
    }
    for (const std::string &s : sections) {
        bool isListed = false;
        for (const std::string &l : listed)
            isListed = isListed || SameNoCase(l, s);
        bool reserved = false;
        for (const char *r : kReservedSections)
            reserved = reserved || SameNoCase(s, r);
        if (SameNoCase(s, vex::kComponentsSection))
            continue;
        if (reserved)
            check.problems.push_back("section [" + s + "] is one of the database's own: merging it changes the "
                                     "database's settings or its record of fragments");
        else if (!isListed)
            check.problems.push_back("section [" + s + "] is not listed in [KIVComponents]: it is copied into the "
                                     "database but never read as a component");
        if (s.size() >= kMergeBuffer)
            check.problems.push_back("a section name is longer than 1023 characters: the section is skipped");
        for (const auto &entry : fragment.Entries(s))
            if (entry.first.size() >= kMergeBuffer || entry.second.size() >= kMergeBuffer)
                check.problems.push_back("an entry of section [" + s + "] is longer than 1023 characters and is "
                                         "skipped");
    }

    // The other components of the database: the same name or identifier
    // brought by another fragment is replaced.
    std::map<std::string, std::string> owners; // identifier -> component name
    for (const std::string &n : ListedComponents(db)) {
        ComponentView other = ReadComponentSection(db, n);
        if (!other.identifier.empty())
            owners[other.identifier] = n;
    }

    const String directory(kSystemDirectory);
    for (const std::string &n : listed) {
        if (!fragment.HasSection(n)) {
            check.problems.push_back(n + " is listed but has no section: the registrar reads it as an object expert "
                                         "without identifier or file");
            ComponentView empty;
            empty.name = n;
            check.components.push_back(empty);
            continue;
        }
        // The section as the merge writes it into the database.
        ComponentView c = ReadComponentSection(fragment, n);
        std::string file;
        if (fragment.Get(n, "FileName", file)) {
            String normal(file.c_str());
            CvexPharlapRegistrar::NormalizeFragmentFileName(c.type == 2, directory, normal);
            c.fileName = IniPathToAnsi(normal.c_str());
        } else {
            check.problems.push_back(n + " has no FileName: the component has no file");
        }
        if (c.type == 2)
            c.fragmentRegistered = 23;
        if (c.identifierText.empty())
            check.problems.push_back(n + " has no Identifier: it is stored under the null identifier");
        else if (c.identifier.empty())
            check.problems.push_back(n + " has the Identifier \"" + c.identifierText +
                                     "\", which is not a GUID: it is read as the null identifier");
        if (c.type != 2 && !c.bindingClasses.empty() && BindingClassesOf(c.bindingClasses, c.identifier).empty())
            check.problems.push_back(n + " has BINDING_CLASSES that list none under its own identifier: it serves no "
                                         "binding class");
        auto owner = owners.find(c.identifier);
        std::string ownerFragment = owner == owners.end() ? "" : db.GetOr(vex::kContentsSection, owner->second, "");
        if (owner != owners.end() && !c.identifier.empty() && !SameNoCase(owner->second, n) &&
            !SameNoCase(ownerFragment, check.installedPath))
            check.problems.push_back(n + " has the identifier of " + owner->second +
                                     ", already installed: the one read later replaces the other");
        std::string nameOwner = db.GetOr(vex::kContentsSection, n, "");
        if (!nameOwner.empty() && !SameNoCase(nameOwner, check.installedPath))
            check.problems.push_back(n + " was brought by " + nameOwner + ": this fragment takes its section over");
        check.components.push_back(c);
    }
    for (const ComponentView &c : check.components)
        if (c.type == 2)
            check.notes.push_back("dictionary " + c.name + " is marked as brought by a fragment (FragmentRegistered 23) "
                                  "until 'vexctl dd reset-flags'");
    return check;
}

} // namespace vexctl
