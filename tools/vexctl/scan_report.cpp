/*
 * Turns a vex::ScanReport into operator text or JSON members, and condenses a dry run into a
 * one-line note about pending work. The text path goes from ReportText through a filter by
 * fragment path to small line builders, which share one column layout. The JSON path takes no
 * filter: it writes the whole report, with enumeration texts reduced to words by Word.
 * PendingSinceLastScan obtains its own report and keeps two counts, which PendingText then words.
 * No state is kept between calls.
 */
#include "tools/vexctl/scan_report.h"

#include <ctype.h>
#include <stdio.h>

#include "tools/vexctl/registrar_files.h"
#include "tools/vexctl/vexctl.h"

namespace vexctl {
namespace {

// An empty `only` means no filter. With a filter set, an entry whose own fragment path is empty
// does not match, so it appears in the unfiltered report alone.
bool Concerns(const std::string &only, const std::string &path) { return only.empty() || SameNoCase(only, path); }

// Pads the label to 13 columns plus a space, so the rest starts at column 14, which is also the
// indent of the detail lines in FragmentLine. Change both together. A label longer than 13 pushes
// the rest to the right, and one that overflows the buffer is cut to 31 characters.
std::string Line(const std::string &label, const std::string &rest) {
    char head[32];
    snprintf(head, sizeof head, "%-13s ", label.c_str());
    return head + rest + "\n";
}

std::string FragmentLine(const vex::FragmentReport &f) {
    std::string rest = f.path;
    // The reason is added when the outcome and the reason agree, so a reason left at None never
    // yields empty parentheses.
    if (f.outcome == vex::FragmentOutcome::MergedAgain && f.mergedAgain != vex::MergedAgainReason::None)
        rest += " (" + std::string(vex::MergedAgainReasonText(f.mergedAgain)) + ")";
    if (f.outcome == vex::FragmentOutcome::Skipped)
        rest += " (" + std::string(vex::SkipReasonText(f.skipped)) + ")";
    if (f.outcome == vex::FragmentOutcome::Quarantined)
        rest += ": it cannot be read as INI text; moved to " + f.quarantinedAs + " (see '" +
                ExplainingCommand(f.path, f.quarantinedAs) + "')";
    if (!f.components.empty()) {
        rest += ":";
        for (const std::string &c : f.components)
            rest += " " + c;
    }
    std::string out = Line(vex::FragmentOutcomeText(f.outcome), rest);
    for (const std::string &s : f.givesBack)
        out += "              gives back " + s + "\n";
    for (const std::string &s : f.refusedSections)
        out += "              refused [" + s + "]: the registrar's own bookkeeping is not merged from a fragment\n";
    for (const std::string &s : f.builtInConflicts)
        out += "              refused [" + s + "]: the built-in data dictionary is not merged from a fragment\n";
    // `existed` separates a setting that was absent, shown as (not set), from one stored as empty
    // text, shown as "".
    for (const vex::SettingChange &c : f.settingsChanged)
        out += "              changed the database's setting KIV/" + c.key + ": " +
               (c.existed ? "\"" + c.before + "\"" : std::string("(not set)")) + " -> \"" + c.after + "\"\n";
    return out;
}

std::string EventLine(const vex::ComponentEvent &e) {
    std::string rest = e.name;
    switch (e.change) {
    case vex::ComponentChange::Added:
    case vex::ComponentChange::Replaced:
        rest += " (from " + e.fragment + ")";
        break;
    case vex::ComponentChange::TakenOver:
        rest += ": " + e.fragment + " takes it over from " + e.previousFragment;
        break;
    // Here `fragment` is the one that regains the component and `previousFragment` the one that
    // vanished. With a.ver and b.ver in those fields the line reads "back to a.ver (b.ver, which
    // had taken it over, is gone)".
    case vex::ComponentChange::GivenBack:
        rest += ": back to " + e.fragment + " (" + e.previousFragment + ", which had taken it over, is gone)";
        break;
    case vex::ComponentChange::Removed:
        rest += " (" + std::string(vex::RemovalReasonText(e.removal)) + ": " + e.fragment + ")";
        break;
    }
    return Line(vex::ComponentChangeText(e.change), rest);
}

} // namespace

// Letters and digits keep their case, and each run of other characters becomes a single
// underscore, with none at either end: " not read (yet)" gives "not_read_yet". A null pointer
// gives "".
std::string Word(const char *text) {
    std::string w;
    for (const char *p = text ? text : ""; *p; ++p) {
        // The cast matters: isalnum is undefined for a negative value, which a plain char above
        // 127 can be.
        if (isalnum((unsigned char)*p))
            w += *p;
        else if (!w.empty() && w.back() != '_')
            w += '_';
    }
    while (!w.empty() && w.back() == '_')
        w.pop_back();
    return w;
}

bool StartUpStopped(const vex::DatabaseReport &d) {
    // The opening is judged before the result, because a rebuilt database may still carry a
    // failing result. The result decides just for the openings not named here.
    switch (d.opening) {
    case vex::DatabaseOpening::NotARegularFile:
    case vex::DatabaseOpening::CompanionNotARegularFile:
    case vex::DatabaseOpening::LockFailed:
        return true;
    case vex::DatabaseOpening::ShortCompanion:
    case vex::DatabaseOpening::DigestMismatch:
    case vex::DatabaseOpening::Unreadable:
        return false; // quarantined and rebuilt
    default:
        return FAILED(d.result);
    }
}

std::string ReportText(const vex::ScanReport &r, const std::string &only, bool warnings) {
    std::string out;
    // The database line belongs to no fragment, so a filtered report leaves it out.
    if (only.empty()) {
        out += "database " + r.database.path + ": " + vex::DatabaseOpeningText(r.database.opening);
        if (!r.database.quarantinedAs.empty())
            out += "; the damaged file is " + r.database.quarantinedAs + " (see '" +
                   ExplainingCommand(r.database.path, r.database.quarantinedAs) + "')";
        if (StartUpStopped(r.database))
            out += "; the start-up stopped (" + ResultText(r.database.result) + ")";
        out += "\n";
    }
    for (const vex::FragmentReport &f : r.fragments)
        if (Concerns(only, f.path))
            out += FragmentLine(f);
    // A takeover or a return involves two fragments, so a filter on either one shows the event. If
    // b.ver takes a component over from a.ver, a check of a.ver lists it too.
    for (const vex::ComponentEvent &e : r.components)
        if (Concerns(only, e.fragment) || (!only.empty() && SameNoCase(only, e.previousFragment)))
            out += EventLine(e);
    for (const vex::TableDrop &d : r.tableDrops)
        if (Concerns(only, d.fragment))
            out += Line("not in table", d.name + " (" + vex::TableDropReasonText(d.reason) +
                                            (d.keptName.empty() ? "" : ": the table keeps " + d.keptName) + ")");
    for (const vex::ScanWarning &w : r.warnings)
        if (warnings && Concerns(only, w.fragment))
            out += Line("warning", w.text);
    return out;
}

// The caller must have an object open and must close it afterwards. Everything opened here is
// closed here, so further members can follow.
void ReportJson(Json &j, const vex::ScanReport &r) {
    j.key("dry_run").value(r.dryRun);
    j.key("database").beginObject().key("path").value(r.database.path);
    j.key("opening").value(Word(vex::DatabaseOpeningText(r.database.opening)));
    j.key("quarantined_as").valueOrNull(r.database.quarantinedAs);
    j.key("got_digest").value(r.database.gotDigest).key("saved").value(r.database.saved);
    j.key("result").value(ResultName(r.database.result)).endObject();
    j.key("fragments").beginArray();
    for (const vex::FragmentReport &f : r.fragments) {
        j.beginObject().key("path").value(f.path).key("outcome").value(Word(vex::FragmentOutcomeText(f.outcome)));
        j.key("skipped");
        f.skipped == vex::SkipReason::None ? (void)j.null() : (void)j.value(Word(vex::SkipReasonText(f.skipped)));
        // Unlike the text form, this writes the reason whatever the outcome is, and null for None.
        j.key("merged_again");
        f.mergedAgain == vex::MergedAgainReason::None ? (void)j.null()
                                                      : (void)j.value(Word(vex::MergedAgainReasonText(f.mergedAgain)));
        j.key("quarantined_as").valueOrNull(f.quarantinedAs);
        j.key("components").values(f.components).key("gives_back").values(f.givesBack);
        j.key("refused_sections").values(f.refusedSections);
        j.key("built_in_conflicts").values(f.builtInConflicts);
        j.key("settings_changed").beginArray();
        for (const vex::SettingChange &c : f.settingsChanged) {
            j.beginObject().key("key").value(c.key);
            j.key("before");
            // Null means the setting did not exist, while "" means it existed with empty text.
            c.existed ? (void)j.value(c.before) : (void)j.null();
            j.key("after").value(c.after).endObject();
        }
        j.endArray().endObject();
    }
    j.endArray().key("components").beginArray();
    for (const vex::ComponentEvent &e : r.components) {
        j.beginObject().key("name").value(e.name).key("change").value(Word(vex::ComponentChangeText(e.change)));
        j.key("fragment").valueOrNull(e.fragment);
        j.key("previous_fragment").valueOrNull(e.previousFragment);
        j.key("removal");
        e.removal == vex::RemovalReason::None ? (void)j.null() : (void)j.value(Word(vex::RemovalReasonText(e.removal)));
        j.endObject();
    }
    j.endArray().key("table_drops").beginArray();
    for (const vex::TableDrop &d : r.tableDrops) {
        j.beginObject().key("name").value(d.name);
        j.key("fragment").valueOrNull(d.fragment);
        j.key("reason").value(Word(vex::TableDropReasonText(d.reason)));
        j.key("kept_name").valueOrNull(d.keptName);
        j.key("identifier").value(d.identifier).endObject();
    }
    j.endArray().key("warnings").beginArray();
    for (const vex::ScanWarning &w : r.warnings) {
        j.beginObject();
        j.key("fragment").valueOrNull(w.fragment);
        j.key("section").valueOrNull(w.section);
        j.key("text").value(w.text).endObject();
    }
    j.endArray();
}

PendingChanges PendingSinceLastScan() {
    PendingChanges pending;
    vex::ScanReport report;
    // On failure the counts stay zero and `known` stays false, so the caller can tell "could not
    // check" from "nothing pending".
    if (FAILED(vex::CheckFragments(nullptr, nullptr, {}, &report)))
        return pending;
    pending.known = true;
    // Skipped fragments are not counted. Quarantined ones are, since a scan would act on them.
    for (const vex::FragmentReport &f : report.fragments)
        if (f.outcome == vex::FragmentOutcome::Merged || f.outcome == vex::FragmentOutcome::MergedAgain ||
            f.outcome == vex::FragmentOutcome::Quarantined)
            ++pending.fragments;
    // This counts component events, not files: a vanished fragment with three removed components
    // adds three. Removals for other reasons are left out.
    for (const vex::ComponentEvent &e : report.components)
        if (e.change == vex::ComponentChange::Removed && e.removal == vex::RemovalReason::FragmentGone)
            ++pending.removals;
    return pending;
}

// An unknown state gives "" just as an empty one does. One fragment and two removals give "1
// fragment changed since the last scan, and 2 components' fragments are gone; 'vexctl scan' merges
// them". The text has no newline at its end.
std::string PendingText(const PendingChanges &p) {
    if (!p.known || (p.fragments == 0 && p.removals == 0))
        return "";
    std::string text;
    if (p.fragments)
        text += std::to_string(p.fragments) + (p.fragments == 1 ? " fragment" : " fragments") +
                " changed since the last scan";
    if (p.removals)
        text += std::string(text.empty() ? "" : ", and ") + std::to_string(p.removals) +
                (p.removals == 1 ? " component's fragment is" : " components' fragments are") + " gone";
    // The pronoun follows the sum of both counts, so one fragment plus one removal already takes
    // "them".
    return text + "; 'vexctl scan' merges " + (p.fragments + p.removals == 1 ? "it" : "them");
}

} // namespace vexctl
