// vexctl components, component, scan, binding, resource, dictionaries,
// previous, dd, schema, cache-size, config-path: the component registrar
// through its exported entry points and interfaces.
//
// Looking changes nothing: the listings (components, component, binding,
// resource, dictionaries) read the database as stored, without the
// registrar, its start-up or any lock (the file is only ever replaced by a
// move), so they answer at once while another process holds the registrar;
// they say when fragments changed since the last scan. Their --scan runs the
// start-up first. The registrar of a process holds the database's lock for
// the life of the process, so a command that needs it waits at most --wait
// seconds and then suggests the read-only form.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <set>
#include <string>
#include <vector>

#include "ini/CveIniMgr.h"
#include "source/Common/Posix/vexlinuxos.h"
#include "source/Common/vexRegistrationNames.h"
#include "source/Pharlap/vexRegistrarInternal.h"
#include "source/Pharlap/vexRegistrationScan.h"
#include "source/Pharlap/vexScanReport.h"
#include "tools/vexctl/registrar_files.h"
#include "tools/vexctl/scan_report.h"
#include "tools/vexctl/vexctl.h"
#include "vexplatform/target.h"
#include "vexutils/vexframe.h"
#include "vexutils/vexguid.h"
#include "vexutils/vexregistrar.h"
#include "zo/kel/Exceptions.h"
#include "zo/kel/osdep/SharedLibrary.h"

namespace vexctl {
namespace {

// The options of the registrar commands, taken out of the arguments.
struct RegistrarArgs {
    // What is left of the command line once the options are out: type words, names, GUIDs, files
    // or sub-commands such as "set". Each command checks the count itself before it indexes into
    // this.
    std::vector<std::string> words;
    bool scan = false; // run the start-up first (the listings read the database as stored)
    // Read by Dictionaries alone, which also turns `scan` on when this is set.
    bool load = false;
    // Kept apart from the text so that an empty separator differs from none: Resource passes a
    // null pointer when this is false and the text, even an empty one, when it is true.
    bool hasSeparator = false;
    std::string separator;
};

// Takes the options of this command from the parsed command line (the
// framework parsed them from the command's table); 0 always.
int ParseArgs(const Context &ctx, const std::set<std::string> &allowed, RegistrarArgs &a) {
    (void)allowed;
    a.words = ctx.args;
    // With both options given --no-scan wins, in whichever order they stand. Dictionaries is the
    // exception: its --load sets `scan` again afterwards.
    a.scan = ctx.has("--scan") && !ctx.has("--no-scan"); // --no-scan: the listings' default, still accepted
    a.load = ctx.has("--load");
    a.hasSeparator = ctx.has("--separator");
    a.separator = ctx.value("--separator");
    return 0;
}

// The library allocates the text, so it is copied and then freed with vexFree. Identifiers are
// compared as strings of this form further down, so both sides of such a comparison must have come
// through the same canonical spelling.
std::string GuidText(const GUID &id) {
    vexchar *t = vexGuidToString(id);
    std::string s = Utf8(t);
    vexFree(t);
    return s;
}

// Leaves `id` untouched when the text is no GUID, so a caller must look at the result before it
// uses `id`. Binding treats false as a usage error, while ComponentCommand takes it to mean that
// the word is a component name.
bool ParseGuid(const std::string &text, GUID &id) {
    std::string canonical = CanonicalGuid(text);
    if (canonical.empty())
        return false;
    std::u16string wide = Wide(canonical);
    id = vexGuidFromString(wide.c_str());
    return true;
}

// A string the library handed out.
std::string TakeString(vexchar *s) {
    // Takes ownership: the pointer is freed here and must not be used or freed by the caller
    // afterwards. Previous relies on this for each path, ConfigPath for the path it reads back.
    std::string out = Utf8(s);
    vexFree(s);
    return out;
}

// ---- the registrar of this process ----

// What a command that gave up waiting for the registrar suggests.
const char kReadOnlyInstead[] =
    "a registrar holds it for its process's whole life, so waiting longer may not help; 'vexctl components', "
    "'component', 'binding', 'resource' and 'dictionaries' read the database as stored without waiting";

/*
 * Runs `call` with the process's standard output going to a scratch file,
 * and hands back what was printed: the registrar's console lines (its
 * warnings) must not mix with the command's own output or its JSON.
 */
template <class Call> std::string CaptureConsole(Call &&call) {
    // Anything the command itself printed may still sit in the buffer of stdout. It has to leave
    // now, while descriptor 1 is still the real output, or it would end up in the scratch file.
    fflush(stdout);
    FILE *scratch = tmpfile();
    // When the scratch file or the copy of descriptor 1 cannot be made, `saved` stays -1: the call
    // still runs, its output goes where it always went, and the returned text is empty.
    int saved = scratch ? dup(1) : -1;
    // The redirection is made on the descriptor and not on the stream, so it also catches library
    // code that writes to descriptor 1 directly. It holds for the whole process, so another
    // thread's output would be caught during the call as well.
    if (saved >= 0)
        dup2(fileno(scratch), 1);
    // An exception is parked here until the output has been put back. Letting it leave at once
    // would keep descriptor 1 on the scratch file, and the failure's own output and all later
    // output would be lost with it.
    std::exception_ptr failure;
    try {
        call();
    } catch (...) {
        failure = std::current_exception();
    }
    // The second flush pushes what the call printed into the scratch file. If it came after the
    // dup2 below, those lines would appear on the real output and be missing from the text.
    fflush(stdout);
    std::string text;
    if (saved >= 0) {
        // Puts the real output back on descriptor 1 and then drops the spare copy, so repeated
        // captures do not use up descriptors.
        dup2(saved, 1);
        close(saved);
        // The duplicated descriptor shares its file offset with the scratch stream, which
        // therefore stands at the end of what was written. Without the rewind the loop would read
        // nothing.
        rewind(scratch);
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, scratch)) > 0)
            text.append(buf, n);
    }
    if (scratch)
        fclose(scratch);
    // Rethrown only after the output is restored and the scratch file closed. The caller gets the
    // exception in place of the captured text.
    if (failure)
        std::rethrow_exception(failure);
    return text;
}

