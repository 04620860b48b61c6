/*
 * The console trace: one printf of a formatted line when the console trace
 * level asks for the message's level.
 */
#include "trace/vexConsoleTrace.h"

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>

#include "vexutils/vextrace.h"

namespace vex {

namespace {

const size_t kMessageBytes = 1024;
const size_t kLineBytes = 2048;

void PrintLine(const char *file, long line, const char *message) {
    char text[kLineBytes];
    snprintf(text, sizeof text, "%s(%ld) : trace %d %ld: %s\n", file ? file : "", line, 0, long(pthread_self()),
             message ? message : "");
    printf("%s", text);
}

} // namespace

bool ConsoleTraceEnabled(int level) {
    const int traceLevel = int(vexGetTraceFlags() & 3);
    return traceLevel >= (level < 1 ? 1 : level);
}

void ConsoleTrace(int level, const char *file, long line, const char *message) {
    if (!ConsoleTraceEnabled(level))
        return;
    char cut[kMessageBytes];
    snprintf(cut, sizeof cut, "%s", message ? message : "");
    PrintLine(file, line, cut);
}

void ConsoleTraceFormat(int level, const char *file, long line, const char *format, ...) {
    if (!ConsoleTraceEnabled(level))
        return;
    // Without a format the line has no message.
    char message[kMessageBytes] = "";
    if (format) {
        va_list args;
        va_start(args, format);
        vsnprintf(message, sizeof message, format, args);
        va_end(args);
    }
    PrintLine(file, line, message);
}

} // namespace vex
