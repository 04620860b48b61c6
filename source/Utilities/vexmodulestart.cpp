/*
 * The module's start and stop.
 *
 * The loader runs ModuleStart when it loads vexutils.out and ModuleStop when
 * it unloads it (source/Utilities/module/). The order of the units is fixed
 * here, in one place, rather than left to the order in which the linker
 * happens to place static constructors:
 *
 *   start: this unit (tracer symbols, trace options for "vex", the start
 *          message, the registrar lock), the test-hook unit, the foundation
 *          (symbol loader), the tracer unit, the path unit;
 *   stop:  this unit (trace file), then the path unit; the registrar lock,
 *          the test-hook state, the symbol loader and the tracer's mask stay
 *          until the module is unloaded (function-local statics, made on
 *          first use whether or not the start ran).
 */
#include <new>

#include "source/Utilities/vexhooks.h"
#include "source/Utilities/vexutils.h"
#include "trace/veTraceConfig.h"
#include "trace/veTracer.h"
#include "zo/kel/osdep/CriticalSection.h"
#include "zo/kel/osdep/RTSymbolLoader.h"

namespace vex {

// g_RegistrarGuard (vexregistrarentry.cpp): made on first use; the start
// only asks for it before any caller can.
zo::kel::osdep::CriticalSection &RegistrarGuard();

void PathUnitStart();
void PathUnitStop();

namespace {
bool s_started = false;
}

void ModuleStart() {
    if (s_started)
        return;
    s_started = true;

    // This unit: identity and start.
    vexExportTracerSymbols();
    veStartTracing("vex");
    if (veTracer::gs_traceMask & kTraceMaskModuleStart)
        veTracer::TraceOutput(' ', "vexutils: Process attach", false);
    RegistrarGuard();

    // The test-hook unit: no test point fires until the hook file is read.
    hookState() = HookState();

    // The foundation: the symbol loader resolves its names before any
    // caller thread can race to do it.
    zo::kel::osdep::RTSymbolLoader::instance();

    // The path unit: the lock of the one-time path set-up.
    PathUnitStart();
}

void ModuleStop() {
    if (!s_started)
        return;
    s_started = false;
    veShutdownTracer();
    PathUnitStop();
}

} // namespace vex
