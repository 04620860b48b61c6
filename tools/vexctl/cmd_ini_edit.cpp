// vexctl ini edit and ini accept: changing a checksum-validated file by
// hand, as visudo and systemctl edit do.
//
// edit: the file is read under its lock and the lock released; a copy in
// the host's temporary directory goes to $VISUAL / $EDITOR (vi without
// either); the result is judged line by line by the library's own reader
// and refused (copy kept) when the reader would read a line otherwise than
// it stands; then the file's lock is taken again, the file must still be
// as it was read, and the new text is saved by the file's save protocol
// (IniSaveValidatedBytes: previous version kept until the companion holds
// the new digest). The lock is not held while a person edits: the library's
// callers would wait on it for as long.
//
// accept: a file edited in place no longer matches its companion and would
// be quarantined at its next open; accept shows what changed against the
// last completed save ("NAME.prev") or the newest quarantined copy, asks
// (or takes --yes), and saves the file's own bytes by the same protocol, so
// that the companion holds their digest. A last completed save in
// "NAME.prev" is kept as "NAME.kept" first (the save replaces NAME.prev);
// quarantined copies stay as they are.
#include "tools/vexctl/cmd_ini_edit.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ini/CveIniInspect.h"
#include "ini/CveIniMgr.h"
#include "ini/CveIniMgrValidated.h"
#include "ini/IniEngine.h"
#include "ini/IniModel.h"
#include "ini/IniTextEdit.h"
#include "tools/vexctl/checksum.h"
#include "vexplatform/target.h"

