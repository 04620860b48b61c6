/*
 * Basic types of the vexutils interface: result codes, text units, GUIDs
 * and the export macro. Usable from C and C++.
 */
#ifndef VEXUTILS_VEXDEFS_H
#define VEXUTILS_VEXDEFS_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#include <uchar.h>
#endif

#ifdef __cplusplus
#define VEX_EXTERN_C extern "C"
#define VEX_BEGIN_C extern "C" {
#define VEX_END_C }
#else
#define VEX_EXTERN_C
#define VEX_BEGIN_C
#define VEX_END_C
#endif

/* Marks a name that vexutils.out exports. */
#define VEXUTILS_API __attribute__((visibility("default")))

/* One code unit of wide text: 16 bits, as on the controller. */
typedef char16_t vexchar;

typedef int32_t HRESULT;
typedef int32_t BOOL;
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define VEX_HRESULT(x) ((HRESULT)(uint32_t)(x))
#define SUCCEEDED(hr) ((HRESULT)(hr) >= 0)
#define FAILED(hr) ((HRESULT)(hr) < 0)

#define S_OK VEX_HRESULT(0x00000000u)
#define S_FALSE VEX_HRESULT(0x00000001u)
#define E_NOTIMPL VEX_HRESULT(0x80004001u)
#define E_NOINTERFACE VEX_HRESULT(0x80004002u)
#define E_POINTER VEX_HRESULT(0x80004003u)
#define E_FAIL VEX_HRESULT(0x80004005u)
#define E_UNEXPECTED VEX_HRESULT(0x8000FFFFu)
#define E_ACCESSDENIED VEX_HRESULT(0x80070005u)
#define E_OUTOFMEMORY VEX_HRESULT(0x8007000Eu)
#define E_INVALIDARG VEX_HRESULT(0x80070057u)
/* Interface-specific results. */
#define VEX_E_NO_COMPONENT_FOR_BINDING_CLASS VEX_HRESULT(0x80040301u)
#define VEX_E_TYPE_HAS_NO_BINDING_CLASSES VEX_HRESULT(0x80040306u)
#define VEX_E_GUID_MODULE_LOAD_FAILED VEX_HRESULT(0x80040325u)
#define VEX_E_GUID_MODULE_NO_UUIDCREATE VEX_HRESULT(0x80040326u)

typedef struct _GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} GUID;
typedef GUID CLSID;
typedef GUID IID;

#endif
