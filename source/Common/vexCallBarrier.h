/*
 * The exception barrier of the exported layer: every exported function and
 * every interface method the library hands out runs its body inside
 * CallBarrier, so no C++ exception ever reaches a caller. An exception
 * becomes the call's failure result:
 *
 *   std::bad_alloc  E_OUTOFMEMORY, with the fatal out-of-memory report;
 *   anything else   E_FAIL (or the failure the call names),
 *
 * and, when the trace mask asks for failures (0x02), the trace line
 * "Exception in OPERATION: TEXT" (TEXT is what() of a std::exception,
 * "unknown exception" otherwise).
 */
#ifndef VEXUTILS_COMMON_VEXCALLBARRIER_H
#define VEXUTILS_COMMON_VEXCALLBARRIER_H

#include "vexutils/vexframe.h"

namespace vex {

/*
 * Only inside a catch handler: the result of the exception being handled,
 * as described above (`failure` for one that is not an allocation failure),
 * after its report. Never throws.
 */
HRESULT ResultOfCurrentException(const char *operation, HRESULT failure = E_FAIL) noexcept;

// body() as the call's result, or the result of the exception it throws.
template <class Body> HRESULT CallBarrier(const char *operation, Body &&body) noexcept {
    try {
        return body();
    } catch (...) {
        return ResultOfCurrentException(operation);
    }
}

// For calls whose result is a value, not an HRESULT: `fallback` when
// body() throws, after the same report.
template <class Value, class Body> Value CallBarrierOr(const char *operation, Value fallback, Body &&body) noexcept {
    try {
        return body();
    } catch (...) {
        (void)ResultOfCurrentException(operation); // the caller gets the fallback value
        return fallback;
    }
}

// For calls without a result: the exception ends the call, after the
// same report.
template <class Body> void CallBarrierVoid(const char *operation, Body &&body) noexcept {
    try {
        body();
    } catch (...) {
        (void)ResultOfCurrentException(operation); // nothing to hand back
    }
}

} // namespace vex

#endif