// The registrar of this process, released at the end of the command.
class Registrar {
public:
    // The pointer is null when Open was not called or failed, as in Resource without --scan, and
    // then there is nothing to release.
    ~Registrar() {
        if (m_registrar)
            m_registrar->Release();
    }
    // 0, or the command's exit status. The console lines of the start-up go
    // to `console`, or to standard error when none is given.
    int Open(const Context &ctx, std::string *console = nullptr) {
        // The registrar of another process holds the database for its life:
        // wait at most --wait seconds, then say so.
        if (!HoldOff(ctx, kDatabasePath, kReadOnlyInstead))
            return kFailed;
        HRESULT hr = E_FAIL;
        std::string printed;
        Step step(LibraryCallStep("vexGetRegistrar", "the registrar's start-up"));
        try {
            // The pointer and the result come back through the reference capture, since
            // CaptureConsole returns only the printed text. An exception from the start-up passes
            // through it and is turned into a failure status by the handlers below.
            printed = CaptureConsole([&] { hr = vexGetRegistrar(&m_registrar); });
        } catch (const std::exception &e) {
            return Failed(std::string("the registrar's start-up failed: ") + e.what());
        } catch (...) {
            return Failed("the registrar's start-up failed");
        }
        // Handed over before the result is checked, so the start-up's warnings are available even
        // when it failed. Scan depends on this: it prints them itself when Open returns an error.
        if (console)
            *console = printed;
        else
            fputs(printed.c_str(), stderr);
        if (FAILED(hr) || !m_registrar)
            return CallFailed("vexGetRegistrar", hr);
        // Past this point the pointer is known to be non-null, which the accessors below take for
        // granted.
        return kOk;
    }
    // Makes no null check, so it may be used only after Open returned kOk. The same holds for
    // Query.
    IvexRegistrar *operator->() const { return m_registrar; }
    IvexRegistrar *get() const { return m_registrar; }
    // A successful query gives the caller a reference of its own. The callers pass the address of
    // a Held's pointer, which releases it at the end of the scope.
    template <class I> HRESULT Query(const IID &iid, I **out) {
        return m_registrar->QueryInterface(iid, reinterpret_cast<void **>(out));
    }

private:
    IvexRegistrar *m_registrar = nullptr;
};

// Releases an interface at scope end.
template <class I> struct Held {
    // Filled through its address by calls that return an interface. Filling it a second time would
    // lose the first reference. A Held declared after the Registrar is destroyed before it, so the
    // interface goes back while the registrar is still held.
    I *p = nullptr;
    ~Held() {
        if (p)
            p->Release();
    }
};

// Copies everything it needs into strings of its own, so the caller can free the record straight
// afterwards and should do so, with vexutilsFreeComponent2.
ComponentView FromRecord(const _vexComponent2 &r) {
    ComponentView c;
    c.type = r.type;
    c.name = Utf8(r.name);
    c.identifier = GuidText(r.id);
    c.identifierText = c.identifier;
    c.fileName = Utf8(r.fileName);
    // The record's `u` part depends on the type: only a dictionary (2) has the `dictionary` fields
    // and only a resource expert (5) has `resourceExpert`. Reading the wrong one would take
    // unrelated bytes for a string pointer. Type 4 brings no extra fields into the view.
    if (r.type == 2) {
        c.hasSchema = true;
        c.schemaVersion = r.u.dictionary.schemaVersion;
        c.fragmentRegistered = r.u.dictionary.fragmentRegistered;
        c.lastInstalledSchemaVersion = r.u.dictionary.lastInstalledSchemaVersion;
        c.prefix = Utf8(r.u.dictionary.prefix);
    } else if (r.type == 5) {
        c.pnp = Utf8(r.u.resourceExpert.pnp);
    }
    return c;
}

// Every component of one type, through the enumerator.
HRESULT Enumerate(IvexRegistrar *registrar, int type, std::vector<ComponentView> &out) {
    Held<IvexEnumComponent> e;
    HRESULT hr = registrar->EnumComponents((_vexComponentType)type, &e.p);
    // A success that yields no enumerator is reported as E_FAIL, so the caller sees a failure and
    // not an empty list.
    if (FAILED(hr) || !e.p)
        return FAILED(hr) ? hr : E_FAIL;
    for (;;) {
        _vexComponent2 record;
        // Cleared on every pass because the strings of the previous record were freed at the end
        // of the last one; no stale pointer is carried into the next call.
        memset(&record, 0, sizeof record);
        uint32_t fetched = 0;
        HRESULT next = e.p->Next(1, &record, &fetched);
        // One record is asked for at a time. COM enumerators answer S_FALSE when fewer are left
        // than were asked for, so only S_OK together with one fetched record goes on.
        if (next != S_OK || fetched != 1)
            break;
        // Appends and never clears `out`, which lets a caller gather several types in one list:
        // ComponentCommand calls this for 2, 4 and 5 with the same vector. The copy has to come
        // before the free on the next line.
        out.push_back(FromRecord(record));
        vexutilsFreeComponent2(&record);
    }
    return S_OK;
}

// The database as it stands on disk, read without its lock. False, after
// saying why, when something is there that cannot be read as one (a
// listing of nothing would hide it).
bool LoadDatabase(IniView &db, bool &exists) {
    std::string bytes;
    struct stat st;
    exists = plat_stat(kDatabasePath, &st) == 0;
    // No database is not an error: the result is true, `exists` is false and `db` stays as the
    // caller made it, so a listing comes out empty with status 0.
    if (!exists)
        return true;
    // Tested before the file is opened, since opening a fifo for reading can block until a writer
    // turns up, and these listings promise to answer at once.
    if (!S_ISREG(st.st_mode)) {
        Failed(std::string(kDatabasePath) + " is not a regular file (a directory, fifo or device): no registrar reads "
                                            "it, and it lists nothing");
        return false;
    }
    if (!ReadTargetFile(kDatabasePath, bytes)) {
        Failed(std::string(kDatabasePath) + " cannot be read");
        return false;
    }
    // The whole file is read into memory first and parsed from there, so a file moved into its
    // place meanwhile cannot mix old and new text in one parse.
    if (db.Parse(bytes) != 0) {
        Failed(std::string(kDatabasePath) + " cannot be read as INI text (the next start-up quarantines and rebuilds "
                                            "it; 'vexctl scan' runs one)");
        return false;
    }
    return true;
}

// The order the registrar enumerates in: by type, then by identifier (the
// canonical text's order is the GUID order of the table).
void SortAsTheTable(std::vector<ComponentView> &list) {
    // Entries that agree in type and identifier keep the order in which the database lists them.
    // An empty identifier sorts ahead of the others of its type. All of type 2 comes first, then
    // 4, then 5, whatever the identifiers are.
    std::stable_sort(list.begin(), list.end(), [](const ComponentView &x, const ComponentView &y) {
        return x.type != y.type ? x.type < y.type : x.identifier < y.identifier;
    });
}

/*
 * A listing that read the database as stored says when the installation
 * has moved on since the last scan (the library's dry run over it), on
 * standard error and as "changed_since_last_scan" in its document.
 */
class Pending {
public:
    explicit Pending(const RegistrarArgs &a) {
        // With --scan the start-up merges the changes itself, so there is nothing pending to ask
        // about. The flag is read here, once, and must have its final value before the object is
        // made.
        if (!a.scan) {
            Step step(LibraryCallStep("vex::CheckFragments", "the dry run of the scan, for what changed"));
            m_changes = PendingSinceLastScan();
        }
    }
    // The type is written with its namespace because inside this class the plain name means this
    // method. It adds a key to the object the caller has open, so it must be called before that
    // object's endObject.
    void Json(vexctl::Json &j) const {
        // When the dry run gave no answer the key is left out altogether, so that a reader can
        // tell "not known" from counts of zero.
        if (!m_changes.known)
            return;
        j.key("changed_since_last_scan").beginObject().key("fragments").value((int64_t)m_changes.fragments);
        j.key("components_gone").value((int64_t)m_changes.removals).endObject();
    }
    // Printing from the destructor puts the note after the command's own output and covers every
    // return, failures included, without a call at each of them.
    ~Pending() {
        const std::string text = PendingText(m_changes);
        if (!text.empty())
            fprintf(stderr, "vexctl: %s\n", text.c_str());
    }

private:
    PendingChanges m_changes;
};

