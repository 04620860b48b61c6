/*
 * Runs one vexctl command: main parses the command line, starts the library, calls the command's
 * run function and turns its result into the exit status. Commands enter a shared list through
 * Registration objects, and main looks them up there by name. While a command runs, its failures,
 * warnings and JSON document collect in g_outcome, and nothing of the document is written until
 * the end. For a command that touches files, directory snapshots taken before and after the run
 * give the list of changes. An alarm bounds the run, and its handler writes text prepared earlier
 * and exits at once.
 */
#include "tools/vexctl/vexctl.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "ini/CveIniInspect.h"
#include "ini/CveIniMgr.h"
#include "tools/vexctl/registrar_files.h"
#include "zo/kel/Exceptions.h"
#include "zo/kel/Utf8.h"
#include "source/Utilities/vexutils.h"
#include "trace/veTraceConfig.h"
#include "vexplatform/target.h"

#include "vexutils/vexversion.h"

#define VEXCTL_VERSION VEXUTILS_VERSION_STRING

namespace vexctl {

namespace {
// The list is a static inside the function, so it is built on first use. A Registration
// constructed during static initialisation of another source file therefore finds it ready,
// whatever order the files are initialised in.
std::vector<Command> &Registry() {
    static std::vector<Command> commands;
    return commands;
}

// What the command's run leaves for the framework to write.
struct Outcome {
    std::string document; // the command's JSON document, if it made one
    bool hasError = false;
    std::string errorResult; // "E_FAIL", or "usage"
    int64_t errorCode = 0;
    bool errorHasCode = false;
    std::string errorMessage;
    std::string errorPath; // an OS error's file
    int errorErrno = 0;
    std::vector<std::string> warnings;
};
// RecordError, Warn and Json::print fill this, and WriteDocumentTo reads it. It is global because
// those functions are called from deep inside commands without a way to hand results back.
Outcome g_outcome;
Options g_options;
FILE *g_stdout = stdout; // the real standard output
// HoldOff sets this and nothing clears it afterwards, so RunCommand can name the last file a
// command asked for when the library throws an exception that carries no path.
std::string g_heldFile;  // the file whose lock the command waits for

// Serves only the "did you mean" hint for an unknown option before the command name. Parsing is
// done separately in main, so a new global option has to be added there, here and in kToolHelp.
const char *const kGlobalOptions[] = {"--root", "--json", "--verbose", "-v", "--wait", "--log",
                                      "--help", "-h", "--version", "--"};

// Ends with the "commands:" heading because PrintToolHelp appends the registered commands to it.
// The same text is handed to PrintManPage and PrintBashCompletion, so look at their output too
// after changing its layout.
const char kToolHelp[] =
    "usage: vexctl [--root DIR] [--json] [--verbose] [--wait SECONDS] [--log] COMMAND [ARGS...]\n"
    "       vexctl help [COMMAND]\n"
    "       vexctl --version\n"
    "\n"
    "Looks at and changes a controller's system directory through vexutils.\n"
    "\n"
    "options:\n"
    "  --root DIR      the target root: the controller's file system is DIR, an\n"
    "                  existing directory (default $VEX_TARGET_ROOT; one of the two\n"
    "                  is required; --root / is the host's own file system)\n"
    "  --json          print one JSON document on standard output, for scripts\n"
    "  --verbose, -v   also note on standard error what commands did\n"
    "  --wait SECONDS  how long to wait for a file another process holds (5)\n"
    "  --log           let the library write its process log, as a storage\n"
    "                  process does (/c/tmp/KIV/Logs; also VEX_PROCESS_LOG=1)\n"
    "  --version       the tool's version\n"
    "  --help, -h      this text\n"
    "  --              ends the options: what follows are arguments\n"
    "\n"
    "Every file a command creates, changes or removes, and every quarantine it\n"
    "causes, is reported on standard error (and under \"changes\" with --json).\n"
    "\n"
    "exit status: 0 success, 1 a failure or a check that found something not\n"
    "valid, 2 usage error\n"
    "\n"
    "commands:\n";

// The match is exact and case-sensitive. The pointer leads into the registry's vector, so it holds
// only as long as no further Registration is made.
const Command *Find(const std::string &name) {
    for (const Command &c : Registry())
        if (name == c.name)
            return &c;
    return nullptr;
}

// "help" is handled by main itself and is not in the registry, so it is added by hand to be
// offered as a suggestion.
std::vector<std::string> CommandNames() {
    std::vector<std::string> names = {"help"};
    for (const Command &c : Registry())
        names.push_back(c.name);
    return names;
}

void PrintToolHelp(FILE *to) {
    fputs(kToolHelp, to);
    fprintf(to, "  %-44s %s\n", "help [COMMAND]", "this text, or a command's help");
    for (const Command &c : Registry())
        fprintf(to, "  %-44s %s\n", c.synopsis, c.summary);
}

void PrintCommandHelp(FILE *to, const Command &c) { fprintf(to, "usage: vexctl %s\n\n%s", c.synopsis, c.help); }

// Edit distance (insert, delete, replace, each costing 1) without regard to case, kept in a single
// row of the usual table. For "ini" and "init" the result is 1.
size_t Distance(const std::string &a, const std::string &b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // diag holds the previous row's value one column to the left. It must be saved before
        // row[j] is overwritten, since the replace step of the next column needs it.
        size_t diag = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (tolower(a[i - 1]) == tolower(b[j - 1]) ? 0 : 1)});
            diag = up;
        }
    }
    return row[b.size()];
}

