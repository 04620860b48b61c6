/*
 * Internals of the registrar units: what more than one of them names, and
 * what their tests reach.
 */
#ifndef VEXUTILS_PHARLAP_VEXREGISTRARINTERNAL_H
#define VEXUTILS_PHARLAP_VEXREGISTRARINTERNAL_H

#include <stdint.h>

#include <string>

#include "source/Common/vexRegistrationNames.h"
#include "vexutils/vexframe.h"

class CveIniMgr;

namespace vex {

// The registrar's folder, which relative file names of the database are in.
constexpr const char kRegistrarSystemDirectory[] = "/c/zo-rt/system/";

// How the registrar reads the binding classes of one component file: the
// BINDING_CLASSES values of all its experts, joined with this separator
// (read whole, however long).
constexpr const char kBindingClassSeparator[] = ":";

/*
 * Loops of several steps report their first failure: `step` becomes the
 * result when it failed and no earlier step had. A step that succeeds
 * never hides an earlier failure; a loop with no step keeps S_OK.
 */
inline void NoteFirstFailure(HRESULT &result, HRESULT step) {
    if (SUCCEEDED(result) && FAILED(step))
        result = step;
}

// The allocator of verDuplicateString (vexAlloc). Tests replace it to make
// a chosen string copy fail.
extern void *(*g_RegistrarStringAlloc)(int32_t size);

} // namespace vex

#endif
