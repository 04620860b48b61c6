// Linked statically, alone: the library, the platform under it and the C++
// runtime from their archives (the test checks that the program needs no
// shared object at all). Converts GUID text and runs the registrar over the
// empty target the test lays out.
#include <vexutils/vexutils.h>

#include <cstdio>
#include <cstring>

int main() {
    static const vexchar text[] = u"{00000001-0002-0003-0405-060708090A0B}";
    GUID g = vexGuidFromString(text);
    vexchar *back = vexGuidToString(g);
    bool ok = g.Data2 == 2 && g.Data4[7] == 0x0B && back && std::memcmp(back, text, sizeof text) == 0;
    vexFree(back);
    ok = ok && std::strcmp(vexResultName(E_INVALIDARG), "E_INVALIDARG") == 0;
    ok = ok && std::strcmp(vexutilsVersion(), VEXUTILS_VERSION_STRING) == 0;
    // The start-up scan writes the registration database; the built-in data
    // dictionary is then listed.
    IvexRegistrar *registrar = nullptr;
    IvexEnumComponent *dictionaries = nullptr;
    _vexComponent2 record{};
    uint32_t fetched = 0;
    ok = ok && vexGetRegistrar(&registrar) == S_OK &&
         registrar->EnumComponents(vexComponentDataDictionary, &dictionaries) == S_OK &&
         dictionaries->Next(1, &record, &fetched) == S_OK && fetched == 1 && record.name;
    if (fetched)
        vexutilsFreeComponent2(&record);
    if (dictionaries)
        dictionaries->Release();
    if (registrar)
        registrar->Release();
    std::printf("%s static\n", ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
