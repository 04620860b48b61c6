// vexctl jar: the offline-storage jar /c/zo-rt/system/vexjar.ini, its
// endpoints, server process numbers, server cookie and identity.
#include <stdio.h>
#include <string.h>

#include <exception>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ini/CveIniMgr.h"
#include "ini/IniEngine.h"
#include "source/Utilities/vexsettingsinternal.h"
#include "tools/vexctl/checksum.h"
#include "tools/vexctl/vexctl.h"
#include "vexplatform/target.h"
#include "vexutils/vexframe.h"
#include "vexutils/vexguid.h"
#include "vexutils/vexsettings.h"

namespace vexctl {
namespace {

std::string JarPath() {
    vexchar *path = GetJarPath();
    std::string s = Utf8(path);
    delete[] path;
    return s;
}

struct JarView {
    bool exists = false;
    std::string checksum; // valid, mismatch, no companion, short companion, unreadable
    std::string nextEndpoint;
    bool hasNextEndpoint = false;
    std::vector<std::pair<std::string, std::string>> storages;  // listed endpoints
    std::vector<std::pair<std::string, std::string>> processes; // ServerProcessID by storage
    std::string cookie, identity;
    bool hasCookie = false, hasIdentity = false;
};

// Reads the jar under its lock without changing anything: no file is
// created and a damaged jar is reported, not quarantined.
int ReadJar(JarView &view) {
    const std::string path = JarPath();
    CveIniFileLock lock(path.c_str());
    view.exists = FileExists(path);
    if (!view.exists)
        return kOk;
    view.checksum = StatusName(CheckAgainstCompanion(path).status);

    IniStructForwardReferenceTag *doc = IniNew();
    if (!doc)
        return CallFailed("reading the jar", E_OUTOFMEMORY);
    IniSetReadFlags(doc, IniReadStripDoubleQuotes | IniReadStripSingleQuotes);
    int rc = IniReadFile(doc, path.c_str());
    if (rc != 0) {
        IniDispose(doc);
        fprintf(stderr, "vexctl: the jar cannot be read (INI result %d)\n", rc);
        return kFailed;
    }
    auto value = [&](const char *section, const char *key, std::string &out) {
        const char *v = nullptr;
        if (IniGetRawString(doc, section, key, &v) == 1 && v) {
            out = v;
            return true;
        }
        return false;
    };
    view.hasNextEndpoint = value(vex::kJarOfflineSection, vex::kJarNextEndpointKey, view.nextEndpoint);
    view.hasCookie = value(vex::kJarCookieSection, vex::kJarCookieKey, view.cookie);
    view.hasIdentity = value(vex::kJarServerSection, vex::kJarIdentityKey, view.identity);
    for (int32_t i = 1; i <= IniGetNumEntries(doc, vex::kJarOfflineSection); ++i) {
        const char *key = nullptr;
        std::string v;
        if (IniGetEntryName(doc, vex::kJarOfflineSection, i, &key) == 1 && key &&
            strcasecmp(key, vex::kJarNextEndpointKey) != 0 && value(vex::kJarOfflineSection, key, v))
            view.storages.emplace_back(key, v);
    }
    for (int32_t s = 1; s <= IniGetNumSections(doc); ++s) {
        const char *name = nullptr;
        std::string v;
        if (IniGetSectionName(doc, s, &name) == 1 && name) {
            std::string section = name;
            if (value(section.c_str(), vex::kJarProcessIdKey, v))
                view.processes.emplace_back(section, v);
        }
    }
    IniDispose(doc);
    return kOk;
}

int Show(const Context &ctx) {
    JarView view;
    if (int rc = ReadJar(view))
        return rc;
    const std::string path = JarPath();
    if (ctx.options.json) {
        Json j;
        j.beginObject().key("path").value(path).key("exists").value(view.exists);
        j.key("checksum");
        view.exists ? (void)j.value(view.checksum) : (void)j.null();
        j.key("nextEndpoint");
        view.hasNextEndpoint ? (void)j.value(view.nextEndpoint) : (void)j.null();
        j.key("storages").beginObject();
        for (const auto &s : view.storages)
            j.key(s.first).value(s.second);
        j.endObject().key("serverProcesses").beginObject();
        for (const auto &p : view.processes)
            j.key(p.first).value(p.second);
        j.endObject().key("lastServerCookie");
        view.hasCookie ? (void)j.value(view.cookie) : (void)j.null();
        j.key("serverIdentity");
        view.hasIdentity ? (void)j.value(view.identity) : (void)j.null();
        j.endObject().print();
        return kOk;
    }
    printf("jar: %s\n", path.c_str());
    if (!view.exists) {
        printf("(no jar yet: the first call that needs it creates it)\n");
        return kOk;
    }
    printf("checksum: %s\n", view.checksum.c_str());
    printf("next endpoint: %s\n", view.hasNextEndpoint ? view.nextEndpoint.c_str() : "(none: 61901)");
    printf("listed storages:%s\n", view.storages.empty() ? " (none)" : "");
    for (const auto &s : view.storages)
        printf("  %s = %s\n", s.first.c_str(), s.second.c_str());
    printf("server processes:%s\n", view.processes.empty() ? " (none)" : "");
    for (const auto &p : view.processes)
        printf("  %s = %s\n", p.first.c_str(), p.second.c_str());
    printf("last server cookie: %s\n", view.hasCookie ? view.cookie.c_str() : "(none)");
    printf("server identity: %s\n", view.hasIdentity ? view.identity.c_str() : "(none)");
    return kOk;
}

// A signed 32-bit decimal number.
bool ParseSigned(const std::string &text, int32_t &value) {
    if (text.empty())
        return false;
    bool negative = text[0] == '-';
    uint32_t magnitude;
    std::string digits = negative ? text.substr(1) : text;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
        !ParseUnsigned(digits, magnitude))
        return false;
    if (negative ? magnitude > 0x80000000u : magnitude > 0x7FFFFFFFu)
        return false;
    value = negative ? int32_t(0u - magnitude) : int32_t(magnitude);
    return true;
}

int Endpoint(const Context &ctx, const std::string &name) {
    std::u16string wide = Wide(name);
    zo::kel::String endpoint;
    HRESULT hr = GetOfflineStorageEndpoint(wide.c_str(), endpoint);
    if (FAILED(hr))
        return CallFailed("GetOfflineStorageEndpoint", hr);
    std::string text = Utf8(endpoint.c_str());
    if (ctx.options.json) {
        Json j;
        j.beginObject().key("storage").value(name).key("endpoint").value(text).endObject().print();
    } else {
        printf("%s\n", text.c_str());
    }
    return kOk;
}

int AddPid(const Context &ctx, const std::string &name, int32_t pid) {
    std::u16string wide = Wide(name);
    HRESULT hr = vexAddSvrProcessIDToJar(wide.c_str(), pid);
    if (FAILED(hr))
        return CallFailed("vexAddSvrProcessIDToJar", hr);
    // A command that only changes things is silent unless asked.
    if (ctx.options.verbose)
        printf("[%s] ServerProcessID = %d\n", name.c_str(), int(pid));
    return kOk;
}

int PrintCookie(const Context &ctx, int32_t cookie) {
    if (ctx.options.json) {
        Json j;
        j.beginObject().key("lastServerCookie").value(cookie).endObject().print();
    } else {
        printf("%d\n", int(cookie));
    }
    return kOk;
}

int Cookie(const Context &ctx) {
    if (ctx.args.size() == 1) {
        int32_t cookie = 0;
        HRESULT hr = GetLastServerCookie(&cookie);
        if (FAILED(hr))
            return CallFailed("GetLastServerCookie", hr);
        return PrintCookie(ctx, cookie);
    }
    int32_t cookie;
    if (ctx.args.size() != 3 || ctx.args[1] != "set" || !ParseSigned(ctx.args[2], cookie))
        return UsageError(ctx, "jar cookie takes nothing, or 'set N' with a 32-bit number N");
    HRESULT hr = vexSetServerCookie(cookie);
    if (FAILED(hr))
        return CallFailed("vexSetServerCookie", hr);
    if (ctx.options.verbose)
        printf("last server cookie set to %d\n", int(cookie));
    return kOk;
}

int Identity(const Context &ctx) {
    GUID identity;
    HRESULT hr = vexGetServerIdentity(&identity);
    if (FAILED(hr))
        return CallFailed("vexGetServerIdentity", hr);
    vexchar *text = vexGuidToString(identity);
    std::string s = Utf8(text);
    vexFree(text);
    if (s.empty())
        return CallFailed("vexGuidToString", E_OUTOFMEMORY);
    if (ctx.options.json) {
        Json j;
        j.beginObject().key("serverIdentity").value(s).endObject().print();
    } else {
        printf("%s\n", s.c_str());
    }
    return kOk;
}

int Jar(Context &ctx) {
    if (ctx.args.empty())
        return UsageError(ctx, "jar needs a subcommand: show, endpoint, add-pid, cookie or identity");
    const std::string sub = ctx.args[0];
    const size_t n = ctx.args.size();
    try {
        if (sub == "show") {
            if (n != 1)
                return UsageError(ctx, "jar show takes no arguments");
            return Show(ctx);
        }
        if (sub == "endpoint") {
            if (n != 2)
                return UsageError(ctx, "jar endpoint needs one storage NAME");
            return Endpoint(ctx, ctx.args[1]);
        }
        if (sub == "add-pid") {
            int32_t pid;
            if (n != 3 || !ParseSigned(ctx.args[2], pid))
                return UsageError(ctx, "jar add-pid needs a storage NAME and a 32-bit process number PID");
            return AddPid(ctx, ctx.args[1], pid);
        }
        if (sub == "cookie")
            return Cookie(ctx);
        if (sub == "identity") {
            if (n != 1)
                return UsageError(ctx, "jar identity takes no arguments");
            return Identity(ctx);
        }
    } catch (int) {
        return CallFailed("opening the jar", E_FAIL);
    } catch (const std::exception &e) {
        fprintf(stderr, "vexctl: %s\n", e.what());
        return kFailed;
    }
    return UsageError(ctx, "unknown jar subcommand '" + sub + "'");
}

VEXCTL_COMMAND("jar", "jar show|endpoint NAME|add-pid NAME PID|cookie [set N]|identity",
               "the offline-storage jar",
               "jar show               what the jar holds, and whether its checksum companion\n"
               "                       matches (read only: nothing is created or quarantined)\n"
               "jar endpoint NAME      the endpoint of offline storage NAME: its listed value, or\n"
               "                       the next of the cycle 61901..62100 (which advances it)\n"
               "jar add-pid NAME PID   records the process number of NAME's server\n"
               "jar cookie             the last server cookie (a jar without one stores 0)\n"
               "jar cookie set N       stores N as the last server cookie\n"
               "jar identity           the server's identity; the first request creates it\n"
               "\n"
               "The jar is /c/zo-rt/system/vexjar.ini with its companion vexjar.ve5. Every\n"
               "change is saved with a fresh checksum under the jar's lock.\n"
               "\n"
               "example:\n  vexctl jar endpoint store1\n  vexctl jar cookie set 42\n  vexctl --json jar show\n",
               Jar);

} // namespace
} // namespace vexctl