namespace vexctl {
namespace {

struct Doc {
    IniStructForwardReferenceTag *d = nullptr;
    ~Doc() { IniDispose(d); }
};

// ------------------------------------------------------------------
// How the reader reads each line
// ------------------------------------------------------------------

struct NumberedLine {
    int32_t number;
    std::string text;
};

int CollectLine(void *context, char *line, size_t length, int32_t number) {
    static_cast<std::vector<NumberedLine> *>(context)->push_back({number, std::string(line, length)});
    return 0;
}

std::string Trimmed(const std::string &s) {
    size_t b = 0, e = s.size();
    while (b < e && ini::IsSpace((unsigned char)s[b]))
        ++b;
    while (e > b && ini::IsSpace((unsigned char)s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// The library's writer's text of a document.
std::string Written(IniStructForwardReferenceTag *doc) {
    std::string out;
    IniWriteToOutput(
        doc,
        [](void *context, const char *text) {
            *static_cast<std::string *>(context) += std::string(text) + "\r\n";
            return 0;
        },
        &out);
    return out;
}

struct Misread {
    int32_t line; // 0: the text as a whole
    std::string text;
};

/*
 * The lines of `text` that the manager's reader does not read the way they
 * stand: skipped (neither a header, an entry with a value nor a comment),
 * an entry before the first section, an entry whose value the reader does
 * not keep (the key is set again further down). Every line is judged by
 * the engine's own parser, alone or as an entry of the section it is in,
 * and split into lines by the engine's own line reader; `doc` is the whole
 * text as the manager reads it. A document that would not read back the
 * same after the library writes it is a finding of the whole text.
 */
std::vector<Misread> MisreadLines(const std::string &text, IniStructForwardReferenceTag *doc) {
    std::vector<Misread> found;
    const std::string once = Written(doc);
    Doc again;
    if (IniParseBytes(once, &again.d) != 0 || Written(again.d) != once)
        found.push_back({0, "the library would not read it back the same after its next write"});
    // The reader skips a UTF-8 mark before the first line.
    const size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    std::vector<NumberedLine> lines;
    if (text.size() > start) {
        FILE *stream = fmemopen(const_cast<char *>(text.data() + start), text.size() - start, "rb");
        int rc = stream ? ini::ReadLines(stream, LineFileReadFromFile, CollectLine, &lines) : IniResultNoMemory;
        if (stream)
            fclose(stream);
        if (rc != 0) {
            found.push_back({0, "it cannot be split into lines (out of memory)"});
            return found;
        }
    }
    std::string section;
    bool inSection = false;
    for (const NumberedLine &l : lines) {
        const std::string shown = Trimmed(l.text);
        if (shown.empty() || shown[0] == ';')
            continue; // a blank line or a comment: nothing to read
        Doc alone;
        if (IniParseBytes(l.text, &alone.d) == 0 && IniGetNumSections(alone.d) == 1) {
            const char *name = nullptr;
            IniGetSectionName(alone.d, 1, &name);
            if (name && IniGetNumEntries(alone.d, name) == 0) {
                section = name;
                inSection = true;
                continue;
            }
        }
        // As an entry of its section (of a stand-in before the first one).
        const std::string host = inSection ? section : "S";
        Doc entry;
        const char *key = nullptr, *value = nullptr;
        if (IniParseBytes("[" + host + "]\r\n" + l.text, &entry.d) != 0 ||
            IniGetNumEntries(entry.d, host.c_str()) != 1 || IniGetEntryName(entry.d, host.c_str(), 1, &key) != 1 ||
            !key) {
            found.push_back({l.number, "'" + shown +
                                           "' is skipped by the reader (a line is a [SECTION], a KEY = VALUE "
                                           "with a value, or a ; comment)"});
            continue;
        }
        if (!inSection) {
            found.push_back({l.number, "'" + shown + "' comes before the first [SECTION]: the reader skips it"});
            continue;
        }
        const std::string k = key;
        IniGetRawString(entry.d, host.c_str(), k.c_str(), &value);
        const std::string v = value ? value : "";
        // "K Line1", "K Line2", ...: parts of one value the reader joins.
        int32_t number;
        size_t baseLength;
        if (ini::NumberedLineKey(Trimmed(l.text.substr(0, l.text.find('='))).c_str(), &number, &baseLength))
            continue;
        const char *kept = nullptr;
        if (IniGetRawString(doc, section.c_str(), k.c_str(), &kept) == 1 && kept && v == kept)
            continue;
        found.push_back({l.number, "[" + section + "] " + k + " = " + v + ": the reader keeps '" +
                                       (kept ? kept : "") + "' instead (the key is set again further down)"});
    }
    return found;
}

// Judges an edited text: the reader's result (0, or why it cannot read it
// at all) and the lines it would misread.
std::vector<Misread> Judge(const std::string &text) {
    Doc doc;
    int rc = IniParseBytes(text, &doc.d);
    if (rc == IniResultWideEncoding)
        return {{0, "it is UTF-16 or UTF-32 text, which the INI reader cannot read"}};
    if (rc != 0 || !doc.d)
        return {{0, "the INI reader cannot read it (result " + std::to_string(rc) + ")"}};
    return MisreadLines(text, doc.d);
}

std::string Where(const Misread &m) { return m.line > 0 ? "line " + std::to_string(m.line) + ": " : ""; }

// ------------------------------------------------------------------
// A small line difference
// ------------------------------------------------------------------

std::vector<std::string> SplitLines(const std::string &t) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < t.size()) {
        size_t nl = t.find('\n', at);
        if (nl == std::string::npos) {
            lines.push_back(t.substr(at));
            break;
        }
        lines.push_back(t.substr(at, nl - at));
        at = nl + 1;
    }
    return lines;
}

std::string Shown(const std::string &line) {
    return !line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
}

/*
 * The difference of two texts by lines, in the unified form with two lines
 * of context. The common head and tail are taken off first; the rest is
 * matched by a longest common subsequence while that table stays small
 * (a few million cells), and shown as removed and added whole beyond it.
 */
std::vector<std::string> LineDifference(const std::string &before, const std::string &after) {
    const std::vector<std::string> a = SplitLines(before), b = SplitLines(after);
    size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head])
        ++head;
    size_t tail = 0;
    while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
        ++tail;
    const size_t n = a.size() - head - tail, m = b.size() - head - tail;
    struct Op {
        char kind; // ' ', '-', '+'
        size_t ai, bi;
    };
    std::vector<Op> ops;
    for (size_t i = 0; i < head; ++i)
        ops.push_back({' ', i, i});
    if (n > 0 && m > 0 && (n + 1) * (m + 1) <= (size_t)4 << 20) {
        std::vector<uint32_t> lcs((n + 1) * (m + 1), 0);
        auto at = [&](size_t i, size_t j) -> uint32_t & { return lcs[i * (m + 1) + j]; };
        for (size_t i = n; i-- > 0;)
            for (size_t j = m; j-- > 0;)
                at(i, j) = a[head + i] == b[head + j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
        size_t i = 0, j = 0;
        while (i < n || j < m) {
            if (i < n && j < m && a[head + i] == b[head + j]) {
                ops.push_back({' ', head + i++, head + j++});
            } else if (i < n && (j == m || at(i + 1, j) >= at(i, j + 1))) {
                ops.push_back({'-', head + i++, head + j});
            } else {
                ops.push_back({'+', head + i, head + j++});
            }
        }
    } else {
        for (size_t i = 0; i < n; ++i)
            ops.push_back({'-', head + i, head});
        for (size_t j = 0; j < m; ++j)
            ops.push_back({'+', head + n, head + j});
    }
    for (size_t i = 0; i < tail; ++i)
        ops.push_back({' ', head + n + i, head + m + i});

    std::vector<std::string> out;
    const size_t context = 2;
    size_t k = 0;
    while (k < ops.size()) {
        if (ops[k].kind == ' ') {
            ++k;
            continue;
        }
        // A hunk: from `context` lines before this change to `context`
        // lines after the last change that is no further than 2 * context.
        size_t first = k >= context ? k - context : 0, last = k;
        for (size_t q = k; q < ops.size(); ++q) {
            if (ops[q].kind != ' ')
                last = q;
            else if (q - last > 2 * context)
                break;
        }
        size_t end = std::min(ops.size(), last + 1 + context);
        size_t aStart = ops[first].ai, bStart = ops[first].bi, aCount = 0, bCount = 0;
        for (size_t q = first; q < end; ++q) {
            aCount += ops[q].kind != '+';
            bCount += ops[q].kind != '-';
        }
        out.push_back("@@ -" + std::to_string(aCount ? aStart + 1 : aStart) + "," + std::to_string(aCount) + " +" +
                      std::to_string(bCount ? bStart + 1 : bStart) + "," + std::to_string(bCount) + " @@");
        for (size_t q = first; q < end; ++q)
            out.push_back(std::string(1, ops[q].kind) + Shown(ops[q].kind == '+' ? b[ops[q].bi] : a[ops[q].ai]));
        k = end;
    }
    return out;
}

void PrintDifference(const std::string &from, const std::string &to, const std::vector<std::string> &diff) {
    printf("--- %s\n+++ %s\n", from.c_str(), to.c_str());
    for (const std::string &line : diff)
        printf("%s\n", line.c_str());
}

void DifferenceKey(Json &j, const std::vector<std::string> &diff) {
    j.key("diff").values(diff);
}

// ------------------------------------------------------------------
// The person at the terminal
// ------------------------------------------------------------------

/*
 * The tool's deadline (main.cpp) ends a command whose library call does
 * not return; the time a person takes to edit or to answer is not such a
 * wait. It is paused for the scope and resumes with the time it had left.
 */
class DeadlinePaused {
public:
    DeadlinePaused() : m_left(alarm(0)) {}
    ~DeadlinePaused() {
        if (m_left)
            alarm(m_left);
    }
    DeadlinePaused(const DeadlinePaused &) = delete;
    DeadlinePaused &operator=(const DeadlinePaused &) = delete;

private:
    unsigned m_left;
};

bool Interactive() { return isatty(STDIN_FILENO) && isatty(STDERR_FILENO); }

// Asks on the terminal; the first letter of the answer, or `otherwise` for
// an empty one (or none: standard input closed).
char Ask(const std::string &question, char otherwise) {
    DeadlinePaused paused;
    fprintf(stderr, "%s", question.c_str());
    fflush(stderr);
    char line[256];
    if (!fgets(line, sizeof line, stdin))
        return otherwise;
    for (const char *p = line; *p; ++p)
        if (!ini::IsSpace((unsigned char)*p))
            return (char)tolower((unsigned char)*p);
    return otherwise;
}

/*
 * The editor's words: $VISUAL, else $EDITOR, else "vi", split at blanks as
 * visudo splits them (no shell reads them, so nothing in them or in the
 * file's name is interpreted); the copy's path is added as the last word.
 */
std::vector<std::string> EditorWords() {
    const char *candidates[] = {getenv("VISUAL"), getenv("EDITOR")};
    for (const char *text : candidates) {
        std::vector<std::string> words;
        std::string word;
        for (const char *p = text ? text : ""; ; ++p) {
            if (*p == 0 || *p == ' ' || *p == '\t' || *p == '\n') {
                if (!word.empty())
                    words.push_back(word);
                word.clear();
                if (*p == 0)
                    break;
            } else {
                word += *p;
            }
        }
        if (!words.empty())
            return words;
    }
    return {"vi"};
}

/*
 * Runs the editor on `file` and waits for it: its exit status, or -1 (with
 * `why`) when it could not be run or was ended by a signal. While it runs,
 * an interrupt from the terminal goes to the editor only, as under visudo.
 */
int RunEditor(const std::vector<std::string> &words, const std::string &file, std::string &why) {
    DeadlinePaused paused;
    struct sigaction ignore, oldInt, oldQuit;
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &oldInt);
    sigaction(SIGQUIT, &ignore, &oldQuit);
    fflush(nullptr);
    int report[2] = {-1, -1}; // the child's errno when exec fails
    if (pipe(report) != 0) {
        why = std::string("could not be started: ") + strerror(errno);
        return -1;
    }
    fcntl(report[1], F_SETFD, FD_CLOEXEC);
    pid_t pid = fork();
    if (pid == 0) {
        sigaction(SIGINT, &oldInt, nullptr);
        sigaction(SIGQUIT, &oldQuit, nullptr);
        close(report[0]);
        std::vector<char *> argv;
        for (const std::string &w : words)
            argv.push_back(const_cast<char *>(w.c_str()));
        argv.push_back(const_cast<char *>(file.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        int err = errno;
        ssize_t ignored = write(report[1], &err, sizeof err);
        (void)ignored;
        _exit(127);
    }
    close(report[1]);
    int status = -1;
    if (pid < 0) {
        why = std::string("could not be started: ") + strerror(errno);
    } else {
        int err = 0;
        ssize_t got;
        while ((got = read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
        }
        int raw = 0;
        while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
        }
        if (got == (ssize_t)sizeof err)
            why = std::string("could not be run: ") + strerror(err);
        else if (WIFEXITED(raw))
            status = WEXITSTATUS(raw);
        else
            why = "was ended by signal " + std::to_string(WTERMSIG(raw));
    }
    close(report[0]);
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    return status;
}

// Reads a host file whole (at most what an inspection reads): 0, or errno.
int ReadHostFile(const std::string &path, std::string &out) {
    out.clear();
    int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    char buffer[65536];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            int err = errno;
            close(fd);
            return err;
        }
        if (got == 0)
            break;
        if (out.size() + (size_t)got > kIniInspectionReadLimit) {
            close(fd);
            return EFBIG;
        }
        out.append(buffer, (size_t)got);
    }
    close(fd);
    return 0;
}

/*
 * The copy to edit: a new file of the host's temporary directory ($TMPDIR,
 * else /tmp), readable by its owner only, named after the file so that an
 * editor recognises its kind ("vexctl-edit-Ab12Cd-vexjar.ini"). 0 and its
 * path, or errno.
 */
int MakeCopy(const std::string &path, const std::string &bytes, std::string &copy) {
    const char *tmp = getenv("TMPDIR");
    std::string name = path.substr(path.find_last_of('/') + 1);
    for (char &c : name)
        if (!isalnum((unsigned char)c) && c != '.' && c != '_' && c != '-')
            c = '_';
    const std::string suffix = "-" + name;
    std::string pattern = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/vexctl-edit-XXXXXX" + suffix;
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    int fd = mkstemps(buffer.data(), (int)suffix.size());
    copy = buffer.data();
    if (fd < 0)
        return errno;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            int err = put < 0 ? errno : EIO;
            close(fd);
            unlink(copy.c_str());
            return err;
        }
        done += (size_t)put;
    }
    if (close(fd) != 0) {
        int err = errno;
        unlink(copy.c_str());
        return err;
    }
    return 0;
}

