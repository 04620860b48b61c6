// vexctl guid: create, read, show and compare GUIDs.
#include <stdio.h>
#include <ctype.h>
#include <string.h>

#include <string>

#include "tools/vexctl/vexctl.h"
#include "vexutils/vexframe.h"
#include "vexutils/vexguid.h"

namespace vexctl {
namespace {

// Library-allocated text as UTF-8, freed.
std::string Take(vexchar *text) {
    // The text is copied into `s` before the library's buffer is released, so callers own a plain
    // string and never see the pointer.
    std::string s = Utf8(text);
    vexFree(text);
    return s;
}

// GUID text: 8-4-4-4-12 hex digits, in one pair of braces or none.
bool IsGuidText(const std::string &text) {
    std::string t = text;
    // Braces count only as a pair: 36 characters plus two make 38. Text with a single brace has
    // 37, is not stripped, and fails the length test that follows.
    if (t.size() == 38 && t.front() == '{' && t.back() == '}')
        t = t.substr(1, 36);
    if (t.size() != 36)
        return false;
    for (size_t i = 0; i < t.size(); ++i) {
        // The dashes follow groups of 8, 4, 4 and 4 digits: 8, then 8+1+4 = 13, 18 and 23. The
        // last 12 digits fill positions 24 to 35.
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // The cast matters for bytes above 127: isxdigit is undefined for a negative char.
        if (dash ? t[i] != '-' : !isxdigit((unsigned char)t[i]))
            return false;
    }
    return true;
}

// The GUID of `text`; false (with a message) when the text is not one.
bool ReadGuid(const std::string &text, GUID &out) {
    if (!IsGuidText(text)) {
        Failed("'" + text + "' is not a GUID ({XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, braces optional)", E_INVALIDARG);
        return false;
    }
    std::u16string w = Wide(text);
    // The conversion hands back a bare GUID and no status, so a bad text has to be turned away by
    // IsGuidText before this call.
    out = vexGuidFromString(w.c_str());
    return true;
}

int Print(const Context &ctx, const GUID &g) {
    std::string canonical = Take(vexGuidToString(g));
    std::string structure = Take(vexGuidToStructString(g));
    // An empty string is taken as a failed formatting. Both texts are tested before anything is
    // printed, so a failure leaves no partial output.
    if (canonical.empty() || structure.empty())
        return CallFailed("formatting the GUID", E_OUTOFMEMORY);
    if (ctx.options.json) {
        Json j;
        j.beginObject().key("guid").value(canonical).key("struct").value(structure);
        j.key("data1").value(g.Data1).key("data2").value((uint32_t)g.Data2).key("data3").value((uint32_t)g.Data3);
        j.key("data4").beginArray();
        // The bytes of Data4 are widened to uint32_t so that they are written as numbers, not as
        // characters.
        for (uint8_t b : g.Data4)
            j.value((uint32_t)b);
        j.endArray().endObject().print();
        return kOk;
    }
    printf("%s\n", canonical.c_str());
    Note(ctx, structure);
    return kOk;
}

int Guid(Context &ctx) {
    if (ctx.args.empty())
        return UsageError(ctx, "guid needs a subcommand: new, parse, struct or compare");
    const std::string sub = ctx.args[0];
    if (sub == "new") {
        if (ctx.args.size() != 1)
            return UsageError(ctx, "guid new takes no arguments");
        GUID g;
        HRESULT hr = vexCreateGuid(&g);
        if (FAILED(hr))
            return CallFailed("vexCreateGuid", hr);
        return Print(ctx, g);
    }
    if (sub == "parse" || sub == "struct") {
        if (ctx.args.size() != 2)
            return UsageError(ctx, "guid " + sub + " needs one GUID text");
        GUID g;
        // ReadGuid has already reported the bad text, so only the status is passed on.
        if (!ReadGuid(ctx.args[1], g))
            return kFailed;
        // With --json this branch is skipped and `struct` ends in Print, which gives the same
        // document as `parse`.
        if (sub == "struct" && !ctx.options.json) {
            std::string structure = Take(vexGuidToStructString(g));
            if (structure.empty())
                return CallFailed("vexGuidToStructString", E_OUTOFMEMORY);
            printf("%s\n", structure.c_str());
            return kOk;
        }
        return Print(ctx, g);
    }
    if (sub == "compare") {
        if (ctx.args.size() != 3)
            return UsageError(ctx, "guid compare needs two GUID texts");
        GUID a, b;
        // The second text is not looked at when the first is bad, so a single message appears.
        if (!ReadGuid(ctx.args[1], a) || !ReadGuid(ctx.args[2], b))
            return kFailed;
        int32_t order = vexDceGuidCompare(&a, &b);
        if (ctx.options.json) {
            Json j;
            j.beginObject().key("order").value(order).endObject().print();
        } else {
            printf("%d\n", order);
        }
        return kOk;
    }
    // These words repeat the tests above and the list in the command's registration; a new
    // subcommand belongs in all three.
    return UnknownWord(ctx, "guid subcommand", sub, {"new", "parse", "struct", "compare"});
}

VEXCTL_COMMAND(Command{"guid", "guid new|parse TEXT|struct TEXT|compare A B", "create, read and compare GUIDs",
               "guid new             a new GUID from the controller's GUID module (zorpcs.out)\n"
               "guid parse TEXT      the canonical text of a GUID (braces optional, any case)\n"
               "guid struct TEXT     the GUID as a C initialiser\n"
               "guid compare A B     -1, 0 or 1: the order of A and B (Data1, Data2, Data3, Data4)\n"
               "--json gives the text, the structure text and the fields.\n\n"
               "example:\n  vexctl guid parse 6b29fc40-ca47-1067-b31d-00dd010662da\n",
               {"new", "parse", "struct", "compare"}, {}, false, Guid});

} // namespace
} // namespace vexctl