// The caller must have checked the word already, as an unknown one would be passed on as whatever
// TypeOfWord gives for it. The three types stand in ascending order, so a list enumerated from
// them is already grouped as SortAsTheTable groups the stored one.
std::vector<int> TypesOf(const std::string &word) {
    if (word.empty())
        return {2, 4, 5};
    return {TypeOfWord(word)};
}

// Leaves the object open on purpose, so a caller can add keys of its own; Dictionaries adds
// "loaded" that way. Each caller has to close it with endObject.
void ComponentJson(Json &j, const ComponentView &c) {
    j.beginObject().key("type").value(TypeWord(c.type)).key("name").value(c.name);
    j.key("identifier").valueOrNull(c.identifier);
    j.key("file").value(c.fileName);
    if (c.type == 2) {
        j.key("schema_version").value(c.schemaVersion).key("prefix").value(c.prefix);
        j.key("updated").value(c.fragmentRegistered != 0);
        // The key is written on its own because its value takes one of two forms. The casts to
        // void give both arms of the conditional the same type, whatever null() and value()
        // return.
        j.key("last_installed_schema_version");
        // None recorded (the key is missing): said as null, not as 4294967295.
        c.lastInstalledSchemaVersion == 0xFFFFFFFFu ? (void)j.null() : (void)j.value(c.lastInstalledSchemaVersion);
    } else if (c.type == 5) {
        j.key("pnp").value(c.pnp);
    }
}

std::string ComponentLine(const ComponentView &c) {
    // snprintf cuts the fixed columns at 2047 characters instead of overrunning the buffer. The
    // type's extra text is appended to a string afterwards and is never cut. The widths only pad:
    // a name longer than 20 characters pushes the later columns to the right.
    char line[2048];
    snprintf(line, sizeof line, "%-8s %-20s %-38s %s", TypeWord(c.type), c.name.c_str(),
             c.identifier.empty() ? "(no identifier)" : c.identifier.c_str(), c.fileName.c_str());
    std::string out = line;
    if (c.type == 2)
        out += "  schema " + std::to_string(c.schemaVersion) + ", prefix \"" + c.prefix + "\"" +
               (c.fragmentRegistered ? ", updated" : "");
    else if (c.type == 5)
        out += "  PnP \"" + c.pnp + "\"";
    return out;
}

int Components(Context &ctx) {
    RegistrarArgs a;
    if (int rc = ParseArgs(ctx, {"--scan", "--no-scan"}, a))
        return rc;
    Pending pending(a);
    // TypeOfWord gives 0 for a word it does not know, which is what makes the negation work as a
    // test. After this line the word is either absent or a known type.
    if (a.words.size() > 1 || (a.words.size() == 1 && !TypeOfWord(a.words[0])))
        return UsageError(ctx, "components takes at most one type: dd, object or resource");
    const std::string word = a.words.empty() ? "" : a.words[0];
    std::vector<ComponentView> list;
    if (!a.scan) {
        IniView db;
        bool exists = false;
        if (!LoadDatabase(db, exists))
            return kFailed;
        // The stored listing is read in full and filtered here, while the other branch asks the
        // registrar only for the types wanted. Both end with the same kind of list in the same
        // order of types.
        for (const std::string &name : ListedComponents(db)) {
            ComponentView c = ReadComponentSection(db, name);
            if (word.empty() || c.type == TypeOfWord(word))
                list.push_back(c);
        }
        SortAsTheTable(list);
    } else {
        // Lives only in this branch, so the registrar is released before anything is printed. That
        // is possible because Enumerate has copied every record.
        Registrar r;
        if (int rc = r.Open(ctx))
            return rc;
        for (int type : TypesOf(word)) {
            HRESULT hr = Enumerate(r.get(), type, list);
            if (FAILED(hr))
                return CallFailed("EnumComponents", hr);
        }
    }
    if (ctx.options.json) {
        Json j;
        // Names where the list came from, since the same command can answer from the file or from
        // a registrar that has just merged the changes.
        j.beginObject().key("source").value(a.scan ? "registrar" : "database").key("components").beginArray();
        for (const ComponentView &c : list) {
            ComponentJson(j, c);
            j.endObject();
        }
        j.endArray();
        pending.Json(j);
        j.endObject().print();
        return kOk;
    }
    for (const ComponentView &c : list)
        printf("%s\n", ComponentLine(c).c_str());
    return kOk;
}

