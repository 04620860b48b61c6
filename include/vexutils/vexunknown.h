/*
 * IUnknown, the base of every interface the library hands out or calls:
 * QueryInterface, AddRef and Release in this slot order. C++ callers see an
 * abstract class; C callers see a pointer to a table of functions (lpVtbl)
 * with the object as first argument.
 */
#ifndef VEXUTILS_VEXUNKNOWN_H
#define VEXUTILS_VEXUNKNOWN_H

#include "vexutils/vexdefs.h"

#ifdef __cplusplus

#ifndef VEX_IUNKNOWN_DECLARED
#define VEX_IUNKNOWN_DECLARED
struct IUnknown {
    virtual HRESULT QueryInterface(const GUID &iid, void **object) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;
};
#endif

#else /* C */

typedef struct IUnknown IUnknown;
typedef struct IUnknownVtbl {
    HRESULT (*QueryInterface)(IUnknown *self, const GUID *iid, void **object);
    uint32_t (*AddRef)(IUnknown *self);
    uint32_t (*Release)(IUnknown *self);
} IUnknownVtbl;
struct IUnknown {
    const IUnknownVtbl *lpVtbl;
};

#endif /* __cplusplus */

VEX_BEGIN_C
/* {00000000-0000-0000-C000-000000000046} */
VEXUTILS_API extern const IID IID_IUnknown;
VEX_END_C

#endif
