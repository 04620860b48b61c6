/*
 * vexctl: the command-line tool over vexutils for a controller's system
 * directory.
 *
 * How the tool is put together:
 * - Each command family lives in a cmd_*.cpp file and registers itself with
 *   VEXCTL_COMMAND(Command{...}). The Command record is the one help table:
 *   `vexctl --help`, `vexctl help NAME`, `vexctl NAME --help`, the man page
 *   (`vexctl help --man`, installed as vexctl.1) and the bash completion
 *   (`vexctl help --bash-completion`) are all generated from it, so a new
 *   family is documented everywhere once its record is filled in.
 * - main.cpp parses the global options (--root, --json, --verbose, --wait,
 *   --version, --help, --), checks the target root, runs the module's start,
 *   and runs the command. Around every command that touches files it
 *   records the system directory's entries (and those of its folders) by
 *   identity, size and times, never reading their contents, and reports
 *   afterwards, on standard error and in the JSON document, every file or
 *   folder the command created, changed or removed and every quarantine it
 *   caused.
 * - Output: text goes to standard output with printf. With --json a command
 *   builds one document with the Json class and calls Json::print(); the
 *   framework adds "changes" (and "error" on failure) and writes it to the
 *   real standard output, which nothing else can reach while --json is on
 *   (the tracer and any other printing go to standard error).
 * - Options: each command declares its own in its table record ("--peek",
 *   "--set N"); the framework takes them out of the arguments (ctx.args
 *   keeps the other words) so that "--" ends them and a value may start
 *   with "-" everywhere; a command asks ctx.has / ctx.value. A word that is
 *   no declared option but a negative number ("-5") is an argument.
 * - Failures: UsageError (status 2), CallFailed / Failed / OsFailed (status
 *   1). They write "vexctl: ..." on standard error, and with --json become
 *   the document's "error" object (an OS error with its "path" and
 *   "errno"); an exception that reaches the framework is one too. Warnings
 *   (Warn) go to standard error and the document's "warnings" array;
 *   verbose notes go to standard error (Note).
 * - Locks: a command calls HoldOff(path) before a library call that takes
 *   the lock of `path`; it waits at most --wait seconds and then fails,
 *   naming the held file.
 *
 * To add a family (say `registrar`): write tools/vexctl/cmd_registrar.cpp
 * with a run function `int Registrar(Context &ctx)` that dispatches on
 * ctx.args[0] (use UnknownWord for a misspelt subcommand), and register
 *   VEXCTL_COMMAND(Command{"registrar", "registrar list|show NAME", "one line",
 *                          "the full help with an example\n", {"list", "show"},
 *                          {"--all"}, true, Registrar});
 * then add a "### registrar" section to docs/vexctl.md (a test checks that
 * every command is documented) and its JSON keys to the schema there.
 */
#ifndef VEXCTL_VEXCTL_H
#define VEXCTL_VEXCTL_H

#include <stdint.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "vexutils/vexdefs.h"

namespace vexctl {

// Exit statuses.
constexpr int kOk = 0;
constexpr int kFailed = 1; // a library call failed, or what was checked is not valid
constexpr int kUsage = 2;  // the command line is wrong

struct Options {
    bool json = false;
    bool verbose = false;
    int waitSeconds = 5; // how long a command waits for a file's lock
    bool processLog = false; // --log or VEX_PROCESS_LOG=1: the library's process log file
};

/*
 * One option of a command, as its table declares it: "--peek" is a flag,
 * "--set N" takes a value (the word after it, whatever it starts with, or
 * "--set=N"). The framework parses every command's options from this
 * declaration alone, so "--" ends them and a value may start with "-"
 * everywhere.
 */
struct Option {
    Option(const char *entry); // NOLINT: a table entry is written as its text
    std::string name;         // "--set"
    std::string value;        // "N", or empty for a flag
    bool takesValue() const { return !value.empty(); }
};

struct Context {
    Options options;
    std::string command;
    std::vector<std::string> args; // the command's own words (after its name), options taken out
    std::vector<std::pair<std::string, std::string>> given; // the options given, in order ("--set", "3")

