/*
 * Internals of the registrar units that their tests reach.
 */
#ifndef VEXUTILS_PHARLAP_VEXREGISTRARINTERNAL_H
#define VEXUTILS_PHARLAP_VEXREGISTRARINTERNAL_H

#include <stdint.h>

namespace vex {

// The allocator of verDuplicateString (vexAlloc). Tests replace it to make
// a chosen string copy fail.
extern void *(*g_RegistrarStringAlloc)(int32_t size);

} // namespace vex

#endif
