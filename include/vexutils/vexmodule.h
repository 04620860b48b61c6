/* Module identity and the fixed facts of this build. */
#ifndef VEXUTILS_VEXMODULE_H
#define VEXUTILS_VEXMODULE_H

#include "vexutils/vexdefs.h"

VEX_BEGIN_C

/* The version of the library the program runs against, "MAJOR.MINOR.PATCH"
 * (a static text, never freed). It matches VEXUTILS_VERSION_STRING of the
 * headers the library was built from; compare it with the headers a program
 * was built against to tell which library it got at run time. */
VEXUTILS_API const char *vexutilsVersion(void);
/* Null-terminated array of "key=value" texts read by the version tools. */
VEXUTILS_API const char *const *nZOVersion_QNT_VEX_UTILS_getVersionStringArray(void);
/* The storage uses the ZORPC transport. */
VEXUTILS_API bool vexUseZORPC(void);
/* The storage runs stand-alone on this target. */
VEXUTILS_API bool vexStandAlone(void);
/* Does nothing on this target; the argument is not read. */
VEXUTILS_API HRESULT vexSetFileSecurity(const vexchar *path);

VEX_END_C

#endif