int ComponentCommand(Context &ctx) {
    RegistrarArgs a;
    if (int rc = ParseArgs(ctx, {"--scan", "--no-scan"}, a))
        return rc;
    Pending pending(a);
    if (a.words.size() != 1)
        return UsageError(ctx, "component needs one NAME or GUID");
    const std::string wanted = a.words[0];
    GUID id;
    // Decides the kind of lookup once for both branches: a word that reads as a GUID is searched
    // as an identifier and never as a name. "ValveExpert" does not parse, so it is compared with
    // the names, ignoring case.
    const bool byId = ParseGuid(wanted, id);
    IniView db;
    bool exists = false;
    bool found = false;
    ComponentView c;
    if (!a.scan) {
        if (!LoadDatabase(db, exists))
            return kFailed;
        for (const std::string &name : ListedComponents(db)) {
            ComponentView x = ReadComponentSection(db, name);
            // `id` is touched only when the parse succeeded. It is turned back into text because
            // the stored identifiers are text; a GUID typed in another accepted spelling still
            // matches. The loop runs to the end, so if several entries match, the last one is
            // shown.
            if (byId ? x.identifier == GuidText(id) : SameNoCase(x.name, wanted)) {
                c = x;
                found = true;
            }
        }
    } else {
        Registrar r;
        if (int rc = r.Open(ctx))
            return rc;
        if (byId) {
            _vexComponent2 record;
            memset(&record, 0, sizeof record);
            HRESULT hr = r->GetComponent(id, &record);
            // GetComponent answers an unknown identifier with E_INVALIDARG, which gets a message
            // naming the identifier. Other failures are reported as failures of the call.
            if (hr == E_INVALIDARG)
                return Failed("no component has the identifier " + GuidText(id) + " (GetComponent: " +
                                  ResultText(hr) + ")",
                              hr);
            if (FAILED(hr))
                return CallFailed("GetComponent", hr);
            c = FromRecord(record);
            vexutilsFreeComponent2(&record);
            found = true;
        } else {
            std::vector<ComponentView> all;
            // A name has no direct lookup here, so every component of the three types is fetched
            // and compared. As in the stored branch, the last match wins.
            for (int type : {2, 4, 5}) {
                HRESULT hr = Enumerate(r.get(), type, all);
                if (FAILED(hr))
                    return CallFailed("EnumComponents", hr);
            }
            for (const ComponentView &x : all)
                if (SameNoCase(x.name, wanted)) {
                    c = x;
                    found = true;
                }
        }
        // The registrar's record lacks the fragment and the raw keys, so the file is read as well,
        // and only now, after the start-up has had its chance to change it. If that fails,
        // LoadDatabase has said why and the component is still shown, without those parts.
        LoadDatabase(db, exists);
    }
    if (!found) {
        return Failed("no component " + wanted + " is installed (see 'vexctl components')");
    }
    // What the database keeps of it: the fragment that brought it, the keys
    // of its section and, for experts, the binding classes its file lists.
    std::string fragment = db.GetOr(vex::kContentsSection, c.name, "");
    // The section is named after the component as the database spells it, so the stored or
    // registered name is used here and not the word typed, whose case may differ.
    std::vector<std::pair<std::string, std::string> > keys = db.Entries(c.name);
    std::vector<std::string> classes;
    // Dictionaries are left out, as binding classes belong to experts, and so is a component
    // without a file, since the resource is looked up by file name.
    if (c.type != 2 && !c.fileName.empty()) {
        std::string text;
        std::u16string file = Wide(c.fileName);
        // Read as the registrar reads them at its start-up: whole.
        if (SUCCEEDED(vex::GetWholeStringResource(vex::kBindingClassSeparator, file.c_str(), u"BINDING_CLASSES", text)))
            classes = BindingClassesOf(text.c_str(), c.identifier);
    }
    if (ctx.options.json) {
        Json j;
        j.beginObject().key("component");
        ComponentJson(j, c);
        // Closes the object that ComponentJson left open. The fragment, binding classes and keys
        // that follow are siblings of "component", not members of it.
        j.endObject().key("fragment").valueOrNull(fragment);
        j.key("binding_classes").values(classes).key("keys").beginObject();
        for (const auto &k : keys)
            j.key(k.first).value(k.second);
        j.endObject();
        pending.Json(j);
        j.endObject().print();
        return kOk;
    }
    printf("name: %s\ntype: %s\nidentifier: %s\nfile: %s\n", c.name.c_str(), TypeWord(c.type),
           c.identifier.empty() ? "(none)" : c.identifier.c_str(), c.fileName.c_str());
    if (c.type == 2)
        printf("schema version: %u\nprefix: %s\nupdated by a fragment: %s\nlast installed schema version: %s\n",
               (unsigned)c.schemaVersion, c.prefix.c_str(), c.fragmentRegistered ? "yes" : "no",
               c.lastInstalledSchemaVersion == 0xFFFFFFFFu ? "(none recorded)"
                                                           : std::to_string(c.lastInstalledSchemaVersion).c_str());
    if (c.type == 5)
        printf("PnP: %s\n", c.pnp.c_str());
    printf("fragment: %s\n", fragment.empty() ? "(none: registered directly or built in)" : fragment.c_str());
    if (c.type != 2) {
        printf("binding classes:%s\n", classes.empty() ? " (none)" : "");
        for (const std::string &b : classes)
            printf("  %s\n", b.c_str());
    }
    printf("database section [%s]:\n", c.name.c_str());
    for (const auto &k : keys)
        printf("  %s = %s\n", k.first.c_str(), k.second.c_str());
    return kOk;
}

// ---- scan ----

// The start-up of this process's registrar, and the library's report of it.
int Scan(Context &ctx) {
    RegistrarArgs a;
    if (int rc = ParseArgs(ctx, {}, a))
        return rc;
    if (!a.words.empty())
        return UsageError(ctx, "scan takes no arguments");
    // Stays open to the end of the function because the report below is asked from this registrar.
    Registrar r;
    std::string console;
    if (int rc = r.Open(ctx, &console)) {
        // Open prints the console lines itself only when it is given no string to put them in, so
        // on failure they have to be printed here, verbose or not.
        fputs(console.c_str(), stderr);
        return rc;
    }
    // The report says in sentences what the console lines say; they are
    // for --verbose.
    if (ctx.options.verbose)
        fputs(console.c_str(), stderr);
    vex::ScanReport report;
    HRESULT hr = vex::GetStartUpReport(r.get(), &report);
    if (FAILED(hr))
        return CallFailed("the registrar's report of its start-up", hr);
    // The report goes to standard output before it is known whether the start-up stopped, so a
    // caller gets the whole report and also a failing exit status in that case.
    if (ctx.options.json) {
        Json j;
        j.beginObject();
        ReportJson(j, report);
        j.endObject().print();
    } else {
        fputs(ReportText(report).c_str(), stdout);
    }
    // A start-up that stopped (the database could not be opened) merged
    // nothing: the registrar holds no component until it is put right.
    if (StartUpStopped(report.database))
        return Failed("the start-up stopped: " + report.database.path + ": " +
                          vex::DatabaseOpeningText(report.database.opening),
                      FAILED(report.database.result) ? report.database.result : E_FAIL);
    return kOk;
}

// ---- binding classes, resources, dictionaries ----

