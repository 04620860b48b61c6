/*
 * The registrar's files as vexctl reads them without the registrar: the
 * registration database "vex.ver" parsed from its bytes (no lock taken: the
 * file is only ever replaced by a move, so a read sees one whole version),
 * the components its sections describe, the quarantined copies beside it.
 * What a scan would do comes from the library's dry run (scan_report.h).
 *
 * Everything here reads; nothing creates, changes or quarantines a file.
 */
#ifndef VEXCTL_REGISTRAR_FILES_H
#define VEXCTL_REGISTRAR_FILES_H

#include <stdint.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

struct IniStructForwardReferenceTag;

namespace vexctl {

constexpr const char kDatabasePath[] = "/c/zo-rt/system/vex.ver";
constexpr const char kSystemDirectory[] = "/c/zo-rt/system/";

// The whole file at a target path; false when it cannot be read.
bool ReadTargetFile(const std::string &path, std::string &bytes);
// A regular file at a target path.
bool IsTargetFile(const std::string &path);
// Whether two names are equal without regard to ASCII letter case.
bool SameNoCase(const std::string &a, const std::string &b);

// One parsed INI text. Values are as the INI engine reads them (quotes
// stripped); names are looked up without regard to case.
class IniView {
public:
    IniView() = default;
    ~IniView();
    IniView(const IniView &) = delete;
    IniView &operator=(const IniView &) = delete;

    // Parses `bytes` as the INI manager reads a file: 0, or the engine's
    // negative result (-3 for UTF-16 or UTF-32 text).
    int Parse(const std::string &bytes);
    bool Parsed() const { return m_doc != nullptr; }

    std::vector<std::string> Sections() const;
    bool HasSection(const std::string &section) const;
    // The entries of a section in file order.
    std::vector<std::pair<std::string, std::string> > Entries(const std::string &section) const;
    bool Get(const std::string &section, const std::string &key, std::string &value) const;
    std::string GetOr(const std::string &section, const std::string &key, const std::string &fallback) const;

private:
    IniStructForwardReferenceTag *m_doc = nullptr;
};

// A component as a database (or fragment) section describes it.
struct ComponentView {
    int type = 4;                  // 2 dictionary, 4 object expert, 5 resource expert
    std::string name;
    std::string identifier;        // canonical braced text, "" when missing or not a GUID
    std::string identifierText;    // the text as stored
    std::string fileName;          // as the registrar reads it (experts: bare names completed)
    bool hasSchema = false;
    uint32_t schemaVersion = 0;
    uint32_t fragmentRegistered = 0;
    uint32_t lastInstalledSchemaVersion = 0xFFFFFFFFu;
    std::string prefix;
    std::string pnp;
    std::string bindingClasses;    // the BINDING_CLASSES text, "" when none
};

// "dd", "object", "resource".
const char *TypeWord(int type);
// The type of a word ("dd", "object", "resource"); 0 when none.
int TypeOfWord(const std::string &word);

// Reads the component `name` from a database as the registrar's start-up does.
ComponentView ReadComponentSection(const IniView &db, const std::string &name);
// The names listed in KIVComponents, in order.
std::vector<std::string> ListedComponents(const IniView &db);

// The canonical braced text of a GUID written with or without braces; ""
// when the text is not a GUID (or is the null GUID).
std::string CanonicalGuid(const std::string &text);

// The binding classes listed for `component` (canonical braced text) in
// a binding-class text.
std::vector<std::string> BindingClassesOf(const std::string &text, const std::string &component);

// The experts of `type` (4 object, 5 resource) that serve `bindingClass`
// (canonical braced text) by the database as stored, in the order the
// registrar answers: what its start-up reads into its binding-class maps,
// read the same way (each file's BINDING_CLASSES through the string-resource
// look-up), without the registrar. Names are the listed components'.
std::vector<std::pair<std::string, std::string> > StoredExpertsForBindingClass(const IniView &db, int type,
                                                                             const std::string &bindingClass);

// The quarantined copies ("*.bad") in the system directory, sorted.
std::vector<std::string> QuarantinedFiles();

// Whether a target path is where a scan finds a registration fragment: a
// "*.ver" in the system directory other than the database.
bool IsFragmentPath(const std::string &path);
// What an operator is told of a quarantine: which file, where its copy is
// and the command that explains it ('vexctl fragment check COPY' for a
// fragment, 'vexctl ini verify FILE' for a checksum-validated file).
std::string QuarantineMessage(const std::string &file, const std::string &copy);
// That command alone: "vexctl fragment check broken.ver_12242026.bad".
std::string ExplainingCommand(const std::string &file, const std::string &copy);

} // namespace vexctl

#endif
