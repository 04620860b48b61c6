/*
 * The console trace: error and warning lines on standard output, gated by
 * the console trace level (vexGetTraceFlags() & 3: 0 nothing, 1 errors,
 * 2 or 3 errors and warnings). It does not use the trace mask, the trace
 * lock or the log file.
 *
 *     vexConsoleTrace(kConsoleTraceError, "registrar lock failed");
 *     vexConsoleTracef(kConsoleTraceWarning, "fragment %s skipped", name);
 *
 * prints "<file>(<line>) : trace 0 <thread>: <message>\n" with the call
 * site's source path and line and pthread_self().
 */
#ifndef VEXUTILS_TRACE_VEXCONSOLETRACE_H
#define VEXUTILS_TRACE_VEXCONSOLETRACE_H

#include <stdint.h>

namespace vex {

enum ConsoleTraceLevel : int {
    kConsoleTraceError = 1,  // printed at trace level 1 and up
    kConsoleTraceWarning = 2 // printed at trace level 2 and up
};

// True when a message of `level` is printed at the current trace level.
bool ConsoleTraceEnabled(int level);

// Prints the line for an already formatted message. Messages are cut to
// 1023 bytes, the whole line to 2047.
void ConsoleTrace(int level, const char *file, long line, const char *message);

// Formats the message with printf rules first.
void ConsoleTraceFormat(int level, const char *file, long line, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

} // namespace vex

#define vexConsoleTrace(level, message) ::vex::ConsoleTrace((level), __FILE__, __LINE__, (message))
#define vexConsoleTracef(level, ...) ::vex::ConsoleTraceFormat((level), __FILE__, __LINE__, __VA_ARGS__)

#endif
