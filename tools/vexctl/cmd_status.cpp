// vexctl status: every file of the system directory that the library uses,
// with its checksum state and quarantined copies, and the helper modules.
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "ini/CveIniInspect.h"
#include "tools/vexctl/checksum.h"
#include "tools/vexctl/module_file.h"
#include "tools/vexctl/registrar_files.h"
#include "tools/vexctl/vexctl.h"
#include "vexplatform/target.h"

namespace vexctl {
namespace {

// One row of either table below. The module rows set ini to false, and the loop over them does not
// read it.
struct Known {
    const char *name;
    const char *role; // one word, for --json
    const char *what; // for people
    // Chooses how the file is judged: an INI file goes through NeedsAttention, while any other
    // file counts as bad only when its state is damaged or unreadable. It also decides whether the
    // JSON has a readable_as_ini key for the file.
    bool ini;
};

// The order here is the order of the output, in the text as in the JSON. The role goes to the JSON
// alone and the longer description to the text alone.
const Known kFiles[] = {
    {"kiv.ini", "settings", "settings", true},
    {"vexjar.ini", "jar", "offline-storage jar", true},
    {"vex.ver", "registration_database", "registration database", true},
    {"vediag.ini", "trace_configuration", "trace configuration", true},
    {"vextrace.txt", "trace_flags", "trace flags", false},
    {"VEXHooks.ini", "test_hooks", "test-hook configuration", true},
};
const Known kModules[] = {
    {"vexutils.out", "library", "the controller's library", false},
    {"zorpcs.out", "guid_creation", "GUID creation", false},
    {"vexcodepage.out", "code_page", "code page", false},
};

// Builds the JSON document on every run but prints it only with --json; the text lines are printed
// as the loops go. Both loops and the quarantine list feed one flag, attention, which decides the
// exit state at the end.
int Status(Context &ctx) {
    if (!ctx.args.empty())
        return UsageError(ctx, "status takes no arguments");
    Json j;
    j.beginObject().key("files").beginArray();
    bool attention = false;
    for (const Known &k : kFiles) {
        const std::string path = std::string(kSystemDir) + "/" + k.name;
        Inspected in;
        // A failed inspection ends the whole command. The JSON is printed only after all the lists
        // are complete, so with --json no partial document comes out.
        if (!Inspect(ctx, path, in))
            return kFailed;
        // The view belongs to this round's Inspected and may be used only after Inspect has
        // returned true.
        const CveIniInspection &v = *in.view;
        std::vector<std::string> bad = IniQuarantinedCopies(path);
        // An interrupted save or a file without its digest yet is not
        // damaged: the next open restores or seals it.
        bool ok = !v.Exists() || !(k.ini ? NeedsAttention(v)
                                         : v.State() == IniFileState::kDamaged || v.State() == IniFileState::kUnreadable);
        // An absent file is fine by itself, but a quarantined copy of it still asks for attention.
        bool needs = !ok || !bad.empty();
        attention = attention || needs;
        j.beginObject().key("file").value(path).key("role").value(k.role).key("present").value(v.Exists());
        j.key("checksum").value(CveIniInspection::StateName(v.State()));
        j.key("next_open").value(IniOpenActionName(v.Action()));
        if (k.ini)
            j.key("readable_as_ini").value(v.Exists() && v.ParseResult() == 0);
        j.key("quarantined").values(bad).key("needs_attention").value(needs).endObject();
        if (!ctx.options.json) {
            printf("%-36s %-24s %s%s\n", path.c_str(), k.what, CveIniInspection::StateName(v.State()),
                   k.ini && v.Exists() && v.ParseResult() != 0 ? " (not readable as INI)" : "");
        }
    }
    j.endArray().key("modules").beginArray();
    for (const Known &m : kModules) {
        const std::string path = std::string(kSystemDir) + "/" + m.name;
        struct stat st;
        // Any failure of the stat call counts as absent. An absent module is only shown as such
        // and does not raise attention.
        bool present = plat_stat(path.c_str(), &st) == 0;
        j.beginObject().key("file").value(path).key("role").value(m.role).key("present").value(present);
        std::string state = present ? "present" : "absent";
        // The library's own module is judged by loading it, as the
        // controller's loader would.
        if (present && std::string(m.name) == "vexutils.out") {
            // Reached only for a module that is present, so the JSON has no "loadable" key for an
            // absent library or for the other modules. When loading fails, the reason takes the
            // place of "present" in the text line.
            const ModuleFile module = ReadModuleFile(path);
            j.key("loadable").value(module.loadable);
            if (!module.loadable) {
                state = module.why;
                attention = true;
            }
        }
        j.endObject();
        if (!ctx.options.json)
            printf("%-36s %-24s %s\n", path.c_str(), m.what, state.c_str());
    }
    // Every quarantined copy of the system directory, of the files above
    // and of any other (a fragment the scan moved aside): each stays until
    // someone has looked at it and removed it.
    j.endArray().key("quarantined").beginArray();
    // This list overlaps the "quarantined" arrays of the files above: a copy of one of those files
    // can show up in both places. Copies of other files, such as fragments, appear only here.
    const std::vector<std::string> copies = QuarantinedFiles();
    for (const std::string &copy : copies) {
        const std::string file = IniQuarantinedOriginal(copy);
        const std::string explain = ExplainingCommand(file, copy);
        j.beginObject().key("copy").value(copy).key("file").value(file).key("fragment").value(IsFragmentPath(file));
        j.key("explained_by").value(explain).endObject();
        if (!ctx.options.json)
            printf("quarantined copy: %s (see '%s')\n", copy.c_str(), explain.c_str());
    }
    // Needed for copies whose original is not in kFiles, since the loop over the files did not
    // count them.
    attention = attention || !copies.empty();
    j.endArray().key("needs_attention").value(attention).endObject();
    // Printed before the verdict, so a run that fails for quarantined copies or damage still gives
    // the complete document.
    if (ctx.options.json)
        j.print();
    fflush(stdout); // the list before the verdict
    // Quarantined copies are reported ahead of other trouble, and only one verdict is given: with
    // a damaged file and two copies the message is "2 quarantined copies", and the damaged file
    // shows only in the list above.
    if (!copies.empty())
        return Failed(std::to_string(copies.size()) + " quarantined cop" + (copies.size() == 1 ? "y" : "ies") +
                      " in " + kSystemDir + " (see above: each names the command that tells why; remove a copy "
                      "once it is dealt with)");
    // Reached only without quarantined copies, so the cause is a file's own state or a library
    // module that does not load.
    if (attention)
        return Failed("something needs attention (see above; 'vexctl ini verify FILE' tells more)");
    return kOk;
}

VEXCTL_COMMAND(Command{"status", "status", "every file of the system directory, its checksum and quarantines",
                       "Lists the files of the system directory that the library uses (settings,\n"
                       "jar, registration database, trace and test-hook configuration) with their\n"
                       "checksum state and quarantined copies, and the helper modules present.\n"
                       "Then every quarantined copy in the directory (\"NAME_MMDDYYYY.bad\"), of\n"
                       "those files and of fragments the scan moved aside, each with the command\n"
                       "that tells why. Read only. Exit 1 when something needs attention: a file\n"
                       "that does not match its companion or cannot be read, or any quarantined\n"
                       "copy.\n\n"
                       "example:\n  vexctl status\n",
                       {}, {}, true, Status});

} // namespace
} // namespace vexctl
