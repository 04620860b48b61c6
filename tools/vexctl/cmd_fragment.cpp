// vexctl fragment check: what a scan would do with installers' fragments,
// by the library's dry run of the scan (the same merge code, on a copy of
// the database in memory: nothing is written, no lock is taken), and what
// makes a fragment wrong even though it merges.
#include <stdio.h>

#include <exception>
#include <string>
#include <vector>

#include "ini/CveIniInspect.h"
#include "source/Pharlap/vexScanReport.h"
#include "tools/vexctl/fragment_findings.h"
#include "tools/vexctl/registrar_files.h"
#include "tools/vexctl/scan_report.h"
#include "tools/vexctl/vexctl.h"

namespace vexctl {
namespace {

// One per file on the command line, in the order given, whether or not a scan would take the file
// for a fragment.
struct Checked {
    std::string path;        // the file read
    std::string installedAs; // where a scan meets it
    // Not owned: it points into the ScanReport local to Check, so a Checked must not be used after
    // that report is gone. Null means the report has nothing for this file.
    const vex::FragmentReport *report = nullptr;
    std::vector<Finding> findings;
    size_t errors = 0, warnings = 0;
};

// A path without a slash comes back whole: find_last_of then gives npos, and adding 1 wraps it to
// 0.
std::string NamePart(const std::string &path) { return path.substr(path.find_last_of('/') + 1); }

// Where a scan meets the file: in the system directory under its own name;
// a quarantined copy under the name of the fragment it was.
std::string InstalledAs(const std::string &path) {
    const std::string original = IniQuarantinedOriginal(path);
    // The file's own folder is dropped, so a copy under /c/tmp is judged as if installed. A
    // quarantined broken.ver_12252026.bad becomes broken.ver in the system directory; an empty
    // original means the name was not a quarantined one and is kept.
    return kSystemDirectory + NamePart(original.empty() ? path : original);
}

// Errors decide the wording even when there are warnings too: 1 error and 2 warnings give "1
// error, 2 warnings: it would not merge as meant". `strict` changes only the text here; the exit
// status comes from Fails in Check.
std::string Verdict(const Checked &c, bool strict) {
    if (c.errors)
        return std::to_string(c.errors) + (c.errors == 1 ? " error" : " errors") +
               (c.warnings ? ", " + std::to_string(c.warnings) + (c.warnings == 1 ? " warning" : " warnings") : "") +
               ": it would not merge as meant";
    if (c.warnings)
        return std::to_string(c.warnings) + (c.warnings == 1 ? " warning" : " warnings") +
               (strict ? ": it merges, but probably not as meant (--strict fails it)"
                       : ": it merges, but probably not as meant");
    return "it would merge cleanly";
}

// Works in three passes: resolve the names, run one dry run over all fragments together, then
// gather findings file by file. Output starts only after the last file is judged, so a failed dry
// run prints no partial result.
int Check(const Context &ctx, const std::vector<std::string> &files, bool strict) {
    std::vector<Checked> checked;
    std::vector<vex::FragmentToCheck> toCheck;
    for (const std::string &file : files) {
        Checked c;
        c.path = TargetPath(file);
        c.installedAs = InstalledAs(c.path);
        checked.push_back(c);
        // A file a scan would not take for a fragment is not handed to the
        // dry run, which merges whatever it is given.
        if (IsFragmentPath(c.installedAs))
            toCheck.push_back(vex::FragmentToCheck{c.path, c.installedAs});
    }
    vex::ScanReport report;
    HRESULT hr = E_FAIL;
    {
        Step step(LibraryCallStep("vex::CheckFragments", "the dry run of the scan"));
        hr = vex::CheckFragments(nullptr, nullptr, toCheck, &report);
    }
    // The report is read even though the call failed, since its database part holds the path and
    // the reason for the message.
    if (FAILED(hr))
        return Failed("the dry run could not read the database " + report.database.path + " (" +
                          vex::DatabaseOpeningText(report.database.opening) + ")",
                      hr);

    // The database as stored, for what earlier scans decided.
    IniView database;
    {
        std::string stored;
        if (IsTargetFile(kDatabasePath) && ReadTargetFile(kDatabasePath, stored))
            database.Parse(stored);
    }
    bool fails = false;
    for (Checked &c : checked) {
        std::string bytes;
        IniView fragment;
        if (IsTargetFile(c.path) && ReadTargetFile(c.path, bytes))
            fragment.Parse(bytes);
        else
            c.findings.push_back(Finding{Finding::kError, "not_readable", "", "it cannot be read"});
        // The order of these steps matters: ReportFindings and HolderFindings are each given the
        // findings gathered so far, so moving one changes what the next sees. Each result is held
        // in its own vector and appended afterwards, because c.findings is an input to those
        // calls.
        std::vector<Finding> text = TextFindings(c.installedAs, bytes, fragment);
        c.findings.insert(c.findings.end(), text.begin(), text.end());
        if (IsFragmentPath(c.installedAs)) {
            std::vector<Finding> fromReport = ReportFindings(report, c.installedAs, c.findings);
            c.findings.insert(c.findings.end(), fromReport.begin(), fromReport.end());
            std::vector<Finding> held = HolderFindings(database, fragment, c.installedAs, report, c.findings);
            c.findings.insert(c.findings.end(), held.begin(), held.end());
            // Keeps a pointer into `report`, which must therefore stay unchanged until the output
            // is done.
            c.report = report.Fragment(c.installedAs);
        }
        // Any level other than kError counts as a warning.
        for (const Finding &f : c.findings)
            ++(f.level == Finding::kError ? c.errors : c.warnings);
        // Once one file has failed, the result stays true, whatever the later files give.
        fails = fails || Fails(c.findings, strict);
    }

    if (ctx.options.json) {
        Json j;
        j.beginObject().key("fragments").beginArray();
        for (const Checked &c : checked) {
            j.beginObject().key("path").value(c.path).key("installed_as").value(c.installedAs);
            j.key("outcome");
            // The casts to void let the two calls stand in one conditional expression whatever
            // they return. A null outcome tells a reader that the scan report has no entry for the
            // file.
            c.report ? (void)j.value(Word(vex::FragmentOutcomeText(c.report->outcome))) : (void)j.null();
            j.key("components").beginArray();
            if (c.report)
                for (const std::string &n : c.report->components)
                    j.value(n);
            j.endArray().key("findings").beginArray();
            for (const Finding &f : c.findings) {
                j.beginObject().key("level").value(LevelWord(f.level)).key("kind").value(f.kind);
                j.key("section").valueOrNull(f.section);
                j.key("text").value(f.text).endObject();
            }
            j.endArray().key("errors").value((int64_t)c.errors).key("warnings").value((int64_t)c.warnings);
            // True only without findings of either level, so a file with mere warnings shows false
            // here even though the command returns kOk without --strict.
            j.key("clean").value(c.findings.empty()).endObject();
        }
        j.endArray().key("scan").beginObject();
        // Written once, after the array, because a single dry run covered all the files.
        ReportJson(j, report);
        j.endObject().endObject().print();
    } else {
        for (size_t i = 0; i < checked.size(); ++i) {
            const Checked &c = checked[i];
            if (i)
                printf("\n");
            printf("fragment %s", c.path.c_str());
            if (c.path != c.installedAs)
                printf(" (installed as %s)", c.installedAs.c_str());
            // ReportText returns a temporary string; its c_str() stays valid because the temporary
            // lives until the whole printf call has ended.
            printf("\na scan would:\n%s", c.report ? ReportText(report, c.installedAs, false).c_str()
                                                   : "  not meet it as a fragment\n");
            for (const Finding &f : c.findings)
                printf("%-8s %s\n", (std::string(LevelWord(f.level)) + ":").c_str(), f.text.c_str());
            printf("%s: %s\n", NamePart(c.path).c_str(), Verdict(c, strict).c_str());
        }
    }
    return fails ? kFailed : kOk;
}

int Fragment(Context &ctx) {
    if (ctx.args.empty())
        return UsageError(ctx, "fragment takes 'check FILE...'");
    if (ctx.args[0] != "check")
        return UnknownWord(ctx, "fragment subcommand", ctx.args[0], {"check"});
    const bool strict = ctx.has("--strict");
    // Skips the word "check"; begin() + 1 is valid because args was found not to be empty above.
    const std::vector<std::string> files(ctx.args.begin() + 1, ctx.args.end());
    if (files.empty())
        return UsageError(ctx, "fragment check needs at least one FILE");
    // Turns exceptions from the check, such as a failed allocation, into an ordinary reported
    // failure; only types derived from std::exception are caught.
    try {
        return Check(ctx, files, strict);
    } catch (const std::exception &e) {
        return Failed(e.what());
    }
}

// --strict has to be listed here as well as being asked for in Fragment, under the same spelling.
VEXCTL_COMMAND(Command{"fragment", "fragment check FILE... [--strict]", "what a scan would do with fragments",
               "Runs the scan the next start-up would run, as a dry run (the library's own merge\n"
               "on a copy of the database in memory: nothing is written, no lock is taken),\n"
               "with each FILE (an installer's *.ver anywhere on the target, or a quarantined\n"
               "copy NAME_MMDDYYYY.bad, judged as NAME) lying in /c/zo-rt/system, and reports\n"
               "what the scan would do with it: merged, merged again, unchanged, skipped or\n"
               "quarantined, and the components it adds, replaces or takes over. Then the\n"
               "findings that make a fragment wrong even though it merges, each an error\n"
               "(it would not merge, or would lose data) or a warning (it merges, but probably\n"
               "not as meant): an Identifier missing or not a GUID, a SchemaVersion that is\n"
               "not a number, a FileName that leaves the system directory or names a module\n"
               "that does not exist, keys of another type of component, BINDING_CLASSES that\n"
               "do not add up, a repeated section, a take-over, [vexdd], the database's own\n"
               "sections. Status 1 on an error; --strict fails on warnings too.\n"
               "\noptions:\n  --strict         warnings fail the check too\n"
               "\nexample:\n  vexctl fragment check /c/tmp/install/mixers.ver\n"
               "  vexctl --json fragment check broken.ver_12252026.bad\n",
               {"check"}, {"--strict"}, true, Fragment});

} // namespace
} // namespace vexctl