// Saves `bytes` as the file's new text under the held lock: by the
// validated-file protocol, or as a plain replacement for a plain file.
bool SaveText(const CveIniInspection &view, const std::string &bytes) {
    if (Validated(view))
        return SUCCEEDED(IniSaveValidatedBytes(view.Path().c_str(), bytes));
    return IniReplaceFileBytes(view.Path().c_str(), bytes) == 0;
}


// The document of ini edit, the same keys for every outcome ("saved",
// "no_change", "refused", "editor_failed").
void PrintEditDocument(const Context &ctx, const std::string &path, const char *outcome, bool validated,
                       const std::vector<std::string> &diff, const std::string &copy,
                       const std::vector<Misread> &problems) {
    if (!ctx.options.json)
        return;
    Json j;
    j.beginObject().key("file").value(path).key("outcome").value(outcome).key("validated").value(validated);
    DifferenceKey(j, diff);
    j.key("copy").valueOrNull(copy);
    j.key("problems").beginArray();
    for (const Misread &m : problems) {
        j.beginObject().key("line");
        m.line > 0 ? (void)j.value(m.line) : (void)j.null();
        j.key("text").value(m.text).endObject();
    }
    j.endArray().endObject().print();
}

int EditorFailed(const Context &ctx, const std::string &path, bool validated, const std::vector<std::string> &editor,
                 const std::string &copy, const std::string &original, int status, const std::string &why) {
    std::string now;
    const bool kept = ReadHostFile(copy, now) == 0 && now != original;
    if (!kept)
        unlink(copy.c_str());
    PrintEditDocument(ctx, path, "editor_failed", validated, {}, kept ? copy : std::string(), {});
    return Failed(path + ": the editor '" + editor[0] + "' " +
                  (status < 0 ? why : "failed (exit status " + std::to_string(status) + ")") + ": nothing saved" +
                  (kept ? "; the edited copy is kept at " + copy : ""));
}

} // namespace