std::string Suggestion(const std::string &given, const std::vector<std::string> &candidates) {
    std::string n = Nearest(given, candidates);
    return n.empty() ? "" : " (did you mean '" + n + "'?)";
}

// Every failure is printed by its caller, but the JSON document has room for one error. Callers
// that know an OS error also give the path and errno, which become separate keys.
void RecordError(const std::string &result, bool hasCode, int64_t code, const std::string &message,
                 const std::string &path = std::string(), int error = 0) {
    if (g_outcome.hasError)
        return; // the first failure is the one that counts
    g_outcome.hasError = true;
    g_outcome.errorResult = result;
    g_outcome.errorHasCode = hasCode;
    g_outcome.errorCode = code;
    g_outcome.errorMessage = message;
    g_outcome.errorPath = path;
    g_outcome.errorErrno = error;
}

// ---- what a command changed ----

// What a command changed is found from the entries' identities, sizes and
// times alone: no file is read, so a huge or endless file (a core dump, a
// device node) in the system directory costs one stat.
struct Entry {
    dev_t dev;
    ino_t ino;
    mode_t mode;
    off_t size;
    int64_t mtime, ctime; // nanoseconds
    bool directory() const { return S_ISDIR(mode); }
    // A file replaced by a new one of the same name has another inode and counts as changed even
    // if the content is equal. A folder counts as the same while device, inode and type match.
    bool sameAs(const Entry &o) const {
        if (dev != o.dev || ino != o.ino || (mode & S_IFMT) != (o.mode & S_IFMT))
            return false;
        // A folder's own times change with its entries, which are compared
        // one by one.
        return directory() || (size == o.size && mtime == o.mtime && ctime == o.ctime && mode == o.mode);
    }
};
using Snapshot = std::map<std::string, Entry>; // target path -> entry

// Records the entries of dir and goes down depth further levels. A folder that cannot be opened
// adds nothing, so a missing directory gives an empty snapshot instead of a failure.
void AddEntries(Snapshot &s, const std::string &dir, int depth) {
    DIR *d = plat_opendir(dir.c_str());
    if (!d)
        return;
    std::vector<std::string> folders;
    while (struct dirent *e = plat_readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        std::string path = dir + "/" + e->d_name;
        struct stat st;
        // An entry that cannot be examined, for instance because it vanished after the directory
        // was read, is left out of the snapshot.
        if (plat_stat(path.c_str(), &st) != 0)
            continue;
        // Times are joined into one number of nanoseconds, so 1.5 s becomes 1500000000, and two
        // writes within the same second can still be told apart.
        s[path] = Entry{st.st_dev, st.st_ino, st.st_mode, st.st_size,
                        (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec,
                        (int64_t)st.st_ctim.tv_sec * 1000000000 + st.st_ctim.tv_nsec};
        if (S_ISDIR(st.st_mode) && depth > 0)
            folders.push_back(path);
    }
    plat_closedir(d);
    // Subfolders are visited only after this directory is closed, so the walk holds one directory
    // open at a time.
    for (const std::string &f : folders)
        AddEntries(s, f, depth - 1);
}

// The system directory and the folders in it (the previous installation's
// "Last" among them).
Snapshot TakeSnapshot() {
    Snapshot s;
    // Depth 1 covers the system directory's own entries and those of its direct subfolders. A
    // change two folders down is not seen.
    AddEntries(s, kSystemDir, 1);
    return s;
}

struct Change {
    std::string file, change, quarantinedAs;
    bool directory = false;
};

// Compares two snapshots by path. Quarantines come first in the result, then removed and changed
// entries, then new ones, each group in path order because the maps are sorted.
std::vector<Change> Changes(const Snapshot &before, const Snapshot &after) {
    std::vector<Change> out;
    std::map<std::string, std::string> quarantined; // file -> .bad
    // A new file whose name is that of a quarantined copy means that its original was moved aside.
    // These pairs are found first because the later loops must leave out both the original and the
    // copy.
    for (const auto &a : after) {
        if (before.count(a.first) || a.second.directory())
            continue;
        std::string of = IniQuarantinedOriginal(a.first);
        if (!of.empty())
            quarantined[of] = a.first;
    }
    for (const auto &q : quarantined) {
        // The original is reported even if it was not in the first snapshot, as when a file is
        // both made and quarantined during the run. If it exists again afterwards, a second record
        // says so.
        out.push_back({q.first, "quarantined", q.second});
        // A fresh file in the quarantined one's place.
        if (after.count(q.first))
            out.push_back({q.first, "recreated", ""});
    }
    for (const auto &b : before) {
        auto a = after.find(b.first);
        // Already reported above. Without this the same file would also appear as removed, or as
        // changed if a fresh one took its place.
        if (quarantined.count(b.first))
            continue;
        if (a == after.end())
            out.push_back({b.first, "removed", "", b.second.directory()});
        else if (!a->second.sameAs(b.second))
            out.push_back({b.first, "changed", "", a->second.directory()});
    }
    for (const auto &a : after)
        if (!before.count(a.first) && !quarantined.count(a.first) &&
            (a.second.directory() || IniQuarantinedOriginal(a.first).empty())) {
            bool replaced = quarantined.count(a.first) != 0;
            out.push_back({a.first, replaced ? "recreated" : "created", "", a.second.directory()});
        }
    return out;
}

void ReportChanges(const std::vector<Change> &changes) {
    for (const Change &c : changes) {
        if (c.change == "quarantined")
            fprintf(stderr, "vexctl: %s\n", QuarantineMessage(c.file, c.quarantinedAs).c_str());
        else
            fprintf(stderr, "vexctl: %s %s%s\n", c.change.c_str(), c.directory ? "folder " : "", c.file.c_str());
    }
}

// Where the array of a top-level `key` of a JSON object ends (the index of
// its "]"), or npos when the object has no such array.
size_t TopLevelArrayEnd(const std::string &doc, const std::string &key) {
    // The match needs the colon and bracket directly after the key, as the Json class writes them
    // without spaces. A string value that happens to equal the key is therefore not mistaken for
    // it.
    const std::string quoted = "\"" + key + "\":[";
    int depth = 0;
    bool inString = false;
    bool inArray = false; // inside the array, which opens at depth 2
    for (size_t i = 0; i < doc.size(); ++i) {
        const char c = doc[i];
        if (inString) {
            // Skips the escaped character, so an escaped quote does not end the string and
            // brackets inside strings are not counted.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            if (!inArray && depth == 1 && doc.compare(i, quoted.size(), quoted) == 0) {
                inArray = true;
                ++depth;
                // Lands on the "[" and the loop's own step moves past it, which is why depth was
                // raised by hand. In {"warnings":[]} the match starts at index 1, i becomes 12,
                // and the "]" at 13 is returned.
                i += quoted.size() - 1;
            } else {
                inString = true;
            }
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            // Arrays and objects nested in the wanted array close to depth 2 or deeper, so only
            // the array's own bracket brings the depth back to 1.
            if (--depth == 1 && inArray)
                return i;
        }
    }
    return std::string::npos;
}

