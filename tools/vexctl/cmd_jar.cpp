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
#include "ini/CveIniInspect.h"
#include "tools/vexctl/checksum.h"
#include "tools/vexctl/vexctl.h"
#include "vexplatform/target.h"
#include "vexutils/vexframe.h"
#include "vexutils/vexguid.h"
#include "vexutils/vexsettings.h"

namespace vexctl {
namespace {


// A look at a jar that needs attention ends in status 1, after its output.
int LookEnds(const JarView &view) {
    // The state text goes into the failure message beside the path, so a caller prints its own
    // output first and returns this last. A view without attention gives kOk.
    return view.attention ? Failed(JarPath() + ": " + view.stateText) : kOk;
}

// Show is the one caller that passes true to ReadJar and the one that tests view.exists: here an
// absent jar is a state to describe, and it still ends in failure after the description.
int Show(const Context &ctx) {
    JarView view;
    // A nonzero result is returned as the command's status before the view is used, so no
    // half-filled view gets printed.
    if (int rc = ReadJar(ctx, view, true))
        return rc;
    const std::string path = JarPath();
    if (ctx.options.json) {
        Json j;
        j.beginObject().key("path").value(path).key("exists").value(view.exists);
        j.key("checksum");
        // Both arms are cast to void so that the conditional has one type whatever value() and
        // null() return. An absent jar gets null here, which keeps the key present in the output.
        view.exists ? (void)j.value(view.checksum) : (void)j.null();
        j.key("next_open").value(view.nextOpen);
        // Needs both conditions: an absent jar is reported as not valid even when the view asks
        // for no attention.
        j.key("valid").value(view.exists && !view.attention);
        j.key("next_endpoint");
        view.hasNextEndpoint ? (void)j.value(view.nextEndpoint) : (void)j.null();
        j.key("storages").beginArray();
        for (const auto &s : view.storages)
            j.beginObject().key("name").value(s.first).key("endpoint").value(s.second).endObject();
        j.endArray().key("server_processes").beginArray();
        for (const auto &p : view.processes) {
            int32_t pid = 0;
            j.beginObject().key("storage").value(p.first).key("process_id");
            // A process number that ParseSigned accepts becomes a JSON number; other text is kept
            // as a JSON string, so an odd entry stays visible. Readers of this output must accept
            // either type.
            ParseSigned(p.second, pid) ? (void)j.value(pid) : (void)j.value(p.second);
            j.endObject();
        }
        j.endArray().key("last_server_cookie");
        int32_t cookie = 0;
        // Three outcomes: a parsable cookie is a number, an unparsable one its raw text, a missing
        // one null. hasCookie is tested first, so view.cookie is parsed only when there is one.
        if (view.hasCookie && ParseSigned(view.cookie, cookie))
            j.value(cookie);
        else if (view.hasCookie)
            j.value(view.cookie);
        else
            j.null();
        j.key("server_identity");
        view.hasIdentity ? (void)j.value(view.identity) : (void)j.null();
        j.endObject().print();
    } else {
        printf("jar: %s\n", path.c_str());
        if (!view.exists) {
            printf("absent: no jar yet (the first call that needs it creates it)\n");
        } else {
            printf("checksum: %s\n", view.stateText.c_str());
            // This warning exists only in the text form; the JSON form has no key for
            // shownIsOpened, only next_open.
            if (!view.shownIsOpened)
                printf("contents as they stand (not what the next open produces):\n");
            // The string joined with NextAllocation() is a temporary that lives until the printf
            // statement ends, which is why c_str() may be taken here. Moving that pointer into a
            // variable first would leave it dangling.
            printf("next endpoint: %s\n",
                   view.hasNextEndpoint ? view.nextEndpoint.c_str() : ("(none: " + NextAllocation(view) + ")").c_str());
            printf("listed storages:%s\n", view.storages.empty() ? " (none)" : "");
            for (const auto &s : view.storages)
                printf("  %s = %s\n", s.first.c_str(), s.second.c_str());
            printf("server processes:%s\n", view.processes.empty() ? " (none)" : "");
            for (const auto &p : view.processes)
                printf("  %s = %s\n", p.first.c_str(), p.second.c_str());
            printf("last server cookie: %s\n", view.hasCookie ? view.cookie.c_str() : "(none)");
            printf("server identity: %s\n", view.hasIdentity ? view.identity.c_str() : "(none)");
        }
    }
    // Tested after both output forms, so JSON and text end with the same status, and before
    // LookEnds so that the message says the jar is absent.
    if (!view.exists)
        return Failed(path + ": absent (no jar yet)");
    return LookEnds(view);
}

// Unlike Show, it passes false to ReadJar and never tests view.exists, so it relies on a zero
// result meaning that the view can be listed.
int List(const Context &ctx) {
    JarView view;
    if (int rc = ReadJar(ctx, view, false))
        return rc;
    if (ctx.options.json) {
        Json j;
        j.beginObject().key("checksum").value(view.checksum).key("next_open").value(view.nextOpen);
        j.key("storages").beginArray();
        for (const auto &s : view.storages)
            j.beginObject().key("name").value(s.first).key("endpoint").value(s.second).endObject();
        j.endArray().key("next_allocation").value(NextAllocation(view)).endObject().print();
    } else {
        for (const auto &s : view.storages)
            printf("%s = %s\n", s.first.c_str(), s.second.c_str());
        // Only the text form needs this line; in JSON an empty storages array says the same.
        if (view.storages.empty())
            printf("(no listed storages)\n");
        printf("next allocation: %s\n", NextAllocation(view).c_str());
    }
    return LookEnds(view);
}

// Two separate paths: with peek the answer is worked out from a read view, without it the library
// is called and may change the jar. The name check comes before both, so a rejected name reaches
// neither.
int Endpoint(const Context &ctx, const std::string &name, bool peek) {
    if (int rc = CheckStorageName(ctx, name))
        return rc;
    if (peek) {
        // What a call would hand out, without the call.
        JarView view;
        if (int rc = ReadJar(ctx, view, false))
            return rc;
        bool listed = false;
        // WouldHandOut also sets listed, which then drives the listed key, its opposite allocates,
        // and the wording of the note. Keep this call ahead of all three.
        const std::string endpoint = WouldHandOut(view, name, listed);
        if (ctx.options.json) {
            Json j;
            j.beginObject().key("storage").value(name).key("endpoint").value(endpoint).key("listed").value(listed);
            j.key("allocates").value(!listed).key("checksum").value(view.checksum);
            j.key("next_open").value(view.nextOpen).endObject().print();
        } else {
            printf("%s\n", endpoint.c_str());
        }
        Note(ctx, listed ? "listed in the jar: a call returns it unchanged"
                         : "not listed: a call allocates it and advances NextEndpt");
        // The endpoint has already been printed, so a script must look at the status too: a jar
        // needing attention gives an answer and a failure.
        return LookEnds(view);
    }
    // Must precede the library call, which can advance NextEndpt; when HoldOff refuses, the
    // command ends with the jar not touched by it.
    if (!HoldOff(ctx, JarPath()))
        return kFailed;
    // Held in a named variable because the call below receives only a pointer into it.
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

// The pid was already parsed as a 32-bit number by Jar; no further range check is made here. There
// is no JSON result either: success is told through Note alone.
int AddPid(const Context &ctx, const std::string &name, int32_t pid) {
    if (int rc = CheckStorageName(ctx, name))
        return rc;
    if (!HoldOff(ctx, JarPath()))
        return kFailed;
    std::u16string wide = Wide(name);
    HRESULT hr = vexAddSvrProcessIDToJar(wide.c_str(), pid);
    if (FAILED(hr))
        return CallFailed("vexAddSvrProcessIDToJar", hr);
    // A command that only changes things is silent unless asked.
    Note(ctx, "[" + name + "] ServerProcessID = " + std::to_string(pid));
    return kOk;
}

int PrintCookie(const Context &ctx, int32_t cookie) {
    if (ctx.options.json) {
        Json j;
        j.beginObject().key("last_server_cookie").value(cookie).endObject().print();
    } else {
        printf("%d\n", int(cookie));
    }
    return kOk;
}

// Parses its own arguments, unlike the other subcommands: one word means look, three mean set. The
// look calls neither HoldOff nor the library's cookie functions.
int Cookie(const Context &ctx) {
    if (ctx.args.size() == 1) {
        // A look: read from the jar as the next open produces it; nothing
        // is stored (the library's own first read stores 0).
        JarView view;
        if (int rc = ReadJar(ctx, view, false))
            return rc;
        int32_t cookie = 0;
        // The conversion here is TargetStrtol, not the ParseSigned used by Show, so text that Show
        // prints raw still comes out as a number. Stored "42" gives 42; without a cookie the
        // initial 0 is printed.
        if (view.hasCookie)
            cookie = vex::TargetStrtol(view.cookie.c_str());
        else
            Note(ctx, "no cookie stored yet: the library's first read stores and gives 0");
        if (int rc = PrintCookie(ctx, cookie))
            return rc;
        return LookEnds(view);
    }
    int32_t cookie;
    // The order matters: the count is tested before args[1] and args[2] are indexed, and cookie is
    // assigned only by a successful parse. "jar cookie 42" has two words and fails on the count;
    // "jar cookie get 42" fails on the second word.
    if (ctx.args.size() != 3 || ctx.args[1] != "set" || !ParseSigned(ctx.args[2], cookie))
        return UsageError(ctx, "jar cookie takes nothing, or 'set N' with a 32-bit number N");
    if (!HoldOff(ctx, JarPath()))
        return kFailed;
    HRESULT hr = vexSetServerCookie(cookie);
    if (FAILED(hr))
        return CallFailed("vexSetServerCookie", hr);
    Note(ctx, "last server cookie set to " + std::to_string(cookie));
    return kOk;
}

// Shared by the stored and the newly created identity, so both look the same to a caller.
int PrintIdentity(const Context &ctx, const std::string &s) {
    if (ctx.options.json) {
        Json j;
        j.beginObject().key("server_identity").value(s).endObject().print();
    } else {
        printf("%s\n", s.c_str());
    }
    return kOk;
}

int Identity(const Context &ctx) {
    // Read as the next open produces the jar; only a jar without one has
    // it created (the library's first request does that), and never on top
    // of a quarantine.
    JarView view;
    if (int rc = ReadJar(ctx, view, false))
        return rc;
    // Comes before the hasIdentity test, so a jar needing attention prints no identity at all,
    // even if one was read; List and Cookie print first and fail afterwards.
    if (view.attention)
        return LookEnds(view);
    // The usual way out once an identity exists: no HoldOff and no library request.
    if (view.hasIdentity)
        return PrintIdentity(ctx, view.identity);
    if (!HoldOff(ctx, JarPath()))
        return kFailed;
    GUID identity;
    HRESULT hr = vexGetServerIdentity(&identity);
    if (FAILED(hr))
        return CallFailed("vexGetServerIdentity", hr);
    vexchar *text = vexGuidToString(identity);
    std::string s = Utf8(text);
    // The text is owned here and released with vexFree; s already holds its own copy, so the order
    // of these two steps must stay.
    vexFree(text);
    // vexGuidToString returns a pointer and no HRESULT, so an empty result is the sign of failure
    // and E_OUTOFMEMORY is supplied for the message.
    if (s.empty())
        return CallFailed("vexGuidToString", E_OUTOFMEMORY);
    return PrintIdentity(ctx, s);
}

// Checks the word count for each subcommand before handing over, so the handlers can index their
// arguments freely; Cookie is the exception and checks its own.
int Jar(Context &ctx) {
    if (ctx.args.empty())
        return UsageError(ctx, "jar needs a subcommand: show, list, endpoint, add-pid, cookie or identity");
    const std::string sub = ctx.args[0];
    // The count includes the subcommand itself: "list" alone gives 1, "endpoint store1" gives 2,
    // "add-pid store1 77" gives 3.
    const size_t n = ctx.args.size();
    // The option is registered for the whole jar command, so "jar list --peek" gets this far and
    // has to be refused here.
    if (ctx.has("--peek") && sub != "endpoint")
        return UsageError(ctx, "--peek belongs to jar endpoint");
    if (sub == "show") {
        if (n != 1)
            return UsageError(ctx, "jar show takes no arguments");
        return Show(ctx);
    }
    if (sub == "list") {
        if (n != 1)
            return UsageError(ctx, "jar list takes no arguments");
        return List(ctx);
    }
    if (sub == "endpoint") {
        if (n != 2)
            return UsageError(ctx, "jar endpoint needs one storage NAME");
        return Endpoint(ctx, ctx.args[1], ctx.has("--peek"));
    }
    if (sub == "add-pid") {
        int32_t pid;
        // The count is tested first, so args[2] exists when it is parsed, and pid has a value
        // whenever AddPid is reached.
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
    // This word list repeats the branches above and the list in the registration below; a new
    // subcommand has to be added in all three places.
    return UnknownWord(ctx, "jar subcommand", sub, {"show", "list", "endpoint", "add-pid", "cookie", "identity"});
}

// Ties the name, usage line, help text, subcommand words and accepted option to the Jar handler.
// The help states the exit status and what each form changes, so a change in a handler's behaviour
// needs a matching change here.
VEXCTL_COMMAND(Command{
    "jar", "jar show|list|endpoint NAME [--peek]|add-pid NAME PID|cookie [set N]|identity",
    "the offline-storage jar",
    "jar show               what the jar holds and its state (valid, interrupted save,\n"
    "                       no digest yet, damaged, ...) with what the library's next\n"
    "                       open does; an interrupted save shows the last completed\n"
    "                       one; exit 1 when damaged or absent (read only: nothing is\n"
    "                       created, spent or quarantined)\n"
    "jar list               the listed storages with their endpoints, and the next\n"
    "                       endpoint an allocation would hand out (read only)\n"
    "jar endpoint NAME      the endpoint of offline storage NAME: its listed value, or\n"
    "                       the next of the cycle 61901..62100 (which advances it);\n"
    "                       --peek shows what the call would hand out, changing nothing\n"
    "jar add-pid NAME PID   records the process number of NAME's server\n"
    "jar cookie             the last server cookie (read only; 0 when none is stored)\n"
    "jar cookie set N       stores N (decimal) as the last server cookie\n"
    "jar identity           the server's identity; a jar without one gets one created\n"
    "\n"
    "The jar is /c/zo-rt/system/vexjar.ini with its companion vexjar.ve5. Every\n"
    "change is saved with a fresh checksum under the jar's lock; a storage becomes\n"
    "listed only by an entry NAME = ENDPOINT written into [OfflineStorageSection]\n"
    "(for example with ini set), never by jar endpoint.\n"
    "\n"
    "example:\n  vexctl jar endpoint store1 --peek\n  vexctl jar cookie set 42\n  vexctl --json jar show\n",
    {"show", "list", "endpoint", "add-pid", "cookie", "identity"}, {"--peek"}, true, Jar});

} // namespace
} // namespace vexctl
