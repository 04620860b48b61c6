/* Shared between the files of the simulator; not part of its interface. */
#ifndef VEXPLATFORM_HOST_INTERNAL_H
#define VEXPLATFORM_HOST_INTERNAL_H

#include "vexplatform/simulator.h"

// True when an armed fault of `op` fires for the named object `name`.
bool plat_fault_fires_named(plat_op op, const char *name);

#endif
