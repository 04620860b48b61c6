/*
 * Judges a registration fragment and returns the results as findings, each with a level, a kind,
 * the section it concerns and a sentence for people. TextFindings works from the fragment's bytes
 * and its parsed view, and looks outside them only to see whether a named module exists.
 * ReportFindings adds what a scan report says became of the fragment, and HolderFindings compares
 * its component list with the database's record of which fragment holds what. The last two take
 * earlier findings as input to avoid saying a thing twice, so the text has to be judged first.
 * They recognise earlier findings by kind and section, which makes the kind strings a contract
 * between the functions.
 */
#include "tools/vexctl/fragment_findings.h"

#include <ctype.h>

#include <map>

#include "ini/CveIniMgr.h"
#include "ini/IniEngine.h"
#include "source/Common/vexRegistrationNames.h"
#include "source/Pharlap/vexPharlapRegistrar.h"
#include "source/Pharlap/vexScanReport.h"
#include "tools/vexctl/registrar_files.h"
#include "zo/kel/StringBase.h"

namespace vexctl {
namespace {

// Findings keep the order in which they are added. A kind is also compared by ReportFindings and
// HolderFindings, so renaming one here means changing those comparisons too.
void Add(std::vector<Finding> &out, Finding::Level level, const char *kind, const std::string &section,
         const std::string &text) {
    out.push_back(Finding{level, kind, section, text});
}

// Letter case is ignored, as in the other comparisons of section names in this code.
bool IsOneOf(const std::string &name, std::initializer_list<const char *> names) {
    for (const char *n : names)
        if (SameNoCase(name, n))
            return true;
    return false;
}

// The section names of the header lines in file order, as the reader
// meets them: a line whose first non-blank character is "[" names the
// text up to its "]", blanks around it dropped. The parsed document merges
// repeated sections, so only the text shows a repetition.
std::vector<std::string> HeaderNames(const std::string &bytes) {
    // The bytes are walked line by line, and a last line without a newline is handled by taking
    // the end of the text as its end. For "  [ Foo ] x" the result is "Foo"; what follows the
    // bracket is ignored.
    std::vector<std::string> names;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t end = bytes.find('\n', at);
        if (end == std::string::npos)
            end = bytes.size();
        size_t p = at;
        while (p < end && (bytes[p] == ' ' || bytes[p] == '\t'))
            ++p;
        if (p < end && bytes[p] == '[') {
            size_t close = bytes.find(']', p);
            // The search for "]" runs on past the line, so a hit beyond the line's end must be
            // thrown away. An unclosed header gives no name.
            if (close != std::string::npos && close < end) {
                size_t first = p + 1, last = close;
                // The cast matters because isspace is undefined for negative values, which a plain
                // char above 127 can have. For "[ ]" both ends meet and an empty name is recorded.
                while (first < last && isspace((unsigned char)bytes[first]))
                    ++first;
                while (last > first && isspace((unsigned char)bytes[last - 1]))
                    --last;
                names.push_back(bytes.substr(first, last - first));
            }
        }
        at = end + 1;
    }
    return names;
}

// The fields of a binding-class text (separated by ":"), a final ":"
// dropped, in order.
std::vector<std::string> Fields(const std::string &text) {
    std::vector<std::string> fields;
    size_t at = 0;
    // For "{A}:1:{B}:" the fields are "{A}", "1" and "{B}". The last colon leaves at equal to the
    // size, and that round ends the loop without adding a field. Empty fields between two colons
    // are kept, so the positions of the others do not shift, and an empty text gives no fields.
    while (at <= text.size()) {
        size_t colon = text.find(':', at);
        if (colon == std::string::npos) {
            if (at < text.size())
                fields.push_back(text.substr(at));
            break;
        }
        fields.push_back(text.substr(at, colon - at));
        at = colon + 1;
    }
    return fields;
}

// A path's ".." or "." segment, which makes the stored name mean another
// file than it says.
bool HasDotSegment(const std::string &path) {
    // Only whole segments between slashes or backslashes count: "/a/../b" is caught at its third
    // segment, while "a..b" is not.
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find_first_of("/\\", at);
        if (end == std::string::npos)
            end = path.size();
        const std::string segment = path.substr(at, end - at);
        if (segment == ".." || segment == ".")
            return true;
        at = end + 1;
    }
    return false;
}