// Merges the framework's keys into the command's document as text. New members gather in extra and
// go before the final brace, so {"a":1} without changes, warnings or error becomes
// {"a":1,"warnings":[]}. "changes" appears only when snapshots were taken, even if it is then
// empty.
void WriteDocumentTo(std::string &out, const std::vector<Change> &changes, bool snapshotTaken) {
    std::string extra;
    if (snapshotTaken) {
        Json j;
        j.beginArray();
        for (const Change &c : changes) {
            j.beginObject().key("file").value(c.file).key("change").value(c.change);
            if (c.directory)
                j.key("kind").value("folder");
            if (!c.quarantinedAs.empty())
                j.key("quarantined_as").value(c.quarantinedAs);
            j.endObject();
        }
        j.endArray();
        extra += "\"changes\":" + j.text();
    }
    // The tool's warnings, {"text": ...} each: into the document's own
    // "warnings" array when it has one (the scan's report does), else as one.
    std::string items;
    for (const std::string &text : g_outcome.warnings) {
        Json w;
        w.beginObject().key("text").value(text).endObject();
        items += (items.empty() ? "" : ",") + w.text();
    }
    std::string doc = g_outcome.document;
    // A command that failed early may have made no document. An empty object takes its place, so
    // the output is still one object with the warnings and the error in it.
    if (doc.size() < 2 || doc.front() != '{' || doc.back() != '}')
        doc = "{}";
    // The index stays valid for the insertion below because extra is added to the document only at
    // the very end.
    const size_t own = TopLevelArrayEnd(doc, "warnings");
    if (own == std::string::npos)
        extra += std::string(extra.empty() ? "" : ",") + "\"warnings\":[" + items + "]";
    else if (!items.empty())
        doc.insert(own, (doc[own - 1] == '[' ? "" : ",") + items);
    if (g_outcome.hasError) {
        Json e;
        e.beginObject().key("result").value(g_outcome.errorResult).key("code");
        // The code is null for usage and OS errors, which have no HRESULT. Both branches are cast
        // to void because only the call's effect on e is wanted.
        g_outcome.errorHasCode ? (void)e.value(g_outcome.errorCode) : (void)e.null();
        e.key("message").value(g_outcome.errorMessage);
        if (!g_outcome.errorPath.empty())
            e.key("path").value(g_outcome.errorPath);
        if (g_outcome.errorErrno != 0)
            e.key("errno").value((int32_t)g_outcome.errorErrno);
        e.endObject();
        extra += std::string(extra.empty() ? "" : ",") + "\"error\":" + e.text();
    }
    if (!extra.empty())
        doc.insert(doc.size() - 1, (doc == "{}" ? "" : ",") + extra);
    out = doc + "\n";
}

void WriteDocument(const std::vector<Change> &changes, bool snapshotTaken) {
    std::string doc;
    WriteDocumentTo(doc, changes, snapshotTaken);
    fputs(doc.c_str(), g_stdout);
    fflush(g_stdout);
}

// Runs a command; what it throws is its failure, said in words (an OS
// error with the file whose lock the command took last).
int RunCommand(const Command &command, Context &ctx) {
    // The order of the handlers matters: bad_alloc is itself a std::exception, so the general
    // handler must stay last or it would take that case and lose the E_OUTOFMEMORY code.
    try {
        return command.run(ctx);
    } catch (const IniFileRejected &) {
        return Failed((g_heldFile.empty() ? std::string("a file") : g_heldFile) +
                      ": the library could not open it (see 'vexctl ini verify')");
    } catch (const zo::kel::osdep::OSException &e) {
        return OsFailed(g_heldFile.empty() ? std::string(kSystemDir) : g_heldFile, "the library's file call failed",
                        e.code);
    } catch (const std::bad_alloc &) {
        return Failed("out of memory", E_OUTOFMEMORY);
    } catch (const std::exception &e) {
        return Failed(std::string(e.what()) + (g_heldFile.empty() ? "" : " (" + g_heldFile + ")"));
    }
}

