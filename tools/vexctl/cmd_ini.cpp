// vexctl ini: INI files of the system directory. Reading commands go
// through the library's read-only inspection (nothing is created, changed or
// quarantined); set and unset edit the file's text in place, under the
// file's lock, and give a validated file a fresh checksum.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ini/CveIniInspect.h"
#include "ini/CveIniMgr.h"
#include "ini/IniEngine.h"
#include "ini/CveIniMgrValidated.h"
#include "ini/IniTextEdit.h"
#include "tools/vexctl/checksum.h"
#include "tools/vexctl/cmd_ini_edit.h"
#include "tools/vexctl/registrar_files.h"
#include "tools/vexctl/vexctl.h"
#include "vexplatform/target.h"

namespace vexctl {
namespace {

// Inspects `path` to read it: 0 with a usable view in `in` (a state that
// is not plainly valid is warned about), or the status to end with.
int InspectToRead(const Context &ctx, const std::string &path, Inspected &in) {
    if (!Inspect(ctx, path, in))
        return kFailed;
    // The warning comes before either exit below, so an interrupted save that can still be shown
    // is warned about too.
    WarnAboutState(*in.view);
    // This case leaves before Unusable is asked, because its content comes from OpenedDocument and
    // not from the file as it stands. Shown repeats the same two conditions and must keep in step
    // with them.
    if (in.view->State() == IniFileState::kInterruptedSave && in.view->OpenedDocument())
        return 0; // its last completed save is shown
    if (int rc = Unusable(*in.view))
        return rc;
    return 0;
}

// What a look shows: the last completed save of an interrupted one (what
// the next open restores), the file as it stands otherwise.
IniStructForwardReferenceTag *Shown(const CveIniInspection &view) {
    return view.State() == IniFileState::kInterruptedSave && view.OpenedDocument() ? view.OpenedDocument()
                                                                                     : view.Document();
}

// A look at a file that needs attention ends in status 1, after its output.
int LookEnds(const CveIniInspection &view) {
    if (!NeedsAttention(view))
        return kOk;
    return Failed(view.Path() + ": " + StateText(view));
}

// Writes into the object that is open in `j`, so it belongs between a beginObject and its
// endObject. Show and VerifyOne share it to give both commands the same two keys.
void StateKeys(Json &j, const CveIniInspection &view) {
    j.key("checksum").value(CveIniInspection::StateName(view.State()));
    j.key("next_open").value(IniOpenActionName(view.Action()));
}

// The JSON document is built in either mode, while the plain text is printed as the loops go; only
// one of the two reaches the output. The inspection `in` stays in scope to the end, as `doc` is
// obtained from its view.
int Show(const Context &ctx, const std::string &path) {
    Inspected in;
    if (int rc = InspectToRead(ctx, path, in))
        return rc;
    const CveIniInspection &view = *in.view;
    IniStructForwardReferenceTag *doc = Shown(view);
    Json j;
    j.beginObject().key("file").value(path);
    StateKeys(j, view);
    j.key("sections").beginArray();
    int32_t sections = IniGetNumSections(doc);
    // Sections and entries are numbered from 1 in the engine's calls, so both loops run up to and
    // including the count.
    for (int32_t s = 1; s <= sections; ++s) {
        const char *name = nullptr;
        IniGetSectionName(doc, s, &name);
        const std::string section = name ? name : "";
        j.beginObject().key("name").value(section).key("entries").beginArray();
        // The blank line goes between sections: the first header has none before it, each later
        // one does.
        if (!ctx.options.json)
            printf("%s[%s]\n", s > 1 ? "\n" : "", section.c_str());
        for (int32_t k = 1; k <= IniGetNumEntries(doc, section.c_str()); ++k) {
            // Both pointers are reset on each pass, so an entry that cannot be read shows as empty
            // and not with the value of the entry before it.
            const char *key = nullptr, *value = nullptr;
            IniGetEntryName(doc, section.c_str(), k, &key);
            std::string keyText = key ? key : "";
            // The raw value is shown, the same form that Get prints without --escape.
            IniGetRawString(doc, section.c_str(), keyText.c_str(), &value);
            j.beginObject().key("key").value(keyText).key("value").value(value ? value : "").endObject();
            if (!ctx.options.json)
                printf("%s=%s\n", keyText.c_str(), value ? value : "");
        }
        j.endArray().endObject();
    }
    j.endArray().endObject();
    if (ctx.options.json)
        j.print();
    return LookEnds(view);
}

int Get(const Context &ctx, const std::string &path, const std::string &section, const std::string &key,
        bool escape) {
    Inspected in;
    if (int rc = InspectToRead(ctx, path, in))
        return rc;
    IniStructForwardReferenceTag *doc = Shown(*in.view);
    // The section is tested by itself so that the message can tell a missing section from a
    // missing key.
    if (IniSectionExists(doc, section.c_str()) != 1)
        return Failed(path + ": no such section [" + section + "]");
    const char *value = nullptr;
    int rc = escape ? IniGetString(doc, section.c_str(), key.c_str(), &value)
                    : IniGetRawString(doc, section.c_str(), key.c_str(), &value);
    if (rc != 1 || !value)
        return Failed(path + ": no such key '" + key + "' in [" + section + "]");
    if (ctx.options.json) {
        Json j;
        j.beginObject().key("file").value(path).key("section").value(section).key("key").value(key);
        j.key("value").value(value).endObject().print();
    } else {
        printf("%s\n", value);
    }
    // The value is already printed here, so a script receives it even when the state of the file
    // turns the exit status into a failure.
    return LookEnds(*in.view);
}

// Applies an in-place edit under the file's lock. `what` names the change
// ("[STORAGE] K set").
int Edit(const Context &ctx, const std::string &path, bool create,
         const std::function<IniTextEditResult(const std::string &)> &edit, const std::string &what) {
    // `in` lives until the method returns, and the file's lock with it. The bytes given to `edit`
    // and the write at the end therefore belong to one locked span; ending the inspection earlier
    // would let another writer's change be overwritten.
    Inspected in;
    if (!Inspect(ctx, path, in))
        return kFailed;
    const CveIniInspection &view = *in.view;
    if (!view.Exists() && !create)
        return Failed(path + ": no such file (--create makes it)");
    if (view.Exists())
        if (int rc = EditableState(view, "not changed"))
            return rc;
    // An existing file is judged by its inspection. A file about to be created has nothing to
    // inspect, so the policy for its path decides whether it gets a checksum companion.
    const bool validated = view.Exists() ? Validated(view) : PolicyOf(path) == IniCompanionPolicy::kRequired;
    // A missing file is edited as an empty text, so the same `edit` function serves both changing
    // and creating.
    IniTextEditResult r = edit(view.Exists() ? view.Bytes() : std::string());
    switch (r.outcome) {
    case IniTextEditResult::kRefused: return Failed(path + ": " + what + " refused: " + r.reason, E_INVALIDARG);
    case IniTextEditResult::kNotFound: return Failed(path + ": " + r.reason + ": nothing changed");
    // An edit that changes nothing skips the write, and with it the companion update, when the
    // file exists. For a missing file it goes on to the write, so that --create still produces the
    // file.
    case IniTextEditResult::kUnchanged:
        if (view.Exists()) {
            Note(ctx, path + ": " + what + ": already so, file not written");
            return kOk;
        }
        break;
    case IniTextEditResult::kChanged: break;
    }
    // An existing file already proves that its directory is there, so only a new one needs the
    // test. Asking here gives a clear message in place of a general write failure.
    if (!view.Exists()) {
        // The directory the write puts its temporary file in.
        struct stat st;
        if (plat_stat(IniDirectoryOf(path).c_str(), &st) != 0)
            return Failed(path + ": its directory does not exist");
    }
    // The two ways of saving report differently: the validated one returns an HRESULT, the plain
    // replacement returns 0 for success. The validated one is needed wherever a companion exists
    // or is required, as new bytes alone would no longer match the stored digest.
    if (validated) {
        if (FAILED(IniSaveValidatedBytes(path.c_str(), r.text)))
            return Failed(path + ": saving failed (its next open finds its previous contents)");
    } else if (IniReplaceFileBytes(path.c_str(), r.text) != 0) {
        return Failed(path + ": writing failed (the file keeps its previous contents)");
    }
    Note(ctx, path + ": " + what + (validated ? ", checksum companion updated" : ""));
    return kOk;
}

// The return value tells only whether the file could be inspected. A damaged or absent file still
// returns kOk and is recorded in `allGood`, which lets Verify carry on with the files after it.
int VerifyOne(const Context &ctx, const std::string &path, Json &j, bool &allGood) {
    Inspected in;
    if (!Inspect(ctx, path, in))
        return kFailed;
    const CveIniInspection &view = *in.view;
    std::vector<std::string> quarantined = IniQuarantinedCopies(path);
    std::string companion = IniChecksumFileName(path);
    // Nothing is damaged in a valid file, an interrupted save (the next
    // open restores the last completed one), a file without its digest yet
    // (the next open records it) or a plain file without a companion; a
    // damaged, unreadable or absent file needs attention.
    const bool good = view.Exists() && !NeedsAttention(view);
    // Once one file is not good the result stays false, whatever the later files give.
    allGood = allGood && good;
    // An empty string means that there is no digest to show. It becomes null in the JSON document
    // and "-" in the plain text.
    std::string stored = view.HasStored() ? IniDigestHex(view.Stored()) : "";
    std::string actual = view.HasDigest() ? IniDigestHex(view.Digest()) : "";
    j.beginObject().key("file").value(path).key("companion").value(companion);
    StateKeys(j, view);
    // "valid" is narrower than the absence of "needs_attention": a plain file without a companion
    // is not kValid, yet nothing is wrong with it, so both keys are false.
    j.key("valid").value(view.State() == IniFileState::kValid).key("needs_attention").value(!good);
    j.key("reason").value(view.Reason());
    j.key("placeholder").value(view.StoredIsPlaceholder());
    j.key("readable_as_ini").value(view.ParseResult() == 0);
    j.key("stored");
    stored.empty() ? j.null() : j.value(stored);
    j.key("actual");
    actual.empty() ? j.null() : j.value(actual);
    j.key("quarantined").values(quarantined).endObject();
    if (!ctx.options.json) {
        printf("%s: %s\n", path.c_str(), CveIniInspection::StateName(view.State()));
        printf("why: %s\nnext open: %s\n", view.Reason(), view.ActionText().c_str());
        // An absent file has no digest lines to show, but the copies listed below are printed for
        // it as well, since they may be all that is left of it.
        if (view.Exists()) {
            printf("companion %s: %s%s\n", companion.c_str(), stored.empty() ? "-" : stored.c_str(),
                   view.StoredIsPlaceholder() ? " (placeholder)" : "");
            printf("file digest: %s\n", actual.empty() ? "-" : actual.c_str());
            if (view.ParseResult() == IniResultWideEncoding)
                printf("text: UTF-16 or UTF-32, which the INI reader cannot read\n");
        }
        for (const std::string &q : quarantined)
            printf("quarantined copy: %s%s\n", q.c_str(),
                   IsFragmentPath(path) ? (" (see '" + ExplainingCommand(path, q) + "')").c_str() : "");
    }
    return kOk;
}

// The files of the system directory that have, or had, a checksum
// companion: a NAME.ini beside NAME.ve5, or with quarantined copies.
std::vector<std::string> ValidatedFiles() {
    std::vector<std::string> names;
    std::vector<std::string> all;
    if (DIR *d = plat_opendir(kSystemDir)) {
        while (struct dirent *e = plat_readdir(d))
            all.push_back(e->d_name);
        plat_closedir(d);
    }
    // The whole directory is collected first because each companion is compared with all the other
    // names. Sorting makes the order of the report independent of the order in which the directory
    // is read.
    std::sort(all.begin(), all.end());
    for (const std::string &n : all) {
        // The length test leaves out a file named just ".ve5", whose stem would be empty.
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".ve5") == 0) {
            std::string stem = n.substr(0, n.size() - 4);
            bool found = false;
            for (const std::string &m : all) {
                // The stem ends at the last dot. For the companion kiv.ve5 the stem is "kiv", so
                // kiv.ini matches, while kiv.ini.prev has the stem "kiv.ini" and does not. The
                // extension itself is not compared, which is why leftovers such as kiv.prev are
                // ruled out by name.
                size_t dot = m.rfind('.');
                if (m != n && dot != std::string::npos && m.substr(0, dot) == stem &&
                    m.find(".bad") == std::string::npos && m.find(".prev") == std::string::npos &&
                    m.find(".TMP") == std::string::npos) {
                    names.push_back(std::string(kSystemDir) + "/" + m);
                    found = true;
                }
            }
            // A companion whose file is gone is still listed, under the name NAME.ini, so that
            // VerifyOne reports the file as absent instead of passing over it.
            if (!found)
                names.push_back(std::string(kSystemDir) + "/" + stem + ".ini");
        }
    }
    // And every file with quarantined copies, fragments the scan moved
    // aside included.
    for (const std::string &n : all) {
        // The result is empty for a name that is not a quarantined copy. The search in `names`
        // keeps an original from being listed twice, whether it has several copies or was already
        // found through its companion.
        std::string original = IniQuarantinedOriginal(std::string(kSystemDir) + "/" + n);
        if (!original.empty() && std::find(names.begin(), names.end(), original) == names.end())
            names.push_back(original);
    }
    return names;
}