int Binding(Context &ctx) {
    RegistrarArgs a;
    if (int rc = ParseArgs(ctx, {"--scan", "--no-scan"}, a))
        return rc;
    Pending pending(a);
    GUID bindingClass;
    // Settles the type word before it is used: from here on it is "object" or "resource", which is
    // why `type` below needs only one comparison.
    if (a.words.size() != 2 || (a.words[0] != "object" && a.words[0] != "resource"))
        return UsageError(ctx, "binding needs a type (object or resource) and a binding CLASS");
    if (!ParseGuid(a.words[1], bindingClass))
        return UsageError(ctx, "binding: '" + a.words[1] + "' is not a GUID");
    const _vexComponentType type = a.words[0] == "object" ? vexComponentObjectExpert : vexComponentResourceExpert;
    // Both ways of answering fail with this one code when nobody serves the class, so the result
    // does not depend on whether --scan was given.
    const HRESULT none = VEX_E_NO_COMPONENT_FOR_BINDING_CLASS;
    const std::string noneText = "no " + a.words[0] + " expert serves the binding class " + GuidText(bindingClass);
    std::vector<std::pair<std::string, std::string> > served; // identifier, name
    if (!a.scan) {
        IniView db;
        bool exists = false;
        if (!LoadDatabase(db, exists))
            return kFailed;
        // The class is passed in canonical text, so braces or letter case in the argument make no
        // difference to the match.
        served = StoredExpertsForBindingClass(db, type, GuidText(bindingClass));
        if (served.empty())
            return Failed(noneText + " (" + ResultText(none) + ")", none);
    } else {
        Registrar r;
        if (int rc = r.Open(ctx))
            return rc;
        Held<IvexDynamicRegistrar> dynamic;
        HRESULT hr = r.Query(IID_IvexDynamicRegistrar, &dynamic.p);
        if (FAILED(hr))
            return CallFailed("QueryInterface(IvexDynamicRegistrar)", hr);
        uint32_t count = 0;
        GUID *ids = nullptr;
        // The library allocates the identifier array and reports its length in `count`; it is
        // given back with vexFree once the loop has copied it.
        hr = dynamic.p->GetComponentsForBindingClass(type, bindingClass, &count, &ids);
        if (FAILED(hr)) {
            // An unserved class is an ordinary answer and is worded as such. Other failure codes
            // are reported as the call having failed.
            if (hr == none)
                return Failed(noneText + " (GetComponentsForBindingClass: " + ResultText(hr) + ")", hr);
            return CallFailed("GetComponentsForBindingClass", hr);
        }
        for (uint32_t i = 0; i < count; ++i) {
            _vexComponent2 record;
            memset(&record, 0, sizeof record);
            std::string name;
            // The call above yields identifiers only, so each name takes a lookup of its own. When
            // that lookup fails the expert is still listed, with an empty name, because it does
            // serve the class.
            if (SUCCEEDED(r->GetComponent(ids[i], &record))) {
                name = Utf8(record.name);
                vexutilsFreeComponent2(&record);
            }
            served.emplace_back(GuidText(ids[i]), name);
        }
        vexFree(ids);
    }
    if (ctx.options.json) {
        Json j;
        j.beginObject().key("type").value(a.words[0]).key("binding_class").value(GuidText(bindingClass));
        j.key("components").beginArray();
        for (const auto &s : served)
            j.beginObject().key("identifier").value(s.first).key("name").value(s.second).endObject();
        j.endArray();
        pending.Json(j);
        j.endObject().print();
        return kOk;
    }
    for (const auto &s : served)
        printf("%s %s\n", s.first.c_str(), s.second.c_str());
    return kOk;
}

int Resource(Context &ctx) {
    RegistrarArgs a;
    if (int rc = ParseArgs(ctx, {"--separator", "--scan", "--no-scan"}, a))
        return rc;
    Pending pending(a);
    if (a.words.size() != 2)
        return UsageError(ctx, "resource needs a component FILE and a KEY");
    // Made in either case but opened only for --scan, and declared at this level so that it is
    // still held while the resource is read below.
    Registrar r;
    if (a.scan)
        if (int rc = r.Open(ctx))
            return rc;
    std::u16string file = Wide(TargetPath(a.words[0]));
    std::u16string key = Wide(a.words[1]);
    char *value = nullptr;
    HRESULT hr = E_FAIL;
    Step step(LibraryCallStep("vexGetStringResource", "reading the database for the resource"));
    std::string console = CaptureConsole([&] {
        // A null separator asks for the first value only, while a non-null one joins the values of
        // all components of the file. With --separator ":" the values "a" and "b" of two such
        // components come back as "a:b".
        hr = vexGetStringResource(a.hasSeparator ? a.separator.c_str() : nullptr, file.c_str(), key.c_str(), &value,
                                  65536);
    });
    // The library's warnings are shown before the result is examined, so they also accompany a
    // failure.
    fputs(console.c_str(), stderr);
    if (FAILED(hr) || !value) {
        // A success without a value is turned into E_FAIL, so the message and the exit status
        // below rest on a failing code in both cases.
        hr = FAILED(hr) ? hr : E_FAIL;
        return Failed("no component of file " + TargetPath(a.words[0]) + " has the string resource " + a.words[1] +
                          " (vexGetStringResource: " + ResultText(hr) + ")",
                      hr);
    }
    // Copied before the buffer is given back, because the output below comes after the vexFree.
    std::string text = value;
    vexFree(value);
    if (ctx.options.json) {
        Json j;
        j.beginObject().key("file").value(TargetPath(a.words[0])).key("key").value(a.words[1]);
        j.key("value").value(text);
        pending.Json(j);
        j.endObject().print();
    } else {
        printf("%s\n", text.c_str());
    }
    return kOk;
}

int Dictionaries(Context &ctx) {
    RegistrarArgs a;
    if (int rc = ParseArgs(ctx, {"--load", "--scan", "--no-scan"}, a))
        return rc;
    a.scan = a.scan || a.load; // loading asks the registrar, whose start-up runs first
    // Built only after --load has been folded into `scan`, because its constructor decides from
    // that flag whether to make the dry run. So --load together with --no-scan still runs the
    // start-up.
    Pending pending(a);
    if (!a.words.empty())
        return UsageError(ctx, "dictionaries takes only --load and --scan");
    // Loading is the library's vexLoadDataDictionaries2, which asks the
    // registrar: --load needs it as --scan does.
    Registrar r;
    std::vector<ComponentView> list;
    if (a.scan || a.load) {
        if (int rc = r.Open(ctx))
            return rc;
        HRESULT hr = Enumerate(r.get(), 2, list);
        if (FAILED(hr))
            return CallFailed("EnumComponents", hr);
    } else {
        IniView db;
        bool exists = false;
        if (!LoadDatabase(db, exists))
            return kFailed;
        for (const std::string &name : ListedComponents(db)) {
            ComponentView c = ReadComponentSection(db, name);
            if (c.type == 2)
                list.push_back(c);
        }
        SortAsTheTable(list);
    }
    // Each module loaded (and unloaded again) through the library's module
    // facility, as vexLoadDataDictionaries loads them.
    std::vector<bool> loaded(list.size(), false);
    // Runs parallel to `list` and `loaded`: index i means the same dictionary in all three, so the
    // list must not be sorted or shortened after this point.
    std::vector<std::string> why(list.size()); // why a module did not load
    // Stays S_OK without --load, so the check at the end passes for a plain listing.
    HRESULT loadResult = S_OK;
    if (a.load) {
        for (size_t i = 0; i < list.size(); ++i) {
            // Without a file name there is nothing to load; the entry keeps loaded = false and the
            // reason is recorded for the output.
            if (list[i].fileName.empty()) {
                why[i] = "it names no FileName";
                continue;
            }
            Step step(LibraryCallStep("zo::kel::osdep::SharedLibrary", "loading " + list[i].fileName));
            struct stat st;
            // Each module has its own try block, so one that throws is marked as not loaded and
            // the rest are still attempted.
            try {
                zo::kel::osdep::SharedLibrary module(zo::kel::String(list[i].fileName.c_str()), true);
                // Has to be read while the module object is alive, as it goes out of scope at the
                // end of this block. A constructor that returns does not yet mean the module is
                // loaded.
                loaded[i] = module.isLoaded();
                // The file is looked at only after a load has failed, to choose the wording: a
                // missing file is told apart from one the loader would not take.
                if (!loaded[i])
                    why[i] = plat_stat(list[i].fileName.c_str(), &st) != 0 ? "its FileName " + list[i].fileName +
                                                                               " does not exist"
                                                                         : "the loader refused " + list[i].fileName;
            } catch (const zo::kel::exception::Exception &e) {
                loaded[i] = false;
                why[i] = list[i].fileName + ": " + e.what();
            }
        }
        // The library's own bulk load follows the single attempts and gives one result for all.
        // The single attempts say which module is at fault, which that one result cannot.
        Step step(LibraryCallStep("vexLoadDataDictionaries2", "loading every data dictionary"));
        std::string console = CaptureConsole([&] { loadResult = vexLoadDataDictionaries2(r.get()); });
        fputs(console.c_str(), stderr);
    }
    if (ctx.options.json) {
        Json j;
        j.beginObject().key("dictionaries").beginArray();
        for (size_t i = 0; i < list.size(); ++i) {
            ComponentJson(j, list[i]);
            if (a.load) {
                // An element of vector<bool> is a proxy object and not a bool; the cast makes it a
                // real one before it is handed to value().
                j.key("loaded").value((bool)loaded[i]);
                if (!loaded[i])
                    j.key("load_error").value(why[i]);
            }
            j.endObject();
        }
        j.endArray();
        if (a.load)
            j.key("result").value(ResultName(loadResult));
        pending.Json(j);
        j.endObject().print();
    } else {
        // The text built for a module that did not load is a temporary, and its c_str() stays
        // valid because temporaries last until the whole printf expression is done.
        for (size_t i = 0; i < list.size(); ++i)
            printf("%s%s\n", ComponentLine(list[i]).c_str(),
                   a.load ? (loaded[i] ? "  loaded" : ("  not loaded: " + why[i]).c_str()) : "");
    }
    // Checked after the list is printed, so the reason for each module is seen before the failure.
    // The exit status follows the library's result alone; a module marked "not loaded" does not
    // change it by itself.
    if (FAILED(loadResult))
        return CallFailed("vexLoadDataDictionaries2", loadResult);
    return kOk;
}

