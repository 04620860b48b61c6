// vexctl settings, url: the storage client's and server's settings and the
// local configuration URL, as the library reads them.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "source/Utilities/vexsettingsinternal.h"
#include "tools/vexctl/checksum.h"
#include "tools/vexctl/vexctl.h"
#include "vexplatform/target.h"
#include "vexutils/vexframe.h"
#include "vexutils/vexsettings.h"

namespace vexctl {
namespace {

// A string out-parameter: null until the library hands a string out.
class OutString {
public:
    OutString() = default;
    ~OutString() { vexFree(p_); }
    // Copying is barred because the destructor frees p_: two copies would hand the same pointer to
    // vexFree twice.
    OutString(const OutString &) = delete;
    OutString &operator=(const OutString &) = delete;
    // Gives the library the address of p_ to write to. Use one object for one call: a second
    // string written here would replace the first pointer, and the first string would never be
    // freed.
    vexchar **out() { return &p_; }
    bool set() const { return p_ != nullptr; }
    // Converts whatever p_ holds, so callers ask set() first and treat an unset string as a
    // missing value, not as an empty one.
    std::string text() const { return Utf8(p_); }

private:
    vexchar *p_ = nullptr;
};

// "ClientObjectCacheLimit" -> "client_object_cache_limit", the JSON key.
std::string Snake(const std::string &name) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        // The letter tests are plain ASCII ranges, so the keys don't depend on the locale.
        bool upper = c >= 'A' && c <= 'Z';
        // A digit counts as lower case here, so a capital after a digit starts a new word.
        bool prevLower = i > 0 && ((name[i - 1] >= 'a' && name[i - 1] <= 'z') || (name[i - 1] >= '0' && name[i - 1] <= '9'));
        bool nextLower = i + 1 < name.size() && name[i + 1] >= 'a' && name[i + 1] <= 'z';
        // An underscore goes before a capital that follows a lower-case letter or digit, or before
        // the last capital of a run when a lower-case letter follows it. In "validateDBStructure",
        // D follows 'e' and gets one, B sits between two capitals and gets none, and S follows B
        // but precedes 't' and gets one: "validate_db_structure". The test i > 0 comes first and
        // keeps name[i - 1] inside the string.
        if (upper && i > 0 && (prevLower || (nextLower && name[i - 1] >= 'A' && name[i - 1] <= 'Z')))
            out += '_';
        out += upper ? (char)(c - 'A' + 'a') : c;
    }
    return out;
}

// The options of one settings run, filled by ParseOptions and then read by Cache, Client and
// Server. The default set 3 is also stated in the help text below, so the two must change
// together.
struct SettingsOptions {
    uint32_t set = 3;
    bool setGiven = false;
    bool remote = false;
    bool offline = false;
    bool hasStorage = false;
    bool create = false;
    bool allocate = false;
    std::string storage;
};

// Takes the options of `settings KIND` from the parsed command line;
// returns 0 or the usage error's status.
int ParseOptions(const Context &ctx, const std::string &kind, SettingsOptions &o) {
    // args[0] is the kind itself, so exactly one argument means nothing was added after it.
    if (ctx.args.size() != 1)
        return UsageError(ctx, "settings " + kind + " takes no arguments besides its options");
    if (ctx.has("--set")) {
        // vexGetClientCacheSettings takes no set number, so the option is refused rather than
        // silently ignored.
        if (kind == "cache")
            return UsageError(ctx, "--set belongs to settings client and settings server");
        if (!ParseUnsigned(ctx.value("--set"), o.set))
            return UsageError(ctx, "--set needs a configuration set number (0 to 4294967295), not '" +
                                       ctx.value("--set") + "'");
        o.setGiven = true;
    }
    // One test covers both client-only options. When both are given, the message names --remote.
    if ((ctx.has("--remote") || ctx.has("--allocate")) && kind != "client")
        return UsageError(ctx, std::string(ctx.has("--remote") ? "--remote" : "--allocate") +
                                   " belongs to settings client");
    o.remote = ctx.has("--remote");
    o.offline = ctx.has("--offline");
    o.create = ctx.has("--create");
    o.allocate = ctx.has("--allocate");
    o.hasStorage = ctx.has("--storage");
    o.storage = ctx.value("--storage");
    // This check and the next make --offline and --storage come together or not at all. Past them
    // hasStorage equals offline, so the library gets a null name exactly when the settings are not
    // an offline storage's.
    if (o.offline && !o.hasStorage)
        return UsageError(ctx, "--offline needs --storage NAME");
    if (o.hasStorage && !o.offline)
        return UsageError(ctx, "--storage NAME names an offline storage: give --offline too");
    // With the client-only check above, a set allocate flag means the client kind, offline and not
    // remote. Client relies on that when it decides between the jar and the library for the
    // endpoint.
    if (o.allocate && (!o.offline || o.remote))
        return UsageError(ctx, "--allocate belongs to an offline storage's local endpoint (--offline --storage NAME)");
    // Only the client's local endpoint needs this check, as only there is the name used to find or
    // allocate an endpoint. Other offline requests leave the name to the checks in Settings and to
    // the library.
    if (o.offline && !o.remote && kind == "client")
        if (int rc = CheckStorageName(ctx, o.storage))
            return rc;
    return 0;
}