/*
 * The tool's deadline. What the alarm's handler writes is made beforehand,
 * whenever the step changes (a handler may not allocate): the line for
 * standard error and, with --json, the whole document. Two slots, so the
 * handler never reads one being written.
 */
struct DeadlineText {
    // Fixed buffers, as the handler may not allocate. PrepareDeadline shortens the message before
    // it fills them.
    char line[4096];
    char document[8192];
};
DeadlineText g_deadlineTexts[2];
volatile sig_atomic_t g_deadlineSlot = 0;
unsigned g_deadlineSeconds = 0;
// Stays -1 unless main could set the real output aside, and GiveUp then writes only the line for
// standard error.
int g_jsonFd = -1; // the real standard output with --json
std::string g_step = "the command did not finish";

// Fills the slot that is not in use and then switches to it. With slot 0 current, the text goes to
// slot 1 and g_deadlineSlot becomes 1. An alarm that arrives during the formatting still finds the
// previous step's complete text.
void PrepareDeadline() {
    std::string message = "gave up after " + std::to_string(g_deadlineSeconds) + " s: " + g_step;
    if (message.size() > 2000)
        message = message.substr(0, 2000) + "...";
    const int slot = 1 - g_deadlineSlot;
    DeadlineText &t = g_deadlineTexts[slot];
    snprintf(t.line, sizeof t.line, "vexctl: %s\n", message.c_str());
    Json e;
    e.beginObject().key("error").beginObject().key("result").value("deadline").key("code").null();
    e.key("message").value(message).endObject().endObject();
    snprintf(t.document, sizeof t.document, "%s\n", e.text().c_str());
    // Must come last: from this store on the handler reads the new slot.
    g_deadlineSlot = slot;
}

// Runs as a signal handler, so it uses write and _exit on finished text and stays away from stdio
// and the heap, which the interrupted code may have been using.
void GiveUp(int) {
    const DeadlineText &t = g_deadlineTexts[g_deadlineSlot];
    ssize_t ignored = write(2, t.line, strlen(t.line));
    if (g_jsonFd >= 0)
        ignored = write(g_jsonFd, t.document, strlen(t.document));
    (void)ignored;
    // _exit runs no atexit functions and flushes no stdio buffers, so ModuleStop is not called and
    // the changes made so far are not reported.
    _exit(kFailed);
}

