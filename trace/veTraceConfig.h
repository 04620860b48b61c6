/*
 * Trace configuration: the tracer options of vediag.ini, the log directory
 * and the second names of the tracer's symbols.
 *
 * Module start runs, in this order:
 *     vexExportTracerSymbols();
 *     veStartTracing("vex");
 *     if (veTracer::gs_traceMask & kTraceMaskModuleStart)
 *         veTracer::TraceOutput(' ', "vexutils: Process attach", false);
 * and module stop calls veShutdownTracer() (trace/veTracer.h).
 */
#ifndef VEXUTILS_TRACE_VETRACECONFIG_H
#define VEXUTILS_TRACE_VETRACECONFIG_H

#include <stdint.h>

#include "ini/IniEngine.h"
#include "vexutils/vexdefs.h"
#include "vexutils/vextrace.h"

/*
 * Starts the tracer for `component`: makes sure the log directory
 * /c/tmp/KIV/Logs exists, reads the options of the component from
 * /c/zo-rt/system/vediag.ini and calls veInitTracer with them. A directory
 * that cannot be created leaves the tracer running without a log file. A
 * failure to create the trace lock throws (the tracer stays silent).
 */
void veStartTracing(const char *component);

/*
 * Whether the process writes a log file of its own: yes (a storage process
 * logs to /c/tmp/KIV/Logs) unless the environment holds VEX_PROCESS_LOG=0,
 * which a tool that runs the library for one command sets before the
 * module's start (and before it loads a module file to look at it). Without
 * the file the log directory is neither created nor written; the other
 * targets of the options (standard output, standard error) still apply.
 */
extern const char kProcessLogVariable[]; // "VEX_PROCESS_LOG"
bool veProcessLogFileWanted();

/*
 * The tracer options of `section`: mask ("Severity", default 1), target
 * ("Target", default 1 = log file) and low-disk threshold
 * ("LowDiskThreshold", default 0 = none). Each key that the section does not
 * hold as an unsigned number is taken from "AllComponents", else it keeps
 * its default. A null document or section reads as empty.
 */
void veReadTracerOptions(IniStructForwardReferenceTag *document, const char *section, uint32_t *mask,
                         uint32_t *target, uint32_t *threshold);

// Creates the directory with every missing parent unless it exists: S_OK,
// or E_ACCESSDENIED when that failed (or the directory is null or empty).
HRESULT veEnsureLogDirectory(const vexchar *directory);

// Adds the vex_veTracer aliases of veTracer's three exported operations to
// the system symbol table, in the group of the module vexutils.out (0 when
// it is not loaded). A name missing from the table gets no alias.
void vexExportTracerSymbols();

// The symbol names and their aliases, ended by an empty pair.
struct TracerSymbolAlias {
    const char *name;
    const char *alias;
};
extern const TracerSymbolAlias g_TracerSymbols[];

#endif