// Ends a command: the values on standard output, a failure on standard error.
int Finish(const Context &ctx, const char *function, HRESULT hr, Json &j,
           const std::vector<std::pair<std::string, std::string>> &lines) {
    // The caller passes j with its object still open; the result and code are added last and the
    // object is closed here. Only one of j and lines is printed, so callers fill both without
    // asking for the format.
    if (ctx.options.json) {
        j.key("result").value(ResultName(hr)).key("code").value((int32_t)hr);
        j.endObject().print();
    } else {
        for (const auto &line : lines)
            printf("%s=%s\n", line.first.c_str(), line.second.c_str());
    }
    // The values are already out by now, so a failed call still shows what it delivered. This
    // result gets its own message, which explains the refused name; other failures go through
    // CallFailed, and success codes other than zero still end with kOk.
    if (hr == E_INVALIDARG)
        return Failed(std::string(function) + ": refused storage name: it holds '/' or '\\', its settings file "
                                              "would share the jar's lock (\"vexjar\", \"vex.jar\", ...) or the "
                                              "registration database's companion (\"vex\"): " + ResultText(hr),
                      hr);
    return FAILED(hr) ? CallFailed(function, hr) : kOk;
}

// One string value: in the text lines when it was handed out, in JSON as
// text or null.
void AddString(Json &j, std::vector<std::pair<std::string, std::string>> &lines, const char *name,
               const OutString &s) {
    // The key is written even for a missing string, so the JSON keeps the same shape, while the
    // text form drops the line. A string that was handed out empty is still a value: it prints as
    // "name=" and as "" in JSON.
    j.key(Snake(name));
    if (s.set()) {
        j.value(s.text());
        lines.emplace_back(name, s.text());
    } else {
        j.null();
    }
}