// Uses the host's stat and not plat_stat, because the target root is itself a path of the host.
bool IsDirectory(const char *hostPath) {
    struct stat st;
    return stat(hostPath, &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

// Splits a table entry at its first space: "--level N" gives the name "--level" and the value word
// "N". An entry without a space leaves the value empty, and a null entry gives an empty name.
Option::Option(const char *entry) {
    const std::string text = entry ? entry : "";
    size_t space = text.find(' ');
    name = text.substr(0, space);
    if (space != std::string::npos)
        value = text.substr(space + 1);
}

bool Context::has(const std::string &name) const {
    for (const auto &g : given)
        if (g.first == name)
            return true;
    return false;
}

// The last occurrence of a repeated option wins. An option that was not given and one given with
// an empty value both return "", and has() tells them apart.
std::string Context::value(const std::string &name) const {
    std::string v;
    for (const auto &g : given)
        if (g.first == name)
            v = g.second;
    return v;
}

Registration::Registration(Command command) { Registry().push_back(std::move(command)); }

const std::vector<Command> &Commands() { return Registry(); }

// Returns the closest candidate, or "" if none is near enough. On a tie the earlier candidate
// stays.
std::string Nearest(const std::string &given, const std::vector<std::string> &candidates) {
    std::string best;
    size_t bestDistance = (size_t)-1;
    for (const std::string &c : candidates) {
        size_t d = Distance(given, c);
        // Someone who types the start of a word gets it suggested although the plain distance is
        // large: "fr" is 6 edits from "fragment" but counts as 1. One letter is too little for
        // this rule.
        if (c.compare(0, given.size(), given) == 0 && given.size() >= 2)
            d = std::min<size_t>(d, 1); // a prefix of it
        if (d < bestDistance) {
            bestDistance = d;
            best = c;
        }
    }
    // Two edits are tolerated for short words and a third of the length for longer ones: 6 letters
    // allow 2, 9 letters allow 3. With no candidates the distance keeps its maximum value and ""
    // is returned.
    size_t limit = std::max<size_t>(2, given.size() / 3);
    return bestDistance <= limit ? best : "";
}

// Prints the message, records it for the JSON document and returns the exit status, so a caller
// can return the call itself. The hint names the command's help once the command is known.
int UsageError(const Context &ctx, const std::string &message) {
    fprintf(stderr, "vexctl: %s\n", message.c_str());
    if (!ctx.command.empty())
        fprintf(stderr, "(see 'vexctl help %s')\n", ctx.command.c_str());
    else
        fprintf(stderr, "(see 'vexctl help')\n");
    RecordError("usage", false, 0, message);
    return kUsage;
}

int UnknownWord(const Context &ctx, const std::string &what, const std::string &given,
                const std::vector<const char *> &candidates) {
    std::vector<std::string> names(candidates.begin(), candidates.end());
    return UsageError(ctx, "unknown " + what + " '" + given + "'" + Suggestion(given, names));
}

std::string ResultName(HRESULT hr) {
    const char *name = vexResultName(hr);
    return name ? name : "HRESULT";
}

// Gives, for example, "E_FAIL (0x80004005)". A code without a known name shows "HRESULT" in front
// of the number.
std::string ResultText(HRESULT hr) {
    char buf[64];
    snprintf(buf, sizeof buf, "%s (0x%08X)", ResultName(hr).c_str(), (unsigned)hr);
    return buf;
}

int CallFailed(const std::string &what, HRESULT hr) {
    fprintf(stderr, "vexctl: %s: %s\n", what.c_str(), ResultText(hr).c_str());
    // The cast to int32_t keeps the sign, so E_FAIL (0x80004005) appears in the JSON document as
    // -2147467259 and not as a large positive number.
    RecordError(ResultName(hr), true, (int32_t)hr, what);
    return kFailed;
}

int Failed(const std::string &message, HRESULT hr) {
    fprintf(stderr, "vexctl: %s\n", message.c_str());
    RecordError(ResultName(hr), true, (int32_t)hr, message);
    return kFailed;
}

// Recorded without an HRESULT, so the document's "code" is null and the number is found under
// "errno".
int OsFailed(const std::string &path, const std::string &what, int error) {
    const std::string message = path + ": " + what + ": " + strerror(error);
    fprintf(stderr, "vexctl: %s\n", message.c_str());
    RecordError("OS_ERROR", false, 0, message, path, error);
    return kFailed;
}

void Warn(const std::string &text) {
    fprintf(stderr, "vexctl: warning: %s\n", text.c_str());
    g_outcome.warnings.push_back(text);
}

// Goes to standard error only. Unlike Warn, it leaves no trace in the JSON document.
void Note(const Context &ctx, const std::string &text) {
    if (ctx.options.verbose)
        fprintf(stderr, "%s\n", text.c_str());
}

// Names what is going on for the deadline message while the object lives. The old text is saved
// before it is replaced, so steps can be nested and the destructor brings the outer one back.
Step::Step(const std::string &text) : m_previous(g_step) {
    g_step = text;
    PrepareDeadline();
}

Step::~Step() {
    g_step = m_previous;
    PrepareDeadline();
}

// Worded to follow the deadline message: "gave up after 35 s: the library call ... did not
// return".
std::string LibraryCallStep(const std::string &name, const std::string &what) {
    return "the library call " + name + " (" + what + ") did not return";
}

// Waits up to --wait seconds for the lock that the library's naming gives to path. When it returns
// false the failure is already printed and recorded, so the caller has only to end with a failure
// status. A non-empty instead replaces the hint about --wait.
bool HoldOff(const Context &ctx, const std::string &path, const std::string &instead) {
    Step step("still waiting for the lock of " + path);
    g_heldFile = path;
    plat_lock *lock = plat_lock_open(CveIniFileLock::LockName(path.c_str()).c_str());
    if (!lock) {
        OsFailed(path, "its lock cannot be opened", errno);
        return false;
    }
    // The platform counts lock waits in clock ticks, so the seconds are multiplied by the clock
    // rate. With --wait 0 this is 0 ticks.
    int ticks = ctx.options.waitSeconds * sysClkRateGet();
    bool free = plat_lock_acquire(lock, ticks) == 0;
    // Saved before the lock is closed, since that call may change errno, and the checks below
    // depend on it to tell a busy lock from a broken one.
    const int error = errno;
    plat_lock_close(lock);
    // Not free for another reason than a holder: the lock's own file fails.
    if (!free && error != ETIMEDOUT && error != EWOULDBLOCK) {
        OsFailed(path, "its lock cannot be taken", error);
        return false;
    }
    if (!free) {
        Failed(path + " is held by another process; gave up after " + std::to_string(ctx.options.waitSeconds) +
                   " s (" + (instead.empty() ? "--wait SECONDS waits longer" : instead) + ")",
               E_FAIL);
        return false;
    }
    g_heldFile = path;
    return true;
}

// The library's codec (zo/kel/Utf8.h), one character at a time so that
// what it refuses (a malformed sequence, a character beyond the 16-bit
// range) becomes U+FFFD, one for each byte, instead of ending the tool.
std::u16string Wide(const std::string &s) {
    std::u16string out;
    const char *p = s.data(), *end = s.data() + s.size();
    while (p < end) {
        char16_t unit;
        try {
            // The output has room for exactly one unit, so each call converts one character and
            // moves p past it.
            if (zo::kel::Utf8ToWide(&p, end, &unit, &unit + 1) == 1) {
                out += unit;
                continue;
            }
        } catch (const zo::kel::exception::InvalidSequence &) {
        }
        out += u'\xFFFD';
        // Going on by at least one byte after a refusal is what guarantees that the loop ends on
        // any input.
        ++p;
    }
    return out;
}

std::string Utf8(const char16_t *w) {
    zo::kel::String8 text = zo::kel::WideToUtf8(w);
    return std::string(text.c_str(), text.size());
}

// Accepts plain decimal or 0x hexadecimal, without sign or spaces, and leaves value untouched on
// failure. "0x1F" gives 1 * 16 + 15 = 31, "010" is ten and not octal, and "0x" alone is refused.
bool ParseUnsigned(const std::string &text, uint32_t &value) {
    if (text.empty())
        return false;
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    const char *allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
    if (digits.empty() || digits.find_first_not_of(allowed) != std::string::npos)
        return false;
    uint64_t v = 0;
    for (char c : digits) {
        v = v * (hex ? 16 : 10) + (uint64_t)(isdigit((unsigned char)c) ? c - '0' : (tolower(c) - 'a' + 10));
        // Checked after every digit, so v is at most 32 bits wide before the next multiplication
        // and the 64-bit arithmetic cannot overflow. "4294967295" passes and "4294967296" does
        // not.
        if (v > 0xFFFFFFFFull)
            return false;
    }
    value = (uint32_t)v;
    return true;
}

// Decimal only: the digit check refuses the "x" before ParseUnsigned could read the text as
// hexadecimal.
bool ParseSigned(const std::string &text, int32_t &value) {
    if (text.empty())
        return false;
    bool negative = text[0] == '-';
    std::string digits = negative ? text.substr(1) : text;
    uint32_t magnitude;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
        !ParseUnsigned(digits, magnitude))
        return false;
    // The negative range reaches one further than the positive. "-2147483648" has the magnitude
    // 0x80000000, which is allowed only with the sign. Negating it as unsigned avoids signed
    // overflow.
    if (negative ? magnitude > 0x80000000u : magnitude > 0x7FFFFFFFu)
        return false;
    value = negative ? int32_t(0u - magnitude) : int32_t(magnitude);
    return true;
}

// A bare file name means a file in the system directory. Anything with a slash, even a relative
// path, is taken as it stands.
std::string TargetPath(const std::string &arg) {
    if (arg.find('/') != std::string::npos)
        return arg;
    return std::string(kSystemDir) + "/" + arg;
}

// ---- JSON ----

void Json::separate() {
    // first_ holds one flag for each open object or array: whether its next item is the first. A
    // value after its key takes no comma, since key() already placed one if needed. Two keys with
    // values thus give "a":1,"b":2 with a single comma.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back())
            out_ += ",";
        first_.back() = false;
    }
}
Json &Json::beginObject() {
    separate();
    out_ += "{";
    first_.push_back(true);
    return *this;
}
Json &Json::endObject() {
    out_ += "}";
    // Takes off the flag that the matching begin call added. Begin and end calls must balance, as
    // nothing here checks for an empty stack.
    first_.pop_back();
    return *this;
}
Json &Json::beginArray() {
    separate();
    out_ += "[";
    first_.push_back(true);
    return *this;
}
Json &Json::endArray() {
    out_ += "]";
    first_.pop_back();
    return *this;
}
Json &Json::key(const std::string &k) {
    separate();
    out_ += Quote(k) + ":";
    afterKey_ = true;
    return *this;
}
Json &Json::value(const std::string &s) {
    separate();
    out_ += Quote(s);
    return *this;
}
Json &Json::value(int64_t n) {
    separate();
    out_ += std::to_string(n);
    return *this;
}
Json &Json::value(bool b) {
    separate();
    out_ += b ? "true" : "false";
    return *this;
}
Json &Json::null() {
    separate();
    out_ += "null";
    return *this;
}
// Only keeps the text, and a second call replaces the first. WriteDocument sends it out after the
// changes, warnings and error have been merged in.
void Json::print() const { g_outcome.document = out_; }

