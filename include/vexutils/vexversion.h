/*
 * The version of vexutils these headers belong to. The build reads its
 * version from this file.
 */
#ifndef VEXUTILS_VEXVERSION_H
#define VEXUTILS_VEXVERSION_H

#define VEXUTILS_VERSION_MAJOR 18
#define VEXUTILS_VERSION_MINOR 5
#define VEXUTILS_VERSION_PATCH 0
#define VEXUTILS_VERSION_STRING "18.5.0"
/* One number that grows with every release: 180500 for 18.5.0. */
#define VEXUTILS_VERSION (VEXUTILS_VERSION_MAJOR * 10000 + VEXUTILS_VERSION_MINOR * 100 + VEXUTILS_VERSION_PATCH)

#endif
