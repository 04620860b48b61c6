// vexctl fragment check: what a scan would do with an installer's
// fragment, read without installing it and without the registrar.
#include <stdio.h>

#include <exception>
#include <string>

#include "tools/vexctl/registrar_files.h"
#include "tools/vexctl/vexctl.h"

namespace vexctl {
namespace {

void ComponentJson(Json &j, const ComponentView &c) {
    j.beginObject().key("type").value(TypeWord(c.type)).key("name").value(c.name);
    j.key("identifier");
    c.identifier.empty() ? (void)j.null() : (void)j.value(c.identifier);
    j.key("file").value(c.fileName);
    if (c.type == 2)
        j.key("schema_version").value(c.schemaVersion).key("prefix").value(c.prefix);
    if (c.type == 5)
        j.key("pnp").value(c.pnp);
    if (c.type != 2) {
        j.key("binding_classes").beginArray();
        for (const std::string &b : BindingClassesOf(c.bindingClasses, c.identifier))
            j.value(b);
        j.endArray();
    }
    j.endObject();
}

int Check(const Context &ctx, const std::string &file) {
    const std::string path = TargetPath(file);
    // The database as it stands, read without its lock: for the components
    // of other fragments this one would collide with.
    IniView db;
    std::string bytes;
    if (IsTargetFile(kDatabasePath) && ReadTargetFile(kDatabasePath, bytes))
        db.Parse(bytes);
    FragmentCheck check = CheckFragment(path, db);

    if (ctx.options.json) {
        Json j;
        j.beginObject().key("path").value(check.path).key("installed_path").value(check.installedPath);
        j.key("outcome").value(OutcomeWord(check.outcome)).key("reason");
        check.reason.empty() ? (void)j.null() : (void)j.value(check.reason);
        j.key("clean").value(check.Clean()).key("components").beginArray();
        for (const ComponentView &c : check.components)
            ComponentJson(j, c);
        j.endArray().key("problems").beginArray();
        for (const std::string &p : check.problems)
            j.value(p);
        j.endArray().key("notes").beginArray();
        for (const std::string &n : check.notes)
            j.value(n);
        j.endArray().endObject().print();
    } else {
        printf("fragment %s", check.path.c_str());
        if (check.path != check.installedPath)
            printf(" (installed as %s)", check.installedPath.c_str());
        printf("\na scan would: %s", OutcomeWord(check.outcome));
        if (!check.reason.empty())
            printf(" (%s)", check.reason.c_str());
        printf("\n");
        if (!check.components.empty())
            printf("components:\n");
        for (const ComponentView &c : check.components) {
            printf("  %-8s %-20s %-38s %s", TypeWord(c.type), c.name.c_str(),
                   c.identifier.empty() ? "(no identifier)" : c.identifier.c_str(), c.fileName.c_str());
            if (c.type == 2)
                printf("  schema %u, prefix \"%s\"", (unsigned)c.schemaVersion, c.prefix.c_str());
            if (c.type == 5)
                printf("  PnP \"%s\"", c.pnp.c_str());
            printf("\n");
            if (c.type != 2)
                for (const std::string &b : BindingClassesOf(c.bindingClasses, c.identifier))
                    printf("           binding class %s\n", b.c_str());
        }
        for (const std::string &n : check.notes)
            printf("note: %s\n", n.c_str());
        for (const std::string &p : check.problems)
            printf("problem: %s\n", p.c_str());
        printf("%s\n", check.Clean() ? "it would merge cleanly" : "it would NOT merge cleanly");
    }
    return check.Clean() ? kOk : kFailed;
}

int Fragment(Context &ctx) {
    if (ctx.args.empty())
        return UsageError(ctx, "fragment takes 'check FILE'");
    if (ctx.args[0] != "check")
        return UnknownWord(ctx, "fragment subcommand", ctx.args[0], {"check"});
    if (ctx.args.size() != 2)
        return UsageError(ctx, "fragment check needs one FILE");
    try {
        return Check(ctx, ctx.args[1]);
    } catch (const std::exception &e) {
        return Failed(e.what());
    }
}

VEXCTL_COMMAND(Command{"fragment", "fragment check FILE", "what a scan would do with a fragment",
               "Reads an installer's fragment (a *.ver file, anywhere on the target) without\n"
               "installing it and says what a scan would do with it once it lies in\n"
               "/c/zo-rt/system: merge it, leave it (unchanged), skip it or move it aside to\n"
               "its quarantine name, and why; the components it brings with their file names\n"
               "and identifiers as the database will hold them; and every problem: no\n"
               "Identifier, an Identifier that is not a GUID, a lock name that is the\n"
               "database's (\"vex..ver\"), an encoding the reader refuses (UTF-16), text that\n"
               "is not text, sections not listed in KIVComponents, listed names without a\n"
               "section, names or identifiers other fragments already brought. Status 1 when\n"
               "it would not merge cleanly. Nothing is written.\n"
               "\nexample:\n  vexctl fragment check broken.ver\n  vexctl --json fragment check /c/tmp/new.ver\n",
               {"check"}, {}, true, Fragment});

} // namespace
} // namespace vexctl