std::string Json::Quote(const std::string &s) {
    // Valid UTF-8 out, whatever bytes came in: a byte that does not start a
    // well-formed sequence (overlong, surrogate, above U+10FFFF) is U+FFFD.
    std::string out = "\"";
    const unsigned char *b = reinterpret_cast<const unsigned char *>(s.data());
    size_t n = s.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = b[i];
        if (c < 0x80) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[8];
                    snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += (char)c;
                }
            }
            ++i;
            continue;
        }
        // The length follows from the first byte. 0xC0 and 0xC1 could only start overlong forms
        // and bytes above 0xF4 lie beyond U+10FFFF, so they get length 0 like a stray continuation
        // byte.
        size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        // The length test comes before any look at the following bytes, so a sequence cut off at
        // the end of the string is not read past it.
        bool ok = len != 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k)
            ok = (b[i + k] & 0xC0) == 0x80;
        // After 0xE0 a second byte below 0xA0 would be an overlong form, and after 0xED one from
        // 0xA0 up would be a surrogate.
        if (ok && len == 3)
            ok = !(c == 0xE0 && b[i + 1] < 0xA0) && !(c == 0xED && b[i + 1] >= 0xA0);
        // The same for four bytes: 0xF0 needs a second byte of at least 0x90, and 0xF4 one below
        // 0x90 to stay within U+10FFFF.
        if (ok && len == 4)
            ok = !(c == 0xF0 && b[i + 1] < 0x90) && !(c == 0xF4 && b[i + 1] >= 0x90);
        if (ok) {
            out.append(s, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // Moves one byte only, so a valid character right after a bad byte is kept. The
            // cut-off sequence E2 82 gives two replacement characters.
            ++i;
        }
    }
    return out + "\"";
}

} // namespace vexctl