int IniEditFile(const Context &ctx, const std::string &path) {
    std::string original;
    bool validated = false;
    {
        Inspected in;
        if (!Inspect(ctx, path, in))
            return kFailed;
        if (int rc = EditableState(*in.view, "not edited"))
            return rc;
        original = in.view->Bytes();
        validated = Validated(*in.view);
    } // the lock is not held while a person edits
    std::string copy;
    if (int err = MakeCopy(path, original, copy))
        return OsFailed(copy, "the copy to edit cannot be made", err);
    const std::vector<std::string> editor = EditorWords();
    std::string edited;
    std::vector<Misread> problems;
    for (;;) {
        std::string why;
        int status = RunEditor(editor, copy, why);
        if (status != 0)
            return EditorFailed(ctx, path, validated, editor, copy, original, status, why);
        if (int err = ReadHostFile(copy, edited))
            return OsFailed(copy, "the edited copy cannot be read (it is kept)", err);
        if (edited == original) {
            unlink(copy.c_str());
            PrintEditDocument(ctx, path, "no_change", validated, {}, "", {});
            if (!ctx.options.json)
                printf("%s: no change\n", path.c_str());
            return kOk;
        }
        problems = Judge(edited);
        if (problems.empty())
            break;
        for (const Misread &m : problems)
            fprintf(stderr, "vexctl: %s: %s%s\n", path.c_str(), Where(m).c_str(), m.text.c_str());
        if (!Interactive() || Ask("The library would not read that as it stands. Edit again (e) or keep the copy "
                                  "and stop (k)? [e] ",
                                  'e') != 'e')
            break;
    }
    if (!problems.empty()) {
        PrintEditDocument(ctx, path, "refused", validated, {}, copy, problems);
        return Failed(path + ": not saved: the library's reader would not read " +
                          std::to_string(problems.size()) + (problems.size() == 1 ? " line as it stands" : " lines as they stand") +
                          "; the edited copy is kept at " + copy,
                      E_INVALIDARG);
    }

    Inspected in;
    if (!Inspect(ctx, path, in)) {
        fprintf(stderr, "vexctl: the edited copy is kept at %s\n", copy.c_str());
        return kFailed;
    }
    const CveIniInspection &view = *in.view;
    if (!view.Exists() || view.Bytes() != original ||
        (view.Action() != IniOpenAction::kLoad && view.Action() != IniOpenAction::kLoadAndSeal))
        return Failed(path + ": changed while it was being edited; not saved (the edited copy is kept at " + copy +
                      ")");
    const std::vector<std::string> diff = LineDifference(original, edited);
    if (!ctx.options.json)
        PrintDifference(path, path + " (edited)", diff);
    if (!SaveText(view, edited))
        return Failed(path + ": saving failed (the file keeps its previous contents; the edited copy is kept at " +
                      copy + ")");
    unlink(copy.c_str());
    PrintEditDocument(ctx, path, "saved", Validated(view), diff, "", {});
    Note(ctx, path + ": saved" + (Validated(view) ? ", checksum companion updated" : ""));
    return kOk;
}

