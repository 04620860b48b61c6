/* Memory and string functions of the exported call frame. */
#ifndef VEXUTILS_VEXFRAME_H
#define VEXUTILS_VEXFRAME_H

#include "vexutils/vexcomponent.h"
#include "vexutils/vexdefs.h"

VEX_BEGIN_C

/* A block of `size` bytes from the C heap; null for a negative size or when the heap is exhausted. */
VEXUTILS_API void *vexAlloc(int32_t size);
/* Frees a block from vexAlloc; null does nothing. */
VEXUTILS_API void vexFree(void *block);
/* Frees the string members of a record filled by the registrar. Always S_OK. */
VEXUTILS_API HRESULT vexutilsFreeComponent2(_vexComponent2 *record);
/* Upper-cases in place; S_FALSE for a null or empty string. */
VEXUTILS_API HRESULT vexWcsupr(vexchar *text);
VEXUTILS_API HRESULT vexStrupr(char *text);

VEX_END_C

#endif
