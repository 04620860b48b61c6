/* What another COM-style header defines before vexutils' headers come in. */
#ifndef OTHER_COM_H
#define OTHER_COM_H
#include <stdint.h>
typedef int32_t HRESULT;
#define _HRESULT_DEFINED
#define BOOL int
#define S_OK ((HRESULT)0L)
#define E_FAIL ((HRESULT)0x80004005L)
typedef struct _GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} GUID;
#define GUID_DEFINED
#endif
