/*
 * vexdemodict.out: a demonstration data dictionary.
 *
 * A data dictionary module tells the storage which attributes its objects
 * carry. This one holds a fixed table of attribute names and identifiers
 * and exports two functions with C linkage:
 *
 *   const char *vexDemoDictName(void)           - the dictionary's name
 *   int32_t vexDemoDictLookup(const char *name) - the identifier of an
 *       attribute (names compared without regard to ASCII case), or -1
 */
#include <stddef.h>
#include <stdint.h>

#define VEXDEMODICT_API __attribute__((visibility("default")))

struct Attribute {
    const char *name;
    int32_t id;
};

static const struct Attribute s_attributes[] = {
    {"Name", 0x00010001},
    {"Description", 0x00010002},
    {"SerialNumber", 0x00010003},
    {"Location", 0x00010004},
    {"FirmwareVersion", 0x00010005},
};

static int upper(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

static int equalNoCase(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b)
        if (upper((unsigned char)*a) != upper((unsigned char)*b))
            return 0;
    return *a == *b;
}

VEXDEMODICT_API const char *vexDemoDictName(void) { return "VEX demonstration dictionary"; }

VEXDEMODICT_API int32_t vexDemoDictLookup(const char *name) {
    size_t i;
    if (!name)
        return -1;
    for (i = 0; i < sizeof s_attributes / sizeof s_attributes[0]; ++i)
        if (equalNoCase(name, s_attributes[i].name))
            return s_attributes[i].id;
    return -1;
}
