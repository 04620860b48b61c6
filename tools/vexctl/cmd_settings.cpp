// vexctl settings, url: the storage client's and server's settings and the
// local configuration URL, as the library reads them.
#include <stdio.h>
#include <stdlib.h>

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "tools/vexctl/vexctl.h"
#include "vexutils/vexframe.h"
#include "vexutils/vexsettings.h"

namespace vexctl {
namespace {

// A string out-parameter: null until the library hands a string out.
class OutString {
public:
    OutString() = default;
    ~OutString() { vexFree(p_); }
    OutString(const OutString &) = delete;
    OutString &operator=(const OutString &) = delete;
    vexchar **out() { return &p_; }
    bool set() const { return p_ != nullptr; }
    std::string text() const { return Utf8(p_); }

private:
    vexchar *p_ = nullptr;
};

struct SettingsOptions {
    uint32_t set = 3;
    bool setGiven = false;
    bool remote = false;
    bool offline = false;
    bool hasStorage = false;
    std::string storage;
};

// Parses the options of `settings KIND`; returns 0 or the usage error's status.
int ParseOptions(const Context &ctx, const std::string &kind, SettingsOptions &o) {
    for (size_t i = 1; i < ctx.args.size(); ++i) {
        const std::string &a = ctx.args[i];
        std::string value;
        bool inlineValue = false;
        std::string name = a;
        size_t eq = a.find('=');
        if (a.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            inlineValue = true;
        }
        auto takeValue = [&](const char *what) -> bool {
            if (inlineValue)
                return true;
            if (i + 1 >= ctx.args.size())
                return false;
            value = ctx.args[++i];
            (void)what;
            return true;
        };
        if (name == "--set" && kind != "cache") {
            if (!takeValue("--set") || !ParseUnsigned(value, o.set))
                return UsageError(ctx, "--set needs a configuration set number");
            o.setGiven = true;
        } else if (name == "--storage") {
            if (!takeValue("--storage"))
                return UsageError(ctx, "--storage needs a storage name");
            o.storage = value;
            o.hasStorage = true;
        } else if (a == "--offline") {
            o.offline = true;
        } else if (a == "--remote" && kind == "client") {
            o.remote = true;
        } else {
            return UsageError(ctx, "settings " + kind + ": unknown argument '" + a + "'");
        }
    }
    return 0;
}

// "0x80004005"
std::string HexResult(HRESULT hr) {
    char text[16];
    snprintf(text, sizeof text, "0x%08X", (unsigned)hr);
    return text;
}

// Ends a command: the values on standard output, a failure on standard error.
int Finish(const Context &ctx, const char *function, HRESULT hr, Json &j,
           const std::vector<std::pair<std::string, std::string>> &lines) {
    if (ctx.options.json) {
        j.key("result").value(ResultName(hr)).key("hr").value(HexResult(hr));
        j.endObject().print();
    } else {
        for (const auto &line : lines)
            printf("%s=%s\n", line.first.c_str(), line.second.c_str());
    }
    return FAILED(hr) ? CallFailed(function, hr) : kOk;
}

// One string value: in the text lines when it was handed out, in JSON as
// text or null.
void AddString(Json &j, std::vector<std::pair<std::string, std::string>> &lines, const char *name,
               const OutString &s) {
    j.key(name);
    if (s.set()) {
        j.value(s.text());
        lines.emplace_back(name, s.text());
    } else {
        j.null();
    }
}

int Cache(const Context &ctx, const SettingsOptions &o) {
    std::u16string storage = Wide(o.storage);
    struct Value {
        const char *name;
        uint32_t value;
    } v[] = {
        {"ClientObjectCacheLimit", 0},        {"ClientObjectCacheFlushPercentage", 0},
        {"ClientMissingObjectLimit", 0},      {"ClientMissingClassLimit", 0},
        {"ClientBufferCacheLimit", 0},        {"ClientBufferCacheMinimumLimit", 0},
        {"ClientBufferCacheFlushPercentage", 0}, {"GarbageCollectorInterval", 0},
    };
    HRESULT hr = vexGetClientCacheSettings(&v[0].value, &v[1].value, &v[2].value, &v[3].value, &v[4].value,
                                           &v[5].value, &v[6].value, &v[7].value, o.offline,
                                           o.hasStorage ? storage.c_str() : nullptr);
    Json j;
    j.beginObject();
    std::vector<std::pair<std::string, std::string>> lines;
    // Without an open settings file nothing was delivered; a file that was
    // damaged (quarantined, a negative result) still gave the defaults.
    bool delivered = hr != E_INVALIDARG && hr != E_OUTOFMEMORY && hr != E_POINTER;
    for (const Value &x : v) {
        j.key(x.name);
        if (!delivered) {
            j.null();
            continue;
        }
        j.value(x.value);
        lines.emplace_back(x.name, std::to_string(x.value));
    }
    return Finish(ctx, "vexGetClientCacheSettings", hr, j, lines);
}

int Client(const Context &ctx, const SettingsOptions &o) {
    std::u16string storage = Wide(o.storage);
    OutString bootstrap, protocol, endpoint, eventPort, suffix;
    HRESULT hr = vexGetClientSettings(o.set, o.remote, o.offline, o.hasStorage ? storage.c_str() : nullptr,
                                      bootstrap.out(), protocol.out(), endpoint.out(), eventPort.out(), suffix.out());
    Json j;
    j.beginObject().key("set").value(o.set).key("remote").value(o.remote);
    std::vector<std::pair<std::string, std::string>> lines;
    AddString(j, lines, "bootstrapEndpoint", bootstrap);
    AddString(j, lines, "protocol", protocol);
    AddString(j, lines, "endpoint", endpoint);
    if (o.remote)
        AddString(j, lines, "eventPort", eventPort);
    AddString(j, lines, "eventNameAppend", suffix);
    return Finish(ctx, "vexGetClientSettings", hr, j, lines);
}

int Server(const Context &ctx, const SettingsOptions &o) {
    std::u16string storage = Wide(o.storage);
    // Sentinels tell values the library left alone from values it set.
    const int32_t kUnset = INT32_MIN;
    BOOL remoteEnabled = kUnset, journaling = kUnset, validate = kUnset, createCheckpoints = kUnset;
    int32_t cookie = kUnset, backup = kUnset, checkpoints = kUnset;
    OutString bootstrap, remoteProtocol, remoteEndpoint, remoteEventPort, localProtocol, localEndpoint, suffix;
    HRESULT hr = vexGetServerSettings(o.set, &remoteEnabled, bootstrap.out(), remoteProtocol.out(),
                                      remoteEndpoint.out(), remoteEventPort.out(), localProtocol.out(),
                                      localEndpoint.out(), &cookie, suffix.out(), &backup, o.offline,
                                      o.hasStorage ? storage.c_str() : nullptr, &journaling, &validate, &checkpoints,
                                      &createCheckpoints);
    Json j;
    j.beginObject().key("set").value(o.set);
    std::vector<std::pair<std::string, std::string>> lines;
    auto addBool = [&](const char *name, BOOL b) {
        j.key(name);
        if (b == kUnset) {
            j.null();
            return;
        }
        j.value(b != 0);
        lines.emplace_back(name, b ? "true" : "false");
    };
    auto addNumber = [&](const char *name, int32_t n) {
        j.key(name);
        if (n == kUnset) {
            j.null();
            return;
        }
        j.value(n);
        lines.emplace_back(name, std::to_string(n));
    };
    addBool("remoteServerEnabled", remoteEnabled);
    AddString(j, lines, "bootstrapEndpoint", bootstrap);
    AddString(j, lines, "remoteServerProtocol", remoteProtocol);
    AddString(j, lines, "remoteServerEndpoint", remoteEndpoint);
    AddString(j, lines, "remoteEventPort", remoteEventPort);
    AddString(j, lines, "localServerProtocol", localProtocol);
    AddString(j, lines, "localServerEndpoint", localEndpoint);
    addNumber("lastServerCookie", cookie);
    AddString(j, lines, "eventNameAppend", suffix);
    addNumber("maximumBackupFrequency", backup);
    addBool("journalingOptions", journaling);
    addBool("validateDBStructure", validate);
    addNumber("numCheckpoints", checkpoints);
    addBool("createCheckpoints", createCheckpoints);
    return Finish(ctx, "vexGetServerSettings", hr, j, lines);
}

int Settings(Context &ctx) {
    if (ctx.args.empty())
        return UsageError(ctx, "settings needs a kind: client, cache or server");
    const std::string kind = ctx.args[0];
    if (kind != "client" && kind != "cache" && kind != "server")
        return UsageError(ctx, "unknown settings kind '" + kind + "' (client, cache or server)");
    SettingsOptions o;
    if (int rc = ParseOptions(ctx, kind, o))
        return rc;
    try {
        if (kind == "cache")
            return Cache(ctx, o);
        if (kind == "client")
            return Client(ctx, o);
        return Server(ctx, o);
    } catch (int) {
        return CallFailed("opening the settings file", E_FAIL);
    } catch (const std::exception &e) {
        fprintf(stderr, "vexctl: %s\n", e.what());
        return kFailed;
    }
}

int Url(Context &ctx) {
    if (!ctx.args.empty())
        return UsageError(ctx, "url takes no arguments");
    OutString url;
    HRESULT hr;
    try {
        hr = vexGetLocalConfigurationURL(url.out());
    } catch (int) {
        return CallFailed("opening the settings file", E_FAIL);
    } catch (const std::exception &e) {
        fprintf(stderr, "vexctl: %s\n", e.what());
        return kFailed;
    }
    if (ctx.options.json) {
        Json j;
        j.beginObject().key("url");
        if (url.set())
            j.value(url.text());
        else
            j.null();
        j.key("result").value(ResultName(hr)).key("hr").value(HexResult(hr)).endObject().print();
    } else if (url.set()) {
        printf("%s\n", url.text().c_str());
    }
    return FAILED(hr) ? CallFailed("vexGetLocalConfigurationURL", hr) : kOk;
}

VEXCTL_COMMAND("settings", "settings client|cache|server [OPTIONS]", "the storage client's and server's settings",
               "settings cache    the client's cache limits (vexGetClientCacheSettings)\n"
               "settings client   how the client reaches its server (vexGetClientSettings)\n"
               "settings server   the server's settings, cookie included (vexGetServerSettings)\n"
               "\n"
               "options:\n"
               "  --set N          configuration set (client, server; default 3, the only set\n"
               "                   with built-in defaults)\n"
               "  --remote         client: the remote protocol, endpoint and event port\n"
               "  --offline        an offline storage: its own settings file NAME.ini, and for\n"
               "                   the client's local endpoint the jar's endpoint of NAME\n"
               "  --storage NAME   the offline storage's name\n"
               "\n"
               "Values come from the section STORAGE of /c/zo-rt/system/kiv.ini (or NAME.ini)\n"
               "with the built-in defaults; one name=value a line (values the library did not\n"
               "deliver are left out; --json gives them as null). A failed call prints what was\n"
               "delivered, names the result on standard error and exits with status 1.\n"
               "\n"
               "example:\n  vexctl settings client --remote\n"
               "  vexctl settings client --offline --storage store1\n"
               "  vexctl --json settings server --set 3\n",
               Settings);

VEXCTL_COMMAND("url", "url", "the local configuration URL",
               "Prints the local configuration URL: 127.0.0.1: followed by LocalServerEndpoint3\n"
               "of /c/zo-rt/system/kiv.ini (default 61900).\n\nexample:\n  vexctl url\n",
               Url);

} // namespace
} // namespace vexctl
