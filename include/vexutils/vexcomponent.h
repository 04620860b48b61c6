/* The component record exchanged with the registrar. */
#ifndef VEXUTILS_VEXCOMPONENT_H
#define VEXUTILS_VEXCOMPONENT_H

#include "vexutils/vexdefs.h"

typedef enum _vexComponentType {
    vexComponentDataDictionary = 2,
    vexComponentObjectExpert = 4,
    vexComponentResourceExpert = 5
} _vexComponentType;
typedef int32_t vexComponentTypeValue;

/*
 * The common members come first, in order; the type-specific members
 * follow in one union selected by `type`. `size` holds sizeof the record
 * as compiled (80 on the 32-bit controller).
 */
typedef struct _vexComponent2 {
    uint32_t size;
    int32_t typeVersion;
    int32_t type; /* a _vexComponentType value */
    vexchar *name;
    GUID id;
    vexchar *fileName;
    uint64_t extra64;
    uint32_t extra32;
    union {
        struct { /* type 2: data dictionary */
            uint32_t schemaVersion;
            vexchar *dictText1;
            vexchar *prefix;
            uint32_t fragmentRegistered;
            vexchar *dictText2;
            uint32_t lastInstalledSchemaVersion;
        } dictionary;
        struct { /* types 4, 6, 7: object experts */
            uint32_t expertValue1;
            uint32_t expertValue2;
        } expert;
        struct { /* type 5: resource expert */
            vexchar *pnp;
        } resourceExpert;
    } u;
} __attribute__((aligned(8))) _vexComponent2;
typedef _vexComponent2 vexComponent2;

#endif