// Checks a text of the form "{ID}:COUNT:{CLASS}...". After the first test the others are
// independent, so one component can get several findings. Quoted file text is cut to a fixed
// length, so a very long value cannot fill the message.
void BindingClassFindings(std::vector<Finding> &out, const ComponentView &c, const std::string &text) {
    const std::vector<std::string> fields = Fields(text);
    const std::string &n = c.name;
    // Must come first: the code below reads fields[0] and fields[1], and the subtraction of 2 from
    // the field count would wrap around for a shorter list.
    if (fields.size() < 2) {
        Add(out, Finding::kWarning, "binding_classes_malformed", n,
            "[" + n + "] " + vex::kBindingClassesKey + " \"" + text.substr(0, 200) +
                "\" is not \"{ID}:COUNT:{CLASS}...\": the expert serves no binding class");
        return;
    }
    // A component without a readable identifier is passed over here, since there is nothing to
    // compare with and TextFindings reports that fault itself.
    if (!c.identifier.empty() && CanonicalGuid(fields[0]) != c.identifier)
        Add(out, Finding::kWarning, "binding_classes_of_another_component", n,
            "[" + n + "] " + vex::kBindingClassesKey + " begins with " + fields[0].substr(0, 60) +
                ", not the component's own identifier " + c.identifier +
                ": its binding classes are not the expert's own");
    char *end = nullptr;
    const long count = strtol(fields[1].c_str(), &end, 10);
    // Everything after the identifier and the count is a class. "{A}:2:{B}" has three fields, so
    // one class is listed against a count of 2, and the mismatch is reported.
    const size_t listed = fields.size() - 2;
    // strtol stops at the first character it cannot use, so for "3x" end points at the "x". An
    // empty field leaves end at the terminating zero as well and needs its own test.
    if (!end || *end || fields[1].empty() || count < 0)
        Add(out, Finding::kWarning, "binding_classes_count", n,
            "[" + n + "] " + vex::kBindingClassesKey + " has the count \"" + fields[1].substr(0, 60) +
                "\", which is not a number of binding classes");
    else if ((size_t)count != listed)
        Add(out, Finding::kWarning, "binding_classes_count", n,
            "[" + n + "] " + vex::kBindingClassesKey + " says " + std::to_string(count) + " binding class" +
                (count == 1 ? "" : "es") + " but lists " + std::to_string(listed) + ": the expert serves " +
                std::to_string(BindingClassesOf(text, c.identifier).size()));
    for (size_t i = 2; i < fields.size(); ++i)
        if (CanonicalGuid(fields[i]).empty()) {
            Add(out, Finding::kWarning, "binding_class_not_a_guid", n,
                "[" + n + "] " + vex::kBindingClassesKey + " lists \"" + fields[i].substr(0, 60) +
                    "\", which is not a GUID: it is read as the null class");
            // One finding for each component is enough; further bad classes in the same list are
            // not named.
            break;
        }
}

