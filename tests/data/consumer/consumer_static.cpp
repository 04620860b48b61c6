// Links the static library and calls the same functions from C++.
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
    std::printf("%s static\n", ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