// ---- previous dictionaries, update flags, settings ----

int Previous(Context &ctx) {
    RegistrarArgs a;
    if (int rc = ParseArgs(ctx, {}, a))
        return rc;
    const std::string sub = a.words.empty() ? "list" : a.words[0];
    if (a.words.size() > 1 || (sub != "list" && sub != "remove"))
        return UsageError(ctx, "previous takes 'list' (the default) or 'remove'");
    // The library makes the folder when it is missing; something else in its
    // place (a file, or a link that leads nowhere inside the target) would
    // only give a bare failure result, so it is named here first.
    const std::string folder = std::string(kSystemDir) + "/" + vex::kPreviousFolderName;
    struct stat st;
    // Three cases follow. A name that is found must be a folder. An error other than "not there"
    // is reported. For a missing name the folder is created: a link leading nowhere fails the stat
    // with ENOENT and then the mkdir with EEXIST, which is how it is recognized. Other mkdir
    // errors are not reported here, and the command goes on to the registrar.
    if (plat_stat(folder.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode))
            return Failed(folder + " is not a folder: the previous installation's dictionaries are kept there");
    } else if (errno != ENOENT) {
        return OsFailed(folder, "cannot look at", errno);
    } else if (plat_mkdir(folder.c_str(), 0755) != 0 && errno == EEXIST) {
        // The library makes the missing folder too; a name that exists yet
        // leads to nothing inside the target is a link out of it, or nowhere.
        return Failed(folder + " is a symbolic link that leads outside the target root or nowhere in it: "
                               "remove it, or make it a folder, for the previous installation's dictionaries");
    }
    Registrar r;
    if (int rc = r.Open(ctx))
        return rc;
    Held<IvexDowngradeRegistrar> downgrade;
    HRESULT hr = r.Query(IID_IvexDowngradeRegistrar, &downgrade.p);
    if (FAILED(hr))
        return CallFailed("QueryInterface(IvexDowngradeRegistrar)", hr);
    uint32_t count = 0;
    vexchar **paths = nullptr;
    // Asked for before a removal too, because afterwards there would be nothing left to name in
    // the output.
    hr = downgrade.p->GetPreviousDictionaries(nullptr, &count, &paths);
    if (FAILED(hr))
        return CallFailed("GetPreviousDictionaries", hr);
    std::vector<std::string> files;
    // The test of `paths` covers an answer without an array. TakeString frees each string as it
    // copies it; the array that held them is a separate allocation and is freed after the loop.
    for (uint32_t i = 0; paths && i < count; ++i)
        files.push_back(TakeString(paths[i]));
    vexFree(paths);
    // Deletes through the library and not file by file from the list above, which serves only the
    // report.
    if (sub == "remove") {
        hr = downgrade.p->RemovePreviousDictionaries(nullptr);
        if (FAILED(hr))
            return CallFailed("RemovePreviousDictionaries", hr);
        if (ctx.options.verbose)
            for (const std::string &f : files)
                printf("removed %s\n", f.c_str());
        if (ctx.options.json) {
            Json j;
            j.beginObject().key("removed").values(files).endObject().print();
        }
        return kOk;
    }
    if (ctx.options.json) {
        Json j;
        j.beginObject().key("previous").values(files).endObject().print();
    } else {
        for (const std::string &f : files)
            printf("%s\n", f.c_str());
    }
    return kOk;
}

int Dd(Context &ctx) {
    RegistrarArgs a;
    if (int rc = ParseArgs(ctx, {}, a))
        return rc;
    if (a.words.size() != 1 || a.words[0] != "reset-flags")
        return UsageError(ctx, "dd takes 'reset-flags'");
    Registrar r;
    if (int rc = r.Open(ctx))
        return rc;
    // Taken before the reset, since the reset clears the very flags that tell which dictionaries
    // to report.
    std::vector<ComponentView> before;
    // The list feeds only the report. A failed enumeration makes the report shorter but does not
    // keep the reset from running.
    Enumerate(r.get(), 2, before);
    Held<IvexPharlapRegistrarEx> ex;
    HRESULT hr = r.Query(IID_IvexPharlapRegistrarEx, &ex.p);
    if (FAILED(hr))
        return CallFailed("QueryInterface(IvexPharlapRegistrarEx)", hr);
    hr = ex.p->ResetDDUpdatedFlags();
    if (FAILED(hr))
        return CallFailed("ResetDDUpdatedFlags", hr);
    std::vector<std::string> reset;
    // The flag values are those copied before the reset, so dictionaries whose flag was already
    // clear are not named.
    for (const ComponentView &c : before)
        if (c.fragmentRegistered)
            reset.push_back(c.name);
    if (ctx.options.json) {
        Json j;
        j.beginObject().key("reset").values(reset).endObject().print();
    } else if (ctx.options.verbose) {
        for (const std::string &n : reset)
            printf("%s: update flag reset\n", n.c_str());
    }
    return kOk;
}

