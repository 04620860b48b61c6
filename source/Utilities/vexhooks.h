/*
 * The module's test-hook state and the heap exhauster behind vexTestHook.
 * The state is filled from the test-hook file (vexRefreshHook); with the
 * state as at module start no named test point fires.
 */
#ifndef VEXUTILS_VEXHOOKS_INTERNAL_H
#define VEXUTILS_VEXHOOKS_INTERNAL_H

#include <stdint.h>

#include <string>

#include "vexutils/vexhooks.h"

namespace vex {

struct HookState {
    std::string currentHookName;
    bool causeCrash = false;
    bool causeHang = false;
    int32_t hangTimeInMSecs = 0x7FFFFFFF;
    bool simulateMemoryAllocationFailure = false;
    bool simulateMemoryAllocationFailureAndThrow = false;
    bool causeMemoryAllocationFailure = false;
};

// The module-wide hook state (no lock: vexTestHook only reads it).
HookState &hookState();

// Allocates ever-growing blocks until the heap refuses, and never frees
// them. State is kept between calls.
void exhaustMemory();

} // namespace vex

#endif
