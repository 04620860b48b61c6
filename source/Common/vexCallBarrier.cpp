#include "source/Common/vexCallBarrier.h"

#include <stdio.h>

#include <exception>
#include <new>

#include "source/Common/vexframe.h"
#include "trace/veTracer.h"

namespace vex {

namespace {

void TraceException(const char *operation, const char *text) noexcept {
    if (!(veTracer::gs_traceMask & kTraceMaskFailure))
        return;
    char line[512];
    snprintf(line, sizeof line, "Exception in %s: %s", operation ? operation : "?", text ? text : "");
    try {
        veTracer::TraceOutput(' ', line, false);
    } catch (...) {
        // The trace is a courtesy; the result is what the caller gets.
    }
}

} // namespace

HRESULT ResultOfCurrentException(const char *operation, HRESULT failure) noexcept {
    try {
        throw;
    } catch (const std::bad_alloc &e) {
        TraceException(operation, e.what());
        try {
            ReportFatalOutOfMemory(operation);
        } catch (...) {
            // The lockdown signal could not be raised; the result still
            // says what happened.
        }
        return E_OUTOFMEMORY;
    } catch (const std::exception &e) {
        TraceException(operation, e.what());
    } catch (...) {
        TraceException(operation, "unknown exception");
    }
    return failure;
}

} // namespace vex
