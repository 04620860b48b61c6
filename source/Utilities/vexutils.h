/*
 * Module identity, install paths and module start and stop.
 */
#ifndef VEXUTILS_UTILITIES_VEXUTILS_H
#define VEXUTILS_UTILITIES_VEXUTILS_H

#include "vexutils/vexmodule.h"

namespace vex {

// Sets up the install paths once (guarded by g_KivInitCS).
void KivInitialize();

// The storage's install path ("/c/zo-rt/system") as 8-bit text, or null
// while it is empty.
const char *GetInstallPathAnsi();

// The module's start and stop, in the order of its units; run by the
// loader when vexutils.out is loaded and unloaded, and by programs linked
// with the library's objects directly.
void ModuleStart();
void ModuleStop();

} // namespace vex

#endif