int Verify(const Context &ctx, const std::vector<std::string> &files, bool all) {
    Json j;
    bool allGood = true;
    // With --all the objects that VerifyOne writes become elements of a "files" array. For a
    // single file there is no wrapper, and its object is the whole document.
    if (all)
        j.beginObject().key("files").beginArray();
    for (size_t i = 0; i < files.size(); ++i) {
        if (!ctx.options.json && i > 0)
            printf("\n");
        // An inspection that fails ends the run at once. The JSON document is printed only after
        // the loop, so none appears in that case.
        if (int rc = VerifyOne(ctx, files[i], j, allGood))
            return rc;
    }
    // This "valid" covers all the files and comes from `allGood`, so it can be true while a plain
    // file in the array has "valid" false.
    if (all)
        j.endArray().key("valid").value(allGood).endObject();
    if (ctx.options.json)
        j.print();
    return allGood ? kOk : kFailed;
}

int Ini(Context &ctx) {
    const std::vector<std::string> &args = ctx.args;
    const bool quoted = ctx.has("--quoted"), escape = ctx.has("--escape"), create = ctx.has("--create"),
               all = ctx.has("--all");
    static const std::vector<const char *> subs = {"show", "get", "set", "unset", "verify", "edit", "accept"};
    if (args.empty())
        return UsageError(ctx, "ini needs a subcommand: show, get, set, unset, verify, edit or accept");
    const std::string sub = args[0];
    // The count includes the subcommand itself: `ini get FILE SECTION KEY` makes 4. The result is
    // 0 when the count fits, otherwise the status to return, which is what the `if (int rc = ...)`
    // form at the callers relies on.
    auto need = [&](size_t n, const char *what) { return args.size() == n ? 0 : UsageError(ctx, what); };
    // What survives a write and a re-read is the engine's rule; these only
    // say which part of it a name or value breaks.
    auto checkNames = [&](const std::string &section, const std::string &key) -> int {
        // The second argument selects the rule: 0 for a section name, 1 for a key.
        if (IniNameReadsBack(section.c_str(), 0) != 1)
            return UsageError(ctx, "a section name cannot be empty or hold ']' or a line break");
        // An empty key passes here because unset uses it to mean the whole section. The set
        // command refuses it with a test of its own.
        if (!key.empty() && IniNameReadsBack(key.c_str(), 1) != 1)
            return UsageError(ctx, "a key cannot hold '=' or a line break, start with ';' or '[', or be the first "
                                   "of numbered lines ('K Line1'): it would read back as another key");
        return 0;
    };
    auto checkValue = [&](const std::string &value, bool quoted, bool escape) -> int {
        // The engine's answer alone decides whether the value is accepted. The tests below run
        // only after a refusal and pick the message, so their order matters: the last message is
        // what remains once line breaks and blank values are excluded.
        if (IniValueReadsBack(value.c_str(), quoted, escape, kIniManagerReadFlags) == 1)
            return 0;
        if (value.find_first_of("\r\n") != std::string::npos && !escape)
            return UsageError(ctx, "a value with a line break needs --escape");
        // The search finds nothing both for an empty value and for one made only of blanks, so the
        // two share this message.
        if (value.find_first_not_of(" \t\v\f") == std::string::npos && !quoted)
            return UsageError(ctx, "an empty value would not read back (the reader skips 'key='); use --quoted");
        return UsageError(ctx, "a value in a pair of quotes would read back without them; use --quoted");
    };
    if (sub == "show") {
        if (int rc = need(2, "ini show needs FILE"))
            return rc;
        return Show(ctx, TargetPath(args[1]));
    }
    if (sub == "get") {
        if (int rc = need(4, "ini get needs FILE SECTION KEY"))
            return rc;
        return Get(ctx, TargetPath(args[1]), args[2], args[3], escape);
    }
    if (sub == "set") {
        if (int rc = need(5, "ini set needs FILE SECTION KEY VALUE"))
            return rc;
        // These are references into the arguments, and the function given to Edit captures them by
        // reference. That holds because Edit calls it before returning; keeping the function for
        // later would leave it with dangling references.
        const std::string &section = args[2], &key = args[3], &value = args[4];
        if (int rc = checkNames(section, key))
            return rc;
        // This catches the empty key that checkNames lets through, and a key of blanks as well.
        if (key.find_first_not_of(" \t\v\f") == std::string::npos)
            return UsageError(ctx, "a key cannot be empty");
        if (int rc = checkValue(value, quoted, escape))
            return rc;
        return Edit(ctx, TargetPath(args[1]), create,
                    [&](const std::string &text) { return IniTextSet(text, section, key, value, quoted, escape); },
                    "[" + section + "] " + key + " set");
    }
    if (sub == "unset") {
        if (args.size() != 3 && args.size() != 4)
            return UsageError(ctx, "ini unset needs FILE SECTION [KEY]");
        // Without KEY the string is empty, and that one value carries the meaning "whole section"
        // through checkNames, IniTextUnset and the closing message.
        const std::string section = args[2], key = args.size() == 4 ? args[3] : "";
        if (int rc = checkNames(section, key))
            return rc;
        // `create` is false whatever the options say: there is nothing to remove from a missing
        // file, so Edit ends with its "no such file" message.
        return Edit(ctx, TargetPath(args[1]), false,
                    [&](const std::string &text) { return IniTextUnset(text, section, key); },
                    key.empty() ? "[" + section + "] removed" : "[" + section + "] " + key + " removed");
    }
    if (sub == "verify") {
        // --all is settled before the count for a single file is tested, because the two forms
        // expect different numbers of arguments: 1 with --all, 2 with FILE.
        if (all) {
            if (int rc = need(1, "ini verify --all takes no FILE"))
                return rc;
            return Verify(ctx, ValidatedFiles(), true);
        }
        if (int rc = need(2, "ini verify needs FILE (or --all)"))
            return rc;
        std::string path = TargetPath(args[1]);
        // A companion named by mistake is refused here, before it could be inspected as if it were
        // an INI file.
        if (path.size() > 4 && path.compare(path.size() - 4, 4, ".ve5") == 0)
            return UsageError(ctx, "name the file, not its companion: " + args[1] +
                                       " is the checksum companion of a file NAME.ini");
        return Verify(ctx, {path}, false);
    }
    if (sub == "edit" || sub == "accept") {
        if (int rc = need(2, sub == "edit" ? "ini edit needs FILE" : "ini accept needs FILE"))
            return rc;
        // Both commands take the whole context because they read options themselves: IniAcceptFile
        // asks for --yes, which this function does not look at.
        return sub == "edit" ? IniEditFile(ctx, TargetPath(args[1])) : IniAcceptFile(ctx, TargetPath(args[1]));
    }
    return UnknownWord(ctx, "ini subcommand", sub, subs);
}

