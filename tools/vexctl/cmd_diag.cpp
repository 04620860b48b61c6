// vexctl trace, hook: the trace flags and the test-hook configuration.
#include <stdio.h>

#include "source/Utilities/vexhooks.h"
#include "tools/vexctl/vexctl.h"
#include "vexutils/vexhooks.h"
#include "vexutils/vextrace.h"

namespace vexctl {
namespace {

const char *ConsoleLevelName(uint32_t level) {
    switch (level) {
    case 0: return "nothing";
    case 1: return "errors";
    default: return "errors and warnings";
    }
}

int Trace(Context &ctx) {
    if (ctx.args.size() != 1 || ctx.args[0] != "flags")
        return UsageError(ctx, "trace needs the subcommand flags");
    uint32_t flags = vexGetTraceFlags();
    uint32_t level = flags & 0x3;
    if (ctx.options.json) {
        Json j;
        j.beginObject().key("flags").value(flags).key("consoleLevel").value(level);
        j.key("clientFlags").value(flags >> 4).endObject().print();
        return kOk;
    }
    printf("flags=0x%08X\nconsole level=%u (%s)\nclient flags=0x%X\n", flags, level, ConsoleLevelName(level),
           flags >> 4);
    return kOk;
}

void ShowHook(const Context &ctx) {
    const vex::HookState &s = vex::hookState();
    if (ctx.options.json) {
        Json j;
        j.beginObject().key("Name").value(s.currentHookName);
        j.key("Crash").value(s.causeCrash).key("Hang").value(s.causeHang);
        j.key("HangTime").value(s.hangTimeInMSecs);
        j.key("SimulateMemoryAllocationFailure").value(s.simulateMemoryAllocationFailure);
        j.key("SimulateMemoryAllocationFailureAndThrow").value(s.simulateMemoryAllocationFailureAndThrow);
        j.key("MemoryAllocationFailure").value(s.causeMemoryAllocationFailure);
        j.endObject().print();
        return;
    }
    auto flag = [](bool b) { return b ? "true" : "false"; };
    printf("Name=%s\n", s.currentHookName.c_str());
    printf("Crash=%s\nHang=%s\nHangTime=%d\n", flag(s.causeCrash), flag(s.causeHang), s.hangTimeInMSecs);
    printf("SimulateMemoryAllocationFailure=%s\n", flag(s.simulateMemoryAllocationFailure));
    printf("SimulateMemoryAllocationFailureAndThrow=%s\n", flag(s.simulateMemoryAllocationFailureAndThrow));
    printf("MemoryAllocationFailure=%s\n", flag(s.causeMemoryAllocationFailure));
}

int Hook(Context &ctx) {
    if (ctx.args.size() != 1 || (ctx.args[0] != "show" && ctx.args[0] != "refresh"))
        return UsageError(ctx, "hook needs the subcommand show or refresh");
    // Each run of the tool is a new process, whose hook state starts empty:
    // both subcommands read VEXHooks.ini as the library would, and show
    // what a process that refreshes its hooks would act on.
    vexRefreshHook();
    ShowHook(ctx);
    return kOk;
}

VEXCTL_COMMAND("trace", "trace flags", "the trace flags of vextrace.txt",
               "Prints the trace flags that vexGetTraceFlags reads from the system\n"
               "directory's vextrace.txt: the console trace level (bits 0-1) and the\n"
               "client modules' flags (bits 4 and up).\n\nexample:\n  vexctl trace flags\n",
               Trace);
VEXCTL_COMMAND("hook", "hook show|refresh", "the test-hook configuration of VEXHooks.ini",
               "Reads VEXHooks.ini from the system directory with vexRefreshHook and prints\n"
               "the hook state it gives: which test point fires and what it does there.\n"
               "A tool run is a fresh process, so show and refresh print the same.\n\n"
               "example:\n  vexctl hook show --json\n",
               Hook);

} // namespace
} // namespace vexctl