    // Whether option `name` was given; its (last) value.
    bool has(const std::string &name) const;
    std::string value(const std::string &name) const;
};

struct Command {
    const char *name;
    const char *synopsis; // "guid parse TEXT"
    const char *summary;  // one line
    const char *help;     // the full help text, with an example
    std::vector<const char *> subcommands; // for suggestions and completion
    std::vector<Option> options;           // the command's own options
    bool touchesFiles;                     // needs the target's system directory
    std::function<int(Context &)> run;
};

// Registers a command at start-up; see VEXCTL_COMMAND.
struct Registration {
    explicit Registration(Command command);
};
const std::vector<Command> &Commands();

// The manual page and the bash completion, from the command table and the
// tool's help text `toolHelp` (manual.cpp).
void PrintManPage(const char *toolHelp);
void PrintBashCompletion(const char *toolHelp);

#define VEXCTL_CONCAT2(a, b) a##b
#define VEXCTL_CONCAT(a, b) VEXCTL_CONCAT2(a, b)
#define VEXCTL_COMMAND(...) static ::vexctl::Registration VEXCTL_CONCAT(s_command_, __LINE__)(__VA_ARGS__)

// Usage error for the current command: message on standard error, status 2.
int UsageError(const Context &ctx, const std::string &message);
// "unknown ini subcommand 'shwo' (did you mean 'show'?)", status 2.
int UnknownWord(const Context &ctx, const std::string &what, const std::string &given,
                const std::vector<const char *> &candidates);
// The candidate nearest to `given`, or "" when none is near.
std::string Nearest(const std::string &given, const std::vector<std::string> &candidates);
// A failed library call: "<what>: E_FAIL (0x80004005)" on standard error, status 1.
int CallFailed(const std::string &what, HRESULT hr);
// A failure said in words, with the result code behind it: status 1.
int Failed(const std::string &message, HRESULT hr = E_FAIL);
// A failed operating-system call on a file: "PATH: what: strerror", with
// the path and errno in the JSON error object. Status 1.
int OsFailed(const std::string &path, const std::string &what, int error);
// A warning: "vexctl: warning: ..." on standard error and an entry of the
// JSON document's "warnings" array.
void Warn(const std::string &text);
// A verbose note: standard error, only with --verbose.
void Note(const Context &ctx, const std::string &text);
// Name of a result code ("E_FAIL"), or "HRESULT" for an unknown one.
std::string ResultName(HRESULT hr);
// "E_FAIL (0x80004005)"
std::string ResultText(HRESULT hr);

// Waits (at most --wait seconds) until no one holds the lock of the target
// file `path`; false, after saying which file is held, when time ran out.
// `instead` is what to suggest then (default: a longer --wait).
bool HoldOff(const Context &ctx, const std::string &path, const std::string &instead = "");

/*
 * The step a command is in, for the tool's deadline (--wait + 30 s, or
 * $VEXCTL_DEADLINE seconds): a command still running then is ended with
 * "gave up after N s: " and the step's text, on standard error and, with
 * --json, as the document's error. A Step lasts for its scope; the step
 * before it comes back afterwards. Texts say what is under way: "waiting for
 * the lock of /c/zo-rt/system/vex.ver", "the library call vexGetRegistrar
 * (the registrar's start-up) did not return".
 */
class Step {
public:
    explicit Step(const std::string &text);
    ~Step();
    Step(const Step &) = delete;
    Step &operator=(const Step &) = delete;

private:
    std::string m_previous;
};
// A Step for a library call: "the library call NAME (WHAT) did not return".
std::string LibraryCallStep(const std::string &name, const std::string &what);

// Text conversions between the tool's UTF-8 and the library's 16-bit text.
std::u16string Wide(const std::string &utf8);
std::string Utf8(const char16_t *wide);
inline std::string Utf8(const std::u16string &wide) { return Utf8(wide.c_str()); }

// Parses a decimal number (leading zeros are decimal: "010" is ten) or a
// 0x-prefixed hexadecimal one; false if it is not one or exceeds 32 bits.
bool ParseUnsigned(const std::string &text, uint32_t &value);
// A signed 32-bit decimal number.
bool ParseSigned(const std::string &text, int32_t &value);

// A target path: a name without '/' means a file in the system directory.
std::string TargetPath(const std::string &fileArgument);
constexpr const char kSystemDir[] = "/c/zo-rt/system";

// JSON output: values are written as they are added. Keys are written as
// given (use snake_case); strings are made valid UTF-8 (bytes that are not
// become U+FFFD).
class Json {
public:
    Json &beginObject();
    Json &endObject();
    Json &beginArray();
    Json &endArray();
    Json &key(const std::string &k);
    Json &value(const std::string &s);
    Json &value(const char *s) { return value(std::string(s ? s : "")); }
    Json &value(int64_t n);
    Json &value(uint32_t n) { return value((int64_t)n); }
    Json &value(int32_t n) { return value((int64_t)n); }
    Json &value(bool b);
    Json &null();
    // The text, or null when it is empty (what is not known or not there).
    Json &valueOrNull(const std::string &s) { return s.empty() ? null() : value(s); }
    // An array of the texts.
    Json &values(const std::vector<std::string> &texts) {
        beginArray();
        for (const std::string &t : texts)
            value(t);
        return endArray();
    }
    // Hands the document to the framework, which writes it (with "changes"
    // and "error" added) to standard output when the command ends.
    void print() const;
    const std::string &text() const { return out_; }
    static std::string Quote(const std::string &s);

private:
    void separate();
    std::string out_;
    std::vector<bool> first_;
    bool afterKey_ = false;
};

} // namespace vexctl

#endif
