/*
 * Basic types of the vexutils interface: result codes, text units, GUIDs
 * and the export macro. Usable from C and C++.
 *
 * HRESULT, BOOL, GUID and the result codes are the same as those of other
 * COM-style headers: each is defined here only when no header included
 * before has defined it (the usual _HRESULT_DEFINED and GUID_DEFINED
 * markers, a BOOL macro, a result-code macro), so the two can be used in
 * one translation unit.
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

#ifndef _HRESULT_DEFINED
#define _HRESULT_DEFINED
typedef int32_t HRESULT;
#endif
#if !defined(BOOL) && !defined(_WINDEF_) && !defined(_MINWINDEF_) && !defined(VEXUTILS_BOOL_DEFINED)
#define VEXUTILS_BOOL_DEFINED
typedef int32_t BOOL;
#endif
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define VEX_HRESULT(x) ((HRESULT)(uint32_t)(x))
#ifndef SUCCEEDED
#define SUCCEEDED(hr) ((HRESULT)(hr) >= 0)
#endif
#ifndef FAILED
#define FAILED(hr) ((HRESULT)(hr) < 0)
#endif

#ifndef S_OK
#define S_OK VEX_HRESULT(0x00000000u)
#endif
#ifndef S_FALSE
#define S_FALSE VEX_HRESULT(0x00000001u)
#endif
#ifndef E_NOTIMPL
#define E_NOTIMPL VEX_HRESULT(0x80004001u)
#endif
#ifndef E_NOINTERFACE
#define E_NOINTERFACE VEX_HRESULT(0x80004002u)
#endif
#ifndef E_POINTER
#define E_POINTER VEX_HRESULT(0x80004003u)
#endif
#ifndef E_FAIL
#define E_FAIL VEX_HRESULT(0x80004005u)
#endif
#ifndef E_UNEXPECTED
#define E_UNEXPECTED VEX_HRESULT(0x8000FFFFu)
#endif
#ifndef E_ACCESSDENIED
#define E_ACCESSDENIED VEX_HRESULT(0x80070005u)
#endif
#ifndef E_OUTOFMEMORY
#define E_OUTOFMEMORY VEX_HRESULT(0x8007000Eu)
#endif
#ifndef E_INVALIDARG
#define E_INVALIDARG VEX_HRESULT(0x80070057u)
#endif
/* Interface-specific results. */
#define VEX_E_NO_COMPONENT_FOR_BINDING_CLASS VEX_HRESULT(0x80040301u)
#define VEX_E_TYPE_HAS_NO_BINDING_CLASSES VEX_HRESULT(0x80040306u)
#define VEX_E_GUID_MODULE_LOAD_FAILED VEX_HRESULT(0x80040325u)
#define VEX_E_GUID_MODULE_NO_UUIDCREATE VEX_HRESULT(0x80040326u)

#ifndef GUID_DEFINED
#define GUID_DEFINED
typedef struct _GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} GUID;
#endif
#ifndef CLSID_DEFINED
#define CLSID_DEFINED
typedef GUID CLSID;
#endif
#ifndef IID_DEFINED
#define IID_DEFINED
typedef GUID IID;
#endif

/* The name of a result code the library returns ("E_FAIL" for 0x80004005),
 * or NULL for any other value. Needs no library: the codes are compared by
 * value, whatever macros defined them. */
static inline const char *vexResultName(HRESULT hr) {
    switch ((uint32_t)hr) {
    case 0x00000000u: return "S_OK";
    case 0x00000001u: return "S_FALSE";
    case 0x80004001u: return "E_NOTIMPL";
    case 0x80004002u: return "E_NOINTERFACE";
    case 0x80004003u: return "E_POINTER";
    case 0x80004005u: return "E_FAIL";
    case 0x8000FFFFu: return "E_UNEXPECTED";
    case 0x80070005u: return "E_ACCESSDENIED";
    case 0x8007000Eu: return "E_OUTOFMEMORY";
    case 0x80070057u: return "E_INVALIDARG";
    case 0x80040301u: return "VEX_E_NO_COMPONENT_FOR_BINDING_CLASS";
    case 0x80040306u: return "VEX_E_TYPE_HAS_NO_BINDING_CLASSES";
    case 0x80040325u: return "VEX_E_GUID_MODULE_LOAD_FAILED";
    case 0x80040326u: return "VEX_E_GUID_MODULE_NO_UUIDCREATE";
    default: return NULL;
    }
}

#endif