// Judges the name as the merge would store it, in c.fileName, and quotes the fragment's own
// spelling, in given, where the two may need comparing. At most one finding is added, from the
// most serious case down.
void FileNameFindings(std::vector<Finding> &out, const ComponentView &c, const std::string &given) {
    const std::string &n = c.name;
    const std::string &stored = c.fileName;
    const std::string system = kSystemDirectory;
    // The test for dot segments has to come before the prefix test: a path that starts with the
    // system directory and goes on with "/../" would pass the prefix test and still point
    // elsewhere. The test for an empty name comes first because stored[0] is read next.
    if (stored.empty() || (stored[0] != '/' && stored[0] != '\\') || HasDotSegment(stored))
        Add(out, Finding::kError, "file_leaves_system_directory", n,
            "[" + n + "] FileName \"" + given.substr(0, 200) + "\" is stored as \"" + stored.substr(0, 200) +
                "\", which leaves the system directory (" + system +
                "): the module loaded would depend on where the loader runs");
    else if (stored.compare(0, system.size(), system) != 0)
        Add(out, Finding::kWarning, "file_outside_system_directory", n,
            "[" + n + "] FileName \"" + stored.substr(0, 200) + "\" lies outside the system directory (" + system +
                ")");
    else if (!IsTargetFile(stored))
        Add(out, Finding::kWarning, "module_missing", n,
            "[" + n + "] FileName \"" + stored.substr(0, 200) + "\" names a module that does not exist");
}

} // namespace

const char *LevelWord(Finding::Level level) { return level == Finding::kError ? "error" : "warning"; }