namespace {

// What a hand edit is shown against.
struct Earlier {
    std::string path;  // empty: nothing on disk
    std::string what;  // "the last completed save", ...
    std::string bytes;
    bool isPrevious = false; // "NAME.prev", which the seal replaces
};

Earlier EarlierVersion(const std::string &path, IniFileState state) {
    Earlier e;
    const std::string previous = IniPreviousVersionName(path);
    IniFileRead prev = IniReadRegularFile(previous, kIniInspectionReadLimit);
    if (prev.kind == IniFileKind::kRegular) {
        e.path = previous;
        e.what = state == IniFileState::kInterruptedSave ? "the last completed save" : "a previous version";
        e.bytes = prev.bytes;
        e.isPrevious = true;
        return e;
    }
    // The newest quarantined copy (by time: the dated names do not sort by
    // date across months and years).
    struct timespec newest = {0, 0};
    for (const std::string &q : IniQuarantinedCopies(path)) {
        struct stat st;
        if (plat_stat(q.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (e.path.empty() || st.st_mtim.tv_sec > newest.tv_sec ||
            (st.st_mtim.tv_sec == newest.tv_sec && st.st_mtim.tv_nsec >= newest.tv_nsec)) {
            IniFileRead copy = IniReadRegularFile(q, kIniInspectionReadLimit);
            if (copy.kind != IniFileKind::kRegular)
                continue;
            newest = st.st_mtim;
            e.path = q;
            e.what = "the newest quarantined copy";
            e.bytes = copy.bytes;
        }
    }
    return e;
}

// The first free name "NAME.kept", "NAME.kept.2", ... for the last
// completed save a hand edit is accepted over.
std::string KeptName(const std::string &path) {
    for (int n = 1;; ++n) {
        std::string name = path + ".kept" + (n > 1 ? "." + std::to_string(n) : "");
        struct stat st;
        if (plat_stat(name.c_str(), &st) != 0 && errno == ENOENT)
            return name;
    }
}

// The document of ini accept, the same keys whether or not it sealed.
void PrintAcceptDocument(const Context &ctx, const std::string &path, const std::string &state, bool accepted,
                         const std::string &reason, const std::string &comparedWith,
                         const std::vector<std::string> &diff, const std::string &kept,
                         const std::string &recoverable) {
    if (!ctx.options.json)
        return;
    Json j;
    j.beginObject().key("file").value(path).key("checksum").value(state).key("accepted").value(accepted);
    j.key("reason").valueOrNull(reason);
    j.key("compared_with").valueOrNull(comparedWith);
    DifferenceKey(j, diff);
    j.key("kept").valueOrNull(kept);
    j.key("recoverable").valueOrNull(recoverable);
    j.endObject().print();
}

int NothingToAccept(const Context &ctx, const CveIniInspection &view, const std::string &why) {
    PrintAcceptDocument(ctx, view.Path(), CveIniInspection::StateName(view.State()), false, why, "", {}, "", "");
    if (!ctx.options.json) {
        printf("%s: nothing to accept: %s\n", view.Path().c_str(), why.c_str());
    }
    return kOk;
}

} // namespace

int IniAcceptFile(const Context &ctx, const std::string &path) {
    std::string bytes, stateName;
    IniFileState state;
    {
        Inspected in;
        if (!Inspect(ctx, path, in))
            return kFailed;
        const CveIniInspection &view = *in.view;
        if (int rc = Unusable(view))
            return rc;
        if (view.Action() == IniOpenAction::kRefuse || view.Action() == IniOpenAction::kNotKnown)
            return Failed(path + ": " + StateText(view) + "; not accepted");
        if (view.State() == IniFileState::kValid)
            return NothingToAccept(ctx, view, "its companion holds its digest");
        if (view.State() == IniFileState::kNoCompanion)
            return NothingToAccept(ctx, view, "it has no checksum companion (a plain file: nothing checks it)");
        state = view.State();
        stateName = CveIniInspection::StateName(state);
        bytes = view.Bytes();
        if (!ctx.options.json)
            printf("%s: %s\n", path.c_str(), StateText(view).c_str());
    }
    const Earlier earlier = EarlierVersion(path, state);
    for (const Misread &m : Judge(bytes))
        Warn(path + ": " + Where(m) + m.text + " (accepted as it stands)");
    const std::vector<std::string> diff = LineDifference(earlier.bytes, bytes);
    if (!ctx.options.json) {
        if (earlier.path.empty())
            printf("no earlier version is on disk (the file was changed in place); all of it:\n");
        PrintDifference(earlier.path.empty() ? "(nothing)" : earlier.path + " (" + earlier.what + ")", path, diff);
    }
    if (!ctx.has("--yes")) {
        const bool asked = Interactive();
        if (!asked || Ask("Seal " + path + " as it stands, so that the library opens it? [y/N] ", 'n') != 'y') {
            const std::string reason = asked ? "not confirmed" : "no terminal to confirm on, and no --yes";
            PrintAcceptDocument(ctx, path, stateName, false, reason, earlier.path, diff, "", "");
            return Failed(path + ": not accepted (" + reason + "); nothing changed");
        }
    }

    Inspected in;
    if (!Inspect(ctx, path, in))
        return kFailed;
    const CveIniInspection &view = *in.view;
    if (!view.Exists() || view.Bytes() != bytes || view.State() != state)
        return Failed(path + ": changed since it was shown; not accepted (run 'vexctl ini accept' again)");
    std::string kept;
    if (earlier.isPrevious) {
        // The save replaces NAME.prev with the accepted text: the version
        // it held stays recoverable under a name of its own.
        kept = KeptName(path);
        if (IniReplaceFileBytes(kept.c_str(), earlier.bytes) != 0)
            return Failed(kept + ": " + earlier.what + " cannot be kept there; not accepted, nothing changed");
    }
    if (FAILED(IniSaveValidatedBytes(path.c_str(), bytes)))
        return Failed(path + ": sealing failed; its next open finds it as before" +
                      (kept.empty() ? std::string() : " (" + earlier.path + " is also kept as " + kept + ")"));
    std::string recoverable = kept.empty() ? earlier.path.empty() ? std::string("no earlier version was on disk")
                                                                  : earlier.path + " stays as it is"
                                           : earlier.what + " is kept as " + kept;
    PrintAcceptDocument(ctx, path, stateName, true, "", earlier.path, diff, kept, recoverable);
    if (!ctx.options.json) {
        printf("accepted: %s is sealed (its companion holds its digest); %s\n", path.c_str(), recoverable.c_str());
    }
    return kOk;
}

} // namespace vexctl
