/*
 * Allocates and frees blocks with malloc and free, and builds on them the copying, growing and
 * upper-casing of strings. Duplicate and append measure their input, allocate through vexAlloc and
 * report a failed allocation before returning E_OUTOFMEMORY. Their results belong to the caller,
 * who releases them with vexFree.
 */
#include "source/Common/vexframe.h"

#include <ctype.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "source/Common/vexTestPoints.h"
#include "vexutils/vexhooks.h"

namespace {
constexpr size_t kAppendStep = 360;
constexpr const char kDuplicateSignature[] = "HRESULT vexDuplicateString2(const wchar_t*, wchar_t**)";
constexpr const char kAppendSignature[] = "HRESULT vexAppendString2(wchar_t**, const wchar_t*, size_t*)";
} // namespace

extern "C" VEXUTILS_API void *vexAlloc(int32_t size) {
    if (size < 0)
        return nullptr;
    return malloc((size_t)size);
}

extern "C" VEXUTILS_API void vexFree(void *block) { free(block); }

// Frees what the record points to, not the record itself. The pointers keep their old values, so a
// second call on the same record would free them twice. The type decides which member of u is
// read.
extern "C" VEXUTILS_API HRESULT vexutilsFreeComponent2(_vexComponent2 *record) {
    if (!record)
        return S_OK;
    vexFree(record->name);
    vexFree(record->fileName);
    if (record->type == vexComponentDataDictionary) {
        vexFree(record->u.dictionary.dictText1);
        vexFree(record->u.dictionary.prefix);
        vexFree(record->u.dictionary.dictText2);
    } else if (record->type == vexComponentResourceExpert) {
        vexFree(record->u.resourceExpert.pnp);
    }
    return S_OK;
}

size_t vexStringLength(const vexchar *text) {
    size_t n = 0;
    if (text)
        while (text[n])
            ++n;
    return n;
}

HRESULT vexDuplicateString2(const vexchar *source, vexchar **out) {
    if (!source || !out)
        return E_POINTER;
    vexchar *copy = nullptr;
    if (!vexTestHook(vex::testpoints::kDuplicateString2)) {
        size_t count = vexStringLength(source);
        // vexAlloc takes a signed 32-bit size: a longer string cannot be copied.
        if (count < (size_t)INT32_MAX / sizeof(vexchar))
            copy = static_cast<vexchar *>(vexAlloc((int32_t)((count + 1) * sizeof(vexchar))));
        if (copy)
            memcpy(copy, source, (count + 1) * sizeof(vexchar));
    }
    // A test hook, an overlong string and a failed allocation all end here, with *out untouched.
    if (!copy) {
        vex::ReportFatalOutOfMemory(kDuplicateSignature);
        return E_OUTOFMEMORY;
    }
    *out = copy;
    return S_OK;
}

// Capacity counts vexchar units, not bytes. *string must come from vexAlloc, because growing frees
// it.
HRESULT vexAppendString2(vexchar **string, const vexchar *tail, size_t *capacity) {
    if (!string || !tail || !capacity)
        return E_POINTER;
    // There is no existing string to measure and append to: nothing the
    // caller owns may be touched, so this is refused like a null argument.
    if (!*string)
        return E_POINTER;
    size_t current = vexStringLength(*string);
    size_t tailLength = vexStringLength(tail);
    size_t needed = current + tailLength + 1;
    if (needed >= *capacity) {
        // With capacity 10, needing 10 gives one step and 370 units; needing 370 gives two steps
        // and 730.
        size_t steps = (needed - *capacity) / kAppendStep + 1; // smallest k with needed < capacity + 360k
        size_t grown = *capacity + kAppendStep * steps;
        vexchar *block = nullptr;
        if (!vexTestHook(vex::testpoints::kAppendString2) && grown < (size_t)INT32_MAX / sizeof(vexchar))
            block = static_cast<vexchar *>(vexAlloc((int32_t)(grown * sizeof(vexchar))));
        if (!block) {
            vex::ReportFatalOutOfMemory(kAppendSignature);
            return E_OUTOFMEMORY;
        }
        // The old block is released only after its text is copied; a failed allocation has already
        // returned, leaving string and capacity unchanged.
        memcpy(block, *string, (current + 1) * sizeof(vexchar));
        vexFree(*string);
        *string = block;
        *capacity = grown;
    }
    memcpy(*string + current, tail, (tailLength + 1) * sizeof(vexchar));
    return S_OK;
}

extern "C" VEXUTILS_API HRESULT vexWcsupr(vexchar *text) {
    if (!text || !text[0])
        return S_FALSE;
    // Units above 0xFF stay as they are, since toupper accepts only unsigned char values and EOF.
    for (vexchar *p = text; *p; ++p)
        if (*p <= 0xFF)
            *p = (vexchar)toupper((int)*p);
    return S_OK;
}

extern "C" VEXUTILS_API HRESULT vexStrupr(char *text) {
    if (!text || !text[0])
        return S_FALSE;
    // The cast keeps bytes above 0x7F from reaching toupper as negative numbers.
    for (char *p = text; *p; ++p)
        *p = (char)toupper((unsigned char)*p);
    return S_OK;
}