int Cache(const Context &ctx, const SettingsOptions &o) {
    // The wide copy is a named local because the library receives a pointer into it, which has to
    // stay valid during the call.
    std::u16string storage = Wide(o.storage);
    // The rows stand in the order of the call's parameters, v[0] to v[7]. Moving a row without
    // moving its argument would print a value under another setting's name.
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
        j.key(Snake(x.name));
        // The values start at 0, and 0 could also be a real setting, so the result decides and not
        // the value. On E_INVALIDARG, for instance, JSON shows eight nulls and the text form
        // prints no setting.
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
    // An offline storage's local endpoint comes from the jar: a look reads
    // it there (a storage the jar does not list would have one allocated,
    // which only --allocate does).
    const bool fromJar = o.offline && !o.remote && !o.allocate;
    JarView jar;
    // The jar is read before the library is called, so a jar that can't be read ends the command
    // with nothing printed by Client. In the other cases jar stays unfilled and is not looked at.
    if (fromJar)
        if (int rc = ReadJar(ctx, jar, false))
            return rc;
    OutString bootstrap, protocol, endpoint, eventPort, suffix;
    // A null in the endpoint's place keeps the library from handing one out when the jar supplies
    // it. With --allocate, or for a remote or online request, the endpoint comes from this call.
    HRESULT hr = vexGetClientSettings(o.set, o.remote, o.offline, o.hasStorage ? storage.c_str() : nullptr,
                                      bootstrap.out(), protocol.out(), fromJar ? nullptr : endpoint.out(),
                                      eventPort.out(), suffix.out());
    Json j;
    j.beginObject().key("set").value(o.set).key("remote").value(o.remote);
    std::vector<std::pair<std::string, std::string>> lines;
    AddString(j, lines, "bootstrapEndpoint", bootstrap);
    AddString(j, lines, "protocol", protocol);
    if (fromJar) {
        bool listed = false;
        // Yields an endpoint either way: the listed one, or the one a first allocation would give.
        // listed tells which, and it must be consulted before the value is presented as the
        // storage's endpoint.
        const std::string value = WouldHandOut(jar, o.storage, listed);
        j.key("endpoint");
        // The casts to void give both branches of the conditional the same type and discard the
        // results.
        listed ? (void)j.value(value) : (void)j.null();
        j.key("endpoint_listed").value(listed);
        // An unlisted storage has no endpoint line in the text form, so a script can't mistake the
        // candidate for an allocated endpoint. JSON carries it under first_allocation, beside a
        // null endpoint, and the warning names it for a reader.
        if (listed) {
            lines.emplace_back("endpoint", value);
        } else {
            j.key("first_allocation").value(value);
            Warn("offline storage '" + o.storage + "' is not listed in the jar: a first allocation hands out " +
                 value + " (--allocate allocates it)");
        }
        if (jar.attention)
            Warn(JarPath() + ": " + jar.stateText);
    } else {
        AddString(j, lines, "endpoint", endpoint);
    }
    // The event port is requested in both cases but reported only for the remote side.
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
    // The cookie is read from the jar by a look: the library's own read
    // stores 0 in a jar without one.
    JarView jar;
    // Every server request needs the jar, offline or not, because the cookie is taken from it. A
    // failed read returns before the library is called.
    if (int rc = ReadJar(ctx, jar, false))
        return rc;
    if (jar.attention)
        Warn(JarPath() + ": " + jar.stateText);
    // The null between localEndpoint and the suffix stands in the cookie's place, so the library
    // does not read or store one.
    HRESULT hr = vexGetServerSettings(o.set, &remoteEnabled, bootstrap.out(), remoteProtocol.out(),
                                      remoteEndpoint.out(), remoteEventPort.out(), localProtocol.out(),
                                      localEndpoint.out(), nullptr, suffix.out(), &backup, o.offline,
                                      o.hasStorage ? storage.c_str() : nullptr, &journaling, &validate, &checkpoints,
                                      &createCheckpoints);
    // These are the same three results that Cache takes as nothing delivered; the cookie then
    // stays kUnset and is shown as null. Otherwise a jar without a cookie is reported as 0, the
    // value the library would have stored, but the jar is left as it was.
    if (hr != E_INVALIDARG && hr != E_OUTOFMEMORY && hr != E_POINTER)
        cookie = jar.hasCookie ? vex::TargetStrtol(jar.cookie.c_str()) : 0;
    Json j;
    j.beginObject().key("set").value(o.set);
    std::vector<std::pair<std::string, std::string>> lines;
    auto addBool = [&](const char *name, BOOL b) {
        j.key(Snake(name));
        // The sentinel has to be tested before the value is taken as a truth value: INT32_MIN is
        // not zero and would print as "true".
        if (b == kUnset) {
            j.null();
            return;
        }
        j.value(b != 0);
        lines.emplace_back(name, b ? "true" : "false");
    };
    auto addNumber = [&](const char *name, int32_t n) {
        j.key(Snake(name));
        if (n == kUnset) {
            j.null();
            return;
        }
        j.value(n);
        lines.emplace_back(name, std::to_string(n));
    };
    // The order of these calls is the order of the output in both forms. Each name serves as it
    // stands in the text lines and through Snake as the JSON key.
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
    // The kind is settled before the options are parsed, since ParseOptions decides by it which
    // options are allowed.
    const std::string kind = ctx.args[0];
    if (kind != "client" && kind != "cache" && kind != "server")
        return UnknownWord(ctx, "settings kind", kind, {"client", "cache", "server"});
    SettingsOptions o;
    if (int rc = ParseOptions(ctx, kind, o))
        return rc;
    // The file the library will read, unless an offline storage replaces it below. The checks
    // before the call must look at this same file.
    std::string settingsFile = std::string(kSystemDir) + "/kiv.ini";
    if (o.offline) {
        // An offline storage's own settings file: a look creates nothing
        // unless asked to.
        std::string folded;
        // Folding drops dots and colons and raises the case, so that different spellings of a
        // reserved name compare equal: "vex.jar" and "VexJar" both become "VEXJAR". The cast to
        // unsigned char is needed because toupper is undefined for negative values other than EOF.
        for (char c : o.storage)
            if (c != '.' && c != ':')
                folded += (char)toupper((unsigned char)c);
        // Names the library refuses itself are left to it (it touches no file).
        bool plain = o.storage.find_first_of("/\\") == std::string::npos && folded != "VEXJAR" && folded != "VEX";
        // The path uses the name as typed, not the folded form: store1 gives store1.ini in the
        // system directory.
        settingsFile = std::string(kSystemDir) + "/" + o.storage + ".ini";
        struct stat st;
        // Any failure of plat_stat counts as absent. With --create the command goes on, and the
        // file is made by the library call later, not here.
        if (plain && plat_stat(settingsFile.c_str(), &st) != 0 && !o.create) {
            return Failed(settingsFile + ": absent: offline storage '" + o.storage +
                          "' has no settings file, and a look creates none (--create makes it; the library "
                          "then reads the built-in defaults)");
        }
        // A look never lets the library quarantine or roll back the file.
        if (plain)
            if (int rc = LibraryMayOpenToRead(ctx, settingsFile, true))
                return rc;
    } else if (int rc = LibraryMayOpenToRead(ctx, settingsFile, true)) {
        return rc;
    }
    // This comes before any of the three library calls. An offline storage also involves the jar,
    // which is asked about only once the settings file has passed.
    if (!HoldOff(ctx, settingsFile) || (o.offline && !HoldOff(ctx, JarPath())))
        return kFailed;
    if (kind == "cache")
        return Cache(ctx, o);
    if (kind == "client")
        return Client(ctx, o);
    // Only "server" is left here, because other words were turned away at the start.
    return Server(ctx, o);
}

