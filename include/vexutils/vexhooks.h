/* Test points. */
#ifndef VEXUTILS_VEXHOOKS_H
#define VEXUTILS_VEXHOOKS_H

#include "vexutils/vexdefs.h"

VEX_BEGIN_C

/* 1 when `name` is the configured test point (after acting on it), else 0. */
VEXUTILS_API int vexTestHook(const char *name);

VEX_END_C

#endif
