/* Module identity and the fixed facts of this build. */
#ifndef VEXUTILS_VEXMODULE_H
#define VEXUTILS_VEXMODULE_H

#include "vexutils/vexdefs.h"

VEX_BEGIN_C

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
