/*
 * What makes a registration fragment wrong, for `vexctl fragment check`.
 *
 * What a scan would do with a fragment comes from the library's dry run of
 * the scan (vex::CheckFragments); the findings here are what makes a
 * fragment wrong even though it merges, judged by the library's own rules:
 * the INI reader's parse, the database's vocabulary and number reading
 * (vexRegistrationNames.h), the merge's file-name normalisation, the GUID
 * and binding-class parsers. Nothing here reads or writes the database.
 */
#ifndef VEXCTL_FRAGMENT_FINDINGS_H
#define VEXCTL_FRAGMENT_FINDINGS_H

#include <string>
#include <vector>

namespace vex {
struct ScanReport;
}

namespace vexctl {

class IniView;

struct Finding {
    // error: would not merge, or would lose data; warning: merges, but
    // probably not as meant.
    enum Level { kError, kWarning };
    Level level = kWarning;
    std::string kind;    // one snake_case word: "schema_not_a_number"
    std::string section; // the section concerned, "" when none
    std::string text;    // a sentence naming the section
};

// "error", "warning".
const char *LevelWord(Finding::Level level);

// The findings in the text of a fragment that a scan meets at
// `installedAs`: `bytes` as read, `fragment` their parse (as a scan's
// manager parses them). Empty when the parse failed (the dry run says so).
std::vector<Finding> TextFindings(const std::string &installedAs, const std::string &bytes, const IniView &fragment);

// The findings of the dry run's report for the fragment a scan meets at
// `installedAs`: not merged (skipped, quarantined), sections refused, the
// database's settings changed, components taken over (from it or by it),
// components the table does not hold, the merge's warnings. Those already
// in `text` (the same kind for the same section) are not repeated.
std::vector<Finding> ReportFindings(const vex::ScanReport &report, const std::string &installedAs,
                                    const std::vector<Finding> &text);

// Components the fragment lists that the database, as stored, holds from
// another fragment (a take-over of an earlier scan), unless the dry run
// gives them to this fragment again. Those already in `earlier` (same kind
// and section) are not repeated.
std::vector<Finding> HolderFindings(const IniView &database, const IniView &fragment, const std::string &installedAs,
                                    const vex::ScanReport &report, const std::vector<Finding> &earlier);

// Whether a finding of `level` makes the check fail (--strict: warnings too).
inline bool Fails(const std::vector<Finding> &findings, bool strict) {
    for (const Finding &f : findings)
        if (f.level == Finding::kError || strict)
            return true;
    return false;
}

} // namespace vexctl

#endif
