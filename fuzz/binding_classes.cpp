// Fuzzes the binding-class parser and the multimaps filled from it.
//
// Input: the text (8-bit bytes widened one to one, and, for odd lengths,
// pairs of bytes as 16-bit units).
//
// Checked: no crash or sanitizer report and prompt return whatever the
// counts say; every parsed component's classes reach the multimap once,
// so adding the same component twice changes nothing, and every class of
// a component finds it.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "source/Common/vexBindingClasses.h"
#include "vexutils/vexframe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zo::kel::String text;
    if (size % 2 == 0) {
        for (size_t i = 0; i < size; ++i)
            text.append(1, char16_t(data[i]));
    } else {
        for (size_t i = 0; i + 1 < size; i += 2)
            text.append(1, char16_t(data[i] | (data[i + 1] << 8)));
    }
    CvexBindingClasses classes(text);
    zo::kel::Vector<GUID> components = classes.GetComponentVector();
    vexBindingClassMap map;
    for (const GUID &id : components) {
        _vexComponent2 record;
        memset(&record, 0, sizeof record);
        record.id = id;
        vexAddBindingClasses(&record, classes, map);
        const size_t before = map.size();
        vexAddBindingClasses(&record, classes, map);
        if (map.size() != before)
            abort();
        zo::kel::Vector<GUID> list;
        classes.Find(id, list);
        for (const GUID &bindingClass : list) {
            uint32_t count = 0;
            GUID *served = nullptr;
            if (vexGetComponentsForBindingClass(bindingClass, &count, map, &served) != S_OK)
                abort();
            bool found = false;
            for (uint32_t i = 0; i < count; ++i)
                found = found || vex::GuidsEqual(served[i], id);
            vexFree(served);
            if (!found)
                abort();
        }
    }
    return 0;
}
