/*
 * What the loader runs when it loads and unloads vexutils.out. The module is
 * the library's objects linked whole (CMakeLists.txt); only this unit is the
 * module's own, so programs that link the objects directly (tests, vexctl)
 * decide themselves when the module's start runs.
 */
#include "source/Utilities/vexutils.h"

__attribute__((constructor)) static void vexutilsLoaded() { vex::ModuleStart(); }

__attribute__((destructor)) static void vexutilsUnloaded() { vex::ModuleStop(); }
