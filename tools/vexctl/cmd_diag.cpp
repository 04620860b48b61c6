// vexctl trace, hook: the trace flags and the test-hook configuration.
#include <stdio.h>
#include <sys/stat.h>

#include <string>

#include "source/Utilities/vexhooks.h"
#include "tools/vexctl/checksum.h"
#include "tools/vexctl/vexctl.h"
#include "vexplatform/target.h"
#include "vexutils/vexhooks.h"
#include "vexutils/vextrace.h"

namespace vexctl {
namespace {

// The caller masks the level with 0x3, so the default case covers 2 and 3.
const char *ConsoleLevelName(uint32_t level) {
    switch (level) {
    case 0: return "nothing";
    case 1: return "errors";
    default: return "errors and warnings";
    }
}

// True for anything plat_stat can reach under that name, a folder included; false on every stat
// failure, not just for a missing file.
bool Present(const char *name) {
    struct stat st;
    return plat_stat((std::string(kSystemDir) + "/" + name).c_str(), &st) == 0;
}

int Trace(Context &ctx) {
    if (ctx.args.empty())
        return UsageError(ctx, "trace needs the subcommand flags");
    // The checks run from missing to wrong to surplus words; args[0] may be read here only because
    // the empty case has returned.
    if (ctx.args[0] != "flags")
        return UnknownWord(ctx, "trace subcommand", ctx.args[0], {"flags"});
    if (ctx.args.size() != 1)
        return UsageError(ctx, "trace flags takes no arguments");
    // Asked separately because vexGetTraceFlags returns a value in either case and does not say
    // where it came from. The note goes to stderr, which keeps JSON on stdout parseable.
    bool present = Present("vextrace.txt");
    if (!present)
        fprintf(stderr, "vexctl: %s/vextrace.txt: absent; these are the defaults\n", kSystemDir);
    uint32_t flags = vexGetTraceFlags();
    // The low two bits are the level, and the shift by four below gives the client flags. For 0x25
    // the level is 1 ("errors") and the client flags are 0x2; bit 2, also set there, shows up only
    // in the raw flags value.
    uint32_t level = flags & 0x3;
    if (ctx.options.json) {
        Json j;
        j.beginObject().key("file").value(std::string(kSystemDir) + "/vextrace.txt").key("present").value(present);
        j.key("flags").value(flags).key("console_level").value(level);
        j.key("client_flags").value(flags >> 4).endObject().print();
        return kOk;
    }
    printf("flags=0x%08X\nconsole level=%u (%s)\nclient flags=0x%X\n", flags, level, ConsoleLevelName(level),
           flags >> 4);
    return kOk;
}

// Prints the process-wide hook state as it stands and reads no file, so Hook must have refreshed
// it beforehand. `present` only feeds the JSON output.
void ShowHook(const Context &ctx, bool present) {
    const vex::HookState &s = vex::hookState();
    if (ctx.options.json) {
        Json j;
        j.beginObject().key("file").value(std::string(kSystemDir) + "/VEXHooks.ini").key("present").value(present);
        j.key("name").value(s.currentHookName);
        j.key("crash").value(s.causeCrash).key("hang").value(s.causeHang);
        j.key("hang_time").value(s.hangTimeInMSecs);
        j.key("simulate_memory_allocation_failure").value(s.simulateMemoryAllocationFailure);
        j.key("simulate_memory_allocation_failure_and_throw").value(s.simulateMemoryAllocationFailureAndThrow);
        j.key("memory_allocation_failure").value(s.causeMemoryAllocationFailure);
        j.endObject().print();
        return;
    }
    // printf needs words for the flags, while the JSON branch passes the bools themselves.
    auto flag = [](bool b) { return b ? "true" : "false"; };
    printf("Name=%s\n", s.currentHookName.c_str());
    printf("Crash=%s\nHang=%s\nHangTime=%d\n", flag(s.causeCrash), flag(s.causeHang), s.hangTimeInMSecs);
    printf("SimulateMemoryAllocationFailure=%s\n", flag(s.simulateMemoryAllocationFailure));
    printf("SimulateMemoryAllocationFailureAndThrow=%s\n", flag(s.simulateMemoryAllocationFailureAndThrow));
    printf("MemoryAllocationFailure=%s\n", flag(s.causeMemoryAllocationFailure));
}

int Hook(Context &ctx) {
    if (ctx.args.empty())
        return UsageError(ctx, "hook needs the subcommand show or refresh");
    if (ctx.args[0] != "show" && ctx.args[0] != "refresh")
        return UnknownWord(ctx, "hook subcommand", ctx.args[0], {"show", "refresh"});
    if (ctx.args.size() != 1)
        return UsageError(ctx, "hook " + ctx.args[0] + " takes no arguments");
    // Each run of the tool is a new process, whose hook state starts empty:
    // both subcommands read VEXHooks.ini as the library would, and show
    // what a process that refreshes its hooks would act on. The file is
    // inspected first: an absent one is reported (and not created), one the
    // library could not read is reported (and not quarantined).
    const std::string path = std::string(kSystemDir) + "/VEXHooks.ini";
    bool present;
    {
        Inspected in;
        if (!Inspect(ctx, path, in))
            return kFailed;
        present = in.view->Exists();
        // Unusable counts an absent file as a failure, but here absence is a normal answer that
        // ends in kOk, so it is asked only when the file exists.
        if (present)
            if (int rc = Unusable(*in.view))
                return rc;
    }
    if (present)
        vexRefreshHook();
    else
        fprintf(stderr, "vexctl: %s: absent; no test point is configured\n", path.c_str());
    ShowHook(ctx, present);
    return kOk;
}

// The braced lists after the help text are the subcommands and the options; trace has none of the
// latter. Trace checks the word "flags" itself too, so a new subcommand has to be added in both
// places.
VEXCTL_COMMAND(Command{"trace", "trace flags", "the trace flags of vextrace.txt",
               "Prints the trace flags that vexGetTraceFlags reads from the system\n"
               "directory's vextrace.txt: the console trace level (bits 0-1) and the\n"
               "client modules' flags (bits 4 and up). An absent file is reported, and\n"
               "the defaults shown.\n\nexample:\n  vexctl trace flags\n",
               {"flags"}, {}, true, Trace});
// Both subcommands lead to the same function, which tests the words again; a third one needs
// adding here, in Hook's test and in its error texts.
VEXCTL_COMMAND(Command{"hook", "hook show|refresh", "the test-hook configuration of VEXHooks.ini",
               "Reads VEXHooks.ini from the system directory with vexRefreshHook and prints\n"
               "the hook state it gives: which test point fires and what it does there.\n"
               "A tool run is a fresh process, so show and refresh print the same.\n\n"
               "An absent file is reported and not created.\n\n"
               "example:\n  vexctl hook show --json\n",
               {"show", "refresh"}, {}, true, Hook});

} // namespace
} // namespace vexctl