int main(int argc, char **argv) {
    using namespace vexctl;
    Options &options = g_options;
    Context top;
    bool rootGiven = false;
    std::string root;
    int i = 1;
    // Accepts both "--wait 5" and "--wait=5". It shares i with the parsing loops and moves it when
    // the value is a word of its own.
    auto optionValue = [&](const std::string &a, const char *name, std::string &value) -> int {
        // 1: taken (value set), 0: not this option, -1: missing value
        size_t len = strlen(name);
        if (a == name) {
            if (i + 1 >= argc)
                return -1;
            value = argv[++i];
            return 1;
        }
        if (a.compare(0, len + 1, std::string(name) + "=") == 0) {
            value = a.substr(len + 1);
            return 1;
        }
        return 0;
    };
    // With --json even a wrong command line gets its one document.
    bool jsonWanted = false;
    // Looks ahead because an error may be found before --json is reached, as in "vexctl --bad
    // --json". Words after "--" are arguments and do not count.
    for (int k = 1; k < argc && strcmp(argv[k], "--") != 0; ++k)
        jsonWanted = jsonWanted || strcmp(argv[k], "--json") == 0;
    // Uses top, whose command stays empty until the name is known, so early errors point to the
    // general help. The output is not redirected yet, and no snapshot was taken, so the document
    // has no "changes".
    auto usage = [&](const std::string &message) {
        int status = UsageError(top, message);
        if (jsonWanted)
            WriteDocument({}, false);
        return status;
    };
    auto noCommand = [&] {
        PrintToolHelp(stderr);
        if (!jsonWanted)
            return kUsage;
        return usage("no command given");
    };
    // A global option at argv[i] (before or after the command name): 1 taken,
    // 0 not one, or the usage error's status + 100.
    auto globalOption = [&](const std::string &a) -> int {
        std::string value;
        int r;
        if ((r = optionValue(a, "--root", value)) != 0) {
            if (r < 0)
                return 100 + usage("--root needs a directory");
            rootGiven = true;
            root = value;
        } else if ((r = optionValue(a, "--wait", value)) != 0) {
            uint32_t seconds;
            // The upper limit is one day. ParseUnsigned also allows hexadecimal, so "--wait 0x10"
            // means 16 seconds.
            if (r < 0 || !ParseUnsigned(value, seconds) || seconds > 86400)
                return 100 + usage("--wait needs a number of seconds (0 to 86400)");
            options.waitSeconds = (int)seconds;
        } else if (a == "--json") {
            options.json = true;
        } else if (a == "--log") {
            options.processLog = true;
        } else if (a == "--verbose" || a == "-v") {
            options.verbose = true;
        } else {
            return 0;
        }
        return 1;
    };
    // The global options, up to the command name; "--" ends them.
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        // An empty word, a lone "-" or a word without a leading dash ends the options and is taken
        // as the command name.
        if (a.empty() || a[0] != '-' || a == "-")
            break;
        int r = globalOption(a);
        if (r >= 100)
            return r - 100;
        if (r == 1)
            continue;
        if (a == "--version") {
            if (jsonWanted) {
                Json j;
                j.beginObject().key("vexctl_version").value(VEXCTL_VERSION).endObject().print();
                WriteDocument({}, false);
            } else {
                printf("vexctl %s\n", VEXCTL_VERSION);
            }
            return kOk;
        }
        if (a == "--help" || a == "-h") {
            PrintToolHelp(stdout);
            return kOk;
        }
        std::vector<std::string> known(std::begin(kGlobalOptions), std::end(kGlobalOptions));
        return usage("unknown option '" + a + "'" + Suggestion(a, known));
    }
    if (i >= argc)
        return noCommand();
    const std::string name = argv[i++];
    if (name == "help") {
        if (i >= argc) {
            PrintToolHelp(stdout);
            return kOk;
        }
        const std::string what = argv[i];
        if (what == "--help") {
            printf("usage: vexctl help [COMMAND]\n\nThe tool's help, or a command's (the same as vexctl COMMAND "
                   "--help).\nhelp --man prints the manual page, help --bash-completion the bash completion.\n\n"
                   "example:\n  vexctl help ini\n");
            return kOk;
        }
        if (what == "--man") {
            PrintManPage(kToolHelp);
            return kOk;
        }
        if (what == "--bash-completion") {
            PrintBashCompletion(kToolHelp);
            return kOk;
        }
        const Command *c = Find(what);
        if (!c)
            return usage("unknown command '" + what + "'" + Suggestion(what, CommandNames()));
        PrintCommandHelp(stdout, *c);
        return kOk;
    }
    const Command *command = Find(name);
    if (!command)
        return usage("unknown command '" + name + "'" + Suggestion(name, CommandNames()));

    // The command's words: its options, as its table declares them, taken
    // out; the global options may stand among them; "--" ends all options.
    Context ctx;
    ctx.command = name;
    // From here on usage errors refer to this command's own help.
    top.command = name;
    for (bool dashes = false; i < argc; ++i) {
        const std::string a = argv[i];
        if (dashes || a.size() < 2 || a[0] != '-') {
            ctx.args.push_back(a);
            continue;
        }
        if (a == "--") {
            dashes = true;
            continue;
        }
        if (a == "--help" || a == "-h") {
            PrintCommandHelp(stdout, *command);
            return kOk;
        }
        const size_t eq = a.find('=');
        // Only a two-dash option is split at "=". A word such as "-x=1" is looked up whole.
        const std::string optionName = a.compare(0, 2, "--") == 0 && eq != std::string::npos ? a.substr(0, eq) : a;
        const Option *declared = nullptr;
        for (const Option &o : command->options)
            if (o.name == optionName)
                declared = &o;
        // The command's own options are tried before the global ones, so after the command name a
        // declared option hides a global one of the same name.
        if (declared) {
            std::string value;
            if (optionName != a) {
                if (!declared->takesValue())
                    return usage(declared->name + " takes no value");
                value = a.substr(eq + 1);
            } else if (declared->takesValue()) {
                if (i + 1 >= argc)
                    return usage(declared->name + " needs " + declared->value);
                value = argv[++i]; // whatever it starts with
            }
            ctx.given.emplace_back(declared->name, value);
            continue;
        }
        int r = globalOption(a);
        if (r >= 100)
            return r - 100;
        if (r == 1)
            continue;
        // A negative number is an argument ("ini set F S K -5").
        if (a[0] == '-' && isdigit((unsigned char)a[1])) {
            ctx.args.push_back(a);
            continue;
        }
        std::vector<std::string> known;
        for (const Option &o : command->options)
            known.push_back(o.name);
        if (known.empty())
            return usage(name + " takes no option '" + a + "' (an argument starting with '-' goes after '--')");
        return usage("unknown " + name + " option '" + a + "'" + Suggestion(a, known) +
                     " (an argument starting with '-' goes after '--')");
    }
    // Copied only now, because global options among the command's words may have changed them in
    // the loop above.
    ctx.options = options;

    // The target root: an existing directory, named on purpose.
    if (rootGiven) {
        if (root.empty())
            return usage("--root needs a directory (--root / is the host's own file system)");
        // Replaces a root from the environment, and must happen before the first plat_ call or
        // library start, which work on target paths.
        setenv("VEX_TARGET_ROOT", root.c_str(), 1);
    } else {
        const char *env = getenv("VEX_TARGET_ROOT");
        if (!env || !env[0])
            return usage("no target root: give --root DIR (--root / for the host's own file system) or "
                                   "set VEX_TARGET_ROOT");
        root = env;
    }
    if (!IsDirectory(root.c_str()))
        return usage("--root " + root + ": no such directory");

    // With --json nothing but the document reaches standard output: the
    // tracer's and every other print go to standard error.
    if (options.json) {
        // The real output is kept under a new descriptor before descriptor 1 is pointed at
        // standard error. If that fails, g_stdout stays the ordinary stdout and the command still
        // runs.
        int saved = dup(1);
        if (saved >= 0) {
            g_stdout = fdopen(saved, "w");
            if (!g_stdout)
                g_stdout = stdout;
            else {
                // Flushed before the switch, so text already buffered goes to the real output and
                // not to standard error.
                fflush(stdout);
                dup2(2, 1);
            }
        }
    }

    int status;
    bool snapshotTaken = false;
    std::vector<Change> changes;
    struct stat st;
    // A root without the controller's system directory is no target: fail
    // before the module's start would make its log directory there.
    if (command->touchesFiles && (plat_stat(kSystemDir, &st) != 0 || !S_ISDIR(st.st_mode))) {
        status = Failed(std::string("no system directory ") + kSystemDir + " under " + root +
                        ": is --root the controller's file system?");
    } else {
        // The module's start, as the loader runs it for vexutils.out: after
        // --root, since target paths are mapped when they are used.
        // vexctl runs the library for one command, not as a storage process:
        // no process log file unless the operator asks for one.
        // The library reads the wish from the environment, so a module
        // file the tool loads to look at it is told the same.
        const char *logEnv = getenv(kProcessLogVariable);
        const bool logWanted = options.processLog || (logEnv && strcmp(logEnv, "1") == 0);
        setenv(kProcessLogVariable, logWanted ? "1" : "0", 1);
        vex::ModuleStart();
        // Runs when main returns, which is after the changes have been reported, so files touched
        // by the module's stop are not listed as the command's doing.
        atexit([] { vex::ModuleStop(); });
        Snapshot before;
        if (command->touchesFiles) {
            // Taken after the module's start, so what the start itself creates is not blamed on
            // the command.
            before = TakeSnapshot();
            snapshotTaken = true;
        }
        // Set directly and not through a Step, as this is the outermost text, which nested steps
        // restore when they end.
        g_step = "'vexctl " + name + "' did not finish";
        // The margin of 30 s lets a single lock wait run out first and give its own, clearer
        // message. A wait of 5 s gives a deadline of 35 s.
        g_deadlineSeconds = (unsigned)options.waitSeconds + 30;
        const char *deadline = getenv("VEXCTL_DEADLINE");
        uint32_t seconds = 0;
        // The limit matches the longest --wait plus the margin. A value of 0, one above the limit
        // or one that is no number is ignored and the computed deadline stays.
        if (deadline && ParseUnsigned(deadline, seconds) && seconds > 0 && seconds <= 86400 + 30)
            g_deadlineSeconds = seconds;
        if (options.json && g_stdout != stdout)
            g_jsonFd = fileno(g_stdout);
        // Must come before the alarm is set: until then both slots may be empty and the handler
        // would have nothing to say. The handler is likewise installed first, since an unhandled
        // SIGALRM ends the process.
        PrepareDeadline();
        signal(SIGALRM, GiveUp);
        alarm(g_deadlineSeconds);
        status = RunCommand(*command, ctx);
        // Cancels the deadline, so the second snapshot and the final document cannot be cut short
        // by it.
        alarm(0);
        fflush(stdout); // the command's output before the report of its changes
        if (snapshotTaken) {
            changes = Changes(before, TakeSnapshot());
            ReportChanges(changes);
        }
    }
    // Also reached when the system directory was missing. The document then carries the error and
    // no "changes".
    if (options.json)
        WriteDocument(changes, snapshotTaken);
    fflush(stdout);
    return status;
}