// The name is checked before the contents, so a fragment that could not be parsed still gets
// findings about its name. The contents are then checked from the whole text down to the single
// component.
std::vector<Finding> TextFindings(const std::string &installedAs, const std::string &bytes, const IniView &fragment) {
    std::vector<Finding> out;
    const std::string name = vex::FileNamePart(installedAs);
    if (SameNoCase(installedAs, kDatabasePath))
        Add(out, Finding::kError, "not_a_fragment_name", "",
            "it would be installed as the registration database itself, which a scan never takes for a fragment");
    else if (!IsFragmentPath(installedAs))
        Add(out, Finding::kError, "not_a_fragment_name", "",
            "its name " + name.substr(0, 200) + " does not end in \".ver\": a scan does not look at it");
    // Without a parsed document there are no sections to look at. That the reader refuses the file
    // is for ReportFindings to say, from the scan's outcome.
    if (!fragment.Parsed())
        return out;
    if (bytes.find('\0') != std::string::npos)
        Add(out, Finding::kWarning, "not_text", "",
            "it holds NUL bytes: it is not text, and what the reader makes of it is not what was meant");

    const std::vector<std::string> sections = fragment.Sections();
    // Keeps the fragment's own spelling of the component list's section, for the lookup and for
    // the messages. It stays empty when there is no such section.
    std::string listing;
    for (const std::string &s : sections)
        if (SameNoCase(s, vex::kComponentsSection))
            listing = s;
    // A fragment without sections also lacks a component list, so the two cases exclude each other
    // and only the first is reported.
    if (sections.empty())
        Add(out, Finding::kWarning, "no_sections", "", "it has no sections: it brings no component");
    else if (listing.empty())
        Add(out, Finding::kWarning, "no_component_list", "",
            std::string("it has no [") + vex::kComponentsSection +
                "] section: its sections are copied but no component is listed, so none is read");

    // Sections the text repeats: the reader merges them into one.
    std::map<std::string, int> seen;
    for (const std::string &h : HeaderNames(bytes)) {
        std::string key;
        for (char ch : h)
            key += (char)toupper((unsigned char)ch);
        // Testing for exactly 2 gives one finding however often the section is repeated. "[A]",
        // "[a]" and "[A]" count 1, 2 and 3 under one upper-case key, and the finding quotes the
        // second spelling.
        if (++seen[key] == 2)
            Add(out, Finding::kWarning, "duplicate_section", h,
                "section [" + h + "] appears more than once: the reader merges the copies into one, a later key "
                "replacing an earlier one of the same name");
    }

    // Collects the names on the left of the list's entries. Both loops below depend on it: the
    // first looks for sections that are not listed, the second for listed names without a usable
    // section.
    std::vector<std::string> listed;
    for (const auto &entry : fragment.Entries(listing)) {
        listed.push_back(entry.first);
        if (!SameNoCase(entry.first, entry.second))
            Add(out, Finding::kWarning, "listing_name_mismatch", listing,
                "[" + listing + "] lists " + entry.first + " as \"" + entry.second +
                    "\": the registrar reads the name on the left, the record of which fragment brought it names "
                    "the one on the right");
    }
    for (const std::string &s : sections) {
        bool isListed = false;
        for (const std::string &l : listed)
            isListed = isListed || SameNoCase(l, s);
        // The database's own sections and the built-in dictionary are the
        // dry run's to judge.
        if (!isListed && !IsOneOf(s, {vex::kComponentsSection, vex::kSettingsSection, vex::kContentsSection,
                                      vex::kRegistrationSection, vex::kBuiltInDictionaryName}))
            Add(out, Finding::kWarning, "section_not_listed", s,
                "section [" + s + "] is not listed in [" + std::string(vex::kComponentsSection) +
                    "]: it is copied into the database but never read as a component");
    }

    const zo::kel::String directory(kSystemDirectory);
    for (const std::string &n : listed) {
        if (!fragment.HasSection(n)) {
            Add(out, Finding::kWarning, "listed_without_section", n,
                n + " is listed but has no section [" + n + "]: the registrar reads it as an object expert without "
                    "identifier or file");
            // The remaining checks read the keys of the section, so there is nothing more to test
            // for this name.
            continue;
        }
        // The section as the merge writes it into the database.
        ComponentView c = ReadComponentSection(fragment, n);
        std::string given;
        // The component must have been read before this point, because normalizing the name
        // depends on whether its type is that of a data dictionary. The normalized name then
        // replaces the one in c, so that FileNameFindings judges the path the database would hold.
        if (fragment.Get(n, vex::kFileNameKey, given)) {
            zo::kel::String normal(given.c_str());
            CvexPharlapRegistrar::NormalizeFragmentFileName(c.type == 2, directory, normal);
            c.fileName = IniPathToAnsi(normal.c_str());
            FileNameFindings(out, c, given);
        } else {
            Add(out, Finding::kWarning, "no_file_name", n, "[" + n + "] has no FileName: the component has no module");
        }
        // identifierText is the text as written and identifier its readable form. An empty text
        // means the key is missing or blank; a text with an empty identifier means it is no GUID.
        // ReportFindings looks for both kinds before it reports a missing identifier itself.
        if (c.identifierText.empty())
            Add(out, Finding::kError, "no_identifier", n,
                "[" + n + "] has no Identifier: the registrar holds it under the null identifier, where any other "
                          "component without one replaces it");
        else if (c.identifier.empty())
            Add(out, Finding::kError, "identifier_not_a_guid", n,
                "[" + n + "] has the Identifier \"" + c.identifierText.substr(0, 200) +
                    "\", which is not a GUID: the registrar holds it under the null identifier, where any other "
                    "component without one replaces it");
        std::string value;
        // Type 2 is a data dictionary, recognised by its SchemaVersion key, and anything else is
        // treated as an expert. Each branch also warns of keys that belong to the other type and
        // so have no effect.
        if (c.type == 2) {
            fragment.Get(n, vex::kSchemaVersionKey, value);
            if (!vex::IsPlainDecimal32(value))
                Add(out, Finding::kError, "schema_not_a_number", n,
                    "[" + n + "] SchemaVersion \"" + value.substr(0, 60) + "\" is not a number: it is stored as schema " +
                        std::to_string(c.schemaVersion));
            for (const char *key : {vex::kPnPKey, vex::kBindingClassesKey})
                if (fragment.Get(n, key, value))
                    Add(out, Finding::kWarning, "key_of_another_type", n,
                        "[" + n + "] is a data dictionary (it has SchemaVersion), so its " + key +
                            ", a key of experts, is not read as one");
        } else {
            if (fragment.Get(n, vex::kPrefixKey, value))
                Add(out, Finding::kWarning, "key_of_another_type", n,
                    "[" + n + "] is an expert (it has no SchemaVersion), so its Prefix, a key of data dictionaries, "
                        "is not read as one");
            // An expert without binding classes is not at fault, so the format is checked only
            // when there is a text.
            if (!c.bindingClasses.empty())
                BindingClassFindings(out, c, c.bindingClasses);
        }
        // These keys are checked for dictionaries and experts alike.
        for (const char *key : {vex::kFragmentRegisteredKey, vex::kLastInstalledSchemaVersionKey})
            if (fragment.Get(n, key, value))
                Add(out, Finding::kWarning, "registrar_key", n,
                    "[" + n + "] sets " + key + ", which the registrar keeps itself: a fragment's value is "
                        "overwritten or misleads the dictionary's update");
    }
    return out;
}