// The option list also names --yes, which is used by accept alone. The subcommand words appear
// here and again in `subs`, so a new one has to be added to both as well as to the tests in Ini.
VEXCTL_COMMAND(Command{
    "ini", "ini show|get|set|unset|verify|edit|accept FILE ...", "INI files and their checksum companions",
    "ini show FILE                    sections and entries as the INI reader reads them\n"
    "ini get FILE SECTION KEY         one value (--escape decodes escapes)\n"
    "ini set FILE SECTION KEY VALUE   set a value, changing only its line (--quoted\n"
    "                                 stores it in quotes, --escape escapes it,\n"
    "                                 --create makes a missing file)\n"
    "ini unset FILE SECTION [KEY]     remove a key, or a whole section\n"
    "ini verify FILE | --all          compare a file (or every validated file)\n"
    "                                 with its checksum companion and list its\n"
    "                                 quarantined copies; exit 1 unless valid\n"
    "ini edit FILE                    edit a copy in $VISUAL / $EDITOR; saved, with\n"
    "                                 its checksum, only if the reader reads it as\n"
    "                                 it stands\n"
    "ini accept FILE                  seal a file edited by hand: shows what changed,\n"
    "                                 asks (--yes for scripts), records its checksum\n"
    "\n"
    "Reading never creates, changes or quarantines anything, whatever state the\n"
    "file is in. set and unset keep every other byte of the file (comments,\n"
    "blank lines, line ends, spacing); a file with a checksum companion is only\n"
    "changed when it matches it, and gets a fresh checksum. A key holding '=',\n"
    "a section holding ']', a line break, or an empty value is refused: they\n"
    "would not read back.\n"
    "FILE is a target path (/c/zo-rt/system/kiv.ini) or a name in the system\n"
    "directory (kiv.ini).\n\n"
    "example:\n  vexctl ini get kiv.ini STORAGE ClientObjectCacheLimit\n"
    "  vexctl ini set vediag.ini vex Severity 2\n  vexctl ini verify --all\n"
    "  EDITOR=nano vexctl ini edit vexjar.ini\n  vexctl ini accept vexjar.ini --yes\n",
    {"show", "get", "set", "unset", "verify", "edit", "accept"}, {"--quoted", "--escape", "--create", "--all", "--yes"},
    true, Ini});

} // namespace
} // namespace vexctl
