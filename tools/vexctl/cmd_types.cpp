// vexctl version, types, type: the module's identity and the attribute
// type vocabulary.
#include <stdio.h>
#include <string.h>

#include <string>

#include "tools/vexctl/module_file.h"
#include "tools/vexctl/vexctl.h"
#include "vexutils/vexversion.h"
#include "vexutils/vexmodule.h"
#include "vexutils/vextypes.h"

namespace vexctl {
namespace {

/*
 * The controller's own library, from its module file: its version strings
 * and build flags as that file reports them; vexctl's own version apart.
 */
int Version(Context &ctx) {
    // Reads the module file once and reports from that one result in either format. The output
    // comes first and the verdict last, so a module that does not load is still described before
    // the command fails.
    if (!ctx.args.empty())
        return UsageError(ctx, "version takes no arguments");
    const ModuleFile m = ReadModuleFile(kModulePath);
    if (ctx.options.json) {
        Json j;
        j.beginObject().key("file").value(kModulePath).key("present").value(m.present);
        j.key("loadable").value(m.loadable).key("reason").valueOrNull(m.why);
        j.key("version_strings").beginArray();
        for (const std::string &s : m.strings) {
            // The split is at the first "=", so "a=b=c" gives the name "a" and the value "b=c". A
            // string without "=" is left out of the JSON, while the text output prints it as it
            // is.
            const size_t eq = s.find('=');
            if (eq != std::string::npos)
                j.beginObject().key("name").value(s.substr(0, eq)).key("value").value(s.substr(eq + 1)).endObject();
        }
        j.endArray();
        // The flags are null rather than false when the module did not load, so a reader can tell
        // "not known" from "off". The casts to void give both branches of the conditional the same
        // type.
        j.key("use_zorpc");
        m.loadable ? (void)j.value(m.useZorpc) : (void)j.null();
        j.key("stand_alone");
        m.loadable ? (void)j.value(m.standAlone) : (void)j.null();
        // This string was compiled into vexctl and does not come from the module file, so it can
        // differ from the version strings above.
        j.key("vexctl_version").value(VEXUTILS_VERSION_STRING);
        j.endObject().print();
    } else {
        // Absence is tested first, because the reason in m.why is meant for a file that is there
        // but does not load.
        printf("%s: %s\n", kModulePath,
               !m.present ? "absent (this controller has no module file of the library)"
                          : m.loadable ? "the controller's module" : m.why.c_str());
        for (const std::string &s : m.strings)
            printf("%s\n", s.c_str());
        if (m.loadable)
            printf("vexUseZORPC=%s\nvexStandAlone=%s\n", m.useZorpc ? "true" : "false", m.standAlone ? "true" : "false");
        printf("vexctl %s (the tool's own copy of the library)\n", VEXUTILS_VERSION_STRING);
    }
    // An absent module is a valid answer and ends in kOk; only a file that is present and does not
    // load makes the command fail.
    if (m.present && !m.loadable)
        return Failed(std::string(kModulePath) + ": " + m.why);
    return kOk;
}

// One attribute type with its names and codes, gathered once so that the JSON and the table are
// filled from the same values.
struct TypeRow {
    uint32_t value;
    std::string shortName, enumerator, vexType, neoDataType, neoTypeName, neoTypeString;
    uint32_t internalCode, externalCode;
};

// The initializers are matched to the fields by position. Six of them in a row are strings, so
// swapping two would still compile and would put names under the wrong heading. A new field must
// be added at the same place in both lists.
TypeRow Row(uint32_t v) {
    vexAttributeType t = (vexAttributeType)v;
    return TypeRow{v,
                   Utf8(vexAttributeTypeToString(t)),
                   Utf8(vexAttributeTypeToString2(t)),
                   Utf8(vexAttributeTypeToVexTypeString(t)),
                   Utf8(vexAttributeTypeToNeoDataTypeString(t)),
                   Utf8(vexAttributeTypeToNeoTypeName(t)),
                   Utf8(vexAttributeTypeToNeoTypeString(t)),
                   (uint32_t)vexAttributeTypeToInternalNeoDataType(t),
                   (uint32_t)vexAttributeTypeToExternalNeoDataType(t)};
}

// Writes one complete object, so it serves both as an array element in Types and as the whole
// document in Type. The codes are plain numbers here and hexadecimal in the table, and
// neo_type_name is given only here.
void RowJson(Json &j, const TypeRow &r) {
    j.beginObject();
    j.key("value").value(r.value);
    j.key("name").value(r.shortName);
    j.key("enumerator").value(r.enumerator);
    j.key("vex_type").value(r.vexType);
    j.key("neo_internal_code").value(r.internalCode);
    j.key("neo_external_code").value(r.externalCode);
    j.key("neo_data_type").value(r.neoDataType);
    j.key("neo_type_name").value(r.neoTypeName);
    j.key("neo_type_string").value(r.neoTypeString);
    j.endObject();
}

// The column widths must agree with those in PrintRow.
void PrintRowHeader() {
    printf("%-5s %-16s %-22s %-14s %-8s %-8s %-24s %s\n", "value", "name", "enumerator", "vex type",
           "neo int", "neo ext", "neo data type", "neo type");
}

// The two codes line up with the header because "0x%04X" takes 6 characters and 3 blanks follow,
// which equals the header's 8 wide column and its blank. A code above 0xFFFF would push the rest
// of the row to the right.
void PrintRow(const TypeRow &r) {
    printf("%-5u %-16s %-22s %-14s 0x%04X   0x%04X   %-24s %s\n", r.value, r.shortName.c_str(),
           r.enumerator.c_str(), r.vexType.c_str(), r.internalCode, r.externalCode, r.neoDataType.c_str(),
           r.neoTypeString.c_str());
}

// Prints the three tables from fixed numeric ranges, asking the library for the name of each
// value. A value added to one of the enumerations shows up only once the bound of its loops is
// raised, in the JSON half and in the text half.
int Types(Context &ctx) {
    if (!ctx.args.empty())
        return UsageError(ctx, "types takes no arguments");
    if (ctx.options.json) {
        Json j;
        j.beginObject().key("types").beginArray();
        // The bound is inclusive, which gives 15 rows. The text loop below and the range check in
        // Type use the same 14 and have to change with it.
        for (uint32_t v = 0; v <= 14; ++v)
            RowJson(j, Row(v));
        j.endArray();
        j.key("storage").beginArray();
        for (int s = 0; s <= 1; ++s)
            j.beginObject().key("value").value(s).key("name").value(Utf8(vexAttributeStorageToString((vexAttributeStorage)s))).endObject();
        j.endArray();
        j.key("clients").beginArray();
        for (int c = 0; c <= 2; ++c)
            j.beginObject().key("value").value(c).key("name").value(Utf8(vexClientToString((vexClient)c))).endObject();
        j.endArray().endObject().print();
        return kOk;
    }
    printf("attribute types:\n");
    PrintRowHeader();
    for (uint32_t v = 0; v <= 14; ++v)
        PrintRow(Row(v));
    printf("\nattribute storage classes:\n");
    for (int s = 0; s <= 1; ++s)
        printf("  %d %s\n", s, Utf8(vexAttributeStorageToString((vexAttributeStorage)s)).c_str());
    printf("\nclient kinds:\n");
    for (int c = 0; c <= 2; ++c)
        printf("  %d %s\n", c, Utf8(vexClientToString((vexClient)c)).c_str());
    return kOk;
}

// Takes its argument as a number if it parses as one and as a name otherwise, then shows the same
// row that Types would show for that value.
int Type(Context &ctx) {
    if (ctx.args.size() != 1)
        return UsageError(ctx, "type needs one NAME or NUMBER");
    const std::string &arg = ctx.args[0];
    uint32_t value;
    bool byNumber = ParseUnsigned(arg, value);
    if (!byNumber) {
        std::u16string w = Wide(arg);
        // The result 0 means that no name matched, so type 0 cannot be asked for by name, only as
        // the number 0.
        value = (uint32_t)vexAttributeTypeFromString(w.c_str());
        if (value == 0) {
            return Failed("'" + arg + "' is not the name of an attribute type", E_INVALIDARG);
        }
    } else if (value > 14) {
        // Only numbers come here: 14 is still accepted and 15 is refused. Without this check Row
        // would be asked about a value outside the tables.
        return Failed(std::to_string(value) + " is not an attribute type (0 to 14); it reads as unspecified",
                      E_INVALIDARG);
    }
    TypeRow r = Row(value);
    // The JSON is the bare object of the row, not an array with one element.
    if (ctx.options.json) {
        Json j;
        RowJson(j, r);
        j.print();
        return kOk;
    }
    PrintRowHeader();
    PrintRow(r);
    return kOk;
}

VEXCTL_COMMAND(Command{"version", "version", "the module's version strings and build flags",
               "The controller's own library, /c/zo-rt/system/vexutils.out: its version string\n"
               "array, one key=value a line, and its two build flags, as the module file\n"
               "reports them (loaded in a child process, as the controller's loader loads it);\n"
               "\"not a loadable module\" (exit 1) when it is not one, \"absent\" when there is\n"
               "none. Then vexctl's own version, apart.\n\nexample:\n  vexctl version\n",
               {}, {}, false, Version});
VEXCTL_COMMAND(Command{"types", "types", "the attribute type tables",
               "Prints every attribute type with its names and Neo codes, the attribute\n"
               "storage classes and the client kinds.\n\nexample:\n  vexctl types --json\n",
               {}, {}, false, Types});
VEXCTL_COMMAND(Command{"type", "type NAME|NUMBER", "one attribute type, by name or number",
               "Looks an attribute type up by a name the library accepts (\"i32\",\n"
               "\"reference array\", any letter case) or by its number (0 to 14).\n\n"
               "example:\n  vexctl type \"string array\"\n  vexctl type 12\n",
               {}, {}, false, Type});

} // namespace
} // namespace vexctl