// Picks out of a report on a whole scan what concerns the fragment at installedAs. The findings
// from the text are only read here; the result holds the new ones alone, so the caller has to keep
// both lists.
std::vector<Finding> ReportFindings(const vex::ScanReport &report, const std::string &installedAs,
                                    const std::vector<Finding> &text) {
    std::vector<Finding> out;
    // Tells whether the text findings already hold this kind for this section.
    auto known = [&](const char *kind, const std::string &section) {
        for (const Finding &f : text)
            if (f.kind == kind && SameNoCase(f.section, section))
                return true;
        return false;
    };
    const vex::FragmentReport *f = report.Fragment(installedAs);
    // Without an entry for the fragment the rest of the report cannot say anything about it, so
    // this is the only finding returned.
    if (!f) {
        Add(out, Finding::kError, "not_met", "", "a scan would not meet it as a fragment: nothing of it is merged");
        return out;
    }
    if (f->outcome == vex::FragmentOutcome::Quarantined)
        Add(out, Finding::kError, "not_readable", "",
            "the INI reader refuses it (UTF-16 or UTF-32 text, or unreadable): a scan moves it to " + f->quarantinedAs +
                " and merges nothing of it");
    if (f->outcome == vex::FragmentOutcome::Skipped)
        Add(out, Finding::kError, "skipped", "",
            std::string("a scan skips it (") + vex::SkipReasonText(f->skipped) + ") and merges nothing of it");
    for (const std::string &s : f->refusedSections)
        Add(out, Finding::kError, "bookkeeping_section", s,
            "section [" + s + "] is the registrar's own bookkeeping: a scan refuses it, and it is lost");
    for (const std::string &s : f->builtInConflicts)
        Add(out, Finding::kError, "built_in_dictionary", s,
            "section [" + s + "] names the built-in data dictionary, which every start-up registers itself: a scan "
                               "refuses it, and it is lost");
    for (const vex::SettingChange &c : f->settingsChanged)
        Add(out, Finding::kWarning, "settings_changed", vex::kSettingsSection,
            std::string("[") + vex::kSettingsSection + "] sets the database's own " + c.key + " (" +
                (c.existed ? "now \"" + c.before + "\"" : std::string("not set now")) + ") to \"" + c.after +
                "\" for every user of the registrar");
    // An event names both the fragment that now has the component and the one that had it before.
    // This fragment may be on either side, and the two sides get different kinds; takeovers
    // between other fragments are passed over.
    for (const vex::ComponentEvent &e : report.components) {
        if (e.change != vex::ComponentChange::TakenOver)
            continue;
        if (SameNoCase(e.fragment, installedAs))
            Add(out, Finding::kWarning, "takes_over", e.name,
                e.name + " was brought by " + e.previousFragment + ": this fragment takes it over (the other gets it "
                         "back once this one is deleted)");
        else if (SameNoCase(e.previousFragment, installedAs))
            Add(out, Finding::kWarning, "taken_over", e.name,
                e.name + " is taken over by " + e.fragment + ": what this fragment brings of it is not what the "
                         "registrar holds");
    }
    for (const vex::TableDrop &d : report.tableDrops) {
        if (!SameNoCase(d.fragment, installedAs))
            continue;
        if (d.reason == vex::TableDropReason::NoIdentifier) {
            // The text findings may already have named the same cause, as a missing identifier or
            // as one that is no GUID. Reporting the drop as well would give one fault twice.
            if (!known("no_identifier", d.name) && !known("identifier_not_a_guid", d.name))
                Add(out, Finding::kError, "no_identifier", d.name,
                    "[" + d.name + "] has no identifier that reads as a GUID: the registrar holds it under the null "
                                   "identifier, where any other component without one replaces it");
        } else {
            Add(out, Finding::kError, "duplicate_identifier", d.name,
                "[" + d.name + "] has the identifier " + d.identifier + " of " + d.keptName +
                    ", which the registrar's table keeps instead: " + d.name + " is not read");
        }
    }
    // The merge's own warnings, unless a finding above or in the text
    // already says the same of that section (or of the whole fragment).
    auto covered = [&](const std::string &section) {
        // The list out is read as it stands at each call, so a merge warning added by the loop
        // below also covers later warnings for the same section. An error without a section covers
        // everything, whereas a warning without one covers only warnings without a section. Names
        // also match when one contains the other: a finding on "Jar" covers a warning on "Jar2".
        // The cast gives both pointers the same type, which the braced list needs.
        for (const std::vector<Finding> *list : {&text, static_cast<const std::vector<Finding> *>(&out)})
            for (const Finding &x : *list)
                if (SameNoCase(x.section, section) || (x.section.empty() && x.level == Finding::kError) ||
                    (!x.section.empty() && !section.empty() &&
                     (section.find(x.section) != std::string::npos || x.section.find(section) != std::string::npos)))
                    return true;
        return false;
    };
    for (const vex::ScanWarning &w : report.warnings)
        if (SameNoCase(w.fragment, installedAs) && !covered(w.section))
            Add(out, Finding::kWarning, "merge_warning", w.section, w.text);
    return out;
}