// One numeric setting: `NAME` shows it, `NAME set N` stores it.
// `lasts` says how long a stored value lasts, when a start-up writes the
// standard one back; null when it stays.
int NumberSetting(Context &ctx, const char *what, const char *key, HRESULT (IvexRegistrar::*get)(uint32_t *),
                  HRESULT (IvexRegistrar::*set)(uint32_t), const char *getName, const char *setName,
                  const char *lasts) {
    RegistrarArgs a;
    if (int rc = ParseArgs(ctx, {}, a))
        return rc;
    uint32_t value = 0;
    const bool setting = !a.words.empty();
    // Comes before the general check so that a negative number gets a message with the range:
    // "schema set -5" is told that N is 0 to 4294967295. The emptiness test has to stand before
    // the look at the first character.
    if (setting && a.words.size() == 2 && a.words[0] == "set" && !a.words[1].empty() && a.words[1][0] == '-')
        return UsageError(ctx, std::string(what) + " set: '" + a.words[1] + "' is negative; N is 0 to 4294967295");
    // The order of the tests matters: the count is settled before the second word is touched.
    // ParseUnsigned also fills `value` here, which is the number stored below.
    if (setting && (a.words.size() != 2 || a.words[0] != "set" || !ParseUnsigned(a.words[1], value)))
        return UsageError(ctx, std::string(what) + " takes nothing, or 'set N' with a 32-bit number N");
    Registrar r;
    if (int rc = r.Open(ctx))
        return rc;
    if (setting) {
        HRESULT hr = (r.get()->*set)(value);
        if (FAILED(hr))
            return CallFailed(setName, hr);
        if (ctx.options.verbose)
            printf("%s set to %u\n", what, (unsigned)value);
        // Warned about without --verbose, because a value that does not last would otherwise
        // surprise the user. A null `lasts` means that it stays and nothing is said.
        if (lasts)
            Warn(std::string(what) + " set to " + std::to_string(value) + ", " + lasts);
    }
    // Runs after a set as well and overwrites `value`, so the JSON output shows what the registrar
    // now holds and not merely what was typed.
    HRESULT hr = (r.get()->*get)(&value);
    if (FAILED(hr))
        return CallFailed(getName, hr);
    // A successful set prints no number in plain mode; with --json it goes on and gives the value
    // read back.
    if (setting && !ctx.options.json)
        return kOk;
    if (ctx.options.json) {
        Json j;
        j.beginObject().key(key).value(value).endObject().print();
    } else {
        printf("%u\n", (unsigned)value);
    }
    return kOk;
}

int Schema(Context &ctx) {
    // The second text is the word used in messages and the third is the JSON key. The two method
    // names are passed as text too, because a member pointer cannot be turned into a name for the
    // error message.
    return NumberSetting(ctx, "schema", "schema_version", &IvexRegistrar::GetSchemaVersion,
                         &IvexRegistrar::SetSchemaVersion, "GetSchemaVersion", "SetSchemaVersion",
                         "but only until the next start-up of any process: every start-up writes 0 back");
}

int CacheSize(Context &ctx) {
    // The null at the end marks the value as lasting: "cache-size set 67108864" prints nothing
    // unless --verbose or --json is given.
    return NumberSetting(ctx, "cache-size", "cache_size", &IvexRegistrar::GetStorageServerCacheSize,
                         &IvexRegistrar::SetStorageServerCacheSize, "GetStorageServerCacheSize",
                         "SetStorageServerCacheSize", nullptr);
}

int ConfigPath(Context &ctx) {
    RegistrarArgs a;
    if (int rc = ParseArgs(ctx, {}, a))
        return rc;
    const bool setting = !a.words.empty();
    // A path holding a line break is refused before the registrar is opened: the database is INI
    // text, where a value ends with its line, so the rest would be read as further keys.
    if (setting && (a.words.size() != 2 || a.words[0] != "set" || a.words[1].empty() ||
                    a.words[1].find_first_of("\r\n") != std::string::npos))
        return UsageError(ctx, "config-path takes nothing, or 'set PATH' with a path on one line");
    Registrar r;
    if (int rc = r.Open(ctx))
        return rc;
    if (setting) {
        std::u16string path = Wide(a.words[1]);
        HRESULT hr = r->SetConfigurationPath(path.c_str());
        if (FAILED(hr))
            return CallFailed("SetConfigurationPath", hr);
    }
    vexchar *path = nullptr;
    // Read back after a set as well, because the stored path may differ from the argument: a bare
    // "config3.vex" becomes the full path. The messages and the JSON below then show the path in
    // effect.
    HRESULT hr = r->GetConfigurationPath(&path);
    if (FAILED(hr))
        return CallFailed("GetConfigurationPath", hr);
    // The library's string is copied and freed here, so only `text` may be used below.
    std::string text = TakeString(path);
    if (setting && ctx.options.verbose)
        printf("configuration path set to %s\n", text.c_str());
    if (setting)
        Warn("configuration path set to " + text +
             ", but only until the next start-up of any process: every start-up writes /c/zo-rt/system/config3.vex back");
    if (setting && !ctx.options.json)
        return kOk;
    if (ctx.options.json) {
        Json j;
        j.beginObject().key("config_path").value(text).endObject().print();
    } else {
        printf("%s\n", text.c_str());
    }
    return kOk;
}

// Exceptions of the library (a start-up that throws) become status 1.
template <int (*Run)(Context &)> int Guarded(Context &ctx) {
    // Leaving Run by an exception destroys its locals first, so the registrar is released and a
    // Pending note is printed before the failure message. Open turns exceptions from
    // vexGetRegistrar into a status itself; this catches what the rest of a command throws.
    try {
        return Run(ctx);
    } catch (const IniFileRejected &) {
        return CallFailed("opening the registration database", E_FAIL);
    } catch (const std::exception &e) {
        return Failed(e.what());
    }
}

// Every command that needs the registrar waits for the database first.
#define VEXCTL_WAIT_HELP \
    "  --wait SECONDS   (global) how long to wait while another process's registrar\n" \
    "                   holds the database; then the command says so and exits 1\n"
// The listings read the database as stored unless --scan.
#define VEXCTL_SCAN_HELP \
    "  --scan           run the registrar's start-up first (merging what changed),\n" \
    "                   waiting for the database as the registrar does\n" \
    VEXCTL_WAIT_HELP
// These help pieces are plain string literals that the compiler joins with their neighbours, so
// where they are used no comma may stand between them: a comma would start the next field of the
// Command.
#define VEXCTL_READ_ONLY_HELP \
    "Reads the database (vex.ver) as stored: no start-up, no lock, no file changed,\n" \
    "so it answers at once while another process holds the registrar; it says on\n" \
    "standard error when fragments changed since the last scan.\n"
