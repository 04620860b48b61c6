/*
 * The tracer: trace lines to a per-process log file, standard output and
 * standard error under one named lock, with a guard that stops file tracing
 * for good when the disk runs low.
 */
#include "trace/veTracer.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "vexplatform/target.h"
#include "zo/kel/AbsTime.h"
#include "zo/kel/NumberText.h"
#include "zo/kel/StringBase.h"
#include "zo/kel/osdep/AbsTimeToString.h"
#include "zo/kel/osdep/Mutex.h"

uint32_t veTracer::gs_traceMask = 0;

uint32_t gs_traceTarget = 0;
uint32_t gs_traceLowDiskThreshold = 0;
bool gs_traceLowDiskCondition = false;
FILE *gs_traceFileHandle = nullptr;
char gs_traceFilePath[256] = "";
char gs_traceFileName[256] = "";
zo::kel::osdep::Mutex *gs_traceSync = nullptr;
const char *const errOutput = "** Available disk space is below the desired threshold. Aborting tracing. **";

namespace {

// Holds the trace lock for one scope, exceptions included.
class TraceLock {
public:
    explicit TraceLock(zo::kel::osdep::Mutex &mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~TraceLock() { m_mutex.Unlock(); }
    TraceLock(const TraceLock &) = delete;
    TraceLock &operator=(const TraceLock &) = delete;

private:
    zo::kel::osdep::Mutex &m_mutex;
};

// The current local time as "YYYYMMDD HHMMSS" with `digits` fraction digits.
zo::kel::String8 LocalTimeText(uint32_t digits) {
    zo::kel::String text;
    zo::kel::osdep::AbsTimeToString(text, zo::kel::CurrentSystemTime(), u"%Y%m%d", u"%H%M%S", digits,
                                    zo::kel::osdep::kZoneLocal, false, nullptr,
                                    zo::kel::osdep::kDecimalSeparatorLocale);
    return zo::kel::String8(text.c_str());
}

// Free space below the threshold. A failed query (-1) counts as below.
bool DiskBelowThreshold() {
    return int64_t(veFreeDiskSpace(gs_traceFilePath)) < int64_t(gs_traceLowDiskThreshold);
}

// Sets the log file path from the directory, or leaves it empty when the
// directory is empty or the path would not fit the buffers.
void SetLogFilePath(const vexchar *directory, const char *fileName) {
    zo::kel::String8 path(directory);
    const size_t length = path.length();
    if (length == 0)
        return;
    const char last = path.c_str()[length - 1];
    const bool addSeparator = last != '/' && last != '\\';
    if (length + (addSeparator ? 1 : 0) >= sizeof gs_traceFilePath)
        return;
    if (addSeparator)
        path += '/';
    const size_t nameLength = strlen(fileName);
    if (path.length() + nameLength >= sizeof gs_traceFileName)
        return;
    memcpy(gs_traceFilePath, path.c_str(), path.length() + 1);
    memcpy(gs_traceFileName, path.c_str(), path.length());
    memcpy(gs_traceFileName + path.length(), fileName, nameLength + 1);
}

} // namespace

void veInitTracer(uint32_t mask, uint32_t target, const vexchar *directory, uint32_t threshold) {
    veTracer::gs_traceMask = mask;
    gs_traceLowDiskThreshold = threshold;
    gs_traceTarget = target;
    if (gs_traceSync)
        return;

    zo::kel::String8 stamp = LocalTimeText(0);
    char stampText[64];
    snprintf(stampText, sizeof stampText, "%s", stamp.c_str());
    if (strlen(stampText) > 8)
        stampText[8] = '_';
    char fileName[256];
    snprintf(fileName, sizeof fileName, "%s-KMRT-%08X.log", stampText, unsigned(getpid()));

    gs_traceSync = new zo::kel::osdep::Mutex(zo::kel::String(fileName));

    if ((target & kTraceTargetFile) && gs_traceFileName[0] == '\0' && directory)
        SetLogFilePath(directory, fileName);
}

void veShutdownTracer() {
    if (gs_traceFileHandle) {
        plat_fclose(gs_traceFileHandle);
        gs_traceFileHandle = nullptr;
    }
    delete gs_traceSync;
    gs_traceSync = nullptr;
}

int32_t veFreeDiskSpace(const char *directory) {
    if (!directory)
        return -1;
    int fd = plat_open(directory, O_RDONLY);
    if (fd < 0)
        return -1;
    int64_t count = -1;
    uint64_t reported = 0;
    if (plat_ioctl(fd, FIONFREE64, reinterpret_cast<intptr_t>(&reported)) == 0)
        count = int64_t(reported);
    plat_close(fd);
    if (count > 0x7FFFFFFF)
        return 0x7FFFFFFF;
    return int32_t(uint32_t(uint64_t(count)));
}

void veTracer::TraceOutput(const char *line) {
    if (gs_traceTarget & kTraceTargetFile) {
        if (!gs_traceFileHandle && !gs_traceLowDiskCondition && gs_traceFileName[0] != '\0') {
            if (gs_traceLowDiskThreshold != 0 && DiskBelowThreshold())
                gs_traceLowDiskCondition = true;
            else
                gs_traceFileHandle = plat_fopen(gs_traceFileName, "a");
        }
        if (gs_traceFileHandle) {
            const char *text = line;
            if (gs_traceLowDiskThreshold != 0 && DiskBelowThreshold()) {
                text = errOutput;
                gs_traceLowDiskCondition = true;
            }
            plat_fputs(text, gs_traceFileHandle);
            plat_fputs("\n", gs_traceFileHandle);
            plat_fflush(gs_traceFileHandle);
            if (gs_traceLowDiskCondition) {
                plat_fclose(gs_traceFileHandle);
                gs_traceFileHandle = nullptr;
            }
        }
    }
    if (gs_traceTarget & kTraceTargetStderr) {
        fputs(line, stderr);
        fputs("\n", stderr);
    }
    if (gs_traceTarget & kTraceTargetStdout)
        puts(line);
}

void veTracer::TraceOutput(char severity, const char *text, bool withContext) {
    zo::kel::osdep::Mutex *sync = gs_traceSync;
    if (!sync)
        return;
    // Exported: nothing thrown inside (the lock, a text conversion) reaches
    // the caller. The tracer cannot report its own failure; the line is
    // lost.
    try {
        TraceLock hold(*sync);

        // Fixed buffer: a plain line needs no heap; longer lines are cut.
        char line[2048];
        snprintf(line, sizeof line, "%c %s", severity, text ? text : "");
        TraceOutput(line);

        if (withContext) {
            zo::kel::String task;
            zo::kel::IntegerToString(task, uint32_t(taskIdSelf()), 16);
            zo::kel::String8 task8(task.c_str());
            zo::kel::String8 time8 = LocalTimeText(3);
            snprintf(line, sizeof line, "  Thread = 0x%s, Time = %s", task8.c_str(), time8.c_str());
            TraceOutput(line);
        }
    } catch (...) {
    }
}

uint32_t veTracer::GetTraceMask() { return gs_traceMask; }

void veTracer::TraceArgsHelper() {
    char buffer[1024];
    buffer[0] = '\0';
    const char *text = nullptr;
    // The object's own rendering is the caller's code: what it throws ends
    // the trace call here, not in the caller.
    try {
        text = GetString(buffer, sizeof buffer);
    } catch (...) {
        return;
    }
    buffer[sizeof buffer - 1] = '\0'; // in case the object filled it to the end
    TraceOutput(m_severity, text ? text : "", true);
}
