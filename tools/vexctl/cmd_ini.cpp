// vexctl ini: INI files of the system directory, through the library's INI
// manager (which holds the file's lock while it works) and its checksum
// functions.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ini/CveIniMgr.h"
#include "source/Utilities/vexjarvalidation.h"
#include "tools/vexctl/checksum.h"
#include "tools/vexctl/vexctl.h"
#include "vexplatform/target.h"

namespace vexctl {
namespace {

// Reads a whole value, growing the buffer while the manager reports a cut
// (S_FALSE) value.
template <class Getter>
HRESULT GetWhole(Getter get, std::string &out) {
    std::vector<char> buffer(1024);
    for (;;) {
        HRESULT hr = get(buffer.data(), buffer.size());
        if (hr != S_FALSE || buffer.size() >= (1u << 30)) {
            out = SUCCEEDED(hr) ? buffer.data() : "";
            return hr;
        }
        buffer.resize(buffer.size() * 4);
    }
}

// Quarantined copies of a file: "<name>_MMDDYYYY.bad" beside it.
std::vector<std::string> QuarantinedCopies(const std::string &path) {
    std::vector<std::string> found;
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (DIR *d = plat_opendir(dir.c_str())) {
        while (struct dirent *e = plat_readdir(d)) {
            std::string n = e->d_name;
            if (n.size() == name.size() + 13 && n.compare(0, name.size() + 1, name + "_") == 0 &&
                n.compare(n.size() - 4, 4, ".bad") == 0)
                found.push_back(dir + (dir == "/" ? "" : "/") + n);
        }
        plat_closedir(d);
    }
    std::sort(found.begin(), found.end());
    return found;
}

int Show(const Context &ctx, const std::string &path) {
    if (!FileExists(path)) {
        fprintf(stderr, "vexctl: %s: no such file\n", path.c_str());
        return kFailed;
    }
    CveIniMgr mgr(path.c_str(), nullptr, false, false);
    Json j;
    if (ctx.options.json)
        j.beginObject().key("file").value(path).key("sections").beginArray();
    int sections = mgr.GetSectionCount();
    for (int s = 1; s <= sections; ++s) {
        std::string section;
        HRESULT hr = GetWhole([&](char *b, size_t n) { return mgr.GetSectionName(s, b, n); }, section);
        if (FAILED(hr))
            return CallFailed("reading section " + std::to_string(s), hr);
        if (ctx.options.json)
            j.beginObject().key("name").value(section).key("entries").beginArray();
        else
            printf("%s[%s]\n", s > 1 ? "\n" : "", section.c_str());
        int keys = mgr.GetKeyCount(section.c_str());
        for (int k = 1; k <= keys; ++k) {
            std::string key, value;
            hr = GetWhole([&](char *b, size_t n) { return mgr.GetKeyName(section.c_str(), k, b, n); }, key);
            if (SUCCEEDED(hr))
                hr = GetWhole([&](char *b, size_t n) { return mgr.GetString(section.c_str(), key.c_str(), b, n); },
                              value);
            if (FAILED(hr))
                return CallFailed("reading [" + section + "] entry " + std::to_string(k), hr);
            if (ctx.options.json)
                j.beginObject().key("key").value(key).key("value").value(value).endObject();
            else
                printf("%s=%s\n", key.c_str(), value.c_str());
        }
        if (ctx.options.json)
            j.endArray().endObject();
    }
    if (ctx.options.json)
        j.endArray().endObject().print();
    return kOk;
}

int Get(const Context &ctx, const std::string &path, const std::string &section, const std::string &key,
        bool escape) {
    if (!FileExists(path)) {
        fprintf(stderr, "vexctl: %s: no such file\n", path.c_str());
        return kFailed;
    }
    CveIniMgr mgr(path.c_str(), nullptr, false, escape);
    std::string value;
    HRESULT hr = GetWhole([&](char *b, size_t n) { return mgr.GetString(section.c_str(), key.c_str(), b, n); }, value);
    if (FAILED(hr))
        return CallFailed("[" + section + "] " + key + " in " + path, hr);
    if (ctx.options.json) {
        Json j;
        j.beginObject().key("section").value(section).key("key").value(key).key("value").value(value).endObject().print();
    } else {
        printf("%s\n", value.c_str());
    }
    return kOk;
}

int Set(const Context &ctx, const std::string &path, const std::string &section, const std::string &key,
        const std::string &value, bool quoted, bool escape) {
    std::u16string wide = Wide(path);
    bool validated = ChecksumFileExists(wide.c_str());
    HRESULT hr;
    if (validated) {
        // A checksum-validated file is changed only if it is intact: the
        // check and the save happen under one hold of the file's lock, and
        // a damaged file is reported, not quarantined.
        CveIniFileLock lock(path.c_str());
        ChecksumCheck v = CheckAgainstCompanion(path);
        if (v.status != ChecksumCheck::kValid) {
            fprintf(stderr, "vexctl: %s: checksum %s; not changed (see 'vexctl ini verify')\n", path.c_str(),
                    StatusName(v.status));
            return kFailed;
        }
        std::unique_ptr<CveIniMgr> mgr;
        try {
            mgr.reset(new CveIniMgr(lock, path.c_str(), v.storedBytes, false, escape));
        } catch (int) {
            return CallFailed("opening " + path, E_FAIL);
        }
        hr = mgr->SetString(section.c_str(), key.c_str(), value.c_str(), quoted);
        if (SUCCEEDED(hr))
            hr = SaveIniWithChecksum(wide.c_str(), mgr.get());
    } else {
        CveIniMgr mgr(path.c_str(), nullptr, false, escape);
        hr = mgr.SetString(section.c_str(), key.c_str(), value.c_str(), quoted);
        if (SUCCEEDED(hr))
            hr = mgr.Save();
    }
    if (FAILED(hr))
        return CallFailed("setting [" + section + "] " + key + " in " + path, hr);
    if (ctx.options.verbose)
        printf("%s: [%s] %s set%s\n", path.c_str(), section.c_str(), key.c_str(),
               validated ? ", checksum companion updated" : "");
    return kOk;
}

int VerifyCommand(const Context &ctx, const std::string &path) {
    if (!FileExists(path)) {
        fprintf(stderr, "vexctl: %s: no such file\n", path.c_str());
        return kFailed;
    }
    ChecksumCheck v;
    {
        CveIniFileLock lock(path.c_str());
        v = CheckAgainstCompanion(path);
    }
    std::vector<std::string> quarantined = QuarantinedCopies(path);
    std::string companion = IniChecksumFileName(path);
    if (ctx.options.json) {
        Json j;
        j.beginObject().key("file").value(path).key("companion").value(companion);
        j.key("status").value(StatusName(v.status));
        j.key("stored");
        v.stored.empty() ? j.null() : j.value(v.stored);
        j.key("actual");
        v.actual.empty() ? j.null() : j.value(v.actual);
        j.key("quarantined").beginArray();
        for (const std::string &q : quarantined)
            j.value(q);
        j.endArray().endObject().print();
    } else {
        printf("%s: %s\n", path.c_str(), StatusName(v.status));
        printf("companion %s: %s\n", companion.c_str(), v.stored.empty() ? "-" : v.stored.c_str());
        printf("file digest: %s\n", v.actual.empty() ? "-" : v.actual.c_str());
        for (const std::string &q : quarantined)
            printf("quarantined copy: %s\n", q.c_str());
    }
    return v.status == ChecksumCheck::kValid || v.status == ChecksumCheck::kNoCompanion ? kOk : kFailed;
}

int Ini(Context &ctx) {
    std::vector<std::string> args;
    bool quoted = false, escape = false;
    for (const std::string &a : ctx.args) {
        if (a == "--quoted")
            quoted = true;
        else if (a == "--escape")
            escape = true;
        else
            args.push_back(a);
    }
    if (args.empty())
        return UsageError(ctx, "ini needs a subcommand: show, get, set or verify");
    const std::string sub = args[0];
    auto need = [&](size_t n, const char *what) { return args.size() == n ? 0 : UsageError(ctx, what); };
    try {
        if (sub == "show") {
            if (int rc = need(2, "ini show needs FILE"))
                return rc;
            return Show(ctx, TargetPath(args[1]));
        }
        if (sub == "get") {
            if (int rc = need(4, "ini get needs FILE SECTION KEY"))
                return rc;
            return Get(ctx, TargetPath(args[1]), args[2], args[3], escape);
        }
        if (sub == "set") {
            if (int rc = need(5, "ini set needs FILE SECTION KEY VALUE"))
                return rc;
            // A line break stored as it is would end the line and
            // start new entries or sections in the file: names never may
            // hold one, values only escaped.
            auto breaksLines = [](const std::string &t) { return t.find_first_of("\r\n") != std::string::npos; };
            if (breaksLines(args[2]) || breaksLines(args[3]) || args[2].find(']') != std::string::npos)
                return UsageError(ctx, "a section or key cannot hold a line break (or a section a ']')");
            if (breaksLines(args[4]) && !escape)
                return UsageError(ctx, "a value with a line break needs --escape");
            return Set(ctx, TargetPath(args[1]), args[2], args[3], args[4], quoted, escape);
        }
        if (sub == "verify") {
            if (int rc = need(2, "ini verify needs FILE"))
                return rc;
            return VerifyCommand(ctx, TargetPath(args[1]));
        }
    } catch (int) {
        return CallFailed("opening the file", E_FAIL);
    } catch (const std::exception &e) {
        fprintf(stderr, "vexctl: %s\n", e.what());
        return kFailed;
    }
    return UsageError(ctx, "unknown ini subcommand '" + sub + "'");
}

VEXCTL_COMMAND("ini", "ini show|get|set|verify FILE ...", "INI files and their checksum companions",
               "ini show FILE                   sections and entries as the INI engine reads them\n"
               "ini get FILE SECTION KEY        one value (--escape decodes escapes)\n"
               "ini set FILE SECTION KEY VALUE  set a value (--quoted stores it in quotes,\n"
               "                                --escape escapes it); a file with a checksum\n"
               "                                companion gets a fresh checksum, and is only\n"
               "                                changed when it matches its companion\n"
               "ini verify FILE                 compare the file with its companion: valid,\n"
               "                                mismatch, no companion or short companion, and\n"
               "                                list quarantined copies (FILE_MMDDYYYY.bad);\n"
               "                                exit 1 for a mismatch or short companion.\n"
               "                                Nothing is quarantined by verify.\n"
               "FILE is a target path (/c/zo-rt/system/kiv.ini) or a name in the system\n"
               "directory (kiv.ini).\n\n"
               "example:\n  vexctl ini get kiv.ini STORAGE ClientObjectCacheLimit\n"
               "  vexctl ini verify vexjar.ini\n",
               Ini);

} // namespace
} // namespace vexctl
