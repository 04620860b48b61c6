/*
 * The tracer's process-wide state and its start, stop and free-space
 * operations. Module start starts the tracer through veStartTracing
 * (veTraceConfig.h); module stop calls veShutdownTracer.
 */
#ifndef VEXUTILS_TRACE_VETRACER_H
#define VEXUTILS_TRACE_VETRACER_H

#include <stdint.h>
#include <stdio.h>

#include "vexutils/vextrace.h"

namespace zo {
namespace kel {
namespace osdep {
class Mutex;
}
} // namespace kel
} // namespace zo

// Trace target bits.
enum : uint32_t {
    kTraceTargetFile = 0x1,
    kTraceTargetStdout = 0x2,
    kTraceTargetStderr = 0x4
};

// Mask bits the library traces with itself.
enum : uint32_t {
    kTraceMaskFailure = 0x02,     // failures worth reporting
    kTraceMaskModuleStart = 0x20  // "vexutils: Process attach"
};

// Where lines go (kTraceTarget* bits).
extern uint32_t gs_traceTarget;
// Free-space threshold in bytes for the log file; 0 = no check.
extern uint32_t gs_traceLowDiskThreshold;
// Set once free space was found below the threshold; never cleared.
extern bool gs_traceLowDiskCondition;
// The open log file, or null.
extern FILE *gs_traceFileHandle;
// The log directory, ending in a separator; empty when there is none.
extern char gs_traceFilePath[256];
// The full log file path; empty until an initialisation selects the file
// target with a directory that fits.
extern char gs_traceFileName[256];
// The trace lock; null while the tracer is not initialised.
extern zo::kel::osdep::Mutex *gs_traceSync;
// The last line written to a log file whose disk runs low.
extern const char *const errOutput;

/*
 * Stores mask, target and threshold (every call). The first call after
 * start or shutdown also fixes the log file name,
 * "YYYYMMDD_HHMMSS-KMRT-PPPPPPPP.log" from the local time and the process
 * identifier, and creates the trace lock of that name; with the file target
 * and a directory it sets the log file path once. A directory that is empty
 * or does not fit gs_traceFilePath / gs_traceFileName gives no log file.
 * The file itself is opened by the first line traced. A failure to create
 * the lock throws and leaves the tracer uninitialised.
 */
void veInitTracer(uint32_t mask, uint32_t target, const vexchar *directory, uint32_t threshold);

// Closes the log file and destroys the trace lock; later lines go nowhere.
void veShutdownTracer();

// Free bytes on the file system of `directory` (a target path), capped at
// 0x7FFFFFFF; -1 when the directory cannot be opened or the query fails.
int32_t veFreeDiskSpace(const char *directory);

#endif
