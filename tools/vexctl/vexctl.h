/*
 * vexctl: the command-line tool over vexutils for a controller's system
 * directory. Each command lives in a cmd_*.cpp file and registers itself
 * with VEXCTL_COMMAND; main.cpp parses the global options and dispatches.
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
constexpr int kFailed = 1; // a library call failed
constexpr int kUsage = 2;  // the command line is wrong

struct Options {
    bool json = false;
    bool verbose = false;
};

struct Context {
    Options options;
    std::vector<std::string> args; // the command's own arguments (after its name)
};

struct Command {
    const char *name;
    const char *synopsis; // "guid parse TEXT"
    const char *summary;  // one line
    const char *help;     // the full help text, with an example
    std::function<int(Context &)> run;
};

// Registers a command at start-up; see VEXCTL_COMMAND.
struct Registration {
    explicit Registration(Command command);
};
const std::vector<Command> &Commands();

#define VEXCTL_CONCAT2(a, b) a##b
#define VEXCTL_CONCAT(a, b) VEXCTL_CONCAT2(a, b)
#define VEXCTL_COMMAND(...) static ::vexctl::Registration VEXCTL_CONCAT(s_command_, __LINE__)(::vexctl::Command{__VA_ARGS__})

// Usage error for the current command: message on standard error, status 2.
int UsageError(const Context &ctx, const std::string &message);
// A failed library call: "<what>: E_FAIL (0x80004005)" on standard error, status 1.
int CallFailed(const std::string &what, HRESULT hr);
// Name of a result code ("E_FAIL"), or "HRESULT" for an unknown one.
std::string ResultName(HRESULT hr);
// "E_FAIL (0x80004005)"
std::string ResultText(HRESULT hr);

// Text conversions between the tool's UTF-8 and the library's 16-bit text.
std::u16string Wide(const std::string &utf8);
std::string Utf8(const char16_t *wide);
inline std::string Utf8(const std::u16string &wide) { return Utf8(wide.c_str()); }

// Parses a decimal or 0x-prefixed unsigned number; false if it is not one.
bool ParseUnsigned(const std::string &text, uint32_t &value);

// A target path: a name without '/' means a file in the system directory.
std::string TargetPath(const std::string &fileArgument);

// Minimal JSON output: values are written as they are added.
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
    // Writes the document and a newline to standard output.
    void print() const;
    static std::string Quote(const std::string &s);

private:
    void separate();
    std::string out_;
    std::vector<bool> first_;
    bool afterKey_ = false;
};

} // namespace vexctl

#endif