// The option list in this entry is what the framework parses by, and ParseArgs only asks the
// context for the outcome. A new option must therefore be added here before a command can see it.
// Guarded<...> gives every command the same function type and the same handling of exceptions.
VEXCTL_COMMAND(Command{"components", "components [dd|object|resource] [--scan]",
               "the installed components, one a line",
               "The installed components: type, name, identifier and file, for dictionaries\n"
               "schema version, prefix and whether a fragment updated it, for resource experts\n"
               "the PnP text. A type word lists only that type.\n" VEXCTL_READ_ONLY_HELP
               "\noptions:\n" VEXCTL_SCAN_HELP
               "\nexample:\n  vexctl components\n  vexctl components resource --scan\n",
               {"dd", "object", "resource"}, {"--scan", "--no-scan"}, true, Guarded<Components>});

VEXCTL_COMMAND(Command{"component", "component NAME|GUID [--scan]", "one component in full",
               "One component, by name (any letter case) or identifier: its record, the fragment\n"
               "that brought it (VERContentsSection), its binding classes and every key of its\n"
               "section in the database.\n" VEXCTL_READ_ONLY_HELP
               "\noptions:\n" VEXCTL_SCAN_HELP "\nexample:\n  vexctl component ValveExpert\n",
               {}, {"--scan", "--no-scan"}, true, Guarded<ComponentCommand>});

VEXCTL_COMMAND(Command{"scan", "scan", "runs the registrar's start-up and prints the library's report",
               "Runs the start-up as a process start does (the registrar of this process) and\n"
               "prints the library's own report of it: how the database was opened (verified,\n"
               "created, quarantined and rebuilt, ...), each fragment merged, merged again,\n"
               "unchanged, skipped (with why) or quarantined (with the copy's name), the\n"
               "sections refused and database settings changed, every component added,\n"
               "replaced, taken over (both fragments named), given back or removed (and why),\n"
               "the components the table does not hold, and every warning, naming the fragment\n"
               "and the section. --verbose also shows the registrar's console lines.\n\noptions:\n"
               VEXCTL_WAIT_HELP "\nexample:\n  vexctl scan\n  vexctl --json scan\n",
               {}, {}, true, Guarded<Scan>});

VEXCTL_COMMAND(Command{"binding", "binding object|resource CLASS [--scan]", "the experts serving a binding class",
               "The object or resource experts that serve the binding class CLASS (a GUID),\n"
               "identifier and name, as GetComponentsForBindingClass gives them (from the\n"
               "stored BINDING_CLASSES values, read as the registrar's start-up reads them).\n"
               "A class no expert serves fails with VEX_E_NO_COMPONENT_FOR_BINDING_CLASS.\n"
               VEXCTL_READ_ONLY_HELP "\noptions:\n" VEXCTL_SCAN_HELP
               "\nexample:\n  vexctl binding resource {5B0D3C1E-7A44-4C2B-9E61-0F3A2B4C5D60}\n",
               {"object", "resource"}, {"--scan", "--no-scan"}, true, Guarded<Binding>});

// The table writes the option together with the placeholder for its value, "--separator S", while
// ParseArgs asks for it by the bare name.
VEXCTL_COMMAND(Command{"resource", "resource FILE KEY [--separator S] [--scan]", "a component's string resource",
               "The value of KEY in the database section of the component whose file is FILE\n"
               "(its file name part decides, in any letter case), through vexGetStringResource.\n"
               "With --separator S the values of every component of that file are joined with\n"
               "S; without it only the first is given. A FILE under \".../Last/\" reads the\n"
               "previous installation's database.\n" VEXCTL_READ_ONLY_HELP
               "\noptions:\n  --separator S    join the values of every component of FILE with S\n" VEXCTL_SCAN_HELP
               "\nexample:\n  vexctl resource valves.out Title\n"
               "  vexctl resource valves.out BINDING_CLASSES --separator :\n",
               {}, {"--separator S", "--scan", "--no-scan"}, true, Guarded<Resource>});

VEXCTL_COMMAND(Command{"dictionaries", "dictionaries [--load] [--scan]", "the data dictionaries",
               "The registered data dictionaries.\n" VEXCTL_READ_ONLY_HELP
               "\noptions:\n"
               "  --load           load (and unload again) each one's module and say which\n"
               "                   loaded, then run vexLoadDataDictionaries2 and give its\n"
               "                   result; it asks the registrar, so it waits as --scan does\n"
               VEXCTL_SCAN_HELP "\nexample:\n  vexctl dictionaries\n  vexctl dictionaries --load\n",
               {}, {"--load", "--scan", "--no-scan"}, true, Guarded<Dictionaries>});

// Leaving the word out is allowed: Previous takes that as "list". The exact words are checked
// again in the command itself.
VEXCTL_COMMAND(Command{"previous", "previous [list|remove]", "the previous installation's dictionaries",
               "The dictionary modules (*.out) of the previous installation in\n"
               "/c/zo-rt/system/Last (the folder is made if missing); 'remove' deletes them and\n"
               "the vex.ver beside them.\n\noptions:\n"
               VEXCTL_WAIT_HELP "\nexample:\n  vexctl previous\n  vexctl -v previous remove\n",
               {"list", "remove"}, {}, true, Guarded<Previous>});

VEXCTL_COMMAND(Command{"dd", "dd reset-flags", "clears the dictionaries' update flags",
               "Resets FragmentRegistered of every data dictionary that a fragment brought or\n"
               "changed (ResetDDUpdatedFlags); silent unless --verbose or --json, which name\n"
               "the dictionaries reset.\n\noptions:\n"
               VEXCTL_WAIT_HELP "\nexample:\n  vexctl -v dd reset-flags\n",
               {"reset-flags"}, {}, true, Guarded<Dd>});

VEXCTL_COMMAND(Command{"schema", "schema [set N]", "the registrar's schema version",
               "KIV/SchemaVersion of the database; 'set N' stores N. Every start-up sets it\n"
               "back to 0, so a stored value lasts until the next process start.\n\noptions:\n"
               VEXCTL_WAIT_HELP "\nexample:\n  vexctl schema\n",
               {"set"}, {}, true, Guarded<Schema>});

// The figures are whole powers of two: 33554432 is 32 × 1024 × 1024, and the 67108864 of the
// example is twice that.
VEXCTL_COMMAND(Command{"cache-size", "cache-size [set BYTES]", "the storage server's cache size",
               "KIV/CacheSize of the database in bytes (33554432 when not set); 'set BYTES'\n"
               "stores it.\n\noptions:\n"
               VEXCTL_WAIT_HELP "\nexample:\n  vexctl cache-size set 67108864\n",
               {"set"}, {}, true, Guarded<CacheSize>});

VEXCTL_COMMAND(Command{"config-path", "config-path [set PATH]", "the storage's configuration file",
               "KIV/ConfigFile of the database; 'set PATH' stores it (\"config3.vex\" in any\n"
               "case becomes /c/zo-rt/system/config3.vex). Every start-up sets it back to\n"
               "/c/zo-rt/system/config3.vex.\n\noptions:\n"
               VEXCTL_WAIT_HELP "\nexample:\n  vexctl config-path\n",
               {"set"}, {}, true, Guarded<ConfigPath>});

} // namespace
} // namespace vexctl