int Url(Context &ctx) {
    if (!ctx.args.empty())
        return UsageError(ctx, "url takes no arguments");
    // The URL's port comes from this settings file, so the same check as in Settings comes before
    // the library opens it.
    if (!HoldOff(ctx, std::string(kSystemDir) + "/kiv.ini"))
        return kFailed;
    OutString url;
    HRESULT hr = vexGetLocalConfigurationURL(url.out());
    // In JSON the object is printed even when the call fails, with a null url beside the result.
    // In text form a missing URL leaves standard output empty, and the failure shows only in the
    // error message and the exit status.
    if (ctx.options.json) {
        Json j;
        j.beginObject().key("url");
        if (url.set())
            j.value(url.text());
        else
            j.null();
        j.key("result").value(ResultName(hr)).key("code").value((int32_t)hr).endObject().print();
    } else if (url.set()) {
        printf("%s\n", url.text().c_str());
    }
    return FAILED(hr) ? CallFailed("vexGetLocalConfigurationURL", hr) : kOk;
}

// The kinds and options listed at the end repeat those that Settings and ParseOptions test for,
// and the help describes their rules, so a new kind or option has to be entered in all of these
// places.
VEXCTL_COMMAND(Command{"settings", "settings client|cache|server [OPTIONS]", "the storage client's and server's settings",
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
               "  --create         an offline storage without a settings file gets one\n"
               "                   (without it the command says so and creates nothing)\n"
               "  --allocate       client, offline: a storage the jar does not list has an\n"
               "                   endpoint allocated, as the library's call does (without it\n"
               "                   the command says which endpoint a first allocation hands\n"
               "                   out and spends none)\n"
               "\n"
               "Client and cache values come from the section STORAGE of\n"
               "/c/zo-rt/system/kiv.ini (or NAME.ini) over the built-in defaults; the\n"
               "server's connection values are built in on this target; one name=value a line (values the library did not\n"
               "deliver are left out; --json gives them as null). A failed call prints what was\n"
               "delivered, names the result on standard error and exits with status 1.\n"
               "\n"
               "example:\n  vexctl settings client --remote\n"
               "  vexctl settings client --offline --storage store1\n"
               "  vexctl --json settings server --set 3\n",
               {"client", "cache", "server"},
               {"--set N", "--remote", "--offline", "--storage NAME", "--create", "--allocate"}, true,
               Settings});

// The two empty lists match Url, which refuses arguments and reads no options of its own; --json
// comes from the context.
VEXCTL_COMMAND(Command{"url", "url", "the local configuration URL",
               "Prints the local configuration URL: 127.0.0.1: followed by LocalServerEndpoint3\n"
               "of /c/zo-rt/system/kiv.ini (default 61900).\n\nexample:\n  vexctl url\n",
               {}, {}, true, Url});

} // namespace
} // namespace vexctl
