/* Test points. */
#ifndef VEXUTILS_VEXHOOKS_H
#define VEXUTILS_VEXHOOKS_H

#include "vexutils/vexdefs.h"

VEX_BEGIN_C

/* 1 when `name` is the configured test point (after acting on it), else 0. */
VEXUTILS_API int vexTestHook(const char *name);
/* Reads the test-hook file "VEXHooks.ini" of the install directory into the
   hook state; only ever sets what the file names. Errors are swallowed. */
VEXUTILS_API void vexRefreshHook(void);

VEX_END_C

#endif
