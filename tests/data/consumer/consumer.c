/* Calls the module's exported functions through the umbrella header. */
#include <stdio.h>
#include <string.h>

#include "other_com.h"
#include <vexutils/vexutils.h>

int main(void) {
    static const vexchar text[] = u"{6B29FC40-CA47-1067-B31D-00DD010662DA}";
    GUID g = vexGuidFromString(text);
    vexchar *back = vexGuidToString(g);
    int ok = g.Data1 == 0x6B29FC40u && back != NULL && memcmp(back, text, sizeof text) == 0;
    vexFree(back);
    ok = ok && strcmp(vexResultName(E_FAIL), "E_FAIL") == 0 && vexResultName(S_OK) != NULL &&
         vexResultName((HRESULT)0x12345678) == NULL;
    ok = ok && strcmp(VEXUTILS_VERSION_STRING, EXPECTED_VERSION) == 0 && VEXUTILS_VERSION >= 10000;
    BOOL flag = 1;
    printf("%s vexutils %s\n", ok && flag ? "ok" : "FAILED", VEXUTILS_VERSION_STRING);
    return ok ? 0 : 1;
}