// Finds components that another fragment holds although the report has no takeover event for them,
// for instance because the database already recorded that holder. It goes by the fragment's
// component list, so unlisted sections are not looked at.
std::vector<Finding> HolderFindings(const IniView &database, const IniView &fragment, const std::string &installedAs,
                                    const vex::ScanReport &report, const std::vector<Finding> &earlier) {
    std::vector<Finding> out;
    std::string listing;
    for (const std::string &s : fragment.Sections())
        if (SameNoCase(s, vex::kComponentsSection))
            listing = s;
    for (const auto &entry : fragment.Entries(listing)) {
        const std::string &name = entry.first;
        // The contents section maps a component's name to the fragment that holds it. No entry, or
        // an entry naming this fragment, means that nobody else holds the component.
        const std::string holder = database.GetOr(vex::kContentsSection, name, "");
        if (holder.empty() || SameNoCase(holder, installedAs))
            continue;
        // If the report has an event that gives the component to this fragment, the holder found
        // in the database is out of date and must not be reported.
        bool givenToThis = false;
        for (const vex::ComponentEvent &e : report.components)
            givenToThis = givenToThis || (SameNoCase(e.name, name) && SameNoCase(e.fragment, installedAs));
        // ReportFindings uses the same kind for a takeover seen in the report. With "Foo" held
        // from another fragment and no such finding and no event for this one, both flags stay
        // false and the warning is added.
        bool said = false;
        for (const Finding &f : earlier)
            said = said || (f.kind == "taken_over" && SameNoCase(f.section, name));
        if (givenToThis || said)
            continue;
        Add(out, Finding::kWarning, "taken_over", name,
            name + " is held from " + holder + ", which took it over: what this fragment brings of it is not what "
                   "the registrar holds (it comes back once " + vex::FileNamePart(holder) + " is gone)");
    }
    return out;
}

} // namespace vexctl
