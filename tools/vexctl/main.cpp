#include "tools/vexctl/vexctl.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>

#include "source/Utilities/vexutils.h"

namespace vexctl {

namespace {
std::vector<Command> &Registry() {
    static std::vector<Command> commands;
    return commands;
}

const char kToolHelp[] =
    "usage: vexctl [--root DIR] [--json] [--verbose] COMMAND [ARGS...]\n"
    "       vexctl COMMAND --help\n"
    "\n"
    "Looks at and changes a controller's system directory through vexutils.\n"
    "\n"
    "options:\n"
    "  --root DIR   the target root: the controller's file system is DIR\n"
    "               (default: $VEX_TARGET_ROOT, else the host's own /)\n"
    "  --json       print data as JSON, for scripts\n"
    "  --verbose    also report what commands that change things did\n"
    "  --help       this text\n"
    "\n"
    "exit status: 0 success, 1 a library call failed, 2 usage error\n"
    "\n"
    "commands:\n";

const Command *Find(const std::string &name) {
    for (const Command &c : Registry())
        if (name == c.name)
            return &c;
    return nullptr;
}

void PrintToolHelp(FILE *to) {
    fputs(kToolHelp, to);
    for (const Command &c : Registry())
        fprintf(to, "  %-44s %s\n", c.synopsis, c.summary);
}
} // namespace

Registration::Registration(Command command) { Registry().push_back(std::move(command)); }

const std::vector<Command> &Commands() { return Registry(); }

int UsageError(const Context &ctx, const std::string &message) {
    (void)ctx;
    fprintf(stderr, "vexctl: %s\n", message.c_str());
    fprintf(stderr, "(see 'vexctl --help' or 'vexctl COMMAND --help')\n");
    return kUsage;
}

std::string ResultName(HRESULT hr) {
    static const std::map<uint32_t, const char *> names = {
        {0x00000000u, "S_OK"},          {0x00000001u, "S_FALSE"},        {0x80004001u, "E_NOTIMPL"},
        {0x80004002u, "E_NOINTERFACE"}, {0x80004003u, "E_POINTER"},      {0x80004005u, "E_FAIL"},
        {0x8000FFFFu, "E_UNEXPECTED"},  {0x80070005u, "E_ACCESSDENIED"}, {0x8007000Eu, "E_OUTOFMEMORY"},
        {0x80070057u, "E_INVALIDARG"},
        {0x80040301u, "VEX_E_NO_COMPONENT_FOR_BINDING_CLASS"},
        {0x80040306u, "VEX_E_TYPE_HAS_NO_BINDING_CLASSES"},
        {0x80040325u, "VEX_E_GUID_MODULE_LOAD_FAILED"},
        {0x80040326u, "VEX_E_GUID_MODULE_NO_UUIDCREATE"},
    };
    auto it = names.find((uint32_t)hr);
    return it == names.end() ? "HRESULT" : it->second;
}

std::string ResultText(HRESULT hr) {
    char buf[64];
    snprintf(buf, sizeof buf, "%s (0x%08X)", ResultName(hr).c_str(), (unsigned)hr);
    return buf;
}

int CallFailed(const std::string &what, HRESULT hr) {
    fprintf(stderr, "vexctl: %s: %s\n", what.c_str(), ResultText(hr).c_str());
    return kFailed;
}

std::u16string Wide(const std::string &s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = (unsigned char)s[i];
        uint32_t cp;
        size_t n;
        if (c < 0x80) {
            cp = c;
            n = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            n = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            n = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            n = 4;
        } else {
            cp = 0xFFFD;
            n = 1;
        }
        if (n > 1) {
            if (i + n > s.size()) {
                cp = 0xFFFD;
                n = 1;
            } else {
                for (size_t k = 1; k < n; ++k) {
                    unsigned char cc = (unsigned char)s[i + k];
                    if ((cc & 0xC0) != 0x80) {
                        cp = 0xFFFD;
                        n = k;
                        break;
                    }
                    cp = (cp << 6) | (cc & 0x3F);
                }
            }
        }
        i += n;
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            cp -= 0x10000;
            out += (char16_t)(0xD800 + (cp >> 10));
            out += (char16_t)(0xDC00 + (cp & 0x3FF));
        } else if (cp < 0x10000) {
            out += (char16_t)cp;
        } else {
            out += u'\xFFFD';
        }
    }
    return out;
}

std::string Utf8(const char16_t *w) {
    std::string out;
    if (!w)
        return out;
    for (size_t i = 0; w[i]; ++i) {
        uint32_t cp = w[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (w[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out += (char)cp;
        } else if (cp < 0x800) {
            out += (char)(0xC0 | (cp >> 6));
            out += (char)(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += (char)(0xE0 | (cp >> 12));
            out += (char)(0x80 | ((cp >> 6) & 0x3F));
            out += (char)(0x80 | (cp & 0x3F));
        } else {
            out += (char)(0xF0 | (cp >> 18));
            out += (char)(0x80 | ((cp >> 12) & 0x3F));
            out += (char)(0x80 | ((cp >> 6) & 0x3F));
            out += (char)(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

bool ParseUnsigned(const std::string &text, uint32_t &value) {
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ')
        return false;
    char *end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(text.c_str(), &end, 0);
    if (errno || !end || *end || v > 0xFFFFFFFFull)
        return false;
    value = (uint32_t)v;
    return true;
}

std::string TargetPath(const std::string &arg) {
    if (arg.find('/') != std::string::npos)
        return arg;
    return "/c/zo-rt/system/" + arg;
}

// ---- JSON ----

void Json::separate() {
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
void Json::print() const { printf("%s\n", out_.c_str()); }

std::string Json::Quote(const std::string &s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += (char)c;
            }
        }
    }
    return out + "\"";
}

} // namespace vexctl

int main(int argc, char **argv) {
    using namespace vexctl;
    Options options;
    int i = 1;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--root") {
            if (i + 1 >= argc) {
                fprintf(stderr, "vexctl: --root needs a directory\n");
                return kUsage;
            }
            setenv("VEX_TARGET_ROOT", argv[++i], 1);
        } else if (a.compare(0, 7, "--root=") == 0) {
            setenv("VEX_TARGET_ROOT", a.c_str() + 7, 1);
        } else if (a == "--json") {
            options.json = true;
        } else if (a == "--verbose" || a == "-v") {
            options.verbose = true;
        } else if (a == "--help" || a == "-h") {
            PrintToolHelp(stdout);
            return kOk;
        } else if (!a.empty() && a[0] == '-') {
            fprintf(stderr, "vexctl: unknown option %s\n", a.c_str());
            return kUsage;
        } else {
            break;
        }
    }
    if (i >= argc) {
        PrintToolHelp(stderr);
        return kUsage;
    }
    const Command *command = Find(argv[i]);
    if (!command) {
        fprintf(stderr, "vexctl: unknown command '%s' (see 'vexctl --help')\n", argv[i]);
        return kUsage;
    }
    // The module's start, as the loader runs it for vexutils.out: after
    // --root, since target paths are mapped when they are used.
    vex::ModuleStart();
    atexit([] { vex::ModuleStop(); });

    Context ctx;
    ctx.options = options;
    for (++i; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            printf("usage: vexctl %s\n\n%s", command->synopsis, command->help);
            return kOk;
        }
        if (a == "--json") {
            ctx.options.json = true;
            continue;
        }
        if (a == "--verbose" || a == "-v") {
            ctx.options.verbose = true;
            continue;
        }
        ctx.args.push_back(a);
    }
    return command->run(ctx);
}
